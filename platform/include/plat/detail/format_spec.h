// The conversion grammar of the printf engine (format.h), shared by the engine itself and by
// the compile-time check of the typed front end, so that both read a format the same way.
// Not for direct use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat::format_detail {

// What a conversion takes from the argument list.
enum class ArgKind : std::uint8_t {
    kNone,          // "%%"
    kInt32,         // d i u o x X of 32 bits or less; every "*"
    kInt64,         // d i u o x X with I64, ll, I, z, t or j
    kDouble,        // e E f F g G a A
    kPointer,       // p
    kWideChar,      // c in a wide format, C in a narrow one; lc, wc
    kNarrowChar,    // C in a wide format, c in a narrow one; hc
    kWideString,    // s in a wide format, S in a narrow one; ls, ws
    kNarrowString,  // S in a wide format, s in a narrow one; hs
};

enum Flag : std::uint8_t {
    kFlagLeft = 1,   // '-'
    kFlagPlus = 2,   // '+'
    kFlagSpace = 4,  // ' '
    kFlagAlt = 8,    // '#'
    kFlagZero = 16,  // '0'
};

enum class Size : std::uint8_t { kDefault, kHH, kH, kL, kLL, kBigL, kI32, kI64, kNative, kW };

struct Spec {
    std::uint8_t flags = 0;
    bool width_star = false;
    bool precision_star = false;
    bool has_precision = false;
    int width = 0;
    int precision = 0;
    Size size = Size::kDefault;
    char conv = 0;
    ArgKind kind = ArgKind::kNone;
};

enum class ParseError : std::uint8_t {
    kOk,
    kIncomplete,      // the format ends inside a conversion
    kBadConversion,   // unknown conversion letter, or "%%" with flags
    kBadSize,         // size prefix that the conversion does not take ("%hf", "%I64s")
    kNumberTooLarge,  // width or precision above INT_MAX
    kUnsupported,     // "%n" (refused, as by the secure C run time)
};

// Parses one conversion. `p` points just after the '%'; on success it is left just after the
// conversion letter. CharT is the format's character type (char16_t: wide rules, char:
// narrow rules).
template <class CharT>
constexpr ParseError ParseSpec(const CharT*& p, Spec& spec) {
    spec = Spec{};
    for (;; ++p) {
        switch (*p) {
            case '-':
                spec.flags |= kFlagLeft;
                continue;
            case '+':
                spec.flags |= kFlagPlus;
                continue;
            case ' ':
                spec.flags |= kFlagSpace;
                continue;
            case '#':
                spec.flags |= kFlagAlt;
                continue;
            case '0':
                spec.flags |= kFlagZero;
                continue;
            default:
                break;
        }
        break;
    }
    auto number = [&](int& out) -> bool {
        long long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            if (v > 0x7FFFFFFF) return false;
            ++p;
        }
        out = static_cast<int>(v);
        return true;
    };
    if (*p == '*') {
        spec.width_star = true;
        ++p;
    } else if (!number(spec.width)) {
        return ParseError::kNumberTooLarge;
    }
    if (*p == '.') {
        ++p;
        spec.has_precision = true;
        if (*p == '*') {
            spec.precision_star = true;
            ++p;
        } else if (!number(spec.precision)) {
            return ParseError::kNumberTooLarge;
        }
    }
    switch (*p) {
        case 'h':
            ++p;
            if (*p == 'h') {
                ++p;
                spec.size = Size::kHH;
            } else {
                spec.size = Size::kH;
            }
            break;
        case 'l':
            ++p;
            if (*p == 'l') {
                ++p;
                spec.size = Size::kLL;
            } else {
                spec.size = Size::kL;
            }
            break;
        case 'L':
            ++p;
            spec.size = Size::kBigL;
            break;
        case 'w':
            ++p;
            spec.size = Size::kW;
            break;
        case 'z':
        case 't':
        case 'j':
            ++p;
            spec.size = Size::kNative;
            break;
        case 'I':
            ++p;
            if (p[0] == '6' && p[1] == '4') {
                p += 2;
                spec.size = Size::kI64;
            } else if (p[0] == '3' && p[1] == '2') {
                p += 2;
                spec.size = Size::kI32;
            } else {
                spec.size = Size::kNative;
            }
            break;
        default:
            break;
    }
    const CharT c = *p;
    if (c == 0) return ParseError::kIncomplete;
    if (static_cast<std::make_unsigned_t<CharT>>(c) > 0x7F) return ParseError::kBadConversion;
    spec.conv = static_cast<char>(c);
    ++p;
    const bool wide_format = sizeof(CharT) == 2;
    const Size size = spec.size;
    switch (spec.conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (size == Size::kLL || size == Size::kI64 || size == Size::kNative) {
                spec.kind = ArgKind::kInt64;
            } else if (size == Size::kBigL || size == Size::kW) {
                return ParseError::kBadSize;
            } else {
                spec.kind = ArgKind::kInt32;
            }
            return ParseError::kOk;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (size != Size::kDefault && size != Size::kL && size != Size::kBigL) {
                return ParseError::kBadSize;
            }
            spec.kind = ArgKind::kDouble;
            return ParseError::kOk;
        case 'p':
            if (size != Size::kDefault) return ParseError::kBadSize;
            spec.kind = ArgKind::kPointer;
            return ParseError::kOk;
        case 'c':
        case 'C':
        case 's':
        case 'S': {
            const bool is_string = spec.conv == 's' || spec.conv == 'S';
            bool wide;
            if (size == Size::kDefault) {
                // Lower case is the format's own width, upper case the other one.
                const bool lower = spec.conv == 'c' || spec.conv == 's';
                wide = lower == wide_format;
            } else if (size == Size::kH) {
                wide = false;
            } else if (size == Size::kL || size == Size::kW) {
                wide = true;
            } else {
                return ParseError::kBadSize;
            }
            spec.kind = is_string ? (wide ? ArgKind::kWideString : ArgKind::kNarrowString)
                                  : (wide ? ArgKind::kWideChar : ArgKind::kNarrowChar);
            return ParseError::kOk;
        }
        case '%':
            if (spec.flags || spec.width || spec.width_star || spec.has_precision ||
                size != Size::kDefault) {
                return ParseError::kBadConversion;
            }
            spec.kind = ArgKind::kNone;
            return ParseError::kOk;
        case 'n':
            return ParseError::kUnsupported;
        default:
            return ParseError::kBadConversion;
    }
}

// What an argument of the typed front end is.
enum class ArgClass : std::uint8_t {
    kUnsupported,
    kInt32,       // integral or enumeration of 4 bytes or less (bool and char types included)
    kInt64,       // integral or enumeration of 8 bytes
    kDouble,      // float, double, long double
    kWideCStr,    // const char16_t*, char16_t*
    kWideView,    // std::u16string, std::u16string_view
    kNarrowCStr,  // const char*, char*
    kNarrowView,  // std::string, std::string_view
    kNullptr,     // nullptr
    kPointer,     // any other object or function pointer
};

template <class T>
constexpr ArgClass ClassOf() {
    using D = std::remove_cv_t<std::decay_t<T>>;
    if constexpr (std::is_same_v<D, std::nullptr_t>) {
        return ArgClass::kNullptr;
    } else if constexpr (std::is_same_v<D, wchar_t>) {
        return ArgClass::kUnsupported;  // 4 bytes here: never a Windows WCHAR
    } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
        if constexpr (sizeof(D) <= 4) {
            return ArgClass::kInt32;
        } else if constexpr (sizeof(D) == 8) {
            return ArgClass::kInt64;
        } else {
            return ArgClass::kUnsupported;
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        return ArgClass::kDouble;
    } else if constexpr (std::is_same_v<D, char16_t*> || std::is_same_v<D, const char16_t*>) {
        return ArgClass::kWideCStr;
    } else if constexpr (std::is_same_v<D, char*> || std::is_same_v<D, const char*>) {
        return ArgClass::kNarrowCStr;
    } else if constexpr (std::is_same_v<D, std::u16string> ||
                         std::is_same_v<D, std::u16string_view>) {
        return ArgClass::kWideView;
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        return ArgClass::kNarrowView;
    } else if constexpr (std::is_pointer_v<D>) {
        if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<D>>, wchar_t>) {
            return ArgClass::kUnsupported;
        } else {
            return ArgClass::kPointer;
        }
    } else {
        return ArgClass::kUnsupported;
    }
}

// Whether an argument of class `c` may stand where `kind` is expected.
constexpr bool Accepts(ArgKind kind, ArgClass c) {
    switch (kind) {
        case ArgKind::kNone:
            return false;
        case ArgKind::kInt32:
        case ArgKind::kWideChar:
        case ArgKind::kNarrowChar:
            return c == ArgClass::kInt32;
        case ArgKind::kInt64:
            return c == ArgClass::kInt64;
        case ArgKind::kDouble:
            return c == ArgClass::kDouble;
        case ArgKind::kPointer:
            return c == ArgClass::kPointer || c == ArgClass::kWideCStr ||
                   c == ArgClass::kNarrowCStr || c == ArgClass::kNullptr;
        case ArgKind::kWideString:
            return c == ArgClass::kWideCStr || c == ArgClass::kWideView || c == ArgClass::kNullptr;
        case ArgKind::kNarrowString:
            return c == ArgClass::kNarrowCStr || c == ArgClass::kNarrowView ||
                   c == ArgClass::kNullptr;
    }
    return false;
}

// Reached only during constant evaluation of a bad format: each is not constexpr, so the
// compiler stops at the call and names it in its message.
void error_format_has_an_invalid_conversion();
void error_format_ends_inside_a_conversion();
void error_size_prefix_not_allowed_with_this_conversion();
void error_width_or_precision_too_large();
void error_percent_n_is_not_supported();
void error_format_needs_more_arguments();
void error_format_has_fewer_conversions_than_arguments();
void error_star_width_or_precision_needs_an_int_argument();
void error_argument_type_does_not_match_its_conversion();
void error_argument_type_cannot_be_formatted();

// Checks `fmt` against the argument types Args. Meant for constant evaluation, where a
// mismatch stops compilation at one of the error_ functions above.
template <class CharT, class... Args>
constexpr void CheckFormat(const CharT* fmt) {
    constexpr std::size_t n = sizeof...(Args);
    constexpr ArgClass classes[n + 1] = {ClassOf<Args>()..., ArgClass::kUnsupported};
    for (std::size_t i = 0; i < n; ++i) {
        if (classes[i] == ArgClass::kUnsupported) error_argument_type_cannot_be_formatted();
    }
    std::size_t next = 0;
    const CharT* p = fmt;
    while (*p) {
        if (*p != '%') {
            ++p;
            continue;
        }
        ++p;
        Spec spec;
        switch (ParseSpec(p, spec)) {
            case ParseError::kOk:
                break;
            case ParseError::kIncomplete:
                error_format_ends_inside_a_conversion();
                break;
            case ParseError::kBadConversion:
                error_format_has_an_invalid_conversion();
                break;
            case ParseError::kBadSize:
                error_size_prefix_not_allowed_with_this_conversion();
                break;
            case ParseError::kNumberTooLarge:
                error_width_or_precision_too_large();
                break;
            case ParseError::kUnsupported:
                error_percent_n_is_not_supported();
                break;
        }
        if (spec.kind == ArgKind::kNone) continue;
        const int stars = (spec.width_star ? 1 : 0) + (spec.precision_star ? 1 : 0);
        for (int s = 0; s < stars; ++s) {
            if (next >= n) error_format_needs_more_arguments();
            if (classes[next] != ArgClass::kInt32) {
                error_star_width_or_precision_needs_an_int_argument();
            }
            ++next;
        }
        if (next >= n) error_format_needs_more_arguments();
        if (!Accepts(spec.kind, classes[next])) error_argument_type_does_not_match_its_conversion();
        ++next;
    }
    if (next != n) error_format_has_fewer_conversions_than_arguments();
}

}  // namespace plat::format_detail
