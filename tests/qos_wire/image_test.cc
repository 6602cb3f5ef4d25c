// The embedded images: sound, made from the tables, and describing exactly the
// host records of records.h.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "qos/images.h"
#include "qos/records.h"
#include "qos_tables.h"
#include "vdr/builder/builder.h"
#include "vdr/validate.h"

namespace {

// Checks the two embedded descriptor images, qos_cs and qos_ss. The validator must accept them
// with their checksum, and they must report the right name, version 11, and meta and macro counts.
// Their sizes and text area must stay at the shipped values. They must also be byte-equal to what
// vdr::builder::Build makes of qos::tables. Every meta must lay out the same members at the same
// offsets and size as its host record, taken with offsetof through QOS_MEMBER in image order.
// Further tests tie each macro to its C constant, fix chosen metas' versions, and check that
// descriptions are stored as GBK.
struct ImageCase {
    const char* name;
    qos::ImageBytes (*image)();
    vdr::builder::LibTable (*table)();
    int32_t metas;
    int32_t macros;
};

// The meta counts equal the lengths of CsMembers() and SsMembers(), 19 and 13. The macro counts
// equal the macros listed per image in MacrosMatchTheConstants, 24 and 15.
const ImageCase kImages[] = {
    {"qos_cs", qos::QosCsImage, qos::tables::QosCs, 19, 24},
    {"qos_ss", qos::QosSsImage, qos::tables::QosSs, 13, 15},
};

TEST(QosImages, PassTheValidatorWithTheirChecksum) {
    for (const auto& c : kImages) {
        const qos::ImageBytes image = c.image();
        VdrValidateReport report{};
        // kVdrValidateChecksum makes the validator verify the stored checksum as well. The report
        // is read only to describe a failure by fault name, offset and text.
        EXPECT_EQ(VdrValidateMetaLib(image.data, image.size, kVdrValidateChecksum, &report), 0)
            << c.name << ": " << VdrImageFaultName(report.fault) << " at " << report.offset << " ("
            << report.what << ")";
        // VdrAsMetaLib views the same bytes as a library, so the name, version and counts are read
        // from the image itself.
        const VdrMetaLib* lib = VdrAsMetaLib(image.data);
        EXPECT_STREQ(VdrGetLibName(lib), c.name);
        EXPECT_EQ(VdrGetLibVersion(lib), 11);
        EXPECT_EQ(VdrGetMetaCount(lib), c.metas) << c.name;
        EXPECT_EQ(VdrGetMacroCount(lib), c.macros) << c.name;
    }
}

// The shipped images' sizes. The text area is what moves them: every name, description
// and default is written where it is used, one copy per use.
TEST(QosImages, HaveTheShippedSizes) {
    const struct {
        const char* name;
        qos::ImageBytes (*image)();
        uint32_t size;
        uint32_t text_area;  // data offsets
    } cases[] = {
        {"qos_cs", qos::QosCsImage, 20850, 18196},
        {"qos_ss", qos::QosSsImage, 16570, 14644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qos::ImageBytes image = c.image();
        EXPECT_EQ(image.size, c.size);
        VdrMetaLibHeader header{};
        // The header's own size must agree with the ImageBytes size. Its text_area and data_end
        // offsets fix where the text area starts and ends.
        VdrReadLibHeader(VdrAsMetaLib(image.data), &header);
        EXPECT_EQ(header.size, c.size);
        EXPECT_EQ(header.text_area, c.text_area);
        EXPECT_EQ(header.data_end, c.size - 0x114);  // texts run to the end: no macro groups
    }
}

// The embedded bytes and the tables are tied together here: a change to one fails this test until
// the other matches byte for byte.
TEST(QosImages, AreWhatTheBuilderMakesOfTheTables) {
    for (const auto& c : kImages) {
        const qos::ImageBytes image = c.image();
        const auto built = vdr::builder::Build(c.table());
        EXPECT_EQ(std::vector<uint8_t>(image.data, image.data + image.size), built.image())
            << c.name;
    }
}

// Every macro of both images is listed, 24 for qos_cs and 15 for qos_ss, matching the counts in
// kImages.
TEST(QosImages, MacrosMatchTheConstants) {
    const struct {
        const VdrMetaLib* (*lib)();
        const char* name;
        int32_t value;
    } cases[] = {
        {qos::QosCsLib, "QOS_CS_MAGIC", QOS_CS_MAGIC},
        {qos::QosCsLib, "QOS_CS_MAX_QOSLIST", QOS_CS_MAX_QOSLIST},
        {qos::QosCsLib, "QOS_CS_MAX_GAMESVR", QOS_CS_MAX_GAMESVR},
        {qos::QosCsLib, "QOS_CS_MAX_CONNDIP", QOS_CS_MAX_CONNDIP},
        {qos::QosCsLib, "VQOS_CS_STRING_LEN", VQOS_CS_STRING_LEN},
        {qos::QosCsLib, "QOS_CS_MAX_REP", QOS_CS_MAX_REP},
        {qos::QosCsLib, "QOS_CS_ADINFO_STR_LEN", QOS_CS_ADINFO_STR_LEN},
        {qos::QosCsLib, "QOS_CS_ADINFO_BLOB_LEN", QOS_CS_ADINFO_BLOB_LEN},
        {qos::QosCsLib, "QOS_CS_ADINFO_MAX_INT", QOS_CS_ADINFO_MAX_INT},
        {qos::QosCsLib, "QOS_CS_ADINFO_MAX_STR", QOS_CS_ADINFO_MAX_STR},
        {qos::QosCsLib, "QOS_MAX_RTT", QOS_MAX_RTT},
        {qos::QosCsLib, "QOS_MAX_STDDEV", QOS_MAX_STDDEV},
        {qos::QosCsLib, "QOS_RESFLAG_SCORE", QOS_RESFLAG_SCORE},
        {qos::QosCsLib, "QOS_RESFLAG_QOSLIST", QOS_RESFLAG_QOSLIST},
        {qos::QosCsLib, "QOS_RESFLAG_GAMESVR_LIST", QOS_RESFLAG_GAMESVR_LIST},
        {qos::QosCsLib, "QOS_RESFLAG_CONNDIP_LIST", QOS_RESFLAG_CONNDIP_LIST},
        {qos::QosCsLib, "QOS_APPEND_DESC_NO", QOS_APPEND_DESC_NO},
        {qos::QosCsLib, "QOS_APPEND_DESC_KXGAME", QOS_APPEND_DESC_KXGAME},
        {qos::QosCsLib, "QOS_APPEND_DESC_COMM", QOS_APPEND_DESC_COMM},
        {qos::QosCsLib, "QOS_SPDTST_REQ", QOS_SPDTST_REQ},
        {qos::QosCsLib, "QOS_SPDTST_RES", QOS_SPDTST_RES},
        {qos::QosCsLib, "QOS_GET_REQ", QOS_GET_REQ},
        {qos::QosCsLib, "QOS_GET_RES", QOS_GET_RES},
        {qos::QosCsLib, "QOS_REP", QOS_REP},
        {qos::QosSsLib, "QOS_SS_MAGIC", QOS_SS_MAGIC},
        {qos::QosSsLib, "QOS_SS_MAX_QOSLIST", QOS_SS_MAX_QOSLIST},
        {qos::QosSsLib, "VQOS_SS_STRING_LEN", VQOS_SS_STRING_LEN},
        {qos::QosSsLib, "QOS_SS_MAX_REP", QOS_SS_MAX_REP},
        {qos::QosSsLib, "QOS_SS_ADINFO_STR_LEN", QOS_SS_ADINFO_STR_LEN},
        {qos::QosSsLib, "QOS_SS_ADINFO_BLOB_LEN", QOS_SS_ADINFO_BLOB_LEN},
        {qos::QosSsLib, "QOS_SS_ADINFO_MAX_INT", QOS_SS_ADINFO_MAX_INT},
        {qos::QosSsLib, "QOS_SS_ADINFO_MAX_STR", QOS_SS_ADINFO_MAX_STR},
        {qos::QosSsLib, "QOS_SS_MAX_BUF_LEN", QOS_SS_MAX_BUF_LEN},
        {qos::QosSsLib, "QOS_SS_APPEND_DESC_NO", QOS_SS_APPEND_DESC_NO},
        {qos::QosSsLib, "QOS_SS_APPEND_DESC_KXGAME", QOS_SS_APPEND_DESC_KXGAME},
        {qos::QosSsLib, "QOS_SS_APPEND_DESC_COMM", QOS_SS_APPEND_DESC_COMM},
        {qos::QosSsLib, "QOS_SS_GET_REQ", QOS_SS_GET_REQ},
        {qos::QosSsLib, "QOS_SS_GET_RES", QOS_SS_GET_RES},
        {qos::QosSsLib, "QOS_SS_REP", QOS_SS_REP},
    };
    for (const auto& c : cases) {
        // Starting at -1 means a lookup that reports success without writing a value only passes
        // against a constant of -1.
        int32_t value = -1;
        // The ASSERT stops at the first name the image lacks, because value would then mean
        // nothing.
        ASSERT_EQ(VdrGetMacroValueByName(&value, c.lib(), c.name), 0) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

// Describes one host record as its image meta must: the meta name, sizeof the record, and each
// member's name with its offsetof.
struct MemberCase {
    const char* meta;
    size_t size;
    std::vector<std::pair<const char*, size_t>> members;  // in image order
};

// Stringizes the member name and takes its offsetof in T, so the expected layout comes from the
// compiler's reading of records.h.
#define QOS_MEMBER(T, m)             \
    std::pair<const char*, size_t> { \
#m, offsetof(T, m)           \
    }

// Client-side records in qos_cs image order. ExpectRecordsMatch pairs them with the metas by
// index, so reordering this list breaks the match.
std::vector<MemberCase> CsMembers() {
    return {
        {"QOSCSPkgHead",
         sizeof(QOSCSPkgHead),
         {QOS_MEMBER(QOSCSPkgHead, Magic), QOS_MEMBER(QOSCSPkgHead, HeadLen),
          QOS_MEMBER(QOSCSPkgHead, BodyLen), QOS_MEMBER(QOSCSPkgHead, Cmd),
          QOS_MEMBER(QOSCSPkgHead, ProtoVer), QOS_MEMBER(QOSCSPkgHead, Seq)}},
        {"QOSCSTime",
         sizeof(QOSCSTime),
         {QOS_MEMBER(QOSCSTime, tv_sec), QOS_MEMBER(QOSCSTime, tv_usec)}},
        {"QOSSpdTstReq", sizeof(QOSSpdTstReq), {QOS_MEMBER(QOSSpdTstReq, CSendTime)}},
        {"QOSSpdTstRes",
         sizeof(QOSSpdTstRes),
         {QOS_MEMBER(QOSSpdTstRes, CSendTime), QOS_MEMBER(QOSSpdTstRes, SRecvTime),
          QOS_MEMBER(QOSSpdTstRes, SSendTime)}},
        {"QOSSpdData",
         sizeof(QOSSpdData),
         {QOS_MEMBER(QOSSpdData, Rtt), QOS_MEMBER(QOSSpdData, StdDev),
          QOS_MEMBER(QOSSpdData, LostRate), QOS_MEMBER(QOSSpdData, Res)}},
        {"QOSGetReq",
         sizeof(QOSGetReq),
         {QOS_MEMBER(QOSGetReq, BusinessID), QOS_MEMBER(QOSGetReq, QosResFlag),
          QOS_MEMBER(QOSGetReq, SpdFlag), QOS_MEMBER(QOSGetReq, SpdData)}},
        {"QOSCSQos",
         sizeof(QOSCSQos),
         {QOS_MEMBER(QOSCSQos, QosID), QOS_MEMBER(QOSCSQos, QosVal),
          QOS_MEMBER(QOSCSQos, DurationTime)}},
        {"QOSAppendDescNo", sizeof(QOSAppendDescNo), {QOS_MEMBER(QOSAppendDescNo, Res)}},
        {"QosAdInfo",
         sizeof(QosAdInfo),
         {QOS_MEMBER(QosAdInfo, StatType), QOS_MEMBER(QosAdInfo, StatID),
          QOS_MEMBER(QosAdInfo, Reserved1), QOS_MEMBER(QosAdInfo, Reserved2),
          QOS_MEMBER(QosAdInfo, IP), QOS_MEMBER(QosAdInfo, IntNum), QOS_MEMBER(QosAdInfo, IntList),
          QOS_MEMBER(QosAdInfo, StrNum), QOS_MEMBER(QosAdInfo, StrList),
          QOS_MEMBER(QosAdInfo, Resvlen), QOS_MEMBER(QosAdInfo, Resv),
          QOS_MEMBER(QosAdInfo, Bloblen), QOS_MEMBER(QosAdInfo, Blob)}},
        {"QOSAppendDescKXGame",
         sizeof(QOSAppendDescKXGame),
         {QOS_MEMBER(QOSAppendDescKXGame, Uin), QOS_MEMBER(QOSAppendDescKXGame, Time),
          QOS_MEMBER(QOSAppendDescKXGame, AdInfo)}},
        {"QOSAppendDescComm",
         sizeof(QOSAppendDescComm),
         {QOS_MEMBER(QOSAppendDescComm, IntNum), QOS_MEMBER(QOSAppendDescComm, IntList),
          QOS_MEMBER(QOSAppendDescComm, StrNum), QOS_MEMBER(QOSAppendDescComm, StrList)}},
        {"QOSAppendDesc",
         sizeof(QOSAppendDesc),
         {QOS_MEMBER(QOSAppendDesc, No), QOS_MEMBER(QOSAppendDesc, KXGame),
          QOS_MEMBER(QOSAppendDesc, Comm)}},
        {"QOSCSQosRep",
         sizeof(QOSCSQosRep),
         {QOS_MEMBER(QOSCSQosRep, QosID), QOS_MEMBER(QOSCSQosRep, QosVal),
          QOS_MEMBER(QOSCSQosRep, AppendDescFlag), QOS_MEMBER(QOSCSQosRep, AppendDesc)}},
        {"QosCSGameSvrList",
         sizeof(QosCSGameSvrList),
         {QOS_MEMBER(QosCSGameSvrList, Mask), QOS_MEMBER(QosCSGameSvrList, GameSvrNum),
          QOS_MEMBER(QosCSGameSvrList, GameSvrIPList)}},
        {"QOSConndIPPortList",
         sizeof(QOSConndIPPortList),
         {QOS_MEMBER(QOSConndIPPortList, ConndIP), QOS_MEMBER(QOSConndIPPortList, ConndPort)}},
        {"QOSGetRes",
         sizeof(QOSGetRes),
         {QOS_MEMBER(QOSGetRes, Score), QOS_MEMBER(QOSGetRes, QosNum),
          QOS_MEMBER(QOSGetRes, GroupID), QOS_MEMBER(QOSGetRes, QosResFlag),
          QOS_MEMBER(QOSGetRes, QosList), QOS_MEMBER(QOSGetRes, ConndIPPortNum),
          QOS_MEMBER(QOSGetRes, ConndIPPortList), QOS_MEMBER(QOSGetRes, GameSvrList)}},
        {"QOSRep",
         sizeof(QOSRep),
         {QOS_MEMBER(QOSRep, BusinessID), QOS_MEMBER(QOSRep, CltID), QOS_MEMBER(QOSRep, ServerID),
          QOS_MEMBER(QOSRep, QosNum), QOS_MEMBER(QOSRep, QosList), QOS_MEMBER(QOSRep, Flag)}},
        {"QOSCSPkgBody",
         sizeof(QOSCSPkgBody),
         {QOS_MEMBER(QOSCSPkgBody, TestReq), QOS_MEMBER(QOSCSPkgBody, TestRes),
          QOS_MEMBER(QOSCSPkgBody, QOSGetReq), QOS_MEMBER(QOSCSPkgBody, QOSGetRes),
          QOS_MEMBER(QOSCSPkgBody, QOSRep)}},
        {"QOSCSPkg", sizeof(QOSCSPkg), {QOS_MEMBER(QOSCSPkg, Head), QOS_MEMBER(QOSCSPkg, Body)}},
    };
}

// Server-side records in qos_ss image order, 13 of them, to match that image's meta count.
std::vector<MemberCase> SsMembers() {
    return {
        {"QOSSSPkgHead",
         sizeof(QOSSSPkgHead),
         {QOS_MEMBER(QOSSSPkgHead, Magic), QOS_MEMBER(QOSSSPkgHead, HeadLen),
          QOS_MEMBER(QOSSSPkgHead, BodyLen), QOS_MEMBER(QOSSSPkgHead, Cmd),
          QOS_MEMBER(QOSSSPkgHead, Len), QOS_MEMBER(QOSSSPkgHead, Buff)}},
        {"QOSSSQos",
         sizeof(QOSSSQos),
         {QOS_MEMBER(QOSSSQos, QosID), QOS_MEMBER(QOSSSQos, QosVal),
          QOS_MEMBER(QOSSSQos, DurationTime)}},
        {"QOSSSAppendDescNo", sizeof(QOSSSAppendDescNo), {QOS_MEMBER(QOSSSAppendDescNo, Res)}},
        {"QosSSAdInfo",
         sizeof(QosSSAdInfo),
         {QOS_MEMBER(QosSSAdInfo, StatType), QOS_MEMBER(QosSSAdInfo, StatID),
          QOS_MEMBER(QosSSAdInfo, Reserved1), QOS_MEMBER(QosSSAdInfo, Reserved2),
          QOS_MEMBER(QosSSAdInfo, IP), QOS_MEMBER(QosSSAdInfo, IntNum),
          QOS_MEMBER(QosSSAdInfo, IntList), QOS_MEMBER(QosSSAdInfo, StrNum),
          QOS_MEMBER(QosSSAdInfo, StrList), QOS_MEMBER(QosSSAdInfo, Resvlen),
          QOS_MEMBER(QosSSAdInfo, Resv), QOS_MEMBER(QosSSAdInfo, Bloblen),
          QOS_MEMBER(QosSSAdInfo, Blob)}},
        {"QOSSSAppendDescKXGame",
         sizeof(QOSSSAppendDescKXGame),
         {QOS_MEMBER(QOSSSAppendDescKXGame, Uin), QOS_MEMBER(QOSSSAppendDescKXGame, Time),
          QOS_MEMBER(QOSSSAppendDescKXGame, AdInfo)}},
        {"QOSSSAppendDescComm",
         sizeof(QOSSSAppendDescComm),
         {QOS_MEMBER(QOSSSAppendDescComm, IntNum), QOS_MEMBER(QOSSSAppendDescComm, IntList),
          QOS_MEMBER(QOSSSAppendDescComm, StrNum), QOS_MEMBER(QOSSSAppendDescComm, StrList)}},
        {"QOSSSAppendDesc",
         sizeof(QOSSSAppendDesc),
         {QOS_MEMBER(QOSSSAppendDesc, No), QOS_MEMBER(QOSSSAppendDesc, KXGame),
          QOS_MEMBER(QOSSSAppendDesc, Comm)}},
        {"QOSSSQosRep",
         sizeof(QOSSSQosRep),
         {QOS_MEMBER(QOSSSQosRep, QosID), QOS_MEMBER(QOSSSQosRep, QosVal),
          QOS_MEMBER(QOSSSQosRep, AppendDescFlag), QOS_MEMBER(QOSSSQosRep, AppendDesc)}},
        {"QOSSSRep",
         sizeof(QOSSSRep),
         {QOS_MEMBER(QOSSSRep, BusinessID), QOS_MEMBER(QOSSSRep, IP), QOS_MEMBER(QOSSSRep, CltID),
          QOS_MEMBER(QOSSSRep, ServerID), QOS_MEMBER(QOSSSRep, QosNum),
          QOS_MEMBER(QOSSSRep, QosList)}},
        {"QOSSSGetReq",
         sizeof(QOSSSGetReq),
         {QOS_MEMBER(QOSSSGetReq, BusinessID), QOS_MEMBER(QOSSSGetReq, ReqIP),
          QOS_MEMBER(QOSSSGetReq, ReqPort), QOS_MEMBER(QOSSSGetReq, SpdScore),
          QOS_MEMBER(QOSSSGetReq, ProtoVer), QOS_MEMBER(QOSSSGetReq, Seq),
          QOS_MEMBER(QOSSSGetReq, QosResFlag), QOS_MEMBER(QOSSSGetReq, Res)}},
        {"QOSSSGetRes",
         sizeof(QOSSSGetRes),
         {QOS_MEMBER(QOSSSGetRes, BusinessID), QOS_MEMBER(QOSSSGetRes, ReqIP),
          QOS_MEMBER(QOSSSGetRes, ReqPort), QOS_MEMBER(QOSSSGetRes, Score),
          QOS_MEMBER(QOSSSGetRes, ProtoVer), QOS_MEMBER(QOSSSGetRes, Seq),
          QOS_MEMBER(QOSSSGetRes, QosResFlag), QOS_MEMBER(QOSSSGetRes, QosNum),
          QOS_MEMBER(QOSSSGetRes, QosList)}},
        {"QOSSSPkgBody",
         sizeof(QOSSSPkgBody),
         {QOS_MEMBER(QOSSSPkgBody, QosGetReq), QOS_MEMBER(QOSSSPkgBody, QosGetRes),
          QOS_MEMBER(QOSSSPkgBody, QosRep)}},
        {"QOSSSPkg", sizeof(QOSSSPkg), {QOS_MEMBER(QOSSSPkg, Head), QOS_MEMBER(QOSSSPkg, Body)}},
    };
}

#undef QOS_MEMBER

// Every meta of the image, in the image's order, has its host record with the same
// members at the same offsets and the same size.
void ExpectRecordsMatch(const vdr::builder::LibTable& table, const std::vector<MemberCase>& cases) {
    // Builds from the table instead of using the embedded image. AreWhatTheBuilderMakesOfTheTables
    // ties the two together.
    const auto lib = vdr::builder::Build(table);
    // This ASSERT, and the one on the field count below, keep both index loops inside their
    // vectors.
    ASSERT_EQ(lib.metas().size(), cases.size()) << table.name;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& layout = lib.metas()[i];
        const auto& c = cases[i];
        EXPECT_EQ(layout.name, c.meta);
        // host_size is the builder's own layout. The size read back through VdrGetMetaSize below
        // must agree with it.
        EXPECT_EQ(layout.host_size, c.size) << c.meta;
        // The lookup goes through the built library's runtime accessors, so the stored meta is
        // checked as well as the builder's layout record.
        const VdrMeta* meta = VdrGetMetaByName(lib.lib(), c.meta);
        ASSERT_NE(meta, nullptr) << c.meta;
        EXPECT_EQ(VdrGetMetaSize(meta), c.size) << c.meta;
        ASSERT_EQ(layout.fields.size(), c.members.size()) << c.meta;
        for (size_t f = 0; f < c.members.size(); ++f) {
            EXPECT_EQ(layout.fields[f].name, c.members[f].first) << c.meta;
            EXPECT_EQ(layout.fields[f].host_offset, c.members[f].second)
                << c.meta << "." << c.members[f].first;
        }
    }
}

// Both tables must match their host records meta for meta and member for member.
TEST(QosImages, DescribeTheHostRecords) {
    ExpectRecordsMatch(qos::tables::QosCs(), CsMembers());
    ExpectRecordsMatch(qos::tables::QosSs(), SsMembers());
}

// Every listed meta has base version 10. The 11s fall on QOSRep, the server head and the packages
// and bodies that hold them, which are the records the wire tests show changing between versions
// 10 and 11.
TEST(QosImages, VersionsOfTheMetas) {
    const struct {
        const VdrMetaLib* (*lib)();
        const char* meta;
        int32_t current;
    } cases[] = {
        {qos::QosCsLib, "QOSCSPkgHead", 10}, {qos::QosCsLib, "QOSGetRes", 10},
        {qos::QosCsLib, "QOSRep", 11},       {qos::QosCsLib, "QOSCSPkgBody", 11},
        {qos::QosCsLib, "QOSCSPkg", 11},     {qos::QosSsLib, "QOSSSPkgHead", 11},
        {qos::QosSsLib, "QOSSSRep", 10},     {qos::QosSsLib, "QOSSSPkg", 11},
    };
    // A missing meta stops the test before its versions are read.
    for (const auto& c : cases) {
        const VdrMeta* meta = VdrGetMetaByName(c.lib(), c.meta);
        ASSERT_NE(meta, nullptr) << c.meta;
        EXPECT_EQ(VdrGetMetaBaseVersion(meta), 10) << c.meta;
        EXPECT_EQ(VdrGetMetaCurrentVersion(meta), c.current) << c.meta;
    }
    // The accessors for the client package, the client head and the server package must find their
    // metas.
    EXPECT_NE(qos::QosCsPkgMeta(), nullptr);
    EXPECT_NE(qos::QosCsPkgHeadMeta(), nullptr);
    EXPECT_NE(qos::QosSsPkgMeta(), nullptr);
}

// Descriptions are compared as the bytes vdr::builder::ToGbk produces, so the image must store
// GBK, not UTF-8.
TEST(QosImages, DescriptionsAreStoredAsGbk) {
    const VdrMeta* rep = VdrGetMetaByName(qos::QosCsLib(), "QOSRep");
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(std::string(VdrGetEntryDesc(VdrGetEntryByName(rep, "CltID"))),
              vdr::builder::ToGbk("客户端标识"));
    // The macro is found by index from its name, because VdrGetMacroDesc takes the macro itself.
    const VdrMacro* macro =
        VdrGetMacroByIndex(qos::QosCsLib(), VdrFindMacroIndex(qos::QosCsLib(), "QOS_REP"));
    EXPECT_EQ(std::string(VdrGetMacroDesc(qos::QosCsLib(), macro)),
              vdr::builder::ToGbk("客户端的异常质量上报"));
}

}  // namespace
