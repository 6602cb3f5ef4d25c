/*
 * Provides the process clock: a real one that reads the POSIX clocks, and a VirtualClock whose
 * time moves only when it is advanced, set or slept on. CurrentClock returns the clock installed
 * by SetClock, or the real one when none is installed. Every time function at the end goes through
 * it, so installing a VirtualClock makes tick counts, calendar times and Sleep deterministic.
 * Conversions between Unix milliseconds and SystemTime count days from 1970 with floor division,
 * so instants before 1970 land on the right day.
 */
#include "plat/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace plat {

namespace {

class PosixClock final : public Clock {
public:
    // Whole milliseconds of CLOCK_MONOTONIC; the sub-millisecond part of tv_nsec is truncated.
    std::uint64_t MonotonicMillis() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
               static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
    }

    std::int64_t UnixMillis() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    }

    // tm_gmtoff is the offset east of UTC for that instant, daylight saving included; 0 when
    // localtime_r fails.
    std::int32_t LocalOffsetSeconds(std::int64_t unix_seconds) override {
        time_t t = static_cast<time_t>(unix_seconds);
        tm local;
        if (!localtime_r(&t, &local)) return 0;
        return static_cast<std::int32_t>(local.tm_gmtoff);
    }

    void Sleep(std::uint32_t millis) override {
        if (millis == 0) {
            sched_yield();
            return;
        }
        // INFINITE never returns: the thread sleeps in one-hour steps forever.
        if (millis == INFINITE) {
            for (;;) {
                timespec forever{3600, 0};
                nanosleep(&forever, nullptr);
            }
        }
        timespec left{static_cast<time_t>(millis / 1000),
                      static_cast<long>(millis % 1000) * 1'000'000};
        // On EINTR, nanosleep writes the time still left back into `left`, so the loop resumes
        // with the remainder instead of restarting the full wait.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
};

// Null means no override. It is kept null rather than pointing at RealClock, so SetClock can
// report RealClock as the previous clock.
std::atomic<Clock*> g_clock{nullptr};

// Rounds toward negative infinity, unlike `/`: FloorDiv(-1, 1000) is -1 where -1 / 1000 is 0. This
// keeps a pre-1970 instant in its own second and day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a civil date, and back (Gregorian, for any year).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day ends the year; January and February belong to
    // the year before. For 2000-03-01: era 5, yoe 0, doy 0, doe 0, so the result is 730485 -
    // 719468 = 11017.
    y -= m <= 2;
    const std::int64_t era = FloorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: adding 719468 moves day 0 from 1970-01-01 to 0000-03-01, the start
// of an era.
void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

Clock::~Clock() = default;

Clock* RealClock() {
    // The clock is leaked on purpose, so it stays valid for callers during static destruction.
    static PosixClock* clock = new PosixClock;  // never destroyed
    return clock;
}

Clock* CurrentClock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? c : RealClock();
}

// Installing RealClock stores null, the same as clearing the override. The previous clock is
// returned, which is RealClock when none was installed.
Clock* SetClock(Clock* clock) {
    Clock* previous =
        g_clock.exchange(clock == RealClock() ? nullptr : clock, std::memory_order_acq_rel);
    return previous ? previous : RealClock();
}

VirtualClock::VirtualClock(std::uint64_t start_tick, std::int64_t start_unix_millis)
    : tick_(start_tick), unix_millis_(start_unix_millis) {}

std::uint64_t VirtualClock::MonotonicMillis() {
    std::lock_guard<std::mutex> lock(mu_);
    return tick_;
}

std::int64_t VirtualClock::UnixMillis() {
    std::lock_guard<std::mutex> lock(mu_);
    return unix_millis_;
}

std::int32_t VirtualClock::LocalOffsetSeconds(std::int64_t) {
    std::lock_guard<std::mutex> lock(mu_);
    return local_offset_;
}

// Sleeping moves both virtual times forward by the requested amount and returns at once. A zero
// sleep still yields, so polling loops let other threads run.
void VirtualClock::Sleep(std::uint32_t millis) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++sleep_count_;
        slept_millis_ += millis;
        tick_ += millis;
        unix_millis_ += millis;
    }
    if (millis == 0) sched_yield();
}

void VirtualClock::Advance(std::uint64_t millis) {
    std::lock_guard<std::mutex> lock(mu_);
    tick_ += millis;
    unix_millis_ += static_cast<std::int64_t>(millis);
}

void VirtualClock::SetMonotonicMillis(std::uint64_t millis) {
    std::lock_guard<std::mutex> lock(mu_);
    tick_ = millis;
}

void VirtualClock::SetUnixMillis(std::int64_t millis) {
    std::lock_guard<std::mutex> lock(mu_);
    unix_millis_ = millis;
}

void VirtualClock::SetLocalOffsetSeconds(std::int32_t seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    local_offset_ = seconds;
}

std::uint64_t VirtualClock::SleepCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleep_count_;
}

std::uint64_t VirtualClock::SleptMillis() const {
    std::lock_guard<std::mutex> lock(mu_);
    return slept_millis_;
}

std::uint32_t GetTickCount() {
    // Truncated to 32 bits, so the value wraps after 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(CurrentClock()->MonotonicMillis());
}

std::uint64_t GetTickCount64() {
    return CurrentClock()->MonotonicMillis();
}

void GetSystemTime(SystemTime* st) {
    *st = SystemTimeFromUnixMillis(CurrentClock()->UnixMillis());
}

void GetLocalTime(SystemTime* st) {
    Clock* clock = CurrentClock();
    std::int64_t now = clock->UnixMillis();
    // The offset is looked up for the floored current second, so a pre-1970 instant asks about its
    // own second.
    std::int64_t offset = clock->LocalOffsetSeconds(FloorDiv(now, 1000));
    *st = SystemTimeFromUnixMillis(now + offset * 1000);
}

std::int64_t UnixTime() {
    return FloorDiv(CurrentClock()->UnixMillis(), 1000);
}

std::int64_t UnixTimeMillis() {
    return CurrentClock()->UnixMillis();
}

void Sleep(std::uint32_t millis) {
    CurrentClock()->Sleep(millis);
}

SystemTime SystemTimeFromUnixMillis(std::int64_t unix_millis) {
    const std::int64_t days = FloorDiv(unix_millis, 86'400'000);
    const std::int64_t in_day = unix_millis - days * 86'400'000;
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    SystemTime st;
    st.wYear = static_cast<std::uint16_t>(y);
    st.wMonth = static_cast<std::uint16_t>(m);
    st.wDay = static_cast<std::uint16_t>(d);
    // 1970-01-01 was a Thursday (4).
    st.wDayOfWeek = static_cast<std::uint16_t>(((days % 7) + 7 + 4) % 7);
    st.wHour = static_cast<std::uint16_t>(in_day / 3'600'000);
    st.wMinute = static_cast<std::uint16_t>(in_day / 60'000 % 60);
    st.wSecond = static_cast<std::uint16_t>(in_day / 1000 % 60);
    st.wMilliseconds = static_cast<std::uint16_t>(in_day % 1000);
    return st;
}

bool UnixMillisFromSystemTime(const SystemTime& st, std::int64_t* unix_millis) {
    // Field checks run left to right and stop at the first failure, so DaysInMonth only sees a
    // month from 1 to 12. Feb 29 of a non-leap year is rejected, and on false *unix_millis is left
    // untouched.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999) {
        return false;
    }
    std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    *unix_millis = days * 86'400'000 + st.wHour * 3'600'000LL + st.wMinute * 60'000LL +
                   st.wSecond * 1000LL + st.wMilliseconds;
    return true;
}

}  // namespace plat
