// The flow created in this program's registry, over the factory module's configuration store
// and log component (the log and configuration tests' fixture), with a stand-in application
// that answers whether the command line carried a login.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/flow.h"
#include "app/ui_flow.h"
#include "fake_application.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "log_config_fixture.h"
#include "plat/module.h"

namespace ui_flow_test {

// The application as the flow sees it: only IsLoginInfoValid is asked.
class FakeApplication final : public kdrm_test::FakeApplication {
public:
    std::int32_t IsLoginInfoValid() override {
        ++loginAsked;
        return loginValid;
    }

    std::int32_t loginValid = 0;
    int loginAsked = 0;
};

class FlowTest : public log_config_test::ServicesTest {
protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentCreator(CID_UI_FLOW, &CreateComponentInstance<CUIFlow>);
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        ServicesTest::SetUp();
        ASSERT_EQ(LiveComponentCount(), 0);
        VabelSetDllSafe(1);
    }

    void TearDown() override {
        ReleaseFlow();
        EXPECT_EQ(LiveComponentCount(), 0) << "a flow was left";
        ServicesTest::TearDown();
    }

    // Writes [client] of the common configuration: `clientLines` as they stand.
    void WriteClient(const std::string& clientLines) {
        Write("client\\config\\commonconfig.cfg", "[client]\r\n" + clientLines);
    }
    // [client] uimodules = value.
    void WriteSteps(const std::string& value) { WriteClient("uimodules=" + value + "\r\n"); }

    // A new flow of this program's registry (not initialised).
    CUIFlow* CreateFlow() {
        IComponent* created = CreateComponent(CID_UI_FLOW, 0);
        EXPECT_NE(created, nullptr);
        m_flow = created != nullptr ? static_cast<CUIFlow*>(static_cast<IFlow*>(created)) : nullptr;
        return m_flow;
    }

    // A new flow initialised with the stand-in application; Initialize's result in *result.
    CUIFlow* StartFlow(std::int32_t* result = nullptr) {
        CUIFlow* flow = CreateFlow();
        if (flow == nullptr) return nullptr;
        const std::int32_t r = flow->Initialize(&m_app);
        if (result != nullptr) *result = r;
        return flow;
    }

    void ReleaseFlow() {
        if (m_flow == nullptr) return;
        CUIFlow* flow = m_flow;
        m_flow = nullptr;
        flow->Release(0);
    }

    // The edges as "state-input>next", space separated, by state then input.
    static std::string EdgeText(const CUIFlow& flow) {
        std::string text;
        for (const CUIFlow::Edge& e : flow.Edges()) {
            if (!text.empty()) text += ' ';
            text += std::to_string(e.state) + "-" + std::to_string(e.input) + ">" +
                    std::to_string(e.next);
        }
        return text;
    }

    std::size_t LogCount() const { return WrittenTexts().size(); }

    FakeApplication m_app;
    CUIFlow* m_flow = nullptr;
};

}  // namespace ui_flow_test
