// Escape on the main window as a player gives it on a private Xvfb (XTEST input, no window
// manager): a click on the window gives it the keyboard, the pointer is parked in the
// screen's corner, Escape is pressed and released apart. It reaches the window and ends
// nothing: the launcher does not quit, the window and its web page stay.

#include "framework/event_source.h"
#include "main_frame_screen_fixture.h"

namespace main_frame_test {
namespace {

struct ClickCase {
    const char* name;
    const char* at;  // a point of the main window
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class MainFrameEscape : public MainFrameOnScreen,
                        public ::testing::WithParamInterface<ClickCase> {};

TEST_P(MainFrameEscape, EscapeEndsNothing) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm escape", 1), 1);
    frame_->ShowMainWindow(1);
    std::vector<std::string> quits;
    RecordingListener quit(&quits, "quit");
    frame_->AddCloseListener(&quit);
    // What reached the window (the main frame, heard first, takes key 0 away: the key is
    // told by its wParam).
    std::vector<layout_test::Seen> seen;
    int escapes = 0, escapeCloses = 0;
    layout_test::RecordingSink keys("keys", &seen);
    keys.then = [&](std::int32_t, IPropertySet* args) {
        const std::int32_t event = args->GetInt(UIK_EVENT, 0);
        if (event == EI_WINDOW_MESSAGE && args->GetUInt(UIK_WPARAM, 0) == 27) ++escapes;
        if (event == EI_DIALOG_CLOSE && args->GetInt(UIK_CLOSE_CAUSE, 0) == UICC_ESCAPE) {
            ++escapeCloses;
        }
    };
    EventSourceOf(Window())->Advise(static_cast<IControlEventSink*>(&keys), 0);

    EXPECT_TRUE(Play(OnWindow{"Kdrm escape",
                              {"mousemove", GetParam().at, "click", "1", "sleep", "0.3",
                               "mousemove", "2", "2", "sleep", "0.3", "keydown", "Escape",
                               "sleep", "0.3", "keyup", "Escape", "sleep", "0.3"}}));
    // The release comes last: what the stroke did is done once it is in (down and up).
    EXPECT_TRUE(PumpUntil([&] { return escapes >= 2; })) << "Escape never reached the window";
    EventSourceOf(Window())->Unadvise(static_cast<IControlEventSink*>(&keys));
    EXPECT_EQ(escapeCloses, 1) << "Escape raised no close of the window";
    EXPECT_TRUE(quits.empty()) << "Escape asked the launcher to quit";
    EXPECT_TRUE(driver_->State(Window()->GetRootControlPtr()).visible);
    EXPECT_TRUE(StateOf(u"WebDlg").visible) << "Escape hid the web page";
    frame_->RemoveCloseListener(&quit);
}

INSTANTIATE_TEST_SUITE_P(Clicks, MainFrameEscape,
                         ::testing::Values(ClickCase{"empty_spot", "@400,40"},
                                           ClickCase{"web_page", "@400,200"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace main_frame_test
