// The login window's pages and tools on the shipped layouts inside the real main frame: the
// advertisement after a sign-in (scripted navigations on the virtual clock, and real pages
// from nginx), the page-address formats, launch descriptions with real programs, the repair
// button, the security-check interface.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "browser/control.h"
#include "framework/property_set.h"
#include "fake_application.h"
#include "framework/event_source.h"
#include "framework/registry.h"
#include "framework/repair_helper.h"
#include "login/login_pages.h"
#include "login/login_ui.h"
#include "main_frame_fixture.h"
#include "message_pump.h"
#include "nginx_server.h"
#include "null_login.h"
#include "recording_flow.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/named.h"
#include "plat/path.h"
#include "proc_fixture.h"
#include "slot_of.h"
#include "vabfact/vabfact.h"

namespace login_pages_test {
namespace {

// ---- pure parts ---------------------------------------------------------------------------

TEST(AdvertisementTimeout, OutsideThreeToTenSecondsIsThreeSeconds) {
    // A configured time-out from 3000 to 10000 ms is used as it is; anything outside that range
    // falls back to 3000. For example, 2999 and 10001 both give 3000, while 5000 stays 5000. The
    // cases of 0 and -1 show that an unset or negative value takes the same fallback.
    const std::pair<std::int32_t, std::int32_t> kCases[] = {
        {2000, 3000}, {2999, 3000}, {3000, 3000}, {10000, 10000}, {10001, 3000}, {-1, 3000},
        {5000, 5000}, {0, 3000},
    };
    for (const auto& [configured, used] : kCases) {
        EXPECT_EQ(AdvertisementTimeoutMs(configured), used) << configured;
    }
}

// The cases show the accepted format: one account, given by %u or %d, then at most one %s for the
// signature's hex text, plus literal %%. The account is always printed unsigned, so 0xFFFFFFFF
// gives 4294967295 even under %d. Any other conversion, any width, a lone trailing %, a second
// account or %s before the account makes the call fail.
TEST(PageAddress, FormatsAreReadNeverPrinted) {
    const struct {
        const char16_t* format;
        const char16_t* hex;
        bool ok;
        std::u16string out;
    } kCases[] = {
        {u"http://a/?u=%u&s=%s", u"AB01", true, u"http://a/?u=4294967295&s=AB01"},
        {u"http://a/%d/%s/100%%", u"FF", true, u"http://a/4294967295/FF/100%"},
        {u"http://a/plain", u"FF", true, u"http://a/plain"},
        {u"http://a/%s%s%n", u"FF", false, u""},   // hostile: pointers from nowhere
        {u"http://a/%u%u", u"FF", false, u""},     // one account only
        {u"http://a/%s?%u", u"FF", false, u""},    // the text before the account
        {u"http://a/%x", u"FF", false, u""},
        {u"http://a/%08u", u"FF", false, u""},
        {u"http://a/%", u"FF", false, u""},
        {u"http://krd/%u/%s", nullptr, false, u""},  // KRD has no text
        {u"http://krd/%u", nullptr, true, u"http://krd/4294967295"},
    };
    for (const auto& c : kCases) {
        // The buffer starts as "x" followed by zeros. When a failing case expects an empty string,
        // this shows the function writes a terminator at the start instead of leaving the old text
        // in place.
        char16_t out[64] = {u'x'};
        std::u16string why;
        EXPECT_EQ(FormatPageAddress(c.format, 0xFFFFFFFFu, c.hex, out, 64, &why), c.ok)
            << plat::Utf16ToUtf8(c.format).value();
        EXPECT_EQ(std::u16string(out), c.out);
        // The reason text is filled exactly when the call fails, and is left empty on success.
        EXPECT_EQ(why.empty(), c.ok);
    }
    char16_t small[8] = {};
    EXPECT_FALSE(FormatPageAddress(u"http://a/%u", 12345, nullptr, small, 8, nullptr))
        << "never cut";
    EXPECT_EQ(small[0], u'\0');
}

// A description is made of "key:value;" items. Keys match without regard to case, unknown keys
// such as Color are skipped, and a later name replaces an earlier one. Text without a colon or
// after the last ";" is ignored. Relative paths are resolved against the executable directory and
// come back in lower case; for example, workpath ..\Work from Z:\Opt\Game gives z:\opt\work.
TEST(LaunchDescription, ItemsKeysAndValues) {
    // The executable directory is process-wide state. It stays changed for every case below and is
    // reset at the end of the test.
    ASSERT_TRUE(plat::SetExecutableDirectory(u"Z:\\Opt\\Game"));
    const struct {
        const char16_t* text;
        bool ok;
        std::u16string file, params, workDir;
        bool exit;
    } kCases[] = {
        {u"name:tools\\a.exe;param:-x \"y z\";exit:1;", true, u"z:\\opt\\game\\tools\\a.exe",
         u"-x \"y z\"", u"", true},
        {u"name:tools\\a.exe", false, u"", u"", u"", false},  // no final ";"
        {u"NAME:a.exe;Color:red;exit: 0 ;", true, u"z:\\opt\\game\\a.exe", u"", u"", false},
        {u"name:a.exe;name:b.exe;", true, u"z:\\opt\\game\\b.exe", u"", u"", false},
        {u"name:Z:\\Bin\\t.exe;workpath:..\\Work;", true, u"z:\\bin\\t.exe", u"",
         u"z:\\opt\\work", false},
        {u"param:-x;exit:1;", false, u"", u"-x", u"", true},
        {u"noise;name:a.exe;tail", true, u"z:\\opt\\game\\a.exe", u"", u"", false},
        {u"name:..\\..\\..\\x;", false, u"", u"", u"", false},  // above the drive root
        {u"exit:;name:a;", true, u"z:\\opt\\game\\a", u"", u"", true},
    };
    for (const auto& c : kCases) {
        const std::u16string before = c.text;
        // The parser is handed a copy, and the comparison afterwards shows it never writes into
        // the caller's text.
        std::u16string text = before;
        LaunchDescription d;
        EXPECT_EQ(ParseLaunchDescription(text.c_str(), &d), c.ok) << plat::Utf16ToUtf8(before).value();
        EXPECT_EQ(text, before) << "the text is unchanged afterwards";
        // The file is checked only on success, while params, workDir and exit are checked every
        // time. On a failure such as "param:-x;exit:1;", the items already read stay filled: the
        // parameters and the exit flag are kept, but there is no file.
        if (c.ok) EXPECT_EQ(d.file, c.file);
        EXPECT_EQ(d.params, c.params);
        EXPECT_EQ(d.workDir, c.workDir);
        EXPECT_EQ(d.exit, c.exit);
    }
    plat::ResetExecutableDirectory();
}

// These positions are what the later test depends on when it calls the security-check interface by
// slot number: 1 for the message box and 2 for the trace line.
TEST(LoginPagesSlots, TheBrowserSinkAndTheSecurityCheckKeepTheirPositions) {
    EXPECT_EQ(SlotOf(&IWebBrowserEvents::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IWebBrowserEvents::OnNavigateComplete2), 4);
    EXPECT_EQ(SlotOf(&IWebBrowserEvents::TitleChange), 5);
    EXPECT_EQ(SlotOf(&ISecureCheck::SecureCheckSlot0), 0);
    EXPECT_EQ(SlotOf(&ISecureCheck::ShowSecureMessage), 1);
    EXPECT_EQ(SlotOf(&ISecureCheck::OutputSecureTraceInfo), 2);
}

// ---- the window -----------------------------------------------------------------------------

using RecordingFlow = kdrm_test::RecordingFlow;

// The login core as the window sees it: only the reports count here.
class FakeLogin final : public kdrm_test::NullLogin {
public:
    // Each report is kept in the order it arrives. The tests clear the list between cases
    // themselves.
    void Report(std::int32_t id, std::int32_t value) override { reports.emplace_back(id, value); }

    // Counts only exact (id, value) pairs. In the advertisement tests, report 8 carries how the
    // step ended: 1 for the time-out, 2 for the success page, 3 for the dialog closed, 4 for a
    // dialog layout that did not load, and 5 for an advertisement that was skipped.
    int Count(std::int32_t id, std::int32_t value) const {
        return static_cast<int>(std::count(reports.begin(), reports.end(),
                                           std::make_pair(id, value)));
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> reports;
};

class PagesHost final : public kdrm_test::FakeApplication {
public:
    // Only the flow and login types are served, both from this host's own members. Any other type,
    // or a null out pointer, returns 0 and leaves *out untouched.
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        IModule* module = type == kModuleTypeFlow    ? static_cast<IModule*>(&flow)
                          : type == kModuleTypeLogin ? static_cast<IModule*>(&login)
                                                     : nullptr;
        if (module == nullptr || out == nullptr) return 0;
        *out = module;
        return 1;
    }
    // Quit codes are recorded, so a test can see that a quit was asked for and how many times.
    void Quit(std::int32_t code) override { quits.push_back(code); }

    RecordingFlow flow;
    FakeLogin login;
    std::vector<std::int32_t> quits;
};

// SetUp writes these prompt texts to config/prompt.ini before any window opens.
constexpr char kPrompts[] = "[905]\r\ntext=Sign in\r\n[44]\r\ntext=Delete $$$?\r\n";

class LoginPagesTest : public main_frame_test::MainFrameTest {
protected:
    static void SetUpTestSuite() {
        // The function-local static makes the module attach and the creator registration run once
        // in the process, even when the suite starts again, for example under a repeated run.
        static const bool registered = [] {
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentCreator(CID_LOGIN_UI, &CreateComponentInstance<CLoginUI>);
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        // The browser library is copied into the client, and route 383 is made to name it before
        // the window looks it up.
        Place(KDRM_BROWSER_PATH, "VabelWeb.dll");
        ASSERT_NO_FATAL_FAILURE(WriteRoutes("[383]\r\nDLL=VabelWeb.dll\r\n"));
        WriteFile("config/prompt.ini", kPrompts);
        std::u16string browser;
        // LoadLibrary takes a Windows-form path, so the host path of the copied library is
        // converted first.
        ASSERT_TRUE(plat::HostPathToWindows(Root() + "/client/VabelWeb.dll", &browser));
        browserModule_ = plat::LoadLibrary(browser.c_str());
        ASSERT_NE(browserModule_, nullptr) << plat::LastModuleLoadMessage();
        auto get = reinterpret_cast<PFN_WebBrowserControl>(
            plat::GetProcAddress(browserModule_, kWebBrowserControlExport));
        ASSERT_NE(get, nullptr);
        web_ = get();
        // Reset clears whatever an earlier test left behind. Scripted mode means a navigation
        // lands only when Land calls CompleteNavigation; the nginx test turns this off to get real
        // pages.
        web_->Reset();
        web_->SetScripted(1);
    }

    // The order matters. The window is stopped and released first, so the browser's live count can
    // be checked to be zero. The frame is torn down next, and the library is freed last, because
    // web_ points into it.
    void TearDown() override {
        if (ui_ != nullptr) {
            ui_->Stop();
            ui_->Release(0);
            ui_ = nullptr;
        }
        if (web_ != nullptr) {
            EXPECT_EQ(web_->GetLiveCount(), 0) << "the window left its browser";
            web_->Reset();
        }
        MainFrameTest::TearDown();
        if (browserModule_ != nullptr) plat::FreeLibrary(browserModule_);
    }

    void Config(const std::string& kxLogin) {
        // The whole file is replaced, so only the given [kxLogin] lines exist in it afterwards.
        WriteFile("config/commonconfig.cfg", "[kxLogin]\r\n" + kxLogin);
    }

    void Open() {
        // The frame must be initialized before the window is created and started against it. The
        // final Pump lets the start's queued work run.
        ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
        IComponent* window = CreateComponent(CID_LOGIN_UI, 0);
        ASSERT_NE(window, nullptr);
        ui_ = static_cast<CLoginUI*>(static_cast<ILoginUI*>(window));
        ASSERT_EQ(ui_->Initialize(&host_, frame_.get()), 1);
        ASSERT_EQ(ui_->Start(), 1);
        Pump();
    }

    // A sign-in of account 10001 whose web signature is AB CD.
    void SignedIn() {
        // Only cbSize, the account and two signature bytes are set. The %s in an address therefore
        // becomes "ABCD", and %u becomes 10001.
        LoginInfo info{};
        info.cbSize = sizeof(info);
        info.uin = 10001;
        info.webSigLength = 2;
        info.webSig[0] = 0xAB;
        info.webSig[1] = 0xCD;
        LoginExtraInfo extra{};
        extra.value = 1;
        LoginSigInfo sig{};
        ui_->OnLoginSuccess(&info, &extra, &sig);
        Pump();
    }

    std::u16string LastNavigation() {
        // Navigations longer than 1023 characters come back cut here, which is enough for the
        // addresses these tests use.
        char16_t text[1024] = {};
        web_->GetLastNavigation(text, 1024);
        return text;
    }

    void Land(const char16_t* url, const char16_t* title) {
        // A landing the browser refuses stops the test, so later checks never run on a navigation
        // that did not happen.
        ASSERT_EQ(web_->CompleteNavigation(url, title), 1);
        Pump();
    }

    void Tick(std::uint32_t ms) {
        // Only the virtual clock moves. The pump that follows lets any timer now due fire inside
        // the window.
        clock_.Advance(ms);
        Pump();
    }

    int Forward() const {
        // Each forward input is the step being finished once. The tests expect exactly one per
        // sign-in.
        return static_cast<int>(std::count(host_.flow.inputs.begin(), host_.flow.inputs.end(),
                                           kFlowInputForward));
    }

    plat::VirtualClock clock_;
    // Declared after clock_, so it is built after the clock it points to and destroyed before it.
    plat::ScopedClock useClock_{&clock_};
    PagesHost host_;
    CLoginUI* ui_ = nullptr;
    plat::HMODULE browserModule_ = nullptr;
    IWebBrowserControl* web_ = nullptr;
};

// The address takes the account and the signature's hex text. The success address is the "/done"
// suffix, and 5000 ms lies inside the kept range.
constexpr char kAdConfig[] =
    "adurl=http://ads.test/ad?uin=%u&sig=%s\r\nadurl_success=/done\r\nadtimeout=5000\r\n";

TEST_F(LoginPagesTest, TheAdvertisementTimesOutAndALateNavigationIsOnlyLogged) {
    Config(kAdConfig);
    ASSERT_NO_FATAL_FAILURE(Open());
    SignedIn();
    // rfind with position 0 tests for a prefix. After the formatted address, the window adds "?v="
    // and something more, which is not fixed here.
    EXPECT_EQ(LastNavigation().rfind(u"http://ads.test/ad?uin=10001&sig=ABCD?v=", 0), 0u)
        << plat::Utf16ToUtf8(LastNavigation()).value();
    EXPECT_EQ(host_.login.Count(8, 5), 0) << "the advertisement holds the step";
    // 4990 ms is short of the 5000 ms time-out, and the 20 ms that follow pass it, at 5010.
    Tick(4990);
    EXPECT_TRUE(host_.login.reports.empty());
    EXPECT_EQ(Forward(), 0);
    Tick(20);
    EXPECT_TRUE(ui_->AdvertisementTimedOut());
    EXPECT_EQ(host_.login.Count(8, 1), 1);
    EXPECT_EQ(Forward(), 1);
    // The window stopped listening to the browser with the step's end: a late landing
    // reaches nothing.
    EXPECT_FALSE(ui_->AdvertisementListened());
    // The landing still completes in the browser, but because the window no longer listens, the
    // report list and the forward count stay as they were.
    Land(u"http://ads.test/done", u"late");
    EXPECT_EQ(host_.login.reports.size(), 1u);
    EXPECT_EQ(Forward(), 1);
    const std::string logged = Logged();
    EXPECT_NE(logged.find("Advert is timeout"), std::string::npos);
    // The log shows only the signature's length in place of its bytes.
    EXPECT_NE(logged.find("<2 bytes of web signature>"), std::string::npos);
    EXPECT_EQ(logged.find("ABCD"), std::string::npos) << "the web signature is never logged";
}

TEST_F(LoginPagesTest, TheSuccessAddressWithAnotherTitleFinishesTheStepOnce) {
    Config(kAdConfig);
    ASSERT_NO_FATAL_FAILURE(Open());
    SignedIn();
    // An address that does not match the success address leaves the step open.
    Land(u"http://ads.test/elsewhere", u"x");
    EXPECT_TRUE(host_.login.reports.empty()) << "not the success address";
    // Both the host and the path differ in case, and a query follows, yet the address is still
    // taken as the success address. A title other than "not close" finishes the step with value 2.
    Land(u"http://ADS.test/DONE?x=1", u"Welcome");
    EXPECT_EQ(host_.login.Count(8, 2), 1);
    EXPECT_EQ(Forward(), 1);
    // Ten seconds is double the time-out. Since still only one report exists, the success stopped
    // the timer.
    Tick(10000);
    EXPECT_EQ(host_.login.reports.size(), 1u) << "the timer was stopped";
    EXPECT_EQ(Forward(), 1);
}

// The advertisement ends once: the success address landed on again, the timer's end, the
// close button or a second close after the end change nothing, and the browser is no longer
// listened to once the step has ended.
TEST_F(LoginPagesTest, TheAdvertisementEndsOnce) {
    struct Case {
        const char* what;
        const char16_t* title;  // of the first landing on the success address
        bool dialog;            // "not close" with the dialog: closed by its button
    } const cases[] = {
        {"page done", u"Welcome", false},
        {"dialog closed", u"not close", true},
    };
    Config(kAdConfig);
    ASSERT_NO_FATAL_FAILURE(Open());
    // One window serves both cases. Clearing the recorded reports and inputs and signing in again
    // starts a fresh advertisement each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_.login.reports.clear();
        host_.flow.inputs.clear();
        SignedIn();
        EXPECT_TRUE(ui_->AdvertisementListened());
        if (c.dialog) {
            // The close button clicked twice: the second click comes after the end.
            driver_->SetModalHook([&](IUIWindow*, IUIControl*) {
                IUIControl* button = Find(u"Button_AD_Close");
                ASSERT_NE(button, nullptr);
                CPropertySetPtr click;
                ASSERT_NE(click.Get(), nullptr);
                // The property set carries only the event kind, which is what OnControlMessage
                // reads as a click.
                click->SetInt(UIK_EVENT, EI_CLICK);
                ui_->OnControlMessage(button->GetControlId(), click.Get());
                ui_->OnControlMessage(button->GetControlId(), click.Get());
            });
        }
        Land(u"http://ads.test/done", c.title);
        // The hook is removed so the later landing cannot open and drive another dialog.
        driver_->SetModalHook(nullptr);
        EXPECT_FALSE(ui_->AdvertisementListened()) << "the window still listens";
        Land(u"http://ads.test/done?again", u"Welcome");
        Tick(10000);
        EXPECT_EQ(host_.login.reports.size(), 1u);
        // A dialog closed by its button reports 3, and a page finished by title reports 2. Either
        // way, only that one report exists.
        EXPECT_EQ(host_.login.Count(8, c.dialog ? 3 : 2), 1);
        EXPECT_EQ(Forward(), 1) << "the step was finished more than once";
    }
}

TEST_F(LoginPagesTest, NotCloseWithTheDialogLayoutMissingEndsTheStep) {
    Config(kAdConfig);
    // Without the dialog's layout, "not close" cannot show the dialog. The step then ends with
    // value 4 instead.
    std::filesystem::remove(Root() + "/client/ui/layout/Dlg_Advertisement.tpf");
    ASSERT_NO_FATAL_FAILURE(Open());
    SignedIn();
    Land(u"http://ads.test/done", u"not close");
    EXPECT_EQ(host_.login.Count(8, 4), 1);
    EXPECT_EQ(host_.login.reports.size(), 1u);
    EXPECT_EQ(Forward(), 1);
    // The layout that did not load is said as such; nothing is looked for in it.
    EXPECT_TRUE(driver_->Failures().empty());
    EXPECT_NE(Logged().find("[Login][CLoginUI::ShowADDlg]GetRootControlPtr = NULL;"),
              std::string::npos);
}

TEST_F(LoginPagesTest, NotCloseShowsTheDialogUntilItsCloseButton) {
    Config(kAdConfig);
    ASSERT_NO_FATAL_FAILURE(Open());
    SignedIn();
    // The queued answer clicks the close button on the first modal run, and the hook records
    // whether the window saw its dialog as shown during that run.
    Answer close;
    close.click = u"Button_AD_Close";
    driver_->AddAnswer(close);
    bool shownInside = false;
    driver_->SetModalHook([&](IUIWindow*, IUIControl*) {
        shownInside = ui_->AdvertisementDialogShown();
    });
    Land(u"http://ads.test/done", u"not close");
    EXPECT_TRUE(shownInside);
    EXPECT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_EQ(host_.login.Count(8, 3), 1);
    EXPECT_EQ(host_.login.reports.size(), 1u);
    EXPECT_EQ(Forward(), 1);
    Tick(10000);
    EXPECT_EQ(host_.login.reports.size(), 1u);
}

// Without a timer the page has no time-out: it is not shown, and the step ends at once.
TEST_F(LoginPagesTest, WithoutATimerTheAdvertisementIsSkippedAndTheStepEnds) {
    Config(kAdConfig);
    ASSERT_NO_FATAL_FAILURE(Open());
    std::u16string factory;
    ASSERT_TRUE(plat::HostPathToWindows(Root() + "/client/VabFact.dll", &factory));
    // The factory library is already loaded in the process, so GetModuleHandle finds it without
    // loading it again.
    auto get = reinterpret_cast<PFN_VabFactControl>(
        plat::GetProcAddress(plat::GetModuleHandle(factory.c_str()), kVabFactControlExport));
    ASSERT_NE(get, nullptr);
    get()->FailCreation(CID_TIMER_OBJECT, 1);
    SignedIn();
    get()->FailCreation(CID_TIMER_OBJECT, 0);
    // No navigation at all takes place, and the step ends with the "skipped" value 5.
    EXPECT_EQ(web_->GetNavigationCount(), 0);
    EXPECT_EQ(host_.login.Count(8, 5), 1);
    EXPECT_EQ(Forward(), 1);
    EXPECT_NE(Logged().find("no timer: the advertisement is not shown"), std::string::npos);
}

// A client directory so long that a file's path would be cut: no path rather than a cut one.
TEST(LoginModuleFile, APathThatWouldBeCutIsNone) {
    // The current directory is saved first, so it can be put back before any of the checks.
    const std::u16string before = plat::GetExecutableDirectory();
    // Short enough for the directory itself, too long with "ui\\layout\\Container_Login.tpf".
    const std::u16string dir = u"Z:\\" + std::u16string(232, u'd');
    ASSERT_TRUE(plat::SetExecutableDirectory(dir));
    const std::u16string fits = LoginModuleFile(u"config");
    const std::u16string cut = LoginModuleFile(u"ui\\layout\\Container_Login.tpf");
    // Restoring before the EXPECTs means that a failed check cannot leave the long directory set
    // for other tests.
    ASSERT_TRUE(plat::SetExecutableDirectory(before));
    EXPECT_EQ(fits, dir + u"\\config");
    EXPECT_EQ(cut, u"");
}

// "showweb" 0 keeps the web panel hidden, 1 shows it at the start of the step; a sign-in
// opens the KRD page for the account.
TEST_F(LoginPagesTest, TheWebPanelFollowsShowwebAndASignInOpensTheKrdPage) {
    // The first pass opens the window. The second reuses it through Stop and Start, which shows
    // that the showweb value is read again on every start.
    for (int showweb : {0, 1}) {
        SCOPED_TRACE(showweb);
        WriteFile("config/commonconfig.cfg",
                  "[kxLogin]\r\nshowweb=" + std::to_string(showweb) +
                      "\r\n[KRD]\r\nKRDURL=http://krd.test/page?uin=%u\r\n");
        if (ui_ == nullptr) {
            ASSERT_NO_FATAL_FAILURE(Open());
        } else {
            ui_->Stop();
            ASSERT_EQ(ui_->Start(), 1);
            Pump();
        }
        EXPECT_EQ(StateOf(u"WebDialog").visible, showweb == 1);
        EXPECT_EQ(StateOf(u"WebBws_Login").visible, showweb == 1);
    }
    SignedIn();
    // The KRD address takes only the account, so %u becomes 10001.
    EXPECT_EQ(StateOf(u"Web_KRD").url, u"http://krd.test/page?uin=10001");
}

// The security check's message box: kind 2 with its two buttons and text; kind 0 asks for a
// box without a text, which the message box refuses (0, nothing shown), as another kind.
TEST_F(LoginPagesTest, SecureMessagesOfKindsTwoAndZero) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        std::int32_t kind;
        const char16_t* click;  // null: no box
        std::int32_t result;
        bool text;
    } const cases[] = {{2, u"Button_2", 2, true}, {0, nullptr, 0, false}, {5, nullptr, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SecureCheckRequest request{};
        request.kind = c.kind;
        // The byte counts include the terminator. "Check" is 6 char16_t, so 12 bytes; "Scan found"
        // is 11, so 22; "Fix" is 8 bytes and "Skip" is 10.
        std::memcpy(request.caption, u"Check", 12);
        std::memcpy(request.text, u"Scan found", 22);
        std::memcpy(request.button1, u"Fix", 8);
        std::memcpy(request.button2, u"Skip", 10);
        // The count taken before the call lets each case see how many modal runs it added itself.
        const std::size_t runs = driver_->ModalRecords().size();
        if (c.click != nullptr) {
            Answer a;
            a.layout = u"Dlg_Security2.tpf";
            a.click = c.click;
            driver_->AddAnswer(a);
        }
        EXPECT_EQ(static_cast<ISecureCheck*>(ui_)->ShowSecureMessage(&request), c.result);
        const auto records = driver_->ModalRecords();
        ASSERT_EQ(records.size(), runs + (c.click != nullptr ? 1 : 0));
        if (c.click == nullptr) continue;
        EXPECT_EQ(records.back().layout, u"Dlg_Security2.tpf");
        EXPECT_FALSE(records.back().failed);
        // The text and the second button's label appear in the recorded text only for kind 2,
        // which is the only kind expected to show a box here.
        EXPECT_EQ(records.back().text.find(u"Scan found") != std::u16string::npos, c.text);
        EXPECT_EQ(records.back().text.find(u"Skip") != std::u16string::npos, c.text);
    }
}

TEST_F(LoginPagesTest, AHostileAdurlIsRefusedAndTheStepGoesOn) {
    // %n and the two %s are refused by the format check. The advertisement is then skipped, and
    // the step still ends.
    Config("adurl=http://ads.test/%s%s%n\r\nadurl_success=/done\r\n");
    ASSERT_NO_FATAL_FAILURE(Open());
    SignedIn();
    EXPECT_EQ(web_->GetNavigationCount(), 0);
    EXPECT_EQ(host_.login.Count(8, 5), 1);
    EXPECT_EQ(Forward(), 1);
    EXPECT_NE(Logged().find("adurl refused"), std::string::npos);
}

TEST_F(LoginPagesTest, AgainstNginxTheRedirectLandsAndTheSlowPageTimesOut) {
    ASSERT_TRUE(kdrm_test::NginxAvailable());
    kdrm_test::TempFolder pages("kdrm-ad-pages");
    const std::string root = pages.Host("root");
    std::filesystem::create_directories(root + "/ad");
    std::filesystem::create_directories(root + "/slow");
    std::ofstream(root + "/ad/done.html") << "<html><title>Thanks</title></html>";
    std::ofstream(root + "/slow/ad.html") << std::string(256 * 1024, 'x');
    kdrm_test::NginxServer nginx;
    ASSERT_TRUE(nginx.AddRedirect("/ad/start", "/ad/done.html"));
    std::string error;
    ASSERT_TRUE(nginx.Start(pages.Host("nginx"), root, &error)) << error;
    // Turning scripted mode off sends real requests. The limits set here decide when the large
    // slow page counts as failed.
    web_->SetScripted(0);
    web_->SetLimits(1 << 20, 300);
    const std::string base = nginx.BaseUrl();
    // nginx redirects /ad/start to /ad/done.html. The step finishes only once the landing after
    // the redirect matches "done.html".
    Config("adurl=" + base + "ad/start?u=%u&s=%s\r\nadurl_success=done.html\r\n");
    ASSERT_NO_FATAL_FAILURE(Open());
    SignedIn();
    // PumpUntil waits in real time, since the real page loads without any help from the virtual
    // clock.
    ASSERT_TRUE(kdrm_test::PumpUntil([&] { return !host_.login.reports.empty(); }));
    EXPECT_EQ(host_.login.Count(8, 2), 1);
    EXPECT_EQ(Forward(), 1);
    // The access log shows the address as it was formatted, with the account and the signature's
    // hex text.
    EXPECT_NE(nginx.AccessLog().find("GET /ad/start?u=10001&s=ABCD"), std::string::npos);

    Config("adurl=" + base + "slow/ad.html?u=%u\r\nadurl_success=slow\r\n");
    host_.login.reports.clear();
    // The second advertisement uses the rewritten configuration, which has no adtimeout line, read
    // again by Start.
    ui_->Start();
    SignedIn();
    ASSERT_TRUE(kdrm_test::PumpUntil([&] { return web_->GetFailedCount() == 1; }));
    EXPECT_TRUE(host_.login.reports.empty());
    // The failed load ends nothing by itself. The virtual clock's 3000 ms is what ends the step,
    // with value 1.
    Tick(3000);
    EXPECT_EQ(host_.login.Count(8, 1), 1);
}

TEST_F(LoginPagesTest, ToolButtonsStartRealProgramsAndTheMenuToggles) {
    const std::string tool = Root() + "/client/tools/kdrm-testtool";
    std::filesystem::create_directories(Root() + "/client/tools");
    // The test tool stands in for a tool in the client's tools folder. KDRM_TESTTOOL_RECORD tells
    // it where to write the arguments it received.
    std::filesystem::create_symlink(kdrm_test::ToolHostPath(), tool);
    const std::string record = Root() + "/client/tool.record";
    setenv("KDRM_TESTTOOL_RECORD", record.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(Open());
    IUIControl* menu = Find(u"tool_menu");
    ASSERT_NE(menu, nullptr);
    // The same button shows the tool menu here and hides it again at the end of the test.
    ASSERT_TRUE(driver_->Click(Find(u"C1_Other1_Btn")));
    Pump();
    EXPECT_TRUE(StateOf(u"tool_menu").visible);

    // The shipped "Logs" button names a folder, which the link opener gets.
    WriteFile("config/commonconfig.cfg",
              "[messagebox]\r\nlinkopener=" +
                  plat::Utf16ToUtf8(kdrm_test::ToolPath()).value() + "\r\n");
    std::filesystem::create_directories(Root() + "/client/log");
    ASSERT_TRUE(driver_->Click(Find(u"tool_menu_Logs")));
    Pump();
    // The result of the wait is not checked here. ReadToolRecord and the size assertion that
    // follows catch a missing record.
    kdrm_test::PumpUntil([&] { return std::filesystem::exists(record); }, 10000);
    const kdrm_test::ToolRecord opened = kdrm_test::ReadToolRecord(record);
    ASSERT_EQ(opened.argv.size(), 2u);
    EXPECT_EQ(opened.argv[1].substr(opened.argv[1].size() - 4), u"\\log");
    // The variable is removed before the menu is closed, so nothing started afterwards writes a
    // record.
    unsetenv("KDRM_TESTTOOL_RECORD");
    ASSERT_TRUE(driver_->Click(Find(u"C1_Other1_Btn")));
    Pump();
    EXPECT_FALSE(StateOf(u"tool_menu").visible);
}

// The tool menu of the copied login panel holds one button per description.
void WriteToolButtons(const std::string& layout, const std::vector<std::string>& descriptions) {
    std::ifstream in(layout, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The tool menu is found by its name, and its "Children" array is the first '[' after that
    // point.
    const std::size_t menu = text.find("\"Name\": \"tool_menu\"");
    ASSERT_NE(menu, std::string::npos);
    const std::size_t open = text.find('[', text.find("\"Children\"", menu));
    std::size_t close = open;
    // Depth rises on '[' and falls on ']', starting at the opening bracket itself. The loop stops
    // on the matching ']', skipping any nested arrays such as a child's Rect.
    for (int depth = 0; close < text.size(); ++close) {
        depth += text[close] == '[' ? 1 : text[close] == ']' ? -1 : 0;
        if (depth == 0) break;
    }
    std::string buttons;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        std::string quoted;
        for (char c : descriptions[i]) {
            // Quotes and backslashes are escaped, so paths like tools\kdrm-testtool stay valid
            // inside the JSON string.
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        buttons += std::string(i == 0 ? "" : ",") + "{\"Type\": \"Button\", \"Name\": \"tool_case_" +
                   std::to_string(i) + "\", \"Rect\": [0, " + std::to_string(i * 10) +
                   ", 100, 10], \"Tag\": 10000, \"StringTag\": \"" + quoted + "\"}";
    }
    // The opening '[' and everything from the matching ']' onward are kept, so the menu's children
    // become exactly the new buttons.
    text = text.substr(0, open + 1) + buttons + text.substr(close);
    std::ofstream(layout, std::ios::binary | std::ios::trunc) << text;
}

TEST_F(LoginPagesTest, LaunchDescriptionsStartRealProgramsWithoutAShell) {
    std::filesystem::create_directories(Root() + "/client/tools");
    std::filesystem::create_symlink(kdrm_test::ToolHostPath(), Root() + "/client/tools/kdrm-testtool");
    const struct {
        std::string description;
        bool started;
        std::vector<std::u16string> arguments;  // after the program
        bool quits;
    } kCases[] = {
        {"name:tools\\kdrm-testtool;param:-a \"b c\" $(id);exit:1;", true,
         {u"-a", u"b c", u"$(id)"}, true},
        {"name:tools\\kdrm-testtool", false, {}, false},  // no final ";"
        {"name:tools\\kdrm-testtool;Color:red;exit: 0 ;", true, {}, false},
        {"name:tools\\missing.exe;name:tools\\kdrm-testtool;", true, {}, false},
        {"name:tools\\missing.exe;exit:1;", false, {}, false},
    };
    std::vector<std::string> descriptions;
    for (const auto& c : kCases) descriptions.push_back(c.description);
    WriteToolButtons(Root() + "/client/ui/layout/Container_Login.tpf", descriptions);
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(driver_->Click(Find(u"C1_Other1_Btn")));
    Pump();
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        SCOPED_TRACE(c.description);
        const std::string record = Root() + "/client/tool" + std::to_string(i) + ".record";
        setenv("KDRM_TESTTOOL_RECORD", record.c_str(), 1);
        // Building the name from one digit limits this to ten cases, and there are five.
        const std::u16string name = u"tool_case_" + std::u16string(1, char16_t(u'0' + i));
        ASSERT_TRUE(driver_->Click(Find(name.c_str())));
        plat::MSG quit;
        // A description with exit:1 posts a quit message during the click itself. PM_REMOVE takes
        // it out again, so the pumping that follows runs on.
        EXPECT_EQ(plat::PeekMessage(&quit, 0, plat::WM_QUIT, plat::WM_QUIT, plat::PM_REMOVE),
                  c.quits);
        Pump();
        unsetenv("KDRM_TESTTOOL_RECORD");
        // A case expected to start waits up to 10 s for its record. One expected not to start
        // waits only 200 ms, to see that none appears.
        const bool recorded = kdrm_test::PumpUntil(
            [&] { return std::filesystem::exists(record); }, c.started ? 10000 : 200);
        EXPECT_EQ(recorded, c.started);
        if (!recorded) continue;
        const kdrm_test::ToolRecord r = kdrm_test::ReadToolRecord(record);
        ASSERT_FALSE(r.argv.empty());
        // Only the arguments after the program itself are compared.
        EXPECT_EQ(std::vector<std::u16string>(r.argv.begin() + 1, r.argv.end()), c.arguments);
    }
    const std::string logged = Logged();
    EXPECT_NE(logged.find("Can't identify Color"), std::string::npos);
    EXPECT_NE(logged.find("missing.exe"), std::string::npos);
    EXPECT_NE(logged.find("error 2"), std::string::npos) << "the path and the error code";
}

TEST_F(LoginPagesTest, RepairStartsTheToolAndQuitsOrReportsTheRunningOne) {
    std::filesystem::create_symlink(kdrm_test::ToolHostPath(), Root() + "/client/repair.exe");
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(driver_->Click(Find(u"C2_Button_LoginRepair")));
    Pump();
    // Starting the repair tool reports (2, 60) and asks the host to quit with 9.
    EXPECT_EQ(host_.login.Count(2, 60), 1);
    EXPECT_EQ(host_.quits, std::vector<std::int32_t>{9});
    kdrm_test::PumpUntil(
        [&] { return std::filesystem::exists(Root() + "/client/repair.exe.record"); }, 10000);

    // A running tool holds the mutex: no second one, and the code says why.
    char16_t name[kRepairPathCount] = {};
    ASSERT_EQ(CRepairHelper::BuildRepairMutexName(plat::GetExecutableDirectory().c_str(), name,
                                                  kRepairPathCount),
              1);
    // Holding the repair mutex under the name the helper builds stands in for a tool already
    // running.
    const plat::HANDLE held = plat::CreateMutex(nullptr, false, name);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(driver_->Click(Find(u"C2_Button_LoginRepair")));
    Pump();
    // When the start is refused, the report value is 61 plus the platform's error code, here
    // ERROR_ALREADY_EXISTS. The host is still asked to quit with 9 a second time.
    EXPECT_EQ(host_.login.Count(2, 61 + static_cast<std::int32_t>(plat::ERROR_ALREADY_EXISTS)), 1);
    EXPECT_EQ(host_.quits, (std::vector<std::int32_t>{9, 9}));
    plat::CloseHandle(held);
}

TEST_F(LoginPagesTest, TheSecurityCheckBoxIsCalledByPosition) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ISecureCheck* check = ui_;
    SecureCheckRequest request{};
    request.kind = 1;
    std::u16string caption = u"Security", text = u"Scan now?", button = u"Scan";
    // request was zero-initialized, so copying the characters without a terminator still leaves
    // each string ended.
    std::copy(caption.begin(), caption.end(), request.caption);
    std::copy(text.begin(), text.end(), request.text);
    std::copy(button.begin(), button.end(), request.button1);
    Answer scan;
    // The answer requires the box's text to match before it clicks Button_1, so a nonzero result
    // means the text arrived through slot 1.
    scan.expect = u"Scan now?";
    scan.click = u"Button_1";
    driver_->AddAnswer(scan);
    const std::int32_t answer = CallSlot<std::int32_t>(check, 1, &request);
    EXPECT_NE(answer, 0);
    EXPECT_EQ(driver_->ModalRecords().size(), 1u);
    request.kind = 3;
    // Kind 3 and a null request both return 0 through the same slot, and neither adds a modal run.
    EXPECT_EQ(CallSlot<std::int32_t>(check, 1, &request), 0);
    EXPECT_EQ(CallSlot<std::int32_t>(check, 1, static_cast<const SecureCheckRequest*>(nullptr)), 0);
    // Slot 2 writes its text to the log behind the "ISecureCheck," prefix.
    CallSlot<void>(check, 2, static_cast<const char16_t*>(u"trace text"));
    EXPECT_NE(Logged().find("ISecureCheck,trace text"), std::string::npos);
}

}  // namespace
}  // namespace login_pages_test
