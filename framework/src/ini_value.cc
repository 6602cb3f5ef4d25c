/*
 * Reads a value into a 1024-character buffer, or defaultValue when the key is absent. TrimBlanks
 * fills dst[count] from it and gives the result.
 */
#include "framework/bounded_string.h"
#include "plat/ini.h"

namespace {
constexpr int kIniValueCapacity = 1024;
}

int ReadIniValue(const char16_t* file, const char16_t* section, const char16_t* key,
                 const char16_t* defaultValue, char16_t* dst, int count) {
    char16_t value[kIniValueCapacity] = {};
    plat::GetPrivateProfileString(section, key, defaultValue, value, kIniValueCapacity, file);
    return TrimBlanks(value, dst, count);
}
