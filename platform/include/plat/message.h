// Message queues and the message loop, shaped after PostMessage, SendMessage, GetMessage,
// PeekMessage and DispatchMessage.
//
// Queues. Every thread has its own message queue, made the first time the thread calls a
// function here or creates a window or a timer. A window belongs to the thread that created
// it; messages posted to it go to that thread's queue and are dispatched to the window
// procedure on that thread. The queue lives until the thread ends.
//
// What a retrieval (GetMessage, PeekMessage, WaitMessage, and a SendMessage waiting for its
// answer) does, in this order, on the calling thread:
//   1. calls the window procedures for messages sent from other threads and processes
//      (SendMessage), oldest first; they never appear as retrieved messages;
//   2. runs the callbacks of watched descriptors that are ready (WatchDescriptor);
//   3. takes the oldest posted message that passes the filter;
//   4. else the quit message, when PostQuitMessage was called;
//   5. else a WM_TIMER of a due timer that passes the filter (timer.h);
//   6. else GetMessage and WaitMessage block, in one wait over everything above (the
//      queue's wake-up descriptor, the window sockets, the watched descriptors and, on the
//      real clock, the next timer's due time); nothing is polled.
//
// Clock. Timers are due on the platform's clock (clock.h). On the real clock a blocked
// retrieval wakes when the next timer is due. On a virtual clock time moves only when it is
// told (Advance, or any thread's Sleep): a retrieval after the move delivers the timers that
// became due, and a thread blocked meanwhile is woken by WakeMessageLoops or by its next
// message.
//
// Across processes (window.h): windows without a parent can be found by title or class from
// other processes of the same user and receive their posts and sends. Posts from one sender
// thread arrive in the order they were posted. A message sent from another process is
// handled after the posts that the same sender thread made before it have been retrieved, so
// one sender's posts and sends keep their order; while the receiving thread itself waits in
// SendMessage it handles incoming sends at once, so two processes that send to each other do
// not deadlock. wParam and lParam cross as 64-bit values, and only messages whose parameters
// are plain values cross at all: a message that carries a pointer by the Windows rules
// (MessageCarriesPointer) is refused by the receiving window, which says so on the debug
// output, except WM_COPYDATA, whose data (COPYDATASTRUCT, at most kMaxCopyDataBytes) is
// copied. Processes of other users are refused.
//
// Every function is safe to call from any thread; those that retrieve or dispatch work on
// the calling thread's own queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "plat/error.h"

namespace plat {

// A window handle: a 32-bit value, 0 for none.
using HWND = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// The window procedure (WNDPROC).
using WNDPROC = LRESULT (*)(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam);

// A retrieved message. `lPrivate` is the platform's own (it tells a timer's WM_TIMER from a
// posted one); leave it 0 in messages you build yourself.
struct MSG {
    HWND hwnd = 0;
    std::uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::uint32_t time = 0;  // GetTickCount when the message was posted or made
    std::uint32_t lPrivate = 0;
};

// The data of WM_COPYDATA: sent with SendMessage, lParam pointing at it.
struct COPYDATASTRUCT {
    std::uintptr_t dwData;
    std::uint32_t cbData;
    const void* lpData;
};

// Message numbers (Windows' own).
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_SETTEXT = 0x000C;
inline constexpr std::uint32_t WM_GETTEXT = 0x000D;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_SHOWWINDOW = 0x0018;
inline constexpr std::uint32_t WM_COPYDATA = 0x004A;
inline constexpr std::uint32_t WM_NCCREATE = 0x0081;
inline constexpr std::uint32_t WM_NCDESTROY = 0x0082;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_APP = 0x8000;

// PeekMessage options.
inline constexpr std::uint32_t PM_NOREMOVE = 0x0000;
inline constexpr std::uint32_t PM_REMOVE = 0x0001;
inline constexpr std::uint32_t PM_NOYIELD = 0x0002;

// Filter window of GetMessage / PeekMessage: messages posted to the thread itself (hwnd 0).
inline constexpr HWND kThreadMessagesOnly = 0xFFFFFFFFu;

// Errors of this file beside those of error.h.
inline constexpr ErrorCode ERROR_MESSAGE_SYNC_ONLY = 1159;  // a pointer message posted
inline constexpr ErrorCode ERROR_NOT_ENOUGH_QUOTA = 1816;   // queue full

// Messages whose wParam or lParam is a pointer by the Windows rules, by kind. Only numbers
// below WM_USER are in the list (pointer_messages.cc, the one place that lists them): the
// parameters of WM_USER and above are their application's own and travel as plain values.
enum class PointerMessageClass {
    kNone,          // plain values
    kText,          // a text to read or a buffer to fill (WM_SETTEXT, WM_GETTEXT, ...)
    kCreation,      // CREATESTRUCT and its kin (WM_CREATE, WM_NCCREATE, WM_MDICREATE)
    kGeometry,      // sizes and positions to read or fill (WM_GETMINMAXINFO, WM_SIZING, ...)
    kOwnerDraw,     // owner-drawn items (WM_DRAWITEM, WM_MEASUREITEM, ...)
    kNotification,  // notification records (WM_NOTIFY, WM_HELP, WM_DEVICECHANGE, ...)
    kSetting,       // names of changed settings (WM_SETTINGCHANGE, WM_DEVMODECHANGE)
    kControl,       // texts and records of edit, list and combo box messages
    kCopyData,      // WM_COPYDATA, whose bytes the platform copies to another process
};

// The kind of pointer `message` carries (kNone: plain values).
PointerMessageClass ClassifyMessagePointers(std::uint32_t message);

// Whether `message` carries a pointer (ClassifyMessagePointers is not kNone).
bool MessageCarriesPointer(std::uint32_t message);

// Posted messages a queue holds at most (as Windows' default).
inline constexpr std::size_t kMaxPostedMessages = 10000;

// Most bytes a WM_COPYDATA can carry to another process.
inline constexpr std::size_t kMaxCopyDataBytes = 65536;

// ---------------------------------------------------------------------------------------
// Posting and sending.

// Puts a message at the end of the queue of the thread that owns `hwnd` and returns at once.
// hwnd 0 posts to the calling thread itself (as PostThreadMessage). A window of another
// process (found with FindWindow) gets it over its socket; this may block while that
// process's socket buffer is full, at most a few seconds.
// False with: ERROR_INVALID_WINDOW_HANDLE (no such window, or it was destroyed),
// ERROR_MESSAGE_SYNC_ONLY (a message that carries a pointer, WM_COPYDATA included: the
// sender's memory may be gone when it is handled), ERROR_NOT_ENOUGH_QUOTA (the queue holds
// kMaxPostedMessages, or the other process does not take messages),
// ERROR_ACCESS_DENIED (the window's process belongs to another user).
bool PostMessage(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam);

// Posts a message with hwnd 0 to the queue of thread `thread_id`. False with
// ERROR_INVALID_THREAD_ID when that thread has no queue (it never called a message
// function) or has ended; otherwise as PostMessage.
bool PostThreadMessage(std::uint32_t thread_id, std::uint32_t message, WPARAM wparam,
                       LPARAM lparam);

// Asks the calling thread's message loop to end: once no posted message is left, a
// retrieval returns WM_QUIT with wParam `exit_code` (GetMessage returns 0).
void PostQuitMessage(int exit_code);

// Calls the window procedure of `hwnd` and returns its result. For a window of the calling
// thread the procedure is called directly. For a window of another thread or process the
// calling thread waits for the answer, and meanwhile handles messages sent to its own
// windows (never posted ones). A window of another process has kCrossProcessSendTimeoutMs
// to answer (as SendMessageTimeout); one of another thread of this process is waited for
// without limit, as on Windows. WM_COPYDATA to another process copies the COPYDATASTRUCT's
// data; lParam must point at one.
// Failure: 0 with ERROR_INVALID_WINDOW_HANDLE (no such window, or it was destroyed or its
// thread or process ended before answering), ERROR_TIMEOUT (another process did not answer
// in time), ERROR_INVALID_PARAMETER (WM_COPYDATA without
// data, or with more than kMaxCopyDataBytes for another process), ERROR_NOT_SUPPORTED
// (another message that carries a pointer, for another process), ERROR_ACCESS_DENIED
// (another user's process). The last error is untouched on success.
LRESULT SendMessage(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam);

// How long a send to a window of another process waits for its answer (SendMessage).
inline constexpr std::uint32_t kCrossProcessSendTimeoutMs = 5000;

// Options of SendMessageTimeout (accepted as on Windows; see there).
inline constexpr std::uint32_t SMTO_NORMAL = 0x0000;
inline constexpr std::uint32_t SMTO_BLOCK = 0x0001;
inline constexpr std::uint32_t SMTO_ABORTIFHUNG = 0x0002;
inline constexpr std::uint32_t SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
inline constexpr std::uint32_t SMTO_ERRORONEXIT = 0x0020;

// As SendMessage, waiting at most `timeout_ms` (INFINITE: no limit) for a window of another
// thread or process; the result goes to *result (when not null; 0 on failure). Returns
// non-zero on success, 0 on failure with the errors of SendMessage, or ERROR_TIMEOUT when
// the time passed first.
// The bound is measured on the platform's clock (clock.h); for a window of another process,
// which runs in real time whatever a test does to that clock, it also ends once that much
// real time has passed. A window of the calling thread is called directly, whatever the
// bound. A message to another thread of this process that its thread has not yet begun to
// handle when the time is up is withdrawn (never handled); one it has begun to handle is
// waited for to its end, since its parameters may point into the caller's memory. A message
// to another process whose answer comes late is dropped on arrival. The calling thread
// always handles messages sent to its own windows while it waits, whatever `flags` say, so
// that two threads or processes that send to each other never deadlock.
LRESULT SendMessageTimeout(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam,
                           std::uint32_t flags, std::uint32_t timeout_ms, std::uintptr_t* result);

// Whether the window procedure running on this thread was called for a message sent from
// another thread or process.
bool InSendMessage();

// ---------------------------------------------------------------------------------------
// Retrieving and dispatching.

// Retrieves the next message for the calling thread, blocking until there is one (order at
// the top of this file). `filter`: 0 any message of the thread; kThreadMessagesOnly the
// messages with hwnd 0; else those of that window and its child windows. `min`/`max`: a
// range of message numbers (both 0: all). WM_QUIT passes every filter.
// Returns 1 for a message, 0 for WM_QUIT (msg holds it), -1 with
// ERROR_INVALID_WINDOW_HANDLE for a filter window that does not exist or ERROR_INVALID_PARAMETER
// for a null msg.
int GetMessage(MSG* msg, HWND filter, std::uint32_t min, std::uint32_t max);

// As GetMessage without blocking: true with the message, false when there is none.
// With PM_REMOVE the message is taken off the queue; with PM_NOREMOVE it stays (a timer
// then stays due). WM_QUIT is also returned here (and taken off with PM_REMOVE).
bool PeekMessage(MSG* msg, HWND filter, std::uint32_t min, std::uint32_t max, std::uint32_t remove);

// Blocks until the calling thread has a message to retrieve (or handles sent messages and
// descriptor callbacks while it waits). Returns true.
bool WaitMessage();

// Calls the window procedure of msg->hwnd with the message and returns its result.
// A WM_TIMER made by a timer with a callback calls the callback instead (returns 0); one
// whose timer was killed meanwhile calls nothing. A message with hwnd 0 is not dispatched
// (returns 0). 0 with ERROR_INVALID_WINDOW_HANDLE when the window no longer exists.
// A posted WM_TIMER (lPrivate 0) is dispatched as any message; its lParam is never called.
LRESULT DispatchMessage(const MSG* msg);

// Keyboard translation: for a WM_KEYDOWN that the screen made (screen.h), posts the WM_CHAR
// of the character its key typed when it was pressed (two for a character beyond 0xFFFF) and
// returns true; false for every other message.
bool TranslateMessage(const MSG* msg);

// ---------------------------------------------------------------------------------------
// Loops.

// Runs GetMessage / TranslateMessage / DispatchMessage until `done` returns true (checked
// before each retrieval; an empty function never does) or WM_QUIT arrives.
// Returns nullopt when `done` ended it, the quit code otherwise. A loop that receives
// WM_QUIT while it runs inside a window procedure (a modal loop nested in another loop)
// posts the quit again, so the enclosing loops end too.
std::optional<int> RunMessageLoop(const std::function<bool()>& done = {});

// Wakes every thread blocked in a retrieval, so that it looks at the clock again. Tests call
// it after moving a virtual clock while another thread waits in its loop.
void WakeMessageLoops();

// ---------------------------------------------------------------------------------------
// Descriptors served by the loop (sockets, pipes, ...).

// Readiness bits, as poll's.
inline constexpr std::uint32_t kDescriptorReadable = 0x001;  // POLLIN
inline constexpr std::uint32_t kDescriptorWritable = 0x004;  // POLLOUT

using DescriptorCallback = std::function<void(int fd, std::uint32_t ready)>;

// Watches `fd` for `events` (kDescriptorReadable and/or kDescriptorWritable) from the calling
// thread's loop: `callback` runs on this thread, inside a retrieval, each time the
// descriptor is ready (level-triggered: again and again while it stays ready), with the
// ready bits (errors and hang-ups show as readable). The caller keeps owning `fd` and must
// unwatch it before closing it.
// Returns a watch id (never 0), or 0 with ERROR_INVALID_PARAMETER (bad descriptor or no
// events) or ERROR_ALREADY_EXISTS (fd already watched on this thread).
std::uint32_t WatchDescriptor(int fd, std::uint32_t events, DescriptorCallback callback);

// Stops a watch of the calling thread (also from inside its own callback). False with
// ERROR_NOT_FOUND when `watch_id` is not a watch of this thread.
bool UnwatchDescriptor(std::uint32_t watch_id);

}  // namespace plat
