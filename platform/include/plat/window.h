// Windows: handles with a class, a title, a window procedure and user data, shaped after
// RegisterClass, CreateWindowEx, SetWindowLongPtr and FindWindow. They draw nothing (the
// layout engine does that); they exist to receive messages (message.h) and timers (timer.h).
//
// A window belongs to the thread that created it: only that thread destroys it, and its
// procedure always runs on that thread. When the thread ends, its windows are destroyed
// without their procedures being called.
//
// Across processes. A window without a parent (and not message-only) can be found by title
// or class from other processes of the same user: it listens on a Unix socket in the user's
// private runtime folder (runtime_dir.h) whose name carries the user id, hashes of its class
// and title, the process and thread ids and the window handle (xwindow.h). FindWindow in
// another process gives a handle of this process that stands for it; PostMessage,
// SendMessage, IsWindow, GetWindowThreadProcessId, GetWindowText and GetClassName work on
// such a handle (the last two give what the finding call matched, as far as it knew it);
// other calls fail with ERROR_ACCESS_DENIED.
// Connections are accepted only from processes of the same user and made only to sockets of
// the same user (the kernel's peer credentials, checked on both ends).
//
// Titles and classes are compared without regard to case (the rules of text.h), as Windows
// does. Every function is safe to call from any thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "plat/message.h"
#include "plat/module.h"

namespace plat {

using LONG_PTR = std::intptr_t;
using ATOM = std::uint16_t;

struct MenuHandle;  // never defined: a menu handle given to CreateWindowEx is a child id
using HMENU = MenuHandle*;

// Parent of a message-only window (never found, never reachable from other processes).
inline constexpr HWND HWND_MESSAGE = 0xFFFFFFFDu;

// Default position and size of CreateWindowEx.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Styles kept by the window (only WS_VISIBLE and WS_CHILD mean something here).
inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000u;
inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
inline constexpr std::uint32_t WS_CHILD = 0x40000000u;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;

// Indexes of GetWindowLongPtr / SetWindowLongPtr.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;

// ShowWindow commands: SW_HIDE clears WS_VISIBLE, the others set it; the minimising ones
// also minimise the window (CloseWindow), SW_RESTORE and SW_SHOWNORMAL restore it (OpenIcon).
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_FORCEMINIMIZE = 11;

// Errors of this file beside those of error.h.
inline constexpr ErrorCode ERROR_INVALID_INDEX = 1413;

// The class of a window. "static" is registered from the start, with DefWindowProc.
struct WNDCLASS {
    std::uint32_t style = 0;
    WNDPROC lpfnWndProc = nullptr;
    HINSTANCE hInstance = nullptr;
    const char16_t* lpszClassName = nullptr;
};

// What WM_NCCREATE and WM_CREATE receive in lParam.
struct CREATESTRUCT {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    std::uint32_t style;
    const char16_t* lpszName;
    const char16_t* lpszClass;
    std::uint32_t dwExStyle;
};

// ---------------------------------------------------------------------------------------
// Classes (process-wide).

// Registers a class. Returns its atom (non-zero); 0 with ERROR_INVALID_PARAMETER (no name or
// procedure) or ERROR_CLASS_ALREADY_EXISTS (a class of that name, without regard to case).
ATOM RegisterClass(const WNDCLASS* wc);

// Removes a class. False with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_ACCESS_DENIED when a
// window of it still exists or it is "static".
bool UnregisterClass(const char16_t* class_name, HINSTANCE instance);

// ---------------------------------------------------------------------------------------
// Creation and destruction.

// Creates a window of a registered class on the calling thread, which owns it from then on.
// Sends WM_NCCREATE (a zero result fails the creation) and WM_CREATE (-1 fails it), both
// with a CREATESTRUCT. `parent` is 0 for a top-level window, HWND_MESSAGE for a
// message-only one, or a window of this process (then the window is a child: destroyed with
// its parent, not found by FindWindow). A top-level window starts listening for other
// processes before WM_NCCREATE.
// Returns the handle; 0 with ERROR_CLASS_DOES_NOT_EXIST, ERROR_INVALID_WINDOW_HANDLE (bad
// parent), ERROR_CANNOT_MAKE (its procedure refused), ERROR_NO_SYSTEM_RESOURCES (no socket),
// ERROR_ACCESS_DENIED (the private runtime folder is not the user's own).
HWND CreateWindowEx(std::uint32_t ex_style, const char16_t* class_name, const char16_t* title,
                    std::uint32_t style, int x, int y, int width, int height, HWND parent,
                    HMENU menu, HINSTANCE instance, void* param);

// Destroys a window of the calling thread and its children: sends WM_DESTROY (parent first)
// and WM_NCDESTROY (children first), kills its timers, stops its socket. Messages already
// posted to it are dropped when they come up. False with ERROR_INVALID_WINDOW_HANDLE, or
// ERROR_ACCESS_DENIED when another thread or process owns it.
bool DestroyWindow(HWND hwnd);

// The default procedure: WM_NCCREATE gives 1; WM_CLOSE destroys the window; WM_SETTEXT sets
// the title (lParam a char16_t string) and gives 1; WM_GETTEXT copies the title into the
// buffer lParam of wParam characters and gives the count copied; WM_SETICON keeps the icon
// lParam as the window's big (wParam ICON_BIG) or small (ICON_SMALL) icon and gives the one
// it replaces, WM_GETICON gives it (plat/icon.h); everything else gives 0.
// (The last two never come from another process: its pointers are refused on arrival.)
LRESULT DefWindowProc(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam);

// Calls `proc` (the procedure a subclass replaced) with the message.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, std::uint32_t message, WPARAM wparam,
                       LPARAM lparam);

// ---------------------------------------------------------------------------------------
// Attributes.

// Whether `hwnd` is a window that exists (for one of another process: whether it still
// listens).
bool IsWindow(HWND hwnd);

// The value at `index` (GWLP_*, GWL_*); 0 with the last error set on failure
// (ERROR_INVALID_WINDOW_HANDLE, ERROR_INVALID_INDEX), so clear it first when 0 is a value.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);

// Sets the value at `index` and returns the previous one. Success does not touch the last
// error, so SetLastError(0) beforehand tells a previous value of 0 from a failure.
// GWLP_WNDPROC replaces the window procedure (subclassing); 0 there fails with
// ERROR_INVALID_PARAMETER. Failure: 0 with the errors of GetWindowLongPtr, or
// ERROR_ACCESS_DENIED for a window of another process.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

// Copies the title into `buffer` (`count` characters with the terminator, cut to fit) and
// returns the characters copied; 0 for an empty title or a failure (the last error tells).
int GetWindowText(HWND hwnd, char16_t* buffer, int count);
std::u16string GetWindowText(HWND hwnd);
int GetWindowTextLength(HWND hwnd);

// Sets the title (a null text is empty). A top-level window is then found under its new
// title. False with ERROR_INVALID_WINDOW_HANDLE or ERROR_ACCESS_DENIED.
bool SetWindowText(HWND hwnd, const char16_t* text);

// Copies the class name as GetWindowText does.
int GetClassName(HWND hwnd, char16_t* buffer, int count);

// The parent (0 for a top-level or message-only window, or on failure).
HWND GetParent(HWND hwnd);

// The id of the thread that owns the window (0 with ERROR_INVALID_WINDOW_HANDLE on failure),
// and that thread's process id in *process_id when not null.
std::uint32_t GetWindowThreadProcessId(HWND hwnd, std::uint32_t* process_id);

// Sets or clears WS_VISIBLE (nothing is drawn), minimising or restoring as the command says
// (above). Returns whether the window was visible.
bool ShowWindow(HWND hwnd, int command);
bool IsWindowVisible(HWND hwnd);

// ---------------------------------------------------------------------------------------
// Finding windows.

// The first top-level window whose class and title equal the given ones (null: any),
// without regard to case: this process's windows, newest first, then those of other
// processes of the user. 0 when none (the last error is then ERROR_FILE_NOT_FOUND).
HWND FindWindow(const char16_t* class_name, const char16_t* title);

// As FindWindow, starting after `after` (0: from the start), so that repeated calls visit
// every match once. `parent` must be 0 (top-level windows) or HWND_MESSAGE (this process's
// message-only windows); other parents search their child windows.
HWND FindWindowEx(HWND parent, HWND after, const char16_t* class_name, const char16_t* title);

// Calls `callback(hwnd, lparam)` for each top-level window of this process, newest first,
// until it returns false. Returns true when the walk ended by itself.
using WNDENUMPROC = bool (*)(HWND hwnd, LPARAM lparam);
bool EnumWindows(WNDENUMPROC callback, LPARAM lparam);

}  // namespace plat
