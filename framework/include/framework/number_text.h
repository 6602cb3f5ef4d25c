// Decimal texts and numbers, as the library's string helper converts them.
//
// Counts are buffer sizes in characters and include the terminator. Each function only
// touches the caller's buffers: safe from several threads.
#pragma once

#include <cstdint>

// The text without its surrounding spaces, read as a decimal 32-bit number the way the C run
// time reads one (leading blanks, one sign, digits up to the first other character; a value
// out of range saturates). 0 when the text is null or blank, or its trimmed form has 128
// characters or more.
std::int32_t StringToLong(const char16_t* text);
int StringToInt(const char16_t* text);

// The decimal text of value ("%d" / "%u") in out[count]. 1 when it fits with its
// terminator; 0 with out untouched otherwise (or when out is null).
int IntToString(int value, char16_t* out, int count);
int UIntToString(unsigned value, char16_t* out, int count);
