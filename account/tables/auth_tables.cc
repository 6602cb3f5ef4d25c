/*
 * Builds the "ap" metadata library: numeric macros for commands, flags and size limits, then the
 * struct and union metas of the client family and the ticket-service family. Each union picks its
 * member by an id macro read from a selector field, head.cmd or enc_flag. The package metas give
 * the body head.msgsize as its size info, so the runtime writes the body length there. Byte arrays
 * take their count from a sibling field named by Refer and are bounded by a macro. The packed
 * member order fixes the network offsets the wire code uses for strings and for cmd.
 */
#include "auth_tables.h"

namespace account::tables {
namespace {

using vdr::builder::Entry;
using vdr::builder::LibTable;
using vdr::builder::Macro;
using vdr::builder::Meta;

// Every record is byte-packed and exists only at version 1.
Meta Struct(const char* name) {
    return Meta::Struct(name).Version(1, 1).Packed();
}
Meta Union(const char* name) {
    return Meta::Union(name).Version(1, 1).Packed();
}
Entry U8(const char* name) {
    return Entry(name, "tinyuint");
}
Entry U16(const char* name) {
    return Entry(name, "smalluint");
}
Entry I32(const char* name) {
    return Entry(name, "int");
}
Entry U32(const char* name) {
    return Entry(name, "uint");
}
// A byte array whose length is the member |refer|, at most |limit| bytes.
Entry Bytes(const char* name, const char* limit, const char* refer) {
    return Entry(name, "byte").Count(limit).Refer(refer);
}
// Strings go out behind a u32 length that counts the terminating zero.
Entry Text(const char* name, const char* size) {
    return Entry(name, "string").Size(size).SizeInfo("uint");
}

}  // namespace

// The two command families both number from 1 because they select within separate unions. Each
// family runs without gaps up to its last id, 5 and 6, which is what the wire code's range test on
// cmd assumes.
LibTable Ap() {
    LibTable t;
    t.name = "ap";
    t.version = 1;
    t.macros = {
        Macro{"AP_VERSION", 1, ""},
        Macro{"AUTH_CMD_SYNC", 1, ""},
        Macro{"AUTH_CMD_SYNC_ACK", 2, ""},
        Macro{"AUTH_CMD_AUTH", 3, ""},
        Macro{"AP_CMD_RESULT", 4, ""},
        Macro{"AP_CMD_RESULT_ACK", 5, ""},
        Macro{"AP_SVR_CMD_QUERY_UIN_RQST", 1, ""},
        Macro{"AP_SVR_CMD_QUERY_UIN_RESP", 2, ""},
        Macro{"AP_SVR_CMD_TICKET_VERIFY_RQST", 3, ""},
        Macro{"AP_SVR_CMD_TICKET_VERIFY_RESP", 4, ""},
        Macro{"AP_SVR_CMD_PING", 5, ""},
        Macro{"AP_SVR_CMD_PING_ACK", 6, ""},
        Macro{"AP_MSG_PLAIN", 0, ""},
        Macro{"AP_MSG_ENCRYPTED", 1, ""},
        Macro{"AP_DH_PRIME_SIZE", 64, ""},
        Macro{"AP_MAX_SYNC_DATA_SIZE", 128, ""},
        Macro{"AP_MAX_DH_PUBLIC_SIZE", 64, ""},
        Macro{"AP_SIGN_SIZE", 128, ""},
        Macro{"AP_MAX_AUTH_DATA_SIZE", 1000, ""},
        Macro{"AP_MAX_ERROR_MSG_SIZE", 256, ""},
        Macro{"AP_MAX_TICKET_SIZE", 1024, ""},
        Macro{"AP_MAX_UIN_SIZE", 128, ""},
        Macro{"AP_MAX_PASSWD_SIZE", 256, ""},
        Macro{"AP_MAX_VCODE_SIZE", 8, ""},
        Macro{"AP_MAX_XARG_SIZE", 1024, ""},
        Macro{"AP_MAX_ENC_MSG_SIZE", 1458, ""},
        Macro{"AP_TICKET_KEY_SIZE", 16, ""},
        Macro{"AP_MAX_OAS_DATA_SIZE", 768, ""},
    };

    // 2 + 2 + 4 + 2 bytes on the wire. msgsize comes first, where the wire code rewrites it, and
    // cmd is at offset 8, where the wire code reads it.
    t.metas.push_back(Struct("APPkgHead").Entries({
        U16("msgsize"),
        U16("version").Default("AP_VERSION"),
        U32("seqno"),
        U16("cmd"),
    }));

    // Client family.
    t.metas.push_back(Struct("APSync").Entries({
        U16("size"),
        Entry("p", "byte").Count("AP_DH_PRIME_SIZE"),
        U16("auth_type"),
        U32("app_code"),
        Bytes("data", "AP_MAX_SYNC_DATA_SIZE", "size"),
    }));
    // B takes its count from the one-byte B_size and data from d_size; sign is always AP_SIGN_SIZE
    // bytes.
    t.metas.push_back(Struct("APSyncAck").Entries({
        U16("status"),
        I32("svrid"),
        U16("d_size"),
        U8("B_size"),
        Bytes("B", "AP_MAX_DH_PUBLIC_SIZE", "B_size"),
        Bytes("data", "AP_MAX_SYNC_DATA_SIZE", "d_size"),
        Entry("sign", "byte").Count("AP_SIGN_SIZE"),
    }));
    t.metas.push_back(Struct("APAuth").Entries({
        U16("size"),
        Bytes("data", "AP_MAX_AUTH_DATA_SIZE", "size"),
    }));
    // error_msg follows two 4-byte ints, so it starts 8 bytes into the body.
    t.metas.push_back(Struct("APResult").Entries({
        I32("error_code"),
        I32("oas_error_code"),
        Text("error_msg", "AP_MAX_ERROR_MSG_SIZE"),
        U32("uid"),
        U32("timestamp"),
        U16("t_size"),
        Bytes("ticket", "AP_MAX_TICKET_SIZE", "t_size"),
    }));
    t.metas.push_back(Struct("APResultAck").Entries({I32("reserved")}));
    // Each member's Id is the cmd value that selects it.
    t.metas.push_back(Union("APPkgBody").Entries({
        Entry("sync", "APSync").Id("AUTH_CMD_SYNC"),
        Entry("sync_ack", "APSyncAck").Id("AUTH_CMD_SYNC_ACK"),
        Entry("auth", "APAuth").Id("AUTH_CMD_AUTH"),
        Entry("result", "APResult").Id("AP_CMD_RESULT"),
        Entry("result_ack", "APResultAck").Id("AP_CMD_RESULT_ACK"),
    }));
    // The body is chosen by head.cmd, and its packed length is recorded in head.msgsize.
    t.metas.push_back(Struct("APPkg").Entries({
        Entry("head", "APPkgHead"),
        Entry("body", "APPkgBody").Select("head.cmd").SizeInfo("head.msgsize"),
    }));
    // The three strings come first and in a row, which the wire code relies on when it checks them
    // from offset 0.
    t.metas.push_back(Struct("APAuthInfo").Entries({
        Text("uin", "AP_MAX_UIN_SIZE"),
        Text("passwd", "AP_MAX_PASSWD_SIZE"),
        Text("vcode", "AP_MAX_VCODE_SIZE"),
        U16("xarg_size"),
        Bytes("xarg", "AP_MAX_XARG_SIZE", "xarg_size"),
    }));
    t.metas.push_back(Struct("APEncMsg").Entries({
        U16("size"),
        Bytes("data", "AP_MAX_ENC_MSG_SIZE", "size"),
    }));
    t.metas.push_back(Union("APMsg").Entries({
        Entry("msg", "APPkg").Id("AP_MSG_PLAIN"),
        Entry("enc_msg", "APEncMsg").Id("AP_MSG_ENCRYPTED"),
    }));
    // client_id (4) and enc_flag (1) make up the 5-byte prefix before the selected body.
    t.metas.push_back(Struct("APClientMsg").Entries({
        U32("client_id"),
        U8("enc_flag"),
        Entry("body", "APMsg").Select("enc_flag"),
    }));

    // Ticket-service family.
    t.metas.push_back(Struct("APQueryUinRqst").Entries({U32("uid")}));
    // uin follows two 4-byte fields, at body offset 8.
    t.metas.push_back(Struct("APQueryUinResp").Entries({
        U32("uid"),
        I32("error_code"),
        Text("uin", "AP_MAX_UIN_SIZE"),
    }));
    t.metas.push_back(Struct("APTicketVerifyRqst").Entries({
        U32("app_code"),
        U32("svrid"),
        U32("cookie"),
        U32("client_ip"),
        U16("t_size"),
        Bytes("ticket", "AP_MAX_TICKET_SIZE", "t_size"),
    }));
    // 34 bytes of fixed members come before oas_uin.
    t.metas.push_back(Struct("APTicket").Entries({
        U32("app_code"),
        U16("auth_type"),
        U32("uid"),
        U32("timestamp"),
        U32("client_ip"),
        Entry("key", "byte").Count("AP_TICKET_KEY_SIZE"),
        Text("oas_uin", "AP_MAX_UIN_SIZE"),
        U16("oas_data_size"),
        Bytes("oas_data", "AP_MAX_OAS_DATA_SIZE", "oas_data_size"),
    }));
    // The nested ticket starts after 8 bytes, so its oas_uin lies 42 bytes into the body.
    t.metas.push_back(Struct("APTicketVerifyResp").Entries({
        I32("error_code"),
        U32("cookie"),
        Entry("ticket", "APTicket"),
    }));
    t.metas.push_back(Struct("APPing").Entries({U32("cookie")}));
    t.metas.push_back(Struct("APPingAck").Entries({U32("cookie")}));
    t.metas.push_back(Union("APSvrPkgBody").Entries({
        Entry("query_uin_rqst", "APQueryUinRqst").Id("AP_SVR_CMD_QUERY_UIN_RQST"),
        Entry("query_uin_resp", "APQueryUinResp").Id("AP_SVR_CMD_QUERY_UIN_RESP"),
        Entry("ticket_verify_rqst", "APTicketVerifyRqst").Id("AP_SVR_CMD_TICKET_VERIFY_RQST"),
        Entry("ticket_verify_resp", "APTicketVerifyResp").Id("AP_SVR_CMD_TICKET_VERIFY_RESP"),
        Entry("ping", "APPing").Id("AP_SVR_CMD_PING"),
        Entry("ping_ack", "APPingAck").Id("AP_SVR_CMD_PING_ACK"),
    }));
    // Framed like APPkg, but its cmd selects from the server union.
    t.metas.push_back(Struct("APSvrPkg").Entries({
        Entry("head", "APPkgHead"),
        Entry("body", "APSvrPkgBody").Select("head.cmd").SizeInfo("head.msgsize"),
    }));
    return t;
}

}  // namespace account::tables
