#include "account/auth_wire.h"

#include <cstring>

#include "account/auth_images.h"
#include "plat/wipe.h"
#include "vdr/error_text.h"
#include "vdr/pack.h"
#include "vdr/pack_plan.h"

namespace account {
namespace {

uint16_t BigEndian16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
// Only the low 16 bits of value are written, so callers bound it to 0xFFFF first: FixMsgSize
// checks it, and EncodeEncFrame caps it at AP_MAX_ENC_MSG_SIZE.
void PutBigEndian16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

int Pack(const vdr::PackPlan& plan, const void* record, uint32_t record_size, uint8_t* out,
         uint32_t capacity, uint32_t* length) {
    // *length is zeroed before anything else, so every failure, including a bad argument, reports
    // 0 bytes packed.
    if (length != nullptr) *length = 0;
    if (plan.meta() == nullptr || out == nullptr || length == nullptr) return kVdrErrBadArgument;
    // These metas have no version fields: pack only reads the record.
    VdrData host{const_cast<void*>(record), record_size};
    VdrData net{out, capacity};
    // net.size goes in as the capacity and comes back as the number of bytes written, which
    // becomes *length.
    const int rc = plan.Hton(&net, &host, AP_VERSION);
    if (rc == kVdrOk) *length = net.size;
    return rc;
}

// Unpacks exactly |length| bytes into the cleared |record|.
int Unpack(const vdr::PackPlan& plan, void* record, uint32_t record_size, const uint8_t* data,
           uint32_t length) {
    // The wipe comes before the argument checks, so the record is cleared on every return path.
    plat::Wipe(record, record_size);
    if (plan.meta() == nullptr || data == nullptr) return kVdrErrBadArgument;
    VdrData host{record, record_size};
    VdrData net{const_cast<uint8_t*>(data), length};
    int rc = plan.Ntoh(&host, &net, AP_VERSION);
    // After Ntoh, net.size holds the bytes consumed. For example, if length is 20 and the plan
    // reads 18 bytes, the two unread bytes give kApErrTrailingData.
    if (rc == kVdrOk && net.size != length) rc = kApErrTrailingData;
    // Any failure, including trailing data, wipes the fields Ntoh had already filled.
    if (rc != kVdrOk) plat::Wipe(record, record_size);
    return rc;
}

// A body whose cmd names no member is left out, and the runtime then writes no
// length for it: msgsize would carry whatever the record held. It is set to what
// follows the head, which for every other body is what the runtime wrote.
int FixMsgSize(uint8_t* head, uint32_t package_length, uint32_t* length) {
    // package_length counts the head plus the body, while msgsize counts only the body. A body
    // over 0xFFFF bytes cannot be stated in the u16. On failure *length is set to 0 although out
    // already holds the packed bytes.
    if (package_length < kApHeadLength || package_length - kApHeadLength > 0xFFFFu) {
        *length = 0;
        return kVdrErrNetBufferShort;
    }
    // msgsize is the first member of APPkgHead, so it sits at byte 0 of the package.
    PutBigEndian16(head, package_length - kApHeadLength);
    return kVdrOk;
}

// msgsize must frame the package exactly: the runtime does not hold a body it does
// not know to its stored length.
int CheckPackageLength(const uint8_t* data, uint32_t length) {
    if (length < kApHeadLength) return kVdrErrNetBufferShort;
    // The subtractions below cannot wrap because length is at least kApHeadLength here. For
    // example, with msgsize 20, a body part of 15 bytes is short and one of 25 bytes has trailing
    // data.
    const uint32_t body = BigEndian16(data);
    if (length - kApHeadLength < body) return kVdrErrNetBufferShort;
    if (length - kApHeadLength > body) return kApErrTrailingData;
    return kVdrOk;
}

// A body no cmd names is not read (the runtime reads nothing for it); its bytes,
// which msgsize covers, are passed over.
uint32_t TakenOf(const uint8_t* package, uint32_t length, uint16_t last_cmd) {
    // cmd sits at offset 8, after msgsize (2), version (2) and seqno (4). length is at least
    // kApHeadLength because CheckPackageLength has passed. The range test holds because the union
    // ids run from 1 to last_cmd with no gaps. An unknown cmd such as 9 hands Unpack only the
    // head, so its trailing check does not trip on the unread body.
    const uint16_t cmd = BigEndian16(package + 8);
    return cmd >= 1 && cmd <= last_cmd ? length : kApHeadLength;
}

// Output records are cleared with a wipe: what they held may be a password digest, keys or
// a ticket.
template <typename Record>
void Clear(Record* record) {
    plat::Wipe(record, sizeof *record);
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The runtime takes a string whose stated length runs past a zero byte inside it and reads it
// short. The protocol refuses it: the length must be the text's length + 1. Checked on data
// the runtime has already read whole, string by string from |*at| (the u32 length prefix);
// *at moves past the string.
bool StringSizeMatches(const uint8_t* data, uint32_t length, uint32_t* at) {
    // The prefix needs 4 bytes past *at; an *at already beyond the data fails.
    if (*at > length || length - *at < 4) return false;
    const uint32_t size = BigEndian32(data + *at);
    // A size of 0 leaves no room for the terminator. length - *at - 4 cannot wrap after the check
    // above.
    if (size == 0 || size > length - *at - 4) return false;
    const uint8_t* text = data + *at + 4;
    *at += 4 + size;
    // Only the first size - 1 bytes are searched, so the last byte may be the terminator. For
    // example, "hello\0" with size 6 passes, but "abc\0\0\0" with size 6 finds a zero at byte 3
    // and fails. *at has already moved on, and callers chain with && so they stop at the first
    // failure.
    return std::memchr(text, 0, size - 1) == nullptr;
}

// Network offsets of the strings (see the tables: only fixed-size members come before
// them, or other strings).
constexpr uint32_t kResultErrorMsg = 8;       // APResult: error_code, oas_error_code
// Offsets count from the start of the body, just after the head.
constexpr uint32_t kQueryUinRespUin = 8;      // APQueryUinResp: uid, error_code
// The 34 is APTicket's app_code 4 + auth_type 2 + uid 4 + timestamp 4 + client_ip 4 + key 16; the
// 8 before it is error_code and cookie.
constexpr uint32_t kVerifyRespOasUin = 8 + 34;  // APTicketVerifyResp: error_code, cookie,
                                                // then APTicket's fixed members

bool AuthInfoStringsMatch(const uint8_t* data, uint32_t length) {
    // APAuthInfo has no head and opens with its three strings, so each check starts where the
    // previous one ended, beginning at offset 0.
    uint32_t at = 0;  // uin, passwd, vcode in a row
    return StringSizeMatches(data, length, &at) && StringSizeMatches(data, length, &at) &&
           StringSizeMatches(data, length, &at);
}

// An unpacked APPkg at |data|.
bool PkgStringsMatch(const APPkg& pkg, const uint8_t* data, uint32_t length) {
    // APResult is the only client-family body with a string, so any other cmd passes.
    if (pkg.head.cmd != AP_CMD_RESULT) return true;
    uint32_t at = kApHeadLength + kResultErrorMsg;
    return StringSizeMatches(data, length, &at);
}

// The offsets are taken from the package start, so at begins past the head. The other server
// bodies have no string members.
bool SvrPkgStringsMatch(const APSvrPkg& pkg, const uint8_t* data, uint32_t length) {
    uint32_t at = kApHeadLength;
    if (pkg.head.cmd == AP_SVR_CMD_QUERY_UIN_RESP) {
        at += kQueryUinRespUin;
    } else if (pkg.head.cmd == AP_SVR_CMD_TICKET_VERIFY_RESP) {
        at += kVerifyRespOasUin;
    } else {
        return true;
    }
    return StringSizeMatches(data, length, &at);
}

// data must hold kApSyncWordLength bytes; every caller checks the length first.
bool HasSyncWord(const uint8_t* data) {
    return std::memcmp(data, kApSyncWord, kApSyncWordLength) == 0;
}

// Copies body into the union member chosen by the template argument. msgsize and version are set
// later by PackPkg. framed selects a sync-word frame or a bare package. pkg is wiped because it
// holds a copy of the body.
template <typename Body, Body APPkgBody::*member>
int EncodeMessage(uint16_t cmd, uint32_t seqno, const Body& body, bool framed, uint8_t* out,
                  uint32_t capacity, uint32_t* length) {
    APPkg pkg;
    pkg.head.cmd = cmd;
    pkg.head.seqno = seqno;
    pkg.body.*member = body;
    const int rc = framed ? EncodePlainFrame(pkg, out, capacity, length)
                          : PackPkg(pkg, out, capacity, length);
    Clear(&pkg);
    return rc;
}

template <typename Body, Body APPkgBody::*member>
int DecodeMessage(uint16_t cmd, bool framed, const uint8_t* data, uint32_t length,
                  APPkgHead* head, Body* body) {
    if (head == nullptr || body == nullptr) return kVdrErrBadArgument;
    Clear(head);
    Clear(body);
    APPkg pkg;
    int rc = framed ? DecodePlainFrame(data, length, &pkg) : UnpackPkg(data, length, &pkg);
    // A well-formed package of another command is refused, and head and body stay cleared.
    if (rc == kVdrOk && pkg.head.cmd != cmd) rc = kApErrUnexpectedCmd;
    if (rc == kVdrOk) {
        *head = pkg.head;
        *body = pkg.body.*member;
    }
    Clear(&pkg);
    return rc;
}

}  // namespace

// Protocol-specific codes get their own text; every other code falls through to the runtime's
// text.
const char* ApWireErrorText(int code) {
    switch (code) {
        case kApErrBadVersion:
            return "package version is not 1";
        case kApErrBadSyncWord:
            return "frame does not start with HNNW";
        case kApErrTrailingData:
            return "bytes follow the package";
        case kApErrUnexpectedCmd:
            return "package of another command";
        case kApErrBadPadding:
            return "bad padding of a decrypted message";
        case kApErrFrameTooLong:
            return "frame longer than its buffer";
        case kApErrStringSizeMismatch:
            return "string length is not its text length + 1";
        default:
            return VdrErrorString(code);
    }
}

// ---------------------------------------------------------------------------
// Packages and records

int PackPkg(const APPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length) {
    // Working on a copy forces the version without touching the caller's package. The copy is
    // wiped because it may carry a ticket.
    APPkg copy = pkg;
    copy.head.version = static_cast<uint16_t>(AP_VERSION);
    int rc = Pack(vdr::ProgramPlan<ApPkgMeta>(), &copy, sizeof copy, out, capacity, length);
    Clear(&copy);
    // Overwrites the msgsize the plan wrote; a cmd with no member would otherwise leave the
    // record's stale value.
    if (rc == kVdrOk) rc = FixMsgSize(out, *length, length);
    return rc;
}

int UnpackPkg(const uint8_t* data, uint32_t length, APPkg* pkg) {
    if (pkg == nullptr) return kVdrErrBadArgument;
    Clear(pkg);
    if (data == nullptr) return kVdrErrBadArgument;
    // The version sits in bytes 2–3 and is checked first. Input shorter than 4 bytes goes on to
    // CheckPackageLength, which reports it as short.
    if (length >= 4 && BigEndian16(data + 2) != AP_VERSION) return kApErrBadVersion;
    int rc = CheckPackageLength(data, length);
    if (rc != kVdrOk) return rc;
    rc = Unpack(vdr::ProgramPlan<ApPkgMeta>(), pkg, sizeof *pkg, data,
                TakenOf(data, length, static_cast<uint16_t>(AP_CMD_RESULT_ACK)));
    // The string check reads the original bytes across the full length, using offsets that hold
    // once Unpack has succeeded.
    if (rc == kVdrOk && !PkgStringsMatch(*pkg, data, length)) {
        Clear(pkg);
        rc = kApErrStringSizeMismatch;
    }
    return rc;
}

int PackAuthInfo(const APAuthInfo& info, uint8_t* out, uint32_t capacity, uint32_t* length) {
    APAuthInfo copy = info;
    // The last byte of each array is forced to zero on the copy, so the packer always finds a
    // terminator inside the array.
    copy.uin[sizeof copy.uin - 1] = '\0';
    copy.passwd[sizeof copy.passwd - 1] = '\0';
    copy.vcode[sizeof copy.vcode - 1] = '\0';
    const int rc =
        Pack(vdr::ProgramPlan<ApAuthInfoMeta>(), &copy, sizeof copy, out, capacity, length);
    Clear(&copy);
    return rc;
}

int UnpackAuthInfo(const uint8_t* data, uint32_t length, APAuthInfo* info) {
    if (info == nullptr) return kVdrErrBadArgument;
    // Unpack wipes info itself, including when data is null. Because APAuthInfo has no head, every
    // byte of length must be consumed.
    int rc = Unpack(vdr::ProgramPlan<ApAuthInfoMeta>(), info, sizeof *info, data, length);
    if (rc == kVdrOk && !AuthInfoStringsMatch(data, length)) {
        Clear(info);
        rc = kApErrStringSizeMismatch;
    }
    return rc;
}

int PackSvrPkg(const APSvrPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length) {
    int rc = Pack(vdr::ProgramPlan<ApSvrPkgMeta>(), &pkg, sizeof pkg, out, capacity, length);
    // Same msgsize repair as PackPkg; the body ids are those of the server union, 1 to
    // AP_SVR_CMD_PING_ACK.
    if (rc == kVdrOk) rc = FixMsgSize(out, *length, length);
    return rc;
}

int UnpackSvrPkg(const uint8_t* data, uint32_t length, APSvrPkg* pkg) {
    if (pkg == nullptr) return kVdrErrBadArgument;
    Clear(pkg);
    if (data == nullptr) return kVdrErrBadArgument;
    int rc = CheckPackageLength(data, length);
    if (rc != kVdrOk) return rc;
    rc = Unpack(vdr::ProgramPlan<ApSvrPkgMeta>(), pkg, sizeof *pkg, data,
                TakenOf(data, length, static_cast<uint16_t>(AP_SVR_CMD_PING_ACK)));
    if (rc == kVdrOk && !SvrPkgStringsMatch(*pkg, data, length)) {
        Clear(pkg);
        rc = kApErrStringSizeMismatch;
    }
    return rc;
}

// client_id (4) and enc_flag (1) come before the body.
constexpr uint32_t kClientMsgPrefix = 5;

int PackClientMsg(const APClientMsg& msg, uint8_t* out, uint32_t capacity, uint32_t* length) {
    APClientMsg copy = msg;
    const bool plain = copy.enc_flag == AP_MSG_PLAIN;
    // Only a plain body carries an APPkgHead, so the version is forced only when enc_flag is
    // plain.
    if (plain) copy.body.msg.head.version = static_cast<uint16_t>(AP_VERSION);
    int rc = Pack(vdr::ProgramPlan<ApClientMsgMeta>(), &copy, sizeof copy, out, capacity, length);
    Clear(&copy);
    if (rc == kVdrOk && plain) {
        // The package begins after the 5-byte prefix. Its msgsize is fixed in place, and a failure
        // reports nothing packed.
        uint32_t package = *length - kClientMsgPrefix;
        rc = FixMsgSize(out + kClientMsgPrefix, package, &package);
        if (rc != kVdrOk) *length = 0;
    }
    return rc;
}

int UnpackClientMsg(const uint8_t* data, uint32_t length, APClientMsg* msg) {
    if (msg == nullptr) return kVdrErrBadArgument;
    Clear(msg);
    if (data == nullptr) return kVdrErrBadArgument;
    uint32_t taken = length;
    // data[4] is enc_flag. For a plain message with at least one byte after the prefix, the
    // embedded package gets the same version, framing and taken-length checks as UnpackPkg. Any
    // other flag hands the whole length to Unpack.
    if (length > kClientMsgPrefix && data[4] == AP_MSG_PLAIN) {
        const uint8_t* package = data + kClientMsgPrefix;
        const uint32_t rest = length - kClientMsgPrefix;
        if (rest >= 4 && BigEndian16(package + 2) != AP_VERSION) return kApErrBadVersion;
        const int rc = CheckPackageLength(package, rest);
        if (rc != kVdrOk) return rc;
        taken = kClientMsgPrefix +
                TakenOf(package, rest, static_cast<uint16_t>(AP_CMD_RESULT_ACK));
    }
    int rc = Unpack(vdr::ProgramPlan<ApClientMsgMeta>(), msg, sizeof *msg, data, taken);
    // The test uses the unpacked enc_flag, which for a plain message is the same byte tested
    // above.
    if (rc == kVdrOk && msg->enc_flag == AP_MSG_PLAIN &&
        !PkgStringsMatch(msg->body.msg, data + kClientMsgPrefix, length - kClientMsgPrefix)) {
        Clear(msg);
        rc = kApErrStringSizeMismatch;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Frames

int EncodePlainFrame(const APPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length) {
    if (length != nullptr) *length = 0;
    if (out == nullptr || length == nullptr) return kVdrErrBadArgument;
    // The sync word is written only if it fits. On a later pack failure *length stays 0, although
    // out already holds partial bytes.
    if (capacity < kApSyncWordLength) return kVdrErrNetBufferShort;
    std::memcpy(out, kApSyncWord, kApSyncWordLength);
    uint32_t packed = 0;
    const int rc = PackPkg(pkg, out + kApSyncWordLength, capacity - kApSyncWordLength, &packed);
    if (rc == kVdrOk) *length = kApSyncWordLength + packed;
    return rc;
}

// Reads only the frame head, so a reader can learn the body length before the rest arrives. The
// whole frame is kApSyncWordLength + kApHeadLength + body bytes, which DecodePlainFrame then
// requires exactly.
int ReadPlainFrameHead(const uint8_t* data, uint32_t length, uint32_t* body_length) {
    if (body_length != nullptr) *body_length = 0;
    if (data == nullptr || body_length == nullptr) return kVdrErrBadArgument;
    if (length < kApPlainFrameHeadLength) return kVdrErrNetBufferShort;
    if (!HasSyncWord(data)) return kApErrBadSyncWord;
    const uint8_t* head = data + kApSyncWordLength;
    if (BigEndian16(head + 2) != AP_VERSION) return kApErrBadVersion;
    const uint32_t body = BigEndian16(head);
    // Bounds the body so the head plus body never exceed kApMaxPlainPackage.
    if (body > kApMaxPlainPackage - kApHeadLength) return kApErrFrameTooLong;
    *body_length = body;
    return kVdrOk;
}

int DecodePlainFrame(const uint8_t* data, uint32_t length, APPkg* pkg) {
    if (pkg == nullptr) return kVdrErrBadArgument;
    Clear(pkg);
    if (data == nullptr) return kVdrErrBadArgument;
    if (length < kApSyncWordLength) return kVdrErrNetBufferShort;
    if (!HasSyncWord(data)) return kApErrBadSyncWord;
    // UnpackPkg requires the remainder to be exactly one package, so bytes after it are refused.
    return UnpackPkg(data + kApSyncWordLength, length - kApSyncWordLength, pkg);
}

int EncodeEncFrame(const uint8_t* cipher, uint32_t cipher_length, uint8_t* out, uint32_t capacity,
                   uint32_t* length) {
    if (length != nullptr) *length = 0;
    // A null cipher is accepted only when cipher_length is 0, which produces a frame with no
    // ciphertext.
    if (out == nullptr || length == nullptr || (cipher == nullptr && cipher_length != 0)) {
        return kVdrErrBadArgument;
    }
    if (cipher_length > static_cast<uint32_t>(AP_MAX_ENC_MSG_SIZE)) return kVdrErrBadRefer;
    const uint32_t total = kApEncFrameHeadLength + cipher_length;
    if (capacity < total) return kVdrErrNetBufferShort;
    std::memcpy(out, kApSyncWord, kApSyncWordLength);
    // The u16 length follows the sync word, and the ciphertext starts at kApEncFrameHeadLength.
    PutBigEndian16(out + kApSyncWordLength, cipher_length);
    if (cipher_length != 0) std::memcpy(out + kApEncFrameHeadLength, cipher, cipher_length);
    *length = total;
    return kVdrOk;
}

int ReadEncFrameHead(const uint8_t* data, uint32_t length, uint32_t* cipher_length) {
    if (cipher_length != nullptr) *cipher_length = 0;
    if (data == nullptr || cipher_length == nullptr) return kVdrErrBadArgument;
    if (length < kApEncFrameHeadLength) return kVdrErrNetBufferShort;
    if (!HasSyncWord(data)) return kApErrBadSyncWord;
    const uint32_t size = BigEndian16(data + kApSyncWordLength);
    // A stated size over AP_MAX_ENC_MSG_SIZE (1458 in the table) is refused before any ciphertext
    // is read.
    if (size > static_cast<uint32_t>(AP_MAX_ENC_MSG_SIZE)) return kApErrFrameTooLong;
    *cipher_length = size;
    return kVdrOk;
}

int DecodeEncFrame(const uint8_t* data, uint32_t length, APEncMsg* msg) {
    if (msg == nullptr) return kVdrErrBadArgument;
    Clear(msg);
    if (data == nullptr) return kVdrErrBadArgument;
    if (length < kApSyncWordLength) return kVdrErrNetBufferShort;
    if (!HasSyncWord(data)) return kApErrBadSyncWord;
    // APEncMsg is a u16 size followed by that many bytes, and Unpack requires the rest of the
    // frame to be exactly that.
    return Unpack(vdr::ProgramPlan<ApEncMsgMeta>(), msg, sizeof *msg, data + kApSyncWordLength,
                  length - kApSyncWordLength);
}

int PadForCipher(const uint8_t* plain, uint32_t plain_length, uint8_t* out, uint32_t capacity,
                 uint32_t* length) {
    if (length != nullptr) *length = 0;
    // An empty plaintext has no last block to pad; no package is empty.
    if (plain == nullptr || out == nullptr || length == nullptr || plain_length == 0 ||
        plain_length > 0xFFFFu) {
        return kVdrErrBadArgument;
    }
    // rest is the length of the last block, from 1 to kApCipherBlock; a full last block counts as
    // a whole block.
    const uint32_t rest = plain_length % kApCipherBlock == 0 ? kApCipherBlock
                                                              : plain_length % kApCipherBlock;
    const uint32_t whole = plain_length - rest;
    // The output is the whole blocks, the last block zero-filled, and one more tail block. With
    // 16-byte blocks, 20 bytes give rest 4, whole 16 and total 48, with out[32] = 12. 32 bytes
    // give rest 16 and total 48, with out[32] = 0.
    const uint32_t total = whole + 2 * kApCipherBlock;
    if (capacity < total) return kVdrErrNetBufferShort;
    // memmove allows out to overlap plain, so the padding can be done in place.
    std::memmove(out, plain, plain_length);
    std::memset(out + plain_length, 0, total - plain_length);
    out[whole + kApCipherBlock] = static_cast<uint8_t>(kApCipherBlock - rest);
    *length = total;
    return kVdrOk;
}

int UnpadAfterCipher(const uint8_t* decrypted, uint32_t length, uint32_t* plain_length) {
    if (plain_length != nullptr) *plain_length = 0;
    if (decrypted == nullptr || plain_length == nullptr) return kVdrErrBadArgument;
    // A padded message is at least two blocks and a whole number of blocks.
    if (length < 2 * kApCipherBlock || length % kApCipherBlock != 0) return kApErrBadPadding;
    // The fill count comes from the peer: above 15 it would reach before the tail.
    const uint32_t fill = decrypted[length - kApCipherBlock];
    if (fill >= kApCipherBlock) return kApErrBadPadding;
    *plain_length = length - kApCipherBlock - fill;
    return kVdrOk;
}

// ---------------------------------------------------------------------------
// Client-family messages

int EncodeSync(uint32_t seqno, const APSync& body, uint8_t* out, uint32_t capacity,
               uint32_t* length) {
    // Sync and sync-ack go out framed behind the sync word.
    return EncodeMessage<APSync, &APPkgBody::sync>(AUTH_CMD_SYNC, seqno, body, true, out,
                                                   capacity, length);
}
int EncodeSyncAck(uint32_t seqno, const APSyncAck& body, uint8_t* out, uint32_t capacity,
                  uint32_t* length) {
    return EncodeMessage<APSyncAck, &APPkgBody::sync_ack>(AUTH_CMD_SYNC_ACK, seqno, body, true,
                                                          out, capacity, length);
}
int EncodeAuth(uint32_t seqno, const APAuth& body, uint8_t* out, uint32_t capacity,
               uint32_t* length) {
    // Auth, result and result-ack go out as bare packages with no sync word.
    return EncodeMessage<APAuth, &APPkgBody::auth>(AUTH_CMD_AUTH, seqno, body, false, out,
                                                   capacity, length);
}
int EncodeResult(uint32_t seqno, const APResult& body, uint8_t* out, uint32_t capacity,
                 uint32_t* length) {
    return EncodeMessage<APResult, &APPkgBody::result>(AP_CMD_RESULT, seqno, body, false, out,
                                                       capacity, length);
}
int EncodeResultAck(uint32_t seqno, const APResultAck& body, uint8_t* out, uint32_t capacity,
                    uint32_t* length) {
    return EncodeMessage<APResultAck, &APPkgBody::result_ack>(AP_CMD_RESULT_ACK, seqno, body,
                                                              false, out, capacity, length);
}

// The sync decoders expect a frame that starts with the sync word.
int DecodeSync(const uint8_t* frame, uint32_t length, APPkgHead* head, APSync* body) {
    return DecodeMessage<APSync, &APPkgBody::sync>(AUTH_CMD_SYNC, true, frame, length, head,
                                                   body);
}
int DecodeSyncAck(const uint8_t* frame, uint32_t length, APPkgHead* head, APSyncAck* body) {
    return DecodeMessage<APSyncAck, &APPkgBody::sync_ack>(AUTH_CMD_SYNC_ACK, true, frame, length,
                                                          head, body);
}
// The auth, result and result-ack decoders expect a bare package, and the package must match
// exactly.
int DecodeAuth(const uint8_t* package, uint32_t length, APPkgHead* head, APAuth* body) {
    return DecodeMessage<APAuth, &APPkgBody::auth>(AUTH_CMD_AUTH, false, package, length, head,
                                                   body);
}
int DecodeResult(const uint8_t* package, uint32_t length, APPkgHead* head, APResult* body) {
    return DecodeMessage<APResult, &APPkgBody::result>(AP_CMD_RESULT, false, package, length,
                                                       head, body);
}
int DecodeResultAck(const uint8_t* package, uint32_t length, APPkgHead* head, APResultAck* body) {
    return DecodeMessage<APResultAck, &APPkgBody::result_ack>(AP_CMD_RESULT_ACK, false, package,
                                                              length, head, body);
}

}  // namespace account
