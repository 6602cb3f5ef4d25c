// Icons, shaped after LoadImage (IMAGE_ICON), DestroyIcon and the WM_SETICON / WM_GETICON
// pair that DefWindowProc answers. Nothing is drawn on a screen: an icon is the picture an
// ".ico" file holds at the size asked for, kept in one process-wide icon table, so that a
// window, a tray icon and a test all see the same thing.
//
// An HICON is an opaque value handed out by the table (never null for a loaded icon, never
// reused while the icon lives). Every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/message.h"
#include "plat/module.h"

namespace plat {

struct IconHandle;  // never defined: an icon table value
using HICON = IconHandle*;

// LoadImage types and flags.
inline constexpr std::uint32_t IMAGE_BITMAP = 0;
inline constexpr std::uint32_t IMAGE_ICON = 1;
inline constexpr std::uint32_t IMAGE_CURSOR = 2;
inline constexpr std::uint32_t LR_DEFAULTCOLOR = 0x0000;
inline constexpr std::uint32_t LR_LOADFROMFILE = 0x0010;
inline constexpr std::uint32_t LR_DEFAULTSIZE = 0x0040;

// WM_SETICON / WM_GETICON: wParam ICON_SMALL or ICON_BIG, lParam the HICON.
inline constexpr std::uint32_t WM_GETICON = 0x007F;
inline constexpr std::uint32_t WM_SETICON = 0x0080;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// Loads the icon of an ".ico" file (`name`, a Windows-form path, with LR_LOADFROMFILE; the
// instance is then ignored) from the entry nearest to cx x cy, as an icon of that size (a 0
// is 32 with LR_DEFAULTSIZE, else the first entry's size). Only IMAGE_ICON from files is served. Returns the HICON as a
// handle; null with ERROR_INVALID_PARAMETER (another type, no LR_LOADFROMFILE, null name),
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND, or ERROR_BAD_FORMAT (not an icon file: every
// count, size and offset of the file is checked against its length).
void* LoadImage(HINSTANCE instance, const char16_t* name, std::uint32_t type, int cx, int cy,
                std::uint32_t flags);

// Frees an icon. False with ERROR_INVALID_HANDLE for one that is not loaded.
bool DestroyIcon(HICON icon);

// What the table knows of an icon (this layer's own, for drawing and tests).
struct IconDescription {
    std::u16string source;      // the path it was loaded from
    int width = 0, height = 0;  // the icon's size: as asked, else the entry's
    int entry_width = 0, entry_height = 0;  // of the file's entry chosen
    int bit_count = 0;          // of the entry (0 when the entry does not say)
    bool png = false;           // the entry's picture is a PNG stream (else a DIB)
    std::vector<std::uint8_t> image;  // the entry's bytes
};

// False with ERROR_INVALID_HANDLE for an icon that is not loaded.
bool DescribeIcon(HICON icon, IconDescription* out);

// The number of icons loaded and not yet destroyed.
std::size_t LiveIconCount();

}  // namespace plat
