// The update window's side of the core's callbacks (IUpdateEventSink), the refused start,
// the branch errors, the statistics report and the task-strategy request (update_ui.h).

#include <memory>

#include "app/flow.h"
#include "framework/bounded_string.h"
#include "framework/component_holder.h"
#include "framework/log_client.h"
#include "framework/text_replace.h"
#include "plat/error.h"
#include "plat/handle.h"
#include "framework/repair_helper.h"
#include "update/task_strategy.h"
#include "update/update_ui.h"

namespace {

// Prompt-text ids for GetPromptText. kPromptCaption titles every message box this file opens.
constexpr std::int32_t kPromptCaption = 905;
constexpr std::int32_t kPromptUpdateQuestion = 40;
// Used when OnNeedRepairClient receives code 0. The kPromptRepairSuffix text is always appended
// after whichever repair prompt is chosen.
constexpr std::int32_t kPromptRepairDefault = 41;
constexpr std::int32_t kPromptRepairSuffix = 115;

// Decides whether OnUpdateFail shows the per-branch error box before the result view. Only the
// listed codes return true; any other code skips ShowBranchErrors.
bool IsBranchFailure(std::int32_t code) {
    switch (code) {
        case 0x2C0001AE:
        case 0x2C0001C0:
        case 0x2C0001C1:
        case 0x2C0001C3:
        case 0x2C0001C8:
        case 0x2C0001C9:
        case 0x2C0001CA:
        case 0x2C0001E8:
            return true;
        default:
            return false;
    }
}

// True only when a non-null argument string contains "-u" anywhere, so a longer option starting
// with those characters matches too. OnNeedRepairClient uses it to choose which report value it
// sends.
bool HasUrlOption(const char16_t* arguments) {
    return arguments != nullptr && FindSubString(arguments, u"-u") != nullptr;
}

}  // namespace

// Turns an engine branch error from 100 to 106 into the prompt id whose text ShowBranchErrors
// fills in. Every other value, including 0 and negatives, falls to the default id. Example: 103
// gives 0x2C0001C8.
std::int32_t MapBranchErrorToPrompt(std::int32_t code) {
    switch (code) {
        case 100: return 0x2C0001C0;
        case 101: return 0x2C0001C1;
        case 102: return 0x2C0001C2;
        case 103: return 0x2C0001C8;
        case 104: return 0x2C0001C9;
        case 105: return 0x2C0001CA;
        case 106: return 0x2C0001E8;
        default: return 0x2C0001E9;
    }
}

// Records the world id with 0, stops the refresh tick and cancels an open prompt before listeners
// are asked. That cleanup runs even when a listener vetoes the success view.
void CUpdateUI::OnUpdateFinished() {
    VABEL_GUARDED_CALL();
    m_info.RecordWorldId(m_nWorldId, 0);
    StopRefresh();
    // The close question's nested loop is where this arrives: the step can end now.
    if (m_nPromptOpen != 0 && m_messageBox.Get() != nullptr) m_messageBox->Cancel();
    std::int32_t allow = 1;
    // A listener that sets allow to 0 keeps ShowUpdateSuccess from running.
    Fire(&IUpdateUIListener::BeforeFinish, &allow, m_pMainWindow);
    if (allow != 0) ShowUpdateSuccess();
}

// Stops the core, sends the statistics report through OnVersionList, then rebuilds the window for
// a finished update. When Waits() is true, the window stays open with Start and Return buttons.
// Otherwise the container is hidden and the flow step ends at once.
void CUpdateUI::ShowUpdateSuccess() {
    VABEL_GUARDED_CALL();
    if (m_pUpdate != nullptr) m_pUpdate->Stop();
    OnVersionList();
    if (m_pFrame != nullptr) m_pFrame->EnableCloseButton(1);
    // Only a run that showed progress refreshes the web url from config.
    if (m_nProgressShown != 0) UpdateWebURLByConfig();
    ShowControl(u"C2_Static_UpdateSuccess", 1);
    ShowControl(u"C2_Static_InstallVFS", 0);
    ShowConnecting(0);
    EnableCheckClientButton(1);
    if (Waits()) {
        ShowControl(u"C2_Button_StartGame", 1);
        ShowControl(u"C2_Button_Return", 1);
    }
    // Clears the phase, as VersionUpdateInfo and ShowPhaseView also do once the install reaches
    // 100.
    m_progress.phase = 0;
    char16_t version[260] = {};
    GetLocalVersion(version, 260, true);
    if (m_pFrame != nullptr) {
        m_pFrame->SetVersionText(version);
        // When no progress was shown, the local version also fills the high-version text.
        // Otherwise the target set by VersionUpdateInfo during the download stays.
        if (m_nProgressShown == 0) m_pFrame->SetHighVersionText(version, true);
    }
    if (m_nShowProxyButton != 0) ShowControl(u"C2_Button_Proxy", 1);
    if (Waits()) {
        std::int32_t allow = 1;
        Fire(&IUpdateUIListener::BeforeResultView, &allow, m_pMainWindow);
        if (allow != 0) ShowWebDialog(1);
        Fire(&IUpdateUIListener::AfterResultView, m_pMainWindow);
        ShowControl(u"Container_ProcessBackGround", 0);
        ShowResultView(0, 0);
    } else {
        // Without waiting, there is no result view: the container is hidden and FinishStep ends
        // the step.
        ShowBracketed(m_pContainer, 0);
        FinishStep();
    }
    LogInfo(u"[Update][CUpdateUI::OnUpdateSuccess]");
}

// Logs the code and stops the core and the refresh tick. Then it either sends the flow back to
// login or builds the failure result view carrying the code.
void CUpdateUI::OnUpdateFail(std::int32_t code) {
    VABEL_GUARDED_CALL();
    LogError(u"[Update][CUpdateUI::OnUpdateFail] code=0x%X", static_cast<unsigned>(code));
    ShowConnecting(0);
    if (m_pUpdate != nullptr) m_pUpdate->Stop();
    StopRefresh();
    // ERR_BACK_TO_LOGIN is not shown as a failure. The container is hidden and the flow receives
    // the back input instead.
    if (code == ERR_BACK_TO_LOGIN) {
        ShowBracketed(m_pContainer, 0);
        FeedFlow(kFlowInputBack);
        return;
    }
    ShowBracketed(m_pContainer, 1);
    // The branch error box is modal, so it is answered before the result view below is built.
    if (IsBranchFailure(code)) ShowBranchErrors();
    if (m_pFrame != nullptr) m_pFrame->EnableCloseButton(1);
    EnableCheckClientButton(1);
    if (m_nShowProxyButton != 0) ShowControl(u"C2_Button_Proxy", 1);
    std::int32_t allow = 1;
    Fire(&IUpdateUIListener::BeforeResultView, &allow, m_pMainWindow);
    if (allow != 0) ShowWebDialog(1);
    Fire(&IUpdateUIListener::AfterResultView, m_pMainWindow);
    SetCancelRetry(0);
    ShowResultView(0, code);
}

// Asks the player whether to repair. Returns 1 only when the quit for the repair was reached.
// Returns 0 when the player declines or the tool fails to start with any error other than
// ERROR_ALREADY_EXISTS.
std::int32_t CUpdateUI::OnNeedRepairClient(const char16_t* arguments, std::int32_t code) {
    VABEL_GUARDED_CALL(0);
    LogInfo(u"[Update][CUpdateUI::OnNeedRepairClient]");
    ShowBracketed(m_pContainer, 1);
    // Code 0 means no specific prompt was given, so the default repair prompt is used.
    if (code == 0) code = kPromptRepairDefault;
    char16_t text[520] = {};
    // The prompt and suffix are joined in a 520-char buffer; both calls take that bound.
    StringCopy(text, 520, GetPromptText(code));
    StringCat(text, 520, GetPromptText(kPromptRepairSuffix));
    const std::u16string caption = GetPromptText(kPromptCaption);
    const bool withUrl = HasUrlOption(arguments);
    if (KdrmMessageBox(0, text, caption.c_str(), MB_YESNO) != IDYES) {
        // A declined repair reports 43 with -u and 44 without. A started attempt reports 41 or 42
        // below.
        Report(2, withUrl ? 43 : 44, 0);
        return 0;
    }
    char16_t tool[260] = {};
    GetCommonConfigString(u"checkclient", u"checktoolname", tool, 260, kDefaultRepairToolName);
    // An empty configured name also falls back to the default tool name.
    if (tool[0] == u'\0') StringCopy(tool, 260, kDefaultRepairToolName);
    CRepairHelper helper;
    plat::HANDLE process = helper.RunRepairEXE(arguments, tool);
    // Read straight after RunRepairEXE so that Report and logging cannot overwrite the error
    // before it is checked.
    const plat::ErrorCode error = plat::GetLastError();
    Report(2, withUrl ? 41 : 42, 0);
    // With no handle but ERROR_ALREADY_EXISTS, the code still goes on to quit for the repair. Only
    // other errors keep the launcher running.
    if (process != nullptr) {
        plat::CloseHandle(process);
    } else if (error != plat::ERROR_ALREADY_EXISTS) {
        // Quitting now would leave the player with neither the launcher nor a repair.
        LogError(u"[Update][CUpdateUI::OnNeedRepairClient]the repair tool did not start "
                 u"(error %u): the launcher stays",
                 static_cast<unsigned>(error));
        return 0;
    }
    // The quit goes through the host only when one exists, yet 1 is returned either way.
    if (m_pHost != nullptr) m_pHost->Quit(kUpdateUIQuitRepair);
    return 1;
}

void CUpdateUI::OnUpdateSuccess() {
    VABEL_GUARDED_CALL();
    LogInfo(u"[Update][CUpdateLogic::OnUpdateSuccess]");
    // The server has answered: the connecting window would stay over the view that says the
    // game is current until the run's end arrives.
    ShowConnecting(0);
    // Code 0 gives the same success result view that ShowUpdateSuccess opens when waiting.
    ShowResultView(0, 0);
}

void CUpdateUI::OnNeedUpdate() {
    VABEL_GUARDED_CALL();
    LogInfo(u"[Update][CUpdateLogic::OnNeedUpdate]");
    // In a non-zero update mode, or with the engine flag cleared, the update proceeds without
    // asking. Otherwise a yes proceeds, and a no stops the core and sends the flow back.
    if (m_nUpdateMode != 0 || m_nEngineFlag == 0) {
        ResetView();
        ShowBracketed(m_pContainer, 1);
        return;
    }
    const std::u16string question = GetPromptText(kPromptUpdateQuestion);
    const std::u16string caption = GetPromptText(kPromptCaption);
    if (KdrmMessageBox(0, question.c_str(), caption.c_str(), MB_YESNO) == IDYES) {
        ResetView();
        ShowBracketed(m_pContainer, 1);
        return;
    }
    if (m_pUpdate != nullptr) m_pUpdate->Stop();
    // Once cleared, any later OnNeedUpdate proceeds without the question.
    m_nEngineFlag = 0;
    ShowBracketed(m_pContainer, 0);
    FeedFlow(kFlowInputBack);
}

void CUpdateUI::OnRepairProgress(std::int32_t finished, std::int32_t percent) {
    VABEL_GUARDED_CALL();
    // A finished value of 0 shows the loading view; any other value hides it, with the percent
    // passed either way.
    ShowRepairLoading(finished == 0 ? 1 : 0, percent);
}

void CUpdateUI::OnEngineStarted() {
    VABEL_GUARDED_CALL();
    std::int32_t allow = 1;
    Fire(&IUpdateUIListener::BeforeEngineStartedView, &allow, m_pMainWindow);
    // The container is hidden only when no listener vetoed, but the After event fires in both
    // cases.
    if (allow != 0 && m_pContainer != nullptr) ShowBracketed(m_pContainer, 0);
    Fire(&IUpdateUIListener::AfterEngineStartedView, m_pMainWindow);
}

void CUpdateUI::OnEngineStopped() {
    VABEL_GUARDED_CALL();
    ShowConnecting(0);
    if (m_pContainer != nullptr) ShowBracketed(m_pContainer, 1);
}

void CUpdateUI::OnQueryContinue(std::int32_t* allow) {
    VABEL_GUARDED_CALL();
    // Records the world id with 1, then passes allow unchanged to the listeners, which may set it.
    m_info.RecordWorldId(m_nWorldId, 1);
    Fire(&IUpdateUIListener::OnQueryContinue, allow);
}

void CUpdateUI::OnProgress(std::int32_t a, std::int32_t b) {
    VABEL_GUARDED_CALL();
    // The main window goes between a and b, in the listener's argument order.
    Fire(&IUpdateUIListener::OnProgress, a, m_pMainWindow, b);
}

// Builds and sends the statistics report. Value 1 or 3 depends on whether progress was shown. Then
// come the target versions followed by the core's per-item results, then each branch's version
// list. Nothing is sent without a report sink.
void CUpdateUI::OnVersionList() {
    VABEL_GUARDED_CALL();
    if (m_pReportSink == nullptr) return;
    m_pReportSink->ReportValue(2, m_nProgressShown != 0 ? 1 : 3, m_nReportChannel);
    std::u16string targets = u"更新目标:";
    // Each target appends "branch-version;" in the container's iteration order.
    for (const auto& [branch, version] : m_targetVersions) {
        targets += branch + u"-" + version + u";";
    }
    targets += u"更新结果:";
    m_pReportSink->RestartResults();
    auto record = std::make_unique<ReportResultRecord>();
    // GetFirstResult and GetNextResult fill the same record and return 0 when no result is left.
    // RestartResults above rewinds them to the first.
    for (std::int32_t more = m_pReportSink->GetFirstResult(record.get()); more != 0;
         more = m_pReportSink->GetNextResult(record.get())) {
        // The last char of each field is forced to 0, so appending stops inside the field even
        // when the core filled it completely.
        record->name[kReportTextCount - 1] = u'\0';
        record->version[kReportTextCount - 1] = u'\0';
        targets += record->name;
        targets += record->version;
        *record = ReportResultRecord{};
    }
    std::u16string lists = u"更新序列:";
    for (const auto& [branch, list] : m_versionLists) lists += branch + u":" + list + u";";
    m_pReportSink->ReportString(3, targets.c_str(), m_nReportChannel);
    m_pReportSink->ReportString(4, lists.c_str(), m_nReportChannel);
}

// Fills a request with the value and a fixed name and kind, then creates the task-strategy child
// component. Its advice is stored in *out and the component is released. *out is left untouched
// when out is null or creation fails.
void CUpdateUI::TaskStrategyAdvise(std::int32_t value, std::int32_t* out) {
    VABEL_GUARDED_CALL();
    auto request = std::make_unique<TaskStrategyRequest>();
    *request = TaskStrategyRequest{};
    request->value = value;
    StringCopy(request->name, 260, kTaskStrategyRequestName);
    request->kind = kTaskStrategyRequestKind;
    request->flag = 1;
    if (out == nullptr) return;
    ITaskStrategy* strategy = nullptr;
    // Creation counts as failed when it returns 0 or yields no pointer.
    if (CreateChildComponentById(&strategy, CID_TASK_STRATEGY, nullptr) != 0 &&
        strategy != nullptr) {
        *out = strategy->Advise(request.get());
        ReleaseChildComponent(&strategy);
    }
}

// Shows the success text and hides the config, install and download containers and the Cancel
// button.
void CUpdateUI::OnShowUpdateSuccess() {
    VABEL_GUARDED_CALL();
    ShowControl(u"C2_Static_UpdateSuccess", 1);
    for (const char16_t* name : {u"C2_Container_DownloadConfig", u"C2_Container_Install",
                                 u"C2_Container_Download", u"C2_Button_Cancel"}) {
        ShowControl(name, 0);
    }
}

void CUpdateUI::OnSelfUpdate() {
    VABEL_GUARDED_CALL();
    m_info.RecordWorldId(m_nWorldId, 0);
}

// Fills the start error's prompt with the branch id as ${APPID} and the branch name as
// ${BRANCHNAME}, then shows it. Afterwards it runs the same failure path as OnUpdateFail with that
// error code.
void CUpdateUI::ShowStartError(const UpdateStartResult& result) {
    char16_t branch[260] = {};
    m_info.GetBranchName(result.branchId, branch, 260);
    char16_t appId[32] = {};
    // Example: branchId 7 becomes the text "7" for ${APPID}.
    StringFormat(appId, 32, 1, u"%u", static_cast<unsigned>(result.branchId));
    char16_t withId[1024] = {};
    // Two passes into separate 1024-char buffers: ${APPID} first, then ${BRANCHNAME} inside that
    // output.
    StringReplaceAll(GetPromptText(result.errorCode), u"${APPID}", appId, withId, 1024);
    char16_t message[1024] = {};
    StringReplaceAll(withId, u"${BRANCHNAME}", branch, message, 1024);
    const std::u16string caption = GetPromptText(kPromptCaption);
    KdrmMessageBox(0, message, caption.c_str(), MB_OK);
    SetCancelRetry(0);
    OnUpdateFail(result.errorCode);
}

// Shows at most one message: the first entry with a non-zero error code whose filled prompt is not
// empty. It returns quietly when there is no core, GetUpdateInfo fails, or no entry qualifies.
void CUpdateUI::ShowBranchErrors() {
    if (m_pUpdate == nullptr) return;
    auto info = std::make_unique<UpdateInfo>();
    *info = UpdateInfo{};
    if (m_pUpdate->GetUpdateInfo(info.get()) == 0) return;
    // The count is the engine's: never more entries than the record holds.
    const std::int32_t count = info->count < 0 ? 0
                               : info->count > kUpdateInfoEntryCount ? kUpdateInfoEntryCount
                                                                     : info->count;
    std::u16string text;
    for (std::int32_t i = 0; i < count; ++i) {
        const UpdateInfoEntry& entry = info->entries[i];
        if (entry.errorCode == 0) continue;
        char16_t code[32] = {};
        StringFormat(code, 32, 1, u"%u", static_cast<unsigned>(entry.errorCode));
        char16_t name[260] = {};
        // Counting stops at 259, so an unterminated branchName copies at most 259 chars and name
        // stays terminated in its 260-char buffer.
        std::size_t n = 0;
        while (n < 259 && entry.branchName[n] != u'\0') ++n;
        StringNCopy(name, 260, entry.branchName, static_cast<int>(n));
        char16_t withName[260] = {};
        // ${BRANCHNAME} is filled first, then ${ERRORCODE} in that result, each bounded to 260
        // chars.
        StringReplaceAll(GetPromptText(MapBranchErrorToPrompt(entry.errorCode)), u"${BRANCHNAME}",
                         name, withName, 260);
        char16_t message[260] = {};
        StringReplaceAll(withName, u"${ERRORCODE}", code, message, 260);
        // An entry whose filled text is empty is skipped and the next entry is tried.
        if (message[0] != u'\0') {
            text = std::u16string(message) + u"\n";
            break;
        }
    }
    if (text.empty()) return;
    const std::u16string caption = GetPromptText(kPromptCaption);
    KdrmMessageBox(0, text.c_str(), caption.c_str(), MB_OK);
}
