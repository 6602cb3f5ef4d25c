// Trimming, bounded copies, file-name pieces, macro names and wide-text length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vdr/textutil.h"

namespace {

// Each row gives a source text, the capacity passed to VdrTrimCopy, the text expected in the
// output and the count it must return. For a text that fits, the count is the trimmed length plus
// one for the terminator: "  ab  " gives "ab" and 3. A cut text returns the capacity itself:
// "abcdef" into 4 keeps "abc" and returns 4. An empty source returns 0, but a source of only
// blanks returns 1. A capacity of 1 leaves room for the terminator alone.
TEST(TrimCopy, Table) {
    const struct {
        const char* text;
        size_t capacity;
        const char* expected;
        size_t result;
    } cases[] = {
        {"  ab  ", 10, "ab", 3}, {"\t\r\n ab c \n", 10, "ab c", 5},
        {"", 10, "", 0},         {"   \t\r\n", 10, "", 1},  // only blanks
        {"abcdef", 4, "abc", 4},                            // cut: the capacity comes back
        {"abc", 4, "abc", 4},                               // fits exactly
        {"abc", 1, "", 1},       {"\va\f", 8, "\va\f", 4},  // \v and \f are not blanks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The buffer is four bytes longer than the capacity and is filled with '#', so the check
        // below can see any byte written past the capacity.
        std::vector<char> out(c.capacity + 4, '#');
        EXPECT_EQ(VdrTrimCopy(out.data(), c.capacity, c.text), c.result);
        EXPECT_STREQ(out.data(), c.expected);
        // Every byte from the capacity onward must still be '#'. Even when it cuts the text, the
        // copy writes nothing beyond the capacity it was given.
        for (size_t i = c.capacity; i < out.size(); ++i) EXPECT_EQ(out[i], '#');
    }
    // A zero capacity, a null destination and a null source each return 0. The final check shows
    // that none of the calls on out wrote anything, not even a terminator.
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(VdrTrimCopy(out, 0, "abc"), 0u);
    EXPECT_EQ(VdrTrimCopy(nullptr, 4, "abc"), 0u);
    EXPECT_EQ(VdrTrimCopy(out, 4, nullptr), 0u);
    EXPECT_EQ(out[0], '#');
}

// VdrTrim returns the same pointer it was given, and the buffer then starts with the trimmed text.
// Leading blanks are therefore moved out of the buffer, not skipped by returning a later address.
TEST(Trim, InPlace) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  ab  ", "ab"}, {"ab", "ab"}, {" \t\r\n", ""}, {"", ""}, {"\na b\t", "a b"},
    };
    for (const auto& c : cases) {
        // 16 bytes hold the longest case text and its terminator.
        char buffer[16];
        std::strcpy(buffer, c.text);
        EXPECT_EQ(VdrTrim(buffer), buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
    // A null pointer is handed back as null.
    EXPECT_EQ(VdrTrim(nullptr), nullptr);
}

// When the text fits within the limit, VdrCopyBounded writes it with its terminator and returns
// the terminator's address: "ab" with a limit of 6 gives out + 2. When the limit cuts the text, it
// writes exactly the limit, adds no terminator and returns the address just past the last byte
// written.
TEST(Copies, BoundedStopsAfterTheNul) {
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(VdrCopyBounded(out, "ab", 6), out + 2);
    EXPECT_STREQ(out, "ab");
    // out[2] holds the terminator, so a '#' at out[3] shows that the rest of the limit is not
    // zero-filled.
    EXPECT_EQ(out[3], '#');  // no padding

    std::memset(out, '#', sizeof out);
    EXPECT_EQ(VdrCopyBounded(out, "abcdef", 3), out + 3);
    // Four bytes are compared as a std::string because this cut copy left out unterminated.
    EXPECT_EQ(std::string(out, 4), "abc#");
    // A zero limit writes nothing and returns the destination. A null destination gives null.
    EXPECT_EQ(VdrCopyBounded(out, "abc", 0), out);
    EXPECT_EQ(VdrCopyBounded(nullptr, "abc", 3), nullptr);

    std::memset(out, '#', sizeof out);
    // VdrCopyToEnd takes no limit and returns the address of the terminator it wrote, out + 3 for
    // "xyz". A null source gives null.
    EXPECT_EQ(VdrCopyToEnd(out, "xyz"), out + 3);
    EXPECT_STREQ(out, "xyz");
    EXPECT_EQ(VdrCopyToEnd(out, nullptr), nullptr);
}

// Both '\\' and '/' count as separators. A path that ends in one has no base name at all (null,
// not empty), while an empty path has an empty base. The extension starts at the last dot of the
// base name, so a dot in a directory is ignored ("dir.v1\\file"). A leading dot counts too, so
// ".hidden" is its own extension.
TEST(FileNames, Pieces) {
    const struct {
        const char* path;
        const char* base;       // null: none
        const char* extension;  // null: none
        int ends_with_separator;
    } cases[] = {
        {"a\\b\\c.txt", "c.txt", ".txt", 0},
        {"a/b/c", "c", nullptr, 0},
        {"c", "c", nullptr, 0},
        {"a\\b\\", nullptr, nullptr, 1},
        {"a/b/", nullptr, nullptr, 1},
        {"a\\b/c", "b/c", nullptr, 0},  // a backslash wins over a later slash
        {"dir.v1\\file", "file", nullptr, 0},
        {"x\\f.tar.gz", "f.tar.gz", ".gz", 0},
        {".hidden", ".hidden", ".hidden", 0},
        {"", "", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The length is passed explicitly. Here it covers the whole string.
        const size_t length = std::strlen(c.path);
        const char* base = VdrBaseName(c.path, length);
        if (c.base == nullptr) {
            EXPECT_EQ(base, nullptr);
        } else {
            ASSERT_NE(base, nullptr);
            EXPECT_STREQ(base, c.base);
        }
        const char* extension = VdrFindExtension(c.path, length);
        if (c.extension == nullptr) {
            EXPECT_EQ(extension, nullptr);
        } else {
            ASSERT_NE(extension, nullptr);
            EXPECT_STREQ(extension, c.extension);
        }
        // VdrEndsWithSeparator reports 1 or 0 as an int, so the table stores an int to match.
        EXPECT_EQ(VdrEndsWithSeparator(c.path, length), c.ends_with_separator);
    }
}

// Every search looks only at the first length bytes and scans back from the end of that span. In
// path, '.' sits at indexes 1 and 5, '\\' at 3 and '/' at 7.
TEST(FileNames, SearchesStayWithinTheLength) {
    const char* path = "a.b\\c.d/e";
    // A length of 9 reaches the dot at index 5. A length of 5 covers indexes 0 to 4, so the dot at
    // 1 is found. A length of 1 holds only 'a', so no dot is found.
    EXPECT_EQ(VdrFindLastChar(path, '.', 9), path + 5);
    EXPECT_EQ(VdrFindLastChar(path, '.', 5), path + 1);
    EXPECT_EQ(VdrFindLastChar(path, '.', 1), nullptr);
    // A length of 0 finds nothing, even though 'a' is at index 0.
    EXPECT_EQ(VdrFindLastChar(path, 'a', 0), nullptr);
    EXPECT_EQ(VdrFindLastDot(path, 4), path + 1);
    // The backslash at index 3 is returned although the slash at 7 comes later; a slash is used
    // only when no backslash is present, as "x/y" shows. A length of 3 stops just before the
    // backslash.
    EXPECT_EQ(VdrFindLastSeparator(path, 9), path + 3);
    EXPECT_EQ(VdrFindLastSeparator(path, 3), nullptr);
    const char* slash = "x/y";
    EXPECT_EQ(VdrFindLastSeparator(slash, 3), slash + 1);
    // A span of 4 bytes ends on the backslash. An empty span never ends with a separator.
    EXPECT_EQ(VdrEndsWithSeparator(path, 4), 1);
    EXPECT_EQ(VdrEndsWithSeparator(path, 0), 0);
    // The base name is looked for within the length only.
    EXPECT_STREQ(VdrBaseName(path, 7), "c.d/e");
    // A length of 8 ends on the slash, so the span ends with a separator and has no base name.
    EXPECT_EQ(VdrBaseName(path, 8), nullptr);
    // Here the base name is "c" and the only dot in the span lies in the directory part. A length
    // of 7 brings the dot at index 5 into the base.
    EXPECT_EQ(VdrFindExtension(path, 5), nullptr);  // "c" has no dot yet
    EXPECT_EQ(VdrFindExtension(path, 7), path + 5);
    // A null path gives null from both calls.
    EXPECT_EQ(VdrBaseName(nullptr, 3), nullptr);
    EXPECT_EQ(VdrFindLastChar(nullptr, 'a', 3), nullptr);
}

// Each row gives a path, the most characters the name may hold, and the expected name. The name
// comes from the base name, upper-cased, with each dot turned into '_', and the call returns its
// length. A limit of 3 cuts "qos_cs.xml" to "QOS". A path ending in a separator, or a limit of 0,
// gives an empty name.
TEST(MacroName, FromFileName) {
    const struct {
        const char* path;
        size_t n;
        const char* expected;
    } cases[] = {
        {"C:\\proj\\qos_cs.xml", 64, "QOS_CS_XML"},
        {"proj/meta.Lib.v2", 64, "META_LIB_V2"},
        {"plain", 64, "PLAIN"},
        {"C:\\proj\\qos_cs.xml", 3, "QOS"},
        {"C:\\proj\\", 64, ""},
        {"x.y", 0, ""},
        {"\xB2\xE2.h", 8, "\xB2\xE2_H"},  // bytes above ASCII unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The buffer holds n characters, a terminator and four '#' guard bytes.
        std::vector<char> out(c.n + 1 + 4, '#');
        EXPECT_EQ(VdrMacroNameFromFile(out.data(), c.n, c.path), std::strlen(c.expected));
        EXPECT_STREQ(out.data(), c.expected);
        // No byte after the n characters and the terminator may change.
        for (size_t i = c.n + 1; i < out.size(); ++i) EXPECT_EQ(out[i], '#');
    }
    // A null path returns 0 and leaves out untouched.
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(VdrMacroNameFromFile(out, 3, nullptr), 0u);
    EXPECT_EQ(out[0], '#');
}

// VdrWideLengthBounded counts char16_t units up to the terminator but never past the limit: "abc"
// gives 3 with a limit of 10 or 3, and 2 with a limit of 2. A null pointer counts as 0.
TEST(WideText, LengthIsBounded) {
    const char16_t text[] = u"abc";
    EXPECT_EQ(VdrWideLengthBounded(text, 10), 3u);
    EXPECT_EQ(VdrWideLengthBounded(text, 3), 3u);
    EXPECT_EQ(VdrWideLengthBounded(text, 2), 2u);
    EXPECT_EQ(VdrWideLengthBounded(text, 0), 0u);
    EXPECT_EQ(VdrWideLengthBounded(u"", 5), 0u);
    EXPECT_EQ(VdrWideLengthBounded(nullptr, 5), 0u);
    // Reads no unit beyond the limit: two units with no terminator.
    const char16_t unterminated[2] = {u'x', u'y'};
    // The result equals the limit, the outcome when no terminator was seen within it.
    EXPECT_EQ(VdrWideLengthBounded(unterminated, 2), 2u);
}

}  // namespace
