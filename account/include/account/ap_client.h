// CAPClient: the client side of one sign-in with the authentication protocol.
//
//   CAPClient client;
//   client.Init(pem, appCode, authType, 0);            // servers' RSA-1024 key, DH key pair
//   client.Connect("10.0.0.1", 8000, 5000);            // TCP, SYNC / SYNC_ACK: message key
//   Auth(account, passwd, nullptr, nullptr, 0, &client, 5000);   // encrypted AUTH
//   client.Receive(5000);                              // encrypted RESULT, RESULT_ACK
//   client.GetResult(&result);                          // status, ticket, texts
//
// Cryptography is OpenSSL through EVP: RSA-1024 PKCS#1 v1.5 encryption of the SYNC data and
// SHA-1 signature check of the SYNC_ACK, Diffie-Hellman over the fixed 512-bit group
// (generator 2) with the secret in a zeroed 64-byte buffer, MD5 of that buffer as the
// message key, AES-128-CBC with the fixed initialisation vector and the wire form's tail.
//
// Every time-out limits one wait for the socket; a whole frame must also arrive or go within
// the frame deadline (SetFrameDeadline; three time-outs unless set). Status codes are below;
// a failed step leaves its code in the result block, clears OpenSSL's error queue, and
// never logs a secret. The message key, the DH key pair and the AUTH payload are wiped when
// they go.
//
// A client is used by one thread at a time; log lines go through ApLog (ap_socket.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "account/auth_records.h"

namespace account {

// Status codes of the result block (besides the server's codes).
inline constexpr std::int32_t kApStatusWorking = 2000;
inline constexpr std::int32_t kApStatusCreated = 2001;
inline constexpr std::int32_t kApStatusBadKey = 2002;
inline constexpr std::int32_t kApStatusNoConnection = 2003;
inline constexpr std::int32_t kApStatusTransfer = 2004;
inline constexpr std::int32_t kApStatusProtocol = 2005;
inline constexpr std::int32_t kApStatusBadSignature = 2006;
inline constexpr std::int32_t kApStatusArgumentTooLong = 2007;
// Refusals of the SYNC_ACK the client names.
inline constexpr std::int32_t kApRefusedAuthType = 1003;
inline constexpr std::int32_t kApRefusedAppCode = 1005;

#pragma pack(push, 1)
// The result block, copied out whole by GetResult. Host byte order.
struct APClientResult {
    std::int32_t status;
    std::int32_t oas_error_code;
    std::int32_t svrid;
    std::uint8_t key[16];        // the message key: a secret
    std::uint8_t ack_data[16];   // the 16 bytes after the number in the SYNC_ACK data
    std::int32_t t_size;         // bytes of ticket (the ticket may hold zero bytes)
    std::uint32_t uid;
    std::uint32_t timestamp;
    std::uint8_t ticket[AP_MAX_TICKET_SIZE + 1];  // a secret; a zero byte after it
    char error_msg[AP_MAX_ERROR_MSG_SIZE];
    std::uint8_t reserved[3];
};
#pragma pack(pop)

static_assert(sizeof(APClientResult) == 1340);
static_assert(offsetof(APClientResult, key) == 12);
static_assert(offsetof(APClientResult, ack_data) == 28);
static_assert(offsetof(APClientResult, t_size) == 44);
static_assert(offsetof(APClientResult, uid) == 48);
static_assert(offsetof(APClientResult, timestamp) == 52);
static_assert(offsetof(APClientResult, ticket) == 56);
static_assert(offsetof(APClientResult, error_msg) == 1081);

// The fixed Diffie-Hellman prime (a 512-bit safe prime, generator 2), big-endian. The real
// servers' prime is not known here; a deployment sets the one its servers accept.
extern const std::uint8_t kApDhPrime[AP_DH_PRIME_SIZE];
// The fixed initialisation vector of every encrypted message.
extern const std::uint8_t kApAesIv[16];

class ApCanceller;
class CAPSession;

class CAPClient {
public:
    // Status 2001.
    CAPClient();
    // Closes the socket; frees and wipes the keys.
    ~CAPClient();
    CAPClient(const CAPClient&) = delete;
    CAPClient& operator=(const CAPClient&) = delete;

    // Status 2000; a non-zero per-thread value becomes the process default (ap_socket.h).
    // Reads the servers' public key (PEM SubjectPublicKeyInfo; anything but RSA-1024 is
    // refused: status 2002) and makes the client's DH key pair. 0, or -1.
    int Init(const char* publicKeyPem, std::uint32_t appCode, std::uint16_t authType,
             int perThreadValue);

    // Connects (closing an earlier socket) within the time-out and runs the handshake. 0, or
    // -1 with the socket closed and the status set (2003 no connection; 2004, 2005, 2006,
    // or the server's refusal).
    int Connect(const char* host, int port, int timeoutMs);

    // Receives the RESULT and acknowledges it. 0, or -1 with the socket closed.
    int Receive(int timeoutMs);

    // Copies the block when out is given; returns the status.
    int GetResult(APClientResult* out) const;

    // Closes the socket and frees the RSA and DH keys.
    void Close();

    // AUTH with raw bytes (at most 1000); the send's result.
    int SendAuthData(const std::uint8_t* data, std::size_t length, int timeoutMs);
    // Receives an AUTH; *length in: the room at data, out: the bytes copied.
    int RecvAuthData(std::uint8_t* data, std::size_t* length, int timeoutMs);

    // One package in an encrypted frame. 0, or -1.
    int SendMsg(const APPkg& pkg, int timeoutMs);
    int RecvMsg(APPkg* pkg, int timeoutMs);

    // The limit for one whole frame in milliseconds; 0 (the default) means three time-outs.
    void SetFrameDeadline(int ms);

    // Binds the client's sockets to `canceller` (ap_socket.h): its Cancel ends the client's
    // network wait at once and fails every later connect. Null unbinds; takes effect at the
    // next Connect. The canceller must outlive the client.
    void SetCanceller(ApCanceller* canceller);

    // Replaces the client's DH private value (big-endian) after Init, the public value
    // following from it; for tests that need a particular public value. 0, or -1.
    int SetDhPrivateValueForTesting(const std::uint8_t* value, std::size_t length);
    // The client's public value, big-endian without leading zeros.
    std::size_t GetDhPublicValue(std::uint8_t* out, std::size_t capacity) const;

private:
    std::unique_ptr<CAPSession> m_session;
};

// Sends the AUTH of one sign-in: account (UTF-8, under 128 bytes), password text (under
// 256), verify code (under 8) and extra bytes (at most 1024); a null argument leaves its
// field empty. 0 sent; 2007 an argument too long (nothing sent); -1 packing or sending
// failed.
int Auth(const char* account, const char* password, const char* verifyCode,
         const std::uint8_t* extra, int extraLength, CAPClient* client, int timeoutMs);

}  // namespace account
