// Escape in the game settings with the pointer away from the launcher (the screen's corner,
// outside the main window): without a window manager the settings' modal run takes the
// keyboard itself, so the key still reaches the dialog and closes only it.

#include "game_setting_screen_fixture.h"

namespace game_setting_screen_test {
namespace {

TEST_F(GameSettingOnScreen, EscapeWithThePointerAwayClosesOnlyTheDialog) {
    EscapeEndsTheSettingsOnly({"mousemove", "2", "2", "sleep", "0.3", "keydown", "Escape",
                               "sleep", "0.3", "keyup", "Escape"});
}

}  // namespace
}  // namespace game_setting_screen_test
