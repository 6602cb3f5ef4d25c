// The screen: top-level windows shown on an X11 display (libxcb, xkbcommon), so that a person
// sees the windows the layout engine draws and uses them with the mouse and keyboard.
//
// Libraries. The X libraries are loaded when the screen first opens a display, not with the
// process; without them the screen is unavailable as without a display (a line on the debug
// output names the library or function missing).
//
// Choice. The screen is used when DISPLAY is set, the environment variable KDRM_SCREEN is not
// "none" and SetScreenChoice did not say kNone; otherwise everything stays headless: windows
// keep their state, nothing is shown, and every function here does nothing and says so.
//
// Owner. The display is opened by the first thread that puts a window on it (ShowOnScreen);
// that thread's message loop watches the connection's descriptor (WatchDescriptor) and only
// that thread's windows are shown. The loop's callback drains every queued event and only
// posts messages to the windows, so input that starts a modal run never runs inside it:
//   expose        WM_PAINT (one until the window's image is put again: PutScreenImage)
//   pointer       WM_MOUSEMOVE, WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP, WM_MOUSEWHEEL
//                 (lParam: x in the low 16 bits, y in the next 16, in the window's terms;
//                 the wheel's wParam carries the delta, +-WHEEL_DELTA, in its high word)
//   keys          WM_KEYDOWN / WM_KEYUP with the virtual key; TranslateMessage makes the
//                 WM_CHAR of a WM_KEYDOWN from the keymap of the moment the key was pressed
//                 (Tab gives '\t' with Shift held too), with the key's lParam. A held key's
//                 repeats are WM_KEYDOWNs (and WM_CHARs) with kKeyWasDown set in lParam, as
//                 Windows marks them; which keys are down is kept for the whole process, so a
//                 repeat that reaches another window than its first press is marked too, and
//                 is set to what the server holds down whenever one of our windows takes the
//                 keyboard, so a key pressed while another program had it repeats here.
//   close         WM_CLOSE when the window manager asks the window to close
// Moves and minimising done by the window manager are written back with SetWindowPos,
// CloseWindow and OpenIcon. A lost connection ends the owner thread's message loop with
// PostQuitMessage(1) and a line on the debug output; the windows then stay headless.
//
// Mirroring. Once a window is on the screen, ShowWindow, SetWindowPos, SetWindowText,
// CloseWindow, OpenIcon, SetForegroundWindow and DestroyWindow change its X window too.
//
// Keyboard. SetForegroundWindow on a shown window raises it and asks a window manager to
// activate it (_NET_ACTIVE_WINDOW). Without a window manager (no client redirects the root's
// substructure) nobody would give our windows the keyboard, which would follow the pointer:
// the window itself takes the X input focus then, and so does a window the player clicks, and
// a main window (no menu, no tray icon, owned by no other window) shown, from any thread,
// while none of ours has the keyboard. When a window holding the input focus is hidden or
// destroyed, the window it took the focus from gets it back while shown, else its owner, else
// the main window of ours shown last that is still shown; with none, the keyboard follows the
// pointer again.
//
// Every function is safe to call from any thread.
#pragma once

#include <cstdint>

#include "plat/message.h"

namespace plat {

inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr std::uint32_t WM_MOUSELEAVE = 0x02A3;  // the pointer left the window
inline constexpr int WHEEL_DELTA = 120;
// lParam bit of WM_KEYDOWN and WM_CHAR: the key was already down (a held key's repeat).
inline constexpr std::uint32_t kKeyWasDown = 0x40000000u;

// Virtual keys the screen gives beside letters ('A'-'Z') and digits ('0'-'9').
inline constexpr std::uint32_t VK_BACK = 0x08;
inline constexpr std::uint32_t VK_TAB = 0x09;
inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_SHIFT = 0x10;
inline constexpr std::uint32_t VK_CONTROL = 0x11;
inline constexpr std::uint32_t VK_MENU = 0x12;
inline constexpr std::uint32_t VK_CAPITAL = 0x14;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t VK_SPACE = 0x20;
inline constexpr std::uint32_t VK_END = 0x23;
inline constexpr std::uint32_t VK_HOME = 0x24;
inline constexpr std::uint32_t VK_LEFT = 0x25;
inline constexpr std::uint32_t VK_UP = 0x26;
inline constexpr std::uint32_t VK_RIGHT = 0x27;
inline constexpr std::uint32_t VK_DOWN = 0x28;
inline constexpr std::uint32_t VK_DELETE = 0x2E;
inline constexpr std::uint32_t VK_F1 = 0x70;
inline constexpr std::uint32_t VK_PACKET = 0xE7;  // a key that only types a character

enum class ScreenChoice {
    kAuto,  // the screen when DISPLAY is set and KDRM_SCREEN is not "none"
    kNone,  // headless
};

// Sets the choice for windows put on the screen from now on (a window already shown stays).
void SetScreenChoice(ScreenChoice choice);

// Whether the calling thread can show windows: opens the display when the choice allows it
// and no thread has it yet. False when headless, when another thread owns the display, or
// when the display cannot be opened or used (a line on the debug output says why, once).
bool ScreenAvailable();

// Whether the display's connection broke while windows were on it (the message loop was
// ended then): a host tells that end from a normal one.
bool ScreenLost();

// Kinds of windows on the screen.
enum class ScreenWindowKind {
    kNormal,  // a window the window manager frames, moves and minimises
    kPopUp,   // a pop-up menu: no frame, and the pointer and keyboard go to it while it shows
              // (clicks beside it come with points outside it)
    kTray,    // a tray icon: docked in the system tray when one runs (_NET_SYSTEM_TRAY_S0),
              // else a small window above the others in the screen's bottom right corner
};

// Puts a top-level window of the calling thread on the screen: an X window of its size and
// title at its place (screen terms), shown, minimised or hidden as its state says, transient
// for `owner` when that window is on the screen too. True when it is (or already was) on the
// screen; false when headless (nothing changes) or with ERROR_INVALID_WINDOW_HANDLE (not a
// top-level window of this thread).
bool ShowOnScreen(HWND hwnd, HWND owner, ScreenWindowKind kind = ScreenWindowKind::kNormal);

// Whether the window is on the screen.
bool IsOnScreen(HWND hwnd);

// The window whose modal run holds the keyboard (0: none). Without a window manager a click
// on any other window of ours leaves the keyboard with it and brings it to the front, as a
// click on a window disabled behind a modal dialog does.
void SetScreenModalWindow(HWND hwnd);

// Puts an image of the window's client area at its top left corner: `pixels` are rows of
// 32-bit values 0xAARRGGBB (cairo's ARGB32, the alpha not shown), `stride` bytes apart.
// Also ends the window's pending WM_PAINT, so that the next expose asks for a new one.
// False when the window is not on the screen or the arguments are bad.
bool PutScreenImage(HWND hwnd, const std::uint32_t* pixels, int width, int height, int stride);

// The X window id of a window on the screen (0 otherwise), for tools and tests.
std::uint32_t ScreenWindowId(HWND hwnd);

// The Caps Lock state of the screen's keyboard (false when headless).
bool ScreenCapsLock();

// The Caps Lock state windows act on: the state a test fixed, else the screen's.
bool CapsLockOn();
// For tests: 0 or 1 fixes the state CapsLockOn gives (any thread); -1 hands it back to the
// screen.
void SetCapsLockState(int state);

// For tests, before the screen's first use: the screen loads `replacement` where it would load
// the X library or function `name` ("libxcb.so.1", "xcb_flush").
void SetScreenLoadNameForTest(const char* name, const char* replacement);

}  // namespace plat
