// The main frame on the shipped "mainframe.tpf", driven through the layout engine's test
// driver: the window, its tray icon and menu, the close path, the role picture and
// "config\LoginQ.dat", the version labels, the web page, minimising, the proxy dialog and the
// music box; its picture.

#include <cairo.h>

#include <fstream>
#include <iterator>

#include "fake_application.h"
#include "framework/settings_store.h"
#include "main_frame_fixture.h"
#include "plat/icon.h"
#include "plat/ini.h"
#include "plat/menu.h"
#include "plat/window_geometry.h"
#include "role_panel.h"
#include "slot_of.h"

std::u16string MainFrameRefreshAddress(const std::u16string& address, int n);

namespace main_frame_test {
namespace {

std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST_F(MainFrameTest, InitializeBuildsTheWindowTrayAndMenuOnce) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm launcher", 1), 1);
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(driver_->FindWindowByLayout(u"mainframe.tpf"), Window());
    EXPECT_EQ(driver_->State(Window()->GetRootControlPtr()).caption, u"Kdrm launcher");
    EXPECT_TRUE(plat::IsWindow(frame_->MainWindow()));

    const std::vector<TrayState> trays = driver_->TrayIcons();
    ASSERT_EQ(trays.size(), 1u);
    EXPECT_TRUE(trays[0].created);
    EXPECT_TRUE(trays[0].shown);
    EXPECT_EQ(trays[0].listeners, 1);
    plat::IconDescription icon;
    ASSERT_TRUE(plat::DescribeIcon(trays[0].icon, &icon));
    EXPECT_EQ(icon.width, 16);
    EXPECT_EQ(trays[0].small_icon, trays[0].icon);
    // The main window carries the 64-pixel icon as its big one.
    const auto big = reinterpret_cast<plat::HICON>(
        plat::SendMessage(frame_->MainWindow(), plat::WM_GETICON, plat::ICON_BIG, 0));
    ASSERT_TRUE(plat::DescribeIcon(big, &icon));
    EXPECT_EQ(icon.width, 64);
    EXPECT_EQ(icon.entry_width, 64);

    EXPECT_EQ(plat::GetMenuItemCount(frame_->TrayMenu()), 1);
    EXPECT_EQ(plat::GetMenuItemID(frame_->TrayMenu(), 0), IDM_QUIT);

    // A second Initialize gives the first result and makes nothing.
    const std::size_t windows = driver_->Windows().size();
    EXPECT_EQ(frame_->Initialize(u"again", 0), 1);
    EXPECT_EQ(driver_->TrayIcons().size(), 1u);
    EXPECT_EQ(driver_->Windows().size(), windows);
}

TEST_F(MainFrameTest, ATrayIconThatCannotBeCreatedFailsInitialization) {
    driver_->FailTrayCreate(1);
    EXPECT_EQ(frame_->Initialize(u"Kdrm", 1), 0);
    EXPECT_NE(Logged().find("Create TrayIcon fail"), std::string::npos);
    EXPECT_EQ(frame_->TrayMenu(), nullptr);
    // Its result stands; what did succeed stays until Uninitialize.
    EXPECT_EQ(frame_->Initialize(u"Kdrm", 1), 0);
    EXPECT_NE(Window(), nullptr);
    frame_->Uninitialize();
    EXPECT_EQ(frame_->GetUIWindow(), nullptr);
    EXPECT_TRUE(driver_->TrayIcons().empty());
}

TEST_F(MainFrameTest, TrayMenuQuitRunsTheCloseListenersNewestFirst) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    std::vector<std::string> calls;
    RecordingListener first(&calls, "first"), second(&calls, "second");
    frame_->AddCloseListener(&first);
    frame_->AddCloseListener(&second);
    frame_->AddCloseListener(nullptr);

    std::vector<plat::PopupMenuRequest> shown;
    plat::SetPopupMenuHook([&](const plat::PopupMenuRequest& r) {
        shown.push_back(r);
        return IDM_QUIT;
    });
    plat::SetCursorPos(700, 500);
    ASSERT_TRUE(driver_->Tray(0, TrayInput::kRightClick));
    Pump();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].flags, plat::TPM_RIGHTALIGN | plat::TPM_BOTTOMALIGN);
    EXPECT_EQ(shown[0].x, 700);
    EXPECT_EQ(shown[0].y, 500);
    ASSERT_EQ(shown[0].items.size(), 1u);
    EXPECT_EQ(shown[0].items[0].text, u"Quit launcher");
    EXPECT_EQ(shown[0].owner, frame_->MenuOwnerWindow());
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));
    EXPECT_NE(Logged().find("IDM_QUIT, OnCancel"), std::string::npos);

    // The next right click uses the same owner window; a dismissed menu closes nothing.
    const plat::HWND owner = frame_->MenuOwnerWindow();
    plat::SetPopupMenuHook([&](const plat::PopupMenuRequest& r) {
        shown.push_back(r);
        return 0u;
    });
    ASSERT_TRUE(driver_->Tray(0, TrayInput::kRightClick));
    Pump();
    EXPECT_EQ(frame_->MenuOwnerWindow(), owner);
    EXPECT_EQ(calls.size(), 2u);
    frame_->RemoveCloseListener(&first);
    frame_->RemoveCloseListener(&second);
}

TEST_F(MainFrameTest, RecreatedTrayIconsKeepOneMenuItem) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    for (int i = 0; i < 3; ++i) frame_->RecreateTrayIcon();
    const std::vector<TrayState> trays = driver_->TrayIcons();
    ASSERT_EQ(trays.size(), 1u);  // each old one was given back
    EXPECT_TRUE(trays[0].shown);
    EXPECT_EQ(trays[0].listeners, 1);
    EXPECT_EQ(plat::GetMenuItemCount(frame_->TrayMenu()), 1);
    frame_->SetTrayState(3);
    EXPECT_EQ(driver_->TrayIcons()[0].state, 3);
}

struct ClosePath {
    const char* name;
    std::function<void(MainFrameTest*, ILayoutDriver*, IUIWindow*)> act;
};

class MainFrameCloseTest : public MainFrameTest,
                           public ::testing::WithParamInterface<ClosePath> {};

TEST_P(MainFrameCloseTest, RunsTheListenersOnceAndKeepsTheWindow) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    std::vector<std::string> calls;
    RecordingListener listener(&calls, "frame");
    frame_->AddCloseListener(&listener);
    GetParam().act(this, driver_, Window());
    Pump();
    EXPECT_EQ(calls, std::vector<std::string>{"frame"});
    // The close was the listeners' to act on: the window stays.
    EXPECT_TRUE(driver_->State(Window()->GetRootControlPtr()).visible);
    frame_->RemoveCloseListener(&listener);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MainFrameCloseTest,
    ::testing::Values(
        ClosePath{"close_button",
                  [](MainFrameTest*, ILayoutDriver* d, IUIWindow* w) {
                      d->Click(d->Find(w, u"A_Close_Btn"));
                  }},
        ClosePath{"quit_button",
                  [](MainFrameTest*, ILayoutDriver* d, IUIWindow* w) {
                      d->Click(d->Find(w, u"Button_OK"));
                  }},
        ClosePath{"window_close", [](MainFrameTest*, ILayoutDriver* d, IUIWindow* w) { d->Close(w); }},
        ClosePath{"wm_close",
                  [](MainFrameTest*, ILayoutDriver* d, IUIWindow* w) {
                      d->Post(w, plat::WM_CLOSE, 0, 0);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The window's close by each cause, as the engine reports it: the window's own close, its
// close button and the driver ask to quit; Escape does not (no key ends the launcher). The
// window stays either way: quitting is the listeners' to do.
struct CauseCase {
    const char* name;
    std::int32_t cause;
    bool asksToQuit;
};
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class MainFrameCloseCauseTest : public MainFrameTest,
                                public ::testing::WithParamInterface<CauseCase> {};

TEST_P(MainFrameCloseCauseTest, OnlyTheWindowsOwnClosesAskToQuit) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    std::vector<std::string> calls;
    RecordingListener listener(&calls, "frame");
    frame_->AddCloseListener(&listener);
    IUIControl* main = Find(u"MainDlg_Login");
    ASSERT_NE(main, nullptr);
    CPropertySetPtr args;
    ASSERT_NE(args.Get(), nullptr);
    args->SetInt(UIK_EVENT, EI_DIALOG_CLOSE);
    args->SetInt(UIK_CLOSE_CAUSE, GetParam().cause);
    Window()->DeliverEvent(main->GetControlId(), args.Get());
    Pump();
    EXPECT_EQ(calls.size(), GetParam().asksToQuit ? 1u : 0u);
    EXPECT_EQ(args->GetInt(UIK_CLOSE_VETO, 0), 1) << "the engine would hide the window";
    EXPECT_TRUE(driver_->State(Window()->GetRootControlPtr()).visible);
    frame_->RemoveCloseListener(&listener);
}

INSTANTIATE_TEST_SUITE_P(Causes, MainFrameCloseCauseTest,
                         ::testing::Values(CauseCase{"escape", UICC_ESCAPE, false},
                                           CauseCase{"window", UICC_WINDOW, true},
                                           CauseCase{"close_button", UICC_CLOSE_BUTTON, true},
                                           CauseCase{"driver", UICC_DRIVER, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A dialog inside the main window closes alone: its close is no request to quit.
TEST_F(MainFrameTest, ADialogInsideTheWindowClosesWithoutTheListeners) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    std::vector<std::string> calls;
    RecordingListener listener(&calls, "frame");
    frame_->AddCloseListener(&listener);
    const std::int32_t dialog = Window()->LoadSubLayout(
        Window()->GetRootControlPtr()->GetControlId(), u"Dlg_AutoLogin.tpf/VabelUILayout/UIObject", 1);
    ASSERT_NE(dialog, 0);
    Window()->GetControl(dialog)->Show(1);
    ASSERT_TRUE(driver_->PressKey(Find(u"ListBox_KXLogin"), 27));
    Pump();
    EXPECT_TRUE(calls.empty()) << "the window's close listeners ran for an inner dialog";
    EXPECT_FALSE(StateOf(u"Dlg_AutoLogin").visible);
    EXPECT_TRUE(driver_->State(Window()->GetRootControlPtr()).visible);
    frame_->RemoveCloseListener(&listener);
}

TEST_F(MainFrameTest, ListenersMayAddAndRemoveListenersWhileTheyRun) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    std::vector<std::string> calls;
    RecordingListener older(&calls, "older"), newer(&calls, "newer"), added(&calls, "added");
    frame_->AddCloseListener(&older);
    frame_->AddCloseListener(&newer);
    // The newest removes itself and the older one, and adds another.
    newer.then = [&] {
        frame_->RemoveCloseListener(&newer);
        frame_->RemoveCloseListener(&older);
        frame_->AddCloseListener(&added);
    };
    frame_->RunCloseListeners();
    EXPECT_EQ(calls, std::vector<std::string>{"newer"});
    calls.clear();
    frame_->RunCloseListeners();
    EXPECT_EQ(calls, std::vector<std::string>{"added"});
    // Removing an unknown listener changes nothing.
    frame_->RemoveCloseListener(&older);
    EXPECT_EQ(frame_->CloseListenerCount(), 1u);
    frame_->RemoveCloseListener(&added);
}

TEST_F(MainFrameTest, RolePictureWithoutLoginQIsTheFirstAndNothingIsWritten) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    EXPECT_EQ(StateOf(u"Role_container").background,
              u"ONEIMAGE:role\\charactor_0.png;Tile;null;Tile;null;");
    EXPECT_FALSE(std::filesystem::exists(Root() + "/client/config/LoginQ.dat"));
}

TEST_F(MainFrameTest, RolePictureAdvancesPerRunAndWrapsInLoginQ) {
    WriteFile("config/LoginQ.dat", "[RolePic]\r\nIndex=0\r\n[Other]\r\nKeep=yes\r\n");
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    EXPECT_EQ(StateOf(u"Role_container").background,
              u"ONEIMAGE:role\\charactor_1.png;Tile;null;Tile;null;");
    const std::u16string file = u"C:\\client\\config\\LoginQ.dat";
    EXPECT_EQ(plat::GetPrivateProfileInt(u"RolePic", u"Index", 9, file.c_str()), 1u);
    // The file after the run: the index moved on, the rest is kept.
    std::ifstream in(Root() + "/client/config/LoginQ.dat", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Keep=yes"), std::string::npos);
    // charactor_2.png is missing: the next start wraps to 0.
    EXPECT_EQ(frame_->NextRolePictureIndex(), 0u);
    EXPECT_EQ(frame_->NextRolePictureIndex(), 1u);
    EXPECT_EQ(plat::GetPrivateProfileInt(u"RolePic", u"Index", 9, file.c_str()), 1u);
}

TEST_F(MainFrameTest, VersionLabels) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->SetVersionText(u"1.0.3");
    EXPECT_EQ(StateOf(u"A_Version_Sta").text, u"1.0.3");
    frame_->SetHighVersionText(u"2.0.1", false);
    EXPECT_EQ(StateOf(u"A_Version_HighSta").text, u"2.0.1");
    EXPECT_EQ(StateOf(u"A_Version_Sta").text, u"1.0.3");
    frame_->SetHighVersionText(u"2.0.2", true);
    EXPECT_EQ(StateOf(u"A_Version_HighSta").text, u"2.0.2");
    EXPECT_EQ(StateOf(u"A_Version_Sta").text, u"2.0.2");
    // Too long, empty or null: the labels keep what they show.
    const std::u16string longText(260, u'9');
    frame_->SetVersionText(longText.c_str());
    frame_->SetVersionText(u"");
    frame_->SetVersionText(nullptr);
    EXPECT_EQ(StateOf(u"A_Version_Sta").text, u"2.0.2");

    // Slot 26 by position, as a caller built from the design passes its bool: one byte, the
    // rest of the register as it happens to be.
    auto* frame = static_cast<IMainFrame*>(frame_.get());
    CallSlot<void>(frame, 26, static_cast<const char16_t*>(u"3.0.1"), std::uint64_t{0xABCD00});
    EXPECT_EQ(StateOf(u"A_Version_HighSta").text, u"3.0.1");
    EXPECT_EQ(StateOf(u"A_Version_Sta").text, u"2.0.2") << "false with garbage above";
    CallSlot<void>(frame, 26, static_cast<const char16_t*>(u"3.0.2"), std::uint64_t{0xABCD01});
    EXPECT_EQ(StateOf(u"A_Version_Sta").text, u"3.0.2");
}

// With the sample client's media: the picture shows the movie's frame too.
TEST_F(MainFrameMediaTest, PictureShowsTheVersionLabel) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm launcher", 1), 1);
    frame_->ShowMainWindow(1);
    frame_->SetVersionText(u"Version 1.0.3");
    for (int i = 0; i < 5; ++i) Tick(100);
    const CMainFrameMedia& media = frame_->Media();
    ASSERT_GT(media.FramesShown(), 0);
    const std::string path = std::string(KDRM_TEST_BINARY_DIR) + "/main_frame.png";
    ASSERT_TRUE(driver_->SavePicture(Window(), path));

    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 760);
    EXPECT_EQ(cairo_image_surface_get_height(png), 480);
    // Dark ink inside the label's rectangle: its text is drawn.
    const plat::RECT r = StateOf(u"A_Version_Sta").layout_rect;
    const unsigned char* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    int ink = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            const std::uint32_t px =
                *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            if (((px >> 16) & 0xFF) < 0x80 && ((px >> 8) & 0xFF) < 0x80 && (px & 0xFF) < 0x80) {
                ++ink;
            }
        }
    }
    // The role picture (a red figure) fills its container.
    const plat::RECT role = StateOf(u"Role_container").layout_rect;
    int red = 0;
    for (int y = role.top; y < role.bottom; ++y) {
        for (int x = role.left; x < role.right; ++x) {
            const std::uint32_t px =
                *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            if (((px >> 16) & 0xFF) > 0x90 && ((px >> 8) & 0xFF) < 0x60 && (px & 0xFF) < 0x60) {
                ++red;
            }
        }
    }
    // The movie's last frame fills "Container_Flash", pixel for pixel as read.
    const plat::RECT movie = StateOf(u"Container_Flash").layout_rect;
    const int width = movie.right - movie.left;
    const int height = movie.bottom - movie.top;
    ASSERT_EQ(width, 180);
    ASSERT_EQ(height, 110);
    const std::uint8_t* frame = media.FrameBuffer();
    ASSERT_NE(frame, nullptr);
    int same = 0, lit = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = data + (movie.top + y) * stride + (movie.left + x) * 4;
            const std::uint8_t* f = frame + (y * width + x) * 4;
            const auto near = [](int a, int b) { return a - b <= 2 && b - a <= 2; };
            if (near(p[0], f[0]) && near(p[1], f[1]) && near(p[2], f[2])) ++same;
            if (f[1] > 16) ++lit;
        }
    }
    cairo_surface_destroy(png);
    EXPECT_GT(ink, 20);
    EXPECT_GT(red, 1000);
    EXPECT_GT(lit, width * height / 4) << "the movie's picture, not black";
    EXPECT_GT(same, width * height * 9 / 10);
    EXPECT_NE(driver_->Dump(Window()).find("Version 1.0.3"), std::string::npos);
}

TEST(MainFrameRefresh, AddressGetsOneFreshVersionParameter) {
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"http://h/p", u"http://h/p?v=7"},
        {u"http://h/p?a=1", u"http://h/p?a=1&v=7"},
        {u"http://h/p?v=12&a=1", u"http://h/p?v=7&a=1"},
        {u"http://h/p?a=1&v=12", u"http://h/p?a=1&v=7"},
        {u"http://h/p?av=1", u"http://h/p?av=1&v=7"},
        {u"http://h/p?", u"http://h/p?v=7"},
        {u"http://h/p#top", u"http://h/p?v=7#top"},
        {u"", u"?v=7"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(MainFrameRefreshAddress(c.in, 7)), U8(c.out)) << U8(c.in);
}

TEST_F(MainFrameTest, WebPageAddressRefreshAndSavedState) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    plat::RECT rect{1, 2, 3, 4};
    char16_t url[64] = u"untouched";
    EXPECT_EQ(frame_->GetWebDialogState(&rect, url, 64), 1);  // nothing saved yet: empty
    EXPECT_EQ(rect.right, 0);
    EXPECT_EQ(url[0], u'\0');

    frame_->SetControlUrl(u"http://news.example/list?page=2", u"WebBrowser");
    EXPECT_EQ(StateOf(u"WebBrowser").url, u"http://news.example/list?page=2");
    frame_->RefreshBrowser(u"WebBrowser");
    frame_->RefreshBrowser(u"WebBrowser");
    const std::string shown = U8(StateOf(u"WebBrowser").url);
    const std::string prefix = "http://news.example/list?page=2&v=";
    ASSERT_EQ(shown.compare(0, prefix.size(), prefix), 0) << shown;
    const std::string number = shown.substr(prefix.size());
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << shown;

    frame_->SaveWebDialogState();
    ASSERT_EQ(frame_->GetWebDialogState(&rect, url, 64), 1);
    EXPECT_EQ(std::u16string(url), StateOf(u"WebBrowser").url);
    EXPECT_EQ(rect.right - rect.left, 556);
    EXPECT_EQ(frame_->GetWebDialogState(&rect, url, 10), 0);  // does not fit
    // The web page sits over its container.
    EXPECT_EQ(StateOf(u"WebDlg").screen_rect.left, StateOf(u"B1_Container").screen_rect.left);
    EXPECT_EQ(StateOf(u"WebDlg").screen_rect.top, StateOf(u"B1_Container").screen_rect.top);
}

TEST_F(MainFrameTest, MinimiseRestoreAndTrayDoubleClick) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    ASSERT_TRUE(driver_->Click(Find(u"A_Min_Btn")));
    EXPECT_EQ(frame_->IsMinimized(), 1);
    EXPECT_TRUE(plat::IsIconic(frame_->MainWindow()));
    // Another instance asks to restore it.
    ASSERT_TRUE(plat::PostMessage(frame_->MainWindow(), UM_RESTORE_MAINFRAME, 0, 0));
    Pump();
    EXPECT_EQ(frame_->IsMinimized(), 0);
    EXPECT_FALSE(plat::IsIconic(frame_->MainWindow()));
    // With the launcher in the foreground a double click minimises it; else it restores it.
    plat::SetForegroundWindow(frame_->MainWindow());
    ASSERT_TRUE(driver_->Tray(0, TrayInput::kDoubleClick));
    EXPECT_EQ(frame_->IsMinimized(), 1);
    ASSERT_TRUE(driver_->Tray(0, TrayInput::kClick));  // a single click only logs
    EXPECT_EQ(frame_->IsMinimized(), 1);
    EXPECT_NE(Logged().find("OnTrayClick"), std::string::npos);
}

TEST_F(MainFrameTest, HideShowAndBringToFront) {
    EXPECT_EQ(frame_->BringToFront(), 0);  // no window yet
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 0), 1);
    EXPECT_FALSE(driver_->State(Window()->GetRootControlPtr()).visible);  // built hidden
    frame_->ShowMainWindow(1);
    EXPECT_EQ(frame_->IsShown(), 1);
    EXPECT_TRUE(plat::IsWindowVisible(frame_->MainWindow()));
    frame_->HideMainWindow();
    EXPECT_EQ(frame_->IsShown(), 0);
    EXPECT_FALSE(driver_->State(Window()->GetRootControlPtr()).visible);
    // A minimised window comes back in front.
    frame_->ShowMainWindow(1);
    frame_->ShowMainWindow(0);
    EXPECT_TRUE(plat::IsIconic(frame_->MainWindow()));
    EXPECT_NE(frame_->BringToFront(), 0);
    EXPECT_FALSE(plat::IsIconic(frame_->MainWindow()));
    EXPECT_EQ(plat::GetForegroundWindow(), frame_->MainWindow());
    EXPECT_EQ(frame_->BringWindowToFront(0x7FFFFFF0u), 0);
}

TEST_F(MainFrameTest, NavigationCloseButtonAndNamedControls) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->EnableNavigation(0);
    EXPECT_FALSE(StateOf(u"A_Navigation_Home").enabled);
    EXPECT_FALSE(StateOf(u"A_Navigation_Forum").enabled);
    frame_->EnableNavigation(1);
    EXPECT_TRUE(StateOf(u"A_Navigation_News").enabled);
    frame_->EnableCloseButton(0);
    EXPECT_FALSE(StateOf(u"A_Close_Btn").enabled);
    frame_->EnableControl(u"C1_Proxy_Btn_main", 0);
    EXPECT_FALSE(StateOf(u"C1_Proxy_Btn_main").shown);
    frame_->PlaceControl(10, 20, 110, 60, u"MainDlg_Container");
    const ControlState placed = StateOf(u"MainDlg_Container");
    EXPECT_EQ(placed.layout_rect.left, 10);
    EXPECT_EQ(placed.layout_rect.bottom, 60);
    frame_->WatchControl(driver_->State(Find(u"WebBrowser")).id);
    EXPECT_EQ(frame_->GetWatchFlag(), 0);
    ASSERT_TRUE(driver_->FireWatched(Find(u"WebBrowser")));
    EXPECT_EQ(frame_->GetWatchFlag(), 1);
}

TEST_F(MainFrameTest, ProxyButtonOpensTheProxyDialog) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->SetApplication(nullptr);
    frame_->ShowMainWindow(1);
    int opened = 0;
    driver_->SetModalHook([&](IUIWindow* w, IUIControl*) {
        if (driver_->Find(w, u"Dlg_Type_Combo") == nullptr) return;
        ++opened;
        driver_->Click(driver_->Find(w, u"Dlg_ProxySetting_Cancel_Btn"));
    });
    ASSERT_TRUE(driver_->Click(Find(u"C1_Proxy_Btn_main")));
    EXPECT_EQ(opened, 1);
    const auto records = driver_->ModalRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(U8(records.back().layout), "Dlg_ProxySetting.tpf");
    EXPECT_FALSE(records.back().failed);
}

// The proxy dialog opens at the same place each time, at its layout's size, centred on the
// main window (its owner); a test of the proxy that fails places it there again.
TEST_F(MainFrameTest, TheProxyDialogOpensCentredOnTheWindowEachTime) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    kdrm_test::FakeApplication app;
    frame_->SetApplication(&app);
    frame_->ShowMainWindow(1);
    std::vector<plat::RECT> places;
    driver_->SetModalHook([&](IUIWindow* w, IUIControl* dialog) {
        if (driver_->Find(w, u"Dlg_Type_Combo") == nullptr) return;
        places.push_back(driver_->State(dialog).screen_rect);
        driver_->Click(driver_->Find(w, u"Dlg_ProxySetting_Cancel_Btn"));
    });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(driver_->Click(Find(u"C1_Proxy_Btn_main")));
    ASSERT_EQ(places.size(), 3u);
    plat::RECT main{};
    ASSERT_TRUE(plat::GetWindowRect(frame_->MainWindow(), &main));
    for (const plat::RECT& r : places) {
        EXPECT_EQ(r.right - r.left, 360);
        EXPECT_EQ(r.bottom - r.top, 300);
        EXPECT_EQ(r.left, places[0].left) << "the dialog moved between openings";
        EXPECT_EQ(r.top, places[0].top);
        EXPECT_NEAR((r.left + r.right) / 2, (main.left + main.right) / 2, 1);
        EXPECT_NEAR((r.top + r.bottom) / 2, (main.top + main.bottom) / 2, 1);
    }
    driver_->SetModalHook(nullptr);
    frame_->SetApplication(nullptr);
}

TEST_F(MainFrameTest, MusicDisabledInTheSettingsChecksTheStopBox) {
    {
        TVabelPtr<ISettingsStore> store(nullptr, CID_SETTINGS_STORE);
        ASSERT_NE(store.Get(), nullptr);
        store->Initialize(u"C:\\client\\config");
        store->SetMusicEnabled(0);
    }
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    EXPECT_EQ(StateOf(u"C1_Main_StopMusic").checked, 1);
    EXPECT_EQ(frame_->MediaPlaying(), 0);
    // Unchecking it plays; a box is checked exactly when nothing plays.
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_Main_StopMusic"), false));
    EXPECT_EQ(frame_->MediaPlaying(), 1);
    EXPECT_EQ(StateOf(u"C1_Main_StopMusic").checked, 0);
    frame_->Uninitialize();
    TVabelPtr<ISettingsStore> store(nullptr, CID_SETTINGS_STORE);
    store->Initialize(u"C:\\client\\config");
    EXPECT_EQ(store->GetMusicEnabled(), 1);
}

}  // namespace
}  // namespace main_frame_test

namespace main_frame_test {
namespace {

// The login panel's account box and its delete button in the main window, with the login
// window's part played by LoginStandIn.
class MainFrameRoleTest : public MainFrameTest {
protected:
    void SetUpRoles() {
        ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
        frame_->ShowMainWindow(1);
        ASSERT_NO_FATAL_FAILURE(roles_.Graft(driver_, frame_.get(), {u"alice", u"bob", u"carol"}));
        combo_ = roles_.combo;
        view_ = roles_.view;
        home_ = roles_.home;
        driver_->SetModalHook([this](IUIWindow* box, IUIControl*) {
            IUIControl* text = driver_->Find(box, u"RichTextBox_Text");
            asked_.push_back(text != nullptr ? driver_->State(text).text : u"?");
            driver_->Click(driver_->Find(box, answer_));
        });
    }

    void TearDown() override {
        if (frame_ && Window() != nullptr) roles_.Ungraft();
        MainFrameTest::TearDown();
    }

    // Where the delete button stands: beside row `row` of the open list.
    plat::RECT BesideRow(std::int32_t row) {
        plat::RECT r{}, parent{};
        combo_->GetListControl()->GetItem(row)->GetRect(&r, UIR_SCREEN);
        view_->GetParent()->GetRect(&parent, UIR_SCREEN);
        plat::RECT at = home_;
        at.top = r.top - parent.top;
        at.bottom = at.top + (home_.bottom - home_.top);
        return at;
    }

    RolePanel roles_;
    IUIComboBox* combo_ = nullptr;
    IUIControl* view_ = nullptr;
    plat::RECT home_{};
    std::u16string answer_ = u"Button_Ok";
    std::vector<std::u16string> asked_;
};

// In the open list the delete button stands beside the row chosen there.
TEST_F(MainFrameRoleTest, SelectingARoleMovesTheViewBesideItsRow) {
    ASSERT_NO_FATAL_FAILURE(SetUpRoles());
    const plat::RECT before = driver_->State(view_).layout_rect;
    ASSERT_TRUE(driver_->DropDown(combo_));
    Pump();
    ASSERT_TRUE(driver_->Select(combo_, 2));
    plat::RECT row{}, parent{};
    combo_->GetListControl()->GetItem(2)->GetRect(&row, UIR_SCREEN);
    view_->GetParent()->GetRect(&parent, UIR_SCREEN);
    const ControlState moved = driver_->State(view_);
    EXPECT_EQ(moved.layout_rect.top, row.top - parent.top);
    EXPECT_EQ(moved.layout_rect.bottom - moved.layout_rect.top, before.bottom - before.top);
    EXPECT_EQ(moved.layout_rect.left, before.left);
    EXPECT_TRUE(moved.shown);
}

// The delete button shows exactly when it acts, and deletes what it stands beside: in the
// open list the row chosen there (by Up, Down or a click; none after a deletion, and a list
// opening, told with no row, chooses none); beside the closed box the saved account it shows
// (at the start too); else it is hidden.
TEST_F(MainFrameRoleTest, TheDeleteButtonShowsExactlyWhereItActs) {
    enum Step { kArrow, kDown, kEnter, kEscape, kType, kDelete };
    enum Where { kHidden, kHome, kBeside };
    struct Case {
        const char* what;
        const char16_t* start;  // the account the box shows when the window shows
        std::vector<Step> steps;
        const char16_t* typed;
        Where where;
        std::int32_t row;        // kBeside: the list's row
        const char16_t* offers;  // what a press of the button offers to delete
    };
    const Case cases[] = {
        {"a remembered account at the start", u"bob", {}, u"", kHome, 0, u"bob"},
        {"no account at the start", u"", {}, u"", kHidden, 0, nullptr},
        {"an account typed that is not saved", u"", {kType}, u"dave", kHidden, 0, nullptr},
        {"a saved account typed", u"", {kType}, u"Carol", kHome, 0, u"carol"},
        {"the list open, no row chosen", u"bob", {kArrow}, u"", kHidden, 0, nullptr},
        {"a row chosen with Down", u"bob", {kArrow, kDown}, u"", kBeside, 0, u"alice"},
        {"the list closed with Enter", u"", {kArrow, kDown, kDown, kEnter}, u"", kHome, 0,
         u"bob"},
        {"the list closed with Escape", u"carol", {kArrow, kDown, kEscape}, u"", kHome, 0,
         u"carol"},
        {"after a deletion", u"", {kArrow, kDown, kEnter, kDelete}, u"", kHidden, 0, nullptr},
        {"after a deletion the list opened", u"", {kArrow, kDown, kEnter, kDelete, kArrow}, u"",
         kHidden, 0, nullptr},
        {"after a deletion the list opened and closed", u"",
         {kArrow, kDown, kEnter, kDelete, kArrow, kArrow}, u"", kHidden, 0, nullptr},
        {"after a deletion a row chosen again", u"",
         {kArrow, kDown, kEnter, kDelete, kArrow, kDown, kDown}, u"", kBeside, 1, u"carol"},
    };
    ASSERT_NO_FATAL_FAILURE(SetUpRoles());
    IUIControl* list = combo_->GetListControl();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The login window fills the box, then shows the window.
        if (driver_->State(list).shown) ASSERT_TRUE(driver_->DropDown(combo_));
        Pump();
        combo_->RemoveAllItems();
        for (const char16_t* account : {u"alice", u"bob", u"carol"}) combo_->AddItem(account);
        combo_->SetText(c.start);
        frame_->ShowMainWindow(1);
        Pump();
        for (Step step : c.steps) {
            switch (step) {
                case kArrow: ASSERT_TRUE(driver_->DropDown(combo_)); break;
                case kDown: ASSERT_TRUE(driver_->PressKey(combo_, 0x28)); break;
                case kEnter: ASSERT_TRUE(driver_->PressKey(combo_, 13)); break;
                case kEscape: ASSERT_TRUE(driver_->PressKey(combo_, 27)); break;
                case kType: ASSERT_TRUE(driver_->Type(combo_, c.typed)); break;
                case kDelete:
                    answer_ = u"Button_Ok";
                    ASSERT_TRUE(driver_->Click(view_));
                    break;
            }
            Pump();
        }
        const ControlState button = driver_->State(view_);
        EXPECT_EQ(button.shown, c.where != kHidden);
        if (c.where == kHome) {
            EXPECT_EQ(button.layout_rect.top, home_.top) << "not beside the box";
            EXPECT_EQ(button.layout_rect.left, home_.left);
        } else if (c.where == kBeside) {
            EXPECT_EQ(button.layout_rect.top, BesideRow(c.row).top) << "not beside the row";
        }
        // A press offers the account it stands for, and nothing while it is hidden.
        asked_.clear();
        answer_ = u"Button_Cancel";
        if (button.shown) {
            ASSERT_TRUE(driver_->Click(view_));
        } else {
            char16_t removed[260] = {};
            EXPECT_EQ(frame_->RemoveSelectedRole(removed), 0);
        }
        Pump();
        if (c.offers == nullptr) {
            EXPECT_TRUE(asked_.empty()) << "offered " << U8(asked_.front());
        } else {
            EXPECT_EQ(asked_.size(), 1u) << "offers nothing";
            if (!asked_.empty()) {
                EXPECT_NE(asked_[0].find(u"Delete " + std::u16string(c.offers) + u"?"),
                          std::u16string::npos)
                    << U8(asked_[0]);
            }
        }
    }
}

TEST_F(MainFrameRoleTest, RemovingTheSelectedRoleAsksFirst) {
    ASSERT_NO_FATAL_FAILURE(SetUpRoles());
    ASSERT_TRUE(driver_->Select(combo_, 1));
    char16_t removed[260] = u"unchanged";
    // Cancelled: nothing goes, the box still gets the focus.
    answer_ = u"Button_Cancel";
    EXPECT_EQ(frame_->RemoveSelectedRole(removed), 0);
    EXPECT_EQ(std::u16string(removed), u"unchanged");
    EXPECT_EQ(combo_->GetItemCount(), 3);
    EXPECT_TRUE(driver_->State(combo_).focused);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].find(u"Delete bob?"), std::u16string::npos);
    // Confirmed: the role leaves the box (its text too, as it was showing it).
    answer_ = u"Button_Ok";
    EXPECT_EQ(frame_->RemoveSelectedRole(removed), 1);
    EXPECT_EQ(std::u16string(removed), u"bob");
    EXPECT_EQ(combo_->GetItemCount(), 2);
    char16_t text[64] = {};
    combo_->CopyText(text, 64);
    EXPECT_EQ(std::u16string(text), u"");
    EXPECT_EQ(frame_->RemoveSelectedRole(nullptr), 0);
}

// Only a row the player chose is offered for deletion, and after a deletion the "×" stays
// hidden (the login window hides it) until a row is chosen again, whatever the list does
// meanwhile: neither an empty name nor the account that moved up into the deleted row.
TEST_F(MainFrameRoleTest, NothingIsOfferedUntilARowIsChosen) {
    ASSERT_NO_FATAL_FAILURE(SetUpRoles());
    char16_t removed[260] = u"unchanged";
    EXPECT_EQ(frame_->RemoveSelectedRole(removed), 0);
    EXPECT_TRUE(asked_.empty()) << "offered without a chosen row";
    EXPECT_TRUE(driver_->State(combo_).focused);

    ASSERT_TRUE(driver_->Select(combo_, 0));
    EXPECT_EQ(frame_->RemoveSelectedRole(removed), 1);
    EXPECT_EQ(std::u16string(removed), u"alice");
    view_->Show(0);
    // The list opens and closes with no row chosen.
    ASSERT_TRUE(driver_->DropDown(combo_));
    Pump();
    ASSERT_TRUE(driver_->DropDown(combo_));
    Pump();
    EXPECT_FALSE(driver_->State(combo_->GetListControl()).shown);
    EXPECT_FALSE(driver_->State(view_).shown) << "the delete button came back with no row chosen";
    EXPECT_EQ(frame_->RemoveSelectedRole(removed), 0);
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_EQ(combo_->GetItemCount(), 2);

    // A row chosen again: the "×" is back and that row is offered.
    ASSERT_TRUE(driver_->Select(combo_, 1));
    EXPECT_TRUE(driver_->State(view_).shown);
    EXPECT_EQ(frame_->RemoveSelectedRole(removed), 1);
    EXPECT_EQ(std::u16string(removed), u"carol");
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_NE(asked_[1].find(u"Delete carol?"), std::u16string::npos);
}

// Puts a copy of an object's table in place, with one slot replaced, for the life of the
// patch: the first `slots` entries and the two before them (offset and type information).
class SlotPatch {
public:
    SlotPatch(void* object, int slots, int slot, void* function)
        : m_object(static_cast<void***>(object)), m_original(*m_object) {
        m_table.assign(m_original - 2, m_original + slots);
        m_table[static_cast<std::size_t>(slot) + 2] = function;
        *m_object = m_table.data() + 2;
    }
    ~SlotPatch() { *m_object = m_original; }
    SlotPatch(const SlotPatch&) = delete;
    SlotPatch& operator=(const SlotPatch&) = delete;

private:
    void*** m_object;
    void** m_original;
    std::vector<void*> m_table;
};

int g_comboSlot75Calls = 0;

std::int32_t NotTheRowsText(void*, std::int32_t, char16_t* buffer, std::int32_t count) {
    ++g_comboSlot75Calls;
    const std::u16string text = u"not a row";
    if (buffer == nullptr || count <= static_cast<std::int32_t>(text.size())) return 0;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return static_cast<std::int32_t>(text.size());
}

// The row's text is read through the combo's list, whose slot 75 copies an item; slot 75 of
// the combo itself is not one the layout engine's contract gives it.
TEST_F(MainFrameRoleTest, TheRowsTextIsReadThroughTheList) {
    ASSERT_NO_FATAL_FAILURE(SetUpRoles());
    ASSERT_TRUE(driver_->Select(combo_, 2));
    char16_t removed[260] = {};
    g_comboSlot75Calls = 0;
    {
        // The combo's table up to GetListControl (84), its slot 75 answering something else.
        SlotPatch patch(combo_, 85, 75, reinterpret_cast<void*>(&NotTheRowsText));
        EXPECT_EQ(frame_->RemoveSelectedRole(removed), 1);
    }
    EXPECT_EQ(g_comboSlot75Calls, 0);
    EXPECT_EQ(std::u16string(removed), u"carol");
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].find(u"Delete carol?"), std::u16string::npos);
    EXPECT_EQ(combo_->GetItemCount(), 2);
}

}  // namespace
}  // namespace main_frame_test
