// The quality-of-service client/connd package: host sizes of its records and the
// network form of the packages the client sends and reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack_helpers.h"

namespace {

using pack_samples::QosLib;
using pack_test::Hex;
using pack_test::HostRecord;
using pack_test::Pack;
using pack_test::Unpack;

// The host sizes pin down the layout. Unions take their largest member: QOSAppendDesc equals
// QOSAppendDescKXGame at 2496, and QOSCSPkgBody equals QOSRep at 20140. QOSCSPkg is the 16-byte
// head plus that body, 20156.
TEST(QosPackage, HostSizesOfTheRecords) {
    const struct {
        const char* meta;
        uint32_t size;
    } cases[] = {
        {"QOSCSPkgHead", 16},
        {"QOSCSTime", 8},
        {"QOSSpdTstReq", 8},
        {"QOSSpdTstRes", 24},
        {"QOSSpdData", 8},
        {"QOSGetReq", 16},
        {"QOSCSQos", 12},
        {"QOSAppendDescNo", 4},
        {"QosAdInfo", 2488},
        {"QOSAppendDescKXGame", 2496},
        {"QOSAppendDescComm", 1408},
        {"QOSAppendDesc", 2496},
        {"QOSCSQosRep", 2508},
        {"QosCSGameSvrList", 2084},
        {"QOSConndIPPortList", 36},
        {"QOSGetRes", 3632},
        {"QOSRep", 20140},
        {"QOSCSPkgBody", 20140},
        {"QOSCSPkg", 20156},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QosLib().layout(c.meta).host_size, c.size) << c.meta;
    }
    // The table's 19 rows cover every meta of the library.
    EXPECT_EQ(VdrGetMetaCount(QosLib().lib()), 19);
    EXPECT_EQ(VdrGetMacroCount(QosLib().lib()), 24);
}

// Builds a request package with the given SpdFlag. Rtt is set in every case, so the flag alone
// decides whether SpdData is sent.
HostRecord GetReq(int spd_flag) {
    HostRecord r(QosLib(), "QOSCSPkg");
    r.SetInt("Head.Magic", 0x7572);
    r.SetInt("Head.Cmd", 3);
    r.SetInt("Head.ProtoVer", 11);
    r.SetInt("Head.Seq", 0xA1B2C3D4);
    r.SetInt("Body.QOSGetReq.BusinessID", 100);
    r.SetInt("Body.QOSGetReq.QosResFlag", 24);
    r.SetInt("Body.QOSGetReq.SpdFlag", spd_flag);
    r.SetInt("Body.QOSGetReq.SpdData.Rtt", 0x0102);
    return r;
}

TEST(QosPackage, ConndListRequest) {
    HostRecord request = GetReq(0);
    const auto packed = Pack(QosLib(), "QOSCSPkg", request);
    ASSERT_EQ(packed.rc, 0);
    // Head: magic, HeadLen 16, BodyLen 8, Cmd 3, ProtoVer 11, Seq; body: 100, 24, 0.
    EXPECT_EQ(Hex(packed.bytes),
              "7572"
              "0010"
              "0008"
              "0003"
              "0000000b"
              "a1b2c3d4"
              "00000064"
              "0018"
              "0000");

    HostRecord with_speed = GetReq(1);
    const auto speed = Pack(QosLib(), "QOSCSPkg", with_speed);
    ASSERT_EQ(speed.rc, 0);
    // With SpdFlag 1, SpdData adds 8 bytes to the body.
    EXPECT_EQ(speed.bytes.size(), 16u + 16);
    EXPECT_EQ(Hex(speed.bytes).substr(8, 4), "0010");  // BodyLen
    // SpdData starts at byte 24, after the 16-byte head and 8 body bytes. Rtt shows as 0102 in 2
    // bytes, followed by zero bytes.
    EXPECT_EQ(Hex(speed.bytes).substr(2 * 24, 16), "0102000000000000");
}

TEST(QosPackage, ReportAtBothVersions) {
    HostRecord report(QosLib(), "QOSCSPkg");
    pack_samples::FillQosRep(report);
    const auto v11 = Pack(QosLib(), "QOSCSPkg", report);
    ASSERT_EQ(v11.rc, 0);
    const std::string hex = Hex(v11.bytes);
    // BusinessID, then CltID and ServerID as empty texts, QosNum 1, QosID, QosVal 0,
    // AppendDescFlag 2, IntNum 30.
    EXPECT_EQ(hex.substr(32, 2 * 34),
              "00000064"
              "0000000100"
              "0000000100"
              "00000001"
              "0000000c"
              "00000000"
              "00000002"
              "0000001e");
    EXPECT_EQ(hex.substr(hex.size() - 8), "00000001");  // Flag
    // BodyLen, big-endian at bytes 4..5, counts everything after the 16-byte head.
    const uint32_t body_len = static_cast<uint32_t>(v11.bytes[4] << 8 | v11.bytes[5]);
    EXPECT_EQ(body_len, v11.bytes.size() - 16);

    const auto v10 = Pack(QosLib(), "QOSCSPkg", report, 10);
    ASSERT_EQ(v10.rc, 0);
    EXPECT_EQ(v10.bytes.size(), v11.bytes.size() - 4);  // no Flag
    // From byte 8 on, the cut-10 package equals the full one without its trailing Flag. Bytes 0..7
    // are left out of the comparison because BodyLen shrinks by 4.
    EXPECT_EQ(Hex(v10.bytes).substr(16), hex.substr(16, 2 * v10.bytes.size() - 16));
    // Cut 9 is below what this package allows and is refused with kVdrErrCutVersion.
    EXPECT_EQ(Pack(QosLib(), "QOSCSPkg", report, 9).rc, kVdrErrCutVersion);
}

TEST(QosPackage, ClientReadsTheHeadFirstThenThePackageAtItsVersion) {
    HostRecord answer(QosLib(), "QOSCSPkg");
    pack_samples::FillQosGetRes(answer);
    const auto packed = Pack(QosLib(), "QOSCSPkg", answer);
    ASSERT_EQ(packed.rc, 0);

    HostRecord head(QosLib(), "QOSCSPkgHead");
    // Unpacking only the head stops after its 16 bytes, even though the body follows.
    const auto head_read = Unpack(QosLib(), "QOSCSPkgHead", head, packed.bytes);
    ASSERT_EQ(head_read.rc, 0);
    EXPECT_EQ(head_read.consumed, 16u);
    const int32_t proto_ver = static_cast<int32_t>(head.GetInt("ProtoVer"));
    EXPECT_EQ(proto_ver, 11);

    HostRecord back(QosLib(), "QOSCSPkg");
    // The version read from the head becomes the cut for the full unpack.
    ASSERT_EQ(Unpack(QosLib(), "QOSCSPkg", back, packed.bytes, proto_ver).rc, 0);
    EXPECT_EQ(back.GetString("Body.QOSGetRes.ConndIPPortList[3].ConndIP"), "10.20.30.43");
    EXPECT_EQ(back.GetString("Body.QOSGetRes.GameSvrList.GameSvrIPList[7]"), "192.168.1.8");
    EXPECT_EQ(back.GetInt("Body.QOSGetRes.QosList[5].QosVal"), -5000);
    // A version below the base version makes the package invalid.
    EXPECT_EQ(Unpack(QosLib(), "QOSCSPkg", back, packed.bytes, 9).rc, kVdrErrCutVersion);
}

TEST(QosPackage, EmptyMaskIsOneZeroByte) {
    HostRecord answer(QosLib(), "QOSCSPkg");
    answer.SetInt("Head.Cmd", 4);
    const auto packed = Pack(QosLib(), "QOSCSPkg", answer);
    // With Cmd 4 the body packed is the one read back as Body.QOSGetRes. Only the head command is
    // set, so every other member is zero.
    ASSERT_EQ(packed.rc, 0);
    // Score, QosNum, GroupID, QosResFlag, ConndIPPortNum, then Mask and GameSvrNum.
    EXPECT_EQ(Hex(packed.bytes).substr(2 * (16 + 12)),
              "0000000100"
              "00000000");

    // It comes back empty: defaults fill only members the data's version lacks.
    HostRecord back(QosLib(), "QOSCSPkg");
    ASSERT_EQ(Unpack(QosLib(), "QOSCSPkg", back, packed.bytes).rc, 0);
    EXPECT_EQ(back.GetString("Body.QOSGetRes.GameSvrList.Mask"), "");
}

}  // namespace
