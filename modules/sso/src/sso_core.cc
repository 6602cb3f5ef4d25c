/*
 * Runs one platform object: it loads the ini settings, keeps the per-user sealed state file, and
 * moves requests and answers between registered windows and a worker thread. Submit queues a Job
 * and wakes the worker. Work runs the exchange outside the lock and passes the answer to Deliver,
 * which queues an Event on each matching registration and wakes its wake window. Dispatch, on that
 * window's thread, sends each event as WM_COPYDATA. live_ holds a job from Submit until its event
 * is dispatched, so Cancel and Unregister can drop answers still on their way. Module-wide tables
 * each have their own mutex.
 */
#include "sso_core.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstring>

#include "framework/factory_loader.h"
#include "framework/log_client.h"
#include "framework/wake_window.h"
#include "plat/file.h"
#include "plat/ini.h"
#include "plat/private_file.h"
#include "plat/shell_folder.h"
#include "plat/wipe.h"
#include "sso_state_seal.h"

namespace sso {

namespace {

constexpr std::uint32_t kWakeMessage = 0x8000 + 0x53;  // WM_APP + 'S'
constexpr std::uint64_t kMaxStateBytes = kMaxEncodedBytes;

std::mutex g_journalMutex;  // the journal and the injected failures
// Guards g_cores, which ForEachCore and the exit-time worker stop walk while cores may be
// constructed or destroyed on other threads.
std::mutex g_coresMutex;
// Guards g_wakeTargets; taken only after mutex_ where both are held, as in the destructor.
std::mutex g_wakeMutex;
std::string g_journal;
std::map<std::string, plat::HRESULT> g_failures;
std::set<Core*> g_cores;
// Shared by every core in the process, so handles are unique module-wide; starting at 1 keeps 0
// free, which Deliver reads as every registration.
std::atomic<std::uint32_t> g_nextHandle{1};

// Reads one key of the [Server] section into a fixed 1024-unit buffer; zero-filling it keeps the
// result terminated, and `def` is what the call gives back when the key is absent.
std::u16string Ini(const std::u16string& file, const char16_t* key, const char16_t* def) {
    char16_t value[1024] = {};
    plat::GetPrivateProfileString(u"Server", key, def, value, 1024, file.c_str());
    return value;
}

// 16 random bytes become 32 lowercase hex characters, for example byte 0xA7 giving "a7"; an empty
// string on a RAND_bytes failure tells Register to refuse.
std::u16string RandomKey() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return u"";
    static constexpr char kHex[] = "0123456789abcdef";
    std::u16string key;
    for (unsigned char b : bytes) {
        key.push_back(static_cast<char16_t>(kHex[b >> 4]));
        key.push_back(static_cast<char16_t>(kHex[b & 15]));
    }
    plat::Wipe(bytes, sizeof bytes);
    return key;
}

// Counts `given` only up to one past the expected length, so a longer string stops early, then
// compares in constant time. Example: with an expected length of 32 and a given length of 40,
// counting stops at 33 and the sizes differ. An empty expected key never matches.
bool SameKey(const std::u16string& expected, const char16_t* given) {
    if (given == nullptr || expected.empty()) return false;
    std::size_t n = 0;
    while (given[n] != 0 && n <= expected.size()) ++n;
    return n == expected.size() &&
           CRYPTO_memcmp(expected.data(), given, n * sizeof(char16_t)) == 0;
}

}  // namespace

// ---- settings -----------------------------------------------------------------------------

bool LoadSettings(const std::u16string& iniPath, Settings* settings) {
    // Filled locally so *settings is left untouched when the function returns false.
    Settings s;
    s.host = ToUtf8(Ini(iniPath, u"Host", u""));
    const std::u16string port = Ini(iniPath, u"Port", u"0");
    const std::uint32_t p = plat::GetPrivateProfileInt(u"Server", u"Port", 0, iniPath.c_str());
    // Ports above 65535 are stored as 0 rather than truncated.
    s.port = p <= 0xFFFF ? static_cast<std::uint16_t>(p) : 0;
    const std::uint32_t connect =
        plat::GetPrivateProfileInt(u"Server", u"ConnectTimeout", 5000, iniPath.c_str());
    const std::uint32_t read = plat::GetPrivateProfileInt(u"Server", u"ReadTimeout", 10000, iniPath.c_str());
    // Timeouts outside 1..600000 ms keep the defaults; for example ConnectTimeout=0 leaves
    // connectMs at 5000.
    if (connect > 0 && connect <= 600000) s.connectMs = connect;
    if (read > 0 && read <= 600000) s.readMs = read;
    s.certificate = Ini(iniPath, u"Certificate", u"");
    // A path counts as relative when it has no colon and does not start with a backslash:
    // "server.pem" beside "C:\app\SSOPlatform.ini" becomes "C:\app\server.pem".
    if (!s.certificate.empty() && s.certificate.find(u':') == std::u16string::npos &&
        s.certificate[0] != u'\\') {
        // A relative certificate file sits beside the ini.
        const std::size_t slash = iniPath.find_last_of(u"\\/");
        if (slash != std::u16string::npos) s.certificate = iniPath.substr(0, slash + 1) + s.certificate;
    }
    (void)port;
    char16_t folder[260] = {};
    // The application-data folder is fetched with its create flag set; failure returns before
    // *settings is touched.
    if (!plat::SHGetSpecialFolderPath(0, folder, plat::CSIDL_APPDATA, true)) return false;
    std::u16string dir = std::u16string(folder) + u"\\KdrmSSO";
    plat::CreateDirectory(dir.c_str());
    s.statePath = dir + u"\\SSOState.dat";
    *settings = std::move(s);
    return true;
}

// ---- state file ---------------------------------------------------------------------------

namespace {

// The state in a file's bytes: sealed (the usual form), or plain as older builds wrote it.
// False with *why when the bytes cannot be opened or decoded. *plain says they were plain.
bool OpenState(const std::string& bytes, Record* state, bool* plain, std::string* why) {
    *plain = !IsSealed(bytes);
    if (*plain) return Decode(bytes, state, why);
    std::string opened;
    if (!Unseal(bytes, &opened, why)) return false;
    const bool ok = Decode(opened, state, why);
    // The opened plaintext is wiped whether or not it decoded.
    plat::Wipe(opened);
    return ok;
}

// `note` collects what Seal reports on a successful seal; Update logs it but still writes.
bool SealState(const Record& state, std::string* out, std::string* why, std::string* note = nullptr) {
    std::string plain;
    if (!Encode(state, &plain)) {
        *why = "too large";
        return false;
    }
    const bool ok = Seal(plain, out, why, note);
    // The encoded plaintext is wiped whatever Seal returned.
    plat::Wipe(plain);
    return ok;
}

std::mutex g_logMutex;
// The fault last logged per state file: a fault is logged once until the file reads again.
std::map<std::u16string, std::string> g_loggedFaults;

// One error line in the client's log (the journal is the tests' alone). `text` names files
// and reasons, never key or state bytes.
void LogStateFault(const std::u16string& path, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    // The first fault for a path creates an empty entry, so it always logs; the same text again is
    // silent, and a different text logs and replaces it.
    std::string& last = g_loggedFaults[path];
    if (last == text) return;
    last = text;
    const std::u16string line = FromUtf8(text);
    LogError(u"[SSOPlatform][StateFile]%s", line.c_str());
    // The log client would keep its component for this module's life, past the factory's:
    // this module logs only on such a fault, so it gives the component back at once.
    if (ILogService* log = ExchangeLogService(nullptr)) {
        IComponentFactory* factory = GetComponentFactory();
        // When there is no factory, or the factory returns 0 for the component, the module calls
        // Release on the component itself.
        if (factory == nullptr || factory->ReleaseComponent(log) == 0) log->Release(0);
    }
}

// Called after a good read or write, so the next fault on this file is logged even if its text
// matches the last one.
void ForgetStateFault(const std::u16string& path) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_loggedFaults.erase(path);
}

}  // namespace

bool StateFile::Read(Record* state) const {
    std::string bytes;
    // The read is capped at the largest encoded state plus the seal's overhead.
    if (!plat::ReadWholeFile(path_.c_str(), &bytes, kMaxStateBytes + kSealOverhead)) {
        // A missing file or folder means no sign-ins are remembered yet: an empty state and
        // success.
        if (plat::GetLastError() == plat::ERROR_FILE_NOT_FOUND ||
            plat::GetLastError() == plat::ERROR_PATH_NOT_FOUND) {
            *state = Record{};
            return true;
        }
        // Any other read error leaves *state untouched and reports the platform error code.
        const std::string text = "cannot read " + ToUtf8(path_) + " (error " +
                                 std::to_string(plat::GetLastError()) + ")";
        Journal("state: " + text);
        LogStateFault(path_, "the remembered sign-ins " + text);
        return false;
    }
    std::string why;
    bool plain = false;
    // A zero-length file counts as an empty state and is never passed to OpenState.
    const bool empty = bytes.empty();
    const bool ok = empty ? (*state = Record{}, true) : OpenState(bytes, state, &plain, &why);
    // The raw bytes are wiped before the result is checked, so both paths leave no copy of them.
    plat::Wipe(bytes);
    if (!ok) {
        Journal("state: " + ToUtf8(path_) + " is damaged (" + why + "); left as it is");
        LogStateFault(path_, "the remembered sign-ins in " + ToUtf8(path_) + " cannot be read: " +
                                 why + "; a sign-in that remembers its password starts them anew");
        return false;
    }
    ForgetStateFault(path_);
    // Only a plain file with content is resealed, after a good decode; a sealed or empty file is
    // left alone.
    if (plain && !empty) SealPlainFile();
    return true;
}

void StateFile::SealPlainFile() const {
    // A state written in the clear by an older build is sealed on its first reading.
    const bool sealed = plat::MakeFileOwnerOnly(path_.c_str()) &&
        plat::UpdateFileContents(
            path_.c_str(), kMaxStateBytes + kSealOverhead,
            [&](const std::string* current, std::string* next) {
                // Checked again on the locked contents: another process may have sealed, emptied
                // or removed the file since Read looked at it.
                if (current == nullptr || current->empty() || IsSealed(*current)) {
                    return plat::FileUpdate::kKeep;
                }
                Record state;
                std::string why;
                // A plain file that no longer decodes or cannot be sealed is kept as it is.
                if (!Decode(*current, &state, &why) || !SealState(state, next, &why)) {
                    return plat::FileUpdate::kKeep;
                }
                return plat::FileUpdate::kReplace;
            });
    Journal(std::string("state: ") + ToUtf8(path_) +
            (sealed ? " was in the clear; sealed" : " is in the clear and cannot be sealed"));
}

bool StateFile::Update(const std::function<bool(Record*)>& edit, bool startOverWhenUnreadable) {
    // The file is restricted to its owner before any sealed state is written to it.
    if (!plat::MakeFileOwnerOnly(path_.c_str())) {
        Journal("state: cannot make " + ToUtf8(path_) + " owner-only (error " +
                std::to_string(plat::GetLastError()) + ")");
        return false;
    }
    const std::string path = ToUtf8(path_);
    // The callback runs on the file's current bytes, or on null when there is no file, and decides
    // whether to keep, replace or fail.
    return plat::UpdateFileContents(
        path_.c_str(), kMaxStateBytes + kSealOverhead,
        [&](const std::string* current, std::string* next) {
            Record state;
            bool unreadable = false;
            // A missing or empty file gives `edit` an empty state with no error.
            if (current != nullptr && !current->empty()) {
                std::string why;
                bool plain = false;
                if (!OpenState(*current, &state, &plain, &why)) {
                    // Without permission to start over, the damaged file is kept and the caller
                    // can read ERROR_INVALID_DATA after the false return.
                    if (!startOverWhenUnreadable) {
                        Journal("state: " + path + " is damaged (" + why + "); left as it is");
                        LogStateFault(path_, "the remembered sign-ins in " + path +
                                                 " cannot be read: " + why + "; left as they are");
                        plat::SetLastError(plat::ERROR_INVALID_DATA);
                        return plat::FileUpdate::kFail;
                    }
                    Journal("state: " + path + " is damaged (" + why + "); started anew");
                    LogStateFault(path_, "the remembered sign-ins in " + path +
                                             " cannot be read: " + why + "; set aside as " +
                                             path + ".unreadable, and started anew");
                    // Reset, since a failed decode may have left part of a record in `state`.
                    state = Record{};
                    unreadable = true;
                }
            }
            // When `edit` declines, nothing is written and, for a damaged file, nothing is set
            // aside.
            if (!edit(&state)) return plat::FileUpdate::kKeep;
            std::string why, note;
            if (!SealState(state, next, &why, &note)) {
                Journal("state: cannot seal " + path + " (" + why + ")");
                LogStateFault(path_, "the remembered sign-ins cannot be stored in " + path +
                                         ": " + why);
                // Any sealing failure is reported as ERROR_FILE_TOO_LARGE, whatever `why` says.
                plat::SetLastError(plat::ERROR_FILE_TOO_LARGE);
                return plat::FileUpdate::kFail;
            }
            if (!note.empty()) {
                Journal("state: " + note);
                LogStateFault(path_, note);
            }
            // What could not be read is kept beside it (owner-only, replacing what an earlier
            // fault left there), never deleted: written whole before the state is replaced.
            if (unreadable) {
                const std::u16string aside = path_ + u".unreadable";
                if (!plat::MakeFileOwnerOnly(aside.c_str()) ||
                    !plat::ReplaceFileContents(aside.c_str(), *current)) {
                    const std::string text = "cannot set " + path + " aside (error " +
                                             std::to_string(plat::GetLastError()) + ")";
                    Journal("state: " + text);
                    LogStateFault(path_, "the remembered sign-ins: " + text);
                    plat::Wipe(*next);
                    return plat::FileUpdate::kFail;
                }
            }
            ForgetStateFault(path_);
            return plat::FileUpdate::kReplace;
        });
}

// ---- registrations ------------------------------------------------------------------------

struct Core::Registration {
    // Compared with SameKey on every keyed call; wiped when the registration is removed.
    std::u16string key;
    // Receives the WM_COPYDATA answers and PostToAll messages.
    plat::HWND target = 0;
    // Created on the registering thread; its WakeTarget lives in g_wakeTargets.
    plat::HWND wake = 0;
    // Pending answers, drained in order by Dispatch.
    std::deque<Event> events;
    // Filled by NoteService and read by ServicesOf.
    std::set<std::uint32_t> services;
};

// Each registration's wake window; the owner it calls is the core with the handle in the
// window's user data slot.
struct WakeTarget {
    Core* core;
    std::uint32_t handle;
    void Dispatch() { core->Dispatch(handle); }
};
TWakeWindowClass<WakeTarget, kWakeMessage> g_wakeClass("KdrmSSOWake");

namespace {
// Wake targets live as long as their window; kept here so the window holds a plain pointer.
std::map<plat::HWND, std::unique_ptr<WakeTarget>> g_wakeTargets;

// A host may exit, or unload the module, with platform objects it never released. Their
// workers must end before the module-wide state above and OpenSSL are torn down: this object
// is built after them (and after OpenSSL registers its exit handler), so it goes first.
struct StopWorkersAtExit {
    StopWorkersAtExit() { OPENSSL_init_ssl(0, nullptr); }
    ~StopWorkersAtExit() {
        std::lock_guard<std::mutex> lock(g_coresMutex);
        // Holding g_coresMutex keeps a core's destructor, which erases it under the same lock,
        // from running while its worker is being stopped.
        for (Core* core : g_cores) core->StopWorker();
    }
} g_stopWorkersAtExit;
}  // namespace

// state_ is built from settings_.statePath, which is usable because settings_ is declared, and so
// initialised, before state_.
Core::Core(Settings settings, Exchange exchange)
    : settings_(std::move(settings)), exchange_(std::move(exchange)), state_(settings_.statePath) {
    {
        std::lock_guard<std::mutex> lock(g_coresMutex);
        // Listed before the worker starts, so the exit-time stop can always reach a running
        // worker.
        g_cores.insert(this);
    }
    // Started last, once every member the worker reads exists.
    worker_ = std::thread([this] { Work(); });
}

Core::~Core() {
    {
        std::lock_guard<std::mutex> lock(g_coresMutex);
        // Removed from g_cores first, so ForEachCore and the exit handler no longer see a core
        // being destroyed.
        g_cores.erase(this);
    }
    // The worker is joined before registrations are torn down, so no Deliver runs against them.
    StopWorker();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [handle, reg] : registrations_) {
        for (Event& e : reg->events) plat::Wipe(e.payload);
        std::lock_guard<std::mutex> module(g_wakeMutex);
        g_wakeTargets.erase(reg->wake);
        g_wakeClass.Destroy(&reg->wake);
    }
}

void Core::StopWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_ so Work cannot check its wait predicate and then miss the notify.
        stopping_ = true;
    }
    wake_.notify_all();
    // A call from the worker itself (for example from inside the exchange) cannot join its own
    // thread; once joined, the thread is no longer joinable, so later calls only set the flag.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool Core::Register(plat::HWND window, std::uint32_t* handle, std::u16string* key) {
    auto reg = std::make_unique<Registration>();
    // A failed key returns before a handle or window is made.
    reg->key = RandomKey();
    if (reg->key.empty()) return false;
    reg->target = window;
    // A handle is used up even when the window then fails, leaving a gap in the numbers.
    const std::uint32_t h = g_nextHandle++;
    auto target = std::make_unique<WakeTarget>(WakeTarget{this, h});
    // Made on the calling thread, so later events are dispatched on this thread.
    reg->wake = g_wakeClass.Create(target.get());
    if (reg->wake == 0) return false;
    {
        std::lock_guard<std::mutex> module(g_wakeMutex);
        g_wakeTargets[reg->wake] = std::move(target);
    }
    *handle = h;
    *key = reg->key;
    // Published last, after its wake target is in the map, so Deliver only ever wakes windows that
    // have a target.
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_[h] = std::move(reg);
    return true;
}

bool Core::Unregister(std::uint32_t handle, const char16_t* key) {
    std::unique_ptr<Registration> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = registrations_.find(handle);
        // An unknown handle and a wrong key both give false.
        if (it == registrations_.end() || !SameKey(it->second->key, key)) return false;
        gone = std::move(it->second);
        registrations_.erase(it);
        // Queued jobs go, and their live_ entries too, so an answer the worker is producing now is
        // dropped by Deliver's live_ check.
        std::erase_if(jobs_, [&](const Job& job) { return job.handle == handle; });
        for (auto job = live_.begin(); job != live_.end();) {
            if (job->second.handle == handle) {
                job = live_.erase(job);
            } else {
                ++job;
            }
        }
    }
    // Payloads, key and window are cleaned up after mutex_ is released, on the registration that
    // was already unlinked.
    for (Event& e : gone->events) plat::Wipe(e.payload);
    plat::Wipe(gone->key);
    std::lock_guard<std::mutex> module(g_wakeMutex);
    g_wakeTargets.erase(gone->wake);
    g_wakeClass.Destroy(&gone->wake);
    return true;
}

bool Core::IsRegistered(std::uint32_t handle, const char16_t* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registrations_.find(handle);
    return it != registrations_.end() && SameKey(it->second->key, key);
}

std::set<std::uint32_t> Core::ServicesOf(std::uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registrations_.find(handle);
    return it == registrations_.end() ? std::set<std::uint32_t>{} : it->second->services;
}

void Core::NoteService(std::uint32_t handle, std::uint32_t service) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registrations_.find(handle);
    if (it != registrations_.end()) it->second->services.insert(service);
}

bool Core::Submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Refused once stopping_ is set, since Work would never run the job.
        if (registrations_.count(job.handle) == 0 || stopping_) return false;
        job.id = nextJob_++;
        // Recorded as live before it is queued, so Cancel can end it at any stage.
        live_[job.id] = JobKey{job.handle, job.service, job.account};
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
    return true;
}

void Core::Cancel(std::uint32_t handle, std::uint32_t service, const std::u16string& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::uint64_t> ended;
    for (auto it = live_.begin(); it != live_.end();) {
        // Follow-ups of a sign-in (codes, guard answers) carry no service of their own.
        if (it->second.handle == handle &&
            (it->second.service == service || it->second.service == 0) &&
            it->second.account == account) {
            ended.insert(it->first);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    // Ended jobs still waiting for the worker are dropped; one the worker is running now is
    // dropped at Deliver, which finds no live_ entry.
    std::erase_if(jobs_, [&](const Job& job) { return ended.count(job.id) != 0; });
    auto reg = registrations_.find(handle);
    if (reg == registrations_.end()) return;
    auto& events = reg->second->events;
    // Only events tied to an ended job are removed; events with job 0, such as broadcasts, stay.
    for (auto e = events.begin(); e != events.end();) {
        if (e->job != 0 && ended.count(e->job) != 0) {
            plat::Wipe(e->payload);
            e = events.erase(e);
        } else {
            ++e;
        }
    }
}

std::int32_t Core::Deliver(std::uint32_t handle, std::uint32_t kind, std::string payload,
                           std::uint64_t job) {
    std::int32_t queued = 0;
    std::vector<plat::HWND> wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The answer of a job that was cancelled or unregistered meanwhile is wiped and reaches no
        // one; the return is 0.
        if (job != 0 && live_.count(job) == 0) {
            plat::Wipe(payload);
            return 0;
        }
        // Handle 0 gives every registration its own copy of the payload, for example three copies
        // for three registrations.
        for (auto& [h, reg] : registrations_) {
            if (handle != 0 && h != handle) continue;
            reg->events.push_back(Event{kind, payload, job});
            wake.push_back(reg->wake);
            ++queued;
        }
    }
    // The caller's copy is wiped; only the queued copies remain.
    plat::Wipe(payload);
    // Woken after mutex_ is released, so a woken Dispatch never waits on this call's lock.
    for (plat::HWND w : wake) g_wakeClass.Wake(w);
    return queued;
}

std::int32_t Core::PostToAll(std::uint32_t message) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int32_t posted = 0;
    for (auto& [h, reg] : registrations_) {
        // Counts only the posts that PostMessage accepted.
        if (plat::PostMessage(reg->target, message, 0, 0)) ++posted;
    }
    return posted;
}

void Core::Dispatch(std::uint32_t handle) {
    // Takes one event at a time, locking again for each, so an Unregister or Cancel between sends
    // takes effect at once.
    for (;;) {
        Event event;
        plat::HWND target = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = registrations_.find(handle);
            if (it == registrations_.end() || it->second->events.empty()) return;
            event = std::move(it->second->events.front());
            it->second->events.pop_front();
            target = it->second->target;
            // Dispatch is where a job ends: with its live_ entry gone, Cancel no longer matches
            // it.
            if (event.job != 0) live_.erase(event.job);
        }
        plat::COPYDATASTRUCT data{};
        data.dwData = event.kind;
        data.cbData = static_cast<std::uint32_t>(event.payload.size());
        data.lpData = event.payload.empty() ? nullptr : event.payload.data();
        // Sent outside mutex_, because the receiving window may call back into the core, for
        // example to Submit, during the send.
        plat::SendMessage(target, plat::WM_COPYDATA, 0, reinterpret_cast<plat::LPARAM>(&data));
        // The payload is wiped only after the synchronous send has returned.
        plat::Wipe(event.payload);
    }
}

void Core::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Checked before the queue, so jobs still queued at stop are never run.
        if (stopping_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked during the exchange, so Submit, Cancel and Dispatch are not held up by a slow
        // server.
        lock.unlock();
        Record payload;
        const std::uint32_t kind = exchange_(*this, job, &payload);
        std::string bytes;
        // A payload too large to encode leaves `bytes` empty, so nothing is delivered.
        if (kind != 0 && !Encode(payload, &bytes)) {
            Journal("answer too large to deliver; dropped");
        }
        // Kind 0 means no answer, and empty bytes means nothing to deliver.
        const bool queued = kind != 0 && !bytes.empty();
        if (queued) Deliver(job.handle, kind, std::move(bytes), job.id);
        lock.lock();
        // An answer that was not queued ends the job here.
        if (!queued) live_.erase(job.id);
    }
}

// ---- module-wide --------------------------------------------------------------------------

void Journal(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_journalMutex);
    g_journal += line;
    g_journal += '\n';
}

std::string JournalText() {
    std::lock_guard<std::mutex> lock(g_journalMutex);
    return g_journal;
}

void ClearJournal() {
    std::lock_guard<std::mutex> lock(g_journalMutex);
    g_journal.clear();
}

// One-shot: an injected failure is removed when taken, so only the next call of `operation` sees
// it.
plat::HRESULT TakeFailure(const char* operation) {
    std::lock_guard<std::mutex> lock(g_journalMutex);
    auto it = g_failures.find(operation);
    if (it == g_failures.end()) return plat::S_OK;
    const plat::HRESULT hr = it->second;
    g_failures.erase(it);
    return hr;
}

void SetFailure(const char* operation, plat::HRESULT result) {
    std::lock_guard<std::mutex> lock(g_journalMutex);
    // Setting S_OK clears any pending failure for the operation.
    if (result == plat::S_OK) {
        g_failures.erase(operation);
    } else {
        g_failures[operation] = result;
    }
}

void UnregisterWakeClass() { g_wakeClass.Unregister(); }

void ForEachCore(const std::function<void(Core&)>& visit) {
    // `visit` runs under g_coresMutex, so a visit that destroys a core would block on this same
    // lock in its destructor.
    std::lock_guard<std::mutex> lock(g_coresMutex);
    for (Core* core : g_cores) visit(*core);
}

}  // namespace sso
