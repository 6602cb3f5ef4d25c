/*
 * Converts between UTF-16 hexadecimal text and numbers or bytes. Reading skips a 0x or 0X prefix
 * found anywhere in the text; HexStringToInt ignores non-digits and wraps, while
 * HexString2BinaryData refuses them. Writing always uses upper-case digits.
 */
#include "framework/hex_text.h"

#include <cstdint>
#include <cstring>

#include "framework/bounded_string.h"

namespace {

constexpr char16_t kUpperDigits[] = u"0123456789ABCDEF";

// The first character after the text's "0x" (else "0X") prefix, or the text itself.
const char16_t* SkipPrefix(const char16_t* text) {
    const char16_t* upper = nullptr;  // the first "0X", used only when there is no "0x"
    // The prefix is searched over the whole text: in u"ab0x1F" reading starts at 1F, and a
    // lower-case 0x later on wins over an earlier 0X.
    for (const char16_t* p = text; p[0] != u'\0'; ++p) {
        if (p[0] != u'0') continue;
        if (p[1] == u'x') return p + 2;
        if (p[1] == u'X' && upper == nullptr) upper = p + 2;
    }
    return upper != nullptr ? upper : text;
}

}  // namespace

int HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

int HexStringToInt(const char16_t* text) {
    if (text == nullptr) return 0;
    std::uint32_t value = 0;
    for (const char16_t* p = SkipPrefix(text); *p != u'\0'; ++p) {
        const int digit = HexDigitValue(*p);
        // Non-digits are skipped and the value wraps modulo 2^32: u"0x1G2" gives 0x12, that is 18.
        if (digit >= 0) value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return static_cast<int>(value);
}

// All length bytes of out are zeroed first; an odd digit count leaves the low half of the last
// byte 0: u"ABC" with length 2 gives AB C0.
int HexString2BinaryData(const char16_t* text, unsigned char* out, int length) {
    if (text == nullptr || out == nullptr || length < 0) return 0;
    const std::int64_t maxChars = std::int64_t{2} * length;
    // Reads no further than one character past the longest text allowed.
    const int limit = maxChars >= INT32_MAX ? INT32_MAX : static_cast<int>(maxChars) + 1;
    // The bound counts the whole text, prefix included: with length 2, u"ABCD" passes but
    // u"0xABCD" is refused.
    if (BoundedLength(text, limit) > maxChars) return 0;
    std::memset(out, 0, static_cast<std::size_t>(length));
    const char16_t* digits = SkipPrefix(text);
    for (int i = 0; digits[i] != u'\0'; ++i) {
        const int digit = HexDigitValue(digits[i]);
        // A non-digit returns 0 with out already partly written.
        if (digit < 0) return 0;
        if (i % 2 == 0) {
            out[i / 2] = static_cast<unsigned char>(digit * 16);
        } else {
            out[i / 2] = static_cast<unsigned char>(out[i / 2] + digit);
        }
    }
    return 1;
}

int BinaryData2HexString(const unsigned char* data, int length, char16_t* out, int count) {
    if (data == nullptr || out == nullptr || length < 0) return 0;
    // Two characters per byte plus the terminator: 3 bytes need count 7.
    if (count < std::int64_t{2} * length + 1) return 0;
    for (int i = 0; i < length; ++i) {
        out[2 * i] = kUpperDigits[data[i] >> 4];
        out[2 * i + 1] = kUpperDigits[data[i] & 0x0F];
    }
    out[2 * length] = u'\0';
    return 1;
}
