// The update window (update_ui.h): its life, views, buttons and flow moves. The core's
// callbacks are in update_ui_events.cc, the progress view in update_ui_progress.cc.

#include "update/update_ui.h"

#include <ctime>
#include <memory>
#include <vector>

#include "app/flow.h"
#include "app/game_info.h"
#include "app/login_records.h"
#include "framework/bounded_string.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/text_replace.h"
#include "plat/cmdline.h"
#include "plat/error.h"
#include "plat/handle.h"
#include "plat/ini.h"
#include "plat/message.h"
#include "plat/random.h"
#include "framework/repair_helper.h"

namespace {

// Drives the update step's window: it loads the update panel into the main window, hooks the
// update module's event sink, starts a run, and turns clicks into core commands and flow moves.
// Initialize must come first. It fixes the main window, frame, core and host pointers and the
// button ids that every later method checks. Start then shows the window and calls StartUpdate,
// which clears per-run state, resets the views, starts the core and starts one refresh timer.
// Clicks from the main window and from the separate connecting window both end in OnControlEvent.
// Uninitialize undoes the registrations and must run before the host drops the window.
constexpr char16_t kLayoutPath[] = u"ui\\LayOut\\Container_Update.tpf";
constexpr char16_t kConnectingLayout[] = u"ui\\LayOut\\Dlg_Connecting.tpf";
constexpr char16_t kRepairLoadingLayout[] = u"ui\\LayOut\\Dlg_RepairLoading.tpf";
constexpr char16_t kLayoutRoot[] = u"/VabelUILayout/UIObject";
constexpr std::int32_t kPromptCaption = 905;
constexpr std::int32_t kPromptRepairQuestion = 60;

// 重试 takes the focus as it shows: Enter retries at once, after a retry that failed too.
void TakeFocus(IUIControl* control) {
    if (control != nullptr) control->SetFocus();
}

}  // namespace

CUpdateUI::CUpdateUI() {
    // The progress smoothing draws from the run-time generator.
    plat::SRand(static_cast<std::uint32_t>(std::time(nullptr)));
}

CUpdateUI::~CUpdateUI() {
    // The timer is stopped before the core so no refresh runs against a stopped core; main-window
    // handlers and the panel are left for Uninitialize to remove.
    StopRefresh();
    if (m_pUpdate != nullptr) m_pUpdate->Stop();
    ReleaseConnectingWindow();
}

// ---- life ----------------------------------------------------------------------------------

std::int32_t CUpdateUI::Initialize(IApplication* host, IMainFrame* frame) {
    VABEL_GUARDED_CALL(0);
    m_pHost = host;
    m_pFrame = frame;
    if (host != nullptr) m_pReportSink = host->GetReportSink();
    if (frame != nullptr) m_pMainWindow = frame->GetUIWindow();
    if (host != nullptr) {
        // The -v and -c texts; the window reads them as the design does and keeps neither.
        char16_t strings[kCommandStringsCount] = {};
        host->GetCommandStrings(strings);
    }
    // Only an exact 1 turns waiting on, so a value such as 2 reads as off; Waits() picks between
    // these two flags by update mode.
    m_nWaitAfterUpdate = GetCommonConfigInt(u"liveupdate", u"updateui", 0) == 1 ? 1 : 0;
    m_nWaitAfterCommonUpdate = GetCommonConfigInt(u"liveupdate", u"commonupdateui", 0) == 1 ? 1 : 0;
    // A client whose main window has a proxy button of its own (the sample's bottom bar) says
    // showproxybutton=0: the panel then never shows a second one.
    if (GetCommonConfigInt(u"liveupdate", u"showproxybutton", 1) == 0) m_nShowProxyButton = 0;
    // 100 is the value used when the key is missing.
    m_nMainBranch = GetCommonConfigInt(u"client", u"mainbranch", 100);
    if (host != nullptr) {
        IModule* module = nullptr;
        // The update module is optional: without it m_pUpdate stays null and StartUpdate never
        // starts a run, returning 0.
        if (host->GetModule(kModuleTypeUpdate, &module) != 0 && module != nullptr) {
            m_pUpdate = static_cast<IUpdate*>(module);
            // Core callbacks now reach this object until Uninitialize clears the sink.
            m_pUpdate->SetEventSink(this);
        }
    }
    // 1 only when the panel's C2_Container was found; the host gets 0 otherwise, though the
    // lookups below still run.
    std::int32_t result = 0;
    if (host != nullptr && m_pMainWindow != nullptr) {
        char16_t path[260] = {};
        JoinModuleDir(kLayoutPath, path, 260);
        std::u16string reference = std::u16string(path) + kLayoutRoot;
        const std::int32_t area = m_pMainWindow->GetControlIdByName(u"A_Container", 0);
        // With no A_Container the id stays 0: OwnControl then searches the whole window and Start
        // skips showing the panel.
        if (area != 0) m_nLayoutId = m_pMainWindow->LoadSubLayout(area, reference.c_str(), 1);
        m_pContainer = Control(u"C2_Container");
        // Each id is looked up once here; 0 means the control is absent and every later use skips
        // it.
        m_nCancelButton = m_pMainWindow->GetControlIdByName(u"C2_Button_Cancel", 0);
        m_nCheckClientButton = m_pMainWindow->GetControlIdByName(u"C2_Button_CheckClent", 0);
        m_nRetryButton = m_pMainWindow->GetControlIdByName(u"C2_Button_Retry", 0);
        m_nStartGameButton = m_pMainWindow->GetControlIdByName(u"C2_Button_StartGame", 0);
        m_nReturnButton = m_pMainWindow->GetControlIdByName(u"C2_Button_Return", 0);
        m_nRepairButton = m_pMainWindow->GetControlIdByName(u"C2_Button_Repair", 0);
        m_nProxyButton = m_pMainWindow->GetControlIdByName(u"C2_Button_Proxy", 0);
        m_nMusicCheckBox = m_pMainWindow->GetControlIdByName(u"StopFlashInUpdate_Chb", 0);
        m_nCloseButton = m_pMainWindow->GetControlIdByName(u"A_Close_Btn", 0);
        if (frame != nullptr) {
            frame->SetProxyButton3(m_nProxyButton);
            frame->SetMusicCheckBox3(m_nMusicCheckBox);
            char16_t version[260] = {};
            GetLocalVersion(version, 260, true);
            frame->SetVersionText(version);
        }
        if (m_pContainer != nullptr) {
            // The repair button's click is handled, so it is registered with the others.
            for (std::int32_t id : {m_nCancelButton, m_nRetryButton, m_nStartGameButton,
                                    m_nReturnButton, m_nCheckClientButton, m_nCloseButton,
                                    m_nRepairButton}) {
                // Handlers are registered only when the container exists; Uninitialize unregisters
                // under the same condition, so the two stay paired.
                if (id != 0) m_pMainWindow->RegisterHandler(id, this);
            }
            result = 1;
        }
        ShowControl(u"C2_Process_Install", 0);
        // The layout stays hidden until the first start.
        if (IUIControl* layout = m_pMainWindow->GetControl(m_nLayoutId)) layout->Show(0);
    }
    return result;
}

std::int32_t CUpdateUI::Start() {
    VABEL_GUARDED_CALL(0);
    // Flow state 4 gives mode 0 and any other state, including 0 when there is no flow module,
    // gives mode 1. Mode 0 selects report channel 5, the updateui wait key and the saved
    // web-dialog placement.
    const std::int32_t mode = FlowState() == 4 ? 0 : 1;
    // The step takes over the main window, which the frame brings up hidden, and shows its
    // layout, hidden since Initialize.
    if (m_pFrame != nullptr) m_pFrame->ShowMainWindow(1);
    if (m_pMainWindow != nullptr && m_nLayoutId != 0) {
        // The placeholders are filled before the panel shows, so the first paint has no raw ${...}
        // text.
        FillTemplates();
        if (IUIControl* layout = m_pMainWindow->GetControl(m_nLayoutId)) layout->Show(1);
    }
    if (m_pHost != nullptr) {
        IModule* gameInfo = nullptr;
        if (m_pHost->GetModule(kModuleTypeGameInfo, &gameInfo) != 0 && gameInfo != nullptr) {
            // The block is filled too; only the answer, the selected world, is used.
            auto block = std::make_unique<ServerBlock>();
            m_nWorldId = static_cast<IGameInfoModule*>(gameInfo)->GetServerList(block.get());
        }
        // 0 and -1 both count as no world; the [update] worldid key in the login file then
        // supplies it, defaulting to 0.
        if (m_nWorldId == 0 || m_nWorldId == -1) {
            char16_t file[260] = {};
            JoinModuleDir(kLoginQFile, file, 260);
            m_nWorldId = static_cast<std::int32_t>(plat::GetPrivateProfileInt(u"update", u"worldid", 0, file));
        }
        LoginInfo info{};
        m_pHost->GetLoginInfo(&info);
        m_nUserNumber = info.uin;
    }
    StartUpdate(mode);
    return 1;
}

std::int32_t CUpdateUI::StartUpdate(std::int32_t mode) {
    VABEL_GUARDED_CALL(0);
    // Everything a previous run left is cleared first, so a retry starts from the same state as
    // the first run.
    m_nProgressShown = 0;
    m_nUpdateMode = mode;
    // Mode non-zero reports on channel 1, mode 0 on channel 5.
    m_nReportChannel = mode != 0 ? 1 : 5;
    m_progress.ResetRun();
    m_targetVersions.clear();
    m_versionLists.clear();
    std::int32_t result = 0;
    if (m_pContainer != nullptr && m_pUpdate != nullptr) {
        ShowWebDialog(1);
        ResetView();
        std::int32_t allow = 1;
        // A listener may set allow to 0. Then no run starts, result stays 0 and the connecting
        // dialog is hidden below.
        Fire(&IUpdateUIListener::BeforeStartUpdate, &allow, m_pMainWindow);
        if (allow != 0) {
            std::int32_t min = 0;
            std::int32_t max = 0;
            m_info.GetAppIdRange(&min, &max);
            // The first id is one below the range start, e.g. min 5 and max 9 give first 4; a zero
            // min gives 0.
            const std::int32_t first = min != 0 ? min - 1 : 0;
            UpdateStartResult start{};
            result = m_pUpdate->StartUpdate(static_cast<std::int32_t>(m_nUserNumber), m_nWorldId,
                                            0, first, min, max, &start);
            // On a refused start the core fills the start block, and ShowStartError turns it into
            // the shown message.
            if (result == 0) ShowStartError(start);
        }
    }
    // The check-client button is disabled on every start, whether it succeeded or not.
    EnableCheckClientButton(0);
    if (result != 0) {
        std::int32_t allow = 1;
        Fire(&IUpdateUIListener::BeforeProgressView, &allow, m_pMainWindow);
        // This veto covers only the view change: the run has already started and the timer below
        // still starts.
        if (allow != 0) {
            ShowBracketed(m_pContainer, 0);
            ShowConnecting(1);
        }
        // The flag keeps a retry from adding a second timer; StopRefresh clears it.
        if (!m_bRefreshRunning) {
            StartTimer(kUpdateUIRefreshMs, 0, &CUpdateUI::OnRefresh);
            m_bRefreshRunning = true;
        }
    } else {
        ShowConnecting(0);
    }
    return result;
}

std::int32_t CUpdateUI::CanClose() {
    VABEL_GUARDED_CALL(1);
    // Closing is allowed at once when no phase is running. A close asked again while the prompt is
    // still open is also allowed.
    if (m_progress.phase == 0 || m_nClosingAsked != 0) return 1;
    m_nClosingAsked = 1;
    m_nPromptOpen = 1;
    std::int32_t result = 0;
    // With no message box the result stays 0, so the close is refused.
    if (m_messageBox.Get() != nullptr) {
        const std::u16string caption = GetPromptText(kPromptCaption);
        const std::u16string text = GetPromptTextByName(u"UpdateExit");
        result = m_messageBox->DoModal(0, text.c_str(), caption.c_str(), MB_OKCANCEL, 1) == IDOK
                     ? 1
                     : 0;
    }
    // Both flags are cleared after the modal returns, whatever the answer was.
    m_nClosingAsked = 0;
    m_nPromptOpen = 0;
    return result;
}

std::int32_t CUpdateUI::Uninitialize() {
    // The timer and the core sink go first so no callback reaches views that are being removed
    // below.
    StopRefresh();
    if (m_pUpdate != nullptr) {
        m_pUpdate->Stop();
        m_pUpdate->SetEventSink(nullptr);
    }
    ShowConnecting(0);
    if (m_pContainer != nullptr) m_pContainer->Show(0);
    if (m_pMainWindow != nullptr) {
        if (m_pContainer != nullptr) {
            for (std::int32_t id : {m_nRetryButton, m_nStartGameButton, m_nReturnButton,
                                    m_nProxyButton, m_nCancelButton, m_nCheckClientButton,
                                    m_nCloseButton, m_nRepairButton}) {
                if (id != 0) m_pMainWindow->UnregisterHandler(id, this);
            }
            if (m_nCancelButton != 0) m_pMainWindow->RemoveSubLayout(m_nCancelButton);
        }
        if (m_nLayoutId != 0) m_pMainWindow->RemoveSubLayout(m_nLayoutId);
    }
    ReleaseConnectingWindow();
    ReleaseTimers();
    // These pointers are only set to null here. Every method that checks them returns early until
    // Initialize runs again.
    m_pContainer = nullptr;
    m_pMainWindow = nullptr;
    m_pUpdate = nullptr;
    m_pFrame = nullptr;
    m_pHost = nullptr;
    return 0;
}

std::int32_t CUpdateUI::EngineCommand11() {
    VABEL_GUARDED_CALL(0);
    // This returns 1 even when there is no update module to pass the command to.
    if (m_pUpdate != nullptr) m_pUpdate->EngineCommand11();
    return 1;
}

void CUpdateUI::ShowMessage(const char16_t* text) {
    VABEL_GUARDED_CALL();
    const std::u16string caption = GetPromptText(kPromptCaption);
    KdrmMessageBox(0, text, caption.c_str(), MB_OKCANCEL);
}

std::int32_t CUpdateUI::GetLocalVersion(char16_t* out, std::int32_t count, bool demo) {
    return m_info.GetLocalVersion(out, count, demo ? 1 : 0);
}

// ---- control events ------------------------------------------------------------------------

std::int32_t CUpdateUI::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    // Main-window events arrive here; the connecting window's sink calls the same handler with
    // connecting set.
    return OnControlEvent(controlId, args, false);
}

std::int32_t CUpdateUI::CConnectingSink::OnControlMessage(std::int32_t controlId,
                                                          IPropertySet* args) {
    return m_pOwner->OnControlEvent(controlId, args, true);
}

std::int32_t CUpdateUI::OnControlEvent(std::int32_t controlId, IPropertySet* args,
                                       bool connecting) {
    VABEL_GUARDED_CALL(0);
    // 0 is returned for every event; the return value carries no handled/unhandled meaning.
    if (m_pHost == nullptr || m_pMainWindow == nullptr || args == nullptr) return 0;
    const std::int32_t event = args->GetInt(UIK_EVENT, 0);
    // A dialog-close event quits the host only when it comes from the connecting window's root.
    // From the main window it is ignored here.
    if (event == EI_DIALOG_CLOSE) {
        if (connecting && controlId != 0 && controlId == m_nConnectingRoot) {
            m_pHost->Quit(kUpdateUIQuitClosed);
        }
        return 0;
    }
    if (event != EI_CLICK) return 0;
    std::int32_t allow = 1;
    // Listeners can veto a click with allow=0. AfterClick below still fires for every click that
    // reaches this point, vetoed or not.
    Fire(&IUpdateUIListener::BeforeClick, &allow, m_pMainWindow, controlId);
    // From the connecting window only the close-tips button is acted on.
    if (allow != 0 && controlId != 0 && connecting) {
        if (controlId == m_nCloseTipsButton) OnCloseTipsClicked();
    } else if (allow != 0 && controlId != 0) {
        // When the connecting dialog is hidden, the close button does nothing here.
        if (controlId == m_nCloseButton && m_pUpdate != nullptr) {
            // Closing while the connecting dialog shows ends the launcher at once.
            IUIControl* connecting = FindControlInTree(u"Con_Connetting");
            if (connecting != nullptr && connecting->IsVisible() != 0) {
                m_pUpdate->Stop();
                m_pHost->Quit(kUpdateUIQuitWhileConnecting);
            }
        }
        if (controlId == m_nCancelButton) {
            OnCancelClicked();
        } else if (controlId == m_nRetryButton) {
            // A retry keeps the mode of the first start. Cancel is shown again only when the new
            // start succeeded.
            if (StartUpdate(m_nUpdateMode) != 0) SetCancelRetry(1);
        } else if (controlId == m_nStartGameButton) {
            // Start game hides the panel, stops the core and refreshes the version texts before
            // the flow moves on.
            ShowBracketed(m_pContainer, 0);
            if (m_pUpdate != nullptr) m_pUpdate->Stop();
            ShowVersionTexts();
            FinishStep();
        } else if (controlId == m_nReturnButton) {
            FeedFlow(kFlowInputBack);
        } else if (controlId == m_nRepairButton) {
            OnRepairClicked();
        }
    }
    Fire(&IUpdateUIListener::AfterClick, m_pMainWindow, controlId);
    return 0;
}

void CUpdateUI::OnCloseTipsClicked() {
    if (m_pConnectingWindow != nullptr) {
        // Only the connecting window's root is hidden; the window itself stays loaded until
        // ReleaseConnectingWindow.
        if (IUIControl* root = m_pConnectingWindow->GetControl(m_nConnectingRoot)) root->Show(0);
    }
    std::int32_t allow = 1;
    Fire(&IUpdateUIListener::BeforeResultView, &allow, m_pMainWindow);
    // A BeforeResultView veto skips only the web dialog; the core still stops and the result view
    // below shows.
    if (allow != 0) ShowWebDialog(1);
    Fire(&IUpdateUIListener::AfterResultView, m_pMainWindow);
    if (m_pUpdate != nullptr) m_pUpdate->Stop();
    // Error code 1 takes the failure branch of ShowResultView: its tip text, with the retry button
    // shown and focused.
    ShowResultView(0, 1);
}

void CUpdateUI::OnCancelClicked() {
    // Kinds 2 and 9 take the notice from the advise section; any other kind uses the plain cancel
    // section.
    const bool advised = m_progress.kind == 2 || m_progress.kind == 9;
    const char16_t* section =
        advised ? u"canceladviseupdatewhendownload" : u"cancelupdatewhendownload";
    char16_t notice[520] = {};
    CLiveUpdateConfig::GetLiveUpdateInfo(section, u"Notice", notice, 520);
    std::int32_t type = 0;
    CLiveUpdateConfig::GetTaskInfo(section, u"type", &type);
    const std::u16string caption = GetPromptText(kPromptCaption);
    // Declining the notice leaves the run untouched. With no message box the cancel goes ahead
    // without asking.
    if (m_messageBox.Get() != nullptr &&
        m_messageBox->DoModal(0, notice, caption.c_str(), MB_OKCANCEL, 1) != IDOK) {
        return;
    }
    if (m_progress.phase == kVersionPhaseDownload) {
        if (m_pContainer != nullptr && m_pUpdate != nullptr) {
            if (advised) {
                // The engine ends an advised download itself, as declined.
                m_pUpdate->EngineCommand13();
            } else {
                m_pUpdate->Stop();
                SetCancelRetry(0);
                // Only the speed and left-time slots are set; every other slot stays null.
                const char16_t* values[kUpdatePlaceholderCount] = {};
                char16_t speed[kUpdateUIValueCount] = {};
                FormatSpeed(speed, kUpdateUIValueCount, 0);
                values[kPhDownloadSpeed] = speed;
                values[kPhLeftTime] = u"Unknown";
                ApplyPlaceholders(u"Update_Container", values);
                ShowControl(u"C2_Static_DownloadSpeed", 0);
            }
        }
        // Both download branches report and stop the refresh timer, including the advised one,
        // whose end the engine handles.
        Report(2, 2, m_nReportChannel);
        StopRefresh();
    } else if (m_progress.phase == kVersionPhaseInstall) {
        char16_t installNotice[520] = {};
        CLiveUpdateConfig::GetLiveUpdateInfo(u"cancelupdatewheninstall", u"Notice", installNotice,
                                             520);
        std::int32_t installType = 0;
        CLiveUpdateConfig::GetTaskInfo(u"cancelupdatewheninstall", u"type", &installType);
        // A type of -1 is mapped to 0 before it is used as flags.
        if (installType == -1) installType = 0;
        KdrmMessageBox(0, installNotice, caption.c_str(), static_cast<std::uint32_t>(installType));
    }
}

void CUpdateUI::OnRepairClicked() {
    const std::u16string question = GetPromptText(kPromptRepairQuestion);
    const std::u16string caption = GetPromptText(kPromptCaption);
    // Anything other than Yes leaves the update running.
    if (KdrmMessageBox(0, question.c_str(), caption.c_str(), MB_YESNO) != IDYES) return;
    if (m_pMainWindow == nullptr) return;
    if (m_pUpdate != nullptr) m_pUpdate->Stop();
    char16_t arguments[520] = {};
    // The repair tool's arguments come from the repair button's string tag; with no button they
    // stay empty.
    if (IUIControl* button = Control(u"C2_Button_Repair")) button->GetStringTag(arguments, 520);
    CRepairHelper helper;
    plat::HANDLE process = helper.RunRepairEXE(arguments, kDefaultRepairToolName);
    if (process != nullptr) {
        // The handle is closed at once; the launcher does not wait for the repair tool.
        plat::CloseHandle(process);
        Report(2, 60, m_nReportChannel);
    } else {
        // A failed launch reports 61 plus the system error, e.g. error 2 gives value 63; a launch
        // reports 60.
        Report(2, static_cast<std::int32_t>(plat::GetLastError()) + 61, m_nReportChannel);
    }
    // The host quits after either outcome, so the repair tool runs on its own.
    if (m_pHost != nullptr) m_pHost->Quit(kUpdateUIQuitClosed);
}

// ---- flow ----------------------------------------------------------------------------------

std::int32_t CUpdateUI::FlowState() {
    // The flow module is fetched on every call; 0 stands for no host or no flow module.
    if (m_pHost == nullptr) return 0;
    IModule* flow = nullptr;
    if (m_pHost->GetModule(kModuleTypeFlow, &flow) == 0 || flow == nullptr) return 0;
    return static_cast<IFlow*>(flow)->GetState();
}

void CUpdateUI::FeedFlow(std::int32_t input) {
    if (m_pHost == nullptr) return;
    IModule* flow = nullptr;
    if (m_pHost->GetModule(kModuleTypeFlow, &flow) == 0 || flow == nullptr) return;
    static_cast<IFlow*>(flow)->Transform(input);
}

void CUpdateUI::FinishStep() {
    // Only in flow state 1 is the client checked, and the check reads the process command line.
    if (FlowState() == 1 && m_pUpdate != nullptr) {
        if (m_pUpdate->CheckAndUpdateClient(plat::GetCommandLine()) == 0) {
            // The client restarts itself; the core has said why when it could not.
            plat::PostQuitMessage(0);
            return;
        }
    }
    FeedFlow(kFlowInputForward);
}

void CUpdateUI::Report(std::int32_t id, std::int32_t value, std::int32_t channel) {
    // Reports are dropped when the host gave no report sink.
    if (m_pReportSink != nullptr) m_pReportSink->ReportValue(id, value, channel);
}

// ---- views ---------------------------------------------------------------------------------

IUIControl* CUpdateUI::Control(const char16_t* name) {
    if (m_pMainWindow == nullptr) return nullptr;
    const std::int32_t id = m_pMainWindow->GetControlIdByName(name, 0);
    // An id of 0 from the lookup means no such control, so null is returned.
    return id != 0 ? m_pMainWindow->GetControl(id) : nullptr;
}

IUIControl* CUpdateUI::OwnControl(const char16_t* name) {
    // Inside this window's own panel: a panel an earlier window left behind keeps its names.
    if (m_pMainWindow == nullptr || m_nLayoutId == 0) return Control(name);
    const std::int32_t id = m_pMainWindow->GetControlIdInContainer(name, m_nLayoutId);
    // A name missing from the panel is still looked up in the whole window.
    return id != 0 ? m_pMainWindow->GetControl(id) : Control(name);
}

IUIControl* CUpdateUI::FindControlInTree(const char16_t* name) {
    if (m_pMainWindow == nullptr || name == nullptr) return nullptr;
    // Walked by hand: these controls are optional, so their absence is no lookup failure.
    std::vector<IUIControl*> stack;
    if (IUIControl* root = m_pMainWindow->GetRootControlPtr()) stack.push_back(root);
    char16_t buffer[128];
    while (!stack.empty()) {
        IUIControl* control = stack.back();
        stack.pop_back();
        // The buffer is cleared each pass so a control whose name cannot be read never matches
        // with the previous control's name.
        buffer[0] = u'\0';
        control->GetName(buffer, 128);
        if (std::u16string_view(buffer) == name) return control;
        for (IUIControl* child = control->GetFirstChild(); child != nullptr;
             child = child->GetNextSibling()) {
            stack.push_back(child);
        }
    }
    return nullptr;
}

void CUpdateUI::ShowBracketed(IUIControl* control, std::int32_t show) {
    if (control == nullptr) return;
    // The Show change sits between BeginUpdate and EndUpdate.
    control->BeginUpdate();
    control->Show(show);
    control->EndUpdate();
}

void CUpdateUI::ShowControl(const char16_t* name, std::int32_t show) {
    if (m_pHost == nullptr || m_pMainWindow == nullptr) return;
    IUIControl* control = Control(name);
    if (control == nullptr) return;
    // Enabled before it shows: a button shown where nothing has the focus takes it.
    if (show != 0) control->Enable(1);
    ShowBracketed(control, show);
    // A hidden control is also disabled, so it cannot take clicks or the focus while hidden.
    if (show == 0) control->Enable(0);
}

void CUpdateUI::SetControlEnabled(const char16_t* name, std::int32_t enable) {
    if (m_pHost == nullptr || m_pMainWindow == nullptr) return;
    if (IUIControl* control = Control(name)) control->Enable(enable);
}

void CUpdateUI::SetCancelRetry(std::int32_t cancelShown) {
    ShowControl(u"C2_Button_Cancel", cancelShown);
    ShowControl(u"C2_Button_Retry", cancelShown != 0 ? 0 : 1);
    // Retry gets the focus only when it replaces cancel.
    if (cancelShown == 0) TakeFocus(Control(u"C2_Button_Retry"));
}

void CUpdateUI::EnableCheckClientButton(std::int32_t enable) {
    if (m_pMainWindow == nullptr || m_nCheckClientButton == 0) return;
    if (IUIControl* button = m_pMainWindow->GetControl(m_nCheckClientButton)) button->Enable(enable);
}

IUIControl* CUpdateUI::SubDialog(const char16_t* name, const char16_t* layout) {
    if (m_pHost == nullptr || m_pMainWindow == nullptr) return nullptr;
    IUIControl* dialog = FindControlInTree(name);
    // The layout is loaded into the root only when the dialog is missing. The search is then
    // repeated, and null comes back if loading did not produce it.
    if (dialog == nullptr) {
        char16_t path[520] = {};
        JoinModuleDir(layout, path, 520);
        const std::u16string reference = std::u16string(path) + kLayoutRoot;
        IUIControl* root = m_pMainWindow->GetRootControlPtr();
        if (root != nullptr) {
            m_pMainWindow->LoadSubLayout(root->GetControlId(), reference.c_str(), 1);
        }
        dialog = FindControlInTree(name);
    }
    return dialog;
}

std::int32_t CUpdateUI::OpenConnectingWindow() {
    VABEL_GUARDED_CALL(0);
    // Any earlier window and its handlers are released first, so opening again never registers
    // twice.
    ReleaseConnectingWindow();
    if (CreateChildComponentById(&m_pConnectingWindow, CID_UI_WINDOW, nullptr) == 0) {
        LogError(u"[Update][CUpdateUI::OpenConnectingWindow] no layout window");
        return 0;
    }
    char16_t path[520] = {};
    JoinModuleDir(kConnectingLayout, path, 520);
    const std::int32_t result = m_pConnectingWindow->LoadLayout(path, 0);
    if (result == 0) {
        LogError(u"[Update][CUpdateUI::OpenConnectingWindow] load %s failed", path);
        return 0;
    }
    const std::int32_t closeTips = m_pConnectingWindow->GetControlIdByName(u"BtnCloseTips", 0);
    // The id is kept in 16 bits; one that does not fit is refused rather than cut to another
    // control's.
    if (closeTips > 0 && closeTips <= 0xFFFF) {
        m_nCloseTipsButton = static_cast<std::uint16_t>(closeTips);
    } else if (closeTips != 0) {
        LogError(u"[Update][CUpdateUI::OpenConnectingWindow] close-tips id %d out of range",
                 closeTips);
    }
    if (IUIControl* root = m_pConnectingWindow->GetRootControlPtr()) {
        m_nConnectingRoot = root->GetControlId();
        root->Show(1);  // a loaded window waits hidden until shown
    }
    for (std::int32_t id : {static_cast<std::int32_t>(m_nCloseTipsButton), m_nConnectingRoot}) {
        // Both ids go to the connecting sink, which passes the event on with connecting set.
        if (id != 0) m_pConnectingWindow->RegisterHandler(id, &m_connectingSink);
    }
    return result;
}

void CUpdateUI::ReleaseConnectingWindow() {
    if (m_pConnectingWindow == nullptr) return;
    for (std::int32_t id : {static_cast<std::int32_t>(m_nCloseTipsButton), m_nConnectingRoot}) {
        if (id != 0) m_pConnectingWindow->UnregisterHandler(id, &m_connectingSink);
    }
    // The ids are zeroed before the window goes, so a later event cannot match a control of the
    // released window.
    m_nCloseTipsButton = 0;
    m_nConnectingRoot = 0;
    ReleaseChildComponent(&m_pConnectingWindow);
}

void CUpdateUI::ShowConnecting(std::int32_t show) {
    // Nothing to hide while the dialog was never loaded.
    IUIControl* dialog = show != 0 ? SubDialog(u"Con_Connetting", kConnectingLayout)
                                   : FindControlInTree(u"Con_Connetting");
    if (dialog == nullptr) return;
    char16_t name[260] = {};
    dialog->GetName(name, 260);
    dialog->Show(show);
}

void CUpdateUI::ShowRepairLoading(std::int32_t show, std::int32_t percent) {
    IUIControl* dialog = show != 0 ? SubDialog(u"Con_RepairLoading", kRepairLoadingLayout)
                                   : FindControlInTree(u"Con_RepairLoading");
    if (dialog == nullptr) return;
    char16_t text[260] = {};
    // The percent is formatted into the label text, e.g. 40 yields "... 40 %". The label is shown
    // even when the dialog is being hidden.
    StringFormat(text, 260, 1, u"正在修复校验工具... %d %%", percent);
    if (IUIStatic* label = UIControlCast<IUIStatic>(Control(u"Static_1"))) {
        label->SetText(text);
        ShowBracketed(label, 1);
    }
    char16_t name[260] = {};
    dialog->GetName(name, 260);
    dialog->Show(show);
}

void CUpdateUI::ShowWebDialog(std::int32_t show) {
    if (m_pHost == nullptr || m_pMainWindow == nullptr) return;
    // The whole main-window root is shown or hidden, and then the web controls are set from
    // config.
    ShowBracketed(m_pMainWindow->GetRootControlPtr(), show);
    ShowWebDialogByConfig(1);
}

void CUpdateUI::ShowVersionTexts() {
    if (m_pFrame == nullptr) return;
    char16_t version[260] = {};
    GetLocalVersion(version, 260, true);
    m_pFrame->SetVersionText(version);
    // The high-version text gets the same local version string as the plain one.
    m_pFrame->SetHighVersionText(version, true);
}

void CUpdateUI::SetBar(const char16_t* name, std::int32_t show, std::int32_t pos, bool reset) {
    IUIProgress* bar = UIControlCast<IUIProgress>(Control(name));
    if (bar == nullptr) return;
    bar->Show(show);
    // A reset sets the range to 0–100 with percent display; the position is set in both cases.
    if (reset) {
        bar->SetRange(0, 100, 1);
        bar->ShowPercent(1);
    }
    bar->SetPos(pos, 1);
}

void CUpdateUI::FillTemplates() {
    char16_t project[260] = {};
    CLiveUpdateConfig::GetTaskInfo(u"ProjectOption", u"projectname", project, 260);
    // An empty projectname falls back to the built-in name.
    if (project[0] == u'\0') StringCopy(project, 260, u"游戏");
    const char16_t* names[] = {u"${PROJECTNAME}"};
    const char16_t* values[] = {project};
    // OwnControl confines ${PROJECTNAME} to this panel's StartGame_Container, not one another
    // panel left with the same name.
    ApplyPlaceholdersTo(OwnControl(u"StartGame_Container"), names, values, 1);
    // A run's first progress replaces these; a new run starts from them again, with no sizes
    // or speed of the last one left over.
    char16_t version[kUpdateUIValueCount] = {};
    GetLocalVersion(version, kUpdateUIValueCount, true);
    char16_t zero[kUpdateUIValueCount] = {};
    FormatSize(zero, kUpdateUIValueCount, 0);
    // The first fill: what is not known yet is a blank.
    const char16_t* initial[kUpdatePlaceholderCount] = {};
    // Six progress slots start at "0%".
    for (int percent : {kPhDownloadProcess, kPhInstallProcess, kPhDownloadConfig,
                        kPhCheckFileCrc, kPhFixProcess, kPhStartInstall}) {
        initial[percent] = u"0%";
    }
    initial[kPhCurrentVersion] = version;
    initial[kPhLatestVersion] = u"...";  // not known before the server answers
    initial[kPhFileSize] = zero;
    initial[kPhDownloadedSize] = zero;
    ApplyPlaceholders(u"Update_Container", initial, true);
}

void CUpdateUI::ResetView() {
    if (m_pHost == nullptr || m_pMainWindow == nullptr) return;
    // The update view is shown with cancel, and both bars start at 0 of 100.
    ShowResultView(1, 0);
    SetCancelRetry(1);
    SetBar(u"C2_Process_Level", 1, 0, true);
    SetBar(u"C2_Process_Install", 1, 0, true);
    if (IUIStatic* text = UIControlCast<IUIStatic>(Control(u"C2_Static_Process"))) {
        text->SetText(u"下载进度 : ");
        // Its value, ${DOWNLOADPROCESS}, is never filled: the label alone would read as a
        // progress with nothing after it, so it stays hidden.
        ShowBracketed(text, 0);
    }
    for (const char16_t* name : {u"C2_Static_FileSize", u"C2_Static_DownloadSpeed",
                                 u"C2_Static_LeftTime"}) {
        // File size, speed and left time are shown before the first progress; fix, result and
        // finish controls are hidden.
        ShowControl(name, 1);
    }
    ShowControl(u"C2_Static_Fix", 0);
    for (const char16_t* name : {u"C2_Button_StartGame", u"C2_Button_Return",
                                 u"C2_Static_UpdateSuccess", u"C2_Static_InstallVFS"}) {
        ShowControl(name, 0);
    }
    FillTemplates();
    // The proxy button is disabled for the length of the run.
    if (m_pMainWindow != nullptr && m_nProxyButton != 0) {
        if (IUIControl* proxy = m_pMainWindow->GetControl(m_nProxyButton)) proxy->Enable(0);
    }
    for (const char16_t* name : {u"C2_Container_DownloadConfig", u"C2_Container_Install",
                                 u"C2_Container_Download"}) {
        ShowControl(name, 0);
    }
}

bool CUpdateUI::Waits() const {
    // Mode non-zero follows commonupdateui and mode 0 follows updateui, e.g. mode 0 with
    // updateui=1 waits.
    return (m_nUpdateMode != 0 && m_nWaitAfterCommonUpdate != 0) ||
           (m_nUpdateMode == 0 && m_nWaitAfterUpdate != 0);
}

void CUpdateUI::ShowResultView(std::int32_t showUpdate, std::int32_t errorCode) {
    if (m_pHost == nullptr || m_pMainWindow == nullptr) return;
    // The update and start-game containers are opposites: showUpdate 1 shows only the first and 0
    // only the second.
    if (IUIControl* update = Control(u"Update_Container")) {
        update->Enable(showUpdate);
        ShowBracketed(update, showUpdate);
    }
    if (IUIControl* startGame = Control(u"StartGame_Container")) {
        startGame->Enable(showUpdate != 0 ? 0 : 1);
        ShowBracketed(startGame, showUpdate != 0 ? 0 : 1);
    }
    if (showUpdate == 0) {
        if (errorCode != 0) {
            char16_t code[32] = {};
            StringFormat(code, 32, 1, u"%d", errorCode);
            char16_t tip[260] = {};
            // The tip comes from the section named by the code, e.g. code 1 reads section "1", and
            // falls back to DefaultErrorCodeTip when that section has no text.
            CLiveUpdateConfig::GetLiveUpdateInfo(code, u"Static", tip, 260);
            if (tip[0] == u'\0') {
                CLiveUpdateConfig::GetLiveUpdateInfo(u"DefaultErrorCodeTip", u"Static", tip, 260);
            }
            char16_t text[260] = {};
            // Every ${ERRORCODE} in the tip is replaced with the decimal code.
            StringReplaceAll(tip, u"${ERRORCODE}", code, text, 260);
            ShowControl(u"C2_Static_StartGame", 0);
            if (IUIStatic* fail = UIControlCast<IUIStatic>(Control(u"C2_Static_UpdateFail"))) {
                fail->SetText(text);
            }
            ShowControl(u"C2_Static_UpdateFail", 1);
            ShowControl(u"C2_Button_StartGame", 0);
            ShowControl(u"C2_Button_Return", 0);
            ShowControl(u"C2_Button_Retry", 1);
            TakeFocus(Control(u"C2_Button_Retry"));
        } else {
            ShowControl(u"C2_Static_StartGame", 1);
            // The start and return buttons show only when the configuration waits after an update;
            // otherwise neither is shown here.
            if (Waits()) {
                ShowControl(u"C2_Container", 1);
                ShowControl(u"C2_Button_StartGame", 1);
                ShowControl(u"C2_Button_Return", 1);
            }
            ShowControl(u"C2_Static_UpdateFail", 0);
            ShowControl(u"C2_Button_Retry", 0);
        }
    }
    // The current-version text is refreshed in both views and on failure too.
    if (IUIStatic* now = UIControlCast<IUIStatic>(FindControlInTree(u"C2_Static_NowVersion"))) {
        char16_t version[260] = {};
        GetLocalVersion(version, 260, true);
        now->SetText(version);
        ShowBracketed(now, 1);
    }
}

void CUpdateUI::ShowWebDialogByConfig(std::int32_t show) {
    if (m_pFrame == nullptr) return;
    const std::int32_t showWeb = GetCommonConfigInt(u"liveupdate", u"showweb", 1);
    // All three web controls are disabled first, so only the two enabled below can show.
    for (const char16_t* name : {u"WebBrowser", u"WebBws_Login", u"WebBws_Dir"}) {
        m_pFrame->EnableControl(name, 0);
    }
    // showweb below 1 hides the web dialog whatever show asked for; the default when the key is
    // missing is 1.
    if (showWeb < 1) {
        show = 0;
    } else if (m_nUpdateMode == 0) {
        plat::RECT rect{};
        char16_t url[520] = {};
        m_pFrame->GetWebDialogState(&rect, url, 520);
        if (!IsBlankString(url)) {
            LogInfo(u"[Update][CUpdateUI::ShowWebDialogByConfig] Last Save Weburl: %s", url);
            m_pFrame->PlaceControl(rect.left, rect.top, rect.right, rect.bottom, u"WebDialog");
        }
    }
    m_pFrame->EnableControl(u"WebDialog", show);
    m_pFrame->EnableControl(u"WebBrowser", show);
    LogInfo(u"[Update][CUpdateUI::ShowWebDialogByConfig], Show=%d", showWeb);
}

void CUpdateUI::UpdateWebURLByConfig() {
    if (m_pFrame == nullptr) return;
    char16_t url[1024] = {};
    GetCommonConfigString(u"liveupdate", u"weburlupdated", url, 1024, u"");
    // A blank or missing URL leaves the browser on its current page.
    if (!IsBlankString(url)) m_pFrame->SetControlUrl(url, u"WebBrowser");
    LogInfo(u"[Update]CUpdateUI::UpdateWebURLByConfig], URL=[%s]", url);
}

void CUpdateUI::StopRefresh() {
    // It can be called more than once; without a running timer it does nothing.
    if (!m_bRefreshRunning) return;
    StopTimer();
    m_bRefreshRunning = false;
}
