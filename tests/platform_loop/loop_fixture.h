// Shared helpers of the message-loop tests: a window class that records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plat/message.h"
#include "plat/window.h"

namespace kdrm_test {

// One message as a window procedure saw it.
struct Seen {
    plat::HWND hwnd;
    std::uint32_t message;
    plat::WPARAM wparam;
    plat::LPARAM lparam;
    bool in_send;
    std::uint32_t thread;

    bool operator==(const Seen&) const = default;
};

// Windows of class "LoopTestWindow" record every message into Recorder::seen (of the thread
// that owns them), then run Recorder::hook (when set) and give its result, else
// DefWindowProc's.
struct Recorder {
    static std::vector<Seen>& seen();
    static std::function<bool(plat::HWND, std::uint32_t, plat::WPARAM, plat::LPARAM,
                              plat::LRESULT*)>&
    hook();
    // The message numbers seen, in order, of messages at or above WM_USER.
    static std::vector<std::uint32_t> UserMessages();
};

plat::HWND MakeWindow(const char16_t* title, plat::HWND parent = 0);

// Takes every message and timer off the calling thread's queue without dispatching.
void DrainQueue();

// Peeks and dispatches until nothing is left.
void DispatchAll();

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace kdrm_test
