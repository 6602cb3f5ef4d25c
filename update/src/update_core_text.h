// Small text helpers of the update core's source files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "plat/clock.h"

namespace update_core_text {

// The text of a record field of `capacity` characters, which another module may have left
// unterminated.
inline std::u16string_view Field(const char16_t* text, std::size_t capacity) {
    if (text == nullptr) return {};
    std::size_t n = 0;
    while (n < capacity && text[n] != u'\0') ++n;
    return {text, n};
}

// Copies text into dst[count], cut to what fits.
inline void CopyCut(char16_t* dst, std::size_t count, std::u16string_view text) {
    const std::size_t n = std::min(text.size(), count - 1);
    std::copy_n(text.data(), n, dst);
    dst[n] = u'\0';
}

inline std::uint32_t Now() {
    return plat::GetTickCount();
}

}  // namespace update_core_text
