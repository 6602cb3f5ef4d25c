// Texts of the runtime's result codes, for logs.
//
// Two families: the metadata runtime's codes (errors.h: negative, upper half
// 0x8201, lower half 1024 + n) with Chinese texts, and the small negative codes of
// the record support code (record_print.h) with English texts.
#pragma once

#include <cstdint>

// Codes of the record support code; 0 is success.
enum VdrCppError : int32_t {
    kVdrCppOk = 0,
    kVdrCppNoSpace = -1,  // no room left in the buffer
    kVdrCppNoData = -2,   // not enough data in the buffer
    kVdrCppStringTooLong = -3,
    kVdrCppStringTooShort = -4,
    kVdrCppStringSizeMismatch = -5,
    kVdrCppReferNegative = -6,
    kVdrCppReferTooBig = -7,
    kVdrCppNullArgument = -8,  // a null pointer argument (texts)
    kVdrCppCutVersionTooLow = -9,
    kVdrCppCutVersionMissesEntry = -10,
    kVdrCppIpFormatFailed = -11,
    kVdrCppBadIp = -12,
    kVdrCppBadTime = -13,
    kVdrCppBadDate = -14,
    kVdrCppBadDateTime = -15,
    kVdrCppLocalTimeFailed = -16,
    kVdrCppHexOddLength = -17,
    kVdrCppHexBadDigit = -18,
    kVdrCppNullParameter = -19,  // a null pointer parameter (buffers, outputs)
    kVdrCppVersionOutOfRange = -20,
    kVdrCppValueOutOfRange = -21,
    kVdrCppOpenReadFailed = -22,
    kVdrCppOpenWriteFailed = -23,
    kVdrCppReadFailed = -24,
    kVdrCppWriteFailed = -25,
    kVdrCppNoMemory = -26,
    kVdrCppXmlParseFailed = -27,
    kVdrCppXmlBadRoot = -28,
    kVdrCppNumberParseFailed = -29,
    kVdrCppNoSuchMacro = -30,
};

// The text of a metadata runtime code, GBK: "没有错误" (no error) for zero and
// every positive value; for a negative code the text that its lower 16 bits
// select (0x0400 .. 0x0470, whatever the upper half), else "未知错误" (unknown
// error). A constant text, never freed; reentrant.
const char* VdrErrorString(int32_t code);

// The same text in UTF-8, in a buffer of the calling thread valid until that
// thread's next call.
const char* VdrErrorStringUtf8(int32_t code);

// The text of a support code 0 .. -30; any other value gives the text of 0,
// "no error". A constant text; reentrant.
const char* VdrCppErrorString(int32_t code);
