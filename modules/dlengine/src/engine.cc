// The download engine 1014, its version configuration and information provider, the
// module's registry of engines, workers and observations, and the control interface.

#include <stdio.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dlengine/control.h"
#include "engine_module.h"
#include "engine_run.h"
#include "fetch.h"
#include "http_transfer.h"
#include "framework/component_impl.h"
#include "framework/event_source.h"
#include "framework/module_exports.h"
#include "framework/observation_log.h"
#include "framework/wake_window.h"
#include "plat/codepage.h"
#include "plat/ids.h"
#include "plat/ini.h"
#include "plat/message.h"
#include "plat/path.h"
#include "plat/window.h"
#include "update/download_engine.h"

namespace {

using dlengine::EngineCallback;
using dlengine::EngineSettings;
using dlengine::ProviderData;
using dlengine::RunState;

// The private wake message, used both by the event-window class and by every RunState (as its
// wakeMessage), so that a run can wake the engine that owns it.
constexpr std::uint32_t kWakeMessage = plat::WM_APP + 0x3F6;

// Copies into a fixed array, cutting the text to N-1 characters and always ending with a
// terminator; for example, N = 4 and "abcdef" give "abc".
template <std::size_t N>
void Put(char16_t (&field)[N], const std::u16string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n * sizeof(char16_t));
    field[n] = 0;
}

// Does the same for a caller buffer of `count` characters. A null buffer or a count below 1 leaves
// the buffer untouched, and a count of 1 writes only the terminator.
void PutBuffer(char16_t* buffer, std::int32_t count, const std::u16string& text) {
    if (buffer == nullptr || count < 1) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(count - 1));
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
}

std::u16string W(const std::string& utf8) {
    return plat::Utf8ToUtf16(utf8, plat::ConvertMode::kSubstitute).value();
}
std::string U8(const std::u16string& text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value();
}

// ---- the module's registry ---------------------------------------------------------------

class CDownloadEngine;

// Holds one worker: its thread, the flag the thread sets as its last step, and its run, which
// ReapLocked needs in order to set abort and wake a waiting worker.
struct WorkerSlot {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::shared_ptr<RunState> state;
};

// A process-wide registry shared by every engine, provider and the control. It holds the
// observation log, the forced start failures, the set of live engines, the provider count and the
// worker threads.
class CRegistry {
public:
    static CRegistry& Instance() {
        // The instance is built once by placement new in static storage and never destroyed. Its
        // mutexes and worker list therefore stay valid for the exit handler and for
        // ShutDownEngineModule, which runs after every exit handler.
        alignas(CRegistry) static unsigned char storage[sizeof(CRegistry)];
        static CRegistry* const instance = new (storage) CRegistry();
        return *instance;
    }

    // Builds a zeroed observation. The text is cut to kEngineTextCapacity-1 characters, so the
    // memset leaves it terminated. The engine pointer is kept only as an integer identity.
    void Record(EngineEvent event, const void* engine, std::int32_t slot, std::int32_t a,
                std::int32_t b, std::int32_t c, const std::u16string& text) {
        EngineObservation o;
        std::memset(&o, 0, sizeof(o));
        o.event = event;
        o.slot = slot;
        o.a = a;
        o.b = b;
        o.c = c;
        o.engine = reinterpret_cast<std::uintptr_t>(engine);
        for (std::size_t i = 0; i < text.size() && i + 1 < kEngineTextCapacity; ++i)
            o.text[i] = text[i];
        m_log.Push(o);
    }
    std::int32_t Count() { return m_log.Count(); }
    std::int32_t Get(std::int32_t index, EngineObservation* out) { return m_log.Get(index, out); }
    void Clear() { m_log.Clear(); }

    // A negative or zero `times` turns forced failures off. Each new call replaces the previous
    // count, code and branch.
    void SetFailStarts(std::int32_t times, std::int32_t code, std::int32_t branchId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failStarts = times > 0 ? times : 0;
        m_failCode = code;
        m_failBranch = branchId;
    }
    // Each successful call uses up one failure. For example, after SetFailStarts(2, c, b), the
    // next two calls return true with c and b, and the third returns false.
    bool TakeStartFailure(std::int32_t* code, std::int32_t* branchId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failStarts <= 0) return false;
        --m_failStarts;
        *code = m_failCode;
        *branchId = m_failBranch;
        return true;
    }

    // The engine set is guarded by m_mutex, the same lock that ForEachEngine holds. An engine that
    // leaves while the control is injecting therefore waits until that injection ends.
    void AddEngine(CDownloadEngine* e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_engines.insert(e);
    }
    void RemoveEngine(CDownloadEngine* e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_engines.erase(e);
    }
    // Runs f on every live engine under the registry lock (an engine leaves under it).
    template <class F>
    void ForEachEngine(F f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CDownloadEngine* e : m_engines) f(e);
    }
    std::int32_t EngineCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::int32_t>(m_engines.size());
    }

    // Kept as an atomic, with no lock, because providers are counted from their constructor and
    // from Release.
    void ProviderBorn() { ++m_providers; }
    void ProviderGone() { --m_providers; }
    std::int32_t ProviderCount() { return m_providers.load(); }

    // Starts a worker; workers that have ended are joined first (never a running one).
    void StartWorker(std::shared_ptr<RunState> state, EngineSettings settings,
                     std::shared_ptr<std::atomic<bool>> done) {
        // Must come before the worker starts, so that OpenSSL's exit handler is already registered
        // when the first worker can use it.
        StopWorkersAtExitFromNowOn();
        std::lock_guard<std::mutex> lock(m_workerMutex);
        // Joins only workers whose done flag is set. Their thread body has already returned, so
        // these joins do not block on a running transfer.
        ReapLocked(false);
        WorkerSlot slot;
        slot.done = done;
        slot.state = state;
        // The thread owns copies of the state pointer and the done pointer. done is stored only
        // after RunWorker returns, so RunningWorkers counts the worker until its body has fully
        // finished.
        slot.thread = std::thread([state, settings = std::move(settings), done]() mutable {
            dlengine::RunWorker(state, std::move(settings));
            done->store(true);
        });
        m_workers.push_back(std::move(slot));
    }
    // Counts the slots still held whose done flag is false. Finished workers not yet reaped count
    // as 0, and reaped ones are gone from the list.
    std::int32_t RunningWorkers() {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        std::int32_t n = 0;
        for (const WorkerSlot& w : m_workers) n += w.done->load() ? 0 : 1;
        return n;
    }
    // At the module's unload: every worker is told to stop and joined.
    void JoinAll() {
        // StopWorkers sets abort on every run and joins every thread. Only then are the slot
        // vector's storage and the log's memory given back.
        StopWorkers();
        std::lock_guard<std::mutex> lock(m_workerMutex);
        std::vector<WorkerSlot>().swap(m_workers);  // the registry itself is never destroyed
        m_log.Free();
    }
    void StopWorkers() {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        ReapLocked(true);
    }

private:
    CRegistry() = default;
    // A host may exit with a run going, or with a worker that has just finished still
    // ending (its OpenSSL state is freed as the thread ends): the workers must be joined
    // before OpenSSL's exit handler runs, and the module's own unload comes after every exit
    // handler. Exit handlers run in the reverse order of their registration: this one is
    // registered after OpenSSL's, as the first worker starts.
    static void StopWorkersAtExitFromNowOn() {
        static std::once_flag registered;
        std::call_once(registered, [] {
            // Initialising OpenSSL here registers its own exit handler before ours. Because exit
            // handlers run in reverse order, ours then runs first.
            OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
            std::atexit([] { Instance().StopWorkers(); });
        });
    }
    // The caller holds m_workerMutex. When `all` is true, abort is set under the run's mutex and
    // the wake is notified after it, so a worker checking abort under that mutex cannot miss the
    // signal and then block the join below.
    void ReapLocked(bool all) {
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (all) {
                {
                    std::lock_guard<std::mutex> lock(it->state->mutex);
                    it->state->abort.store(true);
                }
                it->state->wake.notify_all();
            }
            if (all || it->done->load()) {
                if (it->thread.joinable()) it->thread.join();
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Guards the forced-failure fields and the engine set. The worker list has its own mutex,
    // m_workerMutex.
    std::mutex m_mutex;
    TObservationLog<EngineObservation> m_log{4096};
    std::int32_t m_failStarts = 0, m_failCode = 0, m_failBranch = 0;
    std::set<CDownloadEngine*> m_engines;
    std::atomic<std::int32_t> m_providers{0};
    std::mutex m_workerMutex;
    std::vector<WorkerSlot> m_workers;
};

// ---- the information provider and the version configuration ------------------------------

// Its code lives in this module, and a holder (the info bridge) may keep it after every engine
// has gone: so it holds a hidden engine of the module's live map, and the module does not
// count as unloadable (VabelDllCanUnloadNow) until the provider's last reference is given back.
class CInfoProvider final : public IInfoProvider {
public:
    // Starts with one reference, which belongs to the CVersionConfig that creates it. The hidden
    // engine is made through the component factory and released only in Release.
    explicit CInfoProvider(std::shared_ptr<const ProviderData> data)
        : m_data(std::move(data)), m_anchor(CreateComponent(CID_DOWNLOAD_ENGINE, 0)) {
        CRegistry::Instance().ProviderBorn();
    }
    // Not part of the interface. GetVersionConfig's GetInfoProvider calls it to hand out each
    // extra reference, and every such reference needs a matching Release.
    void AddRef() { ++m_refs; }

    // The empty slot methods do nothing; they only fill their places in the interface.
    void ProviderSlot0() override {}
    void ProviderSlot1() override {}
    void ProviderSlot2() override {}
    void ProviderSlot3() override {}
    void ProviderSlot4() override {}
    void ProviderSlot5() override {}
    void ProviderSlot6() override {}
    void ProviderSlot7() override {}
    void ProviderSlot8() override {}
    // GetInt, GetDword and GetValue all answer through Number. GetValue ignores its second
    // argument.
    std::int32_t GetInt(std::int32_t id, std::int32_t* out) override { return Number(id, out); }
    std::int32_t GetDword(std::int32_t id, std::int32_t* out) override { return Number(id, out); }
    void ProviderSlot11() override {}
    void ProviderSlot12() override {}
    void ProviderSlot13() override {}
    std::int32_t GetValue(std::int32_t id, std::int32_t, std::int32_t* out) override {
        return Number(id, out);
    }
    void ProviderSlot15() override {}
    void ProviderSlot16() override {}
    // Only the ids 1009 to 1012 have text, and any other id returns 0 without touching the buffer
    // or the size.
    std::int32_t GetString(std::int32_t id, std::int32_t, char16_t* buffer,
                           std::int32_t* inOutSize) override {
        const std::u16string* text = nullptr;
        switch (id) {
            case 1009:
                text = &m_data->text1009;
                break;
            case 1010:
                text = &m_data->text1010;
                break;
            case 1011:
                text = &m_data->text1011;
                break;
            case 1012:
                text = &m_data->text1012;
                break;
            default:
                return 0;
        }
        // *inOutSize counts characters including the terminator, and the text must fit whole. With
        // a size of 10, a 9-character text is copied and the size becomes 9; a 10-character text
        // returns 0 and leaves both untouched.
        if (buffer == nullptr || inOutSize == nullptr || *inOutSize < 1 ||
            text->size() >= static_cast<std::size_t>(*inOutSize)) {
            return 0;  // never a cut address or digest
        }
        PutBuffer(buffer, *inOutSize, *text);
        *inOutSize = static_cast<std::int32_t>(text->size());
        return 1;
    }
    // The anchor pointer is read before the delete, because the member is gone afterwards. The
    // hidden engine is released only once this object is destroyed, so the module stays counted as
    // in use through the whole teardown.
    void Release() override {
        if (--m_refs == 0) {
            IComponent* anchor = m_anchor;
            CRegistry::Instance().ProviderGone();
            delete this;
            if (anchor != nullptr) anchor->Release(1);
        }
    }

private:
    // The private destructor means the object can only be destroyed through Release.
    ~CInfoProvider() = default;
    // Returns 0 without writing when `out` is null or the id is unknown. Every known id copies
    // from the shared, read-only ProviderData.
    std::int32_t Number(std::int32_t id, std::int32_t* out) {
        if (out == nullptr) return 0;
        switch (id) {
            case 1003:
                *out = m_data->checkFlags;
                return 1;
            case 5:
                *out = m_data->info5;
                return 1;
            case 6:
                *out = m_data->info6;
                return 1;
            case 11:
                *out = m_data->info11;
                return 1;
            default:
                return 0;
        }
    }

    std::atomic<std::int32_t> m_refs{1};
    std::shared_ptr<const ProviderData> m_data;
    IComponent* m_anchor;
};

// Owns the provider's first reference and releases it in its destructor. Copying is deleted so
// that this single reference cannot be released twice. Each GetInfoProvider call adds a reference
// for its caller.
class CVersionConfig final : public IVersionConfig {
public:
    explicit CVersionConfig(std::shared_ptr<const ProviderData> data)
        : m_provider(new CInfoProvider(std::move(data))) {}
    ~CVersionConfig() { m_provider->Release(); }
    CVersionConfig(const CVersionConfig&) = delete;
    CVersionConfig& operator=(const CVersionConfig&) = delete;

    void VersionConfigSlot0() override {}
    void VersionConfigSlot1() override {}
    void VersionConfigSlot2() override {}
    void VersionConfigSlot3() override {}
    void VersionConfigSlot4() override {}
    void VersionConfigSlot5() override {}
    void VersionConfigSlot6() override {}
    void VersionConfigSlot7() override {}
    void VersionConfigSlot8() override {}
    void VersionConfigSlot9() override {}
    void VersionConfigSlot10() override {}
    void VersionConfigSlot11() override {}
    void VersionConfigSlot12() override {}
    IInfoProvider* GetInfoProvider() override {
        m_provider->AddRef();
        return m_provider;
    }

private:
    CInfoProvider* m_provider;
};

// ---- settings --------------------------------------------------------------------------------

std::u16string Profile(const std::u16string& file, const char16_t* section, const char16_t* key,
                       const char16_t* def) {
    // Values are limited to what the 1024-character buffer takes.
    char16_t buffer[1024];
    plat::GetPrivateProfileString(section, key, def, buffer, 1024, file.c_str());
    return buffer;
}

// Treats a drive form ("C:..." with ':' at index 1) or a leading slash or backslash as absolute.
// For example, "C:\\x" and "\\\\srv\\x" are absolute, while "ClientBack" is relative.
bool IsAbsoluteWindowsPath(const std::u16string& p) {
    return (p.size() >= 2 && p[1] == u':') || (!p.empty() && (p[0] == u'\\' || p[0] == u'/'));
}

// The host path of a folder setting (relative to the client directory).
bool FolderOf(const std::u16string& clientDir, const std::u16string& value, std::string* host) {
    // A relative value is appended to the client directory after a backslash. An empty value
    // therefore names the client directory itself, which ReadSettings relies on.
    const std::u16string path = IsAbsoluteWindowsPath(value) ? value : clientDir + u"\\" + value;
    const std::u16string full = plat::GetFullPathName(path);
    // Fails when either the full-path step or the host-path conversion fails.
    return !full.empty() && plat::WindowsPathToHost(full, host);
}

// "http://host:port/path/" with a plain host and a port; the path keeps its "/" end.
bool UsableServerUrl(std::string* url) {
    const std::string scheme = "http://";
    if (url->compare(0, scheme.size(), scheme) != 0) return false;
    const std::string hostPort = dlengine::HostPortOf(*url);
    const std::size_t colon = hostPort.find(':');
    // A colon is required, with text on both sides, so a URL without an explicit port is refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= hostPort.size()) return false;
    // The host part may only contain letters, digits, '.' and '-'.
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = hostPort[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-')) {
            return false;
        }
    }
    long port = 0;
    // The port is checked before each new digit is added, so the value cannot overflow. For
    // example, "70000" becomes 70000 and is refused below, and for "700000" the sixth digit is
    // refused at once. Leading zeros such as "0080" give 80.
    for (std::size_t i = colon + 1; i < hostPort.size(); ++i) {
        if (hostPort[i] < '0' || hostPort[i] > '9' || port > 65535) return false;
        port = port * 10 + (hostPort[i] - '0');
    }
    if (port < 1 || port > 65535) return false;
    // The whole URL is scanned: control characters, space, DEL, '?' and '#' refuse it. Bytes of
    // 0x80 and above pass, because the loop reads each byte as unsigned char.
    for (unsigned char c : *url) {
        if (c <= 0x20 || c == 0x7F || c == '?' || c == '#') return false;
    }
    // Adds the trailing '/' so that file names can be appended directly to the path.
    if (url->back() != '/') *url += '/';
    return true;
}

// Reads the settings; 0, or the refusal code with *branchId and *why.
std::int32_t ReadSettings(EngineSettings* s, std::int32_t* branchId, std::u16string* why) {
    // The checks run in this order: ini readable, server URL, branch list, client directory,
    // per-branch folders, game root and backup folder, then the clamped limits. *why is set on
    // every refusal, but *branchId only when a branch folder fails.
    const std::u16string clientDir = plat::GetExecutableDirectory();
    const std::u16string ini = clientDir + u"\\config\\downloadengine.ini";
    const std::u16string common = clientDir + u"\\config\\commonconfig.cfg";
    std::string iniHost;
    // The ini must exist and be readable through its host path. commonconfig.cfg has no such
    // check; it only supplies fallbacks.
    if (!plat::WindowsPathToHost(ini, &iniHost) || access(iniHost.c_str(), R_OK) != 0) {
        *why = u"config\\downloadengine.ini is missing";
        return kEngineErrorSettings;
    }
    s->serverUrl = U8(Profile(ini, u"server", u"url", u""));
    if (!UsableServerUrl(&s->serverUrl)) {
        *why = u"[server] url is not http://host:port/";
        return kEngineErrorSettings;
    }
    s->taskName = Profile(ini, u"server", u"task", u"kdrm-update");
    // An ini list takes precedence; without one, the main branch from commonconfig.cfg is used,
    // which defaults to "100".
    std::u16string list = Profile(ini, u"branches", u"list", u"");
    if (list.empty()) list = Profile(common, u"client", u"mainbranch", u"100");
    std::int32_t id = 0;
    bool digits = false;
    // The extra comma flushes the last number inside the loop. For example, "100, 200;100" gives
    // 100 and 200 with the repeated 100 dropped, "0" is skipped because ids must be above 0, and
    // "1a" refuses the whole list.
    list += u",";
    for (char16_t c : list) {
        // Once a number reaches 100000000, the next digit falls through to the refusal. Nine
        // digits are the most accepted: "1234567890" is refused at its tenth digit.
        if (c >= u'0' && c <= u'9' && id < 100000000) {
            id = id * 10 + (c - u'0');
            digits = true;
        } else if (c == u',' || c == u';' || c == u' ') {
            // Ids beyond kUpdateInfoEntryCount are dropped silently rather than refused.
            if (digits && id > 0 && s->branches.size() < kUpdateInfoEntryCount &&
                std::none_of(s->branches.begin(), s->branches.end(),
                             [&](const dlengine::BranchSettings& b) { return b.id == id; })) {
                s->branches.push_back({id, ""});
            }
            id = 0;
            digits = false;
        } else {
            *why = u"[branches] list is not a list of numbers";
            return kEngineErrorSettings;
        }
    }
    if (s->branches.empty()) {
        *why = u"no branch to update";
        return kEngineErrorSettings;
    }
    // The empty value makes FolderOf name the client directory itself.
    if (!FolderOf(clientDir, u"", &s->clientDir)) {
        *why = u"the client directory cannot be named";
        return kEngineErrorFolder;
    }
    for (dlengine::BranchSettings& b : s->branches) {
        // Builds a key such as "branch100". It is looked up first under [folders] in the ini, then
        // as section [branch100], key path, in commonconfig.cfg.
        const std::u16string key = W("branch" + std::to_string(b.id));
        std::u16string folder = Profile(ini, u"folders", key.c_str(), u"");
        if (folder.empty()) folder = Profile(common, key.c_str(), u"path", u"");
        // When neither file names a folder, FolderOf("") gives the client directory itself.
        if (!FolderOf(clientDir, folder, &b.folder)) {
            *branchId = b.id;
            *why = u"the folder of branch " + W(std::to_string(b.id)) + u" cannot be named";
            return kEngineErrorFolder;
        }
    }
    std::u16string game = Profile(ini, u"folders", u"gameroot", u"");
    if (game.empty()) game = Profile(common, u"checkclient", u"gamepath", u"");
    std::u16string backup = Profile(ini, u"folders", u"backuppath", u"");
    // Without an ini or commonconfig value, the backup folder is "ClientBack" under the client
    // directory. An empty game root becomes the client directory.
    if (backup.empty()) backup = Profile(common, u"client", u"backuppath", u"ClientBack");
    if (!FolderOf(clientDir, game, &s->gameRoot) || !FolderOf(clientDir, backup, &s->backupDir)) {
        *why = u"the game root or the backup folder cannot be named";
        return kEngineErrorFolder;
    }
    // Reads an integer from [timeouts] and clamps it. For example, connectms=50 becomes 100, and
    // retries=99 becomes 10.
    auto bounded = [&](const char16_t* key, std::int32_t def, std::int32_t low, std::int32_t high) {
        const std::int32_t v = static_cast<std::int32_t>(
            plat::GetPrivateProfileInt(u"timeouts", key, def, ini.c_str()));
        return std::clamp(v, low, high);
    };
    s->connectMs = bounded(u"connectms", 5000, 100, 600000);
    s->stallMs = bounded(u"stallms", 10000, 100, 3600000);
    s->retries = bounded(u"retries", 2, 0, 10);
    s->minSpeed = static_cast<std::uint64_t>(bounded(u"minspeed", 1024, 0, 1 << 30));
    s->speedWindowMs = bounded(u"speedwindowms", 30000, 100, 3600000);
    const std::int32_t listKiB = static_cast<std::int32_t>(
        plat::GetPrivateProfileInt(u"limits", u"checklistkib", 65536, ini.c_str()));
    // The cast to 64 bits comes before the multiplication. The largest value, (1 << 24) * 1024 =
    // 2^34 bytes, therefore cannot overflow 32 bits. The default of 65536 KiB gives 64 MiB.
    s->checkListMaxBytes = static_cast<std::uint64_t>(std::clamp(listKiB, 1, 1 << 24)) * 1024;
    const std::int32_t transfers = static_cast<std::int32_t>(
        plat::GetPrivateProfileInt(u"limits", u"transfers", 4, ini.c_str()));
    s->transfers = std::clamp(transfers, 1, 32);
    return 0;
}

// Stops at the first terminator or at `count`, so a fixed field filled to the end without a
// terminator still reads safely.
std::u16string FieldText(const char16_t* field, std::size_t count) {
    std::size_t n = 0;
    while (n < count && field[n] != 0) ++n;
    return std::u16string(field, n);
}

// ---- the engine ----------------------------------------------------------------------------

using EventWindows = TWakeWindowClass<CDownloadEngine, kWakeMessage>;
// The event-window class is constant-initialised. Each engine creates one window from it, and
// ShutDownEngineModule unregisters it.
constinit EventWindows g_eventWindows{"KdrmDownloadEngineEvents"};

// Each Start creates a fresh RunState that carries the engine's window and wake message, and hands
// it to a worker. Callbacks queued on that run are taken by Dispatch on the UI thread and fired to
// the sinks by Deliver. A run that is dropped is let go, and its last texts are kept for the
// getters.
class CDownloadEngine final
    : public TEventSource<IDownloadEngine, IDownloadEngineEventSink, CID_DOWNLOAD_ENGINE> {
public:
    // The constructor gives the engine a run before any Start, so injections and the text getters
    // always find one. The observation records 1 if the window exists, 0 if not; without a window,
    // Start refuses.
    CDownloadEngine() {
        m_hWindow = g_eventWindows.Create(this);
        SetRun(NewRunState());
        CRegistry::Instance().AddEngine(this);
        CRegistry::Instance().Record(kEngineCreated, Self(), 0, m_hWindow != 0 ? 1 : 0, 0, 0, u"");
    }
    // The qualified call avoids virtual dispatch inside the destructor. A later call does nothing
    // once m_bLive is false.
    ~CDownloadEngine() override { CDownloadEngine::Uninitialize(); }

    // ---- IEventSource: the last sink going away ends the run ----
    void Advise(ISink* sink, std::int32_t cookie) override {
        CEventSourceBase::Advise(sink, cookie);
        // m_sinks holds each distinct non-null sink, so advising the same sink twice still needs
        // only one Unadvise to empty it.
        if (sink != nullptr) m_sinks.insert(sink);
        CRegistry::Instance().Record(kEngineCall, Self(), -1, cookie, 0, 0, u"Advise");
    }
    std::int32_t Unadvise(ISink* sink) override {
        const std::int32_t r = CEventSourceBase::Unadvise(sink);
        m_sinks.erase(sink);
        CRegistry::Instance().Record(kEngineCall, Self(), -2, r, 0, 0, u"Unadvise");
        // When the last sink has gone, the run is let go and replaced: its worker is told to stop,
        // and its queued callbacks are dropped.
        if (m_sinks.empty()) {
            LetGo(m_run);
            SetRun(NewRunState());
        }
        return r;
    }

    // ---- IDownloadEngine ----
    std::int32_t Start(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4,
                       std::int32_t v5, std::int32_t v6, UpdateStartResult* out) override {
        VABEL_GUARDED_CALL(0);
        CRegistry::Instance().Record(
            kEngineCall, Self(), 8, v1, v2, v3,
            W(std::to_string(v4) + "," + std::to_string(v5) + "," + std::to_string(v6)));
        EngineSettings settings;
        std::int32_t code = 0, branch = 0;
        std::u16string why;
        // A worker that was let go, or has queued its last callback, no longer counts.
        bool busy = false;
        // The run's `ended` field is read under the run's mutex. A worker that was let go has
        // abort set, so it does not block a new Start while it finishes.
        if (m_workerRun && m_workerDone && !m_workerDone->load()) {
            std::lock_guard<std::mutex> lock(m_workerRun->mutex);
            busy = !m_workerRun->ended && !m_workerRun->abort.load();
        }
        if (busy) {
            code = kEngineErrorBusy;
            why = u"a run is going";
        } else if (CRegistry::Instance().TakeStartFailure(&code, &branch)) {
            why = u"refused by the control";
        } else if (m_hWindow == 0) {
            code = kEngineErrorSettings;
            why = u"no message window";
        } else {
            code = ReadSettings(&settings, &branch, &why);
        }
        // Start returns 0 on every refusal and fills `out`, when it is given, with the code,
        // branch and reason. It returns 1 only once a worker has been started.
        if (code != 0) {
            if (out != nullptr) {
                out->branchId = branch;
                out->errorCode = code;
                Put(out->text, why);
            }
            CRegistry::Instance().Record(kEngineCall, Self(), 8, 0, code, branch, why);
            return 0;
        }
        m_taskName = settings.taskName;
        // The proxy comes from the last SetProxy, so a SetProxy call only reaches workers started
        // after it.
        settings.proxy = m_proxy;
        settings.proxyUser = m_proxyUser;
        settings.proxyPassword = m_proxyPassword;
        // The previous run is let go before the new one is set, so its worker stops and its last
        // texts move into the m_last fields.
        LetGo(m_run);
        SetRun(NewRunState());
        m_workerDone = std::make_shared<std::atomic<bool>>(false);
        // m_workerRun and m_workerDone keep the latest worker for the busy test, even after
        // Unadvise replaces m_run.
        m_workerRun = m_run;
        CRegistry::Instance().StartWorker(m_run, std::move(settings), m_workerDone);
        return 1;
    }
    void SetProxy(const ProxyInfo* proxy) override {
        VABEL_GUARDED_CALL();
        // The proxy is cleared first, so a null, unknown-type, unusable-host or zero-port proxy
        // means no proxy at the next Start.
        m_proxy.clear();
        m_proxyUser.clear();
        m_proxyPassword.clear();
        if (proxy == nullptr) {
            CRegistry::Instance().Record(kEngineCall, Self(), 9, -1, 0, 0, u"");
            return;
        }
        const std::u16string host = FieldText(proxy->host, kProxyHostCount);
        CRegistry::Instance().Record(kEngineCall, Self(), 9, proxy->type, proxy->port, 0, host);
        if ((proxy->type != kProxyHttp && proxy->type != kProxySocks5) || !IsUsableHost(host) ||
            proxy->port == 0) {
            return;
        }
        m_proxy = std::string(proxy->type == kProxyHttp ? "http://" : "socks5h://") + U8(host) +
                  ":" + std::to_string(proxy->port);
        m_proxyUser = U8(FieldText(proxy->user, kProxyTextCount));
        m_proxyPassword = U8(FieldText(proxy->password, kProxyTextCount));
    }
    void Reserved10() override {}
    void Command11() override {
        VABEL_GUARDED_CALL();
        CRegistry::Instance().Record(kEngineCall, Self(), 11, 0, 0, 0, u"");
        // Gives answer 11 to the current run; see Answer for how it combines with 13.
        Answer(11);
    }
    void Command12(char16_t* buffer, std::int32_t count) override {
        VABEL_GUARDED_CALL();
        CRegistry::Instance().Record(kEngineCall, Self(), 12, count, 0, 0, u"");
        std::lock_guard<std::mutex> lock(m_run->mutex);
        // Falls back to the list kept from the last run that was let go, for when the current run
        // has none yet.
        PutBuffer(buffer, count,
                  m_run->versionList.empty() ? m_lastVersionList : m_run->versionList);
    }
    void Command13() override {
        VABEL_GUARDED_CALL();
        CRegistry::Instance().Record(kEngineCall, Self(), 13, 0, 0, 0, u"");
        Answer(13);
    }
    void Reserved14() override {}
    void Reserved15() override {}
    void Reserved16() override {}
    void Reserved17() override {}
    // Answers the default name until a Start gets past ReadSettings and takes the task name from
    // the ini.
    void GetTaskName(char16_t* buffer, std::int32_t count) override {
        VABEL_GUARDED_CALL();
        CRegistry::Instance().Record(kEngineCall, Self(), 18, count, 0, 0, m_taskName);
        PutBuffer(buffer, count, m_taskName);
    }
    void GetFailureInfo(DownloadFailureInfo* out) override {
        VABEL_GUARDED_CALL();
        CRegistry::Instance().Record(kEngineCall, Self(), 19, m_hasFailure ? 1 : 0, 0, 0, u"");
        // Nothing is written until a slot-2 callback has carried failure detail. From then on the
        // last such detail is answered, even from later runs.
        if (out == nullptr || !m_hasFailure) return;
        PutBuffer(out->url, kFailureUrlCount, W(m_failure.url));
        Put(out->file, W(m_failure.file));
        Put(out->host, W(m_failure.host));
        Put(out->localPath, W(m_failure.localPath));
        out->httpStatus = static_cast<std::int32_t>(m_failure.httpStatus);
        out->systemError = m_failure.systemError;
        out->timedOut = m_failure.timedOut ? 1 : 0;
    }
    void SetHostWorkMode(std::int32_t mode) override {
        VABEL_GUARDED_CALL();
        CRegistry::Instance().Record(kEngineCall, Self(), 20, mode, 0, 0, u"");
        m_hostWorkMode = mode;
    }
    // The returned pointer refers to a member string. It stays valid only until the next
    // GetStatusText on this engine or until the engine is destroyed.
    const char16_t* GetStatusText() override {
        if (!CheckInitialized(__func__)) return u"";
        {
            std::lock_guard<std::mutex> lock(m_run->mutex);
            // Copied under the run's mutex, because the worker writes the status under that lock.
            m_statusText = m_run->status.empty() ? m_lastStatus : m_run->status;
        }
        CRegistry::Instance().Record(kEngineCall, Self(), 21, 0, 0, 0, m_statusText);
        return m_statusText.c_str();
    }
    const char16_t* GetResultText() override {
        if (!CheckInitialized(__func__)) return u"";
        {
            std::lock_guard<std::mutex> lock(m_run->mutex);
            m_resultText = m_run->result.empty() ? m_lastResult : m_run->result;
        }
        CRegistry::Instance().Record(kEngineCall, Self(), 22, 0, 0, 0, m_resultText);
        return m_resultText.c_str();
    }
    void ContinueVersionDownload() override {
        VABEL_GUARDED_CALL();
        CRegistry::Instance().Record(kEngineCall, Self(), 23, 0, 0, 0, u"");
        {
            std::lock_guard<std::mutex> lock(m_run->mutex);
            // Set under the mutex and then notified, so a worker waiting on the wake sees the flag
            // when it rechecks.
            m_run->continued = true;
        }
        m_run->wake.notify_all();
    }

    std::int32_t Uninitialize() override {
        // m_bLive makes the teardown run only once, whether it comes from the host or from the
        // destructor.
        if (!m_bLive) return 0;
        m_bLive = false;
        // Leaving the registry first means the control can no longer inject into this engine.
        // RemoveEngine waits for any injection that is running under the same lock.
        CRegistry::Instance().RemoveEngine(this);
        LetGo(m_run);
        EventWindows::Destroy(&m_hWindow);
        // Dropping the config releases its provider reference. A caller that still holds a
        // reference from GetInfoProvider keeps the provider, and its hidden engine, alive.
        m_config.reset();
        CRegistry::Instance().Record(kEngineReleased, Self(), 0, 0, 0, 0, u"");
        return 0;
    }

    // ---- from the control (any thread) ----
    void Inject(const EngineInjection& in) {
        EngineCallback cb;
        cb.slot = in.slot;
        cb.a = in.a;
        cb.b = in.b;
        cb.c = in.c;
        cb.text = FieldText(in.text, kEngineTextCapacity);
        // The copy is bounded by the size of the injection's record buffer, whatever recordSize
        // says.
        if (in.recordSize > 0) {
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(in.recordSize), sizeof(in.record));
            cb.record.assign(in.record, in.record + n);
            // Records are read whole: short injections are zero-filled to their full size.
            const std::size_t full = in.slot == 5 ? sizeof(VersionUpdateInfo) : sizeof(UpdateInfo);
            if (cb.record.size() < full) cb.record.resize(full, 0);
        }
        std::shared_ptr<RunState> run;
        {
            // m_run is taken under m_stateMutex because this runs on the control's thread while
            // the UI thread may swap runs. The post goes to whichever run is current at that
            // moment.
            std::lock_guard<std::mutex> lock(m_stateMutex);
            run = m_run;
        }
        run->Post(std::move(cb));
    }

    // ---- on the UI thread ----
    void Dispatch() {
        // Runs when the wake message arrives. It pops one callback at a time under the run's mutex
        // and delivers it with the lock released, so sinks can call back into the engine, for
        // example Start, which takes that mutex.
        VABEL_GUARDED_CALL();
        if (m_dispatching) return;  // a nested loop inside a callback: the outer loop goes on
        m_dispatching = true;
        // The local shared pointer keeps the run alive even if a callback replaces m_run or tears
        // the engine down.
        std::shared_ptr<RunState> run = m_run;
        EngineCallback cb;  // each delivered one goes back to the queue's ring at the next
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(run->mutex);
                // An aborted run delivers nothing more, even with callbacks still queued.
                if (run->abort.load() || run->queue.empty()) break;
                run->queue.Pop(cb);
            }
            Deliver(cb);
            // Stops when a callback has uninitialised the engine or replaced its run; callbacks of
            // the old run are not delivered after that.
            if (!m_bLive || m_run != run) break;
        }
        m_dispatching = false;
        // A run started inside a callback may have had its wake taken by a nested loop.
        if (m_bLive && m_run != run) {
            std::lock_guard<std::mutex> lock(m_run->mutex);
            if (!m_run->queue.empty() && m_hWindow != 0) EventWindows::Wake(m_hWindow);
        }
    }

private:
    // Used as the engine's identity in every observation.
    IComponent* Self() { return static_cast<IDownloadEngine*>(this); }

    void SetRun(std::shared_ptr<RunState> run) {
        // Only writes take m_stateMutex. The UI thread reads m_run without it, because only the UI
        // thread writes m_run.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_run = std::move(run);
    }

    std::shared_ptr<RunState> NewRunState() {
        auto run = std::make_shared<RunState>();
        // The run carries the engine's window and message, so its callbacks wake the right engine.
        run->window = m_hWindow;
        run->wakeMessage = kWakeMessage;
        return run;
    }

    // The run says nothing more: its worker is told to stop (never waited for) and its
    // queued callbacks are dropped.
    void LetGo(const std::shared_ptr<RunState>& run) {
        // A null run is ignored, which covers runs that were never set.
        if (!run) return;
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->abort.store(true);
            // Clearing the window means a worker that is still ending can no longer wake this
            // engine for the run that was let go.
            run->window = 0;
            run->queue.Clear();
            // Only non-empty texts are kept, so the getters still answer with the last real
            // status, result and version list after the run is dropped.
            if (!run->status.empty()) m_lastStatus = run->status;
            if (!run->result.empty()) m_lastResult = run->result;
            if (!run->versionList.empty()) m_lastVersionList = run->versionList;
        }
        run->wake.notify_all();
    }

    // The first answer wins. For example, 11 then 13 keeps 11 and marks the run as declined, while
    // 13 then 11 keeps 13 and changes nothing else. The notify wakes a worker waiting for the
    // answer.
    void Answer(int answer) {
        {
            std::lock_guard<std::mutex> lock(m_run->mutex);
            if (m_run->answer == 0) {
                m_run->answer = answer;
            } else if (m_run->answer == 11 && answer == 13) {
                // Cancel while the advised update comes: the run ends as declined.
                m_run->declined = true;
            }
        }
        m_run->wake.notify_all();
    }

    void Deliver(const EngineCallback& cb) {
        // Every callback is recorded before it fires, including slots that match no case.
        CRegistry::Instance().Record(kEngineCallback, Self(), cb.slot, cb.a, cb.b, cb.c, cb.text);
        // An empty record passes null to the sinks. Otherwise the bytes are read as an UpdateInfo,
        // or as a VersionUpdateInfo for slot 5; Inject pads injected records to those sizes.
        const void* record = cb.record.empty() ? nullptr : cb.record.data();
        const auto* info = static_cast<const UpdateInfo*>(record);
        const char16_t* text = cb.text.c_str();
        using S = IDownloadEngineEventSink;
        switch (cb.slot) {
            case 1:
                Fire(&S::OnUpdateSuccess, info, text);
                break;
            case 2:
                // The failure detail is stored before firing, so a sink calling GetFailureInfo
                // from OnUpdateFail already sees it.
                if (cb.hasFailure) {
                    m_failure = cb.failure;
                    m_hasFailure = true;
                }
                Fire(&S::OnUpdateFail, info, cb.a, text);
                break;
            case 3:
                Fire(&S::OnUpToDate);
                break;
            case 4:
                Fire(&S::OnUpdateNeeded);
                break;
            case 5:
                Fire(&S::OnVersionUpdateInfo, static_cast<const VersionUpdateInfo*>(record));
                break;
            case 6:
                Fire(&S::OnDownloadStart);
                break;
            case 7:
                Fire(&S::OnDownloadEnd);
                break;
            case 8:
                Fire(&S::OnUpdateText, text);
                break;
            case 9:
                Fire(&S::OnQueryContinue);
                break;
            case 10:
                Fire(&S::OnPreDownload, cb.a);
                break;
            case 11:
                Fire(&S::OnProgress, cb.a, cb.b);
                break;
            case 12:
                Fire(&S::OnNeedSelfUpdate);
                break;
            case 13:
                Fire(&S::OnText13, text);
                break;
            case 14:
                Fire(&S::OnValue14, cb.a);
                break;
            case 15:
                Fire(&S::OnText15, text);
                break;
            case 16:
                Fire(&S::OnValue16, cb.a);
                break;
            case 17: {
                // The sinks write their answer into a member of the engine, so the pointer stays
                // valid through the whole Fire.
                std::int32_t* out = &m_taskStrategyOut;
                Fire(&S::OnTaskStrategy, cb.a, out);
                break;
            }
            case 18:
                Fire(&S::OnSpeedInfo, text, cb.a);
                break;
            case 19:
                Fire(&S::OnNotify19, cb.a, cb.b, cb.c);
                break;
            case 20: {
                // A callback carrying provider data replaces the config, which destroys the old
                // config and releases its provider reference. Without provider data, the previous
                // config, or null, is passed again.
                if (cb.provider) m_config = std::make_unique<CVersionConfig>(cb.provider);
                IVersionConfig* config = m_config.get();
                Fire(&S::OnRecvConfigData, config, cb.a);
                break;
            }
            case 21:
                Fire(&S::OnEngineFlag, cb.a);
                break;
            default:
                break;
        }
    }

    plat::HWND m_hWindow = 0;
    bool m_bLive = true;
    bool m_dispatching = false;
    std::mutex m_stateMutex;  // m_run against the control's threads
    std::shared_ptr<RunState> m_run;
    // The done flag and run of the latest worker, kept only for Start's busy test.
    std::shared_ptr<std::atomic<bool>> m_workerDone;
    std::shared_ptr<RunState> m_workerRun;
    std::set<ISink*> m_sinks;
    std::unique_ptr<CVersionConfig> m_config;
    std::string m_proxy, m_proxyUser, m_proxyPassword;
    std::u16string m_taskName = u"kdrm-update";
    // m_statusText and m_resultText back the pointers that the getters return. The m_last fields
    // hold the last non-empty texts of runs that were let go.
    std::u16string m_statusText, m_resultText, m_lastStatus, m_lastResult, m_lastVersionList;
    dlengine::FailureDetail m_failure;
    bool m_hasFailure = false;
    std::int32_t m_hostWorkMode = 0;
    std::int32_t m_taskStrategyOut = 0;
};

// ---- the control ---------------------------------------------------------------------------

class CEngineControl final : public IEngineControl {
public:
    // The control keeps no state of its own; every call goes to the registry.
    std::int32_t GetObservationCount() override { return CRegistry::Instance().Count(); }
    std::int32_t GetObservation(std::int32_t index, EngineObservation* out) override {
        return CRegistry::Instance().Get(index, out);
    }
    void ClearObservations() override { CRegistry::Instance().Clear(); }
    void FailStarts(std::int32_t times, std::int32_t code, std::int32_t branchId) override {
        CRegistry::Instance().SetFailStarts(times, code, branchId);
    }
    // Returns the number of live engines the injection reached, 0 when there are none or the
    // injection is null. Each engine posts it to its current run.
    std::int32_t Inject(const EngineInjection* injection) override {
        if (injection == nullptr) return 0;
        std::int32_t n = 0;
        CRegistry::Instance().ForEachEngine([&](CDownloadEngine* e) {
            e->Inject(*injection);
            ++n;
        });
        return n;
    }
    std::int32_t GetLiveEngineCount() override { return CRegistry::Instance().EngineCount(); }
    std::int32_t GetRunningWorkerCount() override { return CRegistry::Instance().RunningWorkers(); }
    std::int32_t GetLiveProviderCount() override { return CRegistry::Instance().ProviderCount(); }
};

// The single control object has static lifetime, so the pointer from EngineControl stays valid for
// as long as the module is loaded.
CEngineControl g_control;

}  // namespace

// The nothrow new returns null if allocation fails, and the catch turns any exception from the
// constructor into null as well.
IComponent* CreateDownloadEngine() {
    try {
        auto* e = new (std::nothrow) CDownloadEngine();
        return e != nullptr ? static_cast<IDownloadEngine*>(e) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void ShutDownEngineModule() {
    // Every worker is stopped and joined first, so none is running while the window class is
    // unregistered and the fetch layer is shut down.
    CRegistry::Instance().JoinAll();
    g_eventWindows.Unregister();
    dlengine::ShutDownFetch();
}

VABEL_EXPORT IEngineControl* EngineControl() {
    return &g_control;
}
