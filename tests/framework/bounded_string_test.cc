// The bounded string and path functions as one table: each row is a call, its result, and
// what the destination holds afterwards (untouched, emptied, or a given text).

#include "framework/bounded_string.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/module_path.h"
#include "plat/path.h"
#include "temp_client.h"

namespace {

// Drives the bounded string, path, search and INI helpers, checking each call's return value and
// what it leaves in a 300-unit char16_t destination. Check fills that destination with '#', writes
// a short terminated sentinel text at its start, and runs the row's call on it. It then compares
// the result, and the buffer against the row's After kind. The fixture pins the executable
// directory to kExeDir in SetUp and resets it in TearDown, so path rows can predict joined paths.
// The GetModuleDir test outside the fixture sets and resets the directory itself.
constexpr int kBuf = 300;
using Buffer = std::array<char16_t, kBuf>;

// What the destination must hold after the call.
struct After {
    // kUntouched compares the whole buffer with a copy taken before the call. kEmptied checks only
    // the first unit, and kText compares up to the first terminator, so text is read only for
    // kText.
    enum Kind { kUntouched, kEmptied, kText } kind;
    std::u16string text;
};
// Shared values for rows that expect no text; Holds builds the kText case.
const After kUntouched{After::kUntouched, {}};
const After kEmptied{After::kEmptied, {}};
After Holds(std::u16string text) {
    return After{After::kText, std::move(text)};
}

// One table entry. name feeds SCOPED_TRACE so a failure names its row. call receives the
// destination and returns the tested function's result; rows about a null destination ignore the
// pointer they are given.
struct Row {
    const char* name;
    std::function<int(char16_t* dst)> call;
    int result;
    After after;
};

// Builds an n-unit run of c, used for sources sized just below or exactly at a capacity, such as
// 259 and 260.
std::u16string Repeat(char16_t c, int n) {
    return std::u16string(static_cast<size_t>(n), c);
}

// The executable's directory used by the path rows.
constexpr char16_t kExeDir[] = u"Z:\\kdrm\\client";
// Length of kExeDir without its terminator: "Z:" (2) plus "\kdrm" (5) plus "\client" (7) gives 14.
// The fit count in PathFunctions is built from it, so it must change together with kExeDir.
constexpr int kExeDirLen = 14;

class BoundedStringTable : public ::testing::Test {
protected:
    // ASSERT stops the test if the directory cannot be set, because every path row expects kExeDir
    // as its prefix.
    void SetUp() override { ASSERT_TRUE(plat::SetExecutableDirectory(kExeDir)); }
    // Reset so the directory set here does not carry into tests outside the fixture.
    void TearDown() override { plat::ResetExecutableDirectory(); }

    void Check(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // The '#' fill plus a terminated "sentinel" makes the destination start as a valid
            // 8-unit string. Appending calls see real text, and a write anywhere past the
            // terminator changes '#' units that the kUntouched comparison catches.
            Buffer dst;
            dst.fill(u'#');
            const std::u16string sentinel = u"sentinel";
            std::copy(sentinel.begin(), sentinel.end(), dst.begin());
            dst[sentinel.size()] = u'\0';
            // A full copy, so kUntouched detects writes anywhere in the 300 units, not just before
            // the first terminator.
            const Buffer before = dst;

            // The call runs before the switch, so both the result and the after-state are checked
            // for every row.
            EXPECT_EQ(row.call(dst.data()), row.result);
            switch (row.after.kind) {
                case After::kUntouched:
                    EXPECT_TRUE(dst == before) << "destination changed";
                    break;
                case After::kEmptied:
                    // Only a terminator at index 0 is required; the rest of the buffer may hold
                    // anything.
                    EXPECT_EQ(dst[0], u'\0');
                    break;
                case After::kText:
                    EXPECT_EQ(std::u16string(dst.data()), row.after.text);
                    break;
            }
        }
    }
};

// In this layer a copy needs room for its source plus the terminator. SafeStrNCopy with length 5
// into count 5 empties the destination and fails, while length 4 fits. A length of 0, a null
// source or a count of 0 leaves the sentinel untouched.
TEST_F(BoundedStringTable, SafeLayer) {
    // Nine units fit count 10 and return 0. Ten units need 11, so that row returns the same code
    // as count 0 and keeps the sentinel.
    const std::u16string nine = u"123456789";
    const std::u16string ten = u"1234567890";
    // Rows also fix the check order: count 0 with a null destination gives the count-0 code, not
    // the null code. SafeStrFormat writes at most min(destCount - 1, maxCount) units: destCount 4
    // gives "abc" and maxCount 2 gives "ab". A cut returns -1 but still leaves the cut text, while
    // a full fit returns the units written, as in 3 for "abc".
    Check({
        {"SafeStrCopy count 0", [](char16_t* d) { return SafeStrCopy(d, 0, u"a"); }, 34,
         kUntouched},
        {"SafeStrCopy count 0, null dst", [](char16_t*) { return SafeStrCopy(nullptr, 0, u"a"); },
         34, kUntouched},
        {"SafeStrCopy null source", [](char16_t* d) { return SafeStrCopy(d, 10, nullptr); }, 22,
         kUntouched},
        {"SafeStrCopy null dst", [](char16_t*) { return SafeStrCopy(nullptr, 10, u"a"); }, 22,
         kUntouched},
        {"SafeStrCopy negative count", [](char16_t* d) { return SafeStrCopy(d, -1, u"a"); }, 22,
         kUntouched},
        {"SafeStrCopy 9 into 10", [&](char16_t* d) { return SafeStrCopy(d, 10, nine.c_str()); }, 0,
         Holds(nine)},
        {"SafeStrCopy 10 into 10", [&](char16_t* d) { return SafeStrCopy(d, 10, ten.c_str()); }, 34,
         kUntouched},
        {"SafeStrCopy empty", [](char16_t* d) { return SafeStrCopy(d, 1, u""); }, 0, Holds(u"")},

        {"SafeStrNCopy 5 into 5", [](char16_t* d) { return SafeStrNCopy(d, 5, u"abcdef", 5); }, 22,
         kEmptied},
        {"SafeStrNCopy 4 into 5", [](char16_t* d) { return SafeStrNCopy(d, 5, u"abcdef", 4); }, 0,
         Holds(u"abcd")},
        {"SafeStrNCopy source ends first",
         [](char16_t* d) { return SafeStrNCopy(d, 10, u"ab", 6); }, 0, Holds(u"ab")},
        {"SafeStrNCopy length 0", [](char16_t* d) { return SafeStrNCopy(d, 5, u"abc", 0); }, 22,
         kUntouched},
        {"SafeStrNCopy null source", [](char16_t* d) { return SafeStrNCopy(d, 5, nullptr, 2); }, 22,
         kUntouched},
        {"SafeStrNCopy count 0", [](char16_t* d) { return SafeStrNCopy(d, 0, u"abc", 2); }, 22,
         kUntouched},

        {"SafeStrCat fits",
         [](char16_t* d) {
             // Seeds "ab" with a large count so the SafeStrCat count is the only limit; "abcd"
             // plus its terminator needs 5 units, so count 5 fits.
             SafeStrCopy(d, 10, u"ab");
             return SafeStrCat(d, 5, u"cd");
         },
         0, Holds(u"abcd")},
        {"SafeStrCat one too long",
         [](char16_t* d) {
             // Count 4 is one short of the 5 units "abcd" needs, so the call fails and "ab"
             // remains, unlike the SafeStrNCopy overflow row, which empties its destination.
             SafeStrCopy(d, 10, u"ab");
             return SafeStrCat(d, 4, u"cd");
         },
         34, Holds(u"ab")},
        {"SafeStrCat count 0", [](char16_t* d) { return SafeStrCat(d, 0, u"x"); }, 34, kUntouched},
        {"SafeStrCat null text", [](char16_t* d) { return SafeStrCat(d, 20, nullptr); }, 22,
         kUntouched},
        {"SafeStrCat destination without terminator",
         [](char16_t* d) { return SafeStrCat(d, 3, u"x"); }, 34, kUntouched},

        {"SafeStrFormat fits",
         [](char16_t* d) { return SafeStrFormat(d, 20, 19, u"%s-%d", u"ab", 42); }, 5,
         Holds(u"ab-42")},
        {"SafeStrFormat cut at destination",
         [](char16_t* d) { return SafeStrFormat(d, 4, 100, u"%s", u"abcdef"); }, -1, Holds(u"abc")},
        {"SafeStrFormat cut at maximum",
         [](char16_t* d) { return SafeStrFormat(d, 20, 2, u"%s", u"abcdef"); }, -1, Holds(u"ab")},
        {"SafeStrFormat exactly full",
         [](char16_t* d) { return SafeStrFormat(d, 4, 3, u"%s", u"abc"); }, 3, Holds(u"abc")},
        {"SafeStrFormat maximum 0", [](char16_t* d) { return SafeStrFormat(d, 20, 0, u"x"); }, -1,
         kUntouched},
        {"SafeStrFormat maximum -1", [](char16_t* d) { return SafeStrFormat(d, 20, -1, u"x"); }, -1,
         kUntouched},
        {"SafeStrFormat null format", [](char16_t* d) { return SafeStrFormat(d, 20, 10, nullptr); },
         -1, kUntouched},
        {"SafeStrFormat count 0", [](char16_t* d) { return SafeStrFormat(d, 0, 10, u"x"); }, -1,
         kUntouched},

        {"StringPrintf fits", [](char16_t* d) { return StringPrintf(d, 10, u"%d", 1234); }, 4,
         Holds(u"1234")},
        {"StringPrintf cut", [](char16_t* d) { return StringPrintf(d, 3, u"%d", 1234); }, -1,
         Holds(u"12")},
        {"StringPrintf count 0", [](char16_t* d) { return StringPrintf(d, 0, u"%d", 1); }, -1,
         kUntouched},
        {"StringPrintf null format", [](char16_t* d) { return StringPrintf(d, 5, nullptr); }, -1,
         kUntouched},

        {"SafeStrLower",
         [](char16_t* d) {
             // U+0416 is a Cyrillic capital whose lowercase is U+0436, so this row shows lowering
             // beyond ASCII. The four units plus a terminator fit capacity 5.
             SafeStrCopy(d, 10, u"AbC\u0416");
             return SafeStrLower(d, 5);
         },
         0, Holds(u"abc\u0436")},
        {"SafeStrLower capacity 0", [](char16_t* d) { return SafeStrLower(d, 0); }, 34, kUntouched},
        {"SafeStrLower null", [](char16_t*) { return SafeStrLower(nullptr, 5); }, 22, kUntouched},
        {"SafeStrLower text as long as capacity",
         [](char16_t* d) {
             // Three units in capacity 3 leave no room for the terminator, so SafeStrLower refuses
             // and the text stays upper case.
             SafeStrCopy(d, 10, u"ABC");
             return SafeStrLower(d, 3);
         },
         34, Holds(u"ABC")},
    });
}

// SafeStrVFormat takes a va_list; this front end lets the rows pass arguments.
int VFormatVia(char16_t* dst, int destCount, int maxCount, const char16_t* format, ...) {
    // va_start and va_end bracket the single SafeStrVFormat call, so the list is used once and
    // ended before the result is returned.
    va_list args;
    va_start(args, format);
    int result = SafeStrVFormat(dst, destCount, maxCount, format, args);
    va_end(args);
    return result;
}

// Here maxCount -1 means the whole buffer: destCount 6 allows 5 units, so "abcdefgh" becomes
// "abcde" and returns -1. maxCount 50 is limited to the same 5 units, while -2 is rejected without
// touching the destination. With count 1 only the terminator fits, so any text empties the buffer
// and reports -1.
TEST_F(BoundedStringTable, SafeStrVFormat) {
    Check({
        {"maximum -1 means the whole buffer",
         [](char16_t* d) { return VFormatVia(d, 6, -1, u"%s", u"abcdefgh"); }, -1, Holds(u"abcde")},
        {"maximum larger than the buffer",
         [](char16_t* d) { return VFormatVia(d, 6, 50, u"%s", u"abc"); }, 3, Holds(u"abc")},
        {"maximum -2", [](char16_t* d) { return VFormatVia(d, 6, -2, u"x"); }, -1, kUntouched},
        {"destination count 0", [](char16_t* d) { return VFormatVia(d, 0, -1, u"x"); }, -1,
         kUntouched},
        {"count 1 and some text", [](char16_t* d) { return VFormatVia(d, 1, -1, u"x"); }, -1,
         kEmptied},
    });
}

// The checked functions return 1 on success and 0 on failure. As in the safe layer, a source as
// long as the count, such as 260 into 260, fails and leaves the destination as it was.
TEST_F(BoundedStringTable, CheckedLayer) {
    // 259 is the longest source that count 260 holds with its terminator; 30 'z' units overflow
    // the count of 10 in the format rows.
    const std::u16string s259 = Repeat(u'x', 259);
    const std::u16string s260 = Repeat(u'y', 260);
    const std::u16string long30 = Repeat(u'z', 30);
    // StringFormat's third argument decides how a cut is reported: both cut rows leave 9 'z'
    // units, but 0 reports failure and 1 success. TrimBlanks drops leading and trailing spaces and
    // tabs and keeps the inner blank. When the trimmed text does not fit, as with "abc" in 3
    // units, or the source is null, it empties the destination and returns 0.
    Check({
        {"StringCopy 259 into 260", [&](char16_t* d) { return StringCopy(d, 260, s259.c_str()); },
         1, Holds(s259)},
        {"StringCopy 260 into 260", [&](char16_t* d) { return StringCopy(d, 260, s260.c_str()); },
         0, kUntouched},
        {"StringCopy null source", [](char16_t* d) { return StringCopy(d, 260, nullptr); }, 0,
         kUntouched},
        {"StringCopy count 0", [](char16_t* d) { return StringCopy(d, 0, u""); }, 0, kUntouched},

        {"StringNCopy 3 into 4", [](char16_t* d) { return StringNCopy(d, 4, u"abcdef", 3); }, 1,
         Holds(u"abc")},
        {"StringNCopy 4 into 4", [](char16_t* d) { return StringNCopy(d, 4, u"abcdef", 4); }, 0,
         kUntouched},
        {"StringNCopy length 0", [](char16_t* d) { return StringNCopy(d, 4, u"abc", 0); }, 0,
         kUntouched},
        {"StringNCopy source ends first", [](char16_t* d) { return StringNCopy(d, 10, u"ab", 5); },
         1, Holds(u"ab")},

        {"StringCat fits",
         [](char16_t* d) {
             // Seeds with a larger count; "abcd" plus its terminator needs 5 units, so StringCat
             // with count 5 succeeds.
             StringCopy(d, 10, u"ab");
             return StringCat(d, 5, u"cd");
         },
         1, Holds(u"abcd")},
        {"StringCat joined text as long as count",
         [](char16_t* d) {
             // Count 4 equals the joined length, leaving no room for the terminator, so the call
             // returns 0 and keeps "ab".
             StringCopy(d, 10, u"ab");
             return StringCat(d, 4, u"cd");
         },
         0, Holds(u"ab")},
        {"StringCat null", [](char16_t* d) { return StringCat(d, 4, nullptr); }, 0, kUntouched},

        {"StringFormat fits", [](char16_t* d) { return StringFormat(d, 10, 0, u"%s%d", u"a", 7); },
         1, Holds(u"a7")},
        {"StringFormat cut, truncation not allowed",
         [&](char16_t* d) { return StringFormat(d, 10, 0, u"%s", long30.c_str()); }, 0,
         Holds(Repeat(u'z', 9))},
        {"StringFormat cut, truncation allowed",
         [&](char16_t* d) { return StringFormat(d, 10, 1, u"%s", long30.c_str()); }, 1,
         Holds(Repeat(u'z', 9))},
        {"StringFormat null format", [](char16_t* d) { return StringFormat(d, 10, 1, nullptr); }, 0,
         kUntouched},
        {"StringFormat count 0", [](char16_t* d) { return StringFormat(d, 0, 1, u"x"); }, 0,
         kUntouched},

        {"TrimBlanks tab, a, blank, b, two spaces",
         [](char16_t* d) { return TrimBlanks(u"\ta b  ", d, 10); }, 1, Holds(u"a b")},
        {"TrimBlanks three spaces", [](char16_t* d) { return TrimBlanks(u"   ", d, 10); }, 1,
         kEmptied},
        {"TrimBlanks runs to the end", [](char16_t* d) { return TrimBlanks(u"  ab", d, 3); }, 1,
         Holds(u"ab")},
        {"TrimBlanks does not fit", [](char16_t* d) { return TrimBlanks(u" abc ", d, 3); }, 0,
         kEmptied},
        {"TrimBlanks null source", [](char16_t* d) { return TrimBlanks(nullptr, d, 3); }, 0,
         kEmptied},
    });
}

// Relative names are joined as kExeDir, a backslash and the name. When a joined path does not fit,
// the destination is emptied and the call returns 0.
TEST_F(BoundedStringTable, PathFunctions) {
    const std::u16string dir = kExeDir;
    // Count for a joined path of exactly count - 1 characters.
    const int fit = kExeDirLen + 1 + 5 + 1;
    // A drive-qualified path is returned as given. With count 5 it does not fit, and unlike the
    // relative case the destination is left untouched rather than emptied. A name starting with a
    // backslash is also kept as given.
    const std::u16string absolute = u"C:\\game\\x.ini";
    // fit is 14 + 1 + 5 + 1 = 21, and "Z:\kdrm\client\a.ini" is 20 units, so count 21 holds it
    // exactly and count 20 empties the destination.
    Check({
        {"JoinModuleDir count 1", [](char16_t* d) { return JoinModuleDir(u"a", d, 1); }, 0,
         kUntouched},
        {"JoinModuleDir null", [](char16_t* d) { return JoinModuleDir(nullptr, d, 100); }, 0,
         kUntouched},
        {"JoinModuleDir fits",
         [](char16_t* d) { return JoinModuleDir(u"config\\prompt.ini", d, 260); }, 1,
         Holds(dir + u"\\config\\prompt.ini")},
        {"JoinModuleDir exactly fits", [&](char16_t* d) { return JoinModuleDir(u"a.ini", d, fit); },
         1, Holds(dir + u"\\a.ini")},
        {"JoinModuleDir one too long",
         [&](char16_t* d) { return JoinModuleDir(u"a.ini", d, fit - 1); }, 0, kEmptied},

        {"ScalePath2AbsolutePath relative",
         [](char16_t* d) { return ScalePath2AbsolutePath(u"Vabel.ini", d, 260); }, 1,
         Holds(dir + u"\\Vabel.ini")},
        {"ScalePath2AbsolutePath relative too long",
         [&](char16_t* d) { return ScalePath2AbsolutePath(u"a.ini", d, fit - 1); }, 0, kEmptied},
        {"ScalePath2AbsolutePath absolute",
         [&](char16_t* d) { return ScalePath2AbsolutePath(absolute.c_str(), d, 260); }, 1,
         Holds(absolute)},
        {"ScalePath2AbsolutePath absolute too long",
         [&](char16_t* d) { return ScalePath2AbsolutePath(absolute.c_str(), d, 5); }, 0,
         kUntouched},
        {"ScalePath2AbsolutePath rooted",
         [](char16_t* d) { return ScalePath2AbsolutePath(u"\\x", d, 260); }, 1, Holds(u"\\x")},
    });
}

// GetModuleDir follows the latest directory set, not the first one read.
TEST(BoundedString, GetModuleDirFollowsTheExecutableDirectory) {
    ASSERT_TRUE(plat::SetExecutableDirectory(u"Z:\\one\\two"));
    EXPECT_EQ(std::u16string(GetModuleDir()), u"Z:\\one\\two");
    ASSERT_TRUE(plat::SetExecutableDirectory(u"Z:\\three"));
    EXPECT_EQ(std::u16string(GetModuleDir()), u"Z:\\three");
    // This test is outside the fixture, so it resets the directory itself.
    plat::ResetExecutableDirectory();
}

// IsRelativePath answers 0 for "C:\game", the drive-relative "C:game", the backslash-rooted
// "\game" and "a:b". "/game", the empty string and null all count as relative.
TEST(BoundedString, Predicates) {
    struct {
        const char16_t* path;
        int relative;
    } paths[] = {
        {u"C:\\game", 0}, {u"C:game", 0}, {u"\\game", 0}, {u"config\\a.ini", 1},
        {u"/game", 1},    {u"", 1},       {nullptr, 1},   {u"a:b", 0},
    };
    for (const auto& p : paths) {
        // The failure message narrows each char16_t to char only for display; a null path prints
        // "null".
        EXPECT_EQ(IsRelativePath(p.path), p.relative)
            << (p.path ? std::string(p.path, p.path + std::char_traits<char16_t>::length(p.path))
                       : "null");
    }

    // Only space and tab are blanks, not newline. IsBlankString treats null and empty as blank.
    EXPECT_EQ(IsBlankChar(u' '), 1);
    EXPECT_EQ(IsBlankChar(u'\t'), 1);
    EXPECT_EQ(IsBlankChar(u'\n'), 0);
    EXPECT_EQ(IsBlankChar(u'a'), 0);
    EXPECT_EQ(IsBlankString(nullptr), 1);
    EXPECT_EQ(IsBlankString(u""), 1);
    EXPECT_EQ(IsBlankString(u" \t "), 1);
    EXPECT_EQ(IsBlankString(u" x "), 0);

    // The test is strict: "abc" has length 3, which is below 4 but not below 3. Null answers 0.
    EXPECT_EQ(IsLengthBelow(u"abc", 4), 1);
    EXPECT_EQ(IsLengthBelow(u"abc", 3), 0);
    EXPECT_EQ(IsLengthBelow(nullptr, 3), 0);
}

TEST(BoundedString, Searches) {
    // Indices in "a\b/c\d/e" are a0 \1 b2 /3 c4 \5 d6 /7 e8, so the last backslash at 5 wins over
    // the '/' at 7. In "a/b/c", which has no backslash, the last '/' at 3 is found.
    const char16_t* text = u"a\\b/c\\d/e";
    EXPECT_EQ(FindLastSlash(text), text + 5);  // the last "\" even with a "/" after it
    const char16_t* forward = u"a/b/c";
    EXPECT_EQ(FindLastSlash(forward), forward + 3);
    EXPECT_EQ(FindLastSlash(u"abc"), nullptr);
    EXPECT_EQ(FindLastSlash(static_cast<const char16_t*>(nullptr)), nullptr);

    // In "one two one", "two" starts at 4, 'w' is at 5 and the last 'o' at 8. FindSubString
    // returns the first match, at 0 for "one".
    const char16_t* hay = u"one two one";
    EXPECT_EQ(FindSubString(hay, u"one"), hay);
    EXPECT_EQ(FindSubString(hay, u"two"), hay + 4);
    EXPECT_EQ(FindSubString(hay, u"One"), nullptr);  // case-sensitive
    EXPECT_EQ(FindSubString(hay, u"three"), nullptr);
    EXPECT_EQ(FindSubString(static_cast<const char16_t*>(nullptr), u"x"), nullptr);

    EXPECT_EQ(FindChar(hay, u'w'), hay + 5);
    EXPECT_EQ(FindChar(hay, u'z'), nullptr);
    EXPECT_EQ(FindLastChar(hay, u'o'), hay + 8);
    EXPECT_EQ(FindLastChar(hay, u'z'), nullptr);
}

// ReadIniValue against a real file beside the executable.
TEST(BoundedString, ReadIniValueTrimsTheProfileValue) {
    // The INI file is written through client.Host, and ReadIniValue is then given only the bare
    // file name.
    kdrm_test::TempClientRoot client(0, "kdrm_fw_ini", "");  // the folder itself
    ASSERT_TRUE(client.ok());
    {
        // Binary mode keeps the CRLF line ends as written. The inner scope closes the stream so
        // the file is complete before it is read.
        std::ofstream ini(client.Host("Vabel.ini"), std::ios::binary);
        // DLL's value has spaces and tabs around it, Empty has no value, and Quoted wraps its
        // text, with blanks inside, in double quotes.
        ini << "[361]\r\nDLL = \t VabFact.dll \t\r\nEmpty=\r\nQuoted=\" in quotes \"\r\n";
    }

    // Starts as "old" so each expectation shows the buffer was overwritten.
    char16_t value[64] = u"old";
    EXPECT_EQ(ReadIniValue(u"Vabel.ini", u"361", u"DLL", u"", value, 64), 1);
    EXPECT_EQ(std::u16string(value), u"VabFact.dll");
    // The file, section and key names match regardless of case.
    EXPECT_EQ(ReadIniValue(u"vabel.INI", u"361", u"dll", u"", value, 64), 1);
    EXPECT_EQ(std::u16string(value), u"VabFact.dll");
    // A missing key yields the default, trimmed the same way: "  0 " becomes "0".
    EXPECT_EQ(ReadIniValue(u"Vabel.ini", u"361", u"Missing", u"  0 ", value, 64), 1);
    EXPECT_EQ(std::u16string(value), u"0");
    // A key that is present but empty yields an empty value, not the default "x".
    EXPECT_EQ(ReadIniValue(u"Vabel.ini", u"361", u"Empty", u"x", value, 64), 1);
    EXPECT_EQ(std::u16string(value), u"");
    // The surrounding quotes and the blanks just inside them are removed: " in quotes " becomes
    // "in quotes".
    EXPECT_EQ(ReadIniValue(u"Vabel.ini", u"361", u"Quoted", u"", value, 64), 1);
    EXPECT_EQ(std::u16string(value), u"in quotes");
    // "VabFact.dll" is 11 units and cannot fit in 5, so the call returns 0 and empties the buffer.
    EXPECT_EQ(ReadIniValue(u"Vabel.ini", u"361", u"DLL", u"", value, 5), 0);  // does not fit
    EXPECT_EQ(value[0], u'\0');
}

}  // namespace
