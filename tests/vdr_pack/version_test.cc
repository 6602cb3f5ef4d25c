// Versions: cut versions, version fields, members added later, and records a
// newer sender made longer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack_helpers.h"

namespace {

using pack_samples::Entry;
using pack_samples::LibTable;
using pack_samples::Meta;
using pack_samples::ShapesLib;
using pack_test::Hex;
using pack_test::HostRecord;
using pack_test::Lib;
using pack_test::Pack;
using pack_test::Unpack;

// Builds the library once, on first call, and returns the same instance afterwards. Guarded has a
// lowest cut of 2 with Ver as its version field; Inner carries a smalluint size prefix and its own
// version field V, with Y only from version 3; Late exists only at version 3.
const Lib& Versions() {
    static const Lib lib = [] {
        LibTable table;
        table.name = "versions";
        table.metas = {
            Meta::Struct("Guarded")
                .Version(1, 3)
                .LowestCutVersion(2)
                .VersionIndicator("Ver")
                .Entries({Entry("Ver", "int"), Entry("A", "int"), Entry("B", "int").Version(3)}),
            Meta::Struct("Inner")
                .Version(2, 3)
                .SizeInfo("smalluint")
                .VersionIndicator("V")
                .Entries({Entry("V", "smallint"), Entry("X", "int"), Entry("Y", "int").Version(3)}),
            Meta::Struct("Outer").Version(2, 3).Entries(
                {Entry("A", "int"), Entry("In", "Inner").Count(2), Entry("Z", "int")}),
            Meta::Struct("Late").Version(3, 3).Entries({Entry("Q", "int")}),
            Meta::Struct("HoldsLate")
                .Version(2, 3)
                .Entries({Entry("P", "int"), Entry("L", "Late")}),
        };
        return vdr::builder::Build(table);
    }();
    return lib;
}

// One record layout as an older and a newer side know it.
Lib Generation(bool newer, bool member_size) {
    LibTable table;
    table.name = newer ? "new" : "old";
    // The newer side is at version 2 and the older one stops at version 1.
    Meta rec = Meta::Struct("Rec").Version(1, newer ? 2 : 1);
    // member_size picks where Rec's size lives: in its own smalluint member Len, or in a smalluint
    // prefix before the record.
    if (member_size) {
        rec.SizeInfo("Len").Add(Entry("Len", "smalluint"));
    } else {
        rec.SizeInfo("smalluint");
    }
    rec.Add(Entry("A", "int"));
    // B is tagged version 2, so only the newer layout has it, as an 8-byte string.
    if (newer) rec.Add(Entry("B", "string").Size(8).Version(2));
    table.metas = {
        rec,
        Meta::Struct("Outer")
            .Version(1, newer ? 2 : 1)
            .Entries({
                Entry("N", "int"),
                Entry("R", "Rec").Count(3).Refer("N"),
                Entry("After", "int"),
            }),
    };
    return vdr::builder::Build(table);
}

TEST(Versions, CutZeroOrAboveCurrentPacksAtCurrent) {
    std::vector<std::string> packed;
    // ShapesLib's current version is 3, so cuts 0, 3 and 99 must all give identical bytes.
    for (int32_t cut : {0, 3, 99}) {
        HostRecord pkg(ShapesLib(), "Pkg");
        pack_samples::FillShapesData(pkg);
        const auto result = Pack(ShapesLib(), "Pkg", pkg, cut);
        ASSERT_EQ(result.rc, 0);
        EXPECT_EQ(pkg.GetInt("Head.Ver"), 3);  // the version field holds the version used
        packed.push_back(Hex(result.bytes));
    }
    EXPECT_EQ(packed[0], packed[1]);
    EXPECT_EQ(packed[0], packed[2]);
}

TEST(Versions, CutBelowTheBaseOrLowestCutIsRefused) {
    const struct {
        const Lib* lib;
        const char* meta;
        int32_t cut;
        int rc;
    } cases[] = {
        {&ShapesLib(), "Prefixed", 1, kVdrErrCutVersion},  // base 2
        {&ShapesLib(), "Prefixed", -1, kVdrErrCutVersion},
        {&ShapesLib(), "Prefixed", 2, 0},
        {&Versions(), "Guarded", 1, kVdrErrCutVersion},  // lowest cut 2, with a version field
        {&Versions(), "Guarded", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.meta << " " << c.cut);
        HostRecord record(*c.lib, c.meta);
        const auto packed = Pack(*c.lib, c.meta, record, c.cut);
        EXPECT_EQ(packed.rc, c.rc);
        // A refused cut writes and consumes nothing, and unpack refuses the same cut before
        // reading any of its 16 zero bytes.
        if (c.rc != 0) {
            EXPECT_TRUE(packed.bytes.empty());
            EXPECT_EQ(packed.host_used, 0u);
            const auto unpacked = Unpack(*c.lib, c.meta, record, std::vector<uint8_t>(16), c.cut);
            EXPECT_EQ(unpacked.rc, c.rc);
            EXPECT_EQ(unpacked.consumed, 0u);
            EXPECT_EQ(unpacked.host_used, 0u);
        }
    }
}

TEST(Versions, OlderPackageLeavesOutLaterMembersAndTheReceiverFillsThem) {
    HostRecord pkg(ShapesLib(), "Pkg");
    pack_samples::FillShapesData(pkg);
    const auto v1 = Pack(ShapesLib(), "Pkg", pkg, 1);
    const auto v2 = Pack(ShapesLib(), "Pkg", pkg, 2);
    const auto v3 = Pack(ShapesLib(), "Pkg", pkg, 3);
    ASSERT_EQ(v1.rc, 0);
    ASSERT_EQ(v2.rc, 0);
    ASSERT_EQ(v3.rc, 0);
    EXPECT_EQ(v2.bytes.size(), v1.bytes.size() + 4);          // Extra
    EXPECT_EQ(v3.bytes.size(), v2.bytes.size() + 4 + 2 * 4);  // Tail "xyz"

    HostRecord back(ShapesLib(), "Pkg");
    back.SetInt("Extra", 1);
    back.SetWString("Tail", u"abc");
    // No cut is passed, so the version field in the data, 1, decides: Extra and Tail, absent at
    // version 1, are overwritten rather than kept at 1 and "abc".
    const auto unpacked = Unpack(ShapesLib(), "Pkg", back, v1.bytes);
    ASSERT_EQ(unpacked.rc, 0);
    EXPECT_EQ(unpacked.consumed, v1.bytes.size());
    // Head.Ver takes the version the data carried.
    EXPECT_EQ(back.GetInt("Head.Ver"), 1);
    EXPECT_EQ(back.GetInt("Extra"), 7);       // its default
    EXPECT_EQ(back.GetWString("Tail"), u"");  // no default: zeros
    EXPECT_EQ(back.GetInt("Body.Data.Items[2].Id"), 1002);
}

TEST(Versions, DataVersionFieldDecidesWhatIsRead) {
    HostRecord pkg(ShapesLib(), "Pkg");
    pack_samples::FillShapesData(pkg);
    const auto v1 = Pack(ShapesLib(), "Pkg", pkg, 1);
    ASSERT_EQ(v1.rc, 0);
    auto with_ver = [&](uint32_t ver) {
        auto bytes = v1.bytes;
        // Writes ver big-endian into bytes 8 to 11, where this test takes Head.Ver to lie in the
        // packed Pkg: 0x01020304 becomes 01 02 03 04.
        for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(ver >> (24 - 8 * i));
        return bytes;
    };
    const struct {
        uint32_t ver;
        int32_t cut;
        int rc;
    } cases[] = {
        {1, 0, 0},                       // the data's version wins over the caller's
        {0, 1, 0},                       // 0: the caller's cut version
        {0, 0, kVdrErrNetBufferShort},   // ... which is 3 here, and Extra is missing
        {4, 0, kVdrErrBadVersionField},  // above the current version
        {0xFFFFFFFF, 0, kVdrErrBadVersionField},
        {0x7FFFFFFF, 1, kVdrErrBadVersionField},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ver << " " << c.cut);
        HostRecord back(ShapesLib(), "Pkg");
        const auto unpacked = Unpack(ShapesLib(), "Pkg", back, with_ver(c.ver), c.cut);
        EXPECT_EQ(unpacked.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(back.GetInt("Extra"), 7);
        }
        // An out-of-range version field is refused before anything is consumed or written to the
        // host record.
        if (c.rc == kVdrErrBadVersionField) {
            EXPECT_EQ(unpacked.consumed, 0u);
            EXPECT_EQ(unpacked.host_used, 0u);
        }
    }
}

TEST(Versions, NestedVersionFieldsEveryElement) {
    HostRecord outer(Versions(), "Outer");
    outer.SetInt("A", 1);
    for (int i = 0; i < 2; ++i) {
        const std::string at = "In[" + std::to_string(i) + "].";
        outer.SetInt(at + "X", 10 + i);
        outer.SetInt(at + "Y", 20 + i);
    }
    outer.SetInt("Z", 99);
    const auto packed = Pack(Versions(), "Outer", outer);
    ASSERT_EQ(packed.rc, 0);
    // Both elements carry the version they were packed at.
    EXPECT_EQ(outer.GetInt("In[0].V"), 3);
    EXPECT_EQ(outer.GetInt("In[1].V"), 3);
    // A (4), then per element: prefix 2, V 2, X 4, Y 4; then Z.
    ASSERT_EQ(packed.bytes.size(), 4u + 2 * 12 + 4);

    auto with_inner_ver = [&](int element, int ver) {
        auto bytes = packed.bytes;
        // Element e starts at 4 + 12 * e after A, and its V follows the 2-byte prefix: element 1's
        // V is at 4 + 12 + 2 = 18.
        const size_t at = 4 + 12 * static_cast<size_t>(element) + 2;
        // V is a 2-byte field written big-endian, so only its low byte carries ver.
        bytes[at] = 0;
        bytes[at + 1] = static_cast<uint8_t>(ver);
        return bytes;
    };
    // Element 1 claims version 2: Y is not read from it, the size field skips its bytes.
    HostRecord back(Versions(), "Outer");
    back.SetInt("In[1].Y", 5);
    ASSERT_EQ(Unpack(Versions(), "Outer", back, with_inner_ver(1, 2)).rc, 0);
    EXPECT_EQ(back.GetInt("In[0].Y"), 20);
    // Y of element 1 is zeroed though preset to 5, while X still reads 11 and Z 99: the size
    // prefix let the reader step over the 4 unread bytes.
    EXPECT_EQ(back.GetInt("In[1].Y"), 0);
    EXPECT_EQ(back.GetInt("In[1].X"), 11);
    EXPECT_EQ(back.GetInt("Z"), 99);
    // 0: the enclosing version; 1: below the nested base version.
    HostRecord again(Versions(), "Outer");
    // V = 0 takes the enclosing version, 3, so Y of element 0 is read.
    EXPECT_EQ(Unpack(Versions(), "Outer", again, with_inner_ver(0, 0)).rc, 0);
    EXPECT_EQ(again.GetInt("In[0].Y"), 20);
    EXPECT_EQ(Unpack(Versions(), "Outer", again, with_inner_ver(0, 1)).rc, kVdrErrCutVersion);

    // A nested meta that cannot be packed at the version asked.
    HostRecord holds(Versions(), "HoldsLate");
    // Late exists only from version 3, so HoldsLate cannot be packed at 2 even though HoldsLate
    // itself starts at 2.
    EXPECT_EQ(Pack(Versions(), "HoldsLate", holds, 2).rc, kVdrErrCutVersion);
    EXPECT_EQ(Pack(Versions(), "HoldsLate", holds, 3).rc, 0);
}

TEST(Versions, OlderReceiverSkipsWhatItDoesNotKnow) {
    for (bool member_size : {false, true}) {
        SCOPED_TRACE(member_size ? "size member" : "size prefix");
        const Lib newer = Generation(true, member_size);
        const Lib older = Generation(false, member_size);
        HostRecord out(newer, "Outer");
        out.SetInt("N", 3);
        for (int i = 0; i < 3; ++i) {
            const std::string at = "R[" + std::to_string(i) + "].";
            out.SetInt(at + "A", 100 + i);
            // Element i gets a B of i letters, so the three B strings differ: "", "b" and "bb".
            out.SetString(at + "B", std::string(static_cast<size_t>(i), 'b'));
        }
        out.SetInt("After", -42);
        const auto packed = Pack(newer, "Outer", out);
        ASSERT_EQ(packed.rc, 0);

        HostRecord back(older, "Outer");
        // The older side knows only A in Rec; it steps over each B by the record's size, whether
        // prefix or Len member, so After still reads -42 and every byte is consumed.
        const auto unpacked = Unpack(older, "Outer", back, packed.bytes);
        ASSERT_EQ(unpacked.rc, 0);
        EXPECT_EQ(unpacked.consumed, packed.bytes.size());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(back.GetInt("R[" + std::to_string(i) + "].A"), 100 + i);
        }
        EXPECT_EQ(back.GetInt("After"), -42);

        // The newer side reads what the older one sends, B filled with zeros.
        const auto old_bytes = Pack(older, "Outer", back);
        ASSERT_EQ(old_bytes.rc, 0);
        HostRecord fresh(newer, "Outer");
        // Outer carries no version field, so the cut 1 tells the newer side the data is at version
        // 1 and B is not expected.
        ASSERT_EQ(Unpack(newer, "Outer", fresh, old_bytes.bytes, 1).rc, 0);
        EXPECT_EQ(fresh.GetInt("R[2].A"), 102);
        EXPECT_EQ(fresh.GetString("R[2].B"), "");
        EXPECT_EQ(fresh.GetInt("After"), -42);
    }
}

}  // namespace
