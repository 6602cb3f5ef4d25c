// The game settings dialog inside the main window on a private Xvfb (one for the program),
// played with XTEST input as a player's keyboard and pointer give it (no window manager).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/game_setting.h"
#include "framework/vabel_ptr.h"
#include "main_frame_screen_fixture.h"

namespace game_setting_screen_test {

using main_frame_test::RecordingListener;
using screen_test::OnWindow;
using screen_test::Xdotool;

class GameSettingOnScreen : public main_frame_test::MainFrameOnScreen {
protected:
    void SetUp() override {
        MainFrameOnScreen::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(WriteRoutes("[1381]\r\nDLL=libkdrm.so\r\n"));
    }

    // The main window shown with the settings component in it, nothing saved yet.
    void OpenWindowAndSettings() {
        ASSERT_EQ(frame_->Initialize(u"Kdrm settings", 1), 1);
        frame_->ShowMainWindow(1);
        setting_ = std::make_unique<TVabelPtr<IGameSetting>>(nullptr, CID_GAME_SETTING);
        ASSERT_NE(setting_->Get(), nullptr);
        ASSERT_EQ((*setting_)->Create(Window(), Window()->GetRootControlPtr()->GetControlId()), 1);
        std::filesystem::remove(SavedPath());
    }

    std::string SavedPath() { return Root() + "/client/config/Dynamic/gamesetting.ini"; }

    // Shows the settings; as the run starts, `atStart` runs and `input` is given (xdotool
    // words, "@X,Y" a point of the main window). Whether the input ran; the run's record.
    ModalRecord RunSettings(std::vector<std::string> input,
                            const std::function<void(IUIWindow*)>& atStart = nullptr) {
        std::unique_ptr<Xdotool> player;
        driver_->SetModalHook([&](IUIWindow* w, IUIControl*) {
            if (atStart) atStart(w);
            player = std::make_unique<Xdotool>(OnWindow{"Kdrm settings", input});
        });
        (*setting_)->Show(1);
        driver_->SetModalHook(nullptr);
        EXPECT_NE(player, nullptr);
        if (player == nullptr) return {};
        int status = -1;
        EXPECT_TRUE(PumpUntil([&] { return player->Done(&status); }));
        EXPECT_EQ(status, 0);
        const auto runs = driver_->ModalRecords();
        EXPECT_FALSE(runs.empty());
        return runs.empty() ? ModalRecord{} : runs.back();
    }

    // Opens the settings in the shown main window; as the run starts, a change is made and
    // `input` is given: it must end the run as Cancel does, nothing saved and the launcher
    // staying.
    void EscapeEndsTheSettingsOnly(std::vector<std::string> input) {
        ASSERT_NO_FATAL_FAILURE(OpenWindowAndSettings());
        std::vector<std::string> quits;
        RecordingListener quit(&quits, "quit");
        frame_->AddCloseListener(&quit);
        const ModalRecord run = RunSettings(std::move(input), [&](IUIWindow* w) {
            EXPECT_TRUE(driver_->SetChecked(driver_->Find(w, u"sound$music"), true));
        });
        EXPECT_EQ(driver_->ModalRecords().size(), 1u);
        EXPECT_FALSE(run.failed) << "Escape did not end the settings' run";
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(quits.empty()) << "Escape in the settings asked the launcher to quit";
        EXPECT_FALSE(StateOf(u"Dlg_GameSetting").visible);
        EXPECT_TRUE(driver_->State(Window()->GetRootControlPtr()).visible);
        EXPECT_FALSE(std::filesystem::exists(SavedPath())) << "Escape saved the settings";
        frame_->RemoveCloseListener(&quit);
    }

    void TearDown() override {
        setting_.reset();
        MainFrameOnScreen::TearDown();
    }

    std::unique_ptr<TVabelPtr<IGameSetting>> setting_;
};

}  // namespace game_setting_screen_test
