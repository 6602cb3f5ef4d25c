// Hexadecimal texts: numbers and byte strings.
//
// A hexadecimal text may carry a "0x" prefix anywhere: reading starts right after the first
// "0x" in the text, else after the first "0X", else at its start. Digits are 0-9, A-F and
// a-f. Each function only touches the caller's buffers: safe from several threads.
#pragma once

// The value of one hexadecimal digit (0-9, A-F, a-f), or -1 for any other character.
int HexDigitValue(char16_t c);

// The value of the hexadecimal digits of text after its prefix; characters that are not
// digits are skipped ("1a" and "0x1A" give 26, "120x5" gives 5). The value wraps modulo
// 2^32. 0 for null.
int HexStringToInt(const char16_t* text);

// Reads the digits of text after its prefix into out[length], two digits a byte, high
// nibble first; an odd last digit fills the high nibble of its byte. out is zeroed first.
// 1 when every character after the prefix is a digit. 0 when out or text is null,
// length < 0, or text (prefix included) has more than 2 * length characters (out untouched);
// also 0 at the first character that is not a digit, the bytes already read staying.
int HexString2BinaryData(const char16_t* text, unsigned char* out, int length);

// Writes the length bytes of data as upper-case hexadecimal, two characters a byte, into
// out[count]. 1 when written; 0 with out untouched when data or out is null, length < 0, or
// count < 2 * length + 1.
int BinaryData2HexString(const unsigned char* data, int length, char16_t* out, int count);
