// Pop-up menus: building them, the hook that picks an item, and how a pick reaches the owner.
#include <gtest/gtest.h>

#include "plat/error.h"
#include "plat/menu.h"
#include "plat/message.h"
#include "plat/window.h"

namespace {

// Each test gets an owner window under HWND_MESSAGE and a three-item popup: "Quit" with id 1, a
// separator, and a grayed "Gray" with id 7.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner_ = plat::CreateWindowEx(0, u"static", u"menu owner", 0, 0, 0, 0, 0,
                                      plat::HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, 0u);
        menu_ = plat::CreatePopupMenu();
        ASSERT_NE(menu_, nullptr);
        ASSERT_TRUE(plat::AppendMenu(menu_, plat::MF_STRING, 1, u"Quit"));
        ASSERT_TRUE(plat::AppendMenu(menu_, plat::MF_SEPARATOR, 0, nullptr));
        ASSERT_TRUE(plat::AppendMenu(menu_, plat::MF_STRING | plat::MF_GRAYED, 7, u"Gray"));
    }
    void TearDown() override {
        // Cleared first, because hooks capture test locals by reference and must not outlive the
        // test.
        plat::SetPopupMenuHook(nullptr);
        // Skipped when a test has already destroyed the menu and set menu_ to null.
        if (menu_) plat::DestroyMenu(menu_);
        plat::DestroyWindow(owner_);
        // Drop what the tests left queued.
        plat::MSG m;
        // Removes queued messages of every window, so posts made by one test never reach the next.
        while (plat::PeekMessage(&m, 0, 0, 0, plat::PM_REMOVE)) {
        }
    }

    // The WM_COMMAND wParams queued for the owner.
    std::vector<plat::WPARAM> Commands() {
        std::vector<plat::WPARAM> out;
        plat::MSG m;
        // Removes only owner_'s messages, dropping every one that is not WM_COMMAND.
        while (plat::PeekMessage(&m, owner_, 0, 0, plat::PM_REMOVE)) {
            if (m.message == plat::WM_COMMAND) out.push_back(m.wParam);
        }
        return out;
    }

    plat::HWND owner_ = 0;
    plat::HMENU menu_ = nullptr;
};

TEST_F(MenuTest, ItemsAreKeptInOrder) {
    EXPECT_EQ(plat::GetMenuItemCount(menu_), 3);
    EXPECT_EQ(plat::GetMenuItemID(menu_, 0), 1u);
    // A separator and an index past the end both report 0xFFFFFFFF, which is -1.
    EXPECT_EQ(plat::GetMenuItemID(menu_, 1), 0xFFFFFFFFu);  // separator
    EXPECT_EQ(plat::GetMenuItemID(menu_, 2), 7u);
    EXPECT_EQ(plat::GetMenuItemID(menu_, 3), 0xFFFFFFFFu);
}

TEST_F(MenuTest, TheHookSeesTheMenuAndItsPickIsPostedAsACommand) {
    plat::PopupMenuRequest seen;
    plat::SetPopupMenuHook([&](const plat::PopupMenuRequest& r) {
        seen = r;
        return 1u;
    });
    // The hook picks 1, the Quit id. Without TPM_RETURNCMD the call returns nonzero and posts
    // WM_COMMAND 1 to the owner.
    EXPECT_NE(plat::TrackPopupMenu(menu_, plat::TPM_RIGHTALIGN | plat::TPM_BOTTOMALIGN, 30, 40, 0,
                                   owner_, nullptr),
              0);
    EXPECT_EQ(seen.menu, menu_);
    // The hook sees the two flags as they were passed, 0x28.
    EXPECT_EQ(seen.flags, 0x28u);
    EXPECT_EQ(seen.x, 30);
    EXPECT_EQ(seen.y, 40);
    EXPECT_EQ(seen.owner, owner_);
    // The hook gets all three items, the separator included.
    ASSERT_EQ(seen.items.size(), 3u);
    EXPECT_EQ(seen.items[0].text, u"Quit");
    EXPECT_EQ(Commands(), std::vector<plat::WPARAM>{1});
}

struct PickCase {
    const char* name;
    std::uint32_t pick;
    std::uint32_t flags;
    int result;
    std::vector<plat::WPARAM> posted;
};

class MenuPickTest : public MenuTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(MenuPickTest, Outcome) {
    const PickCase& c = GetParam();
    // The hook returns the case's pick, whatever the request holds.
    plat::SetPopupMenuHook([&](const plat::PopupMenuRequest&) { return c.pick; });
    EXPECT_EQ(plat::TrackPopupMenu(menu_, c.flags, 0, 0, 0, owner_, nullptr), c.result);
    EXPECT_EQ(Commands(), c.posted);
}

// Without TPM_RETURNCMD the result is nonzero whatever is picked; with it, the result is the
// picked id, or 0 when nothing is picked. A command is posted only for an enabled, known item when
// neither TPM_RETURNCMD nor TPM_NONOTIFY is set, so picks 0, 7 (grayed) and 99 post nothing.
INSTANTIATE_TEST_SUITE_P(
    Picks, MenuPickTest,
    ::testing::Values(PickCase{"dismissed", 0, 0, 1, {}},
                      PickCase{"grayed_item_is_no_pick", 7, 0, 1, {}},
                      PickCase{"unknown_command_is_no_pick", 99, 0, 1, {}},
                      PickCase{"return_command", 1, plat::TPM_RETURNCMD, 1, {}},
                      PickCase{"return_command_dismissed", 0, plat::TPM_RETURNCMD, 0, {}},
                      PickCase{"no_notify", 1, plat::TPM_NONOTIFY, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuTest, WithoutAHookTheMenuIsDismissed) {
    // Having no hook counts as a dismissal: 0 with TPM_RETURNCMD, nonzero without it, and no
    // command posted either way.
    EXPECT_EQ(plat::TrackPopupMenu(menu_, plat::TPM_RETURNCMD, 0, 0, 0, owner_, nullptr), 0);
    EXPECT_NE(plat::TrackPopupMenu(menu_, 0, 0, 0, 0, owner_, nullptr), 0);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(MenuTest, BadArgumentsAreRefused) {
    plat::SetLastError(0);
    // 0x12345670 names no window.
    EXPECT_EQ(plat::TrackPopupMenu(menu_, 0, 0, 0, 0, 0x12345670u, nullptr), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_WINDOW_HANDLE);
    // A nonzero fifth argument is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(plat::TrackPopupMenu(menu_, 0, 0, 0, 1, owner_, nullptr), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    // The unknown flag 0x4000 and an id above 0xFFFF are both refused.
    EXPECT_FALSE(plat::AppendMenu(menu_, 0x4000, 2, u"x"));
    EXPECT_FALSE(plat::AppendMenu(menu_, plat::MF_STRING, 0x10000, u"x"));

    ASSERT_TRUE(plat::DestroyMenu(menu_));
    const plat::HMENU gone = menu_;
    // Cleared so that TearDown does not destroy the menu a second time.
    menu_ = nullptr;
    EXPECT_FALSE(plat::DestroyMenu(gone));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_MENU_HANDLE);
    EXPECT_FALSE(plat::AppendMenu(gone, plat::MF_STRING, 1, u"x"));
    EXPECT_EQ(plat::GetMenuItemCount(gone), -1);
    EXPECT_EQ(plat::TrackPopupMenu(gone, 0, 0, 0, 0, owner_, nullptr), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_MENU_HANDLE);
    // A new menu never takes the value of a destroyed one.
    const plat::HMENU fresh = plat::CreatePopupMenu();
    EXPECT_NE(fresh, gone);
    plat::DestroyMenu(fresh);
}

TEST(CursorTest, PositionIsWhatWasSet) {
    plat::POINT p;
    // A null output pointer fails; the negative coordinate set next is kept as set, not clamped.
    EXPECT_FALSE(plat::GetCursorPos(nullptr));
    ASSERT_TRUE(plat::SetCursorPos(120, -5));
    ASSERT_TRUE(plat::GetCursorPos(&p));
    EXPECT_EQ(p.x, 120);
    EXPECT_EQ(p.y, -5);
}

}  // namespace
