// Pack and unpack: the wire rules at their edges, and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pack_helpers.h"

namespace {

using pack_samples::Entry;
using pack_samples::KindsLib;
using pack_samples::LibTable;
using pack_samples::Meta;
using pack_samples::QosLib;
using pack_samples::ShapesLib;
using pack_test::Bytes;
using pack_test::Concat;
using pack_test::Hex;
using pack_test::HostRecord;
using pack_test::Lib;
using pack_test::Pack;
using pack_test::Unpack;

// Records for the limits of counts, selectors, lengths and host addresses.
const Lib& Edges() {
    // The library is built once, on the first call, by a lambda that initializes a function-local
    // static; every later call returns that same Lib.
    static const Lib lib = [] {
        LibTable table;
        table.name = "edges";
        // Strict accepts only selectors 1 and 2. Wide8 refers A's count and U's selector to the
        // bigint members N and S. ByteSized puts the 300-byte Blob300 behind a tinyuint size, and
        // OwnLen keeps its own size in the tinyuint member Len. Addr holds a pointer member.
        table.metas = {
            Meta::Union("Strict").Entries({Entry("One", "int").Id(1), Entry("Two", "int").Id(2)}),
            Meta::Struct("Wide8").Entries({
                Entry("N", "bigint"),
                Entry("A", "smallint").Count(4).Refer("N"),
                Entry("S", "bigint"),
                Entry("U", "Strict").Select("S"),
            }),
            Meta::Struct("Blob300").Entries({Entry("B", "byte").Count(300)}),
            Meta::Struct("ByteSized")
                .Entries({
                    Entry("Small", "Blob300").SizeInfo("tinyuint"),
                }),
            Meta::Struct("OwnLen").SizeInfo("Len").Entries({
                Entry("Len", "tinyuint"),
                Entry("N", "smalluint"),
                Entry("B", "byte").Count(300).Refer("N"),
            }),
            Meta::Struct("Addr").Entries({Entry("A", "int"), Entry("P", "int").Pointer()}),
            Meta::Struct("Nested").Entries({Entry("In", "Blob300")}),
        };
        return vdr::builder::Build(table);
    }();
    return lib;
}

TEST(PackRules, NumbersTravelBigEndianAndWideTextAsItLies) {
    HostRecord texts(KindsLib(), "Texts");
    texts.SetString("S", "");
    texts.SetWString("W", u"ab");
    const auto packed = Pack(KindsLib(), "Texts", texts);
    ASSERT_EQ(packed.rc, 0);
    // An empty string: prefix 1 and one zero byte; "ab" wide: prefix 6, units unchanged.
    EXPECT_EQ(Hex(packed.bytes).substr(0, 10), "0000000100");
    // The prefix counts 6 bytes: three 2-byte units with the terminator. The units are copied as
    // they lie in host memory, not swapped, so 'a' shows as 61 00.
    EXPECT_NE(Hex(packed.bytes)
                  .find("0000000661006200"
                        "0000"),
              std::string::npos);

    HostRecord scalars(KindsLib(), "Scalars");
    scalars.SetInt("I16", 0x1234);
    scalars.SetInt("Dt", 0x04030201);  // host bytes 01 02 03 04
    const auto numbers = Pack(KindsLib(), "Scalars", scalars);
    ASSERT_EQ(numbers.rc, 0);
    // I16 follows two one-byte members, so it takes net bytes 2..3, hex characters 4..7. The value
    // 0x1234 shows high byte first.
    EXPECT_EQ(Hex(numbers.bytes).substr(4, 4), "1234");
    // Sums the network sizes of the members ahead of Dt: 2+2+2+4·4+8+8+4+8+4 = 54, so Dt starts at
    // net byte 54.
    const uint32_t dt_at = 1 + 1 + 2 + 2 + 4 + 4 + 4 + 4 + 8 + 8 + 4 + 8 + 4;
    // Dt travels as a number: the host bytes 01 02 03 04 come out reversed, as the big-endian form
    // of 0x04030201.
    EXPECT_EQ(Hex(numbers.bytes).substr(2 * dt_at, 8), "04030201");
}

TEST(PackRules, StringsMustEndInsideTheirRoom) {
    HostRecord item(ShapesLib(), "Item");
    const std::string full(16, 'a');  // fills the room, no NUL
    // SetBytes copies the 16 bytes raw, so the room holds no terminator and packing has nowhere
    // for the string to end.
    item.SetBytes("Name", full.data(), full.size());
    EXPECT_EQ(Pack(ShapesLib(), "Item", item).rc, kVdrErrStringTooLong);
    // 15 characters and the terminator fill the 16-byte room exactly.
    item.SetString("Name", std::string(15, 'a'));
    EXPECT_EQ(Pack(ShapesLib(), "Item", item).rc, 0);

    // Wide: 3 units and the terminator fill a room of 4 units exactly; 4 units do not fit.
    HostRecord texts(KindsLib(), "Texts");
    texts.SetWString("W", u"abc");
    EXPECT_EQ(Pack(KindsLib(), "Texts", texts).rc, 0);
    const char16_t four[4] = {u'a', u'b', u'c', u'd'};
    // Raw copy of 8 bytes: W then holds four units and no zero unit.
    texts.SetBytes("W", four, sizeof four);
    EXPECT_EQ(Pack(KindsLib(), "Texts", texts).rc, kVdrErrStringTooLong);
}

TEST(PackRules, ReferCountsInRange) {
    const struct {
        int64_t count;
        int rc;
    } cases[] = {{-1, kVdrErrBadRefer}, {0, 0}, {8, 0}, {9, kVdrErrBadRefer}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        HostRecord rep(QosLib(), "QOSRep");
        rep.SetInt("QosNum", c.count);
        const auto packed = Pack(QosLib(), "QOSRep", rep);
        EXPECT_EQ(packed.rc, c.rc);
        if (c.rc != 0) {
            // BusinessID, two empty strings and QosNum were written before the refusal.
            EXPECT_EQ(packed.bytes.size(), 4u + 5 + 5 + 4);
            // On a refused count, the host size reported ends just past the 4 host bytes of
            // QosNum, the member that held the bad value.
            EXPECT_EQ(packed.host_used, QosLib().HostOffset("QOSRep", "QosNum") + 4);
        }
    }
}

TEST(PackRules, UnionWithoutAMatchIsEmptyAndLeftAlone) {
    HostRecord values(ShapesLib(), "Values");
    values.SetInt("Kind", 15);  // AnyValue.Small
    values.SetInt("Value.Small", 0x0102);
    values.SetInt("Pick", 5);  // Strict has no member 5 and no default
    const auto packed = Pack(ShapesLib(), "Values", values);
    ASSERT_EQ(packed.rc, 0);
    // Kind, Small, Pick, then Ratio: no prefix and no bytes for Choice.
    EXPECT_EQ(Hex(packed.bytes).substr(0, 28),
              "0000000f0102"
              "00000005"
              "00000000");

    HostRecord back(ShapesLib(), "Values");
    const uint32_t choice = ShapesLib().HostOffset("Values", "Choice");
    // Choice's host bytes are prefilled with 0xEE, so any write during unpack would show.
    std::memset(back.data() + choice, 0xEE, 4);
    ASSERT_EQ(Unpack(ShapesLib(), "Values", back, packed.bytes).rc, 0);
    // All four bytes still read 0xEE, so a union whose selector matches no member is not written
    // on unpack.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back.data()[choice + i], 0xEE);
    EXPECT_EQ(back.GetInt("Value.Small"), 0x0102);

    // AnyValue's member 0 has no identifier range: it takes any other selector.
    values.SetInt("Kind", 99);
    values.SetInt("Value.Fallback", -3);
    const auto fallback = Pack(ShapesLib(), "Values", values);
    ASSERT_EQ(fallback.rc, 0);
    // 0x63 is 99. The next four bytes are -3 in two's complement, so Fallback was the member
    // packed.
    EXPECT_EQ(Hex(fallback.bytes).substr(0, 16), "00000063fffffffd");
}

TEST(PackRules, NotPackedMembersAreNeitherSentNorTouched) {
    HostRecord values(ShapesLib(), "Values");
    values.SetInt("Hidden", 0x11223344);
    const auto packed = Pack(ShapesLib(), "Values", values);
    ASSERT_EQ(packed.rc, 0);
    // Hidden's value appears nowhere in the packed bytes.
    EXPECT_EQ(Hex(packed.bytes).find("11223344"), std::string::npos);
    HostRecord back(ShapesLib(), "Values");
    back.SetInt("Hidden", 0x55667788);
    ASSERT_EQ(Unpack(ShapesLib(), "Values", back, packed.bytes).rc, 0);
    // Unpack leaves Hidden holding the value it had before.
    EXPECT_EQ(back.GetInt("Hidden"), 0x55667788);
}

TEST(PackRules, ThirtyTwoLevelsAndNoMore) {
    HostRecord deep(pack_samples::DeepLib(), "Level0");
    const auto packed = Pack(pack_samples::DeepLib(), "Level0", deep);
    ASSERT_EQ(packed.rc, 0);
    // The 32-level sample packs, and gives 4 bytes.
    EXPECT_EQ(packed.bytes.size(), 4u);

    // One level more than the sample above.
    const Lib deeper = vdr::builder::Build(vdr::builder::samples::DeepNesting(33));
    HostRecord record(deeper, "Level0");
    EXPECT_EQ(Pack(deeper, "Level0", record).rc, kVdrErrTooDeep);
    // Unpack refuses the same depth even when data are supplied.
    EXPECT_EQ(Unpack(deeper, "Level0", record, Bytes({0, 0, 0, 1})).rc, kVdrErrTooDeep);
}

TEST(PackRules, HostSizeReportsTheEndOfTheLastMemberPacked) {
    HostRecord pkg(KindsLib(), "Pkg");
    const auto& layout = KindsLib().layout("Pkg");
    const auto* pairs = layout.Field("Pairs");
    const auto v1 = Pack(KindsLib(), "Pkg", pkg, 1);  // Later and Note left out
    ASSERT_EQ(v1.rc, 0);
    // At cut 1 the last member packed is Pairs, so the host size reported ends where Pairs ends.
    EXPECT_EQ(v1.host_used, pairs->host_offset + pairs->host_size);
    const auto v2 = Pack(KindsLib(), "Pkg", pkg, 2);
    ASSERT_EQ(v2.rc, 0);
    // At cut 2 Note is packed too, so the host size reaches Note's end.
    EXPECT_EQ(v2.host_used, layout.Field("Note")->host_offset + layout.Field("Note")->host_size);
    HostRecord back(KindsLib(), "Pkg");
    const auto unpacked = Unpack(KindsLib(), "Pkg", back, v1.bytes);
    ASSERT_EQ(unpacked.rc, 0);
    // Unpack fills the members left out, so the whole record is used.
    EXPECT_EQ(unpacked.host_used, v2.host_used);
}

// --- mends: lengths that do not fit, 64-bit counts, host addresses -------------

TEST(PackMends, LengthsThatDoNotFitTheirFieldAreRefused) {
    HostRecord texts(KindsLib(), "Texts");
    texts.SetString("S1", std::string(254, 'x'));  // 255 bytes: the largest 1-byte prefix
    const auto fits = Pack(KindsLib(), "Texts", texts);
    ASSERT_EQ(fits.rc, 0);
    // S and the string after it are both empty, and each takes a 4-byte prefix and one zero byte.
    // So byte 10 is S1's one-byte prefix: 254 characters plus the terminator give 255, or 0xFF.
    EXPECT_EQ(fits.bytes[4 + 1 + 4 + 1], 0xFF);
    texts.SetString("S1", std::string(255, 'x'));
    // 255 characters and the terminator need 256, which a one-byte prefix cannot hold; the refusal
    // reported is kVdrErrNetBufferShort.
    EXPECT_EQ(Pack(KindsLib(), "Texts", texts).rc, kVdrErrNetBufferShort);

    // A 300-byte record behind a 1-byte size prefix, and in a 1-byte size member.
    HostRecord sized(Edges(), "ByteSized");
    // Blob300's 300 bytes exceed the 255 a tinyuint size can state.
    EXPECT_EQ(Pack(Edges(), "ByteSized", sized).rc, kVdrErrNetBufferShort);
    HostRecord own(Edges(), "OwnLen");
    own.SetInt("N", 252);  // 1 + 2 + 252 = 255 bytes
    const auto own_fits = Pack(Edges(), "OwnLen", own);
    ASSERT_EQ(own_fits.rc, 0);
    // Len is written first and holds 255.
    EXPECT_EQ(own_fits.bytes[0], 0xFF);
    own.SetInt("N", 253);
    // With N at 253 the record would need 1 + 2 + 253 = 256 bytes, one more than Len can hold.
    EXPECT_EQ(Pack(Edges(), "OwnLen", own).rc, kVdrErrNetBufferShort);
}

TEST(PackMends, EightByteCountsAndSelectorsMustBe32BitValues) {
    // An 8-byte count or selector passes only when its high four bytes are the sign extension of
    // its low four. A count must also not be negative. For example, 0xFFFFFFFF00000001 has an
    // all-ones high half over a positive low half, so it is refused, while -1 passes as a
    // selector.
    const struct {
        int64_t count;
        int64_t selector;
        int rc;
    } cases[] = {
        {2, 1, 0},
        {4, 2, 0},
        {0x100000002, 1, kVdrErrBadRefer},  // high half is not the sign extension
        {-1, 1, kVdrErrBadRefer},           // negative
        {2, int64_t(0xFFFFFFFF00000001), kVdrErrBadRefer},
        {2, -1, 0},  // a valid selector naming no member
        {2, int64_t(0x0000000100000001), kVdrErrBadRefer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.selector);
        HostRecord record(Edges(), "Wide8");
        record.SetInt("N", c.count);
        record.SetInt("S", c.selector);
        const auto packed = Pack(Edges(), "Wide8", record);
        EXPECT_EQ(packed.rc, c.rc);
        // Only accepted cases go on to the round trip.
        if (c.rc != 0) continue;
        HostRecord back(Edges(), "Wide8");
        EXPECT_EQ(Unpack(Edges(), "Wide8", back, packed.bytes).rc, 0);
        // The round trip restores every host byte, both halves of N and S included.
        EXPECT_EQ(Hex(back.bytes()), Hex(record.bytes()));

        // The same values arriving in the data are refused the same way.
        auto bad = packed.bytes;
        // For count 2, N then reads 0x100000002, the value refused above on pack.
        bad[3] = 1;  // count's high half
        HostRecord target(Edges(), "Wide8");
        EXPECT_EQ(Unpack(Edges(), "Wide8", target, bad).rc, kVdrErrBadRefer);
    }
}

TEST(PackMends, MembersHoldingAHostAddressAreRefused) {
    HostRecord record(Edges(), "Addr");
    const auto packed = Pack(Edges(), "Addr", record);
    // The pointer member P makes packing fail with kVdrErrPlatformMismatch.
    EXPECT_EQ(packed.rc, kVdrErrPlatformMismatch);
    EXPECT_EQ(packed.bytes.size(), 4u);  // A was packed before P was refused
    HostRecord back(Edges(), "Addr");
    // Unpack refuses too, even though the 8 bytes give data for both A and P.
    EXPECT_EQ(Unpack(Edges(), "Addr", back, Bytes({0, 0, 0, 1, 0, 0, 0, 2})).rc,
              kVdrErrPlatformMismatch);
}

TEST(PackMends, StoredLengthNeverMovesTheReadPositionBack) {
    HostRecord pkg(ShapesLib(), "Pkg");
    pack_samples::FillShapesData(pkg);
    const auto packed = Pack(ShapesLib(), "Pkg", pkg);
    ASSERT_EQ(packed.rc, 0);
    // HeadLen sits big-endian at net bytes 2..3, and the true head is 12 bytes.
    ASSERT_EQ(packed.bytes[2] * 256 + packed.bytes[3], 12);  // Head.HeadLen
    const struct {
        int head_len;
        int rc;
    } cases[] = {{12, 0},
                 {11, kVdrErrNetBufferShort},
                 {2, kVdrErrNetBufferShort},
                 {0, kVdrErrNetBufferShort},
                 {0xFFFF, kVdrErrNetBufferShort}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head_len);
        auto bytes = packed.bytes;
        bytes[2] = static_cast<uint8_t>(c.head_len >> 8);
        bytes[3] = static_cast<uint8_t>(c.head_len);
        HostRecord back(ShapesLib(), "Pkg");
        EXPECT_EQ(Unpack(ShapesLib(), "Pkg", back, bytes).rc, c.rc);
    }
    // The same for a body length shorter than the body read.
    auto bytes = packed.bytes;
    // Bytes 4..5 hold the body length, and lowering its low byte by one makes the stated body
    // shorter than the body read.
    bytes[5] = static_cast<uint8_t>(bytes[5] - 1);
    HostRecord back(ShapesLib(), "Pkg");
    EXPECT_EQ(Unpack(ShapesLib(), "Pkg", back, bytes).rc, kVdrErrNetBufferShort);
}

// --- refusals -------------------------------------------------------------------

TEST(PackErrors, BadArgumentsTouchNothing) {
    HostRecord record(KindsLib(), "Pkg");
    uint8_t net[64] = {};
    const VdrMeta* pkg = KindsLib().meta("Pkg");
    const VdrMeta* body = KindsLib().meta("Body");  // a union
    const struct {
        const char* what;
        const VdrMeta* meta;
        bool null_net, null_host, null_net_data, null_host_data;
        uint32_t net_size, host_size;
    } cases[] = {
        {"null meta", nullptr, false, false, false, false, 64, 100},
        {"union meta", body, false, false, false, false, 64, 100},
        {"null net", pkg, true, false, false, false, 64, 100},
        {"null host", pkg, false, true, false, false, 64, 100},
        {"null net data", pkg, false, false, true, false, 64, 100},
        {"null host data", pkg, false, false, false, true, 64, 100},
        {"zero net size", pkg, false, false, false, false, 0, 100},
        {"zero host size", pkg, false, false, false, false, 64, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VdrData n{c.null_net_data ? nullptr : net, c.net_size};
        VdrData h{c.null_host_data ? nullptr : record.data(), c.host_size};
        EXPECT_EQ(VdrHton(c.meta, c.null_net ? nullptr : &n, c.null_host ? nullptr : &h, 0),
                  kVdrErrBadArgument);
        // On kVdrErrBadArgument neither size is changed.
        EXPECT_EQ(n.size, c.net_size);
        EXPECT_EQ(h.size, c.host_size);
        EXPECT_EQ(VdrNtoh(c.meta, c.null_host ? nullptr : &h, c.null_net ? nullptr : &n, 0),
                  kVdrErrBadArgument);
        EXPECT_EQ(n.size, c.net_size);
        EXPECT_EQ(h.size, c.host_size);
    }
    // Neither buffer was written by any refused call.
    for (uint8_t byte : net) EXPECT_EQ(byte, 0);
    for (uint8_t byte : record.bytes()) EXPECT_EQ(byte, 0);
}

TEST(PackErrors, HostBufferTooShort) {
    HostRecord pkg(ShapesLib(), "Pkg");
    pack_samples::FillShapesData(pkg);
    std::vector<uint8_t> net(4096);
    // The version field (Head.Ver, host bytes 8..11) does not fit: nothing is done.
    VdrData n{net.data(), 4096};
    VdrData h{pkg.data(), 10};
    EXPECT_EQ(VdrHton(ShapesLib().meta("Pkg"), &n, &h, 0), kVdrErrHostBufferShort);
    // When the first member already does not fit, both sizes come back 0.
    EXPECT_EQ(n.size, 0u);
    EXPECT_EQ(h.size, 0u);
    // A host record that ends inside the body.
    const uint32_t items = ShapesLib().HostOffset("Pkg", "Body.Data.Items[1]");
    n = VdrData{net.data(), 4096};
    // The host room ends 3 bytes into Items[1], partway through a member of the body.
    h = VdrData{pkg.data(), items + 3};
    EXPECT_EQ(VdrHton(ShapesLib().meta("Pkg"), &n, &h, 0), kVdrErrHostBufferShort);
    // Here the refusal comes after the head's 12 bytes and some of the body were written, and
    // n.size reports that progress.
    EXPECT_GT(n.size, 12u);

    const auto packed = Pack(ShapesLib(), "Pkg", pkg);
    ASSERT_EQ(packed.rc, 0);
    std::vector<uint8_t> in = packed.bytes;
    HostRecord back(ShapesLib(), "Pkg");
    VdrData hb{back.data(), items + 3};
    VdrData nb{in.data(), static_cast<uint32_t>(in.size())};
    // Unpack with the same short host room is refused as well.
    EXPECT_EQ(VdrNtoh(ShapesLib().meta("Pkg"), &hb, &nb, 0), kVdrErrHostBufferShort);

    // Room for the defaults of members the data do not hold.
    const auto v1 = Pack(ShapesLib(), "Pkg", pkg, 1);
    ASSERT_EQ(v1.rc, 0);
    in = v1.bytes;
    const uint32_t tail = ShapesLib().HostOffset("Pkg", "Tail");
    // Host room ending two bytes past Tail's start is not enough for unpack at cut 1.
    hb = VdrData{back.data(), tail + 2};
    nb = VdrData{in.data(), static_cast<uint32_t>(in.size())};
    EXPECT_EQ(VdrNtoh(ShapesLib().meta("Pkg"), &hb, &nb, 0), kVdrErrHostBufferShort);
}

TEST(PackErrors, MalformedStringsInTheData) {
    // Texts starts with S: string of room 8 behind a 4-byte prefix.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int rc;
    } cases[] = {
        {"length 0", Bytes({0, 0, 0, 0, 0}), kVdrErrNetBufferShort},
        {"prefix and nothing after", Bytes({0, 0, 0, 1}), kVdrErrNetBufferShort},
        {"prefix cut", Bytes({0, 0}), kVdrErrNetBufferShort},
        {"past the data", Bytes({0, 0, 0, 5, 'a', 'b', 0}), kVdrErrNetBufferShort},
        {"longer than its room", Bytes({0, 0, 0, 9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0}),
         kVdrErrStringTooLong},
        {"no terminator", Bytes({0, 0, 0, 3, 'a', 'b', 'c'}), kVdrErrStringTooLong},
        {"huge length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}), kVdrErrNetBufferShort},
    };
    // Whenever the stated length runs past the data, kVdrErrNetBufferShort comes first, even for
    // the huge length that also exceeds the room. A length of 0 is refused because the terminator
    // takes at least one byte. With the bytes present, exceeding the room of 8 or lacking a zero
    // last byte gives kVdrErrStringTooLong. The fresh record's S stays empty after every refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostRecord texts(KindsLib(), "Texts");
        EXPECT_EQ(Unpack(KindsLib(), "Texts", texts, c.bytes).rc, c.rc);
        EXPECT_EQ(texts.GetString("S"), "");
    }

    // Wide strings: at least 2 bytes, whole units, the last one zero.
    const auto before_w = Concat(
        {Bytes({0, 0, 0, 2, 'a', 0}), Bytes({0, 0, 0, 1, 0}), Bytes({1, 0}), Bytes({0, 1, 0})});
    // before_w is valid data for the four members ahead of W, so only W's bytes vary. A length of
    // 1 is short of one unit and is treated as short data. An odd length, no zero unit, or 5 units
    // against a room of 4 are too long.
    const struct {
        const char* what;
        std::vector<uint8_t> w;
        int rc;
    } wide[] = {
        {"one byte", Bytes({0, 0, 0, 1, 0}), kVdrErrNetBufferShort},
        {"odd count", Bytes({0, 0, 0, 3, 'a', 0, 0}), kVdrErrStringTooLong},
        {"no zero unit", Bytes({0, 0, 0, 4, 'a', 0, 'b', 0}), kVdrErrStringTooLong},
        {"above the room", Bytes({0, 0, 0, 10, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0}),
         kVdrErrStringTooLong},
    };
    for (const auto& c : wide) {
        SCOPED_TRACE(c.what);
        HostRecord texts(KindsLib(), "Texts");
        EXPECT_EQ(Unpack(KindsLib(), "Texts", texts, Concat({before_w, c.w})).rc, c.rc);
    }
}

TEST(PackErrors, ReferCountsFromTheDataAreChecked) {
    // A connd answer claiming 33 QoS entries (the list holds 32).
    HostRecord res(QosLib(), "QOSCSPkg");
    pack_samples::FillQosGetRes(res, 1, 1, 1);
    const auto packed = Pack(QosLib(), "QOSCSPkg", res);
    ASSERT_EQ(packed.rc, 0);
    auto bytes = packed.bytes;
    bytes[16 + 3] = 33;  // QosNum, after Score
    HostRecord back(QosLib(), "QOSCSPkg");
    // A count read from the data above the list's size is refused with kVdrErrBadRefer.
    EXPECT_EQ(Unpack(QosLib(), "QOSCSPkg", back, bytes).rc, kVdrErrBadRefer);
}

}  // namespace
