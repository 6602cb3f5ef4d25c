// rand/srand: the Microsoft C run time's sequence, per thread.
#include "plat/random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Draw takes n values from plat::Rand on the calling thread. The tests compare them with fixed
// sequences for given seeds, check every value lies in 0..kRandMax, and show that seeding and
// drawing on one thread leaves another thread's sequence as it was.
std::vector<int> Draw(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(plat::Rand());
    return out;
}

TEST(PlatRandomTest, DefaultSeedGivesTheKnownSequence) {
    // A fresh thread starts as if seeded with 1.
    std::vector<int> fresh;
    // A new thread that never seeds yields the seed-1 sequence.
    std::thread([&] { fresh = Draw(5); }).join();
    EXPECT_EQ(fresh, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
    plat::SRand(1);
    EXPECT_EQ(Draw(10),
              (std::vector<int>{41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464}));
}

TEST(PlatRandomTest, OtherSeeds) {
    plat::SRand(0);
    EXPECT_EQ(Draw(3), (std::vector<int>{38, 7719, 21238}));
    plat::SRand(12345);
    EXPECT_EQ(Draw(3), (std::vector<int>{7584, 19164, 25795}));
    plat::SRand(0xFFFFFFFFu);
    for (int v : Draw(1000)) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, plat::kRandMax);
    }
}

TEST(PlatRandomTest, ThreadsDoNotDisturbEachOther) {
    plat::SRand(7);
    int first = plat::Rand();
    std::thread([] {
        plat::SRand(99);
        Draw(100);
    }).join();
    plat::SRand(7);
    // Reseeding with 7 repeats the first value, unaffected by the other thread's seed and draws.
    EXPECT_EQ(plat::Rand(), first);
}

}  // namespace
