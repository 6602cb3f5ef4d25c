// kdrm-update-host: a small host that runs one update of a client directory and prints every
// step. It loads "libkdrm.so" from the client directory, hands it the factory module the
// framework ini names, creates the library's real info bridge (0x2000016) and then:
//
// - when the library registers the update core (0x55E): drives the core alone, as the update
//   window would, with an IApplication of its own (a report sink that prints every report, the
//   info bridge, LaunchProcess starting [LaunchProcess] LaunchFile), an IUpdateEventSink whose
//   GetUpdateMode answers 1, and a module message sink; it sends the start command (256) and
//   serves the message loop until the core finishes or fails;
// - otherwise (--engine, or no core in the library): drives the download engine (1014, through
//   the factory) directly, doing the core's part itself: the engine's provider goes to the
//   info bridge, the version download goes on after the pre-download step, an advised update
//   is taken.
//
// Usage: kdrm-update-host [--engine] [--quiet] <client directory>
// --quiet leaves out what comes with every file (progress records, speed lines, module
// messages); the steps, the end and any failure are printed as ever.
// Exit code: 0 when the update succeeded (or nothing was to do), 1 when it failed or the host
// could not run, 2 for a usage error.
#include <stdio.h>
#include <time.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "fake_application.h"
#include "framework/component_ids.h"
#include "framework/event_source.h"
#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "launcher_sink.h"
#include "plat/codepage.h"
#include "plat/ini.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/process.h"
#include "update/download_engine.h"
#include "update/update_event_sink.h"

namespace {

// Bounds how long Serve waits. Serve counts in 5 ms steps, so 120000 ms allows 24000 rounds. Time
// spent dispatching messages is not counted, so the real wall time can run longer than 120 s.
constexpr int kRunBoundMs = 120000;

// --quiet: the records and messages that come with every file are not printed (a run of
// thousands of small files otherwise spends its time on its own output).
bool g_quiet = false;

// Converts to UTF-8 for printf, using the substituting conversion mode.
std::string U8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value();
}
// A null pointer prints as "(null)" instead of being turned into a string_view.
std::string U8(const char16_t* text) {
    return text != nullptr ? U8(std::u16string_view(text)) : "(null)";
}

template <std::size_t N>
std::string Field(const char16_t (&text)[N]) {
    std::size_t n = 0;
    while (n < N && text[n] != 0) ++n;
    return U8(std::u16string_view(text, n));
}

// The milliseconds go straight into tv_nsec, which must stay below one second, so callers keep ms
// under 1000. The only caller passes 5, giving 5000000 ns.
void SleepMs(int ms) {
    timespec ts{0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// Formats one progress record on one line. Text longer than the 1024-byte buffer is cut off by
// snprintf.
std::string Describe(const VersionUpdateInfo* r) {
    if (r == nullptr) return "(null)";
    char line[1024];
    snprintf(
        line, sizeof line,
        "branch %d phase %d %3d%% file \"%s\" %s -> %s \"%s\" total %d B (%d KiB) speed %d B/s "
        "started %d cancel %d kind %d \"%s\"",
        r->branchId, r->phase, r->percent, Field(r->file).c_str(), Field(r->currentVersion).c_str(),
        Field(r->targetVersion).c_str(), Field(r->branchName).c_str(), r->totalBytes,
        r->requiredKiB, r->speed, r->started, r->cancelState, r->kind, Field(r->message).c_str());
    return line;
}

// The loop is bounded by both count and kUpdateInfoEntryCount, so a count larger than the array
// never reads past entries. A zero or negative count prints just the heading.
std::string DescribeInfo(const UpdateInfo* info) {
    if (info == nullptr) return "no update information";
    std::string text = "update information:";
    for (int i = 0; i < info->count && i < kUpdateInfoEntryCount; ++i) {
        const UpdateInfoEntry& e = info->entries[i];
        text += " [branch " + std::to_string(e.branchId) + " \"" + Field(e.branchName) +
                "\" code " + std::to_string(e.errorCode) + " version " + Field(e.version) + "]";
    }
    return text;
}

// ---- the host's application ----------------------------------------------------------------

class CHostApplication final : public kdrm_test::FakeApplication {
public:
    // The report sink and info bridge are only pointed to, not owned; main releases the bridge.
    // The bridge may be null when the library could not create one.
    CHostApplication(IReportSink* reports, IInfoBridge* bridge, std::u16string clientDir)
        : m_reports(reports), m_bridge(bridge), m_clientDir(std::move(clientDir)) {}

    // Only records the request. DriveCore's wait predicate polls QuitAsked, so a Quit ends the
    // message loop, but the exit code still comes from the window sink.
    void Quit(std::int32_t code) override {
        printf("application: Quit(%d)\n", code);
        m_quit = true;
    }
    // Offers no modules. It returns 0 and leaves the out-parameter untouched.
    std::int32_t GetModule(std::int32_t type, IModule**) override {
        printf("application: GetModule(%d): none\n", type);
        return 0;
    }
    // Starts [LaunchProcess] LaunchFile of the common configuration when its LaunchTime is
    // `when`, with an argument vector (never through a shell).
    void LaunchProcess(std::int32_t when) override {
        // Builds a backslash-separated path inside the client directory, the same style as the
        // other paths given to the plat layer.
        const std::u16string common = m_clientDir + u"\\config\\commonconfig.cfg";
        char16_t file[520] = {};
        plat::GetPrivateProfileString(u"LaunchProcess", u"LaunchFile", u"", file, 520,
                                      common.c_str());
        const std::int32_t time = static_cast<std::int32_t>(
            plat::GetPrivateProfileInt(u"LaunchProcess", u"LaunchTime", 0, common.c_str()));
        printf("application: LaunchProcess(%d): ", when);
        // Starts nothing when LaunchFile is empty or LaunchTime differs from `when`. For example,
        // LaunchTime 2 with when 1 only prints the two values.
        if (file[0] == 0 || time != when) {
            printf("nothing to start (LaunchFile \"%s\", LaunchTime %d)\n", U8(file).c_str(), time);
            return;
        }
        const std::u16string path = m_clientDir + u"\\" + file;
        plat::PROCESS_INFORMATION info;
        plat::STARTUPINFO startup;
        // The command line is null, so the child is started from the path alone.
        if (plat::CreateProcess(path.c_str(), nullptr, nullptr, nullptr, false, 0, nullptr, nullptr,
                                &startup, &info)) {
            printf("started %s (process %u)\n", U8(path).c_str(), info.dwProcessId);
            // Both handles are closed at once; the host neither waits for the child nor tracks it.
            plat::CloseHandle(info.hThread);
            plat::CloseHandle(info.hProcess);
        } else {
            printf("%s could not be started\n", U8(path).c_str());
        }
    }
    IInfoBridge* GetInfoBridge() override { return m_bridge; }
    IReportSink* GetReportSink() override { return m_reports; }

    bool QuitAsked() const { return m_quit; }

private:
    IReportSink* m_reports;
    IInfoBridge* m_bridge;
    std::u16string m_clientDir;
    bool m_quit = false;
};

// ---- the update window's part, printed -------------------------------------------------

class CHostWindowSink final : public IUpdateEventSink {
public:
    std::int32_t Reserved0() override { return 1; }
    std::int32_t GetUpdateMode() override {
        printf("window: GetUpdateMode() -> 1\n");
        return 1;
    }
    // Marks the run as ended and successful, which makes DriveCore return 0.
    void OnUpdateFinished() override {
        printf("window: OnUpdateFinished\n");
        done = true;
        succeeded = true;
    }
    // Ends the run without setting succeeded, so DriveCore returns 1.
    void OnUpdateFail(std::int32_t code) override {
        printf("window: OnUpdateFail(0x%08X)\n", static_cast<unsigned>(code));
        done = true;
    }
    // Answers 0 for every request, so no repair is started.
    std::int32_t OnNeedRepairClient(const char16_t* arguments, std::int32_t code) override {
        printf("window: OnNeedRepairClient(\"%s\", 0x%08X) -> 0 (the host starts no repair tool)\n",
               U8(arguments).c_str(), static_cast<unsigned>(code));
        return 0;
    }
    // Only prints. The loop ends solely through OnUpdateFinished, OnUpdateFail, OnSelfUpdate or a
    // Quit.
    void OnUpdateSuccess() override { printf("window: OnUpdateSuccess (up to date)\n"); }
    void OnNeedUpdate() override { printf("window: OnNeedUpdate\n"); }
    void OnUpdateNotify(const VersionUpdateInfo* record) override {
        if (!g_quiet) printf("window: OnUpdateNotify %s\n", Describe(record).c_str());
    }
    void OnRepairProgress(std::int32_t finished, std::int32_t percent) override {
        printf("window: OnRepairProgress(%d, %d)\n", finished, percent);
    }
    void OnEngineStarted() override { printf("window: OnEngineStarted\n"); }
    void OnEngineStopped() override { printf("window: OnEngineStopped\n"); }
    // Leaves *allow as the core set it. A null pointer prints as -1.
    void OnQueryContinue(std::int32_t* allow) override {
        printf("window: OnQueryContinue(allow %d): go on\n", allow != nullptr ? *allow : -1);
    }
    void AllowPreDownload(std::int32_t kind, std::int32_t* allow) override {
        printf("window: AllowPreDownload(%d, allow %d)\n", kind, allow != nullptr ? *allow : -1);
    }
    void OnProgress(std::int32_t a, std::int32_t b) override {
        if (!g_quiet) printf("window: OnProgress(%d, %d)\n", a, b);
    }
    void OnVersionList() override { printf("window: OnVersionList\n"); }
    // Writes nothing through out.
    void TaskStrategyAdvise(std::int32_t value, std::int32_t* out) override {
        printf("window: TaskStrategyAdvise(%d)\n", value);
        (void)out;
    }
    void OnShowUpdateSuccess() override { printf("window: OnShowUpdateSuccess\n"); }
    void SetEngineFlag(std::int32_t value) override {
        printf("window: SetEngineFlag(%d)\n", value);
    }
    // A self-update ends the run and counts as success.
    void OnSelfUpdate() override {
        printf("window: OnSelfUpdate\n");
        done = true;
        succeeded = true;
    }

    // Read by DriveCore's wait predicate after each drain of the message queue.
    bool done = false;
    bool succeeded = false;
};

class CHostMessageSink final : public IMessageSink {
public:
    std::int32_t GetVersion() override { return 1; }
    // Returns 1 when a record was accepted and 0 when it is too short. In quiet mode every record
    // is accepted unread.
    std::int32_t ReceiveMessage(const void* record, std::uint32_t size) override {
        if (g_quiet) return 1;
        ModuleMessage header{};
        if (record == nullptr || size < sizeof(header)) {
            printf("message: %u bytes (too short)\n", size);
            return 0;
        }
        // Copies the header out of the caller's bytes rather than casting the pointer, so
        // alignment of the record does not matter.
        std::memcpy(&header, record, sizeof(header));
        // strnlen keeps the name inside typeName even when that name has no terminator.
        const std::string type(header.typeName, strnlen(header.typeName, sizeof(header.typeName)));
        printf("message: 0x%08X \"%s\" %u bytes", static_cast<unsigned>(header.id), type.c_str(),
               size);
        // The size check comes before each larger copy, so memcpy never reads past the size the
        // sender gave.
        if (type == "OneParamDword" && size >= sizeof(OneParamDwordMessage)) {
            OneParamDwordMessage m{};
            std::memcpy(&m, record, sizeof(m));
            printf(" value 0x%08X", m.value);
        } else if (type == "VersionUpdateInfo" && size >= sizeof(VersionUpdateInfoMessage)) {
            VersionUpdateInfoMessage m{};
            std::memcpy(&m, record, sizeof(m));
            // The file field is a narrow char array. Its length is bounded with strnlen and passed
            // through %.*s.
            printf(" branch %d phase %u %u%% file \"%.*s\" speed %d", m.payload.branchId,
                   m.payload.phase, m.payload.percent,
                   static_cast<int>(strnlen(m.payload.file, sizeof(m.payload.file))),
                   m.payload.file, m.payload.speed);
        }
        printf("\n");
        return 1;
    }
};

// ---- the engine driven directly: the core's part done by the host -------------------------

class CHostEngineSink final : public IDownloadEngineEventSink {
public:
    // Neither the engine nor the bridge is owned by the sink. DriveEngine keeps both alive while
    // the sink is advised.
    CHostEngineSink(IDownloadEngine* engine, IInfoBridge* bridge)
        : m_engine(engine), m_bridge(bridge) {}

    std::int32_t GetVersion() override { return 1; }
    // Besides the callback text, asks the engine for its result text before ending the run as a
    // success.
    void OnUpdateSuccess(const UpdateInfo* info, const char16_t* text) override {
        printf("engine: OnUpdateSuccess(\"%s\") %s\n", U8(text).c_str(),
               DescribeInfo(info).c_str());
        printf("engine: result text \"%s\"\n", U8(m_engine->GetResultText()).c_str());
        done = true;
        succeeded = true;
    }
    void OnUpdateFail(const UpdateInfo* info, std::int32_t code, const char16_t* text) override {
        printf("engine: OnUpdateFail(0x%08X, \"%s\") %s\n", static_cast<unsigned>(code),
               U8(text).c_str(), DescribeInfo(info).c_str());
        // The failure record is zeroed first, so any field the engine leaves unwritten prints as
        // empty or 0.
        auto failure = std::make_unique<DownloadFailureInfo>();
        std::memset(failure.get(), 0, sizeof(DownloadFailureInfo));
        m_engine->GetFailureInfo(failure.get());
        printf(
            "engine: failure: url \"%s\" file \"%s\" host \"%s\" local \"%s\" status %d errno %d "
            "time-out %d\n",
            U8(failure->url).c_str(), Field(failure->file).c_str(), Field(failure->host).c_str(),
            Field(failure->localPath).c_str(), failure->httpStatus, failure->systemError,
            failure->timedOut);
        printf("engine: status text \"%s\"\n", U8(m_engine->GetStatusText()).c_str());
        done = true;
    }
    void OnUpToDate() override { printf("engine: OnUpToDate\n"); }
    void OnUpdateNeeded() override { printf("engine: OnUpdateNeeded\n"); }
    void OnVersionUpdateInfo(const VersionUpdateInfo* record) override {
        if (!g_quiet) printf("engine: OnVersionUpdateInfo %s\n", Describe(record).c_str());
    }
    void OnDownloadStart() override {
        printf("engine: OnDownloadStart (status \"%s\")\n", U8(m_engine->GetStatusText()).c_str());
    }
    void OnDownloadEnd() override { printf("engine: OnDownloadEnd\n"); }
    void OnUpdateText(const char16_t* text) override {
        printf("engine: OnUpdateText(\"%s\")\n", U8(text).c_str());
    }
    // Answers inside the callback by calling Command11, so the advised update is always taken.
    void OnQueryContinue() override {
        printf("engine: OnQueryContinue: Command11 (take the advised update)\n");
        m_engine->Command11();
    }
    // Resumes the version download from inside the callback, whatever the kind.
    void OnPreDownload(std::int32_t kind) override {
        printf("engine: OnPreDownload(%d): ContinueVersionDownload\n", kind);
        m_engine->ContinueVersionDownload();
    }
    void OnProgress(std::int32_t a, std::int32_t b) override {
        if (!g_quiet) printf("engine: OnProgress(%d, %d)\n", a, b);
    }
    // A pending self-update ends the run and counts as success.
    void OnNeedSelfUpdate() override {
        printf("engine: OnNeedSelfUpdate (the launcher's files wait in the backup folder)\n");
        done = true;
        succeeded = true;
    }
    void OnText13(const char16_t* t) override {
        printf("engine: OnText13(\"%s\")\n", U8(t).c_str());
    }
    void OnValue14(std::int32_t v) override { printf("engine: OnValue14(%d)\n", v); }
    void OnText15(const char16_t* t) override {
        printf("engine: OnText15(\"%s\")\n", U8(t).c_str());
    }
    void OnValue16(std::int32_t v) override { printf("engine: OnValue16(%d)\n", v); }
    void OnTaskStrategy(std::int32_t v, std::int32_t*) override {
        printf("engine: OnTaskStrategy(%d)\n", v);
    }
    void OnSpeedInfo(const char16_t* file, std::int32_t seconds) override {
        if (!g_quiet) printf("engine: OnSpeedInfo(\"%s\", %d s)\n", U8(file).c_str(), seconds);
    }
    void OnNotify19(std::int32_t a, std::int32_t b, std::int32_t c) override {
        printf("engine: OnNotify19(%d, %d, %d)\n", a, b, c);
    }
    // Hands the configuration's info provider to the bridge, then reads back the two texts and the
    // flags. Nothing happens when either the config or the bridge is null.
    void OnRecvConfigData(IVersionConfig* config, std::int32_t value) override {
        printf("engine: OnRecvConfigData(%d)\n", value);
        if (config == nullptr || m_bridge == nullptr) return;
        const std::int32_t attached = m_bridge->Attach(config->GetInfoProvider());
        // The buffers are zeroed so that text the bridge leaves unwritten prints as empty.
        char16_t list[kInfoText1009Count] = {}, tool[kInfoText1011Count] = {};
        m_bridge->GetText1009(list);
        m_bridge->GetText1011(tool);
        printf("info bridge: Attach -> %d; check flags %d; check list \"%s\"; repair tool \"%s\"\n",
               attached, m_bridge->GetCheckFlags(), U8(list).c_str(), U8(tool).c_str());
    }
    void OnEngineFlag(std::int32_t v) override { printf("engine: OnEngineFlag(%d)\n", v); }

    bool done = false;
    bool succeeded = false;

private:
    IDownloadEngine* m_engine;
    IInfoBridge* m_bridge;
};

// Looks the export up by the name kExportNames holds for the ordinal and casts it to F. The caller
// must pick the F that matches that export.
template <class F>
F Entry(plat::HMODULE library, int ordinal) {
    return reinterpret_cast<F>(plat::GetProcAddress(library, kExportNames[ordinal]));
}

// Each round removes and dispatches every pending message, then checks done, then sleeps 5 ms.
// Because done is checked after the drain, a callback delivered through a message ends the wait in
// the same round. Returns false after 24000 rounds.
bool Serve(const std::function<bool()>& done) {
    for (int waited = 0; waited < kRunBoundMs; waited += 5) {
        plat::MSG msg;
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
        if (done()) return true;
        SleepMs(5);
    }
    printf("host: no end after %d s\n", kRunBoundMs / 1000);
    return false;
}

// The order matters. Initialize comes first, then the sinks are set, and only then is the start
// command sent. After the run, Stop is called and the event sink is cleared before Release, since
// both sinks live on this stack frame.
int DriveCore(IUpdate* core, CHostApplication* app) {
    CHostWindowSink window;
    CHostMessageSink messages;
    printf("host: driving the update core 0x%X alone\n", static_cast<unsigned>(CID_UPDATE));
    printf("core: Initialize -> %d\n", core->Initialize(app));
    core->SetEventSink(&window);
    core->SetMessageSink(&messages);
    // The command packet is 48 bytes. Its first 4 bytes hold 256 in host byte order, and the rest
    // stay zero.
    unsigned char packet[48] = {};
    const std::int32_t command = 256;
    std::memcpy(packet, &command, 4);
    const std::int32_t started = core->OnCommand(packet, sizeof packet);
    printf("core: OnCommand(256) -> %d\n", started);
    // A nonzero answer means the run has begun. For 0, the loop is skipped and the result is 1
    // unless a callback already reported success.
    if (started != 0) Serve([&] { return window.done || app->QuitAsked(); });
    // Only printed; the exit code comes from window.succeeded.
    printf("core: GetUpdateResult -> %d\n", core->GetUpdateResult());
    core->Stop();
    core->SetEventSink(nullptr);
    core->Release(0);
    return window.succeeded ? 0 : 1;
}

// Returns 1 when there is no factory or no engine. Otherwise returns 0 only when a sink callback
// marked the run successful.
int DriveEngine(IInfoBridge* bridge) {
    IComponentFactory* factory = GetComponentFactory();
    IComponent* component =
        factory != nullptr ? factory->CreateComponent(CID_DOWNLOAD_ENGINE, nullptr) : nullptr;
    if (component == nullptr) {
        printf("host: the factory gives no download engine (Vabel.ini [1014])\n");
        return 1;
    }
    // The cast relies on the factory returning a download engine for CID_DOWNLOAD_ENGINE.
    auto* engine = static_cast<IDownloadEngine*>(component);
    printf("host: driving the download engine 0x%X directly (the host does the core's part)\n",
           static_cast<unsigned>(CID_DOWNLOAD_ENGINE));
    CHostEngineSink sink(engine, bridge);
    // The sink lives on this stack frame, so it is unadvised before the function returns.
    EventSourceOf(engine)->Advise(&sink, 0);
    UpdateStartResult result{};
    // A return of 0 means nothing was started, and result then carries the code, branch and text
    // that are printed.
    const std::int32_t started = engine->Start(0, 0, 0, 0, 0, 0, &result);
    printf("engine: Start -> %d", started);
    if (started == 0) {
        printf(" (code 0x%08X branch %d: %s)", static_cast<unsigned>(result.errorCode),
               result.branchId, Field(result.text).c_str());
    }
    printf("\n");
    if (started != 0) Serve([&] { return sink.done; });
    EventSourceOf(engine)->Unadvise(&sink);
    // When the factory's ReleaseComponent answers 0, the engine is released directly instead.
    if (factory->ReleaseComponent(engine) == 0) engine->Release(0);
    return sink.succeeded ? 0 : 1;
}

}  // namespace

// Parses the arguments, loads the library, then hands it the Vabel.ini path and the factory's
// module, in that order. It creates the info bridge and drives either the core or the engine. The
// bridge is released at the end and the run's code is returned.
int main(int argc, char** argv) {
    bool engineOnly = false;
    const char* clientDir = nullptr;
    // Flags may come before or after the directory. An unknown dash argument or a second directory
    // clears clientDir and stops parsing. For example, "host a b" ends in the usage error with
    // code 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") == 0) {
            engineOnly = true;
        } else if (std::strcmp(argv[i], "--quiet") == 0) {
            g_quiet = true;
        } else if (clientDir == nullptr && argv[i][0] != '-') {
            clientDir = argv[i];
        } else {
            clientDir = nullptr;
            break;
        }
    }
    if (clientDir == nullptr) {
        fprintf(stderr, "usage: %s [--engine] [--quiet] <client directory>\n", argv[0]);
        return 2;
    }
    // Line buffering writes each line as its newline is printed, so the output keeps pace with the
    // run.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::u16string dir;
    // The client path must map to a Windows-style drive path. That path is also set as the
    // executable directory before the library, named without a directory, is loaded.
    if (!plat::HostPathToWindows(clientDir, &dir) || !plat::SetExecutableDirectory(dir)) {
        fprintf(stderr, "kdrm-update-host: %s is on no mapped drive\n", clientDir);
        return 1;
    }
    printf("client directory: %s\n", U8(dir).c_str());
    plat::HMODULE library = plat::LoadLibrary(u"libkdrm.so");
    if (library == nullptr) {
        fprintf(stderr, "kdrm-update-host: no libkdrm.so in %s: %s\n", clientDir,
                plat::LastModuleLoadMessage().c_str());
        return 1;
    }
    const std::u16string ini = dir + u"\\Vabel.ini";
    // The library gets the ini path before the factory is created from it.
    Entry<PFN_SetDLLRegistry>(library, kOrdinalSetDLLRegistry)(ini.c_str());
    CreateFactory(nullptr, FactoryLoader::kHandedOverFirst);
    IComponentFactory* factory = GetComponentFactory();
    if (factory == nullptr) {
        fprintf(stderr, "kdrm-update-host: the factory module could not be loaded (Vabel.ini)\n");
        return 1;
    }
    // The factory object's first pointer-sized word, its vtable pointer under the usual C++ ABI,
    // gives an address inside the factory module. The module holding that address is passed to the
    // library.
    Entry<PFN_SetFactoryHandle>(library, kOrdinalSetFactoryHandle)(
        plat::GetModuleFromAddress(*reinterpret_cast<void* const*>(factory)));
    auto create = Entry<PFN_CreateComponent>(library, kOrdinalCreateComponent);
    // The bridge may be null. Both drive paths and CHostApplication accept a null bridge.
    auto* bridge = static_cast<IInfoBridge*>(create(CID_INFO_BRIDGE, 0));
    printf("info bridge 0x%X: %s\n", static_cast<unsigned>(CID_INFO_BRIDGE),
           bridge != nullptr ? "created" : "none");
    launcher::CLauncherReportSink reports(stdout);
    CHostApplication app(&reports, bridge, dir);
    int code = 1;
    // With --engine, no core is asked for, so the engine path runs even if the library has a core.
    IComponent* core = engineOnly ? nullptr : create(CID_UPDATE, 0);
    if (core != nullptr) {
        code = DriveCore(static_cast<IUpdate*>(core), &app);
    } else {
        if (!engineOnly) printf("host: the library has no update core yet\n");
        code = DriveEngine(bridge);
    }
    // Released after either path, since DriveCore and DriveEngine only borrow it.
    if (bridge != nullptr) bridge->Release(0);
    printf("host: the update %s\n", code == 0 ? "succeeded" : "failed");
    return code;
}
