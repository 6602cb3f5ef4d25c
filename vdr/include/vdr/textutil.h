// Text utilities of the data representation runtime: trimming, bounded copies,
// backslash escapes, number reading, file-name pieces and wide-text length.
//
// Texts are 8-bit (GBK) and NUL-terminated unless a length is given. Blanks are
// space, tab, CR and LF. Every function writes only inside the capacity it is
// given, allocates nothing, touches no shared state and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdr/errors.h"

// ---------------------------------------------------------------------------
// Trimming and copies

// Copies |text| without its leading and trailing blanks into |output|, cut to
// |capacity| - 1 characters, and terminates it. Returns the copied length + 1,
// or |capacity| when the text was cut; 0 for an empty text (|output| then holds
// ""). A text of only blanks gives "" and 1. Null arguments or a zero capacity
// write nothing and return 0.
size_t VdrTrimCopy(char* output, size_t capacity, const char* text);

// Removes leading and trailing blanks of |text| in place; returns |text|.
char* VdrTrim(char* text);

// Copies up to |n| bytes of |text|, stopping after its NUL. Returns the position
// of the copied NUL in |output|, or |output| + |n| when none was copied. Does not
// pad. Null when |output| or |text| is null.
char* VdrCopyBounded(char* output, const char* text, size_t n);

// Copies |text| with its NUL; returns the position of the copied NUL. |output|
// must hold strlen(text) + 1 bytes. Null when an argument is null.
char* VdrCopyToEnd(char* output, const char* text);

// ---------------------------------------------------------------------------
// Backslash escapes

// Copies |text| into |output| decoding backslash escapes, writing at most |n|
// bytes; returns the number of bytes written. No terminator is written: callers
// terminate at the returned count. Decoding stops at the text's NUL or after |n|
// bytes.
//  - "\" and 1 to 3 octal digits: the byte of that value. Digits are taken only
//    while the value stays within one byte ("\777" is "\77" then "7"). A value
//    of 0 ends the text.
//  - "\\": one backslash.
//  - "\" and anything else: a backslash, and the next character is read as usual.
// Null arguments give 0.
size_t VdrUnescape(char* output, const char* text, size_t n);

// The inverse of VdrUnescape: writes |text| into |output| (|capacity| bytes,
// terminated) with each backslash doubled and each control byte (below 0x20, and
// 0x7F) as a three-digit octal escape; other bytes, GBK included, stay as they
// are. VdrUnescape of the result gives |text| back. 0 on success;
// kVdrErrOutputShort when it does not fit (|output| then holds the whole escapes
// that fitted, terminated); kVdrErrBadArgument for a null |output| or |text| or a
// zero capacity. *written (when not null) receives the length left in |output|,
// terminator not counted.
int VdrEscape(char* output, size_t capacity, const char* text, size_t* written);

// ---------------------------------------------------------------------------
// Numbers

// Reads an unsigned 64-bit number from |text|.
//  - Leading white space (space, \t \n \v \f \r) is skipped; no sign is accepted.
//  - Base 0: "0x" or "0X" and a hexadecimal digit starts a hexadecimal number
//    (with no such digit the result is 0, read up to the "0"); a leading "0"
//    starts an octal number; anything else is decimal.
//  - Base 16: an optional "0x" or "0X" before a hexadecimal digit; a "0" followed
//    by any other character reads as 0, the number ending after the "0".
//  - Bases 1 to 16 take the digits below the base (a-f and A-F for 10 to 15); a
//    base above 16 or below 0 reads nothing and gives 0.
//  - The number stops before the digit that would take it above 2^64 - 1.
// *end (when |end| is not null) receives the position after the last character
// read, or |text| when no digit was read. A null |text| gives 0.
uint64_t VdrStrToU64(const char* text, const char** end, int base);

// Reads a signed 64-bit number: white space, an optional "+" or "-", then digits
// as VdrStrToU64 reads them (no white space after the sign). The number stops
// before the digit that would take it beyond INT64_MAX (INT64_MIN for "-").
// *end as for VdrStrToU64 (|text| when no digit was read).
int64_t VdrStrToI64(const char* text, const char** end, int base);

// ---------------------------------------------------------------------------
// File names
//
// These look at the first |length| bytes of a path (which must be readable); a
// NUL among them is an ordinary byte. Separators are "\" and "/".

// The last "\" within |length|, or when there is none the last "/", or null.
const char* VdrFindLastSeparator(const char* path, size_t length);

// The last |character| within |length|, or null.
const char* VdrFindLastChar(const char* text, char character, size_t length);

// The last "." within |length|, or null.
const char* VdrFindLastDot(const char* text, size_t length);

// 1 when the byte at |length| - 1 is "\" or "/", else 0 (also for |length| 0).
int VdrEndsWithSeparator(const char* path, size_t length);

// The text after the last separator (VdrFindLastSeparator), or |path| itself when
// there is none; null when the path ends with a separator or is null.
const char* VdrBaseName(const char* path, size_t length);

// The last "." within the base name, or null.
const char* VdrFindExtension(const char* path, size_t length);

// Writes the base name of the NUL-terminated |path| in upper case (ASCII letters)
// with each "." replaced by "_", at most |n| characters, then a NUL: |output|
// holds |n| + 1 bytes. A path ending with a separator gives "". Returns the
// characters written (the NUL not counted); 0 and nothing written for a null
// argument.
size_t VdrMacroNameFromFile(char* output, size_t n, const char* path);

// ---------------------------------------------------------------------------
// Wide text

// Number of 16-bit units before the first zero unit, at most |limit|; reads no
// more than |limit| units. 0 for null.
size_t VdrWideLengthBounded(const char16_t* text, size_t limit);
