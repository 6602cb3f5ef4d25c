// UTF-16 string operations and the case rules.
#include "plat/text.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

// Tests plat's UTF-16 helpers: lengths in code units, ordinal and case-insensitive comparison
// driven by a table, the one-unit case mapping checked against glibc, copying, searching, and
// number parsing with strtol-style end pointers and errno. Null pointers give a length of 0, sort
// below the empty string and parse as 0. Each table test runs every row through several functions
// and uses SCOPED_TRACE to name a failing row by its index.
TEST(PlatTextTest, Lengths) {
    EXPECT_EQ(plat::StrLen(u"abc"), 3u);
    EXPECT_EQ(plat::StrLen(u""), 0u);
    EXPECT_EQ(plat::StrLen(nullptr), 0u);
    EXPECT_EQ(plat::StrLen(u"a😀"), 3u);  // code units
    EXPECT_EQ(plat::StrNLen(u"abcdef", 4), 4u);
    EXPECT_EQ(plat::StrNLen(u"ab", 4), 2u);
    EXPECT_EQ(plat::StrNLen(nullptr, 4), 0u);
}

// Expected signs for one pair; the test also checks the swapped pair gives the negated signs.
struct CompareCase {
    const char16_t* a;
    const char16_t* b;
    int ordinal;      // sign of StrCmp
    int insensitive;  // sign of StrCmpI
};

// Signs by the rules in text.h: ordinal by code unit; case-insensitive after lower-casing.
const CompareCase kCompareCases[] = {
    {u"abc", u"abc", 0, 0},
    {u"abc", u"ABC", 1, 0},
    {u"abc", u"abd", -1, -1},
    {u"ab", u"abc", -1, -1},
    {u"", u"", 0, 0},
    {u"JOHN_HENRY", u"JOHNSTON", 1, -1},  // once lower-cased, "_" (0x5F) sorts before "s"
    {u"_", u"A", 1, -1},
    {u"Zürich", u"ZÜRICH", 1, 0},            // Latin-1
    {u"ÿ", u"Ÿ", -1, 0},                     // U+00FF / U+0178
    {u"ΣΟΦΙΑ", u"σοφια", -1, 0},             // Greek
    {u"σ", u"ς", 1, 1},                      // final sigma is its own letter
    {u"МОСКВА Ё", u"москва ё", -1, 0},       // Cyrillic
    {u"ＡＢＣ", u"ａｂｃ", -1, 0},           // full-width forms
    {u"Ⅻ", u"ⅻ", -1, 0},                     // Roman numerals
    {u"Ⓐ", u"ⓐ", -1, 0},                     // circled letters
    {u"Straße", u"STRASSE", 1, 1},           // no multi-unit mapping
    {u"K", u"\u212A", -1, 0},                // Kelvin sign lower-cases to "k"
    {u"\U00010400", u"\U00010428", -1, -1},  // outside the BMP: unchanged
    {u"\uE000", u"\U00010000", 1, 1},        // surrogates sort below U+E000
    {u"中文", u"中文", 0, 0},
};

TEST(PlatTextTest, CompareTable) {
    for (const CompareCase& c : kCompareCases) {
        // The row's index, found by pointer difference from the table's start.
        SCOPED_TRACE(testing::Message() << "case " << (&c - kCompareCases));
        EXPECT_EQ(plat::StrCmp(c.a, c.b), c.ordinal);
        EXPECT_EQ(plat::StrCmp(c.b, c.a), -c.ordinal);
        EXPECT_EQ(plat::StrCmpI(c.a, c.b), c.insensitive);
        EXPECT_EQ(plat::StrCmpI(c.b, c.a), -c.insensitive);
        EXPECT_EQ(plat::Compare(c.a, c.b), c.ordinal);
        EXPECT_EQ(plat::CompareI(c.a, c.b), c.insensitive);
        // EqualsI must agree exactly with CompareI returning 0.
        EXPECT_EQ(plat::EqualsI(c.a, c.b), c.insensitive == 0);
    }
}

TEST(PlatTextTest, CompareNullsAndPrefixes) {
    EXPECT_EQ(plat::StrCmp(nullptr, nullptr), 0);
    // Null sorts below the empty string rather than equal to it.
    EXPECT_EQ(plat::StrCmp(nullptr, u""), -1);
    EXPECT_EQ(plat::StrCmpI(u"", nullptr), 1);
    EXPECT_EQ(plat::StrNCmp(u"abcX", u"abcY", 3), 0);
    EXPECT_EQ(plat::StrNCmp(u"abcX", u"abcY", 4), -1);
    EXPECT_EQ(plat::StrNCmpI(u"ABCx", u"abcy", 3), 0);
    // ab is a prefix of ABC once case is ignored, so the shorter sorts first even though n exceeds
    // both lengths.
    EXPECT_EQ(plat::StrNCmpI(u"ab", u"ABC", 5), -1);
    // A count of 0 compares nothing, so a null side gives 0.
    EXPECT_EQ(plat::StrNCmp(nullptr, u"a", 0), 0);
    EXPECT_TRUE(plat::StartsWithI(u"Config\\Prompt.INI", u"CONFIG\\"));
    EXPECT_TRUE(plat::EndsWithI(u"Config\\Prompt.INI", u".ini"));
    // A suffix longer than the string never matches.
    EXPECT_FALSE(plat::EndsWithI(u"ini", u".ini"));
}

// The case table against glibc's own Unicode tables (C.UTF-8), an independent source, on
// every BMP code unit.
TEST(PlatTextTest, CaseMappingAgreesWithGlibcOnTheWholeBmp) {
    // A separate locale object leaves the process's global locale as it is.
    locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!loc) GTEST_SKIP() << "no C.UTF-8 locale";
    int differences = 0;
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        // Surrogate code units have no case and are skipped.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::uint32_t lower = towlower_l(static_cast<wint_t>(c), loc);
        std::uint32_t upper = towupper_l(static_cast<wint_t>(c), loc);
        // Every difference is counted but only the first 10 are reported, so a wholesale mismatch
        // does not flood the output.
        if ((lower != plat::CharLower(static_cast<char16_t>(c)) ||
             upper != plat::CharUpper(static_cast<char16_t>(c))) &&
            ++differences <= 10) {
            ADD_FAILURE() << std::hex << "U+" << c << ": glibc " << lower << "/" << upper;
        }
    }
    freelocale(loc);
    EXPECT_EQ(differences, 0);
}

TEST(PlatTextTest, CaseMappingExamples) {
    EXPECT_EQ(plat::CharLower(u'A'), u'a');
    EXPECT_EQ(plat::CharLower(u'À'), u'à');
    EXPECT_EQ(plat::CharLower(u'Ω'), u'ω');
    EXPECT_EQ(plat::CharLower(u'Д'), u'д');
    EXPECT_EQ(plat::CharLower(u'Ａ'), u'ａ');
    // İ maps to a plain i, one unit, without the combining dot a full mapping would add.
    EXPECT_EQ(plat::CharLower(u'İ'), u'i');
    EXPECT_EQ(plat::CharLower(u'ß'), u'ß');
    EXPECT_EQ(plat::CharLower(u'中'), u'中');
    // A lone surrogate unit comes back unchanged.
    EXPECT_EQ(plat::CharLower(0xD801), 0xD801);
    EXPECT_EQ(plat::CharUpper(u'ÿ'), u'Ÿ');
    // ß has no one-unit capital, so it stays as it is.
    EXPECT_EQ(plat::CharUpper(u'ß'), u'ß');
    EXPECT_EQ(plat::CharUpper(u'ᾳ'), u'ᾼ');  // simple mapping, not "ΑΙ"

    char16_t s[] = u"Hello ÀÉÎ ΣΑΣ ЖЁ Ａ😀";
    // StrLower works in place and returns its argument; the emoji's surrogate pair is left alone.
    EXPECT_EQ(plat::StrLower(s), s);
    EXPECT_EQ(std::u16string(s), u"hello àéî σασ жё ａ😀");
    // ToUpper returns a new string, so s keeps its lower case.
    EXPECT_EQ(plat::ToUpper(s), u"HELLO ÀÉÎ ΣΑΣ ЖЁ Ａ😀");
    EXPECT_EQ(plat::StrLower(nullptr), nullptr);
}

TEST(PlatTextTest, CopyFamily) {
    char16_t buf[6];
    std::fill(std::begin(buf), std::end(buf), u'#');
    // A count of 4 lets StrCopyN write at most 3 characters and a terminator, so buf[4] keeps its
    // #.
    EXPECT_EQ(plat::StrCopyN(buf, 4, u"abcdef"), buf);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(buf[4], u'#');
    // A null source gives an empty string.
    plat::StrCopyN(buf, 6, nullptr);
    EXPECT_EQ(buf[0], u'\0');
    buf[0] = u'x';
    // With no room for even a terminator nothing is written.
    plat::StrCopyN(buf, 0, u"abc");  // writes nothing
    EXPECT_EQ(buf[0], u'x');

    std::fill(std::begin(buf), std::end(buf), u'#');
    // Like strncpy: exactly n units are written, the shorter source padded with NULs, and buf[5]
    // stays #.
    plat::StrNCopy(buf, u"ab", 5);  // pads with NULs
    EXPECT_EQ(std::u16string(buf, 5), std::u16string(u"ab\0\0\0", 5));
    EXPECT_EQ(buf[5], u'#');
    // The source fills all 3 units, so buf[3] is only NUL from the earlier padding.
    plat::StrNCopy(buf, u"abcdef", 3);  // no terminator
    EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"abc\0", 4));

    char16_t cat[8] = u"ab";
    // At most 3 units, cde, are appended, then a terminator.
    plat::StrNCat(cat, u"cdefgh", 3);
    EXPECT_EQ(std::u16string(cat), u"abcde");
}

TEST(PlatTextTest, SearchFamily) {
    const char16_t* s = u"path\\to/file.ini";
    EXPECT_EQ(plat::StrChr(s, u'\\'), s + 4);
    // The terminator itself is found, at index 16.
    EXPECT_EQ(plat::StrChr(s, u'\0'), s + 16);
    EXPECT_EQ(plat::StrChr(s, u'#'), nullptr);
    // The last i is the final letter of ini, index 15.
    EXPECT_EQ(plat::StrRChr(s, u'i'), s + 15);
    EXPECT_EQ(plat::StrRChr(s, u'#'), nullptr);
    EXPECT_EQ(plat::StrStr(s, u"file"), s + 8);
    EXPECT_EQ(plat::StrStr(s, u""), s);
    EXPECT_EQ(plat::StrStr(s, u"FILE"), nullptr);
    EXPECT_EQ(plat::StrStrI(s, u"FILE.INI"), s + 8);
    EXPECT_EQ(plat::StrPBrk(s, u"/\\"), s + 4);
    EXPECT_EQ(plat::StrPBrk(s, u"#"), nullptr);
    EXPECT_EQ(plat::StrSpn(u"  \tx", u" \t"), 3u);
    EXPECT_EQ(plat::StrCSpn(u"key=value", u"="), 3u);
    // The third argument is the start index: from 2 the first match, with case ignored, is the x
    // at 3.
    EXPECT_EQ(plat::FindI(u"aXbxc", u"X", 2), 3u);
    EXPECT_EQ(plat::FindI(u"abc", u"abcd"), std::u16string_view::npos);
    EXPECT_EQ(plat::FindI(u"_vfs _VFSLIST", u"_VfsList"), 5u);  // a first-character match alone is no match
    EXPECT_EQ(plat::FindI(u"ÄÖx", u"äöX"), 0u);
    // An empty needle matches at any start up to the length, 3, but not beyond it.
    EXPECT_EQ(plat::FindI(u"abc", u"", 3), 3u);
    EXPECT_EQ(plat::FindI(u"abc", u"", 4), std::u16string_view::npos);

    char16_t writable[] = u"a=b";
    *plat::StrChr(writable, u'=') = u'\0';
    EXPECT_EQ(std::u16string(writable), u"a");
}

struct NumberCase {
    const char16_t* text;
    int base;
    // Held as int64 so the expected INT32_MIN can be written as a plain literal.
    std::int64_t int32;  // StrToInt32
    std::uint32_t uint32;
    std::size_t used;  // units consumed
    bool range_error;  // for the 32-bit signed parse
};

// Parsing follows strtol: leading spaces and a sign are taken, base 0 picks hex after 0x and octal
// after 0, and when nothing parses the end stays at the start. Out-of-range signed values clamp to
// INT32_MAX or INT32_MIN with ERANGE; the unsigned parse negates after converting, so -42 gives
// 2^32 - 42 = 4294967254 and -2147483649 gives 2147483647.
const NumberCase kNumberCases[] = {
    {u"123", 10, 123, 123, 3, false},
    {u"  -42xyz", 10, -42, 4294967254u, 5, false},
    {u"+7", 10, 7, 7, 2, false},
    {u"0x2000009", 16, 0x2000009, 0x2000009, 9, false},
    {u"0x2000009", 0, 0x2000009, 0x2000009, 9, false},
    {u"2000009", 16, 0x2000009, 0x2000009, 7, false},
    {u"0755", 0, 493, 493, 4, false},
    {u"0x", 16, 0, 0, 1, false},  // only the "0" is a number
    {u"ffFF", 16, 65535, 65535, 4, false},
    {u"2147483647", 10, 2147483647, 2147483647u, 10, false},
    {u"2147483648", 10, 2147483647, 2147483648u, 10, true},
    {u"-2147483648", 10, -2147483648LL, 2147483648u, 11, false},
    {u"-2147483649", 10, -2147483648LL, 2147483647u, 11, true},
    {u"99999999999999999999999", 10, 2147483647, 4294967295u, 23, true},
    {u"", 10, 0, 0, 0, false},
    {u"  -", 10, 0, 0, 0, false},
    {u"abc", 10, 0, 0, 0, false},
    {u"12", 1, 0, 0, 0, false},  // bad base
};

TEST(PlatTextTest, NumberTable) {
    for (const NumberCase& c : kNumberCases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - kNumberCases));
        const char16_t* end = nullptr;
        // Cleared so only this parse can set ERANGE.
        errno = 0;
        EXPECT_EQ(plat::StrToInt32(c.text, &end, c.base), c.int32);
        EXPECT_EQ(errno == ERANGE, c.range_error);
        // end is set even when nothing parses; it then points at the text itself.
        EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.used);
        EXPECT_EQ(plat::StrToUInt32(c.text, nullptr, c.base), c.uint32);
    }
    errno = 0;
    EXPECT_EQ(plat::StrToInt64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(plat::StrToInt64(u"9223372036854775808", nullptr, 10), INT64_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(plat::StrToUInt64(u"18446744073709551615", nullptr, 10), UINT64_MAX);
    // -1 parsed as unsigned wraps to UINT64_MAX, as strtoull does.
    EXPECT_EQ(plat::StrToUInt64(u"-1", nullptr, 10), UINT64_MAX);
    EXPECT_EQ(plat::StrToInt(u" 12ab"), 12);
    EXPECT_EQ(plat::StrToInt(nullptr), 0);
}

TEST(PlatTextTest, AsciiLiteral) {
    EXPECT_EQ(plat::AsciiToUtf16("config\\a.ini"), u"config\\a.ini");
    // A byte above 0x7F is not ASCII and becomes U+FFFD.
    EXPECT_EQ(plat::AsciiToUtf16("\xe4"), u"\uFFFD");
}

}  // namespace
