// Round trips over builder-made images: unpack gives back what was packed,
// packing again gives the same bytes, and data cut anywhere fail cleanly.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pack_helpers.h"

namespace {

using pack_samples::HostRecord;
using pack_samples::Lib;
using pack_test::Hex;
using pack_test::Pack;
using pack_test::Unpack;

// One parameterized case: lib returns the library, meta names the top record, fill sets the host
// record before packing, and cut is the version passed to both Pack and Unpack, where 0 means the
// current version.
struct RoundTrip {
    std::string name;
    const Lib& (*lib)();
    const char* meta;
    std::function<void(HostRecord&)> fill;
    int32_t cut = 0;
    // Size-field members: unpack stores the lengths it read there.
    std::vector<const char*> computed;
};

std::vector<RoundTrip> Cases() {
    using namespace pack_samples;
    // Both head size fields are copied from the unpacked record before the byte comparison, since
    // the lengths unpack reads need not match what the sender's record holds there.
    const std::vector<const char*> head = {"Head.HeadLen", "Head.BodyLen"};
    std::vector<RoundTrip> cases = {
        {"shapes_data", ShapesLib, "Pkg", FillShapesData, 0, head},
        {"shapes_data_v2", ShapesLib, "Pkg",
         [](HostRecord& r) {
             FillShapesData(r);
             // Tail is not sent at cut 2 and the receiver holds zeros there, so the sender's Tail
             // is zeroed too (four char16_t, 8 bytes) for the host bytes to compare equal.
             const char16_t none[4] = {};
             r.SetBytes("Tail", none, sizeof none);  // not sent at version 2
         },
         2, head},
        {"shapes_ping", ShapesLib, "Pkg",
         [](HostRecord& r) {
             r.SetInt("Head.Cmd", 1);
             r.SetInt("Body.Ping.Stamp.Sec", 1700000000);
             r.SetInt("Body.Ping.Stamp.USec", -1);
         },
         0, head},
        {"shapes_text", ShapesLib, "Pkg",
         [](HostRecord& r) {
             r.SetInt("Head.Cmd", 3);
             r.SetWString("Body.Text.Title", u"héllo");
             r.SetInt("Body.Text.WordNum", 3);
             r.SetString("Body.Text.Words[0]", "");
             r.SetString("Body.Text.Words[1]", "fifteen chars!!");
             r.SetString("Body.Text.Words[2]", "x");
             r.SetInt("Body.Text.Letter", u'Z');
         },
         0, head},
        {"shapes_prefixed",
         ShapesLib,
         "Prefixed",
         [](HostRecord& r) {
             r.SetInt("A", -1);
             r.SetString("B", "seven!!");
         },
         0,
         {}},
        {"qos_getres", QosLib, "QOSCSPkg", [](HostRecord& r) { FillQosGetRes(r); }, 0, head},
        {"qos_getres_empty", QosLib, "QOSCSPkg",
         [](HostRecord& r) {
             FillQosGetRes(r, 0, 0, 0);
             const char none[32] = {};
             r.SetBytes("Body.QOSGetRes.GameSvrList.Mask", none, sizeof none);
         },
         0, head},
        {"qos_getres_full", QosLib, "QOSCSPkg", [](HostRecord& r) { FillQosGetRes(r, 32, 32, 64); },
         0, head},
        {"qos_rep", QosLib, "QOSCSPkg", FillQosRep, 0, head},
        {"qos_getreq", QosLib, "QOSCSPkg",
         [](HostRecord& r) {
             r.SetInt("Head.Cmd", 3);
             r.SetInt("Body.QOSGetReq.BusinessID", 100);
             r.SetInt("Body.QOSGetReq.SpdFlag", 1);
             r.SetInt("Body.QOSGetReq.SpdData.Rtt", 50);
             r.SetInt("Body.QOSGetReq.SpdData.LostRate", 2);
         },
         0, head},
        {"qos_testres", QosLib, "QOSCSPkg",
         [](HostRecord& r) {
             r.SetInt("Head.Cmd", 2);
             r.SetInt("Body.TestRes.CSendTime.tv_sec", 1);
             r.SetInt("Body.TestRes.SRecvTime.tv_usec", 2);
             r.SetInt("Body.TestRes.SSendTime.tv_sec", 3);
         },
         0, head},
        {"kinds_pkg", KindsLib, "Pkg", FillKindsPkg, 0, head},
        {"deep",
         DeepLib,
         "Level0",
         [](HostRecord& r) {
             std::string path;
             // The loop runs for i = 1 through 31, so the path holds 31 "Next." steps and Leaf
             // lies 31 levels below Level0.
             for (int i = 1; i < 32; ++i) path += "Next.";
             r.SetInt(path + "Leaf", 0x0BADCAFE);
         },
         0,
         {}},
    };
    // AnyValue by every kind of selection, Strict with and without a match.
    const struct {
        int kind;
        const char* member;
        int pick;
    } values[] = {{0, "Fallback", 1}, {12, "Small", 2}, {29, "Big", 3}, {40, "Money", 1}};
    for (const auto& v : values) {
        cases.push_back({std::string("shapes_values_") + v.member,
                         ShapesLib,
                         "Values",
                         [v](HostRecord& r) {
                             r.SetInt("Kind", v.kind);
                             // The member value is derived from the kind so each case differs:
                             // kind 12 sets Value.Small to -13.
                             r.SetInt(std::string("Value.") + v.member, -v.kind - 1);
                             r.SetInt("Pick", v.pick);
                             // Picks 1 and 2 fill Choice.One or Choice.Two; pick 3 leaves Choice
                             // untouched.
                             if (v.pick <= 2)
                                 r.SetInt(v.pick == 1 ? "Choice.One" : "Choice.Two", 9);
                             r.SetDouble("Ratio", 1.25);
                             r.SetInt("When", 0x0102030405060708);
                             r.SetInt("Clock", 0x0A0B0C0D);
                         },
                         0,
                         {}});
    }
    // The wide union: direct probe, halving search, default member.
    for (int sel : {0, 110, 114, 120, 172, 260, 264, 999}) {
        cases.push_back({"wide_union_" + std::to_string(sel),
                         pack_samples::WideUnionLib,
                         "Holder",
                         [sel](HostRecord& r) {
                             r.SetInt("Sel", sel);
                             // k follows the selector into a member number: 172 gives (172 - 100)
                             // / 10 = 7 and sets U.M7 to 173; 0, and 999 whose last digit exceeds
                             // 4, give k = 0 and set U.M0.
                             const int k = sel >= 110 && sel % 10 <= 4 ? (sel - 100) / 10 : 0;
                             r.SetInt("U.M" + std::to_string(k < 18 ? k : 0), sel + 1);
                         },
                         0,
                         {}});
    }
    return cases;
}

// Lets gtest show only the case name when it prints a parameter.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrips : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTrips, UnpackGivesBackWhatWasPacked) {
    const RoundTrip& c = GetParam();
    const Lib& lib = c.lib();
    HostRecord record(lib, c.meta);
    c.fill(record);
    const auto packed = Pack(lib, c.meta, record, c.cut);
    ASSERT_EQ(packed.rc, 0);
    ASSERT_FALSE(packed.bytes.empty());

    HostRecord back(lib, c.meta);
    const auto unpacked = Unpack(lib, c.meta, back, packed.bytes, c.cut);
    ASSERT_EQ(unpacked.rc, 0);
    EXPECT_EQ(unpacked.consumed, packed.bytes.size());
    // Size fields get their values from unpacking, so the sender's record takes them from back
    // before the whole host images are compared byte for byte.
    for (const char* path : c.computed) record.SetInt(path, back.GetInt(path));
    EXPECT_EQ(Hex(back.bytes()), Hex(record.bytes()));

    // Packing the unpacked record again must give the very same bytes, so nothing packed is lost
    // or altered on the way back.
    const auto again = Pack(lib, c.meta, back, c.cut);
    ASSERT_EQ(again.rc, 0);
    EXPECT_EQ(Hex(again.bytes), Hex(packed.bytes));
}

TEST_P(RoundTrips, DataCutAnywhereIsTooShort) {
    const RoundTrip& c = GetParam();
    const Lib& lib = c.lib();
    HostRecord record(lib, c.meta);
    c.fill(record);
    const auto packed = Pack(lib, c.meta, record, c.cut);
    ASSERT_EQ(packed.rc, 0);
    // Long packages: every position near the ends and a stride through the middle.
    for (size_t length = 1; length < packed.bytes.size(); ++length) {
        // Lengths more than 600 bytes from both ends are tried only at multiples of 7: for a
        // 2000-byte package, 1 to 600 and 1400 to 1999 are all tried, 601 to 1399 only when
        // divisible by 7.
        if (length > 600 && length + 600 < packed.bytes.size() && length % 7 != 0) continue;
        const std::vector<uint8_t> cut(packed.bytes.begin(),
                                       packed.bytes.begin() + static_cast<long>(length));
        HostRecord back(lib, c.meta);
        const auto unpacked = Unpack(lib, c.meta, back, cut, c.cut);
        // Every proper prefix must be reported as too short, and unpack must not claim more bytes
        // than it was given.
        ASSERT_EQ(unpacked.rc, kVdrErrNetBufferShort) << "cut at " << length;
        ASSERT_LE(unpacked.consumed, length);
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, RoundTrips, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(RoundTrip, EmptyRecordPacksToNothing) {
    const Lib& lib = pack_samples::ShapesLib();
    HostRecord empty(lib, "Values");  // any buffer will do: Empty has no host bytes
    std::vector<uint8_t> net(8, 0xCC);
    // Only 8 net bytes of 0xCC and 4 host bytes are offered; the sizes go in as room and come out
    // as bytes used, both 0 here.
    VdrData n{net.data(), 8};
    VdrData h{empty.data(), 4};
    ASSERT_EQ(VdrHton(lib.meta("Empty"), &n, &h, 0), 0);
    EXPECT_EQ(n.size, 0u);
    EXPECT_EQ(h.size, 0u);
    // The first net byte still holds 0xCC, so nothing was written.
    EXPECT_EQ(net[0], 0xCC);
}

}  // namespace
