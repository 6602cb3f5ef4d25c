// Splitting a UTF-16 text in place into pieces.
#pragma once

// Splits text in place at every character that occurs in delimiters: each delimiter that
// ends a stored piece is overwritten with a terminator, and pieces[] receives pointers into
// text, in order. Returns the number of pieces stored, at most max; once max pieces are
// stored the rest of the text is left as it was.
// With keepEmpty 0, empty pieces are dropped ("a,,b," gives "a", "b"). With keepEmpty
// non-zero, an empty piece between two adjacent delimiters is kept as an empty text, while
// the empty pieces before a leading and after a trailing delimiter are still dropped
// (",a,,b," gives "a", "", "b").
// 0 when text, delimiters or pieces is null or max <= 0. Touches only the caller's buffers.
int SplitText(char16_t* text, const char16_t* delimiters, char16_t** pieces, int max,
              int keepEmpty);
