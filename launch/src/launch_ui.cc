/*
 * Drives a game launch as a small event-driven sequence. Start loads the loading layout and adds
 * transitions, with an optional client check before CheckAndLaunch. CheckAndLaunch asks the check
 * client whether game files are broken and may run a repair tool, watched by a timer, whose result
 * is read from an ini file. WaitWebPageThenLaunch may delay Launch on a timer until a web page is
 * seen. Launch gathers login and server data, resolves the executable per branch, creates an exit
 * event and a CGameLauncher with this object as its sink, and writes a shared block for the game's
 * pid; OnGameExit later reports the outcome and feeds the flow module.
 */
#include "launch/launch_ui.h"

#include <cstring>
#include <new>

#include "app/flow.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/ui_window.h"
#include "update/check_client.h"
#include "framework/repair_helper.h"
#include "framework/bounded_string.h"
#include "framework/config_access.h"
#include "framework/file_helpers.h"
#include "framework/hex_text.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/property_set.h"
#include "framework/path_helpers.h"
#include "framework/string_helpers.h"
#include "framework/text_replace.h"
#include "framework/vabel_ptr.h"
#include "framework/xml_document.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/format.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/random.h"
#include "plat/wait.h"

namespace {

// Codes for GetPromptText; the texts themselves come from the prompt file.
constexpr std::int32_t kPromptRepairAsk = 41;
constexpr std::int32_t kPromptCaption = 905;
constexpr std::int32_t kPromptExeMissing = 913;
constexpr std::int32_t kPromptServiceMissing = 914;
constexpr std::int32_t kPromptServiceCaption = 915;
constexpr std::int32_t kPromptBranchMissing = 916;
constexpr std::int32_t kPromptTitle = 921;
constexpr std::int32_t kPromptTitleDefault = 922;

// An exittimeout outside 1000..3600000 ms becomes 0, and CGameLauncher::Initialize then keeps its
// own default.
constexpr std::int32_t kExitTimeoutMin = 1000;
constexpr std::int32_t kExitTimeoutMax = 3600000;
// A KRDTIMEOUT outside 1000..10000 ms falls back to 3000.
constexpr std::uint32_t kWebTimeoutMin = 1000;
constexpr std::uint32_t kWebTimeoutMax = 10000;
constexpr std::int32_t kWebTimeoutDefault = 3000;

// Values of reports 2, 6 and 7.
constexpr std::int32_t kReportGameExit = 2;
constexpr std::int32_t kReportRepair = 5;
constexpr std::int32_t kReportWebPage = 6;
constexpr std::int32_t kReportNetBar = 7;
// Report ids used only by OnGameExit, for the launcher's flags and its cross result.
constexpr std::int32_t kReportExitFlags = 13;
constexpr std::int32_t kReportCrossResult = 17;

// Used when the module folder gives no name.
constexpr char16_t kDefaultExitEvent[] = u"KDRM_EXIT_EVENT";
constexpr char16_t kLaunchLayout[] = u"ui\\LayOut\\Container_LoadGame.tpf";
constexpr char16_t kLoginQFileName[] = u"config\\LoginQ.dat";

// Each failure pairs a box with a quit code: broken files use 118 and 11, a declined repair uses
// 119 and 12, and a failed repair uses 110 and 13.
constexpr std::int32_t kPromptRepairFailed = 110;
constexpr std::int32_t kPromptBroken = 118;
constexpr std::int32_t kPromptDeclined = 119;
constexpr std::int32_t kQuitBroken = 11;
constexpr std::int32_t kQuitDeclined = 12;
constexpr std::int32_t kQuitRepairFailed = 13;
// Sent as raw bytes to the client check module by StartCheck.
constexpr std::int32_t kClientCheckCommand = 0x500;
// The repair watch looks after 500 ms, then every 1000 ms until the tool has ended.
constexpr std::int32_t kRepairFirstWatchMs = 500;
constexpr std::int32_t kRepairNextWatchMs = 1000;

// Unlike the launcher's helper, a drive root loses its backslash: "C:\g.exe" gives "C:".
std::u16string FolderOf(const char16_t* path) {
    const std::u16string text(path);
    const std::size_t cut = text.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : text.substr(0, cut);
}

}  // namespace

// m_servers may be null if allocation fails, and m_pWatchTimer may stay null; every user of either
// checks for null first.
CLaunchUI::CLaunchUI()
    : TEventSource<ILaunchUI, ISink, CID_LAUNCH_UI, TLaunchUIImpl>(ComponentLifetime::kNormal),
      m_servers(new (std::nothrow) ServerBlock()) {
    CreateChildComponent(&m_pWatchTimer, nullptr);
    m_checkClient = std::make_unique<TVabelPtr<ICheckClient>>(nullptr, CID_CHECK_CORE);
    m_pCheckClient = m_checkClient->Get();
}

CLaunchUI::~CLaunchUI() {
    // The launcher is stopped and deleted first; its Stop clears the sink, so no game-exit report
    // reaches this object while it is torn down.
    StopAndDeleteLauncher();
    ReleaseUIWindow();
    if (m_pWatchTimer != nullptr) {
        m_pWatchTimer->KillTimer();
        ReleaseChildComponent(&m_pWatchTimer);
    }
    m_pCheckClient = nullptr;
    m_checkClient.reset();
    if (m_hRepairProcess != nullptr) plat::CloseHandle(m_hRepairProcess);
    ReleaseTimers();
    if (m_hExitEvent != nullptr) plat::CloseHandle(m_hExitEvent);
    m_pHost = nullptr;
    m_pFrame = nullptr;
    m_pExitCallback = nullptr;
    m_pReportSink = nullptr;
}

std::int32_t CLaunchUI::Initialize(IApplication* host, IMainFrame* frame) {
    VABEL_GUARDED_CALL(0);
    // Without a host nothing is stored and the result is 0; otherwise the result is
    // ReadConfiguration's.
    if (host == nullptr) return 0;
    m_pHost = host;
    m_pFrame = frame;
    m_pExitCallback = nullptr;
    m_launchResult = kLaunchNone;
    m_pReportSink = host->GetReportSink();
    return ReadConfiguration();
}

std::int32_t CLaunchUI::ReadConfiguration() {
    GetCommonConfigString(u"client", u"name", m_configuredExeName, kLaunchPathCount, u"");
    // m_configuredExeName stays the source, and each launch re-derives m_gameExePath from it in
    // GetGameExePath.
    StringCopy(m_gameExePath, kLaunchPathCount, m_configuredExeName);

    char16_t text[kLaunchTextCount] = {};
    // The work path gets a trailing backslash before it is made absolute, and that last character
    // is removed again. For example, "game" becomes "game\", then an absolute path ending in
    // "\game\", then the same without the final backslash.
    if (GetCommonConfigString(u"client", u"workpath", text, kLaunchTextCount, u"") != 0 &&
        IsBlankText(text) == 0) {
        char16_t trimmed[kLaunchTextCount] = {};
        TrimSpaces(text, trimmed, kLaunchTextCount);
        const int length = StringLength(trimmed);
        if (length > 0 && trimmed[length - 1] != u'\\') StringCat(trimmed, kLaunchTextCount, u"\\");
        char16_t absolute[kLaunchPathCount] = {};
        if (ScalePath2AbsolutePath(trimmed, absolute, kLaunchPathCount) != 0 &&
            NormalizePath(absolute, kLaunchPathCount) != 0) {
            const int n = StringLength(absolute);
            if (n > 0) absolute[n - 1] = u'\0';
            StringCopy(m_workPath, kLaunchPathCount, absolute);
        }
    }

    // The game's own arguments: never cut, so a value that does not fit is not used.
    char16_t extra[kLaunchTextCount * 2] = {};
    m_extraArguments[0] = u'\0';
    // A return of 0 means the configured value did not fit, and nothing from it is used.
    if (GetCommonConfigString(u"client", u"commandline", extra, kLaunchTextCount * 2, u"") == 0) {
        LogError(u"[Launch][CLaunchUI::Initialize][client] commandline too long, not used");
    } else {
        char16_t trimmed[kLaunchTextCount * 2] = {};
        TrimSpaces(extra, trimmed, kLaunchTextCount * 2);
        if (StringLength(trimmed) > kExtraArgumentsMax) {
            LogError(u"[Launch][CLaunchUI::Initialize][client] commandline of %d characters "
                     u"(at most %d), not used",
                     StringLength(trimmed), kExtraArgumentsMax);
        } else {
            StringCopy(m_extraArguments, kLaunchTextCount, trimmed);
        }
    }

    // Only an exact 1 turns the flag on.
    m_showFlag = GetCommonConfigInt(u"startclient", u"show", 0) == 1 ? 1 : 0;
    const std::int32_t exitTimeout = GetCommonConfigInt(u"timeout", u"exittimeout", 0);
    m_exitTimeoutMs =
        exitTimeout >= kExitTimeoutMin && exitTimeout <= kExitTimeoutMax ? exitTimeout : 0;

    char16_t url[kLaunchTextCount] = {};
    GetCommonConfigString(u"KRD", u"KRDURL", url, kLaunchTextCount, u"");
    m_bWebConfigured = IsBlankText(url) == 0 ? 1 : 0;
    // The cast makes a negative setting huge, so it falls back too: -1 becomes 4294967295, which
    // is above 10000, and 3000 is used.
    const std::uint32_t webTimeout = static_cast<std::uint32_t>(
        GetCommonConfigInt(u"KRD", u"KRDTIMEOUT", kWebTimeoutDefault));
    m_webTimeoutMs = webTimeout < kWebTimeoutMin || webTimeout > kWebTimeoutMax
                         ? kWebTimeoutDefault
                         : static_cast<std::int32_t>(webTimeout);

    char16_t project[kLaunchPathCount] = {};
    CLiveUpdateConfig::GetTaskInfo(u"ProjectOption", u"projectname", project, kLaunchPathCount);

    char16_t service[kLaunchPathCount] = {};
    GetCommonConfigString(u"Service", u"id", service, kLaunchPathCount, u"");
    m_serviceId = static_cast<std::uint32_t>(HexStringToInt(service));
    // A missing service id is told to the player, but configuration continues and still succeeds.
    if (m_serviceId == 0) {
        char16_t caption[kPromptTextCapacity] = {};
        StringCopy(caption, kPromptTextCapacity, GetPromptText(kPromptServiceCaption));
        // Told over the main window, where the player is, as its other boxes are.
        KdrmMessageBox(0, GetPromptText(kPromptServiceMissing), caption, MB_OK);
    }
    m_forcedCheck = GetCommonConfigInt(u"checkclient", u"forceautocheck", 0);

    m_windowTitle[0] = u'\0';
    // The title is the prompt text with the project name put in; it also prefixes the receiver
    // window name in Launch.
    StringReplaceAll(GetPromptText(kPromptTitle), u"${PROJECTNAME}", project, m_windowTitle,
                     kLaunchPathCount);
    if (m_windowTitle[0] == u'\0') {
        // Only a default title that does not fit makes configuration return 0.
        return StringCopy(m_windowTitle, kLaunchPathCount, GetPromptText(kPromptTitleDefault)) != 0
                   ? 1
                   : 0;
    }
    return 1;
}

void CLaunchUI::ReleaseUIWindow() {
    if (m_pUIWindow == nullptr) return;
    // The handler is unregistered before the window component is released.
    if (m_rootId != 0) m_pUIWindow->UnregisterHandler(m_rootId, &m_escapeKeeper);
    m_rootId = 0;
    ReleaseChildComponent(&m_pUIWindow);
}

// Vetoes a dialog close caused by Escape; every other message passes untouched.
std::int32_t CLaunchUI::CEscapeKeeper::OnControlMessage(std::int32_t, IPropertySet* args) {
    if (args != nullptr && args->GetInt(UIK_EVENT, 0) == EI_DIALOG_CLOSE &&
        args->GetInt(UIK_CLOSE_CAUSE, 0) == UICC_ESCAPE) {
        args->SetInt(UIK_CLOSE_VETO, 1);
    }
    return 0;
}

// Any earlier UI window is released first. The main window is hidden only once a new UI window
// component exists; if the layout fails to load, that component stays but nothing is shown.
void CLaunchUI::LoadLayout() {
    if (m_pFrame == nullptr) return;
    ReleaseUIWindow();
    if (CreateChildComponentById(&m_pUIWindow, CID_UI_WINDOW, nullptr) == 0) return;
    m_pFrame->HideMainWindow();
    char16_t path[kLaunchTextCount] = {};
    ScalePath2AbsolutePath(kLaunchLayout, path, kLaunchTextCount);
    if (m_pUIWindow->LoadLayout(path, 0) == 0) {
        LogError(u"[Launch][CLaunchUI::Start]Load layout %s fail", path);
        return;
    }
    if (auto* root = UIControlCast<IUIDialog>(m_pUIWindow->GetRootControlPtr())) {
        m_rootId = root->GetControlId();
        m_pUIWindow->RegisterHandler(m_rootId, &m_escapeKeeper);
        root->Create();
        root->Show(1);
        // Nothing in it takes keys: the window itself has the focus, so keys reach it.
        m_pUIWindow->SetFocusControl(m_rootId);
    }
}

std::int32_t CLaunchUI::Start() {
    VABEL_GUARDED_CALL(0);
    LoadLayout();
    // With needautocheck at 1, the first event 1 runs StartCheck, which raises the next event to
    // run CheckAndLaunch; otherwise the first event runs CheckAndLaunch directly.
    if (GetCommonConfigInt(u"checkclient", u"needautocheck", 0) == 1) {
        LogInfo(u"[CLaunchUI::Start]needautocheck = 1\n");
        AddTransition(1, 1, &CLaunchUI::StartCheck, 2);
        AddTransition(2, 1, &CLaunchUI::CheckAndLaunch, 3);
    } else {
        LogInfo(u"[CLaunchUI::Start]needautocheck = 0\n");
        AddTransition(1, 1, &CLaunchUI::CheckAndLaunch, 3);
    }
    SetState(1);
    ProcessEvent(1);
    return 1;
}

// Lets outside code raise event 1 to move the sequence on.
void CLaunchUI::FireLaunchStep() {
    VABEL_GUARDED_CALL();
    ProcessEvent(1);
}

void CLaunchUI::StartCheck() {
    LogInfo(u"[CLaunchUI::StartCheck]Start");
    std::int32_t result = 1;
    // With no client check module, result stays 1 and the sequence moves on.
    if (IModule* check = Module(kModuleTypeClientCheck)) {
        LogInfo(u"[CLaunchUI::StartCheck]Start to Excute Check");
        const std::int32_t command = kClientCheckCommand;
        result = check->OnCommand(&command, sizeof(command));
    }
    if (result != 0) {
        ProcessEvent(1);
    } else {
        // A check that answers 0 ends the sequence through the flow module instead of launching.
        FeedFlow(0);
    }
}

// Returns 1 when a check is wanted and the file list check fails or Check(1) names any file. Every
// missing piece (host, check client, bridge, check flag, rejected parameters) gives 0, and the
// game then counts as intact.
std::int32_t CLaunchUI::IsGameBroken() {
    if (m_pHost == nullptr || m_pCheckClient == nullptr) return 0;
    IInfoBridge* bridge = m_pHost->GetInfoBridge();
    if (bridge == nullptr) return 0;
    const std::int32_t flags = bridge->GetCheckFlags();
    // Bit value 2 of the bridge flags asks for the check; the URLs and MD5 texts are read only
    // then.
    m_checkWanted = (flags & 2) != 0 ? 1 : 0;
    if (m_checkWanted == 0) return 0;
    bridge->GetText1009(m_listUrl);
    bridge->GetText1010(m_listMd5);
    bridge->GetText1011(m_repairUrl);
    bridge->GetText1012(m_repairMd5);
    // The bridge's texts are the host's: each ends inside its buffer.
    m_listUrl[std::size(m_listUrl) - 1] = u'\0';
    m_listMd5[std::size(m_listMd5) - 1] = u'\0';
    m_repairUrl[std::size(m_repairUrl) - 1] = u'\0';
    m_repairMd5[std::size(m_repairMd5) - 1] = u'\0';
    LogError(u"%s,%s,%s,%s", m_listUrl, m_listMd5, m_repairUrl, m_repairMd5);
    if (m_pCheckClient->SetParams(flags, m_listUrl, m_listMd5, m_repairUrl, m_repairMd5) == 0) {
        return 0;
    }
    // A list file that cannot be checked counts as broken.
    if (m_pCheckClient->CheckAutoListFile() == 0) return 1;
    const char16_t* broken = m_pCheckClient->Check(1);
    return broken != nullptr && IsBlankText(broken) == 0 ? 1 : 0;
}

// Rebuilt on each call into m_loginQPath, so the returned pointer stays valid for the object's
// life.
const char16_t* CLaunchUI::LoginQPath() {
    ScalePath2AbsolutePath(kLoginQFileName, m_loginQPath, kLaunchTextCount);
    return m_loginQPath;
}

void CLaunchUI::CheckAndLaunch() {
    VABEL_GUARDED_CALL();
    LogInfo(u"[Launch][CLaunchUI::CheckAndLaunch]");
    if (IsGameBroken() == 0) {
        WaitWebPageThenLaunch();
        return;
    }
    LogInfo(u"[Launch][CLaunchUI::CheckAndLaunch]Game Broken");
    const std::int32_t repairIntact =
        m_pCheckClient != nullptr ? m_pCheckClient->CheckRepairEXE() : 0;
    if (repairIntact != 0) {
        // RepairResult is reset to 0 before the tool runs, so a success left over from an earlier
        // repair is not read back as this one's.
        plat::WritePrivateProfileString(u"AutoRepair", u"RepairResult", u"0", LoginQPath());
        LaunchRepairClient();
        return;
    }
    LogInfo(u"[Launch][CLaunchUI::CheckAndLaunch]Game and repair.exe are broken ");
    // With a forced check, broken files end the program; otherwise the game is launched anyway.
    if (m_forcedCheck != 0) {
        ShowBox(kPromptBroken, kPromptCaption, nullptr);
        if (m_pHost != nullptr) m_pHost->Quit(kQuitBroken);
    } else {
        WaitWebPageThenLaunch();
    }
}

void CLaunchUI::LaunchRepairClient() {
    LogError(u"[CLaunchUI::LaunchRepairClient]核心文件被破坏，需要拉起repair进程重新修复");
    // "-a", and the check list only when its address and MD5 pass the check that keeps a
    // server text from adding options of its own.
    char16_t arguments[kRepairArgumentsCount] = {};
    char16_t built[kRepairArgumentsCount] = {};
    StringCopy(arguments, kRepairArgumentsCount, u"-a");
    if (m_checkWanted == 1 && IsBlankText(m_listUrl) == 0 && IsBlankText(m_listMd5) == 0) {
        if (BuildRepairArguments(m_listUrl, m_listMd5, built, kRepairArgumentsCount) == 1) {
            // For example, if built holds "-t" plus the list arguments, only the part after "-t"
            // is appended to "-a".
            StringCat(arguments, kRepairArgumentsCount, built + 2);  // after its "-t"
        } else {
            LogInfo(u"[CLaunchUI::LaunchRepairClient]The check list is not passed to the "
                    u"repair tool");
        }
    }
    char16_t caption[kPromptTextCapacity] = {};
    StringCopy(caption, kPromptTextCapacity, GetPromptText(kPromptCaption));
    const std::int32_t answer =
        KdrmMessageBoxNoOwner(GetPromptText(kPromptRepairAsk), caption, MB_YESNO);
    if (answer != IDYES) {
        // A box that could not be shown (answer 0) counts as No.
        Report(kReportRepair, 5);
        if (m_forcedCheck != 0) {
            ShowBox(kPromptDeclined, kPromptCaption, nullptr);
            if (m_pHost != nullptr) m_pHost->Quit(kQuitDeclined);
        } else {
            WaitWebPageThenLaunch();
        }
        return;
    }
    char16_t tool[kLaunchPathCount] = {};
    GetCommonConfigString(u"checkclient", u"checktoolname", tool, kLaunchPathCount,
                          kDefaultRepairToolName);
    CRepairHelper helper;
    // The handle is kept so that CheckRepairTool can see whether the tool still runs; it is closed
    // there or in the destructor.
    m_hRepairProcess = helper.RunRepairEXE(arguments, tool);
    if (m_hRepairProcess != nullptr) {
        SetRepairWatch(kRepairFirstWatchMs);
        return;
    }
    // CheckRepairProcessRuning returns 0 while a repair tool runs, so 0 here means a tool is
    // already running.
    if (helper.CheckRepairProcessRuning() == 0) {
        // A tool that already runs is watched until it ends.
        LogInfo(u"[CLaunchUI::LaunchRepairClient]A repair tool already runs: watching it");
        SetRepairWatch(kRepairFirstWatchMs);
        return;
    }
    LogError(u"[CLaunchUI::LaunchRepairClient]The repair tool %s cannot be started", tool);
    RepairFailed();
}

void CLaunchUI::SetRepairWatch(std::int32_t intervalMs) {
    // The timer calls back into OnTimer through this object.
    if (m_pWatchTimer != nullptr && m_pWatchTimer->SetTimer(intervalMs, 0, this) != 0) return;
    // Unwatched, the launch would wait for ever: the tool is looked at now, once.
    LogError(u"[Launch][CLaunchUI::LaunchRepairClient]No repair watch timer: the repair tool "
             u"is checked now");
    CheckRepairTool(false);
}

void CLaunchUI::RepairFailed() {
    Report(kReportRepair, 4);
    LogError(u"[Launch][CLaunchUI::OnTimer]bAutoResult = %d ", 0);
    if (m_forcedCheck != 0) {
        ShowBox(kPromptRepairFailed, kPromptCaption, nullptr);
        if (m_pHost != nullptr) m_pHost->Quit(kQuitRepairFailed);
    } else {
        WaitWebPageThenLaunch();
    }
}

// Reads 0 when the key is missing; since it was reset to 0 before the run, a non-zero value can
// only come from the tool.
std::int32_t CLaunchUI::GetAutoRepairResult() {
    const auto result = static_cast<std::int32_t>(
        plat::GetPrivateProfileInt(u"AutoRepair", u"RepairResult", 0, LoginQPath()));
    LogInfo(u"[Launch][CLaunchUI::GetAutoRepairResult]bResult = %d ", result);
    return result;
}

void CLaunchUI::OnTimer(std::int32_t /*id*/) {
    VABEL_GUARDED_CALL();
    LogInfo(u"[Launch][CLaunchUI::OnTimer]");
    if (m_pWatchTimer == nullptr) return;
    // Killed first so each tick is one-shot; CheckRepairTool re-arms the timer while the tool
    // runs.
    m_pWatchTimer->KillTimer();
    CheckRepairTool(true);
}

// With mayWait set, a running tool only re-arms the watch. Without it, the single look decides: a
// tool still running counts as a failed repair. An ended tool succeeds only if its RepairResult is
// non-zero.
void CLaunchUI::CheckRepairTool(bool mayWait) {
    CRepairHelper helper;
    m_repairFinished = helper.CheckRepairProcessRuning();
    // Looked at as it starts, the tool may not hold its mutex yet: its process tells.
    if (m_repairFinished != 0 && !mayWait && m_hRepairProcess != nullptr &&
        plat::WaitForSingleObject(m_hRepairProcess, 0) == plat::WAIT_TIMEOUT) {
        m_repairFinished = 0;
    }
    if (m_repairFinished == 0 && mayWait) {
        SetRepairWatch(kRepairNextWatchMs);
        return;
    }
    // The handle is closed before any outcome, so it is never held past the watch.
    if (m_hRepairProcess != nullptr) {
        plat::CloseHandle(m_hRepairProcess);
        m_hRepairProcess = nullptr;
    }
    if (m_repairFinished == 0) {
        LogError(u"[Launch][CLaunchUI::OnTimer]The repair tool still runs and cannot be "
                 u"watched: the repair counts as failed");
        RepairFailed();
        return;
    }
    if (GetAutoRepairResult() != 0) {
        Report(kReportRepair, 3);
        WaitWebPageThenLaunch();
    } else {
        RepairFailed();
    }
}

// Waits only when a web page URL is configured, a report sink and a frame exist, and the frame's
// watch flag is not yet set. If the flag is already set, report 6 takes 3 and the game starts at
// once. m_bWebWaitRan tells Launch whether to report how the wait ended.
void CLaunchUI::WaitWebPageThenLaunch() {
    bool wait = false;
    if (m_bWebConfigured != 0 && m_pReportSink != nullptr && m_pFrame != nullptr) {
        if (m_pFrame->GetWatchFlag() != 0) {
            Report(kReportWebPage, 3);
        } else {
            wait = true;
        }
    }
    m_bWebWaitRan = wait;
    m_launchResult = kLaunchRunning;
    // On success Launch runs when the m_webTimeoutMs timer fires, and its argument is ignored.
    if (wait && StartTimer2(m_webTimeoutMs, 0, &CLaunchUI::Launch) != 0) return;
    if (wait) {
        // Without its timer the wait would never end: the game starts now.
        LogError(u"[Launch][CLaunchUI::WaitWebPageThenLaunch]No web-page wait timer, "
                 u"launching at once");
    }
    Launch(0);
}

void CLaunchUI::SetNetBarData(const void* bytes, std::uint32_t length) {
    // Lengths outside 1..kNetBarInputSize are ignored and leave earlier data in place;
    // GetKXInformation uses this data only when no frame exists.
    if (bytes == nullptr || length == 0 || length > kNetBarInputSize) return;
    std::memcpy(m_netBarInput, bytes, length);
    m_netBarInputLength = static_cast<std::int32_t>(length);
}

std::int32_t CLaunchUI::Uninitialize() {
    StopAndDeleteLauncher();
    ReleaseUIWindow();
    return 0;
}

void CLaunchUI::StopAndDeleteLauncher() {
    // The member is cleared before Stop and delete, so re-entry during either sees no launcher.
    // Stop clears the launcher's sink, so no exit report follows.
    if (m_pLauncher == nullptr) return;
    CGameLauncher* launcher = m_pLauncher;
    m_pLauncher = nullptr;
    launcher->Stop();
    delete launcher;
}

void CLaunchUI::Report(std::int32_t id, std::int32_t value) {
    if (m_pReportSink != nullptr) m_pReportSink->ReportValue(id, value, 0);
}

IModule* CLaunchUI::Module(std::int32_t type) {
    IModule* module = nullptr;
    if (m_pHost == nullptr || m_pHost->GetModule(type, &module) == 0) return nullptr;
    return module;
}

void CLaunchUI::FeedFlow(std::int32_t input) {
    // The module found for kModuleTypeFlow is taken to be an IFlow.
    if (IModule* flow = Module(kModuleTypeFlow)) static_cast<IFlow*>(flow)->Transform(input);
}

template <class TArgument>
void CLaunchUI::FormatPrompt(std::int32_t code, char16_t* text, int count,
                             const TArgument& argument) {
    // The prompt file is the player's to edit: its text is checked against the argument.
    const std::u16string pattern(GetPromptText(code));
    // A cut text is accepted as it is; any other formatting failure shows the prompt's pattern
    // unformatted instead.
    const plat::FormatResult result = plat::FormatEx(
        text, static_cast<std::size_t>(count), plat::RuntimeFormat(pattern.c_str()), argument);
    if (result.ok() || result.status == plat::FormatStatus::kTruncated) return;
    LogError(u"[Launch][CLaunchUI]Prompt %d does not take its argument, shown as written: %s",
             code, pattern);
    StringCopy(text, count, pattern.c_str());
}

void CLaunchUI::ShowBox(std::int32_t textCode, std::int32_t captionCode,
                        const char16_t* argument) {
    char16_t caption[kPromptTextCapacity] = {};
    StringCopy(caption, kPromptTextCapacity, GetPromptText(captionCode));
    char16_t text[kLaunchTextCount] = {};
    if (argument != nullptr) {
        // Only a non-null argument is formatted into the prompt; otherwise the prompt text is
        // shown as stored.
        FormatPrompt(textCode, text, kLaunchTextCount, argument);
    } else {
        StringCopy(text, kLaunchTextCount, GetPromptText(textCode));
    }
    KdrmMessageBoxNoOwner(text, caption, MB_OK);
}

// ---- the game's exit ------------------------------------------------------------------------

void CLaunchUI::OnGameExit(std::int32_t flags, const char16_t* reportA, const char16_t* reportB,
                           std::int32_t crossResult) {
    // Set first, so Launch can tell that this report ran inside StartGame.
    m_bGameEndReported = true;
    // The launcher is stopped but kept; it is deleted by the next Launch, by Uninitialize or by
    // the destructor.
    if (m_pLauncher != nullptr) m_pLauncher->Stop();
    // The block lives on with this process; its keys need not.
    if (m_gamePid != 0) ZeroGameSharedMemorySecrets(m_gamePid);
    if (m_pReportSink != nullptr) {
        m_pReportSink->ReportValue(kReportExitFlags, flags, 0);
        m_pReportSink->ReportValue(kReportCrossResult, crossResult, 0);
        std::int32_t code = 0;
        // One code is chosen in order of precedence. For example, flags holding both the exit
        // notice and the process-ended bit give code 1; a flag set with none of the four bits
        // reports no code.
        if ((flags & kGameExitNotice) != 0) {
            code = 1;
        } else if ((flags & kGameExitTimeout) != 0) {
            code = 2;
        } else if ((flags & kGameProcessEnded) != 0) {
            code = 9;
        } else if ((flags & kGameNotCreated) != 0) {
            code = 30;
        }
        if (code != 0) m_pReportSink->ReportValue(kReportGameExit, code, 0);
        // Each report text is passed on only when it ends within kExitReportCount characters.
        if (reportA != nullptr && IsLengthBelow(reportA, kExitReportCount + 1) != 0) {
            m_pReportSink->ReportString(kReportRepair, reportA, 0);
        }
        if (reportB != nullptr && IsLengthBelow(reportB, kExitReportCount + 1) != 0) {
            m_pReportSink->ReportString(kReportWebPage, reportB, 0);
        }
    }
    // The flow module is fed 1 for an ended game, while Launch feeds it 0 when no game started.
    FeedFlow(1);
    if (m_pExitCallback != nullptr) m_pExitCallback->OnGameExit(flags);
}

// ---- the start sequence ---------------------------------------------------------------------

std::int32_t CLaunchUI::GetLoginInfo() {
    // Always returns 1: each failed query is only logged, and the fields it would have filled keep
    // their old values.
    if (m_pHost == nullptr) return 1;
    if (m_pHost->GetLoginInfo(&m_loginInfo) == 0) {
        LogError(u"[Launch][CLaunchUI::GetLoginInfo]Get loginInfo fail!");
    }
    if (m_pHost->GetLoginExtraInfo(&m_loginExtraInfo) == 0) {
        LogInfo(u"[Launch][CLaunchUI::GetLoginInfo]Get Base User Info fail!");
    }
    if (IModule* module = Module(kModuleTypeGameInfo); module != nullptr && m_servers != nullptr) {
        auto* info = static_cast<IGameInfoModule*>(module);
        info->GetServerList(m_servers.get());
        if (m_servers->count == 0) {
            LogError(u"[Launch][CLaunchUI::GetLoginInfo]Get Game Server Info fail!");
        }
        m_ispValue = info->GetIsp();
    }
    // The buffer holds two texts: the first in its first 260 characters, the second from index 260
    // on, which BuildCommandLine appends.
    m_pHost->GetCommandStrings(m_commandStrings);
    // Both texts are the host's: they end inside their parts, whatever the host left.
    m_commandStrings[259] = u'\0';
    m_commandStrings[kCommandStringsCount - 1] = u'\0';
    // The proxy settings are used only when this returns 1; see WriteSharedMemory.
    m_bProxyConfig = m_pHost->GetProxyConfig(&m_proxyConfig);
    return 1;
}

void CLaunchUI::GetGameExePath() {
    // Every launch starts from the configured name, never from the last launch's result.
    StringCopy(m_gameExePath, kLaunchPathCount, m_configuredExeName);
    const ServerBlock* servers = m_servers.get();
    if (servers == nullptr) return;
    const std::int32_t selected = servers->selected;
    const bool listed = servers->count > 0;
    // With a listed and valid selection, the server's product line picks the branch, and 0 counts
    // as branch 1.
    if (listed && selected >= 0 && selected < kMaxServers && m_pHost != nullptr) {
        std::int32_t line = 0;
        if (IModule* module = Module(kModuleTypeGameInfo)) {
            line = static_cast<IGameInfoModule*>(module)->GetProductLine(
                servers->rows[selected].serverId);
        }
        m_branch = line == 0 ? 1 : line;
        char16_t section[64] = {};
        plat::Format(section, u"branch%d", m_branch);
        char16_t path[kLaunchTextCount] = {};
        GetCommonConfigString(section, u"path", path, kLaunchTextCount, u"");
        if (path[0] != u'\0') {
            char16_t joined[kLaunchTextCount * 2] = {};
            // For example, a branch path "D:\b2" and the name "game.exe" give "D:\b2\game.exe",
            // which is then made absolute and normalized.
            plat::Format(joined, u"%s\\%s", path, m_gameExePath);
            char16_t absolute[kLaunchPathCount] = {};
            if (ScalePath2AbsolutePath(joined, absolute, kLaunchPathCount) != 0 &&
                NormalizePath(absolute, kLaunchPathCount) != 0) {
                StringCopy(m_gameExePath, kLaunchPathCount, absolute);
            } else {
                LogError(u"[Launch][CLaunchUI::GetGameExePath]%s does not fit, %s kept", joined,
                         m_gameExePath);
            }
        } else {
            // With no path configured for the branch, the player is told and the configured name
            // is kept.
            char16_t number[16] = {};
            plat::Format(number, u"%d", m_branch);
            char16_t caption[kPromptTextCapacity] = {};
            StringCopy(caption, kPromptTextCapacity, GetPromptText(kPromptServiceCaption));
            char16_t text[kLaunchTextCount] = {};
            FormatPrompt(kPromptBranchMissing, text, kLaunchTextCount, m_branch);
            KdrmMessageBoxNoOwner(text, caption, MB_OK);
        }
    } else if (!listed) {
        char16_t absolute[kLaunchPathCount] = {};
        if (ScalePath2AbsolutePath(m_gameExePath, absolute, kLaunchPathCount) != 0 &&
            NormalizePath(absolute, kLaunchPathCount) != 0) {
            StringCopy(m_gameExePath, kLaunchPathCount, absolute);
        }
    }
}

// Derives the event name from the module folder. For example, "C:\Games\Launcher\" loses its
// trailing separators, and every "\" and "/" becomes "_", giving "C:_Games_Launcher". Always
// returns 1 once out is usable; an empty out means no event is made.
std::int32_t CLaunchUI::CreateExitEvent(char16_t* out, std::int32_t count) {
    if (out == nullptr || count < 1) return 0;
    std::u16string name(GetModuleDir() != nullptr ? GetModuleDir() : u"");
    while (!name.empty() && (name.back() == u'\\' || name.back() == u'/')) name.pop_back();
    for (char16_t& c : name) {
        if (c == u'\\') c = u'_';
    }
    for (char16_t& c : name) {
        if (c == u'/') c = u'_';
    }
    if (name.empty()) name = kDefaultExitEvent;
    // A name that does not fit gives no event rather than another one.
    if (StringCopy(out, count, name.c_str()) == 0) out[0] = u'\0';
    return 1;
}

// On entry *length is the capacity of out; on exit it is the length written, or 0 on any failure.
// A request is made only for a known uin and a configured NetBarInfo id above 0 with a non-empty
// dns.
void CLaunchUI::GetKXInformation(std::uint8_t* out, std::int32_t* length) {
    bool ok = false;
    if (out != nullptr && length != nullptr && *length > 0 && m_loginInfo.uin != 0) {
        const std::int32_t id = GetCommonConfigInt(u"NetBarInfo", u"id", 0);
        char16_t dns[kLaunchPathCount] = {};
        GetCommonConfigString(u"NetBarInfo", u"dns", dns, kLaunchPathCount, u"");
        if (id > 0 && dns[0] != u'\0') {
            char16_t path[kLaunchTextCount] = {};
            ScalePath2AbsolutePath(kNetBarLibrary, path, kLaunchTextCount);
            plat::HMODULE library = plat::LoadLibrary(path);
            if (library == nullptr) {
                LogError(u"[Launch][CLaunchUI::GetKXInformation]Load Library %s fail, "
                         u"ErrorCode = %d",
                         path, static_cast<std::int32_t>(plat::GetLastError()));
            } else if (auto request = reinterpret_cast<PFN_NetBarRequest>(
                           plat::GetProcAddress(library, kNetBarExport))) {
                const void* input = nullptr;
                std::int32_t inputLength = 0;
                LaunchData launchData{};
                // With a frame, the input comes from the host's launch data, within the same size
                // limit; without one, it comes from SetNetBarData.
                if (m_pFrame != nullptr) {
                    if (m_pHost != nullptr) m_pHost->GetLaunchData(&launchData);
                    if (launchData.length > 0 && launchData.length <= kNetBarInputSize) {
                        input = launchData.data;
                        inputLength = launchData.length;
                    }
                } else if (m_netBarInputLength > 0) {
                    input = m_netBarInput;
                    inputLength = m_netBarInputLength;
                }
                const std::int32_t capacity = *length;
                char error[kNetBarErrorSize] = {};
                const int result = request(id, m_loginInfo.uin, u"", input, inputLength, out,
                                           length, error, kNetBarErrorSize);
                // Success also needs a reported length within the capacity given, so out is never
                // read past what it holds.
                if (result == 0 && *length >= 0 && *length <= capacity) {
                    ok = true;
                } else {
                    std::size_t n = 0;
                    while (n < sizeof(error) && error[n] != '\0') ++n;
                    const std::u16string text =
                        plat::AnsiToUtf16(std::string_view(error, n), plat::ConvertMode::kSubstitute)
                            .value_or(u"");
                    LogError(u"[Launch][CLaunchUI::GetKXInformation]Req Net bar info fail "
                             u"(%d, length %d): %s",
                             result, *length, text);
                }
            }
        }
    }
    if (!ok) {
        if (length != nullptr) *length = 0;
        LogInfo(u"[Launch][CLaunchUI::GetKXInformation]Get Net bar info fail");
    }
}

// For example, exe "D:\g\game.exe", uin 123, second command text "-x 1" and extra arguments "-y"
// give "\"D:\g\game.exe\" -q 123 -x 1 -y". The path is quoted, so blanks in it stay part of it.
std::u16string CLaunchUI::BuildCommandLine() const {
    std::u16string line = u"\"";
    line += m_gameExePath;
    line += plat::FormatToString(u"\" -q %u ", m_loginInfo.uin);
    line += m_commandStrings + 260;
    if (m_extraArguments[0] != u'\0') {
        line += u' ';
        line += m_extraArguments;
    }
    return line;
}

// Runs directly from WaitWebPageThenLaunch or from its timer. It ends with m_launchResult as
// kLaunchStarted only when the game runs and its shared block was written.
void CLaunchUI::Launch(std::int32_t /*ignored*/) {
    VABEL_GUARDED_CALL();
    GetLoginInfo();
    if (m_bWebWaitRan && m_pReportSink != nullptr && m_pFrame != nullptr) {
        // Report 6 takes 1 when the page was seen during the wait and 2 when the wait ran out.
        Report(kReportWebPage, m_pFrame->GetWatchFlag() != 0 ? 1 : 2);
    }
    GetKXInformation(m_netBarSignature, &m_netBarLength);
    // Report 7 takes 1 when no net bar data was obtained and 2 when some was.
    Report(kReportNetBar, m_netBarLength == 0 ? 1 : 2);

    // Logged before GetGameExePath, so it shows the path kept from before this launch.
    LogInfo(u"[Launch][CLaunchUI::Launch]CMain::StartGameClient(%s)", m_gameExePath);
    GetGameExePath();
    const std::u16string workDirectory = FolderOf(m_gameExePath);
    LogInfo(u"[Launch][CLaunchUI::Launch]Set Cliet work directory : %s", workDirectory);

    bool started = false;
    bool written = false;
    std::uint32_t pid = 0;
    if (IsFileExist(m_gameExePath, 1) == 0) {
        Report(kReportGameExit, 3);
        if (m_pFrame != nullptr) ShowBox(kPromptExeMissing, kPromptCaption, m_gameExePath);
        LogError(u"[Launch][CLaunchUI::Launch]%s 不存在!", m_gameExePath);
        m_launchResult = kLaunchExeMissing;
    } else {
        char16_t eventName[kLaunchTextCount] = {};
        CreateExitEvent(eventName, kLaunchTextCount);
        plat::HANDLE event = nullptr;
        // An auto-reset event that starts unsignalled; a name that did not fit gives no event, and
        // the launch stops below.
        if (eventName[0] != u'\0') event = plat::CreateEvent(nullptr, false, false, eventName);
        if (event == nullptr) {
            LogError(u"[Launch][CLaunchUI::Launch]Create Event %s fail, ErrorCode is %d", eventName,
                     static_cast<std::int32_t>(plat::GetLastError()));
        } else {
            // A new event replaces the one kept from an earlier launch.
            if (m_hExitEvent != nullptr) plat::CloseHandle(m_hExitEvent);
            m_hExitEvent = event;
        }
        // The title plus a number from 0 to 99, for example "Title42". The same name goes to the
        // launcher's window, to the cross process command line and into the shared block.
        plat::Format(m_receiverName, u"%s%d", m_windowTitle, plat::Rand() % 100);
        if (event == nullptr) {
            LogError(u"[Launch][CLaunchUI::Launch]Save Game Info Fail!");
        } else {
            const std::u16string commandLine = BuildCommandLine();
            // Any earlier launcher is stopped and deleted before the new one is made.
            StopAndDeleteLauncher();
            m_pLauncher = new (std::nothrow) CGameLauncher();
            std::int32_t initialized = 0;
            if (m_pLauncher != nullptr) {
                initialized = m_pLauncher->Initialize(m_receiverName, m_showFlag, m_exitTimeoutMs,
                                                      this);
                const std::int32_t selected = m_servers != nullptr ? m_servers->selected : -1;
                if (selected >= 0 && selected < kMaxServers) {
                    m_pLauncher->SetCrossInfo(m_loginInfo.uin, m_ispValue,
                                              m_servers->rows[selected].serverId, m_serviceId);
                }
            }
            if (initialized != 0) {
                std::int32_t prePid = 0;
                plat::HANDLE preProcess = nullptr;
                plat::HANDLE preEvent = nullptr;
                std::int32_t cross = 0;
                if (m_pHost != nullptr) {
                    if (IModule* update = Module(kModuleTypeUpdate)) {
                        static_cast<IUpdate*>(update)->GetPreStartedGame(&prePid, &preProcess,
                                                                         &preEvent);
                    }
                    // The work mode decides whether StartGame also starts the cross process.
                    cross = m_pHost->GetWorkMode();
                }
                CGameLauncher* launcher = m_pLauncher;
                // Cleared right before StartGame, so a report sent from inside it is seen below.
                m_bGameEndReported = false;
                started = launcher->StartGame(m_gameExePath, commandLine.c_str(),
                                              workDirectory.c_str(), 1, 0,
                                              static_cast<std::uint32_t>(prePid), preProcess,
                                              preEvent, cross) != 0;
                // A game that did not start was reported at once; its sink may have replaced
                // the launcher.
                if (started && m_pLauncher == launcher) {
                    pid = launcher->GetGamePid();
                    started = pid != 0;
                }
                // The game runs but its end was reported already (its watch could not
                // begin): nobody would zero the block's secrets, so none are written.
                if (started && m_bGameEndReported) {
                    LogError(u"[Launch][CLaunchUI::Launch]The game is not watched: no block is "
                             u"written for it");
                    started = false;
                }
                if (started) {
                    // The block is tied to the game's pid; OnGameExit zeroes its secrets later.
                    written = WriteSharedMemory(m_netBarSignature, m_netBarLength, pid) != 0;
                }
            }
        }
        if (started && written) {
            LogInfo(u"[Launch][CLaunchUI::Launch]CMain::StartGameClient(%s) success!",
                    m_gameExePath);
        }
        // A game that started but has no block written still counts as kLaunchNone.
        m_launchResult = started && written ? kLaunchStarted : kLaunchNone;
    }
    m_gamePid = pid;
    if (m_pHost != nullptr) {
        // On success the update module learns the game's pid; any other outcome ends the sequence
        // through the flow module.
        if (m_launchResult == kLaunchStarted) {
            if (IModule* update = Module(kModuleTypeUpdate)) {
                static_cast<IUpdate*>(update)->SetGamePid(static_cast<std::int32_t>(pid));
            }
        } else {
            FeedFlow(0);
        }
    }
}

std::u16string CLaunchUI::ComposeVersionText() {
    // A non-empty first command text is used as the version text; otherwise the version is read
    // from the current branch's version file.
    const char16_t* vText = m_commandStrings;
    if (vText[0] != u'\0') return GameVersionText(vText, nullptr);
    char16_t demo[kLaunchPathCount] = {};
    char16_t version[kLaunchPathCount] = {};
    GetLocalVersion(demo, kLaunchPathCount, version, kLaunchPathCount, m_branch);
    return GameVersionText(nullptr, version);
}

std::int32_t CLaunchUI::WriteSharedMemory(const std::uint8_t* signature, std::int32_t length,
                                          std::uint32_t pid) {
    // Login info is read again here; without it, or without host or servers, nothing is written
    // and the result is 0.
    if (m_pHost == nullptr || m_servers == nullptr || m_pHost->GetLoginInfo(&m_loginInfo) == 0) {
        return 0;
    }
    LoginSigInfo sigInfo{};
    m_pHost->GetLoginSigInfo(&sigInfo);
    plat::GetModuleFileName(nullptr, m_hostModulePath, kLaunchTextCount);
    const std::u16string version = ComposeVersionText();
    GameBlockSources sources;
    sources.serviceId = m_serviceId;
    sources.login = &m_loginInfo;
    sources.sigInfo = &sigInfo;
    sources.servers = m_servers.get();
    sources.netBarSignature = signature;
    sources.netBarLength = length;
    // Proxy data is included only when GetLoginInfo's query returned 1.
    sources.proxy = m_bProxyConfig == 1 ? &m_proxyConfig : nullptr;
    // The sources point at members and locals, which all outlive the write call.
    sources.hostPath = m_hostModulePath;
    sources.receiverName = m_receiverName;
    sources.versionText = version.c_str();
    return WriteGameSharedMemory(sources, pid);
}

// Reads the version file configured for the branch (0 counts as branch 1) as "path\versionfile".
// Its result is that of reading the demo text, so a found version alone still returns 0.
std::int32_t CLaunchUI::GetLocalVersion(char16_t* demo, std::int32_t demoCount, char16_t* version,
                                        std::int32_t versionCount, std::int32_t branch) {
    if (branch == 0) branch = 1;
    char16_t section[64] = {};
    plat::Format(section, u"branch%d", branch);
    char16_t path[kLaunchTextCount] = {};
    char16_t versionFile[kLaunchTextCount] = {};
    GetCommonConfigString(section, u"path", path, kLaunchTextCount, u"");
    GetCommonConfigString(section, u"versionfile", versionFile, kLaunchTextCount, u"");
    char16_t file[kLaunchPathCount] = {};
    if (path[0] != u'\0' && versionFile[0] != u'\0') {
        char16_t joined[kLaunchPathCount] = {};
        // A joined path that cannot be formatted or made absolute leaves file empty, and then
        // nothing is loaded.
        if (StringFormat(joined, kLaunchPathCount, 0, u"%s\\%s", path, versionFile) > 0 &&
            ScalePath2AbsolutePath(joined, file, kLaunchPathCount) != 0) {
            NormalizePath(file, kLaunchPathCount);
        } else {
            file[0] = u'\0';
        }
    }
    LogInfo(u"[Launch][CLaunchUI::GetLocalVersion]配置path:%s,versionfile:%s 产品线%d的版本文件:%s",
            path, versionFile, m_branch, file);
    std::int32_t result = 0;
    TVabelPtr<IXmlDocument> document;
    if (document.Get() != nullptr && version != nullptr && file[0] != u'\0' &&
        document->Load(file) != 0) {
        document->ResetPos();
        document->FindElem(u"VersionUpdateData");
        document->IntoElem();
        document->FindElem(u"ClientConf");
        document->IntoElem();
        document->FindElem(u"VersionData");
        document->IntoElem();
        document->FindElem(u"Version");
        document->GetData(version, versionCount);
        document->OutOfElem();
        document->FindElem(u"VersionDemoStr");
        result = demo != nullptr ? document->GetData(demo, demoCount) : 0;
    }
    return result;
}

// Starts the configured pre-download program with "-m" and the given text, and does not watch it.
// The result reported is 1 on success, the error plus 10 on failure, and 0 when no program is
// configured.
std::int32_t CLaunchUI::StartPreDownload(const char16_t* text) {
    char16_t program[kLaunchTextCount] = {};
    GetCommonConfigString(u"client", u"predownload", program, kLaunchTextCount, u"");
    LogInfo(u"[Launch][CLaunchUI::StartPreDownload]StartPreDownload %s", program);
    std::int32_t result = 0;
    if (IsBlankText(program) == 0) {
        char16_t arguments[kLaunchPathCount] = {};
        StringFormat(arguments, kLaunchPathCount, 1, u"-m %s", text != nullptr ? text : u"");
        LogInfo(u"[Launch][CLaunchUI::StartPreDownload]StartPreDownload %s", arguments);
        char16_t path[kLaunchTextCount] = {};
        ScalePath2AbsolutePath(program, path, kLaunchTextCount);
        plat::STARTUPINFO startup;
        plat::PROCESS_INFORMATION info;
        if (plat::CreateProcess(path, arguments, nullptr, nullptr, true, 0, nullptr, nullptr,
                                &startup, &info)) {
            // Both handles are closed at once, so the program is not watched.
            plat::CloseHandle(info.hThread);
            plat::CloseHandle(info.hProcess);
            result = 1;
        } else {
            result = static_cast<std::int32_t>(plat::GetLastError()) + 10;
            LogError(u"[Launch][CLaunchUI::StartPreDownload]CreateProcess Error%d", result);
        }
    }
    Report(kReportPreDownload, result);
    return result;
}

std::int32_t CLaunchUI::GetNotifyExitTimeout() {
    // The raw configured value, with 0 when it is missing; no range check is applied.
    return GetCommonConfigInt(u"timeout", u"notifyexit", 0);
}
