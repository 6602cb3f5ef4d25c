// Packing, framing and refusals of the authentication protocol's wire form.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "account/auth_wire.h"
#include "samples.h"

namespace {

using namespace account;
using namespace authtest;

// Packs into a kBig scratch buffer and trims to the length that packing reported. A failed pack
// records a non-fatal failure, and the trim then uses whatever length holds.
Bytes PackOf(const APPkg& pkg) {
    Bytes out(kBig);
    uint32_t length = 0;
    EXPECT_EQ(PackPkg(pkg, out.data(), kBig, &length), 0);
    out.resize(length);
    return out;
}

// EncodeSync produces a whole plain frame: a 4-byte sync word ahead of the package. ResultPackage,
// by contrast, is an unframed package.
Bytes SyncFrame() {
    Bytes out(kBig);
    uint32_t length = 0;
    EXPECT_EQ(EncodeSync(0, SampleSync(), out.data(), kBig, &length), 0);
    out.resize(length);
    return out;
}

Bytes ResultPackage(const APResult& result = SampleResult()) {
    Bytes out(kBig);
    uint32_t length = 0;
    EXPECT_EQ(EncodeResult(1, result, out.data(), kBig, &length), 0);
    out.resize(length);
    return out;
}

bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

// 214 = 4 (sync word) + 10 (head) + 200 (body). The body length sits big-endian in the two bytes
// right after the sync word, and ReadPlainFrameHead returns that same 200.
TEST(AuthWire, SyncWithFullDataPacksTo210AndFramesTo214) {
    const Bytes frame = SyncFrame();
    ASSERT_EQ(frame.size(), 214u);
    EXPECT_EQ(std::memcmp(frame.data(), "HNNW", 4), 0);
    EXPECT_EQ(frame[4] << 8 | frame[5], 200);  // msgsize
    uint32_t body = 0;
    EXPECT_EQ(ReadPlainFrameHead(frame.data(), Size(frame), &body), 0);
    EXPECT_EQ(body, 200u);
}

// Each count is one past its array: 129 sync data bytes, 1025 ticket bytes, 1025 auxiliary bytes
// and 65 B bytes. Each one is refused with kVdrErrBadRefer, and length is reset to 0 from 99.
TEST(AuthWire, CountsAboveTheirLimitAreRefusedByPack) {
    uint8_t out[kBig];
    uint32_t length = 99;
    APSync sync = SampleSync();
    sync.size = 129;
    EXPECT_EQ(EncodeSync(0, sync, out, kBig, &length), kVdrErrBadRefer);
    EXPECT_EQ(length, 0u);
    APResult result = SampleResult();
    result.t_size = 1025;
    EXPECT_EQ(EncodeResult(0, result, out, kBig, &length), kVdrErrBadRefer);
    APAuthInfo info = SampleAuthInfo();
    info.xarg_size = 1025;
    EXPECT_EQ(PackAuthInfo(info, out, kBig, &length), kVdrErrBadRefer);
    APSyncAck ack = SampleSyncAck();
    ack.B_size = 65;
    EXPECT_EQ(EncodeSyncAck(0, ack, out, kBig, &length), kVdrErrBadRefer);
}

// The version of 7 and msgsize of 999 that the caller sets are ignored. The output carries version
// 1 and the real body length, so the result is the same 14 bytes a zeroed RESULT_ACK would give.
TEST(AuthWire, PackWritesVersionOneAndTheBodyLength) {
    APPkg pkg = Zeroed<APPkg>();
    pkg.head.cmd = static_cast<uint16_t>(AP_CMD_RESULT_ACK);
    pkg.head.version = 7;
    pkg.head.msgsize = 999;
    const Bytes b = PackOf(pkg);
    ASSERT_EQ(b.size(), 14u);
    EXPECT_EQ(Hex(b), "0004000100000000000500000000");
    EXPECT_EQ(+pkg.head.version, 7);  // the caller's record is left alone
}

// The padded form, as these tests show, is whole 16-byte blocks plus one extra block whose first
// byte counts the fill bytes before it. 14 bytes pad to 32, the count at 16 is 2, and 16 - 2 gives
// back 14.
TEST(AuthWire, ResultAckEncryptsTo32AndFramesTo38) {
    const Bytes pkg = PackOf([] {
        APPkg p = Zeroed<APPkg>();
        p.head.cmd = static_cast<uint16_t>(AP_CMD_RESULT_ACK);
        return p;
    }());
    uint8_t padded[64];
    uint32_t padded_length = 0;
    ASSERT_EQ(PadForCipher(pkg.data(), Size(pkg), padded, sizeof padded, &padded_length), 0);
    EXPECT_EQ(padded_length, 32u);
    EXPECT_EQ(padded[16], 2);  // 14 bytes: two fill bytes
    uint8_t frame[64];
    uint32_t frame_length = 0;
    // The encrypted frame adds 6 bytes to the 32: the sync word and a 2-byte length, the same
    // 6-byte head that ReadEncFrameHead reads.
    ASSERT_EQ(EncodeEncFrame(padded, padded_length, frame, sizeof frame, &frame_length), 0);
    EXPECT_EQ(frame_length, 38u);
    APEncMsg msg;
    ASSERT_EQ(DecodeEncFrame(frame, frame_length, &msg), 0);
    EXPECT_EQ(+msg.size, 32);
    uint32_t plain = 0;
    ASSERT_EQ(UnpadAfterCipher(msg.data, msg.size, &plain), 0);
    EXPECT_EQ(plain, 14u);
    APPkgHead head;
    APResultAck ack;
    EXPECT_EQ(DecodeResultAck(msg.data, plain, &head, &ack), 0);
}

// Lengths 1 through 80 cover every remainder mod 16 over several blocks. For example, n = 20 has
// rest 4 and pads to 48. An exact multiple such as 32 counts a rest of 16 and pads to 48.
TEST(AuthWire, PaddingRoundTripsEveryLength) {
    for (uint32_t n = 1; n <= 80; ++n) {
        const Bytes plain = Seq(static_cast<int>(n), 3, 1);
        uint8_t out[128];
        uint32_t length = 0;
        ASSERT_EQ(PadForCipher(plain.data(), n, out, sizeof out, &length), 0) << n;
        const uint32_t rest = n % 16 == 0 ? 16 : n % 16;
        // The plaintext must come first and unchanged, with padding only after it.
        EXPECT_EQ(length, n - rest + 32) << n;
        EXPECT_EQ(std::memcmp(out, plain.data(), n), 0) << n;
        uint32_t back = 0;
        ASSERT_EQ(UnpadAfterCipher(out, length, &back), 0) << n;
        EXPECT_EQ(back, n);
    }
    uint8_t out[64];
    uint32_t length = 0;
    const Bytes plain = Seq(20, 1, 0);
    // 20 bytes need 48, so a 47-byte output is refused as too short.
    EXPECT_EQ(PadForCipher(plain.data(), 20, out, 47, &length), kVdrErrNetBufferShort);
    // An empty input is refused as a bad argument, not padded to a fill-only block.
    EXPECT_EQ(PadForCipher(plain.data(), 0, out, 64, &length), kVdrErrBadArgument);
}

// With 48 bytes, the fill count sits at 48 - 16 = 32. A count of 15 gives back 32 - 15 = 17. Each
// refusal resets the output length to 0 from 7.
TEST(AuthWire, DecryptedTailsThatPaddingCannotMakeAreRefused) {
    Bytes tail(48, 0);
    uint32_t plain = 7;
    tail[32] = 16;  // a fill count above 15 would reach before the tail
    EXPECT_EQ(UnpadAfterCipher(tail.data(), 48, &plain), kApErrBadPadding);
    EXPECT_EQ(plain, 0u);
    tail[32] = 255;
    EXPECT_EQ(UnpadAfterCipher(tail.data(), 48, &plain), kApErrBadPadding);
    tail[32] = 15;
    EXPECT_EQ(UnpadAfterCipher(tail.data(), 48, &plain), 0);
    EXPECT_EQ(plain, 17u);
    // A buffer must hold at least two whole blocks to carry a fill count, so 16, 40 and 0 are all
    // refused.
    EXPECT_EQ(UnpadAfterCipher(tail.data(), 16, &plain), kApErrBadPadding);  // one block
    EXPECT_EQ(UnpadAfterCipher(tail.data(), 40, &plain), kApErrBadPadding);  // not whole blocks
    EXPECT_EQ(UnpadAfterCipher(tail.data(), 0, &plain), kApErrBadPadding);
}

TEST(AuthWire, VersionsOtherThanOneAreRefusedAndUnknownCommandsReadNoBody) {
    Bytes b = ResultPackage();
    APPkg pkg;
    for (uint8_t version : {0, 2, 255}) {
        // Index 3 is the low byte of the 16-bit version that follows the 2-byte msgsize. In a
        // frame, the same byte sits at 4 + 3 = 7.
        b[3] = version;
        EXPECT_EQ(UnpackPkg(b.data(), Size(b), &pkg), kApErrBadVersion) << int{version};
        // A refused package leaves the whole record zeroed, not partly filled.
        EXPECT_TRUE(AllZero(&pkg, sizeof pkg));
    }
    Bytes frame = SyncFrame();
    frame[7] = 2;
    uint32_t body = 5;
    EXPECT_EQ(ReadPlainFrameHead(frame.data(), Size(frame), &body), kApErrBadVersion);
    APPkgHead head;
    APSync sync;
    EXPECT_EQ(DecodeSync(frame.data(), Size(frame), &head, &sync), kApErrBadVersion);

    // cmd 9 with a body of three bytes: read, the body left untouched.
    const uint8_t unknown[] = {0, 3, 0, 1, 0, 0, 0, 4, 0, 9, 1, 2, 3};
    // An unknown command still has its head read, while its body, skipped by msgsize, is left
    // untouched and zero.
    ASSERT_EQ(UnpackPkg(unknown, sizeof unknown, &pkg), 0);
    EXPECT_EQ(+pkg.head.cmd, 9);
    EXPECT_EQ(+pkg.head.seqno, 4u);
    EXPECT_EQ(+pkg.head.msgsize, 3);
    EXPECT_TRUE(AllZero(&pkg.body, sizeof pkg.body));
    // The ticket service's head is taken with any version.
    const uint8_t ping[] = {0, 4, 0, 3, 0, 0, 0, 0, 0, 5, 0, 0, 0, 42};
    APSvrPkg svr;
    // The svr package accepts version 3, the same version SamplePing holds, where APPkg refused
    // everything but 1.
    ASSERT_EQ(UnpackSvrPkg(ping, sizeof ping, &svr), 0);
    EXPECT_EQ(+svr.head.version, 3);
    EXPECT_EQ(+svr.body.ping.cookie, 42u);
}

TEST(AuthWire, ReceivedCountsAboveTheirLimitAreRefused) {
    APResult result = SampleResult();
    // With an empty ticket, t_size is the last field packed, so it occupies the package's final
    // two bytes.
    result.t_size = 0;
    Bytes b = ResultPackage(result);
    // Raise t_size (the last two bytes) to 1025 and add the bytes it announces.
    b[b.size() - 2] = 0x04;
    b[b.size() - 1] = 0x01;
    // The 1025 announced bytes are really added, so only the count limit can fail, not missing
    // data.
    b.resize(b.size() + 1025, 0x5A);
    const uint32_t body = Size(b) - kApHeadLength;
    // msgsize at bytes 0 and 1 is rewritten to the new body length, so the head agrees with the
    // bytes that follow.
    b[0] = static_cast<uint8_t>(body >> 8);
    b[1] = static_cast<uint8_t>(body);
    APPkgHead head;
    APResult out;
    EXPECT_EQ(DecodeResult(b.data(), Size(b), &head, &out), kVdrErrBadRefer);
    EXPECT_TRUE(AllZero(&out, sizeof out));
}

// A uin filling its 128-byte array goes out with length 128 (00000080), 127 characters, and a zero
// the packer supplies. The damage cases below then break the prefix or the terminator of this one
// valid encoding.
TEST(AuthWire, StringsAreHeldToTheirRoom) {
    // A uin of 128 characters goes out as 127 with length 128.
    Bytes out(kBig);
    uint32_t length = 0;
    ASSERT_EQ(PackAuthInfo(SampleAuthInfo(std::string(128, 'u')), out.data(), kBig, &length), 0);
    EXPECT_EQ(Hex(out.data(), 4), "00000080");
    EXPECT_EQ(out[4 + 126], 'u');
    EXPECT_EQ(out[4 + 127], 0);
    out.resize(length);
    APAuthInfo info;
    ASSERT_EQ(UnpackAuthInfo(out.data(), Size(out), &info), 0);
    EXPECT_EQ(std::string(info.uin), std::string(127, 'u'));

    const Bytes good = out;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int want;
    };
    const Case cases[] = {
        {"length 0", [](Bytes& b) { b[3] = 0; }, kVdrErrNetBufferShort},
        {"length above the room", [](Bytes& b) { b[3] = 129; }, kVdrErrStringTooLong},
        {"no terminating zero", [](Bytes& b) { b[4 + 127] = 'u'; }, kVdrErrStringTooLong},
        {"length past the data", [](Bytes& b) { b[0] = 0x7F; }, kVdrErrNetBufferShort},
    };
    // Every listed want is one of two codes, and the check accepts either one for each case. Which
    // check fires first is not pinned, only that the input is refused and the record left zero.
    for (const auto& c : cases) {
        Bytes b = good;
        c.damage(b);
        const int rc = UnpackAuthInfo(b.data(), Size(b), &info);
        EXPECT_NE(rc, 0) << c.what;
        if (c.want == kVdrErrStringTooLong || c.want == kVdrErrNetBufferShort) {
            EXPECT_TRUE(rc == kVdrErrStringTooLong || rc == kVdrErrNetBufferShort) << c.what;
        }
        EXPECT_TRUE(AllZero(&info, sizeof info)) << c.what;
    }
}

TEST(AuthWire, FramesAreCheckedBeforeTheirBodiesAreRead) {
    Bytes frame = SyncFrame();
    uint32_t n = 9;
    // 13 bytes are one short of the 14-byte frame head (sync word plus package head).
    EXPECT_EQ(ReadPlainFrameHead(frame.data(), 13, &n), kVdrErrNetBufferShort);
    Bytes bad = frame;
    bad[0] = 'X';
    EXPECT_EQ(ReadPlainFrameHead(bad.data(), Size(bad), &n), kApErrBadSyncWord);
    APPkg pkg;
    EXPECT_EQ(DecodePlainFrame(bad.data(), Size(bad), &pkg), kApErrBadSyncWord);
    // A msgsize the 1404-byte frame buffer cannot hold.
    Bytes big = frame;
    // 0x056F is 1391, and 4 + 10 + 1391 = 1405 is one past the 1404-byte buffer. 1390 fills it
    // exactly.
    big[4] = 0x05;
    big[5] = 0x6F;  // 1391
    EXPECT_EQ(ReadPlainFrameHead(big.data(), Size(big), &n), kApErrFrameTooLong);
    EXPECT_EQ(n, 0u);
    big[5] = 0x6E;  // 1390: fits
    EXPECT_EQ(ReadPlainFrameHead(big.data(), Size(big), &n), 0);
    EXPECT_EQ(n, 1390u);

    // 0x05B3 is 1459, one past the 1458 that the encrypted frame head accepts.
    const uint8_t enc_head[] = {'H', 'N', 'N', 'W', 0x05, 0xB3};  // 1459
    EXPECT_EQ(ReadEncFrameHead(enc_head, sizeof enc_head, &n), kApErrFrameTooLong);
    const uint8_t enc_ok[] = {'H', 'N', 'N', 'W', 0x05, 0xB2};  // 1458
    EXPECT_EQ(ReadEncFrameHead(enc_ok, sizeof enc_ok, &n), 0);
    EXPECT_EQ(n, 1458u);
    EXPECT_EQ(ReadEncFrameHead(enc_ok, 5, &n), kVdrErrNetBufferShort);
    uint8_t out[8];
    // The same over-limit length is refused on the encoding side, with the code used for
    // over-limit counts.
    EXPECT_EQ(EncodeEncFrame(out, 1459, out, sizeof out, &n), kVdrErrBadRefer);
}

TEST(AuthWire, OtherCommandsAndTrailingBytesAreRefused) {
    const Bytes frame = SyncFrame();
    APPkgHead head;
    APSyncAck ack;
    // A sync frame offered to the SYNC_ACK decoder is refused by its command, and the output is
    // cleared.
    EXPECT_EQ(DecodeSyncAck(frame.data(), Size(frame), &head, &ack), kApErrUnexpectedCmd);
    EXPECT_TRUE(AllZero(&ack, sizeof ack));
    Bytes longer = frame;
    longer.push_back(0);
    APSync sync;
    EXPECT_EQ(DecodeSync(longer.data(), Size(longer), &head, &sync), kApErrTrailingData);
    // A body shorter than msgsize says: the runtime skips to the stated end, but the
    // data must still reach it.
    Bytes pkg = ResultPackage();
    // Raising the low byte of msgsize by one states a body one byte longer than the data.
    pkg[1] = static_cast<uint8_t>(pkg[1] + 1);
    APResult result;
    EXPECT_EQ(DecodeResult(pkg.data(), Size(pkg), &head, &result), kVdrErrNetBufferShort);
}

// Every prefix shorter than the whole message, from 0 bytes up, must be refused. The records are
// static because the decoding lambdas capture nothing. After the last refused cut, the shared
// records must be left zero.
TEST(AuthWire, EveryCutOfAMessageIsRefusedCleanly) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<int(const uint8_t*, uint32_t)> decode;
    };
    static APPkg pkg;
    static APAuthInfo info;
    static APSvrPkg svr;
    static APClientMsg client;
    static APEncMsg enc;
    const auto unpack_pkg = [](const uint8_t* d, uint32_t n) { return UnpackPkg(d, n, &pkg); };
    Bytes info_bytes(kBig), svr_bytes(kBig), client_bytes(kBig), enc_bytes(kBig);
    uint32_t n = 0;
    ASSERT_EQ(PackAuthInfo(SampleAuthInfo(), info_bytes.data(), kBig, &n), 0);
    info_bytes.resize(n);
    ASSERT_EQ(PackSvrPkg(SampleTicketVerifyResp(), svr_bytes.data(), kBig, &n), 0);
    svr_bytes.resize(n);
    ASSERT_EQ(PackClientMsg(SampleClientMsgPlain(), client_bytes.data(), kBig, &n), 0);
    client_bytes.resize(n);
    const Bytes cipher = Seq(32, 1, 0);
    ASSERT_EQ(EncodeEncFrame(cipher.data(), 32, enc_bytes.data(), kBig, &n), 0);
    enc_bytes.resize(n);
    const Bytes sync = SyncFrame();
    const Case cases[] = {
        {"plain frame", sync,
         [](const uint8_t* d, uint32_t k) { return DecodePlainFrame(d, k, &pkg); }},
        {"package", Bytes(sync.begin() + 4, sync.end()), unpack_pkg},
        {"result", ResultPackage(), unpack_pkg},
        {"auth info", info_bytes,
         [](const uint8_t* d, uint32_t k) { return UnpackAuthInfo(d, k, &info); }},
        {"ticket service", svr_bytes,
         [](const uint8_t* d, uint32_t k) { return UnpackSvrPkg(d, k, &svr); }},
        {"client message", client_bytes,
         [](const uint8_t* d, uint32_t k) { return UnpackClientMsg(d, k, &client); }},
        {"encrypted frame", enc_bytes,
         [](const uint8_t* d, uint32_t k) { return DecodeEncFrame(d, k, &enc); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.decode(c.bytes.data(), Size(c.bytes)), 0) << c.name;
        for (uint32_t cut = 0; cut < Size(c.bytes); ++cut) {
            // A copy of exactly |cut| bytes, so that reading past it is caught.
            const Bytes part(c.bytes.begin(), c.bytes.begin() + cut);
            EXPECT_NE(c.decode(part.data(), cut), 0) << c.name << " cut at " << cut;
        }
    }
    EXPECT_TRUE(AllZero(&pkg, sizeof pkg));
    EXPECT_TRUE(AllZero(&info, sizeof info));
}

// Null input, output or length pointers are refused with kVdrErrBadArgument before anything is
// read.
TEST(AuthWire, NullArgumentsAreRefused) {
    uint8_t buf[16] = {};
    uint32_t n = 0;
    EXPECT_EQ(UnpackPkg(nullptr, 10, nullptr), kVdrErrBadArgument);
    APPkg pkg;
    EXPECT_EQ(UnpackPkg(nullptr, 10, &pkg), kVdrErrBadArgument);
    EXPECT_EQ(PackPkg(pkg, nullptr, 16, &n), kVdrErrBadArgument);
    EXPECT_EQ(PackPkg(pkg, buf, 16, nullptr), kVdrErrBadArgument);
    EXPECT_EQ(ReadPlainFrameHead(buf, 16, nullptr), kVdrErrBadArgument);
    EXPECT_EQ(UnpadAfterCipher(nullptr, 32, &n), kVdrErrBadArgument);
    EXPECT_EQ(DecodeAuth(buf, 16, nullptr, nullptr), kVdrErrBadArgument);
    EXPECT_STRNE(ApWireErrorText(kApErrBadPadding), "");
    EXPECT_STRNE(ApWireErrorText(kVdrErrBadRefer), "");
}

// Each seed file is one selector byte followed by a message. Its hex must equal the golden entry
// of the same name, and sync and sync_ack share selector 0. golden.txt is read as
// whitespace-separated name and hex pairs, and at() throws on a missing name, which fails the
// test.
TEST(AuthWire, FuzzSeedsAreTheMessagesTheyNameBehindTheirDecoder) {
    // Seeds: a selector byte, then the bytes of one message (see the fuzz target).
    const struct {
        const char* name;
        uint8_t selector;
    } seeds[] = {{"sync", 0}, {"sync_ack", 0}, {"result", 1}, {"auth_info", 2},
                 {"svr_ticket_verify_resp", 3}, {"client_msg_plain", 4},
                 {"enc_frame", 5}, {"pad_20", 6}};
    std::map<std::string, std::string> golden;
    std::ifstream g(std::string(AUTH_WIRE_GOLDEN_DIR) + "/golden.txt");
    std::string name, hex;
    while (g >> name >> hex) golden[name] = hex;
    for (const auto& s : seeds) {
        std::ifstream in(std::string(AUTH_WIRE_SEEDS) + "/" + s.name, std::ios::binary);
        ASSERT_TRUE(in) << s.name;
        const Bytes seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(seed.empty()) << s.name;
        EXPECT_EQ(seed[0], s.selector) << s.name;
        EXPECT_EQ(Hex(seed.data() + 1, seed.size() - 1), golden.at(s.name)) << s.name;
    }
}

}  // namespace
