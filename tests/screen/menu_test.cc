// Pop-up menus on a real X server: the platform's TrackPopupMenu shows a frameless window that
// holds the pointer, a click on an item picks it, a click beside it or Escape dismisses it,
// and grayed items and separators are never picked.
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

}  // namespace
}  // namespace screen_test
