// The control interfaces' observation log: numbering, bounds, clearing.

#include <gtest/gtest.h>

#include <cstdint>

#include "framework/observation_log.h"

namespace {

// The log overwrites sequence on Push, so the value passed in is ignored.
struct Seen {
    std::int32_t sequence = 0;
    int value = 0;
};

TEST(ObservationLog, NumbersRecordsFromOneAndKeepsTheLast) {
    // With capacity 2 and three pushes, the records are numbered 1, 2 and 3. Only the last two are
    // kept, oldest at index 0: sequence 2 holds value 11.
    TObservationLog<Seen> log(2);
    for (int v = 10; v <= 12; ++v) log.Push(Seen{-5, v});
    ASSERT_EQ(log.Count(), 2);
    Seen s;
    ASSERT_EQ(log.Get(0, &s), 1);
    EXPECT_EQ(s.sequence, 2);
    EXPECT_EQ(s.value, 11);
    ASSERT_EQ(log.Get(1, &s), 1);
    EXPECT_EQ(s.sequence, 3);
    EXPECT_EQ(s.value, 12);
}

// Get returns 0 for an index below zero, an index at Count() or beyond, and a null target.
TEST(ObservationLog, RefusesIndexesOutsideAndNoTarget) {
    TObservationLog<Seen> log(4);
    log.Push(Seen{});
    Seen s;
    EXPECT_EQ(log.Get(-1, &s), 0);
    EXPECT_EQ(log.Get(1, &s), 0);
    EXPECT_EQ(log.Get(0, nullptr), 0);
}

// Clear and Free both empty the log, but numbering continues, so the third push overall is
// numbered 3.
TEST(ObservationLog, NumberingGoesOnAfterClearAndFree) {
    TObservationLog<Seen> log(4);
    log.Push(Seen{});
    log.Clear();
    EXPECT_EQ(log.Count(), 0);
    log.Push(Seen{});
    log.Free();
    EXPECT_EQ(log.Count(), 0);
    log.Push(Seen{});
    Seen s;
    ASSERT_EQ(log.Get(0, &s), 1);
    EXPECT_EQ(s.sequence, 3);
}

}  // namespace
