// Serving the test thread's messages and due timers, as the launcher's loop does: once, or
// while waiting for what real transfers, servers or processes do (wake windows deliver on
// this thread). Waits are bounded generously, never measured.
#pragma once

#include <time.h>

#include <functional>

#include "plat/message.h"

namespace kdrm_test {

inline constexpr int kWaitBoundMs = 30000;

// Takes every due timer and message of this thread and dispatches it; how many there were.
inline int Pump() {
    int n = 0;
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) {
        plat::DispatchMessage(&msg);
        ++n;
    }
    return n;
}

// Serves this thread's messages until done() or the bound; true when done.
inline bool PumpUntil(const std::function<bool()>& done, int boundMs = kWaitBoundMs) {
    for (int waited = 0;; waited += 5) {
        Pump();
        if (done()) return true;
        if (waited >= boundMs) return false;
        const timespec pause{0, 5 * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace kdrm_test
