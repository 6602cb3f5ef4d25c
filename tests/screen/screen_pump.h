// Serving the message loop while a screen test waits for what the X server and xdotool do.
#pragma once

#include <unistd.h>

#include <chrono>

#include "plat/message.h"

namespace screen_test {

// Serves the loop as the launcher does (keys translated to characters) until `done` holds or
// `ms` passed; whether it held. Runs go in real time: the bound only ends a hang.
template <class F>
bool PumpUntil(F done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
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

}  // namespace screen_test
