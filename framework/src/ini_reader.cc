/*
 * Reads string and integer values from an INI file through the platform's private-profile calls,
 * after ScalePath2AbsolutePath turns a relative file name into a path under the executable's
 * directory. Both readers return 1 on success. They return 0 for a null argument, a path that does
 * not fit 260 characters, or an empty or missing value. The CIdBase methods forward to the free
 * functions unchanged.
 */
#include "framework/ini_reader.h"

#include <cstdint>

#include "framework/module_path.h"
#include "plat/ini.h"

namespace {
constexpr int kPathCapacity = 260;
}  // namespace

int GetIniString(const char16_t* file, const char16_t* section, const char16_t* key,
                 char16_t* out, int size) {
    if (file == nullptr || section == nullptr || key == nullptr || out == nullptr || size < 1) {
        return 0;
    }
    char16_t path[kPathCapacity] = {};
    if (ScalePath2AbsolutePath(file, path, kPathCapacity) == 0) return 0;
    return plat::GetPrivateProfileString(section, key, u"", out, static_cast<std::uint32_t>(size),
                                         path) != 0
               ? 1
               : 0;
}

int GetIniInt(const char16_t* file, const char16_t* section, const char16_t* key, int* out) {
    if (file == nullptr || section == nullptr || key == nullptr || out == nullptr) return 0;
    char16_t path[kPathCapacity] = {};
    if (ScalePath2AbsolutePath(file, path, kPathCapacity) == 0) return 0;
    // The key is read twice, with defaults 0 and 1. Only a value stored in the file makes both
    // reads agree, so a missing key is told apart from a stored 0.
    const std::uint32_t first = plat::GetPrivateProfileInt(section, key, 0, path);
    const std::uint32_t second = plat::GetPrivateProfileInt(section, key, 1, path);
    if (first != second) return 0;
    *out = static_cast<int>(first);
    return 1;
}

int CIdBase::GetIniString(const char16_t* file, const char16_t* section, const char16_t* key,
                          char16_t* out, int size) const {
    return ::GetIniString(file, section, key, out, size);
}

int CIdBase::GetIniInt(const char16_t* file, const char16_t* section, const char16_t* key,
                       int* out) const {
    return ::GetIniInt(file, section, key, out);
}
