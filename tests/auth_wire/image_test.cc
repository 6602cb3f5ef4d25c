// The embedded image: sound, made from the table, and describing exactly the host
// records of auth_records.h.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "account/auth_images.h"
#include "account/auth_records.h"
#include "auth_tables.h"
#include "vdr/builder/builder.h"
#include "vdr/validate.h"

namespace {

TEST(AuthImage, PassesTheValidatorWithItsChecksum) {
    const account::ApImageBytes image = account::ApImage();
    // Zero-initialized so that, if validation fails, the message below prints defined fault,
    // offset and text fields.
    VdrValidateReport report{};
    // The checksum flag makes the image's stored checksum part of what must hold, beyond its
    // structure.
    EXPECT_EQ(VdrValidateMetaLib(image.data, image.size, kVdrValidateChecksum, &report), 0)
        << VdrImageFaultName(report.fault) << " at " << report.offset << " (" << report.what
        << ")";
    const VdrMetaLib* lib = account::ApLib();
    EXPECT_STREQ(VdrGetLibName(lib), "ap");
    EXPECT_EQ(VdrGetLibVersion(lib), 1);
    // 21 is the number of records whose host sizes DescribesTheHostRecords checks, so the two
    // tests list the same set of metas.
    EXPECT_EQ(VdrGetMetaCount(lib), 21);
    // Only non-null is checked here; which meta each accessor returns is not compared against
    // anything.
    for (const VdrMeta* meta : {account::ApPkgMeta(), account::ApAuthInfoMeta(),
                                account::ApEncMsgMeta(), account::ApSvrPkgMeta(),
                                account::ApClientMsgMeta()}) {
        EXPECT_NE(meta, nullptr);
    }
}

// The embedded bytes must equal, byte for byte, what the builder makes from the table today. An
// edit to the table that is not carried into the embedded image fails here.
TEST(AuthImage, IsWhatTheBuilderMakesOfTheTable) {
    const account::ApImageBytes image = account::ApImage();
    const auto built = vdr::builder::Build(account::tables::Ap());
    // Both sides become byte vectors, so gtest compares their whole contents and can print where
    // they differ.
    EXPECT_EQ(std::vector<uint8_t>(image.data, image.data + image.size), built.image());
}

// Each macro named in the image must resolve to the value of the constant of the same name, and
// the image must hold exactly these 28 macros.
TEST(AuthImage, MacrosMatchTheConstants) {
    const struct {
        const char* name;
        int32_t value;
    } cases[] = {
        {"AP_VERSION", AP_VERSION},
        {"AUTH_CMD_SYNC", AUTH_CMD_SYNC},
        {"AUTH_CMD_SYNC_ACK", AUTH_CMD_SYNC_ACK},
        {"AUTH_CMD_AUTH", AUTH_CMD_AUTH},
        {"AP_CMD_RESULT", AP_CMD_RESULT},
        {"AP_CMD_RESULT_ACK", AP_CMD_RESULT_ACK},
        {"AP_SVR_CMD_QUERY_UIN_RQST", AP_SVR_CMD_QUERY_UIN_RQST},
        {"AP_SVR_CMD_QUERY_UIN_RESP", AP_SVR_CMD_QUERY_UIN_RESP},
        {"AP_SVR_CMD_TICKET_VERIFY_RQST", AP_SVR_CMD_TICKET_VERIFY_RQST},
        {"AP_SVR_CMD_TICKET_VERIFY_RESP", AP_SVR_CMD_TICKET_VERIFY_RESP},
        {"AP_SVR_CMD_PING", AP_SVR_CMD_PING},
        {"AP_SVR_CMD_PING_ACK", AP_SVR_CMD_PING_ACK},
        {"AP_MSG_PLAIN", AP_MSG_PLAIN},
        {"AP_MSG_ENCRYPTED", AP_MSG_ENCRYPTED},
        {"AP_DH_PRIME_SIZE", AP_DH_PRIME_SIZE},
        {"AP_MAX_SYNC_DATA_SIZE", AP_MAX_SYNC_DATA_SIZE},
        {"AP_MAX_DH_PUBLIC_SIZE", AP_MAX_DH_PUBLIC_SIZE},
        {"AP_SIGN_SIZE", AP_SIGN_SIZE},
        {"AP_MAX_AUTH_DATA_SIZE", AP_MAX_AUTH_DATA_SIZE},
        {"AP_MAX_ERROR_MSG_SIZE", AP_MAX_ERROR_MSG_SIZE},
        {"AP_MAX_TICKET_SIZE", AP_MAX_TICKET_SIZE},
        {"AP_MAX_UIN_SIZE", AP_MAX_UIN_SIZE},
        {"AP_MAX_PASSWD_SIZE", AP_MAX_PASSWD_SIZE},
        {"AP_MAX_VCODE_SIZE", AP_MAX_VCODE_SIZE},
        {"AP_MAX_XARG_SIZE", AP_MAX_XARG_SIZE},
        {"AP_MAX_ENC_MSG_SIZE", AP_MAX_ENC_MSG_SIZE},
        {"AP_TICKET_KEY_SIZE", AP_TICKET_KEY_SIZE},
        {"AP_MAX_OAS_DATA_SIZE", AP_MAX_OAS_DATA_SIZE},
    };
    // The count check catches a macro that the image gains but this list lacks, which the per-name
    // loop alone would miss.
    EXPECT_EQ(VdrGetMacroCount(account::ApLib()), static_cast<int32_t>(std::size(cases)));
    for (const auto& c : cases) {
        // -1 makes an output the lookup never wrote show up as a mismatch, unless the constant
        // itself is -1.
        int32_t value = -1;
        // The name is streamed with each expectation, so a failure says which macro disagreed.
        EXPECT_EQ(VdrGetMacroValueByName(&value, account::ApLib(), c.name), 0) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

// The builder's view of each host struct must match what the compiler lays out for auth_records.h,
// padding included. Sizes are checked for all 21 records, and offsets for the members named below.
TEST(AuthImage, DescribesTheHostRecords) {
    const auto built = vdr::builder::Build(account::tables::Ap());
    const struct {
        const char* meta;
        size_t size;
    } sizes[] = {
        {"APPkgHead", sizeof(APPkgHead)},
        {"APSync", sizeof(APSync)},
        {"APSyncAck", sizeof(APSyncAck)},
        {"APAuth", sizeof(APAuth)},
        {"APResult", sizeof(APResult)},
        {"APResultAck", sizeof(APResultAck)},
        {"APPkgBody", sizeof(APPkgBody)},
        {"APPkg", sizeof(APPkg)},
        {"APAuthInfo", sizeof(APAuthInfo)},
        {"APEncMsg", sizeof(APEncMsg)},
        {"APMsg", sizeof(APMsg)},
        {"APClientMsg", sizeof(APClientMsg)},
        {"APQueryUinRqst", sizeof(APQueryUinRqst)},
        {"APQueryUinResp", sizeof(APQueryUinResp)},
        {"APTicketVerifyRqst", sizeof(APTicketVerifyRqst)},
        {"APTicket", sizeof(APTicket)},
        {"APTicketVerifyResp", sizeof(APTicketVerifyResp)},
        {"APPing", sizeof(APPing)},
        {"APPingAck", sizeof(APPingAck)},
        {"APSvrPkgBody", sizeof(APSvrPkgBody)},
        {"APSvrPkg", sizeof(APSvrPkg)},
    };
    for (const auto& c : sizes) {
        // host_size is the builder's computed size of the struct as the host holds it, compared
        // with sizeof.
        EXPECT_EQ(built.layout(c.meta).host_size, c.size) << c.meta;
    }
    // Paths are dotted member chains, so "head.msgsize" in APPkg resolves through the nested head
    // record to the offset offsetof gives for the same chain.
    const struct {
        const char* meta;
        const char* path;
        size_t offset;
    } offsets[] = {
        {"APPkg", "head.msgsize", offsetof(APPkg, head.msgsize)},
        {"APPkg", "head.version", offsetof(APPkg, head.version)},
        {"APPkg", "head.seqno", offsetof(APPkg, head.seqno)},
        {"APPkg", "head.cmd", offsetof(APPkg, head.cmd)},
        {"APPkg", "body", offsetof(APPkg, body)},
        {"APSync", "p", offsetof(APSync, p)},
        {"APSync", "auth_type", offsetof(APSync, auth_type)},
        {"APSync", "app_code", offsetof(APSync, app_code)},
        {"APSync", "data", offsetof(APSync, data)},
        {"APSyncAck", "svrid", offsetof(APSyncAck, svrid)},
        {"APSyncAck", "d_size", offsetof(APSyncAck, d_size)},
        {"APSyncAck", "B_size", offsetof(APSyncAck, B_size)},
        {"APSyncAck", "B", offsetof(APSyncAck, B)},
        {"APSyncAck", "data", offsetof(APSyncAck, data)},
        {"APSyncAck", "sign", offsetof(APSyncAck, sign)},
        {"APAuth", "data", offsetof(APAuth, data)},
        {"APResult", "error_msg", offsetof(APResult, error_msg)},
        {"APResult", "uid", offsetof(APResult, uid)},
        {"APResult", "timestamp", offsetof(APResult, timestamp)},
        {"APResult", "t_size", offsetof(APResult, t_size)},
        {"APResult", "ticket", offsetof(APResult, ticket)},
        {"APAuthInfo", "passwd", offsetof(APAuthInfo, passwd)},
        {"APAuthInfo", "vcode", offsetof(APAuthInfo, vcode)},
        {"APAuthInfo", "xarg_size", offsetof(APAuthInfo, xarg_size)},
        {"APAuthInfo", "xarg", offsetof(APAuthInfo, xarg)},
        {"APEncMsg", "data", offsetof(APEncMsg, data)},
        {"APClientMsg", "enc_flag", offsetof(APClientMsg, enc_flag)},
        {"APClientMsg", "body", offsetof(APClientMsg, body)},
        {"APQueryUinResp", "uin", offsetof(APQueryUinResp, uin)},
        {"APTicketVerifyRqst", "t_size", offsetof(APTicketVerifyRqst, t_size)},
        {"APTicketVerifyRqst", "ticket", offsetof(APTicketVerifyRqst, ticket)},
        {"APTicket", "key", offsetof(APTicket, key)},
        {"APTicket", "oas_uin", offsetof(APTicket, oas_uin)},
        {"APTicket", "oas_data_size", offsetof(APTicket, oas_data_size)},
        {"APTicket", "oas_data", offsetof(APTicket, oas_data)},
        {"APTicketVerifyResp", "ticket", offsetof(APTicketVerifyResp, ticket)},
        {"APSvrPkg", "body", offsetof(APSvrPkg, body)},
    };
    for (const auto& c : offsets) {
        EXPECT_EQ(built.HostOffset(c.meta, c.path), c.offset) << c.meta << "." << c.path;
    }
}

}  // namespace
