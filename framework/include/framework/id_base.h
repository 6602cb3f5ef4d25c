// CIdBase: the small polymorphic base that most classes of the library carry. It gives its
// carrier a virtual destructor and the ini reads of ini_reader.h as members.
#pragma once

class CIdBase {
public:
    CIdBase() = default;
    CIdBase(const CIdBase&) = default;
    CIdBase& operator=(const CIdBase&) = default;
    virtual ~CIdBase() = default;

    // The free functions of the same name (ini_reader.h).
    int GetIniString(const char16_t* file, const char16_t* section, const char16_t* key,
                     char16_t* out, int size) const;
    int GetIniInt(const char16_t* file, const char16_t* section, const char16_t* key,
                  int* out) const;

protected:
    int m_nId = -1;  // kept for the carriers' layout; nothing reads it
};
