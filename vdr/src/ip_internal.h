// The IPv4 text reader shared by the value types and the record support code.
#pragma once

#include <cstdint>

namespace vdr::internal {

// Reads an address in the forms of vdr/ip.h into its four bytes, first octet
// first; false when |text| is not one, or is the all-ones address.
bool ParseIpv4(const char* text, uint8_t bytes[4]);

}  // namespace vdr::internal
