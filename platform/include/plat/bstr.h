// BSTR: the length-prefixed UTF-16 string of COM automation, shaped after SysAllocString.
// The 32-bit byte length sits right before the characters and a terminator follows them,
// so a BSTR reads as a plain char16_t string too. Null stands for the empty string.
// Every function is safe to call from any thread.
#pragma once

#include <cstdint>

namespace plat {

using BSTR = char16_t*;

// A new BSTR holding `text` (null: null). Null when memory runs out.
BSTR SysAllocString(const char16_t* text);
// A new BSTR of `length` characters copied from `text` (null text: zeros).
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length);
// Frees a BSTR made here; null is ignored.
void SysFreeString(BSTR text);
// The length in characters (0 for null).
std::uint32_t SysStringLen(BSTR text);

}  // namespace plat
