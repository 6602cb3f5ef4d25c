// The configuration store's path grammar and number reading (vabfact/services.h), on their
// own so that they can be tested without the module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The section and key that `path` names in `file`: "[root\]section\key", the root being the
// file's name without folder and extension, compared without regard to case. False when the
// path names no value.
bool SplitConfigPath(std::u16string_view file, std::u16string_view path, std::u16string* section,
                     std::u16string* key);

// The leading number of `text`: blanks, an optional sign, then "0x" and hexadecimal digits
// (a 32-bit pattern, so "0xFFFFFFFF" is -1) or decimal digits, up to the first other
// character. False when there is no digit or the number does not fit in 32 bits.
bool ParseLeadingNumber(std::u16string_view text, std::int32_t* out);
