// Dates, times and datetimes: validity at month and leap-year edges (Python's
// datetime as the reference for years 1..9999), text both ways, refused texts,
// comparison, and calendar time in UTC against calendar.timegm.
#include "vdr/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reference.h"

namespace {

using vdr_text_test::ReferenceCases;

// Builds a date by plain casts, so out-of-range arguments wrap into the int16 year and the uint8
// month and day rather than being refused.
vdr_date_t Date(int y, int m, int d) {
    return {static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
}

// Builds a time the same way: the hour is int16, so negative durations fit, while minute and
// second are uint8.
vdr_time_t Time(int h, int m, int s) {
    return {static_cast<int16_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s)};
}

// Each reference row holds year, month, day, a validity flag ("1" for valid) and the expected
// printed text. The first assertion fails if the reference yields 1000 rows or fewer.
TEST(DateReference, ValidityAndTextMatchPython) {
    const auto cases = ReferenceCases("date");
    ASSERT_GT(cases.size(), 1000u);
    for (const auto& c : cases) {
        const int y = std::stoi(c[0]), m = std::stoi(c[1]), d = std::stoi(c[2]);
        const bool valid = c[3] == "1";
        const vdr_date_t date = Date(y, m, d);
        std::string text = c[4];
        // The reference writes spaces as underscores, so they are turned back into spaces before
        // comparing with the printed text.
        for (char& ch : text) ch = ch == '_' ? ' ' : ch;
        SCOPED_TRACE(text);
        EXPECT_EQ(VdrCheckDate(&date), valid ? 1 : 0);
        // Printing does not depend on validity: an invalid date still prints its fields.
        EXPECT_STREQ(VdrDateToText(&date), text.c_str());
        vdr_date_t read{};
        // Reading the printed text back returns 0 for a valid date and kVdrErrBadDate for an
        // invalid one.
        EXPECT_EQ(VdrDateFromText(&read, text.c_str()), valid ? 0 : kVdrErrBadDate);
        // Stored before it is checked: a refused date is still there to see.
        EXPECT_EQ(VdrCompareDate(&read, &date), 0);
    }
}

// Cases outside Python's range of years 1 to 9999. A month or day of 0 counts as valid here,
// although calendar conversion below refuses it. Years -4 and 0 are leap years, while -1 and -100
// are not.
TEST(DateRules, EdgesBeyondPython) {
    struct Row {
        int y, m, d;
        int valid;
    } rows[] = {
        {-9999, 1, 1, 1}, {-10000, 1, 1, 0}, {9999, 12, 31, 1},
        {10000, 1, 1, 0}, {0, 2, 29, 1},  // year 0 is a leap year (divisible by 400)
        {-4, 2, 29, 1},   {-1, 2, 29, 0},    {-100, 2, 29, 0},
        {2008, 0, 0, 1},  {2008, 0, 31, 1},  {2008, 2, 0, 1},
        {2008, 13, 1, 0}, {2008, 1, 32, 0},  {2008, 255, 1, 0},
    };
    for (const Row& r : rows) {
        const vdr_date_t date = Date(r.y, r.m, r.d);
        // This skips only rows whose year could not fit int16, and none of these rows are such;
        // the date is built before the check either way.
        if (r.y < -32768 || r.y > 32767) continue;
        EXPECT_EQ(VdrCheckDate(&date), r.valid) << r.y << "-" << r.m << "-" << r.d;
    }
    // A null date reads as invalid (0), not as an error code.
    EXPECT_EQ(VdrCheckDate(nullptr), 0);
}

// Single-digit fields and surrounding spaces are accepted; trailing text, other separators and
// missing parts are refused. The year, month and day are checked only on success. In a refused row
// they show what wrapping would give: 257 would wrap to month 1, and 67544 - 65536 = 2008.
TEST(DateText, ReadsAndRefuses) {
    struct Row {
        const char* text;
        int result;
        int y, m, d;
    } rows[] = {
        {"2008-02-29", 0, 2008, 2, 29},
        {"2007-02-29", kVdrErrBadDate, 2007, 2, 29},
        {"2008-04-31", kVdrErrBadDate, 2008, 4, 31},
        {"1900-02-29", kVdrErrBadDate, 1900, 2, 29},
        {"2000-02-29", 0, 2000, 2, 29},
        {"2008-2-9", 0, 2008, 2, 9},
        {"  2008-02-09  ", 0, 2008, 2, 9},
        {"-9999-12-31", 0, -9999, 12, 31},
        {"0-0-0", 0, 0, 0, 0},
        // Numbers beyond a field refuse the date instead of wrapping into a valid one.
        {"2008-257-01", kVdrErrBadDate, 2008, 1, 1},
        {"67544-01-01", kVdrErrBadDate, 2008, 1, 1},
        {"2008-01-01x", kVdrErrBadDate, 0, 0, 0},
        {"2008/01/01", kVdrErrBadDate, 0, 0, 0},
        {"2008-01", kVdrErrBadDate, 0, 0, 0},
        {"", kVdrErrBadDate, 0, 0, 0},
        {"99999999999-01-01", kVdrErrBadDate, 0, 0, 0},
    };
    for (const Row& r : rows) {
        vdr_date_t date{};
        EXPECT_EQ(VdrDateFromText(&date, r.text), r.result) << r.text;
        if (r.result == 0) {
            EXPECT_EQ(date.year, r.y);
            EXPECT_EQ(date.month, r.m);
            EXPECT_EQ(date.day, r.d);
        }
    }
    vdr_date_t date{};
    EXPECT_EQ(VdrDateFromText(nullptr, "2008-01-01"), kVdrErrBadArgument);
    EXPECT_EQ(VdrDateFromText(&date, nullptr), kVdrErrBadArgument);
}

TEST(TimeText, DurationsReadAndPrintBack) {
    struct Row {
        const char* text;
        int result;
        const char* printed;
    } rows[] = {
        {"123:05:09", 0, "123:05:09"},
        {"0:00:00", 0, "  0:00:00"},
        {"999:59:59", 0, "999:59:59"},
        {"-999:00:00", 0, "-999:00:00"},
        {"1000:00:00", kVdrErrBadTime, nullptr},
        {"-1000:00:00", kVdrErrBadTime, nullptr},
        {"10:60:00", kVdrErrBadTime, nullptr},
        {"10:00:60", kVdrErrBadTime, nullptr},
        {"10:-1:00", kVdrErrBadTime, nullptr},
        {"10:00", kVdrErrBadTime, nullptr},
        {"10:00:00 pm", kVdrErrBadTime, nullptr},
        {"x", kVdrErrBadTime, nullptr},
        {"65546:00:00", kVdrErrBadTime, nullptr},  // would wrap to 10
    };
    // A printed form is checked only for accepted rows. "0:00:00" prints as "  0:00:00" because
    // the hour is padded to three characters, and "-999:00:00" needs ten.
    for (const Row& r : rows) {
        vdr_time_t time{};
        EXPECT_EQ(VdrTimeFromText(&time, r.text), r.result) << r.text;
        if (r.printed != nullptr) {
            EXPECT_STREQ(VdrTimeToText(&time), r.printed) << r.text;
        }
    }
    // VdrCheckTime treats the hour as a duration up to 999, so 5 passes and 1000 fails.
    const vdr_time_t t = Time(5, 6, 7);
    EXPECT_EQ(VdrCheckTime(&t), 1);
    const vdr_time_t bad = Time(1000, 0, 0);
    EXPECT_EQ(VdrCheckTime(&bad), 0);
}

// Inside a datetime the time is an hour of a day, so 24 and -1 are refused. Any white space, a tab
// included, may separate the two parts, both parts are required, and nothing may follow.
TEST(DateTimeText, HourOfADayAndBothParts) {
    struct Row {
        const char* text;
        int result;
    } rows[] = {
        {"2008-02-29 23:59:59", 0},
        {"2008-02-29 00:00:00", 0},
        {"2008-02-29 24:00:00", kVdrErrBadDateTime},
        {"2008-02-29 -1:00:00", kVdrErrBadDateTime},
        {"2007-02-29 12:00:00", kVdrErrBadDateTime},
        {"2008-02-29\t12:00:00", 0},
        {"2008-02-29", kVdrErrBadDateTime},
        {"2008-02-29 12:00:00 extra", kVdrErrBadDateTime},
    };
    for (const Row& r : rows) {
        vdr_datetime_t v{};
        EXPECT_EQ(VdrDateTimeFromText(&v, r.text), r.result) << r.text;
    }
    vdr_datetime_t v{};
    ASSERT_EQ(VdrDateTimeFromText(&v, "2024-05-17 13:45:30"), 0);
    EXPECT_STREQ(VdrDateTimeToText(&v), "2024-05-17 13:45:30");
    // Setting hour 24 after a successful read makes the whole datetime invalid, so
    // VdrCheckDateTime applies hour-of-day rules to the time part.
    v.time.hour = 24;
    EXPECT_EQ(VdrCheckDateTime(&v), 0);
    EXPECT_EQ(VdrCheckDateTime(nullptr), 0);
}

TEST(DateTimeText, BufferFormsCutAtEverySize) {
    // Every field at its type's extreme gives the longest text, 29 characters.
    const vdr_datetime_t v{Date(-32768, 255, 255), Time(-32768, 255, 255)};
    const std::string full = "-32768-255-255 -32768:255:255";
    ASSERT_STREQ(VdrDateTimeToText(&v), full.c_str());
    // At size 29 there is no room for the terminator, so that size must fail; size 30 is the first
    // that must succeed.
    for (size_t size = 0; size <= full.size() + 2; ++size) {
        std::vector<char> buffer(size + 1, 'Z');  // one guard byte
        // Size 0 goes in with a null buffer, so the call must cope with having no buffer and still
        // return a string.
        const char* text = VdrDateTimeToTextBuf(&v, size == 0 ? nullptr : buffer.data(), size);
        EXPECT_EQ(buffer[size], 'Z') << size;
        if (size > full.size()) {
            EXPECT_EQ(text, buffer.data());
            EXPECT_EQ(full, text);
        } else {
            // Too small a buffer yields an empty result, and when a buffer exists its first byte
            // is cleared.
            EXPECT_STREQ(text, "") << size;
            if (size > 0) {
                EXPECT_EQ(buffer[0], '\0');
            }
        }
    }
    const vdr_date_t d = Date(2008, 2, 29);
    char small[11];
    EXPECT_STREQ(VdrDateToTextBuf(&d, small, sizeof small), "2008-02-29");
    // "2008-02-29" is ten characters, so ten bytes leave no room for the terminator and yield "",
    // while eleven bytes fit.
    EXPECT_STREQ(VdrDateToTextBuf(&d, small, 10), "");
    const vdr_time_t t = Time(1, 2, 3);
    // A single-digit hour is padded to three characters, matching "  0:00:00" above.
    EXPECT_STREQ(VdrTimeToTextBuf(&t, small, sizeof small), "  1:02:03");
    EXPECT_STREQ(VdrDateToText(nullptr), "");
    EXPECT_STREQ(VdrTimeToTextBuf(nullptr, small, sizeof small), "");
}

// Dates compare year, then month, then day, and each compare returns -1, 0 or 1. So year -1
// December 31 comes before year 0 January 1.
TEST(DateTimeCompare, FieldsInOrder) {
    const vdr_date_t a = Date(-1, 12, 31), b = Date(0, 1, 1), c = Date(0, 1, 2);
    EXPECT_EQ(VdrCompareDate(&a, &b), -1);
    EXPECT_EQ(VdrCompareDate(&c, &b), 1);
    EXPECT_EQ(VdrCompareDate(&b, &b), 0);
    const vdr_date_t high_month = Date(2000, 200, 1), low_month = Date(2000, 100, 31);
    EXPECT_EQ(VdrCompareDate(&high_month, &low_month), 1);  // unsigned month
    const vdr_time_t t1 = Time(-5, 0, 0), t2 = Time(3, 0, 0), t3 = Time(3, 0, 1);
    EXPECT_EQ(VdrCompareTime(&t1, &t2), -1);
    EXPECT_EQ(VdrCompareTime(&t3, &t2), 1);
    // For datetimes the date decides first: x is earlier than z because b precedes c, even though
    // t3 is later than t1.
    const vdr_datetime_t x{b, t3}, y{b, t2}, z{c, t1};
    EXPECT_EQ(VdrCompareDateTime(&x, &y), 1);
    EXPECT_EQ(VdrCompareDateTime(&x, &z), -1);
    EXPECT_EQ(VdrCompareDateTime(&x, &x), 0);
    // A null argument gives kVdrErrBadArgument, which differs from the -1, 0 and 1 of a real
    // comparison.
    EXPECT_EQ(VdrCompareDate(nullptr, &b), kVdrErrBadArgument);
    EXPECT_EQ(VdrCompareTime(&t1, nullptr), kVdrErrBadArgument);
    EXPECT_EQ(VdrCompareDateTime(nullptr, nullptr), kVdrErrBadArgument);
}

// Forces TZ=UTC for each test and afterwards restores the earlier value, or its absence.
class CalendarTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz != nullptr ? tz : "";
        // had_ tells an unset TZ apart from an empty one, which saved_ alone could not.
        had_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library reread TZ; without it the new zone would not take effect for
        // the conversions.
        tzset();
    }
    // Restoring also calls tzset, so tests that follow see the original zone again.
    void TearDown() override {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// timegm rows give six fields and then the expected seconds. Each is converted with
// VdrDateTimeToTime and compared as long long.
TEST_F(CalendarTime, BothWaysMatchPythonInUtc) {
    for (const auto& c : ReferenceCases("timegm")) {
        const vdr_datetime_t v{Date(std::stoi(c[0]), std::stoi(c[1]), std::stoi(c[2])),
                               Time(std::stoi(c[3]), std::stoi(c[4]), std::stoi(c[5]))};
        time_t when = 0;
        ASSERT_EQ(VdrDateTimeToTime(&when, &v), 0) << VdrDateTimeToText(&v);
        EXPECT_EQ(static_cast<long long>(when), std::stoll(c[6])) << VdrDateTimeToText(&v);
    }
    // gmtime rows go the other way: seconds first, then the six fields expected from
    // VdrDateTimeFromTime.
    for (const auto& c : ReferenceCases("gmtime")) {
        vdr_datetime_t v{};
        ASSERT_EQ(VdrDateTimeFromTime(&v, static_cast<time_t>(std::stoll(c[0]))), 0) << c[0];
        const vdr_datetime_t expected{Date(std::stoi(c[1]), std::stoi(c[2]), std::stoi(c[3])),
                                      Time(std::stoi(c[4]), std::stoi(c[5]), std::stoi(c[6]))};
        EXPECT_EQ(VdrCompareDateTime(&v, &expected), 0) << c[0] << " " << VdrDateTimeToText(&v);
    }
}

// Month 0 and day 0 pass VdrCheckDate, but neither names a calendar moment, so conversion refuses
// them, as it refuses hour 24.
TEST_F(CalendarTime, RefusesWhatNamesNoMoment) {
    time_t when = 0;
    const vdr_datetime_t month_zero{Date(2008, 0, 1), Time(0, 0, 0)};
    EXPECT_EQ(VdrDateTimeToTime(&when, &month_zero), kVdrErrBadDateTime);
    const vdr_datetime_t day_zero{Date(2008, 1, 0), Time(0, 0, 0)};
    EXPECT_EQ(VdrDateTimeToTime(&when, &day_zero), kVdrErrBadDateTime);
    const vdr_datetime_t hour_24{Date(2008, 1, 1), Time(24, 0, 0)};
    EXPECT_EQ(VdrDateTimeToTime(&when, &hour_24), kVdrErrBadDateTime);
    EXPECT_EQ(VdrDateTimeToTime(nullptr, &hour_24), kVdrErrBadArgument);
    // One second before the epoch is a real moment, not mktime's failure value.
    const vdr_datetime_t before{Date(1969, 12, 31), Time(23, 59, 59)};
    ASSERT_EQ(VdrDateTimeToTime(&when, &before), 0);
    // Because -1 is a real result, success must be judged by the return code and never by the
    // value stored in when.
    EXPECT_EQ(when, static_cast<time_t>(-1));
    // Years beyond 9999 are outside the type.
    vdr_datetime_t v{};
    EXPECT_EQ(VdrDateTimeFromTime(&v, static_cast<time_t>(253402300800LL)), kVdrErrBadDateTime);
    EXPECT_EQ(VdrDateTimeFromTime(nullptr, 0), kVdrErrBadArgument);
}

}  // namespace
