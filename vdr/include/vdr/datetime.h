// Date, time and datetime values of the data representation runtime: checks,
// text forms, comparison and conversion to and from calendar time.
//
// Host layouts (each travels as one byte-reversed word of its size):
//   vdr_date_t      year (signed 16-bit), month (1..12), day
//   vdr_time_t      hour (signed 16-bit; a duration may exceed 23), minute, second
//   vdr_datetime_t  a date followed by a time
//
// Validity:
//   date      year -9999..9999, month 0..12, day 0..31 and within its month
//             (30 for April, June, September, November; February 29 in a leap
//             year, else 28). A month or day of 0 passes (an unknown part).
//   time      hour -999..999, minute and second 0..59.
//   datetime  a valid date and an hour 0..23, minute and second 0..59.
//
// Text forms: "%4d-%02d-%02d", "%3d:%02d:%02d" and "%4d-%02d-%02d %02d:%02d:%02d";
// read back with VdrStrptime and "%Y-%m-%d", "%H:%M:%S", "%Y-%m-%d %H:%M:%S".
// Only white space may follow the text read.
//
// Threads: everything is reentrant; the ...ToText forms without a buffer write a
// buffer of the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "vdr/errors.h"

struct vdr_date_t {
    int16_t year;
    uint8_t month;
    uint8_t day;
};

struct vdr_time_t {
    int16_t hour;
    uint8_t minute;
    uint8_t second;
};

struct vdr_datetime_t {
    vdr_date_t date;
    vdr_time_t time;
};

static_assert(sizeof(vdr_date_t) == 4 && sizeof(vdr_time_t) == 4);
static_assert(sizeof(vdr_datetime_t) == 8);

// Size of the buffers behind VdrDateToText, VdrTimeToText and VdrDateTimeToText.
inline constexpr size_t kVdrDateTextSize = 32;

// 1 when the value is valid by the rules above, else 0 (also for null).
int VdrCheckDate(const vdr_date_t* date);
int VdrCheckTime(const vdr_time_t* time);
int VdrCheckDateTime(const vdr_datetime_t* datetime);

// Read a value from text. The fields are stored as read and then checked: on
// failure the output holds the rejected value (cut to its field widths). 0 on
// success; kVdrErrBadDate, kVdrErrBadTime or kVdrErrBadDateTime when the text does
// not match, is followed by more than white space, or the value is not valid
// (numbers beyond a field's width are refused, never wrapped into it);
// kVdrErrBadArgument for a null argument.
int VdrDateFromText(vdr_date_t* date, const char* text);
int VdrTimeFromText(vdr_time_t* time, const char* text);
int VdrDateTimeFromText(vdr_datetime_t* datetime, const char* text);

// The local datetime of a calendar time. 0; kVdrErrBadDateTime when it cannot be
// converted or lies outside the valid years; kVdrErrBadArgument for a null output.
int VdrDateTimeFromTime(vdr_datetime_t* datetime, time_t when);

// The calendar time of a local datetime. 0; kVdrErrBadDateTime when the datetime
// is not valid, has a month or day of 0, or cannot be converted;
// kVdrErrBadArgument for a null argument.
int VdrDateTimeToTime(time_t* when, const vdr_datetime_t* datetime);

// The text form in a 32-byte buffer of the calling thread (per type), valid until
// that thread's next call for the same type; "" for null. Values are printed as
// they are, valid or not.
const char* VdrDateToText(const vdr_date_t* date);
const char* VdrTimeToText(const vdr_time_t* time);
const char* VdrDateTimeToText(const vdr_datetime_t* datetime);

// The text form in |buffer| (|size| bytes). Returns |buffer| when the text fits
// with its terminator; otherwise a constant "" (and |buffer|, when it has room,
// holds ""). A null value or buffer gives "".
const char* VdrDateToTextBuf(const vdr_date_t* date, char* buffer, size_t size);
const char* VdrTimeToTextBuf(const vdr_time_t* time, char* buffer, size_t size);
const char* VdrDateTimeToTextBuf(const vdr_datetime_t* datetime, char* buffer, size_t size);

// -1, 0 or 1 comparing the fields in order (year or hour as signed, the others
// unsigned); the datetime form compares the dates, then the times.
// kVdrErrBadArgument for a null argument.
int VdrCompareDate(const vdr_date_t* a, const vdr_date_t* b);
int VdrCompareTime(const vdr_time_t* a, const vdr_time_t* b);
int VdrCompareDateTime(const vdr_datetime_t* a, const vdr_datetime_t* b);
