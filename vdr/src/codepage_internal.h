// GBK <-> UTF-16 conversions behind codepage.h, shared with the value printers.
#pragma once

#include <cstddef>
#include <string>

namespace vdr::internal {

// False when the input has bytes (units) without a form on the other side.
bool GbkToUtf16(const char* text, size_t length, std::u16string* out);
bool Utf16ToGbk(const char16_t* wide, size_t units, std::string* out);

// Bytes of the first GBK character of |text|: 0 at its end, 2 for a lead byte
// (0x81..0xFE) followed by a byte, else 1.
size_t GbkCharLength(const char* text);

}  // namespace vdr::internal
