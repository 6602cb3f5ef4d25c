#include "plat/handle.h"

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

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<KernelObject>> objects;
    uint32_t next = kStep;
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
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.objects.size() >= kLast / kStep) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    // Values go round the whole range before one comes back, skipping those still open.
    uint32_t value = table.next;
    while (table.objects.count(value) != 0) value = value == kLast ? kStep : value + kStep;
    table.next = value == kLast ? kStep : value + kStep;
    table.objects.emplace(value, std::move(obj));
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE h) {
    uint32_t value = 0;
    if (ToValue(h, &value)) {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.objects.find(value);
        if (it != table.objects.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

bool CloseHandle(HANDLE h) {
    uint32_t value = 0;
    std::shared_ptr<KernelObject> obj;
    if (ToValue(h, &value)) {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.objects.find(value);
        if (it != table.objects.end()) {
            obj = std::move(it->second);
            table.objects.erase(it);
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
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.objects.size();
}

}  // namespace plat
