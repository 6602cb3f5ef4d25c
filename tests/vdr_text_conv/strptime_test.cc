// The format reader: every conversion, composites, modifiers, unknown letters,
// refused texts, and week numbers against Python's strptime and ISO calendar.
#include "vdr/strptime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "reference.h"

namespace {

// Every field starts at INT_MIN, the same marker Untouched puts into a struct tm, so a field a row
// leaves unset is expected to still hold INT_MIN after the call, and any stray write shows up as a
// mismatch.
struct Fields {
    int year = INT_MIN, mon = INT_MIN, mday = INT_MIN, hour = INT_MIN, min = INT_MIN, sec = INT_MIN,
        wday = INT_MIN, yday = INT_MIN;
};

// Only the eight fields that ExpectFields compares get the INT_MIN marker; the other struct tm
// members stay zero and are never checked.
struct tm Untouched() {
    struct tm tm {};
    tm.tm_year = tm.tm_mon = tm.tm_mday = tm.tm_hour = tm.tm_min = tm.tm_sec = tm.tm_wday =
        tm.tm_yday = INT_MIN;
    return tm;
}

// consumed is the expected distance from text to the returned pointer, the count of text
// characters the format used.
struct Row {
    const char* text;
    const char* format;
    int consumed;  // -1: no match
    Fields want;
};

void ExpectFields(const struct tm& tm, const Fields& f, const std::string& what) {
    EXPECT_EQ(tm.tm_year, f.year) << what;
    EXPECT_EQ(tm.tm_mon, f.mon) << what;
    EXPECT_EQ(tm.tm_mday, f.mday) << what;
    EXPECT_EQ(tm.tm_hour, f.hour) << what;
    EXPECT_EQ(tm.tm_min, f.min) << what;
    EXPECT_EQ(tm.tm_sec, f.sec) << what;
    EXPECT_EQ(tm.tm_wday, f.wday) << what;
    EXPECT_EQ(tm.tm_yday, f.yday) << what;
}

// Builds Fields from pairs keyed by the conversion letter of each field, and ignores letters
// outside the switch. Values are struct tm values: years count from 1900 and months from 0, so
// 2008-02-29 is Y 108, m 1, d 29.
Fields F(std::initializer_list<std::pair<char, int>> set) {
    Fields f;
    for (auto [k, v] : set) {
        switch (k) {
            case 'Y':
                f.year = v;
                break;
            case 'm':
                f.mon = v;
                break;
            case 'd':
                f.mday = v;
                break;
            case 'H':
                f.hour = v;
                break;
            case 'M':
                f.min = v;
                break;
            case 'S':
                f.sec = v;
                break;
            case 'w':
                f.wday = v;
                break;
            case 'j':
                f.yday = v;
                break;
        }
    }
    return f;
}

// The want values follow struct tm: "%y" 69 gives 169 (2069 less 1900) but 70 gives 70; "%j" 366
// gives yday 365 because yday counts from 0; "%u" 7 gives wday 0. "%Y" at INT_MAX gives INT_MAX -
// 1900, while INT_MIN is refused because subtracting 1900 would leave int.
TEST(Strptime, ConversionTable) {
    const Row rows[] = {
        {"2008-02-29", "%Y-%m-%d", 10, F({{'Y', 108}, {'m', 1}, {'d', 29}})},
        {"05:00:00 pm", "%I:%M:%S %p", 11, F({{'H', 17}, {'M', 0}, {'S', 0}})},
        {"05:00:00 am", "%I:%M:%S %p", 11, F({{'H', 5}, {'M', 0}, {'S', 0}})},
        {"12:00:00 am", "%I:%M:%S %p", 11, F({{'H', 0}, {'M', 0}, {'S', 0}})},
        {"12:30:00 PM", "%r", 11, F({{'H', 12}, {'M', 30}, {'S', 0}})},
        {"70", "%y", 2, F({{'Y', 70}})},
        {"69", "%y", 2, F({{'Y', 169}})},
        {"00", "%y", 2, F({{'Y', 100}})},
        {"100", "%y", -1, F({})},
        {"20", "%C", 2, F({{'Y', 100}})},
        {"Thursday", "%A", 8, F({{'w', 4}})},
        {"thu", "%a", 3, F({{'w', 4}})},
        {"SUNDAY", "%a", 6, F({{'w', 0}})},
        {"Sunny", "%a", 3, F({{'w', 0}})},
        {"Funday", "%a", -1, F({})},
        {"february", "%B", 8, F({{'m', 1}})},
        {"Sep", "%b", 3, F({{'m', 8}})},
        {"Mayday", "%h", 3, F({{'m', 4}})},
        {"Thu Jan  1 00:00:00 1970", "%c", 24,
         F({{'w', 4}, {'m', 0}, {'d', 1}, {'H', 0}, {'M', 0}, {'S', 0}, {'Y', 70}})},
        {"02/29/08", "%D", 8, F({{'m', 1}, {'d', 29}, {'Y', 108}})},
        {" 7", "%e", 2, F({{'d', 7}})},
        {"23", "%k", 2, F({{'H', 23}})},
        {"12", "%l", 2, F({{'H', 0}})},
        {"366", "%j", 3, F({{'j', 365}})},
        {"13:45", "%R", 5, F({{'H', 13}, {'M', 45}})},
        {"13:45:30", "%T", 8, F({{'H', 13}, {'M', 45}, {'S', 30}})},
        {"13:45:30", "%X", 8, F({{'H', 13}, {'M', 45}, {'S', 30}})},
        {"2008:02:29", "%x", 10, F({{'Y', 108}, {'m', 1}, {'d', 29}})},
        {"1", "%u", 1, F({{'w', 1}})},  // Monday
        {"7", "%u", 1, F({{'w', 0}})},  // Sunday
        {"6", "%w", 1, F({{'w', 6}})},
        {"%", "%%", 1, F({})},
        {"x", "%%", -1, F({})},
        {"\t", "%t", 1, F({})},
        {"\n", "%n", 1, F({})},
        {" ", "%n", -1, F({})},
        {"CST", "%Z", 0, F({})},
        {"2008", "%EY", 4, F({{'Y', 108}})},
        {"08", "%Oy", 2, F({{'Y', 108}})},
        {"-5:+3:-0", "%H:%M:%S", 8, F({{'H', -5}, {'M', 3}, {'S', 0}})},
        {"  \t 42", "%M", 6, F({{'M', 42}})},
        {"a  b", "a b", 4, F({})},
        {"ab", "a b", 2, F({})},  // format white space matches none too
        {"ab", "ac", -1, F({})},
        {"", "%d", -1, F({})},
        {"-", "%d", -1, F({})},
        {"x", "%d", -1, F({})},
        {"2147483647", "%M", 10, F({{'M', INT_MAX}})},
        {"2147483648", "%M", -1, F({})},
        {"-2147483648", "%S", 11, F({{'S', INT_MIN}})},
        {"99999999999999999999", "%S", -1, F({})},
        {"2147483647", "%Y", 10, F({{'Y', 2147483647 - 1900}})},
        {"-2147483648", "%Y", -1, F({})},  // year - 1900 leaves int
        {"30000000", "%C", -1, F({})},
        // Unknown letters: a "%" in the text, or any character and the letter.
        {"%", "%q", 1, F({})},
        {"xq", "%q", 2, F({})},
        {"xy", "%q", -1, F({})},
        {"", "%q", -1, F({})},
        {"abc", "abc%", -1, F({})},  // a format ending in a lone "%"
        {"abc", "abc%E", -1, F({})},
        {"2008", "%Y", 4, F({{'Y', 108}})},
        {"2008 rest", "%Y", 4, F({{'Y', 108}})},
    };
    // Each row starts from Untouched, so a conversion that writes a field it should not is caught
    // as well as one that writes a wrong value.
    for (const Row& r : rows) {
        struct tm tm = Untouched();
        const std::string what = std::string(r.format) + " on \"" + r.text + "\"";
        const char* end = VdrStrptime(r.text, r.format, &tm);
        // For refused rows only the null return is checked; whatever was written into tm is not
        // examined.
        if (r.consumed < 0) {
            EXPECT_EQ(end, nullptr) << what;
            continue;
        }
        // ASSERT ends this test here on a null return, before the pointer subtraction below.
        ASSERT_NE(end, nullptr) << what;
        EXPECT_EQ(end - r.text, r.consumed) << what;
        ExpectFields(tm, r.want, what);
    }
}

TEST(Strptime, NullArguments) {
    struct tm tm {};
    EXPECT_EQ(VdrStrptime(nullptr, "%Y", &tm), nullptr);
    EXPECT_EQ(VdrStrptime("1", nullptr, &tm), nullptr);
    EXPECT_EQ(VdrStrptime("1", "%Y", nullptr), nullptr);
}

// Each "week" line holds the kind (the conversion letter), year, week number, weekday and expected
// yday. These become text "year weekday week" and format "%Y %w %<kind>" ("%u" for V).
// ReferenceCases quietly returns nothing when the file cannot be opened, so the size check keeps a
// missing file from passing as zero cases.
TEST(Strptime, WeekNumbersMatchPython) {
    const auto cases = vdr_text_test::ReferenceCases("week");
    ASSERT_GT(cases.size(), 500u);
    for (const auto& c : cases) {
        const std::string kind = c[0];
        // %V counts ISO weekdays, read here with %u (Monday 1 .. Sunday 7).
        const int wday = std::stoi(c[3]);
        // The reference weekday counts Sunday as 0, but %u wants 7 for Sunday. So "0" becomes "7",
        // and "3" stays "3".
        const std::string day = kind == "V" ? std::to_string(wday == 0 ? 7 : wday) : c[3];
        const std::string text = c[1] + " " + day + " " + c[2];
        const std::string format = std::string("%Y ") + (kind == "V" ? "%u" : "%w") + " %" + kind;
        // Zero-initialised rather than Untouched, since only tm_yday is compared here.
        struct tm tm {};
        ASSERT_NE(VdrStrptime(text.c_str(), format.c_str(), &tm), nullptr) << text;
        EXPECT_EQ(tm.tm_yday, std::stoi(c[4])) << format << " on " << text;
    }
}

}  // namespace
