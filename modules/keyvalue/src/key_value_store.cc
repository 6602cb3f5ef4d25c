// The key/value store 991: one store for the whole process, shared by every component of
// this module (and so by every module that creates one through the factory). Keys are never
// closed by their users, so a key's handle is fixed per path for the life of the module and
// nothing is allocated per open.

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/message_box_store.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "keyvalue/control.h"
#include "plat/text.h"

namespace {

// Bounds that keep a misbehaving caller from growing the store without end.
constexpr std::size_t kMaxKeys = 4096;
constexpr std::size_t kMaxValuesPerKey = 256;
// Handles start here so that 0 is never one and small numbers are not mistaken for them.
constexpr std::uint32_t kFirstHandle = 0x4B560001u;

struct Value {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

struct Key {
    std::map<std::u16string, Value> values;  // by lower-cased name
};

// Length of a NUL-terminated text, or -1 when it runs past `limit` characters.
std::int32_t BoundedLength(const char16_t* text, std::int32_t limit) {
    for (std::int32_t i = 0; i <= limit; ++i) {
        if (text[i] == u'\0') return i;
    }
    return -1;
}

class CStore {
public:
    static CStore& Instance() {
        static CStore store;
        return store;
    }

    // The handle of the key, created when `create`; 0 when missing or refused.
    std::uint32_t Find(std::uint32_t root, const char16_t* path, bool create, bool* created) {
        if (path == nullptr) return 0;
        const std::int32_t length = BoundedLength(path, kKeyValueMaxPath);
        if (length <= 0) return 0;
        std::pair<std::uint32_t, std::u16string> id{root, plat::ToLower(path)};
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_handles.find(id);
        if (it != m_handles.end()) return it->second;
        if (!create || m_keys.size() >= kMaxKeys) return 0;
        const std::uint32_t handle = kFirstHandle + static_cast<std::uint32_t>(m_keys.size());
        m_keys.emplace_back();
        m_handles.emplace(std::move(id), handle);
        if (created != nullptr) *created = true;
        return handle;
    }

    bool Set(std::uint32_t handle, const char16_t* name, std::uint32_t type, const void* data,
             std::uint32_t size) {
        if (size > kKeyValueMaxData || (data == nullptr && size != 0)) return false;
        std::u16string lower;
        if (!NameOf(name, &lower)) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        Key* key = KeyOf(handle);
        if (key == nullptr) return false;
        auto it = key->values.find(lower);
        if (it == key->values.end()) {
            if (key->values.size() >= kMaxValuesPerKey) return false;
            it = key->values.emplace(std::move(lower), Value{}).first;
        }
        it->second.type = type;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        it->second.bytes.assign(bytes, bytes + size);
        return true;
    }

    bool Query(std::uint32_t handle, const char16_t* name, std::uint32_t* type, void* data,
               std::uint32_t* size) {
        if (size == nullptr) return false;
        std::u16string lower;
        if (!NameOf(name, &lower)) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        Key* key = KeyOf(handle);
        if (key == nullptr) return false;
        auto it = key->values.find(lower);
        if (it == key->values.end()) return false;
        const Value& value = it->second;
        const auto needed = static_cast<std::uint32_t>(value.bytes.size());
        if (type != nullptr) *type = value.type;
        if (data == nullptr) {
            *size = needed;
            return true;
        }
        if (*size < needed) {
            *size = needed;
            return false;
        }
        if (needed != 0) std::memcpy(data, value.bytes.data(), needed);
        *size = needed;
        return true;
    }

    std::int32_t KeyCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::int32_t>(m_keys.size());
    }

    std::atomic<std::int32_t> m_live{0};

private:
    CStore() = default;

    static bool NameOf(const char16_t* name, std::u16string* lower) {
        if (name == nullptr) return true;  // the default value
        if (BoundedLength(name, kKeyValueMaxName) < 0) return false;
        *lower = plat::ToLower(name);
        return true;
    }

    Key* KeyOf(std::uint32_t handle) {
        if (handle < kFirstHandle) return nullptr;
        const std::size_t index = handle - kFirstHandle;
        return index < m_keys.size() ? &m_keys[index] : nullptr;
    }

    std::mutex m_mutex;
    std::vector<Key> m_keys;  // index = handle - kFirstHandle; never shrinks
    std::map<std::pair<std::uint32_t, std::u16string>, std::uint32_t> m_handles;
};

class CKeyValueStore final : public TComponentImpl<IKeyValueStore, CID_KEY_VALUE_STORE> {
public:
    CKeyValueStore() { CStore::Instance().m_live.fetch_add(1); }
    ~CKeyValueStore() override { Finish(); }

    std::int32_t CreateKey(std::uint32_t root, const char16_t* path, std::uint32_t /*options*/,
                           std::uint32_t /*access*/, std::uint32_t* key,
                           std::uint32_t* disposition, std::uint32_t /*reserved*/) override {
        VABEL_GUARDED_CALL(0);
        if (key == nullptr) return 0;
        bool created = false;
        const std::uint32_t handle = CStore::Instance().Find(root, path, true, &created);
        if (handle == 0) return 0;
        *key = handle;
        if (disposition != nullptr) {
            *disposition = created ? kKeyValueCreatedNewKey : kKeyValueOpenedExistingKey;
        }
        return 1;
    }

    std::int32_t OpenKey(std::uint32_t root, const char16_t* path, std::uint32_t /*options*/,
                         std::uint32_t /*access*/, std::uint32_t* key) override {
        VABEL_GUARDED_CALL(0);
        if (key == nullptr) return 0;
        const std::uint32_t handle = CStore::Instance().Find(root, path, false, nullptr);
        if (handle == 0) return 0;
        *key = handle;
        return 1;
    }

    std::int32_t SetValue(std::uint32_t key, const char16_t* name, std::uint32_t type,
                          const void* data, std::uint32_t size) override {
        VABEL_GUARDED_CALL(0);
        return CStore::Instance().Set(key, name, type, data, size) ? 1 : 0;
    }

    std::int32_t QueryValue(std::uint32_t key, const char16_t* name, std::uint32_t* type,
                            void* data, std::uint32_t* size) override {
        VABEL_GUARDED_CALL(0);
        return CStore::Instance().Query(key, name, type, data, size) ? 1 : 0;
    }

    // The template's release hook answers void here and an int32 in newer bases; either way
    // this class has no result to give.
    using HookResult = decltype(std::declval<TComponentImpl<IKeyValueStore, CID_KEY_VALUE_STORE>&>()
                                    .Uninitialize());
    HookResult Uninitialize() override {
        Finish();
        return HookResult();
    }

private:
    void Finish() {
        if (m_bCounted) {
            m_bCounted = false;
            CStore::Instance().m_live.fetch_sub(1);
        }
    }

    bool m_bCounted = true;
};

class CKeyValueControl final : public IKeyValueControl {
public:
    std::int32_t GetLiveCount() override { return CStore::Instance().m_live.load(); }
    std::int32_t GetKeyCount() override { return CStore::Instance().KeyCount(); }
};

CKeyValueControl g_control;

}  // namespace

IComponent* CreateKeyValueStore() {
    return CreateComponentInstance<CKeyValueStore>();
}

VABEL_EXPORT IKeyValueControl* KeyValueControl() {
    return &g_control;
}
