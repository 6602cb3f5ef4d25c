// Shared pieces of the blocking waits of processes, threads, events and mutexes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace plat::detail {

// Milliseconds of the monotonic real clock.
std::uint64_t RealNowMs();

// Whether the platform clock (clock.h) is the operating system's own.
bool ClockIsReal();

// The common shape of a wait (the time-out rules of wait.h):
//   - `try_once` looks at the object and takes it when it is signalled, returning
//     WAIT_OBJECT_0 or WAIT_ABANDONED; nullopt when it is not signalled;
//   - `block(ms)` blocks in real time until the object may have changed or `ms` have
//     passed (-1: no limit); spurious returns are fine.
// With a finite time-out on a clock that is not the real one (and `real_time` false), the
// wait looks once, lets the time-out pass on that clock (its Sleep) and looks once more.
std::uint32_t RunWait(std::uint32_t timeout_ms, bool real_time,
                      const std::function<std::optional<std::uint32_t>()>& try_once,
                      const std::function<void(std::int64_t ms)>& block);

// Blocks while *word == expected, at most `timeout_ms` (-1: no limit), or until FutexWake.
// `shared` selects a futex in memory shared between processes.
void FutexWait(const std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
               std::int64_t timeout_ms);

// Wakes up to `count` waiters of a futex word (INT32_MAX: all).
void FutexWake(const std::atomic<std::uint32_t>* word, int count, bool shared);

}  // namespace plat::detail
