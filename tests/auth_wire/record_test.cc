// The records as built here and as received: construction, the rule for a string's stated
// length, and the printing forms that tools and logs use.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "account/auth_print.h"
#include "account/auth_wire.h"
#include "samples.h"

namespace {

using namespace account;
using namespace authtest;

// The bytes of a record constructed over memory that held something else.
template <typename T>
Bytes ConstructedOverGarbage() {
    // The raw buffer is aligned for T, and its 0xA5 fill is a nonzero pattern, so any byte the
    // constructor leaves unwritten shows up as nonzero in the copy.
    alignas(T) unsigned char raw[sizeof(T)];
    std::memset(raw, 0xA5, sizeof raw);
    // Without parentheses this is default-initialization, so every zero seen afterwards comes from
    // T's own constructor, not from value-initialization.
    T* t = new (raw) T;
    // The bytes are copied before the destructor runs, because that call ends the object's
    // lifetime.
    Bytes b(raw, raw + sizeof raw);
    t->~T();
    return b;
}

// Each byte of b must equal the matching byte of want inside [at, at + want.size()) and be zero
// everywhere else. For example, at 2 with want {1, 0} demands 0, 0, 1, 0, 0, ... An empty want
// demands all zeros. It stops at the first mismatch.
bool AllZeroExcept(const Bytes& b, size_t at, const Bytes& want) {
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t expected = i >= at && i < at + want.size() ? want[i - at] : 0;
        if (b[i] != expected) return false;
    }
    return true;
}

TEST(AuthRecords, ConstructionZeroesEveryFieldAndSetsVersionOne) {
    // The head's version (offset 2, host order) is 1; everything else is zero.
    const Bytes one = {1, 0};
    // The pair {1, 0} is the low byte first, then the high byte, of a 16-bit 1 as the host stores
    // it.
    EXPECT_TRUE(AllZeroExcept(ConstructedOverGarbage<APPkgHead>(), 2, one));
    EXPECT_TRUE(AllZeroExcept(ConstructedOverGarbage<APPkg>(), 2, one));
    EXPECT_TRUE(AllZeroExcept(ConstructedOverGarbage<APSvrPkg>(), 2, one));
    // Records without a package head carry no version, so all of their bytes must be zero.
    EXPECT_TRUE(AllZeroExcept(ConstructedOverGarbage<APAuthInfo>(), 0, {}));
    EXPECT_TRUE(AllZeroExcept(ConstructedOverGarbage<APResult>(), 0, {}));
    EXPECT_TRUE(AllZeroExcept(ConstructedOverGarbage<APTicket>(), 0, {}));
    EXPECT_TRUE(AllZeroExcept(ConstructedOverGarbage<APEncMsg>(), 0, {}));
    // A client message's plain package is the member its zero selector names.
    EXPECT_TRUE(AllZeroExcept(ConstructedOverGarbage<APClientMsg>(), 5 + 2, one));
}

// The package is never zeroed, so its version comes only from construction. The round trip then
// shows that this version survives packing and unpacking.
TEST(AuthRecords, AConstructedTicketServicePackageGoesOutWithVersionOne) {
    APSvrPkg ping;
    ping.head.cmd = static_cast<uint16_t>(AP_SVR_CMD_PING);
    ping.body.ping.cookie = 42;
    uint8_t out[64];
    uint32_t length = 0;
    ASSERT_EQ(PackSvrPkg(ping, out, sizeof out, &length), 0);
    // Compared as lowercase hex through Hex, so a mismatch prints both byte strings in readable
    // form.
    EXPECT_EQ(Hex(out, length), "0004000100000000000500" "00002a");
    APSvrPkg back;
    ASSERT_EQ(UnpackSvrPkg(out, length, &back), 0);
    // Unary + promotes the byte to int, so gtest prints a number rather than a character.
    EXPECT_EQ(+back.head.version, 1);
}

// The offset of a string's length prefix in each message, and the message.
struct StringSite {
    const char* name;
    Bytes bytes;
    // The offset of the string's 4-byte big-endian length prefix. The text starts 4 bytes later.
    uint32_t at;
    std::function<int(const uint8_t*, uint32_t)> decode;
};

// The decoders write into function-static records because the lambdas capture nothing. Statics are
// reachable without capture and outlive the returned std::function objects.
std::vector<StringSite> StringSites() {
    static APAuthInfo info;
    static APPkg pkg;
    static APSvrPkg svr;
    static APClientMsg client;
    std::vector<StringSite> sites;
    // One kBig scratch buffer is reused for every message, and each site copies only the first n
    // bytes that packing reported.
    Bytes b(kBig);
    uint32_t n = 0;

    APAuthInfo with_code = SampleAuthInfo();
    // The verification code is given text so that its stated length is at least 2, which the
    // refusal test needs.
    std::strcpy(with_code.vcode, "1234");
    EXPECT_EQ(PackAuthInfo(with_code, b.data(), kBig, &n), 0);
    const Bytes info_bytes(b.begin(), b.begin() + n);
    const auto unpack_info = [](const uint8_t* d, uint32_t k) { return UnpackAuthInfo(d, k, &info); };
    // uin "user" (4 + 5 bytes), then passwd (4 + 33), then vcode.
    sites.push_back({"uin", info_bytes, 0, unpack_info});
    sites.push_back({"passwd", info_bytes, 9, unpack_info});
    sites.push_back({"vcode", info_bytes, 9 + 37, unpack_info});

    APPkg result;
    result.head.cmd = static_cast<uint16_t>(AP_CMD_RESULT);
    result.body.result = SampleResult();
    std::strcpy(result.body.result.error_msg, "refused");
    EXPECT_EQ(PackPkg(result, b.data(), kBig, &n), 0);
    const Bytes result_bytes(b.begin(), b.begin() + n);
    // 10 is the packed head (the 13-byte unknown-command package in wire_test carries a 3-byte
    // body). The next 8 bytes hold error_code and oas_error_code, which come before error_msg.
    sites.push_back({"error_msg", result_bytes, 10 + 8,
                     [](const uint8_t* d, uint32_t k) { return UnpackPkg(d, k, &pkg); }});
    // The same bytes go through DecodeResult, a second entry point that must apply the same string
    // rule. Its head and body are locals of the lambda, so nothing is shared between calls.
    sites.push_back({"error_msg of a decoded RESULT", result_bytes, 10 + 8,
                     [](const uint8_t* d, uint32_t k) {
                         APPkgHead head;
                         APResult body;
                         return DecodeResult(d, k, &head, &body);
                     }});

    APClientMsg plain;
    plain.enc_flag = static_cast<uint8_t>(AP_MSG_PLAIN);
    // With enc_flag set to plain, body.msg is the member that is packed, so the whole result
    // package is nested behind the client message's own 5 leading bytes.
    plain.body.msg = result;
    EXPECT_EQ(PackClientMsg(plain, b.data(), kBig, &n), 0);
    sites.push_back({"error_msg in a client message", Bytes(b.begin(), b.begin() + n), 5 + 10 + 8,
                     [](const uint8_t* d, uint32_t k) { return UnpackClientMsg(d, k, &client); }});

    const auto unpack_svr = [](const uint8_t* d, uint32_t k) { return UnpackSvrPkg(d, k, &svr); };
    APSvrPkg query;
    query.head.cmd = static_cast<uint16_t>(AP_SVR_CMD_QUERY_UIN_RESP);
    std::strcpy(query.body.query_uin_resp.uin, "someone");
    EXPECT_EQ(PackSvrPkg(query, b.data(), kBig, &n), 0);
    sites.push_back({"query uin", Bytes(b.begin(), b.begin() + n), 10 + 8, unpack_svr});
    EXPECT_EQ(PackSvrPkg(SampleTicketVerifyResp(), b.data(), kBig, &n), 0);
    // The 34 bytes between the svr body's start at 18 and the oas_uin prefix belong to the ticket
    // fields packed before it.
    sites.push_back({"oas_uin", Bytes(b.begin(), b.begin() + n), 10 + 8 + 34, unpack_svr});
    return sites;
}

// Reads 4 bytes as a big-endian unsigned value. For example, 00 00 00 80 gives 128, the uin length
// checked in wire_test.
uint32_t LengthAt(const Bytes& b, uint32_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The stated length of each string counts its text plus one terminating zero. For "user" the
// length is 5 and the byte at at + 4 + 4 is 0. Putting a zero at length / 2 (2) or at length - 2
// (3) shortens the text to "us" or "use", and the decoder must refuse either one.
TEST(AuthRecords, AStringWhoseLengthRunsPastAZeroInsideIsRefused) {
    for (const auto& site : StringSites()) {
        // The untouched encoding must decode first, so any refusal below is caused only by the
        // inserted zero.
        ASSERT_EQ(site.decode(site.bytes.data(), Size(site.bytes)), 0) << site.name;
        const uint32_t length = LengthAt(site.bytes, site.at);
        // With a length of at least 2, length - 2 lands on a text character rather than on the
        // terminator.
        ASSERT_GE(length, 2u) << site.name;
        ASSERT_EQ(site.bytes[site.at + 4 + length - 1], 0) << site.name;
        // A zero in the middle of the text, and a zero in place of its last character: the
        // stated length is no longer the text length + 1.
        for (const uint32_t zero_at : {length / 2, length - 2}) {
            Bytes bad = site.bytes;
            bad[site.at + 4 + zero_at] = 0;
            EXPECT_EQ(site.decode(bad.data(), Size(bad)), kApErrStringSizeMismatch)
                << site.name << " zero at " << zero_at;
        }
    }
    // The new error code must have a nonempty description for logs.
    EXPECT_STRNE(ApWireErrorText(kApErrStringSizeMismatch), "");
}

TEST(AuthRecords, ARefusedStringLeavesTheRecordCleared) {
    Bytes b(kBig);
    uint32_t n = 0;
    ASSERT_EQ(PackAuthInfo(SampleAuthInfo(), b.data(), kBig, &n), 0);
    b.resize(n);
    // 9 skips uin's prefix and text, and 4 skips the passwd length prefix, so this zeroes the
    // fourth character of the 32-character password.
    b[9 + 4 + 3] = 0;  // inside the password digest
    // The record starts filled with sample data, so a decoder that merely left it untouched would
    // fail the all-zero check.
    APAuthInfo info = SampleAuthInfo();
    EXPECT_EQ(UnpackAuthInfo(b.data(), Size(b), &info), kApErrStringSizeMismatch);
    const Bytes cleared(reinterpret_cast<uint8_t*>(&info),
                        reinterpret_cast<uint8_t*>(&info) + sizeof info);
    EXPECT_TRUE(AllZeroExcept(cleared, 0, {}));
}

// Runs a printing form into a 16384-byte stack buffer and returns the text up to its first zero.
// text[0] is set first, so an output of nothing yields an empty string.
std::string Print(const std::function<int(VdrWriteBuffer*)>& visualize) {
    char text[16384];
    VdrWriteBuffer buffer{text, 0, sizeof text, 0};
    text[0] = '\0';
    EXPECT_EQ(visualize(&buffer), 0);
    return text;
}

// Visualize's third argument sets the starting indent: 0 and -1 print none, 1 prints four spaces,
// and each nested level adds four more. The fourth argument ends every entry. The union body shows
// only the member selected by cmd, and the version prints as 1 because construction set it.
TEST(AuthRecords, PrintingFormsFollowTheLayout) {
    APPkg pkg;
    pkg.head.seqno = 7;
    pkg.head.cmd = static_cast<uint16_t>(AP_CMD_RESULT_ACK);
    pkg.body.result_ack.reserved = -3;
    EXPECT_EQ(Print([&](VdrWriteBuffer* b) { return Visualize(pkg, b, 0, '\n'); }),
              "[head]\n"
              "    [msgsize]: 0\n"
              "    [version]: 1\n"
              "    [seqno]: 7\n"
              "    [cmd]: 5\n"
              "[body]\n"
              "    [result_ack]\n"
              "        [reserved]: -3\n");
    APEncMsg enc;
    EXPECT_EQ(Print([&](VdrWriteBuffer* b) { return Visualize(enc, b, -1, ' '); }),
              "[size]: 0 [data][0 : -1]: ");
    enc.size = 3;
    enc.data[0] = 255;
    enc.data[2] = 9;
    // Array bytes print as unsigned decimals separated by spaces: 255, then the untouched 0, then
    // 9.
    EXPECT_EQ(Print([&](VdrWriteBuffer* b) { return Visualize(enc, b, 1, '|'); }),
              "    [size]: 3|    [data][0 : 2]: 255 0 9|");
    // 54 characters cover three entries and the opening bracket of the next: 16 + 21 + 16 + 1.
    // This shows error_msg prints as text, "ok", rather than as an array.
    EXPECT_EQ(Print([&](VdrWriteBuffer* b) {
                  return Visualize(SampleResult(), b, 0, '\n');
              }).substr(0, 54),
              "[error_code]: 0\n[oas_error_code]: -1\n[error_msg]: ok\n[");

    // toString into a buffer of the caller's, cut at its last byte.
    char small[20];
    // Starts at 99 so that the call must overwrite it.
    size_t length = 99;
    // A 20-byte buffer holds 19 characters and the terminator. "[head]\n" is 7 characters and "
    // [msgsize" is 12, so the cut falls there and the reported length is 19.
    EXPECT_STREQ(ToString(pkg, small, sizeof small, &length, 0, '\n'), "[head]\n    [msgsize");
    EXPECT_EQ(length, 19u);
    // A null buffer yields an empty string and a length of 0, whatever size is passed.
    EXPECT_STREQ(ToString(pkg, nullptr, 10, &length, 0, '\n'), "");
    EXPECT_EQ(length, 0u);
    // A full print buffer refuses, keeping what fitted.
    char tiny[8];
    VdrWriteBuffer buffer{tiny, 0, sizeof tiny, 0};
    // Eight bytes take the 7 characters of "[head]\n" plus the terminator. The next entry has no
    // room, so the call reports kVdrCppNoSpace.
    EXPECT_EQ(Visualize(pkg, &buffer, 0, '\n'), kVdrCppNoSpace);
    EXPECT_STREQ(tiny, "[head]\n");
}

// Every masked field is filled with 0xEE, so any of its bytes that leaked would print as 238. Each
// printed form must show "***" with the field's index range, must contain no 238, and must not
// contain the sample password.
TEST(AuthRecords, PrintingFormsLeaveSecretsOut) {
    APSync sync = SampleSync();
    std::memset(sync.data, 0xEE, sizeof sync.data);
    APSyncAck ack = SampleSyncAck();
    std::memset(ack.B, 0xEE, sizeof ack.B);
    std::memset(ack.data, 0xEE, sizeof ack.data);
    std::memset(ack.sign, 0xEE, sizeof ack.sign);
    // The counts are raised to the full array sizes, so every 0xEE byte falls inside the printed
    // range. Masking, not a short count, is then what keeps 238 out.
    ack.B_size = 64;
    ack.d_size = 128;
    APAuth auth = SampleAuth();
    // Only the first 5 bytes are overwritten, matching the sample's size of 5 and the expected
    // range [0 : 4].
    std::memset(auth.data, 0xEE, 5);
    APResult result = SampleResult();
    std::memset(result.ticket, 0xEE, 3);
    APAuthInfo info = SampleAuthInfo();
    APSvrPkg verify = SampleTicketVerifyResp();
    std::memset(verify.body.ticket_verify_resp.ticket.key, 0xEE, 16);
    std::memset(verify.body.ticket_verify_resp.ticket.oas_data, 0xEE, 5);
    APSvrPkg request;
    request.head.cmd = static_cast<uint16_t>(AP_SVR_CMD_TICKET_VERIFY_RQST);
    request.body.ticket_verify_rqst.t_size = 4;
    std::memset(request.body.ticket_verify_rqst.ticket, 0xEE, 4);
    // The client message is constructed, so its zero selector names the plain package. Setting
    // AUTH_CMD_AUTH then selects the auth body, whose data must also print masked.
    APClientMsg client;
    client.body.msg.head.cmd = static_cast<uint16_t>(AUTH_CMD_AUTH);
    client.body.msg.body.auth = auth;

    const struct {
        const char* what;
        std::string text;
        const char* masked;  // the field that must show "***"
    } cases[] = {
        {"sync data", Print([&](VdrWriteBuffer* b) { return Visualize(sync, b, 0, '\n'); }),
         "[data][0 : 127]: ***\n"},
        {"sync_ack B", Print([&](VdrWriteBuffer* b) { return Visualize(ack, b, 0, '\n'); }),
         "[B][0 : 63]: ***\n"},
        {"sync_ack data", Print([&](VdrWriteBuffer* b) { return Visualize(ack, b, 0, '\n'); }),
         "[data][0 : 127]: ***\n"},
        {"sync_ack sign", Print([&](VdrWriteBuffer* b) { return Visualize(ack, b, 0, '\n'); }),
         "[sign][0 : 127]: ***\n"},
        {"auth data", Print([&](VdrWriteBuffer* b) { return Visualize(auth, b, 0, '\n'); }),
         "[data][0 : 4]: ***\n"},
        {"ticket", Print([&](VdrWriteBuffer* b) { return Visualize(result, b, 0, '\n'); }),
         "[ticket][0 : 2]: ***\n"},
        {"password", Print([&](VdrWriteBuffer* b) { return Visualize(info, b, 0, '\n'); }),
         "[passwd]: ***\n"},
        {"ticket key", Print([&](VdrWriteBuffer* b) { return Visualize(verify, b, 0, '\n'); }),
         "[key][0 : 15]: ***\n"},
        {"ticket data", Print([&](VdrWriteBuffer* b) { return Visualize(verify, b, 0, '\n'); }),
         "[oas_data][0 : 4]: ***\n"},
        {"verify request", Print([&](VdrWriteBuffer* b) { return Visualize(request, b, 0, '\n'); }),
         "[ticket][0 : 3]: ***\n"},
        {"client message", Print([&](VdrWriteBuffer* b) { return Visualize(client, b, 0, '\n'); }),
         "[data][0 : 4]: ***\n"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(c.text.find(c.masked), std::string::npos) << c.what << "\n" << c.text;
        EXPECT_EQ(c.text.find("238"), std::string::npos) << c.what << "\n" << c.text;  // 0xEE
        // The sample password, a 32-character hex-like string, must not appear anywhere in any of
        // these outputs.
        EXPECT_EQ(c.text.find(info.passwd), std::string::npos) << c.what;
    }
    // What is not secret is still shown.
    const std::string info_text = Print([&](VdrWriteBuffer* b) { return Visualize(info, b, 0, '\n'); });
    EXPECT_NE(info_text.find("[uin]: user\n"), std::string::npos) << info_text;
    // The auxiliary bytes 0x10 and 0x20 print in decimal, with the range taken from xarg_size 2.
    EXPECT_NE(info_text.find("[xarg][0 : 1]: 16 32\n"), std::string::npos) << info_text;
    const std::string verify_text =
        Print([&](VdrWriteBuffer* b) { return Visualize(verify, b, 0, '\n'); });
    EXPECT_NE(verify_text.find("[oas_uin]: oas-user\n"), std::string::npos) << verify_text;
    EXPECT_NE(verify_text.find("[uid]: 1234\n"), std::string::npos) << verify_text;
}

}  // namespace
