// The image checksum: XOR of the whole 32-bit little-endian words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/builder/samples.h"
#include "vdr/image_layout.h"
#include "vdr/metalib.h"

namespace {

using vdr::builder::Lib;
namespace L = vdr::layout;

// Independent of the runtime: XOR of every whole word, the checksum included.
uint32_t XorAllWords(const std::vector<uint8_t>& image) {
    // Stops at the last whole word. The i + 4 <= size test never forms size - 4, so an image
    // shorter than 4 bytes gives 0 instead of wrapping round.
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= image.size(); i += 4) {
        // Each word is assembled byte by byte in little-endian order, so the result depends
        // neither on the host's byte order nor on alignment.
        sum ^= static_cast<uint32_t>(image[i]) | static_cast<uint32_t>(image[i + 1]) << 8 |
               static_cast<uint32_t>(image[i + 2]) << 16 |
               static_cast<uint32_t>(image[i + 3]) << 24;
    }
    return sum;
}

// A library whose size leaves |tail| bytes after the last whole word.
Lib LibWithTail(size_t tail) {
    // Lengthens A's description from 1 to 8 characters, and each extra character changes the image
    // size, until the size modulo 4 equals tail.
    for (int pad = 0; pad < 8; ++pad) {
        vdr::builder::LibTable table;
        table.name = "tail";
        table.metas = {vdr::builder::Meta::Struct("S").Entries(
            {vdr::builder::Entry("A", "int").Desc(std::string(pad + 1, 'x'))})};
        Lib lib = vdr::builder::Build(table);
        if (lib.image().size() % 4 == tail) return lib;
    }
    // If no length works, the failure is recorded and a valid library is still returned, so the
    // caller's loop carries on.
    ADD_FAILURE() << "no layout with " << tail << " trailing bytes";
    return vdr::builder::Build(vdr::builder::samples::Shapes());
}

TEST(Checksum, IntactImagesXorToZero) {
    // Images of several sizes, covering each remainder modulo 4, must all XOR to 0 both by the
    // independent sum and by the runtime.
    for (const Lib& lib : {vdr::builder::Build(vdr::builder::samples::Shapes()),
                           vdr::builder::Build(vdr::builder::samples::WideUnion(20)),
                           LibWithTail(1), LibWithTail(2), LibWithTail(3), LibWithTail(0)}) {
        EXPECT_EQ(XorAllWords(lib.image()), 0u);
        EXPECT_EQ(VdrComputeChecksum(lib.lib()), 0u);
    }
}

TEST(Checksum, SetStoresTheXorOfTheOtherWords) {
    const Lib lib = vdr::builder::Build(vdr::builder::samples::Shapes());
    std::vector<uint8_t> image = lib.image();
    // Zeroing the stored word takes it out of the XOR, leaving exactly the XOR of all other words,
    // which must equal what was stored.
    const uint32_t stored = vdr::builder::PeekU32(image, L::hdr::kChecksum);
    vdr::builder::PokeU32(image, L::hdr::kChecksum, 0);
    EXPECT_EQ(XorAllWords(image), stored);  // the word is the XOR of the others

    vdr::builder::PokeU32(image, L::hdr::kChecksum, 0xDEADBEEF);
    // XOR is linear: with junk J in the slot the sum is stored ^ J, so here it is stored ^
    // 0xDEADBEEF.
    EXPECT_EQ(VdrComputeChecksum(VdrAsMetaLib(image.data())), stored ^ 0xDEADBEEF);
    // VdrSetChecksum computes the word with the slot left out, writes it and returns it, so the
    // junk value does not leak into the result.
    EXPECT_EQ(VdrSetChecksum(image.data()), stored);  // the old word does not count
    EXPECT_EQ(vdr::builder::PeekU32(image, L::hdr::kChecksum), stored);
    EXPECT_EQ(VdrComputeChecksum(VdrAsMetaLib(image.data())), 0u);
}

TEST(Checksum, AnyChangedWordShows) {
    const Lib lib = vdr::builder::Build(vdr::builder::samples::Shapes());
    // Two header words, a reserved word inside an entry and the last whole word of the image. For
    // a 1003-byte image that last word starts at 1000 - 4 = 996.
    const uint32_t fields[] = {L::hdr::kLibVersion, L::hdr::kReserved24,
                               lib.EntryImageOffset("Pkg", "Body") + L::entry::kReserved70,
                               static_cast<uint32_t>(lib.image().size() / 4 * 4 - 4)};
    for (uint32_t offset : fields) {
        std::vector<uint8_t> image = lib.image();
        // Flipping bit 8 of any covered word changes the total XOR by exactly 0x100, whichever
        // word it is.
        vdr::builder::PokeU32(image, offset, vdr::builder::PeekU32(image, offset) ^ 0x100);
        EXPECT_EQ(VdrComputeChecksum(VdrAsMetaLib(image.data())), 0x100u) << offset;
        // Resetting the checksum folds the change into the stored word, so the sum returns to 0.
        VdrSetChecksum(image.data());
        EXPECT_EQ(VdrComputeChecksum(VdrAsMetaLib(image.data())), 0u) << offset;
    }
}

TEST(Checksum, TrailingBytesAreNotCovered) {
    for (size_t tail : {1u, 2u, 3u}) {
        const Lib lib = LibWithTail(tail);
        std::vector<uint8_t> image = lib.image();
        ASSERT_EQ(image.size() % 4, tail);
        // The last byte lies in the partial trailing word, which the XOR never reads, so damaging
        // it leaves the sum at 0.
        image.back() ^= 0xFF;
        EXPECT_EQ(VdrComputeChecksum(VdrAsMetaLib(image.data())), 0u) << tail;
    }
}

TEST(Checksum, PaddedImagesAreWholeWords) {
    vdr::builder::LibTable table = vdr::builder::samples::Shapes();
    // pad_to_word extends the image to a multiple of 4 bytes, so the checksum covers every byte.
    table.pad_to_word = true;
    const Lib lib = vdr::builder::Build(table);
    EXPECT_EQ(lib.image().size() % 4, 0u);
    EXPECT_EQ(VdrComputeChecksum(lib.lib()), 0u);
}

}  // namespace
