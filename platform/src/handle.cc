#include "plat/handle.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "plat/error.h"

namespace plat {

KernelObject::~KernelObject() = default;

namespace {

// Handle values are multiples of 4 in [4, 2^31 - 4]: they fit in a positive 32-bit integer.
constexpr uint32_t kStep = 4;
constexpr uint32_t kLast = 0x7FFFFFFCu;
constexpr uint32_t kValueCount = kLast / kStep;

// The table is split by value so that threads working on different handles (every read of
// a file looks its handle up) rarely wait for one another.
constexpr uint32_t kShardCount = 64;

struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<KernelObject>> objects;
};

struct HandleTable {
    std::array<Shard, kShardCount> shards;
    // Index (0 .. kValueCount - 1) of the next value to hand out.
    std::atomic<uint32_t> next{0};
    std::atomic<std::size_t> count{0};

    Shard& ShardOf(uint32_t value) { return shards[(value / kStep) % kShardCount]; }
};

HandleTable& Table() {
    // Never destroyed: handles may be closed from static destructors of other modules.
    static HandleTable* table = new HandleTable;
    return *table;
}

bool ToValue(HANDLE h, uint32_t* value) {
    auto raw = reinterpret_cast<std::uintptr_t>(h);
    if (raw == 0 || raw > kLast || raw % kStep != 0) return false;
    *value = static_cast<uint32_t>(raw);
    return true;
}

// The next value in turn; values go round the whole range before one comes back.
uint32_t TakeNextValue(HandleTable& table) {
    uint32_t index = table.next.load(std::memory_order_relaxed);
    while (!table.next.compare_exchange_weak(index, index + 1 == kValueCount ? 0 : index + 1,
                                             std::memory_order_relaxed)) {
    }
    return (index + 1) * kStep;
}

}  // namespace

namespace detail {
void SetInvalidHandleError() {
    SetLastError(ERROR_INVALID_HANDLE);
}
}  // namespace detail

HANDLE InsertHandle(std::shared_ptr<KernelObject> obj) {
    if (!obj) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& table = Table();
    if (table.count.fetch_add(1) >= kValueCount) {
        table.count.fetch_sub(1);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    // A free value exists (the count says so): skip those still open until one is found.
    for (;;) {
        const uint32_t value = TakeNextValue(table);
        Shard& shard = table.ShardOf(value);
        std::lock_guard<std::mutex> lock(shard.mutex);
        if (shard.objects.try_emplace(value, std::move(obj)).second) {
            return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
        }
    }
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE h) {
    uint32_t value = 0;
    if (ToValue(h, &value)) {
        Shard& shard = Table().ShardOf(value);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto it = shard.objects.find(value);
        if (it != shard.objects.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

bool CloseHandle(HANDLE h) {
    uint32_t value = 0;
    std::shared_ptr<KernelObject> obj;
    if (ToValue(h, &value)) {
        HandleTable& table = Table();
        Shard& shard = table.ShardOf(value);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto it = shard.objects.find(value);
        if (it != shard.objects.end()) {
            obj = std::move(it->second);
            shard.objects.erase(it);
            table.count.fetch_sub(1);
        }
    }
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    obj->OnHandleClosed();
    return true;  // the object goes when its last reference does, outside the lock
}

std::size_t OpenHandleCount() {
    return Table().count.load();
}

}  // namespace plat
