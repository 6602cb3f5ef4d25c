// Pop-up menus, shaped after CreatePopupMenu, AppendMenu, TrackPopupMenu and DestroyMenu.
//
// Nothing is drawn and there is no mouse: TrackPopupMenu asks the process's menu hook which
// item the user picks (a test or a headless run installs one); without a hook the menu is
// dismissed with nothing picked, as when a user clicks beside it. A picked item is reported
// as on Windows: its command posted to the owner window as WM_COMMAND (low word of wParam
// the command, lParam 0), or, with TPM_RETURNCMD, returned.
//
// Menus live in one process-wide table; an HMENU is an opaque value handed out by it (never
// null, never reused while the menu lives). Every function is safe to call from any thread;
// TrackPopupMenu calls the hook on the calling thread, outside every lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plat/message.h"
#include "plat/window.h"
#include "plat/window_geometry.h"

namespace plat {

inline constexpr std::uint32_t WM_COMMAND = 0x0111;

// Errors of this file beside those of error.h.
inline constexpr ErrorCode ERROR_INVALID_MENU_HANDLE = 1401;

// AppendMenu flags honoured here (others are refused with ERROR_INVALID_PARAMETER).
inline constexpr std::uint32_t MF_STRING = 0x0000;
inline constexpr std::uint32_t MF_GRAYED = 0x0001;
inline constexpr std::uint32_t MF_DISABLED = 0x0002;
inline constexpr std::uint32_t MF_CHECKED = 0x0008;
inline constexpr std::uint32_t MF_SEPARATOR = 0x0800;

// TrackPopupMenu flags: alignment is kept for the hook; TPM_RETURNCMD returns the pick,
// TPM_NONOTIFY posts nothing.
inline constexpr std::uint32_t TPM_LEFTALIGN = 0x0000;
inline constexpr std::uint32_t TPM_CENTERALIGN = 0x0004;
inline constexpr std::uint32_t TPM_RIGHTALIGN = 0x0008;
inline constexpr std::uint32_t TPM_TOPALIGN = 0x0000;
inline constexpr std::uint32_t TPM_VCENTERALIGN = 0x0010;
inline constexpr std::uint32_t TPM_BOTTOMALIGN = 0x0020;
inline constexpr std::uint32_t TPM_NONOTIFY = 0x0080;
inline constexpr std::uint32_t TPM_RETURNCMD = 0x0100;

// A new, empty pop-up menu; null with ERROR_NO_SYSTEM_RESOURCES.
HMENU CreatePopupMenu();

// Appends an item: a string item (MF_STRING, optionally grayed, disabled or checked) with
// command `id` and a copy of `text` (null is empty), or a separator (MF_SEPARATOR; id and
// text ignored). False with ERROR_INVALID_MENU_HANDLE or ERROR_INVALID_PARAMETER.
bool AppendMenu(HMENU menu, std::uint32_t flags, std::uintptr_t id, const char16_t* text);

// The number of items; -1 with ERROR_INVALID_MENU_HANDLE.
int GetMenuItemCount(HMENU menu);
// The command of the item at `position`; 0xFFFFFFFF for a separator, a bad position or menu.
std::uint32_t GetMenuItemID(HMENU menu, int position);

// Destroys the menu. False with ERROR_INVALID_MENU_HANDLE.
bool DestroyMenu(HMENU menu);

// What the hook is shown.
struct PopupMenuItem {
    std::uint32_t id = 0;
    std::u16string text;
    std::uint32_t flags = 0;
};
struct PopupMenuRequest {
    HMENU menu = nullptr;
    std::uint32_t flags = 0;
    int x = 0, y = 0;
    HWND owner = 0;
    std::vector<PopupMenuItem> items;
};

// Returns the command of the item the user picks, or 0 to dismiss the menu. A command that
// is no enabled string item of the menu counts as a dismissal.
using PopupMenuHook = std::function<std::uint32_t(const PopupMenuRequest& request)>;

// Installs the process's menu hook (an empty one removes it); returns the previous hook.
PopupMenuHook SetPopupMenuHook(PopupMenuHook hook);

// Shows the menu at x, y for `owner` (a window of this process) and waits for the pick.
// `reserved` must be 0; `exclude` is ignored. With TPM_RETURNCMD: the command picked, 0 when
// dismissed. Without: nonzero on success (the pick, if any, posted to the owner as
// WM_COMMAND unless TPM_NONOTIFY). 0 with ERROR_INVALID_MENU_HANDLE,
// ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_PARAMETER.
int TrackPopupMenu(HMENU menu, std::uint32_t flags, int x, int y, int reserved, HWND owner,
                   const RECT* exclude);

// The cursor position in screen terms (a process-wide value a test or driver sets; 0,0 at
// the start). False with ERROR_INVALID_PARAMETER for a null point.
bool GetCursorPos(POINT* point);
bool SetCursorPos(int x, int y);

}  // namespace plat
