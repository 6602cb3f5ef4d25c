// The re-entrant lock.
#include "plat/lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Tests plat::CriticalSection as a recursive lock: Enter and TryEnter by the owning thread nest,
// and each needs its own Leave before another thread's TryEnter succeeds. IsHeldByCurrentThread
// answers only for the calling thread. CriticalSectionLock holds the lock for a scope, and the
// lock also works with std::lock_guard.
TEST(PlatLockTest, SameThreadMayEnterAgain) {
    plat::CriticalSection cs;
    EXPECT_FALSE(cs.IsHeldByCurrentThread());
    cs.Enter();
    cs.Enter();
    // The owner's TryEnter succeeds at once and counts as a third entry, hence three Leaves.
    EXPECT_TRUE(cs.TryEnter());
    EXPECT_TRUE(cs.IsHeldByCurrentThread());
    cs.Leave();
    cs.Leave();
    EXPECT_TRUE(cs.IsHeldByCurrentThread());
    cs.Leave();
    EXPECT_FALSE(cs.IsHeldByCurrentThread());
}

TEST(PlatLockTest, OtherThreadsWaitUntilEveryEntryIsLeft) {
    plat::CriticalSection cs;
    cs.Enter();
    cs.Enter();
    bool other_got_it = true;
    // Another thread's TryEnter fails while any entry remains.
    std::thread([&] { other_got_it = cs.TryEnter(); }).join();
    EXPECT_FALSE(other_got_it);
    cs.Leave();
    std::thread([&] { other_got_it = cs.TryEnter(); }).join();
    EXPECT_FALSE(other_got_it);
    cs.Leave();
    std::thread([&] {
        other_got_it = cs.TryEnter();
        if (other_got_it) {
            EXPECT_TRUE(cs.IsHeldByCurrentThread());
            cs.Leave();
        }
    }).join();
    EXPECT_TRUE(other_got_it);
}

TEST(PlatLockTest, GuardsSerializeCounters) {
    plat::CriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                plat::CriticalSectionLock outer(cs);
                plat::CriticalSectionLock inner(cs);  // re-entered under the guard
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads times 10000 increments, none lost.
    EXPECT_EQ(counter, 80000);
    // Released when std_guard leaves scope at the end of the test.
    std::lock_guard<plat::CriticalSection> std_guard(cs);  // Lockable for std helpers
    EXPECT_TRUE(cs.IsHeldByCurrentThread());
}

}  // namespace
