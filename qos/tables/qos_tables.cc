/*
 * Builds in code the two description libraries, qos_cs and qos_ss, that make_qos_images turns into
 * embedded images. Each LibTable gets a name, a version, named macros and an ordered list of
 * struct and union metas. The small helpers fix the shared parts: version 10 as every meta's first
 * version, the runtime's type names, and GBK descriptions. AddAppendFamily emits the same
 * append-description metas into both libraries under each library's own names and macros. Each
 * library ends with a package struct whose Head.Cmd selects a member of its body union.
 */
#include "qos_tables.h"

#include <string>

namespace qos::tables {
namespace {

using vdr::builder::Entry;
using vdr::builder::LibTable;
using vdr::builder::Macro;
using vdr::builder::Meta;
using vdr::builder::ToGbk;

// Every meta exists from version 10.
Meta Struct(const char* name, int32_t current = 10) {
    // Every meta starts at version 10. |current| is raised only where fields come later: 11 for
    // QOSRep, the cs body union and package, and the ss head and package.
    return Meta::Struct(name).Version(10, current);
}
Meta Union(const char* name, int32_t current = 10) {
    return Meta::Union(name).Version(10, current);
}
// "smalluint" is the small unsigned type that wire.cc reads as two big-endian bytes for Magic,
// HeadLen and BodyLen. Text gives a string its size by a macro name, such as VQOS_CS_STRING_LEN.
Entry Int(const char* name) {
    return Entry(name, "int");
}
Entry Small(const char* name) {
    return Entry(name, "smalluint");
}
Entry Text(const char* name, const char* size) {
    return Entry(name, "string").Size(size);
}
// Descriptions are written here in UTF-8 and stored in the image as GBK.
Macro M(const char* name, int32_t value, const char* desc = "") {
    // The conversion happens when the table is built, so the image stores descriptions only in
    // GBK.
    return Macro{name, value, ToGbk(desc)};
}
std::string D(const char* utf8) {
    return ToGbk(utf8);
}

// The append-description family, shared by both libraries under their own names.
struct AppendNames {
    const char* string_len;
    const char* str_len;
    const char* blob_len;
    const char* max_int;
    const char* max_str;
    const char* no;
    const char* kxgame;
    const char* comm;
    const char* ad_info;
    const char* desc_no;
    const char* desc_kxgame;
    const char* desc_comm;
    const char* append_desc;
    const char* qos_rep;
};

// Pushes six metas, each after the metas it refers to: the ad info record, the three description
// records, the union over those three, then the report record that selects a member by its flag.
// Only QosCs passes |flag_default|, which gives AppendDescFlag the default 2, the value both
// libraries give the Comm id.
void AddAppendFamily(LibTable& t, const AppendNames& n, bool flag_default) {
    t.metas.push_back(Struct(n.desc_no).Entries({Int("Res")}));
    // Each Count(max).Refer(count) pair is a bounded array whose used length is the count field
    // before it. For example, IntNum 3 sends three of up to QOS_*_ADINFO_MAX_INT ints. Resv and
    // Blob share the blob size macro but keep separate counts.
    t.metas.push_back(Struct(n.ad_info).Entries({
        Int("StatType"),
        Int("StatID"),
        Int("Reserved1"),
        Int("Reserved2"),
        Text("IP", n.string_len),
        Int("IntNum"),
        Int("IntList").Count(n.max_int).Refer("IntNum"),
        Int("StrNum"),
        Text("StrList", n.str_len).Count(n.max_str).Refer("StrNum"),
        Int("Resvlen"),
        Entry("Resv", "char").Count(n.blob_len).Refer("Resvlen"),
        Int("Bloblen"),
        Entry("Blob", "char").Count(n.blob_len).Refer("Bloblen"),
    }));
    t.metas.push_back(Struct(n.desc_kxgame)
                          .Entries({
                              Int("Uin"),
                              Int("Time"),
                              Entry("AdInfo", n.ad_info),
                          }));
    t.metas.push_back(Struct(n.desc_comm)
                          .Entries({
                              Int("IntNum"),
                              Int("IntList").Count(n.max_int).Refer("IntNum"),
                              Int("StrNum"),
                              Text("StrList", n.str_len).Count(n.max_str).Refer("StrNum"),
                          }));
    // Members are picked by the id macros: 0 for No, 1 for KXGame and 2 for Comm in both
    // libraries. The report record below selects among them by AppendDescFlag.
    t.metas.push_back(
        Union(n.append_desc)
            .Entries({
                Entry("No", n.desc_no).Id(n.no).Desc(D("没有附加描述信息")),
                Entry("KXGame", n.desc_kxgame).Id(n.kxgame).Desc(D("兼容KXGame billsvr上报格式")),
                Entry("Comm", n.desc_comm).Id(n.comm).Desc(D("通用的上报格式")),
            }));
    // The description embeds the id macro names of the library at hand. The temporary std::string
    // lives until the full expression ends, so its c_str() stays valid while D converts it.
    Entry flag = Int("AppendDescFlag")
                     .Desc(D((std::string("附加描述信息, ") + n.no + " 没有,  " + n.kxgame +
                              " 兼容KXGame billsvr上报格式")
                                 .c_str()));
    if (flag_default) flag.Default("2");
    t.metas.push_back(Struct(n.qos_rep).Entries({
        Int("QosID").Desc(D("服务质量的ID")),
        Int("QosVal").Desc(D("服务质量的数值")),
        flag,
        Entry("AppendDesc", n.append_desc).Select("AppendDescFlag"),
    }));
}

}  // namespace

// The library version 11 equals the highest meta version it holds. Entries below refer to macros
// by name in Count, Default and Id, so those names must match the list here.
LibTable QosCs() {
    LibTable t;
    t.name = "qos_cs";
    t.version = 11;
    t.macros = {
        M("QOS_CS_MAGIC", 30066),
        M("QOS_CS_MAX_QOSLIST", 32),
        M("QOS_CS_MAX_GAMESVR", 64),
        M("QOS_CS_MAX_CONNDIP", 32),
        M("VQOS_CS_STRING_LEN", 32),
        M("QOS_CS_MAX_REP", 8),
        M("QOS_CS_ADINFO_STR_LEN", 128),
        M("QOS_CS_ADINFO_BLOB_LEN", 512),
        M("QOS_CS_ADINFO_MAX_INT", 30),
        M("QOS_CS_ADINFO_MAX_STR", 10),
        M("QOS_MAX_RTT", 3000),
        M("QOS_MAX_STDDEV", 3000),
        M("QOS_RESFLAG_SCORE", 2),
        M("QOS_RESFLAG_QOSLIST", 4),
        M("QOS_RESFLAG_GAMESVR_LIST", 8),
        M("QOS_RESFLAG_CONNDIP_LIST", 16),
        M("QOS_APPEND_DESC_NO", 0),
        M("QOS_APPEND_DESC_KXGAME", 1),
        M("QOS_APPEND_DESC_COMM", 2),
        M("QOS_SPDTST_REQ", 1, "客户端发起的测速请求"),
        M("QOS_SPDTST_RES", 2, "服务器端测速响应"),
        M("QOS_GET_REQ", 3, "客户端发出的获取质量信息请求"),
        M("QOS_GET_RES", 4, "服务器端发出的获取质量信息响应"),
        M("QOS_REP", 5, "客户端的异常质量上报"),
    };
    const char* kLen = "VQOS_CS_STRING_LEN";
    // SizeInfo has the runtime store the head's packed size in HeadLen. Magic, HeadLen and BodyLen
    // are the first three small fields, read by UnpackCs, CheckFraming and FrameBodyLength at
    // bytes 0, 2 and 4.
    t.metas.push_back(
        Struct("QOSCSPkgHead")
            .SizeInfo("HeadLen")
            .Entries({
                Small("Magic").Default("QOS_CS_MAGIC"),
                Small("HeadLen"),
                Small("BodyLen"),
                Small("Cmd"),
                Int("ProtoVer").Desc(D("cs通信协议版本号")),
                Entry("Seq", "uint").Desc(D("客户端发出的消息序号，服务器端原样返回")),
            }));
    t.metas.push_back(
        Struct("QOSCSTime").Entries({Entry("tv_sec", "long"), Entry("tv_usec", "long")}));
    t.metas.push_back(Struct("QOSSpdTstReq")
                          .Entries({
                              Entry("CSendTime", "QOSCSTime").Desc(D("客户端发出测速请求的时间")),
                          }));
    t.metas.push_back(Struct("QOSSpdTstRes")
                          .Entries({
                              Entry("CSendTime", "QOSCSTime").Desc(D("客户端发出测速请求的时间")),
                              Entry("SRecvTime", "QOSCSTime").Desc(D("服务器收到测速请求的时间")),
                              Entry("SSendTime", "QOSCSTime").Desc(D("服务器发出测速响应的时间")),
                          }));
    t.metas.push_back(Struct("QOSSpdData")
                          .Entries({
                              Small("Rtt").Desc(D("当前测速的平均Rtt，单位ms")),
                              Small("StdDev").Desc(D("当前测速Rtt的均方差，单位ms")),
                              Small("LostRate").Desc(D("当前测速丢包率")),
                              Small("Res"),
                          }));
    // SpdData is an array of at most one record, counted by SpdFlag: 0 sends no speed data and 1
    // sends one record. The QosResFlag description names an OR of the QOS_RESFLAG bits 2, 4, 8 and
    // 16.
    t.metas.push_back(
        Struct("QOSGetReq")
            .Entries({
                Int("BusinessID").Desc(D("客户端的所属业务的业务码")),
                Small("QosResFlag")
                    .Desc(D("QOS_RESFLAG_SCORE|QOS_RESFLAG_QOSLIST|QOS_RESFLAG_GAMESVR_LIST|"
                            "QOS_RESFLAG_CONNDIP_LIST")),
                Small("SpdFlag").Desc(D("是否带有测速数据, 0 没有  1 有")),
                Entry("SpdData", "QOSSpdData").Count(1).Refer("SpdFlag"),
            }));
    t.metas.push_back(Struct("QOSCSQos")
                          .Entries({
                              Int("QosID").Desc(D("服务质量的ID")),
                              Int("QosVal").Desc(D("服务质量的数值")),
                              Int("DurationTime").Desc(D("预计会持续的时间,单位秒")),
                          }));
    AddAppendFamily(
        t,
        {kLen, "QOS_CS_ADINFO_STR_LEN", "QOS_CS_ADINFO_BLOB_LEN", "QOS_CS_ADINFO_MAX_INT",
         "QOS_CS_ADINFO_MAX_STR", "QOS_APPEND_DESC_NO", "QOS_APPEND_DESC_KXGAME",
         "QOS_APPEND_DESC_COMM", "QosAdInfo", "QOSAppendDescNo", "QOSAppendDescKXGame",
         "QOSAppendDescComm", "QOSAppendDesc", "QOSCSQosRep"},
        true);
    // GameSvrIPList is bounded by QOS_CS_MAX_GAMESVR (64), with GameSvrNum as its count.
    t.metas.push_back(
        Struct("QosCSGameSvrList")
            .Entries({
                Text("Mask", kLen)
                    .Default("0.0.0.0")
                    .Desc(D("与qosconnd ip Mask相同gamesvr与其相关联")),
                Int("GameSvrNum").Desc(D("与qosconnd关联的GameSvr的个数")),
                Text("GameSvrIPList", kLen).Count("QOS_CS_MAX_GAMESVR").Refer("GameSvrNum"),
            }));
    t.metas.push_back(Struct("QOSConndIPPortList")
                          .Entries({
                              Text("ConndIP", kLen),
                              Entry("ConndPort", "uint"),
                          }));
    // Holds three bounded lists: QosList of up to 32 entries counted by QosNum, ConndIPPortList of
    // up to 32 counted by ConndIPPortNum, and, inside GameSvrList, up to 64 IPs counted by
    // GameSvrNum.
    t.metas.push_back(
        Struct("QOSGetRes")
            .Entries({
                Small("Score").Desc(D("服务器返回的质量评分")),
                Small("QosNum").Desc(D("服务质量的个数")),
                Small("GroupID").Desc(D("本qosconnd的 group id")),
                Small("QosResFlag").Desc(D("返回请求时的QosResFlag")),
                Entry("QosList", "QOSCSQos").Count("QOS_CS_MAX_QOSLIST").Refer("QosNum"),
                Entry("ConndIPPortNum", "uint").Desc(D("所有qosconnd的ip地址个数")),
                Entry("ConndIPPortList", "QOSConndIPPortList")
                    .Count("QOS_CS_MAX_CONNDIP")
                    .Refer("ConndIPPortNum")
                    .Desc(D("所有qosconnd的ip地址和端口")),
                Entry("GameSvrList", "QosCSGameSvrList").Desc(D("与本qosconnd相关联的gamesvr")),
            }));
    // Flag exists from version 11 only, with default 0. It is why QOSRep carries current 11, and
    // why the body union and QOSCSPkg that contain it are raised to 11 as well.
    t.metas.push_back(
        Struct("QOSRep", 11)
            .Entries({
                Int("BusinessID").Desc(D("客户端的所属业务的业务码")),
                Text("CltID", kLen).Desc(D("客户端标识")),
                Text("ServerID", kLen).Desc(D("上报质量相关的服务器标识")),
                Int("QosNum").Desc(D("服务质量的个数")),
                Entry("QosList", "QOSCSQosRep").Count("QOS_CS_MAX_REP").Refer("QosNum"),
                Int("Flag").Version(11).Default("0").Desc(
                    D("是否记录客户端的ip地址到流水日志中,默认是不记录")),
            }));
    // Each member's Id is a command macro, so commands 1 to 5 select TestReq, TestRes, QOSGetReq,
    // QOSGetRes and QOSRep in that order.
    t.metas.push_back(Union("QOSCSPkgBody", 11)
                          .Entries({
                              Entry("TestReq", "QOSSpdTstReq").Id("QOS_SPDTST_REQ"),
                              Entry("TestRes", "QOSSpdTstRes").Id("QOS_SPDTST_RES"),
                              Entry("QOSGetReq", "QOSGetReq").Id("QOS_GET_REQ"),
                              Entry("QOSGetRes", "QOSGetRes").Id("QOS_GET_RES"),
                              Entry("QOSRep", "QOSRep").Id("QOS_REP"),
                          }));
    // Body is chosen by Head.Cmd, and its packed size is written to Head.BodyLen, the value that
    // wire.cc rewrites after packing and checks against the datagram on unpacking.
    t.metas.push_back(
        Struct("QOSCSPkg", 11)
            .Entries({
                Entry("Head", "QOSCSPkgHead"),
                Entry("Body", "QOSCSPkgBody").Select("Head.Cmd").SizeInfo("Head.BodyLen"),
            }));
    return t;
}

// Mirrors the cs library under QOS_SS names and with its own magic, 30067 against 30066. The magic
// is what UnpackCs and UnpackSs test first, so each rejects the other's datagrams.
LibTable QosSs() {
    LibTable t;
    t.name = "qos_ss";
    t.version = 11;
    t.macros = {
        M("QOS_SS_MAGIC", 30067),
        M("QOS_SS_MAX_QOSLIST", 32),
        M("VQOS_SS_STRING_LEN", 32),
        M("QOS_SS_MAX_REP", 8),
        M("QOS_SS_ADINFO_STR_LEN", 128),
        M("QOS_SS_ADINFO_BLOB_LEN", 512),
        M("QOS_SS_ADINFO_MAX_INT", 30),
        M("QOS_SS_ADINFO_MAX_STR", 10),
        M("QOS_SS_MAX_BUF_LEN", 256),
        M("QOS_SS_APPEND_DESC_NO", 0),
        M("QOS_SS_APPEND_DESC_KXGAME", 1),
        M("QOS_SS_APPEND_DESC_COMM", 2),
        M("QOS_SS_GET_REQ", 1, "客户端发出的获取质量信息请求"),
        M("QOS_SS_GET_RES", 2, "服务器端发出的获取质量信息响应"),
        M("QOS_SS_REP", 3, "服务质量上报"),
    };
    const char* kLen = "VQOS_SS_STRING_LEN";
    // Len and Buff exist from version 11 only, so a version-10 head is just the four small fields
    // and has a different HeadLen; UnpackSs picks the version from that. Buff holds up to
    // QOS_SS_MAX_BUF_LEN (256) echo bytes counted by Len, the bound EncodeSs checks before
    // copying.
    t.metas.push_back(Struct("QOSSSPkgHead", 11)
                          .SizeInfo("HeadLen")
                          .Entries({
                              Small("Magic").Default("QOS_SS_MAGIC"),
                              Small("HeadLen"),
                              Small("BodyLen"),
                              Small("Cmd"),
                              Int("Len").Version(11),
                              Entry("Buff", "char")
                                  .Count("QOS_SS_MAX_BUF_LEN")
                                  .Refer("Len")
                                  .Version(11)
                                  .Desc(D("vqosconnd 附带的异步消息，qossvr原样返回")),
                          }));
    // Has the same fields as QOSCSQos, under the ss name.
    t.metas.push_back(Struct("QOSSSQos")
                          .Entries({
                              Int("QosID").Desc(D("服务质量的ID")),
                              Int("QosVal").Desc(D("服务质量的数值")),
                              Int("DurationTime").Desc(D("预计会持续的时间,单位秒")),
                          }));
    // The ss family gets no default for AppendDescFlag.
    AddAppendFamily(
        t,
        {kLen, "QOS_SS_ADINFO_STR_LEN", "QOS_SS_ADINFO_BLOB_LEN", "QOS_SS_ADINFO_MAX_INT",
         "QOS_SS_ADINFO_MAX_STR", "QOS_SS_APPEND_DESC_NO", "QOS_SS_APPEND_DESC_KXGAME",
         "QOS_SS_APPEND_DESC_COMM", "QosSSAdInfo", "QOSSSAppendDescNo", "QOSSSAppendDescKXGame",
         "QOSSSAppendDescComm", "QOSSSAppendDesc", "QOSSSQosRep"},
        false);
    // IP uses the runtime's "ip" type, unlike the string-typed addresses of the cs library.
    t.metas.push_back(
        Struct("QOSSSRep")
            .Entries({
                Int("BusinessID").Desc(D("客户端的所属业务的业务码")),
                Entry("IP", "ip").Desc(D("服务质量相关的客户端IP地址")),
                Text("CltID", kLen).Desc(D("服务质量相关的客户端ID")),
                Text("ServerID", kLen).Desc(D("服务质量相关的ServerID")),
                Int("QosNum").Desc(D("服务质量的个数")),
                Entry("QosList", "QOSSSQosRep").Count("QOS_SS_MAX_REP").Refer("QosNum"),
            }));
    // QOSSSGetReq and QOSSSGetRes share BusinessID, ReqIP, ReqPort, ProtoVer, Seq and QosResFlag,
    // so a response can carry a request's fields back field for field.
    t.metas.push_back(Struct("QOSSSGetReq")
                          .Entries({
                              Int("BusinessID").Desc(D("客户端的所属业务的业务码")),
                              Entry("ReqIP", "ip").Desc(D("请求者的ip")),
                              Small("ReqPort").Desc(D("请求者的端口")),
                              Small("SpdScore").Desc(D("QosConnd的网速评分")),
                              Int("ProtoVer").Desc(D("请求者的通信协议版本")),
                              Entry("Seq", "uint").Desc(D("客户端的消息序号，服务器原样返回")),
                              Small("QosResFlag"),
                              Small("Res"),
                          }));
    // QosList holds up to QOS_SS_MAX_QOSLIST (32) entries, counted by QosNum.
    t.metas.push_back(
        Struct("QOSSSGetRes")
            .Entries({
                Int("BusinessID").Desc(D("客户端的所属业务的业务码")),
                Entry("ReqIP", "ip").Desc(D("请求者的ip")),
                Small("ReqPort").Desc(D("请求者的端口")),
                Small("Score").Desc(D("质量评分")),
                Int("ProtoVer").Desc(D("请求者的通信协议版本")),
                Entry("Seq", "uint").Desc(D("客户端的消息序号，服务器原样返回")),
                Small("QosResFlag"),
                Small("QosNum").Desc(D("服务质量的个数")),
                Entry("QosList", "QOSSSQos").Count("QOS_SS_MAX_QOSLIST").Refer("QosNum"),
            }));
    // With no version argument this union stays at version 10, since only the head changed at 11.
    // Ids 1 to 3 select its three members.
    t.metas.push_back(Union("QOSSSPkgBody")
                          .Entries({
                              Entry("QosGetReq", "QOSSSGetReq").Id("QOS_SS_GET_REQ"),
                              Entry("QosGetRes", "QOSSSGetRes").Id("QOS_SS_GET_RES"),
                              Entry("QosRep", "QOSSSRep").Id("QOS_SS_REP"),
                          }));
    // Raised to 11 because its head is. Body selection and BodyLen work as in QOSCSPkg.
    t.metas.push_back(
        Struct("QOSSSPkg", 11)
            .Entries({
                Entry("Head", "QOSSSPkgHead"),
                Entry("Body", "QOSSSPkgBody").Select("Head.Cmd").SizeInfo("Head.BodyLen"),
            }));
    return t;
}

}  // namespace qos::tables
