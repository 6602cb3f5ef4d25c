// GBK and wide text: sizes reported, buffers too small by one, unconvertible
// input, and the bound of characters asked for.
#include "vdr/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "中文" in GBK and UTF-16.
const char kGbk[] = "A\xD6\xD0\xCE\xC4";
const char16_t kWide[] = u"A\u4E2D\u6587";

TEST(MbsToWcs, ConvertsAndReportsBytes) {
    char16_t wide[4] = {1, 1, 1, 1};
    size_t size = sizeof wide;
    ASSERT_EQ(VdrMbsToWcs(wide, &size, kGbk, 100), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::u16string(wide), kWide);

    // The terminator needs its unit too: 3 units of room for 3 characters fail.
    char16_t short_wide[3] = {1, 1, 1};
    size = sizeof short_wide;
    EXPECT_EQ(VdrMbsToWcs(short_wide, &size, kGbk, 100), kVdrErrWideConversion);
    EXPECT_EQ(short_wide[0], u'\0');
    EXPECT_EQ(size, sizeof short_wide);

    // Fewer characters asked for: the buffer must still hold all of them.
    size = sizeof wide;
    ASSERT_EQ(VdrMbsToWcs(wide, &size, kGbk, 2), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::u16string(wide), u"A\u4E2D");

    size = sizeof wide;
    ASSERT_EQ(VdrMbsToWcs(wide, &size, "", 100), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(wide[0], u'\0');
}

TEST(MbsToWcs, RefusesBrokenText) {
    char16_t wide[8];
    size_t size = sizeof wide;
    EXPECT_EQ(VdrMbsToWcs(wide, &size, "A\xD6", 100), kVdrErrWideConversion);  // cut pair
    EXPECT_EQ(VdrMbsToWcs(wide, &size, "\xFF\xFF", 100), kVdrErrWideConversion);
    EXPECT_EQ(VdrMbsToWcs(nullptr, &size, "A", 1), kVdrErrBadArgument);
    EXPECT_EQ(VdrMbsToWcs(wide, nullptr, "A", 1), kVdrErrBadArgument);
    EXPECT_EQ(VdrMbsToWcs(wide, &size, nullptr, 1), kVdrErrBadArgument);
}

TEST(WcsToMbs, ConvertsAtEveryBufferSize) {
    const std::string gbk = kGbk;
    for (size_t size = 0; size <= gbk.size() + 2; ++size) {
        std::vector<char> text(size + 1, 'Z');
        size_t in_out = size;
        const int rc = VdrWcsToMbs(text.data(), &in_out, kWide);
        EXPECT_EQ(text[size], 'Z') << size;
        if (size > gbk.size()) {
            ASSERT_EQ(rc, 0) << size;
            EXPECT_EQ(in_out, gbk.size());
            EXPECT_EQ(gbk, text.data());
        } else {
            EXPECT_EQ(rc, -1) << size;
            if (size > 0) {
                EXPECT_EQ(text[0], '\0');
            }
        }
    }
    // A lone surrogate and a character outside GBK have no 8-bit form.
    char text[16];
    size_t size = sizeof text;
    EXPECT_EQ(VdrWcsToMbs(text, &size, u"a\xD800"), -1);
    size = sizeof text;
    EXPECT_EQ(VdrWcsToMbs(text, &size, u"\U0001F600"), -1);
    EXPECT_EQ(VdrWcsToMbs(nullptr, &size, kWide), kVdrErrBadArgument);
}

TEST(WcsToMbsAlloc, NewBlockOrNull) {
    char* text = VdrWcsToMbsAlloc(kWide);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, kGbk);
    std::free(text);
    EXPECT_EQ(VdrWcsToMbsAlloc(u"\xDC00"), nullptr);
    EXPECT_EQ(VdrWcsToMbsAlloc(nullptr), nullptr);
}

}  // namespace
