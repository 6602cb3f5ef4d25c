// Decimal, hexadecimal, UTF-8 and ANSI conversions at their edges.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "framework/hex_text.h"
#include "framework/narrow_text.h"
#include "framework/number_text.h"
#include "plat/codepage.h"

namespace {

// Both conversions must agree on every row. Spaces are trimmed before the 127-character limit is
// applied, and out-of-range values saturate.
TEST(StringToLong, Table) {
    struct Row {
        std::u16string text;
        std::int32_t value;
    };
    const std::vector<Row> rows = {
        {u" 42 ", 42},
        {u"-17", -17},
        {u"+8", 8},
        {u"12abc", 12},
        {u"abc", 0},
        {u"", 0},
        {u"\t5", 5},  // the tab is not trimmed, but the conversion skips it
        {u"2147483647", INT32_MAX},
        {u"2147483648", INT32_MAX},  // saturates, as the C run time does
        {u"-2147483649", INT32_MIN},
        {std::u16string(126, u'0') + u"7", 7},            // 127 characters: fits
        {std::u16string(127, u'0') + u"7", 0},            // 128: does not
        {u"  " + std::u16string(126, u'0') + u"9  ", 9},  // counted after trimming
    };
    for (const Row& row : rows) {
        // The trace shows the row's index, so a failure names the row that caused it.
        SCOPED_TRACE(&row - rows.data());
        EXPECT_EQ(StringToLong(row.text.c_str()), row.value);
        EXPECT_EQ(StringToInt(row.text.c_str()), row.value);
    }
    EXPECT_EQ(StringToLong(nullptr), 0);
}

TEST(IntToString, FitsOrUntouched) {
    std::array<char16_t, 16> out;
    out.fill(u'#');
    // The size counts the terminator: "-2147483648" is 11 characters plus 1 = 12 and fits, while
    // 11 fails and leaves out untouched.
    EXPECT_EQ(IntToString(INT_MIN, out.data(), 12), 1);
    EXPECT_EQ(std::u16string(out.data()), u"-2147483648");
    out.fill(u'#');
    EXPECT_EQ(IntToString(INT_MIN, out.data(), 11), 0);
    EXPECT_EQ(out[0], u'#');
    // UINT_MAX has 10 digits, so it needs a size of 11; a size of 10 writes nothing.
    EXPECT_EQ(UIntToString(UINT_MAX, out.data(), 11), 1);
    EXPECT_EQ(std::u16string(out.data()), u"4294967295");
    out.fill(u'#');
    EXPECT_EQ(UIntToString(UINT_MAX, out.data(), 10), 0);
    EXPECT_EQ(out[0], u'#');
    EXPECT_EQ(IntToString(0, out.data(), 2), 1);
    EXPECT_EQ(std::u16string(out.data()), u"0");
    EXPECT_EQ(IntToString(5, nullptr, 2), 0);
}

TEST(HexStringToInt, Table) {
    EXPECT_EQ(HexStringToInt(u"0x1A"), 26);
    EXPECT_EQ(HexStringToInt(u"1a"), 26);
    // In "120x5" only the digits after the embedded prefix count, giving 5. In "a0X10" the capital
    // prefix works the same way, giving 0x10 = 16.
    EXPECT_EQ(HexStringToInt(u"120x5"), 5);  // starts after the embedded "0x"
    EXPECT_EQ(HexStringToInt(u"0XfF"), 255);
    EXPECT_EQ(HexStringToInt(u"a0X10"), 16);
    EXPECT_EQ(HexStringToInt(u"0X20x3"), 3);    // a "0x" anywhere wins over an earlier "0X"
    EXPECT_EQ(HexStringToInt(u"g1 h2"), 0x12);  // other characters are skipped
    EXPECT_EQ(HexStringToInt(u"7FFFFFFF"), INT_MAX);
    // Results are 32 bits: FFFFFFFF reads as -1, and nine digits wrap, so 100000001 gives 1.
    EXPECT_EQ(HexStringToInt(u"FFFFFFFF"), -1);
    EXPECT_EQ(HexStringToInt(u"100000001"), 1);  // wraps modulo 2^32
    EXPECT_EQ(HexStringToInt(u""), 0);
    EXPECT_EQ(HexStringToInt(nullptr), 0);
}

TEST(HexString2BinaryData, Table) {
    struct Row {
        const char16_t* text;
        int length;
        int result;
        std::vector<unsigned char> bytes;  // the first `length` bytes afterwards
    };
    // length is the output size in bytes. The text may have at most 2 × length characters with the
    // prefix counted: "0x01AB" is 6, which fails for 2 bytes (limit 4) but fits 3 (limit 6).
    // Output bytes left over are zeroed.
    const std::vector<Row> rows = {
        {u"01AB", 2, 1, {0x01, 0xAB}},
        {u"01ab", 2, 1, {0x01, 0xAB}},
        {u"0x01AB", 3, 1, {0x01, 0xAB, 0x00}},
        {u"0x01AB", 2, 0, {0xEE, 0xEE}},  // prefix counted: 6 characters > 4, untouched
        {u"ABC", 2, 1, {0xAB, 0xC0}},     // an odd last digit is the high nibble
        {u"01G2", 2, 0, {0x01, 0x00}},    // stops at "G", the bytes read stay
        {u"", 2, 1, {0x00, 0x00}},
        {u"0x", 1, 1, {0x00}},
        {u"01AB", 1, 0, {0xEE}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows.data());
        std::array<unsigned char, 8> out;
        out.fill(0xEE);
        EXPECT_EQ(HexString2BinaryData(row.text, out.data(), row.length), row.result);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + row.length), row.bytes);
        // Nothing is written past length bytes, even when the call succeeds.
        EXPECT_EQ(out[static_cast<std::size_t>(row.length)], 0xEE);  // nothing beyond
    }
    unsigned char byte = 0xEE;
    EXPECT_EQ(HexString2BinaryData(nullptr, &byte, 1), 0);
    EXPECT_EQ(HexString2BinaryData(u"01", nullptr, 1), 0);
    // A null text, a null output or a negative length writes nothing and gives 0.
    EXPECT_EQ(HexString2BinaryData(u"01", &byte, -1), 0);
    EXPECT_EQ(byte, 0xEE);
}

TEST(BinaryData2HexString, Table) {
    const unsigned char data[] = {0x01, 0xAB, 0xFF, 0x00};
    std::array<char16_t, 16> out;
    out.fill(u'#');
    // Two bytes need 4 digits plus a terminator, so size 5 works and size 4 fails with out
    // untouched.
    EXPECT_EQ(BinaryData2HexString(data, 2, out.data(), 5), 1);
    EXPECT_EQ(std::u16string(out.data()), u"01AB");
    out.fill(u'#');
    EXPECT_EQ(BinaryData2HexString(data, 2, out.data(), 4), 0);
    EXPECT_EQ(out[0], u'#');
    EXPECT_EQ(BinaryData2HexString(data, 4, out.data(), 16), 1);
    EXPECT_EQ(std::u16string(out.data()), u"01ABFF00");
    // Zero bytes with room for only the terminator succeeds and gives an empty string.
    EXPECT_EQ(BinaryData2HexString(data, 0, out.data(), 1), 1);
    EXPECT_EQ(std::u16string(out.data()), u"");
    EXPECT_EQ(BinaryData2HexString(nullptr, 1, out.data(), 16), 0);
    EXPECT_EQ(BinaryData2HexString(data, -1, out.data(), 16), 0);
}

TEST(WideToUtf8, Table) {
    struct Row {
        std::u16string text;
        int size;
        int result;
        std::string bytes;  // what out holds; "#" means untouched
    };
    // The result counts the bytes written without the terminator: 1 + 2 + 3 = 6 needs size 7. With
    // size 6 the output is cut to empty; with size 3, no more than the text's 3 units, nothing is
    // written.
    const std::vector<Row> rows = {
        {u"a\u00e9\u4e2d", 7, 6, "a\xC3\xA9\xE4\xB8\xAD"},
        {u"a\u00e9\u4e2d", 6, 0, ""},  // the bytes do not fit with their terminator
        {u"a\u00e9\u4e2d", 3, 0, "#"},  // the text has size characters
        {u"\U0001F600", 5, 4, "\xF0\x9F\x98\x80"},
        {std::u16string(1, u'\xD800') + u"x", 8, 4, "\xEF\xBF\xBDx"},  // lone surrogate
        {u"", 1, 0, ""},
        {u"abc", 0, 0, "#"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows.data());
        std::array<char, 16> out;
        out.fill('#');
        // out[1] is set to '\0' so an untouched buffer reads as "#".
        out[1] = '\0';
        EXPECT_EQ(WideToUtf8(row.text.c_str(), out.data(), row.size), row.result);
        EXPECT_EQ(std::string(out.data()), row.bytes);
    }
    char out[4] = "##";
    EXPECT_EQ(WideToUtf8(nullptr, out, 4), 0);
    EXPECT_EQ(WideToUtf8(u"a", nullptr, 4), 0);
    EXPECT_EQ(std::string(out), "##");
}

TEST(AtlW2AHelper, AnsiCodePageAndItsEdges) {
    // The expected bytes below hold only under this code page, so the test stops if the code page
    // differs.
    ASSERT_EQ(plat::GetACP(), 936u);
    std::array<char, 8> dst;
    dst.fill('#');
    // 中文 in GBK.
    EXPECT_EQ(AtlW2AHelper(dst.data(), u"\u4e2d\u6587", 5), dst.data());
    EXPECT_EQ(std::string(dst.data()), "\xD6\xD0\xCE\xC4");

    // Too small: never a cut text; the partial bytes are wiped.
    dst.fill('#');
    // The 4 converted bytes leave no room for a terminator. The whole result is zeroed rather than
    // cut short, and dst[4] shows nothing is written past the size.
    EXPECT_EQ(AtlW2AHelper(dst.data(), u"\u4e2d\u6587", 4), dst.data());
    EXPECT_EQ(std::string(dst.data(), 4), std::string(4, '\0'));
    EXPECT_EQ(dst[4], '#');

    // A character GBK lacks becomes "?".
    EXPECT_EQ(std::string(AtlW2AHelper(dst.data(), u"a\U0001F600b", 8)), "a?b");
    // A null source gives an empty string, and a zero size leaves dst untouched but still returns
    // it.
    EXPECT_EQ(std::string(AtlW2AHelper(dst.data(), nullptr, 8)), "");
    dst.fill('#');
    EXPECT_EQ(AtlW2AHelper(dst.data(), u"a", 0), dst.data());
    EXPECT_EQ(dst[0], '#');
    // A null destination is returned as it is.
    EXPECT_EQ(AtlW2AHelper(nullptr, u"a", 4), nullptr);
}

}  // namespace
