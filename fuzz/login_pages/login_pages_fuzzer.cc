// Launch descriptions and page-address formats on any UTF-16 text (the input's byte pairs):
// the text stays as it was, results stay within their bounds, never a crash.

#include <cstdint>
#include <cstring>
#include <string>

#include "login/login_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    const std::size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    const std::u16string before = text;

    LaunchDescription tool;
    if (ParseLaunchDescription(text.c_str(), &tool)) {
        if (tool.file.size() >= static_cast<std::size_t>(kToolTextCount) ||
            tool.workDir.size() >= static_cast<std::size_t>(kToolTextCount)) {
            __builtin_trap();
        }
    }
    if (text != before) __builtin_trap();

    char16_t out[kAdUrlCount];
    std::u16string why;
    const bool ok = FormatPageAddress(text.c_str(), 4294967295u, u"ABCD", out, kAdUrlCount, &why);
    if (ok != why.empty()) __builtin_trap();
    if (std::char_traits<char16_t>::length(out) >= static_cast<std::size_t>(kAdUrlCount)) {
        __builtin_trap();
    }
    FormatPageAddress(text.c_str(), 1, nullptr, out, 16, nullptr);
    return 0;
}
