/*
 * UTF-16 string routines in the manner of the C and Win32 wide-character functions: length,
 * comparison, copying, searching, case mapping and number parsing. Case mapping takes an ASCII
 * fast path and otherwise binary-searches the sorted range tables brought in by case_table.inc,
 * and every case-insensitive routine folds one code unit at a time through CharLower. Comparisons
 * return only -1, 0 or 1, and the pointer forms sort null before any string. The strtol-style
 * parsers share ParseNumber for sign, prefix and digits, then narrow the result to their type,
 * setting errno to ERANGE when it does not fit.
 */
#include "plat/text.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace plat {

namespace {

// Code units from first to last that lie a whole number of strides from first map to c + delta.
// For example, first 0x100, last 0x12F, stride 2 and delta 1 would map 0x102 to 0x103 and leave
// 0x101 alone. stride must not be 0.
struct CaseRange {
    char16_t first;
    char16_t last;
    std::int32_t delta;
    std::uint16_t stride;
};

#include "case_table.inc"

// A table must be sorted by first, with no overlapping ranges, for the binary search to land on
// the right range. Units outside every range come back unchanged.
template <std::size_t N>
char16_t MapCase(const CaseRange (&table)[N], char16_t c) {
    // Last range whose first unit is <= c.
    const CaseRange* it = std::upper_bound(
        table, table + N, c, [](char16_t v, const CaseRange& r) { return v < r.first; });
    if (it == table) return c;
    --it;
    if (c > it->last || (c - it->first) % it->stride != 0) return c;
    return static_cast<char16_t>(c + it->delta);
}

// Returns -1, 0 or 1 by the sign of v.
inline int Sign(int v) {
    return (v > 0) - (v < 0);
}

inline int CompareUnits(char16_t a, char16_t b) {
    return static_cast<int>(a) - static_cast<int>(b);
}

// Null pointers sort first (lstrcmpW); returns 2 when neither is null.
inline int CompareNull(const char16_t* a, const char16_t* b) {
    if (a && b) return 2;
    if (!a && !b) return 0;
    return a ? 1 : -1;
}

// The set's terminator is never compared, so a null unit is never in the set.
inline bool InSet(char16_t c, const char16_t* set) {
    for (; *set; ++set) {
        if (*set == c) return true;
    }
    return false;
}

// 99 marks a non-digit. It exceeds every allowed base, so the digit loop stops there.
int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

struct Parsed {
    std::uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;  // the magnitude does not fit in 64 bits
    bool any = false;       // at least one digit was read
};

// The shared part of the wcstol family: sign, base prefix and digits.
Parsed ParseNumber(const char16_t* s, const char16_t** end, int base) {
    Parsed p;
    // end starts at s, so when no digits are read it points at the start, before any skipped space
    // or sign.
    if (end) *end = s;
    // An invalid base returns zero and leaves errno unchanged.
    if (!s || base < 0 || base == 1 || base > 36) return p;
    const char16_t* q = s;
    while (IsSpace(*q)) ++q;
    if (*q == u'-' || *q == u'+') {
        p.negative = *q == u'-';
        ++q;
    }
    // The 0x prefix is consumed only when a hex digit follows it, so "0xg" reads just "0" and ends
    // at the x.
    if ((base == 0 || base == 16) && q[0] == u'0' && (q[1] == u'x' || q[1] == u'X') &&
        DigitValue(q[2]) < 16) {
        q += 2;
        base = 16;
    } else if (base == 0) {
        // With base 0 a leading 0 means octal, so "017" is 15.
        base = q[0] == u'0' ? 8 : 10;
    }
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (;; ++q) {
        int d = DigitValue(*q);
        if (d >= base) break;
        p.any = true;
        // After an overflow, digits are still consumed, so end lands after the whole number while
        // magnitude keeps its last value that fit.
        if (p.magnitude > (max - static_cast<std::uint64_t>(d)) / static_cast<unsigned>(base)) {
            p.overflow = true;
        } else {
            p.magnitude = p.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        }
    }
    if (p.any && end) *end = q;
    // A lone "-" with no digits is not a negative result.
    if (!p.any) p.negative = false;
    return p;
}

// The negative limit is one more than max, so "-2147483648" fits int32; it is formed in unsigned
// arithmetic to avoid signed overflow. errno is only set on range errors, never cleared.
template <class T>
T ToSigned(const Parsed& p) {
    using U = std::make_unsigned_t<T>;
    const U max = static_cast<U>(std::numeric_limits<T>::max());
    if (p.negative) {
        if (p.overflow || p.magnitude > static_cast<std::uint64_t>(max) + 1) {
            errno = ERANGE;
            return std::numeric_limits<T>::min();
        }
        return static_cast<T>(static_cast<U>(0) - static_cast<U>(p.magnitude));
    }
    if (p.overflow || p.magnitude > max) {
        errno = ERANGE;
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(p.magnitude);
}

// A minus sign wraps the value as strtoul does, so "-1" gives 0xFFFFFFFF for uint32. The range
// check comes before negation, so "-4294967296" gives max with ERANGE.
template <class T>
T ToUnsigned(const Parsed& p) {
    if (p.overflow || p.magnitude > std::numeric_limits<T>::max()) {
        errno = ERANGE;
        return std::numeric_limits<T>::max();
    }
    T v = static_cast<T>(p.magnitude);
    return p.negative ? static_cast<T>(T{0} - v) : v;
}

}  // namespace

std::size_t StrLen(const char16_t* s) {
    if (!s) return 0;
    return std::char_traits<char16_t>::length(s);
}

std::size_t StrNLen(const char16_t* s, std::size_t max) {
    if (!s) return 0;
    std::size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

int StrCmp(const char16_t* a, const char16_t* b) {
    int null = CompareNull(a, b);
    if (null != 2) return null;
    for (;; ++a, ++b) {
        if (*a != *b) return Sign(CompareUnits(*a, *b));
        if (!*a) return 0;
    }
}

int StrNCmp(const char16_t* a, const char16_t* b, std::size_t n) {
    // A zero count compares equal even if a pointer is null.
    if (n == 0) return 0;
    int null = CompareNull(a, b);
    if (null != 2) return null;
    for (; n > 0; --n, ++a, ++b) {
        if (*a != *b) return Sign(CompareUnits(*a, *b));
        if (!*a) return 0;
    }
    return 0;
}

// Folding to lower case sets the order between letters and signs: '_' (0x5F) sorts before 'a'
// (0x61) here, although StrCmp sorts it after 'A' (0x41).
int StrCmpI(const char16_t* a, const char16_t* b) {
    int null = CompareNull(a, b);
    if (null != 2) return null;
    for (;; ++a, ++b) {
        char16_t x = CharLower(*a), y = CharLower(*b);
        if (x != y) return Sign(CompareUnits(x, y));
        if (!x) return 0;
    }
}

int StrNCmpI(const char16_t* a, const char16_t* b, std::size_t n) {
    if (n == 0) return 0;
    int null = CompareNull(a, b);
    if (null != 2) return null;
    for (; n > 0; --n, ++a, ++b) {
        char16_t x = CharLower(*a), y = CharLower(*b);
        if (x != y) return Sign(CompareUnits(x, y));
        if (!x) return 0;
    }
    return 0;
}

int Compare(std::u16string_view a, std::u16string_view b) {
    return Sign(a.compare(b));
}

int CompareI(std::u16string_view a, std::u16string_view b) {
    // When the common prefix matches, the shorter string sorts first.
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = CharLower(a[i]), y = CharLower(b[i]);
        if (x != y) return Sign(CompareUnits(x, y));
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool EqualsI(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareI(a, b) == 0;
}

bool StartsWithI(std::u16string_view s, std::u16string_view affix) {
    return s.size() >= affix.size() && EqualsI(s.substr(0, affix.size()), affix);
}

bool EndsWithI(std::u16string_view s, std::u16string_view affix) {
    return s.size() >= affix.size() && EqualsI(s.substr(s.size() - affix.size()), affix);
}

// Writes at most count - 1 units and always terminates. A null src gives an empty string, and a
// count of 0 writes nothing.
char16_t* StrCopyN(char16_t* dst, std::size_t count, const char16_t* src) {
    if (!dst || count == 0) return dst;
    std::size_t n = StrNLen(src, count - 1);
    std::char_traits<char16_t>::copy(dst, src ? src : u"", n);
    dst[n] = u'\0';
    return dst;
}

// Follows strncpy rules: a shorter src is padded with zeros to n units, and when src has n or more
// units exactly n are copied with no terminator.
char16_t* StrNCopy(char16_t* dst, const char16_t* src, std::size_t n) {
    std::size_t len = StrNLen(src, n);
    if (len) std::char_traits<char16_t>::copy(dst, src, len);
    for (std::size_t i = len; i < n; ++i) dst[i] = u'\0';
    return dst;
}

// Appends up to n units of src and always terminates, so dst needs room for StrLen(dst) + n + 1
// units.
char16_t* StrNCat(char16_t* dst, const char16_t* src, std::size_t n) {
    std::size_t at = StrLen(dst);
    std::size_t len = StrNLen(src, n);
    if (len) std::char_traits<char16_t>::copy(dst + at, src, len);
    dst[at + len] = u'\0';
    return dst;
}

// Searching for u'\0' returns the terminator, because the match is tested before the end.
const char16_t* StrChr(const char16_t* s, char16_t c) {
    for (;; ++s) {
        if (*s == c) return s;
        if (!*s) return nullptr;
    }
}

char16_t* StrChr(char16_t* s, char16_t c) {
    return const_cast<char16_t*>(StrChr(static_cast<const char16_t*>(s), c));
}

// Keeps the last match. As with StrChr, searching for u'\0' finds the terminator.
const char16_t* StrRChr(const char16_t* s, char16_t c) {
    const char16_t* found = nullptr;
    for (;; ++s) {
        if (*s == c) found = s;
        if (!*s) return found;
    }
}

char16_t* StrRChr(char16_t* s, char16_t c) {
    return const_cast<char16_t*>(StrRChr(static_cast<const char16_t*>(s), c));
}

// An empty pattern matches at s.
const char16_t* StrStr(const char16_t* s, const char16_t* pattern) {
    std::u16string_view text(s), pat(pattern);
    std::size_t at = text.find(pat);
    return at == std::u16string_view::npos ? nullptr : s + at;
}

char16_t* StrStr(char16_t* s, const char16_t* pattern) {
    return const_cast<char16_t*>(StrStr(static_cast<const char16_t*>(s), pattern));
}

const char16_t* StrStrI(const char16_t* s, const char16_t* pattern) {
    std::size_t at = FindI(s, pattern);
    return at == std::u16string_view::npos ? nullptr : s + at;
}

const char16_t* StrPBrk(const char16_t* s, const char16_t* set) {
    for (; *s; ++s) {
        if (InSet(*s, set)) return s;
    }
    return nullptr;
}

std::size_t StrSpn(const char16_t* s, const char16_t* set) {
    std::size_t n = 0;
    while (s[n] && InSet(s[n], set)) ++n;
    return n;
}

std::size_t StrCSpn(const char16_t* s, const char16_t* set) {
    std::size_t n = 0;
    while (s[n] && !InSet(s[n], set)) ++n;
    return n;
}

// An empty pattern matches at from. Since from <= s.size() by then, the length test cannot
// underflow. For example, "Hello" and "LL" first match at i = 2.
std::size_t FindI(std::u16string_view s, std::u16string_view pattern, std::size_t from) {
    if (from > s.size()) return std::u16string_view::npos;
    if (pattern.size() > s.size() - from) return std::u16string_view::npos;
    if (pattern.empty()) return from;
    // Only where the first character matches is the rest compared.
    const char16_t first = CharLower(pattern[0]);
    const std::u16string_view rest = pattern.substr(1);
    for (std::size_t i = from; i + pattern.size() <= s.size(); ++i) {
        if (CharLower(s[i]) == first && EqualsI(s.substr(i + 1, rest.size()), rest)) return i;
    }
    return std::u16string_view::npos;
}

char16_t CharLower(char16_t c) {
    // ASCII letters shift by 32, and every other unit goes through the range tables.
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return MapCase(kLowerRanges, c);
}

char16_t CharUpper(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    return MapCase(kUpperRanges, c);
}

char16_t* StrLower(char16_t* s) {
    if (s) {
        for (char16_t* p = s; *p; ++p) *p = CharLower(*p);
    }
    return s;
}

char16_t* StrUpper(char16_t* s) {
    if (s) {
        for (char16_t* p = s; *p; ++p) *p = CharUpper(*p);
    }
    return s;
}

std::u16string ToLower(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) c = CharLower(c);
    return out;
}

std::u16string ToUpper(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) c = CharUpper(c);
    return out;
}

std::int32_t StrToInt32(const char16_t* s, const char16_t** end, int base) {
    return ToSigned<std::int32_t>(ParseNumber(s, end, base));
}

std::uint32_t StrToUInt32(const char16_t* s, const char16_t** end, int base) {
    return ToUnsigned<std::uint32_t>(ParseNumber(s, end, base));
}

std::int64_t StrToInt64(const char16_t* s, const char16_t** end, int base) {
    return ToSigned<std::int64_t>(ParseNumber(s, end, base));
}

std::uint64_t StrToUInt64(const char16_t* s, const char16_t** end, int base) {
    return ToUnsigned<std::uint64_t>(ParseNumber(s, end, base));
}

// Each byte becomes one unit, so the length is kept. Bytes 0x80 and above become U+FFFD.
std::u16string AsciiToUtf16(std::string_view ascii) {
    std::u16string out;
    out.reserve(ascii.size());
    for (char c : ascii) {
        unsigned char b = static_cast<unsigned char>(c);
        out.push_back(b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD');
    }
    return out;
}

}  // namespace plat
