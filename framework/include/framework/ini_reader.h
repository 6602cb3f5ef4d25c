// Reading single values straight from an ini file through the platform's profile functions
// (plat/ini.h: case-insensitive sections and keys, blanks around values removed; UTF-16LE
// with BOM, UTF-8 with BOM, else the ANSI code page), not through the configuration store.
//
// A relative file name is taken below the executable's directory, never the current
// directory (ScalePath2AbsolutePath, 260 characters); a name whose full path does not fit
// is refused. Nothing is cached and nothing is logged; each call reads the file. Safe from
// several threads.
#pragma once

#include "framework/helper_objects.h"
#include "framework/id_base.h"

// Reads [section] key of file into out[size], with the empty text as default. 1 when a
// non-empty value was read; a value longer than size - 1 characters is cut there (and still
// gives 1). 0 with out empty for a missing file, section or key and for an empty value. 0
// with out untouched when an argument is null, size < 1, or the full path does not fit.
int GetIniString(const char16_t* file, const char16_t* section, const char16_t* key,
                 char16_t* out, int size);

// Reads [section] key of file as an integer (decimal, or "0x" hexadecimal; see
// plat::GetPrivateProfileInt) into *out. 1 when the key holds a value (the file is read with
// two different defaults and both reads agree); 0 with *out unchanged for a missing file,
// section or key, an empty value, a null argument, or a full path that does not fit.
int GetIniInt(const char16_t* file, const char16_t* section, const char16_t* key, int* out);

// A helper object for code outside any class that carries the helpers: built on the stack
// around one call, it holds nothing.
class CIniHelper : public TPathHelper, public CIdBase, public TStringHelper {
public:
    CIniHelper() = default;
    ~CIniHelper() override = default;
};
