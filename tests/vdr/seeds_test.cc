// The committed seed corpus of the image fuzzer holds valid images.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "vdr/validate.h"

namespace {

TEST(FuzzSeeds, EveryImageSeedValidates) {
    // VDR_IMAGE_SEEDS names the corpus directory. Every entry in it is read whole as one image,
    // whatever its name.
    const std::filesystem::path corpus = VDR_IMAGE_SEEDS;
    int seeds = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        VdrValidateReport report{};
        // Checksum checking is on here, so every committed seed must also carry a correct
        // checksum; report.what says why a seed fails.
        EXPECT_EQ(VdrValidateMetaLib(image.data(), image.size(), kVdrValidateChecksum, &report), 0)
            << file.path() << ": " << report.what;
        ++seeds;
    }
    // The lower bound stops a near-empty directory from passing with almost no images checked.
    EXPECT_GE(seeds, 5);
}

}  // namespace
