/*
 * Renders UTF-16 text as UTF-8 for display, turning C0 and C1 controls, DEL and Unicode direction
 * and line-separator formatting characters into visible escapes. Runs of other characters are
 * converted in one piece. Options keep tabs as they are, or write CR and LF as \r and \n.
 */
#include "plat/printable_text.h"

#include <cstdio>

#include "plat/codepage.h"

namespace plat {

namespace {

bool IsShownEscaped(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x61C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string PrintableText(std::u16string_view text, unsigned options) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t kept = 0;  // start of the run of characters shown as they are
    // Converts the unescaped run [kept, end) in one call; unpaired surrogates in it are
    // substituted rather than failing.
    const auto flush = [&](std::size_t end) {
        if (end > kept) {
            shown += Utf16ToUtf8(text.substr(kept, end - kept), ConvertMode::kSubstitute).value();
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (!IsShownEscaped(c) || (c == u'\t' && (options & kPrintableKeepTab) != 0)) continue;
        flush(i);
        kept = i + 1;
        if ((options & kPrintableBreaksByLetter) != 0 && (c == u'\r' || c == u'\n')) {
            shown += c == u'\r' ? "\\r" : "\\n";
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, c < 0x80 ? "\\x%02X" : "\\u%04X",
                      static_cast<unsigned>(c));
        shown += escape;
    }
    flush(text.size());
    return shown;
}

}  // namespace plat
