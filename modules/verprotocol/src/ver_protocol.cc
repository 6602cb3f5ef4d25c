// GetVersionByVersionString of "VerProtocol.dll".

#include "verprotocol/ver_protocol.h"

namespace {

constexpr int kMaxFields = 4;
constexpr std::uint32_t kMaxField = 65535;

bool Parse(const char16_t* text, std::uint64_t* value) {
    std::uint64_t result = 0;
    int fields = 0;
    const char16_t* p = text;
    for (;;) {
        // Checked at the top of each pass, so a fifth field fails before its digits are read.
        if (fields == kMaxFields) return false;
        std::uint32_t field = 0;
        int digits = 0;
        for (; *p >= u'0' && *p <= u'9'; ++p, ++digits) {
            field = field * 10 + static_cast<std::uint32_t>(*p - u'0');
            // Checked after every digit, so "65536" fails on its fifth digit and field never
            // outgrows 16 bits.
            if (field > kMaxField) return false;
        }
        if (digits == 0) return false;
        // Field n lands at bit 16*(3-n): "1.2" gives 0x0001000200000000.
        result |= static_cast<std::uint64_t>(field) << (16 * (kMaxFields - 1 - fields));
        ++fields;
        // A trailing "." loops back and fails on zero digits.
        if (*p == u'\0') break;
        if (*p != u'.') return false;
        ++p;
    }
    *value = result;
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t GetVersionByVersionString(
    std::int32_t, const char16_t* text, std::uint64_t* out) {
    if (out == nullptr) return 0;
    *out = 0;
    if (text == nullptr) return 0;
    std::uint64_t value = 0;
    if (!Parse(text, &value)) return 0;
    *out = value;
    return 1;
}
