// Time: the 32-bit tick count, the wall clock and Sleep, all read through one process-wide
// Clock that tests replace with a VirtualClock, so that code which waits or measures time
// runs in tests without waiting for real time.
//
// Every sleep, time-out and time stamp of the system goes through the functions here (or
// through CurrentClock()); nothing else in the system reads the OS clocks.
#pragma once

#include <cstdint>
#include <mutex>

namespace plat {

// Sleep(INFINITE) never returns on the real clock.
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

// SYSTEMTIME: a calendar date and time of day. wDayOfWeek is 0 for Sunday.
struct SystemTime {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;  // 1-12
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;  // 1-31
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};

// The source of time. Implementations must be safe to call from several threads at once.
class Clock {
public:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock();

    // Milliseconds since a fixed point in the past (system start for the real clock). Never
    // goes backwards. GetTickCount is its low 32 bits.
    virtual std::uint64_t MonotonicMillis() = 0;

    // Milliseconds since 1970-01-01 00:00:00 UTC. May jump when the clock is set.
    virtual std::int64_t UnixMillis() = 0;

    // Seconds to add to UTC for local time at the instant `unix_seconds`.
    virtual std::int32_t LocalOffsetSeconds(std::int64_t unix_seconds) = 0;

    // Lets `millis` milliseconds pass for the calling thread (see each implementation).
    virtual void Sleep(std::uint32_t millis) = 0;
};

// The operating system's clocks (CLOCK_MONOTONIC, CLOCK_REALTIME, the TZ time zone).
// Sleep blocks the calling thread for the time given (0: gives up its time slice; INFINITE:
// forever). Never null; lives as long as the process.
Clock* RealClock();

// The clock in use: the one installed with SetClock, else RealClock().
Clock* CurrentClock();

// Installs `clock` for the whole process (null: back to RealClock()) and returns the clock
// that was in use. The caller keeps ownership and must keep `clock` alive until it is no
// longer installed and no thread still uses it. Safe against concurrent readers.
Clock* SetClock(Clock* clock);

// Installs a clock for the lifetime of the scope and puts the previous one back after.
class ScopedClock {
public:
    explicit ScopedClock(Clock* clock) : previous_(SetClock(clock)) {}
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// Forwards every call to another clock; derive from it to change one behaviour only.
class ClockWrapper : public Clock {
public:
    explicit ClockWrapper(Clock* target) : target_(target) {}
    Clock* target() const { return target_; }

    std::uint64_t MonotonicMillis() override { return target_->MonotonicMillis(); }
    std::int64_t UnixMillis() override { return target_->UnixMillis(); }
    std::int32_t LocalOffsetSeconds(std::int64_t unix_seconds) override {
        return target_->LocalOffsetSeconds(unix_seconds);
    }
    void Sleep(std::uint32_t millis) override { target_->Sleep(millis); }

private:
    Clock* target_;
};

// A clock that moves only when told. Time stands still until Advance or Sleep moves it;
// the monotonic and the wall clock move together.
//
// Sleep(ms) advances the clock by ms and returns at once, so a thread that sleeps or polls
// in a loop runs through its waits without real time passing; Sleep(0) only yields, and
// Sleep(INFINITE) advances by 2^32 - 1 ms like any other value. When several threads share
// the clock, each one's Sleep moves the time that all of them see.
class VirtualClock : public Clock {
public:
    // Tick count 10 000 ms and wall time 2020-01-01 00:00:00 UTC, local time = UTC.
    static constexpr std::uint64_t kDefaultStartTick = 10'000;
    static constexpr std::int64_t kDefaultStartUnixMillis = 1'577'836'800'000;

    explicit VirtualClock(std::uint64_t start_tick = kDefaultStartTick,
                          std::int64_t start_unix_millis = kDefaultStartUnixMillis);

    std::uint64_t MonotonicMillis() override;
    std::int64_t UnixMillis() override;
    std::int32_t LocalOffsetSeconds(std::int64_t unix_seconds) override;
    void Sleep(std::uint32_t millis) override;

    // Moves both clocks forward by `millis`.
    void Advance(std::uint64_t millis);

    // Sets the monotonic count (it may be set backwards only by a test that means it).
    void SetMonotonicMillis(std::uint64_t millis);

    // Sets the wall clock, leaving the monotonic count alone (a clock change).
    void SetUnixMillis(std::int64_t millis);

    // Sets the local time's offset from UTC, in seconds.
    void SetLocalOffsetSeconds(std::int32_t seconds);

    // How many Sleep calls were made, and the milliseconds they asked for in all.
    std::uint64_t SleepCount() const;
    std::uint64_t SleptMillis() const;

private:
    mutable std::mutex mu_;
    std::uint64_t tick_;
    std::int64_t unix_millis_;
    std::int32_t local_offset_ = 0;
    std::uint64_t sleep_count_ = 0;
    std::uint64_t slept_millis_ = 0;
};

// ---------------------------------------------------------------------------------------
// The Windows-shaped calls, all through CurrentClock().

// Milliseconds since system start, modulo 2^32: wraps to 0 after 49.7 days. Compute
// elapsed time as the unsigned difference `GetTickCount() - start`, which stays right
// across the wrap.
std::uint32_t GetTickCount();

// The same count without the wrap.
std::uint64_t GetTickCount64();

// The current time as UTC (GetSystemTime) and as local time (GetLocalTime).
void GetSystemTime(SystemTime* st);
void GetLocalTime(SystemTime* st);

// Seconds since 1970-01-01 00:00:00 UTC, rounded down (the C run time's time(nullptr)).
std::int64_t UnixTime();

// Milliseconds since 1970-01-01 00:00:00 UTC.
std::int64_t UnixTimeMillis();

// Sleep: CurrentClock()->Sleep(millis).
void Sleep(std::uint32_t millis);

// ---------------------------------------------------------------------------------------
// Calendar conversions (proleptic Gregorian, no leap seconds).

// The date and time `unix_millis` milliseconds after 1970-01-01 00:00:00.
SystemTime SystemTimeFromUnixMillis(std::int64_t unix_millis);

// The reverse. Returns false, leaving *unix_millis alone, when a field is out of range
// (year 1601-30827, month 1-12, day within the month, hour < 24, minute and second < 60,
// milliseconds < 1000); wDayOfWeek is ignored.
bool UnixMillisFromSystemTime(const SystemTime& st, std::int64_t* unix_millis);

}  // namespace plat
