// Bounded UTF-16 string functions: every copy, append and format into a fixed buffer of the
// framework goes through these.
//
// Two layers:
//  - the safe layer (SafeStr*) returns an error number in the manner of the C run time's
//    secure functions: 0 for success, kStrBadArgument (22) for a bad argument,
//    kStrTooLong (34) for a result that does not fit; the format functions return the
//    formatted length, or -1;
//  - the checked layer (String*) returns 1 or 0 and refuses, rather than cuts, a text that
//    does not fit.
//
// Counts are buffer sizes in characters and include the terminator. Unless a function says
// otherwise, a failing call leaves the destination exactly as it was. Nothing here allocates
// memory or throws. Every function only touches the caller's buffers, so each is safe from
// several threads as long as the threads do not share a destination.
//
// Formats follow the platform's UTF-16 printf rules (Microsoft's wide rules: "%s" takes a
// UTF-16 text, "%S" an 8-bit one, "%I64d", width and precision).
#pragma once

#include <cstdarg>
#include <cstddef>

// Result numbers of the safe layer.
inline constexpr int kStrOk = 0;
inline constexpr int kStrBadArgument = 22;  // EINVAL
inline constexpr int kStrTooLong = 34;      // ERANGE

// ---- safe layer -------------------------------------------------------------------------

// Copies src into dst[count].
// 0: copied and terminated. 34: count is 0 (whatever the pointers), or src has count or more
// characters. 22: otherwise when dst or src is null or count < 0. dst is untouched on failure.
int SafeStrCopy(char16_t* dst, int count, const char16_t* src);

// Copies the first len characters of src (fewer when src ends first) into dst[count] and
// terminates the copy.
// 0: copied. 22: dst null, count <= 0, src null or len <= 0 (dst untouched); or
// len > count - 1, in which case dst is emptied.
int SafeStrNCopy(char16_t* dst, int count, const char16_t* src, int len);

// Appends text to the terminated string in str[count].
// 0: appended. 34: count is 0 (whatever the pointers), or the joined text with its
// terminator needs more than count characters. 22: otherwise when str or text is null or
// count < 0. str is untouched on failure.
int SafeStrCat(char16_t* str, int count, const char16_t* text);

// Formats into dst[destCount], writing at most n characters, where n is destCount - 1 when
// maxCount is -1 or larger than that, else maxCount; dst[n] is always set to the terminator.
// Returns the formatted length when the whole text fitted in n characters, -1 when it was
// cut. -1 with dst untouched when dst or format is null, destCount < 1, or maxCount < 1 and
// not -1.
int SafeStrVFormat(char16_t* dst, int destCount, int maxCount, const char16_t* format,
                   va_list args);

// As SafeStrVFormat with n = min(maxCount, destCount - 1); -1 with dst untouched when dst or
// format is null, destCount <= 0 or maxCount <= 0.
int SafeStrFormat(char16_t* dst, int destCount, int maxCount, const char16_t* format, ...);

// Formats at most count - 1 characters into dst[count] and terminates at count - 1: a longer
// text is cut, not refused. Returns the formatted length, or -1 when the text was cut. -1 with
// dst untouched when dst or format is null or count <= 0.
int StringPrintf(char16_t* dst, int count, const char16_t* format, ...);
int StringVPrintf(char16_t* dst, int count, const char16_t* format, va_list args);

// Lower-cases the terminated text in text[capacity] in place (Windows lower-casing rules).
// 0: done. 34: capacity is 0 (whatever the pointer), or the text has no terminator within
// capacity characters (it is then left as it was). 22: otherwise when text is null or
// capacity < 0.
int SafeStrLower(char16_t* text, int capacity);

// ---- checked layer ----------------------------------------------------------------------

// 1: src copied into dst[count]. 0: dst or src null, count <= 0, or src has count or more
// characters; dst untouched.
int StringCopy(char16_t* dst, int count, const char16_t* src);

// 1: the first len characters of src (fewer when src ends first) copied into dst[count] and
// terminated. 0: dst or src null, len <= 0 or len >= count; dst untouched.
int StringNCopy(char16_t* dst, int count, const char16_t* src, int len);

// 1: text appended to str[count]. 0: a pointer null, count <= 0, or the joined text has
// count or more characters; str untouched.
int StringCat(char16_t* str, int count, const char16_t* text);

// Formats into dst[count]; a text longer than count - 1 characters is cut there and always
// terminated. 1: the text fitted, or it was cut and truncationAllowed is non-zero. 0: it was
// cut and truncationAllowed is 0, or dst or format is null or count <= 0 (dst untouched).
int StringFormat(char16_t* dst, int count, int truncationAllowed, const char16_t* format, ...);

// 1 when text is not null and has fewer than limit characters (reads at most limit
// characters of text).
int IsLengthBelow(const char16_t* text, int limit);

// ---- characters and blanks --------------------------------------------------------------

// 1 for a space (U+0020) or a tab (U+0009).
int IsBlankChar(char16_t c);

// 1 when text is null, empty, or holds only spaces and tabs.
int IsBlankString(const char16_t* text);

// Writes src without its leading and trailing spaces and tabs into dst[count]; blanks inside
// the text stay. dst is emptied first (when dst is not null and count > 0). Returns 1 when
// dst holds the trimmed text (an empty or all-blank src gives an empty dst and 1); 0 when a
// pointer is null, count <= 0, or the trimmed text does not fit (dst then stays empty).
int TrimBlanks(const char16_t* src, char16_t* dst, int count);

// Reads [section] key of the ini file (profile-function semantics, through a 1024-character
// buffer; a missing key gives defaultValue, null meaning empty) and writes it without leading
// and trailing blanks into dst[count] with TrimBlanks. Returns TrimBlanks' result. Relative
// file names resolve against the host executable's directory.
int ReadIniValue(const char16_t* file, const char16_t* section, const char16_t* key,
                 const char16_t* defaultValue, char16_t* dst, int count);

// Case-sensitive search of pattern in text; the first occurrence, or null (also when either
// argument is null). An empty pattern is found at the start of text.
const char16_t* FindSubString(const char16_t* text, const char16_t* pattern);
char16_t* FindSubString(char16_t* text, const char16_t* pattern);

// First occurrence of c in text, or null (also for a null text or c = 0).
const char16_t* FindChar(const char16_t* text, char16_t c);
char16_t* FindChar(char16_t* text, char16_t c);

// Last occurrence of c in text, or null.
const char16_t* FindLastChar(const char16_t* text, char16_t c);
char16_t* FindLastChar(char16_t* text, char16_t c);

// The last "\" of path; when there is none, the last "/"; null when neither occurs.
const char16_t* FindLastSlash(const char16_t* path);
char16_t* FindLastSlash(char16_t* path);

// Number of characters of text before its terminator, reading at most limit characters
// (limit when none of them is the terminator). 0 for a null text.
int BoundedLength(const char16_t* text, int limit);

// Element count of a character array, to pass as the count of a buffer.
template <std::size_t N>
constexpr int ArrayLength(const char16_t (&)[N]) {
    return static_cast<int>(N);
}
