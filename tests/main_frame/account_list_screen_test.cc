// The account list's delete button on a private Xvfb, played with XTEST input as a player's
// hand gives it (no window manager, the pointer parked away before each key): the list opened
// from its arrow, Down pressed to a row. The screen shows the × beside that row whole, as it
// shows it beside the closed box, and a click on it deletes that row and reaches no other
// control (the password row's keyboard button, the agreement's link).

#include "framework/event_source.h"
#include "layout_fixture.h"
#include "main_frame_screen_fixture.h"
#include "role_panel.h"

namespace main_frame_test {
namespace {

struct ListCase {
    const char* name;
    std::vector<const char16_t*> accounts;
    int row;
};
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class AccountListOnScreen : public MainFrameOnScreen,
                            public ::testing::WithParamInterface<ListCase> {
protected:
    void TearDown() override {
        if (frame_ && Window() != nullptr) roles_.Ungraft();
        MainFrameOnScreen::TearDown();
    }

    // The pixels of the window's rectangle `r` (the root's client terms) in a picture of the
    // window `width` pixels wide, as 0x00RRGGBB.
    static std::vector<std::uint32_t> Region(const std::vector<std::uint32_t>& pixels, int width,
                                             const plat::RECT& r) {
        std::vector<std::uint32_t> out;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * width + x;
                out.push_back(at < pixels.size() ? pixels[at] & 0xFFFFFFu : 0u);
            }
        }
        return out;
    }

    // The button's rectangle in the root's client terms.
    plat::RECT ButtonRect() {
        const plat::RECT root = driver_->State(Window()->GetRootControlPtr()).screen_rect;
        const plat::RECT r = driver_->State(roles_.view).screen_rect;
        return plat::RECT{r.left - root.left, r.top - root.top, r.right - root.left,
                          r.bottom - root.top};
    }

    static std::string At(int x, int y) {
        return "@" + std::to_string(x) + "," + std::to_string(y);
    }

    RolePanel roles_;
};

TEST_P(AccountListOnScreen, TheDeleteButtonBesideTheChosenRowIsSeenWholeAndDeletesIt) {
    const ListCase& c = GetParam();
    ASSERT_EQ(frame_->Initialize(u"Kdrm accounts", 1), 1);
    frame_->ShowMainWindow(1);
    ASSERT_NO_FATAL_FAILURE(roles_.Graft(driver_, frame_.get(), c.accounts));
    std::vector<std::u16string> rows(c.accounts.begin(), c.accounts.end());
    // The box shows the first account: the × beside it, as the reference of it drawn whole.
    roles_.combo->SetText(rows[0].c_str());
    frame_->ShowMainWindow(1);
    Pump();
    ASSERT_TRUE(driver_->State(roles_.view).visible);
    const std::string picture = Root() + "/accounts.png";
    ASSERT_TRUE(driver_->SavePicture(Window(), picture));
    int width = 0, height = 0;
    const std::vector<std::uint32_t> whole =
        Region(screen_test::ReadPng(picture, &width, &height), width, ButtonRect());
    ASSERT_EQ(whole.size(), 24u * 24u);

    // The arrow clicked, the pointer parked, Down pressed to the row.
    const plat::RECT root = driver_->State(Window()->GetRootControlPtr()).screen_rect;
    const plat::RECT box = driver_->State(roles_.combo).screen_rect;
    std::vector<std::string> input{
        "mousemove", At(box.right - 9 - root.left, (box.top + box.bottom) / 2 - root.top),
        "click",     "1",
        "sleep",     "0.3",
        "mousemove", "2",
        "2",         "sleep",
        "0.3"};
    for (int i = 0; i <= c.row; ++i) {
        input.insert(input.end(),
                     {"keydown", "Down", "sleep", "0.2", "keyup", "Down", "sleep", "0.2"});
    }
    ASSERT_TRUE(Play(OnWindow{"Kdrm accounts", input}));
    IUIList* list = roles_.combo->GetListControl();
    ASSERT_TRUE(PumpUntil([&] {
        return driver_->State(list).visible && driver_->State(list).selected == c.row;
    })) << "the list did not open with row "
        << c.row << " chosen";
    plat::RECT row{};
    list->GetItem(c.row)->GetRect(&row, UIR_SCREEN);
    ASSERT_EQ(driver_->State(roles_.view).screen_rect.top, row.top) << "not beside the row";

    // What the screen shows there: the × whole.
    const plat::RECT at = ButtonRect();
    screen_test::XClient display(server_->display());
    ASSERT_TRUE(display.ok());
    const std::uint32_t xid = plat::ScreenWindowId(frame_->MainWindow());
    ASSERT_NE(xid, 0u);
    const screen_test::XGeometry g = display.Geometry(xid);
    std::vector<std::uint32_t> shown;
    const bool same = PumpUntil([&] {
        shown = display.Screenshot(xid, g.width, g.height);
        return Region(shown, g.width, at) == whole;
    });
    if (!same && !shown.empty()) {
        screen_test::WritePng(
            std::string(KDRM_TEST_BINARY_DIR) + "/account_list-" + c.name + "-screen.png", shown,
            g.width, g.height);
    }
    EXPECT_TRUE(same) << "the screen does not show the × beside the row whole";

    // A click on it, the pointer parked after: that row goes, nothing else hears the press.
    std::vector<std::u16string> asked;
    driver_->SetModalHook([&](IUIWindow* question, IUIControl*) {
        IUIControl* text = driver_->Find(question, u"RichTextBox_Text");
        asked.push_back(text != nullptr ? driver_->State(text).text : u"?");
        driver_->Click(driver_->Find(question, u"Button_Ok"));
    });
    std::vector<layout_test::Seen> seen;
    layout_test::RecordingSink clicks("clicks", &seen);
    EventSourceOf(Window())->Advise(static_cast<IControlEventSink*>(&clicks), 0);
    const bool played =
        Play(OnWindow{"Kdrm accounts",
                      {"mousemove", At((at.left + at.right) / 2, (at.top + at.bottom) / 2), "click",
                       "1", "sleep", "0.3", "mousemove", "2", "2", "sleep", "0.3"}});
    const bool gone = PumpUntil(
        [&] { return roles_.combo->GetItemCount() == static_cast<std::int32_t>(rows.size()) - 1; });
    EventSourceOf(Window())->Unadvise(static_cast<IControlEventSink*>(&clicks));
    driver_->SetModalHook(nullptr);
    EXPECT_TRUE(played);
    EXPECT_TRUE(gone) << "the row was not deleted";
    rows.erase(rows.begin() + c.row);
    EXPECT_EQ(driver_->State(roles_.combo).items, rows);
    EXPECT_EQ(asked.size(), 1u);
    for (const layout_test::Seen& s : seen) {
        const bool pressed =
            (s.event == EI_WINDOW_MESSAGE && s.message == UIM_LBUTTONDOWN) || s.event == EI_CLICK;
        if (!pressed || s.control == roles_.view->GetControlId()) continue;
        IUIControl* other = Window()->GetControl(s.control);
        const std::u16string name = other != nullptr ? driver_->State(other).name : u"?";
        ADD_FAILURE() << "the press reached " << std::string(name.begin(), name.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, AccountListOnScreen,
                         ::testing::Values(ListCase{"two_first_row", {u"alice", u"bob"}, 0},
                                           ListCase{"two_second_row", {u"alice", u"bob"}, 1},
                                           ListCase{"five_fourth_row",
                                                    {u"alice", u"bob", u"carol", u"dave", u"erin"},
                                                    3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace main_frame_test
