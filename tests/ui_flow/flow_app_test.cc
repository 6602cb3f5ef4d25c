// The flow in runs of the application: created by the library from [client] modules, found
// by module type by a step window standing in for the frame ("flowtest.dll"), walked to its
// end with the application quitting there; a refused step list stops the run like any failed
// module.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app_fixture.h"
#include "driver_module/flow_driver_ids.h"

namespace app_test {
namespace {

class FlowAppTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        Place(KDRM_FLOW_DRIVER_MODULE_PATH, "client\\flowtest.dll");
        std::ofstream ini(Host("client\\Vabel.ini"), std::ios::binary | std::ios::app);
        ini << "[" << kFlowDriverId << "]\r\nDLL=flowtest.dll\r\n";
        ASSERT_TRUE(ini.good());
    }

    // The flow and the driver, with these steps and inputs.
    void WriteRun(const std::string& steps, const std::string& inputs) {
        WriteConfig("0x2000009,0x200000E," + std::to_string(kFlowDriverId),
                    "[flowtest]\r\ninputs=" + inputs + "\r\n", "uimodules=" + steps + "\r\n");
    }
};

TEST_F(FlowAppTest, LibraryCreatesTheFlow) {
    auto* flow = static_cast<IFlow*>(CreateInLibrary(CID_UI_FLOW));
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->GetComponentID(), CID_UI_FLOW);
    EXPECT_EQ(flow->GetModuleType(), kModuleTypeFlow);
    EXPECT_EQ(flow->GetState(), kFlowStateStart);
    flow->Release(0);
}

struct RunCase {
    const char* name;
    const char* steps;
    const char* inputs;
    std::vector<std::string> events;
    const char* quit;
};

TEST_F(FlowAppTest, RunsTheConfiguredSteps) {
    const RunCase cases[] = {
        {"to the end",
         "",
         "1,1,1,1,1",
         {"start 1", "state 2", "state 3", "state 4", "state 5", "state 6", "release"},
         "value 10 6 0"},
        {"back and give up",
         "1,a;2,b;",
         "1,1,2,1,0",
         {"start 1", "state 2", "state 5", "state 2", "state 5", "state 6", "release"},
         "value 10 6 0"},
        {"unknown inputs", "", "3,0,1,9", {"start 1", "state 2", "release"}, "value 10 102 0"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_sink.lines.clear();
        WriteRun(c.steps, c.inputs);
        RunApplication();
        EXPECT_EQ(m_sink.ModuleEvents(), c.events);
        // The quit code, then the pre-download outcome (no update core: not started).
        EXPECT_EQ(m_sink.AppReports(), (std::vector<std::string>{c.quit, "value 14 0 0"}));
    }
    EXPECT_FALSE(HasRecord("repair.exe")) << "no run failed";
}

// A step list the flow refuses fails its module: the driver is never created and the repair
// tool runs with -t.
TEST_F(FlowAppTest, RefusedStepListStopsTheRun) {
    WriteRun("1,a;x,b;", "1");
    RunApplication();
    EXPECT_TRUE(m_sink.ModuleEvents().empty());
    EXPECT_EQ(WaitForRecord("repair.exe").command_line, u"-t");
}

}  // namespace
}  // namespace app_test
