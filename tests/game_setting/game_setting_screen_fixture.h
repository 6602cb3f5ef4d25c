// The game settings dialog inside the main window on a private Xvfb (one for the program),
// played with XTEST input as a player's keyboard and pointer give it (no window manager).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/game_setting.h"
#include "framework/vabel_ptr.h"
#include "main_frame_fixture.h"
#include "plat/screen.h"
#include "x_display.h"

namespace game_setting_screen_test {

using main_frame_test::RecordingListener;
using screen_test::OnWindow;
using screen_test::Xdotool;
using screen_test::Xvfb;

class GameSettingOnScreen : public main_frame_test::MainFrameTest {
protected:
    // One server for the program: the screen keeps its connection while the process lives.
    static void SetUpTestSuite() {
        static Xvfb server;
        server_ = &server;
        setenv("DISPLAY", server_->display().c_str(), 1);
        unsetenv("KDRM_SCREEN");  // the test run keeps every other test headless with it
    }

    void SetUp() override {
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(WriteRoutes("[1381]\r\nDLL=libkdrm.so\r\n"));
        // A run Escape does not end fails after this bound instead of waiting.
        driver_->SetIdleLimit(20000);
        driver_->Arm();
    }

    // Serves the message loop until `done` holds or 10 s passed; whether it held.
    template <class F>
    bool PumpUntil(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            plat::MSG m;
            while (plat::PeekMessage(&m, 0, 0, 0, plat::PM_REMOVE)) {
                plat::TranslateMessage(&m);
                plat::DispatchMessage(&m);
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            usleep(2000);
        }
    }

    // Opens the settings in the shown main window; as the run starts, a change is made and
    // `input` is given (xdotool words, "@X,Y" a point of the main window): it must end the
    // run as Cancel does, nothing saved and the launcher staying.
    void EscapeEndsTheSettingsOnly(std::vector<std::string> input) {
        ASSERT_EQ(frame_->Initialize(u"Kdrm settings", 1), 1);
        frame_->ShowMainWindow(1);
        std::vector<std::string> quits;
        RecordingListener quit(&quits, "quit");
        frame_->AddCloseListener(&quit);
        TVabelPtr<IGameSetting> setting(nullptr, CID_GAME_SETTING);
        ASSERT_NE(setting.Get(), nullptr);
        ASSERT_EQ(setting->Create(Window(), Window()->GetRootControlPtr()->GetControlId()), 1);
        const std::string saved = Root() + "/client/config/Dynamic/gamesetting.ini";
        std::filesystem::remove(saved);

        std::unique_ptr<Xdotool> player;
        driver_->SetModalHook([&](IUIWindow* w, IUIControl*) {
            EXPECT_TRUE(driver_->SetChecked(driver_->Find(w, u"sound$music"), true));
            player = std::make_unique<Xdotool>(OnWindow{"Kdrm settings", input});
        });
        setting->Show(1);
        driver_->SetModalHook(nullptr);
        ASSERT_NE(player, nullptr);
        int status = -1;
        EXPECT_TRUE(PumpUntil([&] { return player->Done(&status); }));
        EXPECT_EQ(status, 0);
        const auto runs = driver_->ModalRecords();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_FALSE(runs[0].failed) << "Escape did not end the settings' run";
        EXPECT_EQ(runs[0].result, 0);
        EXPECT_TRUE(quits.empty()) << "Escape in the settings asked the launcher to quit";
        EXPECT_FALSE(StateOf(u"Dlg_GameSetting").visible);
        EXPECT_TRUE(driver_->State(Window()->GetRootControlPtr()).visible);
        EXPECT_FALSE(std::filesystem::exists(saved)) << "Escape saved the settings";
        frame_->RemoveCloseListener(&quit);
    }

    static inline Xvfb* server_ = nullptr;
};

}  // namespace game_setting_screen_test
