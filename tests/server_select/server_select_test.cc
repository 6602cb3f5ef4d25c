// The server-selection step: the game-information module's servers listed in its window,
// the player's row handed to the module (so its server list carries the choice) with the
// flow told to go on, going back, and a window without servers.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app/game_info.h"
#include "app/ui_component.h"
#include "fake_application.h"
#include "fake_main_frame.h"
#include "framework/vabel_ptr.h"
#include "layout/driver.h"
#include "log_config_fixture.h"
#include "plat/message.h"

namespace {

constexpr ComponentId kServerSelectId = 0x2000006;

class FakeFlow final : public kdrm_test::FakeModule<IFlow, CID_UI_FLOW, kModuleTypeFlow> {
public:
    std::int32_t Transform(std::int32_t input) override {
        inputs.push_back(input);
        return 1;
    }
    std::int32_t GetState() override { return 3; }
    std::vector<std::int32_t> inputs;
};

class Application final : public kdrm_test::FakeApplication {
public:
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        IModule* found = type == kModuleTypeFlow       ? static_cast<IModule*>(&flow)
                         : type == kModuleTypeGameInfo ? gameInfo
                                                       : nullptr;
        if (found == nullptr || out == nullptr) return 0;
        *out = found;
        return 1;
    }
    FakeFlow flow;
    IModule* gameInfo = nullptr;
};

class ServerSelectTest : public log_config_test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_UILAYOUT_PATH, "client\\UILayout.dll");
        Place(KDRM_SERVERSELECT_PATH, "client\\ServerSelect.dll");
        Place(
            (std::string(KDRM_TEST_SOURCE_DIR) + "/client/ui/layout/Dlg_ServerSelect.tpf").c_str(),
            "client\\ui\\layout\\Dlg_ServerSelect.tpf");
        Write("client\\Vabel.ini",
              "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=UILayout.dll\r\n"
              "[0x2000006]\r\nDLL=ServerSelect.dll\r\n");
        m_engine = Load(Win("client\\UILayout.dll"));
        ASSERT_NE(m_engine, nullptr);
        auto get = reinterpret_cast<PFN_UILayoutDriver>(
            plat::GetProcAddress(m_engine, kUILayoutDriverExport));
        ASSERT_NE(get, nullptr);
        m_driver = get();
        m_driver->Reset();
        m_driver->Arm();
        m_driver->SetIdleLimit(300);
    }

    void TearDown() override {
        m_step.reset();
        m_info.reset();
        if (m_driver != nullptr) m_driver->Reset();
        ServicesTest::TearDown();
    }

    void StartModules(IMainFrame* frame = nullptr) {
        m_info = std::make_unique<TVabelPtr<IGameInfoModule>>(nullptr, CID_GAME_INFO_MODULE);
        ASSERT_NE(m_info->Get(), nullptr);
        ASSERT_EQ((*m_info)->Initialize(&m_app), 1);
        m_app.gameInfo = m_info->Get();
        m_step = std::make_unique<TVabelPtr<IUIComponent>>(nullptr, kServerSelectId);
        ASSERT_NE(m_step->Get(), nullptr);
        ASSERT_EQ((*m_step)->Initialize(&m_app, frame), 1);
    }

    // Starts the step and runs the loop until nothing is left: the step's run happens there.
    void StartAndRun() {
        const std::size_t runs = m_driver->ModalRecords().size();
        ASSERT_EQ((*m_step)->Start(), 1);
        EXPECT_EQ(m_driver->ModalRecords().size(), runs) << "Start returns before the run";
        plat::MSG msg;
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
    }

    std::unique_ptr<ServerBlock> List() {
        auto block = std::make_unique<ServerBlock>();
        EXPECT_NE((*m_info)->GetServerList(block.get()), 0);
        return block;
    }

    void WriteServers() {
        Write("client\\config\\servers.json",
              "{\"servers\": [{\"name\": \"North\", \"channel\": \"One\", \"worldid\": 11},"
              "{\"name\": \"South\", \"worldid\": 22}, {\"name\": \"West\", \"worldid\": 33}]}");
    }

    plat::HMODULE m_engine = nullptr;
    ILayoutDriver* m_driver = nullptr;
    Application m_app;
    std::unique_ptr<TVabelPtr<IGameInfoModule>> m_info;
    std::unique_ptr<TVabelPtr<IUIComponent>> m_step;
};

TEST_F(ServerSelectTest, ThePlayersRowReachesTheServerList) {
    WriteServers();
    ASSERT_NO_FATAL_FAILURE(StartModules());
    std::vector<ControlState> rows;
    m_driver->SetModalHook([&](IUIWindow* window, IUIControl*) {
        rows.push_back(m_driver->State(m_driver->Find(window, u"List_Servers")));
    });
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.select = {{u"List_Servers", 2}};
    answer.click = u"Button_Next";
    m_driver->AddAnswer(answer);
    StartAndRun();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].items, (std::vector<std::u16string>{u"North  (One)", u"South", u"West"}));
    EXPECT_EQ(rows[0].item_data, (std::vector<std::int32_t>{11, 22, 33}));
    EXPECT_EQ(rows[0].selected, 0) << "the first row is offered";
    EXPECT_EQ(m_app.flow.inputs, (std::vector<std::int32_t>{kFlowInputForward}));
    const auto block = List();
    EXPECT_EQ(block->selected, 2);
    EXPECT_EQ(std::u16string(block->selectedName), u"West");
    EXPECT_TRUE(m_driver->Failures().empty());

    // Started again (back from a later step): the choice is offered, and may change.
    rows.clear();
    answer.select = {{u"List_Servers", 1}};
    m_driver->AddAnswer(answer);
    StartAndRun();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].selected, 2);
    EXPECT_EQ(List()->selected, 1);
    EXPECT_EQ(m_app.flow.inputs, (std::vector<std::int32_t>{1, 1}));
}

TEST_F(ServerSelectTest, BackLeavesTheChoiceAlone) {
    WriteServers();
    ASSERT_NO_FATAL_FAILURE(StartModules());
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.select = {{u"List_Servers", 1}};
    answer.click = u"Button_Back";
    m_driver->AddAnswer(answer);
    StartAndRun();
    EXPECT_EQ(m_app.flow.inputs, (std::vector<std::int32_t>{kFlowInputBack}));
    EXPECT_EQ(List()->selected, -1);
}

TEST_F(ServerSelectTest, WithoutServersTheStepStillGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartModules());
    std::string text;
    m_driver->SetModalHook([&](IUIWindow* window, IUIControl*) { text = m_driver->Dump(window); });
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.click = u"Button_Next";
    m_driver->AddAnswer(answer);
    StartAndRun();
    EXPECT_NE(text.find("没有服务器列表"), std::string::npos) << text;
    EXPECT_EQ(m_app.flow.inputs, (std::vector<std::int32_t>{kFlowInputForward}));
    EXPECT_EQ(List()->count, 0u);
}

// A damaged list file: the window says why in the client's language, over the empty list's
// place so that the whole text wraps there, and Next is disabled: only going back is offered
// (Enter, which clicks Next, does nothing).
TEST_F(ServerSelectTest, ADamagedListIsExplainedInFullAndOnlyBackIsOffered) {
    Write("client\\config\\servers.json", "{\"servers\": [{\"name\": ");
    ASSERT_NO_FATAL_FAILURE(StartModules());
    ControlState info, next, list;
    m_driver->SetModalHook([&](IUIWindow* window, IUIControl*) {
        info = m_driver->State(m_driver->Find(window, u"Static_Info"));
        next = m_driver->State(m_driver->Find(window, u"Button_Next"));
        list = m_driver->State(m_driver->Find(window, u"List_Servers"));
        m_driver->PressKey(m_driver->Find(window, u"Button_Back"), 0x28);  // a key, no answer
        m_driver->PressKey(nullptr, 13);
        m_driver->SavePicture(window, Host("servers.png"));
    });
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.click = u"Button_Back";
    m_driver->AddAnswer(answer);
    StartAndRun();
    EXPECT_FALSE(next.enabled) << "Next is offered with no server to choose";
    EXPECT_FALSE(list.visible);
    EXPECT_NE(info.text.find(u"config\\servers.json"), std::u16string::npos);
    EXPECT_NE(info.text.find(u"请修复或替换该文件"), std::u16string::npos);
    // Where the text breaks in the window's language; the parser's English is for the log.
    EXPECT_NE(info.text.find(u"（第 1 行第 23 列不是正确的 JSON）"), std::u16string::npos);
    for (const std::string english : {"Line", "Column", "Missing", "Syntax"}) {
        EXPECT_EQ(info.text.find(std::u16string(english.begin(), english.end())),
                  std::u16string::npos)
            << english;
    }
    // Room for the text to wrap: from the list's top to the buttons, four lines and more.
    EXPECT_GE(info.layout_rect.bottom - info.layout_rect.top, 80);
    EXPECT_EQ(m_app.flow.inputs, (std::vector<std::int32_t>{kFlowInputBack}));
    if (HasFailure()) {
        std::error_code ec;
        std::filesystem::copy_file(Host("servers.png"),
                                   std::string(KDRM_TEST_BINARY_DIR) + "/server_select-damaged.png",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
}

// The step's window stands for the main window's content: it opens centred on the main
// window, wherever that stands and whatever its size.
TEST_F(ServerSelectTest, TheWindowIsCentredOnTheMainWindow) {
    WriteServers();
    Write("client\\ui\\layout\\Dlg_Main.tpf",
          R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Name":"Dlg_Main","Rect":[100,50,800,600]}}})");
    TVabelPtr<IUIWindow> main(nullptr, CID_UI_WINDOW);
    ASSERT_NE(main.Get(), nullptr);
    ASSERT_NE(main->LoadLayout(u"Dlg_Main.tpf", 0), 0);
    auto* root = UIControlCast<IUIDialog>(main->GetRootControlPtr());
    root->Create();
    root->Show(1);
    ui_frame_test::FakeMainFrame frame;
    frame.window = main.Get();
    ASSERT_NO_FATAL_FAILURE(StartModules(&frame));
    plat::RECT placed{};
    m_driver->SetModalHook([&](IUIWindow* window, IUIControl*) {
        placed = m_driver->State(window->GetRootControlPtr()).screen_rect;
    });
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.click = u"Button_Next";
    m_driver->AddAnswer(answer);
    StartAndRun();
    m_driver->SetModalHook(nullptr);
    EXPECT_EQ(placed.right - placed.left, 420);
    EXPECT_EQ(placed.left, 100 + (800 - 420) / 2);
    EXPECT_EQ(placed.top, 50 + (600 - 330) / 2);
    m_step.reset();
}

TEST_F(ServerSelectTest, AClosedWindowFeedsNothing) {
    WriteServers();
    ASSERT_NO_FATAL_FAILURE(StartModules());
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.close = true;
    m_driver->AddAnswer(answer);
    StartAndRun();
    EXPECT_TRUE(m_app.flow.inputs.empty());
    EXPECT_EQ((*m_step)->CanClose(), 1);
}

}  // namespace
