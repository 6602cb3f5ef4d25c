// The login window on the shipped layouts, inside the real main frame, driven through the
// layout engine's test driver; the login core over the scripted account ("loginacct.dll"),
// whose sink the test answers as an account would. Digest and proxy record against Python.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "login_host.h"
#include "framework/component_impl.h"
#include "framework/event_source.h"
#include "framework/property_set.h"
#include "framework/registry.h"
#include "login/login_core.h"
#include "login/login_ui.h"
#include "login/card_picture.h"
#include "plat/runtime_dir.h"
#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include "main_frame_fixture.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/ini.h"
#include "plat/screen.h"
#include "scripted_account_probe.h"
#include "slot_of.h"
#include <json/json.h>

namespace login_ui_test {
namespace {

// Records the window's notifications; `suppress` names positions whose allow it clears.
class Listener final : public ILoginUIListener {
public:
    // Each notification notes a fixed position: the "before" ones that carry an allow flag sit at
    // the odd positions 1 to 13, each "after" at the even position just above it, the account
    // choice at 15 and the sign-in request at 16. Tests count these positions, and suppress them
    // by number.
    std::int32_t GetVersion() override { return 1; }
    void OnBeforeControlEvent(std::int32_t* allow, IUIWindow*, std::int32_t, std::int32_t) override {
        Note(1, allow);
    }
    void OnAfterControlEvent(IUIWindow*, std::int32_t, std::int32_t) override { Note(2); }
    void OnBeforeVerifyPicture(std::int32_t* allow, IUIWindow*, const char16_t*) override {
        Note(3, allow);
    }
    void OnAfterVerifyPicture(IUIWindow*, const char16_t*) override { Note(4); }
    void OnBeforeLoginSuccess(std::int32_t* allow, IUIWindow*) override { Note(5, allow); }
    void OnAfterLoginSuccess(IUIWindow*) override { Note(6); }
    void OnBeforeLoginFail(std::int32_t* allow, IUIWindow*, const char16_t*) override {
        Note(7, allow);
    }
    void OnAfterLoginFail(IUIWindow*, const char16_t*) override { Note(8); }
    void OnBeforeInputTip(std::int32_t* allow, IUIWindow*, std::int32_t tip) override {
        // The tip is recorded before Note runs, so a tip whose showing the listener suppresses at
        // 9 still appears in `tips`.
        tips.push_back(tip);
        Note(9, allow);
    }
    void OnAfterInputCheck(IUIWindow*) override { Note(10); }
    void OnBeforeShowRoot(std::int32_t* allow, IUIWindow*) override { Note(11, allow); }
    void OnAfterShowRoot(IUIWindow*) override { Note(12); }
    void OnBeforeShowPanel(std::int32_t* allow, IUIWindow*) override { Note(13, allow); }
    void OnAfterShowPanel(IUIWindow*) override { Note(14); }
    void OnAccountSelected(IUIWindow*, const char16_t*) override { Note(15); }
    void OnSignInRequest() override { Note(16); }

    // Counts how often a position was noted since `seen` was last cleared; tests clear `seen` to
    // count only what one key stroke or click caused.
    int Count(int position) const {
        return static_cast<int>(std::count(seen.begin(), seen.end(), position));
    }
    std::vector<int> seen;
    std::vector<int> tips;  // the tip codes announced at 9
    // Positions whose allow flag this listener clears to 0; set it before the step the test wants
    // skipped, and before Open for the root (11) and panel (13), which are shown while the window
    // starts.
    std::vector<int> suppress;

private:
    // The window must hand every before-notification an allow flag already set to 1; any other
    // value fails the test at once. Only after that check is the flag cleared, and only for
    // positions named in `suppress`.
    void Note(int position, std::int32_t* allow = nullptr) {
        seen.push_back(position);
        if (allow != nullptr && *allow != 1) {
            ADD_FAILURE() << "allow not preset at " << position;
        }
        if (allow != nullptr &&
            std::find(suppress.begin(), suppress.end(), position) != suppress.end()) {
            *allow = 0;
        }
    }
};

// The prompt texts the window reads from "config\prompt.ini", in its CRLF sections. Tests close
// boxes by matching these texts, so AnswerBox(u"Please accept the agreement") only works while
// section 4 holds exactly that text, and the same goes for section 6 and the time-out box.
constexpr char kPrompts[] =
    "[1]\r\ntext=Enter your account\r\n[2]\r\ntext=Enter your password\r\n"
    "[3]\r\ntext=The account is wrong\r\n[4]\r\ntext=Please accept the agreement\r\n"
    "[6]\r\ntext=The sign-in timed out\r\n[18]\r\ntext=Caps Lock is on\r\n"
    "[46]\r\ntext=Web check failed\r\n[47]\r\ntext=Web answer refused\r\n"
    "[905]\r\ntext=Sign in\r\n[44]\r\ntext=Delete $$$?\r\n[405]\r\ntext=Delete account\r\n"
    "[920]\r\ntext=Quit launcher\r\n";

// The value-initialised entry starts all zero, and each copy includes the terminating zero, so the
// account and display name read back as exactly the given texts; the callers keep them short.
AccountEntry Entry(const std::u16string& account, const std::u16string& name) {
    AccountEntry entry{};
    std::memcpy(entry.account, account.c_str(), (account.size() + 1) * sizeof(char16_t));
    std::memcpy(entry.displayName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return entry;
}

// Each test builds the real main frame (from MainFrameTest), then the login core over the scripted
// account and the login window on top of it. The listener, the host and a virtual clock record or
// drive everything the window does.
class LoginWindowTest : public main_frame_test::MainFrameTest {
protected:
    static void SetUpTestSuite() { RegisterLoginClasses(); }

    // If the base set-up failed fatally, nothing else is prepared, and the test body's own ASSERTs
    // then stop it.
    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        // Caps Lock forced off, so the password edit's Caps Lock tip never shows up in tests that
        // check C1_Tips for input tips.
        plat::SetCapsLockState(0);
        Place(KDRM_LOGIN_ACCOUNT_MODULE_PATH, "loginacct.dll");
        // Routes the scripted account's id to the placed module, so the core that Open starts
        // loads "loginacct.dll" for it.
        ASSERT_NO_FATAL_FAILURE(
            WriteRoutes("[" + std::to_string(kScriptedAccountId) + "]\r\nDLL=loginacct.dll\r\n"));
        WriteFile("config/prompt.ini", kPrompts);
        // Writes "config\commonconfig.cfg" naming the scripted account as the one to sign in with;
        // tests may overwrite it with another id later.
        UseAccountId(kScriptedAccountId);
    }

    // The listener is unadvised before the window is stopped and released, so nothing the window
    // sends on its way down reaches it. Caps Lock goes back from the forced 0 (-1) before the
    // frame is torn down.
    void TearDown() override {
        if (ui_ != nullptr) {
            EventSourceOf(ui_)->Unadvise(&listener_);
            ui_->Stop();
            ui_->Release(0);
            ui_ = nullptr;
        }
        if (login_ != nullptr) login_->Release(0);
        login_ = nullptr;
        plat::SetCapsLockState(-1);
        MainFrameTest::TearDown();
    }

    // Replaces the whole file, so any other section written into it before is gone; the tips test
    // writes its own copy holding both the account id and the placed tips.
    void UseAccountId(std::int32_t id) {
        WriteFile("config/commonconfig.cfg", "[AuthAccount]\r\nID=" + std::to_string(id) + "\r\n");
    }

    // The main frame, the core over the scripted account and the window, started.
    void Open() {
        ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
        // The scripted account's control must exist before the window starts, because the tests
        // drive the account through its sink and read its recorded calls.
        account_ = FindScriptedAccountControl();
        ASSERT_NE(account_, nullptr);
        ASSERT_NO_FATAL_FAILURE(StartLoginWindow(&host_, frame_.get(), &listener_, &login_, &ui_));
        Pump();
        // Calls the account received while the window started are dropped, so Requests() and
        // Called() see only what the test itself caused.
        account_->calls.clear();
    }

    // Box answers: a box showing `expect` is closed with its OK button.
    void AnswerBox(const std::u16string& expect, std::int32_t times = 1) {
        // The driver closes, with OK, the next `times` boxes that show `expect`; a box showing
        // other text is recorded as failed in ModalRecords.
        driver_->AddAnswer(BoxAnswer(expect, times));
    }

    // Counts the calls whose text starts with "VerifyAccount", one for each sign-in request that
    // left the window; failed checks, verify codes and proxy calls are not counted.
    int Requests() const {
        int n = 0;
        for (const std::string& c : account_->calls) n += c.rfind("VerifyAccount", 0) == 0;
        return n;
    }
    // True when any recorded call starts with `prefix`, so "CancelLoglin" matches whatever account
    // follows it and "CancelLoglin 10001" matches only that account.
    bool Called(const std::string& prefix) const {
        for (const std::string& c : account_->calls) {
            if (c.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    void Fill(const std::u16string& account, const std::u16string& password, bool agree = true) {
        // A box left filled by an earlier attempt is emptied first, as a player would.
        UIControlCast<IUIComboBox>(Find(u"C1_Uin_Edt"))->SetText(u"");
        // Only the account box is emptied; the password edit needs no emptying because a sign-in
        // empties it. With `agree` false the agreement box is left as it was, not unticked, so a
        // box ticked by an earlier step stays ticked.
        ASSERT_TRUE(driver_->Type(Find(u"C1_Uin_Edt"), account));
        ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), password));
        if (agree) {
            ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
        }
    }

    void SignIn(const std::u16string& account = u"10001",
                const std::u16string& password = u"right horse") {
        Fill(account, password);
        ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
        // The pump runs the work the click posted, so the request has reached the account and the
        // loading panel is up when SignIn returns.
        Pump();
    }

    // Advances the virtual clock, then pumps, so any timer that came due within `ms` fires before
    // Tick returns; the login wait and the token clock run only on this clock.
    void Tick(std::uint32_t ms) {
        clock_.Advance(ms);
        Pump();
    }

    // Open, the main window shown, and two accounts offered for automatic login.
    void OpenWithTwoOffered() {
        ASSERT_NO_FATAL_FAILURE(Open());
        // The main window is shown before the accounts come, which lets key tests route keys
        // through its focus.
        frame_->ShowMainWindow(1);
        const AccountEntry two[] = {Entry(u"10001", u"Ann"), Entry(u"10002", u"Bob")};
        // Two saved accounts reported through the account's sink enable the automatic-login button
        // and fill the dialog's list, as the auto-login tests check.
        account_->sink->OnSavedAccounts(2, two);
        Pump();
    }

    // Where the main window's keys go, as a keyboard gives them: the focus while it takes
    // input, else the window's root dialog.
    IUIControl* AtTheFocus() {
        // A focus control that is hidden or disabled takes no keys, so the key falls to the root
        // dialog instead. For example, after a dialog hides the button that had the focus, Escape
        // goes to the root.
        IUIControl* focus = Window()->GetControl(Window()->GetFocusControlId());
        if (focus != nullptr && focus->IsVisible() != 0 && focus->IsEnabled() != 0) return focus;
        return Window()->GetRootControlPtr();
    }

    // clock_ is declared before useClock_, so it is built first and outlives the scope that
    // installs it as the clock for the whole test.
    plat::VirtualClock clock_;
    plat::ScopedClock useClock_{&clock_};
    LoginHost host_;
    Listener listener_;
    ILogin* login_ = nullptr;
    CLoginUI* ui_ = nullptr;
    ScriptedAccountControl* account_ = nullptr;
};

// Positions as SlotOf reports them: the few fixed ones are written out, the rest come from the
// header's constants, so any change in method order or count shows up here.
TEST(LoginWindowSlots, InterfacesKeepTheirPositions) {
    EXPECT_EQ(SlotOf(&ILoginUI::GetUIType), 8);
    EXPECT_EQ(SlotOf(&ILoginUI::CanClose), 12);
    EXPECT_EQ(SlotOf(&ILoginUI::EnterVerifyCode), kLoginUISlotEnterVerifyCode);
    EXPECT_EQ(SlotOf(&ILoginUI::VerifyAccount), kLoginUISlotVerifyAccount);
    EXPECT_EQ(SlotOf(&CLoginUI::Uninitialize), kUIComponentSlotUninitialize);
    EXPECT_EQ(SlotOf(&IStepUIComponent::Reserved14), 14);
    // The listener's seventeen methods in declaration order; the loop below requires each one at
    // its own index, from GetVersion at 0 to OnSignInRequest at 16.
    const std::array listener = {
        SlotOf(&ILoginUIListener::GetVersion), SlotOf(&ILoginUIListener::OnBeforeControlEvent),
        SlotOf(&ILoginUIListener::OnAfterControlEvent),
        SlotOf(&ILoginUIListener::OnBeforeVerifyPicture),
        SlotOf(&ILoginUIListener::OnAfterVerifyPicture),
        SlotOf(&ILoginUIListener::OnBeforeLoginSuccess),
        SlotOf(&ILoginUIListener::OnAfterLoginSuccess),
        SlotOf(&ILoginUIListener::OnBeforeLoginFail), SlotOf(&ILoginUIListener::OnAfterLoginFail),
        SlotOf(&ILoginUIListener::OnBeforeInputTip), SlotOf(&ILoginUIListener::OnAfterInputCheck),
        SlotOf(&ILoginUIListener::OnBeforeShowRoot), SlotOf(&ILoginUIListener::OnAfterShowRoot),
        SlotOf(&ILoginUIListener::OnBeforeShowPanel), SlotOf(&ILoginUIListener::OnAfterShowPanel),
        SlotOf(&ILoginUIListener::OnAccountSelected), SlotOf(&ILoginUIListener::OnSignInRequest)};
    for (std::size_t i = 0; i < listener.size(); ++i) EXPECT_EQ(listener[i], static_cast<int>(i));
    EXPECT_EQ(SlotOf(&IMibaoSink::OnGuardAnswer), 0);
    EXPECT_EQ(SlotOf(&IMibaoSink::OnGuardCancel), 1);
    EXPECT_EQ(SlotOf(&IMibaoSink::OnGuardMethodSelected), 2);
    EXPECT_EQ(SlotOf(&IMibaoSink::OnGuardRefresh), 3);
    EXPECT_EQ(SlotOf(&IAutoLoginSink::OnAutoLoginAccount), 0);
    EXPECT_EQ(SlotOf(&IAutoLoginSink::EnableLoginControls), 1);
}

TEST(LoginAccountNumber, WholeTextAsUnsigned32Bit) {
    struct Case {
        const char16_t* text;
        bool number;
        std::uint32_t value;
    };
    // Spaces are allowed only around the digits: " 10001 " passes, "1 2" does not. 4294967295 is
    // the largest value that passes, and 4294967296, an eleven-digit number, a minus sign and an
    // empty text all fail.
    const Case cases[] = {{u"12345", true, 12345},     {u" 10001 ", true, 10001},
                          {u"4294967295", true, 4294967295u}, {u"4294967296", false, 0},
                          {u"12a45", false, 0},        {u"", false, 0},
                          {u"-5", false, 0},           {u"99999999999", false, 0},
                          {u"1 2", false, 0}};
    for (const Case& c : cases) {
        std::uint32_t value = 0;
        EXPECT_EQ(ParseAccountNumber(c.text, &value), c.number) << Utf8(c.text);
        if (c.number) {
            EXPECT_EQ(value, c.value) << Utf8(c.text);
        }
    }
}

// The proxy record of each type and index, byte for byte as Python's struct packs it.
TEST(LoginProxyRecord, MatchesPythonStruct) {
    // `selected` picks one of the three identical proxies, `type` is the type given to each,
    // `proxy` is whether a record comes out, and `wireType` is the first byte of that record.
    struct Case {
        std::int32_t selected;
        std::int32_t type;
        bool proxy;
        int wireType;
    };
    // Socks5 goes out as 1 and Http as 4; an unlisted type (7) still gives a record, with type
    // byte 0. kProxyNone gives none, and so does an index outside 0..2 (3, -1).
    const Case cases[] = {{0, kProxySocks5, true, 1}, {1, kProxyHttp, true, 4},
                          {2, kProxyNone, false, 0},  {2, 7, true, 0},
                          {3, kProxySocks5, false, 0}, {-1, kProxyHttp, false, 0}};
    for (const Case& c : cases) {
        ProxyConfig config{};
        config.count = 3;
        config.selected = c.selected;
        for (ProxyInfo& p : config.proxies) {
            p.type = c.type;
            p.port = 1080;
            std::memcpy(p.host, u"127.0.0.1", 20);
            std::memcpy(p.user, u"用户", 6);
            std::memcpy(p.password, u"pw", 6);
            std::memcpy(p.domain, u"lan", 8);
        }
        LoginProxyInfo info;
        // The pattern 0xAB fills the record beforehand, so any byte the fill leaves unwritten
        // shows up in the hex compare instead of passing as zero.
        std::memset(&info, 0xAB, sizeof(info));
        EXPECT_EQ(FillLoginProxyInfo(config, &info), c.proxy) << c.selected << "," << c.type;
        if (!c.proxy) continue;
        // "<BBH520s520s520s520s" gives 1 + 1 + 2 + 4 × 520 = 2084 bytes, little-endian: the type
        // byte, a zero byte, port 1080, then host, user, password and domain, each as UTF-16LE
        // padded with zeros to 520 bytes.
        const std::string expected = Python(
            "import struct\n"
            "f=lambda s: s.encode(\"utf-16-le\").ljust(520, b\"\\0\")\n"
            "print(struct.pack(\"<BBH520s520s520s520s\", " + std::to_string(c.wireType) +
            ", 0, 1080, f(\"127.0.0.1\"), f(\"用户\"), f(\"pw\"), f(\"lan\")).hex())");
        EXPECT_EQ(Hex(&info, sizeof(info)), expected) << c.selected << "," << c.type;
    }
}

// The expected digest is MD5 over the GBK bytes ("replace" turns unencodable characters into '?'),
// cut to as many bytes as the password has characters, at most 16. For example,
// "abcdefghijklmnopqrst" is digested as "abcdefghijklmnop", and the eighteen-character "密码…abcdef"
// as its first sixteen GBK bytes, eight Chinese characters.
TEST_F(LoginWindowTest, DigestMatchesPythonForLongShortAndMultiBytePasswords) {
    TVabelPtr<IFileHash> hash;
    ASSERT_NE(hash.Get(), nullptr);
    for (const std::u16string& password :
         {std::u16string(u"abcdefghijklmnopqrst"), std::u16string(u"ab"),
          std::u16string(u"密码密码密码密码密码密码abcdef"), std::u16string(u"pässwörd")}) {
        std::uint8_t digest[16] = {};
        ASSERT_TRUE(LoginPasswordDigest(hash.Get(), password.c_str(), digest));
        const std::string text = Utf8(password);
        const std::string expected = Python(
            "import hashlib\npw=\"" + text +
            "\"\nprint(hashlib.md5(pw.encode(\"gbk\",\"replace\")[:min(len(pw),16)]).hexdigest())");
        EXPECT_EQ(Hex(digest, 16), expected) << text;
    }
}

// The input check: tip codes and whether a request leaves.
struct InputCase {
    const char16_t* account;
    const char16_t* password;
    const char* testIni;  // null: no "config\test.ini"
    std::int32_t accountId;
    // The tip code the check must end with; kLoginTipValid means no tip, so the request leaves.
    std::int32_t tip;
};

class LoginInputTest : public LoginWindowTest, public ::testing::WithParamInterface<InputCase> {};

// The account id is changed after Open, so each row also shows that the check reads the account id
// at the click, not at start-up.
TEST_P(LoginInputTest, TipAndRequest) {
    const InputCase& c = GetParam();
    if (c.testIni != nullptr) WriteFile("config/test.ini", c.testIni);
    ASSERT_NO_FATAL_FAILURE(Open());
    UseAccountId(c.accountId);
    Fill(c.account, c.password);
    ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    Pump();
    EXPECT_EQ(ui_->LastTipCode(), c.tip);
    // Only a valid input announces the sign-in request (16); an invalid one instead announces its
    // tip (9) and the end of the check (10), once each.
    EXPECT_EQ(listener_.Count(16), c.tip == kLoginTipValid ? 1 : 0);
    if (c.tip == kLoginTipValid) {
        // Requests are counted only when the scripted account is the configured one, since only
        // its id is routed to "loginacct.dll" and records calls.
        if (c.accountId == static_cast<std::int32_t>(kScriptedAccountId)) {
            EXPECT_EQ(Requests(), 1);
        }
        EXPECT_FALSE(StateOf(u"C1_Tips").visible);
    } else {
        EXPECT_EQ(Requests(), 0);
        EXPECT_TRUE(StateOf(u"C1_Tips").visible);
        EXPECT_EQ(listener_.Count(9), 1);
        EXPECT_EQ(listener_.Count(10), 1);
    }
}

// Read from "config\test.ini" by the rows that name it; the rows record how the check treats 150,
// 5000 and 20000 against these bounds.
constexpr char kRange[] = "[KXAccount]\r\nminuin=100\r\nmaxuin=200\r\n";
const std::int32_t kScripted = static_cast<std::int32_t>(kScriptedAccountId);

// Read down the rows: four digits is too short (tip Account) while five pass, "00000" included;
// one character of password gives tip Password; spaces alone count as no account. "12a45" is
// refused under the scripted id and passes under 0x2000018.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoginInputTest,
    ::testing::Values(InputCase{u"1234", u"secret", nullptr, kScripted, kLoginTipAccount},
                      InputCase{u"12345", u"s", nullptr, kScripted, kLoginTipPassword},
                      InputCase{u"12345", u"secret", nullptr, kScripted, kLoginTipValid},
                      InputCase{u"   ", u"secret", nullptr, kScripted, kLoginTipNoAccount},
                      InputCase{u"", u"secret", nullptr, kScripted, kLoginTipNoAccount},
                      InputCase{u"00000", u"secret", nullptr, kScripted, kLoginTipValid},
                      InputCase{u"150", u"secret", kRange, kScripted, kLoginTipValid},
                      InputCase{u"5000", u"secret", kRange, kScripted, kLoginTipAccount},
                      InputCase{u"20000", u"secret", kRange, kScripted, kLoginTipValid},
                      InputCase{u"12a45", u"secret", nullptr, kScripted, kLoginTipAccount},
                      InputCase{u"12a45", u"secret", nullptr, 0x2000018, kLoginTipValid}));

// Unticked, the agreement's prompt comes up as a box and the check ends there: no request and no
// sign-in notification. The box is closed by AnswerBox, so it is recorded as not failed.
TEST_F(LoginWindowTest, AgreementUntickedShowsPromptFourAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(Open());
    AnswerBox(u"Please accept the agreement");
    Fill(u"10001", u"right horse", false);
    ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    Pump();
    EXPECT_EQ(Requests(), 0);
    EXPECT_EQ(listener_.Count(16), 0);
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_FALSE(driver_->ModalRecords()[0].failed);
}

TEST_F(LoginWindowTest, SuccessStoresTheRecordsAndMovesTheFlowOn) {
    ASSERT_NO_FATAL_FAILURE(Open());
    SignIn();
    ASSERT_EQ(Requests(), 1);
    EXPECT_TRUE(StateOf(u"Con_Loading").visible);
    // From the request until a result, the loading panel and the login wait run and the sign-in
    // button is disabled; the host's run callback has already received the typed account.
    EXPECT_TRUE(ui_->LoginWaitRunning());
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"") << "the password edit keeps the password";
    EXPECT_FALSE(StateOf(u"C1_Login_Btn").enabled);
    EXPECT_EQ(host_.runCallbacks, (std::vector<std::int32_t>{10001}));

    LoginInfo info{};
    // The record's size 444 and the signature's 1032 are the sizes these records give; the first
    // 440 bytes are compared below, the last four being the time the window writes in.
    info.cbSize = 444;
    info.uin = 10001;
    LoginExtraInfo extra{};
    LoginSigInfo sig{};
    sig.cbSize = 1032;
    sig.length = 3;
    std::memcpy(sig.data, "sig", 3);
    // Read before the success arrives, so a time the window stamps while handling it must be at or
    // after this value.
    const std::int64_t before = plat::UnixTime();
    account_->sink->OnLoginSuccess(&info, &extra, &sig);
    Pump();
    EXPECT_EQ(host_.stores, 1);
    EXPECT_EQ(host_.stored.uin, 10001u);
    EXPECT_GE(host_.stored.time, before);
    EXPECT_EQ(std::memcmp(&host_.stored, &info, 440), 0) << "444 bytes kept but the time";
    EXPECT_EQ(host_.signature.length, 3);
    EXPECT_EQ(host_.flow.inputs, (std::vector<std::int32_t>{kFlowInputForward}));
    EXPECT_FALSE(StateOf(u"Con_Loading").visible);
    EXPECT_FALSE(ui_->LoginWaitRunning());
    EXPECT_FALSE(StateOf(u"C1_Container").visible) << "the panel stays after the step";
    EXPECT_EQ(listener_.Count(5), 1);
    EXPECT_EQ(listener_.Count(6), 1);
}

// A success with no signature record makes the window post a quit and store nothing.
TEST_F(LoginWindowTest, NullRecordQuitsAndStoresNothing) {
    ASSERT_NO_FATAL_FAILURE(Open());
    SignIn();
    LoginInfo info{};
    LoginExtraInfo extra{};
    account_->sink->OnLoginSuccess(&info, &extra, nullptr);
    plat::MSG msg;
    bool quit = false;
    // Drained by hand instead of with Pump so the WM_QUIT can be seen; every other message is
    // still dispatched.
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) {
        if (msg.message == plat::WM_QUIT) {
            quit = true;
        } else {
            plat::DispatchMessage(&msg);
        }
    }
    EXPECT_TRUE(quit);
    EXPECT_EQ(host_.stores, 0);
    EXPECT_TRUE(host_.flow.inputs.empty());
}

TEST_F(LoginWindowTest, FailureShowsTheTextAndLetsThePlayerTryAgain) {
    ASSERT_NO_FATAL_FAILURE(Open());
    SignIn();
    AnswerBox(u"密码错误");
    account_->sink->OnLoginFail(u"密码错误");
    Pump();
    // A failure cancels the attempt under the account that was typed, then gives the button back
    // and puts the focus in the emptied password edit.
    EXPECT_TRUE(Called("CancelLoglin 10001"));
    EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
    EXPECT_TRUE(StateOf(u"C1_Pass_Edt").focused);
    EXPECT_FALSE(StateOf(u"Con_Loading").visible);
    EXPECT_EQ(host_.stores, 0);
    // A blank text shows the window's own.
    SignIn();
    AnswerBox(u"登录失败");
    // A blank text (spaces only) falls back to the window's own "登录失败", answered just before; that
    // box makes two in all.
    account_->sink->OnLoginFail(u"  ");
    Pump();
    EXPECT_EQ(driver_->ModalRecords().size(), 2u);
}

TEST_F(LoginWindowTest, ListenerSuppressesTheFailureHandling) {
    ASSERT_NO_FATAL_FAILURE(Open());
    SignIn();
    // Set after SignIn so the earlier notifications are unaffected; only the failure's own
    // handling (position 7) is skipped, while its after-notification 8 still comes.
    listener_.suppress = {7};
    account_->sink->OnLoginFail(u"refused");
    Pump();
    EXPECT_TRUE(driver_->ModalRecords().empty());
    EXPECT_EQ(listener_.Count(8), 1);
    EXPECT_TRUE(StateOf(u"Con_Loading").visible) << "suppressed handling ran anyway";
}

TEST_F(LoginWindowTest, EnterInEitherEditEqualsAClick) {
    for (const char16_t* edit : {u"C1_Pass_Edt", u"C1_Uin_Edt"}) {
        SCOPED_TRACE(Utf8(edit));
        // The window is opened only on the first pass; the failure at the end of each pass gives
        // the controls back for the next edit's Enter.
        if (ui_ == nullptr) {
            ASSERT_NO_FATAL_FAILURE(Open());
        }
        account_->calls.clear();
        Fill(u"10001", u"right horse");
        ASSERT_TRUE(driver_->PressKey(Find(edit), 13));
        Pump();
        EXPECT_EQ(Requests(), 1);
        EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
        AnswerBox(u"again");
        account_->sink->OnLoginFail(u"again");
        Pump();
    }
}

// Tab and Enter reach the window as typed characters: Tab goes between the two edits (from
// the password edit back to the account box, not on in layout order); Enter in the verify
// code's edit sends the code, as its OK button does.
TEST_F(LoginWindowTest, TabGoesBetweenTheEditsAndEnterSendsTheVerifyCode) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::int32_t account = Find(u"C1_Uin_Edt")->GetControlId();
    const std::int32_t password = Find(u"C1_Pass_Edt")->GetControlId();
    // The tab character typed into the account box moves the focus on to the password edit, and is
    // not kept in the box's text, as the check on "10001" below shows.
    ASSERT_TRUE(driver_->Type(Find(u"C1_Uin_Edt"), u"10001\t"));
    EXPECT_EQ(Window()->GetFocusControlId(), password);
    // Key 9 is Tab; from the password edit it goes back to the account box, and from there (below)
    // to the password edit again.
    ASSERT_TRUE(driver_->PressKey(Find(u"C1_Pass_Edt"), 9));
    EXPECT_EQ(Window()->GetFocusControlId(), account) << "Tab went on past the password";
    ASSERT_TRUE(driver_->PressKey(Find(u"C1_Uin_Edt"), 9));
    EXPECT_EQ(Window()->GetFocusControlId(), password);
    EXPECT_EQ(StateOf(u"C1_Uin_Edt").text, u"10001");

    SignIn();
    account_->sink->OnVerifyPicture(u"C:\\client\\ui\\res\\clear.png");
    Pump();
    ASSERT_TRUE(StateOf(u"Dlg_Login_Yzm").visible);
    account_->calls.clear();
    ASSERT_TRUE(driver_->Type(Find(u"Dlg_Login_Yzm_Enter_Edt"), u"abcd"));
    ASSERT_TRUE(driver_->PressKey(Find(u"Dlg_Login_Yzm_Enter_Edt"), 13));
    Pump();
    EXPECT_TRUE(Called("EnterVerify abcd,0")) << ::testing::PrintToString(account_->calls);
    EXPECT_FALSE(StateOf(u"Dlg_Login_Yzm").visible);
}

// Inside the verify-code dialog Tab goes on among the dialog's controls, not to the password
// edit behind it: "ab", Tab, "cd", Return sends the code "ab" by the OK button.
TEST_F(LoginWindowTest, TabInsideTheVerifyDialogStaysInIt) {
    ASSERT_NO_FATAL_FAILURE(Open());
    SignIn();
    account_->sink->OnVerifyPicture(u"C:\\client\\ui\\res\\clear.png");
    Pump();
    ASSERT_TRUE(StateOf(u"Dlg_Login_Yzm").visible);
    account_->calls.clear();
    ASSERT_TRUE(driver_->Type(Find(u"Dlg_Login_Yzm_Enter_Edt"), u"ab"));
    // Keys and characters at the focus, wherever it is, as a keyboard gives them.
    auto atTheFocus = [this](std::int32_t message, std::uint32_t key) {
        CPropertySetPtr m;
        m->SetInt(UIK_MESSAGE, message);
        m->SetUInt(UIK_WPARAM, key);
        Window()->DeliverWindowMessage(m.Get());
        Pump();
    };
    // Tab from the code's edit lands on the dialog's OK button, so the characters 'c' and 'd' that
    // follow reach the button and not the edit, which keeps "ab".
    atTheFocus(UIM_KEYDOWN, 9);
    EXPECT_NE(Window()->GetFocusControlId(), Find(u"C1_Pass_Edt")->GetControlId())
        << "Tab left the dialog for the password edit";
    EXPECT_EQ(Window()->GetFocusControlId(), Find(u"Dlg_Virify_OK_Btn")->GetControlId());
    atTheFocus(UIM_CHAR, u'c');
    atTheFocus(UIM_CHAR, u'd');
    atTheFocus(UIM_KEYDOWN, 13);
    EXPECT_EQ(StateOf(u"Dlg_Login_Yzm_Enter_Edt").text, u"ab");
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
    EXPECT_TRUE(Called("EnterVerify ab,0")) << ::testing::PrintToString(account_->calls);
    EXPECT_EQ(Requests(), 0) << ::testing::PrintToString(account_->calls);
}

// The back button: the panel goes, the time spent on it is reported, the flow goes back.
TEST_F(LoginWindowTest, BackReportsTheTimeSpentAndGoesBack) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Reports made while the window opened are dropped, so only the back button's is compared.
    host_.reports.values.clear();
    clock_.Advance(7000);
    ASSERT_TRUE(driver_->Click(Find(u"C1_Back_Btn")));
    Pump();
    EXPECT_EQ(host_.flow.inputs, std::vector<std::int32_t>{kFlowInputBack});
    // The 7000 ms on the virtual clock are reported in whole seconds, 7, under
    // kLoginReportElapsed.
    EXPECT_EQ(host_.reports.values,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{kLoginReportElapsed, 7}}));
    EXPECT_FALSE(StateOf(u"C1_Container").visible);
    EXPECT_EQ(Requests(), 0);
}

// The on-screen keyboard: its keys type into the password edit, whatever had the focus, and
// its backspace erases; its close button hides it.
TEST_F(LoginWindowTest, TheOnScreenKeyboardTypesIntoThePassword) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_FALSE(StateOf(u"softkb_container").visible);
    ASSERT_TRUE(driver_->Click(Find(u"C1_Keyboard_Btn")));
    ASSERT_TRUE(StateOf(u"softkb_container").visible);
    ASSERT_TRUE(driver_->Type(Find(u"C1_Uin_Edt"), u"10001"));
    // Typing "12\b3" on the soft keyboard gives "1", "12", then the backspace leaves "1", and "3"
    // makes "13". The account box keeps "10001" although it had the focus when the keys were
    // pressed.
    for (char16_t c : std::u16string(u"12\b3")) ASSERT_TRUE(driver_->SoftKey(Find(u"softkb"), c));
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"13");
    EXPECT_EQ(StateOf(u"C1_Uin_Edt").text, u"10001");
    EXPECT_EQ(Window()->GetFocusControlId(), Find(u"C1_Pass_Edt")->GetControlId());
    ASSERT_TRUE(driver_->Click(Find(u"btn_closeboard")));
    EXPECT_FALSE(StateOf(u"softkb_container").visible);
}

// The proxy chosen in the launcher reaches the account before the request, only when there
// is one.
TEST_F(LoginWindowTest, TheChosenProxyReachesTheAccountBeforeTheRequest) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        std::int32_t selected, type;
        const char* call;  // null: none
    } const cases[] = {{1, kProxyHttp, "SetProxyInfo 8081"},
                       {0, kProxySocks5, "SetProxyInfo 8080"},
                       {2, kProxyNone, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        host_.proxies = ProxyConfig{};
        host_.proxies.count = 3;
        host_.proxies.selected = c.selected;
        // All three proxies share the case's type, with ports 8080, 8081 and 8082, so the port in
        // SetProxyInfo shows which index was passed on: index 1 gives 8081.
        for (int i = 0; i < 3; ++i) {
            host_.proxies.proxies[i].type = c.type;
            host_.proxies.proxies[i].port = static_cast<std::uint16_t>(8080 + i);
            std::memcpy(host_.proxies.proxies[i].host, u"127.0.0.1", 20);
        }
        account_->calls.clear();
        SignIn();
        std::vector<std::string> calls;
        // SetProxyInfo calls are kept whole, VerifyAccount calls are cut to their name, and
        // everything else is dropped, so the compare below checks both the port and that the proxy
        // came before the request.
        for (const std::string& call : account_->calls) {
            if (call.rfind("SetProxyInfo", 0) == 0 || call.rfind("VerifyAccount", 0) == 0) {
                calls.push_back(call.substr(0, call.find(' ')) == "VerifyAccount" ? "VerifyAccount"
                                                                                   : call);
            }
        }
        std::vector<std::string> want;
        if (c.call != nullptr) want.push_back(c.call);
        want.push_back("VerifyAccount");
        EXPECT_EQ(calls, want);
        AnswerBox(u"again");
        account_->sink->OnLoginFail(u"again");
        Pump();
    }
}

// Each "before" notification whose listener clears its allow skips the step it announces;
// its "after" notification comes all the same.
class ListenerSuppressionTest : public LoginWindowTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(ListenerSuppressionTest, TheAnnouncedStepIsSkippedAndTheAfterComes) {
    const int position = GetParam();
    // Set before Open because the root (11) and the panel (13) are announced while the window
    // starts.
    listener_.suppress = {position};
    ASSERT_NO_FATAL_FAILURE(Open());
    switch (position) {
        case 1:  // a control event: the sign-in button does nothing
            Fill(u"10001", u"right horse");
            ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
            Pump();
            EXPECT_EQ(Requests(), 0);
            break;
        case 3:  // the verify picture: no dialog, the loading panel stays
            SignIn();
            account_->sink->OnVerifyPicture(u"C:\\client\\ui\\res\\clear.png");
            Pump();
            EXPECT_TRUE(StateOf(u"Con_Loading").visible);
            break;
        case 5: {  // the success: nothing stored, the flow stays
            SignIn();
            LoginInfo info{};
            info.cbSize = 444;
            info.uin = 10001;
            LoginExtraInfo extra{};
            LoginSigInfo sig{};
            account_->sink->OnLoginSuccess(&info, &extra, &sig);
            Pump();
            EXPECT_EQ(host_.stores, 0);
            EXPECT_TRUE(host_.flow.inputs.empty());
            break;
        }
        case 7:  // the failure: no box, the loading panel stays
            SignIn();
            account_->sink->OnLoginFail(u"refused");
            Pump();
            EXPECT_TRUE(driver_->ModalRecords().empty());
            EXPECT_TRUE(StateOf(u"Con_Loading").visible);
            break;
        case 9:  // the input tip: not shown, no request
            Fill(u"1234", u"right horse");
            ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
            Pump();
            EXPECT_FALSE(StateOf(u"C1_Tips").visible);
            EXPECT_EQ(Requests(), 0);
            break;
        // With 11 or 13 suppressed, Open itself was the step, so only the outcome is checked.
        case 11:  // the main window's root is not shown
            EXPECT_FALSE(StateOf(u"MainDlg_Login").visible);
            break;
        case 13:  // the panel is not shown
            EXPECT_FALSE(StateOf(u"C1_Container").visible);
            break;
        default:
            FAIL() << "no row for " << position;
    }
    // The after-notification is the position just above the suppressed one and must have come at
    // least once.
    EXPECT_GE(listener_.Count(position + 1), 1) << "the after notification";
}

INSTANTIATE_TEST_SUITE_P(Positions, ListenerSuppressionTest, ::testing::Values(1, 3, 5, 7, 9, 11, 13));

// A verify picture the window cannot show (no path, or no "Dlg_Login_Yzm.tpf"): no dialog,
// nothing left of the picture, and the attempt still ends by the login wait.
class UnshownVerifyPictureTest : public LoginWindowTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(UnshownVerifyPictureTest, EndsByTheLoginWait) {
    const bool nullPath = GetParam();
    // Without its layout file the dialog cannot be built; the other case keeps the layout and
    // passes no path at all.
    if (!nullPath) std::filesystem::remove(Root() + "/client/ui/layout/Dlg_Login_Yzm.tpf");
    ASSERT_NO_FATAL_FAILURE(Open());
    SignIn();
    const std::string picture = Root() + "/client/ui/res/pic.png";
    std::filesystem::copy_file(Root() + "/client/ui/res/clear.png", picture,
                               std::filesystem::copy_options::overwrite_existing);
    // The named file is a fresh copy, so whether it is gone afterwards shows that the window
    // deleted the picture it was handed; with a null path nothing names it, so it stays.
    account_->sink->OnVerifyPicture(nullPath ? nullptr : u"C:\\client\\ui\\res\\pic.png");
    Pump();
    EXPECT_EQ(Window()->GetControlIdByName(u"Dlg_Login_Yzm", 0), 0) << "a verify dialog came";
    // With a path the picture is removed even though no dialog showed it; with a null path the
    // copy is still there.
    EXPECT_EQ(std::filesystem::exists(picture), nullPath) << "the picture was left";
    EXPECT_EQ(listener_.Count(4), 1);
    AnswerBox(u"The sign-in timed out");
    // With no dialog the attempt can only end by the login wait: one second past it, the time-out
    // box comes and the attempt is cancelled.
    Tick(kLoginWaitMs + 1000);
    EXPECT_TRUE(Called("CancelLoglin 10001"));
    EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
    std::filesystem::remove(picture);
    // Clears the lookups of Dlg_Login_Yzm that the driver recorded as failures, so they do not
    // fail the test at teardown.
    driver_->ClearFailures();  // the dialog looked for in strict mode is missing by design
}

INSTANTIATE_TEST_SUITE_P(NullPathOrNoLayout, UnshownVerifyPictureTest, ::testing::Bool());

TEST_F(LoginWindowTest, LoginWaitEndsTheAttemptOnTheVirtualClock) {
    ASSERT_NO_FATAL_FAILURE(Open());
    SignIn();
    // One second short of the wait: no cancel yet. The 2000 ms that follow cross it by one second.
    Tick(kLoginWaitMs - 1000);
    EXPECT_FALSE(Called("CancelLoglin"));
    AnswerBox(u"The sign-in timed out");
    Tick(2000);
    EXPECT_TRUE(Called("CancelLoglin 10001"));
    EXPECT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
    // A result stops it.
    SignIn();
    AnswerBox(u"no");
    account_->sink->OnLoginFail(u"no");
    Pump();
    // A result stops the wait, so ticking well past it adds no time-out box: the two boxes are the
    // earlier time-out and "no".
    Tick(kLoginWaitMs + 1000);
    EXPECT_EQ(driver_->ModalRecords().size(), 2u);
}

TEST_F(LoginWindowTest, CapsLockTipOnThePasswordEdit) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Caps Lock on, with the focus moved from the account box into the password edit, shows the
    // tip; moving away hides it.
    plat::SetCapsLockState(1);
    ASSERT_TRUE(driver_->Click(Find(u"C1_Uin_Edt")));
    ASSERT_TRUE(driver_->Click(Find(u"C1_Pass_Edt")));
    Pump();
    EXPECT_TRUE(StateOf(u"C1_Tips").visible);
    ASSERT_TRUE(driver_->Click(Find(u"C1_Uin_Edt")));
    Pump();
    EXPECT_FALSE(StateOf(u"C1_Tips").visible);
}

TEST_F(LoginWindowTest, StopGivesTheSinkBack) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ui_->Stop();
    // The account still holds the sink after the window's Stop; what the test checks is that a
    // result sent through it then shows nothing.
    IAccountEventSink* sink = account_->sink;
    ASSERT_NE(sink, nullptr);
    // The core has no window any more: a late result reaches nobody.
    sink->OnLoginFail(u"late");
    Pump();
    EXPECT_TRUE(driver_->ModalRecords().empty());
}

// Writes the panel, filled in, as a picture into the binary directory for looking at; only the
// writing itself is checked.
TEST_F(LoginWindowTest, SavedPictureOfThePanel) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Fill(u"10001", u"pw");
    const std::string path = std::string(KDRM_TEST_BINARY_DIR) + "/login_ui-panel.png";
    EXPECT_TRUE(driver_->SavePicture(Window(), path));
}

}  // namespace
}  // namespace login_ui_test

namespace login_ui_test {
namespace {

// Records each call of the dialog's sink as a line of text: "account <number>" for a chosen row,
// "enable <flag>" when the controls are given back.
class RecordingAutoLoginSink final : public IAutoLoginSink {
public:
    void OnAutoLoginAccount(const AccountEntry* entry) override {
        calls.push_back("account " + Utf8(entry->account));
    }
    void EnableLoginControls(std::int32_t enable) override {
        calls.push_back("enable " + std::to_string(enable));
    }
    std::vector<std::string> calls;
};

// The dialog alone, in the main frame's window, with a recording sink.
class AutoLoginDialogTest : public LoginWindowTest {
protected:
    void SetUp() override {
        LoginWindowTest::SetUp();
        if (HasFatalFailure()) return;
        // This fixture does not call Open: only the frame is initialised and the dialog is built
        // on its own in the main window.
        ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
        frame_->ShowMainWindow(1);
        // Created before Create is called, with the recording sink; the dialog must start hidden.
        dialog_ = std::make_unique<CAutoLoginDlg>();
        ASSERT_EQ(dialog_->Create(Window(), &sink_), 1);
        EXPECT_FALSE(StateOf(u"Dlg_AutoLogin").visible);
    }
    // The dialog is destroyed before the base teardown takes the frame and its window down.
    void TearDown() override {
        dialog_.reset();
        LoginWindowTest::TearDown();
    }
    std::vector<std::u16string> Rows() { return StateOf(u"ListBox_KXLogin").items; }
    std::int32_t Selected() { return StateOf(u"ListBox_KXLogin").selected; }

    RecordingAutoLoginSink sink_;
    std::unique_ptr<CAutoLoginDlg> dialog_;
};

TEST_F(AutoLoginDialogTest, RowsReselectTheSameAccountByText) {
    const AccountEntry three[] = {Entry(u"10001", u"Ann"), Entry(u"10002", u"Bob"),
                                  Entry(u"10003", u"Cy")};
    ASSERT_EQ(dialog_->SetAccounts(3, three), 1);
    EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"Ann(10001)", u"Bob(10002)", u"Cy(10003)"}));
    EXPECT_EQ(Selected(), 0);
    dialog_->ShowDialog();
    ASSERT_TRUE(driver_->Select(Find(u"ListBox_KXLogin"), 1));
    // Bob's row was selected at index 1; in the new order he is third, so the selection follows
    // his text to index 2. A list of unknown accounts then starts again at 0.
    const AccountEntry reordered[] = {three[2], three[0], three[1]};
    ASSERT_EQ(dialog_->SetAccounts(3, reordered), 1);
    EXPECT_EQ(Selected(), 2) << "Bob's row again";
    const AccountEntry others[] = {Entry(u"20001", u"Di"), Entry(u"20002", u"Ed")};
    ASSERT_EQ(dialog_->SetAccounts(2, others), 1);
    EXPECT_EQ(Selected(), 0);
    ASSERT_TRUE(driver_->Select(Find(u"ListBox_KXLogin"), 1));
    ASSERT_TRUE(driver_->Click(Find(u"Button_SelectKX")));
    EXPECT_EQ(sink_.calls, (std::vector<std::string>{"account 20002"}));
    EXPECT_FALSE(StateOf(u"Dlg_AutoLogin").visible);
    EXPECT_EQ(dialog_->IsShown(), 0);
}

// With no rows the selection is -1, and the select button gives the controls back ("enable 1")
// instead of choosing.
TEST_F(AutoLoginDialogTest, NoAccountsGiveTheControlsBack) {
    ASSERT_EQ(dialog_->SetAccounts(0, nullptr), 1);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Selected(), -1);
    dialog_->ShowDialog();
    ASSERT_TRUE(driver_->Click(Find(u"Button_SelectKX")));
    EXPECT_EQ(sink_.calls, (std::vector<std::string>{"enable 1"}));
    EXPECT_FALSE(StateOf(u"Dlg_AutoLogin").visible);
}

// PressKey gives both the press and the release of Enter on the list; the choice is made once.
// Cancel and × each give the controls back, and the dialog ends hidden.
TEST_F(AutoLoginDialogTest, EnterOnReleaseConfirmsAndCancelDeclines) {
    const AccountEntry one[] = {Entry(u"10001", u"Ann")};
    ASSERT_EQ(dialog_->SetAccounts(1, one), 1);
    dialog_->ShowDialog();
    ASSERT_TRUE(driver_->PressKey(Find(u"ListBox_KXLogin"), 13));
    EXPECT_EQ(sink_.calls, (std::vector<std::string>{"account 10001"}));
    dialog_->ShowDialog();
    ASSERT_TRUE(driver_->Click(Find(u"Button_CancelAutoLogin")));
    dialog_->ShowDialog();
    ASSERT_TRUE(driver_->Click(Find(u"Button_AutoClose")));
    EXPECT_EQ(sink_.calls,
              (std::vector<std::string>{"account 10001", "enable 1", "enable 1"}));
    EXPECT_EQ(dialog_->IsShown(), 0);
}

// A declined dialog takes no Enter: a cancel, then Enter wherever the focus went; an Enter
// on the select button chooses once; a release reaching the hidden dialog does nothing.
TEST_F(AutoLoginDialogTest, EnterActsOnlyOnAShownDialogAndOnlyOncePerStroke) {
    const AccountEntry one[] = {Entry(u"10001", u"Ann")};
    ASSERT_EQ(dialog_->SetAccounts(1, one), 1);
    // A single Enter press with no release, delivered to the window so it reaches whatever has the
    // focus after the click.
    auto enterAtTheFocus = [this] {
        CPropertySetPtr key;
        key->SetInt(UIK_MESSAGE, UIM_KEYDOWN);
        key->SetUInt(UIK_WPARAM, 13);
        Window()->DeliverWindowMessage(key.Get());
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> calls;
    };
    // Each case starts from a shown dialog with its calls cleared; after it the dialog must be
    // hidden and the sink must have heard only the listed calls.
    const Case cases[] = {
        {"cancel clicked, then Enter",
         [&] {
             ASSERT_TRUE(driver_->Click(Find(u"Button_CancelAutoLogin")));
             enterAtTheFocus();
         },
         {"enable 1"}},
        {"close clicked, then Enter",
         [&] {
             ASSERT_TRUE(driver_->Click(Find(u"Button_AutoClose")));
             enterAtTheFocus();
         },
         {"enable 1"}},
        {"Enter on the select button",
         [&] {
             Window()->SetFocusControl(Find(u"Button_SelectKX")->GetControlId());
             enterAtTheFocus();
         },
         {"account 10001"}},
        {"a release after the dialog was hidden",
         [&] {
             dialog_->Show(0);
             CPropertySetPtr up;
             up->SetInt(UIK_EVENT, EI_WINDOW_MESSAGE);
             up->SetInt(UIK_MESSAGE, UIM_KEYUP);
             up->SetUInt(UIK_WPARAM, 13);
             Window()->DeliverEvent(Find(u"ListBox_KXLogin")->GetControlId(), up.Get());
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog_->ShowDialog();
        sink_.calls.clear();
        ASSERT_NO_FATAL_FAILURE(c.act());
        EXPECT_EQ(sink_.calls, c.calls);
        EXPECT_EQ(dialog_->IsShown(), 0);
    }
}

// The automatic-login button stays disabled until the account reports saved accounts. Choosing a
// row begins the automatic sign-in for that account, writes it into the account box and keeps it
// as the window's account record.
TEST_F(LoginWindowTest, SavedAccountsSignInThroughTheAutoLoginDialog) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_FALSE(StateOf(u"C1_AutoLogin_Btn").enabled);
    const AccountEntry two[] = {Entry(u"10001", u"Ann"), Entry(u"10002", u"Bob")};
    account_->sink->OnSavedAccounts(2, two);
    Pump();
    EXPECT_TRUE(StateOf(u"C1_AutoLogin_Btn").enabled);
    EXPECT_TRUE(StateOf(u"Con_AutoLoginTip").visible);
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    ASSERT_TRUE(driver_->Click(Find(u"C1_AutoLogin_Btn")));
    EXPECT_TRUE(StateOf(u"Dlg_AutoLogin").visible);
    EXPECT_FALSE(StateOf(u"C1_Login_Btn").enabled);
    ASSERT_TRUE(driver_->Select(Find(u"ListBox_KXLogin"), 1));
    ASSERT_TRUE(driver_->Click(Find(u"Button_SelectKX")));
    Pump();
    EXPECT_TRUE(Called("BeginAutoLogin 10002"));
    EXPECT_EQ(StateOf(u"C1_Uin_Edt").text, u"10002");
    EXPECT_TRUE(StateOf(u"Con_Loading").visible);
    EXPECT_EQ(Utf8(ui_->AccountRecord().account), "10002");
}

TEST_F(LoginWindowTest, SecurityToolsCloseThemselvesAndIgnoreTheCheck) {
    ASSERT_NO_FATAL_FAILURE(Open());
    int runs = 0;
    // The hook runs inside the tools' modal loop: the check button must leave the dialog up, and
    // only Btn_Close ends the loop, with result 0.
    driver_->SetModalHook([this, &runs](IUIWindow* window, IUIControl*) {
        ++runs;
        EXPECT_TRUE(driver_->Click(driver_->Find(window, u"Btn_CheckClient")));
        EXPECT_TRUE(driver_->State(driver_->Find(window, u"Dlg_SecurityTools")).visible)
            << "the check closed the dialog";
        EXPECT_TRUE(driver_->Click(driver_->Find(window, u"Btn_Close")));
    });
    ASSERT_TRUE(driver_->Click(Find(u"C1_SecurityTools_Btn")));
    driver_->SetModalHook(nullptr);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_EQ(driver_->ModalRecords()[0].result, 0);
    EXPECT_FALSE(driver_->ModalRecords()[0].failed);
}

// Escape closes the open tool menu, as a menu does, with the keys on its button or in the
// menu: the focus is back on 工具 and the window stays as it was.
TEST_F(LoginWindowTest, EscapeClosesTheToolMenu) {
    // Each pass opens the menu by its button, moves the focus to the case's control, and presses
    // Escape wherever the keys go.
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        const char* what;
        const char16_t* focus;
    };
    for (const Case& c : {Case{"on the menu's button", u"C1_Other1_Btn"},
                          Case{"on an item of the menu", u"tool_menu_Logs"}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(driver_->Click(Find(u"C1_Other1_Btn")));
        ASSERT_TRUE(StateOf(u"tool_menu").visible);
        Find(c.focus)->SetFocus();
        ASSERT_TRUE(driver_->PressKey(AtTheFocus(), 27));
        EXPECT_FALSE(StateOf(u"tool_menu").visible) << "Escape left the menu open";
        EXPECT_TRUE(driver_->State(Window()->GetRootControlPtr()).visible);
        EXPECT_TRUE(StateOf(u"C1_Other1_Btn").focused);
        // If Escape failed to close the menu, it is closed by its button so the next case starts
        // with it shut.
        if (StateOf(u"tool_menu").visible) ASSERT_TRUE(driver_->Click(Find(u"C1_Other1_Btn")));
    }
}

// The login window's boxes are the main window's: centred on it, wherever it stands.
TEST_F(LoginWindowTest, BoxesAreCentredOnTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(Open());
    frame_->ShowMainWindow(1);
    plat::RECT main{};
    ASSERT_TRUE(plat::GetWindowRect(frame_->MainWindow(), &main));
    std::vector<std::pair<std::u16string, plat::RECT>> placed;
    // Every box records its text and screen rectangle, then is closed with OK, so the three boxes
    // can be checked after the hook is removed.
    driver_->SetModalHook([&](IUIWindow* w, IUIControl*) {
        placed.emplace_back(driver_->State(driver_->Find(w, u"RichTextBox_Text")).text,
                            driver_->State(w->GetRootControlPtr()).screen_rect);
        driver_->Click(driver_->Find(w, u"Button_Ok"));
    });
    // The agreement unticked: from the sign-in button and from the automatic-login button.
    Fill(u"10001", u"right horse", false);
    ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    Pump();
    const AccountEntry two[] = {Entry(u"10001", u"Ann"), Entry(u"10002", u"Bob")};
    account_->sink->OnSavedAccounts(2, two);
    Pump();
    ASSERT_TRUE(driver_->Click(Find(u"C1_AutoLogin_Btn")));
    Pump();
    // A refused sign-in.
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    Pump();
    account_->sink->OnLoginFail(u"refused here");
    Pump();
    driver_->SetModalHook(nullptr);
    // The agreement's box from each button, then the refusal, in that order; the refusal's text is
    // the one the account sent.
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_NE(placed[2].first.find(u"refused here"), std::u16string::npos);
    for (const auto& [text, r] : placed) {
        SCOPED_TRACE(Utf8(text));
        // Comparing sums of edges instead of halves avoids rounding: the left and right sums must
        // be equal, while top and bottom may differ by one, as an odd height difference splits
        // unevenly.
        EXPECT_EQ(r.left + r.right, main.left + main.right) << "not centred across";
        EXPECT_LE(std::abs((r.top + r.bottom) - (main.top + main.bottom)), 1) << "not centred down";
    }
}

// The sample client's input tips stand beside the field they are about, clear of the
// buttons of the account and password rows.
TEST_F(LoginWindowTest, TheTipsCoverNoButtonOfTheirRows) {
    std::ifstream shipped(std::string(KDRM_TEST_SOURCE_DIR) + "/client/config/commonconfig.cfg",
                          std::ios::binary);
    const std::string config((std::istreambuf_iterator<char>(shipped)), {});
    const auto at = config.find("[kxLogin]");
    ASSERT_NE(at, std::string::npos) << "the sample client places no tips";
    // The copy runs from "[kxLogin]" to the next section header, including its newline, or to the
    // end when no section follows.
    const auto end = config.find("\n[", at);
    WriteFile("config/commonconfig.cfg",
              "[AuthAccount]\r\nID=" + std::to_string(kScriptedAccountId) + "\r\n" +
                  config.substr(at, end == std::string::npos ? std::string::npos : end - at + 1));
    ASSERT_NO_FATAL_FAILURE(Open());
    const struct {
        const char* what;
        std::u16string account, password;
    } cases[] = {{"no account", u"", u"right horse"}, {"no password", u"10001", u""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UIControlCast<IUIComboBox>(Find(u"C1_Uin_Edt"))->SetText(u"");
        UIControlCast<IUIEdit>(Find(u"C1_Pass_Edt"))->SetText(u"");
        if (!c.account.empty()) ASSERT_TRUE(driver_->Type(Find(u"C1_Uin_Edt"), c.account));
        if (!c.password.empty()) ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), c.password));
        ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
        ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
        Pump();
        ASSERT_TRUE(StateOf(u"C1_Tips").visible);
        const plat::RECT tip = StateOf(u"C1_Tips").screen_rect;
        for (const char16_t* name : {u"C1_Uin_Edt", u"KXUIN_DEL_Btn", u"C1_Pass_Edt",
                                     u"C1_Keyboard_Btn"}) {
            const plat::RECT r = StateOf(name).screen_rect;
            // Strict comparisons, so a tip that only touches a control's edge does not count as
            // covering it.
            const bool overlap = tip.left < r.right && r.left < tip.right && tip.top < r.bottom &&
                                 r.top < tip.bottom;
            EXPECT_FALSE(overlap) << "the tip covers " << Utf8(name);
        }
        ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), false));
    }
}

// The main window with the login panel reads as one product: the music box and the proxy
// button are shown once (the bottom bar's), and the panel covers the movie's picture whole.
TEST_F(LoginWindowTest, ThePanelShowsNoSecondMusicBoxOrProxyButtonAndCoversTheMovie) {
    ASSERT_NO_FATAL_FAILURE(Open());
    frame_->ShowMainWindow(1);
    std::map<std::u16string, int> shown;
    // Walks every sibling and, depth first, every child from the root, counting visible controls
    // by their text, so a second shown music box or proxy button counts 2.
    std::function<void(IUIControl*)> walk = [&](IUIControl* c) {
        for (; c != nullptr; c = c->GetNextSibling()) {
            const ControlState state = driver_->State(c);
            if (state.visible) ++shown[state.text];
            walk(c->GetFirstChild());
        }
    };
    walk(Window()->GetRootControlPtr());
    EXPECT_EQ(shown[u"关闭音乐"], 1);
    EXPECT_EQ(shown[u"代理设置"], 1);
    const plat::RECT movie = StateOf(u"Container_Flash").screen_rect;
    const plat::RECT panel = StateOf(u"C1_Container").screen_rect;
    EXPECT_TRUE(StateOf(u"C1_Container").visible);
    EXPECT_TRUE(panel.left <= movie.left && panel.top <= movie.top && movie.right <= panel.right &&
                movie.bottom <= panel.bottom)
        << "the movie shows below the panel: panel bottom " << panel.bottom << ", movie bottom "
        << movie.bottom;
}

// The settings row (full screen, its size and mode) starts at the panel's left column with no
// gap where the hidden music box sits, its controls one after another.
TEST_F(LoginWindowTest, TheSettingsRowStartsAtThePanelsLeftColumn) {
    ASSERT_NO_FATAL_FAILURE(Open());
    frame_->ShowMainWindow(1);
    const plat::RECT first = StateOf(u"C1_SetFullScreen_Chk").layout_rect;
    std::vector<plat::RECT> row;
    for (IUIControl* c = Find(u"C1_Container")->GetFirstChild(); c != nullptr;
         c = c->GetNextSibling()) {
        const ControlState state = driver_->State(c);
        // The row is every shown child of the panel on the full-screen box's top line; after
        // sorting by left edge, exactly three must be found.
        if (state.visible && state.layout_rect.top == first.top) row.push_back(state.layout_rect);
    }
    std::sort(row.begin(), row.end(), [](const plat::RECT& a, const plat::RECT& b) {
        return a.left < b.left;
    });
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0].left, StateOf(u"C1_Back_Btn").layout_rect.left)
        << "the row starts " << row[0].left - StateOf(u"C1_Back_Btn").layout_rect.left
        << " px right of the column";
    // Neighbours may touch but not overlap, with at most 8 pixels between one's right edge and the
    // next one's left.
    for (std::size_t i = 1; i < row.size(); ++i) {
        EXPECT_LE(row[i].left - row[i - 1].right, 8) << "a gap before control " << i;
        EXPECT_GE(row[i].left, row[i - 1].right) << "control " << i << " overlaps";
    }
}

// The Enter that opens the automatic-login dialog from its button is no choice in it: the
// dialog stays up with nothing signed in.
TEST_F(LoginWindowTest, EnterOnTheAutoLoginButtonOpensTheDialogAndChoosesNothing) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const AccountEntry two[] = {Entry(u"10001", u"Ann"), Entry(u"10002", u"Bob")};
    account_->sink->OnSavedAccounts(2, two);
    Pump();
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    account_->calls.clear();
    // Press and release together on the button: the press opens the dialog, and the release that
    // follows must not count as a choice in it.
    ASSERT_TRUE(driver_->PressKey(Find(u"C1_AutoLogin_Btn"), 13));
    Pump();
    EXPECT_TRUE(StateOf(u"Dlg_AutoLogin").visible);
    EXPECT_FALSE(Called("BeginAutoLogin")) << ::testing::PrintToString(account_->calls);
    // The player's own Enter in it then chooses the selected row.
    ASSERT_TRUE(driver_->PressKey(Find(u"ListBox_KXLogin"), 13));
    Pump();
    EXPECT_TRUE(Called("BeginAutoLogin 10001")) << ::testing::PrintToString(account_->calls);
}

// Enter on the focused sign-in button with an account too short, its press and release held
// apart as a player's hand does: the press checks once and the tip moves the focus to the
// emptied account box; the release there checks nothing again.
TEST_F(LoginWindowTest, EnterOnTheSignInButtonChecksOncePerStroke) {
    ASSERT_NO_FATAL_FAILURE(Open());
    frame_->ShowMainWindow(1);
    Fill(u"1234", u"secret");
    listener_.seen.clear();
    account_->calls.clear();
    Find(u"C1_Login_Btn")->SetFocus();
    ASSERT_EQ(Window()->GetFocusControlId(), Find(u"C1_Login_Btn")->GetControlId());
    // Press and release are sent apart. The press checks the input and moves the focus to the
    // account box, which the tip for an account too short empties.
    ASSERT_TRUE(driver_->KeyDown(Find(u"C1_Login_Btn"), 13));
    Pump();
    EXPECT_EQ(ui_->LastTipCode(), kLoginTipAccount);
    EXPECT_EQ(Window()->GetFocusControlId(), Find(u"C1_Uin_Edt")->GetControlId());
    // The release comes to the window after the focus moved; it must not run the check a second
    // time, so 9 and 10 are each counted once.
    driver_->KeyUp(Window(), 13);
    Pump();
    EXPECT_EQ(listener_.Count(9), 1) << "the input was checked " << listener_.Count(9) << " times";
    EXPECT_EQ(listener_.Count(10), 1);
    EXPECT_EQ(Requests(), 0);
    EXPECT_TRUE(StateOf(u"C1_Tips").visible);
    EXPECT_EQ(StateOf(u"C1_Uin_Edt").text, u"");
}

// The name of the control that has the main window's focus ("(none)" without one).
std::string Focused(ILayoutDriver* driver, IUIWindow* window) {
    // Looks the focus up by its id in the window; no control for that id gives "(none)".
    IUIControl* c = window->GetControl(window->GetFocusControlId());
    return c != nullptr ? Utf8(driver->State(c).name) : std::string("(none)");
}

// Enter held on 取消 or × of the automatic-login dialog (downs without an up, then the up):
// the press declines, and its repeats, which reach the button the focus went back to, neither
// open the dialog again nor choose a row in it. Nobody is signed in.
TEST_F(LoginWindowTest, EnterHeldOnTheAutoLoginDialogsCancelDeclinesOnce) {
    ASSERT_NO_FATAL_FAILURE(OpenWithTwoOffered());
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    for (const char16_t* button : {u"Button_CancelAutoLogin", u"Button_AutoClose"}) {
        SCOPED_TRACE(Utf8(button));
        ASSERT_TRUE(driver_->Click(Find(u"C1_AutoLogin_Btn")));
        ASSERT_TRUE(StateOf(u"Dlg_AutoLogin").visible);
        Find(button)->SetFocus();
        account_->calls.clear();
        ASSERT_TRUE(driver_->KeyDown(Find(button), 13));
        // Four repeated presses, each sent wherever the focus is after the one before, as a held
        // key repeats; only the final release follows.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(driver_->KeyDown(AtTheFocus(), 13));
        driver_->KeyUp(Window(), 13);
        Pump();
        EXPECT_FALSE(StateOf(u"Dlg_AutoLogin").visible) << "the repeats opened the dialog again";
        EXPECT_FALSE(Called("BeginAutoLogin")) << ::testing::PrintToString(account_->calls);
        EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
        EXPECT_EQ(Focused(driver_, Window()), "C1_AutoLogin_Btn");
    }
}

// Enter held to close a failure box: the press closes it; its repeats and its release reach
// the login window, where they check nothing. An Enter then held in the emptied password edit
// checks once, at its release: one input check in all, one tip 2.
TEST_F(LoginWindowTest, EnterHeldThroughAFailureBoxChecksOnlyOnItsOwnRelease) {
    ASSERT_NO_FATAL_FAILURE(Open());
    frame_->ShowMainWindow(1);
    SignIn();
    int boxes = 0;
    driver_->SetModalHook([&](IUIWindow*, IUIControl*) {
        ++boxes;
        // The press goes to the box, which closes it; no release is sent here, so the rest of the
        // stroke reaches the login window.
        EXPECT_TRUE(driver_->KeyDown(nullptr, 13));
    });
    account_->sink->OnLoginFail(u"refused");
    Pump();
    driver_->SetModalHook(nullptr);
    ASSERT_EQ(boxes, 1);
    ASSERT_EQ(Focused(driver_, Window()), "C1_Pass_Edt");
    listener_.seen.clear();
    listener_.tips.clear();
    account_->calls.clear();
    // Three repeats and the release of the box's stroke: none may run a check, so no tip is
    // recorded.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(driver_->KeyDown(AtTheFocus(), 13));
    driver_->KeyUp(Window(), 13);
    Pump();
    EXPECT_TRUE(listener_.tips.empty()) << "the box's Enter checked the input";
    // A new stroke in the emptied password edit: four presses, then the release, which checks once
    // and gives tip Password because the password is empty.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(driver_->KeyDown(AtTheFocus(), 13));
    driver_->KeyUp(Window(), 13);
    Pump();
    EXPECT_EQ(listener_.tips, std::vector<int>{kLoginTipPassword});
    EXPECT_EQ(listener_.Count(10), 1)
        << "the input was checked " << listener_.Count(10) << " times";
    EXPECT_EQ(Requests(), 0);
    EXPECT_EQ(driver_->ModalRecords().size(), 1u) << "a box more than the failure's";
}

// A player on the keyboard alone: when the agreement's prompt closes, the agreement box has
// the keys, so Space ticks it, Tab goes to the password edit and Enter signs in. So after the
// prompt of the sign-in and after that of the automatic-login button.
TEST_F(LoginWindowTest, TheAgreementsPromptLeavesTheKeysOnTheAgreementBox) {
    // Enter on the password edit and on the automatic-login button each bring the agreement's
    // prompt while unticked. Both passes must leave the focus on the agreement box, so that Space,
    // Tab and Enter then sign in.
    ASSERT_NO_FATAL_FAILURE(OpenWithTwoOffered());
    for (const char16_t* pressed : {u"C1_Pass_Edt", u"C1_AutoLogin_Btn"}) {
        SCOPED_TRACE(Utf8(pressed));
        Fill(u"10001", u"right horse", false);
        account_->calls.clear();
        AnswerBox(u"Please accept the agreement");
        ASSERT_TRUE(driver_->PressKey(Find(pressed), 13));
        Pump();
        EXPECT_EQ(Requests(), 0);
        EXPECT_FALSE(StateOf(u"Dlg_AutoLogin").visible);
        ASSERT_EQ(Focused(driver_, Window()), "C1_License_Chk");
        ASSERT_TRUE(driver_->PressKey(AtTheFocus(), 0x20));
        EXPECT_TRUE(StateOf(u"C1_License_Chk").checked);
        ASSERT_TRUE(driver_->PressKey(AtTheFocus(), 9));
        ASSERT_EQ(Focused(driver_, Window()), "C1_Pass_Edt");
        ASSERT_TRUE(driver_->PressKey(AtTheFocus(), 13));
        Pump();
        EXPECT_EQ(Requests(), 1);
        EXPECT_TRUE(Called("VerifyAccount 10001")) << ::testing::PrintToString(account_->calls);
        // The attempt ends; the next case starts unticked again.
        AnswerBox(u"refused");
        account_->sink->OnLoginFail(u"refused");
        Pump();
        ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), false));
    }
    // Two agreement prompts and two refusals, one of each per pass.
    EXPECT_EQ(driver_->ModalRecords().size(), 4u);
}

// A verify picture that comes while a failure box is up: once the box is closed, the keys are
// in the picture's code edit, not in the password edit behind the dialog.
TEST_F(LoginWindowTest, AVerifyPictureThatCameDuringABoxHasTheKeysAfterIt) {
    ASSERT_NO_FATAL_FAILURE(Open());
    frame_->ShowMainWindow(1);
    SignIn();
    // The picture comes from within the failure box's modal run, before its OK is clicked, so the
    // dialog is opened while the box still has the keys.
    driver_->SetModalHook([&](IUIWindow* box, IUIControl*) {
        account_->sink->OnVerifyPicture(u"C:\\client\\ui\\res\\clear.png");
        EXPECT_TRUE(driver_->Click(driver_->Find(box, u"Button_Ok")));
    });
    account_->sink->OnLoginFail(u"refused");
    Pump();
    driver_->SetModalHook(nullptr);
    ASSERT_TRUE(StateOf(u"Dlg_Login_Yzm").visible);
    EXPECT_EQ(Focused(driver_, Window()), "Dlg_Login_Yzm_Enter_Edt");
}

// Escape closes the dialog it is pressed in, as that dialog's cancel does; only the main
// window's own close asks the launcher to quit (the close listener records it).
struct EscapeCase {
    const char* name;
    std::function<void(LoginWindowTest*)> open;  // brings the dialog up
    const char16_t* key_at;                      // the control Escape is pressed on (null: the focus)
    const char16_t* dialog;                      // hidden afterwards (null: none)
    const char16_t* stays;                       // still shown afterwards
    const char* call;                            // an account call the close makes (or null)
    bool quits;
    const char16_t* focus_after = nullptr;       // the focus afterwards (null: not checked)
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTest : public LoginWindowTest, public ::testing::WithParamInterface<EscapeCase> {
protected:
    // Adds the game settings dialog's id to the routes besides the scripted account, replacing the
    // routes SetUp wrote.
    void SetUp() override {
        LoginWindowTest::SetUp();
        if (HasFatalFailure()) return;
        // The game settings dialog comes from the library too.
        ASSERT_NO_FATAL_FAILURE(WriteRoutes("[" + std::to_string(kScriptedAccountId) +
                                            "]\r\nDLL=loginacct.dll\r\n[1381]\r\nDLL=libkdrm.so\r\n"));
    }
    void TearDown() override {
        // The close listener is removed only if OpenAndListen added it, and before the frame goes.
        if (frame_ && listening_) frame_->RemoveCloseListener(&quit_);
        LoginWindowTest::TearDown();
    }

public:
    // The main window is shown before the close listener is added, so only a close that comes
    // later is recorded in quits_.
    void OpenAndListen() {
        ASSERT_NO_FATAL_FAILURE(Open());
        frame_->ShowMainWindow(1);
        frame_->AddCloseListener(&quit_);
        listening_ = true;
    }
    // The case tables hold free functions that take a LoginWindowTest*; these public forwards let
    // them reach the fixture's protected helpers through a cast to EscapeTest.
    ILayoutDriver* Driver() { return driver_; }
    IUIControl* Find(const char16_t* name) { return LoginWindowTest::Find(name); }
    ScriptedAccountControl* Account() { return account_; }
    void SignInForTest() { SignIn(); }
    void AnswerBoxForTest(const std::u16string& expect) { AnswerBox(expect); }
    void PumpForTest() { Pump(); }

    std::vector<std::string> quits_;
    // Each close of the main window appends "quit" to quits_, which the tests expect to stay empty
    // or hold one entry.
    main_frame_test::RecordingListener quit_{&quits_, "quit"};
    bool listening_ = false;
};

// Two saved accounts, the agreement ticked, then the automatic-login button clicked.
std::function<void(LoginWindowTest*)> AutoLoginOpens() {
    return [](LoginWindowTest* t) {
        // Only EscapeTest's cases call these functions, so the static cast always meets an
        // EscapeTest.
        auto* e = static_cast<EscapeTest*>(t);
        const AccountEntry two[] = {Entry(u"10001", u"Ann"), Entry(u"10002", u"Bob")};
        e->Account()->sink->OnSavedAccounts(2, two);
        ASSERT_TRUE(e->Driver()->SetChecked(e->Find(u"C1_License_Chk"), true));
        ASSERT_TRUE(e->Driver()->Click(e->Find(u"C1_AutoLogin_Btn")));
    };
}

// Signs in, then the account asks for `methods`, the first the default; `choose` picks
// another row; the box that tells of a cancel is answered.
std::function<void(LoginWindowTest*)> GuardPromptOpens(std::vector<std::int32_t> methods,
                                                       std::int32_t choose = -1) {
    // `methods` is captured by value so the array whose data goes to the sink lives as long as the
    // function object. `choose` -1 keeps the default method.
    return [methods, choose](LoginWindowTest* t) {
        auto* e = static_cast<EscapeTest*>(t);
        e->SignInForTest();
        e->Account()->sink->OnPasswordGuardMethods(static_cast<std::int32_t>(methods.size()),
                                                   methods.data(), 0);
        e->PumpForTest();
        if (choose >= 0) ASSERT_TRUE(e->Driver()->Select(e->Find(u"ComboxMibao"), choose));
        // Queued after the prompt opens, ready for the box that the dialog's cancel brings when
        // Escape is pressed.
        e->AnswerBoxForTest(u"用户取消密保验证");
    };
}

TEST_P(EscapeTest, ClosesOnlyItsOwnDialog) {
    const EscapeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenAndListen());
    ASSERT_NO_FATAL_FAILURE(c.open(this));
    if (c.dialog != nullptr) ASSERT_TRUE(StateOf(c.dialog).visible);
    account_->calls.clear();
    // A case with no control presses Escape wherever the keys go, to show where the dialog put the
    // focus.
    ASSERT_TRUE(driver_->PressKey(c.key_at != nullptr ? Find(c.key_at) : AtTheFocus(), 27));
    Pump();
    EXPECT_EQ(quits_.size(), c.quits ? 1u : 0u) << "the close listeners ran " << quits_.size();
    if (c.focus_after != nullptr) {
        EXPECT_EQ(Window()->GetFocusControlId(), Find(c.focus_after)->GetControlId())
            << "the focus did not go back to " << Utf8(c.focus_after);
    }
    if (c.dialog != nullptr) EXPECT_FALSE(StateOf(c.dialog).visible);
    EXPECT_TRUE(StateOf(c.stays).visible);
    EXPECT_TRUE(StateOf(u"MainDlg_Login").visible);
    if (c.call != nullptr) {
        EXPECT_TRUE(Called(c.call)) << ::testing::PrintToString(account_->calls);
    }
    // Unless the case quits, the panel must come back usable, with its sign-in button enabled.
    if (!c.quits) EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled) << "the panel was left disabled";
}

// Case names become test names. Each case gives the opening, where Escape is pressed, the dialog
// that must hide, a control that stays, the account call expected, whether it quits, and the focus
// after.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, EscapeTest,
    ::testing::Values(
        EscapeCase{"login_panel", [](LoginWindowTest*) {}, u"C1_Uin_Edt", nullptr, u"C1_Container",
                   nullptr, false},
        EscapeCase{"auto_login", AutoLoginOpens(),
                   u"ListBox_KXLogin", u"Dlg_AutoLogin", u"C1_Container", nullptr, false,
                   u"C1_AutoLogin_Btn"},
        EscapeCase{"verify_code",
                   [](LoginWindowTest* t) {
                       auto* e = static_cast<EscapeTest*>(t);
                       e->SignInForTest();
                       e->Account()->sink->OnVerifyPicture(u"C:\\client\\ui\\res\\clear.png");
                       ASSERT_TRUE(e->Driver()->Type(e->Find(u"Dlg_Login_Yzm_Enter_Edt"), u"ab"));
                   },
                   u"Dlg_Login_Yzm_Enter_Edt", u"Dlg_Login_Yzm", u"C1_Container",
                   "CancelLoglin 10001", false, u"C1_Pass_Edt"},
        // Escape as the prompt comes, wherever the dialog put the focus: the SMS edit, the
        // method box of a KX token that needs no input (its edit hidden), the card before
        // its picture. Each is the dialog's cancel; none reaches the main window.
        EscapeCase{"password_protection_as_it_opens", GuardPromptOpens({2, 6}), nullptr,
                   u"Dlg_mibao2", u"C1_Container", "CancelLoglin 10001", false, u"C1_Pass_Edt"},
        EscapeCase{"kx_token_without_input", GuardPromptOpens({6}), nullptr, u"Dlg_mibao2",
                   u"C1_Container", "CancelLoglin 10001", false, u"C1_Pass_Edt"},
        EscapeCase{"kx_token_chosen_without_input", GuardPromptOpens({2, 6}, 1), nullptr,
                   u"Dlg_mibao2", u"C1_Container", "CancelLoglin 10001", false, u"C1_Pass_Edt"},
        EscapeCase{"card_before_its_picture", GuardPromptOpens({3}), nullptr, u"Dlg_mibao2",
                   u"C1_Container", "CancelLoglin 10001", false, u"C1_Pass_Edt"},
        EscapeCase{"auto_login_as_it_opens", AutoLoginOpens(),
                   nullptr, u"Dlg_AutoLogin", u"C1_Container", nullptr, false,
                   u"C1_AutoLogin_Btn"},
        // The password-protection dialog: Escape is its cancel (the box that tells of it is
        // answered), the sign-in ends and the launcher stays.
        EscapeCase{"password_protection",
                   [](LoginWindowTest* t) {
                       auto* e = static_cast<EscapeTest*>(t);
                       e->SignInForTest();
                       const std::int32_t methods[] = {4, 2};
                       e->Account()->sink->OnPasswordGuardMethods(2, methods, 0);
                       e->PumpForTest();
                       e->AnswerBoxForTest(u"用户取消密保验证");
                   },
                   u"ComboxMibao", u"Dlg_mibao2", u"C1_Container", "CancelLoglin 10001",
                   false},
        // The main window's own controls: no key ends the launcher, Escape there does nothing.
        EscapeCase{"main_window", [](LoginWindowTest*) {}, u"A_Min_Btn", nullptr, u"MainDlg_Login",
                   nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Tab in each pop-up of the login window goes round its own controls in layout order and never
// out to the main window; Escape there is the pop-up's cancel. No key quits the launcher.
TEST_F(EscapeTest, TabGoesRoundEachPopUpAndEscapeCancelsIt) {
    ASSERT_NO_FATAL_FAILURE(OpenAndListen());
    struct Case {
        const char* name;
        std::function<void()> open;
        const char16_t* dialog;
        std::vector<const char16_t*> round;  // the focus as it opens, then after each Tab
        const char16_t* focus_after;         // after Escape
    };
    // Each round lists the focus as the pop-up opens and after each Tab, ending where it started,
    // so the last Tab must wrap to the first control.
    const Case cases[] = {
        {"verify_code",
         [&] {
             SignIn();
             account_->sink->OnVerifyPicture(u"C:\\client\\ui\\res\\clear.png");
             Pump();
         },
         u"Dlg_Login_Yzm",
         {u"Dlg_Login_Yzm_Enter_Edt", u"Dlg_Virify_OK_Btn", u"Dlg_Virify_Cancel_Btn",
          u"Dlg_Virify_Close_Btn", u"Dlg_url_sta", u"Dlg_Login_Yzm_Enter_Edt"},
         u"C1_Pass_Edt"},
        {"password_protection", [&] { GuardPromptOpens({4, 2})(this); },
         u"Dlg_mibao2",
         {u"Edit_Token_Anwser", u"But_PGOk", u"PG2_Cancel", u"PG2_Close", u"ComboxMibao",
          u"Edit_Token_Anwser"},
         u"C1_Pass_Edt"},
        {"auto_login", [&] { AutoLoginOpens()(this); },
         u"Dlg_AutoLogin",
         {u"ListBox_KXLogin", u"Button_SelectKX", u"Button_CancelAutoLogin", u"Button_AutoClose",
          u"ListBox_KXLogin"},
         u"C1_AutoLogin_Btn"},
    };
    auto focused = [this] {
        IUIControl* c = Window()->GetControl(Window()->GetFocusControlId());
        return c != nullptr ? Utf8(driver_->State(c).name) : std::string("(none)");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.open());
        ASSERT_TRUE(StateOf(c.dialog).visible);
        EXPECT_EQ(focused(), Utf8(c.round[0]));
        for (std::size_t i = 1; i < c.round.size(); ++i) {
            ASSERT_TRUE(driver_->PressKey(AtTheFocus(), 9));
            Pump();
            EXPECT_EQ(focused(), Utf8(c.round[i])) << "Tab " << i;
        }
        // Shift+Tab goes back.
        ASSERT_TRUE(driver_->KeyDown(AtTheFocus(), 0x10));
        ASSERT_TRUE(driver_->PressKey(AtTheFocus(), 9));
        driver_->KeyUp(Window(), 0x10);
        // round[size-2] is the control the Tab before the wrap reached: for the verify code it is
        // Dlg_url_sta.
        EXPECT_EQ(focused(), Utf8(c.round[c.round.size() - 2])) << "Shift+Tab";
        ASSERT_TRUE(driver_->PressKey(AtTheFocus(), 27));
        Pump();
        EXPECT_FALSE(StateOf(c.dialog).visible);
        EXPECT_TRUE(quits_.empty()) << "a key in the pop-up asked the launcher to quit";
        EXPECT_EQ(focused(), Utf8(c.focus_after));
        EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
    }
}

// Enter on each control the verify-code dialog's Tab reaches does that control's part, or the
// dialog's OK on its edit; none leaves the dialog for the main window or quits.
TEST_F(EscapeTest, EnterInTheVerifyDialogNeverQuits) {
    ASSERT_NO_FATAL_FAILURE(OpenAndListen());
    struct Case {
        int tabs;             // from the code's edit
        const char* call;     // what reaches the account
        bool stays;           // the dialog is still shown
    };
    // The number of Tabs from the edit picks the control: the edit and OK send the code, Cancel
    // and Close cancel the attempt, and the picture link (4) asks for a new picture and keeps the
    // dialog.
    const Case cases[] = {
        {0, "EnterVerify ab,0", false},
        {1, "EnterVerify ab,0", false},
        {2, "CancelLoglin 10001", false},
        {3, "CancelLoglin 10001", false},
        {4, "RenewVerifyPic", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tabs);
        SignIn();
        account_->sink->OnVerifyPicture(u"C:\\client\\ui\\res\\clear.png");
        Pump();
        ASSERT_TRUE(driver_->Type(Find(u"Dlg_Login_Yzm_Enter_Edt"), u"ab"));
        for (int i = 0; i < c.tabs; ++i) ASSERT_TRUE(driver_->PressKey(AtTheFocus(), 9));
        account_->calls.clear();
        ASSERT_TRUE(driver_->KeyDown(AtTheFocus(), 13));
        driver_->KeyUp(Window(), 13);
        Pump();
        EXPECT_TRUE(Called(c.call)) << ::testing::PrintToString(account_->calls);
        EXPECT_EQ(StateOf(u"Dlg_Login_Yzm").visible, c.stays);
        EXPECT_TRUE(quits_.empty()) << "Enter asked the launcher to quit";
        EXPECT_EQ(Requests(), 0) << "Enter reached the sign-in button";
        // Each case is brought back to a usable panel: a dialog still shown is cancelled, while a
        // sent code is ended with a refusal.
        if (StateOf(u"Dlg_Login_Yzm").visible) {
            ASSERT_TRUE(driver_->Click(Find(u"Dlg_Virify_Cancel_Btn")));
        } else if (!StateOf(u"C1_Login_Btn").enabled) {
            // The code went to the account: the attempt ends here.
            AnswerBox(u"again");
            account_->sink->OnLoginFail(u"again");
        }
        Pump();
        ASSERT_FALSE(StateOf(u"Dlg_Login_Yzm").visible);
        ASSERT_TRUE(StateOf(u"C1_Login_Btn").enabled);
    }
}

// Escape in the game settings dialog is its Cancel: the dialog goes, nothing is saved, the
// launcher stays; the dialog opens again and its OK still saves.
TEST_F(EscapeTest, EscapeInGameSettingsIsItsCancel) {
    ASSERT_NO_FATAL_FAILURE(OpenAndListen());
    const std::string saved = Root() + "/client/config/Dynamic/gamesetting.ini";
    std::filesystem::remove(saved);
    int runs = 0;
    // A run that Escape does not end fails after the idle limit instead of waiting.
    driver_->Arm();
    driver_->SetModalHook([&](IUIWindow* w, IUIControl*) {
        ++runs;
        IUIControl* nick = driver_->Find(w, u"player$nickname");
        UIControlCast<IUITextBox>(nick)->SetText(u"");
        EXPECT_TRUE(driver_->Type(nick, u"Zed"));
        // The first run types a new nickname and presses Escape in the same edit; the second types
        // it again and clicks OK.
        if (runs == 1) {
            EXPECT_TRUE(driver_->PressKey(driver_->Find(w, u"player$nickname"), 27));
        } else {
            EXPECT_TRUE(driver_->Click(driver_->Find(w, u"Dlg_GameSetting_OK_Btn")));
        }
    });
    ASSERT_TRUE(driver_->Click(Find(u"C1_Setting_Btn")));
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_FALSE(driver_->ModalRecords()[0].failed) << "Escape left the dialog up";
    EXPECT_EQ(driver_->ModalRecords()[0].result, 0);
    EXPECT_TRUE(quits_.empty()) << "Escape in the settings asked the launcher to quit";
    EXPECT_FALSE(StateOf(u"Dlg_GameSetting").visible);
    EXPECT_TRUE(StateOf(u"MainDlg_Login").visible);
    // The saved file was removed before the first run, so its absence shows that Escape wrote
    // nothing.
    EXPECT_FALSE(std::filesystem::exists(saved)) << "Escape saved the settings";

    ASSERT_TRUE(driver_->Click(Find(u"C1_Setting_Btn")));
    driver_->SetModalHook(nullptr);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(StateOf(u"Dlg_GameSetting").visible);
    char16_t nick[64] = {};
    // OK saved the name typed in the second run; it is read back from the dynamic settings file.
    plat::GetPrivateProfileString(u"player", u"nickname", u"", nick, 64,
                                  u"C:\\client\\config\\Dynamic\\gamesetting.ini");
    EXPECT_EQ(std::u16string(nick), u"Zed");
    EXPECT_TRUE(quits_.empty());
}

}  // namespace
}  // namespace login_ui_test

namespace login_ui_test {
namespace {

// Counts the files starting with "card-" in the private runtime directory; tests compare it before
// and after a card picture to see that none was left.
int CardFilesLeft() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(plat::PrivateRuntimeDirectory())) {
        n += e.path().filename().string().rfind("card-", 0) == 0;
    }
    return n;
}

TEST(CardPicture, DecodesCjpegOutputAndRefusesBrokenBytes) {
    // The process id in the directory name keeps parallel runs apart; the directory is removed at
    // the end.
    const std::string dir = std::filesystem::temp_directory_path().string() + "/kdrm_card_" +
                            std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::vector<std::uint8_t> jpeg = MakeJpeg(dir, 120, 80);
    ASSERT_FALSE(jpeg.empty()) << "cjpeg (libjpeg-turbo-progs) did not run";
    RgbImage image;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), &image, &error))
        << error;
    EXPECT_EQ(image.width, 120);
    EXPECT_EQ(image.height, 80);
    // Written and read back through the image layer.
    const std::string bmp = dir + "/card.bmp";
    ASSERT_TRUE(WriteBmp24(bmp, image));
    EXPECT_FALSE(WriteBmp24(bmp, image)) << "an existing file was overwritten";
    RgbImage back;
    ASSERT_TRUE(ReadBmp(bmp, &back, &error)) << error;
    EXPECT_EQ(back.width, 120);
    EXPECT_EQ(back.height, 80);
    EXPECT_EQ(back.rgb, image.rgb);

    // Broken inputs: the first third of a good picture; one with bytes 2 to 39 overwritten with
    // 0xFF, which keeps the first two bytes; a real picture 4096 wide; and plain text. All are
    // refused.
    std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 3);
    std::vector<std::uint8_t> corrupt = jpeg;
    for (std::size_t i = 2; i < 40 && i < corrupt.size(); ++i) corrupt[i] = 0xFF;
    // A header that claims 4096 x 16.
    std::vector<std::uint8_t> huge = MakeJpeg(dir, 4096, 16);
    std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
    for (const std::vector<std::uint8_t>* bytes : {&truncated, &corrupt, &huge, &text}) {
        RgbImage refused;
        EXPECT_FALSE(DecodeJpeg(bytes->data(), static_cast<std::int32_t>(bytes->size()), &refused,
                                &error));
    }
    // The good bytes with a length one above kCardPictureMaxBytes are refused, as is a null
    // pointer with a length of 10.
    EXPECT_FALSE(DecodeJpeg(jpeg.data(), kCardPictureMaxBytes + 1, &image, &error));
    EXPECT_FALSE(DecodeJpeg(nullptr, 10, &image, &error));
    std::filesystem::remove_all(dir);
}

// libjpeg is loaded at the first picture: when it cannot be, the picture is refused with the
// reason, once in the debug output, and a later try with it present decodes.
TEST(CardPicture, WithoutLibjpegIsRefusedWithTheReason) {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/kdrm_card_" +
                            std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::vector<std::uint8_t> jpeg = MakeJpeg(dir, 16, 8);
    // Only the bytes are needed, so the directory is removed at once.
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(jpeg.empty()) << "cjpeg (libjpeg-turbo-progs) did not run";
    const auto size = static_cast<std::int32_t>(jpeg.size());
    plat::ClearDebugOutput();
    // Points the loader at a library that cannot be found; both attempts must then give the load
    // error in `error`.
    SetCardPictureLibraryForTest("libjpeg-not-here.so.62");
    RgbImage image;
    std::string error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(DecodeJpeg(jpeg.data(), size, &image, &error));
        EXPECT_NE(error.find("cannot load libjpeg-not-here.so.62"), std::string::npos) << error;
    }
    int lines = 0;
    for (const std::u16string& line : plat::ReadDebugOutput()) {
        lines += line.find(u"card picture: cannot load libjpeg-not-here.so.62") != std::u16string::npos;
    }
    // The reason goes to the debug output once although two attempts failed.
    EXPECT_EQ(lines, 1);
    // With the test override cleared, the loader is tried again, so a decode after the failed load
    // succeeds.
    SetCardPictureLibraryForTest(nullptr);
    EXPECT_TRUE(DecodeJpeg(jpeg.data(), size, &image, &error)) << error;
    EXPECT_EQ(image.width, 16);
}

class GuardTest : public LoginWindowTest {
protected:
    // Opens, signs in and clears the calls, so the calls checked are only those the prompt and the
    // player's answers cause; `defaultIndex` is passed on as the prompt's default.
    void Guard(std::vector<std::int32_t> methods, std::int32_t defaultIndex = 0) {
        ASSERT_NO_FATAL_FAILURE(Open());
        SignIn();
        account_->calls.clear();
        account_->sink->OnPasswordGuardMethods(static_cast<std::int32_t>(methods.size()),
                                               methods.data(), defaultIndex);
        Pump();
    }
    // Finds the method by its text in the combo box, so the tests do not depend on its index.
    void Choose(const std::u16string& method) {
        const auto items = StateOf(u"ComboxMibao").items;
        const auto it = std::find(items.begin(), items.end(), method);
        ASSERT_NE(it, items.end());
        ASSERT_TRUE(driver_->Select(Find(u"ComboxMibao"), static_cast<std::int32_t>(it - items.begin())));
        Pump();
    }
};

TEST_F(GuardTest, MethodsInOrderWithUnknownOnesSkipped) {
    ASSERT_NO_FATAL_FAILURE(Guard({6, 5, 2, 3, 1, 4}, 1));
    EXPECT_TRUE(StateOf(u"Dlg_mibao2").visible);
    EXPECT_FALSE(StateOf(u"Con_Loading").visible);
    // The combo box keeps the order given and leaves 5 out: 6 is KX令牌, 2 密保手机, 3 密保卡, 1 密保问题 and 4
    // 手机令牌.
    EXPECT_EQ(StateOf(u"ComboxMibao").items,
              (std::vector<std::u16string>{u"KX令牌", u"密保手机", u"密保卡", u"密保问题", u"手机令牌"}));
    EXPECT_EQ(StateOf(u"ComboxMibao").selected, 1);
}

TEST_F(GuardTest, SmsAnswerNeedsEightCharacters) {
    ASSERT_NO_FATAL_FAILURE(Guard({2, 3}));
    Choose(u"密保手机");
    EXPECT_TRUE(Called("GetPGMobileInfo 260,260,260"));
    EXPECT_TRUE(StateOf(u"C_PGMobile").visible);
    ASSERT_TRUE(driver_->Type(Find(u"Edit_MobileAnwser"), u"1234567"));
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    EXPECT_TRUE(StateOf(u"C_TipsPGMobile").visible);
    EXPECT_FALSE(Called("AnswerPasswordGuardList"));
    // Typing appends, so "8" after "1234567" makes the eight characters that are sent.
    ASSERT_TRUE(driver_->Type(Find(u"Edit_MobileAnwser"), u"8"));
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    Pump();
    EXPECT_TRUE(Called("AnswerPasswordGuardList 12345678"));
    EXPECT_FALSE(StateOf(u"Dlg_mibao2").visible);
    EXPECT_TRUE(StateOf(u"Con_Loading").visible);
    EXPECT_TRUE(ui_->LoginWaitRunning());
}

TEST_F(GuardTest, QuestionMethodEndsTheAttemptAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Guard({1, 2}));
    AnswerBox(u"用户取消密保验证");
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    Pump();
    EXPECT_TRUE(Called("CancelLoglin 10001"));
    EXPECT_EQ(driver_->ModalRecords().size(), 1u);
    // The question method cannot be answered here: OK cancels the attempt at once with the cancel
    // box, and no wait is left running.
    EXPECT_FALSE(ui_->LoginWaitRunning()) << "a five-minute wait with nothing sent";
    EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
}

TEST_F(GuardTest, CancelSendsNoAnswer) {
    ASSERT_NO_FATAL_FAILURE(Guard({4}));
    AnswerBox(u"用户取消密保验证");
    ASSERT_TRUE(driver_->Click(Find(u"PG2_Cancel")));
    Pump();
    EXPECT_FALSE(Called("AnswerPasswordGuardItems"));
    EXPECT_TRUE(Called("CancelLoglin 10001"));
    EXPECT_FALSE(StateOf(u"Dlg_mibao2").visible);
}

TEST_F(GuardTest, TokenClockTicksFromTheServerTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ASSERT_NO_FATAL_FAILURE(Guard({4, 2}, 1));
    // The value the account returns for the server time; with TZ set to UTC it shows as 22:13:20.
    account_->valueResult = 1700000000;  // 2023-11-14 22:13:20 UTC
    Choose(u"手机令牌");
    EXPECT_EQ(StateOf(u"Sta_TokentTime").text, u"2023年11月14日 22:13:20");
    // Three one-second ticks of the virtual clock move the shown time on by three seconds, to
    // 22:13:23.
    for (int i = 0; i < 3; ++i) Tick(1000);
    EXPECT_EQ(StateOf(u"Sta_TokentTime").text, u"2023年11月14日 22:13:23");
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Token_Anwser"), u"654321"));
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    Pump();
    EXPECT_TRUE(Called("AnswerPasswordGuardItems 654321,4"));
}

TEST_F(GuardTest, CardPictureIsShownAtItsSizeAndLeavesNoFile) {
    const std::vector<std::uint8_t> jpeg = MakeJpeg(Root(), 150, 60);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_NO_FATAL_FAILURE(Guard({3}));
    // Counted before the picture so that card files from elsewhere do not matter: only a change
    // counts.
    const int before = CardFilesLeft();
    account_->sink->OnMatrixPicture(jpeg.data(), static_cast<std::int32_t>(jpeg.size()));
    Pump();
    EXPECT_TRUE(StateOf(u"C_PGMBK").visible);
    const plat::RECT r = StateOf(u"Con_Pic").layout_rect;
    EXPECT_EQ(r.right - r.left, 150);
    EXPECT_EQ(r.bottom - r.top, 60);
    EXPECT_NE(driver_->Dump(Window()).find("bitmap=150x60"), std::string::npos)
        << "the picture control did not read the card";
    EXPECT_EQ(CardFilesLeft(), before);
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser1"), u"12"));
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser2"), u"34"));
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    // Two cells filled, four characters: the answer is not sent and the card's tip shows until the
    // third cell has its two.
    EXPECT_TRUE(StateOf(u"C_TipsPGMBK").visible) << "four characters were sent";
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser3"), u"56"));
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    Pump();
    EXPECT_TRUE(Called("AnswerPasswordGuard 123456"));
    // A broken picture shows nothing and leaves nothing.
    std::vector<std::uint8_t> broken(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    account_->sink->OnMatrixPicture(broken.data(), static_cast<std::int32_t>(broken.size()));
    Pump();
    EXPECT_EQ(CardFilesLeft(), before);
    EXPECT_TRUE(StateOf(u"C_PGMBK").visible);
    EXPECT_EQ(driver_->Dump(Window()).find("bitmap=150x60"), std::string::npos)
        << "a broken picture left the old one";
}

// The card's cells as a player types them: two characters move on to the next cell, a
// Backspace that empties a cell goes back to the one before.
TEST_F(GuardTest, CardCellsFollowTheTyping) {
    const std::vector<std::uint8_t> jpeg = MakeJpeg(Root(), 150, 60);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_NO_FATAL_FAILURE(Guard({3}));
    account_->sink->OnMatrixPicture(jpeg.data(), static_cast<std::int32_t>(jpeg.size()));
    Pump();
    ASSERT_TRUE(StateOf(u"C_PGMBK").visible);
    auto focused = [this] {
        IUIControl* c = Window()->GetControl(Window()->GetFocusControlId());
        char16_t name[64] = {};
        if (c != nullptr) c->GetName(name, 64);
        return std::u16string(name);
    };
    auto backspace = [&] {
        ASSERT_TRUE(driver_->PressKey(Window()->GetControl(Window()->GetFocusControlId()), 8));
    };
    EXPECT_EQ(focused(), u"Edit_Anwser1");
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser1"), u"12"));
    EXPECT_EQ(focused(), u"Edit_Anwser2");
    // Each cell takes two characters; the rest flows into the next cell, so "3456" becomes "34"
    // and "56" and the focus is in the third cell.
    ASSERT_TRUE(driver_->Type(Find(u"Edit_Anwser2"), u"3456"));
    EXPECT_EQ(StateOf(u"Edit_Anwser2").text, u"34");
    EXPECT_EQ(StateOf(u"Edit_Anwser3").text, u"56");
    EXPECT_EQ(focused(), u"Edit_Anwser3");
    // The first Backspace leaves "5", the second empties the cell and goes back to the one before;
    // two more do the same to the second cell. The first cell keeps "12", so only two characters
    // are sent.
    for (int i = 0; i < 2; ++i) backspace();
    EXPECT_EQ(focused(), u"Edit_Anwser2");
    for (int i = 0; i < 2; ++i) backspace();
    EXPECT_EQ(focused(), u"Edit_Anwser1");
    EXPECT_EQ(StateOf(u"Edit_Anwser1").text, u"12");
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    EXPECT_TRUE(StateOf(u"C_TipsPGMBK").visible) << "two characters were sent";
}

// The KX token without input: its panel shows the server's text without an edit, and the
// confirm hides the dialog and cancels the attempt.
TEST_F(GuardTest, AKxTokenWithoutInputCancelsOnConfirm) {
    // The account's guardNeedsInput is not set here, so the KX token's panel shows without an
    // edit, and OK cancels the attempt instead of answering.
    ASSERT_NO_FATAL_FAILURE(Guard({2, 6}));
    Choose(u"KX令牌");
    EXPECT_TRUE(Called("GetPasswordGuardItem 260"));
    EXPECT_TRUE(StateOf(u"CKXToken").visible);
    EXPECT_FALSE(StateOf(u"C_PGMobile").visible);
    EXPECT_FALSE(StateOf(u"Con_EditToken").visible) << "no input was asked for";
    AnswerBox(u"用户取消密保验证");
    ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
    Pump();
    EXPECT_FALSE(StateOf(u"Dlg_mibao2").visible);
    EXPECT_FALSE(Called("AnswerPasswordGuardItems"));
    EXPECT_TRUE(Called("CancelLoglin 10001"));
}

// The KX token's "no input" is the word of the prompt that said it: a later prompt that asks
// for the token sends what the player types, whether the earlier one ended in a refused
// sign-in or the token was chosen again in the same prompt.
TEST_F(GuardTest, EachKxTokenPromptSaysAnewWhetherTheTokenIsTyped) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        const char* what;
        std::function<void()> between;  // from the prompt without input to one with input
    };
    const Case cases[] = {
        {"a refused sign-in, then a new prompt",
         [&] {
             AnswerBox(u"refused");
             account_->sink->OnLoginFail(u"refused");
             Pump();
             ASSERT_FALSE(StateOf(u"Dlg_mibao2").visible);
             SignIn();
             account_->guardNeedsInput = 1;
             const std::int32_t methods[] = {2, 6};
             account_->sink->OnPasswordGuardMethods(2, methods, 1);
             Pump();
         }},
        {"another method, then the token again",
         [&] {
             Choose(u"密保手机");
             account_->guardNeedsInput = 1;
             Choose(u"KX令牌");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignIn();
        // The first prompt of each case asks for no input, so its panel opens without the edit.
        account_->guardNeedsInput = 0;
        const std::int32_t methods[] = {2, 6};
        account_->sink->OnPasswordGuardMethods(2, methods, 1);
        Pump();
        ASSERT_FALSE(StateOf(u"Con_EditToken").visible) << "no input was asked for";
        ASSERT_NO_FATAL_FAILURE(c.between());
        ASSERT_TRUE(StateOf(u"Con_EditToken").visible);
        account_->calls.clear();
        ASSERT_TRUE(driver_->Type(Find(u"Ed_KXToken"), u"123456"));
        ASSERT_TRUE(driver_->Click(Find(u"But_PGOk")));
        Pump();
        EXPECT_TRUE(Called("AnswerPasswordGuardItems 123456,6"))
            << ::testing::PrintToString(account_->calls);
        EXPECT_FALSE(Called("CancelLoglin")) << "the typed token was dropped";
        AnswerBox(u"refused");
        account_->sink->OnLoginFail(u"refused");
        Pump();
    }
    // Set back so the account asks for no token input afterwards.
    account_->guardNeedsInput = 0;
}

// Each prompt opens with its default method's panel and data, and with the focus inside the
// dialog: the method's edit, else the method box. One attempt after another, each cancelled
// before the next prompt, so that no panel of an earlier prompt may stay.
TEST_F(GuardTest, EachPromptOpensWithItsDefaultMethodsPanel) {
    struct Case {
        std::vector<std::int32_t> methods;
        std::int32_t defaultIndex;
        const char16_t* panel;  // the one answer panel shown (null: none yet)
        const char* call;       // the data fetched for it (null: none)
        const char16_t* focus;  // null: a shown control of the dialog
    };
    // The default method's panel, and the data fetched for it: the card (3) fetches its
    // coordinates but shows no panel until its picture arrives, and the question method (1) shows
    // none and fetches nothing.
    const Case cases[] = {
        {{2, 3}, 0, u"C_PGMobile", "GetPGMobileInfo 260,260,260", u"Edit_MobileAnwser"},
        {{4, 2}, 0, u"C_PGToken", "GetPGServerTime", u"Edit_Token_Anwser"},
        {{2, 4}, 1, u"C_PGToken", "GetPGServerTime", u"Edit_Token_Anwser"},
        {{6}, 0, u"CKXToken", "GetPasswordGuardItem 260", nullptr},
        {{3, 2}, 0, nullptr, "GetPGCoorContent 260", nullptr},
        {{1, 2}, 0, nullptr, nullptr, nullptr},
        {{2}, 0, u"C_PGMobile", "GetPGMobileInfo 260,260,260", u"Edit_MobileAnwser"},
    };
    ASSERT_NO_FATAL_FAILURE(Open());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.methods));
        SignIn();
        account_->calls.clear();
        account_->sink->OnPasswordGuardMethods(static_cast<std::int32_t>(c.methods.size()),
                                               c.methods.data(), c.defaultIndex);
        Pump();
        ASSERT_TRUE(StateOf(u"Dlg_mibao2").visible);
        EXPECT_EQ(StateOf(u"ComboxMibao").selected, c.defaultIndex);
        for (const char16_t* panel : {u"C_PGMobile", u"C_PGMBK", u"C_PGToken", u"CKXToken"}) {
            const bool want = c.panel != nullptr && std::u16string(panel) == c.panel;
            EXPECT_EQ(StateOf(panel).visible, want) << Utf8(panel);
        }
        if (c.call != nullptr) {
            EXPECT_TRUE(Called(c.call)) << ::testing::PrintToString(account_->calls);
        }
        IUIControl* focus = Window()->GetControl(Window()->GetFocusControlId());
        ASSERT_NE(focus, nullptr);
        if (c.focus != nullptr) {
            EXPECT_EQ(focus->GetControlId(), Find(c.focus)->GetControlId());
        }
        // The focus must be a shown control inside Dlg_mibao2, found by walking up its parents.
        bool inside = false;
        for (IUIControl* p = focus->GetParent(); p != nullptr; p = p->GetParent()) {
            inside |= p == Find(u"Dlg_mibao2");
        }
        EXPECT_TRUE(inside && driver_->State(focus).visible) << "the keys do not go into the dialog";
        AnswerBox(u"用户取消密保验证");
        ASSERT_TRUE(driver_->Click(Find(u"PG2_Cancel")));
        Pump();
        ASSERT_FALSE(StateOf(u"Dlg_mibao2").visible);
    }
}

// Enter in an answer edit is the dialog's 确定: a whole answer is sent, a short one shows the
// tip and keeps the dialog.
TEST_F(GuardTest, EnterInAnAnswerEditConfirms) {
    const std::vector<std::uint8_t> jpeg = MakeJpeg(Root(), 150, 60);
    ASSERT_FALSE(jpeg.empty());
    struct Case {
        std::int32_t method;
        std::vector<std::pair<const char16_t*, const char16_t*>> typed;  // edit, text
        const char* sent;        // null: nothing sent
        const char16_t* tip;     // shown when nothing was sent
    };
    const Case cases[] = {
        {2, {{u"Edit_MobileAnwser", u"12345678"}}, "AnswerPasswordGuardList 12345678", nullptr},
        {2, {{u"Edit_MobileAnwser", u"1234567"}}, nullptr, u"C_TipsPGMobile"},
        {4, {{u"Edit_Token_Anwser", u"654321"}}, "AnswerPasswordGuardItems 654321,4", nullptr},
        {3,
         {{u"Edit_Anwser1", u"12"}, {u"Edit_Anwser2", u"34"}, {u"Edit_Anwser3", u"56"}},
         "AnswerPasswordGuard 123456",
         nullptr},
    };
    ASSERT_NO_FATAL_FAILURE(Open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        SignIn();
        account_->calls.clear();
        account_->sink->OnPasswordGuardMethods(1, &c.method, 0);
        Pump();
        // The card's panel needs its picture before its cells can be typed in.
        if (c.method == 3) {
            account_->sink->OnMatrixPicture(jpeg.data(), static_cast<std::int32_t>(jpeg.size()));
            Pump();
        }
        for (const auto& [edit, text] : c.typed) ASSERT_TRUE(driver_->Type(Find(edit), text));
        ASSERT_TRUE(driver_->PressKey(Find(c.typed.back().first), 13));
        Pump();
        if (c.sent != nullptr) {
            EXPECT_TRUE(Called(c.sent)) << ::testing::PrintToString(account_->calls);
            EXPECT_FALSE(StateOf(u"Dlg_mibao2").visible);
            EXPECT_TRUE(StateOf(u"Con_Loading").visible);
            AnswerBox(u"refused");
            account_->sink->OnLoginFail(u"refused");
        } else {
            EXPECT_FALSE(Called("AnswerPassword")) << ::testing::PrintToString(account_->calls);
            EXPECT_TRUE(StateOf(u"Dlg_mibao2").visible);
            EXPECT_TRUE(StateOf(c.tip).visible);
            AnswerBox(u"用户取消密保验证");
            ASSERT_TRUE(driver_->Click(Find(u"PG2_Cancel")));
        }
        Pump();
        ASSERT_FALSE(StateOf(u"Dlg_mibao2").visible);
    }
}

// The automatic-login dialog opens with its list taking the keys: Down, then Enter, signs in
// the row below the selected one.
TEST_F(LoginWindowTest, DownThenEnterInTheAutoLoginDialogSignsInTheNextRow) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const AccountEntry three[] = {Entry(u"10001", u"Ann"), Entry(u"10002", u"Bob"),
                                  Entry(u"10003", u"Cy")};
    account_->sink->OnSavedAccounts(3, three);
    Pump();
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    ASSERT_TRUE(driver_->Click(Find(u"C1_AutoLogin_Btn")));
    ASSERT_TRUE(StateOf(u"Dlg_AutoLogin").visible);
    EXPECT_EQ(Window()->GetFocusControlId(), Find(u"ListBox_KXLogin")->GetControlId());
    // Key 40 is Down and moves the selection from the first row to the second.
    ASSERT_TRUE(driver_->PressKey(AtTheFocus(), 40));
    EXPECT_EQ(StateOf(u"ListBox_KXLogin").selected, 1);
    // The press alone chooses nothing; the choice comes with the release below, and it is the
    // selected row, 10002.
    ASSERT_TRUE(driver_->KeyDown(AtTheFocus(), 13));
    EXPECT_FALSE(Called("BeginAutoLogin")) << "the press chose: " << ::testing::PrintToString(account_->calls);
    driver_->KeyUp(Window(), 13);
    Pump();
    EXPECT_TRUE(Called("BeginAutoLogin 10002")) << ::testing::PrintToString(account_->calls);
    EXPECT_FALSE(Called("BeginAutoLogin 10001"));
    EXPECT_FALSE(StateOf(u"Dlg_AutoLogin").visible);
}

// Enter in the security tools closes them: their default button is 关闭.
TEST_F(LoginWindowTest, EnterClosesTheSecurityTools) {
    ASSERT_NO_FATAL_FAILURE(Open());
    driver_->SetModalHook([this](IUIWindow* window, IUIControl*) {
        // A null control sends Enter to where the modal's keys go, which must press the tools'
        // default button and close them.
        EXPECT_TRUE(driver_->PressKey(nullptr, 13));
        EXPECT_FALSE(driver_->State(driver_->Find(window, u"Dlg_SecurityTools")).visible)
            << "Enter left the dialog open";
    });
    ASSERT_TRUE(driver_->Click(Find(u"C1_SecurityTools_Btn")));
    driver_->SetModalHook(nullptr);
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_FALSE(driver_->ModalRecords()[0].failed);
}

// The security tools open centred on the main window, at the same place every time.
TEST_F(LoginWindowTest, TheSecurityToolsOpenCentredOnTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<plat::RECT> places;
    driver_->SetModalHook([&](IUIWindow* window, IUIControl*) {
        IUIControl* dialog = driver_->Find(window, u"Dlg_SecurityTools");
        // The hook may run for other modals; only the security tools' position is recorded.
        if (dialog == nullptr) return;
        places.push_back(driver_->State(dialog).screen_rect);
        EXPECT_TRUE(driver_->Click(driver_->Find(window, u"Btn_Close")));
    });
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(driver_->Click(Find(u"C1_SecurityTools_Btn")));
    driver_->SetModalHook(nullptr);
    ASSERT_EQ(places.size(), 2u);
    plat::RECT main{};
    ASSERT_TRUE(plat::GetWindowRect(frame_->MainWindow(), &main));
    for (const plat::RECT& r : places) {
        EXPECT_EQ(r.left, places[0].left) << "the box moved between openings";
        EXPECT_EQ(r.top, places[0].top);
        // Centres are compared in whole pixels after integer halving, so they may differ by one.
        EXPECT_NEAR((r.left + r.right) / 2, (main.left + main.right) / 2, 1);
        EXPECT_NEAR((r.top + r.bottom) / 2, (main.top + main.bottom) / 2, 1);
    }
}

// Each pop-up dialog of the login window names the button Enter clicks, one of its own.
TEST(LoginLayouts, EachPopUpNamesItsDefaultButton) {
    const std::pair<const char*, const char*> dialogs[] = {
        {"Dlg_mibao2.tpf", "But_PGOk"},
        {"Dlg_Login_Yzm.tpf", "Dlg_Virify_OK_Btn"},
        {"Dlg_AutoLogin.tpf", "Button_SelectKX"},
        {"Dlg_SecurityTools.tpf", "Btn_Close"},
    };
    for (const auto& [file, name] : dialogs) {
        SCOPED_TRACE(file);
        const std::string button = name;
        std::ifstream in(std::string(KDRM_TEST_SOURCE_DIR) + "/client/ui/layout/" + file);
        Json::Value layout;
        Json::CharReaderBuilder reader;
        std::string error;
        ASSERT_TRUE(Json::parseFromStream(reader, in, &layout, &error)) << error;
        const Json::Value& dialog = layout["VabelUILayout"]["UIObject"];
        EXPECT_EQ(dialog["Type"].asString(), "Dialog");
        EXPECT_EQ(dialog["Default"].asString(), button);
        // Counts every control in the tree, the dialog included, that has the default's name and
        // is a Button; exactly one must be found.
        std::function<int(const Json::Value&)> buttons = [&](const Json::Value& c) {
            int n = c["Name"].asString() == button && c["Type"].asString() == "Button";
            for (const Json::Value& child : c["Children"]) n += buttons(child);
            return n;
        };
        EXPECT_EQ(buttons(dialog), 1) << "no button " << button << " of its own";
    }
}

// The picture control's file properties: PNG and BMP shown at once, anything else nothing.
TEST_F(LoginWindowTest, PictureControlReadsPngAndBmpFiles) {
    // Only the frame is initialised, with no login window; Container_Flash is the picture control
    // used.
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    IUIControl* picture = Find(u"Container_Flash");
    ASSERT_NE(picture, nullptr);
    RgbImage image;
    image.width = 7;
    image.height = 5;
    image.rgb.assign(7 * 5 * 3, 200);
    ASSERT_TRUE(WriteBmp24(Root() + "/client/pic.bmp", image));
    std::filesystem::copy_file(Root() + "/client/ui/res/clear.png", Root() + "/client/pic.png");
    WriteFile("bad.bmp", "BM not really");
    struct Case {
        std::int32_t mode;
        const char16_t* path;
        const char* shown;
    };
    // Mode 2 shows the file at its size: the 7 × 5 BMP written above and the PNG at 1 × 1. Mode 0,
    // a file that is not a BMP, a missing file and an empty path show no bitmap.
    const Case cases[] = {{2, u"C:\\client\\pic.bmp", "bitmap=7x5"},
                          {2, u"C:\\client\\pic.png", "bitmap=1x1"},
                          {0, u"C:\\client\\pic.bmp", nullptr},
                          {2, u"C:\\client\\bad.bmp", nullptr},
                          {2, u"C:\\client\\missing.png", nullptr},
                          {2, u"", nullptr}};
    // The cases reuse one control in order, so a case that shows nothing must also drop the
    // picture an earlier case showed.
    for (const Case& c : cases) {
        CPropertySetPtr set;
        ASSERT_NE(set.Get(), nullptr);
        set->SetInt(UIP_PICTURE_MODE, c.mode);
        set->SetString(UIP_PICTURE_PATH, c.path);
        picture->SetProperties(set.Get());
        const std::string dump = driver_->Dump(Window());
        const auto at = dump.find("Container_Flash");
        const std::string line = dump.substr(at, dump.find('\n', at) - at);
        if (c.shown != nullptr) {
            EXPECT_NE(line.find(c.shown), std::string::npos) << Utf8(c.path) << ": " << line;
        } else {
            EXPECT_EQ(line.find("bitmap="), std::string::npos) << Utf8(c.path) << ": " << line;
        }
    }
}

}  // namespace
}  // namespace login_ui_test
