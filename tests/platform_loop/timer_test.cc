// Timers driven by the virtual clock.
#include "plat/timer.h"

#include <set>
#include <thread>

#include "loop_fixture.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/window.h"

namespace kdrm_test {
namespace {

using namespace plat;

// Tests SetTimer and KillTimer under a VirtualClock that TimerTest installs, so time moves only
// through clock_.Advance and due times can be checked to the exact millisecond. Thread timers call
// RecordTimer or KillsItself, which log into the shared Calls() list that SetUp clears. Window
// timers without a callback reach the window procedure and appear in Recorder::seen(). The cases
// cover when a due timer yields a WM_TIMER, its place after posted messages, id reuse, killing a
// timer from its own callback, messages retrieved before a kill, the minimum period, and a clock
// moved by another thread.
struct Fired {
    HWND hwnd;
    UINT_PTR id;
    std::uint32_t time;
};

// A function-local static, so every timer callback and every test share one list.
std::vector<Fired>& Calls() {
    static std::vector<Fired> calls;
    return calls;
}

void RecordTimer(HWND hwnd, std::uint32_t message, UINT_PTR id, std::uint32_t time) {
    EXPECT_EQ(message, WM_TIMER);
    Calls().push_back(Fired{hwnd, id, time});
}

// Id of the timer that KillsItself expects; the test sets it before the first fire.
UINT_PTR g_self_killing = 0;

// Kills its own timer during the first call, so any later call would show up as a second entry.
void KillsItself(HWND hwnd, std::uint32_t, UINT_PTR id, std::uint32_t time) {
    Calls().push_back(Fired{hwnd, id, time});
    EXPECT_EQ(id, g_self_killing);
    EXPECT_TRUE(KillTimer(0, id));
}

class TimerTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        // Cleared after the base setup, so calls from an earlier test do not count.
        Calls().clear();
    }

    // Declared before use_, so the clock exists before ScopedClock installs it and is still alive
    // when ScopedClock is destroyed.
    VirtualClock clock_;
    ScopedClock use_{&clock_};
};

TEST_F(TimerTest, ThreadTimerFiresOnlyOnceDueAndOncePerRetrieval) {
    UINT_PTR id = SetTimer(0, 0, 1000, &RecordTimer);
    ASSERT_NE(id, 0u);
    MSG msg;
    // Nothing is due at time 0, and still nothing after 999 of the 1000 ms.
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    clock_.Advance(999);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    clock_.Advance(1);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.hwnd, 0u);
    EXPECT_EQ(msg.wParam, id);
    // msg.time is the tick count at retrieval, and the callback receives the same value.
    EXPECT_EQ(msg.time, GetTickCount());
    DispatchMessage(&msg);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].id, id);
    EXPECT_EQ(Calls()[0].time, GetTickCount());
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));

    clock_.Advance(5000);  // five periods late: one message, not five
    DispatchAll();
    EXPECT_EQ(Calls().size(), 2u);
    // The next fire is due a full period after the late one was taken: nothing at +999 ms, the
    // third call at +1000 ms.
    clock_.Advance(999);
    DispatchAll();
    EXPECT_EQ(Calls().size(), 2u);
    clock_.Advance(1);
    DispatchAll();
    EXPECT_EQ(Calls().size(), 3u);
    EXPECT_TRUE(KillTimer(0, id));
    // A second kill finds no timer and reports ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(KillTimer(0, id));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(TimerTest, PostedMessagesComeBeforeDueTimers) {
    UINT_PTR id = SetTimer(0, 0, 10, &RecordTimer);
    clock_.Advance(10);
    // Posted after the timer became due, yet it is retrieved first.
    PostMessage(0, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));  // still due after PM_NOREMOVE
    EXPECT_EQ(msg.message, WM_TIMER);
    KillTimer(0, id);
}

TEST_F(TimerTest, WindowTimerGoesToTheWindowProcedureWithItsId) {
    HWND w = MakeWindow(u"timed");
    // A window timer keeps the caller's id instead of getting a new one.
    EXPECT_EQ(SetTimer(w, 7, 500, nullptr), 7u);
    EXPECT_EQ(SetTimer(w, 7, 200, nullptr), 7u);  // replaces: still one timer
    clock_.Advance(200);
    // Cleared after creation, so only the timer's call to the procedure is recorded.
    Recorder::seen().clear();
    DispatchAll();
    ASSERT_EQ(Recorder::seen().size(), 1u);
    EXPECT_EQ(Recorder::seen()[0].message, WM_TIMER);
    EXPECT_EQ(Recorder::seen()[0].wparam, 7u);
    // lParam is 0 because the timer has no callback.
    EXPECT_EQ(Recorder::seen()[0].lparam, 0);
    MSG msg;
    clock_.Advance(200);
    EXPECT_FALSE(PeekMessage(&msg, 0, WM_USER, WM_USER, PM_REMOVE));  // outside the range
    HWND other = MakeWindow(u"other");
    EXPECT_FALSE(PeekMessage(&msg, other, 0, 0, PM_REMOVE));  // another window's filter
    EXPECT_TRUE(PeekMessage(&msg, w, 0, 0, PM_REMOVE));
    DestroyWindow(other);

    DestroyWindow(w);  // kills its timers
    clock_.Advance(1000);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    // The window is gone, so killing its timer fails on the handle rather than on the id.
    EXPECT_FALSE(KillTimer(w, 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A handle that names no window cannot be given a timer.
    EXPECT_EQ(SetTimer(0xBAD0000u, 1, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(TimerTest, ThreadTimerIdsAreNeverReusedAndAKnownIdRestarts) {
    std::set<UINT_PTR> ids;
    // Twenty thread timers, each killed at once, still get twenty distinct ids.
    for (int i = 0; i < 20; ++i) {
        UINT_PTR id = SetTimer(0, 0, 100, &RecordTimer);
        ASSERT_TRUE(ids.insert(id).second) << id;
        ASSERT_TRUE(KillTimer(0, id));
    }
    UINT_PTR id = SetTimer(0, 0, 100, &RecordTimer);
    EXPECT_EQ(SetTimer(0, id, 300, &RecordTimer), id);  // restarted, not a second timer
    // At 100 ms the restarted timer, whose period is now 300 ms, is not due; at 300 ms it fires
    // once.
    clock_.Advance(100);
    DispatchAll();
    EXPECT_TRUE(Calls().empty());
    clock_.Advance(200);
    DispatchAll();
    EXPECT_EQ(Calls().size(), 1u);
    UINT_PTR fresh = SetTimer(0, 0xFFFFFF, 100, &RecordTimer);
    EXPECT_NE(fresh, 0xFFFFFFu);  // an unknown id gives a new one
    EXPECT_TRUE(KillTimer(0, fresh));
    EXPECT_TRUE(KillTimer(0, id));
}

TEST_F(TimerTest, ATimerKilledFromItsOwnCallbackNeverFiresAgain) {
    g_self_killing = SetTimer(0, 0, 100, &KillsItself);
    clock_.Advance(100);
    DispatchAll();
    EXPECT_EQ(Calls().size(), 1u);
    clock_.Advance(1000);
    DispatchAll();
    EXPECT_EQ(Calls().size(), 1u);
    // The killed id counts as unknown, so a new id is returned instead of the old one coming back.
    UINT_PTR again = SetTimer(0, g_self_killing, 100, &RecordTimer);
    EXPECT_NE(again, g_self_killing);  // the old id is gone for good
    KillTimer(0, again);
}

TEST_F(TimerTest, AKilledTimersRetrievedMessageIsNeverDelivered) {
    HWND w = MakeWindow(u"killed");
    SetTimer(w, 1, 100, nullptr);
    UINT_PTR thread_timer = SetTimer(0, 0, 100, &RecordTimer);
    clock_.Advance(100);
    MSG window_msg, thread_msg;
    // Both WM_TIMER messages are taken out of the queue before their timers are killed.
    ASSERT_TRUE(PeekMessage(&window_msg, w, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessage(&thread_msg, kThreadMessagesOnly, 0, 0, PM_REMOVE));
    EXPECT_TRUE(KillTimer(w, 1));
    EXPECT_TRUE(KillTimer(0, thread_timer));
    Recorder::seen().clear();
    // Dispatching a message for a killed timer calls neither the procedure nor the callback, and
    // returns 0.
    EXPECT_EQ(DispatchMessage(&window_msg), 0);
    EXPECT_EQ(DispatchMessage(&thread_msg), 0);
    EXPECT_TRUE(Recorder::seen().empty());
    EXPECT_TRUE(Calls().empty());

    // A timer set again with the same id is a new timer: the old message stays dead.
    SetTimer(w, 1, 100, nullptr);
    EXPECT_EQ(DispatchMessage(&window_msg), 0);
    EXPECT_TRUE(Recorder::seen().empty());
    // A WM_TIMER posted by hand is an ordinary message; its lParam is never called.
    PostMessage(w, WM_TIMER, 1, 0x1234);
    DispatchAll();
    ASSERT_EQ(Recorder::seen().size(), 1u);
    EXPECT_EQ(Recorder::seen()[0].lparam, 0x1234);
    DestroyWindow(w);
}

TEST_F(TimerTest, PeriodsAreKeptWithinTheLimits) {
    // A period of 0 is raised to USER_TIMER_MINIMUM: nothing fires 1 ms short of the minimum, and
    // the timer fires at the minimum.
    UINT_PTR id = SetTimer(0, 0, 0, &RecordTimer);
    clock_.Advance(USER_TIMER_MINIMUM - 1);
    DispatchAll();
    EXPECT_TRUE(Calls().empty());
    clock_.Advance(1);
    DispatchAll();
    EXPECT_EQ(Calls().size(), 1u);
    KillTimer(0, id);
}

TEST_F(TimerTest, AThreadBlockedInGetMessageSeesTheClockMovedByAnother) {
    // The timer has no callback, so its WM_TIMER is only retrieved, never dispatched.
    UINT_PTR id = SetTimer(0, 0, 1000, nullptr);
    std::thread mover([&] {
        clock_.Advance(1000);
        // Lets the GetMessage blocked on the main thread check its timers again after the clock
        // has moved.
        WakeMessageLoops();
    });
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, id);
    mover.join();
    KillTimer(0, id);
}

}  // namespace
}  // namespace kdrm_test
