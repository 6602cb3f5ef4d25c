// 24-bit BMP files.

#include "framework/bmp_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Writes the low 16 bits of v as two bytes, low byte first, which is the byte order of every BMP
// header field; any higher bits of v are dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Two Put16 calls, low half first, give the four little-endian bytes of a 32-bit field.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// p[3] is widened before the 24-bit shift so that a byte of 0x80 or more does not shift into the
// sign bit of int; p must have four readable bytes.
std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// 14 bytes of file header plus the 40-byte info header that WriteBmp24 writes and ReadBmp requires
// at least.
constexpr std::uint32_t kHeaderSize = 54;
// ReadBmp loads the whole file into memory, so larger files are refused before reading.
constexpr std::size_t kMaxFileSize = 64u << 20;

}  // namespace

bool WriteBmp24(const std::string& hostPath, const RgbImage& image) {
    // Refuses the image unless rgb holds exactly width*height*3 bytes, three per pixel in R, G, B
    // order, rows top first.
    if (image.width <= 0 || image.height <= 0 || image.width > kBmpMaxSide ||
        image.height > kBmpMaxSide ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        return false;
    }
    // Each file row is rounded up to a multiple of 4 bytes: width 5 gives 15 bytes, so a stride of
    // 16.
    const std::uint32_t stride = (static_cast<std::uint32_t>(image.width) * 3 + 3) & ~3u;
    const std::uint32_t pixels = stride * static_cast<std::uint32_t>(image.height);
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + pixels);
    out.push_back('B');
    out.push_back('M');
    Put32(out, kHeaderSize + pixels);
    Put32(out, 0);
    Put32(out, kHeaderSize);
    // Info header: its size, the width, then a positive height, which means rows are stored
    // bottom-up.
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(image.width));
    Put32(out, static_cast<std::uint32_t>(image.height));  // bottom-up
    Put16(out, 1);
    Put16(out, 24);
    // No compression, the pixel byte count, 2835 pixels per metre on both axes, and no palette.
    Put32(out, 0);
    Put32(out, pixels);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // Rows go out from the last to the first because of the bottom-up height, each pixel reordered
    // from RGB to BGR.
    for (std::int32_t y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* row = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
        for (std::int32_t x = 0; x < image.width; ++x) {
            out.push_back(row[x * 3 + 2]);
            out.push_back(row[x * 3 + 1]);
            out.push_back(row[x * 3]);
        }
        // Zero bytes pad the row up to the stride.
        for (std::uint32_t pad = static_cast<std::uint32_t>(image.width) * 3; pad < stride; ++pad) {
            out.push_back(0);
        }
    }
    // O_EXCL makes the write fail when the path already exists, and O_NOFOLLOW fails on a symbolic
    // link; the new file gets mode 0600.
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    // write may take fewer bytes than asked, so it loops; an error or a zero return stops it with
    // written short.
    while (written < out.size()) {
        const ssize_t n = ::write(fd, out.data() + written, out.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // A failed close or short write removes the partial file, so no truncated BMP is left.
    const bool ok = ::close(fd) == 0 && written == out.size();
    if (!ok) ::unlink(hostPath.c_str());
    return ok;
}

// On failure returns false with the reason in *error when error is non-null; *out is only written
// after every check has passed.
bool ReadBmp(const std::string& hostPath, RgbImage* out, std::string* error) {
    auto fail = [error](const char* why) {
        if (error != nullptr) *error = why;
        return false;
    };
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("no such file");
    if (static_cast<std::size_t>(st.st_size) > kMaxFileSize) return fail("file too large");
    std::ifstream in(hostPath, std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    if (data.size() < kHeaderSize || data[0] != 'B' || data[1] != 'M') return fail("not a BMP");
    const std::uint32_t offset = Get32(&data[10]);
    const std::uint32_t infoSize = Get32(&data[14]);
    const std::int32_t width = static_cast<std::int32_t>(Get32(&data[18]));
    const std::int32_t rawHeight = static_cast<std::int32_t>(Get32(&data[22]));
    const std::uint16_t bits = Get16(&data[28]);
    const std::uint32_t compression = Get32(&data[30]);
    if (infoSize < 40 || (bits != 24 && bits != 32) || compression != 0) {
        return fail("unsupported BMP kind");
    }
    // A negative height marks top-down rows; widening to 64 bits first keeps the negation of the
    // lowest int32 from overflowing.
    const bool topDown = rawHeight < 0;
    const std::int64_t height = topDown ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
    if (width <= 0 || height <= 0 || width > kBmpMaxSide || height > kBmpMaxSide) {
        return fail("bad picture size");
    }
    const std::size_t bytesPerPixel = bits / 8;
    const std::size_t stride = (static_cast<std::size_t>(width) * bytesPerPixel + 3) & ~std::size_t{3};
    // Checked by subtraction, so offset plus pixel bytes cannot overflow: every row must lie
    // inside data.
    if (offset > data.size() || data.size() - offset < stride * static_cast<std::size_t>(height)) {
        return fail("file shorter than its pixels");
    }
    out->width = width;
    out->height = static_cast<std::int32_t>(height);
    out->rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    for (std::int64_t y = 0; y < height; ++y) {
        // Output row y comes from file row height-1-y when bottom-up: with height 3, y 0 reads
        // file row 2.
        const std::uint8_t* row = data.data() + offset + stride * static_cast<std::size_t>(topDown ? y : height - 1 - y);
        std::uint8_t* dst = out->rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::int32_t x = 0; x < width; ++x) {
            // BGR becomes RGB; the fourth byte of a 32-bit pixel is skipped.
            dst[x * 3] = row[x * bytesPerPixel + 2];
            dst[x * 3 + 1] = row[x * bytesPerPixel + 1];
            dst[x * 3 + 2] = row[x * bytesPerPixel];
        }
    }
    return true;
}
