// Number readers at every boundary of every base, with strtoull and strtoll as
// outside references wherever their rules agree (they saturate where ours stop).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vdr/textutil.h"

namespace {

using u128 = unsigned __int128;

// Picks the function a row tests: VdrStrToU64, or VdrStrToI64 whose result is compared as bits.
enum class Reader { kU64, kI64 };

// One reader call with its expected value and end. end counts from the start of the text,
// including skipped white space, any sign and any prefix.
struct Row {
    Reader reader;
    std::string text;
    int base;
    uint64_t value;  // the expected result; I64 results as their two's complement bits
    size_t end;      // characters read
    bool reference;  // strtoull / strtoll read the same
};

// Spells value in base 2..16 with lowercase digits, most significant first, by repeated division;
// 255 in base 16 gives "ff". It takes 128 bits so that 2^64 itself can be written.
std::string InBase(u128 value, int base) {
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.insert(digits.begin(), "0123456789abcdef"[static_cast<int>(value % base)]);
        value /= base;
    }
    return digits;
}

// Conversion to unsigned is defined modulo 2^64, so -1 becomes UINT64_MAX, and both readers'
// results fit one column.
uint64_t Bits(int64_t value) {
    return static_cast<uint64_t>(value);
}

// The prefixes under which base |b| digits may be read: the base itself, and
// base 0 with its prefix for 8, 10 and 16 ("0x" also under base 16).
std::vector<std::pair<int, std::string>> Spellings(int b) {
    std::vector<std::pair<int, std::string>> out{{b, ""}};
    // Under base 0 a leading "0" selects octal.
    if (b == 8) out.push_back({0, "0"});
    if (b == 10) out.push_back({0, ""});
    if (b == 16) {
        out.push_back({0, "0x"});
        // The upper-case "0X" prefix is checked under an explicit base 16.
        out.push_back({16, "0X"});
    }
    return out;
}

std::vector<Row> Table() {
    // These values lie one past the largest uint64_t and int64_t, so they need 128 bits.
    const u128 two64 = u128{1} << 64;
    const u128 two63 = u128{1} << 63;
    // Rows with reference false are those the C library reads differently: overflow (it
    // saturates), a base 16 "0" not followed by x, signs given to the unsigned reader, and bases
    // outside 0..16 or equal to 1. On overflow the reader stops before the digit that would not
    // fit. For example, 3 * 10^18 times 10 wraps to 3 * 10^19 - 2^64, about 1.16 * 10^19, which is
    // still larger than before, so only a test made before multiplying catches it.
    std::vector<Row> rows = {
        // The edge cases every reader keeps.
        {Reader::kU64, "18446744073709551615", 10, UINT64_MAX, 20, true},
        {Reader::kU64, "18446744073709551616", 10, 1844674407370955161u, 19, false},
        // A wrap the plain "smaller than before" test misses.
        {Reader::kU64, "30000000000000000000", 10, 3000000000000000000u, 19, false},
        {Reader::kU64, "99999999999999999999", 10, 9999999999999999999u, 19, false},
        // White space, bases and prefixes.
        {Reader::kU64, "", 10, 0, 0, true},
        {Reader::kU64, " \t\n\v\f\r42x", 10, 42, 8, true},
        {Reader::kU64, "   ", 10, 0, 0, true},
        {Reader::kU64, "12abc", 10, 12, 2, true},
        {Reader::kU64, "0x1F", 0, 31, 4, true},
        {Reader::kU64, "0X1f", 16, 31, 4, true},
        {Reader::kU64, "ff", 16, 255, 2, true},
        {Reader::kU64, "FFg", 16, 255, 2, true},
        {Reader::kU64, "0x", 0, 0, 1, true},
        {Reader::kU64, "0xg", 0, 0, 1, true},
        {Reader::kU64, "0x", 16, 0, 1, true},
        {Reader::kU64, "017", 0, 15, 3, true},
        {Reader::kU64, "08", 0, 0, 1, true},
        {Reader::kU64, "0", 0, 0, 1, true},
        {Reader::kU64, "09", 10, 9, 2, true},
        {Reader::kU64, "0", 16, 0, 1, true},
        {Reader::kU64, "101102", 2, 22, 5, true},
        {Reader::kU64, "777", 7, 0, 0, true},
        {Reader::kU64, "bac", 12, 142, 2, true},
        // A "0" not followed by "x" ends a base 16 number.
        {Reader::kU64, "0a", 16, 0, 1, false},
        {Reader::kU64, "007", 16, 0, 1, false},
        // No sign, no base above 16 or below 0; base 1 reads zeros.
        {Reader::kU64, "-1", 10, 0, 0, false},
        {Reader::kU64, "+1", 10, 0, 0, false},
        {Reader::kU64, "z", 36, 0, 0, false},
        {Reader::kU64, "11", 17, 0, 0, false},
        {Reader::kU64, "5", -1, 0, 0, false},
        {Reader::kU64, "001", 1, 0, 2, false},

        {Reader::kI64, "9223372036854775807", 10, Bits(INT64_MAX), 19, true},
        {Reader::kI64, "9223372036854775808", 10, Bits(922337203685477580), 18, false},
        {Reader::kI64, "-9223372036854775808", 10, Bits(INT64_MIN), 20, true},
        {Reader::kI64, "-9223372036854775809", 10, Bits(-922337203685477580), 19, false},
        {Reader::kI64, "+5", 10, 5, 2, true},
        {Reader::kI64, "  -0x10", 0, Bits(-16), 7, true},
        {Reader::kI64, "-010", 0, Bits(-8), 4, true},
        {Reader::kI64, "-", 10, 0, 0, true},
        {Reader::kI64, "- 5", 10, 0, 0, true},
        {Reader::kI64, "--5", 10, 0, 0, true},
        {Reader::kI64, "+-5", 10, 0, 0, true},
        {Reader::kI64, "-0x", 0, 0, 2, true},
        {Reader::kI64, "-0a", 16, 0, 2, false},
        {Reader::kI64, "-z", 36, 0, 0, false},
    };
    // For every base and spelling, the generated rows give: the maximum, read whole; the maximum
    // followed by a further "0", which stops before that digit with UINT64_MAX; 2^64, which stops
    // before its last digit with 2^64 / b; and UINT64_MAX / b, which fits. In base 16, 2^64 is "1"
    // and sixteen zeros, and the reader keeps 16 of the 17 characters, giving 2^60.
    for (int b = 2; b <= 16; ++b) {
        for (const auto& [base, prefix] : Spellings(b)) {
            const std::string max = prefix + InBase(UINT64_MAX, b);
            const std::string over = prefix + InBase(two64, b);
            rows.push_back({Reader::kU64, max, base, UINT64_MAX, max.size(), true});
            rows.push_back({Reader::kU64, max + "0", base, UINT64_MAX, max.size(), false});
            rows.push_back({Reader::kU64, over, base, static_cast<uint64_t>(two64 / b),
                            over.size() - 1, false});
            // Integer division truncates, so this value is at most UINT64_MAX and must be read
            // whole, in agreement with strtoull.
            const std::string below = prefix + InBase(UINT64_MAX / b, b);
            rows.push_back({Reader::kU64, below, base, UINT64_MAX / b, below.size(), true});

            // For the signed reader, 2^63 overflows without a minus sign but is exactly INT64_MIN
            // with one, and 2^63 + 1 overflows even with the sign. Each overflow stops before the
            // last digit. In base 10, "9223372036854775808" gives 922337203685477580 after 18
            // characters, matching the hand-written row.
            const std::string imax = prefix + InBase(INT64_MAX, b);
            const std::string iover = prefix + InBase(two63, b);
            const std::string imin = "-" + prefix + InBase(two63, b);
            const std::string iunder = "-" + prefix + InBase(two63 + 1, b);
            rows.push_back({Reader::kI64, imax, base, Bits(INT64_MAX), imax.size(), true});
            rows.push_back({Reader::kI64, iover, base, static_cast<uint64_t>(two63 / b),
                            iover.size() - 1, false});
            rows.push_back({Reader::kI64, imin, base, Bits(INT64_MIN), imin.size(), true});
            // Dividing by b of at least 2 makes (2^63 + 1) / b fit in int64_t, so the negation is
            // defined.
            rows.push_back({Reader::kI64, iunder, base,
                            Bits(-static_cast<int64_t>((two63 + 1) / b)), iunder.size() - 1,
                            false});
        }
    }
    return rows;
}

TEST(NumberReaders, EveryBoundaryOfEveryBase) {
    const std::vector<Row> rows = Table();
    // Hand rows plus 19 spellings times 8 generated rows add up to well over 150, so a generator
    // loop that added nothing would fail here.
    ASSERT_GT(rows.size(), 150u);
    for (const Row& row : rows) {
        SCOPED_TRACE((row.reader == Reader::kU64 ? "U64 '" : "I64 '") + row.text + "' base " +
                     std::to_string(row.base));
        const char* text = row.text.c_str();
        const char* end = nullptr;
        uint64_t got = 0;
        if (row.reader == Reader::kU64) {
            got = VdrStrToU64(text, &end, row.base);
        } else {
            got = Bits(VdrStrToI64(text, &end, row.base));
        }
        EXPECT_EQ(got, row.value);
        // The pointer difference is the number of characters read.
        EXPECT_EQ(static_cast<size_t>(end - text), row.end);
        // Without an end pointer the value is the same.
        const uint64_t again = row.reader == Reader::kU64
                                   ? VdrStrToU64(text, nullptr, row.base)
                                   : Bits(VdrStrToI64(text, nullptr, row.base));
        // Passing a null end pointer must not change the value.
        EXPECT_EQ(again, row.value);
        if (!row.reference) continue;
        // errno is cleared first because the C functions set it only on a range error. A nonzero
        // value afterwards means the row lies outside the range where the two readers agree.
        errno = 0;
        char* ref_end = nullptr;
        const uint64_t ref = row.reader == Reader::kU64
                                 ? std::strtoull(text, &ref_end, row.base)
                                 : Bits(std::strtoll(text, &ref_end, row.base));
        ASSERT_EQ(errno, 0) << "reference out of its agreeing range";
        EXPECT_EQ(got, ref) << "differs from the C library";
        EXPECT_EQ(end, ref_end) << "end differs from the C library";
    }
}

TEST(NumberReaders, WhereTheCLibrarySaturatesTheseStop) {
    // The reference reads the whole text and clamps; ours stop at the digit.
    const char* text = "18446744073709551616";
    // The text is 2^64 in decimal. strtoull returns UINT64_MAX with ERANGE and reads all 20
    // characters, while VdrStrToU64 stops after 19 with the value of those 19 digits.
    errno = 0;
    char* ref_end = nullptr;
    EXPECT_EQ(std::strtoull(text, &ref_end, 10), UINT64_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(ref_end, text + 20);
    const char* end = nullptr;
    EXPECT_EQ(VdrStrToU64(text, &end, 10), 1844674407370955161u);
    EXPECT_EQ(end, text + 19);
}

TEST(NumberReaders, NullText) {
    // end is preset to a non-null text, so the checks prove that the call stores null into it.
    const char* end = "x";
    EXPECT_EQ(VdrStrToU64(nullptr, &end, 10), 0u);
    EXPECT_EQ(end, nullptr);
    end = "x";
    EXPECT_EQ(VdrStrToI64(nullptr, &end, 0), 0);
    EXPECT_EQ(end, nullptr);
}

}  // namespace
