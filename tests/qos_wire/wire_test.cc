// Framing, versions and refusals of the wire: cut datagrams, foreign magic,
// trailing bytes, counts and strings out of range, buffers too small, and round
// trips of full records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "samples.h"
#include "vdr/errors.h"

namespace {

using namespace qos_wire_test;

// Feeds the wire layer altered golden datagrams and edge-case records, and checks the exact code
// each refusal returns. UnpackAny routes a datagram to UnpackSs or UnpackCs by the ss_ prefix of
// its case name, and expects any refused package to come out all zero. PutBE32 and PutBE16
// overwrite big-endian fields at fixed offsets to forge heads, counts and string lengths. Other
// tests cover how the version is chosen, packing into buffers that are too small, full-record
// round trips from Filler, and the fuzz seed files.
bool IsSs(const std::string& name) {
    return name.rfind("ss_", 0) == 0;
}

// Unpacks |bytes| by the rules of its protocol; the package must come out cleared
// whenever the datagram is refused.
int UnpackAny(const std::string& name, const Bytes& bytes, int32_t* version = nullptr) {
    if (IsSs(name)) {
        auto pkg = std::make_unique<QOSSSPkg>();
        const int rc =
            qos::UnpackSs(bytes.data(), static_cast<uint32_t>(bytes.size()), pkg.get(), version);
        // A refused datagram must leave the whole package zero, even the parts decoded before the
        // fault was found.
        if (rc != 0) {
            EXPECT_TRUE(AllZero(*pkg)) << name;
        }
        return rc;
    }
    auto pkg = std::make_unique<QOSCSPkg>();
    const int rc =
        qos::UnpackCs(bytes.data(), static_cast<uint32_t>(bytes.size()), pkg.get(), version);
    if (rc != 0) {
        EXPECT_TRUE(AllZero(*pkg)) << name;
    }
    return rc;
}

// Writes the most significant byte first, as the wire fields are laid out. Used to forge fields in
// copies of golden datagrams.
void PutBE32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
void PutBE16(Bytes& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

// Every shorter prefix, the empty one included, must be refused, so no decoder may accept a
// datagram before reading all of it.
TEST(QosWire, DatagramsCutAtEveryPositionAreRefused) {
    for (const auto& [name, bytes] : Golden()) {
        ASSERT_EQ(UnpackAny(name, bytes), 0) << name;
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            const Bytes part(bytes.begin(), bytes.begin() + cut);  // exact size: overreads show
            EXPECT_NE(UnpackAny(name, part), 0) << name << " cut at " << cut;
        }
    }
    // The decoders leave their outputs cleared too.
    const Bytes& res = Golden().at("get_res");
    QOSCSPkgHead head{};
    auto body = std::make_unique<QOSGetRes>();
    // 40 bytes cover the 16-byte head and only part of the get_res body.
    EXPECT_EQ(qos::DecodeGetRes(res.data(), 40, &head, body.get()), kVdrErrNetBufferShort);
    EXPECT_TRUE(AllZero(head));
    EXPECT_TRUE(AllZero(*body));
    // A null buffer of length 0 counts as short. A null package is the bad argument.
    EXPECT_EQ(qos::UnpackCs(nullptr, 0, std::make_unique<QOSCSPkg>().get()), kVdrErrNetBufferShort);
    EXPECT_EQ(qos::UnpackCs(res.data(), 16, nullptr), kVdrErrBadArgument);
}

// One extra byte must give the trailing-data code, so the head's lengths, not the datagram size,
// decide where the package ends.
TEST(QosWire, ForeignMagicAndTrailingBytesAreRefused) {
    for (const auto& [name, bytes] : Golden()) {
        Bytes longer = bytes;
        longer.push_back(0);
        EXPECT_EQ(UnpackAny(name, longer), qos::kQosErrTrailingData) << name;
        Bytes foreign = bytes;
        // Flipping the low bit of byte 1 alters the magic on both sides, since both heads begin
        // with a 2-byte magic.
        foreign[1] ^= 1;
        EXPECT_EQ(UnpackAny(name, foreign), qos::kQosErrBadMagic) << name;
    }
    // A client package handed to the server side and back.
    EXPECT_EQ(UnpackAny("ss_x", Golden().at("get_req")), qos::kQosErrBadMagic);
    EXPECT_EQ(UnpackAny("cs_x", Golden().at("ss_get_req")), qos::kQosErrBadMagic);
    EXPECT_STREQ(qos::WireErrorText(qos::kQosErrTrailingData),
                 "bytes follow the package in the datagram");
}

TEST(QosWire, DecodersRefuseAnotherCommand) {
    const Bytes& req = Golden().at("get_req");
    QOSCSPkgHead head{};
    auto body = std::make_unique<QOSGetRes>();
    // A datagram of another command is refused and leaves the head cleared.
    EXPECT_EQ(qos::DecodeGetRes(req.data(), static_cast<uint32_t>(req.size()), &head, body.get()),
              qos::kQosErrUnexpectedCmd);
    EXPECT_TRUE(AllZero(head));
    const Bytes& ss = Golden().at("ss_get_res");
    QOSSSPkgHead ss_head{};
    QOSSSGetReq ss_body{};
    EXPECT_EQ(qos::DecodeSsGetReq(ss.data(), static_cast<uint32_t>(ss.size()), &ss_head, &ss_body),
              qos::kQosErrUnexpectedCmd);

    // A command naming no body member travels as a bare head, and reads back so.
    auto pkg = std::make_unique<QOSCSPkg>();
    pkg->Head.Magic = QOS_CS_MAGIC;
    // Cmd 9 names no body member, so the filled QOSGetReq is not written.
    pkg->Head.Cmd = 9;
    pkg->Head.ProtoVer = 11;
    pkg->Body.QOSGetReq = GetReq(true);
    Bytes out(64);
    uint32_t length = 0;
    ASSERT_EQ(qos::PackCs(*pkg, out.data(), 64, &length), 0);
    out.resize(length);
    // HeadLen goes out as 16 and BodyLen as 0 even though the record holds 0 for both. Seq is 0
    // because the record's Seq is.
    EXPECT_EQ(Hex(out),
              "7572"
              "0010"
              "0000"
              "0009"
              "0000000b"
              "00000000");
    // Reading it back gives Cmd 9 and an all-zero body.
    auto back = std::make_unique<QOSCSPkg>();
    ASSERT_EQ(qos::UnpackCs(out.data(), length, back.get()), 0);
    EXPECT_EQ(back->Head.Cmd, 9);
    EXPECT_TRUE(AllZero(back->Body));

    // Such a package's BodyLen is what follows the head, never a length left in the
    // record, on both sides.
    pkg->Head.BodyLen = 21;
    // The record's HeadLen 3 and BodyLen 21 are ignored, so the bytes come out as before.
    pkg->Head.HeadLen = 3;
    ASSERT_EQ(qos::PackCs(*pkg, out.data(), 64, &length), 0);
    EXPECT_EQ(Hex(Bytes(out.begin(), out.begin() + length)),
              "7572"
              "0010"
              "0000"
              "0009"
              "0000000b"
              "00000000");
    Bytes stale(out.begin(), out.begin() + length);
    // BodyLen 21 with nothing after the head claims bytes that the datagram lacks.
    PutBE16(stale, 4, 21);
    EXPECT_EQ(UnpackAny("cs", stale), kVdrErrNetBufferShort);
    auto ss_pkg = std::make_unique<QOSSSPkg>();
    ss_pkg->Head.Cmd = 7;
    ss_pkg->Head.BodyLen = 5;
    // At version 10 the server head is 8 bytes: magic, HeadLen 8, BodyLen 0 (not the record's 5)
    // and Cmd 7. The magic is 0 because the record's is.
    ASSERT_EQ(qos::PackSs(*ss_pkg, out.data(), 64, &length, 10), 0);
    EXPECT_EQ(Hex(Bytes(out.begin(), out.begin() + length)),
              "0000"
              "0008"
              "0000"
              "0007");
}

TEST(QosWire, TheSendersVersionDecidesHowTheBodyIsRead) {
    const struct {
        const char* sample;
        int64_t proto_ver;
        int expected;
        int32_t read_at;
        int32_t flag;  // QOSRep.Flag read
    } cases[] = {
        {"rep_v11", 11, 0, 11, 1},
        {"rep_v11", 0, 0, 11, 1},   // 0: the current version
        {"rep_v11", 12, 0, 11, 1},  // newer than ours: the current version
        {"rep_v11", 10, 0, 10, 0},  // Flag unknown at 10: skipped by BodyLen, default
        {"rep_v10", 10, 0, 10, 0},  // no Flag: its default
        {"rep_v10", 11, kVdrErrNetBufferShort, 0, 0},  // Flag promised but not there
        {"rep_v11", 9, kVdrErrCutVersion, 0, 0},
        {"rep_v11", -1, kVdrErrCutVersion, 0, 0},
        {"rep_v11", 0x80000000, kVdrErrCutVersion, 0, 0},
    };
    for (const auto& c : cases) {
        Bytes bytes = Golden().at(c.sample);
        // ProtoVer sits at offset 8 of the client head. 0x80000000 becomes a negative int32 and is
        // refused like -1.
        PutBE32(bytes, 8, static_cast<uint32_t>(c.proto_ver));
        auto pkg = std::make_unique<QOSCSPkg>();
        int32_t version = -1;
        const int rc =
            qos::UnpackCs(bytes.data(), static_cast<uint32_t>(bytes.size()), pkg.get(), &version);
        EXPECT_EQ(rc, c.expected) << c.sample << " at " << c.proto_ver;
        EXPECT_EQ(version, c.read_at) << c.sample << " at " << c.proto_ver;
        if (rc == 0) {
            EXPECT_EQ(pkg->Body.QOSRep.Flag, c.flag) << c.sample << " at " << c.proto_ver;
            // 841 in the last integer shows the body was read whole under every accepted version.
            EXPECT_EQ(pkg->Body.QOSRep.QosList[0].AppendDesc.Comm.IntList[29], 29 * 29);
        } else {
            EXPECT_TRUE(AllZero(*pkg));
        }
    }
    // Packing below the base version is refused.
    Bytes out;
    // Version 9 is below the metas' base version 10.
    EXPECT_EQ(Encode([](uint8_t* o, uint32_t c,
                        uint32_t* l) { return qos::EncodeRep(7, *ReporterRep(), o, c, l, 9); },
                     &out),
              kVdrErrCutVersion);
}

// Server heads have no version field, so the version comes from HeadLen: 15 for ss_get_req reads
// as 11, and 8 for ss_get_req_v10 reads as 10.
TEST(QosWire, ServerSideVersionComesFromTheHeadLength) {
    int32_t version = 0;
    EXPECT_EQ(UnpackAny("ss_get_req", Golden().at("ss_get_req"), &version), 0);
    EXPECT_EQ(version, 11);
    EXPECT_EQ(UnpackAny("ss_get_req_v10", Golden().at("ss_get_req_v10"), &version), 0);
    EXPECT_EQ(version, 10);
    // A version-11 package claiming an 8-byte head is read as version 10 and fails.
    Bytes lying = Golden().at("ss_get_req");
    // HeadLen 8 makes the reader take the Len and echo bytes as body, which then fails.
    PutBE16(lying, 2, 8);
    EXPECT_NE(UnpackAny("ss_get_req", lying), 0);
    // An echo count beyond its buffer.
    Bytes long_echo = Golden().at("ss_get_req");
    // Len at offset 8 is set to 257, one more than the largest echo the encoder accepts below.
    PutBE32(long_echo, 8, 257);
    EXPECT_EQ(UnpackAny("ss_get_req", long_echo), kVdrErrBadRefer);
    Bytes out;
    const Bytes echo(257, 1);
    EXPECT_EQ(Encode(
                  [&](uint8_t* o, uint32_t c, uint32_t* l) {
                      return qos::EncodeSsGetReq(SsGetReq(), echo.data(), 257, o, c, l);
                  },
                  &out),
              kVdrErrBadRefer);
    EXPECT_EQ(Encode(
                  [&](uint8_t* o, uint32_t c, uint32_t* l) {
                      return qos::EncodeSsGetReq(SsGetReq(), echo.data(), 256, o, c, l);
                  },
                  &out),
              0);
}

TEST(QosWire, CountsAndStringsFromThePeerAreChecked) {
    // Offsets in the golden get_res body: QosNum at 18, ConndIP's length at 52 and
    // its NUL at 64, GameSvrNum after the mask.
    const Bytes& res = Golden().at("get_res");
    // 52 is where the first ConndIP length sits. Each connd entry is a 4-byte length, 9 bytes of
    // text and NUL, and a 4-byte port, so the mask starts at 52 + 34 = 86.
    const size_t mask = 52 + 2 * (4 + 9 + 4);
    // The mask is a 4-byte length plus 14 bytes, 13 characters and its NUL, so GameSvrNum is at 86
    // + 18 = 104.
    const size_t servers = mask + 4 + 14;
    // QosNum 32 passes the count check but lacks its entries, while 33 is refused at the count. A
    // NUL replaced by 'x' or a length beyond the field's room gives StringTooLong. A length beyond
    // the datagram, or of 0, gives NetBufferShort.
    const struct {
        const char* what;
        size_t at;
        int width;
        uint32_t value;
        int expected;
    } cases[] = {
        {"QosNum 33", 18, 2, 33, kVdrErrBadRefer},
        {"QosNum 32 without the elements", 18, 2, 32, kVdrErrNetBufferShort},
        {"ConndIPPortNum 33", 48, 4, 33, kVdrErrBadRefer},
        {"ConndIPPortNum negative", 48, 4, 0xFFFFFFFF, kVdrErrBadRefer},
        {"empty string length", 52, 4, 0, kVdrErrNetBufferShort},
        {"string past its room", 52, 4, 33, kVdrErrStringTooLong},
        {"string past the datagram", 52, 4, 0x7FFFFFFF, kVdrErrNetBufferShort},
        {"string without its NUL", 64, 1, 'x', kVdrErrStringTooLong},
        {"GameSvrNum 65", servers, 4, 65, kVdrErrBadRefer},
        {"GameSvrNum negative", servers, 4, 0x80000000, kVdrErrBadRefer},
        {"BodyLen past the datagram", 4, 2, 0xFFFF, kVdrErrNetBufferShort},
        {"BodyLen short of the body", 4, 2, 8, kVdrErrNetBufferShort},
        {"HeadLen short of the head", 2, 2, 15, kVdrErrNetBufferShort},
    };
    for (const auto& c : cases) {
        Bytes bytes = res;
        // Only the bytes of the given width are overwritten, and the rest of the datagram stays
        // golden.
        if (c.width == 4) PutBE32(bytes, c.at, c.value);
        if (c.width == 2) PutBE16(bytes, c.at, static_cast<uint16_t>(c.value));
        if (c.width == 1) bytes[c.at] = static_cast<uint8_t>(c.value);
        EXPECT_EQ(UnpackAny("get_res", bytes), c.expected) << c.what;
    }
    // SpdFlag is the count of one speed sample.
    Bytes req = Golden().at("get_req_spd");
    // Offset 22 is SpdFlag: 16-byte head, 4-byte BusinessID, 2-byte QosResFlag. A value of 2
    // exceeds the one speed sample the record holds.
    PutBE16(req, 22, 2);
    EXPECT_EQ(UnpackAny("get_req_spd", req), kVdrErrBadRefer);
}

TEST(QosWire, PackingRefusesWhatDoesNotFit) {
    const Bytes& golden = Golden().at("get_res");
    const auto res = GetRes();
    // Every capacity short of the golden length must fail with NetBufferShort and report no
    // length.
    for (uint32_t capacity = 1; capacity < golden.size(); ++capacity) {
        Bytes out;
        EXPECT_EQ(Encode([&](uint8_t* o, uint32_t c,
                             uint32_t* l) { return qos::EncodeGetRes(1, *res, o, c, l); },
                         &out, capacity),
                  kVdrErrNetBufferShort)
            << capacity;
        EXPECT_TRUE(out.empty());
    }
    // A text filling its buffer has no room for its NUL; a count above its array.
    auto rep = ReporterRep();
    // Filling all of CltID leaves no NUL inside the field.
    std::memset(rep->CltID, 'x', sizeof rep->CltID);
    Bytes out;
    EXPECT_EQ(Encode([&](uint8_t* o, uint32_t c,
                         uint32_t* l) { return qos::EncodeRep(1, *rep, o, c, l); },
                     &out),
              kVdrErrStringTooLong);
    rep = ReporterRep();
    // One above QOS_CS_MAX_REP must be refused before any entry is read past the array.
    rep->QosNum = QOS_CS_MAX_REP + 1;
    EXPECT_EQ(Encode([&](uint8_t* o, uint32_t c,
                         uint32_t* l) { return qos::EncodeRep(1, *rep, o, c, l); },
                     &out),
              kVdrErrBadRefer);
    // The whole package is left as it was.
    auto pkg = std::make_unique<QOSCSPkg>();
    pkg->Head.Cmd = QOS_GET_RES;
    pkg->Body.QOSGetRes = *GetRes();
    // A copy taken before packing. PackCs must not write back into the record, not even the
    // HeadLen it puts on the wire.
    const auto before = std::make_unique<QOSCSPkg>(*pkg);
    Bytes buffer(qos::kCsPackageBuffer);
    uint32_t length = 0;
    ASSERT_EQ(qos::PackCs(*pkg, buffer.data(), qos::kCsPackageBuffer, &length), 0);
    EXPECT_TRUE(SameBytes(*pkg, *before));
    EXPECT_EQ(pkg->Head.HeadLen, 0);
}

// Deterministic filler for full records.
struct Filler {
    // Linear congruential state. The seed given at construction fixes every value, so failures
    // repeat.
    uint32_t state;
    uint32_t Next() {
        state = state * 1103515245u + 12345u;
        // Drops the low 8 bits, whose periods are short in this kind of generator.
        return state >> 8;
    }
    void Text(char* buffer, size_t room) {
        const size_t length = Next() % room;  // always leaves room for the NUL
        // Characters run from 1 to 255, so no NUL falls inside the text. The byte after it must
        // already be zero, as in a freshly made record.
        for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(1 + Next() % 255);
    }
    // Raw bytes may be zero anywhere, which suits Resv and Blob, since they travel by length.
    void Raw(char* buffer, size_t size) {
        for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<char>(Next());
    }
};

TEST(QosWire, FullRecordsComeBackUnchanged) {
    Filler f{1234};
    // An answer with every list full.
    auto res = std::make_unique<QOSGetRes>();
    res->Score = 100;
    res->QosNum = QOS_CS_MAX_QOSLIST;
    // 1 as DurationTime makes every entry nonzero, so a dropped entry shows in the comparison.
    for (auto& q : res->QosList) q = QOSCSQos{int32_t(f.Next()), -int32_t(f.Next()), 1};
    res->ConndIPPortNum = QOS_CS_MAX_CONNDIP;
    for (auto& c : res->ConndIPPortList) {
        f.Text(c.ConndIP, sizeof c.ConndIP);
        c.ConndPort = f.Next();
    }
    f.Text(res->GameSvrList.Mask, VQOS_CS_STRING_LEN);
    res->GameSvrList.GameSvrNum = QOS_CS_MAX_GAMESVR;
    for (auto& s : res->GameSvrList.GameSvrIPList) f.Text(s, VQOS_CS_STRING_LEN);
    Bytes out;
    ASSERT_EQ(Encode([&](uint8_t* o, uint32_t c,
                         uint32_t* l) { return qos::EncodeGetRes(77, *res, o, c, l); },
                     &out),
              0);
    QOSCSPkgHead head{};
    auto back = std::make_unique<QOSGetRes>();
    ASSERT_EQ(qos::DecodeGetRes(out.data(), static_cast<uint32_t>(out.size()), &head, back.get()),
              0);
    // This holds only if the decoder rebuilt every byte, tails and padding included, because res
    // started zeroed.
    EXPECT_TRUE(SameBytes(*back, *res));
    EXPECT_EQ(head.Seq, 77u);

    // A report of eight entries in every form.
    auto rep = std::make_unique<QOSRep>();
    rep->BusinessID = -5;
    f.Text(rep->CltID, VQOS_CS_STRING_LEN);
    f.Text(rep->ServerID, VQOS_CS_STRING_LEN);
    rep->QosNum = QOS_CS_MAX_REP;
    rep->Flag = 1;
    for (int i = 0; i < QOS_CS_MAX_REP; ++i) {
        QOSCSQosRep& e = rep->QosList[i];
        e.QosID = i;
        e.QosVal = int32_t(f.Next());
        // i % 3 gives 0, 1 and 2 in turn, and the three ifs fill whichever form each flag value
        // names.
        e.AppendDescFlag = i % 3;
        if (e.AppendDescFlag == QOS_APPEND_DESC_NO) e.AppendDesc.No.Res = int32_t(f.Next());
        if (e.AppendDescFlag == QOS_APPEND_DESC_COMM) {
            auto& c = e.AppendDesc.Comm;
            c.IntNum = QOS_CS_ADINFO_MAX_INT;
            for (auto& v : c.IntList) v = int32_t(f.Next());
            c.StrNum = QOS_CS_ADINFO_MAX_STR;
            for (auto& s : c.StrList) f.Text(s, QOS_CS_ADINFO_STR_LEN);
        }
        if (e.AppendDescFlag == QOS_APPEND_DESC_KXGAME) {
            auto& k = e.AppendDesc.KXGame;
            k.Uin = int32_t(f.Next());
            k.AdInfo.StatID = 3;
            f.Text(k.AdInfo.IP, VQOS_CS_STRING_LEN);
            k.AdInfo.IntNum = 5;
            for (int v = 0; v < 5; ++v) k.AdInfo.IntList[v] = int32_t(f.Next());
            k.AdInfo.StrNum = 2;
            f.Text(k.AdInfo.StrList[0], QOS_CS_ADINFO_STR_LEN);
            f.Text(k.AdInfo.StrList[1], QOS_CS_ADINFO_STR_LEN);
            k.AdInfo.Resvlen = 100;
            f.Raw(k.AdInfo.Resv, 100);
            k.AdInfo.Bloblen = QOS_CS_ADINFO_BLOB_LEN;
            f.Raw(k.AdInfo.Blob, QOS_CS_ADINFO_BLOB_LEN);
        }
    }
    ASSERT_EQ(Encode([&](uint8_t* o, uint32_t c,
                         uint32_t* l) { return qos::EncodeRep(78, *rep, o, c, l); },
                     &out),
              0);
    auto rep_back = std::make_unique<QOSRep>();
    ASSERT_EQ(qos::DecodeRep(out.data(), static_cast<uint32_t>(out.size()), &head, rep_back.get()),
              0);
    EXPECT_TRUE(SameBytes(*rep_back, *rep));
}

TEST(QosWire, TheLargestReportDoesNotFitThePackageBuffer) {
    // Eight full KXGame entries: longer than the 20156 bytes every package is sent from.
    auto rep = std::make_unique<QOSRep>();
    rep->QosNum = QOS_CS_MAX_REP;
    for (auto& e : rep->QosList) {
        e.AppendDescFlag = QOS_APPEND_DESC_KXGAME;
        auto& ad = e.AppendDesc.KXGame.AdInfo;
        std::memset(ad.IP, 'i', VQOS_CS_STRING_LEN - 1);
        ad.IntNum = QOS_CS_ADINFO_MAX_INT;
        ad.StrNum = QOS_CS_ADINFO_MAX_STR;
        for (auto& s : ad.StrList) std::memset(s, 's', QOS_CS_ADINFO_STR_LEN - 1);
        // Resv and Blob stay zero but go out at full length, so the size comes from the counts,
        // not the contents.
        ad.Resvlen = ad.Bloblen = QOS_CS_ADINFO_BLOB_LEN;
    }
    Bytes out;
    EXPECT_EQ(Encode([&](uint8_t* o, uint32_t c,
                         uint32_t* l) { return qos::EncodeRep(1, *rep, o, c, l); },
                     &out),
              kVdrErrNetBufferShort);
    // With 65536 bytes of room, the same report encodes.
    ASSERT_EQ(Encode([&](uint8_t* o, uint32_t c,
                         uint32_t* l) { return qos::EncodeRep(1, *rep, o, c, l); },
                     &out, 1 << 16),
              0);
    EXPECT_GT(out.size(), qos::kCsPackageBuffer);
    // ...but it is read back whole when it arrives.
    QOSCSPkgHead head{};
    auto back = std::make_unique<QOSRep>();
    // The decoder is given the whole datagram, so it takes packages larger than kCsPackageBuffer.
    ASSERT_EQ(qos::DecodeRep(out.data(), static_cast<uint32_t>(out.size()), &head, back.get()), 0);
    EXPECT_TRUE(SameBytes(*back, *rep));
}

// The fuzzer's seeds are the golden datagrams behind their protocol byte.
TEST(QosWire, FuzzSeedsAreTheGoldenDatagrams) {
    for (const auto& [name, bytes] : Golden()) {
        // Each seed file is named after its case.
        std::ifstream in(std::string(QOS_WIRE_SEEDS) + "/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        const Bytes seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The first byte picks the protocol: 1 for server-side cases and 0 for client-side.
        Bytes want{static_cast<uint8_t>(IsSs(name) ? 1 : 0)};
        want.insert(want.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(Hex(seed), Hex(want)) << name;
    }
}

}  // namespace
