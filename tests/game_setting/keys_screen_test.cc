// The game settings' keys as a player gives them on a private Xvfb (XTEST input, no window
// manager, the pointer parked in the screen's corner, each key pressed and released apart):
// Enter is 确定 wherever the focus is in the dialog, Space toggles the focused check box, and
// when the dialog closes the focus is back on the main window's control that had it.

#include "game_setting_screen_fixture.h"

namespace game_setting_screen_test {
namespace {

std::vector<std::string> Keys(std::initializer_list<const char*> keys) {
    std::vector<std::string> input{"mousemove", "2", "2", "sleep", "0.3"};
    for (const char* key : keys) {
        for (const char* step : {"keydown", "keyup"}) {
            input.insert(input.end(), {step, key, "sleep", "0.2"});
        }
    }
    return input;
}

struct KeysCase {
    const char* name;
    const char16_t* focus;  // put there by code as the run starts; null: where the dialog put it
    std::vector<std::string> input;
    const char* fullscreen;  // what OK saved
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class GameSettingKeys : public GameSettingOnScreen,
                        public ::testing::WithParamInterface<KeysCase> {};

TEST_P(GameSettingKeys, EnterIsOkAndTheFocusGoesBack) {
    ASSERT_NO_FATAL_FAILURE(OpenWindowAndSettings());
    std::vector<std::string> quits;
    RecordingListener quit(&quits, "quit");
    frame_->AddCloseListener(&quit);
    IUIControl* before = Find(u"C1_Proxy_Btn_main");
    ASSERT_NE(before, nullptr);
    before->SetFocus();
    ASSERT_TRUE(driver_->State(before).focused);

    const ModalRecord run = RunSettings(GetParam().input, [&](IUIWindow* w) {
        EXPECT_EQ(driver_->State(driver_->Find(w, u"video$fullscreen")).checked, 1);
        if (GetParam().focus != nullptr) driver_->Find(w, GetParam().focus)->SetFocus();
    });
    EXPECT_FALSE(run.failed) << "Enter did not end the settings' run";
    EXPECT_FALSE(StateOf(u"Dlg_GameSetting").visible);
    const std::string saved = ClientFile("config/Dynamic/gamesetting.ini");
    EXPECT_NE(saved.find(std::string("fullscreen=") + GetParam().fullscreen), std::string::npos)
        << "saved:\n" << saved;
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(driver_->State(Window()->GetRootControlPtr()).visible);
    EXPECT_TRUE(driver_->State(before).focused) << "the focus did not come back";
    frame_->RemoveCloseListener(&quit);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GameSettingKeys,
    ::testing::Values(KeysCase{"enter_where_it_opens", nullptr, Keys({"Return"}), "1"},
                      KeysCase{"enter_on_a_check_box", u"video$fullscreen", Keys({"Return"}), "1"},
                      KeysCase{"space_then_enter", u"video$fullscreen", Keys({"space", "Return"}),
                               "0"},
                      KeysCase{"enter_in_the_name", u"player$nickname", Keys({"Return"}), "1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace game_setting_screen_test
