// Number readers. Unlike strtoull and strtoll they do not saturate: reading
// stops before the digit that would overflow, and the end position says so.
#include <cstdint>

#include "vdr/textutil.h"

namespace {

constexpr unsigned kNoDigit = 99;

unsigned DigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return kNoDigit;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsHexPrefix(const char* p) {
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

// Reads the digits of a number without its sign at |p|, keeping the value at or
// below |limit|. Returns the position after the last character read, or null when
// no digit was read.
const char* ReadMagnitude(const char* p, int base, uint64_t limit, uint64_t* value) {
    *value = 0;
    if (base < 0 || base > 16) return nullptr;
    if (base == 0) {
        if (IsHexPrefix(p)) {
            if (DigitValue(p[2]) == kNoDigit) return p + 1;  // just the "0"
            base = 16;
            p += 2;
        } else {
            base = p[0] == '0' ? 8 : 10;
        }
    } else if (base == 16 && p[0] == '0') {
        if (!IsHexPrefix(p) || DigitValue(p[2]) == kNoDigit) return p + 1;
        p += 2;
    }
    const auto radix = static_cast<unsigned>(base);
    const char* start = p;
    uint64_t v = 0;
    for (unsigned digit; (digit = DigitValue(*p)) < radix; ++p) {
        if (v > (limit - digit) / radix) break;  // the next digit would overflow
        v = v * radix + digit;
    }
    *value = v;
    return p == start ? nullptr : p;
}

}  // namespace

uint64_t VdrStrToU64(const char* text, const char** end, int base) {
    if (end != nullptr) *end = text;
    if (text == nullptr) return 0;
    const char* p = text;
    while (IsSpace(*p)) ++p;
    uint64_t value = 0;
    const char* stop = ReadMagnitude(p, base, UINT64_MAX, &value);
    if (end != nullptr && stop != nullptr) *end = stop;
    return value;
}

int64_t VdrStrToI64(const char* text, const char** end, int base) {
    if (end != nullptr) *end = text;
    if (text == nullptr) return 0;
    const char* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    uint64_t magnitude = 0;
    const char* stop = ReadMagnitude(p, base, limit, &magnitude);
    if (stop == nullptr) return 0;
    if (end != nullptr) *end = stop;
    return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}
