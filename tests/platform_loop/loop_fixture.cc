/*
 * Windows of one registered class run RecordingProc, which appends each message, whether it
 * arrived by send, and the current thread id to a per-thread list, then lets an optional
 * per-thread hook answer or falls back to DefWindowProc. LoopTest clears the list and hook before
 * each test and drains the queue on both sides, so nothing queued or recorded in one test reaches
 * the next.
 */
#include "loop_fixture.h"

#include "plat/ids.h"

namespace kdrm_test {

using namespace plat;

namespace {

// Recording comes before the hook, so messages the hook answers still appear in seen(); a hook
// returning true supplies the result through its last argument.
LRESULT RecordingProc(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
    Recorder::seen().push_back(
        Seen{hwnd, message, wparam, lparam, InSendMessage(), GetCurrentThreadId()});
    LRESULT result = 0;
    auto& hook = Recorder::hook();
    if (hook && hook(hwnd, message, wparam, lparam, &result)) return result;
    return DefWindowProc(hwnd, message, wparam, lparam);
}

}  // namespace

std::vector<Seen>& Recorder::seen() {
    // thread_local, so each thread fills its own list and tests running windows on other threads
    // don't mix their records.
    thread_local std::vector<Seen> seen;
    return seen;
}

std::function<bool(HWND, std::uint32_t, WPARAM, LPARAM, LRESULT*)>& Recorder::hook() {
    thread_local std::function<bool(HWND, std::uint32_t, WPARAM, LPARAM, LRESULT*)> hook;
    return hook;
}

std::vector<std::uint32_t> Recorder::UserMessages() {
    std::vector<std::uint32_t> out;
    for (const Seen& s : seen()) {
        if (s.message >= WM_USER) out.push_back(s.message);
    }
    return out;
}

HWND MakeWindow(const char16_t* title, HWND parent) {
    // The static initializer runs once per process, so the class is registered on the first call
    // and reused afterwards.
    static bool registered = [] {
        WNDCLASS wc;
        wc.lpfnWndProc = &RecordingProc;
        wc.lpszClassName = u"LoopTestWindow";
        return RegisterClass(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND hwnd = CreateWindowEx(0, u"LoopTestWindow", title, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, nullptr, nullptr);
    EXPECT_NE(hwnd, 0u);
    return hwnd;
}

void DrainQueue() {
    MSG msg;
    // The empty body discards each message without dispatching it.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    }
}

void DispatchAll() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

void LoopTest::SetUp() {
    DrainQueue();
    Recorder::seen().clear();
    Recorder::hook() = nullptr;
}

void LoopTest::TearDown() {
    Recorder::hook() = nullptr;
    DrainQueue();
}

}  // namespace kdrm_test
