// The version-protocol library "VerProtocol.dll": one C export that turns a version text into
// a number the update window compares as an unsigned 64-bit value.
//
// The text is one to four decimal fields separated by ".", each from 0 to 65535, the first the
// highest; missing fields count as 0, so "1.2" and "1.2.0.0" are equal. The number holds the
// fields in 16 bits each, the first in the top 16 bits. Anything else (no field, an empty or
// non-decimal field, a sign, a blank, more than four fields, a field above 65535) gives 0 in
// *out and the result 0. A null text or out gives 0 (out, when given, is set to 0).
//
// Pure: safe from any thread.
#pragma once

#include <cstdint>

inline constexpr char kVerProtocolExport[] = "GetVersionByVersionString";

// The first argument is reserved and must be 0 (other values are ignored). 1 on success.
using PFN_GetVersionByVersionString = std::int32_t (*)(std::int32_t reserved, const char16_t* text,
                                                       std::uint64_t* out);
