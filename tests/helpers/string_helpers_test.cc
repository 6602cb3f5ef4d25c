// The string helpers: trimming, blank and no-case tests, lower-casing, no-case search,
// bounded append, replacing and splitting. Each table row is one call and what it leaves.

#include "framework/string_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "framework/helper_objects.h"
#include "framework/text_replace.h"
#include "framework/text_split.h"

namespace {

std::u16string Repeat(char16_t c, int n) {
    return std::u16string(static_cast<std::size_t>(n), c);
}

// A 32-character buffer filled with '#', so that untouched and emptied show apart.
struct Buffer {
    Buffer() { data.fill(u'#'); }
    // Copies text and terminates it. text must be at most 31 units so that data[text.size()] stays
    // inside the 32 slots.
    explicit Buffer(std::u16string_view text) : Buffer() {
        text.copy(data.data(), text.size());
        data[text.size()] = u'\0';
    }
    // True only while all 32 slots hold '#', so even a lone terminator at the front counts as a
    // write.
    bool Untouched() const {
        for (char16_t c : data) {
            if (c != u'#') return false;
        }
        return true;
    }
    // Reads up to the first terminator. It is only called on buffers that a call or the
    // constructor has terminated.
    std::u16string Text() const { return std::u16string(data.data()); }
    std::array<char16_t, 32> data;
};

// TrimSpaces copies src without its leading and trailing spaces into dst and returns the length
// copied. If the trimmed text plus a terminator does not fit count, dst is emptied and 0 returned:
// abc needs 4 slots, so count 3 fails. A count of zero or below, or a null pointer, leaves dst
// untouched.
TEST(TrimSpaces, Table) {
    struct Row {
        const char16_t* src;
        int count;
        int result;
        const char16_t* after;  // null: untouched
    };
    const Row rows[] = {
        {u"  a b  ", 10, 3, u"a b"},
        {u"abc", 4, 3, u"abc"},
        {u"abc", 3, 0, u""},  // no room for the terminator: emptied
        {u"\ta \t ", 10, 4, u"\ta \t"},  // only U+0020 is trimmed
        {u"   ", 10, 0, u""},
        {u"", 10, 0, u""},
        {u"abc", 0, 0, nullptr},
        {u"abc", -1, 0, nullptr},
        {nullptr, 10, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        Buffer dst;
        EXPECT_EQ(TrimSpaces(row.src, dst.data.data(), row.count), row.result);
        if (row.after == nullptr) {
            EXPECT_TRUE(dst.Untouched());
        } else {
            EXPECT_EQ(dst.Text(), row.after);
        }
    }
    EXPECT_EQ(TrimSpaces(u"abc", nullptr, 10), 0);
}

// src and dst may be the same buffer, and the text moves left over its own leading spaces.
// ArrayLength gives 16 here: 3 spaces, 10 characters, 2 spaces and the terminator.
TEST(TrimSpaces, InPlace) {
    char16_t text[] = u"   moved left  ";
    EXPECT_EQ(TrimSpaces(text, text, ArrayLength(text)), 10);
    EXPECT_EQ(std::u16string(text), u"moved left");
}

// A text is blank when it holds only U+0020 spaces, and null and empty both count as blank. A tab
// is not blank.
TEST(BlankAndSameText, Table) {
    const std::u16string longText = Repeat(u'x', 1500);
    const std::u16string longBlank = Repeat(u' ', 2000);
    EXPECT_EQ(IsBlankText(nullptr), 1);
    EXPECT_EQ(IsBlankText(u""), 1);
    EXPECT_EQ(IsBlankText(u"    "), 1);
    EXPECT_EQ(IsBlankText(u"\t"), 0);
    EXPECT_EQ(IsBlankText(u"  a  "), 0);
    EXPECT_EQ(IsBlankText(longBlank.c_str()), 1);
    // A long text is not blank just because it does not fit a work buffer.
    EXPECT_EQ(IsBlankText(longText.c_str()), 0);

    // Texts compare equal after trimming outer spaces on both sides and ignoring case. Inner
    // spaces must match in number, and a leading tab is not trimmed, so it makes the texts differ.
    EXPECT_EQ(IsSameTextNoCase(u" Abc ", u"aBC"), 1);
    EXPECT_EQ(IsSameTextNoCase(u"abc", u"abcd"), 0);
    EXPECT_EQ(IsSameTextNoCase(u"a b", u"a  b"), 0);
    EXPECT_EQ(IsSameTextNoCase(nullptr, u"   "), 1);
    EXPECT_EQ(IsSameTextNoCase(u"\u5bc6\u4fdd\u5361", u" \u5bc6\u4fdd\u5361 "), 1);  // 密保卡
    EXPECT_EQ(IsSameTextNoCase(u"\u041f\u0440\u0438\u0432\u0435\u0442",
                               u"\u041f\u0420\u0418\u0412\u0415\u0422"),
              1);  // Cyrillic, Windows case rules
    EXPECT_EQ(IsSameTextNoCase(u"\t a", u"a"), 0);
    // Two long texts that differ far in are not equal.
    std::u16string other = longText;
    // Changing unit 1400 alone must make the texts unequal, while two extra leading spaces must
    // not.
    other[1400] = u'y';
    EXPECT_EQ(IsSameTextNoCase(longText.c_str(), other.c_str()), 0);
    EXPECT_EQ(IsSameTextNoCase(longText.c_str(), (u"  " + longText).c_str()), 1);
}

// Only A to Z change. Ä and Ö keep their case, and '@' and '[', just outside the A-Z range, stay
// as they are.
TEST(StringToLower, OnlyAsciiLetters) {
    char16_t text[] = u"ABC-xyz-\u00c4\u00d6[Z]@";
    EXPECT_EQ(StringToLower(text), 1);
    EXPECT_EQ(std::u16string(text), u"abc-xyz-\u00c4\u00d6[z]@");
    EXPECT_EQ(StringToLower(nullptr), 0);
}

// Returns a pointer into text at the first case-insensitive match, or null, and an empty pattern
// matches at the start. Unlike StringToLower, the case folding here covers É and é.
TEST(StringFindNoCase, Table) {
    const char16_t* text = u"Hello World, hello";
    EXPECT_EQ(StringFindNoCase(text, u"WORLD"), text + 6);
    EXPECT_EQ(StringFindNoCase(text, u"HELLO"), text);
    EXPECT_EQ(StringFindNoCase(text, u"worlds"), nullptr);
    EXPECT_EQ(StringFindNoCase(text, u""), text);
    EXPECT_EQ(StringFindNoCase(static_cast<const char16_t*>(nullptr), u"a"), nullptr);
    EXPECT_EQ(StringFindNoCase(text, nullptr), nullptr);
    const char16_t* accented = u"caf\u00c9 au lait";
    EXPECT_EQ(StringFindNoCase(accented, u"\u00e9 AU"), accented + 3);

    // The whole text is searched, and the whole pattern must match.
    const std::u16string longText = Repeat(u'a', 1100) + u"Needle";
    EXPECT_EQ(StringFindNoCase(longText.c_str(), u"nEEDLE"), longText.c_str() + 1100);
    const std::u16string longPattern = Repeat(u'a', 1023) + u"b";
    const std::u16string haystack = Repeat(u'A', 1030);
    EXPECT_EQ(StringFindNoCase(haystack.c_str(), longPattern.c_str()), nullptr);

    // The writable overload returns char16_t*, so a hit can be written through, as the 'x' shows.
    char16_t writable[] = u"abcDEF";
    char16_t* hit = StringFindNoCase(writable, u"def");
    ASSERT_EQ(hit, writable + 3);
    *hit = u'x';
    EXPECT_EQ(std::u16string(writable), u"abcxEF");
}

// SafeStrNCat appends up to n units of src to dst, which holds count units, and returns 0 on
// success. It returns 34 when the current length plus n plus a terminator exceeds count, even if
// src is shorter. It returns 22 for null pointers, negative n, or no terminator within count. On
// any error dst is unchanged.
TEST(SafeStrNCat, Table) {
    struct Row {
        const char16_t* dst;  // null: a null destination
        int count;
        const char16_t* src;
        int n;
        int result;
        const char16_t* after;  // null: untouched
    };
    const Row rows[] = {
        {u"ab", 6, u"cdef", 3, 0, u"abcde"},
        {u"ab", 6, u"cdef", 4, 34, nullptr},   // 2 + 4 + 1 > 6
        {u"ab", 6, u"c", 3, 0, u"abc"},        // src shorter than n
        {u"ab", 5, u"c", 3, 34, nullptr},      // n counts, not the length of src
        {u"ab", 6, u"cd", 0, 0, u"ab"},
        {u"ab", 0, u"c", 1, 34, nullptr},
        {u"ab", 6, nullptr, 1, 22, nullptr},
        {nullptr, 6, u"c", 1, 22, nullptr},
        {u"ab", 6, u"c", -1, 22, nullptr},
        {u"abcdef", 4, u"c", 1, 22, nullptr},  // no terminator within count
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        // A row with a null destination still needs a buffer to compare, so an empty one is made
        // while the call gets nullptr.
        Buffer dst(row.dst != nullptr ? row.dst : u"");
        const std::u16string before = dst.Text();
        char16_t* target = row.dst != nullptr ? dst.data.data() : nullptr;
        EXPECT_EQ(SafeStrNCat(target, row.count, row.src, row.n), row.result);
        EXPECT_EQ(dst.Text(), row.after != nullptr ? std::u16string(row.after) : before);
    }
}

// ReplaceFirst writes src into out with its first occurrence of find replaced and returns the new
// length. The check length minus find plus rep below count runs before searching, so a find that
// is absent can still fail. With no match, src is copied.
TEST(ReplaceFirst, Table) {
    struct Row {
        const char16_t* src;
        const char16_t* find;
        const char16_t* rep;
        int count;
        int result;
        const char16_t* after;  // null: untouched
    };
    const Row rows[] = {
        {u"a.b.c", u".", u"-", 10, 5, u"a-b.c"},
        {u"a.b.c", u".", u"<>", 7, 6, u"a<>b.c"},
        {u"a.b.c", u".", u"<>", 6, -1, nullptr},  // 5 - 1 + 2 >= 6
        {u"abc", u"x", u"", 4, 0, u"abc"},        // not found: a copy
        {u"abc", u"x", u"yy", 4, -1, nullptr},    // tested before searching
        {u"abcdef", u"xxxxxxxx", u"", 4, -1, nullptr},  // not found, src too long to copy
        {u"ab", u"ab", u"", 4, 0, u""},
        {u"abc", u"", u"x", 10, -1, nullptr},
        {u"abc", u"b", nullptr, 10, -1, nullptr},
        {u"abc", u"b", u"x", 0, -1, nullptr},
    };
    for (const Row& row : rows) {
        Buffer out;
        SCOPED_TRACE(&row - rows);
        EXPECT_EQ(ReplaceFirst(row.src, row.find, row.rep, out.data.data(), row.count),
                  row.result);
        if (row.after == nullptr) {
            EXPECT_TRUE(out.Untouched());
        } else {
            EXPECT_EQ(out.Text(), row.after);
        }
    }
}

// StringReplaceAll returns the number of replacements, and the search resumes after each inserted
// rep. With count 7, aaaa becomes bbbbaa after two replacements (6 units plus terminator), and a
// third would need 8, so it stops at 2. If even the first does not fit, it returns 0 and out stays
// untouched.
TEST(StringReplaceAll, Table) {
    struct Row {
        const char16_t* src;
        const char16_t* find;
        const char16_t* rep;
        int count;
        int result;
        const char16_t* after;  // null: untouched
    };
    const Row rows[] = {
        {u"a.b.c", u".", u"-", 32, 2, u"a-b-c"},
        {u"a\\.\\.\\b", u"\\.\\", u"\\", 32, 2, u"a\\b"},  // back to back: one "\" left
        {u"a\\.\\\\.\\b", u"\\.\\", u"\\", 32, 2, u"a\\\\b"},
        // A replacement holding find is not replaced again: each occurrence once.
        {u"${P}x${P}", u"${P}", u"proj${P}", 32, 2, u"proj${P}xproj${P}"},
        {u"aXa", u"X", u"X", 32, 1, u"aXa"},
        {u"aaa", u"a", u"aa", 32, 3, u"aaaaaa"},
        // Growing until the next replacement no longer fits: the replacements made so far.
        {u"aaaa", u"a", u"bb", 7, 2, u"bbbbaa"},
        {u"xyz", u"q", u"r", 32, 0, u"xyz"},
        {u"ab", u"ab", u"", 32, 1, u""},
        {u"abab", u"ab", u"", 32, 2, u""},
        {u"aaaa", u"a", u"bbbb", 5, 0, nullptr},  // the first does not fit
        {u"abc", u"", u"x", 32, 0, nullptr},
        {nullptr, u"a", u"x", 32, 0, nullptr},
    };
    for (const Row& row : rows) {
        Buffer out;
        SCOPED_TRACE(&row - rows);
        EXPECT_EQ(StringReplaceAll(row.src, row.find, row.rep, out.data.data(), row.count),
                  row.result);
        if (row.after == nullptr) {
            EXPECT_TRUE(out.Untouched());
        } else {
            EXPECT_EQ(out.Text(), row.after);
        }
    }
}

// Copies text and appends a terminator, because SplitText cuts in place and its pieces point into
// the copy. The pieces become strings before the copy goes away, and at most 8 fit the array.
std::vector<std::u16string> Split(std::u16string text, const char16_t* delimiters, int max,
                                  int keepEmpty) {
    text.push_back(u'\0');
    char16_t* pieces[8] = {};
    const int n = SplitText(text.data(), delimiters, pieces, max, keepEmpty);
    std::vector<std::u16string> result;
    for (int i = 0; i < n; ++i) result.emplace_back(pieces[i]);
    return result;
}

// Runs of delimiters collapse unless keepEmpty is 1. That keeps an empty piece between two
// delimiters but none for a leading or trailing one. Quotes get no special treatment, and any
// character in the delimiter set splits.
TEST(SplitText, Table) {
    using V = std::vector<std::u16string>;
    EXPECT_EQ(Split(u"a,b,,c", u",", 8, 0), (V{u"a", u"b", u"c"}));
    EXPECT_EQ(Split(u"a,b,,c", u",", 8, 1), (V{u"a", u"b", u"", u"c"}));
    EXPECT_EQ(Split(u",a,,b,", u",", 8, 0), (V{u"a", u"b"}));
    EXPECT_EQ(Split(u",a,,b,", u",", 8, 1), (V{u"a", u"", u"b"}));
    EXPECT_EQ(Split(u"\"x\" 1;2\t3", u" ;\t", 8, 0), (V{u"\"x\"", u"1", u"2", u"3"}));
    EXPECT_EQ(Split(u"", u",", 8, 1), V{});
    EXPECT_EQ(Split(u",,,", u",", 8, 0), V{});
    EXPECT_EQ(Split(u"abc", u",", 8, 0), V{u"abc"});

    // At most max pieces; the rest of the text stays as it was.
    char16_t text[] = u"a,b,c,d";
    char16_t* pieces[2] = {};
    EXPECT_EQ(SplitText(text, u",", pieces, 2, 0), 2);
    EXPECT_EQ(std::u16string(pieces[0]), u"a");
    EXPECT_EQ(std::u16string(pieces[1]), u"b");
    EXPECT_EQ(std::u16string(text + 4), u"c,d");

    // A null text, delimiter set or piece array, or a max of zero, each give 0 pieces.
    EXPECT_EQ(SplitText(nullptr, u",", pieces, 2, 0), 0);
    EXPECT_EQ(SplitText(text, nullptr, pieces, 2, 0), 0);
    EXPECT_EQ(SplitText(text, u",", nullptr, 2, 0), 0);
    EXPECT_EQ(SplitText(text, u",", pieces, 0, 0), 0);
}

// A class that carries the helpers reaches every operation as its own member.
class Carrier : public TPathHelper, public TStringHelper {
public:
    // TrimSpaces and NormalizePath are called unqualified and resolve to the inherited members.
    // Trimming "  X  " must return 1, the length of X.
    int Run(char16_t* path, int count) {
        char16_t trimmed[16] = {};
        if (TrimSpaces(u"  X  ", trimmed, ArrayLength(trimmed)) != 1) return 0;
        return NormalizePath(path, count);
    }
};

TEST(HelperObjects, MembersAreTheFreeFunctions) {
    Carrier carrier;
    char16_t path[260] = u"C:/A/./B";
    EXPECT_EQ(carrier.Run(path, ArrayLength(path)), 1);
    EXPECT_EQ(std::u16string(path), u"c:\\a\\b");
    EXPECT_EQ(carrier.HexStringToInt(u"0x1A"), 26);
    EXPECT_EQ(TStringHelper::StringLength(u"abc"), 3);
    EXPECT_EQ(TStringHelper::StringLength(nullptr), 0);
    char16_t buffer[12];
    EXPECT_EQ(TStringHelper::ArrayLength(buffer), 12);
}

}  // namespace
