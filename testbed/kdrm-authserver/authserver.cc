// The test authentication server (authserver.h).

#include "authserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>

#include "account/auth_wire.h"

namespace authserver {

namespace {

// The client's built-in prime (account/src/ap_client.cc), hexadecimal.
constexpr char kDefaultPrimeHex[] =
    "b7a8f083cba5eb1279910d86a2dbd7f6fa8881348a08b21fdd36157a1516cdba"
    "884501aafc100b84386cbd0be699eeb2551a966dfc74ca6d18a6e4021851aa57";
// The one fixed initialization vector for every AES-CBC call in both directions, so each
// encryption restarts its chain from the same value and only the key differs between connections.
constexpr std::uint8_t kIv[16] = {0x3f, 0x9e, 0x21, 0xa7, 0xd0, 0x5c, 0x88, 0xb4,
                                  0xe6, 0x1f, 0x7a, 0x2d, 0x90, 0xc3, 0xb5, 0xe8};
// The granularity of every stop-aware wait: Sleep, ClientGoneWithin and an idle Listen each notice
// a Stop within about this many milliseconds.
constexpr int kSliceMs = 50;
// What a long run keeps for the tests: the latest records and message keys.
constexpr std::size_t kMaxRecords = 10000;
constexpr std::size_t kMaxMessageKeys = 1000;
// The error_code sent in RESULT when the uin names no account or the password digest does not
// match it.
constexpr std::int32_t kWrongPasswordCode = 1010;

using Bytes = std::vector<std::uint8_t>;

// Parses two hex digits at a time, so "0a1f" gives {0x0a, 0x1f}. Odd lengths are rejected. The
// output is cleared first, so a failure part way through leaves only the bytes parsed so far.
bool FromHex(const std::string& hex, Bytes* out) {
    if (hex.size() % 2 != 0) return false;
    out->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return false;
        out->push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// Reads four bytes as a big-endian number, so {0x00, 0x00, 0x01, 0x02} gives 258.
std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The inverse of Be32: 258 is written as {0x00, 0x00, 0x01, 0x02}.
void PutBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// These deleters let the OpenSSL objects in DhKey, Agree and the other helpers be freed on every
// early return.
struct PkeyDel {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDel>;
struct CtxDel {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxDel>;
// BN_clear_free wipes the number before freeing it, which matters for secret values such as the
// client's A.
struct BnDel {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDel>;

// Reads the bytes as an unsigned big-endian number, so any leading zero bytes have no effect on
// its value.
Bn BnOf(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

// Gives the shortest big-endian form. A value whose top byte would be zero comes out shorter than
// its field, and zero gives an empty vector.
Bytes BytesOf(const BIGNUM* bn) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
}

// Builds a DH key object over p with generator 2. With pub it is a public key for the peer;
// without it, it holds only the domain parameters that keygen starts from. It returns null if any
// step fails.
Pkey DhKey(const Bytes& p, const BIGNUM* pub) {
    Bn pb = BnOf(p);
    Bn g(BN_new());
    BN_set_word(g.get(), 2);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, pb.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g.get());
    if (pub != nullptr) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, pub);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    OSSL_PARAM_BLD_free(bld);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* key = nullptr;
    if (params != nullptr && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1) {
        EVP_PKEY_fromdata(ctx.get(), &key,
                          pub != nullptr ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS, params);
    }
    OSSL_PARAM_free(params);
    return Pkey(key);
}

// A server key pair of the client's group, and the secret it agrees with the client's A.
bool Agree(const Bytes& p, const Bytes& clientA, Pkey* pair, Bytes* secret) {
    // Fresh domain parameters are built from the client's own p, so each allowed prime works
    // without any setup.
    Pkey params = DhKey(p, nullptr);
    if (!params) return false;
    PkeyCtx gen(EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 || EVP_PKEY_keygen(gen.get(), &key) != 1) {
        return false;
    }
    // The new pair is stored before derivation, so *pair holds it even when a later step returns
    // false.
    pair->reset(key);
    Bn a = BnOf(clientA);
    Pkey peer = DhKey(p, a.get());
    PkeyCtx derive(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t n = 0;
    // Padding is turned off, so the secret has no leading zero bytes and can be shorter than p.
    // The kShortSecret loop in Serve relies on this. The first derive call only reports the size;
    // the second one fills the buffer.
    if (!peer || !derive || EVP_PKEY_derive_init(derive.get()) != 1 ||
        EVP_PKEY_CTX_set_dh_pad(derive.get(), 0) != 1 ||
        EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(derive.get(), nullptr, &n) != 1) {
        return false;
    }
    secret->assign(n, 0);
    if (EVP_PKEY_derive(derive.get(), secret->data(), &n) != 1) return false;
    secret->resize(n);
    return true;
}

// Gives the pair's public value B in its shortest big-endian form, or an empty vector if the value
// cannot be read.
Bytes PublicOf(EVP_PKEY* key) {
    BIGNUM* pub = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PUB_KEY, &pub);
    Bn owned(pub);
    return pub != nullptr ? BytesOf(pub) : Bytes();
}

// AES-128-CBC with kIv and padding turned off, so the input must already be a multiple of 16
// bytes; Pad ensures this when encrypting. The output is sized to the input plus one block and
// then trimmed to the bytes actually produced.
bool Aes(bool encrypt, const std::uint8_t key[16], const Bytes& in, Bytes* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    out->assign(in.size() + 16, 0);
    int n = 0;
    int tail = 0;
    const bool ok = ctx != nullptr &&
                    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, kIv, encrypt) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out->data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out->data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out->resize(static_cast<std::size_t>(n + tail));
    return ok;
}

// The tail scheme, written out here again: the last r bytes zero-filled to a block, then a
// block holding the fill count.
Bytes Pad(const Bytes& plain, int fillOverride = -1) {
    // Example: 20 bytes give r = 4 and 48 bytes out. Bytes 20 to 31 are zero, byte 32 holds 12,
    // and bytes 33 to 47 are zero. 32 bytes give r = 16, 48 bytes out, and byte 32 holds 0.
    // fillOverride writes its own count instead.
    const std::size_t L = plain.size();
    std::size_t r = L % 16;
    if (r == 0) r = 16;
    Bytes out(plain.begin(), plain.end());
    out.resize(L - r + 32, 0);
    out[L - r + 16] = static_cast<std::uint8_t>(fillOverride >= 0 ? fillOverride : 16 - r);
    return out;
}

// Makes an RSA PKCS#1 v1.5 signature over the SHA-1 digest of the message. As in Agree, the first
// call asks for the size and the second writes the signature.
bool Sign(EVP_PKEY* key, const Bytes& message, Bytes* sig) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t n = 0;
    bool ok = md != nullptr && EVP_DigestSignInit(md, &pctx, EVP_sha1(), nullptr, key) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_DigestSign(md, nullptr, &n, message.data(), message.size()) == 1;
    if (ok) {
        sig->assign(n, 0);
        ok = EVP_DigestSign(md, sig->data(), &n, message.data(), message.size()) == 1;
        sig->resize(n);
    }
    EVP_MD_CTX_free(md);
    return ok;
}

// A fresh 1024-bit key, or null on failure. Start uses it when no private key is given, and the
// sign-other-key fault uses it so that a signature does not match the published key.
Pkey NewRsaKey() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 1024) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1) {
        return nullptr;
    }
    return Pkey(key);
}

// Public keys are written as a PUBLIC KEY PEM block. Private keys are written with no cipher, so
// the text can be handed back to Start as privateKeyPem.
std::string PemOf(EVP_PKEY* key, bool priv) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (priv) {
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_bio_PUBKEY(bio, key);
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

// Monotonic milliseconds, used only to compute deadlines and differences.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Each line reads: name, password digest, uid, ticket, then an optional error code and an optional
// message. The example "bob 0123abcd 7 x3 1234 Locked out" gives uid 7, ticket "xxx", forcedError
// 1234 and errorMessage "Locked out". The first bad line stops parsing, and accounts parsed before
// it stay in *accounts.
bool ParseAccounts(const std::string& text, std::vector<Account>* accounts, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Text from '#' onward is a comment, so a line that is blank or holds only a comment has
        // no name and is skipped.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream fields(line);
        Account a;
        std::string uid;
        std::string ticket;
        if (!(fields >> a.name)) continue;
        if (!(fields >> a.passwdMd5 >> uid >> ticket)) {
            if (error != nullptr) *error = "line " + std::to_string(number) + ": too few fields";
            return false;
        }
        try {
            a.uid = static_cast<std::uint32_t>(std::stoul(uid));
            // "-" means an empty ticket. "x" followed only by digits means that many 'x'
            // characters, so long tickets need not be written out. A lone "x", or anything else,
            // is used as the literal ticket.
            if (ticket == "-") {
                a.ticket.clear();
            } else if (ticket.size() > 1 && ticket[0] == 'x' &&
                       ticket.find_first_not_of("0123456789", 1) == std::string::npos) {
                a.ticket.assign(std::stoul(ticket.substr(1)), 'x');
            } else {
                a.ticket = ticket;
            }
            std::string code;
            // std::stoul and std::stoi throw on text that is not a number or is out of range. The
            // catch below turns that into a "bad number" error.
            if (fields >> code) a.forcedError = std::stoi(code);
        } catch (...) {
            if (error != nullptr) *error = "line " + std::to_string(number) + ": bad number";
            return false;
        }
        // The rest of the line after the code, with leading whitespace skipped, becomes the
        // message sent with forcedError.
        std::getline(fields >> std::ws, a.errorMessage);
        accounts->push_back(std::move(a));
    }
    return true;
}

namespace {

// The one table of fault names, shared by the lookups in both directions. A function-local static
// is built once, on first use.
const std::vector<std::pair<std::string, Fault>>& FaultNames() {
    static const std::vector<std::pair<std::string, Fault>> kNames = {
        {"none", Fault::kNone},
        {"silent", Fault::kSilent}, {"close", Fault::kCloseAtOnce},
        {"delay", Fault::kDelayAck}, {"trickle", Fault::kTrickleAck},
        {"trickle-result", Fault::kTrickleResult},
        {"refuse", Fault::kRefuseSigned}, {"refuse-unsigned", Fault::kRefuseUnsigned},
        {"cut-ack-head", Fault::kTruncateAckHead}, {"cut-result-head", Fault::kTruncateResultHead},
        {"cut-ack", Fault::kTruncateAck}, {"cut-result", Fault::kTruncateResult},
        {"seq+2", Fault::kSeqPlus2}, {"ack-data-24", Fault::kAckDataSize24},
        {"oversized-plain", Fault::kOversizedPlain}, {"oversized-cipher", Fault::kOversizedCipher},
        {"short-cipher", Fault::kShortCipher}, {"ragged-cipher", Fault::kRaggedCipher},
        {"fill-16", Fault::kFillAbove15}, {"result-plain", Fault::kResultPlain},
        {"wrong-ack-cmd", Fault::kWrongAckCmd}, {"wrong-result-cmd", Fault::kWrongResultCmd},
        {"ticket-1025", Fault::kTicketTooLong}, {"short-secret", Fault::kShortSecret},
        {"empty-b", Fault::kEmptyB}, {"b-1", Fault::kBIsOne}, {"b-p-1", Fault::kBIsPMinus1},
        {"sign-bit-flip", Fault::kSignBitFlip}, {"sign-other-key", Fault::kSignOtherKey},
        {"sign-b-only", Fault::kSignOverBOnly}, {"sign-zeros", Fault::kSignZeros},
    };
    return kNames;
}

}  // namespace

// Exact, case-sensitive match. For an unknown name *fault is left unchanged and false is returned.
bool FaultFromName(const std::string& name, Fault* fault) {
    for (const auto& [n, f] : FaultNames()) {
        if (n == name) {
            *fault = f;
            return true;
        }
    }
    return false;
}

// Reverse lookup that gives the first name listed for the value, or "unknown" for a value not in
// the table.
std::string FaultName(Fault fault) {
    for (const auto& [n, f] : FaultNames()) {
        if (f == fault) return n;
    }
    return "unknown";
}

std::string StartupLine(const std::vector<std::pair<std::string, int>>& bound,
                        const std::string& publicKeyPath) {
    std::string line = "kdrm-authserver listening";
    for (const auto& [address, port] : bound) line += " " + address + ":" + std::to_string(port);
    line += " publickey " + publicKeyPath;
    return line;
}

// ---- the server ------------------------------------------------------------------------------

struct AuthServer::Impl {
    Options options;
    // Decrypts the SYNC data and signs each SYNC_ACK. Start sets it from privateKeyPem or
    // generates it.
    Pkey rsa;
    // Every prime is exactly 64 bytes (Start enforces this), and the client's p must equal one of
    // them.
    std::vector<Bytes> primes;
    // listenFds, ports, addresses and threads are all indexed by listener number, in the order of
    // options.listeners.
    std::vector<int> listenFds;
    std::vector<int> ports;
    std::vector<std::thread> threads;
    // Read by every loop so that Stop can end it. Stop sets it under mu, which Listen relies on
    // when it registers a connection.
    std::atomic<bool> stop{false};
    // Guards plans, records, accepted, messageKeys, serving and connections. Each Listen thread
    // and the public accessors share it.
    mutable std::mutex mu;
    // Indexed by connection number. A connection past the end gets a default FaultPlan.
    std::vector<FaultPlan> plans;
    std::deque<Record> records;              // the latest kMaxRecords
    std::vector<Connection> accepted;
    std::map<int, std::string> messageKeys;  // per connection, the latest kMaxMessageKeys
    std::vector<int> serving;                // connections being served, for Stop
    std::vector<std::string> addresses;  // per listener
    std::vector<int> fillers;             // sockets that keep hanging listeners' queues full
    // The next connection number, counted across all listeners from 0. It also serves as the total
    // count that ConnectionCount reports.
    int connections = 0;

    // Appends under the lock and drops the oldest record once there are more than kMaxRecords, so
    // long runs keep only the latest.
    void Note(int conn, int listener, std::string what) {
        std::lock_guard<std::mutex> lock(mu);
        records.push_back(Record{conn, listener, std::move(what)});
        if (records.size() > kMaxRecords) records.pop_front();
    }

    // Reads block on the socket itself (its receive time-out is ioTimeoutMs), with no wait
    // before them: Stop wakes them by shutting the connection down.
    bool ReadExact(int fd, std::uint8_t* buf, std::size_t n) {
        // Returns false on a stop, an end of stream, an error or a receive time-out, even if part
        // of the bytes have arrived.
        std::size_t got = 0;
        while (got < n && !stop.load()) {
            const ssize_t r = ::recv(fd, buf + got, n - got, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;  // closed, failed, or the time-out (EAGAIN)
            got += static_cast<std::size_t>(r);
        }
        return got == n;
    }

    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process.
    bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
        std::size_t sent = 0;
        while (sent < n) {
            const ssize_t w = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            sent += static_cast<std::size_t>(w);
        }
        return true;
    }

    // Sleeps in slices of at most kSliceMs so that a Stop cuts the wait short.
    void Sleep(int ms) {
        const std::int64_t end = Now() + ms;
        while (!stop.load() && Now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(kSliceMs, end - Now())));
        }
    }

    // Holds the connection until the client goes (recorded as "client closed") or the
    // server stops.
    void Drain(int fd, int conn, int listener) {
        // The received bytes are thrown away. EAGAIN from the socket's receive time-out only loops
        // again, so this waits without limit until the client closes or Stop shuts the socket
        // down.
        std::uint8_t sink[256];
        while (!stop.load()) {
            const ssize_t r = ::recv(fd, sink, sizeof sink, 0);
            if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (r <= 0) {
                // Stop's shutdown reads as an end too: only the client's own is recorded.
                if (!stop.load()) Note(conn, listener, "client closed");
                return;
            }
        }
    }

    // Waits ms (less when the server stops); true, recorded as "client closed", as soon as
    // the client has closed or reset its side. Bytes the client sends meanwhile stay queued.
    bool ClientGoneWithin(int fd, int ms, int conn, int listener) {
        // Polls in slices so that the deadline and Stop are noticed between slices. The peek
        // consumes nothing, which keeps any pending request bytes for the next read.
        const std::int64_t end = Now() + ms;
        while (!stop.load() && Now() < end) {
            pollfd p{fd, POLLIN, 0};
            const int slice = static_cast<int>(std::min<std::int64_t>(kSliceMs, end - Now()));
            if (::poll(&p, 1, slice) <= 0 || stop.load()) continue;
            std::uint8_t byte = 0;
            const ssize_t r = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            // A zero read is an orderly close, and any error other than an interruption or "no
            // data yet" (a reset, for example) also counts as the client gone.
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                Note(conn, listener, "client closed");
                return true;
            }
            // Bytes waiting: poll would answer at once, so the rest of the slice is slept.
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
        return false;
    }

    // Sends a frame as the fault says: whole, delayed, trickled or cut.
    bool SendFrame(int fd, const Bytes& frame, const FaultPlan& plan, bool isAck, int conn,
                   int listener) {
        // The delay fault applies only to SYNC_ACK. The frame is then sent whole by the last line.
        if (isAck && plan.fault == Fault::kDelayAck) Sleep(plan.delayMs);
        if ((isAck && plan.fault == Fault::kTrickleAck) ||
            (!isAck && plan.fault == Fault::kTrickleResult)) {
            // Trickling sends one byte at a time and waits delayMs after each. It gives up as soon
            // as the client has gone, so a client that gives up mid-frame is recorded.
            for (std::uint8_t b : frame) {
                if (stop.load() || !WriteAll(fd, &b, 1)) return false;
                if (ClientGoneWithin(fd, plan.delayMs, conn, listener)) return false;
            }
            return true;
        }
        const bool cutHere = (isAck && (plan.fault == Fault::kTruncateAckHead ||
                                        plan.fault == Fault::kTruncateAck)) ||
                             (!isAck && (plan.fault == Fault::kTruncateResultHead ||
                                         plan.fault == Fault::kTruncateResult));
        if (cutHere) {
            // Sends at most plan.cut bytes, then holds the connection open without finishing it.
            // It returns false so that Serve goes no further.
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(plan.cut), frame.size());
            WriteAll(fd, frame.data(), n);
            Drain(fd, conn, listener);
            return false;
        }
        return WriteAll(fd, frame.data(), frame.size());
    }

    // Records the failed check, with its label, so tests can wait for it by text. It returns ok
    // unchanged so it can sit inside a condition.
    bool Check(bool ok, int conn, int listener, const std::string& what) {
        if (!ok) Note(conn, listener, "check failed: " + what);
        return ok;
    }

    // An encrypted frame's package, its tail checked; empty on failure.
    bool ReadEncrypted(int fd, const std::uint8_t key[16], APPkg* pkg, int conn,
                       int listener) {
        // Reads a frame made of "HNNW", a two-byte big-endian cipher length and the ciphertext,
        // then decrypts the ciphertext with the connection's key.
        std::uint8_t head[6];
        if (!ReadExact(fd, head, sizeof head)) return false;
        if (!Check(std::memcmp(head, "HNNW", 4) == 0, conn, listener, "sync word")) return false;
        const std::size_t n = (std::size_t{head[4]} << 8) | head[5];
        if (!Check(n >= 32 && n % 16 == 0 && n <= 1458, conn, listener, "cipher length")) return false;
        Bytes cipher(n);
        if (!ReadExact(fd, cipher.data(), n)) return false;
        Bytes plain;
        if (!Aes(false, key, cipher, &plain)) return false;
        // This undoes Pad. For example, with n = 48 and plain[32] = 12, bytes 33 to 47 and bytes
        // 20 to 31 must be zero, and the package is the first 48 - 16 - 12 = 20 bytes.
        const std::size_t fill = plain[n - 16];
        bool zeros = fill <= 15;
        for (std::size_t i = n - 15; zeros && i < n; ++i) zeros = plain[i] == 0;
        for (std::size_t i = n - 16 - fill; zeros && i < n - 16; ++i) zeros = plain[i] == 0;
        if (!Check(zeros, conn, listener, "tail zeros")) return false;
        return Check(account::UnpackPkg(plain.data(), static_cast<std::uint32_t>(n - 16 - fill), pkg) == 0,
                     conn, listener, "unpack");
    }

    void Serve(int fd, int conn, int listener) {
        // The per-connection plan from PlanFaults applies unless this listener has a fault other
        // than kNone, which then overrides it for every connection it accepts.
        FaultPlan plan;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (conn < static_cast<int>(plans.size())) plan = plans[static_cast<std::size_t>(conn)];
            const auto index = static_cast<std::size_t>(listener);
            if (index < options.listenerFaults.size() &&
                options.listenerFaults[index].fault != Fault::kNone) {
                plan = options.listenerFaults[index];
            }
            Connection entry{addresses[index], ports[index], FaultName(plan.fault)};
            // One line per connection is appended to the log, with the file opened and closed each
            // time so the line is on disk before serving starts.
            if (!options.connectionLogPath.empty()) {
                if (std::FILE* log = std::fopen(options.connectionLogPath.c_str(), "a")) {
                    std::fprintf(log, "%s %d %s\n", entry.address.c_str(), entry.port,
                                 entry.fault.c_str());
                    std::fclose(log);
                }
            }
            accepted.push_back(std::move(entry));
        }
        Note(conn, listener, "connect");
        // Returning at once lets Listen close the socket right after the accept.
        if (plan.fault == Fault::kCloseAtOnce) return;
        if (plan.fault == Fault::kSilent) {
            Drain(fd, conn, listener);
            return;
        }

        // ---- SYNC ----
        std::uint8_t first[14];
        // The plain frame head is read first because it carries the body length. The whole frame
        // is then put back together for DecodeSync.
        if (!ReadExact(fd, first, sizeof first)) return;
        if (!Check(std::memcmp(first, "HNNW", 4) == 0, conn, listener, "sync word")) return;
        std::uint32_t body = 0;
        if (!Check(account::ReadPlainFrameHead(first, sizeof first, &body) == 0, conn, listener,
                   "plain head")) {
            return;
        }
        Bytes frame(first, first + sizeof first);
        frame.resize(sizeof first + body);
        if (!ReadExact(fd, frame.data() + sizeof first, body)) return;
        APPkgHead head{};
        APSync sync{};
        if (!Check(account::DecodeSync(frame.data(), static_cast<std::uint32_t>(frame.size()), &head,
                                       &sync) == 0,
                   conn, listener, "SYNC")) {
            return;
        }
        Note(conn, listener, "SYNC");
        const Bytes p(sync.p, sync.p + sizeof sync.p);
        bool primeOk = false;
        // The client's 64-byte p must match one of the allowed primes byte for byte.
        for (const Bytes& allowed : primes) primeOk = primeOk || allowed == p;
        if (!Check(primeOk, conn, listener, "prime") ||
            !Check(sync.auth_type == options.authType, conn, listener, "auth_type") ||
            !Check(sync.app_code == options.appCode, conn, listener, "app_code")) {
            return;
        }
        // The SYNC data decrypts to a four-byte big-endian sequence number followed by the
        // client's A. The requirement n > 4 makes sure A is not empty.
        Bytes syncPlain(256);
        {
            PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, rsa.get(), nullptr));
            std::size_t n = syncPlain.size();
            if (!Check(ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
                           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                           EVP_PKEY_decrypt(ctx.get(), syncPlain.data(), &n, sync.data, sync.size) == 1 &&
                           n > 4,
                       conn, listener, "sync data")) {
                return;
            }
            syncPlain.resize(n);
        }
        const std::uint32_t seq = Be32(syncPlain.data());
        const Bytes clientA(syncPlain.begin() + 4, syncPlain.end());
        {
            Bn a = BnOf(clientA);
            Bn pm1 = BnOf(p);
            BN_sub_word(pm1.get(), 1);
            // A must fit in 64 bytes, have no leading zero byte, and lie strictly between 1 and p
            // - 1.
            if (!Check(clientA.size() <= 64 && clientA[0] != 0 && BN_cmp(a.get(), BN_value_one()) > 0 &&
                           BN_cmp(a.get(), pm1.get()) < 0,
                       conn, listener, "A range")) {
                return;
            }
        }
        Note(conn, listener, "A size=" + std::to_string(clientA.size()));

        // ---- SYNC_ACK ----
        Pkey pair;
        Bytes secret;
        // Normally the first agreement is used. Under short-secret, fresh pairs are tried until
        // the unpadded secret is shorter than 64 bytes, up to 100000 tries.
        for (int tries = 0; tries < 100000; ++tries) {
            if (!Agree(p, clientA, &pair, &secret)) {
                Note(conn, listener, "check failed: key agreement");
                return;
            }
            if (plan.fault != Fault::kShortSecret || secret.size() < 64) break;
        }
        Note(conn, listener, "secret size=" + std::to_string(secret.size()));
        // The secret is copied to the front of a zeroed 64-byte buffer, so a short secret is
        // followed by zeros. The message key is the MD5 digest of all 64 bytes.
        std::uint8_t buffer[64] = {};
        std::memcpy(buffer, secret.data(), secret.size());
        std::uint8_t key[16];
        unsigned int keyLength = 0;
        EVP_Digest(buffer, sizeof buffer, key, &keyLength, EVP_md5(), nullptr);
        {
            std::lock_guard<std::mutex> lock(mu);
            // The key is kept for MessageKey. Past kMaxMessageKeys the smallest connection number,
            // which is the oldest, is dropped.
            messageKeys[conn].assign(reinterpret_cast<const char*>(key), sizeof key);
            if (messageKeys.size() > kMaxMessageKeys) messageKeys.erase(messageKeys.begin());
        }

        // The plaintext is sequence + 1 (or + 2 under seq+2), then random bytes. Both 20 and 24
        // bytes pad to 48, so the ciphertext is 48 bytes either way.
        Bytes ackPlain(plan.fault == Fault::kAckDataSize24 ? 24 : 20);
        PutBe32(ackPlain.data(), seq + (plan.fault == Fault::kSeqPlus2 ? 2 : 1));
        RAND_bytes(ackPlain.data() + 4, static_cast<int>(ackPlain.size() - 4));
        Bytes ackCipher;
        Aes(true, key, Pad(ackPlain), &ackCipher);

        APSyncAck ack{};
        ack.svrid = options.svrid;
        // The B faults replace the real public value with an empty value, 1, or p - 1. These
        // replaced values are then both sent and signed.
        Bytes b = PublicOf(pair.get());
        if (plan.fault == Fault::kEmptyB) b.clear();
        if (plan.fault == Fault::kBIsOne) b = Bytes{1};
        if (plan.fault == Fault::kBIsPMinus1) {
            Bn pm1 = BnOf(p);
            BN_sub_word(pm1.get(), 1);
            b = BytesOf(pm1.get());
        }
        ack.B_size = static_cast<std::uint8_t>(b.size());
        std::memcpy(ack.B, b.data(), b.size());
        ack.d_size = static_cast<std::uint16_t>(ackCipher.size());
        std::memcpy(ack.data, ackCipher.data(), ackCipher.size());
        // status stays zero unless a refuse fault sets it from the plan.
        if (plan.fault == Fault::kRefuseSigned || plan.fault == Fault::kRefuseUnsigned) {
            ack.status = static_cast<std::uint16_t>(plan.status);
        }
        // The signature normally covers B followed by the ack ciphertext. sign-b-only covers B
        // alone.
        Bytes signedBytes(b);
        if (plan.fault != Fault::kSignOverBOnly) {
            signedBytes.insert(signedBytes.end(), ackCipher.begin(), ackCipher.end());
        }
        Bytes sig;
        if (plan.fault == Fault::kSignOtherKey) {
            Pkey other = NewRsaKey();
            Sign(other.get(), signedBytes, &sig);
        } else {
            Sign(rsa.get(), signedBytes, &sig);
        }
        // The signature is copied only when it fills the field exactly. Otherwise the field stays
        // zero from the ack's zero-initialization.
        if (sig.size() == sizeof ack.sign) std::memcpy(ack.sign, sig.data(), sig.size());
        if (plan.fault == Fault::kSignBitFlip) ack.sign[17] ^= 0x04;
        if (plan.fault == Fault::kSignZeros || plan.fault == Fault::kRefuseUnsigned) {
            std::memset(ack.sign, 0, sizeof ack.sign);
        }
        // The ack is encoded as a plain frame into a buffer of the largest plain frame size, then
        // trimmed to the encoded length.
        Bytes ackFrame(account::kApPlainFrameBuffer);
        std::uint32_t ackLength = 0;
        account::EncodeSyncAck(0, ack, ackFrame.data(), static_cast<std::uint32_t>(ackFrame.size()),
                               &ackLength);
        ackFrame.resize(ackLength);
        // Offset 13 is offset 9 after the four sync bytes, the same position the RESULT package
        // patches at offset 9 under wrong-result-cmd.
        if (plan.fault == Fault::kWrongAckCmd) ackFrame[4 + 9] = 4;
        if (plan.fault == Fault::kOversizedPlain) {
            ackFrame.resize(14);
            ackFrame[4] = 0x05;  // msgsize 1391
            ackFrame[5] = 0x6f;
        }
        if (!SendFrame(fd, ackFrame, plan, true, conn, listener)) return;
        Note(conn, listener, "SYNC_ACK");
        // After a refusal or a cut head the exchange ends. The connection is held until the client
        // leaves so that its close is recorded.
        if (ack.status != 0 || plan.fault == Fault::kOversizedPlain) {
            Drain(fd, conn, listener);
            return;
        }

        // ---- AUTH ----
        APPkg authPkg{};
        // A frame that fails to read or decrypt ends the connection. The failure is recorded by
        // Check, except for plain read failures.
        if (!ReadEncrypted(fd, key, &authPkg, conn, listener)) return;
        if (!Check(authPkg.head.cmd == AUTH_CMD_AUTH, conn, listener, "AUTH cmd")) return;
        APAuthInfo info{};
        if (!Check(account::UnpackAuthInfo(authPkg.body.auth.data, authPkg.body.auth.size, &info) == 0,
                   conn, listener, "auth info")) {
            return;
        }
        // uin and passwd are taken as C strings from the unpacked info.
        const std::string uin(info.uin);
        const std::string passwd(info.passwd);
        Note(conn, listener, "AUTH uin=" + uin + " passwd=" + passwd + " vcode=" + info.vcode +
                                 " xarg=" + std::to_string(info.xarg_size));
        // The password must be exactly 32 lowercase hex digits. Otherwise no RESULT is sent and
        // the socket is closed.
        if (!Check(passwd.size() == 32 &&
                       passwd.find_first_not_of("0123456789abcdef") == std::string::npos,
                   conn, listener, "passwd form")) {
            return;
        }

        // ---- RESULT ----
        APResult result{};
        const Account* found = nullptr;
        // If names repeat in the accounts, the last matching entry is used.
        for (const Account& a : options.accounts) {
            if (a.name == uin) found = &a;
        }
        // An unknown uin and a wrong digest get the same code and fixed message, so the client
        // cannot tell them apart.
        if (found == nullptr || found->passwdMd5 != passwd) {
            result.error_code = kWrongPasswordCode;
            std::strcpy(result.error_msg, "帐号或密码错误，请重新输入。");
        } else if (found->forcedError != 0) {
            result.error_code = found->forcedError;
            std::snprintf(result.error_msg, sizeof result.error_msg, "%s", found->errorMessage.c_str());
        } else {
            result.uid = found->uid;
            result.timestamp = 1700000000u;
            // Tickets longer than 1024 bytes are cut to 1024.
            result.t_size = static_cast<std::uint16_t>(std::min<std::size_t>(found->ticket.size(), 1024));
            std::memcpy(result.ticket, found->ticket.data(), result.t_size);
        }
        // ticket-too-long forces a success-shaped result with 1024 'z' bytes, whatever the account
        // lookup found.
        if (plan.fault == Fault::kTicketTooLong) {
            result.error_code = 0;
            result.t_size = 1024;
            std::memset(result.ticket, 'z', sizeof result.ticket);
        }
        Bytes package(account::kApMaxPlainPackage);
        std::uint32_t packageLength = 0;
        // result-plain sends RESULT as an unencrypted plain frame, then holds the connection
        // without waiting for RESULT_ACK.
        if (plan.fault == Fault::kResultPlain) {
            APPkg pkg{};
            pkg.head.cmd = AP_CMD_RESULT;
            pkg.body.result = result;
            account::EncodePlainFrame(pkg, package.data(), static_cast<std::uint32_t>(package.size()),
                                      &packageLength);
            package.resize(packageLength);
            SendFrame(fd, package, plan, false, conn, listener);
            Drain(fd, conn, listener);
            return;
        }
        account::EncodeResult(0, result, package.data(), static_cast<std::uint32_t>(package.size()),
                              &packageLength);
        package.resize(packageLength);
        if (plan.fault == Fault::kWrongResultCmd) package[9] = 2;
        if (plan.fault == Fault::kTicketTooLong) {
            // t_size sits right before the ticket at the package's end; say one byte more.
            const std::size_t at = package.size() - result.t_size - 2;
            const std::uint16_t more = static_cast<std::uint16_t>(result.t_size + 1);
            package[at] = static_cast<std::uint8_t>(more >> 8);
            package[at + 1] = static_cast<std::uint8_t>(more);
            package.push_back('y');
            const std::uint16_t msgsize = static_cast<std::uint16_t>(package.size() - 10);
            package[0] = static_cast<std::uint8_t>(msgsize >> 8);
            package[1] = static_cast<std::uint8_t>(msgsize);
        }
        Bytes cipher;
        // fill-16 writes 16 as the fill count, which ReadEncrypted's own check (fill <= 15) would
        // reject.
        Aes(true, key, Pad(package, plan.fault == Fault::kFillAbove15 ? 16 : -1), &cipher);
        // The cipher faults replace the ciphertext. oversized-cipher declares 1408 bytes but sends
        // only the six-byte head, short-cipher sends one block, and ragged-cipher sends 40 bytes,
        // which is not a multiple of 16.
        if (plan.fault == Fault::kOversizedCipher) cipher.assign(1408, 0);
        if (plan.fault == Fault::kShortCipher) cipher.assign(16, 0);
        if (plan.fault == Fault::kRaggedCipher) cipher.assign(40, 0);
        Bytes resultFrame = {'H', 'N', 'N', 'W', static_cast<std::uint8_t>(cipher.size() >> 8),
                             static_cast<std::uint8_t>(cipher.size())};
        if (plan.fault != Fault::kOversizedCipher) {
            resultFrame.insert(resultFrame.end(), cipher.begin(), cipher.end());
        }
        if (!SendFrame(fd, resultFrame, plan, false, conn, listener)) return;
        Note(conn, listener, "RESULT " + std::to_string(result.error_code));

        // ---- RESULT_ACK ----
        APPkg ackPkg{};
        // A missing or wrong RESULT_ACK leaves only a "check failed" record. The connection is
        // held either way.
        if (ReadEncrypted(fd, key, &ackPkg, conn, listener) &&
            Check(ackPkg.head.cmd == AP_CMD_RESULT_ACK, conn, listener, "RESULT_ACK cmd")) {
            Note(conn, listener, "RESULT_ACK");
        }
        Drain(fd, conn, listener);
    }

    // Linear scan of options.hangingListeners by listener index.
    bool IsHanging(int index) const {
        for (int h : options.hangingListeners) {
            if (h == index) return true;
        }
        return false;
    }

    // Each listener has its own thread, and connections are served one at a time on it, so a slow
    // connection holds up later ones on the same listener.
    void Listen(int index) {
        const int lfd = listenFds[static_cast<std::size_t>(index)];
        while (!stop.load()) {
            // While not accepting, connection requests wait in the listen queue, and a hanging
            // listener is never accepted from.
            if (!options.acceptConnections || IsHanging(index)) {
                Sleep(kSliceMs);
                continue;
            }
            // Stop wakes the accept by shutting the listener down.
            const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Shut down by Stop, or failing: wait a slice rather than spin.
                if (!stop.load()) Sleep(kSliceMs);
                continue;
            }
            // The receive time-out comes from ioTimeoutMs, so 2500 ms becomes {2 s, 500000 us}.
            // ReadExact gives up after that much silence.
            const timeval timeout{options.ioTimeoutMs / 1000,
                                  static_cast<suseconds_t>(options.ioTimeoutMs % 1000) * 1000};
            // A zero time-out would mean none: the least one waits a millisecond.
            const timeval least{0, 1000};
            const timeval& wait = options.ioTimeoutMs > 0 ? timeout : least;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            int conn = 0;
            {
                std::lock_guard<std::mutex> lock(mu);
                // Checking stop under the same lock that Stop holds guarantees that every fd added
                // to serving is either shut down by Stop or never served.
                if (stop.load()) {
                    ::close(fd);
                    break;
                }
                conn = connections++;
                serving.push_back(fd);
            }
            Serve(fd, conn, index);
            {
                std::lock_guard<std::mutex> lock(mu);
                // The fd is unregistered before close, so Stop never shuts down a number that has
                // been closed and reused.
                serving.erase(std::find(serving.begin(), serving.end(), fd));
            }
            ::close(fd);
        }
    }
};

// Only the implementation is allocated. No socket or key exists until Start.
AuthServer::AuthServer() : m_impl(std::make_unique<Impl>()) {}
// Stopping here joins the listener threads before Impl, which they use, is destroyed.
AuthServer::~AuthServer() { Stop(); }

// Loads or makes the RSA key, parses the primes, then binds every listener before starting any
// thread. Each failure goes through fail, which sets *error and calls Stop to close what was
// already opened.
bool AuthServer::Start(const Options& options, std::string* error) {
    Impl& s = *m_impl;
    s.options = options;
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        Stop();
        return false;
    };
    if (!options.privateKeyPem.empty()) {
        BIO* bio = BIO_new_mem_buf(options.privateKeyPem.data(), static_cast<int>(options.privateKeyPem.size()));
        s.rsa.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        if (!s.rsa || !EVP_PKEY_is_a(s.rsa.get(), "RSA")) return fail("the private key is not an RSA key");
    } else {
        s.rsa = NewRsaKey();
        if (!s.rsa) return fail("cannot make an RSA key");
    }
    std::vector<std::string> primes = options.allowedPrimesHex;
    // With no primes given, only the client's built-in prime is allowed.
    if (primes.empty()) primes.push_back(kDefaultPrimeHex);
    for (const std::string& hex : primes) {
        Bytes p;
        if (!FromHex(hex, &p) || p.size() != 64) return fail("bad prime " + hex);
        s.primes.push_back(p);
    }
    for (const auto& [address, wanted] : options.listeners) {
        int port = wanted;
        // A negative port -k reuses the bound port of listener k - 1, so -1 means listener 0. Only
        // earlier listeners can be named this way.
        if (port < 0) {
            const auto k = static_cast<std::size_t>(-port - 1);
            if (k >= s.ports.size()) return fail("listener port refers to a later listener");
            port = s.ports[k];
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail("socket: " + std::string(std::strerror(errno)));
        s.listenFds.push_back(fd);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) return fail("bad address " + address);
        // A hanging listener gets a backlog of 0 so the two filler connections below are enough to
        // fill its queue.
        const bool hanging = s.IsHanging(static_cast<int>(s.listenFds.size()) - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(fd, hanging ? 0 : options.backlog) != 0) {
            return fail("bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
        }
        socklen_t length = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        // The port is read back with getsockname, so a requested port of 0 records the one the
        // kernel chose.
        s.ports.push_back(ntohs(at.sin_port));
        s.addresses.push_back(address);
        if (hanging) {
            // Never accepted: fill the queue (one waits, the next is in progress), so the
            // kernel drops further connection requests and their connects hang.
            for (int i = 0; i < 2; ++i) {
                // Non-blocking so that connect returns at once. The short sleep lets each one
                // reach the queue before the next.
                const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (filler < 0) return fail("socket: " + std::string(std::strerror(errno)));
                s.fillers.push_back(filler);
                ::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    // Threads start only after every listener is bound, so Ports is complete by the time Start
    // returns true.
    for (std::size_t i = 0; i < s.listenFds.size(); ++i) {
        s.threads.emplace_back([this, i] { m_impl->Listen(static_cast<int>(i)); });
    }
    return true;
}

// Shutting sockets down wakes blocked recv and accept calls. The served sockets are closed by
// their own Listen threads after Serve returns. Calling Stop more than once is harmless, since
// each list is cleared.
void AuthServer::Stop() {
    Impl& s = *m_impl;
    {
        // Under the lock, so that no connection starts being served unseen.
        std::lock_guard<std::mutex> lock(s.mu);
        s.stop.store(true);
        for (int fd : s.serving) ::shutdown(fd, SHUT_RDWR);
        for (int fd : s.listenFds) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : s.threads) {
        if (t.joinable()) t.join();
    }
    s.threads.clear();
    for (int fd : s.listenFds) ::close(fd);
    s.listenFds.clear();
    for (int fd : s.fillers) ::close(fd);
    s.fillers.clear();
}

// Returns the 16 raw key bytes, or an empty string for a connection that never reached SYNC_ACK or
// whose key has been dropped.
std::string AuthServer::MessageKey(int connection) const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    const auto found = m_impl->messageKeys.find(connection);
    return found != m_impl->messageKeys.end() ? found->second : std::string();
}

// A copy, taken under the lock, of the entries recorded when each connection began being served.
std::vector<Connection> AuthServer::Connections() const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->accepted;
}

// Read without the lock. The list changes only during Start.
std::vector<int> AuthServer::Ports() const { return m_impl->ports; }
// Both PEM getters return an empty string when no key is loaded. The private one gives unencrypted
// PEM.
std::string AuthServer::PublicKeyPem() const { return m_impl->rsa ? PemOf(m_impl->rsa.get(), false) : ""; }
std::string AuthServer::PrivateKeyPem() const { return m_impl->rsa ? PemOf(m_impl->rsa.get(), true) : ""; }

// Plan i applies to connection i. A plan is read when its connection begins being served, so a
// call affects only connections served after it.
void AuthServer::PlanFaults(std::vector<FaultPlan> plans) {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->plans = std::move(plans);
}

std::vector<Record> AuthServer::Records() const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return std::vector<Record>(m_impl->records.begin(), m_impl->records.end());
}

// Polls every 10 ms for a record containing part as a substring. A timeoutMs of 0 checks once, and
// records dropped past kMaxRecords can no longer match.
bool AuthServer::WaitForRecord(const std::string& part, int timeoutMs) const {
    const std::int64_t end = Now() + timeoutMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_impl->mu);
            for (const Record& r : m_impl->records) {
                if (r.what.find(part) != std::string::npos) return true;
            }
        }
        if (Now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Counts connections accepted and registered for serving, across all listeners.
int AuthServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->connections;
}

}  // namespace authserver
