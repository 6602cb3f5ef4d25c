// Device contexts and bitmaps: a table of live objects, pixels in memory.

#include "plat/gdi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/error.h"
#include "plat/text.h"

namespace plat {
namespace {

// Pixels are 32 bits, 4 bytes each, with rows packed and no padding, so a row's stride is width *
// 4.
struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // rows top-down, width * 4 bytes each
};

// One mutex guards both maps. A handle is the address of the object its map owns, so it is live
// exactly while its entry exists, and erasing the entry frees the object.
struct GdiTable {
    std::mutex mutex;
    // The int's value is unused; the cell only gives each DC a unique address.
    std::map<const void*, std::unique_ptr<int>> dcs;  // the key is the handle's own cell
    std::map<const void*, std::unique_ptr<Bitmap>> bitmaps;
};

GdiTable& Table() {
    static GdiTable* table = new GdiTable;  // outlives every thread
    return *table;
}

HDC NewDc() {
    // The cell is allocated before the lock, and its address stays unique while the map owns it.
    auto cell = std::make_unique<int>(0);
    const void* key = cell.get();
    std::lock_guard lock(Table().mutex);
    Table().dcs.emplace(key, std::move(cell));
    return const_cast<HDC>(static_cast<const DeviceContextObject*>(key));
}

// The caller must hold the table mutex.
bool LiveDc(GdiTable& t, HDC dc) { return dc != nullptr && t.dcs.count(dc) != 0; }

Bitmap* LiveBitmap(GdiTable& t, const void* handle) {
    auto it = t.bitmaps.find(handle);
    return it == t.bitmaps.end() ? nullptr : it->second.get();
}

}  // namespace

HDC CreateDC(const char16_t* driver, const char16_t*, const char16_t*, const void*) {
    // Only "DISPLAY", compared with EqualsI, is accepted; the other arguments are ignored.
    if (driver == nullptr || !EqualsI(driver, u"DISPLAY")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return NewDc();
}

HDC CreateCompatibleDC(HDC dc) {
    // A null dc gives a fresh DC; a non-null one must be live. The lock is released before NewDc
    // takes it again, as std::mutex cannot be locked twice by one thread.
    if (dc != nullptr) {
        std::lock_guard lock(Table().mutex);
        if (!LiveDc(Table(), dc)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    return NewDc();
}

bool DeleteDC(HDC dc) {
    std::lock_guard lock(Table().mutex);
    if (!LiveDc(Table(), dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    Table().dcs.erase(dc);
    return true;
}

HBITMAP CreateBitmap(std::int32_t width, std::int32_t height, std::uint32_t planes,
                     std::uint32_t bitCount, const void* bits) {
    // Only single-plane 32-bit bitmaps are made; the size is computed in size_t, and bits, when
    // given, must hold width * height * 4 bytes.
    if (planes != 1 || bitCount != 32 || width < 1 || height < 1 || width > kMaxBitmapSide ||
        height > kMaxBitmapSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    bitmap->pixels.assign(size, 0);
    if (bits != nullptr) std::memcpy(bitmap->pixels.data(), bits, size);
    const void* key = bitmap.get();
    std::lock_guard lock(Table().mutex);
    Table().bitmaps.emplace(key, std::move(bitmap));
    return const_cast<HBITMAP>(static_cast<const BitmapObject*>(key));
}

std::int32_t SetBitmapBits(HBITMAP handle, std::uint32_t count, const void* bits) {
    std::lock_guard lock(Table().mutex);
    Bitmap* bitmap = LiveBitmap(Table(), handle);
    if (bitmap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (bits == nullptr || count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // At most the bitmap's own size is copied and the byte count returned: a 2x2 bitmap holds 16
    // bytes, so count 100 copies 16.
    const std::size_t n = std::min<std::size_t>(count, bitmap->pixels.size());
    std::memcpy(bitmap->pixels.data(), bits, n);
    return static_cast<std::int32_t>(n);
}

std::int32_t GetObject(HGDIOBJ object, std::int32_t size, void* out) {
    std::lock_guard lock(Table().mutex);
    // Only bitmaps are found here; a DC handle fails as invalid.
    Bitmap* bitmap = LiveBitmap(Table(), object);
    if (bitmap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (out == nullptr || size < static_cast<std::int32_t>(sizeof(BITMAP))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAP b{};
    b.bmWidth = bitmap->width;
    b.bmHeight = bitmap->height;
    b.bmWidthBytes = bitmap->width * 4;
    b.bmPlanes = 1;
    b.bmBitsPixel = 32;
    std::memcpy(out, &b, sizeof b);
    return sizeof b;
}

bool DeleteObject(HGDIOBJ object) {
    std::lock_guard lock(Table().mutex);
    // DeleteObject removes bitmaps only; DCs go through DeleteDC.
    if (LiveBitmap(Table(), object) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    Table().bitmaps.erase(object);
    return true;
}

std::int32_t GetDIBits(HDC dc, HBITMAP handle, std::uint32_t start, std::uint32_t lines,
                       void* bits, BITMAPINFO* info, std::uint32_t usage) {
    std::lock_guard lock(Table().mutex);
    Bitmap* bitmap = LiveBitmap(Table(), handle);
    if (!LiveDc(Table(), dc) || bitmap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (info == nullptr || usage != DIB_RGB_COLORS ||
        info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& h = info->bmiHeader;
    const std::size_t stride = static_cast<std::size_t>(bitmap->width) * 4;
    // With no bits the call only fills the header, keeping the caller's sign of biHeight to report
    // the orientation, and returns the height.
    if (bits == nullptr) {
        const bool topDown = h.biHeight < 0;
        h.biWidth = bitmap->width;
        h.biHeight = topDown ? -bitmap->height : bitmap->height;
        h.biPlanes = 1;
        h.biBitCount = 32;
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<std::uint32_t>(stride * static_cast<std::size_t>(bitmap->height));
        return bitmap->height;
    }
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biPlanes != 1 ||
        h.biWidth != bitmap->width || h.biHeight == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool topDown = h.biHeight < 0;
    const std::uint32_t rows = static_cast<std::uint32_t>(bitmap->height);
    std::int32_t copied = 0;
    auto* dst = static_cast<std::uint8_t*>(bits);
    for (std::uint32_t i = 0; i < lines; ++i) {
        // Widening to 64 bits keeps start + i from wrapping.
        const std::uint64_t row = static_cast<std::uint64_t>(start) + i;  // in the asked order
        if (row >= rows) break;
        const std::uint32_t source = topDown ? static_cast<std::uint32_t>(row)
                                             : rows - 1 - static_cast<std::uint32_t>(row);
        std::memcpy(dst + static_cast<std::size_t>(i) * stride,
                    bitmap->pixels.data() + static_cast<std::size_t>(source) * stride, stride);
        ++copied;
    }
    // Copying stops at the bitmap's last row, so the count can be below lines; bits must hold
    // lines * stride bytes.
    return copied;
}

}  // namespace plat
