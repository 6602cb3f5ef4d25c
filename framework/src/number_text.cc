/*
 * Converts between decimal text and integers. StringToLong trims blanks into a 128-character
 * buffer, parses it in base 10, and returns 0 when trimming yields nothing. The ToString functions
 * format into a 260-character scratch buffer and return StringCopy's result, or 0 when formatting
 * fails.
 */
#include "framework/number_text.h"

#include "framework/bounded_string.h"
#include "framework/string_helpers.h"
#include "plat/text.h"

namespace {
constexpr int kNumberCapacity = 128;
constexpr int kScratchCapacity = 260;
}  // namespace

std::int32_t StringToLong(const char16_t* text) {
    char16_t trimmed[kNumberCapacity] = {};
    if (TrimSpaces(text, trimmed, kNumberCapacity) == 0) return 0;
    return plat::StrToInt32(trimmed, nullptr, 10);
}

int StringToInt(const char16_t* text) {
    return StringToLong(text);
}

int IntToString(int value, char16_t* out, int count) {
    char16_t scratch[kScratchCapacity] = {};
    if (StringPrintf(scratch, kScratchCapacity, u"%d", value) < 0) return 0;
    return StringCopy(out, count, scratch);
}

int UIntToString(unsigned value, char16_t* out, int count) {
    char16_t scratch[kScratchCapacity] = {};
    if (StringPrintf(scratch, kScratchCapacity, u"%u", value) < 0) return 0;
    return StringCopy(out, count, scratch);
}
