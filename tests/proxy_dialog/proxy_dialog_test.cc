// The proxy settings dialog on the shipped "Dlg_ProxySetting.tpf", with the library's message
// box, the factory module's settings store and the proxy module's connectors, driven through
// the layout engine's test driver.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/application.h"
#include "app/message_box.h"
#include "fake_application.h"
#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "library_layout_fixture.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "proxy_servers.h"
#include "proxy_setting_dlg.h"

namespace {

using layout_test::LibraryLayoutTest;
using proxy_test::kPassword;
using proxy_test::kUser;

// Stands in for the application's proxy record: SetProxyConfig keeps a copy of what the dialog
// writes and counts the writes, and GetProxyConfig hands that copy back only while some record has
// a host.
class FakeApplication final : public kdrm_test::FakeApplication {
public:
    std::int32_t GetProxyConfig(ProxyConfig* out) override {
        bool configured = false;
        // A record counts as configured only when the first character of its host is non-zero. A
        // zero-initialised fake therefore returns 0 and leaves *out untouched, so a dialog
        // attached to a new fake must take its values from its own store.
        for (const ProxyInfo& p : config.proxies) configured = configured || p.host[0] != u'\0';
        if (!configured) return 0;
        *out = config;
        return 1;
    }
    // Copies the whole record, so after ShowDialog the tests read the saved selection, type, host
    // and port straight from config.
    void SetProxyConfig(const ProxyConfig* c) override {
        config = *c;
        ++sets;
    }

    ProxyConfig config{};
    int sets = 0;
};

// Each test sets onDialog before ShowDialog. The modal hook calls it once the dialog is up, and it
// records and answers every message box the dialog opens.
class ProxyDialogTest : public LibraryLayoutTest {
protected:
    void SetUp() override {
        LibraryLayoutTest::SetUp();
        if (HasFatalFailure()) return;
        driver_->SetIdleLimit(15000);
        // Every control name the dialog looks up must be in the shipped layout.
        driver_->SetStrict(true);
        // Puts the built modules under the file names that the Vabel.ini sections below refer to.
        Place(KDRM_VABFACT_PATH, "VabFact.dll");
        Place(KDRM_LIBRARY_PATH, "libkdrm.so");
        Place(KDRM_KEYVALUE_PATH, "VabelKV.dll");
        Place(KDRM_PROXY_PATH, "VabProxy.dll");
        CopyShippedLayouts();
        std::u16string engine;
        // The layout engine goes into the ini by its Windows-form path. If the conversion fails,
        // SetUp stops here.
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_UILAYOUT_PATH, &engine));
        // std::string(engine.begin(), engine.end()) narrows each UTF-16 unit to one char, so the
        // path is carried intact only when it is ASCII.
        WriteFile("Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=" +
                                   std::string(engine.begin(), engine.end()) +
                                   "\r\n[991]\r\nDLL=VabelKV.dll\r\n[1378]\r\nDLL=libkdrm.so\r\n"
                                   "[55]\r\nDLL=VabProxy.dll\r\n[56]\r\nDLL=VabProxy.dll\r\n");
        // These entries give the message box texts that the tests compare with the entries in
        // boxes, for example "Fill in address and port" for a refused address or port.
        WriteFile("config/prompt.ini",
                  "[905]\r\ntext=Proxy caption\r\n[917]\r\ntext=Fill in address and port\r\n"
                  "[918]\r\ntext=Proxy failed\r\n[919]\r\ntext=Proxy works\r\n");
        WriteFile("updateconfig.cfg", "[ProjectOption]\r\nprojectname=Kdrm\r\n");
        std::filesystem::create_directories(Root() + "/work");

        ASSERT_NO_FATAL_FAILURE(LoadLibraryAndFactory());

        // Every modal window passes through this hook. A window that holds Dlg_Type_Combo is taken
        // as the proxy dialog and goes to onDialog. Any other window is handled as a message box.
        driver_->SetModalHook([this](IUIWindow* w, IUIControl*) {
            if (driver_->Find(w, u"Dlg_Type_Combo") != nullptr) {
                if (onDialog) onDialog(w);
                return;
            }
            // A message box: note its text, answer it, and end the dialog under it.
            IUIControl* text = driver_->Find(w, u"RichTextBox_Text");
            // A box without a text control is recorded as "?", so the count of boxes still matches
            // the count of boxes opened.
            boxes.push_back(text != nullptr ? driver_->State(text).text : u"?");
            driver_->Click(driver_->Find(w, u"Button_Ok"));
            // Clicking Cancel on the dialog under the box ends its modal run, which is why tests
            // that expect a box see ShowDialog return 0.
            if (endDialogAfterBox && dialogWindow != nullptr) {
                driver_->Click(driver_->Find(dialogWindow, u"Dlg_ProxySetting_Cancel_Btn"));
            }
        });
    }

    void TearDown() override {
        // The dialog is released first, while the library and factory it came from are still
        // loaded and the hook is still set.
        dlg.reset();
        driver_->SetModalHook(nullptr);
        driver_->SetStrict(false);
        // The strict check is the dialog's: the message box's own optional lookups in its
        // layouts are not this test's to judge.
        for (const std::string& f : driver_->Failures()) {
            // Failures that are not from the strict check are always reported. Strict-check
            // failures are reported only when they name the dialog's own layout file.
            const bool strict = f.find("strict layout check") != std::string::npos;
            if (!strict || f.find("Dlg_ProxySetting.tpf") != std::string::npos) ADD_FAILURE() << f;
        }
        driver_->ClearFailures();
        UnloadLibraryAndFactory();
        LibraryLayoutTest::TearDown();
    }


    // A new dialog attached as a run of the main frame attaches it.
    CProxySettingDlg* NewDialog() {
        // Attach is expected to return 1 with a null parent. dialogWindow is refreshed so that the
        // hook's Cancel click reaches this dialog and not an earlier one.
        dlg = std::make_unique<CProxySettingDlg>();
        EXPECT_EQ(dlg->Attach(nullptr, &app), 1);
        dialogWindow = dlg->LayoutWindow();
        return dlg.get();
    }

    // Fills the dialog's controls as a player does.
    void Fill(IUIWindow* w, int position, const std::u16string& address, const std::u16string& port,
              const std::u16string& user, const std::u16string& password,
              const std::u16string& domain) {
        EXPECT_TRUE(driver_->Select(driver_->Find(w, u"Dlg_Type_Combo"), position));
        // Position 0 is no proxy, and the edits are left as they are.
        if (position == 0) return;
        for (const auto& [name, text] :
             {std::pair<const char16_t*, std::u16string>{u"Dlg_Adress_Edt", address},
              {u"Dlg_Port_Edt", port},
              {u"Dlg_User_Edt", user},
              {u"Dlg_Pass_Edt", password},
              {u"Dlg_Domain_Edt", domain}}) {
            IUIControl* edit = driver_->Find(w, name);
            // Each edit is emptied before typing so that it ends up holding exactly the given
            // text.
            UIControlCast<IUIEdit>(edit)->SetText(u"");
            EXPECT_TRUE(driver_->Type(edit, text));
        }
    }

    std::u16string Text(IUIWindow* w, const char16_t* name) {
        return driver_->State(driver_->Find(w, name)).text;
    }

    // The virtual clock is in force for the fixture's lifetime, so a test can run a time-out by
    // advancing it. clock_ is declared before useClock_, which points at it, so it is built first
    // and destroyed last.
    plat::VirtualClock clock_;
    plat::ScopedClock useClock_{&clock_};
    FakeApplication app;
    std::unique_ptr<CProxySettingDlg> dlg;
    IUIWindow* dialogWindow = nullptr;
    // Runs inside ShowDialog's modal loop. A callback that neither clicks OK nor clicks Cancel
    // leaves the dialog to the driver's idle limit.
    std::function<void(IUIWindow*)> onDialog;
    bool endDialogAfterBox = true;
    // Texts of the message boxes, in the order they were answered. A test clears this before a run
    // whose box count it checks.
    std::vector<std::u16string> boxes;
};

std::u16string U16(const std::string& s) {
    // Widens each byte to one char16_t, so only ASCII converts correctly. The tests pass it only
    // port numbers and the shared user and password.
    return std::u16string(s.begin(), s.end());
}

// Each type saved with OK comes back in the controls, in the application's record and in a
// later run of the dialog and its store.
TEST_F(ProxyDialogTest, EachTypeIsSavedAndReadBackInALaterRun) {
    struct Case {
        int position;
        std::int32_t type;
        int slot;
    };
    // Combo position 1 saves SOCKS5 into record 1, position 2 saves HTTP into record 2, and
    // position 0 saves no proxy into record 0. The selected record index equals the position in
    // each case.
    for (const Case c : {Case{1, kProxySocks5, 1}, Case{2, kProxyHttp, 2}, Case{0, kProxyNone, 0}}) {
        SCOPED_TRACE(c.position);
        NewDialog();
        onDialog = [&](IUIWindow* w) {
            Fill(w, c.position, u"10.2.3.4", u"3128", u"player", u"pw-123", u"CORP");
            driver_->Click(driver_->Find(w, u"Dlg_ProxySetting_OK_Btn"));
        };
        // ShowDialog returns 1 when the dialog is ended with OK.
        EXPECT_EQ(dlg->ShowDialog(1), 1);
        EXPECT_EQ(app.config.selected, c.slot);
        EXPECT_EQ(app.config.proxies[c.slot].type, c.type);
        if (c.type != kProxyNone) {
            EXPECT_EQ(std::u16string(app.config.proxies[c.slot].host), u"10.2.3.4");
            EXPECT_EQ(app.config.proxies[c.slot].port, 3128);
        }

        // A later run: a new dialog and store read the saved choice back.
        dlg.reset();
        // A fresh fake has no host, so GetProxyConfig returns 0. Whatever the new dialog shows
        // must then come from the settings store written by the run above.
        app = FakeApplication{};
        IUIWindow* w = NewDialog()->LayoutWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(dlg->CurrentEntry().type, c.type);
        EXPECT_EQ(driver_->State(driver_->Find(w, u"Dlg_Type_Combo")).selected, c.position);
        if (c.type != kProxyNone) {
            EXPECT_EQ(Text(w, u"Dlg_Adress_Edt"), u"10.2.3.4");
            EXPECT_EQ(Text(w, u"Dlg_Port_Edt"), u"3128");
            EXPECT_EQ(Text(w, u"Dlg_User_Edt"), u"player");
            EXPECT_EQ(Text(w, u"Dlg_Pass_Edt"), u"pw-123");
            EXPECT_EQ(Text(w, u"Dlg_Domain_Edt"), u"CORP");
            EXPECT_TRUE(driver_->State(driver_->Find(w, u"Dlg_Adress_Edt")).enabled);
        } else {
            EXPECT_EQ(Text(w, u"Dlg_Adress_Edt"), u"");
            // With no proxy the address is empty, yet the port edit shows "0".
            EXPECT_EQ(Text(w, u"Dlg_Port_Edt"), u"0");
            EXPECT_FALSE(driver_->State(driver_->Find(w, u"Dlg_Adress_Edt")).enabled);
            EXPECT_FALSE(driver_->State(driver_->Find(w, u"Dlg_ProxySetting_Test_Btn")).enabled);
        }
        // Attach itself reports the stored choice back through SetProxyConfig, which fills the
        // fresh fake's record.
        EXPECT_EQ(app.config.proxies[c.slot].type, c.type);  // reported at Attach
        dlg.reset();
    }
    // The password went to the owner-only store only: never to the log or the dump.
    EXPECT_NE(Logged().find("_SetProxyParam2App dwIndex=2"), std::string::npos);
    EXPECT_EQ(Logged().find("pw-123"), std::string::npos);
    EXPECT_TRUE(boxes.empty());
}

// HTTP is saved with OK, then a second run switches types, edits the address and cancels. A third
// dialog must still show the host saved by the first run.
TEST_F(ProxyDialogTest, CancelSavesNothingAndSwitchingTypesShowsOnlyTheSavedOne) {
    NewDialog();
    onDialog = [&](IUIWindow* w) {
        Fill(w, 2, u"proxy.example", u"8080", u"u", u"p", u"");
        driver_->Click(driver_->Find(w, u"Dlg_ProxySetting_OK_Btn"));
    };
    ASSERT_EQ(dlg->ShowDialog(1), 1);
    onDialog = [&](IUIWindow* w) {
        EXPECT_TRUE(driver_->Select(driver_->Find(w, u"Dlg_Type_Combo"), 1));
        EXPECT_EQ(Text(w, u"Dlg_Adress_Edt"), u"");  // SOCKS5 was never saved
        EXPECT_TRUE(driver_->Select(driver_->Find(w, u"Dlg_Type_Combo"), 2));
        EXPECT_EQ(Text(w, u"Dlg_Adress_Edt"), u"proxy.example");
        EXPECT_TRUE(driver_->Type(driver_->Find(w, u"Dlg_Adress_Edt"), u"x"));
        driver_->Click(driver_->Find(w, u"Dlg_ProxySetting_Cancel_Btn"));
    };
    // ShowDialog returns 0 when the dialog is ended with Cancel.
    EXPECT_EQ(dlg->ShowDialog(1), 0);
    dlg.reset();
    NewDialog();
    // The new dialog is attached to the same fake that the first run wrote to, so its host reads
    // back as the one saved with OK.
    EXPECT_EQ(std::u16string(dlg->CurrentEntry().host), u"proxy.example");
}

// The dump draws the password as stars; the picture is drawn from the same state.
TEST_F(ProxyDialogTest, PasswordIsDrawnAsDots) {
    // The window is taken before ShowDialog, and the picture is saved from it after the dialog has
    // ended.
    IUIWindow* w = NewDialog()->LayoutWindow();
    onDialog = [&](IUIWindow* window) {
        Fill(window, 1, u"10.0.0.9", u"1080", u"u", u"Secret-Word", u"");
        // The dump is taken while the typed password is still in the open dialog.
        EXPECT_EQ(driver_->Dump(window).find("Secret-Word"), std::string::npos);
        driver_->Click(driver_->Find(window, u"Dlg_ProxySetting_Cancel_Btn"));
    };
    dlg->ShowDialog(1);
    EXPECT_TRUE(driver_->SavePicture(w, Root() + "/work/dialog.png"));
}

// The test button through each real proxy: success, wrong password, refused port and a
// silent proxy ending by its time-out; each with its box.
TEST_F(ProxyDialogTest, TestButtonThroughRealProxies) {
    // The refused case uses a port from FreePort with no listener bound to it. The silent case
    // uses a listener that never answers.
    proxy_test::SilentListener silent;
    const int refused = proxy_test::FreePort();
    // Position 1 runs against a SOCKS5 server and position 2 against an HTTP server, and each gets
    // the same four cases.
    for (int position : {1, 2}) {
        SCOPED_TRACE(position);
        proxy_test::ProxyServer proxy;
        std::string error;
        ASSERT_TRUE(proxy.Start(position == 1 ? proxy_test::ProxyServer::Kind::kSocks5
                                              : proxy_test::ProxyServer::Kind::kHttp,
                                Root() + "/work", &error))
            << error;
        struct Case {
            const char* what;
            int port;
            std::string password;
            const char16_t* box;
        };
        const Case cases[] = {
            {"works", proxy.Port(), kPassword, u"Proxy works"},
            {"wrong password", proxy.Port(), "wrong", u"Proxy failed"},
            {"refused", refused, kPassword, u"Proxy failed"},
            {"silent", silent.Port(), kPassword, u"Proxy failed"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            boxes.clear();
            NewDialog();
            onDialog = [&](IUIWindow* w) {
                Fill(w, position, u"127.0.0.1", U16(std::to_string(c.port)), U16(kUser),
                     U16(c.password), u"");
                driver_->Click(driver_->Find(w, u"Dlg_ProxySetting_Test_Btn"));
                // The test button is disabled while its test runs, and it is checked again after
                // the box to show it was enabled once more.
                EXPECT_FALSE(driver_->State(driver_->Find(w, u"Dlg_ProxySetting_Test_Btn")).enabled);
                // Only the silent proxy needs the virtual clock moved, by 10000. The wait then
                // ends by its time-out without real waiting.
                if (std::string(c.what) == "silent") clock_.Advance(10000);
            };
            // The hook ends the dialog with Cancel after answering the box, so every case returns
            // 0 with exactly one box.
            EXPECT_EQ(dlg->ShowDialog(1), 0);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], c.box);
            EXPECT_TRUE(driver_->State(driver_->Find(dialogWindow, u"Dlg_ProxySetting_Test_Btn")).enabled);
            dlg.reset();
        }
    }
    EXPECT_NE(Logged().find("_TestProxy proxy type=1"), std::string::npos);  // the log is there
    EXPECT_EQ(Logged().find(kPassword), std::string::npos);
}

TEST_F(ProxyDialogTest, BlankAddressOrBadPortIsRefusedBeforeAnyConnection) {
    for (const auto& [address, port] : {std::pair<std::u16string, std::u16string>{u"  ", u"1080"},
                                        {u"127.0.0.1", u"0"},
                                        {u"127.0.0.1", u"12ab"},
                                        {u"127.0.0.1", u"80x"},
                                        // Outside 1-65535: these would wrap to 80 and 57599.
                                        {u"127.0.0.1", u"65616"},
                                        {u"127.0.0.1", u"99999999"},
                                        {u"127.0.0.1", u"65536"}}) {
        // The port is narrowed to ASCII for the trace label only.
        SCOPED_TRACE(std::string(port.begin(), port.end()));
        boxes.clear();
        NewDialog();
        // Named copies: clang 14 cannot capture structured bindings.
        onDialog = [&, address = address, port = port](IUIWindow* w) {
            Fill(w, 1, address, port, u"u", u"p", u"");
            driver_->Click(driver_->Find(w, u"Dlg_ProxySetting_Test_Btn"));
        };
        EXPECT_EQ(dlg->ShowDialog(1), 0);
        ASSERT_EQ(boxes.size(), 1u);
        // Each bad pair gets the same box, and no connection is attempted.
        EXPECT_EQ(boxes[0], u"Fill in address and port");
        dlg.reset();
    }
}

// The width of a one-line text as the engine lays it out (Pango, "Sans" at 12 pixels).
std::string Utf8(const std::u16string& text) { return plat::Utf16ToUtf8(text).value(); }

// Measures on a 1×1 ARGB surface, because only the layout's pixel size is needed. The font is
// "Sans" at an absolute 12 × PANGO_SCALE, which is 12 pixels. Each object is freed after the size
// is read.
int TextWidth(const std::u16string& text) {
    const std::string utf8 = Utf8(text);
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(probe);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The length is passed as the byte count of the UTF-8 text, so the text need not end in a null
    // character.
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(probe);
    return w;
}

// Every label shows its whole text: the engine draws a label 4 pixels in from each side and
// ends a text that does not fit with "...".
TEST_F(ProxyDialogTest, EveryLabelShowsItsWholeText) {
    IUIWindow* w = NewDialog()->LayoutWindow();
    // Walks the control tree depth-first with an explicit stack. Children are pushed before the
    // type test, so controls under non-label parents are still reached.
    std::vector<IUIControl*> pending{w->GetRootControlPtr()};
    int labels = 0;
    while (!pending.empty()) {
        IUIControl* c = pending.back();
        pending.pop_back();
        for (IUIControl* child = c->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
            pending.push_back(child);
        }
        if (c->GetControlType() != UIT_STATIC) continue;
        const ControlState label = driver_->State(c);
        if (label.text.empty()) continue;
        ++labels;
        // A label whose rectangle is 100 pixels wide must fit its text within 100 − 8 = 92 pixels.
        EXPECT_LE(TextWidth(label.text), label.layout_rect.right - label.layout_rect.left - 8)
            << Utf8(label.name) << " cuts \"" << Utf8(label.text) << "\"";
    }
    // Requiring at least six non-empty labels keeps the check from passing on a walk that found
    // none.
    EXPECT_GE(labels, 6);
}

// No selection at all (-1) is "no proxy": nothing is written outside the three records.
TEST_F(ProxyDialogTest, SelectionOutsideTheRecordsIsNoProxy) {
    IUIWindow* w = NewDialog()->LayoutWindow();
    auto* combo = UIControlCast<IUIComboBox>(driver_->Find(w, u"Dlg_Type_Combo"));
    ASSERT_NE(combo, nullptr);
    // This selection cannot come from a player. It is set on the combo directly to reach the
    // branch for no selection.
    combo->SetCurSel(-1);
    ASSERT_EQ(combo->GetCurSel(), -1);
    ProxyConfig config{};
    // ReadControls is given three records to fill.
    config.count = 3;
    dlg->ReadControls(&config);
    EXPECT_EQ(config.selected, 0);
    EXPECT_EQ(config.proxies[0].type, kProxyNone);
    EXPECT_NE(Logged().find("outside the proxy records"), std::string::npos) << Logged();
}

}  // namespace
