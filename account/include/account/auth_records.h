// Host records of the authentication protocol and the macros of its image ("ap").
//
// Members keep the order, names and widths of the image's metas. Construction sets
// every field to zero and a head's version to 1 (AP_VERSION); a union constructs the
// member its zero selector names, if any. Every record is byte-packed and trivially
// copyable: the image describes exactly these layouts (checked by the tests against
// the table the image is made from). Counted arrays hold their limit; the
// count member says how many bytes are in use. Strings are NUL-terminated texts in
// fixed buffers.
//
// Secrets travel in these records (APAuthInfo.passwd, APSyncAck.data, the tickets,
// APTicket.key): never log them; the printing forms (auth_print.h) leave them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

// ---------------------------------------------------------------------------
// Macros of "ap"

inline constexpr int32_t AP_VERSION = 1;
inline constexpr int32_t AUTH_CMD_SYNC = 1;
inline constexpr int32_t AUTH_CMD_SYNC_ACK = 2;
inline constexpr int32_t AUTH_CMD_AUTH = 3;
inline constexpr int32_t AP_CMD_RESULT = 4;
inline constexpr int32_t AP_CMD_RESULT_ACK = 5;
inline constexpr int32_t AP_SVR_CMD_QUERY_UIN_RQST = 1;
inline constexpr int32_t AP_SVR_CMD_QUERY_UIN_RESP = 2;
inline constexpr int32_t AP_SVR_CMD_TICKET_VERIFY_RQST = 3;
inline constexpr int32_t AP_SVR_CMD_TICKET_VERIFY_RESP = 4;
inline constexpr int32_t AP_SVR_CMD_PING = 5;
inline constexpr int32_t AP_SVR_CMD_PING_ACK = 6;
inline constexpr int32_t AP_MSG_PLAIN = 0;
inline constexpr int32_t AP_MSG_ENCRYPTED = 1;
inline constexpr int32_t AP_DH_PRIME_SIZE = 64;
inline constexpr int32_t AP_MAX_SYNC_DATA_SIZE = 128;
inline constexpr int32_t AP_MAX_DH_PUBLIC_SIZE = 64;
inline constexpr int32_t AP_SIGN_SIZE = 128;
inline constexpr int32_t AP_MAX_AUTH_DATA_SIZE = 1000;
inline constexpr int32_t AP_MAX_ERROR_MSG_SIZE = 256;
inline constexpr int32_t AP_MAX_TICKET_SIZE = 1024;
inline constexpr int32_t AP_MAX_UIN_SIZE = 128;
inline constexpr int32_t AP_MAX_PASSWD_SIZE = 256;
inline constexpr int32_t AP_MAX_VCODE_SIZE = 8;
inline constexpr int32_t AP_MAX_XARG_SIZE = 1024;
// An encrypted package never exceeds the 1460 bytes its frame buffer holds behind
// "HNNW", 2 of them for the length.
inline constexpr int32_t AP_MAX_ENC_MSG_SIZE = 1458;
inline constexpr int32_t AP_TICKET_KEY_SIZE = 16;
inline constexpr int32_t AP_MAX_OAS_DATA_SIZE = 768;

#pragma pack(push, 1)

struct APPkgHead {
    uint16_t msgsize = 0;  // written by pack: packed length of the body
    uint16_t version = static_cast<uint16_t>(AP_VERSION);
    uint32_t seqno = 0;
    uint16_t cmd = 0;  // selects the body member
};

// ---------------------------------------------------------------------------
// Client family

struct APSync {
    uint16_t size = 0;  // bytes of data in use
    uint8_t p[AP_DH_PRIME_SIZE] = {};
    uint16_t auth_type = 0;
    uint32_t app_code = 0;
    uint8_t data[AP_MAX_SYNC_DATA_SIZE] = {};
};

struct APSyncAck {
    uint16_t status = 0;
    int32_t svrid = 0;
    uint16_t d_size = 0;  // bytes of data in use
    uint8_t B_size = 0;   // bytes of B in use
    uint8_t B[AP_MAX_DH_PUBLIC_SIZE] = {};
    uint8_t data[AP_MAX_SYNC_DATA_SIZE] = {};
    uint8_t sign[AP_SIGN_SIZE] = {};
};

struct APAuth {
    uint16_t size = 0;  // bytes of data in use
    uint8_t data[AP_MAX_AUTH_DATA_SIZE] = {};
};

struct APResult {
    int32_t error_code = 0;
    int32_t oas_error_code = 0;
    char error_msg[AP_MAX_ERROR_MSG_SIZE] = {};
    uint32_t uid = 0;
    uint32_t timestamp = 0;
    uint16_t t_size = 0;  // bytes of ticket in use
    uint8_t ticket[AP_MAX_TICKET_SIZE] = {};
};

struct APResultAck {
    int32_t reserved = 0;
};

union APPkgBody {
    APSync sync;
    APSyncAck sync_ack;
    APAuth auth;
    APResult result;
    APResultAck result_ack;
    // All zero: cmd 0 names no member.
    APPkgBody() : result() {}
};

struct APPkg {
    APPkgHead head;
    APPkgBody body;
};

struct APAuthInfo {
    char uin[AP_MAX_UIN_SIZE] = {};
    char passwd[AP_MAX_PASSWD_SIZE] = {};
    char vcode[AP_MAX_VCODE_SIZE] = {};
    uint16_t xarg_size = 0;  // bytes of xarg in use
    uint8_t xarg[AP_MAX_XARG_SIZE] = {};
};

struct APEncMsg {
    uint16_t size = 0;  // bytes of data in use
    uint8_t data[AP_MAX_ENC_MSG_SIZE] = {};
};

union APMsg {
    APPkg msg;
    APEncMsg enc_msg;
    // All zero, then the member of selector 0 (AP_MSG_PLAIN) constructed.
    APMsg() : enc_msg() { ::new (static_cast<void*>(&msg)) APPkg(); }
};

struct APClientMsg {
    uint32_t client_id = 0;
    uint8_t enc_flag = 0;  // AP_MSG_PLAIN or AP_MSG_ENCRYPTED
    APMsg body;
};

// ---------------------------------------------------------------------------
// Ticket-service family

struct APQueryUinRqst {
    uint32_t uid = 0;
};

struct APQueryUinResp {
    uint32_t uid = 0;
    int32_t error_code = 0;
    char uin[AP_MAX_UIN_SIZE] = {};
};

struct APTicketVerifyRqst {
    uint32_t app_code = 0;
    uint32_t svrid = 0;
    uint32_t cookie = 0;
    uint32_t client_ip = 0;
    uint16_t t_size = 0;  // bytes of ticket in use
    uint8_t ticket[AP_MAX_TICKET_SIZE] = {};
};

struct APTicket {
    uint32_t app_code = 0;
    uint16_t auth_type = 0;
    uint32_t uid = 0;
    uint32_t timestamp = 0;
    uint32_t client_ip = 0;
    uint8_t key[AP_TICKET_KEY_SIZE] = {};
    char oas_uin[AP_MAX_UIN_SIZE] = {};
    uint16_t oas_data_size = 0;  // bytes of oas_data in use
    uint8_t oas_data[AP_MAX_OAS_DATA_SIZE] = {};
};

struct APTicketVerifyResp {
    int32_t error_code = 0;
    uint32_t cookie = 0;
    APTicket ticket;
};

struct APPing {
    uint32_t cookie = 0;
};

struct APPingAck {
    uint32_t cookie = 0;
};

union APSvrPkgBody {
    APQueryUinRqst query_uin_rqst;
    APQueryUinResp query_uin_resp;
    APTicketVerifyRqst ticket_verify_rqst;
    APTicketVerifyResp ticket_verify_resp;
    APPing ping;
    APPingAck ping_ack;
    // All zero: cmd 0 names no member.
    APSvrPkgBody() : ticket_verify_rqst() {}
};

struct APSvrPkg {
    APPkgHead head;
    APSvrPkgBody body;
};

#pragma pack(pop)

static_assert(sizeof(APPkgHead) == 10);
static_assert(offsetof(APPkgHead, cmd) == 8);
static_assert(sizeof(APSync) == 200);
static_assert(offsetof(APSync, data) == 72);
static_assert(sizeof(APSyncAck) == 329);
static_assert(offsetof(APSyncAck, B) == 9);
static_assert(offsetof(APSyncAck, sign) == 201);
static_assert(sizeof(APAuth) == 1002);
static_assert(sizeof(APResult) == 1298);
static_assert(offsetof(APResult, uid) == 264);
static_assert(offsetof(APResult, ticket) == 274);
static_assert(sizeof(APResultAck) == 4);
static_assert(sizeof(APPkgBody) == 1298);
static_assert(sizeof(APPkg) == 1308);
static_assert(sizeof(APAuthInfo) == 1418);
static_assert(offsetof(APAuthInfo, xarg_size) == 392);
static_assert(sizeof(APEncMsg) == 1460);
static_assert(sizeof(APMsg) == 1460);
static_assert(sizeof(APClientMsg) == 1465);
static_assert(sizeof(APQueryUinRqst) == 4);
static_assert(sizeof(APQueryUinResp) == 136);
static_assert(sizeof(APTicketVerifyRqst) == 1042);
static_assert(sizeof(APTicket) == 932);
static_assert(offsetof(APTicket, oas_uin) == 34);
static_assert(sizeof(APTicketVerifyResp) == 940);
static_assert(sizeof(APPing) == 4);
static_assert(sizeof(APPingAck) == 4);
static_assert(sizeof(APSvrPkgBody) == 1042);
static_assert(sizeof(APSvrPkg) == 1052);
static_assert(std::is_trivially_copyable_v<APPkg> && std::is_trivially_copyable_v<APSvrPkg> &&
              std::is_trivially_copyable_v<APClientMsg> && std::is_trivially_copyable_v<APAuthInfo>);
