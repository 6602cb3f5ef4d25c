// Device contexts and bitmaps, shaped after the few GDI calls that copy a frame of pixels:
// CreateDC("DISPLAY"), CreateCompatibleDC, CreateBitmap, SetBitmapBits, GetDIBits, GetObject,
// DeleteObject and DeleteDC. There is no screen: a device context only names a pixel format
// (32-bit BGRA), and a bitmap is a block of 32-bit pixels in memory, rows top-down.
//
// Handles are opaque pointers checked against a process-wide table: a deleted or made-up
// handle is refused with ERROR_INVALID_HANDLE, never followed. Every function is safe from
// several threads; a bitmap's pixels are copied under the table's lock.
#pragma once

#include <cstdint>

namespace plat {

struct DeviceContextObject;  // never defined
struct BitmapObject;         // never defined
using HDC = DeviceContextObject*;
using HBITMAP = BitmapObject*;
using HGDIOBJ = void*;

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t DIB_RGB_COLORS = 0;

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    std::uint32_t biSize;  // 40
    std::int32_t biWidth;
    std::int32_t biHeight;  // negative: rows top-down
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
struct RGBQUAD {
    std::uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
struct BITMAP {
    std::int32_t bmType;  // 0
    std::int32_t bmWidth;
    std::int32_t bmHeight;
    std::int32_t bmWidthBytes;
    std::uint16_t bmPlanes;
    std::uint16_t bmBitsPixel;
    std::uint32_t bmReserved;  // where Windows keeps bmBits; always 0 here
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(BITMAP) == 24);

// The largest bitmap side CreateBitmap takes (pixels); width × height × 4 must also stay
// below 2^31.
inline constexpr std::int32_t kMaxBitmapSide = 16384;

// A device context for `driver`, which must be "DISPLAY" (any case); the other arguments are
// not used. Null with ERROR_INVALID_PARAMETER for another driver.
HDC CreateDC(const char16_t* driver, const char16_t* device, const char16_t* output,
             const void* initData);

// A memory device context with the format of `dc` (null: the display's). Null with
// ERROR_INVALID_HANDLE when `dc` is not a live device context.
HDC CreateCompatibleDC(HDC dc);

// Deletes a device context made here. False with ERROR_INVALID_HANDLE for anything else.
bool DeleteDC(HDC dc);

// A bitmap of width × height pixels (1 plane, 32 bits); `bits` (null: all zero) gives its
// rows top-down, width × 4 bytes each. Null with ERROR_INVALID_PARAMETER for another format
// or a side outside 1 .. kMaxBitmapSide.
HBITMAP CreateBitmap(std::int32_t width, std::int32_t height, std::uint32_t planes,
                     std::uint32_t bitCount, const void* bits);

// Replaces the pixels of `bitmap` with `count` bytes of `bits` (rows top-down; a shorter
// count replaces that many bytes). The bytes copied; 0 with ERROR_INVALID_HANDLE or
// ERROR_INVALID_PARAMETER.
std::int32_t SetBitmapBits(HBITMAP bitmap, std::uint32_t count, const void* bits);

// Fills *out (of `size` bytes, at least sizeof(BITMAP)) with the bitmap's description.
// The bytes written; 0 with ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER.
std::int32_t GetObject(HGDIOBJ object, std::int32_t size, void* out);

// Deletes a bitmap made here. False with ERROR_INVALID_HANDLE for anything else.
bool DeleteObject(HGDIOBJ object);

// Copies rows of `bitmap` into `bits` in the format `info` asks for: 32 bits, BI_RGB, one
// plane, the bitmap's width; a negative biHeight asks for rows top-down, a positive one
// bottom-up. `start` and `lines` count rows of the asked layout from its first row; rows
// past the bitmap's height are left alone. Each row is ((32 × width + 31) / 32) × 4 bytes.
// With `bits` null the header is completed instead (the bitmap's width and height, top-down
// kept when asked, biSizeImage) and the result is the bitmap's height.
// The rows copied; 0 with ERROR_INVALID_HANDLE (dc or bitmap not live) or
// ERROR_INVALID_PARAMETER (another format, a width other than the bitmap's, usage not
// DIB_RGB_COLORS).
std::int32_t GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t start, std::uint32_t lines,
                       void* bits, BITMAPINFO* info, std::uint32_t usage);

}  // namespace plat
