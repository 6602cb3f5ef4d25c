// Host records filled and read by member path.
#include "vdr/builder/host_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vdr/builder/samples.h"

namespace {

using vdr::builder::HostRecord;
using vdr::builder::Lib;

// Built once on first use and shared read-only by every test in this file.
const Lib& Shapes() {
    static const Lib lib = vdr::builder::Build(vdr::builder::samples::Shapes());
    return lib;
}

TEST(HostRecord, StartsZeroedAtTheHostSize) {
    // A new record is all zero bytes and exactly the meta's host size.
    HostRecord record(Shapes(), "Pkg");
    EXPECT_EQ(record.size(), Shapes().layout("Pkg").host_size);
    for (uint8_t byte : record.bytes()) ASSERT_EQ(byte, 0);
    // The third argument adds trailing room: Data's host size plus 16 bytes.
    EXPECT_EQ(HostRecord(Shapes(), "Data", 16).size(), Shapes().layout("Data").host_size + 16);
}

TEST(HostRecord, IntegersByWidthAndSign) {
    HostRecord record(Shapes(), "Pkg");
    // stored goes in through SetInt. signed_read and unsigned_read are what GetInt and GetUInt
    // must return, given the member's width and signedness.
    const struct {
        const char* path;
        int64_t stored;
        int64_t signed_read;
        uint64_t unsigned_read;
    } cases[] = {
        {"Head.Magic", 0x5A5A, 0x5A5A, 0x5A5A},
        {"Head.Cmd", -1, 0xFFFF, 0xFFFF},  // unsigned 16-bit
        {"Head.Ver", -2, -2, 0xFFFFFFFE},
        {"Body.Data.Num", -3, -3, 0xFFFD},
        {"Body.Data.Items[2].Color", 0x1FF, 0xFF, 0xFF},  // cut to its width
        {"Extra", 123456, 123456, 123456},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // SetInt keeps only the member's width, so 0x1FF stored in the 8-bit Color leaves 0xFF.
        record.SetInt(c.path, c.stored);
        // GetInt extends by the member's own signedness. -1 stored in the unsigned 16-bit Cmd
        // reads back as 0xFFFF, while -2 in the signed 32-bit Ver stays -2 and GetUInt shows it as
        // 0xFFFFFFFE.
        EXPECT_EQ(record.GetInt(c.path), c.signed_read);
        EXPECT_EQ(record.GetUInt(c.path), c.unsigned_read);
    }
    // Host order: little-endian at the member's offset.
    uint16_t magic = 0;
    // memcpy reads the two bytes without assuming the offset is aligned.
    std::memcpy(&magic, record.data() + Shapes().HostOffset("Pkg", "Head.Magic"), 2);
    EXPECT_EQ(magic, 0x5A5A);
}

TEST(HostRecord, UnionMembersOverlay) {
    HostRecord record(Shapes(), "Values");
    // All members share offset 0, so with little-endian storage Fallback sees the low 32 bits,
    // 0x55667788, and Small the low 16, 0x7788.
    record.SetInt("Value.Big", 0x1122334455667788);
    EXPECT_EQ(record.GetInt("Value.Fallback"), 0x55667788);
    EXPECT_EQ(record.GetInt("Value.Small"), 0x7788);
}

TEST(HostRecord, FloatsStringsAndWideStrings) {
    HostRecord record(Shapes(), "Pkg");
    record.SetDouble("Body.Data.Items[0].Score", 2.25);
    EXPECT_EQ(record.GetDouble("Body.Data.Items[0].Score"), 2.25);
    // Name has 16 bytes of room. Fifteen characters and a NUL fit, but 16 characters leave no room
    // for the NUL and throw.
    record.SetString("Body.Data.Items[3].Name", "fifteen chars!!");
    EXPECT_EQ(record.GetString("Body.Data.Items[3].Name"), "fifteen chars!!");
    EXPECT_THROW(record.SetString("Body.Data.Items[3].Name", "sixteen chars!!!"),
                 std::out_of_range);
    // Tail holds four 16-bit units: three characters and a zero unit fit, and a fourth character
    // does not.
    record.SetWString("Tail", u"abc");
    EXPECT_EQ(record.GetWString("Tail"), u"abc");
    EXPECT_THROW(record.SetWString("Tail", u"abcd"), std::out_of_range);

    HostRecord values(Shapes(), "Values");
    // Ratio is a float; SetDouble and GetDouble convert to and from it, and 0.5 survives both
    // conversions exactly.
    values.SetDouble("Ratio", 0.5);
    EXPECT_EQ(values.GetDouble("Ratio"), 0.5);

    // A string that fills its room with no NUL, for tests of what pack refuses.
    const char full[16] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                           'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
    // SetBytes copies raw bytes without adding a NUL, up to the member's 16-byte room, so 17 bytes
    // are refused.
    record.SetBytes("Body.Data.Items[1].Name", full, sizeof full);
    // With no NUL present, GetString stops at the member's room and returns all 16 characters.
    EXPECT_EQ(record.GetString("Body.Data.Items[1].Name"), std::string(16, 'a'));
    EXPECT_THROW(record.SetBytes("Body.Data.Items[1].Name", full, 17), std::out_of_range);
}

TEST(HostRecord, StringArraysStepByTheirRoom) {
    HostRecord record(Shapes(), "Text");
    // Each Words row is 16 bytes, so Words[2] lies 32 bytes past Words[0]. The untouched Words[1]
    // stays zeroed and reads as "".
    record.SetString("Words[0]", "zero");
    record.SetString("Words[2]", "two");
    EXPECT_EQ(record.GetString("Words[0]"), "zero");
    EXPECT_EQ(record.GetString("Words[1]"), "");
    EXPECT_EQ(record.GetString("Words[2]"), "two");
    EXPECT_EQ(record.Locate("Words[2]").offset - record.Locate("Words[0]").offset, 32u);
}

TEST(HostRecord, RefusesWhatIsNotThere) {
    HostRecord record(Shapes(), "Pkg");
    // Path faults throw out_of_range: no such member, index 4 of a 4-element array, a member under
    // a scalar, or a non-numeric index. A setter used on the wrong kind of member throws
    // invalid_argument.
    EXPECT_THROW(record.SetInt("Head.Nope", 1), std::out_of_range);
    EXPECT_THROW(record.SetInt("Body.Data.Items[4].Id", 1), std::out_of_range);
    EXPECT_THROW(record.SetInt("Head.Magic.More", 1), std::out_of_range);
    EXPECT_THROW(record.SetInt("Body.Data.Items[x].Id", 1), std::out_of_range);
    EXPECT_THROW(record.SetInt("Tail", 1), std::invalid_argument);
    EXPECT_THROW(record.SetString("Extra", "x"), std::invalid_argument);
    EXPECT_THROW(record.SetDouble("Extra", 1.0), std::invalid_argument);
    // An unknown meta name is refused when the record is constructed.
    EXPECT_THROW(HostRecord(Shapes(), "Nope"), std::out_of_range);
}

}  // namespace
