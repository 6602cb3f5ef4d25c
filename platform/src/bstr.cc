/*
 * Allocates BSTRs as one malloc block: a 32-bit byte count, then the UTF-16 characters and a
 * terminating zero. The returned pointer points at the characters, so SysFreeString and
 * SysStringLen step back four bytes to reach the block and its count. A null text gives zeroed
 * characters.
 */
#include "plat/bstr.h"

#include <cstdlib>
#include <cstring>

namespace plat {

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) {
    // Caps the length so that the byte count, prefix and terminator fit in 31 bits: (0x7FFFFFFF -
    // 6) / 2 is 1073741820 code units.
    if (length > (0x7FFFFFFFu - 6) / 2) return nullptr;
    const std::size_t bytes = sizeof(std::uint32_t) + (std::size_t{length} + 1) * 2;
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (!block) return nullptr;
    const std::uint32_t byte_length = length * 2;
    std::memcpy(block, &byte_length, sizeof(byte_length));
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(std::uint32_t));
    if (text) {
        std::memcpy(chars, text, std::size_t{length} * 2);
    } else {
        std::memset(chars, 0, std::size_t{length} * 2);
    }
    chars[length] = u'\0';
    return chars;
}

BSTR SysAllocString(const char16_t* text) {
    if (!text) return nullptr;
    std::uint32_t n = 0;
    while (text[n] != u'\0') ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
    if (!text) return;
    std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

std::uint32_t SysStringLen(BSTR text) {
    if (!text) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t),
                sizeof(bytes));
    return bytes / 2;
}

}  // namespace plat
