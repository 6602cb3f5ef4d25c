// Conversions between UTF-16, UTF-8 and the code pages on arbitrary input: no crash, no
// read outside the input, and the results keep their promises.
//
// Input: one byte choosing the conversion and code page, then the text (bytes, or UTF-16LE
// code units for the conversions from UTF-16).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/codepage.h"

namespace {

constexpr plat::CodePage kCodePages[] = {936, plat::CP_UTF8, 1252, 54936, 932, 1258, 950, 866};

void Check(bool condition) {
    if (!condition) std::abort();
}

void FromBytes(plat::CodePage cp, std::string_view bytes) {
    auto strict = plat::CodePageToUtf16(cp, bytes, plat::ConvertMode::kStrict);
    auto loose = plat::CodePageToUtf16(cp, bytes, plat::ConvertMode::kSubstitute);
    Check(loose.ok());
    if (strict.ok()) {
        Check(strict.value() == loose.value());
        Check(plat::IsValidUtf16(strict.value()));
    } else {
        Check(strict.error_offset() < bytes.size());
        Check(strict.value().empty());
    }
    if (cp == plat::CP_UTF8) {
        Check(plat::IsValidUtf8(bytes) == strict.ok());
        if (strict.ok()) {
            // UTF-8 round-trips exactly.
            auto back = plat::Utf16ToUtf8(strict.value());
            Check(back.ok() && back.value() == bytes);
        }
    }
    // The Windows-shaped call: size query, then the same count when given room.
    if (!bytes.empty() && bytes.size() < 1 << 20) {
        int n = plat::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          nullptr, 0);
        Check(n == static_cast<int>(loose.value().size()));
        std::vector<char16_t> out(static_cast<std::size_t>(n) + 1);
        Check(plat::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()),
                                        out.data(), n) == n);
        Check(std::memcmp(out.data(), loose.value().data(), n * sizeof(char16_t)) == 0);
    }
}

void FromUtf16(plat::CodePage cp, std::u16string_view text) {
    auto strict = plat::Utf16ToCodePage(cp, text, plat::ConvertMode::kStrict);
    auto loose = plat::Utf16ToCodePage(cp, text, plat::ConvertMode::kSubstitute);
    Check(loose.ok());
    if (strict.ok()) {
        Check(strict.value() == loose.value());
        // What was converted strictly converts back to the same text.
        auto back = plat::CodePageToUtf16(cp, strict.value());
        Check(back.ok());
        if (cp == plat::CP_UTF8 || cp == 54936) Check(back.value() == text);
    } else {
        Check(strict.error_offset() < text.size());
    }
    if (cp == plat::CP_UTF8) Check(plat::IsValidUtf16(text) == strict.ok());
    if (!text.empty() && text.size() < 1 << 20) {
        bool used = false;
        bool* used_ptr = cp == plat::CP_UTF8 ? nullptr : &used;
        int n = plat::WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, used_ptr);
        Check(n > 0);
        std::vector<char> out(static_cast<std::size_t>(n));
        Check(plat::WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()),
                                        out.data(), n, nullptr, used_ptr) == n);
        if (cp != plat::CP_UTF8) Check(used == !strict.ok());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t op = data[0];
    const plat::CodePage cp = kCodePages[(op >> 1) % std::size(kCodePages)];
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const std::size_t len = size - 1;
    if (op & 1) {
        std::u16string text(len / 2, u'\0');
        std::memcpy(text.data(), rest, text.size() * 2);
        FromUtf16(cp, text);
    } else {
        FromBytes(cp, std::string_view(rest, len));
    }
    return 0;
}
