/*
 * Converts UTF-16 text to narrow text. WideToUtf8 writes UTF-8, substituting characters it cannot
 * convert. AtlW2AHelper writes text in the ANSI code page.
 */
#include "framework/narrow_text.h"

#include <cstring>
#include <string>

#include "framework/bounded_string.h"
#include "plat/codepage.h"

int WideToUtf8(const char16_t* text, char* out, int size) {
    if (text == nullptr || out == nullptr || size <= 0) return 0;
    const int len = BoundedLength(text, size);
    // Text without a terminator among its first size characters is refused. Each UTF-16 unit needs
    // at least one byte, so its UTF-8 form could not fit with a terminator.
    if (len >= size) return 0;
    auto utf8 = plat::Utf16ToUtf8(std::u16string_view(text, static_cast<std::size_t>(len)),
                                  plat::ConvertMode::kSubstitute);
    const std::string& bytes = utf8.value();
    if (!utf8.ok() || bytes.size() + 1 > static_cast<std::size_t>(size)) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}

char* AtlW2AHelper(char* dst, const char16_t* text, int byteCount) {
    if (dst == nullptr || byteCount <= 0) return dst;
    dst[0] = '\0';
    if (text == nullptr) return dst;
    if (plat::WideCharToMultiByte(plat::CP_ACP, 0, text, -1, dst, byteCount, nullptr, nullptr) ==
        0) {
        // A failed conversion leaves dst all zeros rather than a partial result.
        std::memset(dst, 0, static_cast<std::size_t>(byteCount));
    }
    return dst;
}
