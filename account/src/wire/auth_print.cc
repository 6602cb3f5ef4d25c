/*
 * Prints the authentication records as text through the Vdr print helpers. Each Visualize overload
 * prints a record's fields in order. A union body is printed by the member that a selector picks
 * from the record's head or flag, and nested parts go one indentation level deeper. The first
 * nonzero helper result is returned unchanged up through every enclosing call, which ends the text
 * there. Secret fields show only their length and "***". detail::PrintCut runs a printer into a
 * buffer that grows until the printer stops reporting kVdrCppNoSpace, then copies a NUL-terminated
 * prefix of that text into the caller's buffer.
 */
#include "account/auth_print.h"

#include <cstring>
#include <string>

namespace account {
namespace {

// Each helper prints one field; a non-zero result (a full buffer) stops the record.
#define AP_TRY(expr)                    \
    do {                                \
        if (const int rc_ = (expr)) return rc_; \
    } while (0)

int Signed(VdrWriteBuffer* b, int indent, char sep, const char* name, int64_t value) {
    // The value is widened to long long so that it matches %lld whatever type int64_t is on the
    // platform.
    return VdrPrintField(b, indent, sep, name, "%lld", static_cast<long long>(value));
}

int Unsigned32(VdrWriteBuffer* b, int indent, char sep, const char* name, uint32_t value) {
    return VdrPrintField(b, indent, sep, name, "%u", value);
}

// |count| bytes in use (held to the array's room, as pack refuses more).
int ByteArray(VdrWriteBuffer* b, int indent, char sep, const char* name, const uint8_t* bytes,
              uint32_t count, uint32_t room) {
    // A count from the record is clamped before printing: a count of 300 with room 256 prints 256
    // bytes.
    if (count > room) count = room;
    AP_TRY(VdrPrintRange(b, indent, sep, name, count));
    // Each byte is printed in decimal after a space, so {1, 255} gives " 1 255", followed by the
    // separator.
    for (uint32_t i = 0; i < count; ++i) AP_TRY(VdrPrintf(b, " %d", bytes[i]));
    return VdrPrintf(b, "%c", sep);
}

// A secret byte array: its range, never its bytes.
int SecretArray(VdrWriteBuffer* b, int indent, char sep, const char* name, uint32_t count,
                uint32_t room) {
    if (count > room) count = room;
    AP_TRY(VdrPrintRange(b, indent, sep, name, count));
    return VdrPrintf(b, " ***%c", sep);
}

// A string held in a fixed buffer, printed no further than its room.
int Text(VdrWriteBuffer* b, int indent, char sep, const char* name, const char* text,
         size_t room) {
    // strnlen stops at room, so a buffer with no terminating zero is still read only within its
    // bounds. The std::string copy supplies the terminator that VdrPrintString needs.
    const std::string value(text, strnlen(text, room));
    return VdrPrintString(b, indent, sep, name, value.c_str());
}

int Name(VdrWriteBuffer* b, int indent, char sep, const char* name) {
    return VdrPrintName(b, indent, sep, name, 1);
}

// Nested fields go one level deeper; a negative level stays without indentation.
int Deeper(int indent) {
    // For example, -1 stays -1 and 2 becomes 3.
    return indent < 0 ? indent : indent + 1;
}

}  // namespace

int Visualize(const APPkgHead& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Signed(b, indent, sep, "[msgsize]", r.msgsize));
    AP_TRY(Signed(b, indent, sep, "[version]", r.version));
    AP_TRY(Unsigned32(b, indent, sep, "[seqno]", r.seqno));
    return Signed(b, indent, sep, "[cmd]", r.cmd);
}

int Visualize(const APSync& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Signed(b, indent, sep, "[size]", r.size));
    // p is printed in full whatever the record's other fields say.
    AP_TRY(ByteArray(b, indent, sep, "[p]", r.p, sizeof r.p, sizeof r.p));
    AP_TRY(Signed(b, indent, sep, "[auth_type]", r.auth_type));
    AP_TRY(Unsigned32(b, indent, sep, "[app_code]", r.app_code));
    // How many data bytes are in use comes from size, clamped to the data buffer's room.
    return SecretArray(b, indent, sep, "[data]", r.size, sizeof r.data);
}

int Visualize(const APSyncAck& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Signed(b, indent, sep, "[status]", r.status));
    AP_TRY(Signed(b, indent, sep, "[svrid]", r.svrid));
    AP_TRY(Signed(b, indent, sep, "[d_size]", r.d_size));
    AP_TRY(Signed(b, indent, sep, "[B_size]", r.B_size));
    AP_TRY(SecretArray(b, indent, sep, "[B]", r.B_size, sizeof r.B));
    AP_TRY(SecretArray(b, indent, sep, "[data]", r.d_size, sizeof r.data));
    // sign has no length field, so its whole size is shown as the range.
    return SecretArray(b, indent, sep, "[sign]", sizeof r.sign, sizeof r.sign);
}

int Visualize(const APAuth& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Signed(b, indent, sep, "[size]", r.size));
    return SecretArray(b, indent, sep, "[data]", r.size, sizeof r.data);
}

int Visualize(const APResult& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Signed(b, indent, sep, "[error_code]", r.error_code));
    AP_TRY(Signed(b, indent, sep, "[oas_error_code]", r.oas_error_code));
    AP_TRY(Text(b, indent, sep, "[error_msg]", r.error_msg, sizeof r.error_msg));
    AP_TRY(Unsigned32(b, indent, sep, "[uid]", r.uid));
    AP_TRY(Unsigned32(b, indent, sep, "[timestamp]", r.timestamp));
    AP_TRY(Signed(b, indent, sep, "[t_size]", r.t_size));
    return SecretArray(b, indent, sep, "[ticket]", r.t_size, sizeof r.ticket);
}

int Visualize(const APResultAck& r, VdrWriteBuffer* b, int indent, char sep) {
    return Signed(b, indent, sep, "[reserved]", r.reserved);
}

int Visualize(const APPkgBody& r, int64_t selector, VdrWriteBuffer* b, int indent, char sep) {
    const int deeper = Deeper(indent);
    // An unknown selector prints nothing and returns 0, so the record still counts as printed.
    switch (selector) {
        case AUTH_CMD_SYNC:
            AP_TRY(Name(b, indent, sep, "[sync]"));
            return Visualize(r.sync, b, deeper, sep);
        case AUTH_CMD_SYNC_ACK:
            AP_TRY(Name(b, indent, sep, "[sync_ack]"));
            return Visualize(r.sync_ack, b, deeper, sep);
        case AUTH_CMD_AUTH:
            AP_TRY(Name(b, indent, sep, "[auth]"));
            return Visualize(r.auth, b, deeper, sep);
        case AP_CMD_RESULT:
            AP_TRY(Name(b, indent, sep, "[result]"));
            return Visualize(r.result, b, deeper, sep);
        case AP_CMD_RESULT_ACK:
            AP_TRY(Name(b, indent, sep, "[result_ack]"));
            return Visualize(r.result_ack, b, deeper, sep);
        default:
            return 0;
    }
}

int Visualize(const APPkg& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Name(b, indent, sep, "[head]"));
    AP_TRY(Visualize(r.head, b, Deeper(indent), sep));
    AP_TRY(Name(b, indent, sep, "[body]"));
    // The body member is chosen by head.cmd, so the head must hold the real command before
    // printing.
    return Visualize(r.body, r.head.cmd, b, Deeper(indent), sep);
}

int Visualize(const APAuthInfo& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Text(b, indent, sep, "[uin]", r.uin, sizeof r.uin));
    // The stored password is never read; "***" is always printed in its place.
    AP_TRY(VdrPrintString(b, indent, sep, "[passwd]", "***"));
    AP_TRY(Text(b, indent, sep, "[vcode]", r.vcode, sizeof r.vcode));
    AP_TRY(Signed(b, indent, sep, "[xarg_size]", r.xarg_size));
    // Unlike the secret fields, xarg bytes are printed in clear, limited by xarg_size and the
    // array's room.
    return ByteArray(b, indent, sep, "[xarg]", r.xarg, r.xarg_size, sizeof r.xarg);
}

int Visualize(const APEncMsg& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Signed(b, indent, sep, "[size]", r.size));
    return ByteArray(b, indent, sep, "[data]", r.data, r.size, sizeof r.data);
}

int Visualize(const APMsg& r, int64_t selector, VdrWriteBuffer* b, int indent, char sep) {
    const int deeper = Deeper(indent);
    switch (selector) {
        case AP_MSG_PLAIN:
            AP_TRY(Name(b, indent, sep, "[msg]"));
            return Visualize(r.msg, b, deeper, sep);
        case AP_MSG_ENCRYPTED:
            AP_TRY(Name(b, indent, sep, "[enc_msg]"));
            return Visualize(r.enc_msg, b, deeper, sep);
        default:
            return 0;
    }
}

int Visualize(const APClientMsg& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Unsigned32(b, indent, sep, "[client_id]", r.client_id));
    AP_TRY(Signed(b, indent, sep, "[enc_flag]", r.enc_flag));
    AP_TRY(Name(b, indent, sep, "[body]"));
    // enc_flag chooses between the plain message and the encrypted one.
    return Visualize(r.body, r.enc_flag, b, Deeper(indent), sep);
}

int Visualize(const APQueryUinRqst& r, VdrWriteBuffer* b, int indent, char sep) {
    return Unsigned32(b, indent, sep, "[uid]", r.uid);
}

int Visualize(const APQueryUinResp& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Unsigned32(b, indent, sep, "[uid]", r.uid));
    AP_TRY(Signed(b, indent, sep, "[error_code]", r.error_code));
    return Text(b, indent, sep, "[uin]", r.uin, sizeof r.uin);
}

int Visualize(const APTicketVerifyRqst& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Unsigned32(b, indent, sep, "[app_code]", r.app_code));
    AP_TRY(Unsigned32(b, indent, sep, "[svrid]", r.svrid));
    AP_TRY(Unsigned32(b, indent, sep, "[cookie]", r.cookie));
    AP_TRY(Unsigned32(b, indent, sep, "[client_ip]", r.client_ip));
    AP_TRY(Signed(b, indent, sep, "[t_size]", r.t_size));
    return SecretArray(b, indent, sep, "[ticket]", r.t_size, sizeof r.ticket);
}

int Visualize(const APTicket& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Unsigned32(b, indent, sep, "[app_code]", r.app_code));
    AP_TRY(Signed(b, indent, sep, "[auth_type]", r.auth_type));
    AP_TRY(Unsigned32(b, indent, sep, "[uid]", r.uid));
    AP_TRY(Unsigned32(b, indent, sep, "[timestamp]", r.timestamp));
    AP_TRY(Unsigned32(b, indent, sep, "[client_ip]", r.client_ip));
    // The key has no length field, so its full size is shown and its bytes are not.
    AP_TRY(SecretArray(b, indent, sep, "[key]", sizeof r.key, sizeof r.key));
    AP_TRY(Text(b, indent, sep, "[oas_uin]", r.oas_uin, sizeof r.oas_uin));
    AP_TRY(Signed(b, indent, sep, "[oas_data_size]", r.oas_data_size));
    // Opaque data the ticket carries for the account platform: part of the ticket.
    return SecretArray(b, indent, sep, "[oas_data]", r.oas_data_size, sizeof r.oas_data);
}

int Visualize(const APTicketVerifyResp& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Signed(b, indent, sep, "[error_code]", r.error_code));
    AP_TRY(Unsigned32(b, indent, sep, "[cookie]", r.cookie));
    AP_TRY(Name(b, indent, sep, "[ticket]"));
    return Visualize(r.ticket, b, Deeper(indent), sep);
}

int Visualize(const APPing& r, VdrWriteBuffer* b, int indent, char sep) {
    return Unsigned32(b, indent, sep, "[cookie]", r.cookie);
}

int Visualize(const APPingAck& r, VdrWriteBuffer* b, int indent, char sep) {
    return Unsigned32(b, indent, sep, "[cookie]", r.cookie);
}

int Visualize(const APSvrPkgBody& r, int64_t selector, VdrWriteBuffer* b, int indent, char sep) {
    const int deeper = Deeper(indent);
    switch (selector) {
        case AP_SVR_CMD_QUERY_UIN_RQST:
            AP_TRY(Name(b, indent, sep, "[query_uin_rqst]"));
            return Visualize(r.query_uin_rqst, b, deeper, sep);
        case AP_SVR_CMD_QUERY_UIN_RESP:
            AP_TRY(Name(b, indent, sep, "[query_uin_resp]"));
            return Visualize(r.query_uin_resp, b, deeper, sep);
        case AP_SVR_CMD_TICKET_VERIFY_RQST:
            AP_TRY(Name(b, indent, sep, "[ticket_verify_rqst]"));
            return Visualize(r.ticket_verify_rqst, b, deeper, sep);
        case AP_SVR_CMD_TICKET_VERIFY_RESP:
            AP_TRY(Name(b, indent, sep, "[ticket_verify_resp]"));
            return Visualize(r.ticket_verify_resp, b, deeper, sep);
        case AP_SVR_CMD_PING:
            AP_TRY(Name(b, indent, sep, "[ping]"));
            return Visualize(r.ping, b, deeper, sep);
        case AP_SVR_CMD_PING_ACK:
            AP_TRY(Name(b, indent, sep, "[ping_ack]"));
            return Visualize(r.ping_ack, b, deeper, sep);
        default:
            return 0;
    }
}

int Visualize(const APSvrPkg& r, VdrWriteBuffer* b, int indent, char sep) {
    AP_TRY(Name(b, indent, sep, "[head]"));
    AP_TRY(Visualize(r.head, b, Deeper(indent), sep));
    AP_TRY(Name(b, indent, sep, "[body]"));
    // As with APPkg, the head's cmd picks which body member is printed.
    return Visualize(r.body, r.head.cmd, b, Deeper(indent), sep);
}

namespace detail {

const char* PrintCut(Printer print, const void* record, char* text, size_t size, size_t* length,
                     int indent, char separator) {
    // length is zeroed first, so callers also see 0 on the early return below.
    if (length != nullptr) *length = 0;
    // With no room, the result is a literal empty string and not text.
    if (text == nullptr || size == 0) return "";
    // The printers leave out a part that does not fit whole: print into room enough for the
    // whole text, then keep what the caller's buffer holds. The text holds no secrets.
    std::string whole(4096, '\0');
    for (;;) {
        VdrWriteBuffer buffer{whole.data(), 0, static_cast<uint32_t>(whole.size()), 0};
        // Only kVdrCppNoSpace causes a retry. Any other result, including a different nonzero
        // code, keeps whatever was printed up to position.
        if (print(record, &buffer, indent, separator) != kVdrCppNoSpace) {
            whole.resize(buffer.position);
            break;
        }
        // Growth runs 4096, 8192, and so on up to 1 << 24 (16,777,216). At that size a further
        // lack of space keeps the partial text.
        if (whole.size() >= (1u << 24)) {  // no record prints this long
            whole.resize(buffer.position);
            break;
        }
        // assign, rather than resize, clears the buffer, and the next attempt reprints the record
        // from the start.
        whole.assign(whole.size() * 2, '\0');
    }
    // One byte is kept for the terminator: 10 printed characters with size 8 copy 7, set text[7]
    // to zero and report a length of 7.
    const size_t n = whole.size() < size - 1 ? whole.size() : size - 1;
    std::memcpy(text, whole.data(), n);
    text[n] = '\0';
    if (length != nullptr) *length = n;
    return text;
}

}  // namespace detail

#undef AP_TRY

}  // namespace account
