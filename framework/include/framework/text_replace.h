// Replacing parts of a UTF-16 text, into a bounded buffer.
//
// Counts are buffer sizes in characters and include the terminator. out must not overlap
// src. Each function only touches the caller's buffers (StringReplaceAll allocates one
// scratch copy per call): safe from several threads.
#pragma once

// Writes src with its first occurrence of find (case-sensitive) replaced by replacement into
// out[count] and returns the new length.
//  -1, out untouched: a pointer is null, find is empty, count <= 0, or
//      length(src) - length(find) + length(replacement) >= count (tested before searching,
//      so also when find does not occur), or find does not occur and src itself does not fit.
//   0: find does not occur; out holds a copy of src.
// A result of 0 can also be a replacement that left an empty text (src equal to find,
// replacement empty); StringReplaceAll tells the two apart.
int ReplaceFirst(const char16_t* src, const char16_t* find, const char16_t* replacement,
                 char16_t* out, int count);

// Replaces the occurrences of find in src by replacement, from left to right, and writes the
// result into out[count]; returns the number of replacements made.
// After each replacement the search goes on where the replacement could form a new
// occurrence with the text after it, so "\.\" replaced by "\" turns "a\.\.\b" into "a\b";
// an occurrence lying wholly inside a replacement is never replaced again, so a replacement
// that contains find still ends (each occurrence of the source is replaced once).
// When a replacement would make the text count characters or longer, it stops there: out
// holds the text with the replacements made so far. When none was made, out holds a copy of
// src if that fits, and is untouched otherwise (as with ReplaceFirst's -1). 0 with out
// untouched for a null pointer, an empty find, count <= 0, or when no memory is left.
int StringReplaceAll(const char16_t* src, const char16_t* find, const char16_t* replacement,
                     char16_t* out, int count);
