// The authentication client session: handshake, AUTH, RESULT, over OpenSSL's EVP calls.

#include "account/ap_client.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "account/ap_socket.h"
#include "account/auth_wire.h"
#include "plat/wipe.h"

namespace account {

// The fixed DH group's prime, stored most significant byte first. Prime turns it into a BIGNUM,
// MakeDhKey builds every DH key on it with generator 2, and SendSync copies it into sync.p.
const std::uint8_t kApDhPrime[AP_DH_PRIME_SIZE] = {
    0xb7, 0xa8, 0xf0, 0x83, 0xcb, 0xa5, 0xeb, 0x12, 0x79, 0x91, 0x0d, 0x86, 0xa2, 0xdb, 0xd7, 0xf6,
    0xfa, 0x88, 0x81, 0x34, 0x8a, 0x08, 0xb2, 0x1f, 0xdd, 0x36, 0x15, 0x7a, 0x15, 0x16, 0xcd, 0xba,
    0x88, 0x45, 0x01, 0xaa, 0xfc, 0x10, 0x0b, 0x84, 0x38, 0x6c, 0xbd, 0x0b, 0xe6, 0x99, 0xee, 0xb2,
    0x55, 0x1a, 0x96, 0x6d, 0xfc, 0x74, 0xca, 0x6d, 0x18, 0xa6, 0xe4, 0x02, 0x18, 0x51, 0xaa, 0x57,
};

// Passed to EVP_CipherInit_ex by Crypt for every message in both directions of a session.
const std::uint8_t kApAesIv[16] = {0x3f, 0x9e, 0x21, 0xa7, 0xd0, 0x5c, 0x88, 0xb4,
                                   0xe6, 0x1f, 0x7a, 0x2d, 0x90, 0xc3, 0xb5, 0xe8};

namespace {

// Init accepts only an RSA key of exactly this size. SignatureValid further requires the key's
// size in bytes to equal sizeof ack.sign.
constexpr int kRsaKeyBits = 1024;
// The decryption buffer of an encrypted frame.
constexpr std::uint32_t kDecryptBuffer = 1400;
// Expected length of the decrypted sync-ack data: a 4-byte sequence followed by ack data.
// RecvSyncAck only logs a different length; what it requires is at least 4 bytes.
constexpr std::uint32_t kAckPlainSize = 20;
// Upper bound for the random sync sequence, so the m_sequence + 1 compared in RecvSyncAck is at
// most 0x7FFFFFFF and never wraps.
constexpr std::uint32_t kMaxSequence = 0x7FFFFFFEu;

// Logs OpenSSL's error queue line by line with the context, then empties it.
void PrintErrors(const char* context) {
    // ERR_print_errors_cb calls the lambda once per queued error, and u carries the context
    // string.
    ERR_print_errors_cb(
        [](const char* line, std::size_t length, void* u) -> int {
            // Trailing CR and LF characters are stripped from each reported line before it is
            // logged.
            std::string text(line, length);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            ApLog("%s:%s", static_cast<const char*>(u), text.c_str());
            // Returning 1 lets OpenSSL go on to the next queued error; a value of 0 or less would
            // stop the report.
            return 1;
        },
        const_cast<char*>(context));
    // Leaves the queue empty, so the next failure's report shows only its own errors.
    ERR_clear_error();
}

// Deleters that let unique_ptr release each OpenSSL object with its own free function. BnFree uses
// BN_clear_free, so big numbers are zeroed before release.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, BldFree>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamFree>;

// A fresh BIGNUM of the prime on each call, or null if allocation fails. The caller owns it and
// may modify it, as ComputeKey does by subtracting one.
BnPtr Prime() { return BnPtr(BN_bin2bn(kApDhPrime, sizeof kApDhPrime, nullptr)); }

// A DH key of the fixed group from its parts: the public value and, when given, the
// private value. Null on failure.
PkeyPtr MakeDhKey(const BIGNUM* pub, const BIGNUM* priv) {
    BnPtr p = Prime();
    BnPtr g(BN_new());
    BldPtr bld(OSSL_PARAM_BLD_new());
    // The generator is fixed at 2 for every key this builds.
    if (!p || !g || !bld || BN_set_word(g.get(), 2) != 1) return nullptr;
    // The public and private parts are pushed only when given, so the same builder yields bare
    // parameters, a public key or a key pair.
    if (OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) != 1 ||
        (pub != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub) != 1) ||
        (priv != nullptr &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv) != 1)) {
        return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    // The selection follows what was supplied. A private part gives a key pair
    // (SetDhPrivateValueForTesting), only a public part gives a peer key (ComputeKey), and neither
    // gives domain parameters for key generation (Init).
    const int selection = priv != nullptr ? EVP_PKEY_KEYPAIR
                          : pub != nullptr ? EVP_PKEY_PUBLIC_KEY
                                           : EVP_PKEY_KEY_PARAMETERS;
    EVP_PKEY* key = nullptr;
    // On failure key stays null and nothing is left allocated; on success the returned PkeyPtr
    // owns it.
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) return nullptr;
    return PkeyPtr(key);
}

// Writes v most significant byte first, e.g. 0x01020304 becomes 01 02 03 04; SendSync uses it for
// the sequence.
void PutBigEndian32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// Inverse of PutBigEndian32; RecvSyncAck reads the acknowledged sequence with it.
std::uint32_t GetBigEndian32(const std::uint8_t* in) {
    return (static_cast<std::uint32_t>(in[0]) << 24) | (static_cast<std::uint32_t>(in[1]) << 16) |
           (static_cast<std::uint32_t>(in[2]) << 8) | static_cast<std::uint32_t>(in[3]);
}

// The servers' key from its PEM text. Reading PEM goes through OpenSSL's decoder search,
// which costs more than the rest of a sign-in's cryptography; every sign-in of a process
// passes the same text, so the last key read is kept (shared, reference-counted) and handed
// out again for the same text.
//
// The kept key is freed by an exit handler registered after OpenSSL has started (so it runs
// before OpenSSL's own clean-up at exit), which the C library also runs when the module
// holding this code is unloaded: nothing is left behind by an unloaded module.
std::mutex g_keyCacheMutex;
// Both are set together and only under g_keyCacheMutex. g_cachedPem holds the exact text the
// cached key came from, and g_cachedKey holds one reference owned by the cache.
std::string* g_cachedPem = nullptr;
EVP_PKEY* g_cachedKey = nullptr;

// Runs at exit through atexit and drops only the cache's own reference, so sessions that still
// hold the key keep it alive until they free it.
void FreeKeyCache() {
    std::lock_guard<std::mutex> lock(g_keyCacheMutex);
    EVP_PKEY_free(g_cachedKey);
    g_cachedKey = nullptr;
    delete g_cachedPem;
    g_cachedPem = nullptr;
}

PkeyPtr ReadPublicKey(const char* pem) {
    {
        std::lock_guard<std::mutex> lock(g_keyCacheMutex);
        // A hit needs an identical PEM text and a successful up_ref, and the returned PkeyPtr owns
        // that new reference. If up_ref fails, the text is parsed anew below.
        if (g_cachedKey != nullptr && *g_cachedPem == pem && EVP_PKEY_up_ref(g_cachedKey) == 1) {
            return PkeyPtr(g_cachedKey);
        }
    }
    // A length of -1 makes BIO_new_mem_buf read the text up to its terminating NUL.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem, -1), &BIO_free);
    if (!bio) return nullptr;
    // Parsing happens outside the lock, so concurrent misses may each parse the text; whichever
    // stores last becomes the cached key.
    PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // The extra reference taken here becomes the cache's, and key keeps the caller's. If up_ref
    // fails, the key is returned uncached.
    if (key && EVP_PKEY_up_ref(key.get()) == 1) {
        // A function-local static: atexit is attempted once, on the first successful parse, and
        // its outcome is remembered for the rest of the process.
        static const bool registered = std::atexit(&FreeKeyCache) == 0;
        std::lock_guard<std::mutex> lock(g_keyCacheMutex);
        if (!registered) {
            EVP_PKEY_free(key.get());  // nothing would free a kept key: keep none
            return key;
        }
        // Any previously cached key loses only the cache's reference; sessions holding other
        // references are unaffected.
        EVP_PKEY_free(g_cachedKey);
        g_cachedKey = key.get();
        // The string is allocated on first use and then reused; FreeKeyCache deletes it.
        if (g_cachedPem == nullptr) g_cachedPem = new std::string();
        *g_cachedPem = pem;
    }
    return key;
}

}  // namespace

// ---- the session -------------------------------------------------------------------------

class CAPSession {
public:
    // m_result starts zeroed with status kApStatusCreated, and Init moves it to kApStatusWorking.
    CAPSession() {
        std::memset(&m_result, 0, sizeof m_result);
        m_result.status = kApStatusCreated;
    }
    ~CAPSession() { FreeKeys(); }

    // Drops the RSA and DH keys and wipes the message key. With m_hasKey false, SendMsg and
    // RecvMsg refuse until a new handshake sets keys; the socket is left as it is.
    void FreeKeys() {
        m_rsa.reset();
        m_dh.reset();
        plat::Wipe(m_messageKey, sizeof m_messageKey);
        m_hasKey = false;
    }

    // A positive deadline set through SetFrameDeadline overrides the per-call timeout. Otherwise a
    // non-positive timeout gives 0 and a positive one is tripled, e.g. 2000 ms gives 6000.
    int DeadlineFor(int timeoutMs) const {
        if (m_frameDeadline > 0) return m_frameDeadline;
        if (timeoutMs <= 0) return 0;
        return timeoutMs * 3;
    }

    // ---- frames ----

    int SendBytes(const std::uint8_t* bytes, std::uint32_t length, int timeoutMs) {
        const int sent = m_socket.SendAll(bytes, static_cast<int>(length), timeoutMs,
                                          DeadlineFor(timeoutMs));
        // A partial send counts as a failure and marks the result as a transfer error. The socket
        // is not closed here; that is left to the callers.
        if (sent != static_cast<int>(length)) {
            m_result.status = kApStatusTransfer;
            return -1;
        }
        return 0;
    }

    // Receives exactly length bytes; 2004 when they do not all come. The first read of a
    // plain frame and every other read log their shortfall differently.
    int RecvBytes(std::uint8_t* buffer, std::uint32_t length, int timeoutMs, bool frameStart) {
        const int got = m_socket.RecvAll(buffer, static_cast<int>(length), timeoutMs,
                                         DeadlineFor(timeoutMs));
        if (got == static_cast<int>(length)) return 0;
        // frameStart is true only for the head of a plain frame. There a read that got nothing
        // logs nothing, and a partial read logs a timeout.
        if (frameStart) {
            if (got > 0) ApLog("recv msg timeout");
        } else {
            ApLog("RecvMsg failed,return=%d,expected=%d", got, static_cast<int>(length));
        }
        m_result.status = kApStatusTransfer;
        return -1;
    }

    // A refused frame: the socket goes at once, nothing more is read from it.
    int Refuse() {
        m_result.status = kApStatusProtocol;
        m_socket.Close();
        return -1;
    }

    int SendPlainMsg(const APPkg& pkg, int timeoutMs) {
        // The frame is built on the stack in kApPlainFrameBuffer bytes, and EncodePlainFrame
        // reports how many it used.
        std::uint8_t frame[kApPlainFrameBuffer];
        std::uint32_t length = 0;
        const int rc = EncodePlainFrame(pkg, frame, sizeof frame, &length);
        if (rc != 0) {
            // An encoding failure returns -1 without changing the result status.
            ApLog("Vdr pack msg failed:%d,%s", rc, ApWireErrorText(rc));
            return -1;
        }
        return SendBytes(frame, length, timeoutMs);
    }

    int RecvPlainMsg(APPkg* pkg, int timeoutMs) {
        // Zeroed, so bytes past what is received read as 0.
        std::uint8_t frame[kApPlainFrameBuffer] = {};
        // The frame is read in two steps: first the fixed head, which yields the body length, then
        // exactly that many bytes after it.
        if (RecvBytes(frame, kApPlainFrameHeadLength, timeoutMs, true) != 0) return -1;
        std::uint32_t body = 0;
        const int head = ReadPlainFrameHead(frame, kApPlainFrameHeadLength, &body);
        // A wrong sync word and any other head error both refuse the frame; only the log line
        // differs.
        if (head == kApErrBadSyncWord) {
            ApLog("wrong sync word");
            return Refuse();
        }
        if (head != 0) {
            ApLog("Vdr unpack msg failed:%d,%s", head, ApWireErrorText(head));
            return Refuse();
        }
        // The body read counts as mid-frame, so any shortfall is logged with both counts.
        if (RecvBytes(frame + kApPlainFrameHeadLength, body, timeoutMs, false) != 0) return -1;
        // The whole frame, head included, is passed to DecodePlainFrame.
        const int rc = DecodePlainFrame(frame, kApPlainFrameHeadLength + body, pkg);
        if (rc != 0) {
            ApLog("Vdr unpack msg failed:%d,%s", rc, ApWireErrorText(rc));
            return Refuse();
        }
        return 0;
    }

    // AES-128-CBC without padding of its own, from the fixed vector. The length is a whole
    // number of blocks. 0, or -1.
    int Crypt(bool encrypt, const std::uint8_t* in, std::uint32_t length, std::uint8_t* out) {
        // A fresh context is made on each call from m_messageKey and the fixed vector, so CBC
        // chaining never carries over from one message to the next.
        CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        int n = 0;
        int tail = 0;
        if (!ctx ||
            EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, m_messageKey, kApAesIv,
                              encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
            EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(length)) != 1 ||
            EVP_CipherFinal_ex(ctx.get(), out + n, &tail) != 1 ||
            static_cast<std::uint32_t>(n + tail) != length) {
            PrintErrors(encrypt ? "aes encrypt failed" : "aes decrypt failed");
            return -1;
        }
        return 0;
    }

    // The plaintext length of a ciphertext decrypted into plain[kDecryptBuffer]; -1 for a
    // ciphertext the tail scheme cannot have made or that does not fit.
    int DecryptMsg(const std::uint8_t* cipher, std::uint32_t length, std::uint8_t* plain) {
        // These are the same bounds RecvMsg checks on the frame head. With 16-byte blocks, lengths
        // 32, 48 and so on up to 1392 pass, while 16, 40 and 1408 fail.
        if (length < 2 * kApCipherBlock || length % kApCipherBlock != 0 || length > kDecryptBuffer) {
            return -1;
        }
        if (Crypt(false, cipher, length, plain) != 0) return -1;
        std::uint32_t plainLength = 0;
        // A failure of UnpadAfterCipher rejects the message.
        if (UnpadAfterCipher(plain, length, &plainLength) != 0) return -1;
        // The bytes past the plaintext are zeroed, so only the message is left in plain.
        std::memset(plain + plainLength, 0, length - plainLength);
        // This can return 0 for an empty plaintext. RecvMsg refuses that, and RecvSyncAck treats
        // it as too short.
        return static_cast<int>(plainLength);
    }

    int EncryptMsg(const std::uint8_t* plain, std::uint32_t length, std::uint8_t* cipher,
                   std::uint32_t capacity, std::uint32_t* cipherLength) {
        std::uint8_t padded[kApEncFrameBuffer];
        plat::WipeOnExit wipe(padded, sizeof padded);
        // PadForCipher sets *cipherLength to the padded length, which must also fit the caller's
        // capacity before Crypt encrypts that many bytes.
        if (PadForCipher(plain, length, padded, sizeof padded, cipherLength) != 0 ||
            *cipherLength > capacity) {
            return -1;
        }
        return Crypt(true, padded, *cipherLength, cipher);
    }

    int SendMsg(const APPkg& pkg, int timeoutMs) {
        // Works only after a handshake has set the message key.
        if (!m_hasKey) return -1;
        std::uint8_t plain[kApMaxPlainPackage];
        plat::WipeOnExit wipePlain(plain, sizeof plain);
        std::uint32_t length = 0;
        int rc = PackPkg(pkg, plain, sizeof plain, &length);
        if (rc != 0) {
            ApLog("Vdr pack msg failed:%d,%s", rc, ApWireErrorText(rc));
            return -1;
        }
        std::uint8_t cipher[AP_MAX_ENC_MSG_SIZE];
        std::uint32_t cipherLength = 0;
        if (EncryptMsg(plain, length, cipher, sizeof cipher, &cipherLength) != 0) return -1;
        // The ciphertext is wrapped in an encrypted-frame head before it is sent.
        std::uint8_t frame[kApEncFrameBuffer];
        std::uint32_t frameLength = 0;
        rc = EncodeEncFrame(cipher, cipherLength, frame, sizeof frame, &frameLength);
        if (rc != 0) {
            ApLog("Vdr pack msg failed:%d,%s", rc, ApWireErrorText(rc));
            return -1;
        }
        return SendBytes(frame, frameLength, timeoutMs);
    }

    int RecvMsg(APPkg* pkg, int timeoutMs) {
        // pkg is zeroed before anything else, so a failure before unpacking leaves it empty.
        std::memset(static_cast<void*>(pkg), 0, sizeof *pkg);
        if (!m_hasKey) return -1;
        std::uint8_t frame[kApEncFrameBuffer] = {};
        // Unlike the plain path, a shortfall in the head read is logged as mid-frame.
        if (RecvBytes(frame, kApEncFrameHeadLength, timeoutMs, false) != 0) return -1;
        std::uint32_t cipherLength = 0;
        const int head = ReadEncFrameHead(frame, kApEncFrameHeadLength, &cipherLength);
        if (head == kApErrBadSyncWord) {
            ApLog("wrong sync word");
            return Refuse();
        }
        // A length the tail scheme cannot have made, or that does not fit the decryption
        // buffer, is refused before anything more is read.
        if (head != 0 || cipherLength < 2 * kApCipherBlock || cipherLength % kApCipherBlock != 0 ||
            cipherLength > kDecryptBuffer) {
            ApLog("invalid encrypted msg size:%u", cipherLength);
            return Refuse();
        }
        // The ciphertext is received into frame right after the head.
        std::uint8_t* cipher = frame + kApEncFrameHeadLength;
        if (RecvBytes(cipher, cipherLength, timeoutMs, false) != 0) return -1;
        // Sized to the largest ciphertext the checks above accept, since DecryptMsg writes up to
        // that many bytes.
        std::uint8_t plain[kDecryptBuffer] = {};
        plat::WipeOnExit wipe(plain, sizeof plain);
        const int plainLength = DecryptMsg(cipher, cipherLength, plain);
        // An empty plaintext is refused together with decryption failures.
        if (plainLength <= 0) {
            ApLog("Vdr unpack msg failed:%d,%s", -1, "message does not decrypt");
            return Refuse();
        }
        const int rc = UnpackPkg(plain, static_cast<std::uint32_t>(plainLength), pkg);
        if (rc != 0) {
            ApLog("Vdr unpack msg failed:%d,%s", rc, ApWireErrorText(rc));
            return Refuse();
        }
        return 0;
    }

    // ---- handshake ----

    int SendSync(int timeoutMs) {
        // A random 31-bit sequence: the mask clears the top bit, and the loop redraws only the
        // single value 0x7FFFFFFF, which leaves 0 to 0x7FFFFFFE.
        std::uint32_t seq = 0;
        do {
            if (RAND_bytes(reinterpret_cast<unsigned char*>(&seq), sizeof seq) != 1) {
                PrintErrors("random sequence failed");
                return -1;
            }
            seq &= 0x7FFFFFFFu;
        } while (seq > kMaxSequence);
        // Kept so RecvSyncAck can require the server to answer with m_sequence + 1.
        m_sequence = seq;

        // The RSA plaintext is the 4-byte big-endian sequence followed by the DH public value
        // without leading zeros: at most 4 + 64 bytes, within what a 1024-bit key takes with
        // PKCS#1 v1.5 padding.
        std::uint8_t syncData[4 + AP_MAX_DH_PUBLIC_SIZE] = {};
        PutBigEndian32(syncData, seq);
        const std::size_t pubLength =
            PublicValue(syncData + 4, sizeof syncData - 4);
        if (pubLength == 0) return -1;

        APPkg pkg{};
        APSync& sync = pkg.body.sync;
        // Encrypted with the servers' public key. outLength starts as the capacity of sync.data
        // and ends as the ciphertext length.
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_rsa.get(), nullptr));
        std::size_t outLength = sizeof sync.data;
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_encrypt(ctx.get(), sync.data, &outLength, syncData, 4 + pubLength) != 1) {
            PrintErrors("encrypt sync msg failed");
            return -1;
        }
        // The prime, auth type and app code are sent in clear alongside the encrypted part.
        sync.size = static_cast<std::uint16_t>(outLength);
        std::memcpy(sync.p, kApDhPrime, sizeof sync.p);
        sync.auth_type = m_authType;
        sync.app_code = m_appCode;
        pkg.head.cmd = AUTH_CMD_SYNC;
        return SendPlainMsg(pkg, timeoutMs);
    }

    // Checks the SHA-1 signature of B || data against the servers' key; only a valid answer
    // passes.
    bool SignatureValid(const APSyncAck& ack) {
        // The signed message is B followed by data, each taken with the size sent for it.
        std::vector<std::uint8_t> signedBytes(ack.B, ack.B + ack.B_size);
        signedBytes.insert(signedBytes.end(), ack.data, ack.data + ack.d_size);
        // The signature field must be exactly one RSA block, which is 128 bytes for a 1024-bit
        // key.
        if (static_cast<std::size_t>(EVP_PKEY_get_size(m_rsa.get())) != sizeof ack.sign) {
            return false;
        }
        MdCtxPtr md(EVP_MD_CTX_new());
        EVP_PKEY_CTX* pctx = nullptr;
        // pctx belongs to md and is freed with it; here it only sets PKCS#1 v1.5 padding.
        if (!md ||
            EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha1(), nullptr, m_rsa.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
            PrintErrors("verify ack sign failed");
            return false;
        }
        // EVP_DigestVerify returns 1 only for a matching signature; 0 and negative values both
        // fail.
        const int rc = EVP_DigestVerify(md.get(), ack.sign, sizeof ack.sign, signedBytes.data(),
                                        signedBytes.size());
        if (rc != 1) {
            PrintErrors("verify ack sign failed");
            return false;
        }
        return true;
    }

    // The shared secret of B into secret[64], big-endian without leading zeros from its
    // start, zeros after it. 0, or -1 for a value that cannot be agreed on.
    int ComputeKey(const APSyncAck& ack, std::uint8_t* secret) {
        // secret is cleared first, so a failure leaves no partial value and a short secret is
        // followed by zeros.
        std::memset(secret, 0, AP_DH_PRIME_SIZE);
        BnPtr peer(BN_bin2bn(ack.B, ack.B_size, nullptr));
        if (!peer) {
            ApLog("no memory");
            return -1;
        }
        // Empty, 0, 1, p - 1 and anything from p on give away the secret or have none.
        BnPtr pMinus1 = Prime();
        // p - 1 is computed from a fresh prime so that the check below accepts only 1 < B < p - 1.
        if (!pMinus1 || BN_sub_word(pMinus1.get(), 1) != 1) {
            ApLog("no memory");
            return -1;
        }
        // For example, B = 1 and B = p - 1 fail, while B = 2 passes.
        if (ack.B_size == 0 || BN_cmp(peer.get(), BN_value_one()) <= 0 ||
            BN_cmp(peer.get(), pMinus1.get()) >= 0) {
            ApLog("dh compute key failed:%s", "peer value out of range");
            return -1;
        }
        // The peer value becomes a public-only key on the same group for EVP_PKEY_derive_set_peer.
        PkeyPtr peerKey = MakeDhKey(peer.get(), nullptr);
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_dh.get(), nullptr));
        std::size_t length = 0;
        std::uint8_t derived[AP_DH_PRIME_SIZE];
        plat::WipeOnExit wipe(derived, sizeof derived);
        if (!peerKey || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_dh_pad(ctx.get(), 0) != 1 ||
            EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1 ||
            EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length > sizeof derived ||
            EVP_PKEY_derive(ctx.get(), derived, &length) != 1) {
            PrintErrors("dh compute key failed");
            return -1;
        }
        // The secret is copied to the front, and the rest stays zero, e.g. a 63-byte secret leaves
        // the last byte 0.
        std::memcpy(secret, derived, length);
        return 0;
    }

    int SetKeys(const std::uint8_t* secret) {
        unsigned int length = 0;
        // The message key is the MD5 digest of all AP_DH_PRIME_SIZE bytes of secret, trailing
        // zeros included, so both sides must lay out the secret the same way.
        if (EVP_Digest(secret, AP_DH_PRIME_SIZE, m_messageKey, &length, EVP_md5(), nullptr) != 1 ||
            length != sizeof m_messageKey) {
            PrintErrors("set aes encrypt key failed");
            return -1;
        }
        // The key is also handed out through GetResult as m_result.key.
        std::memcpy(m_result.key, m_messageKey, sizeof m_messageKey);
        m_hasKey = true;
        return 0;
    }

    int RecvSyncAck(int timeoutMs) {
        APPkg pkg{};
        if (RecvPlainMsg(&pkg, timeoutMs) != 0) return -1;
        if (pkg.head.cmd != AUTH_CMD_SYNC_ACK) {
            ApLog("unexpeced cmd:expected=%d(AUTH_CMD_SYNC_ACK),real=%d", AUTH_CMD_SYNC_ACK,
                  pkg.head.cmd);
            // A wrong command sets the protocol status but leaves the socket open; Connect closes
            // it.
            m_result.status = kApStatusProtocol;
            return -1;
        }
        const APSyncAck& ack = pkg.body.sync_ack;
        // The signature comes first: an unsigned answer proves nothing, a refusal included.
        if (!SignatureValid(ack)) {
            if (ack.status != 0) ApLog("unsigned refusal:status=%d", ack.status);
            m_result.status = kApStatusBadSignature;
            m_result.error_msg[0] = '\0';
            return -1;
        }
        if (ack.status != 0) {
            ApLog("wrong ack status:%d", ack.status);
            // A signed refusal passes the server's status into the result. Two known codes also
            // get a message; any other code leaves error_msg empty.
            m_result.status = ack.status;
            std::memset(m_result.error_msg, 0, sizeof m_result.error_msg);
            if (ack.status == kApRefusedAuthType) {
                std::strcpy(m_result.error_msg, "wrong author type");
            } else if (ack.status == kApRefusedAppCode) {
                std::strcpy(m_result.error_msg, "wrong app code");
            }
            return -1;
        }
        std::uint8_t secret[AP_DH_PRIME_SIZE];
        plat::WipeOnExit wipe(secret, sizeof secret);
        // Key agreement and key setup come before ack.data is decrypted, because that data is
        // encrypted under the new message key.
        if (ComputeKey(ack, secret) != 0) return -1;
        if (SetKeys(secret) != 0) return -1;

        std::uint8_t plain[kDecryptBuffer] = {};
        plat::WipeOnExit wipePlain(plain, sizeof plain);
        // ack.d_size goes through the same length checks as a received encrypted frame.
        const int size = DecryptMsg(ack.data, ack.d_size, plain);
        if (size != static_cast<int>(kAckPlainSize)) {
            ApLog("invalid ack.data size:size=%d,expect=%d", size, static_cast<int>(kAckPlainSize));
        }
        // The first 4 bytes are the server's sequence, which must be ours plus one, e.g. a sync of
        // 100 needs an ack of 101.
        const std::uint32_t acked = size >= 4 ? GetBigEndian32(plain) : 0;
        if (size < 4 || acked != m_sequence + 1) {
            ApLog("ack seq mismatch:sync=%u,ack=%u", m_sequence, acked);
            m_result.status = kApStatusProtocol;
            return -1;
        }
        // The bytes after the sequence become ack_data. plain spans the full decryption buffer, so
        // past a short plaintext the copy reads zeros.
        std::memcpy(m_result.ack_data, plain + 4, sizeof m_result.ack_data);
        m_result.svrid = ack.svrid;
        return 0;
    }

    // Returns 0 when there is no DH key, on an error, or when capacity is too small. Otherwise it
    // returns the number of bytes written, most significant first, with no leading zeros.
    std::size_t PublicValue(std::uint8_t* out, std::size_t capacity) const {
        if (!m_dh) return 0;
        BIGNUM* pub = nullptr;
        if (EVP_PKEY_get_bn_param(m_dh.get(), OSSL_PKEY_PARAM_PUB_KEY, &pub) != 1) {
            PrintErrors("dh public value failed");
            return 0;
        }
        // EVP_PKEY_get_bn_param allocated pub, and owned frees it with BN_clear_free.
        BnPtr owned(pub);
        const int n = BN_num_bytes(pub);
        if (n <= 0 || static_cast<std::size_t>(n) > capacity) return 0;
        BN_bn2bin(pub, out);
        return static_cast<std::size_t>(n);
    }

    CAPSocket m_socket;
    // The servers' RSA key, possibly shared by reference count with the key cache.
    PkeyPtr m_rsa;
    // Our DH key pair, made by Init or replaced by SetDhPrivateValueForTesting.
    PkeyPtr m_dh;
    // The AES-128 key from SetKeys, wiped by FreeKeys and at each Connect.
    std::uint8_t m_messageKey[16] = {};
    // Set only by SetKeys, and cleared by FreeKeys and Connect.
    bool m_hasKey = false;
    std::uint16_t m_authType = 0;
    std::uint32_t m_appCode = 0;
    std::uint32_t m_sequence = 0;
    // At 0, DeadlineFor applies its per-call timeout rules.
    int m_frameDeadline = 0;
    // Status and outputs read by GetResult; each stage writes its status here.
    APClientResult m_result;
};

// ---- the client -----------------------------------------------------------------------------

CAPClient::CAPClient() : m_session(std::make_unique<CAPSession>()) {}

// Closes the socket, frees the keys and wipes the result, which holds the message key and the
// ticket.
CAPClient::~CAPClient() {
    m_session->m_socket.Close();
    m_session->FreeKeys();
    plat::Wipe(&m_session->m_result, sizeof m_session->m_result);
}

int CAPClient::Init(const char* publicKeyPem, std::uint32_t appCode, std::uint16_t authType,
                    int perThreadValue) {
    CAPSession& s = *m_session;
    // The status is set to working before the key checks. A later failure overwrites it with a
    // specific status or, on a DH failure, leaves it at working.
    s.m_result.status = kApStatusWorking;
    if (perThreadValue != 0) ApSetDefaultValue(perThreadValue);
    // Any keys from an earlier Init or handshake are dropped first.
    s.FreeKeys();

    // A null PEM leaves m_rsa empty, which the check below rejects as a bad key.
    if (publicKeyPem != nullptr) s.m_rsa = ReadPublicKey(publicKeyPem);
    if (!s.m_rsa || !EVP_PKEY_is_a(s.m_rsa.get(), "RSA") ||
        EVP_PKEY_get_bits(s.m_rsa.get()) != kRsaKeyBits) {
        if (s.m_rsa) ApLog("set pubkey failed:%s", "not an RSA-1024 public key");
        PrintErrors("set pubkey failed");
        s.m_rsa.reset();
        s.m_result.status = kApStatusBadKey;
        return -1;
    }

    // A DH pair is generated on the fixed group. Connect does not renew it, so repeated Connects
    // after one Init reuse the same pair.
    PkeyPtr params = MakeDhKey(nullptr, nullptr);
    PkeyCtxPtr ctx(params ? EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr) : nullptr);
    EVP_PKEY* pair = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &pair) != 1) {
        PrintErrors("DH generate a/A failed");
        // A key generation failure closes the socket and drops both keys, including the RSA key
        // just accepted.
        s.m_socket.Close();
        s.FreeKeys();
        return -1;
    }
    s.m_dh.reset(pair);
    s.m_authType = authType;
    s.m_appCode = appCode;
    return 0;
}

int CAPClient::SetDhPrivateValueForTesting(const std::uint8_t* value, std::size_t length) {
    CAPSession& s = *m_session;
    // Requires a prior successful Init, since it replaces an existing pair.
    if (!s.m_dh || value == nullptr || length == 0) return -1;
    BnPtr priv(BN_bin2bn(value, static_cast<int>(length), nullptr));
    BnPtr p = Prime();
    BnPtr g(BN_new());
    BnPtr pub(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnCtx(BN_CTX_new(), &BN_CTX_free);
    if (!priv || !p || !g || !pub || !bnCtx || BN_set_word(g.get(), 2) != 1 ||
        BN_mod_exp(pub.get(), g.get(), priv.get(), p.get(), bnCtx.get()) != 1) {
        PrintErrors("DH generate a/A failed");
        return -1;
    }
    PkeyPtr key = MakeDhKey(pub.get(), priv.get());
    if (!key) {
        PrintErrors("DH generate a/A failed");
        return -1;
    }
    // The next Connect sends the public value of this pair.
    s.m_dh = std::move(key);
    return 0;
}

std::size_t CAPClient::GetDhPublicValue(std::uint8_t* out, std::size_t capacity) const {
    if (out == nullptr) return 0;
    return m_session->PublicValue(out, capacity);
}

int CAPClient::Connect(const char* host, int port, int timeoutMs) {
    CAPSession& s = *m_session;
    APSockAddr to;
    to.Set(host, port);
    // Without a successful Init there are no keys to sign in with, and this is reported as no
    // connection.
    if (!s.m_rsa || !s.m_dh) {
        s.m_result.status = kApStatusNoConnection;
        return -1;
    }
    if (s.m_socket.Connect(to, timeoutMs) != 0) {
        s.m_result.status = kApStatusNoConnection;
        return -1;
    }
    // Key state from an earlier handshake is cleared first, so if this handshake fails, SendMsg
    // and RecvMsg keep refusing.
    s.m_hasKey = false;
    plat::Wipe(s.m_messageKey, sizeof s.m_messageKey);
    // The sync is sent and then its answer is read. Any failure closes the socket and drops
    // OpenSSL's queued errors, leaving the status set by the failing step.
    if (s.SendSync(timeoutMs) != 0 || s.RecvSyncAck(timeoutMs) != 0) {
        s.m_socket.Close();
        ERR_clear_error();
        return -1;
    }
    return 0;
}

int CAPClient::Receive(int timeoutMs) {
    CAPSession& s = *m_session;
    APPkg pkg{};
    // Every failure in Receive closes the socket.
    auto fail = [&s]() {
        s.m_socket.Close();
        ERR_clear_error();
        return -1;
    };
    if (s.RecvMsg(&pkg, timeoutMs) != 0) return fail();
    if (pkg.head.cmd != AP_CMD_RESULT) {
        ApLog("invalid command:%d,should be:AP_CMD_RESULT(%d)", pkg.head.cmd, AP_CMD_RESULT);
        s.m_result.status = kApStatusProtocol;
        return fail();
    }
    const APResult& result = pkg.body.result;
    // The ticket size is checked only on success, before it drives the copy below.
    if (result.error_code == 0 && result.t_size > AP_MAX_TICKET_SIZE) {
        ApLog("invalid ticket size,should <= AP_MAX_TICKET_SIZE(%d),real is %u", AP_MAX_TICKET_SIZE,
              static_cast<unsigned>(result.t_size));
        s.m_result.status = kApStatusProtocol;
        return fail();
    }
    // error_code becomes the result status, with 0 meaning success.
    s.m_result.status = result.error_code;
    s.m_result.oas_error_code = result.oas_error_code;
    if (result.error_code != 0) {
        std::memset(s.m_result.error_msg, 0, sizeof s.m_result.error_msg);
        // The server's message is copied up to one byte short of the field, which memset left
        // zero, so error_msg always ends in a NUL.
        std::memcpy(s.m_result.error_msg, result.error_msg, sizeof s.m_result.error_msg - 1);
    } else {
        s.m_result.uid = result.uid;
        s.m_result.timestamp = result.timestamp;
        s.m_result.t_size = result.t_size;
        std::memset(s.m_result.ticket, 0, sizeof s.m_result.ticket);
        std::memcpy(s.m_result.ticket, result.ticket, result.t_size);
    }
    // The decrypted package holds the ticket, so it is wiped before the acknowledgement is built.
    plat::Wipe(&pkg, sizeof pkg);
    APPkg ack{};
    ack.head.cmd = AP_CMD_RESULT_ACK;
    s.SendMsg(ack, timeoutMs);  // the answer stands whether the acknowledgement went or not
    return 0;
}

int CAPClient::GetResult(APClientResult* out) const {
    // Copies the whole result, message key and ticket included. out may be null, and the return
    // value is the status alone.
    if (out != nullptr) std::memcpy(out, &m_session->m_result, sizeof *out);
    return m_session->m_result.status;
}

void CAPClient::Close() {
    // Does not reset the status. Because the keys are gone, another Connect needs a new Init
    // first.
    m_session->m_socket.Close();
    m_session->FreeKeys();
}

int CAPClient::SendAuthData(const std::uint8_t* data, std::size_t length, int timeoutMs) {
    // Oversized data is rejected before anything is copied.
    if (length > static_cast<std::size_t>(AP_MAX_AUTH_DATA_SIZE)) {
        ApLog("message too large(required VS max):%zd VS %u", static_cast<ssize_t>(length),
              static_cast<unsigned>(AP_MAX_AUTH_DATA_SIZE));
        return -1;
    }
    // Null data is allowed only with length 0, which sends an empty AUTH.
    if (data == nullptr && length > 0) return -1;
    APPkg pkg{};
    // pkg holds the auth data, so it is wiped on every return.
    plat::WipeOnExit wipe(&pkg, sizeof pkg);
    pkg.head.cmd = AUTH_CMD_AUTH;
    pkg.body.auth.size = static_cast<std::uint16_t>(length);
    if (length > 0) std::memcpy(pkg.body.auth.data, data, length);
    return m_session->SendMsg(pkg, timeoutMs);
}

int CAPClient::RecvAuthData(std::uint8_t* data, std::size_t* length, int timeoutMs) {
    // *length is the capacity of data on entry and the received size on success; on failure it is
    // left unchanged.
    if (length == nullptr) return -1;
    APPkg pkg{};
    plat::WipeOnExit wipe(&pkg, sizeof pkg);
    if (m_session->RecvMsg(&pkg, timeoutMs) != 0) return -1;
    if (pkg.head.cmd != AUTH_CMD_AUTH) {
        ApLog("invalid cmd:%d,expected AUTH_CMD_AUTH(%d)", pkg.head.cmd, AUTH_CMD_AUTH);
        m_session->m_result.status = kApStatusProtocol;
        return -1;
    }
    // A buffer that is too small fails without copying, and the size needed is not reported back.
    if (pkg.body.auth.size > *length) {
        ApLog("message too large(required VS bufsize): %u VS %zd",
              static_cast<unsigned>(pkg.body.auth.size), static_cast<ssize_t>(*length));
        return -1;
    }
    if (pkg.body.auth.size > 0) {
        // data may be null only when the message is empty.
        if (data == nullptr) return -1;
        std::memcpy(data, pkg.body.auth.data, pkg.body.auth.size);
    }
    *length = pkg.body.auth.size;
    return 0;
}

// Sends and receives on the encrypted channel, so these work only after a handshake.
int CAPClient::SendMsg(const APPkg& pkg, int timeoutMs) { return m_session->SendMsg(pkg, timeoutMs); }
int CAPClient::RecvMsg(APPkg* pkg, int timeoutMs) {
    if (pkg == nullptr) return -1;
    return m_session->RecvMsg(pkg, timeoutMs);
}

// Non-positive values reset the deadline to 0, which makes DeadlineFor fall back to the per-call
// timeout.
void CAPClient::SetFrameDeadline(int ms) { m_session->m_frameDeadline = ms > 0 ? ms : 0; }

void CAPClient::SetCanceller(ApCanceller* canceller) {
    m_session->m_socket.SetCanceller(canceller);
}

int Auth(const char* account, const char* password, const char* verifyCode,
         const std::uint8_t* extra, int extraLength, CAPClient* client, int timeoutMs) {
    if (client == nullptr) return -1;
    APAuthInfo info{};
    plat::WipeOnExit wipeInfo(&info, sizeof info);
    // A text that does not fit its field whole is refused, never cut to a different one.
    auto copy = [](char* field, std::size_t size, const char* text) {
        // A null text leaves its zeroed field as it is.
        if (text == nullptr) return true;
        const std::size_t n = std::strlen(text);
        // n must leave room for the NUL, e.g. a field of 16 bytes takes at most 15 characters.
        if (n >= size) return false;
        std::memcpy(field, text, n + 1);
        return true;
    };
    if (!copy(info.uin, sizeof info.uin, account) ||
        !copy(info.passwd, sizeof info.passwd, password) ||
        !copy(info.vcode, sizeof info.vcode, verifyCode)) {
        // Returns a status code rather than -1 for any over-long argument, and nothing is sent.
        return kApStatusArgumentTooLong;
    }
    if (extra != nullptr) {
        // Negative or oversized extra lengths are refused. When extra is null, extraLength is
        // ignored.
        if (extraLength < 0 || extraLength > AP_MAX_XARG_SIZE) return kApStatusArgumentTooLong;
        std::memcpy(info.xarg, extra, static_cast<std::size_t>(extraLength));
        info.xarg_size = static_cast<std::uint16_t>(extraLength);
    }
    std::uint8_t packed[AP_MAX_AUTH_DATA_SIZE];
    plat::WipeOnExit wipePacked(packed, sizeof packed);
    std::uint32_t length = 0;
    // The auth info is packed into a plain buffer and then sent as AUTH data over the encrypted
    // channel, so a handshake must have succeeded first.
    const int rc = PackAuthInfo(info, packed, sizeof packed, &length);
    if (rc != 0) {
        ApLog("Vdr pack msg failed:%d,%s", rc, ApWireErrorText(rc));
        return -1;
    }
    return client->SendAuthData(packed, length, timeoutMs);
}

}  // namespace account
