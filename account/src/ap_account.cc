// CAPAccount (ap_account.h): the direct account's window, files and worker.

#include "account/ap_account.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <random>
#include <utility>

#include "account/ap_client.h"
#include "account/ap_socket.h"
#include "framework/bounded_string.h"
#include "framework/file_helpers.h"
#include "framework/hex_text.h"
#include "framework/ini_reader.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/number_text.h"
#include "framework/string_helpers.h"
#include "framework/symmetry_crypt.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/format.h"
#include "plat/handle.h"
#include "plat/ini.h"
#include "plat/thread.h"
#include "plat/wait.h"
#include "plat/window.h"
#include "plat/wipe.h"

namespace account {

namespace {

// Relative to the installation: LoadServers turns it into an absolute path with
// ScalePath2AbsolutePath before reading it.
constexpr char16_t kServerFile[] = u"Config\\APServer.xml";
// Joined to the module directory in LoadPublicKey; its bytes are enciphered and are deciphered
// there with the configuration store's key.
constexpr char16_t kPublicKeyFile[] = u"Config\\APClient.dat";
constexpr char16_t kDynamicFile[] = u"Config\\APServerdynamic.ini";
// The file name given to every IConfigStore lookup here: the timeout, APType and the APErrorTips
// notices.
constexpr char16_t kLoginConfigFile[] = u"loginconfig.cfg";
// Capacity, in char16_t, of the path and element-name buffers below; the same count is passed to
// ScalePath2AbsolutePath.
constexpr int kPathCount = 1040;
// "Config\APServerdynamic.ini" holds two numbers; anything larger is not ours to rewrite.
constexpr std::uint64_t kMaxDynamicFileBytes = std::uint64_t{1} << 20;

// ---- workers still running ----------------------------------------------------------------

struct WorkerCount {
    // Guards `running` and `threads`; every change of either is made while holding it.
    std::mutex mutex;
    // Notified at each decrement of `running`, so WaitForApAccountWorkers wakes and checks its
    // predicate again.
    std::condition_variable changed;
    // Workers counted from just before their thread is created until their last step in
    // WorkerMain.
    int running = 0;
    // Handles of the worker threads not yet waited for: a thread has left this module's code
    // only once its handle is signalled.
    std::vector<plat::HANDLE> threads;
};

// Lives as long as the module and is never destroyed: at process exit (the module still
// loaded) the static destructors run before the unload hook that waits for the workers. It
// holds no heap memory once waited for (the handles are swapped out), so nothing is lost.
alignas(WorkerCount) unsigned char g_workerStorage[sizeof(WorkerCount)];

WorkerCount& Workers() {
    // Placement new into the static storage on the first call; the function-local static makes the
    // construction happen exactly once, even with concurrent first callers.
    static WorkerCount* const workers = new (g_workerStorage) WorkerCount();
    return *workers;
}

// Example: 0 or -5 gives kApDefaultTimeoutMs, kApMaxTimeoutMs + 1 gives kApMaxTimeoutMs, and a
// value from 1 to kApMaxTimeoutMs stays as it is.
int ClampTimeout(int value) {
    if (value <= 0) return kApDefaultTimeoutMs;
    return value > kApMaxTimeoutMs ? kApMaxTimeoutMs : value;
}

}  // namespace

// What one VerifyAccount hands its worker, and what the worker hands back. The inputs are
// the worker's own copies; the outcome fields are written by the worker and read by the
// window under `mutex` once `finished` is set.
struct ApJob {
    // Inputs.
    std::vector<std::u16string> hosts;
    // In configured order; the first entry is the port used when no remembered port is listed.
    std::vector<std::int32_t> ports;
    std::string publicKey;
    std::u16string account;
    std::string password;  // the digest text: a secret, wiped when the job goes
    // Already clamped by VerifyAccount through ClampTimeout.
    int timeoutMs = kApDefaultTimeoutMs;
    int type = 0;
    // Empty when ScalePath2AbsolutePath failed; then the remembered server is neither read nor
    // saved.
    std::u16string dynamicFile;  // absolute, or empty

    // Ends the worker's network wait when the job is dropped.
    ApCanceller canceller;

    // Outcome.
    std::mutex mutex;
    // Set by DropJob under `mutex`; the worker checks it between connection attempts, before
    // signing in and before posting.
    bool cancelled = false;
    // Set by WorkerMain, only when not cancelled, just before it posts; OnMessage accepts an
    // outcome only once this is true.
    bool finished = false;
    // Set by OnMessage on the first matching message, so any later message of the same kind is
    // ignored.
    bool delivered = false;
    // The window the outcome is posted to; 0 means nothing is posted.
    plat::HWND window = 0;
    // Stays the failure message unless RunJob reaches the server's successful result.
    std::uint32_t message = APM_VERIFY_FAIL;
    // Sent as WPARAM, with `detail` as LPARAM; OnMessage still reads both from the job, not from
    // the message.
    std::int32_t code = 0;
    std::int32_t detail = 0;
    // Written by GetResult only on the path where Receive succeeded; wiped in the destructor.
    APClientResult result{};

    // Runs when the last shared_ptr goes, the window's or the worker's, whichever is released
    // later.
    ~ApJob() {
        plat::Wipe(password);
        plat::Wipe(&result, sizeof result);
        plat::Wipe(publicKey);
    }

    // Read under the lock so the worker sees DropJob's flag.
    bool Cancelled() {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }
};

namespace {

// A value is stored only when GetIniInt reports the key as found; otherwise the caller's value (0
// in RunJob) stays, which makes RunJob choose a random host and the first port.
void LoadSuccessfulServer(const std::u16string& file, std::int32_t* id, std::int32_t* port) {
    if (file.empty()) return;
    int value = 0;
    if (GetIniInt(file.c_str(), u"APServer", u"successfulserverid", &value) != 0) *id = value;
    if (GetIniInt(file.c_str(), u"APServer", u"successfulport", &value) != 0) *port = value;
}

// Both values in one atomic replacement of the file, as the profile functions write them:
// a reader never sees one without the other, and every other section, key and comment of
// the file stays as it was.
void SaveSuccessfulServer(const std::u16string& file, std::uint32_t id, std::uint32_t port) {
    // No resolved path: nothing is written.
    if (file.empty()) return;
    char16_t idText[16];
    char16_t portText[16];
    // Decimal text of a 32-bit value is at most 10 digits, so 16 units leave room for the
    // terminator.
    plat::Format(idText, u"%u", id);
    plat::Format(portText, u"%u", port);
    // The callback gets the current bytes, or null when there is no file, and answers fail, keep
    // or replace; the file's size limit is kMaxDynamicFileBytes.
    const bool ok = plat::UpdateFileContents(
        file.c_str(), kMaxDynamicFileBytes, [&](const std::string* current, std::string* next) {
            plat::IniDocument doc =
                current != nullptr ? plat::IniDocument::Parse(*current) : plat::IniDocument();
            if (!doc.SetValue(u"APServer", u"successfulserverid", idText) ||
                !doc.SetValue(u"APServer", u"successfulport", portText)) {
                return plat::FileUpdate::kFail;
            }
            // Reconnecting to the same server and port yields the same bytes, and the file is then
            // left untouched.
            if (current != nullptr && doc.bytes() == *current) return plat::FileUpdate::kKeep;
            *next = doc.bytes();
            return plat::FileUpdate::kReplace;
        });
    // A failed write is only logged; the sign-in itself goes on.
    if (!ok) {
        LogError(u"[CAPAccount][DoVerifyAccount] cannot write %s, error:%d", file.c_str(),
                 static_cast<int>(plat::GetLastError()));
    }
}

// The worker: finds a server, signs in, and fills the job's outcome.
void RunJob(ApJob& job) {
    // `code`, `detail` and `message` reach the job only through `finish`, called on every exit.
    std::int32_t code = 0;
    std::int32_t detail = 0;
    std::uint32_t message = APM_VERIFY_FAIL;
    auto finish = [&]() {
        job.code = code;
        job.detail = detail;
        job.message = message;
    };
    // Without a host or a port nothing is tried.
    if (job.hosts.empty() || job.ports.empty()) {
        code = kApFailNoServer;
        return finish();
    }
    // The account must convert to UTF-8 and stay below 520 bytes.
    const auto account = plat::Utf16ToUtf8(job.account);
    if (!account.ok() || account.value().size() >= 520) {
        code = kApFailAccountText;
        return finish();
    }
    std::string accountUtf8 = account.value();

    CAPClient client;
    client.SetCanceller(&job.canceller);
    // The configured type is narrowed to 16 bits; a non-zero Init result is kept as the failure
    // detail.
    const int init = client.Init(job.publicKey.c_str(), 0, static_cast<std::uint16_t>(job.type), 0);
    if (init != 0) {
        code = kApFailInit;
        detail = init;
        return finish();
    }

    std::int32_t server = 0;
    std::int32_t port = 0;
    // The seed mixes the time with the job's address, so two jobs started in the same second can
    // still draw different hosts.
    std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)) ^
                            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&job)));
    // A server and port remembered from an earlier success are preferred over a random pick.
    LoadSuccessfulServer(job.dynamicFile, &server, &port);
    const int hostCount = static_cast<int>(job.hosts.size());
    // Host numbers are 1-based. Example: with 3 hosts and a remembered id of 5, the id is out of
    // range, and random() % 3 + 1 picks 1, 2 or 3.
    if (server < 1 || server > hostCount) server = static_cast<int>(random() % hostCount) + 1;
    bool listed = false;
    // A remembered port that is no longer listed is not used.
    for (std::int32_t p : job.ports) listed = listed || p == port;
    if (port < 1 || !listed) port = job.ports.front();

    // Working copy: each port is removed before its round, so each distinct port gets at most one
    // round over the hosts.
    std::vector<std::int32_t> ports = job.ports;
    bool connected = false;
    while (!connected && !job.Cancelled()) {
        // A port listed twice is one port: every entry of it goes.
        std::erase(ports, port);
        // One round tries every host once, starting at `server` and wrapping. Example: 3 hosts and
        // server 2 give numbers 2, 3, 1.
        for (int k = 0; k < hostCount && !connected && !job.Cancelled(); ++k) {
            const int number = (server - 1 + k) % hostCount + 1;
            const auto host = plat::Utf16ToUtf8(job.hosts[static_cast<std::size_t>(number - 1)]);
            // A host that does not convert is skipped; `code` keeps kApFailNoServer unless a later
            // host overwrites it.
            if (!host.ok() || host.value().size() >= 520) {
                LogError(u"[CAPAccount][DoVerifyAccount] trans %s failed",
                         job.hosts[static_cast<std::size_t>(number - 1)].c_str());
                code = kApFailNoServer;
                continue;
            }
            // A result of 0 or more is a connection; a negative one stays in `detail` as the
            // failure detail.
            detail = client.Connect(host.value().c_str(), port, job.timeoutMs);
            if (detail >= 0) {
                connected = true;
                // The 1-based host number and the port are saved, so the next job starts with
                // them.
                SaveSuccessfulServer(job.dynamicFile, static_cast<std::uint32_t>(number),
                                     static_cast<std::uint32_t>(port));
            } else {
                code = kApFailConnect;
            }
        }
        // With no port left, the loop ends with the last attempt's code and detail.
        if (connected || ports.empty()) break;
        // The next round uses the next remaining port in configured order, starting from the same
        // host number.
        port = ports.front();
    }
    // Not connected: `code` is the last attempt's failure, or 0 when no attempt ran.
    if (!connected) {
        plat::Wipe(accountUtf8);
        return finish();
    }

    // Cancelled after connecting: no sign-in is sent.
    if (job.Cancelled()) {
        plat::Wipe(accountUtf8);
        return finish();
    }
    // Signs in with the UTF-8 account and the digest text; the account copy is wiped right after.
    const int auth = Auth(accountUtf8.c_str(), job.password.c_str(), nullptr, nullptr, 0, &client,
                          job.timeoutMs);
    plat::Wipe(accountUtf8);
    if (auth != 0) {
        code = kApFailAuth;
        detail = auth;
    } else if (client.Receive(job.timeoutMs) != 0) {
        code = kApFailReceive;
        detail = -1;
    } else {
        // Zeroed first, so any field GetResult leaves unwritten reads as zero.
        std::memset(&job.result, 0, sizeof job.result);
        const int r = client.GetResult(&job.result);
        client.Close();
        if (r != 0) {
            code = kApFailServer;
            detail = r;
        } else {
            // The only path that reports success.
            message = APM_VERIFY_OK;
            code = 0;
            detail = 0;
        }
    }
    finish();
}

// Takes over the heap-held shared_ptr that VerifyAccount created and deletes the holder; the job
// lives on while either this thread or the component holds it.
std::uint32_t WorkerMain(void* parameter) {
    std::shared_ptr<ApJob> job(std::move(*static_cast<std::shared_ptr<ApJob>*>(parameter)));
    delete static_cast<std::shared_ptr<ApJob>*>(parameter);
    RunJob(*job);
    // The digest text is wiped as soon as the work is done, without waiting for the job's
    // destructor.
    plat::Wipe(job->password);
    {
        // Under the job's lock: Shutdown either sees the outcome posted (and drops it from
        // the queue) or has cancelled before, and then nothing is posted.
        std::lock_guard<std::mutex> lock(job->mutex);
        if (!job->cancelled) {
            job->finished = true;
            // A window that no longer exists gets nothing posted.
            if (job->window != 0 && plat::IsWindow(job->window)) {
                plat::PostMessage(job->window, job->message, static_cast<plat::WPARAM>(job->code),
                                  static_cast<plat::LPARAM>(job->detail));
            }
        }
    }
    // The reference is dropped before the count goes down, so once the count reaches zero no
    // worker still holds a job.
    job.reset();
    WorkerCount& workers = Workers();
    std::lock_guard<std::mutex> lock(workers.mutex);
    --workers.running;
    workers.changed.notify_all();  // under the lock: a waiter may end the count's life
    return 0;
}

}  // namespace

// A snapshot under the lock; it may change as soon as the lock is released.
int ApAccountWorkersRunning() {
    WorkerCount& workers = Workers();
    std::lock_guard<std::mutex> lock(workers.mutex);
    return workers.running;
}

// Waits up to `timeoutMs` for the count to reach zero; on a timeout it returns false and touches
// no handle.
bool WaitForApAccountWorkers(int timeoutMs) {
    WorkerCount& workers = Workers();
    std::vector<plat::HANDLE> threads;
    {
        std::unique_lock<std::mutex> lock(workers.mutex);
        if (!workers.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return workers.running == 0; })) {
            return false;
        }
        // Taken out under the lock, so workers started later add their handles to an empty list.
        threads.swap(workers.threads);
    }
    // Each has finished its work; this waits only for its last instructions.
    for (plat::HANDLE thread : threads) {
        plat::WaitForSingleObject(thread, plat::INFINITE);
        plat::CloseHandle(thread);
    }
    return true;
}

// ---- the component ----------------------------------------------------------------------

CAPAccount::CAPAccount() = default;

CAPAccount::~CAPAccount() {
    // Named with its class, so this class's version runs; the password buffer is wiped again
    // afterwards.
    CAPAccount::Uninitialize();
    plat::Wipe(m_szPassword, sizeof m_szPassword);
}

std::int32_t CAPAccount::Uninitialize() {
    // Cancels first, so the worker does not post to the window that is about to go.
    DropJob();
    if (m_hWnd != 0) {
        plat::MSG msg{};
        // Empties the window's queue of outcomes already posted, so none reaches OnMessage later.
        while (plat::PeekMessage(&msg, m_hWnd, 0, 0, plat::PM_REMOVE)) {
        }
        // Cleared before destruction, so WindowProc finds null and does not call into this object
        // while the window is destroyed.
        plat::SetWindowLongPtr(m_hWnd, plat::GWLP_USERDATA, 0);
        plat::DestroyWindow(m_hWnd);
        m_hWnd = 0;
    }
    m_pEventSink = nullptr;
    return 0;
}

void CAPAccount::DropJob() {
    if (!m_job) return;
    {
        std::lock_guard<std::mutex> lock(m_job->mutex);
        m_job->cancelled = true;
    }
    m_job->canceller.Cancel();
    m_job.reset();
}

void CAPAccount::SetEventSink(IAccountEventSink* sink) {
    VABEL_GUARDED_CALL();
    m_pEventSink = sink;
}

// Returns 1 only when the window, the servers and the key have all loaded; on a 0 the steps that
// succeeded keep their state. The arguments are not used.
std::int32_t CAPAccount::Initialize(std::int32_t, std::int32_t, std::int32_t) {
    VABEL_GUARDED_CALL(0);
    if (!CreateAccountWindow()) {
        LogError(u"[CAPAccount][Initialize] CreateAccountWindow failed.");
        return 0;
    }
    if (!LoadServers()) {
        LogError(u"[CAPAccount][Initialize] LoadServers failed.");
        return 0;
    }
    if (!LoadPublicKey(m_szPublicKey, kApPublicKeyCapacity)) {
        LogError(u"[CAPAccount][Initialize] LoadPublicKey failed.");
        return 0;
    }
    IConfigStore* store = GetCommonConfigStore();
    // Without a config store, the default timeout and a type of 0 are used.
    m_nTimeout = store != nullptr
                     ? store->GetInt(kLoginConfigFile, u"APAccount\\timeout", kApDefaultTimeoutMs)
                     : kApDefaultTimeoutMs;
    LogInfo(u"[CAPAccount][Initialize] timeout is %dS", m_nTimeout);
    // m_nTimeout keeps the value as read; clamping happens only when a job is built.
    if (ClampTimeout(m_nTimeout) != m_nTimeout) {
        LogInfo(u"[CAPAccount][Initialize] timeout %d ms is outside 1 to %d ms: %d ms is used",
                m_nTimeout, kApMaxTimeoutMs, ClampTimeout(m_nTimeout));
    }
    // Given to CAPClient::Init later, narrowed to 16 bits.
    m_nType = store != nullptr ? store->GetInt(kLoginConfigFile, u"APAccount\\APType", 0) : 0;
    LogInfo(u"[CAPAccount][Initialize] APType is %d", m_nType);
    return 1;
}

// Creates a hidden "static" window, replaces its procedure with WindowProc and stores `this` in
// its user data; a second call fails.
bool CAPAccount::CreateAccountWindow() {
    if (m_hWnd != 0) {
        LogError(u"CAPAccount::CreateAccountWindow more than once!");
        return false;
    }
    m_hWnd = plat::CreateWindowEx(0, u"static", u"CAPAccountStatic", 0, plat::CW_USEDEFAULT,
                                  plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, 0,
                                  nullptr, nullptr, nullptr);
    if (m_hWnd == 0) {
        LogError(u"CAPAccount::CreateAccountWindow, CreateWindow Failed, Error: %d",
                 static_cast<int>(plat::GetLastError()));
        return false;
    }
    // Cleared first, so a zero return from SetWindowLongPtr can be told apart from a failure
    // through GetLastError.
    plat::SetLastError(0);
    plat::SetWindowLongPtr(m_hWnd, plat::GWLP_WNDPROC,
                           reinterpret_cast<plat::LONG_PTR>(&CAPAccount::WindowProc));
    const plat::LONG_PTR previous =
        plat::SetWindowLongPtr(m_hWnd, plat::GWLP_USERDATA, reinterpret_cast<plat::LONG_PTR>(this));
    if (plat::GetLastError() != 0) {
        LogError(u"CAPAccount::CreateAccountWindow, SetWindowLong Failed, Error: %d",
                 static_cast<int>(plat::GetLastError()));
        return false;
    }
    // A non-zero previous value means the window already carried user data; that also counts as
    // failure.
    return previous == 0;
}

plat::LRESULT CAPAccount::WindowProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                                     plat::LPARAM lparam) {
    // Only the two verification messages reach the object; every message, these included, also
    // goes to DefWindowProc.
    if (message == APM_VERIFY_FAIL || message == APM_VERIFY_OK) {
        auto* self =
            reinterpret_cast<CAPAccount*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
        if (self != nullptr) self->OnMessage(message, wparam, lparam);
    }
    return plat::DefWindowProc(hwnd, message, wparam, lparam);
}

bool CAPAccount::LoadServers() {
    // Cleared first; a failure later can leave the hosts filled and the ports empty.
    m_hosts.clear();
    m_ports.clear();
    if (m_spTinyXml.Get() == nullptr) {
        LogError(u"[CAPAccount][LoadServers] m_spTinyXml == NULL");
        return false;
    }
    char16_t path[kPathCount] = {};
    if (ScalePath2AbsolutePath(kServerFile, path, kPathCount) == 0) {
        LogError(u"[CAPAccount][LoadServers] ScalePath2AbsolutePath APServer.Xml failed.");
        return false;
    }
    if (IsFileExist(path, 1) == 0) {
        LogError(u"[CAPAccount][LoadServers] %s is not exist.", path);
        return false;
    }
    // The file is only read: its attributes stay as the installation left them.
    m_spTinyXml->Initialize(GetModuleDir(), nullptr, 0);
    auto read = [&](const char16_t* element, const char16_t* attribute,
                    const char16_t* fallback) -> std::u16string {
        const char16_t* text = m_spTinyXml->GetAttribute(path, element, attribute, fallback);
        // A null answer becomes a single U+0001, a marker no fallback text produces, meaning "no
        // answer at all".
        return text != nullptr ? std::u16string(text) : std::u16string(1, u'\x1');
    };
    const std::u16string serverCount = read(u"Server\\APServer", u"count", u"0");
    if (serverCount == std::u16string(1, u'\x1')) {
        LogError(u"[CAPAccount][LoadServers] can't get how many server host");
        return false;
    }
    const int servers = StringToInt(serverCount.c_str());
    if (servers <= 0) {
        LogError(u"[CAPAccount][LoadServers] get server num <= 0.");
        return false;
    }
    // At most 1024 entries are read, whatever the count says. Blank hosts are skipped, so m_hosts
    // is compacted. Example: of three servers with Server2 blank, host number 2 in the dynamic
    // file then means Server3.
    for (int i = 1; i <= servers && i <= 1024; ++i) {
        char16_t element[kPathCount];
        plat::Format(element, u"%s\\%s\\%s%d", u"Server", u"APServer", u"Server", i);
        const char16_t* host = m_spTinyXml->GetAttribute(path, element, u"host", u"");
        if (host == nullptr || IsBlankText(host) != 0) continue;
        LogInfo(u"[CAPAccount][LoadServers] Get %d host : %s .", i, host);
        m_hosts.emplace_back(host);
    }
    if (m_hosts.empty()) {
        LogError(u"[CAPAccount][LoadServers] can't find AP Server Host");
        return false;
    }
    const std::u16string portCount = read(u"Server\\APServer\\portlist", u"count", u"0");
    // A missing port count means no ports, which fails below.
    const int ports = portCount == std::u16string(1, u'\x1') ? 0 : StringToInt(portCount.c_str());
    for (int i = 1; i <= ports && i <= 1024; ++i) {
        char16_t attribute[32];
        plat::Format(attribute, u"%s%d", u"port", i);
        const char16_t* text =
            m_spTinyXml->GetAttribute(path, u"Server\\APServer\\portlist", attribute, u"0");
        const int port = text != nullptr ? StringToInt(text) : 0;
        // Zero, negative or non-numeric ports are skipped.
        if (port > 0) m_ports.push_back(port);
    }
    if (m_ports.empty()) {
        LogError(u"[CAPAccount][LoadServers] can't find APServer port");
        return false;
    }
    return true;
}

// Reads the key file below the module directory (at most `size` bytes), deciphers it with the
// configuration store's key, and writes the plaintext zero-padded into `buffer`.
bool CAPAccount::LoadPublicKey(char* buffer, int size) {
    if (buffer == nullptr || size == 0) {
        LogError(u"[CAPAccount][LoadPublicKey] parm error.");
        return false;
    }
    char16_t path[kPathCount] = {};
    plat::Format(path, u"%s\\%s", GetModuleDir(), kPublicKeyFile);
    if (IsBlankText(path) != 0 || IsFileExist(path, 0) == 0) {
        LogError(u"[CAPAccount][LoadPublicKey] can't find %s", path);
        return false;
    }
    std::string bytes;
    // A file longer than `size` is refused, and that case is reported through
    // ERROR_FILE_TOO_LARGE.
    if (!plat::ReadWholeFile(path, &bytes, static_cast<std::uint64_t>(size))) {
        if (plat::GetLastError() == plat::ERROR_FILE_TOO_LARGE) {
            LogError(u"[CAPAccount][LoadPublicKey] the key is too long.");
        } else {
            LogError(u"[CAPAccount][LoadPublicKey] CreateFile %s failed, getlasterror:%d", path,
                     static_cast<int>(plat::GetLastError()));
        }
        return false;
    }
    if (bytes.empty()) {
        LogError(u"[CAPAccount][LoadPublicKey] GetFileSize %s failed, getlasterror:%d", path, 0);
        return false;
    }
    // The output buffer for Decrypt is two bytes longer than the ciphertext. Example: a 100-byte
    // file gives a 102-byte buffer and needs a `size` above 102.
    const int n = static_cast<int>(bytes.size()) + 2;
    if (n >= size) {
        LogError(u"[CAPAccount][LoadPublicKey] the key is too long.");
        return false;
    }
    TVabelPtr<ISymmetryCrypt> cipher;
    if (cipher.Get() == nullptr) {
        LogError(u"[CAPAccount][LoadPublicKey] create ISymmetryCrypt failed.");
        return false;
    }
    char key[kConfigStoreKeyCapacity];
    plat::WipeOnExit wipeKey(key);
    // Deciphering is attempted only when the key is exactly kSymmetryCryptKeyBytes long; otherwise
    // `ok` stays 0.
    const int keyLength = CopyConfigStoreKey(key, sizeof key);
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(n), 0);
    std::int32_t length = n;
    const std::int32_t ok =
        keyLength == kSymmetryCryptKeyBytes
            ? cipher->Decrypt(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              static_cast<std::int32_t>(bytes.size()), key, plain.data(), &length)
            : 0;
    // Requiring `length` below `size` leaves at least one zero byte after the copied key, so
    // `buffer` reads as a C string.
    if (ok == 0 || length < 0 || length >= size) {
        plat::Wipe(plain.data(), plain.size());
        LogError(u"[CAPAccount][LoadPublicKey] %s does not decipher with the configuration key.",
                 path);
        return false;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    std::memcpy(buffer, plain.data(), static_cast<std::size_t>(length));
    plat::Wipe(plain.data(), plain.size());
    return true;
}

// Copies the account, turns the 16-byte digest into 32 lowercase hex characters and starts a
// worker; returns 1 once the thread runs. The result arrives later through OnMessage.
std::int32_t CAPAccount::VerifyAccount(const char16_t* account, const std::uint8_t* passwordDigest,
                                       std::int32_t, std::int32_t) {
    VABEL_GUARDED_CALL(0);
    // Blank or null accounts, or ones that do not fit 520 units, are refused.
    if (account == nullptr || IsBlankText(account) != 0 || StringCopy(m_szUin, 520, account) == 0) {
        LogError(u"[CAPAccount][VerifyAccount] StringCopy szUin failed!");
        return 0;
    }
    char16_t hex[33] = {};
    plat::WipeOnExit wipeHex(hex);
    // 16 bytes need 32 hex characters plus a terminator, hence 33.
    if (passwordDigest == nullptr || BinaryData2HexString(passwordDigest, 16, hex, 33) == 0) {
        LogError(u"[CAPAccount][VerifyAccount] StringCopy PassWord failed!");
        return 0;
    }
    StringToLower(hex);
    plat::Wipe(m_szPassword, sizeof m_szPassword);
    // Each UTF-16 unit is narrowed to char; hex digits are ASCII, so nothing is lost.
    for (int i = 0; i < 32; ++i) m_szPassword[i] = static_cast<char>(hex[i]);
    if (m_szPassword[0] == '\0') {
        LogError(u"[CAPAccount][VerifyAccount] StringCopy PassWord failed!");
        return 0;
    }

    auto job = std::make_shared<ApJob>();
    job->hosts = m_hosts;
    job->ports = m_ports;
    job->publicKey = m_szPublicKey;
    job->account = m_szUin;
    job->password.assign(m_szPassword);
    plat::Wipe(m_szPassword, sizeof m_szPassword);  // the worker holds the only copy now
    job->timeoutMs = ClampTimeout(m_nTimeout);
    job->type = m_nType;
    job->window = m_hWnd;
    char16_t dynamic[kPathCount] = {};
    if (ScalePath2AbsolutePath(kDynamicFile, dynamic, kPathCount) != 0) job->dynamicFile = dynamic;

    // The newest request wins: the running one's outcome is dropped.
    DropJob();
    m_job = job;
    {
        WorkerCount& workers = Workers();
        std::lock_guard<std::mutex> lock(workers.mutex);
        // Counted before the thread is created, so a waiter cannot see zero while a worker is
        // about to start.
        ++workers.running;
    }
    // The heap-held reference crosses the void* parameter; WorkerMain deletes it, or this function
    // does if creation fails.
    auto* parameter = new std::shared_ptr<ApJob>(job);
    plat::HANDLE thread = plat::CreateThread(nullptr, 0, &WorkerMain, parameter, 0, nullptr);
    if (thread == nullptr) {
        delete parameter;
        m_job.reset();
        {
            WorkerCount& workers = Workers();
            std::lock_guard<std::mutex> lock(workers.mutex);
            --workers.running;
            workers.changed.notify_all();
        }
        LogError(u"[CAPAccount][VerifyAccount] create verifyaccount thread failed");
        return 0;
    }
    {
        // Kept until it is waited for; those already ended are closed now.
        WorkerCount& workers = Workers();
        std::lock_guard<std::mutex> lock(workers.mutex);
        // A zero-timeout poll closes the handles of threads that have ended, so the list does not
        // grow with each request.
        std::erase_if(workers.threads, [](plat::HANDLE ended) {
            if (plat::WaitForSingleObject(ended, 0) != plat::WAIT_OBJECT_0) return false;
            plat::CloseHandle(ended);
            return true;
        });
        workers.threads.push_back(thread);
    }
    LogInfo(u"[CAPAccount][VerifyAccount] create verifyaccount thread successed");
    return 1;
}

void CAPAccount::OnMessage(std::uint32_t message, plat::WPARAM, plat::LPARAM) {
    VABEL_GUARDED_CALL();
    // Only the outcome of the awaited job, once, after its worker finished it. The message's
    // own parameters are not trusted: another process may have posted it.
    std::shared_ptr<ApJob> job = m_job;
    // True only for the awaited job: finished, not yet delivered, and finished with this very
    // message kind.
    bool mine = false;
    if (job) {
        std::lock_guard<std::mutex> lock(job->mutex);
        mine = job->finished && !job->delivered && job->message == message;
        if (mine) job->delivered = true;
    }
    if (!mine) {
        LogError(
            u"[CAPAccount][OnMessage] message %d ignored: no verification of this account finished "
            u"with it",
            static_cast<int>(message));
        return;
    }
    // The component lets go of the job; the local `job` keeps it alive for the rest of this call.
    m_job.reset();
    IAccountEventSink* sink = m_pEventSink;
    if (message == APM_VERIFY_FAIL) {
        const std::int32_t code = job->code;
        const std::int32_t detail = job->detail;
        char16_t text[520] = {};
        // Codes 0 to 7 map to prompts 60 to 67. Example: code 3 shows prompt 63.
        if (code >= 0 && code <= 7) {
            StringCopy(text, 520, GetPromptText(60 + code));
        } else if (code == kApFailServer && detail < 1000) {
            LogError(u"[CAPAccount][OnMessage] apclient bug.");
            StringCopy(text, 520, GetPromptText(68));
        } else if (code == kApFailServer && detail < 2000) {
            // Bounded by strnlen because the server's text need not be terminated; at most 519
            // units are copied, so text[519] stays zero.
            const std::size_t length = strnlen(job->result.error_msg, sizeof job->result.error_msg);
            const auto converted = plat::Utf8ToUtf16(
                std::string_view(job->result.error_msg, length), plat::ConvertMode::kSubstitute);
            if (converted.ok()) {
                const std::u16string& message16 = converted.value();
                const std::size_t n = std::min<std::size_t>(message16.size(), 519);
                std::memcpy(text, message16.data(), n * sizeof(char16_t));
            }
        } else if (code == kApFailServer) {
            IConfigStore* store = GetCommonConfigStore();
            auto tip = [&](int errorCode) {
                if (store == nullptr) return false;
                char16_t path[kConfigPathCapacity];
                plat::Format(path, u"APErrorTips[ErrorCode=%d]\\%s", errorCode, u"Notice");
                const char16_t* found = store->GetString(kLoginConfigFile, path, u"");
                return found != nullptr && found[0] != u'\0' && StringCopy(text, 520, found) != 0;
            };
            if (!tip(detail) && !tip(0)) StringCopy(text, 520, GetPromptText(68));
            LogError(u"[CAPAccount][OnMessage] apclient Error.");
        } else {
            // Any other code shows prompt 69.
            StringCopy(text, 520, GetPromptText(69));
        }
        if (sink != nullptr) sink->OnLoginFail(text);
        return;
    }

    LoginInfo info{};
    LoginExtraInfo extra{};
    LoginSigInfo sig{};
    // Both are wiped when the scope ends, because they carry the key and the ticket.
    plat::WipeOnExit wipeInfo(&info, sizeof info), wipeSig(&sig, sizeof sig);
    info.cbSize = sizeof(LoginInfo);
    info.uin = job->result.uid;
    std::memcpy(info.stKey, job->result.key, sizeof info.stKey);
    info.flag = 1;
    info.time = static_cast<std::int32_t>(job->result.timestamp);
    extra.cbSize = sizeof(LoginExtraInfo);
    sig.cbSize = sizeof(LoginSigInfo);
    // The whole ticket, zero bytes included.
    const std::int32_t size = job->result.t_size;
    // The copy never exceeds sig.data; a negative size copies nothing and is reported as 0.
    const std::int32_t copied = size < 0 ? 0 : std::min<std::int32_t>(size, sizeof sig.data);
    sig.length = size < 0 ? 0 : size;
    std::memcpy(sig.data, job->result.ticket, static_cast<std::size_t>(copied));
    if (sink != nullptr) sink->OnLoginSuccess(&info, &extra, &sig);
}

}  // namespace account
