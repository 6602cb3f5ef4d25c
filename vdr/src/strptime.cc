// Format-driven reader of broken-down times, independent of the C library's
// locale and of its strptime (whose range checks and names differ by platform).
#include "vdr/strptime.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Row index is the tm_wday value, Sunday 0. Each row puts the full name first, so "Monday"
// consumes six letters instead of stopping after "Mon".
constexpr const char* kWeekdays[7][2] = {
    {"Sunday", "Sun"},   {"Monday", "Mon"}, {"Tuesday", "Tue"},  {"Wednesday", "Wed"},
    {"Thursday", "Thu"}, {"Friday", "Fri"}, {"Saturday", "Sat"},
};
// Row index is tm_mon, January 0, with the same full-before-short order. "May" is listed twice,
// and both entries match the same three letters.
constexpr const char* kMonths[12][2] = {
    {"January", "Jan"},   {"February", "Feb"}, {"March", "Mar"},    {"April", "Apr"},
    {"May", "May"},       {"June", "Jun"},     {"July", "Jul"},     {"August", "Aug"},
    {"September", "Sep"}, {"October", "Oct"},  {"November", "Nov"}, {"December", "Dec"},
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when |text| starts with |word| ignoring ASCII case.
bool StartsWithNoCase(const char* text, const char* word) {
    // Reaching the end of text fails the comparison, since Lower('\0') differs from any letter of
    // word, so the loop never reads past text's NUL.
    for (; *word != '\0'; ++word, ++text) {
        if (Lower(*text) != Lower(*word)) return false;
    }
    return true;
}

// Reads a decimal number with optional leading white space and sign. Null when no
// digit follows or the magnitude leaves the range of int.
const char* ReadNumber(const char* p, int64_t* value) {
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // A sign must be followed by a digit, so "+" alone or "-x" gives null.
    if (*p < '0' || *p > '9') return nullptr;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // The bound is INT_MAX + 1 so that "-2147483648" can still become INT_MIN; one more digit
        // returns before v could overflow int64_t.
        if (v > int64_t{INT_MAX} + 1) return nullptr;
    }
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN) return nullptr;
    *value = v;
    return p;
}

// Used where a read number is shifted, such as year minus 1900 or month minus 1, because the
// result can leave int even when the number itself fitted.
bool SetField(int* field, int64_t value) {
    if (value > INT_MAX || value < INT_MIN) return false;
    *field = static_cast<int>(value);
    return true;
}

// Days from 1 January 1970 to 1 January |year|, proleptic Gregorian.
int64_t DaysToFirstJanuary(int64_t year) {
    const int64_t y = year - 1;  // whole years before it
    // Rounds toward negative infinity, unlike C++ division: floor_div(-1, 4) is 0 - 1 = -1, which
    // keeps leap counts right for years before 1970.
    auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && (a < 0)); };
    const auto leaps = [&](int64_t n) {
        return floor_div(n, 4) - floor_div(n, 100) + floor_div(n, 400);
    };
    // For 2024: 365 * 54 = 19710, leaps(2023) = 490 and leaps(1969) = 477, giving 19723 days.
    return 365 * (year - 1970) + leaps(y) - leaps(1969);
}

// Weekday (0 Sunday) of 1 January of |year|; 1 January 1970 was a Thursday.
int WeekdayOfFirstJanuary(int64_t year) {
    // 2024 gives (4 + 19723) % 7 = 1, Monday. For years before 1970 the sum is negative and C++ %
    // yields a negative result, which the next line lifts by 7.
    const int64_t w = (4 + DaysToFirstJanuary(year)) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

// Day of the year (0-based) from a week number, the weekday and the year.
bool DayFromWeek(struct tm* tm, char kind, int64_t week) {
    // Reads tm_year and tm_wday, so the year and weekday directives must come earlier in the
    // format. A weekday outside 0 to 6 counts as Sunday.
    const int first = WeekdayOfFirstJanuary(int64_t{tm->tm_year} + 1900);
    const int64_t wday = tm->tm_wday >= 0 && tm->tm_wday <= 6 ? tm->tm_wday : 0;
    int64_t yday = 0;
    if (kind == 'U') {  // week 1 starts on the first Sunday
        // For 2024 (first 1), first_sunday is 6, so week 1 starts on 7 January and Tuesday of week
        // 2 is 6 + 7 + 2 = 15.
        const int64_t first_sunday = (7 - first) % 7;
        yday = first_sunday + (week - 1) * 7 + wday;
    } else if (kind == 'W') {  // week 1 starts on the first Monday
        const int64_t first_monday = (8 - first) % 7;
        yday = first_monday + (week - 1) * 7 + (wday + 6) % 7;
    } else {  // ISO 8601: week 1 holds 4 January; weeks start on Monday
        // For 2024 this is 3 - (1 + 6 + 3) % 7 = 0. A year starting on a Thursday gives 3 - 6 =
        // -3, since its week 1 begins on 29 December, so yday can be negative.
        const int64_t monday_of_week1 = 3 - (first + 6 + 3) % 7;
        yday = monday_of_week1 + (week - 1) * 7 + (wday + 6) % 7;
    }
    return SetField(&tm->tm_yday, yday);
}

const char* Read(const char* text, const char* format, struct tm* tm, int depth);

// Returns the position after what it consumed, or null. ReadNumber keeps values within int, so the
// casts can't narrow, but plain numeric fields are stored as read: %M accepts 75.
const char* Conversion(const char* p, char c, struct tm* tm, int depth) {
    int64_t v = 0;
    switch (c) {
        case '%':
            return *p == '%' ? p + 1 : nullptr;
        case 'A':
        case 'a':
            for (int i = 0; i < 7; ++i) {
                for (const char* name : kWeekdays[i]) {
                    if (StartsWithNoCase(p, name)) {
                        tm->tm_wday = i;
                        return p + std::strlen(name);
                    }
                }
            }
            return nullptr;
        case 'B':
        case 'b':
        case 'h':
            for (int i = 0; i < 12; ++i) {
                for (const char* name : kMonths[i]) {
                    if (StartsWithNoCase(p, name)) {
                        tm->tm_mon = i;
                        return p + std::strlen(name);
                    }
                }
            }
            return nullptr;
        case 'C':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            // 20 gives tm_year 2000 - 1900 = 100; v * 100 is computed in 64 bits.
            return SetField(&tm->tm_year, v * 100 - 1900) ? p : nullptr;
        case 'c':
            return Read(p, "%a %b %e %H:%M:%S %Y", tm, depth + 1);
        case 'D':
            return Read(p, "%m/%d/%y", tm, depth + 1);
        case 'd':
        case 'e':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            tm->tm_mday = static_cast<int>(v);
            return p;
        case 'H':
        case 'k':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            tm->tm_hour = static_cast<int>(v);
            return p;
        case 'I':
        case 'l':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            // 12 becomes 0 so that %p can add 12 afterwards: "12:05 am" gives 0, "12:05 pm" gives
            // 12 and "3 pm" gives 15.
            tm->tm_hour = v == 12 ? 0 : static_cast<int>(v);
            return p;
        case 'j':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            return SetField(&tm->tm_yday, v - 1) ? p : nullptr;
        case 'M':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            tm->tm_min = static_cast<int>(v);
            return p;
        case 'm':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            return SetField(&tm->tm_mon, v - 1) ? p : nullptr;
        case 'n':
        case 't':
            return (*p == '\n' || *p == '\t') ? p + 1 : nullptr;
        case 'p':
            // Adjusts whatever tm_hour already holds, so %p must follow the hour directive; "am"
            // changes nothing.
            if (StartsWithNoCase(p, "am")) return p + 2;
            if (StartsWithNoCase(p, "pm")) {
                if (!SetField(&tm->tm_hour, int64_t{tm->tm_hour} + 12)) return nullptr;
                return p + 2;
            }
            return nullptr;
        case 'R':
            return Read(p, "%H:%M", tm, depth + 1);
        case 'r':
            return Read(p, "%I:%M:%S %p", tm, depth + 1);
        case 'S':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            tm->tm_sec = static_cast<int>(v);
            return p;
        case 'T':
        case 'X':
            return Read(p, "%H:%M:%S", tm, depth + 1);
        case 'U':
        case 'W':
        case 'V':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            return DayFromWeek(tm, c, v) ? p : nullptr;
        case 'u':
            // ISO numbering: Monday is 1 and Sunday 7 (tm_wday 0).
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            // 7 gives 0 and 1 gives 1; the outer + 7 keeps negatives in range, so -1 gives 6.
            tm->tm_wday = static_cast<int>(((v % 7) + 7) % 7);
            return p;
        case 'w':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            tm->tm_wday = static_cast<int>(v);
            return p;
        case 'x':
            return Read(p, "%Y:%m:%d", tm, depth + 1);
        case 'Y':
            if ((p = ReadNumber(p, &v)) == nullptr) return nullptr;
            return SetField(&tm->tm_year, v - 1900) ? p : nullptr;
        case 'y':
            if ((p = ReadNumber(p, &v)) == nullptr || v < 0 || v > 99) return nullptr;
            // 70 to 99 mean 1970 to 1999 (tm_year unchanged); 0 to 69 mean 2000 to 2069, so 24
            // gives tm_year 124.
            tm->tm_year = static_cast<int>(v > 69 ? v : v + 100);
            return p;
        case 'Z':
            return p;
        default:
            // Unknown letters: a "%" in the text, or any character and the letter.
            if (*p == '%') return p + 1;
            // Format "%q" against "xq" consumes both characters. Against "q" alone it fails, since
            // the letter must come second.
            if (*p != '\0' && p[1] == c) return p + 2;
            return nullptr;
    }
}

const char* Read(const char* text, const char* format, struct tm* tm, int depth) {
    if (depth > 2) return nullptr;  // the composite forms nest once
    const char* p = text;
    for (const char* f = format; *f != '\0'; ++f) {
        // One white-space character in the format skips any run of white space in the text,
        // including none.
        if (IsSpace(*f)) {
            while (IsSpace(*p)) ++p;
            continue;
        }
        if (*f != '%') {
            // Literals match byte for byte, case included, unlike the names read by %a and %b.
            if (*p != *f) return nullptr;
            ++p;
            continue;
        }
        // E and O modifiers are dropped, so "%Ey" reads as "%y".
        ++f;
        while (*f == 'E' || *f == 'O') ++f;
        if (*f == '\0') return nullptr;
        p = Conversion(p, *f, tm, depth);
        if (p == nullptr) return nullptr;
    }
    return p;
}

}  // namespace

// Returns the position after the last consumed character, so the text may continue past it. Only
// fields named by the format change, and fields set before a failure stay changed.
const char* VdrStrptime(const char* text, const char* format, struct tm* tm) {
    if (text == nullptr || format == nullptr || tm == nullptr) return nullptr;
    return Read(text, format, tm, 0);
}
