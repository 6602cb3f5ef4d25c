// The login token on any input: refused or read within its bounds, never a crash or a read
// past the deciphered bytes. The first byte chooses what the rest is:
//   0: plaintext for the parser;
//   1: a command line (one character a byte) for the whole decoding;
//   2: plaintext enciphered under the login token key, then decoded from a command line.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "framework/block_cipher.h"
#include "framework/config_access.h"
#include "login/login_token.h"

namespace {

// The symmetric cipher as the factory module serves it, over the same block cipher.
class Cipher final : public ISymmetryCrypt {
public:
    ComponentId GetComponentID() override { return CID_SYMMETRY_CRYPT; }
    std::int32_t GetVersion() override { return 1; }
    void Release(std::int32_t) override {}
    std::int32_t GetAutoRelease() override { return 0; }
    void SetAutoRelease(std::int32_t) override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    std::int32_t Reserved8() override { return 0; }
    std::int32_t Encrypt(const std::uint8_t*, std::int32_t, const char*, std::uint8_t*,
                         std::int32_t*) override {
        return 0;
    }
    std::int32_t Decrypt(const std::uint8_t* in, std::int32_t inLen, const char* key,
                         std::uint8_t* out, std::int32_t* inOutLen) override {
        int length = *inOutLen;
        if (block_cipher::Decrypt(in, inLen, reinterpret_cast<const unsigned char*>(key), out,
                                  &length) != block_cipher::kOk) {
            return 0;
        }
        *inOutLen = length;
        return 1;
    }
};

void Check(LoginTokenStatus status, std::uint32_t account, const char16_t* hashText) {
    if (status != LoginTokenStatus::kOk && (account != 0 || hashText[0] != u'\0')) {
        __builtin_trap();
    }
    if (std::char_traits<char16_t>::length(hashText) > kLoginTokenHashTextMax) __builtin_trap();
}

std::u16string Hex(const std::uint8_t* data, std::size_t size) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::uint8_t mode = data[0] % 3;
    // A copy of exactly the bytes, so that any read past them is caught.
    const std::size_t n = size - 1;
    auto rest = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
    std::memcpy(rest.get(), data + 1, n);
    Cipher cipher;
    std::uint32_t account = 0;
    if (mode == 0) {
        char16_t hashText[kLoginTokenHashTextMax + 1];
        Check(ParseLoginTokenPlaintext(rest.get(), n, &account, hashText), account, hashText);
        return 0;
    }
    std::u16string line;
    if (mode == 1) {
        line.assign(rest.get(), rest.get() + n);
    } else {
        if (n > kLoginTokenPlainCapacity) return 0;
        char key[kConfigStoreKeyCapacity] = {};
        CopyLoginTokenKey(key, kConfigStoreKeyCapacity);
        const unsigned char random[block_cipher::kRandomBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        std::string out(static_cast<std::size_t>(block_cipher::CipherSize(static_cast<int>(n))), '\0');
        int length = static_cast<int>(out.size());
        if (block_cipher::Encrypt(rest.get(), static_cast<int>(n),
                                  reinterpret_cast<const unsigned char*>(key), random,
                                  reinterpret_cast<unsigned char*>(out.data()), &length) !=
            block_cipher::kOk) {
            return 0;
        }
        line = u"kdrm-launcher -q 1 " +
               Hex(reinterpret_cast<const std::uint8_t*>(out.data()), static_cast<std::size_t>(length));
    }
    std::uint8_t hash[kTextConverterHashBytes];
    const LoginTokenStatus status = DecodeLoginToken(line, &cipher, nullptr, &account, hash);
    // Without a converter nothing gets through: every hash byte stays zero.
    if (status == LoginTokenStatus::kOk || account != 0) __builtin_trap();
    for (std::uint8_t b : hash) {
        if (b != 0) __builtin_trap();
    }
    return 0;
}
