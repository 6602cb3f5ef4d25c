/*
 * Runs the window side of the step flow: it builds one UI component per id listed in [client]
 * uimodules, starts the component mapped to the flow's current state, and quits when the flow
 * reaches its end state or the main frame is closed. Initialize subscribes to the flow, brings up
 * the main frame with its caption, loads components and plug-ins, and shows the first state;
 * OnStateChanged drives each later step. m_nFinishing is set by Finish and makes later state
 * changes and closes do nothing. Uninitialize, also run by the destructor, takes these steps down
 * again.
 */
#include "app/ui_frame.h"

#include "framework/bounded_string.h"
#include "framework/event_source.h"

namespace {

// Capacity of the step list, as the flow reads it.
constexpr int kFrameStepListCount = 260;
constexpr int kCaptionCount = 260;
constexpr char16_t kProjectNamePlaceholder[] = u"${PROJECTNAME}";

}  // namespace

CUIFrame::CUIFrame(MainFrameMaker maker) {
    if (maker != nullptr) m_mainFrameObject = maker();
    if (m_mainFrameObject != nullptr) m_pMainFrame = m_mainFrameObject->Frame();
}

CUIFrame::~CUIFrame() {
    Uninitialize();
}

std::int32_t CUIFrame::OnCommand(const void* /*packet*/, std::uint32_t /*size*/) {
    return 1;
}

std::int32_t CUIFrame::Reserved17() {
    VABEL_GUARDED_CALL(0);
    return 0;
}

std::int32_t CUIFrame::Initialize(IApplication* app) {
    VABEL_GUARDED_CALL(0);
    if (app == nullptr) return 0;
    m_pApp = app;
    IModule* flow = nullptr;
    if (app->GetModule(kModuleTypeFlow, &flow) != 0 && flow != nullptr) {
        m_pFlow = static_cast<IFlow*>(flow);
        EventSourceOf(m_pFlow)->Advise(static_cast<IFlowSink*>(this), 0);
    } else {
        LogError(u"[UIFrame][CUIFrame::Initialize]no flow module: no state to show");
    }
    m_pReportSink = app->GetReportSink();
    // Each step runs only if the one before succeeded; on a failure the flow subscription and
    // whatever was built stay until Uninitialize.
    std::int32_t result = InitMainFrame();
    if (result != 0) result = LoadUIComponents();
    if (result != 0) {
        LoadPlugins();
        // Without a flow there is no state to show, and the frame cannot run.
        m_nState = m_pFlow != nullptr ? m_pFlow->GetState() : 0;
        result = ShowState(m_nState);
    }
    return result;
}

std::int32_t CUIFrame::InitMainFrame() {
    if (m_pMainFrame == nullptr) {
        LogError(u"[UIFrame][CUIFrame::InitMainFrame]no main frame");
        return 0;
    }
    char16_t project[kCaptionCount] = {};
    CLiveUpdateConfig::GetTaskInfo(u"ProjectOption", u"projectname", project, kCaptionCount);
    char16_t caption[kCaptionCount] = {};
    {
        const char16_t* prompt = GetPromptText(kPromptFrameCaption);
        char16_t text[kPromptTextCapacity] = {};
        if (prompt != nullptr) StringCopy(text, kPromptTextCapacity, prompt);
        // Each placeholder is replaced, so a prompt "${PROJECTNAME} Launcher" with project X gives
        // "X Launcher"; the check below also tests the project name, since a name holding the
        // placeholder would still show it after a full replacement.
        StringReplaceAll(text, kProjectNamePlaceholder, project, caption, kCaptionCount);
        // The first replacement did not fit: no caption rather than a raw placeholder.
        if (StringFindNoCase(caption, kProjectNamePlaceholder) != nullptr &&
            StringFindNoCase(project, kProjectNamePlaceholder) == nullptr) {
            caption[0] = u'\0';
        }
    }
    if (caption[0] == u'\0') {
        const char16_t* fallback = GetPromptText(kPromptFrameCaptionFallback);
        if (fallback != nullptr) StringCopy(caption, kCaptionCount, fallback);
    }
    const std::int32_t r = m_pMainFrame->Initialize(caption, 0);
    // Marked up whatever Initialize returned, so Uninitialize always removes the close listener
    // and takes the main frame down.
    m_bMainFrameUp = true;
    m_mainFrameObject->SetApplication(m_pApp);
    m_pMainFrame->AddCloseListener(static_cast<ICloseListener*>(this));
    return r;
}

std::int32_t CUIFrame::LoadUIComponents() {
    char16_t list[kFrameStepListCount] = {};
    {
        CCommonConfigRef config;
        if (GetCommonConfigString(u"client", u"uimodules", list, kFrameStepListCount, u"") == 0 &&
            GetCommonConfigStore() != nullptr) {
            // As the flow does: a list that does not fit is refused whole.
            LogError(
                u"[UIFrame][CUIFrame::LoadUIComponents][client] uimodules does not fit in %d "
                u"characters: no step window",
                kFrameStepListCount - 1);
            return 0;
        }
    }
    if (list[0] == u'\0') StringCopy(list, kFrameStepListCount, kDefaultStepList);
    if (TrimSpaces(list, list, kFrameStepListCount) == 0) {
        LogInfo(u"Read Flow.dat fail!Use default config!");
        StringCopy(list, kFrameStepListCount, kDefaultStepList);
    }
    // Entries are cut in place at each ";"; loading stops at the first entry AddUIComponent
    // rejects, keeping the components made before it, and text after the last ";" is ignored.
    char16_t* cursor = list;
    for (;;) {
        char16_t* end = cursor;
        while (*end != u'\0' && *end != u';') ++end;
        if (*end != u';') break;
        *end = u'\0';
        if (AddUIComponent(cursor) == 0) break;
        cursor = end + 1;
    }
    // Succeeds when at least one component exists, even if a later entry stopped the loading.
    return m_components.empty() ? 0 : 1;
}

// Parses "state,id", so "2,0x1F" maps state 2 to id 0x1F; the id is read as hex whenever "0x"
// appears in it, in any case. A later entry for the same state replaces its id, and states naming
// one id share one component, created and initialized once.
std::int32_t CUIFrame::AddUIComponent(char16_t* entry) {
    if (entry == nullptr || entry[0] == u'\0') return 0;
    char16_t* comma = entry;
    while (*comma != u'\0' && *comma != u',') ++comma;
    if (*comma != u',') return 0;
    *comma = u'\0';
    const std::int32_t state = StringToInt(entry);
    *comma = u',';
    const char16_t* idText = comma + 1;
    const bool hex = StringFindNoCase(idText, u"0x") != nullptr;
    const std::uint32_t id = hex ? static_cast<std::uint32_t>(HexStringToInt(idText))
                                 : static_cast<std::uint32_t>(StringToLong(idText));
    if (state <= 0 || id == 0) return 0;
    m_stateMap[state] = id;
    for (const auto& [knownId, component] : m_components) {
        if (knownId == id) return 1;
    }
    IUIComponent* component = nullptr;
    if (CreateChildComponentById(&component, static_cast<ComponentId>(id), nullptr) == 0 ||
        component == nullptr) {
        LogError(
            u"[UIFrame][CUIFrame::AddUIComponent]component 0x%x of state %d cannot be "
            u"created",
            id, state);
        return 0;
    }
    // Listed before Initialize, so a component that fails to initialize is still stopped and
    // released by Uninitialize.
    m_components.emplace_back(id, component);
    return component->Initialize(m_pApp, m_pMainFrame) != 0 ? 1 : 0;
}

// Looks up the state's id, then the component with that id; the log line is written for any state
// without one.
IUIComponent* CUIFrame::GetUIComponent(std::int32_t state) {
    const auto mapped = m_stateMap.find(state);
    if (mapped != m_stateMap.end()) {
        for (const auto& [id, component] : m_components) {
            if (id == mapped->second) return component;
        }
    }
    LogError(u"CreateUIComponent %d fail!", state);
    return nullptr;
}

std::int32_t CUIFrame::ShowState(std::int32_t state) {
    if (state <= 0) return 0;
    IUIComponent* component = GetUIComponent(state);
    if (component == nullptr) return 0;
    // Over a copy: a plug-in may not change the list, but a state change may end the frame.
    const auto plugins = m_plugins;
    for (const auto& [plugin, module] : plugins) plugin->OnShowState(state, component);
    return component->Start();
}

void CUIFrame::OnStateChanged(std::int32_t state) {
    VABEL_GUARDED_CALL();
    if (m_nFinishing != 0) return;
    m_nState = state;
    if (state == kFlowStateEnd) {
        Finish();
        return;
    }
    // Plug-ins hear OnStateChanged here and OnShowState inside ShowState; a state with no
    // component skips both, ShowState fails and the frame finishes.
    if (IUIComponent* component = GetUIComponent(state)) {
        const auto plugins = m_plugins;
        for (const auto& [plugin, module] : plugins) plugin->OnStateChanged(state, component);
    }
    if (ShowState(state) == 0 && m_nFinishing == 0) Finish();
}

void CUIFrame::Finish() {
    // Set before quitting, so a state change or close arriving while the quit runs is ignored.
    m_nFinishing = 1;
    if (m_pApp != nullptr) {
        m_pApp->Quit(kFrameQuitCode);
    } else {
        plat::PostQuitMessage(0);
    }
}

void CUIFrame::OnMainFrameClose() {
    VABEL_GUARDED_CALL();
    // The quit is on its way: a second close must not report or quit again.
    if (m_nFinishing != 0) {
        LogInfo(
            u"[UIFrame][CUIFrame::OnMainFrameClose]the launcher is already finishing: "
            u"close ignored");
        return;
    }
    std::int32_t code = kCloseCodeOther;
    // Only states 1, 2, 4 and 5 get their own close code, and only their component is asked before
    // closing; in any other state the close is reported and done at once.
    switch (m_nState) {
        case 1:
            code = kCloseCodeFirstUpdate;
            break;
        case 2:
            code = kCloseCodeLogin;
            break;
        case 4:
            code = kCloseCodeSecondUpdate;
            break;
        case 5:
            code = kCloseCodeLaunch;
            break;
        default:
            break;
    }
    if (code != kCloseCodeOther) {
        IUIComponent* component = GetUIComponent(m_nState);
        // No component, or one that declines, cancels the close with nothing reported.
        if (component == nullptr || component->CanClose() == 0) return;
        // The question may have run a modal loop in which the frame began finishing.
        if (m_nFinishing != 0) return;
    }
    if (m_pReportSink != nullptr) m_pReportSink->ReportValue(kReportCloseCode, code, 0);
    Finish();
}

// Each step checks what is still up, so a second call finds no flow subscription, components or
// main frame left to undo.
std::int32_t CUIFrame::Uninitialize() {
    // The flow outlives the frame (modules are released newest first): it must not call a
    // frame that is gone.
    if (m_pFlow != nullptr) {
        EventSourceOf(m_pFlow)->Unadvise(static_cast<IFlowSink*>(this));
        m_pFlow = nullptr;
    }
    // Moved out first, so while components stop GetUIComponent finds nothing; they are stopped and
    // released in the order they were created.
    auto components = std::move(m_components);
    m_components.clear();
    m_stateMap.clear();
    for (auto& [id, component] : components) {
        component->Stop();
        ReleaseChildComponent(&component);
    }
    UnloadPlugins();
    if (m_bMainFrameUp && m_pMainFrame != nullptr) {
        m_bMainFrameUp = false;
        m_pMainFrame->RemoveCloseListener(static_cast<ICloseListener*>(this));
        m_pMainFrame->Uninitialize();
    }
    m_pApp = nullptr;
    m_pReportSink = nullptr;
    return 0;
}
