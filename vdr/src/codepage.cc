// GBK <-> UTF-16 through iconv, one pair of converters per thread.
#include "vdr/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codepage_internal.h"

namespace {

// iconv encoding names: CP936 for GBK, and UTF-16LE so that the byte order of wide units never
// depends on the host.
constexpr char kGbk[] = "CP936";
constexpr char kUtf16[] = "UTF-16LE";

// An iconv converter opened on first use and closed when the thread ends.
class Converter {
public:
    // Keeps only the two names; the descriptor is opened on the first Run, and the destructor
    // closes it only when that open succeeded.
    Converter(const char* to, const char* from) : to_(to), from_(from) {}
    ~Converter() {
        if (cd_ != kNone) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts all of |in| and appends it to |out|; false on any unconvertible
    // or incomplete input.
    template <typename Out>
    bool Run(const char* in, size_t length, Out* out) {
        // A failed open leaves kNone, so each later call tries to open again and returns false
        // until it works.
        if (cd_ == kNone) {
            cd_ = iconv_open(to_, from_);
            if (cd_ == kNone) return false;
        }
        // Resets the shift state, so nothing left over from an earlier conversion that failed
        // midway carries into this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in);
        size_t left = length;
        char chunk[256];
        while (left > 0) {
            char* dst = chunk;
            size_t room = sizeof chunk;
            // E2BIG only means the 256-byte chunk is full: its bytes are appended and the loop
            // converts the rest. Any other error returns false, with part of the text already
            // appended.
            const size_t rc = iconv(cd_, &src, &left, &dst, &room);
            Append(out, chunk, sizeof chunk - room);
            if (rc == static_cast<size_t>(-1) && errno != E2BIG) return false;
        }
        // The call with null input writes any closing shift sequence that the target encoding
        // needs.
        char* dst = chunk;
        size_t room = sizeof chunk;
        if (iconv(cd_, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
        Append(out, chunk, sizeof chunk - room);
        return true;
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

    static void Append(std::string* out, const char* bytes, size_t n) { out->append(bytes, n); }
    // Joins byte pairs, low byte first, into UTF-16LE units; iconv writes only whole characters
    // into the even-sized chunk, so the pairs stay aligned.
    static void Append(std::u16string* out, const char* bytes, size_t n) {
        for (size_t i = 0; i + 1 < n; i += 2) {
            out->push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
    }

    const char* to_;
    const char* from_;
    iconv_t cd_ = kNone;
};

}  // namespace

namespace vdr::internal {

bool GbkToUtf16(const char* text, size_t length, std::u16string* out) {
    // thread_local gives each thread its own converter, so no lock is needed, and the thread's
    // exit closes it.
    thread_local Converter converter(kUtf16, kGbk);
    out->clear();
    return converter.Run(text, length, out);
}

bool Utf16ToGbk(const char16_t* wide, size_t units, std::string* out) {
    thread_local Converter converter(kGbk, kUtf16);
    std::string bytes;
    bytes.reserve(units * 2);
    // Lays each unit out as UTF-16LE bytes, low byte first, to match the converter's source
    // encoding.
    for (size_t i = 0; i < units; ++i) {
        bytes.push_back(static_cast<char>(wide[i] & 0xFF));
        bytes.push_back(static_cast<char>(wide[i] >> 8));
    }
    out->clear();
    return converter.Run(bytes.data(), bytes.size(), out);
}

// A lead byte followed by a NUL counts as one byte, so the length never steps past the terminator.
size_t GbkCharLength(const char* text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead == 0) return 0;
    if (lead >= 0x81 && lead <= 0xFE && text[1] != '\0') return 2;
    return 1;
}

}  // namespace vdr::internal

// *size is the room in bytes, and the whole conversion plus its terminator must fit even when
// max_chars cuts the copy. With 16 bytes (8 units), 5 converted units and max_chars 3, 3 units are
// copied and *size becomes 8.
int VdrMbsToWcs(char16_t* wide, size_t* size, const char* text, size_t max_chars) {
    if (wide == nullptr || size == nullptr || text == nullptr) return kVdrErrBadArgument;
    const size_t units_room = *size / 2;
    std::u16string converted;
    if (!vdr::internal::GbkToUtf16(text, std::strlen(text), &converted) ||
        converted.size() + 1 > units_room) {
        if (units_room > 0) wide[0] = u'\0';
        return kVdrErrWideConversion;
    }
    const size_t units = converted.size() < max_chars ? converted.size() : max_chars;
    std::memcpy(wide, converted.data(), units * 2);
    wide[units] = u'\0';
    *size = 2 * units + 2;
    return 0;
}

// On success *size is the byte count without the terminator, whereas VdrMbsToWcs counts its
// terminator.
int VdrWcsToMbs(char* text, size_t* size, const char16_t* wide) {
    if (text == nullptr || size == nullptr || wide == nullptr) return kVdrErrBadArgument;
    size_t units = 0;
    while (wide[units] != u'\0') ++units;
    std::string converted;
    if (!vdr::internal::Utf16ToGbk(wide, units, &converted) || converted.size() + 1 > *size) {
        if (*size > 0) text[0] = '\0';
        return -1;
    }
    std::memcpy(text, converted.data(), converted.size());
    text[converted.size()] = '\0';
    *size = converted.size();
    return 0;
}

char* VdrWcsToMbsAlloc(const char16_t* wide) {
    if (wide == nullptr) return nullptr;
    size_t units = 0;
    while (wide[units] != u'\0') ++units;
    std::string converted;
    if (!vdr::internal::Utf16ToGbk(wide, units, &converted)) return nullptr;
    // The block comes from malloc, so the caller releases it with free.
    auto* out = static_cast<char*>(std::malloc(converted.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, converted.data(), converted.size());
    out[converted.size()] = '\0';
    return out;
}
