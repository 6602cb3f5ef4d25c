// ShowWindow's commands that minimise and restore as they show.
#include <gtest/gtest.h>

#include "plat/window.h"
#include "plat/window_geometry.h"

namespace {

// Each step's expected state follows from the one before: SW_SHOW keeps a minimised window
// minimised, and SW_HIDE hides it without restoring it. After the final SW_FORCEMINIMIZE the
// placement reports SW_SHOWMINIMIZED.
TEST(ShowWindowTest, MinimisingAndRestoringCommands) {
    const plat::HWND w = plat::CreateWindowEx(0, u"static", u"show", 0, 0, 0, 10, 10,
                                              plat::HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(w, 0u);
    const struct {
        int command;
        bool visible, iconic;
    } steps[] = {
        {plat::SW_SHOW, true, false},          {plat::SW_MINIMIZE, true, true},
        {plat::SW_SHOW, true, true},           {plat::SW_RESTORE, true, false},
        {plat::SW_SHOWMINIMIZED, true, true},  {plat::SW_HIDE, false, true},
        {plat::SW_SHOWNORMAL, true, false},    {plat::SW_SHOWMINNOACTIVE, true, true},
        {plat::SW_RESTORE, true, false},       {plat::SW_FORCEMINIMIZE, true, true},
    };
    for (const auto& s : steps) {
        plat::ShowWindow(w, s.command);
        // The command value is streamed so that a failure names its step.
        EXPECT_EQ(plat::IsWindowVisible(w), s.visible) << s.command;
        EXPECT_EQ(plat::IsIconic(w), s.iconic) << s.command;
    }
    plat::WINDOWPLACEMENT placement;
    ASSERT_TRUE(plat::GetWindowPlacement(w, &placement));
    EXPECT_EQ(placement.showCmd, static_cast<std::uint32_t>(plat::SW_SHOWMINIMIZED));
    plat::DestroyWindow(w);
}

}  // namespace
