// Date, time and datetime values: checks, text forms, comparison and calendar time.
#include "vdr/datetime.h"

#include <cstdio>
#include <cstring>

#include "datetime_rules.h"
#include "vdr/strptime.h"

namespace vdr::internal {

namespace {

// After the parsed text, only the six C white-space characters may follow; any other trailing
// character fails the whole read.
bool OnlySpaceLeft(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    return *p == '\0';
}

// tm starts zeroed, and year and month are widened to 64 bits before the 1900 and 1 are added, so
// a large tm_year cannot overflow and the later range check sees the true value.
bool ReadBy(const char* text, const char* format, TextFields* fields) {
    struct tm tm {};
    const char* end = VdrStrptime(text, format, &tm);
    if (end == nullptr || !OnlySpaceLeft(end)) return false;
    fields->year = int64_t{tm.tm_year} + 1900;
    fields->month = int64_t{tm.tm_mon} + 1;
    fields->day = tm.tm_mday;
    fields->hour = tm.tm_hour;
    fields->minute = tm.tm_min;
    fields->second = tm.tm_sec;
    return true;
}

}  // namespace

bool ReadDateText(const char* text, TextFields* fields) {
    return ReadBy(text, "%Y-%m-%d", fields);
}

bool ReadTimeText(const char* text, TextFields* fields) {
    return ReadBy(text, "%H:%M:%S", fields);
}

bool ReadDateTimeText(const char* text, TextFields* fields) {
    return ReadBy(text, "%Y-%m-%d %H:%M:%S", fields);
}

}  // namespace vdr::internal

namespace {

using vdr::internal::TextFields;

constexpr char kEmpty[] = "";

// Narrows without any check. Callers store first and then validate the wide TextFields, so on a
// bad value the target holds the narrowed fields while the error code is returned.
void StoreDate(vdr_date_t* date, const TextFields& f) {
    date->year = static_cast<int16_t>(f.year);
    date->month = static_cast<uint8_t>(f.month);
    date->day = static_cast<uint8_t>(f.day);
}

void StoreTime(vdr_time_t* time, const TextFields& f) {
    time->hour = static_cast<int16_t>(f.hour);
    time->minute = static_cast<uint8_t>(f.minute);
    time->second = static_cast<uint8_t>(f.second);
}

// Width 4 pads short years with blanks: year 33, month 1, day 2 prints as "  33-01-02".
int FormatDate(char* buffer, size_t size, const vdr_date_t& d) {
    return std::snprintf(buffer, size, "%4d-%02d-%02d", d.year, d.month, d.day);
}

// Width 3 fits hours from -999 to 999: hour 5 prints as "  5:03:09" and hour -12 as "-12:03:09".
int FormatTime(char* buffer, size_t size, const vdr_time_t& t) {
    return std::snprintf(buffer, size, "%3d:%02d:%02d", t.hour, t.minute, t.second);
}

int FormatDateTime(char* buffer, size_t size, const vdr_datetime_t& v) {
    return std::snprintf(buffer, size, "%4d-%02d-%02d %02d:%02d:%02d", v.date.year, v.date.month,
                         v.date.day, v.time.hour, v.time.minute, v.time.second);
}

// The buffer when |length| (a formatter's result) fits with its terminator.
const char* Fitted(int length, char* buffer, size_t size) {
    if (length >= 0 && static_cast<size_t>(length) < size) return buffer;
    buffer[0] = '\0';
    return kEmpty;
}

// Gives -1, 0 or 1 by comparison, with no subtraction.
int Sign(int64_t a, int64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The first field that differs decides, in the order year, month, day, which is calendar order.
int CompareDateFields(const vdr_date_t& a, const vdr_date_t& b) {
    if (int s = Sign(a.year, b.year)) return s;
    if (int s = Sign(a.month, b.month)) return s;
    return Sign(a.day, b.day);
}

int CompareTimeFields(const vdr_time_t& a, const vdr_time_t& b) {
    if (int s = Sign(a.hour, b.hour)) return s;
    if (int s = Sign(a.minute, b.minute)) return s;
    return Sign(a.second, b.second);
}

}  // namespace

int VdrCheckDate(const vdr_date_t* date) {
    if (date == nullptr) return 0;
    return vdr::internal::DateValid(date->year, date->month, date->day) ? 1 : 0;
}

int VdrCheckTime(const vdr_time_t* time) {
    if (time == nullptr) return 0;
    return vdr::internal::TimeValid(time->hour, time->minute, time->second) ? 1 : 0;
}

// The time part uses DayTimeValid (hour 0..23), which is stricter than the duration range of
// -999..999 that VdrCheckTime accepts.
int VdrCheckDateTime(const vdr_datetime_t* datetime) {
    if (datetime == nullptr) return 0;
    const vdr_time_t& t = datetime->time;
    return VdrCheckDate(&datetime->date) == 1 &&
                   vdr::internal::DayTimeValid(t.hour, t.minute, t.second)
               ? 1
               : 0;
}

int VdrDateFromText(vdr_date_t* date, const char* text) {
    if (date == nullptr || text == nullptr) return kVdrErrBadArgument;
    TextFields f;
    if (!vdr::internal::ReadDateText(text, &f)) return kVdrErrBadDate;
    // Stores before checking, so when kVdrErrBadDate comes back *date still holds the read fields,
    // narrowed to its members.
    StoreDate(date, f);
    return vdr::internal::DateValid(f.year, f.month, f.day) ? 0 : kVdrErrBadDate;
}

int VdrTimeFromText(vdr_time_t* time, const char* text) {
    if (time == nullptr || text == nullptr) return kVdrErrBadArgument;
    TextFields f;
    if (!vdr::internal::ReadTimeText(text, &f)) return kVdrErrBadTime;
    StoreTime(time, f);
    return vdr::internal::TimeValid(f.hour, f.minute, f.second) ? 0 : kVdrErrBadTime;
}

int VdrDateTimeFromText(vdr_datetime_t* datetime, const char* text) {
    if (datetime == nullptr || text == nullptr) return kVdrErrBadArgument;
    TextFields f;
    if (!vdr::internal::ReadDateTimeText(text, &f)) return kVdrErrBadDateTime;
    StoreDate(&datetime->date, f);
    StoreTime(&datetime->time, f);
    const bool valid = vdr::internal::DateValid(f.year, f.month, f.day) &&
                       vdr::internal::DayTimeValid(f.hour, f.minute, f.second);
    return valid ? 0 : kVdrErrBadDateTime;
}

// Converts in the process's local time zone; the year is checked in 64 bits before it is narrowed
// to int16_t.
int VdrDateTimeFromTime(vdr_datetime_t* datetime, time_t when) {
    if (datetime == nullptr) return kVdrErrBadArgument;
    struct tm tm {};
    if (localtime_r(&when, &tm) == nullptr) return kVdrErrBadDateTime;
    const int64_t year = int64_t{tm.tm_year} + 1900;
    if (!vdr::internal::DateValid(year, tm.tm_mon + 1, tm.tm_mday)) return kVdrErrBadDateTime;
    datetime->date = {static_cast<int16_t>(year), static_cast<uint8_t>(tm.tm_mon + 1),
                      static_cast<uint8_t>(tm.tm_mday)};
    datetime->time = {static_cast<int16_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
                      static_cast<uint8_t>(tm.tm_sec)};
    return VdrCheckDateTime(datetime) == 1 ? 0 : kVdrErrBadDateTime;
}

int VdrDateTimeToTime(time_t* when, const vdr_datetime_t* datetime) {
    if (when == nullptr || datetime == nullptr) return kVdrErrBadArgument;
    // A month or day of 0 passes the check but names no day: mktime would move it.
    if (VdrCheckDateTime(datetime) != 1 || datetime->date.month == 0 || datetime->date.day == 0) {
        return kVdrErrBadDateTime;
    }
    struct tm tm {};
    tm.tm_year = datetime->date.year - 1900;
    tm.tm_mon = datetime->date.month - 1;
    tm.tm_mday = datetime->date.day;
    tm.tm_hour = datetime->time.hour;
    tm.tm_min = datetime->time.minute;
    tm.tm_sec = datetime->time.second;
    // -1 lets mktime decide whether daylight saving time applies to that local time.
    tm.tm_isdst = -1;
    const time_t result = mktime(&tm);
    if (result == static_cast<time_t>(-1)) {
        // -1 is also one second before the epoch: tell it from a failure.
        struct tm back {};
        const time_t minus_one = -1;
        // Only when second -1 in local time shows exactly the requested fields is -1 taken as a
        // real result; any mismatch means mktime failed.
        if (localtime_r(&minus_one, &back) == nullptr || back.tm_year != tm.tm_year ||
            back.tm_mon != tm.tm_mon || back.tm_mday != tm.tm_mday || back.tm_hour != tm.tm_hour ||
            back.tm_min != tm.tm_min || back.tm_sec != tm.tm_sec) {
            return kVdrErrBadDateTime;
        }
    }
    *when = result;
    return 0;
}

const char* VdrDateToText(const vdr_date_t* date) {
    // Each thread has its own buffer, so the returned text stays valid until the same thread calls
    // this function again.
    thread_local char buffer[kVdrDateTextSize];
    return VdrDateToTextBuf(date, buffer, sizeof buffer);
}

const char* VdrTimeToText(const vdr_time_t* time) {
    thread_local char buffer[kVdrDateTextSize];
    return VdrTimeToTextBuf(time, buffer, sizeof buffer);
}

const char* VdrDateTimeToText(const vdr_datetime_t* datetime) {
    thread_local char buffer[kVdrDateTextSize];
    return VdrDateTimeToTextBuf(datetime, buffer, sizeof buffer);
}

// A null date, a null buffer or a size of 0 returns the shared "" and leaves the buffer untouched.
const char* VdrDateToTextBuf(const vdr_date_t* date, char* buffer, size_t size) {
    if (date == nullptr || buffer == nullptr || size == 0) return kEmpty;
    return Fitted(FormatDate(buffer, size, *date), buffer, size);
}

const char* VdrTimeToTextBuf(const vdr_time_t* time, char* buffer, size_t size) {
    if (time == nullptr || buffer == nullptr || size == 0) return kEmpty;
    return Fitted(FormatTime(buffer, size, *time), buffer, size);
}

const char* VdrDateTimeToTextBuf(const vdr_datetime_t* datetime, char* buffer, size_t size) {
    if (datetime == nullptr || buffer == nullptr || size == 0) return kEmpty;
    return Fitted(FormatDateTime(buffer, size, *datetime), buffer, size);
}

int VdrCompareDate(const vdr_date_t* a, const vdr_date_t* b) {
    if (a == nullptr || b == nullptr) return kVdrErrBadArgument;
    return CompareDateFields(*a, *b);
}

int VdrCompareTime(const vdr_time_t* a, const vdr_time_t* b) {
    if (a == nullptr || b == nullptr) return kVdrErrBadArgument;
    return CompareTimeFields(*a, *b);
}

// Dates are compared first; the times decide only between equal dates.
int VdrCompareDateTime(const vdr_datetime_t* a, const vdr_datetime_t* b) {
    if (a == nullptr || b == nullptr) return kVdrErrBadArgument;
    if (int s = CompareDateFields(a->date, b->date)) return s;
    return CompareTimeFields(a->time, b->time);
}
