/*
 * Converts the cs and ss QoS packages between host records and datagrams, using the vdr runtime
 * and the metas from the embedded images. Encode* fill a heap package with a head and one body
 * union member, then call Pack*, which packs and rewrites BodyLen from the head length. Decode*
 * call Unpack*, which check the magic, choose a version, unpack, and require HeadLen plus BodyLen
 * to equal the datagram length; the command is then checked and the member copied out. Outputs are
 * cleared first, so a failure leaves lengths at 0 and records zeroed. WireErrorText names the
 * error codes added here.
 */
#include "qos/wire.h"

#include <cstring>
#include <memory>
#include <new>

#include "qos/images.h"
#include "vdr/error_text.h"
#include "vdr/pack.h"
#include "vdr/pack_plan.h"

namespace qos {
namespace {

// Packs a host record through |plan| into at most |capacity| bytes of |out|. On success, the net
// view's size after Hton is reported as the packed length. Because *length is zeroed before any
// check, a caller with a non-null |length| sees 0 on every failure.
int Pack(const vdr::PackPlan& plan, const void* record, uint32_t record_size, uint8_t* out,
         uint32_t capacity, uint32_t* length, int32_t version) {
    if (length != nullptr) *length = 0;
    if (plan.meta() == nullptr || out == nullptr || length == nullptr) return kVdrErrBadArgument;
    // Pack writes into the host record only its version fields, and these metas
    // have none: the record is only read.
    VdrData host{const_cast<void*>(record), record_size};
    VdrData net{out, capacity};
    const int rc = plan.Hton(&net, &host, version);
    if (rc == kVdrOk) *length = net.size;
    return rc;
}

// Unpacks exactly |length| bytes into the cleared |record|.
int Unpack(const vdr::PackPlan& plan, void* record, uint32_t record_size, const uint8_t* data,
           uint32_t length, int32_t version) {
    // Clearing first leaves the record zero even when the meta check fails. The clear after
    // unpacking removes whatever a failed Ntoh had already written.
    std::memset(record, 0, record_size);
    if (plan.meta() == nullptr) return kVdrErrBadArgument;
    VdrData host{record, record_size};
    VdrData net{const_cast<uint8_t*>(data), length};
    int rc = plan.Ntoh(&host, &net, version);
    // After Ntoh, net.size holds the bytes consumed. Consuming fewer than |length|, for example 40
    // of 45, means bytes are left over and is reported as trailing data.
    if (rc == kVdrOk && net.size != length) rc = kQosErrTrailingData;
    if (rc != kVdrOk) std::memset(record, 0, record_size);
    return rc;
}

// Reads two bytes with the most significant first: {0x01, 0x02} gives 0x0102, which is 258.
uint16_t BigEndian16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// A body whose command names no member is left out, and the runtime then writes no
// length for it: BodyLen would carry whatever the record held. It is set here to
// what follows the head, which for every other body is what the runtime wrote.
int FrameBodyLength(uint8_t* out, uint32_t* length) {
    // HeadLen sits in bytes 2–3 and BodyLen in bytes 4–5 of the packed head. With a 40-byte
    // datagram and HeadLen 12, the body is 28 bytes, written as out[4]=0x00 and out[5]=0x1C. Fewer
    // than six bytes, a HeadLen beyond the datagram, or a body over 65535 bytes cannot be framed,
    // and the length is reset to 0.
    const uint32_t head = *length < 6 ? 0 : BigEndian16(out + 2);
    if (*length < 6 || head > *length || *length - head > 0xFFFFu) {
        *length = 0;
        return kVdrErrNetBufferShort;
    }
    out[4] = static_cast<uint8_t>((*length - head) >> 8);
    out[5] = static_cast<uint8_t>(*length - head);
    return kVdrOk;
}

// The head's lengths must frame the datagram exactly: the runtime does not hold an
// empty body to its stored length.
template <typename Pkg>
int CheckFraming(int rc, Pkg* pkg, uint32_t length) {
    // Framing is judged only after a successful unpack. The sum is taken in 32 bits so two 16-bit
    // lengths cannot wrap (0xFFFF + 0xFFFF is 131070).
    if (rc != kVdrOk) return rc;
    const uint32_t framed = uint32_t{pkg->Head.HeadLen} + pkg->Head.BodyLen;
    if (framed == length) return kVdrOk;
    // On a mismatch the package is cleared, as on the other failure paths. Take HeadLen 12 and
    // BodyLen 28: against 38 bytes this reports a short buffer, and against 45 bytes it reports
    // trailing data.
    std::memset(static_cast<void*>(pkg), 0, sizeof *pkg);
    return framed > length ? kVdrErrNetBufferShort : kQosErrTrailingData;
}

// The package records are large (about 20 KB); they live on the heap.
template <typename Pkg>
std::unique_ptr<Pkg> NewPackage() {
    // Pkg{} value-initialises the record, so unset fields start at zero. std::nothrow turns an
    // allocation failure into a null pointer, which callers report as kVdrErrHostBufferShort.
    return std::unique_ptr<Pkg>(new (std::nothrow) Pkg{});
}

// |member| points into the body union, so one template serves every cs command. It fills the head,
// copies |body| into that member, and hands the whole package to PackCs.
template <typename Body, Body QOSCSPkgBody::*member>
int EncodeCs(uint16_t cmd, uint32_t seq, const Body& body, uint8_t* out, uint32_t capacity,
             uint32_t* length, int32_t version) {
    if (length != nullptr) *length = 0;
    auto pkg = NewPackage<QOSCSPkg>();
    if (pkg == nullptr) return kVdrErrHostBufferShort;
    pkg->Head.Magic = static_cast<uint16_t>(QOS_CS_MAGIC);
    pkg->Head.Cmd = cmd;
    // The head tells the receiver the version to read at, so it is the one packed at.
    pkg->Head.ProtoVer = version == 0 || version > kProtoVersion ? kProtoVersion : version;
    pkg->Head.Seq = seq;
    pkg->Body.*member = body;
    return PackCs(*pkg, out, capacity, length, version);
}

template <typename Body, Body QOSCSPkgBody::*member>
int DecodeCs(uint16_t cmd, const uint8_t* data, uint32_t length, QOSCSPkgHead* head, Body* body) {
    // Both outputs are cleared before the package is allocated. Any later failure, including a
    // package of another command, therefore leaves them zero.
    if (head == nullptr || body == nullptr) return kVdrErrBadArgument;
    std::memset(head, 0, sizeof *head);
    std::memset(static_cast<void*>(body), 0, sizeof *body);
    auto pkg = NewPackage<QOSCSPkg>();
    if (pkg == nullptr) return kVdrErrHostBufferShort;
    const int rc = UnpackCs(data, length, pkg.get());
    if (rc != kVdrOk) return rc;
    // Cmd is compared only after a full unpack and framing check. A well-formed package of another
    // command therefore yields kQosErrUnexpectedCmd rather than a framing error.
    if (pkg->Head.Cmd != cmd) return kQosErrUnexpectedCmd;
    *head = pkg->Head;
    *body = pkg->Body.*member;
    return kVdrOk;
}

// Follows the same flow as EncodeCs. The ss head has no Seq or ProtoVer; instead it carries the
// caller's echo bytes in Buff, with their count in Len.
template <typename Body, Body QOSSSPkgBody::*member>
int EncodeSs(uint16_t cmd, const Body& body, const void* echo, uint32_t echo_length, uint8_t* out,
             uint32_t capacity, uint32_t* length, int32_t version) {
    if (length != nullptr) *length = 0;
    // Buff holds QOS_SS_MAX_BUF_LEN bytes, so a longer echo would overrun the memcpy below; it is
    // refused with the runtime's refer error. A zero length allows a null |echo|.
    if (echo_length > static_cast<uint32_t>(QOS_SS_MAX_BUF_LEN)) return kVdrErrBadRefer;
    if (echo_length != 0 && echo == nullptr) return kVdrErrBadArgument;
    auto pkg = NewPackage<QOSSSPkg>();
    if (pkg == nullptr) return kVdrErrHostBufferShort;
    pkg->Head.Magic = static_cast<uint16_t>(QOS_SS_MAGIC);
    pkg->Head.Cmd = cmd;
    pkg->Head.Len = static_cast<int32_t>(echo_length);
    if (echo_length != 0) std::memcpy(pkg->Head.Buff, echo, echo_length);
    pkg->Body.*member = body;
    return PackSs(*pkg, out, capacity, length, version);
}

template <typename Body, Body QOSSSPkgBody::*member>
int DecodeSs(uint16_t cmd, const uint8_t* data, uint32_t length, QOSSSPkgHead* head, Body* body) {
    if (head == nullptr || body == nullptr) return kVdrErrBadArgument;
    std::memset(head, 0, sizeof *head);
    std::memset(static_cast<void*>(body), 0, sizeof *body);
    auto pkg = NewPackage<QOSSSPkg>();
    if (pkg == nullptr) return kVdrErrHostBufferShort;
    const int rc = UnpackSs(data, length, pkg.get());
    if (rc != kVdrOk) return rc;
    if (pkg->Head.Cmd != cmd) return kQosErrUnexpectedCmd;
    *head = pkg->Head;
    *body = pkg->Body.*member;
    return kVdrOk;
}

}  // namespace

// Names the three codes this file adds. Any other code goes to the runtime's own text.
const char* WireErrorText(int code) {
    switch (code) {
        case kQosErrBadMagic:
            return "not a package of this protocol (magic)";
        case kQosErrTrailingData:
            return "bytes follow the package in the datagram";
        case kQosErrUnexpectedCmd:
            return "package of another command";
        default:
            return VdrErrorStringUtf8(code);
    }
}

// Packing runs first, then BodyLen is rewritten from the packed size. If framing fails, *length is
// 0 even though |out| already holds the packed bytes.
int PackCs(const QOSCSPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length,
           int32_t version) {
    const int rc =
        Pack(vdr::ProgramPlan<QosCsPkgMeta>(), &pkg, sizeof pkg, out, capacity, length, version);
    return rc == kVdrOk ? FrameBodyLength(out, length) : rc;
}

// Works the same way over the ss meta. The ss head also has HeadLen at bytes 2–3 and BodyLen at
// bytes 4–5, the positions FrameBodyLength writes.
int PackSs(const QOSSSPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length,
           int32_t version) {
    const int rc =
        Pack(vdr::ProgramPlan<QosSsPkgMeta>(), &pkg, sizeof pkg, out, capacity, length, version);
    return rc == kVdrOk ? FrameBodyLength(out, length) : rc;
}

int UnpackCs(const uint8_t* data, uint32_t length, QOSCSPkg* pkg, int32_t* version) {
    // *version stays 0 unless the whole package unpacks and frames exactly.
    if (version != nullptr) *version = 0;
    if (pkg == nullptr) return kVdrErrBadArgument;
    std::memset(static_cast<void*>(pkg), 0, sizeof *pkg);
    // Two bytes are enough to read Magic, so shorter input is reported as short before the magic
    // test.
    if (data == nullptr || length < 2) return kVdrErrNetBufferShort;
    // Another protocol's datagram is named as such, whatever its head holds.
    if (BigEndian16(data) != QOS_CS_MAGIC) return kQosErrBadMagic;

    // The head alone, at the current version, to learn the sender's version.
    QOSCSPkgHead head{};
    VdrData host{&head, sizeof head};
    VdrData net{const_cast<uint8_t*>(data), length};
    // Leftover bytes are not checked in this step, so the body that follows the head does not make
    // it fail.
    int rc = vdr::ProgramPlan<QosCsPkgHeadMeta>().Ntoh(&host, &net, 0);
    if (rc != kVdrOk) return rc;
    // Below the base version (negative values included) the runtime refuses.
    const int32_t at =
        head.ProtoVer == 0 || head.ProtoVer > kProtoVersion ? kProtoVersion : head.ProtoVer;
    // CheckFraming receives the Unpack result first. A runtime error is returned unchanged, and
    // framing is judged only on a clean unpack.
    rc = CheckFraming(
        Unpack(vdr::ProgramPlan<QosCsPkgMeta>(), pkg, sizeof *pkg, data, length, head.ProtoVer),
        pkg, length);
    if (rc == kVdrOk && version != nullptr) *version = at;
    return rc;
}

int UnpackSs(const uint8_t* data, uint32_t length, QOSSSPkg* pkg, int32_t* version) {
    if (version != nullptr) *version = 0;
    if (pkg == nullptr) return kVdrErrBadArgument;
    std::memset(static_cast<void*>(pkg), 0, sizeof *pkg);
    // Magic and HeadLen must be there before either is looked at.
    if (data == nullptr || length < 4) return kVdrErrNetBufferShort;
    if (BigEndian16(data) != QOS_SS_MAGIC) return kQosErrBadMagic;
    // The ss head gains Len and Buff at version 11, so HeadLen alone tells the versions apart. A
    // head of the version-10 length is read at kBaseVersion, and any other length at
    // kProtoVersion.
    const int32_t at = BigEndian16(data + 2) == kSsHeadLengthV10 ? kBaseVersion : kProtoVersion;
    const int rc = CheckFraming(
        Unpack(vdr::ProgramPlan<QosSsPkgMeta>(), pkg, sizeof *pkg, data, length, at), pkg, length);
    if (rc == kVdrOk && version != nullptr) *version = at;
    return rc;
}

// Each wrapper pairs a command macro with the union member the table gives that Id, for example
// QOS_SPDTST_REQ with TestReq. Packing relies on the pair agreeing, because the body is selected
// by Head.Cmd.
int EncodeSpdTstReq(uint32_t seq, const QOSSpdTstReq& body, uint8_t* out, uint32_t capacity,
                    uint32_t* length, int32_t version) {
    return EncodeCs<QOSSpdTstReq, &QOSCSPkgBody::TestReq>(QOS_SPDTST_REQ, seq, body, out, capacity,
                                                          length, version);
}
int EncodeSpdTstRes(uint32_t seq, const QOSSpdTstRes& body, uint8_t* out, uint32_t capacity,
                    uint32_t* length, int32_t version) {
    return EncodeCs<QOSSpdTstRes, &QOSCSPkgBody::TestRes>(QOS_SPDTST_RES, seq, body, out, capacity,
                                                          length, version);
}
int EncodeGetReq(uint32_t seq, const QOSGetReq& body, uint8_t* out, uint32_t capacity,
                 uint32_t* length, int32_t version) {
    return EncodeCs<QOSGetReq, &QOSCSPkgBody::QOSGetReq>(QOS_GET_REQ, seq, body, out, capacity,
                                                         length, version);
}
int EncodeGetRes(uint32_t seq, const QOSGetRes& body, uint8_t* out, uint32_t capacity,
                 uint32_t* length, int32_t version) {
    return EncodeCs<QOSGetRes, &QOSCSPkgBody::QOSGetRes>(QOS_GET_RES, seq, body, out, capacity,
                                                         length, version);
}
int EncodeRep(uint32_t seq, const QOSRep& body, uint8_t* out, uint32_t capacity, uint32_t* length,
              int32_t version) {
    return EncodeCs<QOSRep, &QOSCSPkgBody::QOSRep>(QOS_REP, seq, body, out, capacity, length,
                                                   version);
}

// A datagram of another command returns kQosErrUnexpectedCmd with |head| and |body| zeroed. A
// caller that does not know the command must use UnpackCs and read Head.Cmd.
int DecodeSpdTstReq(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSSpdTstReq* body) {
    return DecodeCs<QOSSpdTstReq, &QOSCSPkgBody::TestReq>(QOS_SPDTST_REQ, data, length, head, body);
}
int DecodeSpdTstRes(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSSpdTstRes* body) {
    return DecodeCs<QOSSpdTstRes, &QOSCSPkgBody::TestRes>(QOS_SPDTST_RES, data, length, head, body);
}
int DecodeGetReq(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSGetReq* body) {
    return DecodeCs<QOSGetReq, &QOSCSPkgBody::QOSGetReq>(QOS_GET_REQ, data, length, head, body);
}
int DecodeGetRes(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSGetRes* body) {
    return DecodeCs<QOSGetRes, &QOSCSPkgBody::QOSGetRes>(QOS_GET_RES, data, length, head, body);
}
int DecodeRep(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSRep* body) {
    return DecodeCs<QOSRep, &QOSCSPkgBody::QOSRep>(QOS_REP, data, length, head, body);
}

// The ss wrappers take echo bytes in place of a sequence number; pass a null echo with length 0 to
// send none.
int EncodeSsGetReq(const QOSSSGetReq& body, const void* echo, uint32_t echo_length, uint8_t* out,
                   uint32_t capacity, uint32_t* length, int32_t version) {
    return EncodeSs<QOSSSGetReq, &QOSSSPkgBody::QosGetReq>(QOS_SS_GET_REQ, body, echo, echo_length,
                                                           out, capacity, length, version);
}
int EncodeSsGetRes(const QOSSSGetRes& body, const void* echo, uint32_t echo_length, uint8_t* out,
                   uint32_t capacity, uint32_t* length, int32_t version) {
    return EncodeSs<QOSSSGetRes, &QOSSSPkgBody::QosGetRes>(QOS_SS_GET_RES, body, echo, echo_length,
                                                           out, capacity, length, version);
}
int EncodeSsRep(const QOSSSRep& body, const void* echo, uint32_t echo_length, uint8_t* out,
                uint32_t capacity, uint32_t* length, int32_t version) {
    return EncodeSs<QOSSSRep, &QOSSSPkgBody::QosRep>(QOS_SS_REP, body, echo, echo_length, out,
                                                     capacity, length, version);
}

// Uses the same pairing for the ss package. The |head| returned carries the echo in Buff, with its
// count in Len.
int DecodeSsGetReq(const uint8_t* data, uint32_t length, QOSSSPkgHead* head, QOSSSGetReq* body) {
    return DecodeSs<QOSSSGetReq, &QOSSSPkgBody::QosGetReq>(QOS_SS_GET_REQ, data, length, head,
                                                           body);
}
int DecodeSsGetRes(const uint8_t* data, uint32_t length, QOSSSPkgHead* head, QOSSSGetRes* body) {
    return DecodeSs<QOSSSGetRes, &QOSSSPkgBody::QosGetRes>(QOS_SS_GET_RES, data, length, head,
                                                           body);
}
int DecodeSsRep(const uint8_t* data, uint32_t length, QOSSSPkgHead* head, QOSSSRep* body) {
    return DecodeSs<QOSSSRep, &QOSSSPkgBody::QosRep>(QOS_SS_REP, data, length, head, body);
}

}  // namespace qos
