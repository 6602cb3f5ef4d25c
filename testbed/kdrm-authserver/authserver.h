// The test authentication server: the server half of the authentication protocol, for the
// tests and the demo. Runs in-process (AuthServer) or as the program kdrm-authserver.
//
// Each listener accepts one connection at a time on its own thread and serves it whole:
// SYNC -> SYNC_ACK (DH key agreement, signed with the server's RSA-1024 key), AUTH -> RESULT
// -> RESULT_ACK. The cryptography is written against OpenSSL directly, apart from the
// client's code; only the wire encoders are shared.
//
// It checks what the client sends: the sync word and version, p against the allowed primes,
// auth_type and app_code, A in 2..p-2, passwd as 32 lower-case hexadecimal digits, and the
// zeros of the encrypted tail. A violation is recorded and ends the connection without an
// answer. Every frame, the connection order and every RESULT_ACK are recorded too.
//
// A client that closes its socket while the server holds or trickles to it is recorded as
// "client closed". Reads block on the socket with no wait before them; Stop wakes them and
// the accepts by shutting the sockets down.
//
// Faults are planned per connection: the n-th accepted connection (counted over all
// listeners, from 0) takes the n-th planned fault, later ones none.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace authserver {

struct Account {
    std::string name;        // the account text (uin)
    std::string passwdMd5;   // 32 lower-case hexadecimal digits
    std::uint32_t uid = 0;
    std::string ticket;      // bytes of the ticket
    std::int32_t forcedError = 0;  // non-zero: the RESULT carries this error code
    std::string errorMessage;      // with the forced error
};

// Reads accounts from text: one per line, "account md5hex uid ticket [error [message...]]";
// "#" starts a comment; ticket "-" is empty, "x<n>" is n bytes of 'x'. false (and *error)
// for a malformed line.
bool ParseAccounts(const std::string& text, std::vector<Account>* accounts, std::string* error);

enum class Fault : int {
    kNone = 0,
    // dead
    kSilent,           // accept, read, never answer
    kCloseAtOnce,      // accept and close
    // slow
    kDelayAck,         // answer the SYNC after `delayMs`
    kTrickleAck,       // send the SYNC_ACK one byte every `delayMs`
    kTrickleResult,    // send the RESULT one byte every `delayMs`
    // refusing (status in `status`)
    kRefuseSigned,
    kRefuseUnsigned,
    // truncating: send `cut` bytes of that frame, then wait for the client to go
    kTruncateAckHead,
    kTruncateAck,
    kTruncateResultHead,
    kTruncateResult,
    // lying
    kSeqPlus2,
    kAckDataSize24,     // 24 plaintext bytes in the SYNC_ACK data, number right
    kOversizedPlain,    // a plain frame announcing a body above 1390
    kOversizedCipher,   // an encrypted frame announcing 1408 bytes
    kShortCipher,       // an encrypted frame of 16 bytes
    kRaggedCipher,      // an encrypted frame of 40 bytes
    kFillAbove15,       // a RESULT whose tail says 16 fill bytes
    kResultPlain,       // the RESULT in a plain frame
    kWrongAckCmd,       // the SYNC_ACK with cmd 4
    kWrongResultCmd,    // the RESULT with cmd 2
    kTicketTooLong,     // a RESULT whose t_size says 1025 (the bytes follow)
    kShortSecret,       // pick the server's key pair so that the shared secret is 63 bytes
    kEmptyB,            // B_size 0
    kBIsOne,            // B = 1
    kBIsPMinus1,        // B = p - 1
    // wrong signature
    kSignBitFlip,
    kSignOtherKey,
    kSignOverBOnly,
    kSignZeros,
};

struct FaultPlan {
    Fault fault = Fault::kNone;
    int delayMs = 0;
    int status = 0;   // refusal status
    int cut = 0;      // truncation length
};

// A frame the server saw or sent, for the tests.
struct Record {
    int connection = 0;   // accept order, from 0
    int listener = 0;     // which listener accepted it
    std::string what;     // "SYNC", "AUTH uin=... passwd=...", "RESULT_ACK", "check failed: ..."
};

// The fault names of the command line ("silent", "delay", ...), and back.
bool FaultFromName(const std::string& name, Fault* fault);
std::string FaultName(Fault fault);

// One accepted connection, in the connection log.
struct Connection {
    std::string address;  // the listener's address
    int port = 0;         // the listener's port
    std::string fault;    // the fault it met ("none", "silent", ...)
};

struct Options {
    // Address and port of each listener. Port 0 takes a free port; a negative port -(k+1)
    // takes the port listener k got, so one port number serves several addresses
    // (127.0.0.1, 127.0.0.2, 127.0.0.3 are all loopback). Pairs not listed refuse.
    std::vector<std::pair<std::string, int>> listeners;
    std::vector<Account> accounts;
    std::string privateKeyPem;   // empty: a new RSA-1024 key
    std::vector<std::string> allowedPrimesHex;  // empty: the client's built-in prime
    std::uint16_t authType = 0;
    std::uint32_t appCode = 0;
    std::int32_t svrid = 7;
    int ioTimeoutMs = 5000;      // how long the server waits for the client
    int backlog = 16;
    bool acceptConnections = true;  // false: listen but never accept (a full queue hangs)
    // Per listener (by index): a fault every connection it accepts meets, overriding the
    // per-connection plan (kNone: the plan decides).
    std::vector<FaultPlan> listenerFaults;
    // Listeners whose accept queue is filled at start and never served: connects to them
    // hang until the client gives up.
    std::vector<int> hangingListeners;
    // When not empty, every accepted connection appends "address port fault\n" here.
    std::string connectionLogPath;
};

class AuthServer {
public:
    AuthServer();
    ~AuthServer();  // Stop
    AuthServer(const AuthServer&) = delete;
    AuthServer& operator=(const AuthServer&) = delete;

    // Makes or reads the key, binds and listens on every pair, starts the threads. false
    // (and *error) on failure, nothing left running.
    bool Start(const Options& options, std::string* error);
    // Ends every connection and listener and joins the threads. Safe to call twice.
    void Stop();

    // The port each listener got, in order.
    std::vector<int> Ports() const;
    // The public key as PEM (SubjectPublicKeyInfo), and the private key as PEM (PKCS#8).
    std::string PublicKeyPem() const;
    std::string PrivateKeyPem() const;

    void PlanFaults(std::vector<FaultPlan> plans);
    // The latest 10000 records, oldest first (a long run forgets the earlier ones).
    std::vector<Record> Records() const;
    // Waits (real time, at most timeoutMs) until a record containing `part` is there.
    bool WaitForRecord(const std::string& part, int timeoutMs) const;
    int ConnectionCount() const;
    // Every accepted connection, in accept order.
    std::vector<Connection> Connections() const;
    // The message key agreed on connection n (16 bytes), empty before and for all but the
    // latest 1000 connections; test servers only.
    std::string MessageKey(int connection) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The first line kdrm-authserver prints: "kdrm-authserver listening <addr>:<port>[ ...]
// publickey <path>".
std::string StartupLine(const std::vector<std::pair<std::string, int>>& bound,
                        const std::string& publicKeyPath);

}  // namespace authserver
