// Texts shown where a person reads them: what a terminal would act on, or what would reorder
// or break the line, is shown escaped; everything else as it is.
#include "plat/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintableText, PrintableTextEscapesWhatATerminalActsOn) {
    const struct {
        std::u16string text;
        std::string shown;
    } cases[] = {
        {u"0x2000009,0x55e", "0x2000009,0x55e"},
        {u"a\x1B]0;title\x07z", "a\\x1B]0;title\\x07z"},
        {u"\t\r\n\x7F", "\\x09\\x0D\\x0A\\x7F"},
        {u"\u009B31m", "\\u009B31m"},
        {u"abc\u202Edef\u2028", "abc\\u202Edef\\u2028"},
        {u"更新服务器 C:\\game", "更新服务器 C:\\game"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::PrintableText(c.text), c.shown);
}

// Each character of the escaped set, the edges of its ranges, and what the options keep.
TEST(PrintableText, EscapesEveryControlReorderingAndSeparatingCharacter) {
    using plat::kPrintableBreaksByLetter;
    using plat::kPrintableKeepTab;
    const struct {
        std::u16string text;
        unsigned options;
        std::string shown;
    } cases[] = {
        {u"\x01\x1F\x20\x7E", 0, "\\x01\\x1F ~"},
        {u"\u0080\u0085\u009F\u00A0", 0, "\\u0080\\u0085\\u009F\xC2\xA0"},
        {u"\u061C\u200D\u200E\u200F\u2010", 0, "\\u061C\xE2\x80\x8D\\u200E\\u200F\xE2\x80\x90"},
        {u"\u2027\u2028\u2029\u202A\u202E\u202F", 0,
         "\xE2\x80\xA7\\u2028\\u2029\\u202A\\u202E\xE2\x80\xAF"},
        {u"\u2065\u2066\u2069\u206A", 0, "\xE2\x81\xA5\\u2066\\u2069\xE2\x81\xAA"},
        {u"tab\there", kPrintableKeepTab, "tab\there"},
        {u"cr\rlf\n", kPrintableBreaksByLetter, "cr\\rlf\\n"},
        {u"all\t\r\n\x1B", kPrintableKeepTab | kPrintableBreaksByLetter, "all\t\\r\\n\\x1B"},
        // A lone surrogate is no character; the text around it stays.
        {std::u16string(u"a") + char16_t(0xD800) + u"\x1B", 0, "a\xEF\xBF\xBD\\x1B"},
        // Shown once, it shows the same again.
        {u"\\x1B\\u202E", 0, "\\x1B\\u202E"},
        {u"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::PrintableText(c.text, c.options), c.shown);
}

}  // namespace
