// Per-thread message queues, retrieval, sending and dispatching.
#include "plat/message.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "loop_internal.h"
#include "plat/clock.h"
#include "plat/ids.h"
#include "wait_internal.h"

namespace plat {

namespace detail {

namespace {

// The eventfd's epoll key. Source keys start at 1, so none can collide with it, and AddSource can
// use 0 to report failure.
constexpr std::uint64_t kWakeKey = 0;

// Holds weak pointers only, so a queue is owned by its thread's ThreadSlot and the registry never
// keeps an ended thread's queue alive.
struct QueueRegistry {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::weak_ptr<ThreadQueue>> by_tid;
};

QueueRegistry& Registry() {
    static QueueRegistry* registry = new QueueRegistry;  // outlives every thread
    return *registry;
}

// Tears a queue down when its thread ends: answers pending sends, forgets the thread's
// windows and closes the sockets.
void ShutDownQueue(const std::shared_ptr<ThreadQueue>& queue) {
    // Pending sends are moved out under the lock and answered after it is released, so that waking
    // their senders happens with no queue lock held.
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        // Once closed is set under the lock, EnqueuePost and SendWithin refuse new work. Every
        // send that was pushed before this point is therefore in pending and gets answered here.
        queue->closed = true;
        pending.swap(queue->sent);
        queue->posted.clear();
        queue->timers.clear();
    }
    for (auto& sm : pending) {
        sm->error = ERROR_INVALID_WINDOW_HANDLE;
        // The error is written before this release store. SendWithin's acquire load of done
        // therefore sees ERROR_INVALID_WINDOW_HANDLE.
        sm->done.store(true, std::memory_order_release);
        sm->sender->Wake();
    }
    ForgetThreadWindows(queue->tid());
    CloseClientConnections(*queue);
    {
        QueueRegistry& reg = Registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.by_tid.find(queue->tid());
        // The entry is erased only while it still refers to this queue, leaving in place a newer
        // registration under the same thread id.
        if (it != reg.by_tid.end() && it->second.lock() == queue) reg.by_tid.erase(it);
    }
}

struct ThreadSlot {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadSlot() {
        // Runs at thread exit. After fork(), the child's copy of the forking thread's slot holds
        // the parent's queue, and the pid check keeps the child from tearing that queue down.
        if (queue && queue->pid() == ::getpid()) ShutDownQueue(queue);
    }
};

thread_local ThreadSlot t_slot;
thread_local int t_dispatch_depth = 0;
thread_local bool t_in_send = false;

}  // namespace

// If either descriptor cannot be made, the fd stays -1 and ok() is false, which CurrentQueue
// reports as ERROR_NO_SYSTEM_RESOURCES.
ThreadQueue::ThreadQueue(std::uint32_t tid) : tid_(tid), pid_(::getpid()) {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    // The eventfd is non-blocking so that Pump's drain loop stops as soon as the counter is empty.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ >= 0 && wake_fd_ >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeKey;
        // If registration fails, wake_fd_ stays open, and the destructor closes it.
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) {
            ::close(epoll_fd_);
            epoll_fd_ = -1;
        }
    }
}

ThreadQueue::~ThreadQueue() {
    // The sources are released before the descriptors are closed.
    sources_.clear();
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ThreadQueue::Wake() {
    std::uint64_t one = 1;
    ssize_t rc;
    do {
        // Any thread may call this. Writing adds to the eventfd counter, making it readable, and
        // the write is retried only on EINTR. A write that fails with EAGAIN means the counter is
        // full, and the descriptor is then already readable.
        rc = ::write(wake_fd_, &one, sizeof one);
    } while (rc < 0 && errno == EINTR);
}

std::uint64_t ThreadQueue::AddSource(int fd, std::uint32_t epoll_events,
                                     std::shared_ptr<LoopSource> source) {
    // A key is used up even when epoll_ctl fails. In that case 0 is returned with errno left from
    // epoll_ctl, which WatchDescriptor inspects for EEXIST.
    std::uint64_t key = next_key_++;
    epoll_event ev{};
    ev.events = epoll_events;
    ev.data.u64 = key;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
    sources_.emplace(key, SourceEntry{fd, epoll_events, false, std::move(source)});
    return key;
}

void ThreadQueue::RemoveSource(std::uint64_t key) {
    auto it = sources_.find(key);
    if (it == sources_.end()) return;
    // A paused source is already out of epoll, so only an active one needs EPOLL_CTL_DEL.
    if (!it->second.paused) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    sources_.erase(it);  // the source may still run its OnReady; it holds its own reference
}

void ThreadQueue::PauseSource(std::uint64_t key) {
    auto it = sources_.find(key);
    if (it == sources_.end() || it->second.paused) return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    it->second.paused = true;
}

void ThreadQueue::ResumeSource(std::uint64_t key) {
    auto it = sources_.find(key);
    if (it == sources_.end() || !it->second.paused) return;
    epoll_event ev{};
    ev.events = it->second.events;
    ev.data.u64 = key;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, it->second.fd, &ev);
    it->second.paused = false;
}

void ThreadQueue::Pump(int timeout_ms) {
    epoll_event events[32];
    // At most 32 ready descriptors are handled per call. Level-triggered ones still ready are
    // reported again by the next wait.
    int n = ::epoll_wait(epoll_fd_, events, 32, timeout_ms);
    for (int i = 0; i < n; ++i) {
        std::uint64_t key = events[i].data.u64;
        if (key == kWakeKey) {
            std::uint64_t count;
            // A wake carries no data: the counter is drained only so the next wait blocks again.
            while (::read(wake_fd_, &count, sizeof count) > 0) {
            }
            continue;
        }
        auto it = sources_.find(key);
        if (it == sources_.end()) continue;  // removed by an earlier callback of this round
        // The copy keeps the source alive even if its OnReady removes it from sources_.
        std::shared_ptr<LoopSource> source = it->second.source;
        source->OnReady(*this, events[i].events);
    }
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    // After fork() the child's thread finds its parent's queue: it makes its own.
    if (t_slot.queue && t_slot.queue->pid() == ::getpid()) return t_slot.queue;
    auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    if (!queue->ok()) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    // The slot is assigned only after ok() succeeds, so a failed attempt leaves it unchanged and
    // the next call tries again. The registry entry replaces any stale one for the same id.
    t_slot.queue = queue;
    QueueRegistry& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.by_tid[queue->tid()] = queue;
    return queue;
}

std::shared_ptr<ThreadQueue> QueueOfThread(std::uint32_t tid) {
    QueueRegistry& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.by_tid.find(tid);
    if (it == reg.by_tid.end()) return nullptr;
    auto queue = it->second.lock();
    // Returns null for a queue that has expired or that was inherited across fork().
    if (!queue || queue->pid() != ::getpid()) return nullptr;
    return queue;
}

bool EnqueuePost(ThreadQueue& queue, const MSG& msg, std::shared_ptr<Connection> source) {
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.closed) {
            // After shutdown, a message for a window fails with ERROR_INVALID_WINDOW_HANDLE and a
            // thread message fails with ERROR_INVALID_THREAD_ID.
            SetLastError(msg.hwnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
            return false;
        }
        if (queue.posted.size() >= kMaxPostedMessages) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return false;
        }
        queue.posted.push_back(QueuedMessage{msg, std::move(source)});
    }
    // The owner is woken after the lock is released, which the caller's thread may do from any
    // thread.
    queue.Wake();
    return true;
}

void ProcessIncomingSends(ThreadQueue& queue) {
    for (;;) {
        std::shared_ptr<SentMessage> sm;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.sent.empty()) return;
            // Sends are taken one at a time in arrival order, and each window procedure is called
            // with no lock held. A procedure may therefore send or post again, including to this
            // queue.
            sm = std::move(queue.sent.front());
            queue.sent.pop_front();
        }
        bool delivered = false;
        sm->result =
            CallLocalWindow(sm->hwnd, sm->message, sm->wparam, sm->lparam, true, &delivered);
        // For example, a window destroyed before its send was picked up reports
        // ERROR_INVALID_WINDOW_HANDLE to the sender, with result 0.
        if (!delivered) sm->error = ERROR_INVALID_WINDOW_HANDLE;
        sm->done.store(true, std::memory_order_release);
        sm->sender->Wake();
    }
}

int DispatchDepth() {
    return t_dispatch_depth;
}

// The previous in-send flag is saved and restored. A procedure reached through a send that calls
// DispatchMessage sees InSendMessage false inside that call and true again after it returns.
DispatchScope::DispatchScope(bool from_send) : saved_in_send_(t_in_send) {
    ++t_dispatch_depth;
    t_in_send = from_send;
}

DispatchScope::~DispatchScope() {
    --t_dispatch_depth;
    t_in_send = saved_in_send_;
}

namespace {

struct Filter {
    bool thread_only = false;
    bool any_window = true;
    std::vector<HWND> windows;  // the filter window and its descendants
    std::uint32_t min = 0;
    std::uint32_t max = 0;

    // A min and max of 0 mean no limit, and WM_QUIT always passes. When min > max the range wraps.
    // For example, min 0x200 with max 0x100 passes 0x250 and 0x50 but not 0x150.
    bool PassesNumber(std::uint32_t message) const {
        if (message == WM_QUIT) return true;
        if (min == 0 && max == 0) return true;
        if (min <= max) return message >= min && message <= max;
        return message >= min || message <= max;
    }

    bool Passes(const MSG& m) const {
        if (m.message == WM_QUIT) return true;
        // A thread-only filter accepts only messages with no window. A window filter accepts only
        // the listed windows.
        if (thread_only && m.hwnd != 0) return false;
        if (!thread_only && !any_window &&
            std::find(windows.begin(), windows.end(), m.hwnd) == windows.end()) {
            return false;
        }
        return PassesNumber(m.message);
    }
};

// One look (and with `block`, waits) for a message, in the order of message.h.
bool Retrieve(ThreadQueue& queue, const Filter& filter, bool remove, bool block, MSG* out) {
    for (;;) {
        // Sends are handled before the posted queue is examined, both before and after Pump(0).
        // Sources made ready by the pump, such as connections, may have queued new sends.
        ProcessIncomingSends(queue);
        queue.Pump(0);
        ProcessIncomingSends(queue);
        std::shared_ptr<Connection> source;
        bool found = false;
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            // The first passing message in arrival order is taken, not necessarily the head of the
            // queue.
            for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
                if (!filter.Passes(it->msg)) continue;
                *out = it->msg;
                found = true;
                if (remove) {
                    source = std::move(it->source);
                    queue.posted.erase(it);
                    taken = true;
                }
                break;
            }
            // WM_QUIT is reported only when no posted message passes the filter. Only a removing
            // retrieval clears the flag, so a peek leaves it pending.
            if (!found && queue.quit) {
                *out = MSG{0, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, GetTickCount(), 0};
                if (remove) queue.quit = false;
                found = true;
            }
        }
        if (taken) {
            // The connection is told about the taken message, and held connections are resumed,
            // after the queue lock is released, following the lock order.
            if (source) ConnectionMessageTaken(queue, *source);
            ResumeHeldConnections(queue);
        }
        if (found) return true;
        // Timers are consulted only when the number range admits WM_TIMER. The window list is
        // passed only for a window filter.
        if (filter.PassesNumber(WM_TIMER) &&
            TakeDueTimer(queue, filter.any_window || filter.thread_only ? nullptr : &filter.windows,
                         filter.thread_only, filter.min, filter.max, remove, out)) {
            return true;
        }
        if (!block) return false;
        // With a non-real clock, no timer bound is computed, so the wait ends only on a wake or a
        // ready source.
        int timeout = -1;
        if (ClockIsReal()) {
            if (auto due = NextTimerDue(queue)) {
                std::uint64_t now = CurrentClock()->MonotonicMillis();
                // For example, a timer due at 1500 with now at 1200 waits 300 ms, while an overdue
                // timer waits 0. Large gaps are clamped to INT_MAX.
                timeout = *due <= now
                              ? 0
                              : static_cast<int>(std::min<std::uint64_t>(*due - now, INT_MAX));
            }
        }
        // After the wait the loop starts over, so sends, posts, quit and timers are all checked
        // again in the same order.
        queue.Pump(timeout);
    }
}

// Builds the filter of GetMessage / PeekMessage; false with the last error set.
bool MakeFilter(HWND hwnd, std::uint32_t min, std::uint32_t max, Filter* filter) {
    filter->min = min;
    filter->max = max;
    if (hwnd == kThreadMessagesOnly) {
        filter->thread_only = true;
    } else if (hwnd != 0) {
        auto w = LookupWindow(hwnd);
        // A window filter must name an existing window of this process, not a window of another
        // process.
        if (!w || w->remote) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        filter->any_window = false;
        // The descendants are captured once, when the filter is built. Windows created during a
        // blocking GetMessage are not added.
        filter->windows = WindowAndDescendants(hwnd);
    }
    return true;
}

}  // namespace

}  // namespace detail

using detail::CurrentQueue;

bool PostMessage(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
    // Messages whose parameters carry a pointer can only be sent, never posted.
    if (MessageCarriesPointer(message)) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return false;
    }
    // A null window posts a thread message to the calling thread.
    if (hwnd == 0) return PostThreadMessage(GetCurrentThreadId(), message, wparam, lparam);
    auto w = detail::LookupWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (w->remote) return detail::RemotePost(*w, message, wparam, lparam);
    // The owner thread's queue is gone once that thread has ended.
    auto queue = w->queue.lock();
    if (!queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return detail::EnqueuePost(*queue, MSG{hwnd, message, wparam, lparam, GetTickCount(), 0},
                               nullptr);
}

bool PostThreadMessage(std::uint32_t thread_id, std::uint32_t message, WPARAM wparam,
                       LPARAM lparam) {
    if (MessageCarriesPointer(message)) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return false;
    }
    std::shared_ptr<detail::ThreadQueue> queue =
        thread_id == GetCurrentThreadId() ? CurrentQueue() : detail::QueueOfThread(thread_id);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    return detail::EnqueuePost(*queue, MSG{0, message, wparam, lparam, GetTickCount(), 0}, nullptr);
}

void PostQuitMessage(int exit_code) {
    // Only a flag is set and no wake is needed, since the calling thread is the queue's owner and
    // sees the flag on its next retrieval. Repeated calls collapse into one WM_QUIT carrying the
    // last code.
    auto queue = CurrentQueue();
    if (!queue) return;
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->quit = true;
    queue->quit_code = exit_code;
}

namespace detail {

SendDeadline::SendDeadline(std::uint32_t timeout_ms, bool real_too)
    : timeout_(timeout_ms),
      real_too_(real_too),
      clock_start_(CurrentClock()->MonotonicMillis()),
      real_start_(RealNowMs()) {}

int SendDeadline::Left() const {
    if (timeout_ == INFINITE) return -1;
    std::uint64_t now = CurrentClock()->MonotonicMillis();
    // A platform clock that has been set back counts as 0 ms used rather than wrapping.
    std::uint64_t used = now >= clock_start_ ? now - clock_start_ : 0;
    // The larger of the two elapsed times counts. For example, with a timeout of 1000, 200 ms on
    // the platform clock and 700 ms in real time, used is 700 and Left() returns 300.
    if (real_too_) used = std::max(used, RealNowMs() - real_start_);
    if (used >= timeout_) return 0;
    return static_cast<int>(std::min<std::uint64_t>(timeout_ - used, INT_MAX));
}

namespace {

// SendMessage and SendMessageTimeout: `local_timeout` bounds a send to another thread of
// this process, `remote_timeout` one to another process. False with the last error set.
bool SendWithin(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam,
                std::uint32_t local_timeout, std::uint32_t remote_timeout, LRESULT* result) {
    *result = 0;
    auto w = LookupWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (w->remote) {
        // A window of another process is always bounded in real time as well, using
        // remote_timeout.
        return RemoteSend(*w, message, wparam, lparam, SendDeadline(remote_timeout, true), result);
    }
    // A window of the calling thread is called directly, with no queue and no time limit.
    if (w->tid == GetCurrentThreadId()) {
        bool delivered = false;
        *result = CallLocalWindow(hwnd, message, wparam, lparam, false, &delivered);
        return delivered;
    }
    // This check applies only across threads, since a send to a window of the calling thread has
    // already returned above.
    if (message == WM_COPYDATA && lparam == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto target = w->queue.lock();
    // The sender needs its own queue so the target can wake it when the answer is ready.
    auto me = CurrentQueue();
    if (!me) return false;
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->message = message;
    sm->wparam = wparam;
    sm->lparam = lparam;
    sm->sender = me;
    {
        // The closed check and the push share one lock hold. Either ShutDownQueue finds this send
        // and answers it, or the send fails here.
        std::lock_guard<std::mutex> lock(target->mutex);
        if (target->closed) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        target->sent.push_back(sm);
    }
    target->Wake();
    SendDeadline deadline(local_timeout, false);
    bool begun = false;  // the target took it: wait for its end
    ++me->send_wait_depth;
    while (!sm->done.load(std::memory_order_acquire)) {
        // Sends that arrive while waiting are handled here, so two threads sending to each other
        // do not deadlock.
        ProcessIncomingSends(*me);
        if (sm->done.load(std::memory_order_acquire)) break;
        // Once the target has started the call, the wait continues with no limit until the call
        // finishes.
        int left = begun ? -1 : deadline.Left();
        // When the time is up, the send is withdrawn only if the target has not yet taken it. If
        // the target has already popped it, the procedure is running, so the loop keeps waiting
        // for the answer instead.
        if (left == 0) {
            bool withdrawn = false;
            {
                std::lock_guard<std::mutex> lock(target->mutex);
                auto it = std::find(target->sent.begin(), target->sent.end(), sm);
                if (it != target->sent.end()) {
                    target->sent.erase(it);
                    withdrawn = true;
                }
            }
            if (withdrawn) {
                --me->send_wait_depth;
                SetLastError(ERROR_TIMEOUT);
                return false;
            }
            begun = true;
            continue;
        }
        // The wait ends on the target's Wake, on a send to this thread, or when the time left runs
        // out.
        me->Pump(left);
    }
    --me->send_wait_depth;
    // An error here was set either by ShutDownQueue or by ProcessIncomingSends for an undelivered
    // send.
    if (sm->error != ERROR_SUCCESS) {
        SetLastError(sm->error);
        return false;
    }
    *result = sm->result;
    return true;
}

}  // namespace

}  // namespace detail

LRESULT SendMessage(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    // Failure is seen only through the last error, because the result stays 0. A cross-thread send
    // waits without limit, while a cross-process send is bounded by kCrossProcessSendTimeoutMs.
    detail::SendWithin(hwnd, message, wparam, lparam, INFINITE, kCrossProcessSendTimeoutMs,
                       &result);
    return result;
}

LRESULT SendMessageTimeout(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam,
                           std::uint32_t /*flags*/, std::uint32_t timeout_ms,
                           std::uintptr_t* result) {
    LRESULT r = 0;
    // The flags are ignored, and the same timeout bounds both cross-thread and cross-process
    // sends.
    bool ok = detail::SendWithin(hwnd, message, wparam, lparam, timeout_ms, timeout_ms, &r);
    if (result) *result = ok ? static_cast<std::uintptr_t>(r) : 0;
    return ok ? 1 : 0;
}

bool InSendMessage() {
    // True only inside the innermost dispatch scope made for a send from another thread.
    return detail::t_in_send;
}

int GetMessage(MSG* msg, HWND filter_window, std::uint32_t min, std::uint32_t max) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    detail::Filter filter;
    if (!detail::MakeFilter(filter_window, min, max, &filter)) return -1;
    auto queue = CurrentQueue();
    if (!queue) return -1;
    // A blocking retrieval returns only once it has found something. The result is 0 for WM_QUIT,
    // 1 for any other message, and -1 for a bad argument or a missing queue.
    detail::Retrieve(*queue, filter, true, true, msg);
    return msg->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(MSG* msg, HWND filter_window, std::uint32_t min, std::uint32_t max,
                 std::uint32_t remove) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    detail::Filter filter;
    if (!detail::MakeFilter(filter_window, min, max, &filter)) return false;
    auto queue = CurrentQueue();
    if (!queue) return false;
    return detail::Retrieve(*queue, filter, (remove & PM_REMOVE) != 0, false, msg);
}

bool WaitMessage() {
    auto queue = CurrentQueue();
    if (!queue) return false;
    MSG msg;
    // Nothing is removed, so a pending message or quit makes every call return at once.
    detail::Retrieve(*queue, detail::Filter{}, false, true, &msg);
    return true;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A WM_TIMER carrying a serial goes to its callback, if it has one, instead of the window
    // procedure. A timer that has since been killed is dropped, and one without a callback falls
    // through to the procedure.
    if (msg->message == WM_TIMER && msg->lPrivate != 0) {
        detail::Timer timer;
        if (!detail::FindTimer(msg->lPrivate, &timer)) return 0;  // killed since it was made
        if (timer.callback) {
            detail::DispatchScope scope(false);
            timer.callback(msg->hwnd, WM_TIMER, timer.id, msg->time);
            return 0;
        }
    }
    // Thread messages have no procedure to call.
    if (msg->hwnd == 0) return 0;
    return detail::CallLocalWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam, false);
}

bool TranslateMessage(const MSG* msg) {
    return detail::ScreenTranslate(msg);
}

std::optional<int> RunMessageLoop(const std::function<bool()>& done) {
    MSG msg;
    for (;;) {
        // done is checked before each retrieval. Returning nullopt means either done became true
        // or GetMessage failed.
        if (done && done()) return std::nullopt;
        int r = GetMessage(&msg, 0, 0, 0);
        if (r < 0) return std::nullopt;
        if (r == 0) {
            int code = static_cast<int>(msg.wParam);
            // A loop nested inside a dispatch posts the quit again, so the enclosing loop ends as
            // well.
            if (detail::DispatchDepth() > 0) PostQuitMessage(code);
            return code;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

void WakeMessageLoops() {
    std::vector<std::shared_ptr<detail::ThreadQueue>> queues;
    {
        detail::QueueRegistry& reg = detail::Registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        // The queues are collected under the registry lock and woken after it is released.
        for (auto& [tid, weak] : reg.by_tid) {
            if (auto q = weak.lock()) queues.push_back(std::move(q));
        }
    }
    for (auto& q : queues) q->Wake();
}

// ---------------------------------------------------------------------------------------
// Watched descriptors.

namespace {

class DescriptorWatch : public detail::LoopSource {
public:
    DescriptorWatch(int fd, DescriptorCallback callback)
        : fd_(fd), callback_(std::move(callback)) {}

    void OnReady(detail::ThreadQueue&, std::uint32_t events) override {
        std::uint32_t ready = 0;
        // Errors and hang-ups are reported as readable, so the callback finds them when it reads.
        if (events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) ready |= kDescriptorReadable;
        if (events & EPOLLOUT) ready |= kDescriptorWritable;
        // The scope makes the callback count toward DispatchDepth, like a window procedure.
        detail::DispatchScope scope(false);
        DescriptorCallback cb = callback_;  // the callback may unwatch (and so free) us
        cb(fd_, ready);
    }

    int fd() const { return fd_; }

private:
    int fd_;
    DescriptorCallback callback_;
};

// A process-wide counter, so a watch id is unique across threads.
std::atomic<std::uint32_t> g_next_watch{1};

}  // namespace

std::uint32_t WatchDescriptor(int fd, std::uint32_t events, DescriptorCallback callback) {
    std::uint32_t epoll_events = 0;
    if (events & kDescriptorReadable) epoll_events |= EPOLLIN;
    if (events & kDescriptorWritable) epoll_events |= EPOLLOUT;
    if (fd < 0 || epoll_events == 0 || !callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto queue = CurrentQueue();
    if (!queue) return 0;
    auto watch = std::make_shared<DescriptorWatch>(fd, std::move(callback));
    std::uint64_t key = queue->AddSource(fd, epoll_events, watch);
    if (key == 0) {
        // EEXIST means the descriptor is already in this thread's wait set.
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::uint32_t id = g_next_watch.fetch_add(1);
    // 0 is skipped when the counter wraps, because 0 is the failure value.
    if (id == 0) id = g_next_watch.fetch_add(1);
    // Watch ids are recorded per thread queue, so only the thread that made a watch can remove it.
    queue->watches[id] = key;
    return id;
}

bool UnwatchDescriptor(std::uint32_t watch_id) {
    // An id from another thread's watch is not in this queue's map, so the call fails with
    // ERROR_NOT_FOUND.
    auto queue = CurrentQueue();
    if (!queue) return false;
    auto it = queue->watches.find(watch_id);
    if (it == queue->watches.end()) {
        SetLastError(ERROR_NOT_FOUND);
        return false;
    }
    queue->RemoveSource(it->second);
    queue->watches.erase(it);
    return true;
}

}  // namespace plat
