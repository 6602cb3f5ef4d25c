// UTF-16 texts turned into 8-bit ones: UTF-8, and the process's ANSI code page (GBK by
// default, see plat/codepage.h).
//
// Sizes are in bytes and include the terminating zero. Each function only touches the
// caller's buffers: safe from several threads.
#pragma once

// Converts text to UTF-8 into out[size] (a lone surrogate becomes U+FFFD) and terminates it.
// Returns the number of bytes written without the terminator. 0 with out untouched when text
// or out is null, size <= 0, or text has size characters or more; 0 with out emptied when
// the bytes and their terminator do not fit in size.
int WideToUtf8(const char16_t* text, char* out, int size);

// Converts text to the ANSI code page into dst[byteCount] (a character the code page lacks
// becomes "?") and returns dst. dst is emptied first; a null text leaves it empty. When the
// converted text and its terminator do not fit, the whole of dst is cleared (it may be
// holding a secret such as a password) and left empty: never a cut text.
// With a null dst or byteCount <= 0 nothing is written.
char* AtlW2AHelper(char* dst, const char16_t* text, int byteCount);
