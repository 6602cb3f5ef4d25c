// Packed date, time, datetime and address words: reading, refusing, comparing,
// calendar time in UTC against Python, and bounded address text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "reference.h"
#include "vdr/record_print.h"

namespace {

// Packs three fields into one word as the date, time and address functions use it: low16 in bits 0
// to 15 (negative values kept as 16-bit two's complement), byte2 in 16 to 23, byte3 in 24 to 31;
// Word(2008, 2, 29) = 0x1D0207D8.
uint32_t Word(int low16, int byte2, int byte3) {
    return (static_cast<uint32_t>(low16) & 0xFFFFu) | static_cast<uint32_t>(byte2) << 16 |
           static_cast<uint32_t>(byte3) << 24;
}

TEST(PackedText, TimesDatesAndDatetimes) {
    uint32_t word = 0;
    EXPECT_EQ(VdrTimeFromTextC(&word, "100:00:00"), 0);
    EXPECT_EQ(word, Word(100, 0, 0));
    EXPECT_EQ(VdrTimeFromTextC(&word, "-999:59:59"), 0);
    // -999 is stored as its low 16 bits, 0xFC19, so negative hours round-trip.
    EXPECT_EQ(word, Word(-999, 59, 59));
    word = 7;
    // Minutes and seconds stop at 59, hours outside -999 to 999 are refused, and so are a missing
    // second field and text that is not a time.
    for (const char* bad : {"10:60:00", "10:00:60", "1000:00:00", "10:00", "x", "65546:00:00"}) {
        EXPECT_EQ(VdrTimeFromTextC(&word, bad), kVdrCppBadTime) << bad;
    }
    EXPECT_EQ(word, 7u);  // written only on success

    EXPECT_EQ(VdrDateFromTextC(&word, "2008-02-29"), 0);
    EXPECT_EQ(word, Word(2008, 2, 29));
    EXPECT_EQ(VdrCheckDateC(word), 1);
    // The date check knows leap years: 2008 has 29 February, 2007 and 1900 do not.
    for (const char* bad : {"2007-02-29", "1900-02-29", "2008-04-31", "2008-13-01", "2008-02"}) {
        EXPECT_EQ(VdrDateFromTextC(&word, bad), kVdrCppBadDate) << bad;
    }
    EXPECT_EQ(VdrCheckDateC(Word(2007, 2, 29)), 0);
    EXPECT_EQ(VdrCheckDateC(Word(-9999, 0, 0)), 1);

    VdrDateTimeWords dt{};
    ASSERT_EQ(VdrDateTimeFromTextC(&dt, "2024-05-17 13:45:30"), 0);
    EXPECT_EQ(dt.date, Word(2024, 5, 17));
    EXPECT_EQ(dt.time, Word(13, 45, 30));
    // A datetime holds a time of day: hour 24 and beyond are refused.
    for (const char* bad :
         {"2024-05-17 24:00:00", "2024-05-17 100:00:00", "2023-02-29 00:00:00", "2024-05-17"}) {
        EXPECT_EQ(VdrDateTimeFromTextC(&dt, bad), kVdrCppBadDateTime) << bad;
    }
    uint32_t ip = 0;
    ASSERT_EQ(VdrIpFromTextC(&ip, "192.168.1.254"), 0);
    // The first octet goes to the lowest byte: 192 = 0xC0 ends the word and 254 = 0xFE leads it.
    EXPECT_EQ(ip, 0xFE01A8C0u);
    ASSERT_EQ(VdrIpFromTextC(&ip, "255.255.255.254"), 0);
    EXPECT_EQ(ip, 0xFEFFFFFFu);
    // The all-ones address is the reader's refusal, never a value.
    EXPECT_EQ(VdrIpFromTextC(&ip, "255.255.255.255"), kVdrCppBadIp);
    // The refused text leaves ip at its previous value.
    EXPECT_EQ(ip, 0xFEFFFFFFu);
    EXPECT_EQ(VdrIpFromTextC(&ip, "1.2.3.4 "), kVdrCppBadIp);
    EXPECT_EQ(VdrIpFromTextC(&ip, "256.1.1.1"), kVdrCppBadIp);

    EXPECT_EQ(VdrTimeFromTextC(nullptr, "1:00:00"), kVdrCppNullParameter);
    EXPECT_EQ(VdrDateFromTextC(&word, nullptr), kVdrCppNullParameter);
    EXPECT_EQ(VdrDateTimeFromTextC(nullptr, "x"), kVdrCppNullParameter);
    EXPECT_EQ(VdrIpFromTextC(nullptr, "1.2.3.4"), kVdrCppNullParameter);
}

TEST(PackedCompare, SignedFieldThenBytes) {
    // Year -1 orders before year 0 because the low 16 bits compare as signed; after that the bytes
    // compare as plain numbers, so month 200 beats month 100 even though neither is a month.
    EXPECT_EQ(VdrCompareDateC(Word(-1, 12, 31), Word(0, 1, 1)), -1);
    EXPECT_EQ(VdrCompareDateC(Word(2008, 2, 29), Word(2008, 2, 28)), 1);
    EXPECT_EQ(VdrCompareDateC(Word(2008, 200, 1), Word(2008, 100, 1)), 1);
    EXPECT_EQ(VdrCompareDateC(Word(5, 5, 5), Word(5, 5, 5)), 0);
    EXPECT_EQ(VdrCompareTimeC(Word(-5, 0, 0), Word(3, 0, 0)), -1);
    EXPECT_EQ(VdrCompareTimeC(Word(3, 0, 1), Word(3, 0, 0)), 1);
    EXPECT_EQ(VdrDateLess(Word(2008, 1, 1), Word(2008, 1, 2)), 1);
    EXPECT_EQ(VdrDateLess(Word(2008, 1, 2), Word(2008, 1, 2)), 0);
    EXPECT_EQ(VdrTimeLess(Word(-1, 0, 0), Word(0, 0, 0)), 1);
    EXPECT_EQ(VdrTimeLess(Word(0, 0, 1), Word(0, 0, 0)), 0);
    const VdrDateTimeWords a{Word(2008, 1, 1), Word(10, 0, 0)};
    const VdrDateTimeWords b{Word(2008, 1, 1), Word(9, 59, 59)};
    const VdrDateTimeWords c{Word(2008, 1, 2), Word(0, 0, 0)};
    // Datetimes order by date first, then time: a is later than b by its time and earlier than c
    // by its date.
    EXPECT_EQ(VdrCompareDateTimeC(&a, &b), 1);
    EXPECT_EQ(VdrCompareDateTimeC(&b, &a), -1);
    EXPECT_EQ(VdrCompareDateTimeC(&a, &c), -1);
    EXPECT_EQ(VdrCompareDateTimeC(&a, &a), 0);
    // The length counts char16_t units before the terminator: the three units A, U+4E2D and x give
    // 3.
    EXPECT_EQ(VdrWideLength(u"A\u4E2Dx"), 3u);
    EXPECT_EQ(VdrWideLength(u""), 0u);
    EXPECT_EQ(VdrWideLength(nullptr), 0u);
}

class PackedCalendar : public ::testing::Test {
protected:
    // The conversions must see UTC to match the reference values, so TZ is saved, set to UTC and
    // re-read by tzset; TearDown restores it, or unsets it if it was absent.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        saved_ = had_ ? tz : "";
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_ = false;
    std::string saved_;
};

TEST_F(PackedCalendar, BothWaysMatchPythonInUtc) {
    // Each reference row holds year, month, day, hour, minute, second and the expected seconds
    // since the epoch in c[6]; conversion both ways must agree with it.
    for (const auto& c : vdr_text_test::ReferenceCases("timegm")) {
        const uint32_t date = Word(std::stoi(c[0]), std::stoi(c[1]), std::stoi(c[2]));
        const uint32_t time = Word(std::stoi(c[3]), std::stoi(c[4]), std::stoi(c[5]));
        time_t when = 0;
        ASSERT_EQ(VdrDateTimeToTimeC(&when, date, time), 0) << c[6];
        EXPECT_EQ(static_cast<long long>(when), std::stoll(c[6]));
        VdrDateTimeWords back{};
        ASSERT_EQ(VdrDateTimeFromTimeC(&back, when), 0) << c[6];
        EXPECT_EQ(back.date, date) << c[6];
        EXPECT_EQ(back.time, time) << c[6];
    }
    time_t when = 0;
    // Month 0 and hour 24 are refused on the way to time_t.
    EXPECT_EQ(VdrDateTimeToTimeC(&when, Word(2008, 0, 1), 0), kVdrCppBadDateTime);
    EXPECT_EQ(VdrDateTimeToTimeC(&when, Word(2008, 1, 1), Word(24, 0, 0)), kVdrCppBadDateTime);
    EXPECT_EQ(VdrDateTimeToTimeC(nullptr, Word(2008, 1, 1), 0), kVdrCppNullParameter);
    VdrDateTimeWords out{};
    // A time value the conversion refuses: it must return the bad-datetime code rather than fill a
    // word.
    EXPECT_EQ(VdrDateTimeFromTimeC(&out, static_cast<time_t>(253402300800LL)), kVdrCppBadDateTime);
    EXPECT_EQ(VdrDateTimeFromTimeC(nullptr, 0), kVdrCppNullParameter);
}

TEST(PackedIp, TextAtEverySize) {
    const std::string full = "192.168.1.254";
    for (size_t size = 0; size <= full.size() + 2; ++size) {
        std::vector<char> buffer(size + 4, 'Z');
        const int rc = VdrIpToTextC(buffer.data(), size, 0xFE01A8C0u);
        // The byte just past the given size must stay 'Z' at every size.
        EXPECT_EQ(buffer[size], 'Z') << size;
        // The 13-character text needs 14 bytes with its terminator; smaller buffers get no-space
        // and, if they have any room, an empty string.
        if (size > full.size()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(full, buffer.data());
        } else {
            EXPECT_EQ(rc, kVdrCppNoSpace) << size;
            if (size > 0) {
                EXPECT_EQ(buffer[0], '\0') << size;
            }
        }
    }
    EXPECT_EQ(VdrIpToTextC(nullptr, 16, 0), kVdrCppNullParameter);
}

}  // namespace
