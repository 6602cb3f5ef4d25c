// The block cipher (TEA with 16 rounds), its chained block mode and hex coding.
#include <openssl/rand.h>

#include <atomic>
#include <cstring>

#include "plat/wipe.h"
#include "vsig_internal.h"

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr int kRounds = 16;

std::uint32_t Load32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void Store32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void Xor8(unsigned char* out, const unsigned char* a, const unsigned char* b) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

int OpenSslRandom(unsigned char* p, int n) { return RAND_bytes(p, n); }

std::atomic<VsigRandomSource> g_random{&OpenSslRandom};

// Random bytes for the padding. Without them the call fails: a predictable generator in
// their place would make equal plaintexts encrypt alike.
bool RandomBytes(unsigned char* p, int n) {
    return n <= 0 || g_random.load()(p, n) == 1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

VsigRandomSource vsig_set_random_source(VsigRandomSource source) {
    return g_random.exchange(source != nullptr ? source : &OpenSslRandom);
}

void vsigapi_tea_encrypt_block(const unsigned char in[8], const unsigned char key[16],
                               unsigned char out[8]) {
    std::uint32_t y = Load32(in), z = Load32(in + 4);
    const std::uint32_t a = Load32(key), b = Load32(key + 4), c = Load32(key + 8),
                        d = Load32(key + 12);
    std::uint32_t sum = 0;
    for (int i = 0; i < kRounds; ++i) {
        sum += kDelta;
        y += ((z << 4) + a) ^ (z + sum) ^ ((z >> 5) + b);
        z += ((y << 4) + c) ^ (y + sum) ^ ((y >> 5) + d);
    }
    Store32(out, y);
    Store32(out + 4, z);
}

void vsigapi_tea_decrypt_block(const unsigned char in[8], const unsigned char key[16],
                               unsigned char out[8]) {
    std::uint32_t y = Load32(in), z = Load32(in + 4);
    const std::uint32_t a = Load32(key), b = Load32(key + 4), c = Load32(key + 8),
                        d = Load32(key + 12);
    std::uint32_t sum = kDelta * kRounds;  // 0xE3779B90
    for (int i = 0; i < kRounds; ++i) {
        z -= ((y << 4) + c) ^ (y + sum) ^ ((y >> 5) + d);
        y -= ((z << 4) + a) ^ (z + sum) ^ ((z >> 5) + b);
        sum -= kDelta;
    }
    Store32(out, y);
    Store32(out + 4, z);
}

int vsigapi_encrypt(const unsigned char* plain, int len, const unsigned char key[16],
                    unsigned char* out, int* out_len) {
    if ((plain == nullptr && len != 0) || key == nullptr || out == nullptr || out_len == nullptr)
        return -1;
    if (len < 0 || len > (1 << 24)) return -2;
    int pad = (len + 10) % 8;
    if (pad != 0) pad = 8 - pad;
    const int total = len + 10 + pad;
    if (*out_len < total) return -2;

    unsigned char random[10];
    if (!RandomBytes(random, pad + 3)) return -5;

    // The plaintext passes through these: cleared on the way out.
    unsigned char block[8];
    unsigned char prev_c[8] = {0};
    unsigned char prev_q[8] = {0};
    plat::WipeOnExit wipe_block(block), wipe_q(prev_q);
    int pos = 0;   // fill position in the current block
    int done = 0;  // bytes written to out
    auto flush = [&]() {
        unsigned char q[8], t[8];
        plat::WipeOnExit wipe_q_now(q), wipe_t(t);
        Xor8(q, block, prev_c);
        vsigapi_tea_encrypt_block(q, key, t);
        Xor8(out + done, t, prev_q);
        std::memcpy(prev_c, out + done, 8);
        std::memcpy(prev_q, q, 8);
        done += 8;
        pos = 0;
    };
    auto put = [&](unsigned char byte) {
        block[pos++] = byte;
        if (pos == 8) flush();
    };

    put(static_cast<unsigned char>((random[0] & 0xF8) | pad));
    for (int i = 0; i < pad + 2; ++i) put(random[1 + i]);
    for (int i = 0; i < len; ++i) put(plain[i]);
    for (int i = 0; i < 7; ++i) put(0);
    *out_len = done;
    return 0;
}

int vsigapi_decrypt(const unsigned char* cipher, int len, const unsigned char key[16],
                    unsigned char* out, int* out_len) {
    if (cipher == nullptr || key == nullptr || out == nullptr || out_len == nullptr) return -1;
    if (len < 16 || len % 8 != 0) return -2;

    unsigned char q[8];
    unsigned char plain[8];
    plat::WipeOnExit wipe_q(q), wipe_plain(plain);  // plaintext passes through them
    vsigapi_tea_decrypt_block(cipher, key, q);
    const int pad = q[0] & 7;
    const int size = len - pad - 10;
    if (size < 0 || size > *out_len) return -3;

    // Walk the plaintext stream: block 1 is q as decrypted, later blocks are chained.
    std::memcpy(plain, q, 8);  // Q_1 XOR C_0 (zero)
    int block_index = 0;
    int in_block = 0;
    auto next = [&](unsigned char* byte) -> bool {
        if (in_block == 8) {
            if ((block_index + 2) * 8 > len) return false;
            const unsigned char* c_prev = cipher + block_index * 8;
            const unsigned char* c_cur = c_prev + 8;
            unsigned char t[8];
            Xor8(t, c_cur, q);
            vsigapi_tea_decrypt_block(t, key, q);
            Xor8(plain, q, c_prev);
            ++block_index;
            in_block = 0;
        }
        *byte = plain[in_block++];
        return true;
    };

    unsigned char byte = 0;
    plat::WipeOnExit wipe_byte(&byte, sizeof byte);
    for (int i = 0; i < 1 + pad + 2; ++i)
        if (!next(&byte)) return -4;
    for (int i = 0; i < size; ++i) {
        if (!next(&byte)) return -4;
        out[i] = byte;
    }
    *out_len = size;
    unsigned char nonzero = 0;
    for (int i = 0; i < 7; ++i) {
        if (!next(&byte)) return -4;
        nonzero |= byte;
    }
    return nonzero == 0 ? 0 : -4;
}

int vsigapi_hex_encode(const unsigned char* in, int len, char* out, int out_size) {
    if ((in == nullptr && len != 0) || out == nullptr || len < 0) return -1;
    if (out_size < 2 * len + 1) return -2;
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < len; ++i) {
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 0xF];
    }
    out[2 * len] = '\0';
    return 0;
}

int vsigapi_hex_decode(const char* hex, int hex_len, unsigned char* out, int* out_len) {
    if (hex == nullptr || out == nullptr || out_len == nullptr || hex_len < 0) return -1;
    if (*out_len < 0 || hex_len > 2 * *out_len) {
        *out_len = 0;
        return -2;
    }
    int n = 0;
    for (int i = 0; i < hex_len; i += 2) {
        const int hi = HexValue(hex[i]);
        const int lo = i + 1 < hex_len ? HexValue(hex[i + 1]) : 0;
        if (hi < 0 || lo < 0) {  // not silently zero: a stray character is a broken text
            *out_len = 0;
            return -2;
        }
        // A last odd digit stands alone, as base-16 parsing of one character gives.
        out[n++] = static_cast<unsigned char>(i + 1 < hex_len ? (hi << 4) | lo : hi);
    }
    *out_len = n;
    return 0;
}

int vsigapi_encrypt_hex(const char* plain, int plain_len, const unsigned char key[16], char* out,
                        int* out_len) {
    if (plain == nullptr || key == nullptr || out == nullptr || out_len == nullptr || plain_len < 0)
        return -1;
    unsigned char cipher[128];
    int cipher_len = sizeof cipher;
    if (vsigapi_encrypt(reinterpret_cast<const unsigned char*>(plain), plain_len, key, cipher,
                        &cipher_len) != 0)
        return -1;
    if (vsigapi_hex_encode(cipher, cipher_len, out, *out_len) != 0) return -1;
    *out_len = 2 * cipher_len;
    return 0;
}

int vsigapi_decrypt_hex(const char* hex, int hex_len, const unsigned char key[16],
                        unsigned char* out, int* out_len) {
    if (hex == nullptr || key == nullptr || out == nullptr || out_len == nullptr) return -1;
    unsigned char cipher[128];
    int cipher_len = sizeof cipher;
    if (vsigapi_hex_decode(hex, hex_len, cipher, &cipher_len) != 0) return -1;
    if (vsigapi_decrypt(cipher, cipher_len, key, out, out_len) != 0) return -1;
    return 0;
}
