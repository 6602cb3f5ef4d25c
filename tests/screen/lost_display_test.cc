// The display's end: without a display every window stays headless; a display that goes away
// while a modal run waits on it ends the message loop with a line that says so, never a hang.
// Its own program, since a lost display stays lost for the process.
#include "plat/debug.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

bool DebugSays(const std::u16string& text) {
    for (const std::u16string& line : plat::ReadDebugOutput()) {
        if (line.find(text) != std::u16string::npos) return true;
    }
    return false;
}

class LostDisplay : public ScreenTest {};

TEST_F(LostDisplay, WithoutADisplayWindowsStayHeadless) {
    WriteLayout("main.tpf", layout_test::kMainLayout);
    const std::string display = getenv("DISPLAY");
    unsetenv("DISPLAY");
    IUIWindow* w = Load(u"main.tpf");
    w->GetRootControlPtr()->Show(1);
    EXPECT_FALSE(plat::IsOnScreen(w->GetRootControlPtr()->GetWindowHandle()));
    EXPECT_TRUE(driver_->Click(Named(w, u"Button_Ok")));  // the driver works the same
    setenv("DISPLAY", display.c_str(), 1);
}

TEST_F(LostDisplay, ADisplayThatGoesAwayEndsTheRunWithALogLine) {
    WriteLayout("main.tpf", layout_test::kMainLayout);
    IUIWindow* w = Load(u"main.tpf");
    ShowAndWait(w);
    plat::ClearDebugOutput();
    driver_->SetModalHook([](IUIWindow*, IUIControl*) { server_->Stop(); });
    EXPECT_EQ(static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal(), 0);
    EXPECT_TRUE(DebugSays(u"the connection to the display was lost"));
    // The loop's quit is there for the enclosing loop, with the screen's code.
    plat::MSG msg;
    ASSERT_TRUE(plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(msg.message, plat::WM_QUIT);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_FALSE(plat::IsOnScreen(w->GetRootControlPtr()->GetWindowHandle()));
    EXPECT_FALSE(driver_->ModalRecords().back().failed);  // ended, not timed out
}

}  // namespace
}  // namespace screen_test
