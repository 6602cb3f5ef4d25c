/*
 * Tests CCmdLine in its three roles: splitting a UTF-16 line into words, scanning getopt-style
 * options from those words, and building a line from name/value pairs. The split table checks each
 * result against an expected list and, where marked, against plat::SplitCommandLine. Two
 * round-trip tests check that lines quoted by Python's list2cmdline and by plat::JoinCommandLine
 * split back into their arguments. The option table replays GetOpt calls step by step and then
 * checks the error text and character left at the end. Builder tests check AddParam's spacing,
 * null handling and growth.
 */
#include "framework/option_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "plat/cmdline.h"

namespace {

using Words = std::vector<std::u16string>;

// Collects words 0 to GetWordCount()-1 and also checks that asking for the word one past the end
// yields null; with flag 1, word 0 follows program-name rules.
Words SplitWords(const char16_t* line, int programNameFlag) {
    CCmdLine cmd(line, u"", programNameFlag);
    Words words;
    for (int i = 0; i < cmd.GetWordCount(); ++i) words.emplace_back(cmd.GetWord(i));
    EXPECT_EQ(cmd.GetWord(cmd.GetWordCount()), nullptr);
    return words;
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    // Keeps ASCII and turns every other code unit into '?', which is enough for failure messages.
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Angle brackets make empty and blank words visible; e.g. {"", "a"} prints [<><a>].
std::string Show(const Words& words) {
    std::string out = "[";
    for (const auto& w : words) out += "<" + Narrow(w) + ">";
    return out + "]";
}

// ---- splitting --------------------------------------------------------------------------

struct SplitCase {
    // May be null; the splitter must treat that like an empty line.
    const char16_t* line;
    int programNameFlag;
    Words words;
    // The platform's splitter (which keeps a quoted part open after two quotes, and always
    // reads the first word as a program name) gives the same words.
    bool platformAgrees;
};

// Lets gtest name a failing case by its line and flag instead of dumping the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << (c.line != nullptr ? Narrow(c.line) : std::string("(null)")) << " flag "
        << c.programNameFlag;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Words) {
    const SplitCase& c = GetParam();
    const Words words = SplitWords(c.line, c.programNameFlag);
    EXPECT_EQ(words, c.words) << Narrow(c.line) << " gave " << Show(words);
    // plat::SplitCommandLine takes no flag and always reads a program name, so only flag-1 rows
    // can be compared; the ASSERT catches a row that is marked wrongly.
    if (c.platformAgrees) {
        ASSERT_EQ(c.programNameFlag, 1) << "the platform always reads a program name";
        const Words platform = plat::SplitCommandLine(c.line);
        EXPECT_EQ(words, platform) << Narrow(c.line) << " platform gave " << Show(platform);
    }
}

// With flag 0, an empty or blank line gives no words, while flag 1 always yields a program-name
// word, possibly empty. Outside the program name, 2n backslashes before a quote give n backslashes
// and the quote toggles, and 2n+1 give n backslashes and a literal quote; e.g. a\\\"b gives a\"b.
// In the program name, backslashes stay literal, so C:\a\"b c" d gives C:\a\b c and d.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTest,
    ::testing::Values(
        // Empty and blank lines.
        SplitCase{u"", 0, {}, false},
        SplitCase{nullptr, 0, {}, false},
        SplitCase{u" \t  ", 0, {}, false},
        SplitCase{u"", 1, {u""}, true},
        SplitCase{u" a b", 1, {u"", u"a", u"b"}, true},
        // Blanks and tabs separate; runs count as one.
        SplitCase{u"a b  c\td \t e", 1, {u"a", u"b", u"c", u"d", u"e"}, true},
        SplitCase{u"  a  ", 0, {u"a"}, false},
        // Quotes group and are dropped, also in the middle of a word.
        SplitCase{u"p \"a b\" c", 1, {u"p", u"a b", u"c"}, true},
        SplitCase{u"p a\"b c\"d e", 1, {u"p", u"ab cd", u"e"}, true},
        SplitCase{u"p \"a\tb\"", 1, {u"p", u"a\tb"}, true},
        // Empty arguments.
        SplitCase{u"p \"\" x \"\"", 1, {u"p", u"", u"x", u""}, true},
        SplitCase{u"\"\"", 0, {u""}, false},
        // Backslashes: literal unless before a quote.
        SplitCase{u"p a\\\\b c\\", 1, {u"p", u"a\\\\b", u"c\\"}, true},
        SplitCase{u"p a\\\"b", 1, {u"p", u"a\"b"}, true},           // \"  -> "
        SplitCase{u"p a\\\\\"b c\"", 1, {u"p", u"a\\b c"}, true},   // \\" -> \ and quote
        SplitCase{u"p a\\\\\\\"b", 1, {u"p", u"a\\\"b"}, true},     // \\\" -> \"
        SplitCase{u"p a\\\\\\\\\"b\"", 1, {u"p", u"a\\\\b"}, true}, // \\\\" -> \\ and quote
        SplitCase{u"p \"a\\\\\" b", 1, {u"p", u"a\\", u"b"}, true},
        SplitCase{u"p \"a\\\" b\"", 1, {u"p", u"a\" b"}, true},
        SplitCase{u"\\\"", 0, {u"\""}, false},
        // Unclosed quotes run to the end.
        SplitCase{u"p \"a b", 1, {u"p", u"a b"}, true},
        SplitCase{u"p \"", 1, {u"p", u""}, true},
        // Two quotes inside a quoted part: one literal quote; here the part ends, where the
        // platform's newer rule keeps it open.
        SplitCase{u"p \"a\"\"b\"", 1, {u"p", u"a\"b"}, true},
        SplitCase{u"p \"\"\"\"", 1, {u"p", u"\""}, true},
        SplitCase{u"p \"a b\"\"c d\"", 1, {u"p", u"a b\"c", u"d"}, false},
        SplitCase{u"p \"\"\"a b\"", 1, {u"p", u"\"a", u"b"}, false},
        // Two quotes outside a quoted part open and close an empty part.
        SplitCase{u"p a\"\"b", 1, {u"p", u"ab"}, true},
        // The program name: quotes toggle, backslashes are literal.
        SplitCase{u"\"C:\\Program Files\\x.exe\" -q 1", 1,
                  {u"C:\\Program Files\\x.exe", u"-q", u"1"}, true},
        SplitCase{u"C:\\a\\\"b c\" d", 1, {u"C:\\a\\b c", u"d"}, true},
        SplitCase{u"C:\\a\\\"b c\" d", 0, {u"C:\\a\"b", u"c d"}, false},
        SplitCase{u"C:\\dir\\x.exe\\ a", 1, {u"C:\\dir\\x.exe\\", u"a"}, true}));

// Lines quoted by Python's subprocess.list2cmdline (an outside implementation of the
// quoting direction) split back into their argument lists.
TEST(SplitTest, ListToCmdLineRoundTrip) {
    struct Case {
        const char16_t* line;
        Words argv;
    };
    const Case cases[] = {
        {u"\"C:\\Program Files\\game\\client.exe\" -q 12345",
         {u"C:\\Program Files\\game\\client.exe", u"-q", u"12345"}},
        {u"prog \"a b\" c\\\"d e\\\\ f\\\\\\\\\\\"g \"\"",
         {u"prog", u"a b", u"c\"d", u"e\\\\", u"f\\\\\"g", u""}},
        {u"prog \"x\ty\" back\\\\\\\\slash tail\\\\\\\\",
         {u"prog", u"x\ty", u"back\\\\\\\\slash", u"tail\\\\\\\\"}},
        {u"p \\\"\\\" \\\\\\\" \"a  b  c\" \" lead\" \"trail \"",
         {u"p", u"\"\"", u"\\\"", u"a  b  c", u" lead", u"trail "}},
        {u"p -s 0A1B -p http://dom/us:pw@host:8080",
         {u"p", u"-s", u"0A1B", u"-p", u"http://dom/us:pw@host:8080"}},
    };
    // CCmdLine and the platform splitter are both held to the same expected lists.
    for (const Case& c : cases) {
        EXPECT_EQ(SplitWords(c.line, 1), c.argv) << Narrow(c.line);
        EXPECT_EQ(plat::SplitCommandLine(c.line), c.argv) << Narrow(c.line);
    }
}

// Whatever the platform's quoting makes of an argument list, the splitter gives it back.
TEST(SplitTest, PlatformQuotingRoundTrip) {
    // The fixed seed makes the 2000 generated lists the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(20240607);
    // Mostly characters that matter to quoting, so the arguments mix blanks, tabs, quotes and
    // backslashes.
    const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'-', u'x'};
    for (int round = 0; round < 2000; ++round) {
        // The program name contains a blank, so JoinCommandLine always has to quote it.
        Words argv{u"C:\\game dir\\client.exe"};
        // Each list has 0 to 4 more arguments of 0 to 6 characters each, so empty arguments come
        // up often.
        const int count = static_cast<int>(rng() % 5);
        for (int i = 0; i < count; ++i) {
            std::u16string arg;
            const int length = static_cast<int>(rng() % 7);
            for (int k = 0; k < length; ++k) arg += alphabet[rng() % std::size(alphabet)];
            argv.push_back(arg);
        }
        const std::u16string line = plat::JoinCommandLine(argv);
        ASSERT_EQ(SplitWords(line.c_str(), 1), argv) << Narrow(line);
    }
}

// ---- option scanning --------------------------------------------------------------------

struct Step {
    // The expected GetOpt result: an option letter, '?' or -1.
    std::int32_t result;
    const char16_t* argument;  // null: GetOptArg must be null
};

struct OptCase {
    const char* name;
    const char16_t* line;
    const char16_t* options;
    int programNameFlag;
    std::vector<Step> steps;  // then -1 twice more
    const char16_t* errorText;  // after the last step; "" when none was written
    // The expected GetErrorChar after all steps; 0 when no error was recorded.
    char16_t errorChar;
};

// Prints only the line; the test names come from the name field through the generator given to
// INSTANTIATE_TEST_SUITE_P.
void PrintTo(const OptCase& c, std::ostream* os) {
    *os << Narrow(c.line);
}

class GetOptTest : public ::testing::TestWithParam<OptCase> {};

TEST_P(GetOptTest, Sequence) {
    const OptCase& c = GetParam();
    CCmdLine cmd(c.line, c.options, c.programNameFlag);
    // GetOptArg is read right after each GetOpt, so it is checked for the option just returned.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        EXPECT_EQ(cmd.GetOpt(), s.result) << "step " << i;
        if (s.argument == nullptr) {
            EXPECT_EQ(cmd.GetOptArg(), nullptr) << "step " << i;
        } else {
            ASSERT_NE(cmd.GetOptArg(), nullptr) << "step " << i;
            EXPECT_EQ(std::u16string(cmd.GetOptArg()), s.argument) << "step " << i;
        }
    }
    // Checked once at the end: as ErrorKeptAfterSuccess shows, they keep the last error even after
    // later successful calls.
    EXPECT_EQ(std::u16string(cmd.GetErrorText()), c.errorText);
    EXPECT_EQ(cmd.GetErrorChar(), c.errorChar);
}

// An option with ':' takes the whole next word, even one starting with '-' or an empty one; text
// glued after it (-q12) is an error, but a glued ':' is skipped. A non-option word or a lone '-'
// yields '?' with no error text, and any word starting with "--" ends scanning. In the error text,
// argument counts words from 0, including a program name, and TCHAR is the letter's 1-based
// position in its word; e.g. z in -az is TCHAR 3.
INSTANTIATE_TEST_SUITE_P(
    Table, GetOptTest,
    ::testing::Values(
        OptCase{"Empty", u"", u"ab", 0, {{-1, nullptr}, {-1, nullptr}, {-1, nullptr}}, u"", 0},
        OptCase{"GroupedLetters", u"-ab -c", u"abc", 0,
                {{'a', nullptr}, {'b', nullptr}, {'c', nullptr}, {-1, nullptr}, {-1, nullptr}},
                u"", 0},
        OptCase{"ArgumentIsNextWord", u"-qx 5 -a", u"q:a", 0,
                {{'q', u"5"}, {'a', nullptr}, {-1, nullptr}}, u"", 0},
        OptCase{"ArgumentMayLookLikeOption", u"-q -a", u"q:a", 0, {{'q', u"-a"}, {-1, nullptr}},
                u"", 0},
        OptCase{"EmptyArgument", u"-q \"\" -a", u"q:a", 0,
                {{'q', u""}, {'a', nullptr}, {-1, nullptr}}, u"", 0},
        OptCase{"GluedArgumentNotTaken", u"-q12", u"q:", 0, {{'?', nullptr}, {-1, nullptr}},
                u"Error in argument 0, TCHAR 2: no argument for option q\n", u'q'},
        OptCase{"MissingArgumentAfterProgramName", u"prog -v 1 -q", u"v:q:", 1,
                {{'v', u"1"}, {'?', nullptr}, {-1, nullptr}},
                u"Error in argument 3, TCHAR 2: no argument for option q\n", u'q'},
        OptCase{"UnknownLetter", u"-z", u"q:", 0, {{'?', nullptr}, {-1, nullptr}},
                u"Error in argument 0, TCHAR 2: option not found z\n", u'z'},
        OptCase{"UnknownLetterInsideWord", u"-az -b", u"ab", 0,
                {{'a', nullptr}, {'?', nullptr}, {'b', nullptr}, {-1, nullptr}},
                u"Error in argument 0, TCHAR 3: option not found z\n", u'z'},
        OptCase{"UnknownLetterFirstThenKnown", u"-za", u"a", 0,
                {{'?', nullptr}, {'a', nullptr}, {-1, nullptr}},
                u"Error in argument 0, TCHAR 2: option not found z\n", u'z'},
        OptCase{"ColonAsLetter", u"-a: -b", u"a:b", 0, {{'a', u"-b"}, {-1, nullptr}}, u"", 0},
        OptCase{"ColonAfterFlag", u"x -b: -c", u"bc", 0,
                {{'?', nullptr}, {'b', nullptr}, {'?', nullptr}, {'c', nullptr}, {-1, nullptr}},
                u"Error in argument 1, TCHAR 3: : in flags\n", u':'},
        OptCase{"NonOptionWordsSkipped", u"C:\\game\\client.exe -a b -c", u"ac", 0,
                {{'?', nullptr}, {'a', nullptr}, {'?', nullptr}, {'c', nullptr}, {-1, nullptr}},
                u"", 0},
        OptCase{"DoubleDashEnds", u"-a -- -b", u"ab", 0,
                {{'a', nullptr}, {-1, nullptr}}, u"", 0},
        OptCase{"DoubleDashWithMoreEnds", u"--long -a", u"a", 0, {{-1, nullptr}}, u"", 0},
        OptCase{"LoneDashConsumed", u"- -a - -q 5", u"aq:", 0,
                {{'?', nullptr}, {'a', nullptr}, {'?', nullptr}, {'q', u"5"}, {-1, nullptr}},
                u"", 0},
        OptCase{"LastLetterOfOptionString", u"-g x", u"v:g", 0,
                {{'g', nullptr}, {'?', nullptr}, {-1, nullptr}}, u"", 0},
        OptCase{"NullOptionString", u"-a", nullptr, 0, {{'?', nullptr}, {-1, nullptr}},
                u"Error in argument 0, TCHAR 2: option not found a\n", u'a'},
        OptCase{"ErrorKeptAfterSuccess", u"-z -a", u"a", 0,
                {{'?', nullptr}, {'a', nullptr}, {-1, nullptr}},
                u"Error in argument 0, TCHAR 2: option not found z\n", u'z'},
        OptCase{"LauncherOptions", u"\"C:\\My Game\\client.exe\" -q 12345 -t 1577836800 -v 1.0",
                u"v:q:k:s:j:t:p:c:g:", 0,
                {{'?', nullptr}, {'q', u"12345"}, {'t', u"1577836800"}, {'v', u"1.0"},
                 {-1, nullptr}},
                u"", 0}),
    [](const ::testing::TestParamInfo<OptCase>& info) { return std::string(info.param.name); });

// After "--", GetNextIndex points at the word that follows it, here 2 for -b, so a caller can take
// the rest as plain words.
TEST(GetOptTest, DoubleDashLeavesIndexBehindIt) {
    CCmdLine cmd(u"-a -- -b", u"ab", 0);
    EXPECT_EQ(cmd.GetOpt(), 'a');
    EXPECT_EQ(cmd.GetOpt(), -1);
    EXPECT_EQ(cmd.GetNextIndex(), 2);
}

// With flag 1, word 0 is skipped as the program name even though it looks like -a, so scanning
// starts at -b.
TEST(GetOptTest, ProgramNameFlagStartsAtWordOne) {
    CCmdLine withName(u"-a -b", u"ab", 1);
    EXPECT_EQ(withName.GetOpt(), 'b');
    EXPECT_EQ(withName.GetOpt(), -1);
    CCmdLine withoutName(u"-a -b", u"ab", 0);
    EXPECT_EQ(withoutName.GetOpt(), 'a');
}

// ---- building ---------------------------------------------------------------------------

TEST(BuilderTest, NamesAndValuesInOrder) {
    CCmdLine cmd;
    // A fresh builder has no line at all rather than an empty one.
    EXPECT_EQ(cmd.GetCmdLine(), nullptr);
    cmd.AddParam(u"-m", u"1");
    // An empty value still gets its separating blank, hence the two blanks before -s.
    cmd.AddParam(u"-q", u"");
    cmd.AddParam(u"-s", u"2");
    ASSERT_NE(cmd.GetCmdLine(), nullptr);
    EXPECT_EQ(std::u16string(cmd.GetCmdLine()), u"-m 1 -q  -s 2");
}

TEST(BuilderTest, NullNameAddsNothing) {
    CCmdLine cmd;
    // A null name drops the whole call, value included, while a null value adds only the name.
    cmd.AddParam(nullptr, u"value");
    EXPECT_EQ(cmd.GetCmdLine(), nullptr);
    cmd.AddParam(u"-e", nullptr);
    cmd.AddParam(nullptr, u"value");
    EXPECT_EQ(std::u16string(cmd.GetCmdLine()), u"-e");
}

// Growth at every size around the step boundaries: the result always equals the plain
// concatenation, and the sanitizers see no write outside the buffer.
TEST(BuilderTest, GrowsAcrossBoundaries) {
    // Up to 12 params with names of 1 to 30 characters and values of 0 to 44 move the total length
    // across many buffer sizes; the fixed seed makes the rounds repeatable.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        CCmdLine cmd;
        std::u16string expected;
        const int params = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < params; ++i) {
            const std::u16string name(1 + rng() % 30, u'n');
            const bool withValue = rng() % 3 != 0;
            const std::u16string value(rng() % 45, u'v');
            cmd.AddParam(name.c_str(), withValue ? value.c_str() : nullptr);
            // This mirrors AddParam's layout: one blank between params and one between a name and
            // its value.
            if (!expected.empty()) expected += u' ';
            expected += name;
            if (withValue) expected += u' ' + value;
        }
        ASSERT_EQ(std::u16string(cmd.GetCmdLine()), expected) << "round " << round;
    }
}

// A built line with quoted values splits back into its words.
TEST(BuilderTest, BuiltLineSplitsBack) {
    CCmdLine builder;
    // AddParam copies a value as given, so a value that needs quoting must carry its own quotes.
    builder.AddParam(u"-m", u"\"C:\\game dir\\client.exe\"");
    builder.AddParam(u"-e", u"\"x\"");
    builder.AddParam(u"-s", nullptr);
    // Flag 0 makes -m an ordinary word, so it is split like the rest.
    EXPECT_EQ(SplitWords(builder.GetCmdLine(), 0),
              (Words{u"-m", u"C:\\game dir\\client.exe", u"-e", u"x", u"-s"}));
}

}  // namespace
