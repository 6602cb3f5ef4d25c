/*
 * Runs the client application. Run parses the command line, creates the modules listed under
 * client/modules and may start a companion program. It then either pumps window messages until
 * Quit and starts the pre-download program, or, when parsing or module creation fails, runs the
 * repair tool. Modules stay in m_modules from CreateModules until ReleaseModules, which GetModule
 * searches by type. The companion's handle is held in m_hLaunchedProcess until
 * KillLaunchedProcess. The remaining members get and set login, proxy, report-sink and work-mode
 * state kept in the object or in its parsed command line.
 */
#include "app/application_component.h"

#include <cstring>
#include <string>

#include "app/message_box.h"
#include "framework/component_factory.h"
#include "framework/config_access.h"
#include "framework/ini_reader.h"
#include "framework/repair_helper.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/ids.h"
#include "plat/message.h"
#include "plat/process.h"
#include "plat/random.h"

namespace {

constexpr int kPathCount = 520;
constexpr int kConfigTextCount = 260;
constexpr std::int32_t kNoticeCaptionPrompt = 905;

// Starts `path` with `arguments` (the whole text the program receives), no shell, nothing
// inherited, default environment and directory. The handles on success; false with the last
// error otherwise.
bool StartProgram(const char16_t* path, const char16_t* arguments,
                  plat::PROCESS_INFORMATION* info) {
    plat::STARTUPINFO startup;
    return plat::CreateProcess(path, arguments, nullptr, nullptr, false, 0, nullptr, nullptr,
                               &startup, info);
}

// A manifest is put between double quotes on the pre-download program's command line: it
// must not end that quoting, escape its closing quote, or break the line.
bool IsQuotableManifest(const std::u16string& manifest) {
    for (char16_t c : manifest) {
        if (c == u'"' || c == u'\r' || c == u'\n' || c == u'\0') return false;
    }
    // An empty manifest passes. One ending in a backslash, such as dir\, is refused, because that
    // backslash would turn the closing quote into a literal one.
    return manifest.empty() || manifest.back() != u'\\';
}

}  // namespace

CApplication::CApplication() {
    // Zeroed so that GetLoginExtraInfo reports nothing (value 0) until the fields are filled in.
    std::memset(&m_loginSigInfo, 0, sizeof(m_loginSigInfo));
    std::memset(&m_loginExtraInfo, 0, sizeof(m_loginExtraInfo));
    // Seeds the platform random generator with the current Unix time, once per application object.
    plat::SRand(static_cast<std::uint32_t>(plat::UnixTime()));
}

CApplication::~CApplication() {
    m_pReportSink = nullptr;
    // Ends the companion only if LaunchKill was set; otherwise it just closes the handle.
    KillLaunchedProcess();
    // The bridge goes with its smart pointer; the module list is empty after Run.
    ReleaseModules();
}

// ---- the run ------------------------------------------------------------------------------

void CApplication::Run(RunCallback callback) {
    VABEL_GUARDED_CALL();
    CCommonConfigRef config;
    // Stored first, so it is already set while the modules are created and initialised.
    m_pfnRunCallback = callback;

    std::int32_t ok = m_commandLine.ParseCommandLine();
    // On a bad command line the user sees the notice for that code. ok stays 0, so module creation
    // is skipped and the repair tool runs.
    if (ok == 0) ShowNotice(kErrorCommandLineInvalid);

    m_dwStartTick = plat::GetTickCount();
    if (ok != 0) ok = CreateModules();

    // Runs whether or not setup succeeded. Stage 0 starts the companion when
    // LaunchProcess/LaunchTime is 0 or unset.
    LaunchProcess(0);

    if (ok != 0) {
        // Returns only after Quit or a failing GetMessage; pre-download starts once the loop has
        // ended.
        MakeWindowMessageLoop();
        StartPreDownload();
    } else {
        RunRepairTool();
    }
    // Both paths end here, which leaves the module list empty when Run returns.
    ReleaseModules();
}

void CApplication::ShowNotice(std::int32_t code) {
    char16_t section[16] = {};
    // The code in decimal names the section: code 7 reads key notice of section 7 in kNoticeFile.
    // A missing or empty notice shows no box.
    StringFormat(section, 16, 0, u"%d", code);
    char16_t notice[kConfigTextCount] = {};
    GetIniString(kNoticeFile, section, u"notice", notice, kConfigTextCount);
    if (notice[0] == u'\0') return;
    // The prompt text lives in a per-thread buffer: copy it before anything else reads one.
    char16_t caption[kPromptTextCapacity] = {};
    StringCopy(caption, kPromptTextCapacity, GetPromptText(kNoticeCaptionPrompt));
    KdrmMessageBox(0, notice, caption, MB_OK);
}

std::int32_t CApplication::CreateModules() {
    // Keeps the factory for the whole creation.
    TVabelPtr<IComponentFactory> factory;
    LogInfo(u"[Application][CApplication::CreateModules]begin");

    char16_t list[kConfigTextCount] = {};
    // An unset or empty client/modules value falls back to kDefaultModuleList. A zero result from
    // TrimSpaces fails the whole creation.
    GetCommonConfigString(u"client", u"modules", list, kConfigTextCount, u"");
    if (list[0] == u'\0') StringCopy(list, kConfigTextCount, kDefaultModuleList);
    if (TrimSpaces(list, list, kConfigTextCount) == 0) return 0;

    char16_t* entry = list;
    // Splits the list in place on commas. "0x10,22" adds 0x10, then 22, and returns 1. "5," ends
    // with an empty entry and returns 0, as ",5" does. Modules added before a failure stay in
    // m_modules for ReleaseModules.
    for (;;) {
        char16_t* comma = entry;
        while (*comma != u'\0' && *comma != u',') ++comma;
        const bool last = *comma == u'\0';
        *comma = u'\0';
        if (entry[0] == u'\0') {
            LogError(u"[Application][CApplication::CreateModules]empty entry in the module list");
            return 0;
        }
        // The first module that fails stops the list, so later entries are never created.
        if (AddModule(entry) == 0) return 0;
        if (last) return 1;
        entry = comma + 1;
    }
}

std::int32_t CApplication::AddModule(const char16_t* entry) {
    // An 0x or 0X anywhere in the entry selects hex parsing; otherwise the entry is read as
    // decimal.
    const bool hex = FindSubString(entry, u"0x") != nullptr || FindSubString(entry, u"0X") != nullptr;
    const ComponentId id = hex ? HexStringToInt(entry) : StringToLong(entry);
    // The skipped id counts as success without creating anything.
    if (id == CID_SKIPPED_MODULE) return 1;

    std::int32_t result = 0;
    IModule* module = nullptr;
    // An id of 0 is never created and counts as a failure.
    if (id != 0 && CreateChildComponentById<IModule>(&module, id, nullptr) != 0) {
        // Recorded before Initialize, so a module whose Initialize fails is still released by
        // ReleaseModules.
        m_modules.push_back(ModuleEntry{module->GetModuleType(), module});
        result = module->Initialize(this);
        if (result == 0) {
            LogError(u"[Application][CApplication::AddModule]Init Module %s Module Fail!", entry);
        }
    }
    // A failed create and a failed initialise both end here and return 0, so a failed initialise
    // logs twice.
    if (result == 0) {
        LogError(u"[Application][CApplication::AddModule]AddModule %s Module Fail!", entry);
    }
    return result;
}

void CApplication::MakeWindowMessageLoop() {
    LogInfo(u"[Application][CApplication::MakeWindowMessageLoop]enter");
    plat::MSG msg;
    // Quit sets m_bQuit and posts the quit message. GetMessage returning 0 for that message also
    // ends the loop.
    while (m_bQuit == 0) {
        // -1 is an error, not a message: looping on it would never end.
        if (plat::GetMessage(&msg, 0, 0, 0) <= 0) break;
        plat::TranslateMessage(&msg);
        plat::DispatchMessage(&msg);
    }
    LogInfo(u"[Application][CApplication::MakeWindowMessageLoop]exit");
}

void CApplication::RunRepairTool() {
    char16_t tool[kConfigTextCount] = {};
    // The built-in name is copied in before the read and is also passed as the read's default.
    StringCopy(tool, kConfigTextCount, kDefaultRepairToolName);
    GetCommonConfigString(u"checkclient", u"checktoolname", tool, kConfigTextCount,
                          kDefaultRepairToolName);
    CRepairHelper repair;
    // The handle is closed at once, so nothing waits for the tool to finish.
    if (plat::HANDLE process = repair.RunRepairEXE(kRepairCheckArguments, tool)) {
        plat::CloseHandle(process);
    }
}

void CApplication::ReleaseModules() {
    // Newest first: a module may still call into the ones created before it while it goes.
    for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) {
        IModule* module = it->module;
        // The entry is cleared before its release. GetModule skips null entries, so it cannot hand
        // out a module that is being released.
        it->module = nullptr;
        if (module != nullptr) ReleaseChildComponent(&module);
    }
    m_modules.clear();
}

// ---- companion and pre-download processes ---------------------------------------------

void CApplication::LaunchProcess(std::int32_t when) {
    VABEL_GUARDED_CALL();
    // There is at most one companion: once a handle is held, later stages do nothing.
    if (m_hLaunchedProcess != nullptr) return;
    CCommonConfigRef config;

    const std::int32_t launchTime = GetCommonConfigInt(u"LaunchProcess", u"LaunchTime", 0);
    char16_t file[kPathCount] = {};
    GetCommonConfigString(u"LaunchProcess", u"LaunchFile", file, kPathCount, u"");
    // Starts only at the stage named by LaunchProcess/LaunchTime (default 0), and only when
    // LaunchFile is set.
    if (when != launchTime || file[0] == u'\0') return;

    char16_t arguments[32] = {};
    // With PassKDRMID = 1 the whole argument text is this process's id, e.g. 4321. Otherwise the
    // program gets an empty command line.
    if (GetCommonConfigInt(u"LaunchProcess", u"PassKDRMID", 0) == 1) {
        StringFormat(arguments, 32, 0, u"%u", plat::GetCurrentProcessId());
    }
    // Kept for KillLaunchedProcess. A nonzero LaunchKill means the companion is terminated along
    // with this object; otherwise only its handle is closed.
    m_bKillLaunchedProcess = GetCommonConfigInt(u"LaunchProcess", u"LaunchKill", 0) != 0 ? 1 : 0;

    char16_t path[kPathCount] = {};
    if (ScalePath2AbsolutePath(file, path, kPathCount) == 0) {
        LogError(u"[Application][CApplication::LaunchProcess]path does not fit: %s", file);
        return;
    }
    plat::PROCESS_INFORMATION info;
    if (StartProgram(path, arguments, &info)) {
        // The thread handle is closed at once. The process handle is kept until
        // KillLaunchedProcess.
        plat::CloseHandle(info.hThread);
        m_hLaunchedProcess = info.hProcess;
        LogInfo(u"[Application][CApplication::LaunchProcess]started %s", path);
    } else {
        LogError(u"[Application][CApplication::LaunchProcess]CreateProcess %s Error%d", path,
                 static_cast<int>(plat::GetLastError()));
    }
}

std::int32_t CApplication::KillLaunchedProcess() {
    // Returns 1 only when a companion handle was held. The handle is closed and cleared either
    // way, so a second call returns 0.
    if (m_hLaunchedProcess == nullptr) return 0;
    if (m_bKillLaunchedProcess != 0) plat::TerminateProcess(m_hLaunchedProcess, 0);
    plat::CloseHandle(m_hLaunchedProcess);
    m_hLaunchedProcess = nullptr;
    return 1;
}

void CApplication::StartPreDownload() {
    // The result (started, not started, or an error code) goes to the report sink when one is set;
    // without a sink it is dropped.
    const std::int32_t code = PreDownload();
    if (m_pReportSink != nullptr) {
        m_pReportSink->ReportValue(kReportPreDownload, code, kReportChannelApplication);
    }
}

std::int32_t CApplication::PreDownload() {
    IModule* module = nullptr;
    IInfoBridge* bridge = GetInfoBridge();
    // Without an update module or an info bridge, nothing starts.
    if (GetModule(kModuleTypeUpdate, &module) == 0 || module == nullptr || bridge == nullptr) {
        return kPreDownloadNotStarted;
    }
    auto* update = static_cast<IUpdate*>(module);

    std::u16string manifest;
    // All four values are read before any check, so the bridge and the update module are queried
    // even when no manifest exists.
    const std::int32_t hasManifest = update->GetPreDownloadManifest(&manifest);
    const std::int32_t needsGame = bridge->GetInfo6Bit8();
    const std::int32_t wait = bridge->GetInfo6Bit4();
    const std::int32_t pid = update->GetGamePid();
    // A missing manifest is reported before a missing game process. The game process only matters
    // when the bridge says a game is needed.
    if (hasManifest == 0) return kPreDownloadNoManifest;
    if (needsGame != 0 && pid == 0) return kPreDownloadNoGame;

    CCommonConfigRef config;
    char16_t program[kPathCount] = {};
    GetCommonConfigString(u"client", u"predownload", program, kPathCount, u"");
    // A blank client/predownload setting means no pre-download program is configured.
    if (IsBlankText(program) != 0) return kPreDownloadNotStarted;

    if (!IsQuotableManifest(manifest)) {
        LogError(u"[Application][CApplication::StartPreDownload]manifest refused: it cannot be "
                 u"quoted");
        // From here on, a failure returns kPreDownloadErrorBase plus a platform error code, so the
        // report carries the cause.
        return kPreDownloadErrorBase + static_cast<std::int32_t>(plat::ERROR_INVALID_DATA);
    }
    char16_t command[kPreDownloadCommandCount] = {};
    // Example: manifest a.xml, wait set, and a game needed with pid 1234 give -m "a.xml" -w 1 -d
    // 1234. -d is 0 when no game is needed. A zero result from StringFormat is taken to mean the
    // line does not fit.
    if (StringFormat(command, kPreDownloadCommandCount, 0, u"-m \"%s\" -w %d -d %d",
                     manifest.c_str(), wait != 0 ? 1 : 0, needsGame != 0 ? pid : 0) == 0) {
        LogError(u"[Application][CApplication::StartPreDownload]command line does not fit");
        return kPreDownloadErrorBase + static_cast<std::int32_t>(plat::ERROR_INSUFFICIENT_BUFFER);
    }
    char16_t path[kPathCount] = {};
    if (ScalePath2AbsolutePath(program, path, kPathCount) == 0) {
        LogError(u"[Application][CApplication::StartPreDownload]path does not fit: %s", program);
        return kPreDownloadErrorBase + static_cast<std::int32_t>(plat::ERROR_INSUFFICIENT_BUFFER);
    }
    LogInfo(u"[Application][CApplication::StartPreDownload]CreateProcess path=%s", path);
    LogInfo(u"[Application][CApplication::StartPreDownload]CreateProcess command=%s", command);

    plat::PROCESS_INFORMATION info;
    if (!StartProgram(path, command, &info)) {
        const auto error = static_cast<std::int32_t>(plat::GetLastError());
        LogError(u"[Application][CApplication::StartPreDownload]CreateProcess Error%d", error);
        return kPreDownloadErrorBase + error;
    }
    // Both handles are closed at once: the pre-download program is neither tracked nor waited on.
    plat::CloseHandle(info.hThread);
    plat::CloseHandle(info.hProcess);
    return kPreDownloadStarted;
}

// ---- the other operations -------------------------------------------------------------

void CApplication::Quit(std::int32_t code) {
    VABEL_GUARDED_CALL();
    // The code is reported before the flag is set. PostQuitMessage makes a waiting GetMessage
    // return 0, so the loop ends even while it is blocked.
    if (m_pReportSink != nullptr) {
        m_pReportSink->ReportValue(kReportQuitCode, code, kReportChannelApplication);
    }
    m_bQuit = 1;
    plat::PostQuitMessage(0);
}

std::int32_t CApplication::GetModule(std::int32_t moduleType, IModule** out) {
    VABEL_GUARDED_CALL(0);
    // Type 0 never matches. The first non-null entry of the type wins, and *out is left alone when
    // none does.
    if (moduleType == 0 || out == nullptr) return 0;
    for (const ModuleEntry& entry : m_modules) {
        if (entry.moduleType == moduleType && entry.module != nullptr) {
            *out = entry.module;
            return 1;
        }
    }
    return 0;
}

void CApplication::SetLoginInfo(const LoginInfo* info) {
    VABEL_GUARDED_CALL();
    // A null info is ignored. Otherwise GetLoginInfo returns this copy from now on.
    if (info != nullptr) m_commandLine.m_loginInfo = *info;
}

void CApplication::SetLoginSigInfo(const LoginSigInfo* info) {
    VABEL_GUARDED_CALL();
    if (info != nullptr) m_loginSigInfo = *info;
}

std::int32_t CApplication::GetLoginSigInfo(LoginSigInfo* out) {
    VABEL_GUARDED_CALL(0);
    if (out == nullptr) return 0;
    *out = m_loginSigInfo;
    return 1;
}

std::int32_t CApplication::GetLoginInfo(LoginInfo* out) {
    VABEL_GUARDED_CALL(0);
    // A uin of 0 counts as no login: the call fails and *out is untouched.
    if (out == nullptr || m_commandLine.m_loginInfo.uin == 0) return 0;
    *out = m_commandLine.m_loginInfo;
    return 1;
}

std::int32_t CApplication::GetLoginExtraInfo(LoginExtraInfo* out) {
    VABEL_GUARDED_CALL(0);
    // A value of 0, as the constructor leaves it, means there is no extra info.
    if (out == nullptr || m_loginExtraInfo.value == 0) return 0;
    *out = m_loginExtraInfo;
    return 1;
}

std::int32_t CApplication::GetProxyConfig(ProxyConfig* out) {
    VABEL_GUARDED_CALL(0);
    if (out == nullptr || IsProxyConfigured(m_commandLine.m_proxyConfig) == 0) return 0;
    *out = m_commandLine.m_proxyConfig;
    return 1;
}

void CApplication::SetProxyConfig(const ProxyConfig* config) {
    VABEL_GUARDED_CALL();
    // Only a configured proxy is stored, and m_bProxySet records that a caller supplied one.
    if (config == nullptr || IsProxyConfigured(*config) == 0) return;
    m_commandLine.m_proxyConfig = *config;
    m_bProxySet = 1;
}

std::int32_t CApplication::GetCommandStrings(char16_t* buffer) {
    VABEL_GUARDED_CALL(0);
    if (buffer == nullptr) return 0;
    // buffer must hold kVersionTextCount characters followed by kCommandTextCount characters. The
    // version goes at the start and the command at offset kVersionTextCount. Returns 1 only when
    // both copies return nonzero.
    const int version = StringCopy(buffer, kVersionTextCount, m_commandLine.m_szVersion);
    const int command = StringCopy(buffer + kVersionTextCount, kCommandTextCount,
                                   m_commandLine.m_szCommand);
    return version != 0 && command != 0 ? 1 : 0;
}

std::int32_t CApplication::IsLoginInfoValid() {
    VABEL_GUARDED_CALL(0);
    return m_commandLine.m_bLoginValid;
}

IInfoBridge* CApplication::GetInfoBridge() {
    VABEL_GUARDED_CALL(nullptr);
    return m_pInfoBridge.Get();
}

std::int32_t CApplication::InvokeRunCallback(std::int32_t value) {
    VABEL_GUARDED_CALL(0);
    // Returns 0 when Run was given no callback.
    return m_pfnRunCallback != nullptr ? m_pfnRunCallback(value) : 0;
}

void CApplication::SetReportSink(IReportSink* sink) {
    VABEL_GUARDED_CALL();
    // A null sink is ignored, so this call cannot clear a sink once it is set.
    if (sink != nullptr) m_pReportSink = sink;
}

IReportSink* CApplication::GetReportSink() {
    VABEL_GUARDED_CALL(nullptr);
    return m_pReportSink;
}

void CApplication::GetLaunchData(void* out) {
    VABEL_GUARDED_CALL();
    // out must have room for sizeof(LaunchData) bytes; a null out is ignored.
    if (out != nullptr) std::memcpy(out, &m_commandLine.m_launchData, sizeof(LaunchData));
}

std::int32_t CApplication::GetWorkMode() {
    VABEL_GUARDED_CALL(0);
    return m_nWorkMode;
}

void CApplication::SetWorkMode(std::int32_t mode) {
    VABEL_GUARDED_CALL();
    m_nWorkMode = mode;
}
