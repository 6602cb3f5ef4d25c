/*
 * Reads fixed-layout binary contents into records and converts UTF-16 text to a byte-limited UTF-8
 * string. Every reader walks the content front to back with one ContentReader, reading big-endian
 * integers and length-prefixed byte runs. Each reader fills a local record and moves it into the
 * caller's only after every field has been read, so on failure the caller's record keeps its old
 * value. Bytes after the last expected field are not checked.
 */
#include "account/sso_guard.h"

namespace account::sso_guard {

namespace {

// Reads the fields of a content in order; false when the content ends first.
class ContentReader {
public:
    explicit ContentReader(std::string_view bytes) : bytes_(bytes) {}
    bool U8(std::uint8_t* v) {
        // Every advance of pos_ is checked first, so pos_ never passes size() and this subtraction
        // cannot wrap.
        if (bytes_.size() - pos_ < 1) return false;
        *v = static_cast<std::uint8_t>(bytes_[pos_++]);
        return true;
    }
    // Big-endian: the bytes 0x01 0x02 give 0x0102.
    bool U16(std::uint16_t* v) {
        if (bytes_.size() - pos_ < 2) return false;
        *v = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes_[pos_]) << 8 |
                                        static_cast<std::uint8_t>(bytes_[pos_ + 1]));
        pos_ += 2;
        return true;
    }
    // Two big-endian halves, high first: 00 01 00 02 gives 0x00010002.
    bool U32(std::uint32_t* v) {
        std::uint16_t hi = 0, lo = 0;
        if (!U16(&hi) || !U16(&lo)) return false;
        *v = static_cast<std::uint32_t>(hi) << 16 | lo;
        return true;
    }
    bool Bytes(std::size_t n, std::string* out) {
        if (bytes_.size() - pos_ < n) return false;
        out->assign(bytes_.substr(pos_, n));
        pos_ += n;
        return true;
    }
    bool Skip(std::size_t n) {
        if (bytes_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    std::size_t pos() const { return pos_; }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

// Three parts, each a one-byte length (0 to 255) followed by that many bytes.
bool ReadPhoneInfo(std::string_view content, PhoneInfo* out) {
    ContentReader reader(content);
    PhoneInfo info;
    for (std::string* part : {&info.first, &info.second, &info.third}) {
        std::uint8_t length = 0;
        if (!reader.U8(&length) || !reader.Bytes(length, part)) return false;
    }
    *out = std::move(info);
    return true;
}

CardRead ReadMatrixCard(std::string_view content, MatrixCard* out) {
    ContentReader reader(content);
    MatrixCard card;
    std::uint16_t textLength = 0, sigLength = 0;
    if (!reader.U8(&card.kind)) return CardRead::kShort;
    // Only kind 1 goes on to the text and signature; any other kind returns kNotPicture with the
    // caller's card untouched.
    if (card.kind != 1) return CardRead::kNotPicture;
    if (!reader.U16(&textLength) || !reader.Bytes(textLength, &card.text) || !reader.U16(&sigLength) ||
        !reader.Bytes(sigLength, &card.signature)) {
        return CardRead::kShort;
    }
    *out = std::move(card);
    return CardRead::kWhole;
}

bool ReadServerTime(std::string_view content, std::uint32_t* seconds) {
    ContentReader reader(content);
    return reader.U32(seconds);
}

bool ReadProductToken(std::string_view content, ProductToken* out) {
    ContentReader reader(content);
    ProductToken token;
    std::uint16_t textLength = 0;
    if (!reader.U8(&token.needInput) || !reader.U16(&textLength) || !reader.Bytes(textLength, &token.text) ||
        !reader.U8(&token.extraLength)) {
        return false;
    }
    // The extra bytes are not copied: only their offset in the content is kept, and Skip checks
    // that all extraLength of them are there.
    token.extraOffset = reader.pos();
    if (!reader.Skip(token.extraLength)) return false;
    *out = std::move(token);
    return true;
}

// A negative length means the text ends at its first zero unit. Output stops before any character
// whose bytes would pass budget, so no sequence is ever cut.
std::string WideToUtf8(const char16_t* text, int length, int budget) {
    std::string out;
    if (text == nullptr || length == 0 || budget <= 0) return out;
    if (length < 0) {
        length = 0;
        while (text[length] != 0) ++length;
    }
    for (int i = 0; i < length; ++i) {
        std::uint32_t c = text[i];
        char bytes[4];
        int n = 0;
        // A high unit followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600, written as four bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            bytes[0] = static_cast<char>(0xF0 | c >> 18);
            bytes[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        } else if (c == 0) {
            // A zero unit inside a counted text becomes the two bytes C0 80, so the output holds
            // no zero byte.
            bytes[0] = static_cast<char>(0xC0);
            bytes[1] = static_cast<char>(0x80);
            n = 2;
        } else if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            // For example 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
            bytes[0] = static_cast<char>(0xC0 | c >> 6);
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else {
            bytes[0] = static_cast<char>(0xE0 | c >> 12);
            bytes[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        }
        if (static_cast<int>(out.size()) + n > budget) break;
        out.append(bytes, static_cast<std::size_t>(n));
        // Skips the low unit already folded into the four-byte character.
        if (n == 4) ++i;
    }
    return out;
}

}  // namespace account::sso_guard
