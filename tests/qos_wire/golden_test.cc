// Every message against the bytes of the independent encoder (golden.py), both
// ways: what we encode is the golden datagram, and the golden datagram decodes to
// the very record it was made from.
#include <gtest/gtest.h>

#include <functional>

#include "samples.h"

namespace {

using namespace qos_wire_test;

// Pairs each golden case name with an encoder and a decoder check, and runs both directions
// against the datagrams that Golden() loads. Cases() builds the thirteen cases. Each encode lambda
// calls one qos encoder on a sample record with a fixed sequence number. Each decode lambda runs
// the matching decoder through DecodeCs or DecodeSs, which check the head fields the golden bytes
// must carry and then compare the body byte for byte with the sample. The first test matches case
// names to golden.txt one to one, the second decodes every golden datagram, and the third spells
// out two datagrams field by field.
struct GoldenCase {
    const char* name;
    std::function<int(uint8_t*, uint32_t, uint32_t*)> encode;
    // Decodes the datagram and says whether it gave the sample back.
    std::function<testing::AssertionResult(const Bytes&)> decode;
};

// The head a client-side decoder hands out for the golden datagram.
testing::AssertionResult CsHeadIs(const QOSCSPkgHead& head, const Bytes& bytes, uint16_t cmd,
                                  uint32_t seq, int32_t version = 11) {
    // Client-side heads are always 16 bytes, so BodyLen must be the rest of the datagram. Every
    // client case except rep_v10 expects the default version 11.
    if (head.Magic != QOS_CS_MAGIC || head.HeadLen != 16 || head.Cmd != cmd ||
        head.ProtoVer != version || head.Seq != seq || head.BodyLen != bytes.size() - 16) {
        return testing::AssertionFailure() << "head differs";
    }
    return testing::AssertionSuccess();
}

// SameBytes compares with memcmp, so padding and unused array tails count too. The decoded body
// starts value-initialized, so anything the decoder leaves unwritten must also be zero in the
// sample.
template <typename T>
testing::AssertionResult Same(const T& got, const T& want) {
    if (SameBytes(got, want)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "body differs";
}

// Decodes into a zeroed head and a value-initialized body, and reports the decoder's error text on
// a nonzero return. The head is checked before the body, so a wrong command or Seq shows as "head
// differs" even when the body differs as well.
template <typename Body, typename Decode>
testing::AssertionResult DecodeCs(const Bytes& bytes, Decode decode, const Body& want, uint16_t cmd,
                                  uint32_t seq, int32_t version = 11) {
    QOSCSPkgHead head{};
    auto body = std::make_unique<Body>();
    const int rc = decode(bytes.data(), static_cast<uint32_t>(bytes.size()), &head, body.get());
    if (rc != 0) return testing::AssertionFailure() << "decode failed: " << qos::WireErrorText(rc);
    const auto h = CsHeadIs(head, bytes, cmd, seq, version);
    if (!h) return h;
    return Same(*body, want);
}

// Server-side heads vary in length with the echo they carry, so the caller gives head_len. The
// cases show 8 bytes at version 10, 12 with Len and no echo, and 12 plus the echo otherwise:
// ss_get_req is 12 + 3 = 15. Len must equal the echo size, and Buff must begin with the echo
// bytes.
template <typename Body, typename Decode>
testing::AssertionResult DecodeSs(const Bytes& bytes, Decode decode, const Body& want, uint16_t cmd,
                                  const Bytes& echo, uint16_t head_len) {
    QOSSSPkgHead head{};
    auto body = std::make_unique<Body>();
    const int rc = decode(bytes.data(), static_cast<uint32_t>(bytes.size()), &head, body.get());
    if (rc != 0) return testing::AssertionFailure() << "decode failed: " << qos::WireErrorText(rc);
    if (head.Magic != QOS_SS_MAGIC || head.Cmd != cmd || head.HeadLen != head_len ||
        head.BodyLen != bytes.size() - head_len || head.Len != static_cast<int32_t>(echo.size()) ||
        Bytes(head.Buff, head.Buff + echo.size()) != echo) {
        return testing::AssertionFailure() << "head differs";
    }
    return Same(*body, want);
}

// Cases() is rebuilt on each call, while the large records are made once into function statics
// that the lambdas use without capture. abc and zero_ff are locals, so they are captured by value
// to outlive the call.
std::vector<GoldenCase> Cases() {
    const Bytes abc = {'a', 'b', 'c'};
    const Bytes zero_ff = {0x00, 0xff};
    static const auto get_res = GetRes();
    static const auto reporter = ReporterRep();
    static const auto kxgame = KxGameRep();
    static const auto ss_rep = SsRep();
    // This is reporter with Flag cleared, because the version-10 decoder must return Flag at its
    // default.
    static const auto reporter_v10 = [] {
        auto r = ReporterRep();
        r->Flag = 0;  // absent at version 10: its default
        return r;
    }();
    // Within each entry, the encoder and the decoder use the same sample and the same sequence
    // number, so the round trip closes on one record.
    return {
        {"spdtst_req",
         [](uint8_t* o, uint32_t c, uint32_t* l) {
             return qos::EncodeSpdTstReq(0x01020304, SpdTstReq(), o, c, l);
         },
         [](const Bytes& b) {
             return DecodeCs(b, qos::DecodeSpdTstReq, SpdTstReq(), QOS_SPDTST_REQ, 0x01020304);
         }},
        {"spdtst_res",
         [](uint8_t* o, uint32_t c, uint32_t* l) {
             return qos::EncodeSpdTstRes(0x01020305, SpdTstRes(), o, c, l);
         },
         [](const Bytes& b) {
             return DecodeCs(b, qos::DecodeSpdTstRes, SpdTstRes(), QOS_SPDTST_RES, 0x01020305);
         }},
        {"get_req",
         [](uint8_t* o, uint32_t c, uint32_t* l) {
             return qos::EncodeGetReq(0xA1B2C3D4, GetReq(false), o, c, l);
         },
         [](const Bytes& b) {
             return DecodeCs(b, qos::DecodeGetReq, GetReq(false), QOS_GET_REQ, 0xA1B2C3D4);
         }},
        {"get_req_spd",
         [](uint8_t* o, uint32_t c, uint32_t* l) {
             return qos::EncodeGetReq(2, GetReq(true), o, c, l);
         },
         [](const Bytes& b) {
             return DecodeCs(b, qos::DecodeGetReq, GetReq(true), QOS_GET_REQ, 2);
         }},
        {"get_res",
         [](uint8_t* o, uint32_t c, uint32_t* l) {
             return qos::EncodeGetRes(0x12345678, *get_res, o, c, l);
         },
         [](const Bytes& b) {
             return DecodeCs(b, qos::DecodeGetRes, *get_res, QOS_GET_RES, 0x12345678);
         }},
        {"get_res_empty",
         [](uint8_t* o, uint32_t c, uint32_t* l) {
             return qos::EncodeGetRes(9, QOSGetRes{}, o, c, l);
         },
         [](const Bytes& b) {
             return DecodeCs(b, qos::DecodeGetRes, QOSGetRes{}, QOS_GET_RES, 9);
         }},
        {"rep_v11",
         [](uint8_t* o, uint32_t c, uint32_t* l) { return qos::EncodeRep(7, *reporter, o, c, l); },
         [](const Bytes& b) { return DecodeCs(b, qos::DecodeRep, *reporter, QOS_REP, 7); }},
        {"rep_v10",
         [](uint8_t* o, uint32_t c, uint32_t* l) {
             // The trailing argument asks for a version-10 datagram. Reporter's Flag of 1 is
             // dropped, which is why the decode side compares against reporter_v10.
             return qos::EncodeRep(7, *reporter, o, c, l, 10);
         },
         [](const Bytes& b) { return DecodeCs(b, qos::DecodeRep, *reporter_v10, QOS_REP, 7, 10); }},
        {"rep_kxgame",
         [](uint8_t* o, uint32_t c, uint32_t* l) { return qos::EncodeRep(8, *kxgame, o, c, l); },
         [](const Bytes& b) { return DecodeCs(b, qos::DecodeRep, *kxgame, QOS_REP, 8); }},
        {"ss_get_req",
         [abc](uint8_t* o, uint32_t c, uint32_t* l) {
             // The three echo bytes give the 15-byte head that the decode side expects.
             return qos::EncodeSsGetReq(SsGetReq(), abc.data(), 3, o, c, l);
         },
         [abc](const Bytes& b) {
             return DecodeSs(b, qos::DecodeSsGetReq, SsGetReq(), QOS_SS_GET_REQ, abc, 15);
         }},
        {"ss_get_req_v10",
         [abc](uint8_t* o, uint32_t c, uint32_t* l) {
             // The echo is not carried at version 10.
             return qos::EncodeSsGetReq(SsGetReq(), abc.data(), 3, o, c, l, 10);
         },
         [](const Bytes& b) {
             // The decoder must give back an empty Len and Buff and an 8-byte head.
             return DecodeSs(b, qos::DecodeSsGetReq, SsGetReq(), QOS_SS_GET_REQ, Bytes{}, 8);
         }},
        {"ss_get_res",
         [](uint8_t* o, uint32_t c, uint32_t* l) {
             // With no echo (null and 0), the head is 12 bytes: Len is written as 0 and no Buff
             // bytes follow.
             return qos::EncodeSsGetRes(SsGetRes(), nullptr, 0, o, c, l);
         },
         [](const Bytes& b) {
             return DecodeSs(b, qos::DecodeSsGetRes, SsGetRes(), QOS_SS_GET_RES, Bytes{}, 12);
         }},
        {"ss_rep",
         [zero_ff](uint8_t* o, uint32_t c, uint32_t* l) {
             // The two-byte echo starts with a zero byte, so an echo that stopped at a NUL would
             // fail the comparison. The head comes to 12 + 2 = 14 bytes.
             return qos::EncodeSsRep(*ss_rep, zero_ff.data(), 2, o, c, l);
         },
         [zero_ff](const Bytes& b) {
             return DecodeSs(b, qos::DecodeSsRep, *ss_rep, QOS_SS_REP, zero_ff, 14);
         }},
    };
}

TEST(QosGolden, EveryMessageEncodesToTheReferenceBytes) {
    // Equal sizes plus exactly one match per case name mean that golden.txt and Cases() name the
    // same datagrams.
    ASSERT_EQ(Golden().size(), Cases().size()) << "golden.txt and the cases differ";
    for (const auto& c : Cases()) {
        ASSERT_EQ(Golden().count(c.name), 1u) << c.name;
        Bytes out;
        // Both protocols are encoded with the server-side buffer size. Encode trims the output to
        // the length the encoder reports.
        ASSERT_EQ(Encode(c.encode, &out, qos::kSsPackageBuffer), 0) << c.name;
        // Comparing hex strings makes a failure print both datagrams readably.
        EXPECT_EQ(Hex(out), Hex(Golden().at(c.name))) << c.name;
    }
}

TEST(QosGolden, EveryReferenceDatagramDecodesToItsRecord) {
    for (const auto& c : Cases()) {
        // Only the golden bytes go in, so this direction holds on its own even if the encoder were
        // wrong.
        EXPECT_TRUE(c.decode(Golden().at(c.name))) << c.name;
    }
}

// The get_req head is magic, HeadLen 16, BodyLen 8, Cmd 3, ProtoVer 11 and Seq 0xa1b2c3d4, all
// big-endian. The body is BusinessID 100, QosResFlag 0x18 and SpdFlag 0 with no speed sample after
// it, so 16 + 8 = 24 bytes.
TEST(QosGolden, WorkedExamples) {
    // The connd-list request is 24 bytes; the report ends with its Flag.
    EXPECT_EQ(Hex(Golden().at("get_req")),
              "7572"
              "0010"
              "0008"
              "0003"
              "0000000b"
              "a1b2c3d4"
              "00000064"
              "0018"
              "0000");
    // Bytes 16 to 50 hold BusinessID 100, then the empty CltID and ServerID, each as a 4-byte
    // length of 1 plus its NUL. Then come QosNum 1, QosID 12, QosVal 0, AppendDescFlag 2 and
    // IntNum 30, which gives 4 + 5 + 5 + 5 × 4 = 34 bytes.
    const Bytes& rep = Golden().at("rep_v11");
    EXPECT_EQ(Hex(Bytes(rep.begin() + 16, rep.begin() + 50)),
              "00000064"
              "0000000100"
              "0000000100"
              "00000001"
              "0000000c"
              "00000000"
              "00000002"
              "0000001e");
    // The last four bytes are Flag = 1, as ReporterRep sets it.
    EXPECT_EQ(Hex(Bytes(rep.end() - 4, rep.end())), "00000001");
    // Flag is left out at version 10, and ProtoVer says so.
    EXPECT_EQ(Golden().at("rep_v10").size(), rep.size() - 4);
    // SpdFlag 1 adds one speed sample of 8 bytes, so the body is 16 bytes against get_req's 8.
    EXPECT_EQ(Golden().at("get_req_spd").size() - 16, 16u);
    EXPECT_EQ(Golden().at("get_req").size() - 16, 8u);
}

}  // namespace
