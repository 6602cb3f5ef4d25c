// The block cipher mode (framework/block_cipher.h, shared with the symmetric cipher
// component) with the library's random source, and hex coding.
#include <openssl/rand.h>

#include <atomic>
#include <cstring>

#include "framework/block_cipher.h"
#include "plat/wipe.h"
#include "vsig_internal.h"

namespace {

// Adapts OpenSSL's generator to the VsigRandomSource form: RAND_bytes returns 1 only when all n
// bytes were filled, which is the success value RandomBytes checks for.
int OpenSslRandom(unsigned char* p, int n) { return RAND_bytes(p, n); }

// The current source is atomic, so a load in RandomBytes and a swap in vsig_set_random_source
// never see a half-written pointer; it starts at OpenSSL's generator.
std::atomic<VsigRandomSource> g_random{&OpenSslRandom};

// Random bytes for the padding. Without them the call fails: a predictable generator in
// their place would make equal plaintexts encrypt alike.
bool RandomBytes(unsigned char* p, int n) {
    // A count of zero or less asks for nothing and succeeds without calling the source; otherwise
    // only a return of exactly 1 counts as success.
    return n <= 0 || g_random.load()(p, n) == 1;
}

// Gives one hex digit's value in either case, or -1 for any other character, which
// vsigapi_hex_decode treats as a broken text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

VsigRandomSource vsig_set_random_source(VsigRandomSource source) {
    // A null argument restores OpenSSL's generator rather than storing null, so g_random always
    // holds a callable source.
    return g_random.exchange(source != nullptr ? source : &OpenSslRandom);
}

// Passes one 8-byte block and a 16-byte key straight to the shared block cipher.
void vsigapi_tea_encrypt_block(const unsigned char in[8], const unsigned char key[16],
                               unsigned char out[8]) {
    block_cipher::EncryptBlock(in, key, out);
}

void vsigapi_tea_decrypt_block(const unsigned char in[8], const unsigned char key[16],
                               unsigned char out[8]) {
    block_cipher::DecryptBlock(in, key, out);
}

// Returns -1 for a missing pointer (plain may be null only with len 0), -2 for a length outside
// 0..kMaxPlainBytes or an output smaller than CipherSize(len), -5 when random bytes cannot be had,
// and otherwise Encrypt's result. On entry *out_len is the output capacity.
int vsigapi_encrypt(const unsigned char* plain, int len, const unsigned char key[16],
                    unsigned char* out, int* out_len) {
    if ((plain == nullptr && len != 0) || key == nullptr || out == nullptr || out_len == nullptr)
        return -1;
    if (len < 0 || len > block_cipher::kMaxPlainBytes) return -2;
    const int total = block_cipher::CipherSize(len);
    if (*out_len < total) return -2;
    unsigned char random[block_cipher::kRandomBytes];
    // The random bytes are drawn before Encrypt runs, so a failing source returns -5 with nothing
    // written to out.
    if (!RandomBytes(random, total - len - 10 + 3)) return -5;
    return block_cipher::Encrypt(plain, len, key, random, out, out_len);
}

// There are no checks of its own here: null pointers and lengths are left to
// block_cipher::Decrypt.
int vsigapi_decrypt(const unsigned char* cipher, int len, const unsigned char key[16],
                    unsigned char* out, int* out_len) {
    return block_cipher::Decrypt(cipher, len, key, out, out_len);
}

// Writes lower-case digits, high nibble first, then a terminator: {0xAB, 0x01} gives "ab01", so
// out_size must be at least 2*len+1, here 5.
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
    // Each output byte takes two digits, so hex_len may be at most twice the capacity; an odd
    // count rounds up, e.g. 5 digits need 3 bytes and pass with a capacity of 3 but fail with 2.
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

// Encrypts into a 128-byte stack buffer, so a plaintext whose ciphertext would exceed 128 bytes
// fails, and every failure of either step returns -1. *out_len is the capacity of out on entry and
// the hex length, without the terminator, on success.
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
    // More than 256 hex digits cannot fit the 128-byte buffer and fail here before any decryption;
    // each failure of either step collapses to -1.
    if (vsigapi_hex_decode(hex, hex_len, cipher, &cipher_len) != 0) return -1;
    if (vsigapi_decrypt(cipher, cipher_len, key, out, out_len) != 0) return -1;
    return 0;
}
