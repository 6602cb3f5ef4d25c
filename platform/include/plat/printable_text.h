// Text shown where a person reads it: a terminal, a log file, the debug output. A text from
// outside (a file, a server, a record) shown as it is could retitle the terminal or move its
// cursor, start a line that looks like another, or reorder what follows it on the line;
// shown through PrintableText, it shows what it holds and does nothing else.
//
// Pure (no shared state) and safe to call from several threads.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// What PrintableText may leave as it is or name by letter; the default escapes all.
enum PrintableOptions : unsigned {
    kPrintableEscapeAll = 0,
    kPrintableKeepTab = 1,         // a tab stays as it is (a log line's columns)
    kPrintableBreaksByLetter = 2,  // CR and LF as "\r" and "\n", not "\x0D" and "\x0A"
};

// `text` in UTF-8 with every control character (C0, DEL, C1), every character that reorders
// text (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and the line and paragraph
// separators (U+2028, U+2029) written as escapes: "\x1B" below U+0080, "\u202E" above. A
// code unit that is no character (a lone surrogate) becomes U+FFFD; everything else, a
// backslash included, stays as it is, so a text already shown this way shows the same again.
std::string PrintableText(std::u16string_view text, unsigned options = kPrintableEscapeAll);

}  // namespace plat
