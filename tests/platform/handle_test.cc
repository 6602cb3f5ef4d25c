// The process-wide handle table: values, stale handles, closing, and many threads at once.
#include "plat/handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "plat/error.h"

namespace {

// Exercises plat's handle table using Counted, a KernelObject that tracks how many instances are
// alive through a shared atomic and counts its OnHandleClosed calls. InsertHandle registers a
// shared_ptr and returns a handle, ReferenceHandle hands back a shared_ptr to the object or
// nullptr for a bad handle, and CloseHandle drops the entry and calls OnHandleClosed. Every test
// ends with the alive count back at zero, which shows that closing releases the table's reference
// and that only outstanding shared_ptrs keep an object alive. Error codes are read from
// GetLastError after clearing it.
class Counted : public plat::KernelObject {
public:
    explicit Counted(std::atomic<int>* alive) : m_alive(alive) { m_alive->fetch_add(1); }
    ~Counted() override { m_alive->fetch_sub(1); }
    void OnHandleClosed() override { ++closes; }
    std::atomic<int> closes{0};

private:
    std::atomic<int>* m_alive;
};

// Numeric handle value, used to check alignment, range and uniqueness.
std::uintptr_t ValueOf(plat::HANDLE h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

// Each of 200 handles is a multiple of 4, at most 0x7FFFFFFC, and unlike every earlier one, even
// though each is closed before the next insert, so a freed value is not reused straight away.
TEST(HandleTableTest, ValuesAreSmallMultiplesOfFourAndNeverComeBackAtOnce) {
    std::atomic<int> alive{0};
    std::set<std::uintptr_t> seen;
    for (int i = 0; i < 200; ++i) {
        const plat::HANDLE h = plat::InsertHandle(std::make_shared<Counted>(&alive));
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
        EXPECT_EQ(ValueOf(h) % 4, 0u);
        EXPECT_LE(ValueOf(h), 0x7FFFFFFCu);
        // Closed at once, yet its value must not be handed out again soon.
        EXPECT_TRUE(seen.insert(ValueOf(h)).second) << ValueOf(h);
        ASSERT_TRUE(plat::CloseHandle(h));
    }
    // All 200 objects are destroyed, so the table held the last reference to each.
    EXPECT_EQ(alive.load(), 0);
}

TEST(HandleTableTest, BadAndStaleHandlesAreRefused) {
    std::atomic<int> alive{0};
    const plat::HANDLE h = plat::InsertHandle(std::make_shared<Counted>(&alive));
    ASSERT_NE(h, nullptr);
    EXPECT_NE(plat::ReferenceHandle(h), nullptr);
    ASSERT_TRUE(plat::CloseHandle(h));

    // Null, INVALID_HANDLE_VALUE, the just-closed handle, a value that is not a multiple of 4 and
    // one above 0x7FFFFFFC are all refused by both lookup and close.
    const plat::HANDLE bad[] = {nullptr, plat::INVALID_HANDLE_VALUE, h,
                                reinterpret_cast<plat::HANDLE>(ValueOf(h) + 1),
                                reinterpret_cast<plat::HANDLE>(std::uintptr_t{0x80000000u})};
    for (plat::HANDLE b : bad) {
        plat::SetLastError(0);
        EXPECT_EQ(plat::ReferenceHandle(b), nullptr) << ValueOf(b);
        EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
        plat::SetLastError(0);
        EXPECT_FALSE(plat::CloseHandle(b)) << ValueOf(b);
        EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
    }
    plat::SetLastError(0);
    EXPECT_EQ(plat::InsertHandle(nullptr), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

// Two handles to one object: closing both calls OnHandleClosed twice, yet the object lives on
// while the shared_ptr from ReferenceHandle is held.
TEST(HandleTableTest, AnObjectLivesUntilItsLastReferenceGoes) {
    std::atomic<int> alive{0};
    auto object = std::make_shared<Counted>(&alive);
    Counted* raw = object.get();
    const plat::HANDLE first = plat::InsertHandle(object);
    const plat::HANDLE second = plat::InsertHandle(object);
    // From here the table's two entries and, later, held are the only owners.
    object.reset();
    ASSERT_NE(first, second);
    std::shared_ptr<plat::KernelObject> held = plat::ReferenceHandle(first);
    ASSERT_TRUE(plat::CloseHandle(first));
    ASSERT_TRUE(plat::CloseHandle(second));
    EXPECT_EQ(raw->closes.load(), 2);
    EXPECT_EQ(alive.load(), 1);  // the reference taken before the closes still holds it
    held.reset();
    EXPECT_EQ(alive.load(), 0);
}

// Threads opening, looking up and closing their own handles at once: no value is handed to
// two live objects, every lookup finds its own object, and the table ends as it began.
TEST(HandleTableTest, ManyThreadsAtOnce) {
    // Compared at the end, so handles other tests leave open do not affect the result.
    const std::size_t before = plat::OpenHandleCount();
    std::atomic<int> alive{0};
    std::atomic<int> wrong{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<std::pair<plat::HANDLE, plat::KernelObject*>> mine;
            for (int i = 0; i < kRounds; ++i) {
                auto object = std::make_shared<Counted>(&alive);
                const plat::HANDLE h = plat::InsertHandle(object);
                if (h == nullptr) {
                    ++wrong;
                    continue;
                }
                mine.emplace_back(h, object.get());
                // Every third round closes the oldest handle this thread still owns, after
                // checking it still maps to the object inserted with it.
                if (i % 3 == 0) {
                    // Close an older one now and then, so the table grows and shrinks.
                    auto [old, oldObject] = mine.front();
                    if (plat::ReferenceHandle(old).get() != oldObject) ++wrong;
                    if (!plat::CloseHandle(old)) ++wrong;
                    mine.erase(mine.begin());
                }
            }
            for (auto [h, object] : mine) {
                if (plat::ReferenceHandle(h).get() != object) ++wrong;
                if (!plat::CloseHandle(h)) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(plat::OpenHandleCount(), before);
}

}  // namespace
