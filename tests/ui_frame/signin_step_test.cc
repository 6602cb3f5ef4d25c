// The demo's login step signing in by itself: the UI frame over the real flow, the demo
// module's login stand-in with a sign-in file in the client, the real login core and direct
// account of this program, against the test authentication server on 127.0.0.1, .2 and .3.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "account/ap_account.h"
#include "ap_account_fixture.h"
#include "framework/event_source.h"
#include "login/login_core.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/message.h"
#include "ui_frame_fixture.h"

namespace ui_frame_test {
namespace {

class StateListener final : public IFlowSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnStateChanged(std::int32_t state) override { states.push_back(state); }
    std::vector<std::int32_t> states;
};

// The login core as the step sees it: forwards what the step calls to the real core and
// records the sinks it is handed ("sink" or "null").
class RecordingLogin final : public kdrm_test::FakeModule<ILogin, CID_LOGIN, kModuleTypeLogin> {
public:
    explicit RecordingLogin(ILogin* real) : m_real(real) {}
    void Reserved16() override {}
    void SetEventSink(ILoginEventSink* sink) override {
        sinks.push_back(sink != nullptr ? "sink" : "null");
        m_real->SetEventSink(sink);
    }
    std::int32_t InitLoginAPI(std::int32_t parameter) override {
        return m_real->InitLoginAPI(parameter);
    }
    std::int32_t VerifyAccount(const AccountEntry* account, const std::uint8_t* digest,
                               std::int32_t remember, std::int32_t useSaved) override {
        ++verifies;
        return m_real->VerifyAccount(account, digest, remember, useSaved);
    }
    void EnterVerify(const char16_t*, std::int32_t) override {}
    void RenewVerifyPic() override {}
    void SetProxyInfo(const LoginProxyInfo*) override {}
    void AnswerPasswordGuard(const char16_t*) override {}
    void CancelLoglin(const char16_t*) override {}
    void BeginAutoLogin(const AccountEntry*) override {}
    void ResetLogin() override {}
    std::int32_t GetPGMobileInfo(char16_t*, std::int32_t, char16_t*, std::int32_t, char16_t*,
                                 std::int32_t) override {
        return 0;
    }
    std::int32_t AnswerPasswordGuardItems(const char16_t*, std::int32_t) override { return 0; }
    std::int32_t AnswerPasswordGuardList(const char16_t*) override { return 0; }
    std::int32_t GetPGCoorContent(char16_t*, std::int32_t) override { return 0; }
    std::int32_t GetPGServerTime() override { return 0; }
    std::int32_t GetPasswordGuardItem(std::int32_t*, char16_t*, std::int32_t) override {
        return 1;
    }
    std::int32_t HasSavedPassword(const char16_t*) override { return 0; }
    std::int32_t DeleteSavedAccount(const char16_t*) override { return 0; }
    std::uint32_t MarkTime() override { return 0; }
    void ReportElapsed() override {}
    void Report(std::int32_t, std::int32_t) override {}
    bool verify_by_web_pict(const std::string&, const std::string&) override { return false; }

    std::vector<std::string> sinks;
    int verifies = 0;

private:
    ILogin* m_real;
};

// Feeds the flow an input from the loop, outside the state change that asked for it.
constexpr std::uint32_t kFeedMessage = plat::WM_APP + 0x77;
IFlow* g_feedFlow = nullptr;
plat::LRESULT FeedProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM w, plat::LPARAM l) {
    if (message == kFeedMessage && g_feedFlow != nullptr) {
        g_feedFlow->Transform(static_cast<std::int32_t>(w));
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, w, l);
}

const std::string kTicket = std::string(120, 't') + std::string(1, '\0') + std::string(179, 'u');

class SignInStepTest : public UIFrameTest {
protected:
    static void SetUpTestSuite() {
        UIFrameTest::SetUpTestSuite();
        static const bool registered = [] {
            RegisterComponentCreator(CID_LOGIN, &CreateComponentInstance<CLogin>);
            RegisterComponentCreator(CID_AP_ACCOUNT,
                                     &CreateComponentInstance<account::CAPAccount>);
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        UIFrameTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_UILAYOUT_PATH, "client\\UILayout.dll");
        Place(KDRM_DEMOSTEPS_PATH, "client\\DemoSteps.dll");
        Place((std::string(KDRM_TEST_SOURCE_DIR) + "/client/ui/layout/Dlg_DemoLogin.tpf").c_str(),
              "client\\ui\\layout\\Dlg_DemoLogin.tpf");
        Write("client\\Vabel.ini",
              "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=UILayout.dll\r\n"
              "[0x2000007]\r\nDLL=DemoSteps.dll\r\n");
        Write("client\\loginconfig.cfg", "[APAccount]\r\ntimeout=3000\r\nAPType=0\r\n");

        authserver::Options options;
        options.listeners = {{"127.0.0.1", 0}, {"127.0.0.2", -1}, {"127.0.0.3", -1}};
        options.ioTimeoutMs = 3000;
        options.accounts = {ap_account_test::MakeAccount("10001", "right horse", 10001, kTicket),
                            ap_account_test::MakeAccount("10002", "right horse", 10002, "t", 1010,
                                                         "账号已冻结")};
        std::string error;
        ASSERT_TRUE(m_server.Start(options, &error)) << error;
        Write("client\\Config\\APClient.dat", ap_account_test::Encipher(m_server.PublicKeyPem()));
        Write("client\\Config\\APServer.xml",
              "<Server><APServer count=\"2\"><Server1 host=\"127.0.0.2\"/>"
              "<Server2 host=\"127.0.0.3\"/><portlist count=\"1\" port1=\"" +
                  std::to_string(m_server.Ports().at(0)) + "\"/></APServer></Server>");

        plat::WNDCLASS wc;
        wc.lpfnWndProc = &FeedProc;
        wc.lpszClassName = u"SignInStepTestFeed";
        plat::RegisterClass(&wc);
        m_feed = plat::CreateWindowEx(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, plat::HWND_MESSAGE,
                                      0, nullptr, nullptr);
        ASSERT_NE(m_feed, 0);
    }

    void TearDown() override {
        ReleaseFrame();
        if (m_login != nullptr) m_login->Release(0);
        m_login = nullptr;
        EXPECT_TRUE(account::WaitForApAccountWorkers(60000)) << "a worker did not end";
        m_server.Stop();
        if (m_feed != 0) plat::DestroyWindow(m_feed);
        plat::UnregisterClass(u"SignInStepTestFeed", nullptr);
        g_feedFlow = nullptr;
        UIFrameTest::TearDown();
    }

    void WriteClient(const std::string& steps, const std::string& signInFile) {
        Write("client\\config\\commonconfig.cfg",
              "[client]\r\nuimodules=" + steps + "\r\n[AuthAccount]\r\nID=0x2000018\r\n");
        Write("client\\DemoSignIn.txt", signInFile);
    }

    // The flow, the login core (behind the recording stand-in) and the frame, then the loop
    // until the application quits.
    void Walk() {
        ASSERT_NE(StartFlow(), nullptr);
        g_feedFlow = m_flow;
        m_app.postQuit = true;
        IComponent* created = CreateComponent(CID_LOGIN, 0);
        ASSERT_NE(created, nullptr);
        m_login = static_cast<ILogin*>(created);
        ASSERT_EQ(m_login->Initialize(&m_app), 1);
        m_recording = std::make_unique<RecordingLogin>(m_login);
        m_app.loginModule = m_recording.get();
        EventSourceOf(m_flow)->Advise(&m_listener, 0);
        std::int32_t result = 0;
        ASSERT_NE(StartFrame(&result), nullptr);
        ASSERT_EQ(result, 1);
        plat::MSG msg;
        while (plat::GetMessage(&msg, 0, 0, 0) > 0) plat::DispatchMessage(&msg);
        EventSourceOf(m_flow)->Unadvise(&m_listener);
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
    ILogin* m_login = nullptr;
    std::unique_ptr<RecordingLogin> m_recording;
    StateListener m_listener;
    plat::HWND m_feed = 0;
};

TEST_F(SignInStepTest, SignedInPassesTheLoginStepWithTheRecordsStored) {
    WriteClient("2,0x2000007;3,0x2000006;", "10001\r\nright horse\r\n");
    // The step after the login ends the run.
    g_steps.onStart = [](ComponentId id, std::int32_t state) {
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
    ASSERT_EQ(m_app.signature.length, static_cast<std::int32_t>(kTicket.size()));
    EXPECT_EQ(std::memcmp(m_app.signature.data, kTicket.data(), kTicket.size()), 0);
    EXPECT_EQ(m_server.Connections().size(), 1u);
    EXPECT_TRUE(DebugWith("right horse").empty()) << "the password reached the debug output";
    EXPECT_EQ(DebugWith("signed in as 10001").size(), 1u);
    // The frame stops its steps when it ends: the step hands the sink back.
    EXPECT_EQ(m_recording->sinks, (std::vector<std::string>{"sink"}));
    ReleaseFrame();
    EXPECT_EQ(m_recording->sinks, (std::vector<std::string>{"sink", "null"}));
}

TEST_F(SignInStepTest, RefusedSignInFeedsInputTwo) {
    // State 2 after state 3, so that input 2 leads back there.
    WriteClient("3,0x2000006;2,0x2000007;", "10002\nright horse");
    int starts = 0;
    g_steps.onStart = [this, &starts](ComponentId id, std::int32_t state) {
        if (id != 0x2000006 || state != 3) return;
        if (++starts == 1) {
            plat::PostMessage(m_feed, kFeedMessage, kFlowInputForward, 0);
        } else {
            plat::PostQuitMessage(7);
        }
    };
    Walk();

    // 3 (before the listener), 2, then back to 3 on the refusal.
    EXPECT_EQ(m_listener.states, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(m_recording->verifies, 1);
    EXPECT_EQ(m_app.login.uin, 0u) << "a refused sign-in stored a login";
    EXPECT_EQ(m_app.signature.length, 0);
    EXPECT_EQ(DebugWith("sign-in refused: 账号已冻结; input 2").size(), 1u);
    ReleaseFrame();
    EXPECT_EQ(m_recording->sinks, (std::vector<std::string>{"sink", "null"}));
}

}  // namespace
}  // namespace ui_frame_test
