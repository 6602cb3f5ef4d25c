// Writes the seed corpus of the unpack fuzzer (fuzz/corpus/vdr_unpack):
//   vdr_unpack_seeds <directory>
// Each seed is: case index, cut version (signed byte), the packed sample record.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pack_samples.h"
#include "vdr/pack.h"

// Exits with 2 on wrong usage and with 1 at the first case that fails to pack or write; seeds
// written before that stay on disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const auto& cases = pack_samples::UnpackCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        pack_samples::HostRecord record(c.lib(), c.meta);
        c.fill(record);
        // Two header bytes plus 64 KiB of room for the packed record.
        std::vector<uint8_t> seed(2 + (1 << 16));
        // Only the low byte of the case index fits in the first header byte.
        seed[0] = static_cast<uint8_t>(i);
        // Every seed carries a cut version of 0.
        seed[1] = 0;
        // Pack writes after the two header bytes; on success n.size holds the bytes written.
        VdrData n{seed.data() + 2, static_cast<uint32_t>(seed.size() - 2)};
        VdrData h{record.data(), static_cast<uint32_t>(record.size())};
        const int rc = VdrHton(c.lib().meta(c.meta), &n, &h, 0);
        if (rc != 0) {
            std::fprintf(stderr, "%s: pack failed with %#x\n", c.name, static_cast<unsigned>(rc));
            return 1;
        }
        // Trims the seed to its header plus the packed bytes.
        seed.resize(2 + n.size);
        // The directory must already exist; each file is named after its case.
        const std::string path = std::string(argv[1]) + "/" + c.name + ".bin";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()),
                  static_cast<std::streamsize>(seed.size()));
        // Checked after the write, so a failed open and a failed write both end here.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
