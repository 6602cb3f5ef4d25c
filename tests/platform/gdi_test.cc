// Device contexts and bitmaps: a frame read back as 32-bit rows, top-down and bottom-up, and
// every refusal of a dead handle or a format that is not offered.

#include "plat/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "plat/error.h"

namespace {

using namespace plat;

// Builds a known 32-bit pixel pattern and a matching BITMAPINFO, then drives the plat GDI calls
// the way a frame read-back does: create a device context, create a bitmap from the pattern, query
// it with GetObject and copy its rows out with GetDIBits. A negative biHeight asks for rows
// top-down and a positive one bottom-up, and the tests compare each layout row by row with the
// pattern, whose bytes i*7+3 wrap modulo 256 so neighbouring bytes differ. Refusals must set the
// last error and leave the caller's buffer as it was, so the failing calls clear or read
// GetLastError right around them.
std::vector<std::uint8_t> Pattern(int width, int height) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return p;
}

// Header for a 32-bit uncompressed request; callers pass a negative height to ask for top-down
// rows.
BITMAPINFO Info(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// Three contexts, one made from no source context, each delete once; after that the display handle
// is dead, and both deleting it again and deriving from it fail with ERROR_INVALID_HANDLE.
TEST(Gdi, DisplayAndCompatibleContextsLiveUntilDeleted) {
    HDC display = CreateDC(u"display", nullptr, nullptr, nullptr);
    ASSERT_NE(display, nullptr);
    HDC memory = CreateCompatibleDC(display);
    ASSERT_NE(memory, nullptr);
    EXPECT_NE(memory, display);
    HDC other = CreateCompatibleDC(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteDC(display));

    // Cleared first so the error checked below can only come from the second delete.
    SetLastError(0);
    EXPECT_FALSE(DeleteDC(display)) << "deleted twice";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateCompatibleDC(display), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A driver name other than display is refused as an invalid parameter.
    EXPECT_EQ(CreateDC(u"PRINTER", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateDC(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(Gdi, RowsComeBackTopDownOrBottomUpWithTheStride) {
    constexpr int w = 5, h = 3;
    const auto pixels = Pattern(w, h);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateBitmap(w, h, 1, 32, pixels.data());
    ASSERT_NE(bmp, nullptr);

    BITMAP desc{};
    EXPECT_EQ(GetObject(bmp, sizeof desc, &desc), static_cast<int>(sizeof desc));
    EXPECT_EQ(desc.bmWidth, w);
    EXPECT_EQ(desc.bmHeight, h);
    // 32-bit rows need no padding, so a row is w*4 = 20 bytes.
    EXPECT_EQ(desc.bmWidthBytes, w * 4);
    EXPECT_EQ(desc.bmBitsPixel, 32);

    // DIB rows are padded to a multiple of 4 bytes: with w = 5, ((160 + 31) / 32) * 4 = 20, the
    // same as the pattern's row, so the read-back matches it byte for byte.
    const std::size_t stride = ((32 * w + 31) / 32) * 4;
    // Filled with 0xEE so any byte GetDIBits leaves unwritten shows up in the comparison.
    std::vector<std::uint8_t> out(stride * h, 0xEE);
    BITMAPINFO info = Info(w, -h);
    EXPECT_EQ(GetDIBits(dc, bmp, 0, h, out.data(), &info, DIB_RGB_COLORS), h);
    EXPECT_EQ(out, pixels);

    std::fill(out.begin(), out.end(), 0);
    // A positive height flips the order: output row r holds bitmap row h-1-r, so with h = 3 output
    // row 0 is the pattern's row 2.
    info = Info(w, h);
    EXPECT_EQ(GetDIBits(dc, bmp, 0, h, out.data(), &info, DIB_RGB_COLORS), h);
    for (int row = 0; row < h; ++row) {
        EXPECT_EQ(std::memcmp(out.data() + row * stride, pixels.data() + (h - 1 - row) * stride,
                              stride),
                  0)
            << row;
    }

    // A window of rows, and rows past the bitmap left alone.
    std::vector<std::uint8_t> part(stride * 4, 0xEE);
    info = Info(w, -h);
    // Four rows asked for from row 1 of a 3-row bitmap: only rows 1 and 2 exist, so 2 is returned
    // and the buffer's third row keeps its 0xEE.
    EXPECT_EQ(GetDIBits(dc, bmp, 1, 4, part.data(), &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(std::memcmp(part.data(), pixels.data() + stride, 2 * stride), 0);
    EXPECT_EQ(part[2 * stride], 0xEE);

    // New pixels replace the old.
    std::vector<std::uint8_t> black(pixels.size(), 0);
    // SetBitmapBits returns the bytes written, here 5 * 3 * 4 = 60.
    EXPECT_EQ(SetBitmapBits(bmp, static_cast<std::uint32_t>(black.size()), black.data()),
              static_cast<int>(black.size()));
    // info still holds the top-down header set for the window read.
    EXPECT_EQ(GetDIBits(dc, bmp, 0, h, out.data(), &info, DIB_RGB_COLORS), h);
    EXPECT_EQ(out, black);

    // Without bits the header is completed.
    BITMAPINFO query = Info(0, -1);
    query.bmiHeader.biBitCount = 0;
    EXPECT_EQ(GetDIBits(dc, bmp, 0, 0, nullptr, &query, DIB_RGB_COLORS), h);
    EXPECT_EQ(query.bmiHeader.biWidth, w);
    EXPECT_EQ(query.bmiHeader.biHeight, -h);
    EXPECT_EQ(query.bmiHeader.biSizeImage, stride * h);

    EXPECT_TRUE(DeleteObject(bmp));
    EXPECT_TRUE(DeleteDC(dc));
}

// Each case changes one field of an otherwise valid request, and all must return 0 with
// ERROR_INVALID_PARAMETER; the comparison with the all-0xEE buffer after the loop checks that no
// refusal wrote anything.
TEST(Gdi, RefusalsNeverTouchTheBuffer) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateBitmap(2, 2, 1, 32, nullptr);
    ASSERT_NE(bmp, nullptr);
    // 16 bytes is exactly 2 x 2 pixels at 4 bytes each.
    std::vector<std::uint8_t> out(16, 0xEE);
    struct Case {
        const char* what;
        int width, height, bits;
        std::uint32_t compression, usage;
    };
    // Only 32 bits, BI_RGB, DIB_RGB_COLORS and the bitmap's own width are accepted, and a height
    // of 0 is refused too.
    for (const Case& c : {Case{"24 bits", 2, -2, 24, BI_RGB, DIB_RGB_COLORS},
                          Case{"compressed", 2, -2, 32, 3, DIB_RGB_COLORS},
                          Case{"palette usage", 2, -2, 32, BI_RGB, 1},
                          Case{"other width", 3, -2, 32, BI_RGB, DIB_RGB_COLORS},
                          Case{"no rows", 2, 0, 32, BI_RGB, DIB_RGB_COLORS}}) {
        SCOPED_TRACE(c.what);
        BITMAPINFO info = Info(c.width, c.height);
        info.bmiHeader.biBitCount = static_cast<std::uint16_t>(c.bits);
        info.bmiHeader.biCompression = c.compression;
        SetLastError(0);
        EXPECT_EQ(GetDIBits(dc, bmp, 0, 2, out.data(), &info, c.usage), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    BITMAPINFO info = Info(2, -2);
    // A null context is a bad handle, not a bad parameter.
    EXPECT_EQ(GetDIBits(nullptr, bmp, 0, 2, out.data(), &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0xEE));

    EXPECT_TRUE(DeleteObject(bmp));
    // The second delete fails, and from here bmp is stale, so the read and write below both return
    // 0.
    EXPECT_FALSE(DeleteObject(bmp));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetDIBits(dc, bmp, 0, 2, out.data(), &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetBitmapBits(bmp, 16, out.data()), 0);
    // DeleteObject checks the handle's kind, so the context survives this call and is still
    // deleted by DeleteDC.
    EXPECT_FALSE(DeleteObject(dc)) << "a device context is no bitmap";
    EXPECT_TRUE(DeleteDC(dc));

    // Zero width or height, a side one past kMaxBitmapSide, and a bit count other than 32 are each
    // refused.
    for (auto [w, h, bits] : {std::tuple{0, 1, 32}, std::tuple{1, 0, 32},
                              std::tuple{kMaxBitmapSide + 1, 1, 32}, std::tuple{1, 1, 24}}) {
        EXPECT_EQ(CreateBitmap(w, h, 1, static_cast<std::uint32_t>(bits), nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

}  // namespace
