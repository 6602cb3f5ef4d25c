// Sample libraries and records for pack and unpack, shared by the unpack fuzzer,
// its seed writer, the pack tests and the pack benchmark.
//
//  - Kinds(): every field kind the network form knows (each number type, strings
//    and wide strings with 1-, 2- and 4-byte prefixes, refer arrays, nested
//    records with member and prefix size fields, unions, a version indicator,
//    members added later, a member not packed). The golden bytes of the pack
//    tests come from an independent encoder of the same records.
//  - QosCs(): the client/connd package of the quality-of-service protocol, laid
//    out as its image describes it (19 metas, 24 macros).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/builder/host_record.h"
#include "vdr/builder/samples.h"

namespace pack_samples {

using vdr::builder::Entry;
using vdr::builder::HostRecord;
using vdr::builder::Lib;
using vdr::builder::LibTable;
using vdr::builder::Meta;

// Returns a fresh table on each call; the builder is run on it by KindsLib(), and the field names
// used here are the paths that FillKindsPkg sets.
inline LibTable Kinds() {
    LibTable table;
    table.name = "kinds";
    // Version 2 is the highest version any meta here names (Pkg's Version(1, 2) and the Version(2)
    // members Later and Note), so the library's version covers every member.
    table.version = 2;
    // TAG_LEN sizes the Tag, S2, SL and Word strings; MAX_ITEMS is the capacity of Pkg.Items; the
    // CMD_ values are the ids of the Body union; MAGIC is the default of Head.Magic, the same
    // 0x5A5A that FillKindsPkg writes.
    table.macros = {
        {"TAG_LEN", 6, ""},   {"MAX_ITEMS", 4, ""},   {"CMD_ITEM", 1, ""},
        {"CMD_TEXTS", 2, ""}, {"CMD_SCALARS", 3, ""}, {"MAGIC", 0x5A5A, ""},
    };
    // Each meta used as a member type (Scalars, Texts, Item, Pair, Choice, Body, Head) is listed
    // above the first meta that uses it.
    table.metas = {
        Meta::Struct("Scalars").Entries({
            Entry("I8", "tinyint"),    Entry("U8", "tinyuint"),   Entry("I16", "smallint"),
            Entry("U16", "smalluint"), Entry("I32", "int"),       Entry("U32", "uint"),
            Entry("L", "long"),        Entry("UL", "ulong"),      Entry("I64", "bigint"),
            Entry("U64", "biguint"),   Entry("F", "float"),       Entry("D", "double"),
            Entry("Dec", "decimal"),   Entry("Dt", "date"),       Entry("Tm", "time"),
            Entry("DtTm", "datetime"), Entry("Mo", "money"),      Entry("Ip", "ip"),
            Entry("Wc", "wchar"),      Entry("By", "byte"),       Entry("Vo", "void"),
            Entry("Ch", "char"),       Entry("UCh", "uchar"),     Entry("N8", "int8"),
            Entry("UN8", "uint8"),     Entry("N16", "int16"),     Entry("UN16", "uint16"),
            Entry("N32", "int32"),     Entry("UN32", "uint32"),   Entry("N64", "int64"),
            Entry("UN64", "uint64"),   Entry("Sh", "short"),      Entry("USh", "ushort"),
            Entry("LL", "longlong"),   Entry("ULL", "ulonglong"),
        }),
        Meta::Struct("Texts").Entries({
            Entry("S", "string").Size(8),
            Entry("E", "string").Size(4),
            Entry("S1", "string").Size(300).SizeInfo("tinyuint"),
            Entry("S2", "string").Size("TAG_LEN").SizeInfo("smalluint"),
            Entry("W", "wstring").Size(4),
            Entry("WZ", "wstring").Size(8),
            Entry("WN", "tinyuint"),
            Entry("WL", "wstring").Count(3).Size(5).Refer("WN").SizeInfo("smalluint"),
            Entry("SN", "smalluint"),
            Entry("SL", "string").Count(4).Size("TAG_LEN").Refer("SN"),
        }),
        Meta::Struct("Item").Entries({
            Entry("Id", "uint"),
            Entry("Tag", "string").Size("TAG_LEN"),
            Entry("Vals", "smallint").Count(3),
        }),
        Meta::Struct("Pair")
            .SizeInfo("smalluint")
            .Entries({
                Entry("X", "int"),
                Entry("Y", "tinyint"),
            }),
        Meta::Union("Choice").Entries({
            Entry("Num", "int").Id(1),
            Entry("Word", "string").Size("TAG_LEN").Id(2),
            Entry("Pair", "Pair").Id(3),
        }),
        Meta::Union("Body").Entries({
            Entry("Item", "Item").Id("CMD_ITEM"),
            Entry("Texts", "Texts").Id("CMD_TEXTS"),
            Entry("Scalars", "Scalars").Id("CMD_SCALARS"),
        }),
        Meta::Struct("Head").SizeInfo("HeadLen").Entries({
            Entry("Magic", "smalluint").Default("MAGIC"),
            Entry("HeadLen", "smalluint"),
            Entry("BodyLen", "uint"),
            Entry("Cmd", "smalluint"),
            Entry("Ver", "int"),
        }),
        Meta::Struct("Pkg")
            .Version(1, 2)
            .VersionIndicator("Head.Ver")
            .Entries({
                Entry("Head", "Head"),
                Entry("Body", "Body").Select("Head.Cmd").SizeInfo("Head.BodyLen"),
                Entry("N", "tinyuint"),
                Entry("Items", "Item").Count("MAX_ITEMS").Refer("N"),
                Entry("BlobLen", "smalluint"),
                Entry("Blob", "byte").Count(16).Refer("BlobLen"),
                Entry("Kind", "int"),
                Entry("Pick", "Choice").Select("Kind").SizeInfo("tinyuint"),
                Entry("Pairs", "Pair").Count(2),
                Entry("Hidden", "uint").NotPacked(),
                Entry("Later", "int").Version(2).Default("77"),
                Entry("Note", "wstring").Size(6).Version(2),
            }),
    };
    // The table is returned by value; KindsLib() builds it once, and each direct call returns a
    // new copy.
    return table;
}

// Returns a fresh table each call; QosLib() builds it once, and FillQosGetRes and FillQosRep write
// paths that match the meta and member names given here.
inline LibTable QosCs() {
    LibTable table;
    table.name = "qos_cs";
    // Version 11 is the highest current version any meta below uses (QOSRep, QOSCSPkgBody,
    // QOSCSPkg), and QOSRep.Flag is the only member tagged Version(11).
    table.version = 11;
    // The QOS_CS_MAX_ values and the ADINFO limits give array capacities and string sizes; the
    // APPEND_DESC values are the ids of the QOSAppendDesc union, and the five QOS_SPDTST/GET/REP
    // values are the ids of QOSCSPkgBody, chosen by Head.Cmd.
    table.macros = {
        {"QOS_CS_MAGIC", 30066, ""},
        {"QOS_CS_MAX_QOSLIST", 32, ""},
        {"QOS_CS_MAX_GAMESVR", 64, ""},
        {"QOS_CS_MAX_CONNDIP", 32, ""},
        {"VQOS_CS_STRING_LEN", 32, ""},
        {"QOS_CS_MAX_REP", 8, ""},
        {"QOS_CS_ADINFO_STR_LEN", 128, ""},
        {"QOS_CS_ADINFO_BLOB_LEN", 512, ""},
        {"QOS_CS_ADINFO_MAX_INT", 30, ""},
        {"QOS_CS_ADINFO_MAX_STR", 10, ""},
        {"QOS_MAX_RTT", 3000, ""},
        {"QOS_MAX_STDDEV", 3000, ""},
        {"QOS_RESFLAG_SCORE", 2, ""},
        {"QOS_RESFLAG_QOSLIST", 4, ""},
        {"QOS_RESFLAG_GAMESVR_LIST", 8, ""},
        {"QOS_RESFLAG_CONNDIP_LIST", 16, ""},
        {"QOS_APPEND_DESC_NO", 0, ""},
        {"QOS_APPEND_DESC_KXGAME", 1, ""},
        {"QOS_APPEND_DESC_COMM", 2, ""},
        {"QOS_SPDTST_REQ", 1, ""},
        {"QOS_SPDTST_RES", 2, ""},
        {"QOS_GET_REQ", 3, ""},
        {"QOS_GET_RES", 4, ""},
        {"QOS_REP", 5, ""},
    };
    // Every struct made through this helper gets base version 10 and current version 10 unless a
    // second argument is given; only QOSRep and QOSCSPkg pass 11.
    auto meta = [](const char* name, int32_t current = 10) {
        return Meta::Struct(name).Version(10, current);
    };
    // Builds a string member whose size is a macro name, by default VQOS_CS_STRING_LEN (32); the
    // StrList members pass QOS_CS_ADINFO_STR_LEN (128) instead.
    auto text = [](const char* name, const char* size = "VQOS_CS_STRING_LEN") {
        return Entry(name, "string").Size(size);
    };
    // Each meta named as a member type is defined above its first user, so QOSCSPkg, the outermost
    // package, comes last.
    table.metas = {
        meta("QOSCSPkgHead")
            .SizeInfo("HeadLen")
            .Entries({Entry("Magic", "smalluint").Default("QOS_CS_MAGIC"),
                      Entry("HeadLen", "smalluint"), Entry("BodyLen", "smalluint"),
                      Entry("Cmd", "smalluint"), Entry("ProtoVer", "int"), Entry("Seq", "uint")}),
        meta("QOSCSTime").Entries({Entry("tv_sec", "long"), Entry("tv_usec", "long")}),
        meta("QOSSpdTstReq").Entries({Entry("CSendTime", "QOSCSTime")}),
        meta("QOSSpdTstRes")
            .Entries({Entry("CSendTime", "QOSCSTime"), Entry("SRecvTime", "QOSCSTime"),
                      Entry("SSendTime", "QOSCSTime")}),
        meta("QOSSpdData")
            .Entries({Entry("Rtt", "smalluint"), Entry("StdDev", "smalluint"),
                      Entry("LostRate", "smalluint"), Entry("Res", "smalluint")}),
        meta("QOSGetReq")
            .Entries({Entry("BusinessID", "int"), Entry("QosResFlag", "smalluint"),
                      Entry("SpdFlag", "smalluint"),
                      Entry("SpdData", "QOSSpdData").Count(1).Refer("SpdFlag")}),
        meta("QOSCSQos")
            .Entries({Entry("QosID", "int"), Entry("QosVal", "int"), Entry("DurationTime", "int")}),
        meta("QOSAppendDescNo").Entries({Entry("Res", "int")}),
        meta("QosAdInfo")
            .Entries({Entry("StatType", "int"), Entry("StatID", "int"), Entry("Reserved1", "int"),
                      Entry("Reserved2", "int"), text("IP"), Entry("IntNum", "int"),
                      Entry("IntList", "int").Count("QOS_CS_ADINFO_MAX_INT").Refer("IntNum"),
                      Entry("StrNum", "int"),
                      text("StrList", "QOS_CS_ADINFO_STR_LEN")
                          .Count("QOS_CS_ADINFO_MAX_STR")
                          .Refer("StrNum"),
                      Entry("Resvlen", "int"),
                      Entry("Resv", "char").Count("QOS_CS_ADINFO_BLOB_LEN").Refer("Resvlen"),
                      Entry("Bloblen", "int"),
                      Entry("Blob", "char").Count("QOS_CS_ADINFO_BLOB_LEN").Refer("Bloblen")}),
        meta("QOSAppendDescKXGame")
            .Entries({Entry("Uin", "int"), Entry("Time", "int"), Entry("AdInfo", "QosAdInfo")}),
        meta("QOSAppendDescComm")
            .Entries({Entry("IntNum", "int"),
                      Entry("IntList", "int").Count("QOS_CS_ADINFO_MAX_INT").Refer("IntNum"),
                      Entry("StrNum", "int"),
                      text("StrList", "QOS_CS_ADINFO_STR_LEN")
                          .Count("QOS_CS_ADINFO_MAX_STR")
                          .Refer("StrNum")}),
        Meta::Union("QOSAppendDesc")
            .Version(10, 10)
            .Entries({Entry("No", "QOSAppendDescNo").Id("QOS_APPEND_DESC_NO"),
                      Entry("KXGame", "QOSAppendDescKXGame").Id("QOS_APPEND_DESC_KXGAME"),
                      Entry("Comm", "QOSAppendDescComm").Id("QOS_APPEND_DESC_COMM")}),
        meta("QOSCSQosRep")
            .Entries({Entry("QosID", "int"), Entry("QosVal", "int"),
                      Entry("AppendDescFlag", "int").Default("2"),
                      Entry("AppendDesc", "QOSAppendDesc").Select("AppendDescFlag")}),
        meta("QosCSGameSvrList")
            .Entries({text("Mask").Default("0.0.0.0"), Entry("GameSvrNum", "int"),
                      text("GameSvrIPList").Count("QOS_CS_MAX_GAMESVR").Refer("GameSvrNum")}),
        meta("QOSConndIPPortList").Entries({text("ConndIP"), Entry("ConndPort", "uint")}),
        meta("QOSGetRes")
            .Entries({Entry("Score", "smalluint"), Entry("QosNum", "smalluint"),
                      Entry("GroupID", "smalluint"), Entry("QosResFlag", "smalluint"),
                      Entry("QosList", "QOSCSQos").Count("QOS_CS_MAX_QOSLIST").Refer("QosNum"),
                      Entry("ConndIPPortNum", "uint"),
                      Entry("ConndIPPortList", "QOSConndIPPortList")
                          .Count("QOS_CS_MAX_CONNDIP")
                          .Refer("ConndIPPortNum"),
                      Entry("GameSvrList", "QosCSGameSvrList")}),
        meta("QOSRep", 11)
            .Entries({Entry("BusinessID", "int"), text("CltID"), text("ServerID"),
                      Entry("QosNum", "int"),
                      Entry("QosList", "QOSCSQosRep").Count("QOS_CS_MAX_REP").Refer("QosNum"),
                      Entry("Flag", "int").Version(11).Default("0")}),
        Meta::Union("QOSCSPkgBody")
            .Version(10, 11)
            .Entries({Entry("TestReq", "QOSSpdTstReq").Id("QOS_SPDTST_REQ"),
                      Entry("TestRes", "QOSSpdTstRes").Id("QOS_SPDTST_RES"),
                      Entry("QOSGetReq", "QOSGetReq").Id("QOS_GET_REQ"),
                      Entry("QOSGetRes", "QOSGetRes").Id("QOS_GET_RES"),
                      Entry("QOSRep", "QOSRep").Id("QOS_REP")}),
        meta("QOSCSPkg", 11)
            .Entries({Entry("Head", "QOSCSPkgHead"),
                      Entry("Body", "QOSCSPkgBody").Select("Head.Cmd").SizeInfo("Head.BodyLen")}),
    };
    // The metas above use only macro names and built-in type names that appear in this table.
    return table;
}

// The built libraries, once per process.
inline const Lib& KindsLib() {
    // A function-local static is built on the first call (thread-safe since C++11) and lives for
    // the whole process, so the returned reference stays valid and the build runs once.
    static const Lib lib = vdr::builder::Build(Kinds());
    return lib;
}
inline const Lib& QosLib() {
    static const Lib lib = vdr::builder::Build(QosCs());
    return lib;
}
inline const Lib& ShapesLib() {
    // Same once-per-process pattern, here for a library from the builder's own samples.
    static const Lib lib = vdr::builder::Build(vdr::builder::samples::Shapes());
    return lib;
}
inline const Lib& WideUnionLib() {
    // The argument is passed through to the samples builder unchanged; the wide_union case below
    // relies on the meta Holder that this library provides.
    static const Lib lib = vdr::builder::Build(vdr::builder::samples::WideUnion(18));
    return lib;
}
inline const Lib& DeepLib() {
    // The argument is passed through unchanged; the deep case asks this library for Level0.
    static const Lib lib = vdr::builder::Build(vdr::builder::samples::DeepNesting(32));
    return lib;
}

// A connd answer: scores, a QoS list, connd addresses and game servers.
inline void FillQosGetRes(HostRecord& r, int qos = 6, int connds = 4, int servers = 8) {
    // 30066 is QOS_CS_MAGIC, also the default of Head.Magic.
    r.SetInt("Head.Magic", 30066);
    // Cmd 4 is QOS_GET_RES, and QOSCSPkg selects its body member by Head.Cmd, so the QOSGetRes
    // member is the one filled below.
    r.SetInt("Head.Cmd", 4);
    r.SetInt("Head.ProtoVer", 11);
    r.SetInt("Head.Seq", 0x12345678);
    r.SetInt("Body.QOSGetRes.Score", 87);
    // QosNum is the refer field of QosList, so it sets how many entries are packed; callers must
    // keep qos at or below QOS_CS_MAX_QOSLIST (32).
    r.SetInt("Body.QOSGetRes.QosNum", qos);
    r.SetInt("Body.QOSGetRes.GroupID", 3);
    // 24 is 8 | 16, that is QOS_RESFLAG_GAMESVR_LIST together with QOS_RESFLAG_CONNDIP_LIST.
    r.SetInt("Body.QOSGetRes.QosResFlag", 24);
    for (int i = 0; i < qos; ++i) {
        const std::string at = "Body.QOSGetRes.QosList[" + std::to_string(i) + "].";
        r.SetInt(at + "QosID", 100 + i);
        // Negative values exercise the signed int member: for i = 3 this stores -3000.
        r.SetInt(at + "QosVal", -i * 1000);
        r.SetInt(at + "DurationTime", 60 * i);
    }
    // ConndIPPortNum refers ConndIPPortList, whose capacity is QOS_CS_MAX_CONNDIP (32), so connds
    // must stay within that.
    r.SetInt("Body.QOSGetRes.ConndIPPortNum", connds);
    for (int i = 0; i < connds; ++i) {
        const std::string at = "Body.QOSGetRes.ConndIPPortList[" + std::to_string(i) + "].";
        r.SetString(at + "ConndIP", "10.20.30." + std::to_string(40 + i));
        r.SetInt(at + "ConndPort", 8000 + i);
    }
    r.SetString("Body.QOSGetRes.GameSvrList.Mask", "255.255.255.0");
    r.SetInt("Body.QOSGetRes.GameSvrList.GameSvrNum", servers);
    for (int i = 0; i < servers; ++i) {
        r.SetString("Body.QOSGetRes.GameSvrList.GameSvrIPList[" + std::to_string(i) + "]",
                    "192.168.1." + std::to_string(i + 1));
    }
}

// A quality report as the reporter sends it: one entry in the common form.
inline void FillQosRep(HostRecord& r) {
    r.SetInt("Head.Magic", 30066);
    // Cmd 5 is QOS_REP, which selects Body.QOSRep.
    r.SetInt("Head.Cmd", 5);
    r.SetInt("Head.ProtoVer", 11);
    r.SetInt("Head.Seq", 7);
    r.SetInt("Body.QOSRep.BusinessID", 100);
    // QosNum is the refer field of QosList, so only QosList[0] is counted.
    r.SetInt("Body.QOSRep.QosNum", 1);
    const std::string rep = "Body.QOSRep.QosList[0].";
    r.SetInt(rep + "QosID", 12);
    // 2 is QOS_APPEND_DESC_COMM, which selects the Comm member of AppendDesc; it also equals the
    // member's default.
    r.SetInt(rep + "AppendDescFlag", 2);
    // 30 is QOS_CS_ADINFO_MAX_INT, so the whole IntList is used; the loop stores the squares 0
    // through 841.
    r.SetInt(rep + "AppendDesc.Comm.IntNum", 30);
    for (int i = 0; i < 30; ++i) {
        r.SetInt(rep + "AppendDesc.Comm.IntList[" + std::to_string(i) + "]", i * i);
    }
    // 10 is QOS_CS_ADINFO_MAX_STR, so every StrList slot holds a short string, "s0" to "s9".
    r.SetInt(rep + "AppendDesc.Comm.StrNum", 10);
    for (int i = 0; i < 10; ++i) {
        r.SetString(rep + "AppendDesc.Comm.StrList[" + std::to_string(i) + "]",
                    "s" + std::to_string(i));
    }
    // Flag is a Version(11) member of QOSRep; 1 differs from its default 0, so its value shows
    // through in the record.
    r.SetInt("Body.QOSRep.Flag", 1);
}

// The shapes package with a data body.
inline void FillShapesData(HostRecord& r) {
    r.SetInt("Head.Magic", 0x5A5A);
    r.SetInt("Head.Cmd", 2);
    // Num is set to 3, the number of items the loop fills.
    r.SetInt("Body.Data.Num", 3);
    for (int i = 0; i < 3; ++i) {
        const std::string at = "Body.Data.Items[" + std::to_string(i) + "].";
        r.SetInt(at + "Id", 1000 + i);
        r.SetInt(at + "Color", i + 1);
        r.SetString(at + "Name", "item" + std::to_string(i));
        // The scores are 0, 0.5 and 1.0, each exact in binary, so they read back without rounding.
        r.SetDouble(at + "Score", 0.5 * i);
        r.SetInt(at + "Born", 0x01020304 + i);
        r.SetInt(at + "Addr", 0x7F000001);
    }
    // BlobLen is set to 5, the number of bytes the next loop stores (1 to 5).
    r.SetInt("Body.Data.BlobLen", 5);
    for (int i = 0; i < 5; ++i) r.SetInt("Body.Data.Blob[" + std::to_string(i) + "]", i + 1);
    r.SetInt("Extra", -9);
    r.SetWString("Tail", u"xyz");
}

// A Kinds package with a text body, items, a blob and a chosen pair.
inline void FillKindsPkg(HostRecord& r) {
    // 0x5A5A is the MAGIC macro, and Cmd 2 is CMD_TEXTS, which selects Body.Texts.
    r.SetInt("Head.Magic", 0x5A5A);
    r.SetInt("Head.Cmd", 2);
    // Five characters in an 8-byte string; E is left unset, so it keeps whatever the record starts
    // with.
    r.SetString("Body.Texts.S", "seven");
    // At 38 characters this is longer than S's size of 8, yet small enough for a tinyuint prefix
    // to count and under S1's size of 300.
    r.SetString("Body.Texts.S1", "a longer text behind a one-byte prefix");
    r.SetWString("Body.Texts.W", u"w");
    // Two non-ASCII code units in an 8-unit wide string.
    r.SetWString("Body.Texts.WZ", u"\u4e2d\u6587");
    // WN is the refer field of WL (capacity 3), so only WL[0] and WL[1] count.
    r.SetInt("Body.Texts.WN", 2);
    r.SetWString("Body.Texts.WL[0]", u"one");
    r.SetWString("Body.Texts.WL[1]", u"two");
    // SN refers SL (capacity 4), so only SL[0] counts.
    r.SetInt("Body.Texts.SN", 1);
    r.SetString("Body.Texts.SL[0]", "sl");
    // N refers Items, whose capacity is MAX_ITEMS (4), so only two items count.
    r.SetInt("N", 2);
    for (int i = 0; i < 2; ++i) {
        const std::string at = "Items[" + std::to_string(i) + "].";
        r.SetInt(at + "Id", 7 + i);
        r.SetString(at + "Tag", "t" + std::to_string(i));
        // Only the last of the three Vals is set: 0 for i = 0 and -1 for i = 1.
        r.SetInt(at + "Vals[2]", -i);
    }
    // BlobLen refers Blob (capacity 16), so three of the sixteen bytes count: 0xF0, 0xF1 and 0xF2.
    r.SetInt("BlobLen", 3);
    for (int i = 0; i < 3; ++i) r.SetInt("Blob[" + std::to_string(i) + "]", 0xF0 + i);
    // Pick is selected by Kind, and id 3 in Choice is the Pair member, so Pick.Pair is filled
    // next.
    r.SetInt("Kind", 3);
    r.SetInt("Pick.Pair.X", 5);
    r.SetInt("Pick.Pair.Y", -5);
    // Later (default 77) and Note are Version(2) members; 12 differs from the default.
    r.SetInt("Later", 12);
    r.SetWString("Note", u"note");
}

// One record kind the unpack fuzzer feeds with network bytes, and a sample record
// whose packed form seeds it.
struct UnpackCase {
    // The label the fuzzer prints when a check fails.
    const char* name;
    // A function, not a Lib, so that each library is built lazily by its accessor on first use.
    const Lib& (*lib)();
    // The fuzzer uses this name both for the meta lookup and for its host layout size.
    const char* meta;
    // Fills a sample record of that meta, with field paths relative to it.
    void (*fill)(HostRecord&);
};

// The fuzzer picks a case with data[0] % size and keys its plan cache by index, so reordering or
// adding cases changes which case an existing input reaches.
inline const std::vector<UnpackCase>& UnpackCases() {
    // A static vector built once. FillQosGetRes is wrapped in a lambda because its three extra
    // parameters stop it from converting to the one-argument fill pointer; captureless lambdas
    // convert.
    static const std::vector<UnpackCase> cases = {
        {"qos_getres", QosLib, "QOSCSPkg", [](HostRecord& r) { FillQosGetRes(r); }},
        {"qos_rep", QosLib, "QOSCSPkg", FillQosRep},
        {"qos_head", QosLib, "QOSCSPkgHead",
         [](HostRecord& r) {
             // Only three head members are set; Cmd 3 is QOS_GET_REQ.
             r.SetInt("Magic", 30066);
             r.SetInt("Cmd", 3);
             r.SetInt("ProtoVer", 11);
         }},
        {"shapes_pkg", ShapesLib, "Pkg", FillShapesData},
        {"shapes_values", ShapesLib, "Values",
         [](HostRecord& r) {
             r.SetInt("Kind", 25);
             r.SetInt("Value.Big", -2);
             r.SetInt("Pick", 2);
             r.SetInt("Choice.Two", 22);
             r.SetDouble("Ratio", 0.25);
         }},
        {"shapes_prefixed", ShapesLib, "Prefixed",
         [](HostRecord& r) {
             r.SetInt("A", 1);
             r.SetString("B", "bee");
         }},
        {"kinds_pkg", KindsLib, "Pkg", FillKindsPkg},
        {"wide_union", WideUnionLib, "Holder",
         [](HostRecord& r) {
             r.SetInt("Sel", 172);
             r.SetInt("U.M7", 77);
         }},
        {"deep", DeepLib, "Level0", [](HostRecord&) {}},
    };
    // The reference stays valid for the process, since cases is static.
    return cases;
}

}  // namespace pack_samples
