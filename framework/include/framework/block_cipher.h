// The chained block cipher of the login signatures and of the enciphered configuration
// files: TEA with 16 rounds over 8-byte blocks (halves and key words big-endian), in the
// chained mode with random leading bytes and seven closing zeros.
//
//   plaintext = [ (r0 & 0xF8) | pad ] [ pad + 2 random bytes ] data [ 7 zero bytes ]
//   C_i = TEA(P_i ^ C_(i-1)) ^ Q_(i-1), Q_i = P_i ^ C_(i-1), C_0 = Q_0 = 0
//
// The signature library (account/vsigapi) and the symmetric cipher component of the factory
// module both use this one copy. Header-only so that any library and the fuzz tree can take
// it without linking the framework. Pure functions: safe from any thread; every byte of
// plaintext that passes through a local buffer is wiped on the way out.
#pragma once

#include <cstdint>
#include <cstring>

#include "plat/wipe.h"

namespace block_cipher {

// Results of Encrypt and Decrypt.
inline constexpr int kOk = 0;
inline constexpr int kNullArgument = -1;
inline constexpr int kBadSize = -2;
inline constexpr int kOutputTooSmall = -3;
inline constexpr int kBadPadding = -4;  // or input that ends too soon

// The largest plaintext Encrypt takes.
inline constexpr int kMaxPlainBytes = 1 << 24;
// Random bytes Encrypt needs for the padding (at most 10 are used).
inline constexpr int kRandomBytes = 10;

namespace detail {

constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr int kRounds = 16;

inline std::uint32_t Load32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void Store32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void Xor8(unsigned char* out, const unsigned char* a, const unsigned char* b) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

}  // namespace detail

// One 8-byte block under TEA with 16 rounds.
inline void EncryptBlock(const unsigned char in[8], const unsigned char key[16],
                         unsigned char out[8]) {
    using namespace detail;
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

inline void DecryptBlock(const unsigned char in[8], const unsigned char key[16],
                         unsigned char out[8]) {
    using namespace detail;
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

// The ciphertext size of `len` plaintext bytes (a multiple of 8, len + 10 to len + 17).
inline int CipherSize(int len) {
    int pad = (len + 10) % 8;
    if (pad != 0) pad = 8 - pad;
    return len + 10 + pad;
}

// Encrypts len bytes of plain into out (*out_len: room in, bytes written out), taking the
// padding bytes from random[kRandomBytes], which the caller fills from a good generator.
// kOk; kNullArgument; kBadSize (len outside 0..kMaxPlainBytes, or room below CipherSize,
// nothing written).
inline int Encrypt(const unsigned char* plain, int len, const unsigned char key[16],
                   const unsigned char random[kRandomBytes], unsigned char* out, int* out_len) {
    using namespace detail;
    if ((plain == nullptr && len != 0) || key == nullptr || random == nullptr || out == nullptr ||
        out_len == nullptr)
        return kNullArgument;
    if (len < 0 || len > kMaxPlainBytes) return kBadSize;
    const int total = CipherSize(len);
    const int pad = total - len - 10;
    if (*out_len < total) return kBadSize;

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
        EncryptBlock(q, key, t);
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
    return kOk;
}

// Decrypts len bytes of cipher into out (*out_len: room in, plaintext bytes out). Never
// writes more than the room given. kOk; kNullArgument; kBadSize (len below 16 or not a
// multiple of 8); kOutputTooSmall (nothing written); kBadPadding (closing bytes not zero
// or input too short; *out_len then holds the bytes written, which the caller discards).
inline int Decrypt(const unsigned char* cipher, int len, const unsigned char key[16],
                   unsigned char* out, int* out_len) {
    using namespace detail;
    if (cipher == nullptr || key == nullptr || out == nullptr || out_len == nullptr)
        return kNullArgument;
    if (len < 16 || len % 8 != 0) return kBadSize;

    unsigned char q[8];
    unsigned char plain[8];
    plat::WipeOnExit wipe_q(q), wipe_plain(plain);
    DecryptBlock(cipher, key, q);
    const int pad = q[0] & 7;
    const int size = len - pad - 10;
    if (size < 0 || size > *out_len) return kOutputTooSmall;

    // Block 1 is q as decrypted (C_0 is zero); later blocks are chained.
    std::memcpy(plain, q, 8);
    int block_index = 0;
    int in_block = 0;
    auto next = [&](unsigned char* byte) -> bool {
        if (in_block == 8) {
            if ((block_index + 2) * 8 > len) return false;
            const unsigned char* c_prev = cipher + block_index * 8;
            const unsigned char* c_cur = c_prev + 8;
            unsigned char t[8];
            Xor8(t, c_cur, q);
            DecryptBlock(t, key, q);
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
        if (!next(&byte)) return kBadPadding;
    for (int i = 0; i < size; ++i) {
        if (!next(&byte)) return kBadPadding;
        out[i] = byte;
    }
    *out_len = size;
    unsigned char nonzero = 0;
    for (int i = 0; i < 7; ++i) {
        if (!next(&byte)) return kBadPadding;
        nonzero |= byte;
    }
    return nonzero == 0 ? kOk : kBadPadding;
}

}  // namespace block_cipher
