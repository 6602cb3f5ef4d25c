// Icons: ".ico" files parsed with every count, size and offset checked, kept in one table.
#include "plat/icon.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "plat/error.h"
#include "plat/file.h"

namespace plat {

namespace {

// Icon descriptions are keyed by the value handed out as the icon handle. All reads and writes of
// both fields happen under the mutex.
struct IconTable {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<const IconDescription>> icons;
    // Handles run 0x10, 0x14, 0x18 and so on. A destroyed icon's value is not handed out again,
    // because next only grows.
    std::uintptr_t next = 0x10;
};

IconTable& Icons() {
    static auto* table = new IconTable;
    return *table;
}

// 16 << 20 bytes is 16 MiB. Larger files are refused by ReadWholeFile.
constexpr std::uint64_t kMaxIconFileBytes = 16u << 20;

// Reads a little-endian value. The caller must already have checked that at + 1 (for U32, at + 3)
// lies inside b.
std::uint16_t U16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t U32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) |
           (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

// One directory entry as it is read. A width or height of 256 is stored as 256, not 0. size and
// offset give the byte range of the image inside the file.
struct Entry {
    int width, height, bit_count;
    std::uint32_t size, offset;
};

// The entries of an icon file; false when it is none or any entry leaves the file.
bool ParseIconFile(const std::string& bytes, std::vector<Entry>* entries) {
    // The 6-byte header needs reserved 0 and type 1; its count is at byte 4. Each directory entry
    // takes 16 bytes, so a 38-byte file has room for (38 - 6) / 16 = 2 entries, and a larger count
    // is refused.
    if (bytes.size() < 6 || U16(bytes, 0) != 0 || U16(bytes, 2) != 1) return false;
    const std::size_t count = U16(bytes, 4);
    if (count == 0 || count > (bytes.size() - 6) / 16) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + i * 16;
        Entry e;
        e.width = static_cast<unsigned char>(bytes[at]);
        e.height = static_cast<unsigned char>(bytes[at + 1]);
        // A stored 0 means 256 pixels.
        if (e.width == 0) e.width = 256;
        if (e.height == 0) e.height = 256;
        e.bit_count = U16(bytes, at + 6);
        e.size = U32(bytes, at + 8);
        e.offset = U32(bytes, at + 12);
        // The image must lie after the directory and inside the file. offset is checked first so
        // that bytes.size() - offset cannot wrap. The minimum of 8 bytes lets the PNG test read
        // its signature in range.
        if (e.size < 8 || e.offset < 6 + count * 16 || e.offset > bytes.size() ||
            e.size > bytes.size() - e.offset) {
            return false;
        }
        entries->push_back(e);
    }
    return true;
}

}  // namespace

void* LoadImage(HINSTANCE, const char16_t* name, std::uint32_t type, int cx, int cy,
                std::uint32_t flags) {
    if (type != IMAGE_ICON || (flags & LR_LOADFROMFILE) == 0 || name == nullptr || cx < 0 ||
        cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string bytes;
    if (!ReadWholeFile(name, &bytes, kMaxIconFileBytes)) return nullptr;
    std::vector<Entry> entries;
    if (!ParseIconFile(bytes, &entries)) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    // A 0 asks for 32 with LR_DEFAULTSIZE, otherwise for the first entry's own size. The result is
    // stored as the icon's width and height, apart from the chosen entry's size.
    if (cx == 0) cx = (flags & LR_DEFAULTSIZE) ? 32 : entries.front().width;
    if (cy == 0) cy = (flags & LR_DEFAULTSIZE) ? 32 : entries.front().height;
    // The nearest size; among equals, the deepest colours.
    const Entry* best = nullptr;
    long best_distance = 0;
    for (const Entry& e : entries) {
        const long d = std::labs(static_cast<long>(e.width) - cx) +
                       std::labs(static_cast<long>(e.height) - cy);
        // The distance is the sum of the width and height gaps. Asked for 32x32, a 48x48 and a
        // 16x16 entry both score 32, so the higher bit_count wins. On a full tie, the earlier
        // entry stays because the test is strict.
        if (!best || d < best_distance || (d == best_distance && e.bit_count > best->bit_count)) {
            best = &e;
            best_distance = d;
        }
    }
    auto icon = std::make_shared<IconDescription>();
    icon->source = name;
    icon->width = cx;
    icon->height = cy;
    icon->entry_width = best->width;
    icon->entry_height = best->height;
    icon->bit_count = best->bit_count;
    // Only the chosen entry's bytes are kept. The whole file is dropped when bytes goes out of
    // scope.
    icon->image.assign(bytes.begin() + best->offset, bytes.begin() + best->offset + best->size);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The image holds at least 8 bytes, by the size check in ParseIconFile, so the comparison
    // stays in range.
    icon->png = std::equal(std::begin(kPng), std::end(kPng), icon->image.begin());
    IconTable& t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The value is taken and advanced under the same lock, so two loads never get the same handle.
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.icons.emplace(value, std::move(icon));
    return reinterpret_cast<void*>(value);
}

bool DestroyIcon(HICON icon) {
    IconTable& t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    // An unknown or already destroyed handle erases nothing and fails. A DescribeIcon copy made
    // earlier is unaffected.
    if (t.icons.erase(reinterpret_cast<std::uintptr_t>(icon)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool DescribeIcon(HICON icon, IconDescription* out) {
    IconTable& t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.icons.find(reinterpret_cast<std::uintptr_t>(icon));
    // A null out is reported as ERROR_INVALID_PARAMETER even when the handle is unknown too.
    if (it == t.icons.end() || out == nullptr) {
        SetLastError(out == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return false;
    }
    *out = *it->second;
    return true;
}

// Counts icons loaded and not yet destroyed.
std::size_t LiveIconCount() {
    IconTable& t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.icons.size();
}

}  // namespace plat
