// "flowtest.dll": a step window standing in for the frame and the steps in runs of the
// application with the flow (flow_driver_ids.h says what it does).

#include <cstdint>
#include <iterator>
#include <string>

#include "app/application.h"
#include "app/flow.h"
#include "app/module_impl.h"
#include "app_test_ids.h"
#include "flow_driver_ids.h"
#include "framework/config_access.h"
#include "framework/event_source.h"
#include "framework/registry.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/window.h"

namespace {

// Private message that Initialize posts once, so the inputs are fed from the running message loop
// rather than during module initialisation.
constexpr std::uint32_t kFeedInputs = plat::WM_USER + 78;
constexpr char16_t kDriverClass[] = u"KdrmFlowTestDriver";

class CFlowDriver;
// Set only once the window exists and cleared in Uninitialize. DriverProc reaches the driver only
// through it, so a late message after release is ignored.
CFlowDriver* g_pDriver = nullptr;
plat::LRESULT DriverProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                         plat::LPARAM lparam);

class CFlowDriver : public TModuleImpl<IModule, kFlowDriverId>, public IFlowSink {
public:
    ~CFlowDriver() override { CFlowDriver::Uninitialize(); }

    // IComponent's GetVersion and ISink's share one body.
    std::int32_t GetVersion() override { return 1; }

    std::int32_t GetModuleType() override { return kFlowDriverModuleType; }

    std::int32_t Initialize(IApplication* app) override {
        m_pApp = app;
        // The sink is taken before the flow lookup so that "no flow" can still be reported.
        m_pSink = app != nullptr ? app->GetReportSink() : nullptr;
        IModule* module = nullptr;
        if (app == nullptr || app->GetModule(kModuleTypeFlow, &module) == 0) {
            Report("no flow");
            return 0;
        }
        m_pFlow = static_cast<IFlow*>(module);
        Report("start " + std::to_string(m_pFlow->GetState()));
        // Advised before any input is fed, so every change made by FeedInputs is reported.
        EventSourceOf(m_pFlow)->Advise(static_cast<IFlowSink*>(this), 0);

        plat::WNDCLASS wc;
        wc.lpfnWndProc = &DriverProc;
        wc.lpszClassName = kDriverClass;
        plat::RegisterClass(&wc);
        m_hWindow =
            plat::CreateWindowEx(0, kDriverClass, u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        // Returns after advising; Uninitialize still unadvises because m_pFlow is already set.
        if (m_hWindow == 0) return 0;
        g_pDriver = this;
        plat::PostMessage(m_hWindow, kFeedInputs, 0, 0);
        return 1;
    }

    std::int32_t OnCommand(const void*, std::uint32_t) override { return 1; }
    void Stop() override {}

    // Prints "state <n>" for every change. Reaching the end state quits with the end state's code,
    // and m_bQuit makes this the only quit: FeedInputs then skips its own 100 + state quit. For
    // example, inputs "1,1,1,1,1" on the default table reach state 6 here.
    void OnStateChanged(std::int32_t newState) override {
        Report("state " + std::to_string(newState));
        if (newState == kFlowStateEnd && !m_bQuit && m_pApp != nullptr) {
            m_bQuit = true;
            m_pApp->Quit(kFlowStateEnd);
        }
    }

    // Also runs from the destructor. Each handle is cleared as it is dropped, so a second call
    // does nothing, and "release" is reported only while m_pApp is still set.
    std::int32_t Uninitialize() override {
        if (m_pFlow != nullptr) {
            EventSourceOf(m_pFlow)->Unadvise(static_cast<IFlowSink*>(this));
            m_pFlow = nullptr;
        }
        if (m_hWindow != 0) {
            plat::DestroyWindow(m_hWindow);
            m_hWindow = 0;
        }
        if (g_pDriver == this) g_pDriver = nullptr;
        if (m_pApp != nullptr) Report("release");
        m_pApp = nullptr;
        m_pSink = nullptr;
        return 0;
    }

    // Inside the application's message loop.
    void FeedInputs() {
        // Skipped when Initialize failed or Uninitialize has run.
        if (m_pFlow == nullptr || m_pApp == nullptr) return;
        char16_t inputs[260] = {};
        {
            CCommonConfigRef config;
            GetCommonConfigString(u"flowtest", u"inputs", inputs, 260, u"");
        }
        std::int32_t value = 0;
        bool inNumber = false;
        // Digits accumulate a number, and any other character, the terminator included, feeds the
        // pending number. Empty fields feed nothing, and a sign counts as a separator. For
        // example, "3,0,1,9" feeds 3, 0, 1, 9; only 1 moves the flow (1 to 2), so the quit code is
        // 102.
        for (const char16_t* p = inputs;; ++p) {
            if (*p >= u'0' && *p <= u'9') {
                value = value * 10 + (*p - u'0');
                inNumber = true;
            } else {
                if (inNumber) m_pFlow->Transform(value);
                value = 0;
                inNumber = false;
                if (*p == u'\0') break;
            }
        }
        if (!m_bQuit) {
            m_bQuit = true;
            m_pApp->Quit(100 + m_pFlow->GetState());
        }
    }

private:
    void Report(const std::string& text) {
        if (m_pSink != nullptr) {
            // Widens each byte to one UTF-16 unit, which suits the ASCII report texts.
            const std::u16string wide(text.begin(), text.end());
            m_pSink->ReportString(kAppTestReport, wide.c_str(), 0);
        }
    }

    IApplication* m_pApp = nullptr;
    IReportSink* m_pSink = nullptr;
    IFlow* m_pFlow = nullptr;
    plat::HWND m_hWindow = 0;
    bool m_bQuit = false;
};

plat::LRESULT DriverProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                         plat::LPARAM lparam) {
    // This is the only message handled here; everything else goes to the default procedure.
    if (message == kFeedInputs) {
        if (g_pDriver != nullptr) g_pDriver->FeedInputs();
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, wparam, lparam);
}

// Maps the driver's id to its factory; registered when the library loads.
constexpr ComponentClass kClasses[] = {
    {kFlowDriverId, &CreateComponentInstance<CFlowDriver>},
};

__attribute__((constructor)) void OnFlowDriverModuleLoad() {
    RegisterComponentClasses(kClasses, std::size(kClasses));
    // The module handle is found from the address of this load function.
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnFlowDriverModuleLoad)));
}

__attribute__((destructor)) void OnFlowDriverModuleUnload() {
    ModuleProcessDetach();
}

}  // namespace
