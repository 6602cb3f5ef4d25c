// Fuzzes the image validator, and every accessor over the images it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vdr/validate.h"
#include "walk_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private copy, so reads past the input are caught exactly.
    std::vector<uint8_t> image(data, data + size);
    VdrValidateReport report{};
    if (VdrValidateMetaLib(image.data(), image.size(), 0, &report) != 0) return 0;
    vdr_walk::WalkImage(VdrAsMetaLib(image.data()), [](const char* what) {
        std::fprintf(stderr, "validated image: %s\n", what);
        std::abort();
    });
    return 0;
}
