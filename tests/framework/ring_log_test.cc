// The bounded record log: order, dropping the oldest when full, clearing.

#include <gtest/gtest.h>

#include <vector>

#include "framework/ring_log.h"

namespace {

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
    EXPECT_FALSE(log.Get(1, &record));
    EXPECT_FALSE(log.Get(0, nullptr));
    EXPECT_EQ(record, -1);
}

TEST(RingLog, ClearAndFreeStartOverInOrder) {
    TRingLog<int> log(2);
    for (int i = 1; i <= 3; ++i) log.Push(i);
    log.Clear();
    log.Push(8);
    EXPECT_EQ(Records(log), (std::vector<int>{8}));
    for (int i = 1; i <= 3; ++i) log.Push(i);
    log.Free();
    EXPECT_EQ(log.Size(), 0u);
    log.Push(9);
    log.Push(10);
    log.Push(11);
    EXPECT_EQ(Records(log), (std::vector<int>{10, 11}));
}

TEST(RingLog, NoCapacityKeepsNothing) {
    TRingLog<int> log(0);
    log.Push(1);
    EXPECT_EQ(log.Size(), 0u);
}

}  // namespace
