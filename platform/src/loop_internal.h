// The pieces that messages, windows, timers and cross-process windows share: the per-thread
// queue with its wait set, the window table, and the hooks each file offers the others.
//
// Lock order: a queue's mutex may be taken while nothing else is held, or before the window
// table's mutex is taken; never the other way round. Window procedures, timer callbacks and
// descriptor callbacks are always called with no lock held.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/error.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/timer.h"
#include "plat/window.h"

namespace plat::detail {

class ThreadQueue;
class Connection;
class Listener;

// Something a queue's wait set watches (owner thread only).
class LoopSource {
public:
    virtual ~LoopSource() = default;
    // `events` are epoll's bits.
    virtual void OnReady(ThreadQueue& queue, std::uint32_t events) = 0;
};

struct QueuedMessage {
    MSG msg;
    std::shared_ptr<Connection> source;  // the connection it came from, for another process's
};

// A message sent to a window of another thread of this process, waiting for its answer.
struct SentMessage {
    HWND hwnd = 0;
    std::uint32_t message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    std::shared_ptr<ThreadQueue> sender;
    std::atomic<bool> done{false};
    LRESULT result = 0;
    ErrorCode error = ERROR_SUCCESS;
};

struct Timer {
    HWND hwnd = 0;
    UINT_PTR id = 0;
    std::uint32_t elapse = 0;
    TIMERPROC callback = nullptr;
    std::uint64_t due = 0;
    std::uint32_t serial = 0;  // MSG::lPrivate of its WM_TIMER
};

class ThreadQueue {
public:
    explicit ThreadQueue(std::uint32_t tid);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    bool ok() const { return epoll_fd_ >= 0 && wake_fd_ >= 0; }
    std::uint32_t tid() const { return tid_; }
    pid_t pid() const { return pid_; }
    int epoll_fd() const { return epoll_fd_; }

    // Makes a blocked retrieval of the owner thread look again. Any thread.
    void Wake();

    // Owner thread only: the wait set. AddSource returns a key (0 on failure, with errno).
    std::uint64_t AddSource(int fd, std::uint32_t epoll_events, std::shared_ptr<LoopSource> source);
    void RemoveSource(std::uint64_t key);

    // Owner thread only: takes a source out of the wait set for a while (it keeps its key),
    // and puts it back with the events it was added with.
    void PauseSource(std::uint64_t key);
    void ResumeSource(std::uint64_t key);

    // Owner thread only: waits up to timeout_ms (-1: no limit) for the wait set, then runs
    // the ready sources.
    void Pump(int timeout_ms);

    // Guarded by mutex.
    std::mutex mutex;
    std::deque<QueuedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quit_code = 0;
    bool closed = false;

    // Owner thread only.
    int send_wait_depth = 0;                        // > 0 while waiting in SendMessage
    std::map<std::string, int> client_connections;  // to other processes' windows, by endpoint
    std::vector<std::weak_ptr<Connection>> held_connections;   // not read for now (back-pressure)
    std::unordered_map<std::uint32_t, std::uint64_t> watches;  // watch id -> source key
    std::uint64_t next_sequence = 0;
    std::map<std::uint64_t, LRESULT> stray_replies;  // answers read by a nested send's wait
    std::set<std::uint64_t> abandoned_sends;         // sends that timed out: drop their answers

private:
    struct SourceEntry {
        int fd;
        std::uint32_t events;
        bool paused;
        std::shared_ptr<LoopSource> source;
    };

    std::uint32_t tid_;
    pid_t pid_;
    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    std::uint64_t next_key_ = 1;
    std::unordered_map<std::uint64_t, SourceEntry> sources_;
};

// The bound of a send: `timeout_ms` (INFINITE: none) on the platform's clock, and, with
// `real_too`, the same in real time (for a peer that runs in real time whatever a test does
// to the platform's clock).
class SendDeadline {
public:
    SendDeadline(std::uint32_t timeout_ms, bool real_too);

    // Milliseconds left to wait in real time: -1 without a bound, 0 once the time is up.
    int Left() const;

private:
    std::uint32_t timeout_;
    bool real_too_;
    std::uint64_t clock_start_;
    std::uint64_t real_start_;
};

// The calling thread's queue, made when missing; null (with the last error set) only when
// the descriptors it needs cannot be made.
std::shared_ptr<ThreadQueue> CurrentQueue();

// The queue of thread `tid`, or null when it has none or has ended.
std::shared_ptr<ThreadQueue> QueueOfThread(std::uint32_t tid);

// Appends a posted message and wakes the owner. False with the last error set when the
// queue is full or its thread has ended.
bool EnqueuePost(ThreadQueue& queue, const MSG& msg, std::shared_ptr<Connection> source);

// Calls the messages sent to this thread's windows from other threads (owner thread).
void ProcessIncomingSends(ThreadQueue& queue);

// Whether a window procedure or callback is running on this thread (its nesting depth).
int DispatchDepth();

// Counts a procedure call for DispatchDepth and InSendMessage while it lives.
class DispatchScope {
public:
    explicit DispatchScope(bool from_send);
    ~DispatchScope();
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    bool saved_in_send_;
};

// ---------------------------------------------------------------------------------------
// Windows (window.cc).

struct WindowRecord {
    HWND hwnd = 0;
    bool remote = false;

    // A window of this process.
    std::uint32_t tid = 0;
    std::weak_ptr<ThreadQueue> queue;

    // Guarded by the window table's mutex.
    std::u16string class_name;
    std::u16string title;
    WNDPROC proc = nullptr;
    LONG_PTR user_data = 0;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    HWND parent = 0;
    bool message_only = false;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    bool destroying = false;
    bool destroyed = false;
    std::string endpoint;  // the name it listens on (local), or the one it stands for (remote)
    LPARAM icon_big = 0;    // WM_SETICON's icons (plat/icon.h)
    LPARAM icon_small = 0;

    // Owner thread only.
    std::shared_ptr<Listener> listener;

    // A window of another process.
    std::uint32_t remote_pid = 0;
    std::uint32_t remote_tid = 0;
    HWND remote_hwnd = 0;
};

// The mutex that guards the fields of window records marked so.
std::mutex& WindowTableMutex();

// The record of a window that exists (local or remote); null otherwise.
std::shared_ptr<WindowRecord> LookupWindow(HWND hwnd);

// `hwnd` and the windows below it, for message filters.
std::vector<HWND> WindowAndDescendants(HWND hwnd);

// Calls the procedure of a window of the calling thread. 0 with ERROR_INVALID_WINDOW_HANDLE
// (and *delivered false) when it no longer exists or belongs to another thread.
LRESULT CallLocalWindow(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam,
                        bool from_send, bool* delivered = nullptr);

// Forgets the windows of a thread that ends (their procedures are not called).
void ForgetThreadWindows(std::uint32_t tid);

// ---------------------------------------------------------------------------------------
// The screen (screen.cc): each does nothing for a window that is not on the screen.

// Makes the window's X window show its state again (after a window call changed it);
// `activate` raises it and asks for the focus.
void ScreenSync(HWND hwnd, bool activate = false);

// Takes a window that is being destroyed off the screen.
void ScreenForget(HWND hwnd);

// The WM_CHAR of a WM_KEYDOWN that the screen made (TranslateMessage); false for others.
bool ScreenTranslate(const MSG* msg);

// ---------------------------------------------------------------------------------------
// Timers (timer.cc).

// A WM_TIMER of a due timer of `queue` that passes the filter; with `remove` the timer is
// scheduled again.
bool TakeDueTimer(ThreadQueue& queue, const std::vector<HWND>* filter_windows, bool thread_only,
                  std::uint32_t min, std::uint32_t max, bool remove, MSG* msg);

// The earliest due time of the queue's timers (platform clock), if any.
std::optional<std::uint64_t> NextTimerDue(ThreadQueue& queue);

// The timer whose WM_TIMER carries `serial`, when it still runs on this thread.
bool FindTimer(std::uint32_t serial, Timer* timer);

// Stops every timer of a window (any thread).
void KillWindowTimers(const WindowRecord& window);

// ---------------------------------------------------------------------------------------
// Cross-process windows (xwindow.cc).

// Starts / stops listening for a top-level window of the calling thread. StartListening
// fails with the last error set.
bool StartListening(WindowRecord& window, ThreadQueue& queue);
void StopListening(WindowRecord& window, ThreadQueue& queue);

// A retrieved message that came from `connection` left the queue (owner thread).
void ConnectionMessageTaken(ThreadQueue& queue, Connection& connection);

// Lets connections held back for back-pressure read again (owner thread).
void ResumeHeldConnections(ThreadQueue& queue);

// Post / send to a window of another process. The send waits for the answer within
// `deadline` (ERROR_TIMEOUT after it); false with the last error on failure.
bool RemotePost(const WindowRecord& window, std::uint32_t message, WPARAM wparam, LPARAM lparam);
bool RemoteSend(const WindowRecord& window, std::uint32_t message, WPARAM wparam, LPARAM lparam,
                const SendDeadline& deadline, LRESULT* result);

// Whether the window of another process still listens.
bool RemoteAlive(const WindowRecord& window);

// Closes the connections the calling thread made to other processes.
void CloseClientConnections(ThreadQueue& queue);

struct RuntimeDir;

enum class Probe { kAlive, kStale, kGone };

// Whether a window of this user listens on the socket `name` of the private runtime folder
// now. A socket file that refuses connections belongs to a process that died: it is
// removed (kStale).
Probe ProbeEndpoint(const RuntimeDir& dir, const std::string& name);

// Whether `name` is the temporary name of a socket being bound by a process that has ended.
bool LeftOverTemporary(const std::string& name);

}  // namespace plat::detail
