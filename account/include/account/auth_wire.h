// The authentication protocol on the wire: framing, pack and unpack.
//
// A package (APPkg) is its 10-byte head and the body member chosen by head.cmd, in
// the network form the runtime produces (vdr/pack.h): big-endian numbers, strings
// behind a u32 length that counts their NUL, arrays of exactly their count bytes.
// Pack writes head.msgsize (the body's packed length) and head.version (1); seqno
// and cmd go out as set. Unpack refuses a version other than 1, a msgsize that
// runs past the data or does not match the body, and a string whose length does not
// end at its text's terminator; a cmd outside 1-5 reads no body.
//
// Frames on the TCP connection start with "HNNW":
//   plain      "HNNW" + packed APPkg                (SYNC, SYNC_ACK)
//   encrypted  "HNNW" + u16 length + ciphertext     (AUTH, RESULT, RESULT_ACK)
// The ciphertext is AES-128-CBC (done by the session) of the package padded by
// PadForCipher; the receiver strips the padding with UnpadAfterCipher.
//
// Results: 0 on success, else a runtime code (vdr/errors.h) or one of the codes
// below. Output records are cleared before they are filled, and left cleared on
// failure. Nothing here logs; no shared state; safe on any thread.
#pragma once

#include <cstdint>

#include "account/auth_records.h"
#include "vdr/errors.h"

namespace account {

inline constexpr uint8_t kApSyncWord[4] = {'H', 'N', 'N', 'W'};
inline constexpr uint32_t kApSyncWordLength = 4;
inline constexpr uint32_t kApHeadLength = 10;
// "HNNW" + head: what is read first of a plain frame.
inline constexpr uint32_t kApPlainFrameHeadLength = kApSyncWordLength + kApHeadLength;
// "HNNW" + u16 length: what is read first of an encrypted frame.
inline constexpr uint32_t kApEncFrameHeadLength = kApSyncWordLength + 2;
// Frame buffers: a plain frame, and an encrypted frame (the package before
// encryption fits the plain limit).
inline constexpr uint32_t kApPlainFrameBuffer = 1404;
inline constexpr uint32_t kApMaxPlainPackage = kApPlainFrameBuffer - kApSyncWordLength;
inline constexpr uint32_t kApEncFrameBuffer = 1464;
inline constexpr uint32_t kApCipherBlock = 16;

// A package whose head.version is not 1.
inline constexpr int32_t kApErrBadVersion = VdrCode(0x82030001u);
// A frame that does not start with "HNNW".
inline constexpr int32_t kApErrBadSyncWord = VdrCode(0x82030002u);
// Bytes left after the package or record.
inline constexpr int32_t kApErrTrailingData = VdrCode(0x82030003u);
// A package of another command than the one asked for.
inline constexpr int32_t kApErrUnexpectedCmd = VdrCode(0x82030004u);
// A decrypted message whose padding does not hold together (length not a whole
// number of blocks, under two blocks, or a fill count above 15).
inline constexpr int32_t kApErrBadPadding = VdrCode(0x82030005u);
// A frame announcing more bytes than its frame buffer holds.
inline constexpr int32_t kApErrFrameTooLong = VdrCode(0x82030006u);
// A received string whose stated length is not its text length + 1 (a zero byte
// inside the text).
inline constexpr int32_t kApErrStringSizeMismatch = VdrCode(0x82030007u);

// Short English text of a code of this file or of the runtime, for logs.
const char* ApWireErrorText(int code);

// ---------------------------------------------------------------------------
// Packages and records

// Packs |pkg| into |out| (|capacity| bytes); *length = bytes written. |pkg| is not
// changed.
int PackPkg(const APPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length);
// Reads exactly one package of |length| bytes into |pkg|.
int UnpackPkg(const uint8_t* data, uint32_t length, APPkg* pkg);

// The AUTH payload. Pack sends at most size-1 characters of each string (the last
// byte is taken as the NUL, as the peer expects); the record is not changed.
int PackAuthInfo(const APAuthInfo& info, uint8_t* out, uint32_t capacity, uint32_t* length);
int UnpackAuthInfo(const uint8_t* data, uint32_t length, APAuthInfo* info);

// Ticket-service packages: the head goes out with its own version, only msgsize
// is written; unpack takes any version. No frame here carries them.
int PackSvrPkg(const APSvrPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length);
int UnpackSvrPkg(const uint8_t* data, uint32_t length, APSvrPkg* pkg);

// A package or an encrypted package behind a client id, as enc_flag says. A plain
// package inside follows the APPkg rules. No frame here carries it.
int PackClientMsg(const APClientMsg& msg, uint8_t* out, uint32_t capacity, uint32_t* length);
int UnpackClientMsg(const uint8_t* data, uint32_t length, APClientMsg* msg);

// ---------------------------------------------------------------------------
// Frames

// "HNNW" + packed |pkg|.
int EncodePlainFrame(const APPkg& pkg, uint8_t* out, uint32_t capacity, uint32_t* length);
// Checks the first kApPlainFrameHeadLength bytes of a plain frame ("HNNW", version
// 1) and gives the body length that follows them (head.msgsize, at most what the
// plain frame buffer holds).
int ReadPlainFrameHead(const uint8_t* data, uint32_t length, uint32_t* body_length);
// A whole plain frame, exactly.
int DecodePlainFrame(const uint8_t* data, uint32_t length, APPkg* pkg);

// "HNNW" + u16 |cipher_length| + the ciphertext (at most AP_MAX_ENC_MSG_SIZE bytes).
int EncodeEncFrame(const uint8_t* cipher, uint32_t cipher_length, uint8_t* out, uint32_t capacity,
                   uint32_t* length);
// Checks the first kApEncFrameHeadLength bytes of an encrypted frame and gives the
// ciphertext length that follows (at most AP_MAX_ENC_MSG_SIZE).
int ReadEncFrameHead(const uint8_t* data, uint32_t length, uint32_t* cipher_length);
// A whole encrypted frame, exactly; the ciphertext lands in |msg|.
int DecodeEncFrame(const uint8_t* data, uint32_t length, APEncMsg* msg);

// The plaintext as it is encrypted: the first L - r bytes (r = L mod 16, or 16),
// then the last r bytes zero-filled to 16, then a block whose first byte is the
// fill count 16 - r. *length = L - r + 32.
int PadForCipher(const uint8_t* plain, uint32_t plain_length, uint8_t* out, uint32_t capacity,
                 uint32_t* length);
// The plaintext length of |decrypted| (|length| bytes): length - 16 - fill count.
// Refuses what PadForCipher cannot have made (see kApErrBadPadding).
int UnpadAfterCipher(const uint8_t* decrypted, uint32_t length, uint32_t* plain_length);

// ---------------------------------------------------------------------------
// Client-family messages. Encoders set cmd and seqno and pack the body given:
// SYNC and SYNC_ACK into a plain frame, AUTH, RESULT and RESULT_ACK into the
// package to be encrypted. Decoders read the same, refuse another cmd with
// kApErrUnexpectedCmd, and hand out the head and the body.

int EncodeSync(uint32_t seqno, const APSync& body, uint8_t* out, uint32_t capacity,
               uint32_t* length);
int EncodeSyncAck(uint32_t seqno, const APSyncAck& body, uint8_t* out, uint32_t capacity,
                  uint32_t* length);
int EncodeAuth(uint32_t seqno, const APAuth& body, uint8_t* out, uint32_t capacity,
               uint32_t* length);
int EncodeResult(uint32_t seqno, const APResult& body, uint8_t* out, uint32_t capacity,
                 uint32_t* length);
int EncodeResultAck(uint32_t seqno, const APResultAck& body, uint8_t* out, uint32_t capacity,
                    uint32_t* length);

int DecodeSync(const uint8_t* frame, uint32_t length, APPkgHead* head, APSync* body);
int DecodeSyncAck(const uint8_t* frame, uint32_t length, APPkgHead* head, APSyncAck* body);
int DecodeAuth(const uint8_t* package, uint32_t length, APPkgHead* head, APAuth* body);
int DecodeResult(const uint8_t* package, uint32_t length, APPkgHead* head, APResult* body);
int DecodeResultAck(const uint8_t* package, uint32_t length, APPkgHead* head, APResultAck* body);

}  // namespace account
