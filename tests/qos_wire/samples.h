// The sample messages of the wire tests, filled as golden.py encodes them.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qos/records.h"
#include "qos/wire.h"

namespace qos_wire_test {

using Bytes = std::vector<uint8_t>;

// Builds the sample records that the wire tests encode and compare, with the values the golden
// datagrams were made from, and reads golden.txt into a map of case name to bytes. Encode runs an
// encoder into a sized buffer, Hex prints bytes as lowercase pairs, and SameBytes and AllZero
// inspect records as raw memory. Records filled by field come from make_unique or {}
// initialization, so every field that is not set stays zero. The byte-wise comparisons rely on
// that.
inline void Set(char* buffer, const char* text) {
    std::strcpy(buffer, text);
}

inline QOSCSTime Time(int32_t sec, int32_t usec) {
    return QOSCSTime{sec, usec};
}

inline QOSSpdTstReq SpdTstReq() {
    // SpdTstRes starts with this same time.
    return QOSSpdTstReq{Time(1700000000, 123456)};
}

inline QOSSpdTstRes SpdTstRes() {
    return QOSSpdTstRes{Time(1700000000, 123456), Time(1700000001, 5), Time(1700000001, 999999)};
}

// speed false gives the plain list request of get_req, whose QosResFlag is 0x18 on the wire. speed
// true sets SpdFlag 1 with one speed sample, which adds 8 body bytes.
inline QOSGetReq GetReq(bool speed) {
    QOSGetReq r{};
    r.BusinessID = 100;
    if (speed) {
        r.QosResFlag = QOS_RESFLAG_SCORE;
        r.SpdFlag = 1;
        // Only SpdData[0] is filled, because SpdFlag counts the samples the wire carries and a
        // count of 2 is refused.
        r.SpdData[0] = QOSSpdData{35, 4, 1, 0};
    } else {
        r.QosResFlag = QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
    }
    return r;
}

// Two QoS entries, two connd addresses and three game servers. The array slots beyond those stay
// zero from make_unique, which is what the decoder must give back.
inline std::unique_ptr<QOSGetRes> GetRes() {
    auto r = std::make_unique<QOSGetRes>();
    r->Score = 87;
    r->QosNum = 2;
    r->GroupID = 3;
    r->QosResFlag = 28;
    r->QosList[0] = QOSCSQos{101, -1000, 60};
    r->QosList[1] = QOSCSQos{102, 2000, 120};
    r->ConndIPPortNum = 2;
    Set(r->ConndIPPortList[0].ConndIP, "10.0.0.1");
    r->ConndIPPortList[0].ConndPort = 8000;
    Set(r->ConndIPPortList[1].ConndIP, "10.0.0.2");
    r->ConndIPPortList[1].ConndPort = 8001;
    Set(r->GameSvrList.Mask, "255.255.255.0");
    r->GameSvrList.GameSvrNum = 3;
    for (int i = 0; i < 3; ++i) {
        Set(r->GameSvrList.GameSvrIPList[i], ("192.168.1." + std::to_string(i + 1)).c_str());
    }
    return r;
}

// The report as the reporter sends it: empty ids, one entry in the common form.
inline std::unique_ptr<QOSRep> ReporterRep() {
    auto r = std::make_unique<QOSRep>();
    r->BusinessID = 100;
    r->QosNum = 1;
    QOSCSQosRep& e = r->QosList[0];
    e.QosID = 12;
    e.AppendDescFlag = QOS_APPEND_DESC_COMM;
    e.AppendDesc.Comm.IntNum = 30;
    // IntList holds i*i, so the wire tests expect IntList[29] to read back as 841.
    for (int i = 0; i < 30; ++i) e.AppendDesc.Comm.IntList[i] = i * i;
    e.AppendDesc.Comm.StrNum = 10;
    for (int i = 0; i < 10; ++i)
        Set(e.AppendDesc.Comm.StrList[i], ("s" + std::to_string(i)).c_str());
    // Flag is carried only at version 11. It forms the last 4 bytes of rep_v11, and rep_v10 is 4
    // bytes shorter.
    r->Flag = 1;
    return r;
}

// Two entries. The first is in the KXGame form with every AdInfo field set, including 3 Resv and 4
// Blob bytes given by length. The second is in the No form.
inline std::unique_ptr<QOSRep> KxGameRep() {
    auto r = std::make_unique<QOSRep>();
    r->BusinessID = 100;
    Set(r->CltID, "client-1");
    Set(r->ServerID, "server-9");
    r->QosNum = 2;
    QOSCSQosRep& kx = r->QosList[0];
    kx.QosID = 1;
    kx.QosVal = -7;
    kx.AppendDescFlag = QOS_APPEND_DESC_KXGAME;
    kx.AppendDesc.KXGame.Uin = 12345;
    kx.AppendDesc.KXGame.Time = 1700000000;
    QosAdInfo& ad = kx.AppendDesc.KXGame.AdInfo;
    ad.StatType = 1;
    ad.StatID = 2;
    ad.Reserved1 = 3;
    ad.Reserved2 = 4;
    Set(ad.IP, "1.2.3.4");
    ad.IntNum = 2;
    ad.IntList[0] = 7;
    ad.IntList[1] = -8;
    ad.StrNum = 1;
    Set(ad.StrList[0], "abc");
    ad.Resvlen = 3;
    std::memcpy(ad.Resv, "\x01\x02\x03", 3);
    ad.Bloblen = 4;
    std::memcpy(ad.Blob, "\xde\xad\xbe\xef", 4);
    QOSCSQosRep& no = r->QosList[1];
    no.QosID = 2;
    no.QosVal = 5;
    no.AppendDescFlag = QOS_APPEND_DESC_NO;
    no.AppendDesc.No.Res = 77;
    return r;
}

inline QOSSSGetReq SsGetReq() {
    // The aggregate follows member order: BusinessID, ReqIP, ReqPort, SpdScore, ProtoVer, Seq,
    // QosResFlag, Res.
    return QOSSSGetReq{100, 0x0A000001, 5000, 80, 11, 42, 24, 0};
}

inline QOSSSGetRes SsGetRes() {
    QOSSSGetRes r{};
    r.BusinessID = 100;
    r.ReqIP = 0xC0A80001;
    r.ReqPort = 6000;
    r.Score = 90;
    r.ProtoVer = 11;
    r.Seq = 43;
    r.QosResFlag = 4;
    r.QosNum = 1;
    r.QosList[0] = QOSSSQos{5, 6, 7};
    return r;
}

// One entry in the common form with a single integer. CltID and ServerID are one-character
// strings.
inline std::unique_ptr<QOSSSRep> SsRep() {
    auto r = std::make_unique<QOSSSRep>();
    r->BusinessID = 100;
    r->IP = 0x7F000001;
    Set(r->CltID, "c");
    Set(r->ServerID, "s");
    r->QosNum = 1;
    QOSSSQosRep& e = r->QosList[0];
    e.QosID = 3;
    e.QosVal = 4;
    e.AppendDescFlag = QOS_SS_APPEND_DESC_COMM;
    e.AppendDesc.Comm.IntNum = 1;
    e.AppendDesc.Comm.IntList[0] = 9;
    return r;
}

// golden.txt: case name -> bytes.
inline const std::map<std::string, Bytes>& Golden() {
    // Parsed once on first use from whitespace-separated pairs of a name and an unbroken hex
    // string. A missing file gives an empty map, which the golden test's size check catches.
    static const std::map<std::string, Bytes> golden = [] {
        std::map<std::string, Bytes> out;
        std::ifstream in(QOS_WIRE_GOLDEN_DIR "/golden.txt");
        std::string name, hex;
        while (in >> name >> hex) {
            Bytes bytes;
            // Two digits make each byte, and the i + 1 < size bound drops a lone trailing digit.
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            // A repeated name keeps its last datagram.
            out[name] = bytes;
        }
        return out;
    }();
    return golden;
}

// Two lowercase digits per byte, high nibble first, in the same form as golden.txt and the tests'
// literals.
inline std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Runs an encoder into a buffer of |capacity| bytes.
template <typename F>
int Encode(F&& encode, Bytes* out, uint32_t capacity = qos::kCsPackageBuffer) {
    // The buffer is zero-filled to full capacity, then cut to the reported length. length starts
    // at 0, so an encoder that reports none leaves out empty.
    out->assign(capacity, 0);
    uint32_t length = 0;
    const int rc = encode(out->data(), capacity, &length);
    out->resize(length);
    return rc;
}

template <typename T>
bool SameBytes(const T& a, const T& b) {
    // Byte-wise, padding included, so equal values compare equal only if both records were zeroed
    // before filling.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
bool AllZero(const T& value) {
    // Checks every byte, padding too. The wire tests use it to confirm that refused datagrams
    // leave their outputs cleared.
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

}  // namespace qos_wire_test
