// The main window's keys through the layout engine's driver: Escape with no pop-up open
// ends nothing, wherever the focus is (the web page included).

#include "main_frame_fixture.h"

namespace main_frame_test {
namespace {

// Escape, wherever the focus is in the main window and with no pop-up open, ends nothing:
// the window and its web page stay, and the listeners do not run.
TEST_F(MainFrameTest, EscapeInTheWindowEndsNothing) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    std::vector<std::string> calls;
    RecordingListener listener(&calls, "frame");
    frame_->AddCloseListener(&listener);
    const std::function<void()> strokes[] = {
        [&] { EXPECT_TRUE(driver_->PressKey(Find(u"A_Min_Btn"), 27)); },
        [&] { EXPECT_TRUE(driver_->PressKey(nullptr, 27)); },
        // The web page: its dialog is part of the window, not a pop-up of its own.
        [&] {
            EXPECT_TRUE(driver_->Click(Find(u"WebBrowser")));
            EXPECT_TRUE(driver_->PressKey(nullptr, 27));
        },
        [&] { EXPECT_TRUE(driver_->PressKey(Find(u"WebBrowser"), 27)); },
    };
    int n = 0;
    for (const auto& stroke : strokes) {
        SCOPED_TRACE(n++);
        stroke();
        Pump();
        EXPECT_TRUE(calls.empty()) << "Escape asked to quit";
        EXPECT_TRUE(driver_->State(Window()->GetRootControlPtr()).visible);
        EXPECT_TRUE(StateOf(u"WebDlg").visible) << "Escape hid the web page";
        EXPECT_TRUE(StateOf(u"WebBrowser").visible);
    }
    frame_->RemoveCloseListener(&listener);
}

}  // namespace
}  // namespace main_frame_test
