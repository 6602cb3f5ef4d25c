// Window geometry, z-order, parent, placement and the foreground window, shaped after
// GetWindowRect, SetWindowPos, SetParent, GetWindowPlacement and SetForegroundWindow, for the
// windows of window.h. Nothing is drawn: these calls keep one consistent state that the
// layout engine and its tests read back.
//
// Rectangles are kept per window of this process, in its parent's terms (screen terms for a
// top-level window); a window that was never placed has an empty rectangle at 0,0.
// GetWindowRect gives screen terms (the parents' origins added). Windows of other processes
// have no geometry here: the calls fail with ERROR_ACCESS_DENIED.
//
// Every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/window.h"

namespace plat {

struct POINT {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct RECT {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct WINDOWPLACEMENT {
    std::uint32_t length = sizeof(WINDOWPLACEMENT);
    std::uint32_t flags = 0;
    std::uint32_t showCmd = 0;  // SW_HIDE, SW_SHOWNORMAL or SW_SHOWMINIMIZED
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;  // parent's terms, as SetWindowPos placed it
};

// Extended style kept by SetWindowPos for HWND_TOPMOST.
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008u;

// Insert-after values of SetWindowPos (0 is HWND_TOP).
inline constexpr HWND HWND_TOP = 0;
inline constexpr HWND HWND_BOTTOM = 1;
inline constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
inline constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);

// SetWindowPos flags this layer honours; others are accepted and ignored.
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t SWP_NOACTIVATE = 0x0010;
inline constexpr std::uint32_t SWP_SHOWWINDOW = 0x0040;
inline constexpr std::uint32_t SWP_HIDEWINDOW = 0x0080;

// The window's rectangle in screen terms. False with ERROR_INVALID_WINDOW_HANDLE,
// ERROR_INVALID_PARAMETER (null rect) or ERROR_ACCESS_DENIED (another process's window).
bool GetWindowRect(HWND hwnd, RECT* rect);

// Moves, sizes, re-orders and shows or hides a window of this process. `x`, `y` are in the
// parent's terms. insert_after: HWND_TOPMOST / HWND_NOTOPMOST set or clear WS_EX_TOPMOST and
// bring the window to the top of its band; HWND_TOP and HWND_BOTTOM move it to either end;
// another window puts it right below that one. SWP_SHOWWINDOW / SWP_HIDEWINDOW set or clear
// WS_VISIBLE. False with the errors of GetWindowRect.
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, std::uint32_t flags);

// The top-level windows of this process, topmost band first, each band in z-order (windows
// never ordered sit below the ordered ones and above those sent to the bottom, newest first). For
// tests and pictures.
std::vector<HWND> GetZOrder();

// Makes `new_parent` (0: none) the parent of `hwnd` and returns the previous parent; the
// style takes WS_CHILD when there is a parent, else loses it. A window that becomes top-level
// can then be found by other processes; one that becomes a child no longer. 0 with
// ERROR_INVALID_WINDOW_HANDLE (either window) or ERROR_INVALID_PARAMETER (a window made its
// own ancestor); the last error tells a previous parent of 0 from a failure.
HWND SetParent(HWND hwnd, HWND new_parent);

// The placement: SW_HIDE for a hidden window, SW_SHOWMINIMIZED for a minimized one, else
// SW_SHOWNORMAL; the rectangle as SetWindowPos placed it. False with the errors of
// GetWindowRect.
bool GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);

// Minimizes (CloseWindow, as Windows names it: nothing is destroyed) and restores (OpenIcon) a
// window; IsIconic tells. False / false for windows that are not of this process.
bool CloseWindow(HWND hwnd);
bool OpenIcon(HWND hwnd);
bool IsIconic(HWND hwnd);

// The process's foreground window: SetForegroundWindow takes a top-level window of this
// process (a child gives its top-level window) and returns whether it did. GetForegroundWindow
// is 0 when none was set or the window is gone.
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

}  // namespace plat
