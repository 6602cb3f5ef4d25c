// The committed seed corpus of the unpack fuzzer: each seed names a case and holds
// a package that unpacks whole, so the fuzzer starts deep inside every record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "pack_samples.h"
#include "vdr/pack.h"

namespace {

TEST(UnpackSeeds, EverySeedUnpacksByItsCase) {
    const auto& cases = pack_samples::UnpackCases();
    std::vector<bool> seen(cases.size(), false);
    for (const auto& file : std::filesystem::directory_iterator(VDR_UNPACK_SEEDS)) {
        SCOPED_TRACE(file.path().string());
        std::ifstream in(file.path(), std::ios::binary);
        std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        ASSERT_GT(seed.size(), 2u);
        ASSERT_LT(seed[0], cases.size());
        const auto& c = cases[seed[0]];
        pack_samples::HostRecord record(c.lib(), c.meta);
        std::vector<uint8_t> net(seed.begin() + 2, seed.end());
        VdrData h{record.data(), static_cast<uint32_t>(record.size())};
        VdrData n{net.data(), static_cast<uint32_t>(net.size())};
        EXPECT_EQ(VdrNtoh(c.lib().meta(c.meta), &h, &n, static_cast<int8_t>(seed[1])), 0);
        EXPECT_EQ(n.size, net.size());
        seen[seed[0]] = true;
    }
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(seen[i]) << cases[i].name;
}

}  // namespace
