// The clock seam: tick count (with its wrap at 2^32), wall clock and Sleep on a virtual
// clock, and the calendar conversions.
#include "plat/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(PlatClockTest, RealClockIsInstalledByDefault) {
    // With no ScopedClock in effect, the real clock serves every call, and two reads in a row
    // never go backwards.
    EXPECT_EQ(plat::CurrentClock(), plat::RealClock());
    std::uint64_t a = plat::GetTickCount64();
    std::uint64_t b = plat::GetTickCount64();
    EXPECT_LE(a, b);
    EXPECT_GT(plat::UnixTime(), 1'600'000'000);  // after 2020
}

// A default VirtualClock starts at tick 10000 and Unix time 1577836800 s and changes only when
// moved. Advance moves the tick and the wall clock together, as the UnixTimeMillis check shows.
TEST(PlatClockTest, VirtualClockStandsStillUntilMoved) {
    plat::VirtualClock clock;
    plat::ScopedClock use(&clock);
    EXPECT_EQ(plat::CurrentClock(), &clock);
    EXPECT_EQ(plat::GetTickCount(), 10'000u);
    EXPECT_EQ(plat::GetTickCount(), 10'000u);
    EXPECT_EQ(plat::UnixTime(), 1'577'836'800);
    clock.Advance(1500);
    EXPECT_EQ(plat::GetTickCount(), 11'500u);
    EXPECT_EQ(plat::UnixTimeMillis(), 1'577'836'801'500);
}

TEST(PlatClockTest, ScopedClockPutsThePreviousOneBack) {
    // inner_clock(5) starts its tick count at 5. ScopedClocks nest like a stack, and each
    // destructor puts back the clock that was current when it was built.
    plat::VirtualClock outer_clock, inner_clock(5);
    {
        plat::ScopedClock outer(&outer_clock);
        {
            plat::ScopedClock inner(&inner_clock);
            EXPECT_EQ(plat::GetTickCount(), 5u);
        }
        EXPECT_EQ(plat::CurrentClock(), &outer_clock);
    }
    EXPECT_EQ(plat::CurrentClock(), plat::RealClock());
}

TEST(PlatClockTest, SleepOnTheVirtualClockAdvancesAndReturnsAtOnce) {
    plat::VirtualClock clock;
    plat::ScopedClock use(&clock);
    std::uint32_t start = plat::GetTickCount();
    // A poll loop with a 30-second time-out runs through without real time passing.
    int polls = 0;
    // Each Sleep(100) advances the virtual clock by 100 ms and returns at once, so the loop ends
    // after exactly 300 calls.
    while (plat::GetTickCount() - start < 30'000) {
        plat::Sleep(100);
        ++polls;
    }
    EXPECT_EQ(polls, 300);
    EXPECT_EQ(clock.SleepCount(), 300u);
    EXPECT_EQ(clock.SleptMillis(), 30'000u);
    plat::Sleep(0);  // yields only
    EXPECT_EQ(plat::GetTickCount(), start + 30'000);
    // INFINITE advances the clock by 0xFFFFFFFF ms, which only the 64-bit count shows without
    // wrapping.
    plat::Sleep(plat::INFINITE);
    EXPECT_EQ(plat::GetTickCount64(), 10'000u + 30'000u + 0xFFFFFFFFull);
}

TEST(PlatClockTest, TickCountWrapsAt2To32) {
    // Starting 5 ms below 2^32 - 1 puts the wrap 6 ms ahead; GetTickCount is the low 32 bits of
    // GetTickCount64.
    plat::VirtualClock clock(0xFFFFFFFFull - 5);
    plat::ScopedClock use(&clock);
    std::uint32_t start = plat::GetTickCount();
    EXPECT_EQ(start, 0xFFFFFFFAu);
    clock.Advance(5);
    EXPECT_EQ(plat::GetTickCount(), 0xFFFFFFFFu);
    clock.Advance(1);
    EXPECT_EQ(plat::GetTickCount(), 0u);
    clock.Advance(10);
    EXPECT_EQ(plat::GetTickCount(), 10u);
    EXPECT_EQ(plat::GetTickCount64(), 0x10000000Aull);
    // Elapsed time by unsigned difference stays right across the wrap.
    EXPECT_EQ(plat::GetTickCount() - start, 16u);
    // 3·2^32 has all of its low 32 bits at zero, so the 32-bit tick reads 0.
    clock.SetMonotonicMillis(3ull << 32);
    EXPECT_EQ(plat::GetTickCount(), 0u);
}

TEST(PlatClockTest, WallClockAndLocalTime) {
    plat::VirtualClock clock;
    plat::ScopedClock use(&clock);
    // 2024-02-29 23:59:59.250 UTC, a Thursday.
    clock.SetUnixMillis(1'709'251'199'250);
    plat::SystemTime st;
    plat::GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wDayOfWeek, 4);
    EXPECT_EQ(st.wHour, 23);
    EXPECT_EQ(st.wMinute, 59);
    EXPECT_EQ(st.wSecond, 59);
    EXPECT_EQ(st.wMilliseconds, 250);
    clock.SetLocalOffsetSeconds(8 * 3600);  // China Standard Time
    // Adding the eight-hour offset carries the time past midnight and the month end, so month,
    // day, hour and weekday all change.
    plat::GetLocalTime(&st);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wHour, 7);
    EXPECT_EQ(st.wDayOfWeek, 5);
    // A clock change moves the wall clock only.
    std::uint64_t tick = plat::GetTickCount64();
    clock.SetUnixMillis(0);
    EXPECT_EQ(plat::GetTickCount64(), tick);
    EXPECT_EQ(plat::UnixTime(), 0);
}

// The SystemTime initializers run year, month, weekday, day, hour, minute, second, millisecond;
// e.g. {1970, 1, 4, 1, ...} has weekday 4 and day 1.
struct CalendarCase {
    std::int64_t millis;
    plat::SystemTime st;
};

TEST(PlatClockTest, CalendarConversions) {
    // Negative millis must round down to the previous day; e.g. -1 gives 23:59:59.999 on day 31 of
    // month 12, not time zero.
    const CalendarCase cases[] = {
        {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {951'782'400'000, {2000, 2, 2, 29, 0, 0, 0, 0}},
        {4'107'542'399'999, {2100, 2, 0, 28, 23, 59, 59, 999}},
        {-11'644'473'600'000, {1601, 1, 1, 1, 0, 0, 0, 0}},  // the Windows epoch
        {-1, {1969, 12, 3, 31, 23, 59, 59, 999}},
    };
    for (const CalendarCase& c : cases) {
        SCOPED_TRACE(c.millis);
        plat::SystemTime st = plat::SystemTimeFromUnixMillis(c.millis);
        EXPECT_EQ(st.wYear, c.st.wYear);
        EXPECT_EQ(st.wMonth, c.st.wMonth);
        EXPECT_EQ(st.wDayOfWeek, c.st.wDayOfWeek);
        EXPECT_EQ(st.wDay, c.st.wDay);
        EXPECT_EQ(st.wHour, c.st.wHour);
        EXPECT_EQ(st.wMinute, c.st.wMinute);
        EXPECT_EQ(st.wSecond, c.st.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.st.wMilliseconds);
        // back starts at 42, so a conversion that wrote nothing fails the check. The reverse
        // direction is tested only from year 1601, the lowest year it accepts.
        std::int64_t back = 42;
        if (c.st.wYear >= 1601) {
            ASSERT_TRUE(plat::UnixMillisFromSystemTime(st, &back));
            EXPECT_EQ(back, c.millis);
        }
    }
    // Each invalid time (February 29 in 2023, month 13, hour 24, year 1600) must return false and
    // leave the output untouched.
    std::int64_t untouched = 42;
    EXPECT_FALSE(plat::UnixMillisFromSystemTime({2023, 2, 0, 29, 0, 0, 0, 0}, &untouched));
    EXPECT_FALSE(plat::UnixMillisFromSystemTime({2024, 13, 0, 1, 0, 0, 0, 0}, &untouched));
    EXPECT_FALSE(plat::UnixMillisFromSystemTime({2024, 1, 0, 1, 24, 0, 0, 0}, &untouched));
    EXPECT_FALSE(plat::UnixMillisFromSystemTime({1600, 1, 0, 1, 0, 0, 0, 0}, &untouched));
    EXPECT_EQ(untouched, 42);
}

// Four threads each sleep 250 × 4 ms on one shared clock; ending at exactly 4000 ms with 1000
// sleeps counted requires no sleep to be lost between threads.
TEST(PlatClockTest, ThreadsSleepingOnAVirtualClockShareItsTime) {
    plat::VirtualClock clock(0);
    plat::ScopedClock use(&clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) plat::Sleep(4);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(plat::GetTickCount(), 4000u);
    EXPECT_EQ(clock.SleepCount(), 1000u);
}

// Overrides only UnixMillis; every other call passes through ClockWrapper to the wrapped clock.
class SkewedClock : public plat::ClockWrapper {
public:
    using ClockWrapper::ClockWrapper;
    std::int64_t UnixMillis() override { return ClockWrapper::UnixMillis() + 60'000; }
};

TEST(PlatClockTest, WrapperChangesOneBehaviour) {
    plat::VirtualClock base;
    SkewedClock skewed(&base);
    plat::ScopedClock use(&skewed);
    EXPECT_EQ(plat::UnixTime(), 1'577'836'800 + 60);
    EXPECT_EQ(plat::GetTickCount(), 10'000u);
    // Sleep reaches the base clock through the wrapper, so the base clock's own counters record
    // the 5 ms.
    plat::Sleep(5);
    EXPECT_EQ(base.SleptMillis(), 5u);
}

}  // namespace
