// The login window's remembered accounts across runs: the history and last account, the
// remembered password's placeholder, the login options (against Python struct), the
// screen-size list, deleting an account, and the test file's fill.

#include <functional>

#include "framework/event_source.h"
#include "framework/property_set.h"
#include "framework/file_hash.h"
#include "framework/vabel_ptr.h"
#include "login_accounts_fixture.h"
#include "picture_pixels.h"
#include "plat/screen.h"

namespace login_accounts_test {
namespace {

AccountHistoryEntry Entry(std::u16string_view account) {
    AccountHistoryEntry e{};
    std::copy(account.begin(), account.end(), e.account);
    return e;
}

template <std::size_t N>
void Set(char16_t (&dst)[N], std::u16string_view text) {
    std::fill(std::begin(dst), std::end(dst), u'\0');
    std::copy(text.begin(), text.end(), dst);
}

TEST(WideToUtf8Bounded, ConvertsWholeAndCutsToTheBuffer) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(WideToUtf8Bounded(nullptr, out, 8), 0);
    EXPECT_EQ(WideToUtf8Bounded(u"a", nullptr, 8), 0);
    EXPECT_EQ(WideToUtf8Bounded(u"a", out, 0), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(WideToUtf8Bounded(u"abc", out, 8), 1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(WideToUtf8Bounded(u"窗口abc", out, 8), 1);  // 6 + 3 bytes, cut after 7
    EXPECT_EQ(std::string(out), std::string("\xe7\xaa\x97\xe5\x8f\xa3" "a"));
    EXPECT_EQ(WideToUtf8Bounded(u"", out, 1), 1);
    EXPECT_EQ(out[0], '\0');
}

// Twelve remembered accounts show eight; the last account is preselected and, with a
// remembered password, shows the placeholder; editing it clears the remembered password once.
TEST_F(LoginAccountsTest, TheHistoryOfAnEarlierRunShowsEightAndThePlaceholder) {
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(20000 + i);
        const AccountHistoryEntry e = Entry(std::u16string(n.begin(), n.end()));
        ASSERT_EQ(Store()->AddAccountHistory(&e), 1);
    }
    ASSERT_EQ(Store()->SetLastAccount(u"20005"), 1);
    LoginOptions options{};
    options.rememberAccount = 1;
    options.rememberPassword = 1;
    options.resolutionIndex = -1;
    ASSERT_EQ(Store()->SaveLoginOptions(&options), 1);
    ASSERT_NO_FATAL_FAILURE(Open());
    account_->valueResult = 1;  // the account remembers a password for every account
    ASSERT_NO_FATAL_FAILURE(Restart());
    const ControlState box = StateOf(u"C1_Uin_Edt");
    ASSERT_EQ(box.items.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Utf8(box.items[i]), std::to_string(20011 - i));
    EXPECT_EQ(box.text, u"20005");
    EXPECT_GE(CallCount("HasSavedPassword 20005"), 1);
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"*********");
    EXPECT_EQ(StateOf(u"C1_RememberPass_Chk").checked, 1);

    // The placeholder signs in with the remembered password: no digest, use-saved 1.
    account_->calls.clear();
    account_->digestBytes = 16;
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    Pump();
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0], "VerifyAccount 20005,0,1,1");
    EXPECT_EQ(account_->lastDigest, std::vector<std::uint8_t>(16, 0));
    Answer ok;
    ok.expect = u"no";
    ok.click = u"Button_Ok";
    ok.times = 1;
    driver_->AddAnswer(ok);
    account_->sink->OnLoginFail(u"no");
    Pump();

    // Back to the placeholder by choosing the account again, then an edit clears it once.
    ASSERT_TRUE(driver_->Select(Find(u"C1_Uin_Edt"), 3));
    Pump();
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"*********");
    account_->calls.clear();
    CPropertySetPtr edit;
    ASSERT_NE(edit.Get(), nullptr);
    edit->SetInt(UIK_EVENT, 0x300900);
    ASSERT_EQ(Window()->DeliverEvent(Find(u"C1_Pass_Edt")->GetControlId(), edit.Get()), 1);
    Window()->DeliverEvent(Find(u"C1_Pass_Edt")->GetControlId(), edit.Get());
    Pump();
    EXPECT_EQ(CallCount("ResetLogin"), 1);
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
    EXPECT_EQ(StateOf(u"C1_RememberPass_Chk").checked, 0);
}

// The placeholder replaced as a player replaces it: the request carries the new password's
// digest and never the remembered credential; only the untouched placeholder uses it. A
// later start that shows no placeholder leaves nothing standing for one.
TEST_F(LoginAccountsTest, APasswordTypedOverThePlaceholderIsTheOneSent) {
    const AccountHistoryEntry e = Entry(u"20005");
    ASSERT_EQ(Store()->AddAccountHistory(&e), 1);
    ASSERT_EQ(Store()->SetLastAccount(u"20005"), 1);
    ASSERT_NO_FATAL_FAILURE(Open());
    account_->valueResult = 1;  // a password is remembered for every account
    account_->digestBytes = 16;
    TVabelPtr<IFileHash> hash;
    ASSERT_NE(hash.Get(), nullptr);
    auto digestOf = [&](const std::u16string& password) {
        std::vector<std::uint8_t> d(16, 0);
        EXPECT_TRUE(LoginPasswordDigest(hash.Get(), password.c_str(), d.data()));
        return d;
    };
    auto erase = [this](const char16_t* name, int times) {
        for (int i = 0; i < times; ++i) ASSERT_TRUE(driver_->PressKey(Find(name), 8));  // Backspace
    };
    struct Case {
        const char* what;
        std::function<void()> edit;
        std::u16string account;
        std::u16string password;  // empty: the placeholder stays
    };
    const Case cases[] = {
        {"placeholder kept", [] {}, u"20005", u""},
        {"typed over the placeholder",
         [&] { ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), u"new horse")); }, u"20005",
         u"new horse"},
        {"placeholder erased, then typed",
         [&] {
             erase(u"C1_Pass_Edt", 1);
             EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
             ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), u"new horse"));
         },
         u"20005", u"new horse"},
        {"another account typed, then a password",
         [&] {
             erase(u"C1_Uin_Edt", 5);
             ASSERT_TRUE(driver_->Type(Find(u"C1_Uin_Edt"), u"30001"));
             EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"") << "the account's edit kept it";
             ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), u"new horse"));
         },
         u"30001", u"new horse"},
        {"the text changed without an edit event",
         [&] { static_cast<IUIEdit*>(Find(u"C1_Pass_Edt"))->SetText(u"other horse"); }, u"20005",
         u"other horse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Restart());
        account_->valueResult = 1;
        account_->digestBytes = 16;
        ASSERT_EQ(StateOf(u"C1_Pass_Edt").text, u"*********");
        ASSERT_NO_FATAL_FAILURE(c.edit());
        account_->calls.clear();
        ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
        const std::string remember = std::to_string(StateOf(u"C1_RememberPass_Chk").checked);
        ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
        Pump();
        ASSERT_EQ(Requests().size(), 1u);
        const std::string account = Utf8(c.account);
        if (c.password.empty()) {
            EXPECT_EQ(Requests()[0], "VerifyAccount " + account + ",0," + remember + ",1");
            EXPECT_EQ(account_->lastDigest, std::vector<std::uint8_t>(16, 0));
        } else {
            const std::vector<std::uint8_t> want = digestOf(c.password);
            EXPECT_EQ(Requests()[0], "VerifyAccount " + account + "," + std::to_string(want[0]) +
                                         "," + remember + ",0");
            EXPECT_EQ(account_->lastDigest, want);
        }
    }
    // The next start finds no remembered password: neither flag stays from the last one.
    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_TRUE(ui_->UsesSavedPassword());
    account_->valueResult = 0;
    ui_->Stop();
    ASSERT_EQ(ui_->Start(), 1);
    Pump();
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
    EXPECT_FALSE(ui_->UsesSavedPassword());
    EXPECT_FALSE(ui_->PlaceholderShown());
}

// A failed automatic login while the placeholder shows: the edit is emptied with the flags,
// so a Login that follows sends no digest of the placeholder itself.
TEST_F(LoginAccountsTest, AFailedAutomaticLoginTakesThePlaceholderAway) {
    const AccountHistoryEntry e = Entry(u"20005");
    ASSERT_EQ(Store()->AddAccountHistory(&e), 1);
    ASSERT_EQ(Store()->SetLastAccount(u"20005"), 1);
    ASSERT_NO_FATAL_FAILURE(Open());
    account_->valueResult = 1;  // a password is remembered for every account
    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_EQ(StateOf(u"C1_Pass_Edt").text, u"*********");
    ASSERT_TRUE(ui_->PlaceholderShown());

    AccountEntry entry{};
    Set(entry.account, u"20005");
    static_cast<IAutoLoginSink*>(ui_)->OnAutoLoginAccount(&entry);
    Pump();
    EXPECT_GE(CallCount("BeginAutoLogin"), 1);
    Answer ok;
    ok.expect = u"no";
    ok.click = u"Button_Ok";
    ok.times = 1;
    driver_->AddAnswer(ok);
    account_->sink->OnLoginFail(u"no");
    Pump();
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
    EXPECT_FALSE(ui_->PlaceholderShown());
    EXPECT_FALSE(ui_->UsesSavedPassword());

    account_->calls.clear();
    account_->digestBytes = 16;
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    Pump();
    EXPECT_TRUE(Requests().empty()) << "an empty password is not sent";

    // A typed password is the one sent, with use-saved 0.
    ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), u"new horse"));
    ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    Pump();
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].rfind("VerifyAccount 20005,", 0), 0u) << Requests()[0];
    EXPECT_EQ(Requests()[0].substr(Requests()[0].size() - 2), ",0") << Requests()[0];
}

// A successful sign-in with "remember account" writes the account and the options; the next
// run shows them. The options record is the byte layout Python's struct gives.
TEST_F(LoginAccountsTest, ASignInIsRememberedByTheNextRunInTheStoresLayout) {
    ASSERT_NO_FATAL_FAILURE(Open());
    account_->valueResult = 0;  // no remembered passwords
    ASSERT_TRUE(driver_->Type(Find(u"C1_Uin_Edt"), u"30001"));
    ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), u"right horse"));
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_RememberUin_Chk"), true));
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_RememberPass_Chk"), false));
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_SetFullScreen_Chk"), false));
    ASSERT_TRUE(driver_->Select(Find(u"C1_ScreenResolution_Combo"), 2));
    ASSERT_TRUE(driver_->Select(Find(u"C1_ScreenPix_Comb"), 1));
    ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    Pump();
    ASSERT_EQ(Requests().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(SucceedSignIn(30001));

    LoginOptions options{};
    ASSERT_EQ(Store()->GetLoginOptions(&options), 1);
    const std::string expected = Python(
        "import struct; size = \"全屏\".encode(\"utf-16-le\").ljust(64, b\"\\0\"); "
        "print(struct.pack(\"<iiiii64s\", 1, 0, 2, 0, 2, size).hex())");
    ASSERT_EQ(expected.size(), 168u);
    EXPECT_EQ(HexOf(&options, sizeof options), expected);
    char16_t last[kSettingsTextCount] = {};
    ASSERT_EQ(Store()->GetLastAccount(last), 1);
    EXPECT_EQ(std::u16string(last), u"30001") << "the account remembered last is preselected";

    ASSERT_NO_FATAL_FAILURE(Restart());
    const ControlState box = StateOf(u"C1_Uin_Edt");
    ASSERT_EQ(box.items.size(), 1u);
    EXPECT_EQ(box.items[0], u"30001");
    EXPECT_EQ(box.text, u"30001");
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
    EXPECT_EQ(StateOf(u"C1_RememberUin_Chk").checked, 1);
    EXPECT_EQ(StateOf(u"C1_RememberPass_Chk").checked, 0);
    EXPECT_EQ(StateOf(u"C1_SetFullScreen_Chk").checked, 0);
    EXPECT_EQ(StateOf(u"C1_ScreenResolution_Combo").selected, 2);
    EXPECT_EQ(StateOf(u"C1_ScreenPix_Comb").selected, 1);

    // Neither box ticked: the history is left alone, the options are still written.
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_RememberUin_Chk"), false));
    UIControlCast<IUIComboBox>(Find(u"C1_Uin_Edt"))->SetText(u"30002");
    ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), u"right horse"));
    ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
    Pump();
    ASSERT_NO_FATAL_FAILURE(SucceedSignIn(30002));
    AccountHistory history{};
    ASSERT_EQ(Store()->GetAccountHistory(&history), 1);
    EXPECT_EQ(history.count, 1);
    ASSERT_EQ(Store()->GetLoginOptions(&options), 1);
    EXPECT_EQ(options.rememberAccount, 0);
}

// The screen-size list: the saved text matched exactly or after trimming, appended when
// absent, and the list's integer tag when it is blank (in range only). The resolution index
// likewise.
TEST_F(LoginAccountsTest, TheScreenSizeListTakesTheSavedSize) {
    struct Case {
        const char* what;
        std::u16string size;
        std::int32_t tag;              // the screen-size list's "Tag"
        std::int32_t resolution;       // saved resolution index
        std::int32_t resolutionTag;    // the resolution list's "Tag"
        std::int32_t selected;         // of the screen-size list
        std::size_t items;
        std::int32_t resolutionSelected;
        std::int32_t fullScreen;       // saved
        std::int32_t fullScreenChecked;
    };
    const Case cases[] = {
        {"exact", u"全屏", 0, 1, 0, 1, 2, 1, 0, 1},
        {"after trimming", u"  窗口 ", 0, 2, 0, 0, 2, 2, 1, 1},
        {"absent: appended and selected", u"1600x900", 0, -1, 2, 2, 3, 2, 2, 0},
        {"case counts", u"1600X900", 1, -1, 7, 2, 3, 0, 3, 0},
        {"blank: the tag", u"   ", 1, 5, 0, 1, 2, 0, 0, 1},
        {"blank, tag out of range", u"", 2, -2, 0, 0, 2, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string layout;
        {
            std::ifstream in(Root() + "/client/ui/layout/Container_Login.tpf");
            std::ostringstream all;
            all << in.rdbuf();
            layout = all.str();
        }
        for (const auto& [name, tag] :
             {std::pair{std::string("\"C1_ScreenPix_Comb\","), c.tag},
              std::pair{std::string("\"C1_ScreenResolution_Combo\","), c.resolutionTag}}) {
            const std::size_t at = layout.find(name);
            ASSERT_NE(at, std::string::npos);
            const std::size_t end = at + name.size();
            const std::size_t old = layout.find("\"Tag\"", end);
            if (old != std::string::npos && old < layout.find('}', end)) {
                layout.erase(old, layout.find(',', old) + 1 - old);
            }
            layout.insert(end, " \"Tag\": " + std::to_string(tag) + ",");
        }
        std::ofstream(Root() + "/client/ui/layout/Container_Login.tpf", std::ios::trunc) << layout;
        LoginOptions options{};
        options.resolutionIndex = c.resolution;
        options.fullScreen = c.fullScreen;
        Set(options.screenSize, c.size);
        ASSERT_EQ(Store()->SaveLoginOptions(&options), 1);
        if (ui_ == nullptr) {
            ASSERT_NO_FATAL_FAILURE(Open());
        } else {
            ASSERT_NO_FATAL_FAILURE(Restart());
        }
        const ControlState size = StateOf(u"C1_ScreenPix_Comb");
        EXPECT_EQ(size.selected, c.selected);
        EXPECT_EQ(size.items.size(), c.items);
        EXPECT_TRUE(size.shown);
        if (c.items == 3) EXPECT_EQ(size.items[2], c.size);
        EXPECT_EQ(StateOf(u"C1_ScreenResolution_Combo").selected, c.resolutionSelected);
        EXPECT_EQ(StateOf(u"C1_SetFullScreen_Chk").checked, c.fullScreenChecked);
    }
}

// Deleting the account that is also the last account, written in another case and with
// blanks, clears the last account; deleting another leaves it.
TEST_F(LoginAccountsTest, DeletingARememberedAccountClearsTheLastAccountItWas) {
    for (const char16_t* a : {u"alice", u"player1", u"bob"}) {
        const AccountHistoryEntry e = Entry(a);
        ASSERT_EQ(Store()->AddAccountHistory(&e), 1);
    }
    ASSERT_EQ(Store()->SetLastAccount(u"  PLAYER1 "), 1);
    ASSERT_NO_FATAL_FAILURE(Open());
    account_->valueResult = 0;
    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_EQ(StateOf(u"C1_Uin_Edt").items.size(), 3u);

    struct Step {
        std::int32_t row;
        const char* deleted;
        const char16_t* lastAfter;
    };
    const Step steps[] = {{2, "alice", u"  PLAYER1 "}, {1, "player1", u""}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.deleted);
        account_->calls.clear();
        ASSERT_TRUE(driver_->Select(Find(u"C1_Uin_Edt"), s.row));
        Pump();
        Answer ok;
        ok.click = u"Button_Ok";
        ok.times = 1;
        driver_->AddAnswer(ok);
        ASSERT_TRUE(driver_->Click(Find(u"KXUIN_DEL_Btn")));
        Pump();
        EXPECT_EQ(CallCount(std::string("DeleteSavedAccount ") + s.deleted), 1);
        char16_t last[kSettingsTextCount] = {};
        ASSERT_EQ(Store()->GetLastAccount(last), 1);
        EXPECT_EQ(std::u16string(last), s.lastAfter);
        EXPECT_FALSE(StateOf(u"KXUIN_DEL_Btn").shown);
        EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
        EXPECT_EQ(StateOf(u"C1_RememberPass_Chk").checked, 0);
    }
    AccountHistory history{};
    ASSERT_EQ(Store()->GetAccountHistory(&history), 1);
    ASSERT_EQ(history.count, 1);
    EXPECT_EQ(std::u16string(history.entries[0].account), u"bob");
}

// "config\test.ini" fills both edits; its password is never logged.
TEST_F(LoginAccountsTest, TheTestFileFillsTheEdits) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ui_->SetKXAccount();
    EXPECT_EQ(StateOf(u"C1_Uin_Edt").text, u"");  // no file: nothing
    WriteFile("config/test.ini", "[KXAccount]\r\nuin=40001\r\npassward=Test Pa55\r\n");
    ui_->SetKXAccount();
    const ControlState box = StateOf(u"C1_Uin_Edt");
    EXPECT_EQ(box.text, u"40001");
    ASSERT_FALSE(box.items.empty());
    EXPECT_EQ(box.items.back(), u"40001");
    EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"Test Pa55");
    const std::string log = LogText();
    EXPECT_NE(log.find("CLoginUI::SetKXAccount()"), std::string::npos);
    EXPECT_EQ(log.find("Pa55"), std::string::npos);
}

}  // namespace
}  // namespace login_accounts_test

namespace login_accounts_test {
namespace {

// The account list as a player uses it: opened from its arrow, a row clicked. The delete
// button stands beside the chosen row while the list is open; once the list closes (the arrow
// again, Enter or Escape) it is back at its own place beside the account box, shown, nothing
// of it left over the password row.
TEST_F(LoginAccountsTest, TheDeleteButtonGoesBackWhenTheAccountListCloses) {
    for (const char16_t* a : {u"alice", u"bob"}) {
        const AccountHistoryEntry e = Entry(a);
        ASSERT_EQ(Store()->AddAccountHistory(&e), 1);
    }
    ASSERT_NO_FATAL_FAILURE(Open());
    account_->valueResult = 0;
    ASSERT_NO_FATAL_FAILURE(Restart());
    frame_->ShowMainWindow(1);
    const plat::RECT home = StateOf(u"KXUIN_DEL_Btn").layout_rect;
    IUIComboBox* box = UIControlCast<IUIComboBox>(Find(u"C1_Uin_Edt"));
    ASSERT_NE(box, nullptr);
    const std::function<void()> closes[] = {
        [&] { ASSERT_TRUE(driver_->DropDown(Find(u"C1_Uin_Edt"))); },
        [&] { ASSERT_TRUE(driver_->PressKey(Find(u"C1_Uin_Edt"), 13)); },
        [&] { ASSERT_TRUE(driver_->PressKey(Find(u"C1_Uin_Edt"), 27)); },
    };
    int n = 0;
    for (const auto& close : closes) {
        SCOPED_TRACE(n++);
        ASSERT_TRUE(driver_->DropDown(Find(u"C1_Uin_Edt")));
        IUIControl* row = box->GetListControl()->GetItem(1);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(driver_->Click(row));
        Pump();
        EXPECT_NE(StateOf(u"KXUIN_DEL_Btn").layout_rect.top, home.top) << "not beside the row";
        ASSERT_NO_FATAL_FAILURE(close());
        Pump();
        EXPECT_FALSE(driver_->State(box->GetListControl()).shown) << "the list stayed open";
        const ControlState del = StateOf(u"KXUIN_DEL_Btn");
        EXPECT_TRUE(del.shown);
        EXPECT_EQ(del.layout_rect.top, home.top) << "the button stayed where the row was";
        EXPECT_EQ(del.layout_rect.left, home.left);
    }
}

}  // namespace
}  // namespace login_accounts_test

namespace login_accounts_test {
namespace {

// The account list open, a row chosen with Down: the × beside that row stands over what the
// open list covers (the password row's keyboard button, the agreement's link): it is the
// topmost control at every point of its rectangle, the window's picture shows it whole as
// beside the closed box, and a press at its corners or centre, as the screen gives it,
// deletes that row and makes nothing else act.
TEST_F(LoginAccountsTest, TheDeleteButtonBesideAnOpenListsRowIsWholeAndOnTop) {
    const char16_t* const names[] = {u"alice", u"bob", u"carol", u"dave", u"erin"};
    struct Case {
        int accounts;
        int row;
    };
    const Case cases[] = {{2, 0}, {2, 1}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}};
    enum Point { kTopLeft, kTopRight, kBottomLeft, kBottomRight, kCentre };
    const char* const pointNames[] = {"top left", "top right", "bottom left", "bottom right",
                                      "centre"};
    ASSERT_NO_FATAL_FAILURE(Open());
    account_->valueResult = 0;
    std::vector<layout_test::Seen> seen;
    layout_test::RecordingSink clicks("clicks", &seen);
    // The question each press asks, answered yes.
    std::vector<std::u16string> asked;
    driver_->SetModalHook([&](IUIWindow* question, IUIControl*) {
        IUIControl* text = driver_->Find(question, u"RichTextBox_Text");
        asked.push_back(text != nullptr ? driver_->State(text).text : u"?");
        driver_->Click(driver_->Find(question, u"Button_Ok"));
    });
    struct Unhook {
        ILayoutDriver* driver;
        ~Unhook() { driver->SetModalHook(nullptr); }
    } unhook{driver_};

    for (const Case& c : cases) {
        for (int point = kTopLeft; point <= kCentre; ++point) {
            SCOPED_TRACE(std::to_string(c.accounts) + " accounts, row " + std::to_string(c.row) +
                         ", " + pointNames[point]);
            // The saved accounts, and the window of the next run over them.
            for (const char16_t* name : names) Store()->RemoveRole(name);
            for (int i = 0; i < c.accounts; ++i) {
                const AccountHistoryEntry e = Entry(names[i]);
                ASSERT_EQ(Store()->AddAccountHistory(&e), 1);
            }
            ASSERT_NO_FATAL_FAILURE(Restart());
            frame_->ShowMainWindow(1);
            Pump();
            IUIControl* box = Find(u"C1_Uin_Edt");
            IUIControl* del = Find(u"KXUIN_DEL_Btn");
            ASSERT_NE(box, nullptr);
            ASSERT_NE(del, nullptr);
            const std::vector<std::u16string> rows = driver_->State(box).items;
            ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.accounts));
            const std::u16string chosen = rows[static_cast<std::size_t>(c.row)];
            const std::string picture = Root() + "/window.png";
            // The × beside the closed box that shows the row's account, as the reference.
            std::vector<std::uint32_t> whole;
            if (point == kTopLeft) {
                ASSERT_TRUE(driver_->Select(box, c.row));
                Pump();
                ASSERT_TRUE(driver_->State(del).visible);
                whole = layout_test::PixelsOf(driver_, Window(), del, picture);
                ASSERT_EQ(whole.size(), 24u * 24u);
                std::size_t ink = 0;
                for (std::uint32_t p : whole) ink += (p & 0xFFu) < 0x80u;
                ASSERT_GE(ink, 6u) << "the × shows no glyph even beside the closed box";
                UIControlCast<IUIComboBox>(box)->SetCurSel(-1);
                UIControlCast<IUIComboBox>(box)->SetText(u"");
                Pump();
            }

            ASSERT_TRUE(driver_->DropDown(box));
            Pump();
            for (int i = 0; i <= c.row; ++i) {
                ASSERT_TRUE(driver_->PressKey(box, 0x28));  // Down
                Pump();
            }
            const ControlState list =
                driver_->State(UIControlCast<IUIComboBox>(box)->GetListControl());
            ASSERT_TRUE(list.visible);
            ASSERT_EQ(list.selected, c.row);
            const ControlState button = driver_->State(del);
            ASSERT_TRUE(button.visible);
            plat::RECT row{};
            UIControlCast<IUIComboBox>(box)->GetListControl()->GetItem(c.row)->GetRect(&row,
                                                                                       UIR_SCREEN);
            ASSERT_EQ(button.screen_rect.top, row.top) << "not beside the chosen row";
            const plat::RECT root = driver_->State(Window()->GetRootControlPtr()).screen_rect;
            const plat::RECT at{
                button.screen_rect.left - root.left, button.screen_rect.top - root.top,
                button.screen_rect.right - root.left, button.screen_rect.bottom - root.top};
            if (point == kTopLeft) {
                // Topmost at every point of its rectangle, drawn as beside the closed box.
                int covered = 0;
                std::u16string over;
                for (int y = at.top; y < at.bottom; ++y) {
                    for (int x = at.left; x < at.right; ++x) {
                        IUIControl* top = driver_->ControlAt(Window(), x, y);
                        if (top == del) continue;
                        if (covered++ == 0 && top != nullptr) over = driver_->State(top).name;
                    }
                }
                EXPECT_EQ(covered, 0)
                    << "points of the × under another control (first: \"" << Utf8(over) << "\")";
                EXPECT_EQ(layout_test::PixelsOf(driver_, Window(), del, picture), whole)
                    << "the × beside the row is not drawn whole";
            }

            // A press and a release at the point, as the screen gives them.
            const int x = point == kTopLeft || point == kBottomLeft ? at.left
                          : point == kCentre                        ? (at.left + at.right) / 2
                                                                    : at.right - 1;
            const int y = point == kTopLeft || point == kTopRight ? at.top
                          : point == kCentre                      ? (at.top + at.bottom) / 2
                                                                  : at.bottom - 1;
            const auto lparam =
                static_cast<plat::LPARAM>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                          static_cast<std::uint32_t>(x & 0xFFFF));
            account_->calls.clear();
            seen.clear();
            asked.clear();
            EventSourceOf(Window())->Advise(static_cast<IControlEventSink*>(&clicks), 0);
            EXPECT_TRUE(driver_->Post(Window(), plat::WM_LBUTTONDOWN, 1, lparam));
            EXPECT_TRUE(driver_->Post(Window(), plat::WM_LBUTTONUP, 0, lparam));
            Pump();
            EventSourceOf(Window())->Unadvise(static_cast<IControlEventSink*>(&clicks));

            EXPECT_EQ(CallCount("DeleteSavedAccount " + Utf8(chosen)), 1) << "the row stays";
            EXPECT_EQ(CallCount("DeleteSavedAccount"), 1);
            std::vector<std::u16string> left = rows;
            left.erase(left.begin() + c.row);
            EXPECT_EQ(driver_->State(box).items, left);
            // Nothing else acts: one box (the question), no soft keyboard, no other control
            // pressed or clicked.
            EXPECT_EQ(asked.size(), 1u) << "not one question";
            if (!asked.empty()) {
                EXPECT_NE(asked[0].find(u"Delete " + chosen + u"?"), std::u16string::npos)
                    << Utf8(asked[0]);
            }
            EXPECT_FALSE(StateOf(u"softkb_container").visible) << "the soft keyboard opened";
            for (const layout_test::Seen& s : seen) {
                const bool pressed =
                    (s.event == EI_WINDOW_MESSAGE && s.message == UIM_LBUTTONDOWN) ||
                    s.event == EI_CLICK;
                if (!pressed || s.control == button.id) continue;
                IUIControl* other = Window()->GetControl(s.control);
                ADD_FAILURE() << "the press reached "
                              << (other != nullptr ? Utf8(driver_->State(other).name) : "?");
            }
        }
    }
}

}  // namespace
}  // namespace login_accounts_test
