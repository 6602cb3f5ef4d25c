/*
 * Small UTF-16 helpers over null-terminated buffers: trimming, blank and case-insensitive
 * comparison, ASCII lowering, bounded appending and case-insensitive search. The trimming helpers
 * share TrimmedView, which treats null as empty and strips only U+0020 spaces, so tabs and other
 * blanks count as text.
 */
#include "framework/string_helpers.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "plat/text.h"

namespace {

std::u16string_view View(const char16_t* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// For example, "  ab " gives "ab"; empty, null or all-space text gives an empty view.
std::u16string_view TrimmedView(const char16_t* text) {
    std::u16string_view v = View(text);
    const std::size_t first = v.find_first_not_of(u' ');
    if (first == std::u16string_view::npos) return {};
    const std::size_t last = v.find_last_not_of(u' ');
    return v.substr(first, last - first + 1);
}

}  // namespace

int StringLength(const char16_t* text) {
    return static_cast<int>(plat::StrLen(text));
}

int SafeStrNCat(char16_t* dst, int count, const char16_t* src, int n) {
    // A zero count reports too long before any null check runs.
    if (count == 0) return kStrTooLong;
    if (dst == nullptr || src == nullptr || count < 0 || n < 0) return kStrBadArgument;
    const int len = BoundedLength(dst, count);
    if (len >= count) return kStrBadArgument;  // no terminator: not a text
    // The space test uses n rather than src's length. With count 10 and dst "abc", n 6 fits (3 + 6
    // + 1 = 10), but n 7 is refused even if src is shorter. The 64-bit sum keeps a large n from
    // wrapping.
    if (std::int64_t{len} + n + 1 > count) return kStrTooLong;
    const int add = BoundedLength(src, n);
    std::memcpy(dst + len, src, static_cast<std::size_t>(add) * sizeof(char16_t));
    dst[len + add] = u'\0';
    return kStrOk;
}

int TrimSpaces(const char16_t* src, char16_t* dst, int count) {
    if (src == nullptr || dst == nullptr || count <= 0) return 0;
    const std::u16string_view trimmed = TrimmedView(src);
    // Returns 0 with an empty dst both for blank input and for text that does not fit with its
    // terminator, so 0 alone does not tell the two apart.
    if (trimmed.empty() || trimmed.size() >= static_cast<std::size_t>(count)) {
        dst[0] = u'\0';
        return 0;
    }
    // src and dst may be one buffer: the trimmed text only ever moves to the left.
    std::memmove(dst, trimmed.data(), trimmed.size() * sizeof(char16_t));
    dst[trimmed.size()] = u'\0';
    return static_cast<int>(trimmed.size());
}

int IsBlankText(const char16_t* text) {
    return TrimmedView(text).empty() ? 1 : 0;
}

int IsSameTextNoCase(const char16_t* a, const char16_t* b) {
    const std::u16string_view ta = TrimmedView(a);
    const std::u16string_view tb = TrimmedView(b);
    // Both sides are trimmed first, so " Abc" and "abc " match.
    return ta.size() == tb.size() && plat::EqualsI(ta, tb) ? 1 : 0;
}

int StringToLower(char16_t* text) {
    if (text == nullptr) return 0;
    for (char16_t* p = text; *p != u'\0'; ++p) {
        // Only ASCII letters are changed; every other unit is left as it is.
        if (*p >= u'A' && *p <= u'Z') *p = static_cast<char16_t>(*p + 32);
    }
    return 1;
}

const char16_t* StringFindNoCase(const char16_t* text, const char16_t* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    const std::size_t at = plat::FindI(text, pattern);
    return at == std::u16string_view::npos ? nullptr : text + at;
}

char16_t* StringFindNoCase(char16_t* text, const char16_t* pattern) {
    return const_cast<char16_t*>(StringFindNoCase(static_cast<const char16_t*>(text), pattern));
}
