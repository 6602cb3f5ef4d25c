// Support code of generated message classes: a write buffer with a moving
// position, printers that lay a message out as indented text, and the date,
// time, datetime and address values in their packed 32-bit word forms.
//
// Printed layout: each line starts with four blanks per indentation level (none
// for a negative level); a nested record prints its name and the separator, then
// its members one level deeper; a field prints its name, ": ", its value and the
// separator; a byte array prints "name[0 : last]:", " %d" per element and the
// separator. The separator is usually a newline and is the caller's choice.
//
// Bounds: every append needs room for its text and a terminator, writes the
// terminator after the text (not counted in position) and never writes at or past
// base + size. A printer stops at the first part that does not fit and returns
// kVdrCppNoSpace; what it appended before stays, and the text at base is still
// terminated at position. Null texts give kVdrCppNullArgument, a null buffer or
// base kVdrCppNullParameter, before anything is appended.
//
// Packed words (little-endian 32-bit words, the bytes of vdr_date_t, vdr_time_t
// and vdr_ip_t):
//   date word: bits 0-15 year (signed), 16-23 month, 24-31 day
//   time word: bits 0-15 hour (signed), 16-23 minute, 24-31 second
//   ip:        bits 0-7 the first octet, up to bits 24-31 the fourth
//
// Threads: the buffer belongs to its caller; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "vdr/error_text.h"

struct VdrWriteBuffer {
    char* base;         // first byte (text or packed bytes)
    uint32_t position;  // offset of the next byte to write
    uint32_t size;      // capacity in bytes
    uint8_t owns;       // non-zero: base was allocated with malloc for this buffer
};

// A datetime as two packed words.
struct VdrDateTimeWords {
    uint32_t date;
    uint32_t time;
};

// ---------------------------------------------------------------------------
// Buffer primitives

// When owns is set: frees base, clears owns and sets base to null. Otherwise (or
// for null) nothing.
void VdrFreeWriteBuffer(VdrWriteBuffer* buffer);

// Formats at base + position. 0 and position advanced by the text's length, or
// kVdrCppNoSpace when the text and its terminator do not fit (position unchanged).
int VdrPrintf(VdrWriteBuffer* buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends |text| |n| times (nothing but the terminator for n <= 0). All copies and
// a terminator must fit, else kVdrCppNoSpace and nothing is appended.
int VdrPrintRepeat(VdrWriteBuffer* buffer, const char* text, int n);

// ---------------------------------------------------------------------------
// Printers: the indentation, then the part shown

// "name" and the separator when the low byte of |with_separator| is non-zero, else
// "name: ".
int VdrPrintName(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                 int with_separator);
// "name[index]" and the separator, or "name[index]: ".
int VdrPrintIndexedName(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                        uint32_t index, int with_separator);

// "name: ", the value by |format|, the separator.
int VdrPrintField(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));
int VdrPrintIndexedField(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                         uint32_t index, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// "name[0 : count - 1]:" (no separator: the elements follow).
int VdrPrintRange(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                  int64_t count);

// "name: ", the text, the separator.
int VdrPrintString(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                   const char* text);
int VdrPrintIndexedString(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                          uint32_t index, const char* text);

// "name: ", " 0x%04x" for every unit of the terminated wide text and its zero
// unit, the separator.
int VdrPrintWString(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                    const char16_t* text);
int VdrPrintIndexedWString(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                           uint32_t index, const char16_t* text);

// "name: ", the value ("%u.%u.%u.%u", "%02d:%02d:%02d", "%4d-%02d-%02d", or the
// date, a blank and the time), the separator.
int VdrPrintIp(VdrWriteBuffer* buffer, int indent, char separator, const char* name, uint32_t ip);
int VdrPrintIndexedIp(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                      uint32_t index, uint32_t ip);
int VdrPrintTime(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                 uint32_t time_word);
int VdrPrintIndexedTime(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                        uint32_t index, uint32_t time_word);
int VdrPrintDate(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                 uint32_t date_word);
int VdrPrintIndexedDate(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                        uint32_t index, uint32_t date_word);
int VdrPrintDateTime(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                     uint32_t date_word, uint32_t time_word);
int VdrPrintIndexedDateTime(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                            uint32_t index, uint32_t date_word, uint32_t time_word);

// ---------------------------------------------------------------------------
// Packed values

// "%u.%u.%u.%u" into |buffer| (|size| bytes). 0; kVdrCppNoSpace when it does not
// fit (|buffer| then holds "" when it has room); kVdrCppNullParameter for a null
// buffer.
int VdrIpToTextC(char* buffer, size_t size, uint32_t ip);
// The address appended with VdrPrintf.
int VdrPrintIpValue(VdrWriteBuffer* buffer, uint32_t ip);

// Readers (the forms of datetime.h and ip.h). The output is written only on
// success. kVdrCppNullParameter for a null argument.
//   ip:       kVdrCppBadIp when the text is not an address or is all ones
//   time:     kVdrCppBadTime unless "%H:%M:%S" with hour -999..999, minute and
//             second 0..59
//   date:     kVdrCppBadDate unless "%Y-%m-%d" and a valid date
//   datetime: kVdrCppBadDateTime unless "%Y-%m-%d %H:%M:%S", a valid date and a
//             time of day (hour 0..23)
int VdrIpFromTextC(uint32_t* ip, const char* text);
int VdrTimeFromTextC(uint32_t* time_word, const char* text);
int VdrDateFromTextC(uint32_t* date_word, const char* text);
int VdrDateTimeFromTextC(VdrDateTimeWords* datetime, const char* text);

// The local datetime of a calendar time: 0; kVdrCppLocalTimeFailed when the
// local time cannot be had; kVdrCppBadDateTime when it lies outside the valid
// years; kVdrCppNullParameter for a null output.
int VdrDateTimeFromTimeC(VdrDateTimeWords* datetime, time_t when);
// The calendar time of a local datetime: 0; kVdrCppBadDateTime when it is not
// valid (a month or day of 0 included) or cannot be converted;
// kVdrCppNullParameter for a null output.
int VdrDateTimeToTimeC(time_t* when, uint32_t date_word, uint32_t time_word);

// -1, 0 or 1: the signed 16-bit field, then the two bytes in order.
int VdrCompareDateC(uint32_t a, uint32_t b);
int VdrCompareTimeC(uint32_t a, uint32_t b);
// The dates, then the times; 0 for a null argument.
int VdrCompareDateTimeC(const VdrDateTimeWords* a, const VdrDateTimeWords* b);
// 1 when a is strictly before b, else 0.
int VdrDateLess(uint32_t a, uint32_t b);
int VdrTimeLess(uint32_t a, uint32_t b);

// Units before the first zero unit; 0 for null.
size_t VdrWideLength(const char16_t* text);

// 1 when the date word holds a valid date (datetime.h), else 0.
int VdrCheckDateC(uint32_t date_word);
