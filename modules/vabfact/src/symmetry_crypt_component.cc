// The symmetric cipher component (CID_SYMMETRY_CRYPT, 64): the framework's chained block
// cipher (framework/block_cipher.h) under the caller's 16 key bytes. Padding bytes come from
// OpenSSL's generator; without them Encrypt fails rather than pad predictably.

#include "symmetry_crypt_component.h"

#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <new>

#include "framework/block_cipher.h"
#include "framework/component_impl.h"
#include "framework/symmetry_crypt.h"
#include "plat/wipe.h"

namespace {

// Keeps no key or text between calls. Each call takes its key and buffers from the caller, so one
// instance serves any number of keys.
class CSymmetryCrypt final : public TComponentImpl<ISymmetryCrypt, CID_SYMMETRY_CRYPT> {
public:
    ~CSymmetryCrypt() override = default;

    std::int32_t Reserved8() override { return 0; }

    std::int32_t Encrypt(const std::uint8_t* in, std::int32_t inLen, const char* key,
                         std::uint8_t* out, std::int32_t* inOutLen) override {
        VABEL_GUARDED_CALL(0);
        // in may be null only for an empty text. *inOutLen must already hold CipherSize(inLen),
        // and this is checked before any random bytes are drawn.
        if ((in == nullptr && inLen != 0) || key == nullptr || out == nullptr ||
            inOutLen == nullptr || inLen < 0 || inLen > block_cipher::kMaxPlainBytes ||
            *inOutLen < block_cipher::CipherSize(inLen)) {
            return 0;
        }
        unsigned char random[block_cipher::kRandomBytes];
        // Fresh padding bytes are drawn for every call. Any answer from RAND_bytes other than 1
        // means none were produced.
        if (RAND_bytes(random, sizeof random) != 1) return 0;
        // Goes in as the room of out and comes back as the bytes written, copied to *inOutLen only
        // on success.
        int length = *inOutLen;
        if (block_cipher::Encrypt(in, inLen, reinterpret_cast<const unsigned char*>(key), random,
                                  out, &length) != block_cipher::kOk) {
            return 0;
        }
        *inOutLen = length;
        return 1;
    }

    std::int32_t Decrypt(const std::uint8_t* in, std::int32_t inLen, const char* key,
                         std::uint8_t* out, std::int32_t* inOutLen) override {
        VABEL_GUARDED_CALL(0);
        // A negative room is refused here, while inLen is left to block_cipher::Decrypt to judge.
        if (in == nullptr || key == nullptr || out == nullptr || inOutLen == nullptr ||
            *inOutLen < 0) {
            return 0;
        }
        int length = *inOutLen;
        const int result = block_cipher::Decrypt(
            in, inLen, reinterpret_cast<const unsigned char*>(key), out, &length);
        // Only a bad padding wipes, and it wipes the caller's whole stated room. Other refusals
        // leave out as block_cipher::Decrypt left it.
        if (result != block_cipher::kOk) {
            // A refused text leaves no partial plaintext behind.
            if (result == block_cipher::kBadPadding)
                plat::Wipe(out, static_cast<std::size_t>(*inOutLen));
            return 0;
        }
        *inOutLen = length;
        return 1;
    }

    std::int32_t Uninitialize() override { return 0; }
};

}  // namespace

// Creator for the module's registration list.
IComponent* CreateSymmetryCryptComponent() {
    return CreateComponentInstance<CSymmetryCrypt>();
}
