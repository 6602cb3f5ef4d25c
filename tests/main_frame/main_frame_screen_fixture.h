// The main frame on a private Xvfb (one for the program), played with XTEST input as a
// player's keyboard and pointer give it: no window manager, key press and release apart.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "main_frame_fixture.h"
#include "plat/screen.h"
#include "screen_pump.h"
#include "x_display.h"

namespace main_frame_test {

using screen_test::OnWindow;
using screen_test::Xdotool;
using screen_test::Xvfb;

class MainFrameOnScreen : public MainFrameTest {
protected:
    static void SetUpTestSuite() { server_ = &screen_test::ProgramXvfb(); }

    void SetUp() override {
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        // A run that the input does not end fails after this bound instead of waiting.
        driver_->SetIdleLimit(20000);
        driver_->Arm();
    }

    template <class F>
    bool PumpUntil(F done) {
        return screen_test::PumpUntil(std::move(done));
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
