// The UI frame created in this program's registry over the real flow, the factory module's
// configuration store, log and ini reader, with a fake main frame and test step windows that
// this program serves through the factory (the factory asks the calling module).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/flow.h"
#include "app/ui_component.h"
#include "app/ui_flow.h"
#include "app/ui_frame.h"
#include "app/ui_window.h"
#include "fake_application.h"
#include "fake_main_frame.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/vabel_ptr.h"
#include "log_config_fixture.h"
#include "plat/message.h"
#include "plat/module.h"

namespace ui_frame_test {

// What every test step window does, by component identifier, and what they were told.
struct StepControl {
    std::map<ComponentId, std::int32_t> canClose;     // default 1
    std::map<ComponentId, std::int32_t> startResult;  // default 1
    std::map<ComponentId, std::int32_t> initResult;   // default 1
    // Run inside Start, with the flow's state at the call.
    std::function<void(ComponentId, std::int32_t)> onStart;
    std::function<void(ComponentId)> onCanClose;
    std::vector<std::string> events;
    IApplication* host = nullptr;
    IMainFrame* frame = nullptr;

    void Reset() { *this = StepControl(); }
};
inline StepControl g_steps;

inline std::string Hex(ComponentId id) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(id));
    return text;
}

template <ComponentId kId>
class CTestStep final : public TComponentImpl<IStepUIComponent, kId> {
public:
    std::int32_t GetUIType() override { return 0; }
    std::int32_t Initialize(IApplication* host, IMainFrame* frame) override {
        g_steps.events.push_back("init " + Hex(kId));
        g_steps.host = host;
        g_steps.frame = frame;
        m_pHost = host;
        const auto r = g_steps.initResult.find(kId);
        return r != g_steps.initResult.end() ? r->second : 1;
    }
    std::int32_t Start() override {
        std::int32_t state = -1;
        IModule* flow = nullptr;
        if (m_pHost != nullptr && m_pHost->GetModule(kModuleTypeFlow, &flow) != 0) {
            state = static_cast<IFlow*>(flow)->GetState();
        }
        g_steps.events.push_back("start " + Hex(kId) + "@" + std::to_string(state));
        if (g_steps.onStart) g_steps.onStart(kId, state);
        const auto r = g_steps.startResult.find(kId);
        return r != g_steps.startResult.end() ? r->second : 1;
    }
    void Stop() override { g_steps.events.push_back("stop " + Hex(kId)); }
    std::int32_t CanClose() override {
        g_steps.events.push_back("canclose " + Hex(kId));
        if (g_steps.onCanClose) g_steps.onCanClose(kId);
        const auto r = g_steps.canClose.find(kId);
        return r != g_steps.canClose.end() ? r->second : 1;
    }
    void Reserved13() override {}
    void Reserved14() override {}
    std::int32_t Uninitialize() override {
        g_steps.events.push_back("release " + Hex(kId));
        return 0;
    }

private:
    IApplication* m_pHost = nullptr;
};

// Reports the frame sends, as "id:value".
class RecordingSink final : public CReportSinkBase {
public:
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) override {
        reports.push_back(std::to_string(id) + ":" + std::to_string(value) + ":" +
                          std::to_string(channel));
        return 1;
    }
    std::vector<std::string> reports;
};

class FakeApplication final : public kdrm_test::FakeApplication {
public:
    void Quit(std::int32_t code) override {
        quits.push_back(code);
        g_steps.events.push_back("quit " + std::to_string(code));
        if (postQuit) plat::PostQuitMessage(code);
    }
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        IModule* found = type == kModuleTypeFlow       ? flow
                         : type == kModuleTypeGameInfo ? gameInfo
                         : type == kModuleTypeLogin    ? loginModule
                                                       : nullptr;
        if (found == nullptr || out == nullptr) return 0;
        *out = found;
        return 1;
    }
    void SetLoginInfo(const LoginInfo* info) override {
        if (info != nullptr) login = *info;
    }
    std::int32_t GetLoginInfo(LoginInfo* out) override {
        if (out == nullptr || login.uin == 0) return 0;
        *out = login;
        return 1;
    }
    void SetLoginSigInfo(const LoginSigInfo* info) override {
        if (info != nullptr) signature = *info;
    }
    IReportSink* GetReportSink() override { return sink; }

    IFlow* flow = nullptr;
    IModule* gameInfo = nullptr;
    IReportSink* sink = nullptr;
    std::vector<std::int32_t> quits;
    bool postQuit = false;  // a test that runs the loop ends it with the quit
    LoginInfo login{};
    IModule* loginModule = nullptr;
    LoginSigInfo signature{};
};

inline FakeMainFrame* g_lastMainFrame = nullptr;
inline std::int32_t g_mainFrameInitResult = 1;

inline std::unique_ptr<IEmbeddedMainFrame> MakeFakeMainFrame() {
    auto frame = std::make_unique<FakeMainFrame>();
    frame->initResult = g_mainFrameInitResult;
    g_lastMainFrame = frame.get();
    return frame;
}

// What the test frame makes its main frame with: the fake, or (a test that shows the real
// windows) the library's own CreateMainFrame.
inline MainFrameMaker g_mainFrameMaker = &MakeFakeMainFrame;

inline IComponent* CreateTestUIFrame() {
    CUIFrame* frame = new (std::nothrow) CUIFrame(g_mainFrameMaker);
    return frame != nullptr ? static_cast<IUIFrame*>(frame) : nullptr;
}

class UIFrameTest : public log_config_test::ServicesTest {
protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            static constexpr ComponentClass kClasses[] = {
                ComponentClassOf<CUIFlow>(CID_UI_FLOW),
                ComponentClass{CID_UI_FRAME, &CreateTestUIFrame},
                ComponentClassOf<CTestStep<CID_UPDATE_UI>>(CID_UPDATE_UI),
                ComponentClassOf<CTestStep<CID_LOGIN_UI>>(CID_LOGIN_UI),
                ComponentClassOf<CTestStep<0x2000006>>(0x2000006),
                ComponentClassOf<CTestStep<CID_LAUNCH_UI>>(CID_LAUNCH_UI),
            };
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentClasses(kClasses, std::size(kClasses));
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        ServicesTest::SetUp();
        ASSERT_EQ(LiveComponentCount(), 0);
        VabelSetDllSafe(1);
        g_steps.Reset();
        g_lastMainFrame = nullptr;
        g_mainFrameInitResult = 1;
        g_mainFrameMaker = &MakeFakeMainFrame;
        m_app.sink = &m_sink;
        Write("client\\config\\prompt.ini",
              "[921]\r\ntext=${PROJECTNAME} launcher\r\n[922]\r\ntext=Fallback\r\n");
        Write("client\\updateconfig.cfg", "[ProjectOption]\r\nprojectname=Kdrm\r\n");
    }

    void TearDown() override {
        ReleaseFrame();
        ReleaseFlow();
        EXPECT_EQ(LiveComponentCount(), 0) << "a component was left";
        g_steps.Reset();
        ServicesTest::TearDown();
    }

    void WriteSteps(const std::string& value) {
        Write("client\\config\\commonconfig.cfg", "[client]\r\nuimodules=" + value + "\r\n");
    }

    // The flow, initialised (its first input fed).
    IFlow* StartFlow() {
        IComponent* created = CreateComponent(CID_UI_FLOW, 0);
        EXPECT_NE(created, nullptr);
        m_flow = static_cast<IFlow*>(created);
        if (m_flow != nullptr) m_flow->Initialize(&m_app);
        m_app.flow = m_flow;
        return m_flow;
    }

    // A frame initialised with the application; its result in *result.
    CUIFrame* StartFrame(std::int32_t* result = nullptr) {
        IComponent* created = CreateComponent(CID_UI_FRAME, 0);
        EXPECT_NE(created, nullptr);
        if (created == nullptr) return nullptr;
        m_frame = static_cast<CUIFrame*>(static_cast<IUIFrame*>(created));
        const std::int32_t r = m_frame->Initialize(&m_app);
        if (result != nullptr) *result = r;
        return m_frame;
    }

    void ReleaseFrame() {
        if (m_frame == nullptr) return;
        CUIFrame* frame = m_frame;
        m_frame = nullptr;
        frame->Release(0);
    }
    void ReleaseFlow() {
        if (m_flow == nullptr) return;
        IFlow* flow = m_flow;
        m_flow = nullptr;
        m_app.flow = nullptr;
        flow->Release(0);
    }

    // Gives back the factory's shared components and unloads the modules it loaded that no
    // component uses any more: the library gives its log component back as it unloads. The
    // layout engine's module stays, as it does where no factory unloads it (its engine lives
    // as long as its code): a window of it is held meanwhile.
    static void FreeFactoryModules() {
        IComponentFactory* factory = GetComponentFactory();
        if (factory == nullptr) return;
        TVabelPtr<IUIWindow> window(nullptr, CID_UI_WINDOW);
        factory->ReleaseSharedComponents();
        factory->FreeUnusedModules();
    }

    // Events of the steps that begin with `prefix`.
    static std::vector<std::string> Events(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& e : g_steps.events) {
            if (e.rfind(prefix, 0) == 0) found.push_back(e);
        }
        return found;
    }

    std::vector<std::string> LogLinesWith(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::u16string& line : WrittenTexts()) {
            const std::string text = Utf8(line);
            if (text.find(part) != std::string::npos) found.push_back(text);
        }
        return found;
    }

    FakeApplication m_app;
    RecordingSink m_sink;
    IFlow* m_flow = nullptr;
    CUIFrame* m_frame = nullptr;
};

}  // namespace ui_frame_test
