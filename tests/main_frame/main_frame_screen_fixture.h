// The main frame on a private Xvfb (one for the program), played with XTEST input as a
// player's keyboard and pointer give it: no window manager, key press and release apart.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "main_frame_fixture.h"
#include "plat/screen.h"
#include "x_display.h"

namespace main_frame_test {

using screen_test::OnWindow;
using screen_test::Xdotool;
using screen_test::Xvfb;

class MainFrameOnScreen : public MainFrameTest {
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
        // A run that the input does not end fails after this bound instead of waiting.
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

    // Plays the input to its end while the message loop is served; whether xdotool ran it.
    bool Play(OnWindow input) {
        Xdotool player(std::move(input));
        int status = -1;
        return PumpUntil([&] { return player.Done(&status); }) && status == 0;
    }

    // A file of the client, as text (empty when there is none).
    std::string ClientFile(const std::string& relative) {
        std::ifstream in(Root() + "/client/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static inline Xvfb* server_ = nullptr;
};

}  // namespace main_frame_test
