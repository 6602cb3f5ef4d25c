// The login step signing in through the library's login window: the UI frame over the real
// flow and the library's main frame, the login window typed into from answers, the real login
// core and direct account of this program, against the test authentication server on
// 127.0.0.1, .2 and .3.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/event_source.h"
#include "layout/driver.h"
#include "message_pump.h"
#include "null_login.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/message.h"
#include "plat/path.h"
#include "signin_server.h"
#include "ui_frame_fixture.h"

namespace ui_frame_test {
namespace {

// Records every state the flow reports, in order.
class StateListener final : public IFlowSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnStateChanged(std::int32_t state) override { states.push_back(state); }
    std::vector<std::int32_t> states;
};

// The login core as the step sees it: forwards what the step calls to the real core and
// records the sinks it is handed ("sink" or "null").
class RecordingLogin final : public kdrm_test::NullLogin {
public:
    // Does not own the real core; TearDown releases that separately through m_login.
    explicit RecordingLogin(ILogin* real) : m_real(real) {}
    void SetEventSink(ILoginEventSink* sink) override {
        // A null sink is recorded as "null", so a test sees when the frame hands the core's sink
        // back.
        sinks.push_back(sink != nullptr ? "sink" : "null");
        m_real->SetEventSink(sink);
    }
    std::int32_t InitLoginAPI(std::int32_t parameter) override {
        return m_real->InitLoginAPI(parameter);
    }
    std::int32_t VerifyAccount(const AccountEntry* account, const std::uint8_t* digest,
                               std::int32_t remember, std::int32_t useSaved) override {
        // Counts each attempt before forwarding it, including refused ones.
        ++verifies;
        return m_real->VerifyAccount(account, digest, remember, useSaved);
    }

    std::vector<std::string> sinks;
    int verifies = 0;

private:
    ILogin* m_real;
};

// Feeds the flow an input from the loop, outside the state change that asked for it.
constexpr std::uint32_t kFeedMessage = plat::WM_APP + 0x77;
// Global because FeedProc is a plain window procedure with no object. Begin sets it and TearDown
// clears it. While it is null, feed messages go to the default procedure.
IFlow* g_feedFlow = nullptr;
plat::LRESULT FeedProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM w, plat::LPARAM l) {
    if (message == kFeedMessage && g_feedFlow != nullptr) {
        // The input to the flow travels in wParam.
        g_feedFlow->Transform(static_cast<std::int32_t>(w));
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, w, l);
}

class SignInStepTest : public UIFrameTest {
protected:
    static void SetUpTestSuite() {
        UIFrameTest::SetUpTestSuite();
        // Registers the login core and the direct account once for the whole suite.
        RegisterSignInClasses();
    }

    void SetUp() override {
        UIFrameTest::SetUp();
        if (HasFatalFailure()) return;
        g_mainFrameMaker = &CreateMainFrame;
        std::filesystem::copy(std::string(KDRM_TEST_SOURCE_DIR) + "/client/ui", Host("client/ui"),
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(
            std::string(KDRM_TEST_SOURCE_DIR) + "/client/config/prompt.ini",
            Host("client/config/prompt.ini"), std::filesystem::copy_options::overwrite_existing);
        Place(KDRM_UILAYOUT_PATH, "client\\UILayout.dll");
        Place(KDRM_LIBRARY_PATH, "client\\libkdrm.so");
        Place(KDRM_KEYVALUE_PATH, "client\\VabelKV.dll");
        // The login window is the library's; the step after it this program's.
        Write("client\\Vabel.ini",
              "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=UILayout.dll\r\n[23]\r\nDLL=UILayout.dll\r\n"
              "[33]\r\nDLL=UILayout.dll\r\n[336]\r\nDLL=UILayout.dll\r\n"
              "[991]\r\nDLL=VabelKV.dll\r\n[1378]\r\nDLL=libkdrm.so\r\n"
              "[0x2000007]\r\nDLL=libkdrm.so\r\n");
        Write("client\\loginconfig.cfg", "[APAccount]\r\ntimeout=3000\r\nAPType=0\r\n");
        // 10001 signs in and receives kWalkTicket. 10002 carries the reason text that the refusal
        // test expects in its box.
        ASSERT_NO_FATAL_FAILURE(StartSignInServer(
            &m_server,
            {ap_account_test::MakeAccount("10001", "right horse", 10001, kWalkTicket),
             ap_account_test::MakeAccount("10002", "right horse", 10002, "t", 1010,
                                          "账号已冻结")},
            [this](std::string_view rel, std::string_view text) { Write(rel, text); }));

        plat::HMODULE engine = Load(Win("client\\UILayout.dll"));
        ASSERT_NE(engine, nullptr);
        auto get = reinterpret_cast<PFN_UILayoutDriver>(
            plat::GetProcAddress(engine, kUILayoutDriverExport));
        ASSERT_NE(get, nullptr);
        m_driver = get();
        // Clears anything left from an earlier test before this test's answers are loaded.
        m_driver->Reset();
        m_driver->SetIdleLimit(5000);

        plat::WNDCLASS wc;
        wc.lpfnWndProc = &FeedProc;
        wc.lpszClassName = u"SignInStepTestFeed";
        plat::RegisterClass(&wc);
        // A message-only window that exists just to receive kFeedMessage on the test thread.
        m_feed = plat::CreateWindowEx(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, plat::HWND_MESSAGE,
                                      0, nullptr, nullptr);
        ASSERT_NE(m_feed, 0);
    }

    void TearDown() override {
        // Releases the frame before the login core, and waits for the account workers before
        // stopping the server they talk to.
        ReleaseFrame();
        if (m_login != nullptr) m_login->Release(0);
        m_login = nullptr;
        EXPECT_TRUE(account::WaitForApAccountWorkers(60000)) << "a worker did not end";
        m_server.Stop();
        FreeFactoryModules();
        if (m_feed != 0) plat::DestroyWindow(m_feed);
        plat::UnregisterClass(u"SignInStepTestFeed", nullptr);
        g_feedFlow = nullptr;
        if (m_driver != nullptr) {
            // Reports the driver's failures as test failures before Reset discards them.
            for (const std::string& f : m_driver->Failures()) ADD_FAILURE() << f;
            m_driver->Reset();
        }
        UIFrameTest::TearDown();
    }

    // The steps, and the answers that sign in as `account` in the login window.
    void WriteClient(const std::string& steps, const std::string& account) {
        // uimodules maps state 2 to component 0x2000007 and state 3 to 0x2000006. ID names the
        // account component.
        Write("client\\config\\commonconfig.cfg",
              "[client]\r\nuimodules=" + steps + "\r\n[AuthAccount]\r\nID=0x2000018\r\n");
        // Fills in the login window and clicks login once ("times": 1); any Dlg_ComSmall1 box that
        // appears is answered with Ok.
        Write("answers.json",
              R"({"answers": [{"on": "shown", "layout": "Container_Login.tpf", "type": {"C1_Uin_Edt": ")" +
                  account +
                  R"(", "C1_Pass_Edt": "right horse"}, "check": {"C1_License_Chk": true},)"
                  R"( "click": "C1_Login_Btn", "times": 1},)"
                  R"( {"layout": "Dlg_ComSmall1.tpf", "click": "Button_Ok"}]})");
        std::string error;
        ASSERT_TRUE(m_driver->LoadAnswers(Win("answers.json"), &error)) << error;
    }

    // The flow, the login core (behind the recording stand-in) and the frame, then the loop
    // until the application quits.
    void Walk() {
        // If Begin fails fatally, the loop is skipped rather than waiting for a quit that never
        // comes.
        ASSERT_NO_FATAL_FAILURE(Begin());
        Loop();
    }

    void Begin() {
        ASSERT_NE(StartFlow(), nullptr);
        g_feedFlow = m_flow;
        m_app.postQuit = true;
        IComponent* created = CreateComponent(CID_LOGIN, 0);
        ASSERT_NE(created, nullptr);
        m_login = static_cast<ILogin*>(created);
        ASSERT_EQ(m_login->Initialize(&m_app), 1);
        m_recording = std::make_unique<RecordingLogin>(m_login);
        // The application holds the recording wrapper, so every call the step makes to the core is
        // counted and forwarded.
        m_app.loginModule = m_recording.get();
        // Advised after StartFlow, so the initial state 2 is never recorded.
        EventSourceOf(m_flow)->Advise(&m_listener, 0);
        std::int32_t result = 0;
        ASSERT_NE(StartFrame(&result), nullptr);
        ASSERT_EQ(result, 1);
    }

    void Loop() {
        plat::MSG msg;
        while (plat::GetMessage(&msg, 0, 0, 0) > 0) plat::DispatchMessage(&msg);
        EventSourceOf(m_flow)->Unadvise(&m_listener);
    }

    // The modal runs so far, one a line.
    std::string Records() {
        std::string text;
        for (const ModalRecord& r : m_driver->ModalRecords()) {
            // Writes one line per run in the form: layout "text" result, followed by " failed"
            // when the run failed.
            text += Utf8(r.layout) + " \"" + Utf8(r.text) + "\" " + std::to_string(r.result) +
                    (r.failed ? " failed" : "") + "\n";
        }
        return text;
    }

    // The login window's control `name` in the main window.
    template <class I>
    I* Control(const char16_t* name) {
        IUIWindow* main = m_driver->FindWindowByLayout(u"mainframe.tpf");
        // A missing main window or control yields null instead of a crash.
        IUIControl* control = main != nullptr ? m_driver->Find(main, name) : nullptr;
        return control != nullptr ? UIControlCast<I>(control) : nullptr;
    }

    // Debug output messages holding `part`.
    static std::vector<std::string> DebugWith(const std::string& part) {
        std::vector<std::string> found;
        for (const std::u16string& message : plat::ReadDebugOutput()) {
            const std::string text = Utf8(message);
            if (text.find(part) != std::string::npos) found.push_back(text);
        }
        return found;
    }

    authserver::AuthServer m_server;
    ILayoutDriver* m_driver = nullptr;
    ILogin* m_login = nullptr;
    std::unique_ptr<RecordingLogin> m_recording;
    StateListener m_listener;
    plat::HWND m_feed = 0;
};

TEST_F(SignInStepTest, SignedInPassesTheLoginStepWithTheRecordsStored) {
    WriteClient("2,0x2000007;3,0x2000006;", "10001");
    // The step after the login ends the run.
    g_steps.onStart = [](ComponentId id, std::int32_t state) {
        // Posting quit as soon as the step after login starts in state 3 ends Loop there.
        if (id == 0x2000006 && state == 3) plat::PostQuitMessage(7);
    };
    const std::int64_t before = plat::UnixTime();
    Walk();

    // (The flow entered state 2 at its start, before the listener.)
    EXPECT_EQ(m_listener.states, (std::vector<std::int32_t>{3}));
    EXPECT_EQ(m_recording->verifies, 1);
    EXPECT_EQ(m_app.login.cbSize, 444);
    EXPECT_EQ(m_app.login.uin, 10001u);
    EXPECT_EQ(m_app.login.flag, 1);
    EXPECT_GE(m_app.login.time, before);
    EXPECT_LE(m_app.login.time, plat::UnixTime());
    EXPECT_EQ(m_app.signature.cbSize, 1032);
    // The ticket is 120 + 1 + 179 = 300 bytes, so memcmp also checks the bytes after its zero
    // byte.
    ASSERT_EQ(m_app.signature.length, static_cast<std::int32_t>(kWalkTicket.size()));
    EXPECT_EQ(std::memcmp(m_app.signature.data, kWalkTicket.data(), kWalkTicket.size()), 0);
    // A single sign-in means exactly one connection.
    EXPECT_EQ(m_server.Connections().size(), 1u);
    EXPECT_TRUE(DebugWith("right horse").empty()) << "the password reached the debug output";
    EXPECT_TRUE(m_driver->ModalRecords().empty()) << "a box was shown";
    // The window keeps the core's sink until the frame stops it, which hands it back.
    EXPECT_EQ(m_recording->sinks, (std::vector<std::string>{"sink"}));
    // Stopping the window hands the core's sink back, which the wrapper records as "null".
    ReleaseFrame();
    ASSERT_FALSE(m_recording->sinks.empty());
    EXPECT_EQ(m_recording->sinks.back(), "null");
}

TEST_F(SignInStepTest, RefusedSignInShowsTheReasonAndTheWindowSignsInAgain) {
    WriteClient("2,0x2000007;3,0x2000006;", "10002");
    g_steps.onStart = [](ComponentId id, std::int32_t state) {
        if (id == 0x2000006 && state == 3) plat::PostQuitMessage(7);
    };
    // Begin alone, so the test can pump until the refusal box appears before the loop runs to its
    // end.
    ASSERT_NO_FATAL_FAILURE(Begin());
    // The refusal's box, with the server's reason, answered.
    ASSERT_TRUE(kdrm_test::PumpUntil([this] {
        for (const ModalRecord& r : m_driver->ModalRecords()) {
            if (r.layout == u"Dlg_ComSmall1.tpf") return true;
        }
        return false;
    })) << Records();
    // An extra pump, so a second box, if any, would appear before the count below.
    kdrm_test::Pump();
    ASSERT_EQ(m_driver->ModalRecords().size(), 1u);
    EXPECT_NE(Utf8(m_driver->ModalRecords()[0].text).find("账号已冻结"), std::string::npos)
        << Utf8(m_driver->ModalRecords()[0].text);
    EXPECT_TRUE(m_listener.states.empty()) << "the refusal left the login step";
    EXPECT_EQ(m_app.login.uin, 0u) << "a refused sign-in stored a login";
    EXPECT_EQ(m_app.signature.length, 0);

    // The window takes the next attempt.
    auto* account = Control<IUIComboBox>(u"C1_Uin_Edt");
    auto* password = Control<IUIEdit>(u"C1_Pass_Edt");
    ASSERT_NE(account, nullptr);
    ASSERT_NE(password, nullptr);
    account->SetText(u"10001");
    // Clears the field first so that it holds only the newly typed password.
    password->SetText(u"");
    ASSERT_TRUE(m_driver->Type(password, u"right horse"));
    ASSERT_TRUE(m_driver->Click(Control<IUIControl>(u"C1_Login_Btn")));
    Loop();

    EXPECT_EQ(m_listener.states, (std::vector<std::int32_t>{3}));
    // Two attempts: the refused one and this one.
    EXPECT_EQ(m_recording->verifies, 2);
    EXPECT_EQ(m_app.login.uin, 10001u);
    // Each attempt opened its own connection.
    EXPECT_EQ(m_server.Connections().size(), 2u);
    ReleaseFrame();
    EXPECT_EQ(m_recording->sinks.back(), "null");
}

}  // namespace
}  // namespace ui_frame_test
