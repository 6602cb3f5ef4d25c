// Timers delivered by the message loop, shaped after SetTimer and KillTimer.
//
// A timer belongs to the thread that set it (for a window timer, the window's thread) and is
// delivered by that thread's retrievals (message.h): once due, a retrieval that finds no
// posted message makes a WM_TIMER (hwnd, wParam the timer id, lParam 0) and, when it takes
// the message off, schedules the next one `elapse` after that moment. A timer that fell
// behind fires once, not once per missed period. DispatchMessage of that WM_TIMER calls the
// timer's callback when it has one (hwnd, WM_TIMER, id, the tick count), else the window
// procedure. Due times are read on the platform clock (clock.h), so a virtual clock drives
// timers in tests.
//
// Killing a timer drops its WM_TIMER even when one was already retrieved and not yet
// dispatched; it is never delivered after KillTimer returns. A timer may kill or reset
// itself from its own callback.
//
// Every function is safe to call from any thread, with the rules below on who may.
#pragma once

#include <cstdint>

#include "plat/message.h"

namespace plat {

using UINT_PTR = std::uintptr_t;

// Timer callback (TIMERPROC): (hwnd, WM_TIMER, timer id, GetTickCount()).
using TIMERPROC = void (*)(HWND hwnd, std::uint32_t message, UINT_PTR id, std::uint32_t time);

// Shortest and longest periods; others are brought into this range.
inline constexpr std::uint32_t USER_TIMER_MINIMUM = 10;
inline constexpr std::uint32_t USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Starts or restarts a timer of `elapse` milliseconds.
//   - hwnd 0: a thread timer of the calling thread. When `id` is one of this thread's running
//     thread timers, that timer restarts with the new period and callback and `id` is
//     returned; otherwise a new timer gets a new id, never used before in this process.
//   - hwnd a window of the calling thread: the window's timer `id`, replacing one with the
//     same id; returns `id` (1 when `id` is 0).
// `callback` may be null (WM_TIMER goes to the window procedure, or to the thread's loop).
// Returns 0 with ERROR_INVALID_WINDOW_HANDLE (no such window) or ERROR_ACCESS_DENIED (a
// window of another thread or process).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, std::uint32_t elapse, TIMERPROC callback);

// Stops a timer: hwnd 0 and a thread timer id of the calling thread, or a window and its
// timer id (from any thread of this process). False with ERROR_INVALID_PARAMETER when there
// is no such timer (ERROR_INVALID_WINDOW_HANDLE when the window does not exist).
bool KillTimer(HWND hwnd, UINT_PTR id);

}  // namespace plat
