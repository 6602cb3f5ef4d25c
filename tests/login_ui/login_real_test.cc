// The login window on the shipped layouts inside the real main frame, driven through the
// layout engine's test driver, with the login core over the real accounts: the direct
// account against kdrm-authserver and the SSO account ("SSOPlatform.dll") against
// kdrm-ssoserver, each started here on a free loopback port written into the client's files.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/account_contract.h"
#include "framework/component_impl.h"
#include "framework/registry.h"
#include "framework/vabel_ptr.h"
#include "login/login_core.h"
#include "login/login_ui.h"
#include "login_host.h"
#include "login_servers.h"
#include "main_frame_fixture.h"
#include "plat/file.h"
#include "plat/runtime_dir.h"

namespace login_ui_test {
namespace {

// A loopback port nothing listens on: bound, then let go.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The sink of a second SSO client of this process: counts its successes.
class CountingSink final : public IAccountEventSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnLoginSuccess(LoginInfo*, LoginExtraInfo*, LoginSigInfo*) override { ++successes; }
    void OnLoginFail(const char16_t*) override { ++failures; }
    void OnVerifyPicture(const char16_t*) override {}
    void OnMatrixPicture(const std::uint8_t*, std::int32_t) override {}
    void OnPasswordGuardMethods(std::int32_t, const std::int32_t*, std::int32_t) override {}
    void OnPasswordGuardFail(const char16_t*) override {}
    void OnSavedAccounts(std::int32_t, const AccountEntry*) override {}
    void OnNewPicVerify(const char16_t*) override {}
    int successes = 0;
    int failures = 0;
};

class RealLoginTest : public main_frame_test::MainFrameTest {
protected:
    static void SetUpTestSuite() { RegisterLoginClasses(); }

    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        // The SSO platform keeps its state in the user's application-data folder.
        setenv("XDG_CONFIG_HOME", (Root() + "/appdata").c_str(), 1);
        Place(KDRM_SSO_PLATFORM_PATH, "SSOPlatform.dll");
        // Both accounts come from the library, as in the client.
        std::ofstream(Root() + "/client/Vabel.ini", std::ios::binary | std::ios::app)
            << "[0x2000017]\r\nDLL=libkdrm.so\r\n[0x2000018]\r\nDLL=libkdrm.so\r\n";
        std::filesystem::copy_file(std::string(KDRM_TEST_SOURCE_DIR) + "/client/config/prompt.ini",
                                   Root() + "/client/config/prompt.ini",
                                   std::filesystem::copy_options::overwrite_existing);
        UseTimeout(5000);
    }

    void TearDown() override {
        if (ui_ != nullptr) {
            ui_->Stop();
            ui_->Release(0);
            ui_ = nullptr;
        }
        if (login_ != nullptr) login_->Release(0);
        login_ = nullptr;
        other_.reset();
        Pump();
        MainFrameTest::TearDown();
        unsetenv("XDG_CONFIG_HOME");
    }

    // How long the direct account waits for its server (the SSO platform's time-outs are in
    // its own ini).
    void UseTimeout(int ms) {
        WriteFile("loginconfig.cfg",
                  "[APAccount]\r\ntimeout=" + std::to_string(ms) + "\r\nAPType=0\r\n");
    }

    // kdrm-authserver (with `extra` options), its port in the server list and the client's
    // key file from the same test-only key.
    void StartAuthServer(const std::vector<std::string>& extra = {}) {
        server_ = login_ui_test::StartAuthServer(Root(), extra);
        ASSERT_GT(server_.port, 0) << "no startup line: " << server_.line;
        UseAuthServerPort(server_.port);
        ASSERT_TRUE(WriteApClientDat(Root() + "/client/config/APClient.dat"));
        WriteFile("config/commonconfig.cfg", "[AuthAccount]\r\nID=0x2000018\r\n");
    }

    void UseAuthServerPort(int port) { WriteFile("config/APServer.xml", ApServerXml(port)); }

    // kdrm-ssoserver (login_servers.h) with the platform's ini pointing at it.
    void StartSsoServer(const std::string& alice = "", const std::string& top = "",
                        int readTimeoutMs = 5000) {
        server_ = login_ui_test::StartSsoServer(Root(), Root() + "/client/server.pem", alice, top);
        ASSERT_GT(server_.port, 0) << "no startup line: " << server_.line;
        UseSsoServerPort(server_.port, readTimeoutMs);
    }

    void UseSsoServerPort(int port, int readTimeoutMs = 5000) {
        WriteFile("SSOPlatform.ini", SsoPlatformIni(port, readTimeoutMs));
        UseService(u"0x1A");
    }

    void UseService(const std::u16string& id) {
        WriteFile("config/commonconfig.cfg", "[Service]\r\nid=" + Utf8(id) +
                                                 "\r\n[AuthAccount]\r\nID=0x2000017\r\n");
    }

    // The main frame, the core over the configured account and the window, started.
    void Open() {
        ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
        ASSERT_NO_FATAL_FAILURE(StartLoginWindow(&host_, frame_.get(), nullptr, &login_, &ui_));
        Pump();
    }

    // Serves this thread's messages until `done` holds or the bound (real time) passes.
    template <class F>
    bool WaitFor(F done, int boundMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        for (;;) {
            Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    bool WaitForSignIn() {
        return WaitFor([this] { return !host_.flow.inputs.empty(); });
    }
    bool WaitForBoxes(std::size_t n) {
        return WaitFor([this, n] { return driver_->ModalRecords().size() >= n; });
    }
    bool WaitForShown(const char16_t* name) {
        return WaitFor([this, name] {
            IUIControl* control = Find(name);  // a dialog's sub-layout comes with its first use
            return control != nullptr && driver_->State(control).visible;
        });
    }

    // A box showing `expect` is closed with its OK button.
    void AnswerBox(const std::u16string& expect) { driver_->AddAnswer(BoxAnswer(expect)); }

    // Types the account (none: the box keeps its text), the password, ticks the agreement and
    // clicks the button.
    void SignIn(const std::u16string& account, const std::u16string& password) {
        if (!account.empty()) {
            ASSERT_TRUE(driver_->Type(Find(u"C1_Uin_Edt"), account));
        }
        ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), password));
        ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
        ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    }

    // Signed in: the records stored, the flow fed forward once, the panel's controls back.
    void ExpectSignedIn(std::uint32_t uin, std::size_t boxesBefore = 0) {
        ASSERT_TRUE(WaitForSignIn()) << driver_->Dump(Window());
        EXPECT_EQ(host_.flow.inputs, (std::vector<std::int32_t>{kFlowInputForward}));
        EXPECT_EQ(host_.stores, 1);
        EXPECT_EQ(host_.stored.uin, uin);
        EXPECT_EQ(driver_->ModalRecords().size(), boxesBefore) << "a box during a sign-in that succeeded";
        EXPECT_FALSE(StateOf(u"Con_Loading").visible);
        EXPECT_FALSE(ui_->LoginWaitRunning());
    }

    // Refused: one box with `text`, nothing stored, the player can type again.
    void ExpectRefused(const std::u16string& text) {
        ASSERT_TRUE(WaitForBoxes(1)) << driver_->Dump(Window());
        ASSERT_EQ(driver_->ModalRecords().size(), 1u);
        EXPECT_FALSE(driver_->ModalRecords()[0].failed)
            << "the box showed " << Utf8(driver_->ModalRecords()[0].text) << ", not " << Utf8(text);
        EXPECT_EQ(host_.stores, 0);
        EXPECT_TRUE(host_.flow.inputs.empty());
        EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
        EXPECT_TRUE(StateOf(u"C1_Pass_Edt").focused);
        EXPECT_FALSE(StateOf(u"Con_Loading").visible);
        EXPECT_FALSE(ui_->LoginWaitRunning());
    }

    // The picture the control shows, as the dump gives it ("bitmap=WxH"); empty for none.
    std::string BitmapOf(const char16_t* name) {
        const std::string dump = driver_->Dump(Window());
        const auto at = dump.find(Utf8(name) + " ");
        if (at == std::string::npos) return "";
        const std::string line = dump.substr(at, dump.find('\n', at) - at);
        const auto bitmap = line.find("bitmap=");
        return bitmap == std::string::npos ? "" : line.substr(bitmap, line.find(' ', bitmap) - bitmap);
    }

    LoginHost host_;
    ILogin* login_ = nullptr;
    CLoginUI* ui_ = nullptr;
    // A second SSO client of this process, signed in under another service.
    CountingSink otherSink_;
    std::unique_ptr<TVabelPtr<IAccount>> other_;
    TestServer server_;
};

// ---- typed sign-in, direct and SSO ------------------------------------------------------

struct AccountCase {
    const char* what;
    bool sso;
    const char16_t* refusal;  // the server's text for a wrong password
};

class TypedSignInTest : public RealLoginTest, public ::testing::WithParamInterface<AccountCase> {
protected:
    void StartServerOfTheAccount() {
        if (GetParam().sso) {
            StartSsoServer();
        } else {
            StartAuthServer();
        }
    }
};

TEST_P(TypedSignInTest, TheRecordsAreStoredAndTheFlowMovesOn) {
    ASSERT_NO_FATAL_FAILURE(StartServerOfTheAccount());
    ASSERT_NO_FATAL_FAILURE(Open());
    SignIn(u"10001", u"right horse");
    EXPECT_TRUE(StateOf(u"Con_Loading").visible);
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
    ASSERT_NO_FATAL_FAILURE(ExpectSignedIn(10001));
    EXPECT_EQ(host_.runCallbacks, (std::vector<std::int32_t>{10001}));
    if (!GetParam().sso) {
        EXPECT_EQ(host_.signature.length, 300) << "the server's ticket";
    }
}

// The server's text in a box; the same window signs in at the next try.
TEST_P(TypedSignInTest, WrongPasswordShowsTheServersTextThenTheRightOnePasses) {
    ASSERT_NO_FATAL_FAILURE(StartServerOfTheAccount());
    ASSERT_NO_FATAL_FAILURE(Open());
    AnswerBox(GetParam().refusal);
    SignIn(u"10001", u"wrong horse");
    ASSERT_NO_FATAL_FAILURE(ExpectRefused(GetParam().refusal));
    SignIn(u"", u"right horse");
    ASSERT_NO_FATAL_FAILURE(ExpectSignedIn(10001, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, TypedSignInTest,
    ::testing::Values(AccountCase{"Direct", false, u"帐号或密码错误，请重新输入。"},
                      AccountCase{"Sso", true, u"密码错误，请重新输入"}),
    [](const ::testing::TestParamInfo<AccountCase>& info) { return info.param.what; });

// ---- the SSO account's steps against kdrm-ssoserver --------------------------------------

// The server's verify picture in Dlg_Login_Yzm: a wrong code brings a new one, so does the
// player's asking, the right code signs in; no picture file is left behind.
TEST_F(RealLoginTest, SsoVerifyCodeDialogShowsTheServersPicture) {
    std::string png;
    ASSERT_TRUE(plat::ReadWholeFile(u"C:\\client\\ui\\res\\clear.png", &png));
    ASSERT_NO_FATAL_FAILURE(StartSsoServer(VerifyPictureKeys(png, "abcd")));
    ASSERT_NO_FATAL_FAILURE(Open());
    auto pictures = [] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(plat::PrivateRuntimeDirectory())) {
            n += e.path().filename().string().rfind("sso-verify-", 0) == 0;
        }
        return n;
    };
    SignIn(u"10001", u"right horse");
    ASSERT_TRUE(WaitForShown(u"Dlg_Login_Yzm")) << driver_->Dump(Window());
    EXPECT_EQ(BitmapOf(u"Dlg_Login_Yzm_Pic1_Con"), "bitmap=1x1");
    EXPECT_EQ(pictures(), 0) << "the picture file was kept";
    EXPECT_FALSE(StateOf(u"C1_Login_Btn").enabled);
    EXPECT_FALSE(StateOf(u"Con_Loading").visible);

    ASSERT_TRUE(driver_->Type(Find(u"Dlg_Login_Yzm_Enter_Edt"), u"zzzz"));
    ASSERT_TRUE(driver_->Click(Find(u"Dlg_Virify_OK_Btn")));
    EXPECT_FALSE(StateOf(u"Dlg_Login_Yzm").visible);
    EXPECT_TRUE(StateOf(u"Con_Loading").visible);
    ASSERT_TRUE(WaitForShown(u"Dlg_Login_Yzm")) << "no new picture after a wrong code";
    EXPECT_EQ(StateOf(u"Dlg_Login_Yzm_Enter_Edt").text, u"");
    EXPECT_EQ(BitmapOf(u"Dlg_Login_Yzm_Pic1_Con"), "bitmap=1x1");
    // Another picture asked for: the old one goes at once, the server's new one follows.
    ASSERT_TRUE(driver_->Click(Find(u"Dlg_url_sta")));
    EXPECT_EQ(BitmapOf(u"Dlg_Login_Yzm_Pic1_Con"), "");
    ASSERT_TRUE(WaitFor([this] { return BitmapOf(u"Dlg_Login_Yzm_Pic1_Con") == "bitmap=1x1"; }))
        << "no new picture came";
    EXPECT_TRUE(StateOf(u"Dlg_Login_Yzm").visible);
    EXPECT_EQ(pictures(), 0);

    ASSERT_TRUE(driver_->Type(Find(u"Dlg_Login_Yzm_Enter_Edt"), u"abcd"));
    ASSERT_TRUE(driver_->Click(Find(u"Dlg_Virify_OK_Btn")));
    ASSERT_NO_FATAL_FAILURE(ExpectSignedIn(10001));
    EXPECT_EQ(pictures(), 0);
}

// Cancelling the verify dialog gives the controls back without a box; the next sign-in is
// asked again and passes with the code.
TEST_F(RealLoginTest, SsoVerifyCodeCancelledThenTheNextSignInPasses) {
    std::string png;
    ASSERT_TRUE(plat::ReadWholeFile(u"C:\\client\\ui\\res\\clear.png", &png));
    ASSERT_NO_FATAL_FAILURE(StartSsoServer(VerifyPictureKeys(png, "abcd")));
    ASSERT_NO_FATAL_FAILURE(Open());
    SignIn(u"10001", u"right horse");
    ASSERT_TRUE(WaitForShown(u"Dlg_Login_Yzm")) << driver_->Dump(Window());
    ASSERT_TRUE(driver_->Click(Find(u"Dlg_Virify_Cancel_Btn")));
    EXPECT_FALSE(StateOf(u"Dlg_Login_Yzm").visible);
    EXPECT_FALSE(StateOf(u"Con_Loading").visible);
    EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
    EXPECT_FALSE(ui_->LoginWaitRunning());

    SignIn(u"", u"right horse");
    ASSERT_TRUE(WaitForShown(u"Dlg_Login_Yzm")) << "the next sign-in was not asked for the code";
    ASSERT_TRUE(driver_->Type(Find(u"Dlg_Login_Yzm_Enter_Edt"), u"abcd"));
    ASSERT_TRUE(driver_->Click(Find(u"Dlg_Virify_OK_Btn")));
    ASSERT_NO_FATAL_FAILURE(ExpectSignedIn(10001));
}

class SsoGuardTest : public RealLoginTest {
protected:
    // Alice's guard (GuardKeys), then her typed sign-in up to the dialog.
    void StartWithGuard(int method, const std::string& content, const std::string& answer,
                        const std::string& picture = "") {
        ASSERT_NO_FATAL_FAILURE(StartSsoServer(GuardKeys(method, content, answer, picture)));
        ASSERT_NO_FATAL_FAILURE(Open());
        SignIn(u"10001", u"right horse");
        ASSERT_TRUE(WaitForShown(u"Dlg_mibao2")) << driver_->Dump(Window());
        EXPECT_FALSE(StateOf(u"Con_Loading").visible);
    }
};

// The card: its coordinates from the server's item, its picture a JPEG the server sends.
TEST_F(SsoGuardTest, CardPictureFromTheServerAndTheAnswerSignIn) {
    const std::vector<std::uint8_t> jpeg = MakeJpeg(Root(), 150, 60);
    ASSERT_FALSE(jpeg.empty()) << "cjpeg (libjpeg-turbo-progs) did not run";
    ASSERT_NO_FATAL_FAILURE(StartWithGuard(kGuardMethodMatrixCard, CardItem(),
                                           CardAnswer("123456"),
                                           std::string(jpeg.begin(), jpeg.end())));
    EXPECT_EQ(StateOf(u"ComboxMibao").items, (std::vector<std::u16string>{u"密保卡"}));
    // The only method's picture comes with the prompt, unasked.
    ASSERT_TRUE(WaitFor([this] { return BitmapOf(u"Con_Pic") == "bitmap=150x60"; }))
        << driver_->Dump(Window());
    EXPECT_TRUE(StateOf(u"C_PGMBK").visible);
    const plat::RECT r = StateOf(u"Con_Pic").layout_rect;
    EXPECT_EQ(r.right - r.left, 150);
    EXPECT_EQ(r.bottom - r.top, 60);
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser1"), u"12"));
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser2"), u"34"));
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser3"), u"56"));
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    ASSERT_NO_FATAL_FAILURE(ExpectSignedIn(10001));
    EXPECT_FALSE(StateOf(u"Dlg_mibao2").visible);
}

// A wrong card answer: the server's reason in a box, the dialog gone; the next sign-in gets
// the card again and its right answer passes.
TEST_F(SsoGuardTest, WrongCardAnswerShowsTheReasonAndTheNextSignInAsksAgain) {
    const std::vector<std::uint8_t> jpeg = MakeJpeg(Root(), 150, 60);
    ASSERT_FALSE(jpeg.empty()) << "cjpeg (libjpeg-turbo-progs) did not run";
    ASSERT_NO_FATAL_FAILURE(StartWithGuard(kGuardMethodMatrixCard, CardItem(),
                                           CardAnswer("123456"),
                                           std::string(jpeg.begin(), jpeg.end())));
    auto answer = [this](const std::u16string& digits) {
        // The card's panel shows with this prompt's picture (the last prompt's is hidden).
        ASSERT_TRUE(WaitFor([this] {
            return StateOf(u"C_PGMBK").visible && BitmapOf(u"Con_Pic") == "bitmap=150x60";
        })) << driver_->Dump(Window());
        ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser1"), digits.substr(0, 2)));
        ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser2"), digits.substr(2, 2)));
        ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser3"), digits.substr(4, 2)));
        ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    };
    AnswerBox(u"wrong answer");  // the server's reason
    ASSERT_NO_FATAL_FAILURE(answer(u"654321"));
    ASSERT_NO_FATAL_FAILURE(ExpectRefused(u"wrong answer"));
    EXPECT_FALSE(StateOf(u"Dlg_mibao2").visible);

    SignIn(u"", u"right horse");
    ASSERT_TRUE(WaitForShown(u"Dlg_mibao2")) << "the next sign-in was not asked for the card";
    ASSERT_NO_FATAL_FAILURE(answer(u"123456"));
    ASSERT_NO_FATAL_FAILURE(ExpectSignedIn(10001, 1));
}

// The mobile token: the clock starts from the server's time in its item.
TEST_F(SsoGuardTest, MobileTokenClockFromTheServerAndTheAnswerSignIn) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 1700000000 (2023-11-14 22:13:20 UTC), big-endian, then the rest of the item.
    const std::string token = std::string("\x65\x53\xf1\x00", 4) + "rest";
    ASSERT_NO_FATAL_FAILURE(StartWithGuard(kGuardMethodMobileToken, token, "\x06" "654321"));
    EXPECT_TRUE(StateOf(u"C_PGToken").visible);
    EXPECT_EQ(StateOf(u"Sta_TokentTime").text.rfind(u"2023年11月14日 22:13:2", 0), 0u)
        << Utf8(StateOf(u"Sta_TokentTime").text);
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Token_Anwser"), u"654321"));
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    ASSERT_NO_FATAL_FAILURE(ExpectSignedIn(10001));
}

// An account signed in by another client of this process (service 27, below ours) is
// offered in CAutoLoginDlg; choosing it signs in without a password.
TEST_F(RealLoginTest, SsoAutoLoginOffersTheAccountSignedInElsewhere) {
    ASSERT_NO_FATAL_FAILURE(StartSsoServer());
    UseService(u"0x1B");
    other_ = std::make_unique<TVabelPtr<IAccount>>(nullptr, CID_SSO_ACCOUNT);
    ASSERT_NE(other_->Get(), nullptr);
    (*other_)->SetEventSink(&otherSink_);
    ASSERT_EQ((*other_)->Initialize(0, 0, 0), 1);
    const std::string digest = Md5(kPassword);
    ASSERT_EQ((*other_)->VerifyAccount(u"10002", reinterpret_cast<const std::uint8_t*>(digest.data()),
                                    0, 0),
              1);
    ASSERT_TRUE(WaitFor([this] { return otherSink_.successes + otherSink_.failures > 0; }));
    ASSERT_EQ(otherSink_.successes, 1);

    UseService(u"0x1A");
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(WaitFor([this] { return StateOf(u"C1_AutoLogin_Btn").enabled; }))
        << "no account offered";
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    ASSERT_TRUE(driver_->Click(Find(u"C1_AutoLogin_Btn")));
    EXPECT_TRUE(StateOf(u"Dlg_AutoLogin").visible);
    EXPECT_EQ(StateOf(u"ListBox_KXLogin").items, (std::vector<std::u16string>{u"Bob(10002)"}));
    ASSERT_TRUE(driver_->Select(Find(u"ListBox_KXLogin"), 0));
    ASSERT_TRUE(driver_->Click(Find(u"Button_SelectKX")));
    EXPECT_EQ(StateOf(u"C1_Uin_Edt").text, u"10002");
    ASSERT_NO_FATAL_FAILURE(ExpectSignedIn(10002));
    EXPECT_FALSE(StateOf(u"Dlg_AutoLogin").visible);
}

// ---- servers down or silent --------------------------------------------------------------

struct OutageCase {
    const char* what;
    bool sso;
    bool silent;  // the server takes the connection and never answers; else nothing listens
    const char16_t* text;
};

class OutageTest : public RealLoginTest, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(OutageTest, TheBoxSaysSoAndThePlayerCanTryAgain) {
    const OutageCase& c = GetParam();
    if (c.sso) {
        if (c.silent) {
            ASSERT_NO_FATAL_FAILURE(StartSsoServer("", "\"faults\": [\"silent\"], ", 300));
        } else {
            ASSERT_NO_FATAL_FAILURE(StartSsoServer());
            UseSsoServerPort(ClosedPort(), 300);
        }
    } else {
        UseTimeout(300);
        if (c.silent) {
            ASSERT_NO_FATAL_FAILURE(StartAuthServer({"--fault", "0:silent"}));
        } else {
            ASSERT_NO_FATAL_FAILURE(StartAuthServer());
            UseAuthServerPort(ClosedPort());
        }
    }
    ASSERT_NO_FATAL_FAILURE(Open());
    AnswerBox(c.text);
    SignIn(u"10001", u"right horse");
    ASSERT_NO_FATAL_FAILURE(ExpectRefused(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OutageTest,
    ::testing::Values(OutageCase{"DirectDown", false, false, u"无法连接认证服务器"},
                      OutageCase{"DirectSilent", false, true, u"无法连接认证服务器"},
                      OutageCase{"SsoDown", true, false, u"登录失败"},
                      OutageCase{"SsoSilent", true, true, u"登录失败"}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return info.param.what; });

}  // namespace
}  // namespace login_ui_test
