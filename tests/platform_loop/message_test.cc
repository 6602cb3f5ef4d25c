// Message queues: posting, sending, retrieving, nested loops and quitting.
#include "plat/message.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "loop_fixture.h"
#include "plat/error.h"
#include "plat/ids.h"
#include "plat/thread.h"
#include "plat/wait.h"
#include "plat/window.h"

namespace kdrm_test {
namespace {

using namespace plat;

using MessageTest = LoopTest;

// Exercises the per-thread message queue through the LoopTest fixture, where MakeWindow creates
// windows, Recorder logs each procedure call, and Recorder::hook() lets a test answer chosen
// messages. Posts and thread messages are checked for arrival order, filters, the queue quota and
// the refusal of pointer-carrying messages. Sends are checked both for running directly on the
// owner thread and, when they come from another thread, for running inside the owner's wait.
// Further tests cover quits across nested RunMessageLoop calls, descriptor watches that call back
// from the loop, and SendMessageTimeout. Every test that starts a thread joins it before
// returning, because the lambdas capture locals by reference.
TEST_F(MessageTest, PostedMessagesArriveInOrderWithThreadMessagesBetween) {
    HWND w = MakeWindow(u"order");
    // Fifty posts with a thread message after every tenth one (i = 0, 10, 20, 30, 40) give five
    // thread messages among the window posts; lParam is the negated index, so both parameters can
    // be checked on retrieval.
    for (std::uint32_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(PostMessage(w, WM_USER + i, i, -static_cast<LPARAM>(i)));
        if (i % 10 == 0) {
            ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_APP + i, i, 0));
        }
    }
    std::vector<std::uint32_t> order;
    MSG msg;
    // A null window and a zero range select everything, so this drains window posts and thread
    // messages together in arrival order.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        order.push_back(msg.message);
        if (msg.hwnd == w) {
            EXPECT_EQ(msg.wParam, msg.message - WM_USER);
            EXPECT_EQ(msg.lParam, -static_cast<LPARAM>(msg.wParam));
        } else {
            // Thread messages carry no window.
            EXPECT_EQ(msg.hwnd, 0u);
        }
    }
    // Rebuilds the posting order WM_USER, WM_APP, WM_USER + 1, ..., WM_USER + 10, WM_APP + 10,
    // ..., showing that thread messages keep their place among window posts instead of being
    // grouped.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < 50; ++i) {
        expected.push_back(WM_USER + i);
        if (i % 10 == 0) expected.push_back(WM_APP + i);
    }
    EXPECT_EQ(order, expected);
    DestroyWindow(w);
}

TEST_F(MessageTest, SendOnTheOwnerThreadCallsTheProcedureDirectly) {
    HWND w = MakeWindow(u"direct");
    // The hook answers only WM_USER and returns wParam doubled, so 21 gives 42; every other
    // message makes it return false.
    Recorder::hook() = [](HWND, std::uint32_t m, WPARAM wp, LPARAM, LRESULT* r) {
        if (m != WM_USER) return false;
        *r = static_cast<LRESULT>(wp * 2);
        return true;
    };
    // The post is queued before the send, so a send handled in queue order would have to come
    // after it.
    ASSERT_TRUE(PostMessage(w, WM_USER + 1, 0, 0));
    EXPECT_EQ(SendMessage(w, WM_USER, 21, 0), 42);
    // The send ran at once, ahead of the pending post, and not as a send from elsewhere.
    ASSERT_FALSE(Recorder::seen().empty());
    EXPECT_EQ(Recorder::seen().back().message, WM_USER);
    EXPECT_FALSE(Recorder::seen().back().in_send);
    // Only now is the pending post dispatched, which gives the recorded order: send first, then
    // post.
    DispatchAll();
    EXPECT_EQ(Recorder::UserMessages(), (std::vector<std::uint32_t>{WM_USER, WM_USER + 1}));
    DestroyWindow(w);
}

TEST_F(MessageTest, SendFromAnotherThreadRunsOnTheOwnerBeforePendingPosts) {
    HWND w = MakeWindow(u"cross-thread");
    // Captured before the thread starts, so the sender can post back to this thread's queue.
    const std::uint32_t owner = GetCurrentThreadId();
    Recorder::hook() = [](HWND, std::uint32_t m, WPARAM wp, LPARAM, LRESULT* r) {
        if (m != WM_USER + 7) return false;
        *r = static_cast<LRESULT>(wp + 1);
        return true;
    };
    ASSERT_TRUE(PostMessage(w, WM_USER + 1, 0, 0));  // stays queued meanwhile
    LRESULT answer = 0;
    std::thread sender([&] {
        // Blocks until the owner thread runs the procedure; the hook returns 99 + 1 = 100.
        answer = SendMessage(w, WM_USER + 7, 99, 0);
        // Posted only after the send has been answered, and it is the only thing that lets the
        // owner's GetMessage return, so the send must have been handled during that wait.
        PostThreadMessage(owner, WM_APP, 0, 0);
    });
    MSG msg;
    // Only thread messages pass this filter: the send is handled inside the wait, the post
    // to the window stays where it is.
    ASSERT_EQ(GetMessage(&msg, kThreadMessagesOnly, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_APP);
    sender.join();
    EXPECT_EQ(answer, 100);
    ASSERT_EQ(Recorder::seen().size(), 3u);  // WM_NCCREATE, WM_CREATE, the send
    const Seen& s = Recorder::seen().back();
    EXPECT_EQ(s.message, WM_USER + 7u);
    EXPECT_TRUE(s.in_send);
    EXPECT_EQ(s.thread, owner);
    // The window post queued before the send is still there, untouched by the filtered wait.
    ASSERT_TRUE(PeekMessage(&msg, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    DestroyWindow(w);
}

TEST_F(MessageTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    HWND mine = MakeWindow(u"mine");
    // Atomic because the other thread writes it and the main thread reads it after the ready
    // event.
    std::atomic<HWND> theirs{0};
    // Both events are manual-reset, so done stays signalled through the other thread's repeated
    // zero-timeout checks.
    HANDLE ready = CreateEvent(nullptr, true, false, nullptr);
    HANDLE done = CreateEvent(nullptr, true, false, nullptr);
    std::thread other([&] {
        HWND w = MakeWindow(u"theirs");
        // Its procedure sends back to the main thread's window while the main thread waits
        // in its own SendMessage.
        Recorder::hook() = [&](HWND, std::uint32_t m, WPARAM, LPARAM, LRESULT* r) {
            if (m != WM_USER) return false;
            *r = SendMessage(mine, WM_USER + 1, 0, 0) + 1;
            return true;
        };
        // Stored before ready is set, so the main thread never reads a zero handle after its wait.
        theirs = w;
        SetEvent(ready);
        MSG msg;
        // done is checked before each GetMessage; once done is set, the WM_NULL post from the main
        // thread wakes a GetMessage that is already blocked, so the check runs again.
        while (WaitForSingleObject(done, 0) == WAIT_TIMEOUT && GetMessage(&msg, 0, 0, 0) > 0) {
            DispatchMessage(&msg);
        }
        DestroyWindow(w);
    });
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    // Answers the nested send that arrives from the other thread's procedure while this thread
    // waits in its own SendMessage.
    Recorder::hook() = [](HWND, std::uint32_t m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_USER + 1) return false;
        *r = 10;
        return true;
    };
    // Completes only if this thread handles the nested send while it waits: 10 answered here plus
    // 1 added there gives 11.
    EXPECT_EQ(SendMessage(theirs, WM_USER, 0, 0), 11);
    SetEvent(done);
    // Wakes the other thread's GetMessage so that it sees done and leaves its loop.
    PostMessage(theirs, WM_NULL, 0, 0);
    other.join();
    CloseHandle(ready);
    CloseHandle(done);
    DestroyWindow(mine);
}

TEST_F(MessageTest, WindowsOfAnEndedThreadAreGone) {
    HWND w = 0;
    // The window's owner thread has ended by the time join returns, and the window goes with it.
    std::thread t([&] { w = MakeWindow(u"short-lived"); });
    t.join();
    ASSERT_NE(w, 0u);
    EXPECT_FALSE(IsWindow(w));
    // Cleared first, so the error read below can only come from the send.
    SetLastError(0);
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageTest, PostThreadMessageNeedsAThreadWithAQueue) {
    std::uint32_t tid = 0;
    // The thread has ended by join, so its id no longer names a thread with a queue.
    std::thread t([&] { tid = GetCurrentThreadId(); });
    t.join();
    EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(MessageTest, CopyDataCannotBePosted) {
    HWND w = MakeWindow(u"copydata");
    // WM_COPYDATA is classed kCopyData in the pointer table below, and such messages can only be
    // sent.
    EXPECT_FALSE(PostMessage(w, WM_COPYDATA, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
    DestroyWindow(w);
}

TEST_F(MessageTest, AFullQueueRefusesMorePosts) {
    // Fills the queue exactly to kMaxPostedMessages with thread posts; wParam carries the index,
    // so the oldest can be recognized.
    for (std::size_t i = 0; i < kMaxPostedMessages; ++i) {
        ASSERT_TRUE(PostMessage(0, WM_USER, i, 0)) << i;
    }
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    MSG msg;
    // Removing the oldest post (wParam 0) frees one slot, so the next post is accepted again.
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_TRUE(PostMessage(0, WM_USER, 0, 0));
}

TEST_F(MessageTest, FiltersSelectByWindowChildrenAndRange) {
    HWND a = MakeWindow(u"a");
    HWND child = MakeWindow(u"a-child", a);
    HWND b = MakeWindow(u"b");
    // Four posts, to b, to a's child, to the thread itself and to a with a far message number, so
    // each filter below matches exactly one of them.
    PostMessage(b, WM_USER + 1, 0, 0);
    PostMessage(child, WM_USER + 2, 0, 0);
    PostMessage(0, WM_USER + 3, 0, 0);
    PostMessage(a, WM_USER + 50, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, a, 0, 0, PM_REMOVE));  // a and its children
    EXPECT_EQ(msg.hwnd, child);
    // Only WM_USER + 50 falls in this range; the older posts outside it are skipped, not removed.
    ASSERT_TRUE(PeekMessage(&msg, 0, WM_USER + 40, WM_USER + 60, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 50u);
    // kThreadMessagesOnly passes only posts that have no window.
    ASSERT_TRUE(PeekMessage(&msg, kThreadMessagesOnly, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 3u);
    // Nothing is left for a or its child.
    EXPECT_FALSE(PeekMessage(&msg, a, 0, 0, PM_REMOVE));
    // PM_NOREMOVE leaves b's post queued, as the removal that follows proves.
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.hwnd, b);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, b);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    // A handle that names no window makes GetMessage return -1, which is neither 0 nor 1.
    EXPECT_EQ(GetMessage(&msg, 0xDEAD0000u, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DestroyWindow(b);
    DestroyWindow(a);
}

TEST_F(MessageTest, QuitComesAfterPendingPostsAndEndsGetMessage) {
    // The quit is requested before the post, yet it is retrieved after it: the quit waits behind
    // pending posts.
    PostQuitMessage(3);
    PostMessage(0, WM_USER, 0, 0);
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    ASSERT_EQ(GetMessage(&msg, 0, WM_USER, WM_USER), 0);  // passes any filter
    EXPECT_EQ(msg.message, WM_QUIT);
    // wParam carries the exit code that was given to PostQuitMessage.
    EXPECT_EQ(msg.wParam, 3u);
    // Retrieving the quit clears it, so nothing is left.
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(MessageTest, NestedModalLoopDispatchesOnTheSameQueue) {
    HWND w = MakeWindow(u"modal");
    std::vector<std::uint32_t> trace;
    // Records user messages. WM_USER + 1 posts two more messages and runs a nested loop that ends
    // once WM_USER + 3 has been recorded; WM_USER + 4 requests a quit.
    Recorder::hook() = [&](HWND hwnd, std::uint32_t m, WPARAM, LPARAM, LRESULT*) {
        if (m < WM_USER) return false;
        trace.push_back(m);
        if (m == WM_USER + 1) {
            PostMessage(hwnd, WM_USER + 2, 0, 0);
            PostMessage(hwnd, WM_USER + 3, 0, 0);
            bool closed = false;
            // The nested loop checks this predicate, and returning true ends the loop without a
            // value, unlike a quit, which ends it with the exit code.
            auto nested = RunMessageLoop([&] {
                closed = !trace.empty() && trace.back() == WM_USER + 3;
                return closed;
            });
            EXPECT_FALSE(nested.has_value());
            trace.push_back(WM_USER + 100);  // the modal loop returned
        }
        if (m == WM_USER + 4) PostQuitMessage(0);
        return true;
    };
    PostMessage(w, WM_USER + 1, 0, 0);
    PostMessage(w, WM_USER + 4, 0, 0);
    EXPECT_EQ(RunMessageLoop(), 0);
    // WM_USER + 4 was queued before 2 and 3, so the nested loop dispatches it first. Its quit
    // waits behind posts 2 and 3, so the predicate ends the nested loop first, and the quit is
    // left for the outer loop, which returns 0.
    EXPECT_EQ(trace, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 4, WM_USER + 2, WM_USER + 3,
                                                 WM_USER + 100}));
    DestroyWindow(w);
}

TEST_F(MessageTest, QuitInsideANestedLoopEndsEveryEnclosingLoop) {
    HWND w = MakeWindow(u"nested-quit");
    std::optional<int> inner;
    bool after_inner = false;
    Recorder::hook() = [&](HWND hwnd, std::uint32_t m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_USER + 1) {
            PostMessage(hwnd, WM_USER + 2, 0, 0);
            // The inner loop retrieves the quit posted by WM_USER + 2 and returns 5.
            inner = RunMessageLoop();
            after_inner = true;
            return true;
        }
        if (m == WM_USER + 2) {
            PostQuitMessage(5);
            return true;
        }
        return false;
    };
    PostMessage(w, WM_USER + 1, 0, 0);
    // The outer loop also ends with 5 once the handler returns, so a quit taken by an inner loop
    // still reaches every enclosing loop.
    EXPECT_EQ(RunMessageLoop(), 5);
    EXPECT_EQ(inner, 5);
    EXPECT_TRUE(after_inner);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));  // the quit was taken once more
    DestroyWindow(w);
}

TEST_F(MessageTest, PostFromAnotherThreadWakesABlockedGetMessage) {
    HWND w = MakeWindow(u"wake");
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) PostMessage(w, WM_USER, i, 0);
    });
    MSG msg;
    // Each post from the other thread has to wake the blocked GetMessage, and with a single poster
    // the order 0 to 99 is kept.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
        EXPECT_EQ(msg.wParam, static_cast<WPARAM>(i));
    }
    poster.join();
    DestroyWindow(w);
}

TEST_F(MessageTest, WatchedDescriptorCallsBackFromTheLoop) {
    int fds[2];
    // O_CLOEXEC keeps the pipe from passing to programs started with exec.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string got;
    std::uint32_t watch = 0;
    // The callback runs from inside RunMessageLoop on this thread. watch is captured by reference,
    // so it already holds the returned id by the time the loop first calls back. Once all five
    // bytes have arrived, the callback removes its own watch and quits with 9.
    watch = WatchDescriptor(fds[0], kDescriptorReadable, [&](int fd, std::uint32_t ready) {
        EXPECT_TRUE(ready & kDescriptorReadable);
        char buf[16];
        // A read may return fewer bytes than were written, so the text builds up across calls
        // until it equals hello.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        if (got == "hello") {
            EXPECT_TRUE(UnwatchDescriptor(watch));
            PostQuitMessage(9);
        }
    });
    ASSERT_NE(watch, 0u);
    // A second watch on the same descriptor is refused with 0 and ERROR_ALREADY_EXISTS.
    EXPECT_EQ(WatchDescriptor(fds[0], kDescriptorReadable, [](int, std::uint32_t) {}), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    std::thread writer([&] { ASSERT_EQ(::write(fds[1], "hello", 5), 5); });
    EXPECT_EQ(RunMessageLoop(), 9);
    writer.join();
    EXPECT_EQ(got, "hello");
    // The watch was already removed inside the callback, so removing it again fails.
    EXPECT_FALSE(UnwatchDescriptor(watch));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PointerMessageTest, TheListKnowsWhichMessagesCarryPointers) {
    struct Case {
        std::uint32_t message;
        PointerMessageClass kind;
    };
    // Each entry pairs a message number with the class of pointer its parameters carry. Numbers
    // offset from WM_USER or WM_APP are kNone even when the offset equals a pointer message.
    const Case cases[] = {
        {WM_NULL, PointerMessageClass::kNone},
        {WM_CREATE, PointerMessageClass::kCreation},
        {WM_DESTROY, PointerMessageClass::kNone},
        {WM_SETTEXT, PointerMessageClass::kText},
        {WM_GETTEXT, PointerMessageClass::kText},
        {0x000E, PointerMessageClass::kNone},  // WM_GETTEXTLENGTH
        {WM_CLOSE, PointerMessageClass::kNone},
        {WM_QUIT, PointerMessageClass::kNone},
        {0x001A, PointerMessageClass::kSetting},  // WM_SETTINGCHANGE
        {0x0024, PointerMessageClass::kGeometry},  // WM_GETMINMAXINFO
        {0x002C, PointerMessageClass::kOwnerDraw},  // WM_MEASUREITEM
        {WM_COPYDATA, PointerMessageClass::kCopyData},
        {0x004E, PointerMessageClass::kNotification},  // WM_NOTIFY
        {WM_NCCREATE, PointerMessageClass::kCreation},
        {0x0083, PointerMessageClass::kGeometry},  // WM_NCCALCSIZE
        {0x00C2, PointerMessageClass::kControl},  // EM_REPLACESEL
        {0x0143, PointerMessageClass::kControl},  // CB_ADDSTRING
        {0x0180, PointerMessageClass::kControl},  // LB_ADDSTRING
        {WM_TIMER, PointerMessageClass::kNone},  // a posted one's lParam is never called
        {0x030C, PointerMessageClass::kText},  // WM_ASKCBFORMATNAME
        {WM_USER, PointerMessageClass::kNone},
        {WM_USER + WM_SETTEXT, PointerMessageClass::kNone},
        {WM_APP + WM_GETTEXT, PointerMessageClass::kNone},
        {0xFFFFFFFFu, PointerMessageClass::kNone},
    };
    // MessageCarriesPointer must agree with the classification: it is true exactly when the class
    // is not kNone.
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyMessagePointers(c.message), c.kind) << c.message;
        EXPECT_EQ(MessageCarriesPointer(c.message), c.kind != PointerMessageClass::kNone);
    }
}

TEST_F(MessageTest, PointerMessagesCannotBePosted) {
    HWND w = MakeWindow(u"posted pointers");
    const char16_t text[] = u"text";
    // Each pointer message is refused for both window posts and thread posts. The error is cleared
    // first, so a stale value cannot satisfy the check.
    for (std::uint32_t m : {WM_SETTEXT, WM_GETTEXT, WM_CREATE, std::uint32_t{0x004E}}) {
        SetLastError(0);
        EXPECT_FALSE(PostMessage(w, m, 0, reinterpret_cast<LPARAM>(text))) << m;
        EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
        EXPECT_FALSE(PostThreadMessage(GetCurrentThreadId(), m, 0, reinterpret_cast<LPARAM>(text)));
        EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
    }
    // Sent on the same thread they are called directly, pointers and all.
    EXPECT_EQ(SendMessage(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)), 1);
    EXPECT_EQ(GetWindowText(w), u"text");
    // An offset from WM_USER is not classified, so the same pointer may be posted.
    EXPECT_TRUE(PostMessage(w, WM_USER + WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
    DrainQueue();
    DestroyWindow(w);
}

TEST_F(MessageTest, SendMessageTimeoutGivesUpOnAThreadThatDoesNotAnswer) {
    // Atomic because the owner thread creates the window and spins on release while this thread
    // reads and sets them.
    std::atomic<HWND> w{0};
    std::atomic<bool> release{false};
    std::thread owner([&] {
        w = MakeWindow(u"busy owner");
        while (!release) std::this_thread::yield();  // never looks at its queue
        // The withdrawn send is not called once the thread looks again.
        DispatchAll();
        EXPECT_TRUE(Recorder::UserMessages().empty());
        DestroyWindow(w);
    });
    while (w == 0) std::this_thread::yield();
    std::uintptr_t answer = 5;
    SetLastError(0);
    // The owner never looks at its queue, so the 20 ms wait runs out: the result is 0, the error
    // is ERROR_TIMEOUT, and the output drops from 5 to 0.
    EXPECT_EQ(SendMessageTimeout(w, WM_USER + 1, 0, 0, SMTO_NORMAL, 20, &answer), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(answer, 0u);
    release = true;
    owner.join();
}

TEST_F(MessageTest, SendMessageTimeoutGivesTheResultOfAWindowThatAnswers) {
    HWND w = MakeWindow(u"answers");
    Recorder::hook() = [](HWND, std::uint32_t m, WPARAM wp, LPARAM, LRESULT* r) {
        if (m != WM_USER) return false;
        *r = static_cast<LRESULT>(wp + 1);
        return true;
    };
    std::uintptr_t answer = 0;
    // Even with a timeout of 0, a send on the same thread succeeds, because the procedure runs
    // directly; 41 + 1 = 42.
    EXPECT_NE(SendMessageTimeout(w, WM_USER, 41, 0, SMTO_NORMAL, 0, &answer), 0);
    EXPECT_EQ(answer, 42u);
    std::uintptr_t other = 0;
    std::thread sender([&] {
        // SMTO_BLOCK with INFINITE waits until the owner's GetMessage handles the send; 9 + 1 =
        // 10.
        EXPECT_NE(SendMessageTimeout(w, WM_USER, 9, 0, SMTO_BLOCK, INFINITE, &other), 0);
        PostMessage(w, WM_USER + 1, 0, 0);  // lets the owner's loop end
    });
    MSG msg;
    // GetMessage handles the incoming send while it waits, and the loop ends on the WM_USER + 1
    // post that follows the answered send.
    while (GetMessage(&msg, 0, 0, 0) > 0 && msg.message != WM_USER + 1) {
    }
    sender.join();
    EXPECT_EQ(other, 10u);
    SetLastError(0);
    // A handle that names no window fails at once with ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(SendMessageTimeout(0x7FFFFFF0u, WM_USER, 0, 0, SMTO_NORMAL, 10, &answer), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DestroyWindow(w);
}

}  // namespace
}  // namespace kdrm_test
