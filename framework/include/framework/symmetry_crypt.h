// ISymmetryCrypt: the symmetric cipher of another module (CID_SYMMETRY_CRYPT, 64 = 0x40),
// which deciphers the enciphered configuration files ("Config\APClient.dat") with a
// 16-byte key. The factory module serves it with the chained block cipher of
// framework/block_cipher.h, the 16 key bytes being its key.
//
// Called by position across modules: the declaration order is part of the binary contract.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

inline constexpr int kSymmetryCryptKeyBytes = 16;

struct ISymmetryCrypt : IComponent {
    static constexpr ComponentId kComponentId = CID_SYMMETRY_CRYPT;

    // Slot 8. Reserved; returns 0.
    virtual std::int32_t Reserved8() = 0;

    // Slot 9. Enciphers inLen bytes of in with the 16 bytes at key into out; *inOutLen: the
    // room at out in, the bytes written out. 1, or 0 (nothing written, *inOutLen unchanged)
    // for a null argument, a negative length or too little room. For tools.
    virtual std::int32_t Encrypt(const std::uint8_t* in, std::int32_t inLen, const char* key,
                                 std::uint8_t* out, std::int32_t* inOutLen) = 0;

    // Slot 10. Deciphers inLen bytes of in with the 16 bytes at key into out; *inOutLen: the
    // room at out in, the plaintext bytes written out. 1; or 0 for a null argument, a
    // length that is not a whole number of blocks, bad padding or too little room. Never
    // writes past *inOutLen bytes; on 0 nothing of the plaintext is left in out and
    // *inOutLen is unchanged.
    virtual std::int32_t Decrypt(const std::uint8_t* in, std::int32_t inLen, const char* key,
                                 std::uint8_t* out, std::int32_t* inOutLen) = 0;

protected:
    ~ISymmetryCrypt() = default;
};

inline constexpr int kSymmetryCryptSlotEncrypt = 9;
inline constexpr int kSymmetryCryptSlotDecrypt = 10;
