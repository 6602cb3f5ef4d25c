// The bounded record log: order, dropping the oldest when full, clearing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/ring_log.h"

namespace {

// Reads records from index 0 until Get fails, which gives the kept records oldest first.
std::vector<int> Records(const TRingLog<int>& log) {
    std::vector<int> out;
    int record = 0;
    for (std::size_t i = 0; log.Get(i, &record); ++i) out.push_back(record);
    return out;
}

struct RingCase {
    int pushed;
    std::vector<int> kept;
};

class RingLogTable : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingLogTable, KeepsTheLastRecordsOldestFirst) {
    // With capacity 3, pushing 1..n keeps the last min(n, 3) values; for n = 7 these are 5, 6, 7.
    TRingLog<int> log(3);
    for (int i = 1; i <= GetParam().pushed; ++i) log.Push(i);
    EXPECT_EQ(Records(log), GetParam().kept);
    EXPECT_EQ(log.Size(), GetParam().kept.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, RingLogTable,
                         ::testing::Values(RingCase{0, {}}, RingCase{2, {1, 2}},
                                           RingCase{3, {1, 2, 3}}, RingCase{4, {2, 3, 4}},
                                           RingCase{7, {5, 6, 7}}));

TEST(RingLog, GetPastTheEndOrWithoutTargetFails) {
    TRingLog<int> log(2);
    log.Push(5);
    int record = -1;
    // A failed Get leaves the target unchanged, as record's -1 shows.
    EXPECT_FALSE(log.Get(1, &record));
    EXPECT_FALSE(log.Get(0, nullptr));
    EXPECT_EQ(record, -1);
}

TEST(RingLog, ClearAndFreeStartOverInOrder) {
    TRingLog<int> log(2);
    for (int i = 1; i <= 3; ++i) log.Push(i);
    log.Clear();
    // After Clear, new pushes start from an empty log in push order.
    log.Push(8);
    EXPECT_EQ(Records(log), (std::vector<int>{8}));
    for (int i = 1; i <= 3; ++i) log.Push(i);
    // After Free the capacity is still 2, so of 9, 10 and 11 the 9 is dropped.
    log.Free();
    EXPECT_EQ(log.Size(), 0u);
    log.Push(9);
    log.Push(10);
    log.Push(11);
    EXPECT_EQ(Records(log), (std::vector<int>{10, 11}));
}

// Records of 24 KiB: two to a block, so that the log spans blocks and wraps across them.
struct Large {
    int value;
    // 24 << 10 is 24576 bytes.
    char fill[24 << 10];
};

TEST(RingLog, LargeRecordsSpanBlocksAndWrapAcrossThem) {
    // The counts cover a partly filled log (1, 4), an exactly full one (5), one wrap (6) and
    // several wraps (13).
    for (const int pushed : {1, 4, 5, 6, 13}) {
        SCOPED_TRACE(pushed);
        TRingLog<Large> log(5);
        for (int i = 1; i <= pushed; ++i) {
            auto record = std::make_unique<Large>();
            record->value = i;
            EXPECT_TRUE(log.Push(*record));
        }
        std::vector<int> kept;
        auto record = std::make_unique<Large>();
        for (std::size_t i = 0; log.Get(i, record.get()); ++i) kept.push_back(record->value);
        std::vector<int> expected;
        // The last five values are expected; for 13 pushes that is 9 through 13.
        for (int i = std::max(1, pushed - 4); i <= pushed; ++i) expected.push_back(i);
        EXPECT_EQ(kept, expected);
        log.Clear();
        record->value = 99;
        EXPECT_TRUE(log.Push(*record));
        ASSERT_TRUE(log.Get(0, record.get()));
        EXPECT_EQ(record->value, 99);
        EXPECT_EQ(log.Size(), 1u);
    }
}

TEST(RingLog, NoCapacityKeepsNothing) {
    // With capacity 0, Push fails and nothing is stored.
    TRingLog<int> log(0);
    EXPECT_FALSE(log.Push(1));
    EXPECT_EQ(log.Size(), 0u);
}

}  // namespace
