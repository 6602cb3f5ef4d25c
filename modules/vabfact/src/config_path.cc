/*
 * Parses the configuration store's path strings and numbers. SplitConfigPath takes the text after
 * the last backslash as the key and the text before it as the section, optionally preceded by one
 * root segment that must name the file. ParseLeadingNumber reads a sign, then either hexadecimal
 * digits taken as a 32-bit pattern or decimal digits checked against the int32 range.
 */
#include "config_path.h"

#include <climits>

#include "plat/text.h"

namespace {

// Gives -1 for any non-hex character; callers use it both to detect "0x" followed by a digit and
// to end the digit loop.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

bool SplitConfigPath(std::u16string_view file, std::u16string_view path, std::u16string* section,
                     std::u16string* key) {
    // For file "C:\cfg\Client.ini" and path "client\Net\Port": key "Port", then head "client\Net"
    // splits into root "client" and section "Net", and stem "Client" matches ignoring case.
    const std::size_t last = path.rfind(u'\\');
    // A path with no backslash names no key.
    if (last == std::u16string_view::npos) return false;
    const std::u16string_view head = path.substr(0, last);
    const std::u16string_view tail = path.substr(last + 1);
    std::u16string_view sectionPart = head;
    const std::size_t middle = head.rfind(u'\\');
    if (middle != std::u16string_view::npos) {
        const std::u16string_view root = head.substr(0, middle);
        sectionPart = head.substr(middle + 1);
        // Only one root level is allowed: "\Net\Port" (empty root) and "a\b\c\d" both fail here.
        if (root.empty() || root.find(u'\\') != std::u16string_view::npos) return false;
        // The root names the file: its name without folder and extension.
        std::u16string_view stem = file;
        const std::size_t slash = stem.find_last_of(u"\\/");
        if (slash != std::u16string_view::npos) stem.remove_prefix(slash + 1);
        const std::size_t dot = stem.rfind(u'.');
        if (dot != std::u16string_view::npos) stem = stem.substr(0, dot);
        if (plat::CompareI(root, stem) != 0) return false;
    }
    // "Net\" (empty key) and "\Port" (empty section) fail.
    if (sectionPart.empty() || tail.empty()) return false;
    section->assign(sectionPart);
    key->assign(tail);
    return true;
}

bool ParseLeadingNumber(std::u16string_view text, std::int32_t* out) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::int64_t magnitude = 0;
    std::size_t digits = 0;
    // Hex is taken only when a hex digit follows "0x"; "0x" alone or "0xg" falls to the decimal
    // loop, which reads the "0", stops at "x" and gives 0.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        i + 2 < text.size() && HexDigit(text[i + 2]) >= 0) {
        // With a minus sign the pattern is negated modulo 2^32: "-0x1" gives -1 and "-0xFFFFFFFF"
        // gives 1.
        for (i += 2; i < text.size() && HexDigit(text[i]) >= 0; ++i, ++digits) {
            magnitude = magnitude * 16 + HexDigit(text[i]);
            // Checked after each digit so the 64-bit magnitude cannot overflow; "0x100000000"
            // fails.
            if (magnitude > 0xFFFFFFFFll) return false;
        }
        // Hexadecimal is a bit pattern: "0xFFFFFFFF" is -1.
        std::int64_t value = negative ? -magnitude : magnitude;
        *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFll));
        return true;
    }
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
        magnitude = magnitude * 10 + (text[i] - u'0');
        // 0x80000000 passes here so "-2147483648" can be read; "2147483648" is then refused by the
        // range check.
        if (magnitude > 0x80000000ll) return false;
    }
    // Blanks or a sign with no digit after them, as in "  -" or "abc", fail.
    if (digits == 0) return false;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT_MAX || value < INT_MIN) return false;
    *out = static_cast<std::int32_t>(value);
    return true;
}
