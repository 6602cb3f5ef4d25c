// Login and net-bar signatures: made and decoded here, decoded from signatures made
// independently (gen_vectors.py), tampered, cut, expired; and secrets kept out of the log.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "vectors.inc"
#include "vsig_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vsigtest::kSigTime;
using vsigtest::VsigTest;

// Sixteen characters, the full key length: a test signature carries it, and decoding must give it
// back byte for byte, as the memcmp of 16 bytes checks.
constexpr char kTestKey[] = "TestKey_16_chars";

// The defaults are the account, address and version that Plaintext writes and the generated
// signatures hold, so a decode against Conn() passes the account, address and version checks.
VsigConnInfo Conn(std::uint32_t uin = 4242, std::uint32_t ip = 0x0100007F,
                  std::uint16_t ver = 9) {
    VsigConnInfo c{};
    c.unUin = uin;
    c.unCltIP = ip;
    c.usCltVer = ver;
    return c;
}

class VsigSignTest : public VsigTest {
protected:
    // len goes in as the buffer size and comes back as the signature length; a negative length on
    // failure is clamped to 0, because resize would turn it into a huge unsigned size.
    Bytes Make(const VsigConnInfo& conn) {
        Bytes out(512, 0);
        int len = 512;
        EXPECT_EQ(0, vsigapi_create_test_sign(handle_, &conn, kTestKey, out.data(), &len));
        out.resize(len > 0 ? len : 0);
        return out;
    }
    // A null key is allowed; the tamper and timing tests use it when they only need the return
    // code.
    int Decode(const Bytes& sig, const VsigConnInfo& conn, unsigned char* key = nullptr) {
        return vsigapi_decode_sign(handle_, sig.data(), static_cast<int>(sig.size()), &conn, key);
    }
};

// 0xDE signatures are 96 bytes, an 8-byte head plus the ciphertext; 0x82 signatures are 72 bytes
// with no head.
TEST_F(VsigSignTest, TestSignaturesRoundTripInBothFormats) {
    const struct {
        const char* protocol;
        std::size_t size;
    } cases[] = {{"0xDE", 96}, {"0x82", 72}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, Init(Config("", c.protocol)));
        // Asking for a status bit before any decode on this handle is a call-order error, not a
        // zero bit.
        EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_FUNC_INVOKE_SEQU_ERR), vsigapi_get_status(handle_, 0, 0));
        const Bytes sig = Make(Conn());
        ASSERT_EQ(c.size, sig.size()) << c.protocol;
        if (c.size == 96) {
            EXPECT_EQ(Bytes(8, 0), Bytes(sig.begin(), sig.begin() + 8));
        }
        unsigned char key[16];
        ASSERT_EQ(0, Decode(sig, Conn(), key)) << c.protocol;
        EXPECT_EQ(0, std::memcmp(key, kTestKey, 16));
        // A test signature sets every bit: indexes 0 to 95 in set 0 and 0 to 63 in set 1, the same
        // bounds that ArgumentsAndStatusIndexes finds to be the edges.
        for (int i = 0; i <= 95; ++i) EXPECT_EQ(1, vsigapi_get_status(handle_, 0, static_cast<signed char>(i)));
        for (int i = 0; i <= 63; ++i) EXPECT_EQ(1, vsigapi_get_status(handle_, 1, static_cast<signed char>(i)));
    }
}

// kSigDE and kSig82 both carry the key TheGameKey123456 and a fixed bit pattern; the probes at
// both ends of each set pin down the bit order.
TEST_F(VsigSignTest, DecodesSignaturesMadeElsewhere) {
    const struct {
        const char* protocol;
        Bytes sig;
    } cases[] = {{"0xDE", Bytes(std::begin(kSigDE), std::end(kSigDE))},
                 {"0x82", Bytes(std::begin(kSig82), std::end(kSig82))}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, Init(Config("", c.protocol)));
        unsigned char key[16];
        ASSERT_EQ(0, Decode(c.sig, Conn(), key)) << c.protocol;
        EXPECT_EQ(0, std::memcmp(key, "TheGameKey123456", 16));
        // Bits count from the most significant bit of the first byte.
        EXPECT_EQ(1, vsigapi_get_status(handle_, 1, 0));
        EXPECT_EQ(0, vsigapi_get_status(handle_, 1, 1));
        EXPECT_EQ(1, vsigapi_get_status(handle_, 1, 63));
        EXPECT_EQ(0, vsigapi_get_status(handle_, 0, 0));
        EXPECT_EQ(1, vsigapi_get_status(handle_, 0, 1));
        EXPECT_EQ(1, vsigapi_get_status(handle_, 0, 94));
        EXPECT_EQ(0, vsigapi_get_status(handle_, 0, 95));
    }
    // The same signature with the key stored encrypted, under the default and a configured
    // password key.
    std::string text = Config("");
    // Swaps the plain key for its encrypted hex form, which must be decrypted under the default
    // password key when the configuration is read.
    text.replace(text.find("WhetherEncyptSigPassword=0\nSignatureDecodePSW=SigKey0123456789"),
                 std::strlen("WhetherEncyptSigPassword=0\nSignatureDecodePSW=SigKey0123456789"),
                 std::string("WhetherEncyptSigPassword=1\nSignatureDecodePSW=") + kEncryptedSigKeyHex);
    ASSERT_EQ(0, Init(text));
    EXPECT_EQ(0, Decode(Bytes(std::begin(kSigDE), std::end(kSigDE)), Conn()));
    // A configured PasswordKey replaces the default, so the same hex no longer decrypts and Init
    // fails with a configuration error; kEncryptedSigKeyHexOther is the key sealed under
    // kOtherPwKey instead.
    const std::string other = text + "PasswordKey=" + kOtherPwKey + "\n";
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_CONFIG), Init(other));  // the old hex no longer opens
    std::string other2 = other;
    other2.replace(other2.find(kEncryptedSigKeyHex), std::strlen(kEncryptedSigKeyHex),
                   kEncryptedSigKeyHexOther);
    ASSERT_EQ(0, Init(other2));
    EXPECT_EQ(0, Decode(Bytes(std::begin(kSigDE), std::end(kSigDE)), Conn()));
}

TEST_F(VsigSignTest, TamperedAndCutSignaturesAreRefused) {
    ASSERT_EQ(0, Init(Config("")));
    const Bytes good(std::begin(kSigDE), std::end(kSigDE));
    ASSERT_EQ(0, Decode(good, Conn()));
    int accepted = 0;
    // Flipping the low bit of each byte from 8 to 95 gives 88 single-byte changes, and every one
    // must fail.
    for (std::size_t i = 8; i < good.size(); ++i) {  // the head is not part of the signature
        Bytes bad = good;
        bad[i] ^= 0x01;
        if (Decode(bad, Conn()) == 0) ++accepted;
    }
    // Only a change to the last block's bytes that land in the checked fields could slip by;
    // a block-mode change garbles whole blocks, so nearly every change is refused.
    EXPECT_LE(accepted, 0);
    // The cuts leave 88, 80, 95 and 17 bytes: whole 8-byte steps and odd lengths alike must fail.
    for (std::size_t cut : {8u, 16u, 1u, 95u - 16u}) {
        Bytes bad(good.begin(), good.end() - static_cast<long>(cut));
        EXPECT_NE(0, Decode(bad, Conn())) << cut;
    }
    // Lengths outside [16, 1024] are refused before any decryption.
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM), Decode(Bytes(15, 0), Conn()));
    // 1025 is the first length over the upper bound, and the refusal is logged with the range.
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM), Decode(Bytes(1025, 0), Conn()));
    EXPECT_NE(std::string::npos, ReadLog().find("nSigLen is out of range in[16,1024]"));
    // A 0xDE signature of 16 to 23 bytes has no room for a ciphertext after its head.
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_DECRYPT), Decode(Bytes(16, 0), Conn()));
    // A well-formed ciphertext of the wrong size is not a signature.
    Bytes small(8, 0);
    unsigned char cipher[64];
    int clen = sizeof cipher;
    const unsigned char key[] = "SigKey0123456789";
    ASSERT_EQ(0, vsigapi_encrypt(reinterpret_cast<const unsigned char*>("short"), 5, key, cipher, &clen));
    small.insert(small.end(), cipher, cipher + clen);
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_DECRYPT), Decode(small, Conn()));
    // A failed decode leaves the status of the last good one.
    EXPECT_EQ(1, vsigapi_get_status(handle_, 1, 0));
}

// Big-endian: Put32(b, 26, 0x0100007F) writes 01 00 00 7F into bytes 26 to 29.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// A login-signature plaintext of the protocol's table for Conn(), followed by `extra` bytes.
Bytes Plaintext(bool de, std::size_t extra) {
    // The 0xDE table is 72 bytes, with the key at 30 and the bits at 48; the 0x82 table is 56
    // bytes, with the key at 0 and the bits at 16. Account 4242, kSigTime, application 7, version
    // 9 and the address match Conn() and Config.
    Bytes p(de ? 72 : 56, 0);
    const std::size_t key_at = de ? 30 : 0, bits_at = de ? 48 : 16;
    if (de) {
        Put32(p, 0, 123);
        p[5] = 2;
        Put32(p, 6, 4242);
        Put32(p, 10, static_cast<std::uint32_t>(kSigTime));
        Put32(p, 18, 7);
        Put32(p, 22, 9);
        Put32(p, 26, 0x0100007F);
        p[47] = 24;
        Put32(p, 68, 1);
    } else {
        Put32(p, 36, 1);
        Put32(p, 40, 4242);
        Put32(p, 44, static_cast<std::uint32_t>(kSigTime));
        Put32(p, 48, 1);
        Put32(p, 52, 0x0100007F);
    }
    std::memcpy(p.data() + key_at, "PlainKey01234567", 16);
    // Twenty bytes of 0xFF set every status bit after the decode.
    std::memset(p.data() + bits_at, 0xFF, 20);
    // 0xA5 filler past the table, which the decoder must ignore.
    p.insert(p.end(), extra, static_cast<unsigned char>(0xA5));
    return p;
}

// The signature of a plaintext under the configured key, with the 0xDE head when `de`.
Bytes Seal(bool de, const Bytes& plain) {
    // The key is the one Config sets as SignatureDecodePSW, so the handle can decrypt what this
    // makes.
    Bytes out(de ? 8 : 0, 0);
    unsigned char cipher[256];
    int len = sizeof cipher;
    const unsigned char key[] = "SigKey0123456789";
    EXPECT_EQ(0, vsigapi_encrypt(plain.data(), static_cast<int>(plain.size()), key, cipher, &len));
    out.insert(out.end(), cipher, cipher + len);
    return out;
}

TEST_F(VsigSignTest, PlaintextsLongerThanTheTableAreReadByTheTable) {
    for (const bool de : {true, false}) {
        ASSERT_EQ(0, Init(Config("", de ? "0xDE" : "0x82")));
        // Trailing lengths of 0, 1, 8 and 40 bytes must not move where the key is read from.
        for (const std::size_t extra : {0u, 1u, 8u, 40u}) {
            unsigned char key[16] = {0};
            EXPECT_EQ(0, Decode(Seal(de, Plaintext(de, extra)), Conn(), key))
                << de << " +" << extra;
            EXPECT_EQ(0, std::memcmp(key, "PlainKey01234567", 16));
        }
        // One byte short of the table is not a signature.
        Bytes short_plain = Plaintext(de, 0);
        // This leaves 71 bytes for 0xDE or 55 for 0x82, one under the table.
        short_plain.pop_back();
        EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_DECRYPT), Decode(Seal(de, short_plain), Conn()));
    }
}

// One signature made at kSigTime is decoded at moved clock times: 300 seconds late passes and 301
// fails (TimeOutValue=300), while 100 seconds early passes and 101 fails.
TEST_F(VsigSignTest, ChecksAccountTimeAddressServiceAndVersion) {
    ASSERT_EQ(0, Init(Config("")));
    const Bytes sig = Make(Conn());
    const struct {
        std::int64_t age;  // seconds since the signature was made
        VsigConnInfo conn;
        int rc;
    } cases[] = {
        {0, Conn(4243), vsigapi_code(VSIGAPI_ERROR_AUTH_UIN)},
        {300, Conn(), 0},
        {301, Conn(), vsigapi_code(VSIGAPI_ERROR_CONF_TIMEOUT)},
        {-100, Conn(), 0},
        {-101, Conn(), vsigapi_code(VSIGAPI_ERROR_CONF_TIMEOUT)},
        {0, Conn(4242, 0x0200007F), 0},  // AllowedTimeGap 0: another address passes
        {0, Conn(4242, 0x0100007F, 10), vsigapi_code(VSIGAPI_ERROR_AUTH_CLTVER)},
    };
    for (const auto& c : cases) {
        // The clock counts milliseconds, so an age of 301 sets it to (kSigTime + 301) * 1000.
        clock_.SetUnixMillis((kSigTime + c.age) * 1000);
        EXPECT_EQ(c.rc, Decode(sig, c.conn)) << c.age;
    }
    clock_.SetUnixMillis(kSigTime * 1000);

    // With a time gap allowed, an address after it must share the configured sub-network.
    std::string text = Config("");
    // 16 is the length of "AllowedTimeGap=0", so the whole line is replaced.
    text.replace(text.find("AllowedTimeGap=0"), 16, "AllowedTimeGap=10");
    ASSERT_EQ(0, Init(text));
    // The signature holds 0x0A0B0C0D. At +5 seconds the gap still covers it; at +20 seconds the
    // 10-second gap is over, so the address is compared under NetMaskBitCount=24.
    const Bytes sig2 = Make(Conn(4242, 0x0A0B0C0D));
    clock_.SetUnixMillis((kSigTime + 5) * 1000);
    EXPECT_EQ(0, Decode(sig2, Conn(4242, 0x0A0B0CFF)));
    clock_.SetUnixMillis((kSigTime + 20) * 1000);
    EXPECT_EQ(0, Decode(sig2, Conn(4242, 0x0A0B0CFF)));  // same top 24 bits
    // 0x0A0B0DFF differs from 0x0A0B0C0D in its third byte, which falls inside the 24 compared
    // bits.
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_AUTH_CLTIP), Decode(sig2, Conn(4242, 0x0A0B0DFF)));

    // The application id of the signature must be the configured one.
    clock_.SetUnixMillis(kSigTime * 1000);
    std::string app = Config("");
    // 15 is the length of "ApplicationId=7". kSigDE carries 7, so requiring 8 fails the service
    // check.
    app.replace(app.find("ApplicationId=7"), 15, "ApplicationId=8");
    ASSERT_EQ(0, Init(app));
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_AUTH_SERVICEID),
              Decode(Bytes(std::begin(kSigDE), std::end(kSigDE)), Conn()));
}

TEST_F(VsigSignTest, ArgumentsAndStatusIndexes) {
    ASSERT_EQ(0, Init(Config("")));
    VsigConnInfo conn = Conn();
    unsigned char out[512];
    // A zero buffer length is an argument error; 95 (one short of 96) and 4 fail as too small for
    // the signature instead.
    int len = 0;
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM),
              vsigapi_create_test_sign(handle_, &conn, kTestKey, out, &len));
    len = 95;
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_ENCRYPT_TEST_SIG),
              vsigapi_create_test_sign(handle_, &conn, kTestKey, out, &len));
    len = 4;
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_ENCRYPT_TEST_SIG),
              vsigapi_create_test_sign(handle_, &conn, kTestKey, out, &len));
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM), vsigapi_get_status(handle_, 1, 64));
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM), vsigapi_get_status(handle_, 0, 96));
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM), vsigapi_get_status(handle_, 0, -1));
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM), vsigapi_get_status(handle_, 2, 0));
    // Index 0 of set 1 is in range, but nothing has been decoded on this handle yet, so the
    // call-order error comes back.
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_FUNC_INVOKE_SEQU_ERR), vsigapi_get_status(handle_, 1, 0));
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM), vsigapi_get_status(nullptr, 1, 0));
}

// Net-bar signatures arrive as hex text and are checked against an account and a timeout in
// seconds; the six decoded bytes land in data.
TEST_F(VsigSignTest, NetbarSignatures) {
    ASSERT_EQ(0, Init(Config("")));
    unsigned char data[6];
    EXPECT_EQ(0, vsigapi_decode_netbar_sign(handle_, kNetbarHex,
                                            static_cast<int>(std::strlen(kNetbarHex)), 4242, 60, data));
    EXPECT_EQ(0, std::memcmp(data, "NETBAR", 6));
    const int hex_len = static_cast<int>(std::strlen(kNetbarHex));
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_AUTH_UIN),
              vsigapi_decode_netbar_sign(handle_, kNetbarHex, hex_len, 4243, 60, data));
    // 61 seconds past kSigTime exceeds the 60-second timeout given.
    clock_.SetUnixMillis((kSigTime + 61) * 1000);
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_SIG_TIMEOUT),
              vsigapi_decode_netbar_sign(handle_, kNetbarHex, hex_len, 4242, 60, data));
    clock_.SetUnixMillis(kSigTime * 1000);
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_DONT_CONN_INFOGW),
              vsigapi_decode_netbar_sign(handle_, "\n\n", 2, 4242, 60, data));
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM),
              vsigapi_decode_netbar_sign(handle_, "xyz0", 4, 4242, 60, data));
    // Dropping 16 hex characters cuts 8 bytes off the ciphertext, so decryption fails.
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_DECRYPT_NETBAR),
              vsigapi_decode_netbar_sign(handle_, kNetbarHex, hex_len - 16, 4242, 60, data));
    // A plaintext too short to hold the fields.
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_DECRYPT_NETBAR),
              vsigapi_decode_netbar_sign(handle_, kNetbarShortHex,
                                         static_cast<int>(std::strlen(kNetbarShortHex)), 4242, 60,
                                         data));

    // Made here, then decoded.
    unsigned char out[64];
    int len = sizeof out;
    const unsigned char mine[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(0, vsigapi_create_netbar_sign(handle_, 99, 5, mine, out, &len));
    // Six bytes of data give a 32-byte signature, which needs 64 hex characters plus a terminator;
    // hex has room for 129.
    EXPECT_EQ(32, len);
    char hex[129];
    ASSERT_EQ(0, vsigapi_hex_encode(out, len, hex, sizeof hex));
    ASSERT_EQ(0, vsigapi_decode_netbar_sign(handle_, hex, 2 * len, 99, 10, data));
    EXPECT_EQ(0, std::memcmp(data, mine, 6));
    // One byte under the 32 needed is refused as a failed encryption.
    len = 31;
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_ENCRYPT_TEST_SIG),
              vsigapi_create_netbar_sign(handle_, 99, 5, mine, out, &len));
}

TEST_F(VsigSignTest, SecretsStayOutOfTheLog) {
    ASSERT_EQ(0, Init(Config("")));
    Bytes sig = Make(Conn());
    // Byte 20 lies inside the ciphertext after the 8-byte head, so the decrypted table is garbled.
    sig[20] ^= 0xFF;
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_DECRYPT), Decode(sig, Conn()));
    const Bytes cut(std::begin(kSigDE), std::end(kSigDE) - 8);
    EXPECT_NE(0, Decode(cut, Conn()));
    unsigned char data[6];
    EXPECT_NE(0, vsigapi_decode_netbar_sign(handle_, kNetbarShortHex,
                                            static_cast<int>(std::strlen(kNetbarShortHex)), 4242,
                                            60, data));
    const std::string log = ReadLog();
    // The failures must be logged, but with nothing that leaks a key or ciphertext.
    ASSERT_NE(std::string::npos, log.find("Fail to invok vsigapi_decode_sign"));
    ASSERT_NE(std::string::npos, log.find("fail to decrypt netbar signature"));
    char hex[2 * 96 + 1];
    ASSERT_EQ(0, vsigapi_hex_encode(sig.data(), static_cast<int>(sig.size()), hex, sizeof hex));
    const std::string sig_hex(hex);
    for (const std::string& secret :
         {std::string("SigKey0123456789"), std::string("NetBarKey0123456"),
          std::string(kTestKey), std::string(kVsigDefaultPasswordKey), sig_hex.substr(16, 32),
          std::string(kNetbarShortHex).substr(0, 32)}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
}

}  // namespace
