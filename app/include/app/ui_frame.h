// CUIFrame, component 0x200000A (module type 6): owns the launcher's main window and shows,
// for each state of the flow, the step window (IUIComponent, app/ui_component.h) that serves
// it; hosts the frame plug-ins.
//
// At IModule::Initialize it advises itself on the flow (module type 1), brings up the main
// frame with the caption of prompt 921 ("${PROJECTNAME}" replaced; prompt 922 when empty),
// creates one step window per distinct identifier of [client] uimodules (the flow's list,
// identifiers in decimal or after "0x") and initialises each with the application and the
// main frame, loads the plug-ins, and shows the flow's current state. Each later state the
// flow announces is shown the same way; state 6, or a step window whose Start gives 0,
// finishes: IApplication::Quit(2). When the player closes the main window, the current
// step's window is asked (states 1, 2, 4, 5); when it agrees (or in any other state) the
// close code is reported as (9, code, 0) and the frame finishes: 1 in state 1, 3 in state 2,
// 2 in state 4, 4 in state 5, 5 in any other.
//
// Plug-ins: every section of "plugins\frame.ini", then of "plugins\custom.ini" (section
// names through the ini reader 113, in file order) names a library in its "dll" key,
// relative to the "plugins" folder. Each library's "VabCreateInstance" gives a plug-in
// object that is initialised with the main frame, hears OnStateChanged and OnShowState for
// each state shown, and is uninitialised, its library freed, when the frame is released. A
// "dll" value that climbs out of the plug-ins folder (a ".." part, a drive, a leading
// separator) is refused with a log line.
//
// Once the frame has begun finishing, further states and closes are ignored (no second close
// report or quit). At release it stops the step windows and releases them, unloads the
// plug-ins, tears the main frame down and stops listening to the flow, which outlives it.
//
// The main frame is an object embedded in the frame, made by a MainFrameMaker: the library's
// frame uses CreateMainFrame, tests hand in their own.
//
// Everything runs on the launcher's UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/flow.h"
#include "app/main_frame.h"
#include "app/module_impl.h"
#include "app/ui_component.h"
#include "framework/config_access.h"
#include "framework/helper_objects.h"
#include "framework/log_helper.h"
#include "plat/module.h"

struct IUIFrame : IModule {
    static constexpr ComponentId kComponentId = CID_UI_FRAME;

    // Slots 16 and 17: no behaviour (17 answers 0).
    virtual void Reserved16() = 0;
    virtual std::int32_t Reserved17() = 0;
    // Slot 18 is the class's release hook (Uninitialize), 19 GetRegistryPath, 20
    // PostEmptyMessage.

protected:
    ~IUIFrame() = default;
};

inline constexpr int kUIFrameSlotUninitialize = 18;
inline constexpr int kUIFrameSlotGetRegistryPath = 19;
inline constexpr int kUIFrameSlotPostEmptyMessage = 20;

// Close codes reported as (9, code, 0).
inline constexpr std::int32_t kCloseCodeFirstUpdate = 1;
inline constexpr std::int32_t kCloseCodeSecondUpdate = 2;
inline constexpr std::int32_t kCloseCodeLogin = 3;
inline constexpr std::int32_t kCloseCodeLaunch = 4;
inline constexpr std::int32_t kCloseCodeOther = 5;

// The quit code of a finished flow.
inline constexpr std::int32_t kFrameQuitCode = 2;

// Prompts of the main window's caption.
inline constexpr int kPromptFrameCaption = 921;
inline constexpr int kPromptFrameCaptionFallback = 922;

// The plug-in list files, in load order, and the plug-ins folder.
inline constexpr const char16_t* kPluginListFiles[] = {u"plugins\\frame.ini",
                                                       u"plugins\\custom.ini"};
inline constexpr char16_t kPluginFolder[] = u"plugins";

// The main window object the frame embeds: its IMainFrame (what step windows and plug-ins
// receive) and the application it is told of (an operation outside IMainFrame).
class IEmbeddedMainFrame {
public:
    virtual ~IEmbeddedMainFrame() = default;
    virtual IMainFrame* Frame() = 0;
    virtual void SetApplication(IApplication* app) = 0;
};

// Makes the main frame object; null when it cannot be made (the frame's Initialize then
// fails).
using MainFrameMaker = std::unique_ptr<IEmbeddedMainFrame> (*)();

// The library's main frame.
std::unique_ptr<IEmbeddedMainFrame> CreateMainFrame();

class CUIFrame final : public TModuleImpl<IUIFrame, CID_UI_FRAME>,
                       public IFlowSink,
                       public ICloseListener,
                       public TPathHelper,
                       public TStringHelper,
                       public TLogHelper {
public:
    CUIFrame() : CUIFrame(&CreateMainFrame) {}
    explicit CUIFrame(MainFrameMaker maker);
    ~CUIFrame() override;

    // ---- IModule -----------------------------------------------------------------------
    std::int32_t GetModuleType() override { return kModuleTypeUIFrame; }
    std::int32_t Initialize(IApplication* app) override;
    std::int32_t OnCommand(const void* packet, std::uint32_t size) override;
    void Stop() override {}

    // ---- IUIFrame ----------------------------------------------------------------------
    void Reserved16() override {}
    std::int32_t Reserved17() override;
    // Release hook: stops and releases the step windows, unloads the plug-ins, tears the
    // main frame down, stops listening to the flow. A second run finds nothing to do.
    std::int32_t Uninitialize() override;

    // ---- IFlowSink ---------------------------------------------------------------------
    std::int32_t GetVersion() override { return 1; }
    void OnStateChanged(std::int32_t state) override;

    // ---- ICloseListener ----------------------------------------------------------------
    void OnMainFrameClose() override;

    // For the host and tests.
    IMainFrame* MainFrame() const { return m_pMainFrame; }
    std::int32_t CurrentState() const { return m_nState; }
    bool Finishing() const { return m_nFinishing != 0; }
    const std::vector<std::pair<std::uint32_t, IUIComponent*>>& UIComponents() const {
        return m_components;
    }
    std::size_t PluginCount() const { return m_plugins.size(); }

private:
    std::int32_t InitMainFrame();
    std::int32_t LoadUIComponents();
    std::int32_t AddUIComponent(char16_t* entry);
    IUIComponent* GetUIComponent(std::int32_t state);
    std::int32_t ShowState(std::int32_t state);
    void Finish();

    void LoadPlugins();
    void LoadPluginList(const char16_t* file);
    std::int32_t LoadPlugin(const char16_t* listFile, const char16_t* section);
    void UnloadPlugins();

    CLiveUpdateConfig m_liveUpdateConfig;
    std::unique_ptr<IEmbeddedMainFrame> m_mainFrameObject;
    IMainFrame* m_pMainFrame = nullptr;
    bool m_bMainFrameUp = false;
    IApplication* m_pApp = nullptr;
    IFlow* m_pFlow = nullptr;
    IReportSink* m_pReportSink = nullptr;
    std::map<std::int32_t, std::uint32_t> m_stateMap;
    std::vector<std::pair<std::uint32_t, IUIComponent*>> m_components;
    std::vector<std::pair<IFramePlugin*, plat::HMODULE>> m_plugins;
    std::int32_t m_nState = 0;
    std::int32_t m_nFinishing = 0;
};
