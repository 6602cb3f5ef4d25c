// Waiting on the test's own thread for what real transfers, servers or processes do: the
// thread's messages are served meanwhile (wake windows deliver there). Bounded generously,
// never measured.
#pragma once

#include <time.h>

#include <functional>

#include "plat/message.h"

namespace kdrm_test {

inline constexpr int kWaitBoundMs = 30000;

// Serves this thread's messages until done() or the bound; true when done.
inline bool PumpUntil(const std::function<bool()>& done, int boundMs = kWaitBoundMs) {
    for (int waited = 0;; waited += 5) {
        plat::MSG msg;
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
        if (done()) return true;
        if (waited >= boundMs) return false;
        const timespec pause{0, 5 * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace kdrm_test
