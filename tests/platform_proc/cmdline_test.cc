// Splitting and joining command lines by the Microsoft C run time's rules.
#include <gtest/gtest.h>

#include <random>

#include "plat/cmdline.h"

namespace kdrm_test {
namespace {

using namespace plat;
using Args = std::vector<std::u16string>;

// One row pairs a command-line text with the argv that splitting it must give.
struct SplitCase {
    const char16_t* text;
    Args argv;
};

// The first rows are the examples of Microsoft's documentation of the C run time.
const SplitCase kSplitCases[] = {
    {u"prog \"a b c\" d e", {u"prog", u"a b c", u"d", u"e"}},
    {u"prog \"ab\\\"c\" \"\\\\\" d", {u"prog", u"ab\"c", u"\\", u"d"}},
    {u"prog a\\\\\\b d\"e f\"g h", {u"prog", u"a\\\\\\b", u"de fg", u"h"}},
    {u"prog a\\\\\\\"b c d", {u"prog", u"a\\\"b", u"c", u"d"}},
    {u"prog a\\\\\\\\\"b c\" d e", {u"prog", u"a\\\\b c", u"d", u"e"}},
    {u"prog a\"b\"\" c d", {u"prog", u"ab\" c d"}},
    // The program name: quotes group, backslashes are plain, nothing escapes.
    {u"\"C:\\Program Files\\game.exe\" -q 1", {u"C:\\Program Files\\game.exe", u"-q", u"1"}},
    {u"C:\\Pro\"gram Fi\"les\\x.exe a", {u"C:\\Program Files\\x.exe", u"a"}},
    {u"prog\\\" a", {u"prog\\ a"}},
    {u"", {u""}},
    {u" leading", {u"", u"leading"}},
    {u"4711", {u"4711"}},
    {u"-t", {u"-t"}},
    // Empty arguments, blanks, unclosed and doubled quotes.
    {u"prog \"\" \"\"", {u"prog", u"", u""}},
    {u"prog a \"\" b", {u"prog", u"a", u"", u"b"}},
    {u"prog\ta\t\t b  ", {u"prog", u"a", u"b"}},
    {u"prog \"abc def", {u"prog", u"abc def"}},
    {u"prog \"\"\"\"", {u"prog", u"\""}},
    {u"prog a\" \"b", {u"prog", u"a b"}},
    // Backslashes before a closing quote, and paths.
    {u"prog \"C:\\dir\\\\\" x", {u"prog", u"C:\\dir\\", u"x"}},
    {u"prog \"C:\\dir\\\" x", {u"prog", u"C:\\dir\" x"}},
    {u"prog \\\\server\\share\\ end\\", {u"prog", u"\\\\server\\share\\", u"end\\"}},
    // Other scripts pass through as they are.
    {u"prog 中文 \"带 空格\"", {u"prog", u"中文", u"带 空格"}},
};

// On failure only the text's length is printed, and that length identifies the row.
TEST(CommandLineTest, SplitsByTheRunTimesRules) {
    for (const SplitCase& c : kSplitCases) {
        EXPECT_EQ(SplitCommandLine(c.text), c.argv) << std::u16string(c.text).size();
    }
}

// Arguments that need quoting or escaping must come back unchanged after a join followed by a
// split. These include empty strings, tabs, a newline, quotes and trailing backslashes.
TEST(CommandLineTest, JoinedArgumentsSplitBackUnchanged) {
    const Args cases[] = {
        {u"prog"},
        {u"C:\\Program Files\\game.exe", u"-q", u"12345", u"sig"},
        {u"", u""},
        {u"prog", u"", u"a b", u"tab\there", u"new\nline"},
        {u"prog", u"quote\"in", u"\"", u"\\", u"\\\\", u"ends\\", u"ends\\\\"},
        {u"prog", u"C:\\dir with space\\", u"a\\\"b", u"\\\"\\\""},
    };
    for (const Args& argv : cases) {
        EXPECT_EQ(SplitCommandLine(JoinCommandLine(argv)), argv) << JoinCommandLine(argv).size();
    }
    // Quotes are added only where they are needed: the argument with a blank, and the empty
    // argument, which becomes "".
    EXPECT_EQ(JoinCommandLine({u"prog", u"plain", u"two words", u""}),
              u"prog plain \"two words\" \"\"");
    // A backslash that is not followed by a quote stays single.
    EXPECT_EQ(QuoteArgument(u"a\\b"), u"a\\b");
    // Inside quotes a trailing backslash is doubled, so "a b\" becomes "a b\\" and the closing
    // quote is not escaped.
    EXPECT_EQ(QuoteArgument(u"a b\\"), u"\"a b\\\\\"");
    EXPECT_EQ(QuoteArgument(u"say \"hi\""), u"\"say \\\"hi\\\"\"");
    // The program name is quoted whole and its backslashes are left as they are.
    EXPECT_EQ(QuoteProgramName(u"C:\\a b\\x.exe"), u"\"C:\\a b\\x.exe\"");
    EXPECT_EQ(JoinCommandLine({}), u"");
}

TEST(CommandLineTest, RandomArgumentsSurviveJoinAndSplit) {
    // The seed is fixed so that a failing round can be reproduced.
    std::mt19937 rng(20240611);
    // The alphabet has 10 characters and is weighted toward quotes and backslashes.
    const char16_t alphabet[] = u"ab \t\"\\\\\"x\\";
    for (int round = 0; round < 2000; ++round) {
        Args argv{u"prog"};
        int count = static_cast<int>(rng() % 5);
        for (int i = 0; i < count; ++i) {
            std::u16string arg;
            // Lengths run from 0 to 6, so empty arguments occur.
            int len = static_cast<int>(rng() % 7);
            // With 2-byte char16_t, sizeof alphabet is 22; 22 / 2 - 1 = 10, so the terminating
            // zero is never picked.
            for (int j = 0; j < len; ++j) arg.push_back(alphabet[rng() % (sizeof alphabet / 2 - 1)]);
            argv.push_back(arg);
        }
        ASSERT_EQ(SplitCommandLine(JoinCommandLine(argv)), argv) << JoinCommandLine(argv).size();
    }
}

TEST(CommandLineTest, SetCommandLineReplacesTheText) {
    // The text is kept verbatim, quotes included.
    SetCommandLine(u"launcher.exe -q 1 \"x y\"");
    EXPECT_EQ(std::u16string(GetCommandLine()), u"launcher.exe -q 1 \"x y\"");
}

}  // namespace
}  // namespace kdrm_test
