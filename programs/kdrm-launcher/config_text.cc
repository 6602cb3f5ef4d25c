#include "config_text.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "plat/codepage.h"
#include "plat/ini.h"
#include "plat/text.h"

namespace {

// Whether a "key=value" line stands outside any section: the file is then more than nothing.
bool HasKeyOutsideSections(const std::string& bytes, bool wide, std::size_t bom) {
    std::u16string text;
    if (wide) {
        for (std::size_t at = bom; at + 1 < bytes.size(); at += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                 static_cast<unsigned char>(bytes[at + 1]) << 8));
        }
    } else {
        const std::string_view body = std::string_view(bytes).substr(bom);
        text = (bom != 0 ? plat::Utf8ToUtf16(body, plat::ConvertMode::kSubstitute)
                         : plat::AnsiToUtf16(body, plat::ConvertMode::kSubstitute))
                   .value_or(std::u16string());
    }
    std::u16string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find_first_of(u"\r\n"), rest.size());
        std::u16string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        while (!line.empty() && (line.front() == u' ' || line.front() == u'\t' ||
                                 line.front() == u'\f' || line.front() == u'\v')) {
            line.remove_prefix(1);
        }
        if (!line.empty() && line.front() != u';' && line.find(u'=') != std::u16string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

ConfigTextCheck CheckConfigText(const std::string& bytes) {
    ConfigTextCheck check;
    if (bytes.empty()) return check;
    const plat::IniDocument document = plat::IniDocument::Parse(bytes);
    const bool wide = document.encoding() == plat::IniEncoding::kUtf16LeBom;
    const std::size_t bom = wide ? 2 : document.encoding() == plat::IniEncoding::kUtf8Bom ? 3 : 0;
    // Below 0x20 each byte is a character of its own in GBK and UTF-8 alike, so 8-bit files
    // are looked at bytewise.
    const std::size_t unit = wide ? 2 : 1;
    const auto codeAt = [&](std::size_t at) {
        unsigned c = static_cast<unsigned char>(bytes[at]);
        if (wide) c |= static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        return c;
    };
    // The end-of-file marks DOS editors append end the text.
    std::size_t end = bom + (bytes.size() - bom) / unit * unit;
    while (end > bom && codeAt(end - unit) == 0x1A) end -= unit;
    for (std::size_t at = bom; at < end; at += unit) {
        const unsigned c = codeAt(at);
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
        if (c == 0) {
            char why[96];
            std::snprintf(why, sizeof why,
                          "the file is not text (character 0x00 at byte %zu)", at);
            check.fault = why;
            check.strays.clear();
            return check;
        }
        check.strays.push_back({c, at});
    }
    if (document.SectionNames().empty() && !HasKeyOutsideSections(bytes, wide, bom)) {
        check.fault = "the file holds no section and no key";
        check.strays.clear();
    }
    return check;
}
