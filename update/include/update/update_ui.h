// CUpdateUI, component 0x200000C: the update window of flow states 1 and 4. It loads
// "Container_Update.tpf" into the main frame's "A_Container", drives the update core (module
// type 3) through IUpdate, takes the core's callbacks as its IUpdateEventSink, shows the
// progress of the engine's version records (update_progress.h), the fail and success views,
// the repair and update questions, and moves the flow forward (input 1) or back to the login
// step (input 2). Listeners (IUpdateUIListener, on the event-source interface) may veto its
// default steps.
//
// Main interface positions: 0-7 IComponent, 8-12 IUIComponent, 13 EngineCommand11, 14 the
// success step (Reserved14), 15 VersionUpdateInfo, 16
// ShowMessage, 17 Uninitialize, 18 GetRegistryPath, 19 GetProxyButtonId, 20
// SetShowProxyButton, 21 GetLocalVersion, 22 StartUpdate.
//
// Everything runs on the launcher's UI thread; a message box's nested loop may bring timer
// ticks and core callbacks in the middle of a handler.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/ui_component.h"
#include "app/ui_window.h"
#include "framework/component_impl.h"
#include "framework/component_timer.h"
#include "framework/config_access.h"
#include "framework/event_source.h"
#include "framework/report_sink.h"
#include "framework/sink.h"
#include "update/download_engine.h"
#include "update/live_update_info.h"
#include "update/update_event_sink.h"
#include "update/update_progress.h"

// Listeners of the update window, called by position. Operations with `allow` find it 1; a
// listener that sets 0 suppresses the window's default step. Positions 8 and 16 are never
// called.
struct IUpdateUIListener : ISink {
    virtual void OnQueryContinue(std::int32_t* allow) = 0;                           // 1
    virtual void BeforeResultView(std::int32_t* allow, IUIWindow* window) = 0;       // 2
    virtual void AfterResultView(IUIWindow* window) = 0;                             // 3
    virtual void BeforeEngineStartedView(std::int32_t* allow, IUIWindow* window) = 0;  // 4
    virtual void AfterEngineStartedView(IUIWindow* window) = 0;                      // 5
    virtual void BeforeProgressView(std::int32_t* allow, IUIWindow* window) = 0;     // 6
    virtual void BeforeStartUpdate(std::int32_t* allow, IUIWindow* window) = 0;      // 7
    virtual void Reserved8() = 0;                                                    // 8
    virtual void BeforeFinish(std::int32_t* allow, IUIWindow* window) = 0;           // 9
    virtual void BeforeVersionInfo(std::int32_t* allow, IUIWindow* window,
                                   const VersionUpdateInfo* record) = 0;             // 10
    virtual void BeforeProgressBars(std::int32_t* allow, IUIWindow* window) = 0;     // 11
    virtual void AfterProgressView(std::int32_t* allow, IUIWindow* window) = 0;      // 12
    virtual void OnProgress(std::int32_t a, IUIWindow* window, std::int32_t b) = 0;  // 13
    virtual void BeforeClick(std::int32_t* allow, IUIWindow* window,
                             std::int32_t controlId) = 0;                            // 14
    virtual void AfterClick(IUIWindow* window, std::int32_t controlId) = 0;          // 15
    virtual void Reserved16() = 0;                                                   // 16

protected:
    ~IUpdateUIListener() = default;
};

// A listener that does nothing; users override what they watch.
class CUpdateUIListener : public IUpdateUIListener {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnQueryContinue(std::int32_t*) override {}
    void BeforeResultView(std::int32_t*, IUIWindow*) override {}
    void AfterResultView(IUIWindow*) override {}
    void BeforeEngineStartedView(std::int32_t*, IUIWindow*) override {}
    void AfterEngineStartedView(IUIWindow*) override {}
    void BeforeProgressView(std::int32_t*, IUIWindow*) override {}
    void BeforeStartUpdate(std::int32_t*, IUIWindow*) override {}
    void Reserved8() override {}
    void BeforeFinish(std::int32_t*, IUIWindow*) override {}
    void BeforeVersionInfo(std::int32_t*, IUIWindow*, const VersionUpdateInfo*) override {}
    void BeforeProgressBars(std::int32_t*, IUIWindow*) override {}
    void AfterProgressView(std::int32_t*, IUIWindow*) override {}
    void OnProgress(std::int32_t, IUIWindow*, std::int32_t) override {}
    void BeforeClick(std::int32_t*, IUIWindow*, std::int32_t) override {}
    void AfterClick(IUIWindow*, std::int32_t) override {}
    void Reserved16() override {}

protected:
    ~CUpdateUIListener() = default;
};

struct IUpdateUI : IUIComponent {
    // 13: the core's engine command 11 (when the core is known); 1, 0 when refused.
    virtual std::int32_t EngineCommand11() = 0;
    // 14: the success step.
    virtual void Reserved14() = 0;
    // 15: shows one version record of the engine; 1.
    virtual std::int32_t VersionUpdateInfo(const ::VersionUpdateInfo* record) = 0;
    // 16: an OK/Cancel box with `text` and prompt 905; the answer is not used.
    virtual void ShowMessage(const char16_t* text) = 0;

protected:
    ~IUpdateUI() = default;
};

// The update window's own slots after the template's Uninitialize and GetRegistryPath.
template <class TInterface, ComponentId kComponentId>
class TUpdateUISlots : public TComponentSlots<TInterface, kComponentId> {
public:
    explicit TUpdateUISlots(ComponentLifetime lifetime)
        : TComponentSlots<TInterface, kComponentId>(lifetime) {}
    virtual std::int32_t GetProxyButtonId() = 0;                                  // 19
    virtual void SetShowProxyButton(std::int32_t show) = 0;                       // 20
    virtual std::int32_t GetLocalVersion(char16_t* out, std::int32_t count,
                                         bool demo) = 0;                          // 21
    virtual std::int32_t StartUpdate(std::int32_t mode) = 0;                      // 22

protected:
    ~TUpdateUISlots() = default;
};

template <class TInterface, ComponentId kComponentId>
class TUpdateUIImpl : public TComponentWithHolder<TUpdateUISlots<TInterface, kComponentId>> {
public:
    explicit TUpdateUIImpl(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : TComponentWithHolder<TUpdateUISlots<TInterface, kComponentId>>(lifetime) {}
};

inline constexpr int kUpdateUISlotUninitialize = 17;
inline constexpr int kUpdateUISlotGetRegistryPath = 18;
inline constexpr int kUpdateUISlotGetProxyButtonId = 19;
inline constexpr int kUpdateUISlotStartUpdate = 22;

// The refresh of the progress texts while a run goes.
inline constexpr std::int32_t kUpdateUIRefreshMs = 2000;
// Codes the window treats apart.
inline constexpr std::int32_t ERR_BACK_TO_LOGIN = 0x2C0001CE;
// Quit codes: the connecting dialog closed, the repair tool took over.
inline constexpr std::int32_t kUpdateUIQuitClosed = 101;
inline constexpr std::int32_t kUpdateUIQuitWhileConnecting = 102;
inline constexpr std::int32_t kUpdateUIQuitRepair = 10;

// The prompt of a branch error code (100-106), 0x2C0001E9 for any other.
std::int32_t MapBranchErrorToPrompt(std::int32_t code);

class CUpdateUI final
    : public TEventSource<IUpdateUI, IUpdateUIListener, CID_UPDATE_UI, TUpdateUIImpl>,
      public CControlEventSink,
      public IUpdateEventSink,
      public CTimerHelper<CUpdateUI> {
public:
    CUpdateUI();
    ~CUpdateUI() override;

    // ---- IUIComponent
    std::int32_t GetUIType() override { return 1; }
    std::int32_t Initialize(IApplication* host, IMainFrame* frame) override;
    std::int32_t Start() override;
    void Stop() override {}
    std::int32_t CanClose() override;
    void Reserved14() override { ShowUpdateSuccess(); }
    // ---- IUpdateUI
    std::int32_t VersionUpdateInfo(const ::VersionUpdateInfo* record) override;
    void ShowMessage(const char16_t* text) override;
    std::int32_t Uninitialize() override;
    std::int32_t GetProxyButtonId() override { return m_nProxyButton; }
    void SetShowProxyButton(std::int32_t show) override { m_nShowProxyButton = show; }
    std::int32_t GetLocalVersion(char16_t* out, std::int32_t count, bool demo) override;
    std::int32_t StartUpdate(std::int32_t mode) override;

    // Position 13: forwards to the core.
    std::int32_t EngineCommand11() override;
    // Position 14: the end of a successful update step.
    void ShowUpdateSuccess();

    // ---- IControlEventSink (the main window's controls)
    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;

    // The connecting window: a window of its own (component 186) on "Dlg_Connecting.tpf".
    // Releases the previous one, loads the layout and, on success, keeps the ids of
    // "BtnCloseTips" and of the root and registers for each that is non-zero. The load's
    // result (the root id, or 0). Nothing in the update flow opens it.
    std::int32_t OpenConnectingWindow();

    // ---- IUpdateEventSink
    std::int32_t Reserved0() override { return 1; }
    std::int32_t GetUpdateMode() override { return m_nUpdateMode; }
    void OnUpdateFinished() override;
    void OnUpdateFail(std::int32_t code) override;
    std::int32_t OnNeedRepairClient(const char16_t* arguments, std::int32_t code) override;
    void OnUpdateSuccess() override;
    void OnNeedUpdate() override;
    void OnUpdateNotify(const ::VersionUpdateInfo* record) override;
    void OnRepairProgress(std::int32_t finished, std::int32_t percent) override;
    void OnEngineStarted() override;
    void OnEngineStopped() override;
    void OnQueryContinue(std::int32_t* allow) override;
    void AllowPreDownload(std::int32_t, std::int32_t*) override {}
    void OnProgress(std::int32_t a, std::int32_t b) override;
    void OnVersionList() override;
    void TaskStrategyAdvise(std::int32_t value, std::int32_t* out) override;
    void OnShowUpdateSuccess() override;
    void SetEngineFlag(std::int32_t value) override { m_nEngineFlag = value; }
    void OnSelfUpdate() override;

    // The refresh tick (every kUpdateUIRefreshMs while the timer runs).
    void OnRefresh(std::int32_t param);

    // Read-only views for tests.
    const UpdateProgress& Progress() const { return m_progress; }
    std::int32_t WorldId() const { return m_nWorldId; }
    std::int32_t ReportChannel() const { return m_nReportChannel; }
    bool RefreshRunning() const { return m_bRefreshRunning; }
    std::int32_t EngineFlag() const { return m_nEngineFlag; }
    IUIWindow* ConnectingWindow() const { return m_pConnectingWindow; }
    std::int32_t CloseTipsButtonId() const { return m_nCloseTipsButton; }
    std::int32_t ConnectingRootId() const { return m_nConnectingRoot; }

    // Helpers of the views, public for the tests of the window.
    void ShowResultView(std::int32_t showUpdate, std::int32_t errorCode);
    void ShowBranchErrors();
    void ShowStartError(const UpdateStartResult& result);

private:
    // The connecting window's events. Its control ids repeat those of the main window (both
    // number from 1), so they come through a sink of their own and are never taken for a
    // main window's button.
    class CConnectingSink final : public CControlEventSink {
    public:
        explicit CConnectingSink(CUpdateUI* owner) : m_pOwner(owner) {}
        std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;

    private:
        CUpdateUI* m_pOwner;
    };

    // Events of either window; `connecting` says which one the id belongs to.
    std::int32_t OnControlEvent(std::int32_t controlId, IPropertySet* args, bool connecting);
    void OnCloseTipsClicked();
    // Unregisters from the connecting window and releases it; its ids become 0.
    void ReleaseConnectingWindow();

    // Views.
    IUIControl* Control(const char16_t* name);
    IUIControl* FindControlInTree(const char16_t* name);
    void ShowControl(const char16_t* name, std::int32_t show);
    void ShowBracketed(IUIControl* control, std::int32_t show);
    void SetControlEnabled(const char16_t* name, std::int32_t enable);
    void SetCancelRetry(std::int32_t cancelShown);
    void EnableCheckClientButton(std::int32_t enable);
    void ShowConnecting(std::int32_t show);
    void ShowRepairLoading(std::int32_t show, std::int32_t percent);
    IUIControl* SubDialog(const char16_t* name, const char16_t* layout);
    void ShowWebDialog(std::int32_t show);
    void ShowWebDialogByConfig(std::int32_t show);
    void UpdateWebURLByConfig();
    void ShowVersionTexts();
    void ResetView();
    // Writes every template of the panel with what is known before any progress (the local
    // version, zero sizes, the project name), so no "${...}" is ever shown.
    void FillTemplates();
    IUIControl* OwnControl(const char16_t* name);
    void SetBar(const char16_t* name, std::int32_t show, std::int32_t pos, bool reset);
    // Renders each text of the container from its layout template. A text none of whose
    // placeholders has a value (null or empty) is left as it is; in a text that is set, a
    // placeholder without a value is a blank. `firstFill` sets every text that has a
    // placeholder, so none is ever shown raw.
    void ApplyPlaceholders(const char16_t* container, const char16_t* const* values,
                           bool firstFill = false);
    void ApplyPlaceholdersTo(IUIControl* control, const char16_t* const* names,
                             const char16_t* const* values, int count, bool firstFill = false);
    void ShowBars();
    void ShowPhaseView(const ::VersionUpdateInfo& record);
    bool Waits() const;
    void StopRefresh();

    // Flow.
    void FeedFlow(std::int32_t input);
    std::int32_t FlowState();
    void FinishStep();

    // Buttons.
    void OnCancelClicked();
    void OnRepairClicked();

    // Reports.
    void Report(std::int32_t id, std::int32_t value, std::int32_t channel);

    IApplication* m_pHost = nullptr;
    IUIWindow* m_pMainWindow = nullptr;
    IUpdate* m_pUpdate = nullptr;
    IMainFrame* m_pFrame = nullptr;
    IUIControl* m_pContainer = nullptr;
    IReportSink* m_pReportSink = nullptr;
    std::int32_t m_nWorldId = 0;
    std::int32_t m_nProgressShown = 0;
    std::int32_t m_nWaitAfterUpdate = 0;
    std::int32_t m_nWaitAfterCommonUpdate = 0;
    std::int32_t m_nShowProxyButton = 1;
    std::int32_t m_nEngineFlag = 0;
    IUIWindow* m_pConnectingWindow = nullptr;
    std::int32_t m_nUpdateMode = 0;
    std::int32_t m_nClosingAsked = 0;
    std::int32_t m_nPromptOpen = 0;
    std::int32_t m_nCancelButton = 0;
    std::int32_t m_nCheckClientButton = 0;
    std::uint16_t m_nCloseTipsButton = 0;
    std::int32_t m_nConnectingRoot = 0;
    std::int32_t m_nRetryButton = 0;
    std::int32_t m_nStartGameButton = 0;
    std::int32_t m_nReturnButton = 0;
    std::int32_t m_nRepairButton = 0;
    std::int32_t m_nCloseButton = 0;
    std::int32_t m_nProxyButton = 0;
    std::int32_t m_nMusicCheckBox = 0;
    std::int32_t m_nLayoutId = 0;
    std::uint32_t m_nUserNumber = 0;
    std::int32_t m_nMainBranch = 100;
    std::int32_t m_nReportChannel = 1;
    bool m_bRefreshRunning = false;
    UpdateProgress m_progress;
    std::map<std::u16string, std::u16string> m_targetVersions;
    std::map<std::u16string, std::u16string> m_versionLists;
    CCommonConfigRef m_commonConfig;
    CLiveUpdateInfo m_info;
    TVabelPtr<IKdrmMessageBox> m_messageBox;
    CConnectingSink m_connectingSink{this};
};
