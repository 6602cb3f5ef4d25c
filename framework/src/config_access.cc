/*
 * Keeps two process-wide keys, the one given to each config store and the login-token key, each
 * behind its own mutex, and two reference-counted shared config stores, common and live-update.
 * Acquire creates a store on demand through a local component holder and initializes it with a
 * copy of the store key taken at that moment, so a key set later affects only stores created
 * afterwards. Release frees the store when its count drops back to zero. Readers load the store
 * pointer without locking, build a backslash path from section and key, and ask the store.
 * Live-update reads are logged, and prompt texts come from an ini file with a formatted fallback.
 */
#include "framework/config_access.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "framework/bounded_string.h"
#include "framework/component_holder.h"
#include "framework/ini_reader.h"
#include "framework/log_client.h"
#include "framework/text_replace.h"
#include "plat/format.h"
#include "plat/wipe.h"

namespace {

// The key every store is handed unless the host sets another. Stored files may rely on it,
// so it keeps its value; this is the one place it is written down.
constexpr char kBuiltInConfigStoreKey[] = "5273948160573829";
// The key of the launcher's login token; the launchers that make tokens rely on it.
constexpr char kBuiltInLoginTokenKey[] = "7390518264bdfcae";

// A key setting: length -1 means the built-in text is in force, 0 an empty key, and 1 to
// kConfigStoreKeyCapacity that many bytes of key; the mutex guards key and length together, so a
// copy never sees half of a change.
struct KeySetting {
    explicit KeySetting(const char* builtIn) : builtIn(builtIn) {}
    const char* builtIn;
    std::mutex mutex;
    char key[kConfigStoreKeyCapacity] = {};
    int length = -1;  // -1: the built-in key
};
KeySetting g_key(kBuiltInConfigStoreKey);
KeySetting g_tokenKey(kBuiltInLoginTokenKey);

// Copies the key in force into key[kConfigStoreKeyCapacity]; returns its length.
int CopyKeyInForce(KeySetting& setting, char* key) {
    std::lock_guard<std::mutex> lock(setting.mutex);
    // Neither branch writes a terminator: the built-in text is measured with strlen each time, the
    // set key has none, and callers go only by the returned length.
    if (setting.length < 0) {
        const int length = static_cast<int>(std::strlen(setting.builtIn));
        std::memcpy(key, setting.builtIn, static_cast<std::size_t>(length));
        return length;
    }
    std::memcpy(key, setting.key, static_cast<std::size_t>(setting.length));
    return setting.length;
}

// Refuses a negative length, one above the capacity, or a null key with a nonzero length,
// returning 0 and keeping the old key; a null key with length 0 sets an empty key. The old bytes
// are wiped before the new ones go in, so a shorter key leaves no tail of the previous one.
int SetKey(KeySetting& setting, const char* key, int length) {
    if (length < 0 || length > kConfigStoreKeyCapacity || (key == nullptr && length != 0)) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(setting.mutex);
    plat::Wipe(setting.key, sizeof(setting.key));
    if (length > 0) std::memcpy(setting.key, key, static_cast<std::size_t>(length));
    setting.length = length;
    return 1;
}

void ResetKey(KeySetting& setting) {
    std::lock_guard<std::mutex> lock(setting.mutex);
    // The set bytes are wiped, not just marked unused, before falling back to the built-in key.
    plat::Wipe(setting.key, sizeof(setting.key));
    setting.length = -1;
}

// One shared store instance with its reference count.
struct StoreScope {
    std::mutex mutex;
    int count = 0;
    // Atomic as well as guarded, so the Get...ConfigStore functions can read it without taking the
    // mutex while Acquire and Release still run one at a time.
    std::atomic<IConfigStore*> store{nullptr};
};
StoreScope g_common;
StoreScope g_liveUpdate;

// Creates the store on any acquire that finds it null, not only the first; the count rises even
// when creation fails, so each call must be matched by a Release.
int Acquire(StoreScope& scope) {
    std::lock_guard<std::mutex> lock(scope.mutex);
    if (scope.store.load(std::memory_order_acquire) == nullptr) {
        CComponentHolder holder;
        IConfigStore* store = nullptr;
        if (holder.CreateChildComponentById<IConfigStore>(&store, CID_CONFIG_STORE, nullptr)) {
            char key[kConfigStoreKeyCapacity];
            const plat::WipeOnExit keyGuard(key);
            const int length = CopyKeyInForce(g_key, key);
            // An empty set key reaches the store as null with length 0. Both scopes use the store
            // key; the login-token key is only handed out by CopyLoginTokenKey.
            store->Initialize(kConfigBaseDirectory, length > 0 ? key : nullptr, length);
            scope.store.store(store, std::memory_order_release);
        }
    }
    return ++scope.count;
}

// Returns the count left; a release with the count already at zero changes nothing and returns 0.
// On the last release the pointer is swapped to null before the store is released, so later
// readers see null.
int Release(StoreScope& scope) {
    std::lock_guard<std::mutex> lock(scope.mutex);
    if (scope.count <= 0) return 0;
    if (--scope.count == 0) {
        IConfigStore* store = scope.store.exchange(nullptr, std::memory_order_acq_rel);
        if (store != nullptr) {
            CComponentHolder holder;
            holder.ReleaseChildComponent(&store);
        }
    }
    return scope.count;
}

// "section\key" (or "root\section\key") into path[kConfigPathCapacity], cut when longer.
void BuildPath(char16_t (&path)[kConfigPathCapacity], const char16_t* section,
               const char16_t* key) {
    // Example: section u"Net" and key u"Port" give u"Net\Port".
    plat::Format(path, u"%s\\%s", section, key);
}
void BuildLiveUpdatePath(char16_t (&path)[kConfigPathCapacity], const char16_t* section,
                         const char16_t* key) {
    plat::Format(path, u"%s\\%s\\%s", kLiveUpdateConfigRoot, section, key);
}

}  // namespace

// Returns -1 when out is null or smaller than kConfigStoreKeyCapacity, else the key length; out
// gets no terminator.
int CopyConfigStoreKey(char* out, int capacity) {
    if (out == nullptr || capacity < kConfigStoreKeyCapacity) return -1;
    return CopyKeyInForce(g_key, out);
}

int SetConfigStoreKey(const char* key, int length) {
    return SetKey(g_key, key, length);
}

void ResetConfigStoreKey() {
    ResetKey(g_key);
}

int CopyLoginTokenKey(char* out, int capacity) {
    if (out == nullptr || capacity < kConfigStoreKeyCapacity) return -1;
    return CopyKeyInForce(g_tokenKey, out);
}

int SetLoginTokenKey(const char* key, int length) {
    return SetKey(g_tokenKey, key, length);
}

void ResetLoginTokenKey() {
    ResetKey(g_tokenKey);
}

// ---- common configuration ---------------------------------------------------------------

int AcquireCommonConfig() {
    return Acquire(g_common);
}

int ReleaseCommonConfig() {
    return Release(g_common);
}

// Null before the first acquire, after the last release, or when creation failed.
IConfigStore* GetCommonConfigStore() {
    return g_common.store.load(std::memory_order_acquire);
}

// No store gives 0 and leaves out untouched; otherwise StringCopy's result, so a value that does
// not fit also gives 0.
int GetCommonConfigString(const char16_t* section, const char16_t* key, char16_t* out, int count,
                          const char16_t* defaultValue) {
    IConfigStore* store = GetCommonConfigStore();
    if (store == nullptr) return 0;
    char16_t path[kConfigPathCapacity] = {};
    BuildPath(path, section, key);
    return StringCopy(out, count, store->GetString(kCommonConfigFile, path, defaultValue));
}

int GetCommonConfigInt(const char16_t* section, const char16_t* key, int defaultValue) {
    IConfigStore* store = GetCommonConfigStore();
    // Without a store the result is 0, not defaultValue, so a caller cannot tell an unacquired
    // store from a stored 0.
    if (store == nullptr) return 0;
    char16_t path[kConfigPathCapacity] = {};
    BuildPath(path, section, key);
    return store->GetInt(kCommonConfigFile, path, defaultValue);
}

// ---- live-update configuration ----------------------------------------------------------

int AcquireLiveUpdateConfig() {
    return Acquire(g_liveUpdate);
}

int ReleaseLiveUpdateConfig() {
    return Release(g_liveUpdate);
}

IConfigStore* GetLiveUpdateConfigStore() {
    return g_liveUpdate.store.load(std::memory_order_acquire);
}

void CLiveUpdateConfig::GetTaskInfo(const char16_t* section, const char16_t* key,
                                    char16_t* value, int count) {
    IConfigStore* store = GetLiveUpdateConfigStore();
    // A null value or a missing live-update store writes and logs nothing.
    if (value == nullptr || store == nullptr) return;
    char16_t path[kConfigPathCapacity] = {};
    BuildLiveUpdatePath(path, section, key);
    const int copied = StringCopy(value, count, store->GetString(kLiveUpdateConfigFile, path, u""));
    // A value left as the caller had it may not even be a text: it is not logged.
    LogInfo(u"CLiveUpdateConfig::GetTaskInfo, Section=%s, Key=%s, Value=%s", section, key,
            copied != 0 ? value : u"(does not fit)");
}

void CLiveUpdateConfig::GetTaskInfo(const char16_t* section, const char16_t* key,
                                    std::int32_t* value) {
    IConfigStore* store = GetLiveUpdateConfigStore();
    if (value == nullptr || store == nullptr) return;
    char16_t path[kConfigPathCapacity] = {};
    BuildLiveUpdatePath(path, section, key);
    *value = store->GetInt(kLiveUpdateConfigFile, path, 0);
    LogInfo(u"CLiveUpdateConfig::GetTaskInfo, Section=%s, Key=%s, Value=%d", section, key,
            *value);
}

void CLiveUpdateConfig::GetLiveUpdateInfo(const char16_t* section, const char16_t* key,
                                          char16_t* out, int count) {
    if (out == nullptr || count < 1) return;
    // out starts empty, and both reads go into zero-filled buffers, so a missing store leaves them
    // as empty texts rather than garbage.
    out[0] = u'\0';
    char16_t value[kConfigValueCapacity] = {};
    char16_t project[kConfigValueCapacity] = {};
    GetTaskInfo(section, key, value, kConfigValueCapacity);
    // Example: a value u"D:\${PROJECTNAME}\log" with projectname u"Demo" becomes u"D:\Demo\log".
    GetTaskInfo(u"ProjectOption", u"projectname", project, kConfigValueCapacity);
    // Each "${PROJECTNAME}" of the value is replaced once: a project name that itself holds
    // the placeholder is not expanded again.
    StringReplaceAll(value, u"${PROJECTNAME}", project, out, count);
    LogInfo(u"CLiveUpdateConfig::GetLiveUpdateInfo, Section=%s, Key=%s, Value=%s", section, key,
            out);
}

// ---- prompt texts -----------------------------------------------------------------------

const char16_t* GetPromptText(int code) {
    // One buffer per thread: a text stays valid until the same thread asks again.
    thread_local char16_t t_prompt[kPromptTextCapacity];
    // Twelve characters hold any int in decimal with its sign and terminator: -2147483648 takes
    // eleven.
    char16_t section[12] = {};
    plat::Format(section, u"%d", code);
    // Emptied first so a read that finds nothing is seen as an empty text.
    t_prompt[0] = u'\0';
    GetIniString(kPromptTextFile, section, kPromptTextKey, t_prompt, kPromptTextCapacity);
    // With no text for the code in the ini, a fixed prefix followed by the number is returned.
    if (t_prompt[0] == u'\0') plat::Format(t_prompt, u"澜帆平台错误：%d", code);
    return t_prompt;
}

const char16_t* GetPromptTextByName(const char16_t* key) {
    thread_local char16_t t_prompt[kPromptTextCapacity];
    // A null or empty key skips the ini read and gives the fallback with an empty name.
    const char16_t* section = key != nullptr ? key : u"";
    t_prompt[0] = u'\0';
    if (section[0] != u'\0') {
        GetIniString(kPromptTextFile, section, kPromptTextKey, t_prompt, kPromptTextCapacity);
    }
    if (t_prompt[0] == u'\0') plat::Format(t_prompt, u"澜帆平台错误：%s", section);
    return t_prompt;
}
