// ITextConverter: the text converter of another module (CID_TEXT_CONVERTER, 7). The login
// window turns the password-hash text of a launcher's login token into the hash bytes with
// it. Called by position across modules: the declaration order is part of the binary
// contract.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

// The hash bytes the login window hands the sign-in.
inline constexpr int kTextConverterHashBytes = 128;

struct ITextConverter : IComponent {
    static constexpr ComponentId kComponentId = CID_TEXT_CONVERTER;

    // Slot 8. Reserved; returns 0.
    virtual std::int32_t Reserved8() = 0;

    // Slot 9. Decodes the hexadecimal text (digits 0-9, a-f, A-F, two a byte, high nibble
    // first) into out[size]; the bytes after the decoded ones are zeroed. 1 when done. 0,
    // out untouched, for a null argument, size < 1, an empty text, an odd number of
    // characters, any other character, or more digits than 2 * size (at most
    // 2 * kTextConverterHashBytes in any case). Nothing of the text is kept or logged.
    virtual std::int32_t HexToBytes(const char16_t* text, std::uint8_t* out,
                                    std::int32_t size) = 0;

protected:
    ~ITextConverter() = default;
};

inline constexpr int kTextConverterSlotHexToBytes = 9;
