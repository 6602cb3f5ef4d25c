// Path texts: NormalizePath as one table (normalize_cases.inc, from gen_normalize_cases.py,
// with Python's ntpath as the outside reference where its rules agree), then parents, file
// names and slash conversion.

#include "framework/path_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "plat/path.h"

namespace {

struct NormalizeCase {
    const char16_t* input;
    int count;
    int result;
    const char16_t* after;
    const char* source;  // "ntpath" or "rule"
};

const NormalizeCase kNormalizeCases[] = {
#include "normalize_cases.inc"
};

constexpr int kBuf = 600;

TEST(NormalizePath, Table) {
    for (const NormalizeCase& row : kNormalizeCases) {
        const std::u16string input(row.input);
        SCOPED_TRACE(testing::Message() << "row " << (&row - kNormalizeCases) << " ("
                                        << row.source << ")");
        std::array<char16_t, kBuf> path;
        path.fill(u'#');
        input.copy(path.data(), input.size());
        path[input.size()] = u'\0';
        EXPECT_EQ(NormalizePath(path.data(), row.count), row.result);
        EXPECT_EQ(std::u16string(path.data()), row.after);
        // Nothing is written beyond the count the caller gave.
        for (int i = row.count; i < kBuf; ++i) ASSERT_EQ(path[i], u'#') << i;
    }
}

TEST(NormalizePath, LengthLimits) {
    // The work buffer holds 519 characters.
    std::u16string longest = u"C:\\" + std::u16string(511, u'A') + u"\\..\\B";  // 519
    ASSERT_EQ(longest.size(), 519u);
    std::array<char16_t, kBuf> path{};
    longest.copy(path.data(), longest.size());
    EXPECT_EQ(NormalizePath(path.data(), kBuf), 1);
    EXPECT_EQ(std::u16string(path.data()), u"c:\\b");

    const std::u16string tooLong = longest + u"C";  // 520
    path.fill(u'\0');
    tooLong.copy(path.data(), tooLong.size());
    EXPECT_EQ(NormalizePath(path.data(), kBuf), 0);
    EXPECT_EQ(std::u16string(path.data()), tooLong);

    // No terminator within count: refused, nothing read or written past count.
    std::array<char16_t, 8> unterminated;
    unterminated.fill(u'A');
    EXPECT_EQ(NormalizePath(unterminated.data(), 4), 0);
    for (char16_t c : unterminated) EXPECT_EQ(c, u'A');

    char16_t text[] = u"C:\\A";
    EXPECT_EQ(NormalizePath(text, 0), 0);
    EXPECT_EQ(std::u16string(text), u"C:\\A");
    EXPECT_EQ(NormalizePath(nullptr, 10), 1);
}

// The path rows resolve relative names against this executable directory.
class PathText : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plat::SetExecutableDirectory(u"Z:\\kdrm\\client")); }
    void TearDown() override { plat::ResetExecutableDirectory(); }
};

TEST_F(PathText, GetParentPath) {
    struct Row {
        const char16_t* path;
        int count;
        int result;
        const char16_t* after;  // null: untouched
    };
    const Row rows[] = {
        {u"config\\prompt.ini", 260, 1, u"Z:\\kdrm\\client\\config"},
        {u"a.txt", 260, 1, u"Z:\\kdrm\\client"},
        {u"C:\\a\\b.txt", 260, 1, u"C:\\a"},
        {u"C:\\a\\b/c.txt", 260, 1, u"C:\\a\\b"},  // a later "/" wins
        {u"C:/a\\b/c", 260, 1, u"C:/a\\b"},
        {u"C:/a/b", 260, 1, u"C:/a"},
        {u"C:\\file", 260, 1, u"C:"},
        {u"C:file", 260, 0, nullptr},  // no separator
        {u"\\name", 260, 0, nullptr},   // nothing before it
        {u"C:\\a\\b.txt", 4, 0, nullptr},
        {u"C:\\a\\b.txt", 5, 1, u"C:\\a"},
        {nullptr, 260, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        std::array<char16_t, 300> out;
        out.fill(u'#');
        EXPECT_EQ(GetParentPath(row.path, out.data(), row.count), row.result);
        if (row.after == nullptr) {
            EXPECT_EQ(out[0], u'#');
        } else {
            EXPECT_EQ(std::u16string(out.data()), row.after);
        }
    }
    // An absolute form longer than 259 characters has no parent.
    const std::u16string deep = u"C:\\" + std::u16string(300, u'a') + u"\\b";
    std::array<char16_t, 400> out{};
    EXPECT_EQ(GetParentPath(deep.c_str(), out.data(), 400), 0);
}

TEST_F(PathText, GetFileNamePart) {
    struct Row {
        const char16_t* path;
        int count;
        int result;
        const char16_t* after;  // null: untouched
    };
    const Row rows[] = {
        {u"C:\\a\\b.txt", 260, 1, u"b.txt"},
        {u"C:\\a\\b/c", 260, 1, u"b/c"},  // after the last "\" when there is one
        {u"a/b", 260, 1, u"b"},
        {u"name", 260, 1, u"name"},
        {u"C:\\a\\", 260, 1, u""},
        {u"C:\\a\\b.txt", 5, 0, nullptr},
        {u"C:\\a\\b.txt", 6, 1, u"b.txt"},
        {u"x", 0, 0, nullptr},
        {nullptr, 260, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        std::array<char16_t, 300> out;
        out.fill(u'#');
        EXPECT_EQ(GetFileNamePart(row.path, out.data(), row.count), row.result);
        if (row.after == nullptr) {
            EXPECT_EQ(out[0], u'#');
        } else {
            EXPECT_EQ(std::u16string(out.data()), row.after);
        }
    }
}

TEST(SlashToBackslash, Table) {
    char16_t mixed[] = u"C:/a\\b//c/";
    EXPECT_EQ(SlashToBackslash(mixed, 11), 1);
    EXPECT_EQ(std::u16string(mixed), u"C:\\a\\b\\\\c\\");
    char16_t none[] = u"abc";
    EXPECT_EQ(SlashToBackslash(none, 4), 1);
    EXPECT_EQ(std::u16string(none), u"abc");

    // Longer than the 260 characters of a path buffer still works in place.
    std::u16string longPath;
    for (int i = 0; i < 100; ++i) longPath += u"ab/";
    std::u16string expected = longPath;
    for (char16_t& c : expected) c = c == u'/' ? u'\\' : c;
    EXPECT_EQ(SlashToBackslash(longPath.data(), static_cast<int>(longPath.size()) + 1), 1);
    EXPECT_EQ(longPath, expected);

    char16_t unterminated[] = {u'a', u'/', u'b', u'/'};
    EXPECT_EQ(SlashToBackslash(unterminated, 4), 0);
    EXPECT_EQ(unterminated[1], u'/');
    EXPECT_EQ(SlashToBackslash(mixed, 0), 0);
    EXPECT_EQ(SlashToBackslash(nullptr, 10), 0);
}

}  // namespace
