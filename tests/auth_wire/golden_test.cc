// The encoders against bytes made independently by golden.py, and the decoders
// reading those bytes back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "account/auth_wire.h"
#include "samples.h"

namespace {

using namespace account;
using namespace authtest;

// The file holds whitespace-separated name and hex pairs, and a later duplicate name overwrites an
// earlier one. A missing file gives an empty map, which the size check in the first test then
// fails.
std::map<std::string, std::string> LoadGolden() {
    std::map<std::string, std::string> golden;
    std::ifstream in(std::string(AUTH_WIRE_GOLDEN_DIR) + "/golden.txt");
    std::string name, hex;
    while (in >> name >> hex) golden[name] = hex;
    return golden;
}

// The encoder gets a 4096-byte buffer. A non-zero rc is recorded with its error text, and the
// bytes come back empty so the comparison with golden.txt also fails.
Bytes Run(const std::function<int(uint8_t*, uint32_t, uint32_t*)>& encode) {
    Bytes out(4096);
    uint32_t length = 0;
    const int rc = encode(out.data(), static_cast<uint32_t>(out.size()), &length);
    EXPECT_EQ(rc, 0) << ApWireErrorText(rc);
    out.resize(rc == 0 ? length : 0);
    return out;
}

// The package is zeroed, then only cmd and seqno are set.
APPkg Pkg(uint16_t cmd, uint32_t seqno) {
    auto p = Zeroed<APPkg>();
    p.head.cmd = cmd;
    p.head.seqno = seqno;
    return p;
}

// The keys here must match the names in golden.txt one to one.
std::map<std::string, Bytes> Encoded() {
    std::map<std::string, Bytes> e;
    using namespace std::placeholders;
    e["sync"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return EncodeSync(0, SampleSync(), o, c, l);
    });
    // The 9 passed here comes back as head.seqno in the decode test.
    e["sync_ack"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return EncodeSyncAck(9, SampleSyncAck(), o, c, l);
    });
    e["auth"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return EncodeAuth(7, SampleAuth(), o, c, l);
    });
    e["result"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return EncodeResult(0, SampleResult(), o, c, l);
    });
    e["result_ack"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return EncodeResultAck(0, Zeroed<APResultAck>(), o, c, l);
    });
    e["no_body"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        APPkg p = Pkg(9, 3);
        p.head.msgsize = 77;  // stale: pack writes what follows the head
        return PackPkg(p, o, c, l);
    });
    e["auth_info"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return PackAuthInfo(SampleAuthInfo(), o, c, l);
    });
    e["auth_info_long_uin"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        // A 128-character uin exercises the long-uin encoding, kept apart from the short sample.
        return PackAuthInfo(SampleAuthInfo(std::string(128, 'u')), o, c, l);
    });
    e["svr_ticket_verify_resp"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return PackSvrPkg(SampleTicketVerifyResp(), o, c, l);
    });
    e["svr_ping"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return PackSvrPkg(SamplePing(), o, c, l);
    });
    e["client_msg_enc"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return PackClientMsg(SampleClientMsgEnc(), o, c, l);
    });
    e["client_msg_plain"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        return PackClientMsg(SampleClientMsgPlain(), o, c, l);
    });
    e["enc_frame"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        const Bytes cipher = Seq(48, 5, 3);
        return EncodeEncFrame(cipher.data(), 48, o, c, l);
    });
    // Two pad cases, 20 and 32 plain bytes. The decode test checks that UnpadAfterCipher recovers
    // those two lengths.
    e["pad_20"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        const Bytes plain = Seq(20, 1, 1);
        return PadForCipher(plain.data(), 20, o, c, l);
    });
    e["pad_32"] = Run([](uint8_t* o, uint32_t c, uint32_t* l) {
        const Bytes plain = Seq(32, 1, 1);
        return PadForCipher(plain.data(), 32, o, c, l);
    });
    return e;
}

TEST(AuthWireGolden, EncodersMakeTheReferenceBytes) {
    const auto golden = LoadGolden();
    const auto encoded = Encoded();
    // Equal sizes plus every encoded name being found in golden means the two key sets are
    // identical.
    ASSERT_EQ(golden.size(), encoded.size());
    for (const auto& [name, bytes] : encoded) {
        const auto it = golden.find(name);
        ASSERT_NE(it, golden.end()) << name;
        EXPECT_EQ(Hex(bytes), it->second) << name;
    }
}

TEST(AuthWireGolden, DecodersReadTheReferenceBytesBack) {
    // The decoders read the encoders' output, which the first test checks is byte-equal to
    // golden.txt.
    const auto encoded = Encoded();
    APPkgHead head;
    {
        const Bytes& b = encoded.at("sync");
        APSync body;
        ASSERT_EQ(DecodeSync(b.data(), static_cast<uint32_t>(b.size()), &head, &body), 0);
        const APSync want = SampleSync();
        EXPECT_EQ(std::memcmp(&body, &want, sizeof body), 0);
        // Unary plus turns each field into a promoted prvalue, so EXPECT_EQ compares and prints a
        // number instead of binding a reference to the field.
        EXPECT_EQ(+head.msgsize, 200);
        EXPECT_EQ(+head.version, 1);
        EXPECT_EQ(+head.cmd, AUTH_CMD_SYNC);
    }
    {
        const Bytes& b = encoded.at("sync_ack");
        APSyncAck body;
        ASSERT_EQ(DecodeSyncAck(b.data(), static_cast<uint32_t>(b.size()), &head, &body), 0);
        const APSyncAck want = SampleSyncAck();
        EXPECT_EQ(std::memcmp(&body, &want, sizeof body), 0);
        EXPECT_EQ(+head.seqno, 9u);
    }
    {
        const Bytes& b = encoded.at("auth");
        APAuth body;
        ASSERT_EQ(DecodeAuth(b.data(), static_cast<uint32_t>(b.size()), &head, &body), 0);
        const APAuth want = SampleAuth();
        EXPECT_EQ(std::memcmp(&body, &want, sizeof body), 0);
    }
    {
        const Bytes& b = encoded.at("result");
        APResult body;
        ASSERT_EQ(DecodeResult(b.data(), static_cast<uint32_t>(b.size()), &head, &body), 0);
        const APResult want = SampleResult();
        EXPECT_EQ(std::memcmp(&body, &want, sizeof body), 0);
    }
    {
        const Bytes& b = encoded.at("result_ack");
        APResultAck body;
        ASSERT_EQ(DecodeResultAck(b.data(), static_cast<uint32_t>(b.size()), &head, &body), 0);
        EXPECT_EQ(+body.reserved, 0);
    }
    {
        const Bytes& b = encoded.at("auth_info");
        APAuthInfo info;
        ASSERT_EQ(UnpackAuthInfo(b.data(), static_cast<uint32_t>(b.size()), &info), 0);
        const APAuthInfo want = SampleAuthInfo();
        EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0);
    }
    {
        const Bytes& b = encoded.at("svr_ticket_verify_resp");
        APSvrPkg pkg;
        ASSERT_EQ(UnpackSvrPkg(b.data(), static_cast<uint32_t>(b.size()), &pkg), 0);
        APSvrPkg want = SampleTicketVerifyResp();
        // The decoder fills msgsize from the bytes, 62 here, so the sample is patched to that
        // before the whole-struct memcmp.
        want.head.msgsize = 62;
        EXPECT_EQ(std::memcmp(&pkg, &want, sizeof pkg), 0);
    }
    for (const char* name : {"client_msg_enc", "client_msg_plain"}) {
        const Bytes& b = encoded.at(name);
        APClientMsg msg;
        ASSERT_EQ(UnpackClientMsg(b.data(), static_cast<uint32_t>(b.size()), &msg), 0) << name;
        // The expected message is chosen by the decoded enc_flag, since one loop handles both
        // samples.
        APClientMsg want = msg.enc_flag == 0 ? SampleClientMsgPlain() : SampleClientMsgEnc();
        if (msg.enc_flag == 0) {
            // For the plain message, decoding fills the inner head with msgsize 4 and version 1,
            // which the sample lacks.
            want.body.msg.head.msgsize = 4;
            want.body.msg.head.version = 1;
        }
        EXPECT_EQ(std::memcmp(&msg, &want, sizeof msg), 0) << name;
    }
    for (const char* name : {"pad_20", "pad_32"}) {
        const Bytes& b = encoded.at(name);
        uint32_t plain = 0;
        ASSERT_EQ(UnpadAfterCipher(b.data(), static_cast<uint32_t>(b.size()), &plain), 0);
        // pad_20 must unpad to 20 plain bytes and pad_32 to 32.
        EXPECT_EQ(plain, std::string(name) == "pad_20" ? 20u : 32u) << name;
    }
}

}  // namespace
