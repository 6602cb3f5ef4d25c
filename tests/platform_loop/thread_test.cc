// Threads with handles, and waits on events and mutexes within one process.
#include "plat/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/ids.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/wait.h"
#include "plat/window.h"

namespace kdrm_test {
namespace {

using namespace plat;

// Tests thread handles, events and mutexes. CreateThread returns a waitable handle that is
// signalled when the thread ends and that reports the thread's exit code. Events are checked in
// both auto-reset and manual-reset forms, and mutexes are checked for per-thread recursive
// ownership and for abandonment. Gate carries the event a thread function waits on and the id of
// the thread it ran on, so a test can hold a thread running and then compare ids. One test
// installs a VirtualClock to show that a finite wait advances that clock.
struct Gate {
    HANDLE go;
    // Written by the started thread and read by the test thread, hence atomic; 0 means the
    // function has not run yet.
    std::atomic<std::uint32_t> ran_on{0};
};

// Thread function for CreateThread: it records its thread id, blocks until go is signalled, then
// exits with 77 for the exit-code check.
std::uint32_t WaitThenReturn(void* p) {
    auto* gate = static_cast<Gate*>(p);
    gate->ran_on = GetCurrentThreadId();
    WaitForSingleObject(gate->go, INFINITE);
    return 77;
}

TEST(ThreadTest, HandleTellsRunningAndExitCode) {
    Gate gate{CreateEvent(nullptr, true, false, nullptr)};
    std::uint32_t tid = 0;
    HANDLE t = CreateThread(nullptr, 0, &WaitThenReturn, &gate, 0, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(GetThreadId(t), tid);
    std::uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    // STILL_ACTIVE is reported while the thread waits on the unsignalled gate.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    SetEvent(gate.go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(gate.ran_on.load(), tid);
    EXPECT_TRUE(CloseHandle(t));
    CloseHandle(gate.go);
    // A null start routine is refused, and no thread is created.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ThreadTest, SuspendedThreadStartsOnResume) {
    // The gate starts signalled, so the thread returns as soon as it runs; only the suspension
    // holds it back.
    Gate gate{CreateEvent(nullptr, true, true, nullptr)};
    HANDLE t = CreateThread(nullptr, 64 * 1024, &WaitThenReturn, &gate, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(gate.ran_on.load(), 0u);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    // ResumeThread returns the previous suspend count: 1 starts the thread, and a second call on a
    // running thread gives 0.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(ResumeThread(t), 0u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_NE(gate.ran_on.load(), 0u);
    CloseHandle(t);
    CloseHandle(gate.go);
}

// Creates a window and returns at once, so the window's owner thread ends right away.
std::uint32_t MakeWindowAndReturn(void* p) {
    *static_cast<HWND*>(p) =
        CreateWindowEx(0, u"static", u"thread window", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    return 0;
}

TEST(ThreadTest, AnEndedThreadsWindowsAreGoneWhenItsHandleIsSignalled) {
    HWND w = 0;
    HANDLE t = CreateThread(nullptr, 0, &MakeWindowAndReturn, &w, 0, nullptr);
    // By the time the handle is signalled, the thread's windows are gone, so neither IsWindow nor
    // a title search finds the window.
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    ASSERT_NE(w, 0u);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(FindWindow(nullptr, u"thread window"), 0u);
    CloseHandle(t);
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSignal) {
    HANDLE ev = CreateEvent(nullptr, false, false, nullptr);
    HANDLE ack = CreateEvent(nullptr, false, false, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    // Three waiters share one auto-reset event. Each acknowledges on ack, which is also
    // auto-reset, so each signal is counted before the next is sent.
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
            ++woken;
            SetEvent(ack);
        });
    }
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(SetEvent(ev));
        ASSERT_EQ(WaitForSingleObject(ack, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(woken.load(), i);  // one waiter per signal
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);  // reset by the last waiter
    SetEvent(ev);
    SetEvent(ev);  // an event is not a counter
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    // The first zero-timeout wait consumed the single signal.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(ev);
    CloseHandle(ack);
}

TEST(EventTest, ManualResetReleasesEveryWaiterUntilReset) {
    HANDLE ev = CreateEvent(nullptr, true, false, nullptr);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] { EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0); });
    }
    SetEvent(ev);
    for (auto& t : waiters) t.join();
    // Waiting does not reset a manual-reset event, so it stays signalled for every check.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    ResetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(ev);
    // After CloseHandle the handle is invalid: SetEvent fails with ERROR_INVALID_HANDLE, and a
    // wait gives WAIT_FAILED.
    EXPECT_FALSE(SetEvent(ev));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
}

TEST(EventTest, FiniteWaitOnTheVirtualClockLetsTheTimePassThere) {
    VirtualClock clock;
    ScopedClock use(&clock);
    HANDLE ev = CreateEvent(nullptr, false, false, nullptr);
    std::uint64_t before = clock.MonotonicMillis();
    // Nothing can signal ev, so the wait times out and the virtual clock moves by the full 5000
    // ms.
    EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_TIMEOUT);
    EXPECT_EQ(clock.MonotonicMillis() - before, 5000u);
    SetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(clock.MonotonicMillis() - before, 5000u);  // signalled: no time passes
    CloseHandle(ev);
}

TEST(MutexTest, OwnershipIsPerThreadAndRecursive) {
    // Created already owned by this thread, so the zero-timeout wait takes it a second time.
    HANDLE m = CreateMutex(nullptr, true, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owned twice now
    std::uint32_t other_result = 0;
    ErrorCode other_error = 0;
    std::thread other([&] {
        other_result = WaitForSingleObject(m, 0);
        // A thread that does not own the mutex can neither take it nor release it.
        other_error = ReleaseMutex(m) ? 0 : GetLastError();
    });
    other.join();
    EXPECT_EQ(other_result, WAIT_TIMEOUT);
    EXPECT_EQ(other_error, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    // Two acquisitions need two releases; a third release finds no ownership.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread taker([&] {
        other_result = WaitForSingleObject(m, INFINITE);
        ReleaseMutex(m);
    });
    taker.join();
    EXPECT_EQ(other_result, WAIT_OBJECT_0);
    CloseHandle(m);
}

TEST(MutexTest, AThreadEndingWhileOwningAbandonsTheMutex) {
    HANDLE m = CreateMutex(nullptr, false, nullptr);
    // The thread ends while it still owns the mutex.
    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); });
    owner.join();
    // The next waiter gets ownership along with WAIT_ABANDONED and must release it like any other
    // acquisition.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // usable again
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

}  // namespace
}  // namespace kdrm_test
