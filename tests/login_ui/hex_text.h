// Bytes as lower-case hexadecimal text, for the login tests' comparisons and server files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace login_ui_test {

inline std::string Hex(const void* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::string Hex(std::string_view bytes) { return Hex(bytes.data(), bytes.size()); }

}  // namespace login_ui_test
