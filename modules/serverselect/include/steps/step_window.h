// TStepWindow: the base of the step windows this build's modules offer in place of the
// launcher's own (the server-selection step, and the demo's stand-ins for the update, login
// and launch windows). Each is a component of its module serving IUIComponent: Start asks
// for a run on the UI thread's loop (a message to a message-only window of its own, so the
// frame's state change returns first and runs never nest); the run loads the step's layout
// into a window of the layout engine (component 186), lets the derived class fill it, runs
// it modally (the main window shown behind it) and gives the flow (IApplication::GetModule(1)) the
// input that the button which ended it stands for: "Button_Next" 1, "Button_Back" 2,
// "Button_GiveUp" 0. Escape is the player stepping back: it does what "Button_Back" does
// while that is shown and enabled, else nothing, and never closes the window. A run closed
// another way (the window's close, a quit) feeds nothing: the step window stands for the main
// window's content, so its close is taken as the player closing the launcher, and the main
// window is asked to close (the UI frame then asks the step and finishes).
//
// A derived class names its layout and may fill the window before the run (Prepare), refuse
// an ending (Accept), act on the input chosen (OnEnded), and let another control end the run
// for something done between it and a new run (EndsForAnotherRun, BetweenRuns). Everything runs on
// the UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/dialog_place.h"
#include "app/flow.h"
#include "app/main_frame.h"
#include "app/ui_component.h"
#include "app/ui_window.h"
#include "app/window_handle.h"
#include "framework/component_impl.h"
#include "framework/property_set.h"
#include "framework/sink.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/window.h"
#include "plat/window_geometry.h"

inline constexpr char16_t kStepNextButton[] = u"Button_Next";
inline constexpr char16_t kStepBackButton[] = u"Button_Back";
inline constexpr char16_t kStepGiveUpButton[] = u"Button_GiveUp";
inline constexpr std::uint32_t kStepRunMessage = plat::WM_APP + 0x51;

template <ComponentId kId>
class TStepWindow : public TComponentImpl<IStepUIComponent, kId>, public CControlEventSink {
public:
    // ---- IUIComponent
    std::int32_t GetUIType() override { return 1; }
    std::int32_t Initialize(IApplication* host, IMainFrame* frame) override {
        VABEL_GUARDED_CALL(0);
        m_pHost = host;
        m_pFrame = frame;
        return CreateRunWindow() ? 1 : 0;
    }
    std::int32_t Start() override {
        VABEL_GUARDED_CALL(0);
        ++m_nStarts;
        if (m_hRunWindow == 0) return 0;
        // The step takes over the main window, which the frame brings up hidden.
        if (m_pFrame != nullptr) m_pFrame->ShowMainWindow(1);
        return plat::PostMessage(m_hRunWindow, kStepRunMessage, 0, 0) ? 1 : 0;
    }
    void Stop() override {
        VABEL_GUARDED_CALL();
        DestroyRunWindow();
    }
    std::int32_t CanClose() override { return 1; }
    void Reserved13() override {}
    void Reserved14() override {}
    std::int32_t Uninitialize() override {
        DestroyRunWindow();
        ReleaseLayout();
        m_pHost = nullptr;
        m_pFrame = nullptr;
        return 0;
    }

    // ---- CControlEventSink
    std::int32_t GetVersion() override { return 1; }
    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override {
        if (args == nullptr) return 0;
        const std::int32_t event = args->GetInt(UIK_EVENT, 0);
        if (event == EI_DIALOG_CLOSE) return OnClose(controlId, args);
        if (event != EI_CLICK) return 0;
        std::int32_t input = -1;
        if (controlId != 0 && controlId == m_nNextId) input = kFlowInputForward;
        if (controlId != 0 && controlId == m_nBackId) input = kFlowInputBack;
        if (controlId != 0 && controlId == m_nGiveUpId) input = kFlowInputGiveUp;
        if (input < 0) {
            if (m_pDialog != nullptr && EndsForAnotherRun(controlId)) {
                m_nLastClick = controlId;
                m_pDialog->EndModal(kEndedForAnotherRun);
                return 1;
            }
            return 0;
        }
        return EndWith(input) ? 1 : 0;
    }

    std::int32_t Starts() const { return m_nStarts; }

protected:
    // The layout file of the step ("Dlg_X.tpf", found in "ui\layout").
    virtual const char16_t* LayoutFile() = 0;
    // Fills the window before the run; false ends the run without input.
    virtual bool Prepare(IUIWindow* /*window*/) { return true; }
    // Whether the button standing for `input` may end the run now.
    virtual bool Accept(std::int32_t /*input*/) { return true; }
    // The run ended with `input` (before it reaches the flow).
    virtual void OnEnded(std::int32_t /*input*/) {}
    // Whether a click on another control ends the run for BetweenRuns and a new run.
    virtual bool EndsForAnotherRun(std::int32_t /*controlId*/) { return false; }
    // Runs after such a run, before the next.
    virtual void BetweenRuns(std::int32_t /*controlId*/) {}

    IApplication* Host() const { return m_pHost; }
    IMainFrame* Frame() const { return m_pFrame; }
    IUIWindow* Layout() const { return m_pLayout; }

    // The named control of the step's window as interface I, or null.
    template <class I>
    I* ControlOf(const char16_t* name) {
        if (m_pLayout == nullptr) return nullptr;
        const std::int32_t id = m_pLayout->GetControlIdByName(name, 0);
        return id != 0 ? UIControlCast<I>(m_pLayout->GetControl(id)) : nullptr;
    }

private:
    static constexpr std::int32_t kEndedBase = 1000;
    static constexpr std::int32_t kEndedForAnotherRun = 1100;

    static plat::LRESULT RunWindowProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM w,
                                       plat::LPARAM l) {
        if (message == kStepRunMessage) {
            auto* self =
                reinterpret_cast<TStepWindow*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
            if (self != nullptr) self->Run();
            return 0;
        }
        return plat::DefWindowProc(hwnd, message, w, l);
    }

    // One class per step identifier. Registered while a window of it exists and removed with
    // the last one, so that no class outlives the module whose procedure it names.
    static const char16_t* ClassName() {
        static const std::u16string name =
            u"KdrmStepWindow" + std::u16string(1, static_cast<char16_t>(u'A' + (kId & 15))) +
            std::u16string(1, static_cast<char16_t>(u'A' + ((kId >> 4) & 15)));
        return name.c_str();
    }

    bool CreateRunWindow() {
        if (m_hRunWindow != 0) return true;
        plat::WNDCLASS wc;
        wc.lpfnWndProc = &RunWindowProc;
        wc.lpszClassName = ClassName();
        plat::RegisterClass(&wc);  // already registered for another instance: fine
        m_hRunWindow = plat::CreateWindowEx(0, ClassName(), u"", 0, 0, 0, 0, 0, plat::HWND_MESSAGE,
                                            0, nullptr, nullptr);
        if (m_hRunWindow == 0) return false;
        plat::SetWindowLongPtr(m_hRunWindow, plat::GWLP_USERDATA,
                               reinterpret_cast<plat::LONG_PTR>(this));
        return true;
    }

    void DestroyRunWindow() {
        if (m_hRunWindow == 0) return;
        plat::SetWindowLongPtr(m_hRunWindow, plat::GWLP_USERDATA, 0);
        plat::DestroyWindow(m_hRunWindow);
        m_hRunWindow = 0;
        plat::UnregisterClass(ClassName(), nullptr);  // refused while another window lives
    }

    void ReleaseLayout() {
        if (m_pLayout == nullptr) return;
        m_pDialog = nullptr;
        m_nNextId = m_nBackId = m_nGiveUpId = 0;
        this->ReleaseChildComponent(&m_pLayout);
    }

    // Ends the run with `input` when the step accepts it now.
    bool EndWith(std::int32_t input) {
        if (m_pDialog == nullptr || !Accept(input)) return false;
        m_pDialog->EndModal(kEndedBase + input);
        return true;
    }

    // Escape on the step's window goes back when going back is offered and is refused
    // otherwise: no key ends the launcher. Every other close keeps its meaning.
    std::int32_t OnClose(std::int32_t controlId, IPropertySet* args) {
        if (m_pDialog == nullptr || controlId != m_pDialog->GetControlId() ||
            args->GetInt(UIK_CLOSE_CAUSE, 0) != UICC_ESCAPE) {
            return 0;
        }
        args->SetInt(UIK_CLOSE_VETO, 1);
        IUIControl* back = m_nBackId != 0 ? m_pLayout->GetControl(m_nBackId) : nullptr;
        if (back != nullptr && back->IsVisible() != 0 && back->IsEnabled() != 0) {
            EndWith(kFlowInputBack);
        }
        return 1;
    }

    void Run() {
        VABEL_GUARDED_CALL();
        ReleaseLayout();
        if (this->CreateChildComponentById(&m_pLayout, CID_UI_WINDOW, nullptr) == 0) return;
        const std::int32_t root = m_pLayout->LoadLayout(LayoutFile(), 0);
        m_pDialog = root != 0 ? UIControlCast<IUIDialog>(m_pLayout->GetControl(root)) : nullptr;
        if (m_pDialog == nullptr) {
            ReleaseLayout();
            return;
        }
        m_nNextId = m_pLayout->GetControlIdByName(kStepNextButton, 0);
        m_nBackId = m_pLayout->GetControlIdByName(kStepBackButton, 0);
        m_nGiveUpId = m_pLayout->GetControlIdByName(kStepGiveUpButton, 0);
        m_pLayout->RegisterHandler(root, this);
        std::int32_t input = -1;
        std::int32_t ended = 0;
        m_nLastClick = 0;
        if (Prepare(m_pLayout)) {
            CentreOnMainWindow();
            ended = m_pDialog->DoModal();
            if (ended >= kEndedBase && ended <= kEndedBase + kFlowInputBack) {
                input = ended - kEndedBase;
            }
        }
        if (input >= 0) OnEnded(input);
        m_pLayout->UnregisterHandler(root, this);
        ReleaseLayout();
        if (ended == kEndedForAnotherRun) {
            BetweenRuns(m_nLastClick);
            if (m_hRunWindow != 0) plat::PostMessage(m_hRunWindow, kStepRunMessage, 0, 0);
            return;
        }
        if (input < 0) CloseMainWindow();
        IModule* flow = nullptr;
        if (input >= 0 && m_pHost != nullptr && m_pHost->GetModule(kModuleTypeFlow, &flow) != 0 &&
            flow != nullptr) {
            static_cast<IFlow*>(flow)->Transform(input);
        }
    }

    // The step's window stands for the main window's content: it is centred on it, wherever
    // the main window is (without one it stays where its layout puts it).
    void CentreOnMainWindow() { PlaceCentredOnOwner(m_pDialog, MainWindow()); }

    // The main window's own close, as if the player had closed it.
    void CloseMainWindow() {
        if (const plat::HWND hwnd = MainWindow()) plat::PostMessage(hwnd, plat::WM_CLOSE, 0, 0);
    }

    plat::HWND MainWindow() const {
        return WindowHandleOf(m_pFrame != nullptr ? m_pFrame->GetUIWindow() : nullptr);
    }

    IApplication* m_pHost = nullptr;
    IMainFrame* m_pFrame = nullptr;
    IUIWindow* m_pLayout = nullptr;
    IUIDialog* m_pDialog = nullptr;
    plat::HWND m_hRunWindow = 0;
    std::int32_t m_nNextId = 0;
    std::int32_t m_nBackId = 0;
    std::int32_t m_nGiveUpId = 0;
    std::int32_t m_nStarts = 0;
    std::int32_t m_nLastClick = 0;
};
