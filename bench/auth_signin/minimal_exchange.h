// The least program doing a sign-in's work: a client and a server thread over a loopback TCP
// connection, blocking sockets with TCP_NODELAY, no framework, each frame sent with one send
// and read as its head then its body. Same operations as a sign-in at both ends (DH key
// pairs, the public values carried as bytes and made keys again, RSA of the SYNC data,
// the SHA-1 signature of B and the data, MD5 of the secret, AES-128-CBC of every encrypted
// message) and the same frame sizes on the wire:
//   SYNC 14 + 200, SYNC_ACK 14 + 249, AUTH 6 + 96, RESULT 6 + 352, RESULT_ACK 6 + 32,
// then the client closes and the server reads the end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "account/ap_client.h"

namespace minimal {

struct Frame {
    int head;
    int body;
};
constexpr Frame kSync{14, 200};
constexpr Frame kSyncAck{14, 249};
constexpr Frame kAuth{6, 96};
constexpr Frame kResult{6, 352};
constexpr Frame kResultAck{6, 32};
// Sizes of the data inside them.
constexpr int kDhBytes = 64;
constexpr int kRsaBytes = 128;
constexpr int kSyncPlain = 68;
constexpr int kAckData = 48;

// A DH key of the sign-in's group: a fresh pair (pub == nullptr), or the peer's public value.
inline EVP_PKEY* DhKey(const unsigned char* pub) {
    BIGNUM* p = BN_bin2bn(account::kApDhPrime, kDhBytes, nullptr);
    BIGNUM* g = BN_new();
    BN_set_word(g, 2);
    BIGNUM* y = pub != nullptr ? BN_bin2bn(pub, kDhBytes, nullptr) : nullptr;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g);
    if (y != nullptr) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, y);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, y != nullptr ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS,
                      params);
    if (y == nullptr) {
        EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        EVP_PKEY* pair = nullptr;
        EVP_PKEY_keygen_init(gen);
        EVP_PKEY_keygen(gen, &pair);
        EVP_PKEY_CTX_free(gen);
        EVP_PKEY_free(key);
        key = pair;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(p);
    BN_free(g);
    BN_free(y);
    return key;
}

inline void PublicValue(EVP_PKEY* key, unsigned char* out) {
    BIGNUM* pub = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PUB_KEY, &pub);
    BN_bn2binpad(pub, out, kDhBytes);
    BN_free(pub);
}

// The message key: MD5 of the shared secret with the peer's public value.
inline void MessageKey(EVP_PKEY* own, const unsigned char* peerPublic, unsigned char* key) {
    EVP_PKEY* peer = DhKey(peerPublic);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
    unsigned char secret[kDhBytes] = {};
    std::size_t n = sizeof secret;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_CTX_set_dh_pad(ctx, 0);
    EVP_PKEY_derive_set_peer(ctx, peer);
    EVP_PKEY_derive(ctx, secret, &n);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    unsigned int kl = 0;
    EVP_Digest(secret, sizeof secret, key, &kl, EVP_md5(), nullptr);
}

inline void Aes(const unsigned char* key, const unsigned char* in, int n, unsigned char* out,
                int enc) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, account::kApAesIv, enc);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out, &len, in, n);
    EVP_CipherFinal_ex(ctx, out + len, &len);
    EVP_CIPHER_CTX_free(ctx);
}

inline bool SendFrame(int fd, const unsigned char* frame, Frame f) {
    const int n = f.head + f.body;
    return ::send(fd, frame, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
}

inline bool RecvExact(int fd, unsigned char* buf, int n) {
    int got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buf + got, static_cast<std::size_t>(n - got), 0);
        if (r <= 0) return false;
        got += static_cast<int>(r);
    }
    return true;
}

inline bool RecvFrame(int fd, unsigned char* frame, Frame f) {
    return RecvExact(fd, frame, f.head) && RecvExact(fd, frame + f.head, f.body);
}

inline void NoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The server end: one exchange per connection, on its own thread, until stopped.
class Server {
public:
    explicit Server(EVP_PKEY* rsa) : rsa_(rsa) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::abort();
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Server() {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }

private:
    void Run() {
        while (!stop_) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            NoDelay(fd);
            Serve(fd);
            ::close(fd);
        }
    }

    void Serve(int fd) {
        unsigned char in[512] = {};
        unsigned char out[512] = {};
        unsigned char plain[512] = {};
        if (!RecvFrame(fd, in, kSync)) return;
        const unsigned char* body = in + kSync.head;
        EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new_from_pkey(nullptr, rsa_, nullptr);
        std::size_t m = sizeof plain;
        EVP_PKEY_decrypt_init(dec);
        EVP_PKEY_CTX_set_rsa_padding(dec, RSA_PKCS1_PADDING);
        EVP_PKEY_decrypt(dec, plain, &m, body, kRsaBytes);
        EVP_PKEY_CTX_free(dec);
        EVP_PKEY* dh = DhKey(nullptr);
        unsigned char key[16];
        MessageKey(dh, body + kRsaBytes, key);
        // SYNC_ACK: B, the encrypted data, the signature of both.
        unsigned char* ack = out + kSyncAck.head;
        PublicValue(dh, ack);
        EVP_PKEY_free(dh);
        Aes(key, plain, kAckData, ack + kDhBytes, 1);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        std::size_t sl = kRsaBytes;
        EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, rsa_);
        EVP_DigestSign(md, ack + kDhBytes + kAckData, &sl, ack, kDhBytes + kAckData);
        EVP_MD_CTX_free(md);
        if (!SendFrame(fd, out, kSyncAck)) return;
        // AUTH in, RESULT out, RESULT_ACK in, then the client's end.
        if (!RecvFrame(fd, in, kAuth)) return;
        Aes(key, in + kAuth.head, kAuth.body, plain, 0);
        Aes(key, plain, kResult.body, out + kResult.head, 1);
        if (!SendFrame(fd, out, kResult)) return;
        if (!RecvFrame(fd, in, kResultAck)) return;
        Aes(key, in + kResultAck.head, kResultAck.body, plain, 0);
        ::recv(fd, in, sizeof in, 0);
    }

    EVP_PKEY* rsa_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The client end: one whole exchange. False when a step fails.
inline bool SignIn(EVP_PKEY* rsa, int port) {
    EVP_PKEY* dh = DhKey(nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    NoDelay(fd);
    unsigned char in[512] = {};
    unsigned char out[512] = {};
    unsigned char plain[512] = {};
    unsigned char key[16] = {};
    if (ok) {
        // SYNC: the RSA-encrypted data and A.
        unsigned char* body = out + kSync.head;
        EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new_from_pkey(nullptr, rsa, nullptr);
        std::size_t n = kRsaBytes;
        EVP_PKEY_encrypt_init(enc);
        EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING);
        EVP_PKEY_encrypt(enc, body, &n, plain, kSyncPlain);
        EVP_PKEY_CTX_free(enc);
        PublicValue(dh, body + kRsaBytes);
        ok = SendFrame(fd, out, kSync) && RecvFrame(fd, in, kSyncAck);
    }
    if (ok) {
        const unsigned char* ack = in + kSyncAck.head;
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, rsa);
        ok = EVP_DigestVerify(md, ack + kDhBytes + kAckData, kRsaBytes, ack,
                              kDhBytes + kAckData) == 1;
        EVP_MD_CTX_free(md);
        MessageKey(dh, ack, key);
        Aes(key, ack + kDhBytes, kAckData, plain, 0);
        Aes(key, plain, kAuth.body, out + kAuth.head, 1);
        ok = ok && SendFrame(fd, out, kAuth) && RecvFrame(fd, in, kResult);
    }
    if (ok) {
        Aes(key, in + kResult.head, kResult.body, plain, 0);
        Aes(key, plain, kResultAck.body, out + kResultAck.head, 1);
        ok = SendFrame(fd, out, kResultAck);
    }
    ::close(fd);
    EVP_PKEY_free(dh);
    return ok;
}

}  // namespace minimal
