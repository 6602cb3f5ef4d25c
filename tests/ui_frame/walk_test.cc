// The whole walk in one process: the UI frame over the real flow and the library's main frame,
// on a copy of the sample client. States 1 and 4 are this program's own update step, which
// goes on at once; state 2 the library's login window, typed into from answers and signed in
// by the login core and the direct account of this program against the test authentication
// server; state 3 the server-selection step; state 5 the library's launch window, which
// starts kdrm-testgame and goes on when the game ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <type_traits>

#include "app/game_info.h"
#include "framework/event_source.h"
#include "framework/vabel_ptr.h"
#include "launch/launch_ui.h"
#include "layout/driver.h"
#include "plat/message.h"
#include "plat/path.h"
#include "signin_server.h"
#include "ui_frame_fixture.h"

// The frame holds every step window as an IUIComponent.
static_assert(std::is_base_of_v<IUIComponent, ILaunchUI>);

namespace ui_frame_test {
namespace {

class StateListener final : public IFlowSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnStateChanged(std::int32_t state) override { states.push_back(state); }
    std::vector<std::int32_t> states;
};

// Feeds the flow an input from the loop, outside the step's Start that asked for it.
constexpr std::uint32_t kFeedMessage = plat::WM_APP + 0x78;
IFlow* g_walkFlow = nullptr;
plat::LRESULT FeedProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM w, plat::LPARAM l) {
    if (message == kFeedMessage && g_walkFlow != nullptr) {
        g_walkFlow->Transform(static_cast<std::int32_t>(w));
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, w, l);
}

constexpr char kAnswers[] = R"({"answers": [
  {"on": "shown", "layout": "Container_Login.tpf",
   "type": {"C1_Uin_Edt": "10001", "C1_Pass_Edt": "right horse"},
   "check": {"C1_License_Chk": true}, "click": "C1_Login_Btn", "times": 0},
  {"layout": "Dlg_ServerSelect.tpf", "expect": "请选择服务器", "click": "Button_Back", "times": 1},
  {"layout": "Dlg_ServerSelect.tpf", "select": {"List_Servers": 1}, "click": "Button_Next", "times": 0}
]})";

class WalkTest : public UIFrameTest {
protected:
    static void SetUpTestSuite() {
        UIFrameTest::SetUpTestSuite();
        RegisterSignInClasses();
    }

    void SetUp() override {
        UIFrameTest::SetUp();
        if (HasFatalFailure()) return;
        g_mainFrameMaker = &CreateMainFrame;
        // The sample client's files, then the built modules under the names it uses.
        std::filesystem::copy(std::string(KDRM_TEST_SOURCE_DIR) + "/client", Host("client"),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        Place(KDRM_UILAYOUT_PATH, "client\\UILayout.dll");
        Place(KDRM_SERVERSELECT_PATH, "client\\ServerSelect.dll");
        Place(KDRM_LIBRARY_PATH, "client\\libkdrm.so");
        Place(KDRM_KEYVALUE_PATH, "client\\VabelKV.dll");
        Place(KDRM_TESTGAME_PATH, "client\\game\\kdrm-testgame");
        std::filesystem::permissions(Host("client/game/kdrm-testgame"),
                                     std::filesystem::perms::owner_all);
        // The update windows (0x200000C) are this program's; the others the library's.
        Write("client\\Vabel.ini",
              "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=UILayout.dll\r\n[23]\r\nDLL=UILayout.dll\r\n"
              "[33]\r\nDLL=UILayout.dll\r\n[336]\r\nDLL=UILayout.dll\r\n"
              "[991]\r\nDLL=VabelKV.dll\r\n[1378]\r\nDLL=libkdrm.so\r\n[1381]\r\nDLL=libkdrm.so\r\n"
              "[183]\r\nDLL=libkdrm.so\r\n[0x2000006]\r\nDLL=ServerSelect.dll\r\n"
              "[0x2000007]\r\nDLL=libkdrm.so\r\n[0x200000B]\r\nDLL=libkdrm.so\r\n");
        ASSERT_NO_FATAL_FAILURE(StartSignInServer(
            &m_server,
            {ap_account_test::MakeAccount("10001", "right horse", 10001, kWalkTicket)},
            [this](std::string_view rel, std::string_view text) { Write(rel, text); }));

        m_engine = Load(Win("client\\UILayout.dll"));
        ASSERT_NE(m_engine, nullptr);
        auto get = reinterpret_cast<PFN_UILayoutDriver>(
            plat::GetProcAddress(m_engine, kUILayoutDriverExport));
        ASSERT_NE(get, nullptr);
        m_driver = get();
        m_driver->Reset();
        m_driver->SetIdleLimit(5000);
        std::filesystem::create_directories(Host("shots"));
        m_driver->SetScreenshotFolder(Host("shots"));
        Write("answers.json", kAnswers);
        std::string error;
        ASSERT_TRUE(m_driver->LoadAnswers(Win("answers.json"), &error)) << error;
        m_app.postQuit = true;

        plat::WNDCLASS wc;
        wc.lpfnWndProc = &FeedProc;
        wc.lpszClassName = u"WalkTestFeed";
        plat::RegisterClass(&wc);
        m_feed = plat::CreateWindowEx(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, plat::HWND_MESSAGE,
                                      0, nullptr, nullptr);
        ASSERT_NE(m_feed, 0);
    }

    void TearDown() override {
        ReleaseFrame();
        if (HasFailure()) {
            // Every picture of the walk's windows, beside the log.
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            const std::string kept =
                std::string(KDRM_TEST_BINARY_DIR) + "/ui_frame-" + info->name();
            std::error_code ec;
            std::filesystem::remove_all(kept, ec);
            std::filesystem::copy(Host("shots"), kept, std::filesystem::copy_options::recursive,
                                  ec);
        }
        if (m_login != nullptr) m_login->Release(0);
        m_login = nullptr;
        m_info.reset();
        EXPECT_TRUE(account::WaitForApAccountWorkers(60000)) << "a worker did not end";
        m_server.Stop();
        FreeFactoryModules();
        if (m_feed != 0) plat::DestroyWindow(m_feed);
        plat::UnregisterClass(u"WalkTestFeed", nullptr);
        g_walkFlow = nullptr;
        if (m_driver != nullptr) m_driver->Reset();
        UIFrameTest::TearDown();
    }

    plat::HMODULE m_engine = nullptr;
    ILayoutDriver* m_driver = nullptr;
    std::unique_ptr<TVabelPtr<IGameInfoModule>> m_info;
    authserver::AuthServer m_server;
    ILogin* m_login = nullptr;
    plat::HWND m_feed = 0;
};

TEST_F(WalkTest, EveryStateIsWalkedThroughTheRealWindowsToTheGamesEnd) {
    ASSERT_NE(StartFlow(), nullptr);
    g_walkFlow = m_flow;
    StateListener listener;
    EventSourceOf(m_flow)->Advise(&listener, 0);
    m_info = std::make_unique<TVabelPtr<IGameInfoModule>>(nullptr, CID_GAME_INFO_MODULE);
    ASSERT_NE(m_info->Get(), nullptr);
    ASSERT_EQ((*m_info)->Initialize(&m_app), 1);
    m_app.gameInfo = m_info->Get();
    IComponent* created = CreateComponent(CID_LOGIN, 0);
    ASSERT_NE(created, nullptr);
    m_login = static_cast<ILogin*>(created);
    ASSERT_EQ(m_login->Initialize(&m_app), 1);
    m_app.loginModule = m_login;
    // The update step goes on as soon as it is started.
    std::vector<std::int32_t> updateStates;
    g_steps.onStart = [this, &updateStates](ComponentId id, std::int32_t state) {
        if (id != CID_UPDATE_UI) return;
        updateStates.push_back(state);
        plat::PostMessage(m_feed, kFeedMessage, kFlowInputForward, 0);
    };
    std::int32_t result = 0;
    ASSERT_NE(StartFrame(&result), nullptr);
    ASSERT_EQ(result, 1);

    plat::MSG msg;
    while (plat::GetMessage(&msg, 0, 0, 0) > 0) plat::DispatchMessage(&msg);
    const int quitCode = static_cast<int>(msg.wParam);
    EventSourceOf(m_flow)->Unadvise(&listener);

    EXPECT_EQ(updateStates, (std::vector<std::int32_t>{1, 4}));
    // Back from the server choice to the login window, which signs in again.
    EXPECT_EQ(listener.states, (std::vector<std::int32_t>{2, 3, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m_app.quits, (std::vector<std::int32_t>{kFrameQuitCode}));
    EXPECT_EQ(quitCode, kFrameQuitCode);
    EXPECT_EQ(m_app.login.uin, 10001u);
    EXPECT_EQ(m_app.signature.length, static_cast<std::int32_t>(kWalkTicket.size()));
    EXPECT_EQ(m_server.Connections().size(), 2u);
    auto block = std::make_unique<ServerBlock>();
    // The answer is the chosen world.
    ASSERT_EQ((*m_info)->GetServerList(block.get()), 102);
    EXPECT_EQ(block->selected, 1);
    std::vector<std::string> runs;
    for (const ModalRecord& r : m_driver->ModalRecords()) {
        runs.push_back(Utf8(r.layout) + ":" + std::to_string(r.result) + (r.failed ? "!" : ""));
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"Dlg_ServerSelect.tpf:1002",
                                              "Dlg_ServerSelect.tpf:1001"}));
    EXPECT_TRUE(m_driver->Failures().empty());
    for (const std::string& f : m_driver->Failures()) ADD_FAILURE() << f;

    // The game the launch window started read the account and the chosen world from its block.
    std::ifstream in(Host("client/game/kdrm-testgame.result"));
    std::stringstream result_text;
    result_text << in.rdbuf();
    const std::string text = result_text.str();
    EXPECT_NE(text.find("\nfield 2 int 10001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nfield 18 int 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nend"), std::string::npos) << text;
}

}  // namespace
}  // namespace ui_frame_test
