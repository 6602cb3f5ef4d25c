// Validity rules and text readers of dates and times, on values wider than the
// fields they end up in, so that a number is never wrapped into a valid field.
#pragma once

#include <cstdint>

namespace vdr::internal {

inline bool IsLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Year -9999..9999, month 0..12, day 0..31 and within its month (0 passes).
inline bool DateValid(int64_t year, int64_t month, int64_t day) {
    if (year < -9999 || year > 9999 || month < 0 || month > 12 || day < 0 || day > 31) {
        return false;
    }
    if ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30) return false;
    if (month == 2 && day > (IsLeapYear(year) ? 29 : 28)) return false;
    return true;
}

// A duration: hour -999..999.
inline bool TimeValid(int64_t hour, int64_t minute, int64_t second) {
    return hour >= -999 && hour <= 999 && minute >= 0 && minute <= 59 && second >= 0 &&
           second <= 59;
}

// A time of day within a datetime: hour 0..23.
inline bool DayTimeValid(int64_t hour, int64_t minute, int64_t second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Fields read from a text, before any check.
struct TextFields {
    int64_t year = 0, month = 0, day = 0;
    int64_t hour = 0, minute = 0, second = 0;
};

// Reads "%Y-%m-%d", "%H:%M:%S" or "%Y-%m-%d %H:%M:%S" (VdrStrptime) followed by
// nothing but white space. False when the text does not match.
bool ReadDateText(const char* text, TextFields* fields);
bool ReadTimeText(const char* text, TextFields* fields);
bool ReadDateTimeText(const char* text, TextFields* fields);

}  // namespace vdr::internal
