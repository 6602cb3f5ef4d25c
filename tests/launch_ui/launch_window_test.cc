// The launch window on the virtual clock: the client check, the file check, the repair
// branch (answered through the layout engine's driver on the shipped box layouts), the repair
// watch with kdrm-testtool as the repair tool, the web-page wait, and the launch of
// kdrm-testgame. A failing test leaves the pictures of its windows (layout fixture).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/message_box.h"
#include "fake_main_frame.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "launch_fixture.h"
#include "library_layout_fixture.h"
#include "plat/clock.h"
#include "plat/ini.h"
#include "update/check_client.h"
#include "framework/repair_helper.h"

namespace {

using kdrm_test::FakeFlow;
using kdrm_test::FakeGameInfo;
using kdrm_test::LaunchHost;
using kdrm_test::LaunchUpdate;
using kdrm_test::PumpUntil;

// What the file check answers.
struct CheckControl {
    // Each field sets one fake answer: setParams is what SetParams returns, listFile is what
    // CheckAutoListFile returns, broken is what Check returns (null unless a test sets a path),
    // and repairIntact is what CheckRepairEXE returns. Tests set listFile to 0 to make the file
    // check fail.
    std::int32_t setParams = 1;
    std::int32_t listFile = 1;
    const char16_t* broken = nullptr;
    std::int32_t repairIntact = 1;
    // Counts SetParams calls, so it counts one per file check started; tests expect 1 when the
    // check runs and 0 when it is skipped.
    int checks = 0;
};
// The process-wide state that the registered CFakeCheckClient reads, because the factory builds
// that class and the test never holds it. SetUp resets it before each test.
CheckControl g_check;

// Registered under CID_CHECK_CORE in SetUpTestSuite, so whatever the window creates for that id
// comes here. Every answer is taken from g_check at call time.
class CFakeCheckClient final : public TComponentImpl<ICheckClient, CID_CHECK_CORE> {
public:
    void SetUpdate(IUpdate*) override {}
    std::int32_t SetParams(std::int32_t, const char16_t*, const char16_t*, const char16_t*,
                           const char16_t*) override {
        ++g_check.checks;
        return g_check.setParams;
    }
    const char16_t* Check(std::int32_t) override { return g_check.broken; }
    std::int32_t CheckAutoListFile() override { return g_check.listFile; }
    std::int32_t CheckRepairEXE() override { return g_check.repairIntact; }
    std::int32_t DownloadRepairEXE() override { return 0; }
    std::int32_t Uninitialize() override { return 0; }
};

// Hands the window fixed check settings: GetCheckFlags returns the mutable flags field, and the
// GetText methods write fixed strings. Tests later check the list address and its hex string as
// the repair tool's arguments.
class FakeBridge : public kdrm_test::FakeComponent<IInfoBridge, CID_INFO_BRIDGE> {
public:
    std::int32_t Attach(IInfoProvider*) override { return 0; }
    std::int32_t GetInfo5() override { return 0; }
    std::int32_t GetInfo6Bit1() override { return 0; }
    std::int32_t GetInfo6Bit4() override { return 0; }
    std::int32_t GetInfo6Bit8() override { return 0; }
    std::int32_t GetInfo11Bit1() override { return 0; }
    std::int32_t GetInfo11Bit4() override { return 0; }
    std::int32_t GetCheckFlags() override { return flags; }
    std::int32_t GetText1009(char16_t* b) override { return Copy(b, u"http://127.0.0.1/list.ini", 256); }
    std::int32_t GetText1010(char16_t* b) override { return Copy(b, u"0123456789abcdef0123456789abcdef", 128); }
    std::int32_t GetText1011(char16_t* b) override { return Copy(b, u"http://127.0.0.1/repair.exe", 256); }
    std::int32_t GetText1012(char16_t* b) override { return Copy(b, u"fedcba9876543210fedcba9876543210", 128); }
    // Writes at most count - 1 units and then a terminator, so a 32-unit text with count 128 fills
    // units 0 to 31 and puts the null at 32. It always returns 1. The callers pass 256 or 128.
    static std::int32_t Copy(char16_t* out, std::u16string_view text, std::size_t count) {
        const std::size_t n = std::min(text.size(), count - 1);
        text.copy(out, n);
        out[n] = u'\0';
        return 1;
    }
    // Defaults to 3. NoAutoCheckFlagStartsWithoutTheFileCheck sets it to 1, and the file check is
    // then skipped.
    std::int32_t flags = 3;
};

// Adds the bridge to LaunchHost and can stand in a client-check module for its type. Every other
// module request goes to the base host.
class BridgeHost : public LaunchHost {
public:
    IInfoBridge* GetInfoBridge() override { return bridge; }
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        // While clientCheck is null, a client-check request falls through to LaunchHost, which is
        // how ClientCheckModule tests an absent module.
        if (type == kModuleTypeClientCheck && clientCheck != nullptr) {
            *out = clientCheck;
            return 1;
        }
        return LaunchHost::GetModule(type, out);
    }
    IInfoBridge* bridge = nullptr;
    IModule* clientCheck = nullptr;
};

// Records each command it receives and answers with the set value. ClientCheckModule expects
// exactly one command, 0x500.
class ClientCheck : public kdrm_test::FakeModule<IModule, 0x7001, kModuleTypeClientCheck> {
public:
    std::int32_t OnCommand(const void* packet, std::uint32_t size) override {
        std::int32_t command = 0;
        // Only a 4-byte packet is read as a command. Any other size is recorded as 0.
        if (size == 4) std::memcpy(&command, packet, 4);
        commands.push_back(command);
        return answer;
    }
    std::int32_t answer = 1;
    std::vector<std::int32_t> commands;
};

class LaunchWindow : public layout_test::LibraryLayoutTest {
protected:
    static void SetUpTestSuite() {
        // The function-local static runs the lambda once per process, so a second call of
        // SetUpTestSuite does not attach the module or register the class again.
        static const bool registered = [] {
            static constexpr ComponentClass kClasses[] = {
                ComponentClassOf<CFakeCheckClient>(CID_CHECK_CORE),
            };
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentClasses(kClasses, std::size(kClasses));
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        LibraryLayoutTest::SetUp();
        if (HasFatalFailure()) return;
        // g_check outlives each test, so it is reset here, or one test's broken answers would
        // carry into the next.
        g_check = CheckControl();
        Place(KDRM_VABFACT_PATH, "VabFact.dll");
        Place(KDRM_LIBRARY_PATH, "libkdrm.so");
        Place(KDRM_KEYVALUE_PATH, "VabelKV.dll");
        // The game directory has to exist before the test game is placed under it.
        std::filesystem::create_directories(Root() + "/client/game");
        Place(KDRM_TESTGAME_PATH, "game/game.exe");
        // The test game's script: it gives one notice (seen as report 2, value 1) and then exits
        // with 0.
        WriteFile("game/game.exe.scenario", "notice\nexit 0\n");
        CopyShippedLayouts();
        std::u16string engine;
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_UILAYOUT_PATH, &engine));
        // Maps each section number to its library. Section 186 names the layout engine by its
        // Windows-form path, narrowed unit by unit to char, which holds only for an ASCII path.
        WriteFile("Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=" +
                                   std::string(engine.begin(), engine.end()) +
                                   "\r\n[991]\r\nDLL=VabelKV.dll\r\n[1378]\r\nDLL=libkdrm.so\r\n");
        WriteConfig("");
        // The shipped prompt texts. PromptsThatDoNotTakeTheirArgumentAreShownAsWritten overwrites
        // this file with its own.
        std::filesystem::copy_file(std::string(KDRM_TEST_SOURCE_DIR) + "/client/config/prompt.ini",
                                   Root() + "/client/config/prompt.ini");
        ASSERT_NO_FATAL_FAILURE(LoadLibraryAndFactory());
        VabelSetDllSafe(1);
        m_host.gameInfo = &m_gameInfo;
        m_host.update = &m_update;
        m_host.flow = &m_flow;
        m_host.bridge = &m_bridge;
        // One server row is selected. The memcpy copies 12 bytes, which is the five units of the
        // name plus its null terminator at 2 bytes each.
        ServerBlock& b = *m_gameInfo.block;
        b.count = 1;
        b.selected = 0;
        std::memcpy(b.selectedName, u"North", 12);
        b.rows[0].serverId = 31;
        // Every box that opens is saved as a numbered picture under the root, so TearDown can keep
        // the pictures when the test fails.
        driver_->SetModalHook([this](IUIWindow* w, IUIControl*) {
            const std::string picture =
                Root() + "/launch-box-" + std::to_string(m_pictures.size()) + ".png";
            if (driver_->SavePicture(w, picture)) m_pictures.push_back(picture);
        });
    }

    void TearDown() override {
        // The window is released and events are pumped before the wait for the game processes. The
        // hook is removed before the library unloads, since the hook captures this fixture.
        if (m_window != nullptr) m_window->Release(0);
        m_window = nullptr;
        kdrm_test::Pump();
        for (plat::HANDLE p : m_processes) {
            // Waits up to 20 seconds for each started game, so no game is still running when the
            // library and files go away.
            plat::WaitForSingleObject(p, 20000);
            plat::CloseHandle(p);
        }
        if (HasFailure()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            for (std::size_t i = 0; i < m_pictures.size(); ++i) {
                std::error_code ec;
                // The error_code overload never throws, so a picture that cannot be copied does
                // not hide the test's real failure.
                std::filesystem::copy_file(m_pictures[i],
                                           std::string(KDRM_TEST_BINARY_DIR) + "/launch-" +
                                               info->name() + "-box" + std::to_string(i) + ".png",
                                           std::filesystem::copy_options::overwrite_existing, ec);
            }
        }
        driver_->SetModalHook(nullptr);
        UnloadLibraryAndFactory();
        LibraryLayoutTest::TearDown();
    }

    void WriteConfig(const std::string& extra, const std::string& client = "",
                     const std::string& checkclient = "") {
        // client is placed inside [client] and checkclient inside [checkclient]. extra comes last,
        // so a plain line such as forceautocheck=1 lands in [checkclient], while text that opens
        // its own section (such as [KRD]) starts a new one.
        WriteFile("config/commonconfig.cfg",
                  "[client]\r\nname=game.exe\r\n" + client + "[branch1]\r\npath=game\r\n" +
                      "[Service]\r\nid=1F\r\n[checkclient]\r\n" + checkclient + extra);
    }

    // Box answers: the button of each box as it opens, in order.
    void AnswerBox(const char16_t* click, int times = 1) {
        ::Answer answer;
        // The answers queue in the driver: each opening box takes the next one, in order, with
        // each answer used times times.
        answer.click = click;
        answer.times = times;
        driver_->AddAnswer(answer);
    }

    // Both Initialize and Start must return 1. The window is kept in m_window, so TearDown or the
    // next case of a loop releases it.
    CLaunchUI* Start() {
        m_window = new CLaunchUI();
        EXPECT_EQ(m_window->Initialize(&m_host, &m_frame), 1);
        EXPECT_EQ(m_window->Start(), 1);
        return m_window;
    }

    // The game was started: its result written, its exit fed input 1.
    void ExpectGameRan() {
        // ASSERT returns only from this helper. A test calling it goes on after a failure, though
        // the failure still counts.
        ASSERT_EQ(m_window->GetLaunchResult(), kLaunchStarted);
        // Keeps a handle to the game so TearDown can wait for it to end.
        m_processes.push_back(plat::OpenProcess(plat::SYNCHRONIZE, false, m_window->GetGamePid()));
        // The flow's input arrives only when the game exits, so the events are pumped until it
        // comes.
        EXPECT_TRUE(PumpUntil([&] { return !m_flow.inputs.empty(); }));
        EXPECT_EQ(m_flow.inputs, std::vector<std::int32_t>{1});
    }

    std::vector<std::u16string> BoxTexts() {
        std::vector<std::u16string> texts;
        // Returns every box recorded since the driver started, not only the current window's.
        // Tests compare counts taken before and after.
        for (const ModalRecord& r : driver_->ModalRecords()) texts.push_back(r.text);
        return texts;
    }

    // Installed only where a test makes a plat::ScopedClock. Its time keeps running forward across
    // a loop's cases.
    plat::VirtualClock m_clock;
    BridgeHost m_host;
    FakeGameInfo m_gameInfo;
    LaunchUpdate m_update;
    FakeFlow m_flow;
    FakeBridge m_bridge;
    ui_frame_test::FakeMainFrame m_frame;
    CLaunchUI* m_window = nullptr;
    std::vector<plat::HANDLE> m_processes;
    std::vector<std::string> m_pictures;
};

TEST_F(LaunchWindow, ShowsItsLayoutAndStartsAnIntactGame) {
    CLaunchUI* window = Start();
    ASSERT_NE(window->GetUIWindow(), nullptr);
    EXPECT_NE(driver_->FindWindowByLayout(u"Container_LoadGame.tpf"), nullptr);
    // One SetParams call means the file check ran exactly once.
    EXPECT_EQ(g_check.checks, 1);
    ExpectGameRan();
    EXPECT_TRUE(m_host.reports.Has(2, 1)) << "the game's notice";
}

// The window takes the focus as it shows: nothing in it takes keys, so the window itself has
// it (keys typed there reach the window, as Escape below does).
TEST_F(LaunchWindow, TheWindowHasTheFocusAsItShows) {
    CLaunchUI* window = Start();
    ASSERT_NE(window->GetUIWindow(), nullptr);
    IUIControl* root = window->GetUIWindow()->GetRootControlPtr();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(window->GetUIWindow()->GetFocusControlId(), root->GetControlId())
        << "nothing has the focus";
    ExpectGameRan();
}

// The box that says no service number is configured stands centred on the main window, as
// the launcher's other boxes do, not where its layout would put it on the screen.
TEST_F(LaunchWindow, TheMissingServiceNumberBoxIsCentredOnTheMainWindow) {
    // The rect is read as left, top, width and height. The centring arithmetic below uses an 800
    // by 600 window at (100, 50).
    WriteLayout("Dlg_Main.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Dialog",
 "Name":"Dlg_Main","Rect":[100,50,800,600]}}})");
    IUIWindow* main = Load(u"Dlg_Main.tpf");
    ASSERT_NE(main, nullptr);
    auto* mainDialog = static_cast<IUIDialog*>(main->GetRootControlPtr());
    mainDialog->Create();
    TVabelPtr<IKdrmMessageBox> parent;
    ASSERT_NE(parent.Get(), nullptr);
    ASSERT_EQ(parent->SetParentWindow(mainDialog->GetWindowHandle()), 1);
    // With id=0 the window finds no service number during Initialize and opens its box before
    // Start.
    WriteFile("config/commonconfig.cfg",
              "[client]\r\nname=game.exe\r\n[branch1]\r\npath=game\r\n[Service]\r\nid=0\r\n");
    plat::RECT placed{};
    std::u16string text;
    // The hook records where the box stands and clicks Ok, so the modal box returns and Initialize
    // can finish.
    driver_->SetModalHook([&](IUIWindow* w, IUIControl*) {
        placed = driver_->State(w->GetRootControlPtr()).screen_rect;
        driver_->Click(driver_->Find(w, u"Button_Ok"));
    });
    m_window = new CLaunchUI();
    EXPECT_EQ(m_window->Initialize(&m_host, &m_frame), 1);
    driver_->SetModalHook(nullptr);
    parent->SetParentWindow(0);  // later tests of this process keep no parent
    const std::vector<std::u16string> boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(u"未配置服务编号"), std::u16string::npos) << Utf8(boxes[0]);
    // "Dlg_ComSmall1.tpf" is 340 x 170.
    EXPECT_EQ(placed.left, 100 + (800 - 340) / 2);
    EXPECT_EQ(placed.top, 50 + (600 - 170) / 2);
}

// The window is all of the launcher on the screen while the game starts: Escape leaves it
// there. The window's own close still hides it.
TEST_F(LaunchWindow, EscapeLeavesTheWindowOnTheScreen) {
    CLaunchUI* window = Start();
    ASSERT_NE(window->GetUIWindow(), nullptr);
    IUIControl* root = window->GetUIWindow()->GetRootControlPtr();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(driver_->State(root).shown);
    ASSERT_TRUE(driver_->PressKey(root, 27));
    EXPECT_TRUE(driver_->State(root).shown) << "Escape hid the launch window";
    ASSERT_TRUE(driver_->Close(window->GetUIWindow()));
    EXPECT_FALSE(driver_->State(root).shown);
    ExpectGameRan();
}

TEST_F(LaunchWindow, ClientCheckModule) {
    struct Case {
        bool present;
        std::int32_t answer;
        bool launches;
    };
    // A missing module launches; a present module that answers 1 launches; a present module that
    // answers 0 stops the launch, feeding input 0 and leaving no launch result.
    for (const Case c : {Case{false, 0, true}, Case{true, 1, true}, Case{true, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.present) + "/" + std::to_string(c.answer));
        WriteConfig("", "", "needautocheck=1\r\n");
        ClientCheck check;
        check.answer = c.answer;
        m_host.clientCheck = c.present ? &check : nullptr;
        m_flow.inputs.clear();
        // Each case builds a new window, so the earlier case's window is released first.
        if (m_window != nullptr) m_window->Release(0);
        Start();
        if (c.present) {
            EXPECT_EQ(check.commands, std::vector<std::int32_t>{0x500});
        }
        if (c.launches) {
            ExpectGameRan();
        } else {
            EXPECT_EQ(m_flow.inputs, std::vector<std::int32_t>{0});
            EXPECT_EQ(m_window->GetLaunchResult(), kLaunchNone);
        }
        // check is local to the loop body, so the host's pointer to it is cleared before it is
        // destroyed.
        m_host.clientCheck = nullptr;
    }
}

TEST_F(LaunchWindow, NoAutoCheckFlagStartsWithoutTheFileCheck) {
    m_bridge.flags = 1;
    // Had the check run, a list file answer of 0 would have opened the repair branch, so only a
    // skipped check lets this test launch cleanly.
    g_check.listFile = 0;  // would be broken
    Start();
    EXPECT_EQ(g_check.checks, 0);
    ExpectGameRan();
}

// The player answers No to the repair question; or no box can be shown (the box layouts are
// gone), so the question answers 0, which counts as No, never as the player's consent.
TEST_F(LaunchWindow, RepairDeclined) {
    for (bool shown : {true, false}) {
        if (!shown) {
            // Runs only in the second pass, and the removal lasts for the rest of the test. rfind
            // with position 0 is a prefix test, so every layout whose name starts with Dlg_Com
            // goes.
            for (const auto& entry :
                 std::filesystem::directory_iterator(Root() + "/client/ui/layout")) {
                if (entry.path().filename().string().rfind("Dlg_Com", 0) == 0) {
                    std::filesystem::remove(entry.path());
                }
            }
        }
        // Forced, a declined repair ends the client with quit 12 and no launch; unforced, the game
        // still starts.
        for (int forced : {0, 1}) {
            SCOPED_TRACE(std::string(shown ? "shown" : "not shown") + ", forced " +
                         std::to_string(forced));
            WriteConfig("forceautocheck=" + std::to_string(forced) + "\r\n");
            g_check.listFile = 0;
            m_host.reports.values.clear();
            m_flow.inputs.clear();
            m_host.quits.clear();
            if (shown) {
                AnswerBox(u"Button_Cancel");          // No to the repair question
                if (forced) AnswerBox(u"Button_Ok");  // the declined notice
            }
            // Counts the boxes already recorded, so the no-box pass can show that none was added.
            const std::size_t boxes = driver_->ModalRecords().size();
            if (m_window != nullptr) m_window->Release(0);
            Start();
            // Report 5 value 5 is what a declined repair gives in both passes; values 3 and 4,
            // which the repair tests expect after a repair, must not appear when no box could ask.
            EXPECT_TRUE(m_host.reports.Has(5, 5));
            if (!shown) {
                EXPECT_EQ(driver_->ModalRecords().size(), boxes) << "a box was shown";
                EXPECT_FALSE(m_host.reports.Has(5, 3) || m_host.reports.Has(5, 4))
                    << "a repair ran";
            }
            if (forced) {
                EXPECT_EQ(m_host.quits, std::vector<std::int32_t>{12});
                EXPECT_EQ(m_window->GetLaunchResult(), kLaunchNone);
            } else {
                ExpectGameRan();
            }
        }
    }
}

TEST_F(LaunchWindow, GameAndRepairToolBroken) {
    for (int forced : {0, 1}) {
        SCOPED_TRACE(forced);
        WriteConfig("forceautocheck=" + std::to_string(forced) + "\r\n");
        // A broken file together with a repair tool that is not intact: forced, one notice box and
        // quit 11; unforced, the game starts with no box.
        g_check.broken = u"bin\\game.dat";
        g_check.repairIntact = 0;
        m_flow.inputs.clear();
        m_host.quits.clear();
        if (forced) AnswerBox(u"Button_Ok");
        if (m_window != nullptr) m_window->Release(0);
        Start();
        if (forced) {
            EXPECT_EQ(m_host.quits, std::vector<std::int32_t>{11});
        } else {
            ExpectGameRan();
        }
    }
}

TEST_F(LaunchWindow, RepairToolThatCannotStartIsAFailedRepair) {
    for (int forced : {0, 1}) {
        SCOPED_TRACE(forced);
        // The configured tool file does not exist, so starting the repair fails. That is reported
        // like a failed repair, as 5 value 4, with quit 13 when forced.
        WriteConfig("forceautocheck=" + std::to_string(forced) + "\r\n", "",
                    "checktoolname=missing.exe\r\n");
        g_check.listFile = 0;
        m_host.reports.values.clear();
        m_flow.inputs.clear();
        m_host.quits.clear();
        AnswerBox(u"Button_Ok");              // Yes
        if (forced) AnswerBox(u"Button_Ok");  // the failed-repair notice
        if (m_window != nullptr) m_window->Release(0);
        Start();
        EXPECT_TRUE(m_host.reports.Has(5, 4));
        if (forced) {
            EXPECT_EQ(m_host.quits, std::vector<std::int32_t>{13});
        } else {
            ExpectGameRan();
        }
    }
}

// The repair tool holds its mutex, writes RepairResult and ends: the watch sees it go on the
// virtual clock, reads the result and launches.
TEST_F(LaunchWindow, RepairWatchReadsTheToolsResult) {
    for (const char* result : {"1", "0"}) {
        SCOPED_TRACE(result);
        // A tool of its own per case: the last one may still be ending.
        const std::string tool = std::string("repair") + result + ".exe";
        Place(KDRM_TESTTOOL_PATH, tool);
        // The process id in the event names keeps two runs of this test on one machine from
        // signalling each other.
        const std::string stem = "kdrm-repair-" + std::to_string(getpid()) + "-" + result;
        // The mutex of a running repair tool, as the window names it for its own directory
        // (the tool, outside the test's drive mapping, would name another).
        char16_t mutex[kRepairPathCount] = {};
        ASSERT_EQ(CRepairHelper::BuildRepairMutexName(u"C:\\client", mutex, kRepairPathCount), 1);
        // The tool's script: take the mutex as new, write the result into LoginQ.dat, signal
        // ready, then wait up to 20000 ms for release.
        WriteFile(tool + ".steps", "--mutex " + plat::Utf16ToUtf8(mutex).value() +
                                   " new\n--write-ini config\\LoginQ.dat "
                                   "AutoRepair RepairResult " +
                                       std::string(result) + "\n--set-event " + stem +
                                       "-ready\n--wait-event " + stem + "-release 20000\n");
        plat::HANDLE ready = plat::CreateEvent(nullptr, false, false,
                                               plat::Utf8ToUtf16(stem + "-ready").value().c_str());
        WriteConfig("forceautocheck=1\r\n", "", "checktoolname=" + tool + "\r\n");
        g_check.listFile = 0;
        m_host.reports.values.clear();
        m_flow.inputs.clear();
        m_host.quits.clear();
        AnswerBox(u"Button_Ok");  // Yes
        if (result[0] == '0') AnswerBox(u"Button_Ok");  // the failed-repair notice
        // Only from here does the window's timing follow m_clock; the clock stays installed until
        // the end of the iteration.
        plat::ScopedClock clock(&m_clock);
        if (m_window != nullptr) m_window->Release(0);
        Start();
        // The tool runs and holds its mutex: the watch re-arms.
        ASSERT_TRUE(PumpUntil([&] { return plat::WaitForSingleObject(ready, 0) == plat::WAIT_OBJECT_0; }));
        plat::CloseHandle(ready);
        std::ifstream record(Root() + "/client/" + tool + ".record");
        std::string first;
        std::getline(record, first);
        const std::string arguments =
            "-a -u http://127.0.0.1/list.ini 0123456789abcdef0123456789abcdef";
        std::string hex;
        // Each byte becomes two lowercase hex digits, as the tool's record writes its command
        // line; "-a" becomes "2d61".
        for (unsigned char c : arguments) {
            char two[3];
            std::snprintf(two, sizeof(two), "%02x", c);
            hex += two;
        }
        EXPECT_EQ(first, "cmdline " + hex) << "the checked list goes with -a";
        // Half a second on the virtual clock while the tool still holds its mutex. The watch must
        // re-arm and not decide yet.
        m_clock.Advance(500);
        kdrm_test::Pump();
        EXPECT_EQ(m_window->GetLaunchResult(), kLaunchNone) << "still repairing";
        plat::HANDLE event = plat::CreateEvent(
            nullptr, false, false, plat::Utf8ToUtf16(stem + "-release").value().c_str());
        plat::SetEvent(event);
        // Each check moves the clock on by a second, so the watch timer fires until a report 5
        // arrives.
        ASSERT_TRUE(PumpUntil([&] {
            m_clock.Advance(1000);
            return m_host.reports.HasId(5);
        }));
        plat::CloseHandle(event);
        if (result[0] == '1') {
            // The file's text is read only to show in the failure message if report 5 value 3 is
            // missing.
            std::ifstream ini(Root() + "/client/config/LoginQ.dat");
            std::stringstream text;
            text << ini.rdbuf();
            EXPECT_TRUE(m_host.reports.Has(5, 3)) << text.str();
            ExpectGameRan();
        } else {
            EXPECT_TRUE(m_host.reports.Has(5, 4));
            EXPECT_EQ(m_host.quits, std::vector<std::int32_t>{13});
        }
    }
}

// A repair watch whose timer cannot be set never leaves the launch waiting: the tool, still
// running when it is looked at, counts as a failed repair (report 5 value 4), and the launch
// goes on (or, forced, the client quits with 13). Refused at the first watch and at a re-arm.
TEST_F(LaunchWindow, ARepairWatchWithoutItsTimerDoesNotWaitForEver) {
    // The factory's timer control lets the test refuse timer starts for a chosen class.
    auto get = reinterpret_cast<PFN_VabFactTimerControl>(
        plat::GetProcAddress(factory_, kVabFactTimerControlExport));
    ASSERT_NE(get, nullptr);
    IVabFactTimerControl* timers = get();
    ASSERT_NE(timers, nullptr);
    struct Case {
        const char* what;
        bool rearm;  // the first watch is set; its re-arm is refused
        int forced;
    } const cases[] = {
        {"first watch", false, 0}, {"re-arm", true, 0}, {"first watch, forced", false, 1}};
    int n = 0;
    // One recording log for every case: the window's log lines, the games' ends included.
    kdrm_test::RecordingLog log;
    ExchangeLogService(&log);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.lines.clear();
        const std::string tool = "repair-watch" + std::to_string(n) + ".exe";
        Place(KDRM_TESTTOOL_PATH, tool);
        const std::string stem =
            "kdrm-repair-watch-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        char16_t mutex[kRepairPathCount] = {};
        ASSERT_EQ(CRepairHelper::BuildRepairMutexName(u"C:\\client", mutex, kRepairPathCount), 1);
        // The tool writes a good result at once, then runs until it is released.
        WriteFile(tool + ".steps", "--mutex " + plat::Utf16ToUtf8(mutex).value() +
                                       " new\n--write-ini config\\LoginQ.dat AutoRepair "
                                       "RepairResult 1\n--set-event " + stem +
                                       "-ready\n--wait-event " + stem + "-release 20000\n");
        plat::HANDLE ready = plat::CreateEvent(nullptr, false, false,
                                               plat::Utf8ToUtf16(stem + "-ready").value().c_str());
        WriteConfig("forceautocheck=" + std::to_string(c.forced) + "\r\n", "",
                    "checktoolname=" + tool + "\r\n");
        // Each case starts from a stored failure, yet the tool writes 1 at once. The test expects
        // 5 value 4 and no 3: the tool, still running, decides the outcome and the written 1 does
        // not.
        WriteFile("config/LoginQ.dat", "[AutoRepair]\r\nRepairResult=0\r\n");
        g_check.listFile = 0;
        m_host.reports.values.clear();
        m_flow.inputs.clear();
        m_host.quits.clear();
        AnswerBox(u"Button_Ok");                // Yes
        if (c.forced) AnswerBox(u"Button_Ok");  // the failed-repair notice
        plat::ScopedClock clock(&m_clock);
        if (m_window != nullptr) m_window->Release(0);
        // For the first-watch case, refusal is armed before Start; for the re-arm case, only once
        // the tool is running, so that the first watch is set and the next one is refused.
        if (!c.rearm) timers->FailStarts(CID_INTERVAL_TIMER, 1);
        Start();
        if (c.rearm) {
            ASSERT_TRUE(PumpUntil(
                [&] { return plat::WaitForSingleObject(ready, 0) == plat::WAIT_OBJECT_0; }));
            timers->FailStarts(CID_INTERVAL_TIMER, 1);
        }
        // At most 20 virtual seconds, one per pump, so a watch that waits without end fails the
        // test and does not hang.
        for (int i = 0; i < 20 && !m_host.reports.HasId(5); ++i) {
            m_clock.Advance(1000);
            kdrm_test::Pump();
        }
        // Refusal is lifted before the tool is released, so the next case and the game's own
        // timers start normally.
        timers->FailStarts(CID_INTERVAL_TIMER, 0);
        // Released only now: the tool ran for the whole check.
        plat::HANDLE release = plat::CreateEvent(
            nullptr, false, false, plat::Utf8ToUtf16(stem + "-release").value().c_str());
        plat::SetEvent(release);
        plat::CloseHandle(release);
        plat::CloseHandle(ready);
        // The next case's tool takes the same mutex as new: this one must have ended (on a
        // loaded machine it may still be ending).
        EXPECT_TRUE(PumpUntil([&] {
            // OpenMutex finds the mutex only while some process holds it, so a null handle means
            // the tool has ended.
            const plat::HANDLE held = plat::OpenMutex(plat::SYNCHRONIZE, false, mutex);
            if (held != nullptr) plat::CloseHandle(held);
            return held == nullptr;
        }));
        EXPECT_TRUE(m_host.reports.Has(5, 4));
        EXPECT_FALSE(m_host.reports.Has(5, 3));
        bool logged = false;
        for (const std::u16string& line : log.lines) {
            logged |= line.find(u"No repair watch timer") != std::u16string::npos;
        }
        EXPECT_TRUE(logged);
        if (c.forced) {
            EXPECT_EQ(m_host.quits, std::vector<std::int32_t>{13});
        } else {
            ExpectGameRan();
        }
    }
    // The window is released before the log is swapped back, so its last log lines still reach the
    // local recording log while that log is alive.
    if (m_window != nullptr) m_window->Release(0);
    m_window = nullptr;
    ExchangeLogService(nullptr);
}

TEST_F(LaunchWindow, WebPageWaitAndItsBounds) {
    struct Case {
        const char* timeout;
        std::uint64_t waitMs;
        std::int32_t watchAtStart;
        std::int32_t expectReport;
        std::int32_t watchDuringWait = 0;  // the page finishes while the window waits
    };
    // Going by the expected waits, timeouts of 20000 and 500 both wait 3000 ms, while 5000 and
    // 4000 wait as given. A page already finished at start skips the wait (report 3), and one
    // finishing during the wait reports 1; a wait that runs out reports 2.
    for (const Case c : {Case{"20000", 3000, 0, 2}, Case{"500", 3000, 0, 2},
                         Case{"5000", 5000, 0, 2}, Case{"5000", 0, 1, 3},
                         Case{"4000", 4000, 0, 1, 1}}) {
        SCOPED_TRACE(c.timeout);
        WriteConfig("[KRD]\r\nKRDURL=http://127.0.0.1/page\r\nKRDTIMEOUT=" +
                    std::string(c.timeout) + "\r\n");
        m_frame.watchFlag = c.watchAtStart;
        m_host.reports.values.clear();
        m_flow.inputs.clear();
        plat::ScopedClock clock(&m_clock);
        if (m_window != nullptr) m_window->Release(0);
        Start();
        if (c.waitMs > 0) {
            EXPECT_EQ(m_window->GetLaunchResult(), kLaunchRunning);
            // Stops one millisecond short of the wait, so the window must still be running, and
            // only the last millisecond may launch.
            m_clock.Advance(c.waitMs - 1);
            kdrm_test::Pump();
            EXPECT_EQ(m_window->GetLaunchResult(), kLaunchRunning) << "too early";
            // The page's finish is set just before the last millisecond, so the timer's last tick
            // is what sees it.
            if (c.watchDuringWait != 0) m_frame.watchFlag = 1;
            m_clock.Advance(1);
            kdrm_test::Pump();
        }
        EXPECT_TRUE(m_host.reports.Has(6, c.expectReport));
        ExpectGameRan();
    }
}

// A web-page wait whose timer cannot be had would never end: it is logged and the game
// starts at once, its report telling the page had not finished.
TEST_F(LaunchWindow, AWebPageWaitWithoutItsTimerLaunchesAtOnce) {
    auto get = reinterpret_cast<PFN_VabFactTimerControl>(
        plat::GetProcAddress(factory_, kVabFactTimerControlExport));
    ASSERT_NE(get, nullptr);
    IVabFactTimerControl* timers = get();
    ASSERT_NE(timers, nullptr);
    WriteConfig("[KRD]\r\nKRDURL=http://127.0.0.1/page\r\nKRDTIMEOUT=5000\r\n");
    m_frame.watchFlag = 0;
    plat::ScopedClock clock(&m_clock);
    kdrm_test::RecordingLog log;
    ExchangeLogService(&log);
    // Refusal lasts only for Start, which is when the wait timer is asked for; later timers start
    // normally.
    timers->FailStarts(CID_TIMER_OBJECT, 1);
    Start();
    timers->FailStarts(CID_TIMER_OBJECT, 0);
    ExchangeLogService(nullptr);
    EXPECT_TRUE(m_host.reports.Has(6, 2));
    bool logged = false;
    for (const std::u16string& line : log.lines) {
        // rfind at position 0 is a prefix test, so the line must begin with this tag and text.
        logged |= line.rfind(u"[Launch][CLaunchUI::WaitWebPageThenLaunch]No web-page wait timer",
                             0) == 0;
    }
    EXPECT_TRUE(logged);
    ExpectGameRan();
}

// The prompt file is the player's to edit: a text whose conversions do not take the box's
// argument is logged and shown as written, never formatted with what it does not take.
TEST_F(LaunchWindow, PromptsThatDoNotTakeTheirArgumentAreShownAsWritten) {
    struct Case {
        const char* name;
        const char* prompt913;
        const char* prompt916;
        std::int32_t productLine;  // 3: [branch3] has no path, so prompt 916 is shown
        std::u16string expectBox;  // the first box's text ("<exe>" stands for the path)
        bool refused;
    };
    const Case cases[] = {
        {"913 takes the path", "Missing %s", "Branch %d", 1, u"Missing <exe>", false},
        {"913 with %d", "Missing %d", "Branch %d", 1, u"Missing %d", true},
        {"913 with two", "Missing %s and %s", "Branch %d", 1, u"Missing %s and %s", true},
        {"916 takes the number", "Missing %s", "Branch %d has no path", 3,
         u"Branch 3 has no path", false},
        {"916 with %s", "Missing %s", "Branch %s has no path", 3, u"Branch %s has no path", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the prompt texts for sections 905, 913, 915 and 916, with 913 and 916 taken from
        // the case, so the box shows the case's text.
        WriteFile("config/prompt.ini", std::string("[905]\r\ntext=Launch\r\n[913]\r\ntext=") +
                                           c.prompt913 + "\r\n[915]\r\ntext=Service\r\n"
                                           "[916]\r\ntext=" + c.prompt916 + "\r\n");
        // With the game gone, each case ends in kLaunchExeMissing after its boxes.
        std::filesystem::remove(Root() + "/client/game/game.exe");
        m_gameInfo.productLine = c.productLine;
        m_flow.inputs.clear();
        const std::size_t before = BoxTexts().size();
        AnswerBox(u"Button_Ok");
        if (c.productLine == 3) AnswerBox(u"Button_Ok");  // then the missing executable's box
        kdrm_test::RecordingLog log;
        ExchangeLogService(&log);
        if (m_window != nullptr) m_window->Release(0);
        Start();
        ExchangeLogService(nullptr);
        EXPECT_EQ(m_window->GetLaunchResult(), kLaunchExeMissing);
        const std::vector<std::u16string> boxes = BoxTexts();
        ASSERT_GT(boxes.size(), before);
        std::u16string expect = c.expectBox;
        const std::size_t at = expect.find(u"<exe>");
        // "<exe>" is five units long, and it is replaced by the path text the window reports, so
        // the expectation matches the real path.
        if (at != std::u16string::npos) expect.replace(at, 5, m_window->GetGameExePathText());
        // The prompt text is looked for between newlines in the first new box, so a text that only
        // partly matches does not count.
        EXPECT_NE(boxes[before].find(u"\n" + expect + u"\n"), std::u16string::npos)
            << Utf8(boxes[before]);
        bool refusal = false;
        for (const std::u16string& line : log.lines) {
            refusal |= line.find(u"does not take its argument") != std::u16string::npos;
        }
        // The refusal line must appear exactly in the cases marked refused, and in no others.
        EXPECT_EQ(refusal, c.refused);
    }
}

}  // namespace
