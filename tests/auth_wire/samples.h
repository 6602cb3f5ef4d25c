// The sample messages of the wire tests; golden.py encodes the same ones.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "account/auth_records.h"

namespace authtest {

using Bytes = std::vector<uint8_t>;

// Writes i * mul + add for each i, truncated to 8 bits. For example, Fill(p, 64, 1, 0x80) gives
// 0x80 through 0xBF, and Fill(d, 128, 7, 1) wraps: i = 37 gives 260, stored as 4.
inline void Fill(uint8_t* out, int n, int mul, int add) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * mul + add);
}

// Runs the constructor, then zeroes every byte, wiping fields construction sets, such as the
// head's version of 1. The void* cast keeps compilers from warning about memset on a class type.
template <typename T>
T Zeroed() {
    T t;
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    return t;
}

inline APSync SampleSync() {
    auto s = Zeroed<APSync>();
    // 128 fills the data array; wire_test raises it to 129 to show that an over-limit count is
    // refused when packing.
    s.size = 128;
    Fill(s.p, 64, 1, 0x80);
    s.auth_type = 3;
    s.app_code = 0x01020304;
    Fill(s.data, 128, 7, 1);
    return s;
}

inline APSyncAck SampleSyncAck() {
    auto a = Zeroed<APSyncAck>();
    a.status = 0;
    a.svrid = -5;
    // The counts match the bytes copied just below: 4 data bytes and 3 B bytes.
    a.d_size = 4;
    a.B_size = 3;
    const uint8_t b[] = {1, 2, 3}, d[] = {9, 8, 7, 6};
    std::memcpy(a.B, b, 3);
    std::memcpy(a.data, d, 4);
    Fill(a.sign, 128, 3, 5);
    return a;
}

inline APAuth SampleAuth() {
    auto a = Zeroed<APAuth>();
    a.size = 5;
    std::memcpy(a.data, "abcde", 5);
    return a;
}

inline APResult SampleResult() {
    auto r = Zeroed<APResult>();
    r.error_code = 0;
    r.oas_error_code = -1;
    std::strcpy(r.error_msg, "ok");
    r.uid = 1234;
    r.timestamp = 0x6553F100;
    // The ticket count of 3 matches the three bytes copied below.
    r.t_size = 3;
    const uint8_t t[] = {0xAA, 0xBB, 0xCC};
    std::memcpy(r.ticket, t, 3);
    return r;
}

inline APAuthInfo SampleAuthInfo(const std::string& uin = "user") {
    auto a = Zeroed<APAuthInfo>();
    // The copy stops at the array size and adds no zero of its own. A uin that long fills the
    // array with no terminator, and StringsAreHeldToTheirRoom relies on the packer cutting such
    // text.
    std::memcpy(a.uin, uin.data(), std::min(uin.size(), sizeof a.uin));
    // 32 characters plus the terminator give the 33-byte password string that record_test's
    // offsets count on.
    std::strcpy(a.passwd, "0123456789abcdef0123456789abcdef");
    a.xarg_size = 2;
    a.xarg[0] = 0x10;
    a.xarg[1] = 0x20;
    return a;
}

inline APSvrPkg SampleTicketVerifyResp() {
    auto p = Zeroed<APSvrPkg>();
    // Zeroed cleared the version, so it is set back to 1 here.
    p.head.version = 1;
    p.head.seqno = 5;
    p.head.cmd = static_cast<uint16_t>(AP_SVR_CMD_TICKET_VERIFY_RESP);
    auto& r = p.body.ticket_verify_resp;
    r.error_code = -2;
    r.cookie = 0xCAFEBABE;
    r.ticket.app_code = 77;
    r.ticket.auth_type = 3;
    r.ticket.uid = 1234;
    r.ticket.timestamp = 0x6553F100;
    r.ticket.client_ip = 0x7F000001;
    Fill(r.ticket.key, 16, 11, 2);
    std::strcpy(r.ticket.oas_uin, "oas-user");
    // The count of 5 matches the 5 bytes filled below.
    r.ticket.oas_data_size = 5;
    Fill(r.ticket.oas_data, 5, 1, 1);
    return p;
}

inline APSvrPkg SamplePing() {
    auto p = Zeroed<APSvrPkg>();
    p.head.version = 3;  // the ticket service's head goes out as held
    p.head.cmd = static_cast<uint16_t>(AP_SVR_CMD_PING);
    p.body.ping.cookie = 42;
    return p;
}

inline APClientMsg SampleClientMsgEnc() {
    auto m = Zeroed<APClientMsg>();
    m.client_id = 17;
    m.enc_flag = static_cast<uint8_t>(AP_MSG_ENCRYPTED);
    m.body.enc_msg.size = 3;
    const uint8_t d[] = {7, 8, 9};
    std::memcpy(m.body.enc_msg.data, d, 3);
    return m;
}

inline APClientMsg SampleClientMsgPlain() {
    auto m = Zeroed<APClientMsg>();
    m.client_id = 18;
    m.enc_flag = static_cast<uint8_t>(AP_MSG_PLAIN);
    m.body.msg.head.seqno = 1;
    m.body.msg.head.cmd = static_cast<uint16_t>(AP_CMD_RESULT_ACK);
    m.body.msg.body.result_ack.reserved = 6;
    return m;
}

// The vector form of Fill. n must not be negative, since it becomes the vector's size.
inline Bytes Seq(int n, int mul, int add) {
    Bytes b(static_cast<size_t>(n));
    Fill(b.data(), n, mul, add);
    return b;
}

// Two lowercase digits per byte, high nibble first. For example, 0x2A gives "2a" and 0x05 gives
// "05".
inline std::string Hex(const uint8_t* data, size_t n) {
    static const char* const digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}
inline std::string Hex(const Bytes& b) {
    return Hex(b.data(), b.size());
}

// Room for any record of these tests.
inline constexpr uint32_t kBig = 4096;

// Narrows to the uint32_t that the decoders take as a length. Every buffer here stays within kBig.
inline uint32_t Size(const Bytes& b) {
    return static_cast<uint32_t>(b.size());
}

}  // namespace authtest
