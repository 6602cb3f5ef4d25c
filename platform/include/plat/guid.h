// GUIDs, shaped after CoCreateGuid.
#pragma once

#include <cstdint>

namespace plat {

// The 16-byte identifier of a class or interface, laid out as on Windows.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

// COM result codes (com.h has the rest).
using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);

// A new random (version 4, RFC 4122 variant) GUID from the kernel's random source, as
// Windows makes them. S_OK; E_POINTER for a null out; E_FAIL when the kernel gives no
// randomness (out untouched). Safe from several threads.
std::int32_t CoCreateGuid(GUID* out);

}  // namespace plat
