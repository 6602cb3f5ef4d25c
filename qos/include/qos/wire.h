// The quality-of-service packages on the wire: framing, pack and unpack.
//
// One package per UDP datagram. A package is its head and one body member chosen
// by Head.Cmd, in the network form the runtime produces (vdr/pack.h): big-endian
// numbers, counted strings, counted arrays, HeadLen and BodyLen written by pack.
//
// Receiving ("qos_cs"): the head is read first at the current version to learn
// ProtoVer; the whole package is then read at ProtoVer (0 or above the current
// version means the current one; below 10 is refused). Beyond what the runtime
// checks (every count, string length, stored length and version), a datagram is
// refused when its magic is not the protocol's, when bytes follow the package or
// when HeadLen + BodyLen is not its size.
// ("qos_ss" reads at version 10 when the head is 8 bytes long, else at the
// current version.)
//
// Results: 0 on success, else a runtime code (vdr/errors.h) or one of the codes
// below. Output records are cleared before they are filled, and left cleared on
// failure. No shared state; safe on any thread.
#pragma once

#include <cstdint>

#include "qos/records.h"
#include "vdr/errors.h"

namespace qos {

// The version every package is sent at, and the oldest one read.
inline constexpr int32_t kProtoVersion = 11;
inline constexpr int32_t kBaseVersion = 10;
// Packed head lengths: the client head, and the connd/server head at version 10.
inline constexpr uint32_t kCsHeadLength = 16;
inline constexpr uint32_t kSsHeadLengthV10 = 8;
// The buffer every client package is packed into and received into: the host size
// of the largest package. A package whose network form is longer is not sent.
inline constexpr uint32_t kCsPackageBuffer = sizeof(QOSCSPkg);  // 20156
inline constexpr uint32_t kSsPackageBuffer = sizeof(QOSSSPkg);  // 20408

// A datagram whose Magic is not the protocol's.
inline constexpr int32_t kQosErrBadMagic = VdrCode(0x82020001u);
// Bytes left in the datagram after the package.
inline constexpr int32_t kQosErrTrailingData = VdrCode(0x82020002u);
// A package of another command than the one asked for.
inline constexpr int32_t kQosErrUnexpectedCmd = VdrCode(0x82020003u);

// Short English text of a code of this file or of the runtime, for logs.
const char* WireErrorText(int code);

// ---------------------------------------------------------------------------
// Whole packages

// Packs |pkg| as it stands (head fields included) at |version| (0 = current) into
// |out| (|capacity| bytes); *length = bytes written. HeadLen and BodyLen are
// written into the network form only; |pkg| is not changed.
int PackCs(const QOSCSPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length,
           int32_t version = 0);
int PackSs(const QOSSSPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length,
           int32_t version = 0);

// Reads one datagram into |pkg| by the receiving rules above. *version (may be
// null) receives the version the package was read at.
int UnpackCs(const uint8_t* data, uint32_t length, QOSCSPkg* pkg, int32_t* version = nullptr);
int UnpackSs(const uint8_t* data, uint32_t length, QOSSSPkg* pkg, int32_t* version = nullptr);

// ---------------------------------------------------------------------------
// Client <-> connd messages. Encoders set Magic 0x7572, Cmd, ProtoVer (the version
// packed at: |version|, or 11 for 0) and Seq, and pack the body given. Decoders
// read a datagram by UnpackCs, refuse another Cmd with kQosErrUnexpectedCmd, and
// hand out the head and the body.

int EncodeSpdTstReq(uint32_t seq, const QOSSpdTstReq& body, uint8_t* out, uint32_t capacity,
                    uint32_t* length, int32_t version = 0);
int EncodeSpdTstRes(uint32_t seq, const QOSSpdTstRes& body, uint8_t* out, uint32_t capacity,
                    uint32_t* length, int32_t version = 0);
int EncodeGetReq(uint32_t seq, const QOSGetReq& body, uint8_t* out, uint32_t capacity,
                 uint32_t* length, int32_t version = 0);
int EncodeGetRes(uint32_t seq, const QOSGetRes& body, uint8_t* out, uint32_t capacity,
                 uint32_t* length, int32_t version = 0);
int EncodeRep(uint32_t seq, const QOSRep& body, uint8_t* out, uint32_t capacity, uint32_t* length,
              int32_t version = 0);

int DecodeSpdTstReq(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSSpdTstReq* body);
int DecodeSpdTstRes(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSSpdTstRes* body);
int DecodeGetReq(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSGetReq* body);
int DecodeGetRes(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSGetRes* body);
int DecodeRep(const uint8_t* data, uint32_t length, QOSCSPkgHead* head, QOSRep* body);

// ---------------------------------------------------------------------------
// Connd <-> QoS server messages. Encoders set Magic 0x7573 and Cmd, carry the
// connd's opaque message |echo| (|echo_length| bytes, at most 256; sent from
// version 11) and pack at |version| (0 = current). Decoders as above; the echo is
// in head->Buff (head->Len bytes).

int EncodeSsGetReq(const QOSSSGetReq& body, const void* echo, uint32_t echo_length, uint8_t* out,
                   uint32_t capacity, uint32_t* length, int32_t version = 0);
int EncodeSsGetRes(const QOSSSGetRes& body, const void* echo, uint32_t echo_length, uint8_t* out,
                   uint32_t capacity, uint32_t* length, int32_t version = 0);
int EncodeSsRep(const QOSSSRep& body, const void* echo, uint32_t echo_length, uint8_t* out,
                uint32_t capacity, uint32_t* length, int32_t version = 0);

int DecodeSsGetReq(const uint8_t* data, uint32_t length, QOSSSPkgHead* head, QOSSSGetReq* body);
int DecodeSsGetRes(const uint8_t* data, uint32_t length, QOSSSPkgHead* head, QOSSSGetRes* body);
int DecodeSsRep(const uint8_t* data, uint32_t length, QOSSSPkgHead* head, QOSSSRep* body);

}  // namespace qos
