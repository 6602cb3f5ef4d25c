// The whole walk in one process: the UI frame over the real flow, the factory module's
// game-information module, the server-selection step and the demo's stand-in steps, each a
// window of the layout engine, answered from the demo's answers file while the loop runs.

#include <gtest/gtest.h>

#include <memory>

#include "app/game_info.h"
#include "framework/event_source.h"
#include "framework/vabel_ptr.h"
#include "layout/driver.h"
#include "plat/message.h"
#include "plat/path.h"
#include "ui_frame_fixture.h"

namespace ui_frame_test {
namespace {

class StateListener final : public IFlowSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnStateChanged(std::int32_t state) override { states.push_back(state); }
    std::vector<std::int32_t> states;
};

class WalkTest : public UIFrameTest {
protected:
    void SetUp() override {
        UIFrameTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_UILAYOUT_PATH, "client\\UILayout.dll");
        Place(KDRM_SERVERSELECT_PATH, "client\\ServerSelect.dll");
        Place(KDRM_DEMOSTEPS_PATH, "client\\DemoSteps.dll");
        const std::string source = KDRM_TEST_SOURCE_DIR;
        for (const char* layout : {"Dlg_ServerSelect.tpf", "Dlg_DemoUpdate.tpf",
                                   "Dlg_DemoLogin.tpf", "Dlg_DemoLaunch.tpf"}) {
            Place((source + "/client/ui/layout/" + layout).c_str(),
                  std::string("client\\ui\\layout\\") + layout);
        }
        Place((source + "/client/config/servers.json").c_str(), "client\\config\\servers.json");
        Write("client\\Vabel.ini",
              "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=UILayout.dll\r\n"
              "[0x2000006]\r\nDLL=ServerSelect.dll\r\n[0x200000C]\r\nDLL=DemoSteps.dll\r\n"
              "[0x2000007]\r\nDLL=DemoSteps.dll\r\n[0x200000B]\r\nDLL=DemoSteps.dll\r\n");
        m_engine = Load(Win("client\\UILayout.dll"));
        ASSERT_NE(m_engine, nullptr);
        auto get = reinterpret_cast<PFN_UILayoutDriver>(
            plat::GetProcAddress(m_engine, kUILayoutDriverExport));
        ASSERT_NE(get, nullptr);
        m_driver = get();
        m_driver->Reset();
        m_driver->SetIdleLimit(500);
        std::u16string answers;
        ASSERT_TRUE(
            plat::HostPathToWindows(source + "/modules/layout/demo/steps-answers.json", &answers));
        std::string error;
        ASSERT_TRUE(m_driver->LoadAnswers(answers, &error)) << error;
        m_app.postQuit = true;
    }

    void TearDown() override {
        ReleaseFrame();
        m_info.reset();
        if (m_driver != nullptr) m_driver->Reset();
        UIFrameTest::TearDown();
    }

    plat::HMODULE m_engine = nullptr;
    ILayoutDriver* m_driver = nullptr;
    std::unique_ptr<TVabelPtr<IGameInfoModule>> m_info;
};

TEST_F(WalkTest, EveryStateIsWalkedFromTheAnswers) {
    ASSERT_NE(StartFlow(), nullptr);
    StateListener listener;
    EventSourceOf(m_flow)->Advise(&listener, 0);
    m_info = std::make_unique<TVabelPtr<IGameInfoModule>>(nullptr, CID_GAME_INFO_MODULE);
    ASSERT_NE(m_info->Get(), nullptr);
    ASSERT_EQ((*m_info)->Initialize(&m_app), 1);
    m_app.gameInfo = m_info->Get();
    std::int32_t result = 0;
    ASSERT_NE(StartFrame(&result), nullptr);
    ASSERT_EQ(result, 1);

    plat::MSG msg;
    int quitCode = -1;
    while (plat::GetMessage(&msg, 0, 0, 0) > 0) plat::DispatchMessage(&msg);
    quitCode = static_cast<int>(msg.wParam);
    EventSourceOf(m_flow)->Unadvise(&listener);

    EXPECT_EQ(listener.states, (std::vector<std::int32_t>{2, 3, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m_app.quits, (std::vector<std::int32_t>{kFrameQuitCode}));
    EXPECT_EQ(quitCode, kFrameQuitCode);
    EXPECT_EQ(m_app.login.uin, 10001u);
    auto block = std::make_unique<ServerBlock>();
    // The answer is the chosen world.
    ASSERT_EQ((*m_info)->GetServerList(block.get()), 102);
    EXPECT_EQ(block->count, 3u);
    EXPECT_EQ(block->selected, 1);
    EXPECT_EQ(block->rows[1].serverId, 102);
    std::vector<std::string> runs;
    for (const ModalRecord& r : m_driver->ModalRecords()) {
        runs.push_back(Utf8(r.layout) + ":" + std::to_string(r.result) + (r.failed ? "!" : ""));
    }
    // The proxy button of the login stand-in ends its run and brings it back (no main
    // window here to open the proxy dialog).
    EXPECT_EQ(runs,
              (std::vector<std::string>{"Dlg_DemoUpdate.tpf:1001", "Dlg_DemoLogin.tpf:1100",
                                        "Dlg_DemoLogin.tpf:1001", "Dlg_ServerSelect.tpf:1002",
                                        "Dlg_DemoLogin.tpf:1001", "Dlg_ServerSelect.tpf:1001",
                                        "Dlg_DemoUpdate.tpf:1001", "Dlg_DemoLaunch.tpf:1001"}));
    EXPECT_TRUE(m_driver->Failures().empty());
}

}  // namespace
}  // namespace ui_frame_test
