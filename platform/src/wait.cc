// WaitForSingleObject and the helpers every waitable object shares.
#include "plat/wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "plat/clock.h"
#include "wait_internal.h"

namespace plat {

namespace detail {

// Reads CLOCK_MONOTONIC in whole milliseconds: 5 s and 250000000 ns give 5250.
std::uint64_t RealNowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

bool ClockIsReal() {
    return CurrentClock() == RealClock();
}

std::uint32_t RunWait(std::uint32_t timeout_ms, bool real_time,
                      const std::function<std::optional<std::uint32_t>()>& try_once,
                      const std::function<void(std::int64_t ms)>& block) {
    // The object is checked once before any time-out rule, so a zero time-out still succeeds on a
    // signalled object.
    if (auto r = try_once()) return *r;
    if (timeout_ms == 0) return WAIT_TIMEOUT;
    if (timeout_ms != INFINITE && !real_time && !ClockIsReal()) {
        CurrentClock()->Sleep(timeout_ms);
        if (auto r = try_once()) return *r;
        return WAIT_TIMEOUT;
    }
    // The deadline is fixed once on the real clock. Each round recomputes the time left, so
    // spurious returns from block never stretch the wait; INFINITE passes -1.
    const std::uint64_t end = timeout_ms == INFINITE ? 0 : RealNowMs() + timeout_ms;
    for (;;) {
        std::int64_t left = -1;
        if (timeout_ms != INFINITE) {
            std::uint64_t now = RealNowMs();
            if (now >= end) return WAIT_TIMEOUT;
            left = static_cast<std::int64_t>(end - now);
        }
        block(left);
        if (auto r = try_once()) return *r;
    }
}

void FutexWait(const std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
               std::int64_t timeout_ms) {
    timespec ts;
    timespec* tsp = nullptr;
    if (timeout_ms >= 0) {
        // Splits milliseconds for the futex: 1500 gives 1 s and 500000000 ns.
        ts.tv_sec = static_cast<time_t>(timeout_ms / 1000);
        ts.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1'000'000L;
        tsp = &ts;
    }
    // When shared is false, the private flag lets the kernel treat the word as local to this
    // process.
    int op = FUTEX_WAIT | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(word), op, expected, tsp, nullptr,
              0);
}

void FutexWake(const std::atomic<std::uint32_t>* word, int count, bool shared) {
    int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(word), op, count, nullptr, nullptr,
              0);
}

}  // namespace detail

std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t timeout_ms) {
    auto obj = ReferenceHandleAs<WaitableObject>(handle);
    // WAIT_FAILED is returned for a handle that is not waitable.
    if (!obj) return WAIT_FAILED;
    return obj->Wait(timeout_ms);
}

}  // namespace plat
