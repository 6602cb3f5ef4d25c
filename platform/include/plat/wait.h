// Waiting on kernel objects: processes, threads, events and mutexes.
//
// Every object a handle can wait on derives from WaitableObject. A wait either finds the
// object signalled at once, or blocks until it is signalled or the time-out has passed.
//
// Time-outs. A time-out of 0 only looks; INFINITE (clock.h) never ends. A finite time-out on
// a process is measured in real time, since a child process runs in real time whatever a
// test does to the platform's clock. On every other object it is measured on the platform's
// clock (clock.h): on the real clock the wait blocks until the object is signalled or the
// time has passed; on any other clock (the virtual clock of tests) it looks once, lets the
// time-out pass through that clock's Sleep (which moves a virtual clock at once) and looks
// once more, so it never waits for real time. A test that signals an object from another
// thread therefore waits with INFINITE, or signals before the wait.
//
// Every function is safe to call from several threads at once.
#pragma once

#include <cstdint>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/handle.h"

namespace plat {

// Results of WaitForSingleObject (WAIT_TIMEOUT, 258, is in error.h).
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_ABANDONED = 0x80;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Error of ReleaseMutex by a thread that does not own the mutex.
inline constexpr ErrorCode ERROR_NOT_OWNER = 288;

// Base of every object that WaitForSingleObject accepts.
class WaitableObject : public KernelObject {
public:
    // Waits as WaitForSingleObject describes; returns one of its results. Called without
    // any lock of the handle table held; may be called from several threads at once.
    virtual std::uint32_t Wait(std::uint32_t timeout_ms) = 0;
};

// Waits until the object of `handle` is signalled, at most `timeout_ms` milliseconds
// (time-outs at the top of this file).
//   - WAIT_OBJECT_0: signalled. For an auto-reset event the wait has reset it (only one
//     waiter gets each SetEvent); for a mutex the calling thread now owns it (once more,
//     when it owned it already: each wait needs one ReleaseMutex).
//   - WAIT_ABANDONED: a mutex whose owner thread ended without releasing it; the calling
//     thread now owns it and whatever it protects may be inconsistent.
//   - WAIT_TIMEOUT: not signalled in time.
//   - WAIT_FAILED with the last error: ERROR_INVALID_HANDLE when `handle` is not an open
//     handle of a waitable object.
std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t timeout_ms);

}  // namespace plat
