// The game settings dialog inside the main window on a private Xvfb, played with XTEST input
// as a player's keyboard gives it (no window manager; key press and release apart): Escape
// closes the dialog as its Cancel does and the launcher stays.

#include "game_setting_screen_fixture.h"

namespace game_setting_screen_test {
namespace {

// The pointer over the dialog, a change, then Escape pressed and released apart.
TEST_F(GameSettingOnScreen, EscapeClosesOnlyTheDialogAndTheLauncherStays) {
    EscapeEndsTheSettingsOnly({"mousemove", "@250,250", "sleep", "0.3", "keydown", "Escape",
                               "sleep", "0.3", "keyup", "Escape"});
}

}  // namespace
}  // namespace game_setting_screen_test
