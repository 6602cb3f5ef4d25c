// Backslash escapes: decoding, the one-byte limit of octal escapes, bounds, and
// round trips through VdrEscape.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vdr/textutil.h"

namespace {

// Runs VdrUnescape into a buffer with 8 spare bytes filled with '#', so any write at or past index
// n changes a guard byte and fails the loop below. The string is built from the reported count
// rather than read as a C string, so decoded control bytes come back exactly.
std::string Unescape(const std::string& text, size_t n) {
    std::vector<char> out(n + 8, '#');
    const size_t written = VdrUnescape(out.data(), text.c_str(), n);
    // The reported count may never exceed n, the output limit given to the call.
    EXPECT_LE(written, n);
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "wrote past n at " << i;
    return std::string(out.data(), written);
}

// Each row gives the escaped text, the output limit n and the expected bytes. Octal escapes take
// at most three digits, and only while the value still fits a byte: "\1234" reads \123 (83, 'S')
// and then '4', and "\777" reads \77 (63, '?') and then '7'. A backslash before a non-octal
// character, or at the end, is copied unchanged. The small-n rows check that output is cut at n
// even in the middle of the text.
TEST(Unescape, Table) {
    const struct {
        const char* text;
        size_t n;
        std::string expected;
    } cases[] = {
        {"\\101", 16, "A"},
        {"\\101\\0xyz", 16, "A"},  // an escaped NUL ends the text
        {"ab\\00cd", 16, "ab"},
        {"ab\\000cd", 16, "ab"},
        {"a\\\\b", 16, "a\\b"},
        {"a\\qb", 16, "a\\qb"},
        {"a\\8", 16, "a\\8"},
        {"\\7", 16, "\x07"},
        {"\\12x", 16, "\nx"},
        {"\\1234", 16, "S4"},   // three digits at most
        {"\\377", 16, "\xFF"},  // the largest byte
        {"\\3777", 16,
         "\xFF"
         "7"},                // the fourth digit is text
        {"\\400", 16, " 0"},  // \40 is a byte, \400 is not
        {"\\777", 16, "?7"},
        {"\\1\\2", 16, "\x01\x02"},
        {"ab\\", 16, "ab\\"},  // a trailing backslash stays
        {"\\\\101", 16, "\\101"},
        {"abcdef", 3, "abc"},
        {"\\101\\102", 1, "A"},
        {"a\\\\b", 2, "a\\"},
        {"", 4, ""},
        {"abc", 0, ""},
    };
    // SCOPED_TRACE names the failing row's input in any message from the helper's checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Unescape(c.text, c.n), c.expected);
    }
}

// A null output or a null input gives zero bytes written, and nothing is stored through the output
// pointer.
TEST(Unescape, NullArguments) {
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(VdrUnescape(nullptr, "abc", 3), 0u);
    EXPECT_EQ(VdrUnescape(out, nullptr, 3), 0u);
    EXPECT_EQ(out[0], '#');
}

// Escaping doubles a backslash and turns control bytes and 0x7F into three-digit octal, while
// bytes from 0x80 up are copied as they are. The last column is compared both as text and as the
// reported length.
TEST(Escape, Table) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"tab\there", "tab\\011here"},
        {"\n\x7F\x1F", "\\012\\177\\037"},
        {"\xB2\xE2\xCA\xD4", "\xB2\xE2\xCA\xD4"},  // GBK stays readable
        {"\x01"
         "7",
         "\\0017"},  // always three digits
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        // Preset to 99 so a call that never stores the length would fail the length check.
        size_t written = 99;
        // A status of 0 means the whole text was escaped.
        EXPECT_EQ(VdrEscape(out, sizeof out, c.text, &written), 0);
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(written, std::string(c.expected).size());
    }
}

TEST(Escape, ShortOutputKeepsWholeEscapes) {
    char out[8];
    size_t written = 0;
    // "ab" and "\\" fit (4 + NUL); "\011" would need 4 more.
    EXPECT_EQ(VdrEscape(out, 6, "ab\\\tc", &written), kVdrErrOutputShort);
    EXPECT_STREQ(out, "ab\\\\");
    EXPECT_EQ(written, 4u);
    // A capacity of 1 holds only the terminating NUL, so even one plain character is too much, and
    // the output is still terminated.
    EXPECT_EQ(VdrEscape(out, 1, "a", &written), kVdrErrOutputShort);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(VdrEscape(out, 2, "a", &written), 0);
    EXPECT_STREQ(out, "a");
    // Zero capacity counts as a bad argument, not a short output.
    EXPECT_EQ(VdrEscape(out, 0, "a", &written), kVdrErrBadArgument);
    // A null written pointer is accepted elsewhere, so the error here comes from the null output.
    EXPECT_EQ(VdrEscape(nullptr, 8, "a", nullptr), kVdrErrBadArgument);
    EXPECT_EQ(VdrEscape(out, 8, nullptr, nullptr), kVdrErrBadArgument);
}

TEST(Escape, RoundTripsThroughUnescape) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> length(0, 40);
    // Bytes weighted towards the ones escapes are about.
    const std::string specials = "\\0123456789\x01\x1F\x7F\n\t\xFF\x80 x";
    // pick spans twice the size of the special set, so about half the draws (k below the size)
    // take a special byte and the rest take any byte from 1 to 255. Zero is never drawn because
    // the text is handled as a C string.
    std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(specials.size()));
    std::uniform_int_distribution<int> any(1, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int i = length(random); i > 0; --i) {
            const int k = pick(random);
            text += k < static_cast<int>(specials.size()) ? specials[k]
                                                          : static_cast<char>(any(random));
        }
        // Each byte grows to at most four characters (a three-digit octal escape), so four times
        // the length plus the NUL is always enough.
        std::vector<char> escaped(4 * text.size() + 1);
        size_t written = 0;
        ASSERT_EQ(VdrEscape(escaped.data(), escaped.size(), text.c_str(), &written), 0);
        // With the limit set to the original length, unescaping must give back exactly the text
        // that was escaped.
        ASSERT_EQ(Unescape(escaped.data(), text.size()), text);
        // An exactly sized buffer is enough too.
        std::vector<char> tight(written + 1);
        // A null written pointer is allowed here, and the result must match the larger buffer's
        // output byte for byte.
        ASSERT_EQ(VdrEscape(tight.data(), tight.size(), text.c_str(), nullptr), 0);
        ASSERT_EQ(std::string(tight.data()), std::string(escaped.data()));
    }
}

}  // namespace
