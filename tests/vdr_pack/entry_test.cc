// Single members packed and unpacked from their own host data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pack_helpers.h"

namespace {

using pack_samples::KindsLib;
using pack_test::Bytes;
using pack_test::Hex;

// Looks up a member's index by name in one metadata of the sample library; a failed lookup is
// reported and leaves -1, which VdrHtonEntry refuses as a bad argument.
int32_t IndexOf(const char* meta, const char* entry) {
    int32_t index = -1;
    EXPECT_EQ(VdrGetEntryIndexByName(&index, KindsLib().meta(meta), entry), 0);
    return index;
}

// One member to round-trip: its host bytes and the network bytes it must pack to, as hex.
struct EntryCase {
    const char* what;
    const char* meta;
    const char* entry;
    std::vector<uint8_t> host;
    const char* net_hex;
};

TEST(PackEntry, OneMemberEachKind) {
    // Each int16 goes onto the wire big-endian, so 1, -1 and 300 become 0001, ffff and 012c.
    int16_t vals[3] = {1, -1, 300};
    std::vector<uint8_t> vals_host(6);
    std::memcpy(vals_host.data(), vals, 6);
    // Only the text up to and including the NUL is sent, after a 4-byte length of 4; the two bytes
    // after the NUL stay out of the expected bytes.
    std::vector<uint8_t> tag_host = Bytes({'p', 'e', 'n', 0, 'z', 'z'});
    // Two Pair records {int X; int8 Y} of host size 8, each behind its own 2-byte prefix.
    std::vector<uint8_t> pairs_host =
        Bytes({1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0});
    // Each Pair record is sent as a 2-byte prefix of 5, then X in four bytes and Y in one, so the
    // three padding bytes of each 8-byte host record are not sent.
    const EntryCase cases[] = {
        {"fixed number array", "Item", "Vals", vals_host, "0001ffff012c"},
        {"string", "Item", "Tag", tag_host, "0000000470656e00"},
        {"records", "Pkg", "Pairs", pairs_host,
         "00050000000102"
         "0005ffffffffFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> host = c.host;
        // 64 bytes is more than any expected encoding needs; on return n.size holds the bytes
        // written.
        std::vector<uint8_t> net(64);
        VdrData n{net.data(), static_cast<uint32_t>(net.size())};
        VdrData h{host.data(), static_cast<uint32_t>(host.size())};
        const int32_t index = IndexOf(c.meta, c.entry);
        ASSERT_EQ(VdrHtonEntry(KindsLib().meta(c.meta), index, &n, &h, 0), 0);
        std::string want = c.net_hex;
        // The expected hex is lowercased before comparing, since the literals may mix case, as the
        // Pairs one does.
        for (char& ch : want) ch = static_cast<char>(std::tolower(ch));
        EXPECT_EQ(Hex(net.data(), n.size), want);

        // Unpacks from an exact-size copy of what was written, into a zeroed host buffer.
        std::vector<uint8_t> in(net.begin(), net.begin() + n.size);
        std::vector<uint8_t> back(host.size(), 0);
        VdrData hb{back.data(), static_cast<uint32_t>(back.size())};
        VdrData nb{in.data(), static_cast<uint32_t>(in.size())};
        ASSERT_EQ(VdrNtohEntry(KindsLib().meta(c.meta), index, &hb, &nb, 0), 0);
        // The whole input must be consumed.
        EXPECT_EQ(nb.size, in.size());
        // Tag is compared only up to its NUL and Pairs only on the five sent bytes of each record:
        // the unsent bytes come back as zero, while the original host held other values there.
        if (std::string(c.entry) == "Tag") {
            EXPECT_EQ(Hex(back.data(), 4), Hex(host.data(), 4));  // up to the NUL
        } else if (std::string(c.entry) == "Pairs") {
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(Hex(back.data() + 8 * i, 5), Hex(host.data() + 8 * i, 5));
        } else {
            EXPECT_EQ(Hex(back), Hex(host));
        }

        // Every shorter input fails as too short.
        for (size_t length = 1; length < in.size(); ++length) {
            // Each prefix is copied into its own vector, so unpack sees exactly length bytes;
            // every length from 1 to one short must report kVdrErrNetBufferShort.
            std::vector<uint8_t> cut(in.begin(), in.begin() + static_cast<long>(length));
            std::vector<uint8_t> target(host.size(), 0);
            VdrData hc{target.data(), static_cast<uint32_t>(target.size())};
            VdrData nc{cut.data(), static_cast<uint32_t>(cut.size())};
            EXPECT_EQ(VdrNtohEntry(KindsLib().meta(c.meta), index, &hc, &nc, 0),
                      kVdrErrNetBufferShort)
                << length;
        }
    }
}

TEST(PackEntry, Refusals) {
    std::vector<uint8_t> host(64, 0);
    std::vector<uint8_t> net(64, 0);
    const VdrMeta* pkg = KindsLib().meta("Pkg");
    // Packs one member of Pkg with the given buffer sizes and, when written is given, reports the
    // n.size the call left behind.
    auto hton = [&](int32_t index, uint32_t net_size, uint32_t host_size, uint32_t* written) {
        VdrData n{net.data(), net_size};
        VdrData h{host.data(), host_size};
        const int rc = VdrHtonEntry(pkg, index, &n, &h, 0);
        if (written != nullptr) *written = n.size;
        return rc;
    };
    // 99 is a marker, so the checks below show that n.size really was overwritten.
    uint32_t written = 99;
    EXPECT_EQ(hton(IndexOf("Pkg", "Pick"), 64, 64, nullptr), kVdrErrBadMetaKind);  // a union
    // A member that is not packed succeeds and writes nothing.
    EXPECT_EQ(hton(IndexOf("Pkg", "Hidden"), 64, 64, &written), 0);                // not packed
    EXPECT_EQ(written, 0u);
    // Indices below zero or past the last member are refused as bad arguments.
    EXPECT_EQ(hton(-1, 64, 64, nullptr), kVdrErrBadArgument);
    EXPECT_EQ(hton(99, 64, 64, nullptr), kVdrErrBadArgument);
    // Kind fails on a 3-byte network buffer and on a 3-byte host buffer, each side with its own
    // error code.
    EXPECT_EQ(hton(IndexOf("Pkg", "Kind"), 3, 64, nullptr), kVdrErrNetBufferShort);
    EXPECT_EQ(hton(IndexOf("Pkg", "Kind"), 64, 3, nullptr), kVdrErrHostBufferShort);
    // 15 host bytes is one short of the 16 fixed bytes Blob occupies.
    EXPECT_EQ(hton(IndexOf("Pkg", "Blob"), 64, 15, nullptr), kVdrErrHostBufferShort);  // 16 fixed
    // The second Pair record lies beyond a host buffer of one record.
    EXPECT_EQ(hton(IndexOf("Pkg", "Pairs"), 64, 8, nullptr), kVdrErrHostBufferShort);
    EXPECT_EQ(hton(IndexOf("Pkg", "Pairs"), 9, 64, &written), kVdrErrNetBufferShort);
    // 9 bytes hold the first record's 2 + 5 bytes and the 2-byte prefix of the second, leaving no
    // room for its data.
    EXPECT_EQ(written, 9u);  // the first record, and the second's prefix reserved
    VdrData n{net.data(), 64};
    // A null metadata and a null host descriptor are both refused as bad arguments.
    EXPECT_EQ(VdrHtonEntry(nullptr, 0, &n, &n, 0), kVdrErrBadArgument);
    EXPECT_EQ(VdrNtohEntry(pkg, 0, nullptr, &n, 0), kVdrErrBadArgument);
}

}  // namespace
