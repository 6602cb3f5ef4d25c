// The server-selection step: the game-information module's servers listed in its window,
// the player's row handed to the module (so its server list carries the choice) with the
// flow told to go on, going back, and a window without servers.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app/game_info.h"
#include "app/ui_component.h"
#include "app/ui_window.h"
#include "fake_application.h"
#include "fake_main_frame.h"
#include "framework/property_set.h"
#include "framework/sink.h"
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

// The main window behind the step, a window of the layout engine as the main frame's: it
// counts the closes that reach it and, as the main frame does, keeps itself open.
class MainWindow final : public CControlEventSink {
public:
    bool Open() {
        if (window.Get() == nullptr || window->LoadLayout(u"Dlg_Main.tpf", 0) == 0) return false;
        auto* root = UIControlCast<IUIDialog>(window->GetRootControlPtr());
        if (root == nullptr) return false;
        root->Create();
        root->Show(1);
        frame.window = window.Get();
        return window->RegisterHandler(1, this) != 0;
    }
    void Shut() {
        if (window.Get() != nullptr) window->UnregisterHandler(1, this);
    }
    std::int32_t OnControlMessage(std::int32_t, IPropertySet* args) override {
        if (args == nullptr || args->GetInt(UIK_EVENT, 0) != EI_DIALOG_CLOSE) return 0;
        ++closes;
        args->SetInt(UIK_CLOSE_VETO, 1);
        return 1;
    }

    TVabelPtr<IUIWindow> window{nullptr, CID_UI_WINDOW};
    ui_frame_test::FakeMainFrame frame;
    int closes = 0;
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
        if (m_main != nullptr) m_main->Shut();
        m_main.reset();
        if (m_driver != nullptr) m_driver->Reset();
        ServicesTest::TearDown();
    }

    // A main window at 100,50 of 800x600 behind the step, which the step is started with.
    void StartWithMainWindow() {
        Write(
            "client\\ui\\layout\\Dlg_Main.tpf",
            R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Name":"Dlg_Main","Rect":[100,50,800,600]}}})");
        m_main = std::make_unique<MainWindow>();
        ASSERT_TRUE(m_main->Open());
        ASSERT_NO_FATAL_FAILURE(StartModules(&m_main->frame));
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
    std::unique_ptr<MainWindow> m_main;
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
// (Enter, which clicks Next from anything but a button, does nothing), and the focus starts
// on Back, the one thing the player can use.
TEST_F(ServerSelectTest, ADamagedListIsExplainedInFullAndOnlyBackIsOffered) {
    Write("client\\config\\servers.json", "{\"servers\": [{\"name\": ");
    ASSERT_NO_FATAL_FAILURE(StartModules());
    ControlState info, next, list;
    std::u16string focused;
    m_driver->SetModalHook([&](IUIWindow* window, IUIControl*) {
        if (IUIControl* at = window->GetControl(window->GetFocusControlId())) {
            focused = m_driver->State(at).name;
        }
        info = m_driver->State(m_driver->Find(window, u"Static_Info"));
        next = m_driver->State(m_driver->Find(window, u"Button_Next"));
        list = m_driver->State(m_driver->Find(window, u"List_Servers"));
        m_driver->PressKey(m_driver->Find(window, u"Button_Back"), 0x28);  // a key, no answer
        m_driver->PressKey(m_driver->Find(window, u"Static_Info"), 13);
        m_driver->SavePicture(window, Host("servers.png"));
    });
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.click = u"Button_Back";
    m_driver->AddAnswer(answer);
    StartAndRun();
    EXPECT_FALSE(next.enabled) << "Next is offered with no server to choose";
    EXPECT_FALSE(list.visible);
    EXPECT_EQ(focused, u"Button_Back") << "nothing has the focus";
    // The file as the shell names it, not in the platform's drive letters.
    const std::string file = Host("client/config/servers.json");
    EXPECT_NE(
        info.text.find(u"服务器列表 " + std::u16string(file.begin(), file.end()) + u" 已损坏"),
        std::u16string::npos)
        << file;
    EXPECT_EQ(info.text.find(u":\\"), std::u16string::npos);
    EXPECT_EQ(LogLinesWith("The server list " + file + " is damaged: ").size(), 1u);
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
    ASSERT_NO_FATAL_FAILURE(StartWithMainWindow());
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

// The step window's close by each cause, as the engine raises it: Escape goes back while
// "Button_Back" is offered, and otherwise changes nothing (the window stays, the launcher
// runs); every other close still ends the run and closes the main window.
enum BackButton { kShown, kDisabled, kHidden };

struct CloseCase {
    const char* name;
    std::int32_t cause;
    BackButton back;
    bool vetoed;
    std::int32_t result;  // the run's: 1002 back, 1001 next (the window stayed), 0 closed
    std::vector<std::int32_t> inputs;
    int mainCloses;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerSelectCloseTest : public ServerSelectTest,
                              public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ServerSelectCloseTest, TheCloseCauseDecides) {
    const CloseCase& c = GetParam();
    WriteServers();
    ASSERT_NO_FATAL_FAILURE(StartWithMainWindow());
    bool vetoed = false;
    m_driver->SetModalHook([&](IUIWindow* window, IUIControl* dialog) {
        IUIControl* back = m_driver->Find(window, u"Button_Back");
        if (c.back == kDisabled) back->Enable(0);
        if (c.back == kHidden) back->Show(0);
        CPropertySetPtr args;
        ASSERT_NE(args.Get(), nullptr);
        args->SetInt(UIK_EVENT, EI_DIALOG_CLOSE);
        args->SetInt(UIK_CONTROL, dialog->GetControlId());
        args->SetInt(UIK_CLOSE_CAUSE, c.cause);
        window->DeliverEvent(dialog->GetControlId(), args.Get());
        vetoed = args->GetInt(UIK_CLOSE_VETO, 0) == 1;
        if (!vetoed) {
            // What the engine does with a close nobody kept.
            dialog->Show(0);
            UIControlCast<IUIDialog>(dialog)->EndModal(0);
        }
    });
    // A window still open afterwards is answered with Next.
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.click = u"Button_Next";
    m_driver->AddAnswer(answer);
    StartAndRun();
    EXPECT_EQ(vetoed, c.vetoed);
    const auto runs = m_driver->ModalRecords();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, c.result);
    EXPECT_EQ(m_app.flow.inputs, c.inputs);
    EXPECT_EQ(m_main->closes, c.mainCloses);
    EXPECT_TRUE(m_driver->Failures().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ServerSelectCloseTest,
    ::testing::Values(
        CloseCase{"EscapeGoesBack", UICC_ESCAPE, kShown, true, 1002, {kFlowInputBack}, 0},
        CloseCase{"EscapeBackDisabled", UICC_ESCAPE, kDisabled, true, 1001, {kFlowInputForward}, 0},
        CloseCase{"EscapeBackHidden", UICC_ESCAPE, kHidden, true, 1001, {kFlowInputForward}, 0},
        CloseCase{"WindowCloseEndsTheLauncher", UICC_WINDOW, kShown, false, 0, {}, 1},
        CloseCase{"CloseButtonEndsTheLauncher", UICC_CLOSE_BUTTON, kShown, false, 0, {}, 1},
        CloseCase{"DriverCloseEndsTheLauncher", UICC_DRIVER, kShown, false, 0, {}, 1},
        CloseCase{"UnknownCauseEndsTheLauncher", 0, kShown, false, 0, {}, 1}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// The keys of the server window as a player's hand gives them (each key down, then up): the
// focus starts in the list, Up and Down move the row, Enter is "Button_Next" (the window's
// default), Escape is "Button_Back" while that is offered and nothing otherwise.
struct KeyCase {
    const char* name;
    std::vector<std::uint32_t> keys;
    bool backDisabled;
    std::int32_t result;  // the run's: 1001 next, 1002 back (a window still open: next)
    std::vector<std::int32_t> inputs;
    std::int32_t chosen;  // the server the game-information module holds afterwards
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerSelectKeyTest : public ServerSelectTest,
                            public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ServerSelectKeyTest, KeysDoWhatTheButtonsDo) {
    const KeyCase& c = GetParam();
    WriteServers();
    ASSERT_NO_FATAL_FAILURE(StartWithMainWindow());
    std::u16string focused;
    m_driver->SetModalHook([&](IUIWindow* window, IUIControl*) {
        if (c.backDisabled) m_driver->Find(window, u"Button_Back")->Enable(0);
        focused = m_driver->State(window->GetControl(window->GetFocusControlId())).name;
        for (const std::uint32_t key : c.keys) {
            m_driver->KeyDown(nullptr, key);
            m_driver->KeyUp(window, key);
        }
    });
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.click = u"Button_Next";
    m_driver->AddAnswer(answer);
    StartAndRun();
    EXPECT_EQ(focused, u"List_Servers") << "the keyboard does not start in the list";
    const auto runs = m_driver->ModalRecords();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, c.result);
    EXPECT_EQ(m_app.flow.inputs, c.inputs);
    EXPECT_EQ(List()->selected, c.chosen);
    EXPECT_EQ(m_main->closes, 0) << "a key closed the main window";
    EXPECT_TRUE(m_driver->Failures().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ServerSelectKeyTest,
    ::testing::Values(
        KeyCase{"EscapeGoesBack", {27}, false, 1002, {kFlowInputBack}, -1},
        KeyCase{"EscapeWithBackDisabledStays", {27}, true, 1001, {kFlowInputForward}, 0},
        KeyCase{"EnterGoesOn", {13}, false, 1001, {kFlowInputForward}, 0},
        KeyCase{"DownThenEnterGoesOnWithTheNextRow", {40, 13}, false, 1001, {kFlowInputForward}, 1},
        KeyCase{"TabToBackThenEnterGoesBack", {9, 13}, false, 1002, {kFlowInputBack}, -1}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Tab and Shift+Tab go round the window's controls in layout order and never leave it.
TEST_F(ServerSelectTest, TabStaysInTheWindow) {
    WriteServers();
    ASSERT_NO_FATAL_FAILURE(StartWithMainWindow());
    std::vector<std::u16string> forward, backward;
    m_driver->SetModalHook([&](IUIWindow* window, IUIControl*) {
        const auto focus = [&] {
            return m_driver->State(window->GetControl(window->GetFocusControlId())).name;
        };
        for (int i = 0; i < 4; ++i) {
            forward.push_back(focus());
            m_driver->PressKey(nullptr, 9);
        }
        for (int i = 0; i < 4; ++i) {
            backward.push_back(focus());
            m_driver->KeyDown(nullptr, 0x10);  // Shift held over the Tab
            m_driver->PressKey(nullptr, 9);
            m_driver->KeyUp(window, 0x10);
        }
    });
    Answer answer;
    answer.layout = u"Dlg_ServerSelect.tpf";
    answer.click = u"Button_Back";
    m_driver->AddAnswer(answer);
    StartAndRun();
    EXPECT_EQ(forward, (std::vector<std::u16string>{u"List_Servers", u"Button_Back", u"Button_Next",
                                                    u"List_Servers"}));
    EXPECT_EQ(backward, (std::vector<std::u16string>{u"Button_Back", u"List_Servers",
                                                     u"Button_Next", u"Button_Back"}));
    EXPECT_EQ(m_main->closes, 0);
}

// The window's close (WM_CLOSE, what its × sends) still ends the run and closes the main
// window, as the player closing the launcher.
TEST_F(ServerSelectTest, TheWindowsCloseStillClosesTheMainWindow) {
    WriteServers();
    ASSERT_NO_FATAL_FAILURE(StartWithMainWindow());
    m_driver->SetModalHook(
        [&](IUIWindow* window, IUIControl*) { m_driver->Post(window, plat::WM_CLOSE, 0, 0); });
    StartAndRun();
    const auto runs = m_driver->ModalRecords();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, 0);
    EXPECT_TRUE(m_app.flow.inputs.empty());
    EXPECT_EQ(m_main->closes, 1);
}

}  // namespace
