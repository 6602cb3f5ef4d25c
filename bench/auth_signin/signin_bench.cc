// A whole sign-in (Init, Connect, Auth, Receive) against the in-process test server on
// loopback, beside two references measured in the same run: the minimal exchange
// (minimal_exchange.h: the same operations and frame sizes over loopback sockets, no
// framework), and the cryptography of both ends done alone with OpenSSL (DH key pairs and
// derivations, RSA encryption and decryption, SHA-1 signing and checking, MD5, and AES of
// the encrypted messages). Prints the ratio to the minimal exchange (target: at most 1.1),
// and what the exchange itself costs over the cryptography alone.
//
// Both ends use the server's key parsed once, as a process signing in does: the client keeps
// the key it read from the PEM text (its first Init parses it, later ones reuse it), and the
// minimal exchange is handed the parsed key. Rounds (A B C, A B C, ...) go on until the
// sign-in's ratio to the minimal exchange spreads less than 10% of its median (the middle
// half of the rounds' ratios), after at least 5 rounds, or until the cap of KDRM_BENCH_ROUNDS
// rounds (default 15); the output says which ended them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "account/ap_client.h"
#include "account/ap_socket.h"
#include "authserver.h"
#include "bench_times.h"
#include "minimal_exchange.h"

namespace {

constexpr char kMd5[] = "5ebe2294ecd0e0f08eab7690d2a6ee69";

struct Server {
    authserver::AuthServer server;
    int port = 0;
    std::string publicKey;
    EVP_PKEY* rsa = nullptr;  // the same key, for the cryptography alone
    Server() {
        authserver::Options options;
        options.listeners.emplace_back("127.0.0.1", 0);
        options.accounts.push_back({"10001", kMd5, 10001, std::string(300, 't'), 0, ""});
        std::string error;
        if (!server.Start(options, &error)) std::abort();
        port = server.Ports().at(0);
        publicKey = server.PublicKeyPem();
        const std::string priv = server.PrivateKeyPem();
        BIO* bio = BIO_new_mem_buf(priv.data(), static_cast<int>(priv.size()));
        rsa = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
};

Server& TheServer() {
    static Server server;
    return server;
}

void Quiet(const char*) {}

void BM_SignIn(benchmark::State& state) {
    Server& s = TheServer();
    account::ApSetLogSink(&Quiet);
    for (auto _ : state) {
        account::CAPClient client;
        if (client.Init(s.publicKey.c_str(), 0, 0, 0) != 0 ||
            client.Connect("127.0.0.1", s.port, 5000) != 0 ||
            account::Auth("10001", kMd5, nullptr, nullptr, 0, &client, 5000) != 0 ||
            client.Receive(5000) != 0 || client.GetResult(nullptr) != 0) {
            state.SkipWithError("sign-in failed");
            break;
        }
        client.Close();
    }
    account::ApSetLogSink(nullptr);
}
BENCHMARK(BM_SignIn)->UseRealTime();

void Derive(EVP_PKEY* own, EVP_PKEY* peer, unsigned char* out) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
    std::size_t n = 64;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_CTX_set_dh_pad(ctx, 0);
    EVP_PKEY_derive_set_peer(ctx, peer);
    EVP_PKEY_derive(ctx, out, &n);
    EVP_PKEY_CTX_free(ctx);
}

void BM_CryptoAlone(benchmark::State& state) {
    Server& s = TheServer();
    unsigned char plain[1424] = {};
    unsigned char cipher[1424];
    unsigned char back[1424];
    for (auto _ : state) {
        EVP_PKEY* client = minimal::DhKey(nullptr);
        EVP_PKEY* server = minimal::DhKey(nullptr);
        unsigned char secret[64] = {};
        Derive(server, client, secret);
        Derive(client, server, secret);
        // RSA of the SYNC data.
        EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new_from_pkey(nullptr, s.rsa, nullptr);
        std::size_t n = sizeof cipher;
        EVP_PKEY_encrypt_init(enc);
        EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING);
        EVP_PKEY_encrypt(enc, cipher, &n, plain, 68);
        std::size_t m = sizeof back;
        EVP_PKEY_decrypt_init(enc);
        EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING);
        EVP_PKEY_decrypt(enc, back, &m, cipher, n);
        EVP_PKEY_CTX_free(enc);
        // SHA-1 signature of B and the data.
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        unsigned char sig[128];
        std::size_t sl = sizeof sig;
        EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, s.rsa);
        EVP_DigestSign(md, sig, &sl, plain, 64 + 48);
        EVP_MD_CTX_reset(md);
        EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, s.rsa);
        benchmark::DoNotOptimize(EVP_DigestVerify(md, sig, sl, plain, 64 + 48));
        EVP_MD_CTX_free(md);
        // MD5 of the key buffer at both ends.
        unsigned char key[16];
        unsigned int kl = 0;
        EVP_Digest(secret, 64, key, &kl, EVP_md5(), nullptr);
        EVP_Digest(secret, 64, key, &kl, EVP_md5(), nullptr);
        // AES: the SYNC_ACK data, the AUTH, the RESULT and its acknowledgement, each
        // encrypted and decrypted.
        for (int size : {minimal::kAckData, minimal::kAuth.body, minimal::kResult.body,
                         minimal::kResultAck.body}) {
            minimal::Aes(key, plain, size, cipher, 1);
            minimal::Aes(key, cipher, size, back, 0);
        }
        benchmark::DoNotOptimize(back);
        EVP_PKEY_free(client);
        EVP_PKEY_free(server);
    }
}
BENCHMARK(BM_CryptoAlone)->UseRealTime();

void BM_MinimalExchange(benchmark::State& state) {
    Server& s = TheServer();
    const minimal::Server server(s.rsa);
    for (auto _ : state) {
        if (!minimal::SignIn(s.rsa, server.port())) {
            state.SkipWithError("minimal exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_MinimalExchange)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<kdrm_bench::Times> rounds;
    bool steady = false;
    const int cap = kdrm_bench::RoundsSetting(15);
    if (!kdrm_bench::RunRoundsUntilSteady(&argc, argv, std::min(5, cap), cap, "BM_SignIn",
                                          "BM_MinimalExchange", 0.10, &rounds, &steady)) {
        return 1;
    }
    if (steady) {
        std::printf("the ratio spread less than 10%% after %zu rounds\n", rounds.size());
    } else {
        std::printf("the ratio still spread 10%% or more after the cap of %zu rounds\n",
                    rounds.size());
    }
    const double signIn = kdrm_bench::MedianTime(rounds, "BM_SignIn");
    const double exchange = kdrm_bench::MedianTime(rounds, "BM_MinimalExchange");
    const double alone = kdrm_bench::MedianTime(rounds, "BM_CryptoAlone");
    const struct {
        const char* ours;
        const char* reference;
        const char* oursText;
        const char* referenceText;
        double oursTime, referenceTime;
        const char* target;
    } pairs[] = {
        {"BM_SignIn", "BM_MinimalExchange", "sign-in", "minimal exchange", signIn, exchange,
         " (target <= 1.1)"},
        {"BM_MinimalExchange", "BM_CryptoAlone", "minimal exchange", "cryptography alone",
         exchange, alone, ""},
        {"BM_SignIn", "BM_CryptoAlone", "sign-in", "cryptography alone", signIn, alone, ""},
    };
    for (const auto& pair : pairs) {
        const kdrm_bench::Ratio ratio = kdrm_bench::RatioOverRounds(rounds, pair.ours, pair.reference);
        if (ratio.rounds == 0) continue;
        std::printf("%s %.0f ns, %s %.0f ns, %s%s\n", pair.oursText, pair.oursTime,
                    pair.referenceText, pair.referenceTime, kdrm_bench::RatioText(ratio).c_str(),
                    pair.target);
    }
    TheServer().server.Stop();
    return 0;
}
