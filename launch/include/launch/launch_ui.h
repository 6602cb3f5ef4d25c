// CLaunchUI: the launch window (component 0x200000B), the last step of the flow. It checks the
// game's files, hands a broken installation to the repair tool, optionally waits for the main
// window's web page, runs the start sequence (Launch: login data, server list, executable,
// exit event, command line, net-bar signature, the game launcher, the game's shared-memory
// block, the pid hand-off) and turns the game launcher's exit report into reports and a flow
// input.
//
// Other modules reach it by position (ILaunchUI). Everything runs on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/game_info.h"
#include "app/login_records.h"
#include "app/ui_component.h"
#include "framework/component_impl.h"
#include "framework/component_timer.h"
#include "framework/event_source.h"
#include "framework/helper_set.h"
#include "framework/sink.h"
#include "framework/state_machine.h"
#include "framework/timer_service.h"
#include "framework/vabel_ptr.h"
#include "launch/game_block.h"
#include "launch/game_launcher.h"

struct IMainFrame;
struct IUIWindow;
struct ICheckClient;

// The object of ILaunchUI::SetExitCallback: its first operation receives the exit flags.
struct ILaunchExitCallback {
    virtual void OnGameExit(std::int32_t flags) = 0;

protected:
    ~ILaunchExitCallback() = default;
};

// Launch results.
inline constexpr std::int32_t kLaunchNone = 0;  // also: failed
inline constexpr std::int32_t kLaunchStarted = 1;
inline constexpr std::int32_t kLaunchExeMissing = 2;
inline constexpr std::int32_t kLaunchRunning = 3;  // the web-page wait began

// The net-bar library and its export.
inline constexpr char16_t kNetBarLibrary[] = u"Vabel\\iigw_client_api.dll";
inline constexpr char kNetBarExport[] = "INFOGW_api_req_netbar_lv";
using PFN_NetBarRequest = int (*)(int netBarId, std::uint32_t accountNumber, const char16_t* text,
                                  const void* input, int inputLength, void* signature,
                                  int* signatureLength, char* errorText, int errorSize);
inline constexpr int kNetBarErrorSize = 512;
inline constexpr int kNetBarInputSize = 1024;

// Capacities in characters, terminator included.
inline constexpr int kLaunchPathCount = 260;
inline constexpr int kLaunchTextCount = 520;
// [client] commandline keeps at most this many characters.
inline constexpr int kExtraArgumentsMax = 519;

// A step window: the UI frame holds it as its IUIComponent (slots 8 to 12).
struct ILaunchUI : IUIComponent {
    static constexpr ComponentId kComponentId = CID_LAUNCH_UI;

    // Slot 13: the file check and what follows it.
    virtual void CheckAndLaunch() = 0;
    // Slot 14: kLaunchNone, kLaunchStarted, kLaunchExeMissing or kLaunchRunning.
    virtual std::int32_t GetLaunchResult() = 0;
    // Slot 15: keeps the object told of the game's exit (null: none).
    virtual void SetExitCallback(ILaunchExitCallback* callback) = 0;
    // Slot 16: the net-bar input used without a frame: copied when bytes are given and
    // 0 < length <= 1024.
    virtual void SetNetBarData(const void* bytes, std::uint32_t length) = 0;
    // Slot 17 is StopLauncher, the class's release hook; 18 GetRegistryPath; 19 Reserved19;
    // 20 FireLaunchStep.

protected:
    ~ILaunchUI() = default;
};

inline constexpr int kLaunchUISlotStopLauncher = 17;
inline constexpr int kLaunchUISlotGetRegistryPath = 18;
inline constexpr int kLaunchUISlotReserved19 = 19;
inline constexpr int kLaunchUISlotFireLaunchStep = 20;

// The launch window's slots after the component's template slots.
template <class TInterface, ComponentId kComponentId>
class TLaunchUISlots : public TComponentSlots<TInterface, kComponentId> {
public:
    explicit TLaunchUISlots(ComponentLifetime lifetime)
        : TComponentSlots<TInterface, kComponentId>(lifetime) {}

    // Slot 19: 1.
    virtual std::int32_t Reserved19(std::int32_t, std::int32_t) { return 1; }
    // Slot 20: feeds input 1 to the two-step machine.
    virtual void FireLaunchStep() = 0;

protected:
    ~TLaunchUISlots() = default;
};

// The component base the event-source layer stands on: the holder over the window's slots.
template <class TInterface, ComponentId kComponentId>
class TLaunchUIImpl : public TComponentWithHolder<TLaunchUISlots<TInterface, kComponentId>> {
public:
    explicit TLaunchUIImpl(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : TComponentWithHolder<TLaunchUISlots<TInterface, kComponentId>>(lifetime) {}
};

// The window raises no events of its own; its event source still takes listeners, as every
// step window's does, so a module asking for it reaches the right table.
class CLaunchUI : public TEventSource<ILaunchUI, ISink, CID_LAUNCH_UI, TLaunchUIImpl>,
                  public IGameLauncherSink,
                  public CHelperSet,
                  public CTimerHelper<CLaunchUI>,
                  public IIntervalTimerSink,
                  public TStateMachine<CLaunchUI> {
public:
    CLaunchUI();
    ~CLaunchUI() override;

    // ---- ILaunchUI
    std::int32_t GetUIType() override { return 0; }
    std::int32_t Initialize(IApplication* host, IMainFrame* frame) override;
    std::int32_t Start() override;
    void Stop() override {}
    std::int32_t CanClose() override { return 1; }
    void CheckAndLaunch() override;
    std::int32_t GetLaunchResult() override { return m_launchResult; }
    void SetExitCallback(ILaunchExitCallback* callback) override { m_pExitCallback = callback; }
    void SetNetBarData(const void* bytes, std::uint32_t length) override;
    std::int32_t Uninitialize() override;  // StopLauncher
    void FireLaunchStep() override;

    // ---- the sinks' version (the component's and the repair watch's): 1
    std::int32_t GetVersion() override { return 1; }
    // ---- IIntervalTimerSink: the repair watch's tick (channel B of the timer helper is
    // not used, so its tick is this one too)
    void OnTimer(std::int32_t id) override;

    // ---- IGameLauncherSink
    void OnGameExit(std::int32_t flags, const char16_t* reportA, const char16_t* reportB,
                    std::int32_t crossResult) override;

    // ---- the check, the repair and the web-page wait
    void StartCheck();
    // 1 when the file check finds the game broken.
    std::int32_t IsGameBroken();
    void LaunchRepairClient();
    void WaitWebPageThenLaunch();
    std::int32_t GetAutoRepairResult();

    // ---- the start sequence and its parts
    void Launch(std::int32_t ignored);
    // Refreshes the login data, server list, command strings and proxy configuration.
    std::int32_t GetLoginInfo();
    // The game executable of the chosen server's product line into m_gameExePath.
    void GetGameExePath();
    // The exit event's name into out[count]; 0 for a null out or count below 1.
    std::int32_t CreateExitEvent(char16_t* out, std::int32_t count);
    // The net-bar signature into out; *length in: its size, out: the signature's length
    // (0 when there is none).
    void GetKXInformation(std::uint8_t* out, std::int32_t* length);
    // The branch's version file: Version into version[versionCount], VersionDemoStr into
    // demo[demoCount]. The result of the last read (the demo text).
    std::int32_t GetLocalVersion(char16_t* demo, std::int32_t demoCount, char16_t* version,
                                 std::int32_t versionCount, std::int32_t branch);
    // Starts [client] predownload with "-m <text>"; reports (14, result).
    std::int32_t StartPreDownload(const char16_t* text);
    std::int32_t GetNotifyExitTimeout();
    // Writes the game's shared-memory block for `pid`; 1 on success.
    std::int32_t WriteSharedMemory(const std::uint8_t* signature, std::int32_t length,
                                   std::uint32_t pid);
    // The game's whole command line as the start sequence builds it.
    std::u16string BuildCommandLine() const;

    // ---- for tests
    const char16_t* GetGameExePathText() const { return m_gameExePath; }
    const char16_t* GetReceiverName() const { return m_receiverName; }
    const char16_t* GetWindowTitle() const { return m_windowTitle; }
    CGameLauncher* GetLauncher() const { return m_pLauncher; }
    std::int32_t GetBranchNumber() const { return m_branch; }
    std::int32_t GetNetBarLength() const { return m_netBarLength; }
    std::uint32_t GetGamePid() const { return m_gamePid; }
    void SetWebWaitRan(bool ran) { m_bWebWaitRan = ran; }

    IUIWindow* GetUIWindow() const { return m_pUIWindow; }

private:
    std::int32_t ReadConfiguration();
    void LoadLayout();
    void ReleaseUIWindow();
    void RepairFailed();
    void SetRepairWatch(std::int32_t intervalMs);
    // The watch's check: a tool that has ended gives its result; one still running is
    // watched again when `mayWait`, else it counts as a failed repair.
    void CheckRepairTool(bool mayWait);
    const char16_t* LoginQPath();
    void Report(std::int32_t id, std::int32_t value);
    void FeedFlow(std::int32_t input);
    IModule* Module(std::int32_t type);
    void StopAndDeleteLauncher();
    void ShowBox(std::int32_t textCode, std::int32_t captionCode, const char16_t* argument);
    // Prompt `code` formatted with `argument` into text[count]; a prompt whose conversions
    // do not take the argument is logged and used as written.
    template <class TArgument>
    void FormatPrompt(std::int32_t code, char16_t* text, int count, const TArgument& argument);
    std::u16string ComposeVersionText();

    // Escape on the window closes nothing: its one dialog is all of the launcher on the
    // screen while the game starts. Other closes keep their meaning.
    class CEscapeKeeper final : public CControlEventSink {
    public:
        std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;
    };

    IApplication* m_pHost = nullptr;
    IMainFrame* m_pFrame = nullptr;
    ILaunchExitCallback* m_pExitCallback = nullptr;
    IReportSink* m_pReportSink = nullptr;
    CGameLauncher* m_pLauncher = nullptr;
    LoginInfo m_loginInfo{};
    LoginExtraInfo m_loginExtraInfo{};
    std::unique_ptr<ServerBlock> m_servers;
    char16_t m_gameExePath[kLaunchPathCount] = {};
    // [client] name as configured: every launch finds the executable from it.
    char16_t m_configuredExeName[kLaunchPathCount] = {};
    char16_t m_workPath[kLaunchPathCount] = {};
    char16_t m_extraArguments[kLaunchTextCount] = {};
    char16_t m_windowTitle[kLaunchPathCount] = {};
    char16_t m_receiverName[kReceiverNameCount] = {};
    char16_t m_hostModulePath[kLaunchTextCount] = {};
    char16_t m_commandStrings[kCommandStringsCount] = {};
    std::int32_t m_showFlag = 0;
    std::int32_t m_exitTimeoutMs = 0;
    ProxyConfig m_proxyConfig{};
    std::int32_t m_bProxyConfig = 0;
    std::int32_t m_bWebConfigured = 0;
    std::int32_t m_webTimeoutMs = 3000;
    bool m_bWebWaitRan = false;
    std::uint32_t m_serviceId = 0;
    std::uint8_t m_netBarSignature[kNetBarSignatureSize] = {};
    std::int32_t m_netBarLength = kNetBarSignatureSize;
    std::int32_t m_launchResult = kLaunchNone;
    std::uint8_t m_netBarInput[kNetBarInputSize] = {};
    std::int32_t m_netBarInputLength = 0;
    std::int32_t m_branch = 1;
    std::int32_t m_ispValue = 0;
    std::int32_t m_forcedCheck = 0;
    std::int32_t m_checkWanted = 0;
    char16_t m_listUrl[256] = {};
    char16_t m_listMd5[128] = {};
    char16_t m_repairUrl[256] = {};
    char16_t m_repairMd5[128] = {};
    plat::HANDLE m_hRepairProcess = nullptr;
    std::int32_t m_repairFinished = 0;
    IUIWindow* m_pUIWindow = nullptr;
    std::int32_t m_rootId = 0;  // the window's dialog, which the keeper below guards
    CEscapeKeeper m_escapeKeeper;
    IWatchTimer* m_pWatchTimer = nullptr;
    // The file check is the factory's one shared component: given back to the factory, which
    // keeps it for the update core, never destroyed here.
    std::unique_ptr<TVabelPtr<ICheckClient>> m_checkClient;
    ICheckClient* m_pCheckClient = nullptr;
    char16_t m_loginQPath[kLaunchTextCount] = {};
    plat::HANDLE m_hExitEvent = nullptr;
    std::uint32_t m_gamePid = 0;
    // The launcher reported the game's end (OnGameExit ran): set during a start whose watch
    // could not begin, so the start writes no block for a game nobody watches.
    bool m_bGameEndReported = false;
    CCommonConfigRef m_commonConfig;
    CLiveUpdateConfig m_liveUpdateConfig;
};
