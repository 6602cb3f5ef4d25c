// Thread and window timers, made into WM_TIMER by the retrievals of their thread.
#include "plat/timer.h"

#include <algorithm>

#include "loop_internal.h"
#include "plat/clock.h"
#include "plat/ids.h"

namespace plat {

namespace detail {

namespace {

// Ids of thread timers (hwnd 0) come from this counter, starting at 1.
std::atomic<std::uint32_t> g_next_thread_timer_id{1};
std::atomic<std::uint32_t> g_next_serial{1};

// Skips 0 when the counter wraps: if fetch_add returns 0, the next value, 1, is taken instead.
std::uint32_t NewSerial() {
    std::uint32_t s = g_next_serial.fetch_add(1);
    return s != 0 ? s : g_next_serial.fetch_add(1);
}

std::uint64_t Now() {
    return CurrentClock()->MonotonicMillis();
}

}  // namespace

// Of the timers already due that pass the filters, takes the one due earliest; the two
// message-range arguments are ignored. The timer stays in the list: removing rearms it one period
// on from now, while peeking leaves it due, so the next retrieval sees it again.
bool TakeDueTimer(ThreadQueue& queue, const std::vector<HWND>* filter_windows, bool thread_only,
                  std::uint32_t, std::uint32_t, bool remove, MSG* msg) {
    std::uint64_t now = Now();
    std::lock_guard<std::mutex> lock(queue.mutex);
    Timer* best = nullptr;
    for (Timer& t : queue.timers) {
        if (t.due > now) continue;
        // thread_only excludes every window timer.
        if (thread_only && t.hwnd != 0) continue;
        if (filter_windows && std::find(filter_windows->begin(), filter_windows->end(), t.hwnd) ==
                                  filter_windows->end()) {
            continue;
        }
        if (!best || t.due < best->due) best = &t;
    }
    if (!best) return false;
    *msg = MSG{best->hwnd, WM_TIMER, best->id, 0, static_cast<std::uint32_t>(now), best->serial};
    if (remove) best->due = now + best->elapse;
    return true;
}

// Returns the earliest due time of all timers in the queue, ignoring any filter, or nullopt when
// there are none.
std::optional<std::uint64_t> NextTimerDue(ThreadQueue& queue) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    std::optional<std::uint64_t> next;
    for (const Timer& t : queue.timers) {
        if (!next || t.due < *next) next = t.due;
    }
    return next;
}

// Looks only in the calling thread's queue and copies the matching timer out under its mutex.
bool FindTimer(std::uint32_t serial, Timer* timer) {
    auto queue = CurrentQueue();
    if (!queue) return false;
    std::lock_guard<std::mutex> lock(queue->mutex);
    for (const Timer& t : queue->timers) {
        if (t.serial == serial) {
            *timer = t;
            return true;
        }
    }
    return false;
}

void KillWindowTimers(const WindowRecord& window) {
    // A window whose queue is gone has no timers left to kill.
    auto queue = window.queue.lock();
    if (!queue) return;
    std::lock_guard<std::mutex> lock(queue->mutex);
    auto& timers = queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.hwnd == window.hwnd; }),
                 timers.end());
}

}  // namespace detail

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, std::uint32_t elapse, TIMERPROC callback) {
    // Clamping first means every stored and compared elapse lies within
    // USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM.
    elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    if (hwnd != 0) {
        auto w = detail::LookupWindow(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Only the window's own thread can set a window timer, since the timer goes into the
        // caller's queue.
        if (w->remote || w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    auto queue = detail::CurrentQueue();
    if (!queue) return 0;
    std::uint64_t due = detail::Now() + elapse;
    std::lock_guard<std::mutex> lock(queue->mutex);
    for (detail::Timer& t : queue->timers) {
        // A matching timer is rearmed in place and keeps its serial. A thread timer with id 0
        // never matches, so each such call creates a new timer.
        if (t.hwnd == hwnd && t.id == id && (hwnd != 0 || id != 0)) {
            t.elapse = elapse;
            t.callback = callback;
            t.due = due;
            // A window timer with id 0 reports 1, and any other timer reports its id:
            // SetTimer(hwnd, 0, ...) returns 1.
            return hwnd != 0 && id == 0 ? 1 : id;
        }
    }
    detail::Timer t;
    t.hwnd = hwnd;
    // A new thread timer always gets a fresh id from the counter: SetTimer(0, 7, ...) with no
    // timer 7 returns a new id, not 7.
    t.id = hwnd != 0 ? id : detail::g_next_thread_timer_id.fetch_add(1);
    t.elapse = elapse;
    t.callback = callback;
    t.due = due;
    t.serial = detail::NewSerial();
    queue->timers.push_back(t);
    return hwnd != 0 && id == 0 ? 1 : t.id;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<detail::ThreadQueue> queue;
    // Thread timers are looked up in the caller's queue and window timers in the window's queue.
    // Proxies of remote windows are rejected.
    if (hwnd == 0) {
        queue = detail::CurrentQueue();
    } else {
        auto w = detail::LookupWindow(hwnd);
        if (!w || w->remote) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        queue = w->queue.lock();
    }
    if (queue) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        auto& timers = queue->timers;
        auto it = std::find_if(timers.begin(), timers.end(), [&](const detail::Timer& t) {
            return t.hwnd == hwnd && t.id == id;
        });
        if (it != timers.end()) {
            timers.erase(it);
            return true;
        }
    }
    // Reached both when no timer matches and when the queue no longer exists.
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

}  // namespace plat
