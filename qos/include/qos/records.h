// Host records of the quality-of-service packages and the macros of their images.
//
// "qos_cs" (client <-> connd) and "qos_ss" (connd <-> QoS server). Members keep
// the order, names and widths of the image's metas; natural alignment leaves no
// gaps, and the records are byte-packed so that no compiler can add one. The
// images describe exactly these layouts (checked by the tests against the image
// tables).
//
// Widths: smalluint uint16_t, int and long int32_t, uint uint32_t, ip uint32_t
// (host order), char a byte, string a NUL-terminated text in a fixed buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Macros of "qos_cs"

inline constexpr int32_t QOS_CS_MAGIC = 30066;  // 0x7572
// Bounds QOSGetRes::QosList. 32 entries of 12 bytes fill 384 bytes, from offset 8 to 392, where
// ConndIPPortNum starts.
inline constexpr int32_t QOS_CS_MAX_QOSLIST = 32;
// Bounds GameSvrIPList. 64 texts of 32 bytes make 2048 bytes; with Mask (32) and GameSvrNum (4),
// that gives the 2084 bytes of QosCSGameSvrList.
inline constexpr int32_t QOS_CS_MAX_GAMESVR = 64;
// Bounds ConndIPPortList. 32 entries of 36 bytes run from offset 396 to 1548, where GameSvrList
// begins.
inline constexpr int32_t QOS_CS_MAX_CONNDIP = 32;
// Width of every fixed text buffer in the "qos_cs" records. A text needs room for its NUL, so it
// holds at most 31 characters.
inline constexpr int32_t VQOS_CS_STRING_LEN = 32;
// Bounds QOSRep::QosList. 8 entries of 2508 bytes run from offset 72 to 20136, where Flag sits, so
// QOSRep is 20140 bytes.
inline constexpr int32_t QOS_CS_MAX_REP = 8;
// With these widths, IntList is 30 int32_t (120 bytes), StrList is 10 texts of 128 bytes (1280
// bytes), and Resv and Blob are 512 bytes each.
inline constexpr int32_t QOS_CS_ADINFO_STR_LEN = 128;
inline constexpr int32_t QOS_CS_ADINFO_BLOB_LEN = 512;
inline constexpr int32_t QOS_CS_ADINFO_MAX_INT = 30;
inline constexpr int32_t QOS_CS_ADINFO_MAX_STR = 10;
inline constexpr int32_t QOS_MAX_RTT = 3000;
inline constexpr int32_t QOS_MAX_STDDEV = 3000;
// The result flags are distinct bits (2, 4, 8, 16), so any set of them fits together in a uint16_t
// QosResFlag.
inline constexpr int32_t QOS_RESFLAG_SCORE = 2;
inline constexpr int32_t QOS_RESFLAG_QOSLIST = 4;
inline constexpr int32_t QOS_RESFLAG_GAMESVR_LIST = 8;
inline constexpr int32_t QOS_RESFLAG_CONNDIP_LIST = 16;
inline constexpr int32_t QOS_APPEND_DESC_NO = 0;
inline constexpr int32_t QOS_APPEND_DESC_KXGAME = 1;
inline constexpr int32_t QOS_APPEND_DESC_COMM = 2;
// Values of QOSCSPkgHead::Cmd, one for each of the five members of QOSCSPkgBody.
inline constexpr int32_t QOS_SPDTST_REQ = 1;
inline constexpr int32_t QOS_SPDTST_RES = 2;
inline constexpr int32_t QOS_GET_REQ = 3;
inline constexpr int32_t QOS_GET_RES = 4;
inline constexpr int32_t QOS_REP = 5;

// ---------------------------------------------------------------------------
// Macros of "qos_ss"

inline constexpr int32_t QOS_SS_MAGIC = 30067;  // 0x7573
inline constexpr int32_t QOS_SS_MAX_QOSLIST = 32;
inline constexpr int32_t VQOS_SS_STRING_LEN = 32;
inline constexpr int32_t QOS_SS_MAX_REP = 8;
inline constexpr int32_t QOS_SS_ADINFO_STR_LEN = 128;
inline constexpr int32_t QOS_SS_ADINFO_BLOB_LEN = 512;
inline constexpr int32_t QOS_SS_ADINFO_MAX_INT = 30;
inline constexpr int32_t QOS_SS_ADINFO_MAX_STR = 10;
// Width of QOSSSPkgHead::Buff. The 8 bytes of fixed fields, Len (4) and Buff (256) make the
// 268-byte head.
inline constexpr int32_t QOS_SS_MAX_BUF_LEN = 256;
inline constexpr int32_t QOS_SS_APPEND_DESC_NO = 0;
inline constexpr int32_t QOS_SS_APPEND_DESC_KXGAME = 1;
inline constexpr int32_t QOS_SS_APPEND_DESC_COMM = 2;
// The "qos_ss" commands are numbered apart from the "qos_cs" ones: QOS_SS_GET_REQ is 1 where
// QOS_GET_REQ is 3. A Cmd value therefore means something only together with the head's Magic.
inline constexpr int32_t QOS_SS_GET_REQ = 1;
inline constexpr int32_t QOS_SS_GET_RES = 2;
inline constexpr int32_t QOS_SS_REP = 3;

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// "qos_cs" records

struct QOSCSPkgHead {
    // Four uint16_t fields take offsets 0 to 7, so ProtoVer lands at 8 and Seq at 12, for a
    // 16-byte head.
    uint16_t Magic;
    uint16_t HeadLen;  // written by pack: packed length of the head
    uint16_t BodyLen;  // written by pack: packed length of the body
    uint16_t Cmd;      // selects the body member
    int32_t ProtoVer;
    uint32_t Seq;
};

struct QOSCSTime {
    int32_t tv_sec;
    int32_t tv_usec;
};

struct QOSSpdTstReq {
    QOSCSTime CSendTime;
};

struct QOSSpdTstRes {
    QOSCSTime CSendTime;
    QOSCSTime SRecvTime;
    QOSCSTime SSendTime;
};

struct QOSSpdData {
    uint16_t Rtt;
    uint16_t StdDev;
    uint16_t LostRate;
    uint16_t Res;
};

// The fixed part (4 + 2 + 2 bytes) puts SpdData at 8. The record always keeps room for one
// QOSSpdData whatever SpdFlag says, so it is 16 bytes.
struct QOSGetReq {
    int32_t BusinessID;
    uint16_t QosResFlag;
    uint16_t SpdFlag;  // count of SpdData (0 or 1)
    QOSSpdData SpdData[1];
};

struct QOSCSQos {
    int32_t QosID;
    int32_t QosVal;
    int32_t DurationTime;
};

struct QOSAppendDescNo {
    int32_t Res;
};

// Four int32_t put IP at 16 and IntNum at 48, and IntList's 120 bytes bring StrList to 176. After
// it come Resvlen at 1456, Resv up to 1972, Bloblen at 1972 and Blob from 1976 to 2488.
struct QosAdInfo {
    int32_t StatType;
    int32_t StatID;
    int32_t Reserved1;
    int32_t Reserved2;
    char IP[VQOS_CS_STRING_LEN];
    int32_t IntNum;
    int32_t IntList[QOS_CS_ADINFO_MAX_INT];
    int32_t StrNum;
    char StrList[QOS_CS_ADINFO_MAX_STR][QOS_CS_ADINFO_STR_LEN];
    int32_t Resvlen;
    char Resv[QOS_CS_ADINFO_BLOB_LEN];
    int32_t Bloblen;
    char Blob[QOS_CS_ADINFO_BLOB_LEN];
};

// Uin and Time (8 bytes) ahead of the 2488-byte QosAdInfo give 2496 bytes.
struct QOSAppendDescKXGame {
    int32_t Uin;
    int32_t Time;
    QosAdInfo AdInfo;
};

// IntNum and IntList's 120 bytes put StrNum at 124, and StrList's 1280 bytes after it end the
// record at 1408.
struct QOSAppendDescComm {
    int32_t IntNum;
    int32_t IntList[QOS_CS_ADINFO_MAX_INT];
    int32_t StrNum;
    char StrList[QOS_CS_ADINFO_MAX_STR][QOS_CS_ADINFO_STR_LEN];
};

// A union is as large as its largest member, here KXGame's 2496 bytes. Every QOSCSQosRep carries
// all of them whichever member AppendDescFlag selects.
union QOSAppendDesc {
    QOSAppendDescNo No;
    QOSAppendDescKXGame KXGame;
    QOSAppendDescComm Comm;
};

// Three int32_t put AppendDesc at 12, so each entry is 12 + 2496 = 2508 bytes.
struct QOSCSQosRep {
    int32_t QosID;
    int32_t QosVal;
    int32_t AppendDescFlag;  // selects AppendDesc's member
    QOSAppendDesc AppendDesc;
};

struct QosCSGameSvrList {
    char Mask[VQOS_CS_STRING_LEN];
    int32_t GameSvrNum;
    char GameSvrIPList[QOS_CS_MAX_GAMESVR][VQOS_CS_STRING_LEN];
};

struct QOSConndIPPortList {
    char ConndIP[VQOS_CS_STRING_LEN];
    uint32_t ConndPort;
};

// Four uint16_t take 8 bytes, QosList runs to 392, ConndIPPortNum to 396 and ConndIPPortList to
// 1548. The 2084-byte GameSvrList then ends the record at 3632.
struct QOSGetRes {
    uint16_t Score;
    uint16_t QosNum;
    uint16_t GroupID;
    uint16_t QosResFlag;
    QOSCSQos QosList[QOS_CS_MAX_QOSLIST];
    uint32_t ConndIPPortNum;
    QOSConndIPPortList ConndIPPortList[QOS_CS_MAX_CONNDIP];
    QosCSGameSvrList GameSvrList;
};

// BusinessID and two 32-byte texts put QosNum at 68 and QosList at 72.
struct QOSRep {
    int32_t BusinessID;
    char CltID[VQOS_CS_STRING_LEN];
    char ServerID[VQOS_CS_STRING_LEN];
    int32_t QosNum;
    QOSCSQosRep QosList[QOS_CS_MAX_REP];
    int32_t Flag;  // from version 11
};

// QOSRep, at 20140 bytes, sets the body's size. With the 16-byte head, QOSCSPkg is 20156 bytes,
// the kCsPackageBuffer of wire.h.
union QOSCSPkgBody {
    QOSSpdTstReq TestReq;
    QOSSpdTstRes TestRes;
    struct QOSGetReq QOSGetReq;  // member named after its type, as in the image
    struct QOSGetRes QOSGetRes;
    struct QOSRep QOSRep;
};

struct QOSCSPkg {
    QOSCSPkgHead Head;
    QOSCSPkgBody Body;  // member selected by Head.Cmd
};

// ---------------------------------------------------------------------------
// "qos_ss" records

struct QOSSSPkgHead {
    // These four uint16_t fields make the 8-byte head that "qos_ss" reads at version 10; Len and
    // Buff follow them from version 11.
    uint16_t Magic;
    uint16_t HeadLen;  // 8 for a version-10 head
    uint16_t BodyLen;
    uint16_t Cmd;
    int32_t Len;  // from version 11: count of Buff
    char Buff[QOS_SS_MAX_BUF_LEN];
};

struct QOSSSQos {
    int32_t QosID;
    int32_t QosVal;
    int32_t DurationTime;
};

struct QOSSSAppendDescNo {
    int32_t Res;
};

// Same members, widths and 2488-byte size as the "qos_cs" QosAdInfo.
struct QosSSAdInfo {
    int32_t StatType;
    int32_t StatID;
    int32_t Reserved1;
    int32_t Reserved2;
    char IP[VQOS_SS_STRING_LEN];
    int32_t IntNum;
    int32_t IntList[QOS_SS_ADINFO_MAX_INT];
    int32_t StrNum;
    char StrList[QOS_SS_ADINFO_MAX_STR][QOS_SS_ADINFO_STR_LEN];
    int32_t Resvlen;
    char Resv[QOS_SS_ADINFO_BLOB_LEN];
    int32_t Bloblen;
    char Blob[QOS_SS_ADINFO_BLOB_LEN];
};

struct QOSSSAppendDescKXGame {
    int32_t Uin;
    int32_t Time;
    QosSSAdInfo AdInfo;
};

struct QOSSSAppendDescComm {
    int32_t IntNum;
    int32_t IntList[QOS_SS_ADINFO_MAX_INT];
    int32_t StrNum;
    char StrList[QOS_SS_ADINFO_MAX_STR][QOS_SS_ADINFO_STR_LEN];
};

union QOSSSAppendDesc {
    QOSSSAppendDescNo No;
    QOSSSAppendDescKXGame KXGame;
    QOSSSAppendDescComm Comm;
};

struct QOSSSQosRep {
    int32_t QosID;
    int32_t QosVal;
    int32_t AppendDescFlag;
    QOSSSAppendDesc AppendDesc;
};

// BusinessID and IP put CltID at 8, and two 32-byte texts bring QosNum to 72 and QosList to 76.
// Eight 2508-byte entries then end at 20140, the size of QOSRep, whose trailing Flag takes the 4
// bytes this record gives to IP.
struct QOSSSRep {
    int32_t BusinessID;
    uint32_t IP;
    char CltID[VQOS_SS_STRING_LEN];
    char ServerID[VQOS_SS_STRING_LEN];
    int32_t QosNum;
    QOSSSQosRep QosList[QOS_SS_MAX_REP];
};

// ReqPort sits at 8, SpdScore at 10, ProtoVer at 12, Seq at 16, QosResFlag at 20 and Res at 22,
// for 24 bytes.
struct QOSSSGetReq {
    int32_t BusinessID;
    uint32_t ReqIP;
    uint16_t ReqPort;
    uint16_t SpdScore;
    int32_t ProtoVer;
    uint32_t Seq;
    uint16_t QosResFlag;
    uint16_t Res;
};

// Matches QOSSSGetReq up to QosResFlag at 20, with QosNum in Res's place at 22. 32 entries of 12
// bytes from 24 end the record at 408.
struct QOSSSGetRes {
    int32_t BusinessID;
    uint32_t ReqIP;
    uint16_t ReqPort;
    uint16_t Score;
    int32_t ProtoVer;
    uint32_t Seq;
    uint16_t QosResFlag;
    uint16_t QosNum;
    QOSSSQos QosList[QOS_SS_MAX_QOSLIST];
};

// QosRep's 20140 bytes set the union's size. With the 268-byte head, QOSSSPkg is 20408 bytes, the
// kSsPackageBuffer of wire.h.
union QOSSSPkgBody {
    QOSSSGetReq QosGetReq;
    QOSSSGetRes QosGetRes;
    QOSSSRep QosRep;
};

struct QOSSSPkg {
    QOSSSPkgHead Head;
    QOSSSPkgBody Body;  // member selected by Head.Cmd
};

#pragma pack(pop)

// Sizes of the host records, as the images give them.
static_assert(sizeof(QOSCSPkgHead) == 16);
// Each assertion stops the build when a change to a member's width, count or order alters a
// record's size.
static_assert(sizeof(QOSCSTime) == 8);
static_assert(sizeof(QOSSpdTstReq) == 8);
static_assert(sizeof(QOSSpdTstRes) == 24);
static_assert(sizeof(QOSSpdData) == 8);
static_assert(sizeof(QOSGetReq) == 16);
static_assert(sizeof(QOSCSQos) == 12);
static_assert(sizeof(QOSAppendDescNo) == 4);
static_assert(sizeof(QosAdInfo) == 2488);
static_assert(sizeof(QOSAppendDescKXGame) == 2496);
static_assert(sizeof(QOSAppendDescComm) == 1408);
static_assert(sizeof(QOSAppendDesc) == 2496);
static_assert(sizeof(QOSCSQosRep) == 2508);
static_assert(sizeof(QosCSGameSvrList) == 2084);
static_assert(sizeof(QOSConndIPPortList) == 36);
static_assert(sizeof(QOSGetRes) == 3632);
static_assert(sizeof(QOSRep) == 20140);
static_assert(sizeof(QOSCSPkgBody) == 20140);
static_assert(sizeof(QOSCSPkg) == 20156);

static_assert(sizeof(QOSSSPkgHead) == 268);
static_assert(sizeof(QOSSSQos) == 12);
static_assert(sizeof(QOSSSAppendDescNo) == 4);
static_assert(sizeof(QosSSAdInfo) == 2488);
static_assert(sizeof(QOSSSAppendDescKXGame) == 2496);
static_assert(sizeof(QOSSSAppendDescComm) == 1408);
static_assert(sizeof(QOSSSAppendDesc) == 2496);
static_assert(sizeof(QOSSSQosRep) == 2508);
static_assert(sizeof(QOSSSRep) == 20140);
static_assert(sizeof(QOSSSGetReq) == 24);
static_assert(sizeof(QOSSSGetRes) == 408);
static_assert(sizeof(QOSSSPkgBody) == 20140);
static_assert(sizeof(QOSSSPkg) == 20408);

// Offsets the natural layout gives (no gaps); every member is checked against the
// image's own layout by the tests.
static_assert(offsetof(QOSCSPkgHead, ProtoVer) == 8 && offsetof(QOSCSPkgHead, Seq) == 12);
// These offsets pin the points where a wrong width would first shift the members after it, such as
// StrList at 176 in QosAdInfo.
static_assert(offsetof(QOSGetReq, SpdData) == 8);
static_assert(offsetof(QosAdInfo, IP) == 16 && offsetof(QosAdInfo, IntNum) == 48);
static_assert(offsetof(QosAdInfo, StrList) == 176 && offsetof(QosAdInfo, Resvlen) == 1456);
static_assert(offsetof(QosAdInfo, Bloblen) == 1972 && offsetof(QosAdInfo, Blob) == 1976);
static_assert(offsetof(QOSAppendDescComm, StrNum) == 124);
static_assert(offsetof(QOSCSQosRep, AppendDesc) == 12);
static_assert(offsetof(QosCSGameSvrList, GameSvrIPList) == 36);
static_assert(offsetof(QOSGetRes, QosList) == 8 && offsetof(QOSGetRes, ConndIPPortNum) == 392);
static_assert(offsetof(QOSGetRes, ConndIPPortList) == 396 &&
              offsetof(QOSGetRes, GameSvrList) == 1548);
static_assert(offsetof(QOSRep, QosNum) == 68 && offsetof(QOSRep, QosList) == 72);
static_assert(offsetof(QOSRep, Flag) == 20136);
static_assert(offsetof(QOSCSPkg, Body) == 16);
static_assert(offsetof(QOSSSPkgHead, Len) == 8 && offsetof(QOSSSPkgHead, Buff) == 12);
static_assert(offsetof(QOSSSRep, CltID) == 8 && offsetof(QOSSSRep, QosList) == 76);
static_assert(offsetof(QOSSSGetReq, ProtoVer) == 12 && offsetof(QOSSSGetReq, QosResFlag) == 20);
static_assert(offsetof(QOSSSGetRes, QosNum) == 22 && offsetof(QOSSSGetRes, QosList) == 24);
static_assert(offsetof(QOSSSPkg, Body) == 268);
