// Pop-up menus and the tray icon on a real X server: the platform's TrackPopupMenu shows a
// frameless window that holds the pointer, a click on an item picks it, a click beside it or
// Escape dismisses it, and grayed items and separators are never picked; without a system
// tray the tray icon is a small window in the bottom right corner that takes clicks.
#include "app/tray_icon.h"
#include "counting_tray_sink.h"
#include "framework/event_source.h"
#include "plat/menu.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

class Menu : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (HasFatalFailure()) return;
        WriteLayout("main.tpf", layout_test::kMainLayout);
        main_ = Load(u"main.tpf");
        ShowAndWait(main_);  // the screen's menu hook comes with the first window shown
        menu_ = plat::CreatePopupMenu();
        plat::AppendMenu(menu_, plat::MF_STRING, 1, u"Open");
        plat::AppendMenu(menu_, plat::MF_SEPARATOR, 0, nullptr);
        plat::AppendMenu(menu_, plat::MF_STRING | plat::MF_GRAYED, 2, u"Disabled");
        plat::AppendMenu(menu_, plat::MF_STRING, 3, u"\u9000\u51FA Exit");
    }

    void TearDown() override {
        plat::DestroyMenu(menu_);
        ScreenTest::TearDown();
    }

    // Shows the menu at 300,200 while xdotool does `input` (absolute screen points; rows of
    // 22 from 302, the separator 8 high: Open 302-323, Disabled 332-353, Exit 354-375).
    int Track(std::vector<std::string> input) {
        input.insert(input.begin(), {"sleep", "0.5"});
        Xdotool run(input);
        const int picked = plat::TrackPopupMenu(menu_, plat::TPM_RETURNCMD, 300, 300, 0,
                                                main_->GetRootControlPtr()->GetWindowHandle(),
                                                nullptr);
        PumpUntil([&] { return run.Done(); });
        return picked;
    }

    IUIWindow* main_ = nullptr;
    plat::HMENU menu_ = nullptr;
};

TEST_F(Menu, AClickOnAnItemPicksIt) {
    EXPECT_EQ(Track({"mousemove", "340", "365", "click", "1"}), 3);
    EXPECT_EQ(Track({"mousemove", "340", "310", "click", "1"}), 1);
}

TEST_F(Menu, AClickBesideOrEscapeDismissesAndGrayedItemsAreNotPicked) {
    struct Case {
        const char* what;
        std::vector<std::string> input;
    };
    const Case cases[] = {
        {"beside", {"mousemove", "800", "800", "click", "1"}},
        {"escape", {"mousemove", "340", "310", "key", "Escape"}},
        {"grayed", {"mousemove", "340", "340", "click", "1", "sleep", "0.3", "key", "Escape"}},
        {"separator", {"mousemove", "340", "327", "click", "1", "sleep", "0.3", "key", "Escape"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Track(c.input), 0) << c.what;
    // Arrows and Enter pick too: down from nothing is Open, down again skips to Exit.
    EXPECT_EQ(Track({"mousemove", "800", "100", "key", "Down", "key", "Down", "key", "Return"}), 3);
}

using TraySink = kdrm_test::CountingTraySink;

TEST_F(Menu, WithoutASystemTrayTheIconIsASmallWindowInTheCornerThatTakesClicks) {
    auto create = reinterpret_cast<PFN_CreateComponent>(
        plat::GetProcAddress(layout_test::EngineModule(), "CreateComponent"));
    auto* tray = static_cast<ITrayIcon*>(create(CID_TRAY_ICON, 0));
    ASSERT_NE(tray, nullptr);
    TraySink sink;
    EventSourceOf(tray)->Advise(&sink, 0);
    ASSERT_EQ(tray->Create(), 1);
    tray->SetIcon(u"Kdrm launcher", nullptr);
    ASSERT_EQ(tray->Show(), 1);
    // The icon's window: the newest one titled as its tip.
    const plat::HWND hwnd = plat::FindWindow(u"VabelUITray", u"Kdrm launcher");
    const std::uint32_t xid = plat::ScreenWindowId(hwnd);
    ASSERT_NE(xid, 0u);
    EXPECT_TRUE(PumpUntil([&] { return x_->Viewable(xid); }));
    EXPECT_TRUE(PumpUntil([&] {
        const XGeometry g = x_->Geometry(xid);
        return g.x == 1600 - 24 - 8 && g.y == 1200 - 24 - 8 && g.width == 24;
    }));
    {
        const XGeometry g = x_->Geometry(xid);
        Xdotool clicks({"mousemove", std::to_string(g.x + 12), std::to_string(g.y + 12), "click", "3",
                        "sleep", "0.8", "click", "--repeat", "2", "--delay", "100", "1"});
        EXPECT_TRUE(PumpUntil([&] { return clicks.Done() && sink.doubles == 1; }));
    }
    EXPECT_EQ(sink.right, 1);
    EXPECT_EQ(sink.clicks, 1);  // the first of the two, then the double click
    EXPECT_EQ(tray->Remove(), 1);
    EXPECT_EQ(plat::ScreenWindowId(hwnd), 0u);
    EXPECT_TRUE(PumpUntil([&] { return !x_->Viewable(xid); }));
    EventSourceOf(tray)->Unadvise(&sink);
    tray->Release(1);
}

}  // namespace
}  // namespace screen_test
