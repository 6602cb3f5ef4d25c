/*
 * Bounded UTF-16 string helpers in two layers, plus blank handling and searches. The safe layer
 * returns status codes (kStrOk, kStrTooLong, kStrBadArgument), and the format functions return -1
 * or the engine's result; the checked layer returns 1 or 0, checks the lengths itself and then
 * calls the safe layer. Every scan of a caller's buffer goes through LengthUpTo, which stops after
 * count characters even without a terminator. The const and non-const search overloads share one
 * implementation that returns pointers into the given text.
 */
#include "framework/bounded_string.h"

#include <cstdarg>

#include "plat/format.h"
#include "plat/text.h"

namespace {

// Length of a terminated text; callers have checked text for null.
int Length(const char16_t* text) {
    int n = 0;
    while (text[n] != u'\0') ++n;
    return n;
}

// Copies exactly n characters and no terminator; every caller writes the terminator itself.
void CopyChars(char16_t* dst, const char16_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

// Number of characters of src before its end, at most len.
int LengthUpTo(const char16_t* src, int len) {
    int n = 0;
    while (n < len && src[n] != u'\0') ++n;
    return n;
}

}  // namespace

// Null text or a limit of 0 or less gives 0; otherwise the result is at most limit: "abc" with
// limit 2 gives 2.
int BoundedLength(const char16_t* text, int limit) {
    if (text == nullptr || limit <= 0) return 0;
    return LengthUpTo(text, limit);
}

// ---- safe layer -------------------------------------------------------------------------

int SafeStrCopy(char16_t* dst, int count, const char16_t* src) {
    // A count of 0 reports too long, while a negative count is a bad argument.
    if (count == 0) return kStrTooLong;
    if (dst == nullptr || src == nullptr || count < 1) return kStrBadArgument;
    // Only count characters are needed to tell whether src fits.
    int len = LengthUpTo(src, count);
    // The text fits only with room for the terminator: count 4 and "abcd" give 4 > 3, so too long,
    // and dst is untouched.
    if (len > count - 1) return kStrTooLong;
    CopyChars(dst, src, len);
    dst[len] = u'\0';
    return kStrOk;
}

int SafeStrNCopy(char16_t* dst, int count, const char16_t* src, int len) {
    if (dst == nullptr || count <= 0 || src == nullptr || len <= 0) return kStrBadArgument;
    // Unlike SafeStrCopy, a len without room for the terminator empties dst and reports a bad
    // argument; a src shorter than len copies only its own characters.
    if (len > count - 1) {
        dst[0] = u'\0';
        return kStrBadArgument;
    }
    int n = LengthUpTo(src, len);
    CopyChars(dst, src, n);
    dst[n] = u'\0';
    return kStrOk;
}

int SafeStrCat(char16_t* str, int count, const char16_t* text) {
    if (count == 0) return kStrTooLong;
    if (str == nullptr || text == nullptr || count < 1) return kStrBadArgument;
    // A str without a terminator inside its buffer can never take more text.
    int strLen = LengthUpTo(str, count);
    if (strLen >= count) return kStrTooLong;
    // text is scanned only as far as the room left: count 8 and "abc" allow 5; "defg" gives 4, and
    // 3+4+1 = 8 fits.
    int textLen = LengthUpTo(text, count - strLen);
    if (strLen + textLen + 1 > count) return kStrTooLong;
    CopyChars(str + strLen, text, textLen);
    str[strLen + textLen] = u'\0';
    return kStrOk;
}

int SafeStrVFormat(char16_t* dst, int destCount, int maxCount, const char16_t* format,
                   va_list args) {
    if (dst == nullptr || destCount < 1 || format == nullptr) return -1;
    if (maxCount < 1 && maxCount != -1) return -1;
    // The character limit n: destCount 10 with maxCount 20 or -1 gives 9, and maxCount 4 gives 4.
    const int n = (maxCount == -1 || maxCount > destCount - 1) ? destCount - 1 : maxCount;
    // The engine writes at most n characters and the terminator at n, and gives the length
    // when the text fitted, else -1.
    const int result = plat::VFormat(dst, static_cast<std::size_t>(n) + 1, format, args);
    // Terminating here again leaves dst a valid string even when the engine returned -1.
    dst[n] = u'\0';
    return result;
}

int SafeStrFormat(char16_t* dst, int destCount, int maxCount, const char16_t* format, ...) {
    // maxCount must be positive here, so the -1 "buffer only" limit is reachable only through
    // SafeStrVFormat.
    if (dst == nullptr || destCount <= 0 || maxCount <= 0 || format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    const int result = SafeStrVFormat(dst, destCount, maxCount, format, args);
    va_end(args);
    return result;
}

int StringVPrintf(char16_t* dst, int count, const char16_t* format, va_list args) {
    if (dst == nullptr || format == nullptr || count <= 0) return -1;
    const int result = plat::VFormat(dst, static_cast<std::size_t>(count), format, args);
    // The last element is always the terminator, and the engine's result is returned as it is.
    dst[count - 1] = u'\0';
    return result;
}

int StringPrintf(char16_t* dst, int count, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = StringVPrintf(dst, count, format, args);
    va_end(args);
    return result;
}

int SafeStrLower(char16_t* text, int capacity) {
    if (capacity == 0) return kStrTooLong;
    if (text == nullptr || capacity < 1) return kStrBadArgument;
    // A text without its terminator inside the buffer is not lower-cased: doing so would
    // read past the buffer.
    if (LengthUpTo(text, capacity) >= capacity) return kStrTooLong;
    plat::StrLower(text);
    return kStrOk;
}

// ---- checked layer ----------------------------------------------------------------------

int StringCopy(char16_t* dst, int count, const char16_t* src) {
    // A src of count or more characters fails here before the copy, so dst is left untouched.
    if (dst == nullptr || src == nullptr || count <= 0) return 0;
    if (LengthUpTo(src, count) >= count) return 0;
    return SafeStrCopy(dst, count, src) == kStrOk ? 1 : 0;
}

int StringNCopy(char16_t* dst, int count, const char16_t* src, int len) {
    // len must leave room for the terminator; unlike SafeStrNCopy, a failure leaves dst unchanged.
    if (dst == nullptr || src == nullptr || len <= 0 || len >= count) return 0;
    int n = LengthUpTo(src, len);
    CopyChars(dst, src, n);
    dst[n] = u'\0';
    return 1;
}

int StringCat(char16_t* str, int count, const char16_t* text) {
    if (str == nullptr || text == nullptr || count <= 0) return 0;
    int strLen = LengthUpTo(str, count);
    if (strLen >= count) return 0;
    // Both lengths are bounded, so the check costs at most count characters and rejects any result
    // without room for the terminator.
    if (strLen + LengthUpTo(text, count - strLen) >= count) return 0;
    return SafeStrCat(str, count, text) == kStrOk ? 1 : 0;
}

int StringFormat(char16_t* dst, int count, int truncationAllowed, const char16_t* format, ...) {
    if (dst == nullptr || format == nullptr || count <= 0) return 0;
    dst[count - 1] = u'\0';
    va_list args;
    va_start(args, format);
    const int result = SafeStrVFormat(dst, count, -1, format, args);
    va_end(args);
    // A text that did not fit still counts as success when truncationAllowed is non-zero; dst then
    // holds what the engine wrote, terminated.
    if (result >= 0) return 1;
    return truncationAllowed != 0 ? 1 : 0;
}

int IsLengthBelow(const char16_t* text, int limit) {
    if (text == nullptr || limit <= 0) return 0;
    // 1 only when the text ends before limit: "abc" gives 0 with limit 3 and 1 with limit 4.
    return LengthUpTo(text, limit) < limit ? 1 : 0;
}

// ---- characters and blanks --------------------------------------------------------------

int IsBlankChar(char16_t c) {
    // Only space and tab are blanks; line breaks are not.
    return (c == u' ' || c == u'\t') ? 1 : 0;
}

int IsBlankString(const char16_t* text) {
    // A null text counts as blank, as does an empty one.
    if (text == nullptr) return 1;
    for (; *text != u'\0'; ++text) {
        if (!IsBlankChar(*text)) return 0;
    }
    return 1;
}

int TrimBlanks(const char16_t* src, char16_t* dst, int count) {
    // Returns 1 with the trimmed text in dst, and 0 when dst is unusable, src is null or the
    // trimmed text does not fit; dst starts out emptied.
    if (dst == nullptr || count <= 0) return 0;
    dst[0] = u'\0';
    if (src == nullptr) return 0;
    int len = Length(src);
    int first = 0;
    while (first < len && IsBlankChar(src[first])) ++first;
    // An all-blank or empty src leaves dst empty and succeeds.
    if (first == len) return 1;
    int last = len - 1;
    while (last > first && IsBlankChar(src[last])) --last;
    // Without trailing blanks the whole rest is copied; otherwise only the trimmed run: "  ab  "
    // gives first 2, last 3, and 2 characters copied.
    if (last == len - 1) return StringCopy(dst, count, src + first);
    return StringNCopy(dst, count, src + first, last - first + 1);
}

const char16_t* FindSubString(const char16_t* text, const char16_t* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    // An empty pattern matches at the start of text.
    if (*pattern == u'\0') return text;
    for (; *text != u'\0'; ++text) {
        const char16_t* t = text;
        const char16_t* p = pattern;
        // The inner loop also stops at the end of text, because a terminator never equals a
        // non-empty pattern character.
        while (*p != u'\0' && *t == *p) {
            ++t;
            ++p;
        }
        if (*p == u'\0') return text;
    }
    return nullptr;
}

char16_t* FindSubString(char16_t* text, const char16_t* pattern) {
    return const_cast<char16_t*>(FindSubString(static_cast<const char16_t*>(text), pattern));
}

const char16_t* FindChar(const char16_t* text, char16_t c) {
    // Searching for the terminator gives null rather than the end of text.
    if (text == nullptr || c == u'\0') return nullptr;
    for (; *text != u'\0'; ++text) {
        if (*text == c) return text;
    }
    return nullptr;
}

char16_t* FindChar(char16_t* text, char16_t c) {
    return const_cast<char16_t*>(FindChar(static_cast<const char16_t*>(text), c));
}

const char16_t* FindLastChar(const char16_t* text, char16_t c) {
    if (text == nullptr || c == u'\0') return nullptr;
    const char16_t* found = nullptr;
    for (; *text != u'\0'; ++text) {
        if (*text == c) found = text;
    }
    return found;
}

char16_t* FindLastChar(char16_t* text, char16_t c) {
    return const_cast<char16_t*>(FindLastChar(static_cast<const char16_t*>(text), c));
}

const char16_t* FindLastSlash(const char16_t* path) {
    // Any backslash wins over forward slashes: in a\b/c the result points at the backslash, not
    // the later slash.
    const char16_t* slash = FindLastChar(path, u'\\');
    return slash != nullptr ? slash : FindLastChar(path, u'/');
}

char16_t* FindLastSlash(char16_t* path) {
    return const_cast<char16_t*>(FindLastSlash(static_cast<const char16_t*>(path)));
}
