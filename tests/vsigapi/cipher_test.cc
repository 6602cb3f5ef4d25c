// The block cipher, its chained mode and hex coding against answers computed independently
// (gen_vectors.py).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mode_vectors.h"
#include "vsigapi/vsigapi.h"

namespace {

using Bytes = std::vector<unsigned char>;

// For each known 8-byte block, encryption under kTeaKey must give the listed ciphertext and
// decryption must give back the plaintext.
TEST(VsigCipher, TeaBlocksMatchKnownAnswers) {
    const struct {
        const unsigned char* plain;
        const unsigned char* cipher;
    } cases[] = {{kTeaPlain0, kTeaCipher0}, {kTeaPlain1, kTeaCipher1}, {kTeaPlain2, kTeaCipher2}};
    for (const auto& c : cases) {
        unsigned char out[8], back[8];
        vsigapi_tea_encrypt_block(c.plain, kTeaKey, out);
        EXPECT_EQ(0, std::memcmp(out, c.cipher, 8));
        vsigapi_tea_decrypt_block(c.cipher, kTeaKey, back);
        EXPECT_EQ(0, std::memcmp(back, c.plain, 8));
    }
}

TEST(VsigCipher, DecryptsKnownCiphertexts) {
    // len goes in as the capacity of out and comes back as the plaintext length.
    for (const kdrm_test::ModeAnswer& c : kdrm_test::ModeKnownAnswers()) {
        unsigned char out[64];
        int len = sizeof out;
        ASSERT_EQ(0, vsigapi_decrypt(c.cipher.data(), static_cast<int>(c.cipher.size()), kTeaKey,
                                     out, &len));
        EXPECT_EQ(c.plain, Bytes(out, out + len));
    }
    EXPECT_EQ(16u, sizeof kModeCipher0);  // 6 bytes: pad 0
    EXPECT_EQ(24u, sizeof kModeCipher1);  // 7 bytes: pad 7
}

// For every size from 0 to 40 bytes, the ciphertext length is n + 10 rounded up to a multiple of
// 8. For example, 6 bytes give 16 and 7 bytes give 17, rounded up to 24, which matches the known
// answers.
TEST(VsigCipher, EncryptRoundTripsEverySizeWithTheDesignedLength) {
    for (int n = 0; n <= 40; ++n) {
        Bytes plain(n);
        // The fill depends on n, so runs of different sizes use different bytes.
        for (int i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 7 + n);
        // The largest case, 40 bytes, needs 40 + 10 rounded up to 56, which fits in 64.
        unsigned char cipher[64];
        int clen = sizeof cipher;
        ASSERT_EQ(0, vsigapi_encrypt(plain.data(), n, kTeaKey, cipher, &clen)) << n;
        EXPECT_EQ(0, clen % 8);
        EXPECT_GE(clen, n + 10);
        EXPECT_LT(clen, n + 18);
        unsigned char back[64];
        int blen = sizeof back;
        ASSERT_EQ(0, vsigapi_decrypt(cipher, clen, kTeaKey, back, &blen)) << n;
        EXPECT_EQ(plain, Bytes(back, back + blen));
    }
}

// The codes seen are -1 for a null argument, -2 for a bad size, -3 for an output buffer that is
// too small and -4 for non-zero trailing plaintext bytes.
TEST(VsigCipher, RefusesBadInput) {
    unsigned char out[64];
    int len = sizeof out;
    // Trailing plaintext bytes not zero.
    EXPECT_EQ(-4, vsigapi_decrypt(kModeBadTail, sizeof kModeBadTail, kTeaKey, out, &len));
    // Sizes: not a multiple of 8, below 16.
    len = sizeof out;
    EXPECT_EQ(-2, vsigapi_decrypt(kModeCipher2, 15, kTeaKey, out, &len));
    EXPECT_EQ(-2, vsigapi_decrypt(kModeCipher2, 8, kTeaKey, out, &len));
    // Cut by a block: the padding no longer lines up.
    len = sizeof out;
    // Only a non-zero result is checked, because which check fails depends on the decrypted bytes.
    EXPECT_NE(0, vsigapi_decrypt(kModeCipher2, sizeof kModeCipher2 - 8, kTeaKey, out, &len));
    // Output too small.
    len = 5;
    // kModeCipher0 holds 6 plaintext bytes, so an output capacity of 5 is too small.
    EXPECT_EQ(-3, vsigapi_decrypt(kModeCipher0, sizeof kModeCipher0, kTeaKey, out, &len));
    // Wrong key.
    unsigned char other[16];
    std::memcpy(other, kTeaKey, 16);
    // Flipping one bit of the last key byte gives a different key.
    other[15] ^= 1;
    len = sizeof out;
    EXPECT_NE(0, vsigapi_decrypt(kModeCipher2, sizeof kModeCipher2, other, out, &len));
    // Encryption output too small; null arguments.
    len = 15;
    // Six bytes need 16 ciphertext bytes, so a capacity of 15 is refused with -2.
    EXPECT_EQ(-2, vsigapi_encrypt(kModePlain0, 6, kTeaKey, out, &len));
    EXPECT_EQ(-1, vsigapi_encrypt(kModePlain0, 6, nullptr, out, &len));
    EXPECT_EQ(-1, vsigapi_decrypt(nullptr, 16, kTeaKey, out, &len));
}

// A flipped bit does not have to be refused. The test only requires that a decryption which
// succeeds never returns the original plaintext.
TEST(VsigCipher, EveryFlippedBitOfACiphertextIsNoticedOrChangesThePlaintext) {
    for (std::size_t i = 0; i < sizeof kModeCipher2 * 8; ++i) {
        Bytes c(std::begin(kModeCipher2), std::end(kModeCipher2));
        // i / 8 picks the byte and i % 8 picks the bit within it.
        c[i / 8] ^= static_cast<unsigned char>(1u << (i % 8));
        unsigned char out[64];
        int len = sizeof out;
        const int rc = vsigapi_decrypt(c.data(), static_cast<int>(c.size()), kTeaKey, out, &len);
        if (rc == 0) {
            EXPECT_NE(Bytes(std::begin(kModePlain2), std::end(kModePlain2)), Bytes(out, out + len));
        }
    }
}

// Encoding writes two lowercase digits per byte plus a terminator, so 4 bytes need 9 characters
// and a capacity of 8 is refused with -2.
TEST(VsigHex, EncodesAndDecodes) {
    const unsigned char in[] = {0x00, 0xab, 0x7f, 0xff};
    char text[9];
    ASSERT_EQ(0, vsigapi_hex_encode(in, 4, text, sizeof text));
    EXPECT_STREQ("00ab7fff", text);
    EXPECT_EQ(-2, vsigapi_hex_encode(in, 4, text, 8));

    // cap is the output capacity in bytes. Digits of either case are read. When decoding fails,
    // len comes back as 0, which is why those rows expect no bytes.
    const struct {
        const char* text;
        int cap;
        int rc;
        Bytes bytes;
    } cases[] = {
        {"00AB7fff", 4, 0, {0x00, 0xab, 0x7f, 0xff}},
        {"abc", 2, 0, {0xab, 0x0c}},   // a last odd digit stands alone
        {"00ab7fff", 3, -2, {}},       // too long for the buffer
        {"0g", 4, -2, {}},             // not a hex digit
        {"", 4, 0, {}},
    };
    for (const auto& c : cases) {
        unsigned char out[8];
        int len = c.cap;
        EXPECT_EQ(c.rc, vsigapi_hex_decode(c.text, static_cast<int>(std::strlen(c.text)), out, &len))
            << c.text;
        EXPECT_EQ(c.bytes, Bytes(out, out + len)) << c.text;
    }
}

// The hex functions join hex coding and the chained cipher under the password key. The text length
// that comes back equals its strlen, so the text is also terminated.
TEST(VsigHex, EncryptedKeyValuesRoundTripAndDecodeTheStoredForm) {
    const unsigned char* pw = reinterpret_cast<const unsigned char*>(kVsigDefaultPasswordKey);
    unsigned char out[128];
    int len = sizeof out;
    ASSERT_EQ(0, vsigapi_decrypt_hex(kEncryptedSigKeyHex,
                                     static_cast<int>(std::strlen(kEncryptedSigKeyHex)), pw, out,
                                     &len));
    EXPECT_EQ("SigKey0123456789", std::string(reinterpret_cast<char*>(out), len));

    char text[300];
    int tlen = sizeof text;
    ASSERT_EQ(0, vsigapi_encrypt_hex("hello", 5, pw, text, &tlen));
    EXPECT_EQ(tlen, static_cast<int>(std::strlen(text)));
    len = sizeof out;
    ASSERT_EQ(0, vsigapi_decrypt_hex(text, tlen, pw, out, &len));
    EXPECT_EQ("hello", std::string(reinterpret_cast<char*>(out), len));
    tlen = 10;  // too small for the text
    // "hello" encrypts to 16 bytes, which take 32 digits, more than 10. Both a small buffer and
    // bad hex give -1 here, where the plain hex functions give -2.
    EXPECT_EQ(-1, vsigapi_encrypt_hex("hello", 5, pw, text, &tlen));
    len = sizeof out;
    EXPECT_EQ(-1, vsigapi_decrypt_hex("zz", 2, pw, out, &len));
}

}  // namespace
