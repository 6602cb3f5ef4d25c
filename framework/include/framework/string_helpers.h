// Small operations on UTF-16 texts that every class of the library uses through its string
// helper (helper_objects.h): trimming, blank and case-insensitive tests, lower-casing, a
// case-insensitive search and a bounded append of part of a text.
//
// Counts are buffer sizes in characters and include the terminator. Null arguments give the
// neutral result each function names; nothing here throws or allocates, and each function
// only touches the caller's buffers, so all are safe from several threads.
#pragma once

#include "framework/bounded_string.h"

// Number of characters before the terminator; 0 for null.
int StringLength(const char16_t* text);

// Appends at most n characters of src to the terminated text in dst[count].
// 0: appended and terminated. 34: count is 0, or the current length + n + 1 exceeds count
// (n counts even when src is shorter); dst untouched. 22: otherwise when dst or src is null,
// count < 0, n < 0, or dst has no terminator within count characters.
int SafeStrNCat(char16_t* dst, int count, const char16_t* src, int n);

// Writes src without its leading and trailing spaces (U+0020 only: tabs stay) into
// dst[count]; src and dst may be the same buffer. Returns the trimmed length. 0 with dst
// untouched when src or dst is null or count <= 0; 0 with dst emptied when src is empty or
// all spaces, or when the trimmed text and its terminator do not fit in count.
int TrimSpaces(const char16_t* src, char16_t* dst, int count);

// 1 when text is null, empty or only spaces (U+0020; a tab is not blank), whatever its length.
int IsBlankText(const char16_t* text);

// 1 when a and b are equal after trimming their spaces, without regard to case (Windows
// rules); a null text is blank, and two blank texts are equal. Any length is compared whole.
int IsSameTextNoCase(const char16_t* a, const char16_t* b);

// Lower-cases A-Z in place (other characters stay). 0 for null, else 1.
int StringToLower(char16_t* text);

// The first case-insensitive (Windows rules) occurrence of pattern in text, as a pointer
// into text; null when there is none or an argument is null. An empty pattern is found at
// the start of text. The whole of both texts is searched.
const char16_t* StringFindNoCase(const char16_t* text, const char16_t* pattern);
char16_t* StringFindNoCase(char16_t* text, const char16_t* pattern);
