// Any bytes as a UTF-16 version text: a refused text gives 0 and a zero number; an accepted
// one gives a number whose four 16-bit fields, written back as "a.b.c.d", give it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "verprotocol/ver_protocol.h"

extern "C" std::int32_t GetVersionByVersionString(std::int32_t, const char16_t*, std::uint64_t*);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    text = text.substr(0, text.find(u'\0'));
    std::uint64_t value = 1;
    const std::int32_t result = GetVersionByVersionString(0, text.c_str(), &value);
    if (result == 0) {
        if (value != 0) std::abort();
        return 0;
    }
    if (result != 1) std::abort();
    std::u16string again;
    for (int field = 3; field >= 0; --field) {
        const std::string digits = std::to_string((value >> (16 * field)) & 0xFFFF);
        again.append(digits.begin(), digits.end());
        if (field > 0) again.push_back(u'.');
    }
    std::uint64_t back = 0;
    if (GetVersionByVersionString(0, again.c_str(), &back) != 1 || back != value) std::abort();
    return 0;
}
