/*
 * Replaces the first or every occurrence of a pattern in UTF-16 text, writing the result into a
 * caller buffer of count units. Both functions refuse a null argument, an empty pattern and a
 * non-positive count. Both also apply the one-replacement size test before copying text that stays
 * unchanged.
 */
#include "framework/text_replace.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "framework/bounded_string.h"
#include "plat/text.h"

// Returns the new length; 0 when find is absent and src was copied; or -1 on bad input, a failed
// copy, or a result that would not fit.
int ReplaceFirst(const char16_t* src, const char16_t* find, const char16_t* replacement,
                 char16_t* out, int count) {
    if (src == nullptr || find == nullptr || replacement == nullptr || out == nullptr ||
        find[0] == u'\0' || count <= 0) {
        return -1;
    }
    const std::int64_t srcLen = static_cast<std::int64_t>(plat::StrLen(src));
    const std::int64_t findLen = static_cast<std::int64_t>(plat::StrLen(find));
    const std::int64_t repLen = static_cast<std::int64_t>(plat::StrLen(replacement));
    const std::int64_t newLen = srcLen - findLen + repLen;
    // Tested before the search, so even unchanged text is refused when a replacement would not
    // fit. With src "abc", find "x" and replacement "yyyy", the new length is 6, which fails for a
    // count of 5.
    if (newLen >= count) return -1;
    const char16_t* hit = FindSubString(src, find);
    if (hit == nullptr) return StringCopy(out, count, src) != 0 ? 0 : -1;
    const std::size_t before = static_cast<std::size_t>(hit - src);
    const std::size_t after = static_cast<std::size_t>(srcLen) - before - findLen;
    std::memcpy(out, src, before * sizeof(char16_t));
    std::memcpy(out + before, replacement, static_cast<std::size_t>(repLen) * sizeof(char16_t));
    std::memcpy(out + before + repLen, hit + findLen, after * sizeof(char16_t));
    out[newLen] = u'\0';
    return static_cast<int>(newLen);
}

// Returns how many replacements were made. A 0 covers bad input, no match, no room for the first
// replacement and memory failure; out is then written only when the one-replacement size test
// passes.
int StringReplaceAll(const char16_t* src, const char16_t* find, const char16_t* replacement,
                     char16_t* out, int count) {
    if (src == nullptr || find == nullptr || replacement == nullptr || out == nullptr ||
        find[0] == u'\0' || count <= 0) {
        return 0;
    }
    const std::u16string_view findText(find);
    const std::u16string_view repText(replacement);
    // Where the next occurrence may start, relative to the start of the last replacement:
    // it must end after the replacement, so that the remaining source shrinks each round.
    const std::size_t resume =
        repText.size() + 1 > findText.size() ? repText.size() + 1 - findText.size() : 0;
    try {
        std::u16string text(src);
        int replaced = 0;
        std::size_t from = 0;
        for (;;) {
            const std::size_t at = text.find(findText, from);
            if (at == std::u16string::npos) break;
            // Stops before a replacement that would leave no room for the terminator, keeping
            // those already made. Since text holds find at at, the unsigned subtraction cannot
            // wrap.
            if (text.size() - findText.size() + repText.size() >= static_cast<std::size_t>(count)) {
                break;
            }
            text.replace(at, findText.size(), repText);
            ++replaced;
            // With find "ab" and replacement "a", resume is 0. So "aabb" becomes "aab" and then
            // "aa": occurrences formed across a replacement are replaced too, and the result is 2.
            from = at + resume;
        }
        if (replaced == 0) {
            // As ReplaceFirst: the size test comes first, then the copy.
            if (std::int64_t(text.size()) - std::int64_t(findText.size()) +
                    std::int64_t(repText.size()) <
                count) {
                StringCopy(out, count, text.c_str());
            }
            return 0;
        }
        // Every replacement passed the size test, so text and its terminator fit in count units.
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return replaced;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
