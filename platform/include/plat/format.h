// The printf engine of the system: formatted printing into UTF-16 (and narrow) buffers with
// the Microsoft C run time's rules. The C library's wide printf is never used (its %s means
// a narrow string and its wchar_t has 4 bytes here).
//
// Conversions (the format's own width is UTF-16 for a char16_t format, narrow for a char
// format; "narrow" text is in the ANSI code page, see codepage.h):
//   %d %i         signed int                 %u %o %x %X   unsigned int
//   %e %E %f %F %g %G %a %A  double (float promotes; %lf and %Lf are the same)
//   %p            pointer: 16 upper-case hex digits ("%.16X"), "#" adds "0X"
//   %c            a character of the format's own width; %C the other width
//   %s            a string of the format's own width; %S the other width
//   %hc %hs       always narrow;  %lc %ls %wc %ws  always wide
//   %%            a percent sign (no flags, width or size allowed)
// Integer sizes: none, l and I32 mean 32 bits (Windows' long); h and hh cut to short/char;
// ll and I64 mean 64 bits; I, z, t and j mean the native size_t width (64 bits here).
// Flags "-+ #0", width and precision (digits or "*", taken from an int argument before the
// value; a negative "*" width means "-" and its magnitude, a negative "*" precision means
// none) follow the C rules, which Microsoft's agree with: precision on an integer is its
// minimum digit count and turns "0" off; "#" gives "0x"/"0X" for non-zero hex values and a
// leading 0 for octal. On a string the precision is the most units written (for %S in a
// wide format: the most bytes read; a character cut by it is dropped).
// Differences from glibc's snprintf, all as Microsoft's run time has it:
//   - a null string prints "(null)", cut by a precision like any text ("%.3s" gives "(nu");
//   - %p as above, where glibc prints "0x..." or "(nil)";
//   - %a without a precision prints 13 hex digits ("0x1.0000000000000p+0");
//   - NaN prints "nan", or "-nan(ind)" for the negative quiet NaN with zero payload that
//     0.0/0.0 gives, "nan(snan)" for a signalling one (upper case for E F G A);
//   - %n is refused (as by the secure run time), %ld is 32 bits, %C/%S/%hs/%ws as above.
// %e prints at least two exponent digits (the run time's behaviour since Visual Studio 2015).
//
// Results. The output is written to buf[0..count-1] and always terminated when count > 0.
//   - The text fits (length <= count - 1): it is written whole; the result is its length.
//   - It does not fit: the first count - 1 units and a NUL are written; the result is -1
//     (as _vsnwprintf_s with _TRUNCATE). A surrogate pair may be cut in two.
//   - The format is malformed, an argument is missing or of the wrong type (typed front end
//     with a runtime format), a %S/%C argument cannot be converted between UTF-16 and the
//     ANSI code page, or the text would exceed INT_MAX units: buf becomes "" and the result
//     is -1.
// The *Ex functions say which of these happened and how long the whole text is.
// The last-error value is never changed, so the engine can format GetLastError() reports.
//
// Front ends:
//   - va_list (VFormat), for functions that take "..." as the C run time's do. The
//     arguments must match the format exactly, as with any C printf.
//   - Typed variadic (Format, FormatToString): the format, a string literal, is checked
//     against the argument types at compile time, as std::format does; a mismatch does not
//     compile. A format known only at run time goes through RuntimeFormat(fmt) and is
//     checked as it runs: a mismatch gives -1, never undefined behaviour.
// Every function is safe to call from several threads at once.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "plat/detail/format_spec.h"

namespace plat {

enum class FormatStatus : std::uint8_t {
    kOk,              // the whole text was written
    kTruncated,       // the text was cut to count - 1 units
    kBadFormat,       // malformed format, or a refused conversion (%n)
    kBadArgument,     // typed front end: argument missing or of the wrong type
    kUntranslatable,  // a %S/%C/%hs/%ls argument has no form in the target encoding
    kTooLong,         // the text would be longer than INT_MAX units
    kInvalidCall,     // null buffer or format
};

struct FormatResult {
    FormatStatus status = FormatStatus::kOk;
    // The length of the whole text in units, without the terminator (kOk, kTruncated);
    // 0 otherwise.
    std::size_t length = 0;

    bool ok() const { return status == FormatStatus::kOk; }
    // The C run time's result: the length when the text was written whole, else -1.
    int ReturnValue() const { return ok() ? static_cast<int>(length) : -1; }
};

// ---------------------------------------------------------------------------------------
// va_list front end.

// vswprintf-like: formats into buf (count units, terminator included). See "Results".
int VFormat(char16_t* buf, std::size_t count, const char16_t* fmt, std::va_list args);
int VFormat(char* buf, std::size_t count, const char* fmt, std::va_list args);

FormatResult VFormatEx(char16_t* buf, std::size_t count, const char16_t* fmt, std::va_list args);
FormatResult VFormatEx(char* buf, std::size_t count, const char* fmt, std::va_list args);

// _vscwprintf: the length of the whole text, or -1 when it cannot be formatted.
int VFormatLength(const char16_t* fmt, std::va_list args);
int VFormatLength(const char* fmt, std::va_list args);

// The whole text as a string; empty when it cannot be formatted.
std::u16string VFormatString(const char16_t* fmt, std::va_list args);
std::string VFormatString(const char* fmt, std::va_list args);

// ---------------------------------------------------------------------------------------
// Typed front end.

// One argument, type-erased. Holds pointers into the caller's values: valid only during
// the call that the argument list was made for.
struct FormatArg {
    format_detail::ArgClass cls = format_detail::ArgClass::kUnsupported;
    std::int64_t i = 0;          // kInt32 (sign- or zero-extended), kInt64 (bit pattern)
    double d = 0;                // kDouble
    const void* p = nullptr;     // strings and pointers
    std::uintptr_t address = 0;  // kPointer, kWideCStr, kNarrowCStr: the value for %p
    std::size_t length = 0;      // kWideView, kNarrowView
};

struct FormatArgList {
    const FormatArg* data = nullptr;
    std::size_t size = 0;
};

// Formats with the argument list checked as it runs (see "Results").
FormatResult VFormatArgs(char16_t* buf, std::size_t count, const char16_t* fmt, FormatArgList args);
FormatResult VFormatArgs(char* buf, std::size_t count, const char* fmt, FormatArgList args);

// A format string given at run time, to be checked as it runs.
template <class CharT>
struct RuntimeFormatString {
    const CharT* str;
};
inline RuntimeFormatString<char16_t> RuntimeFormat(const char16_t* fmt) {
    return {fmt};
}
inline RuntimeFormatString<char> RuntimeFormat(const char* fmt) {
    return {fmt};
}

// A format string checked against Args at compile time (or a RuntimeFormat).
template <class CharT, class... Args>
class BasicFormatString {
public:
    template <class S>
    requires std::is_convertible_v<const S&, const CharT*>
    consteval BasicFormatString(const S& fmt) : str_(fmt) {
        format_detail::CheckFormat<CharT, Args...>(str_);
    }
    BasicFormatString(RuntimeFormatString<CharT> fmt) : str_(fmt.str) {}

    constexpr const CharT* get() const { return str_; }

private:
    const CharT* str_;
};

template <class... Args>
using FormatString = BasicFormatString<char16_t, std::type_identity_t<Args>...>;
template <class... Args>
using NarrowFormatString = BasicFormatString<char, std::type_identity_t<Args>...>;

// Type-erases one argument (see FormatArg for the lifetime).
template <class T>
FormatArg MakeFormatArg(const T& v) {
    using D = std::remove_cv_t<std::decay_t<T>>;
    constexpr format_detail::ArgClass cls = format_detail::ClassOf<T>();
    static_assert(cls != format_detail::ArgClass::kUnsupported,
                  "this type cannot be formatted (wchar_t is never used; pass char16_t text)");
    FormatArg a;
    a.cls = cls;
    if constexpr (cls == format_detail::ArgClass::kInt32 ||
                  cls == format_detail::ArgClass::kInt64) {
        if constexpr (std::is_enum_v<D>) {
            a.i = static_cast<std::int64_t>(static_cast<std::underlying_type_t<D>>(v));
        } else {
            a.i = static_cast<std::int64_t>(v);
        }
    } else if constexpr (cls == format_detail::ArgClass::kDouble) {
        a.d = static_cast<double>(v);
    } else if constexpr (cls == format_detail::ArgClass::kWideView ||
                         cls == format_detail::ArgClass::kNarrowView) {
        a.p = v.data();
        a.length = v.size();
    } else if constexpr (cls == format_detail::ArgClass::kPointer) {
        if constexpr (std::is_function_v<std::remove_pointer_t<D>>) {
            a.address = reinterpret_cast<std::uintptr_t>(v);
        } else {
            const volatile void* vp = v;
            a.p = const_cast<const void*>(vp);
            a.address = reinterpret_cast<std::uintptr_t>(a.p);
        }
    } else if constexpr (cls == format_detail::ArgClass::kWideCStr ||
                         cls == format_detail::ArgClass::kNarrowCStr) {
        const auto* s = static_cast<const std::remove_pointer_t<D>*>(v);
        a.p = s;
        a.address = reinterpret_cast<std::uintptr_t>(s);
    }
    return a;
}

template <class... Args>
std::array<FormatArg, sizeof...(Args)> MakeFormatArgs(const Args&... args) {
    return {MakeFormatArg(args)...};
}

// Formats into buf (count units, terminator included). See "Results".
template <class... Args>
int Format(char16_t* buf, std::size_t count, FormatString<Args...> fmt, const Args&... args) {
    auto list = MakeFormatArgs(args...);
    return VFormatArgs(buf, count, fmt.get(), {list.data(), list.size()}).ReturnValue();
}
template <class... Args>
int Format(char* buf, std::size_t count, NarrowFormatString<Args...> fmt, const Args&... args) {
    auto list = MakeFormatArgs(args...);
    return VFormatArgs(buf, count, fmt.get(), {list.data(), list.size()}).ReturnValue();
}

// The same into a fixed array, whose size is the count.
template <std::size_t N, class... Args>
int Format(char16_t (&buf)[N], FormatString<Args...> fmt, const Args&... args) {
    auto list = MakeFormatArgs(args...);
    return VFormatArgs(buf, N, fmt.get(), {list.data(), list.size()}).ReturnValue();
}
template <std::size_t N, class... Args>
int Format(char (&buf)[N], NarrowFormatString<Args...> fmt, const Args&... args) {
    auto list = MakeFormatArgs(args...);
    return VFormatArgs(buf, N, fmt.get(), {list.data(), list.size()}).ReturnValue();
}

// As Format, saying what happened.
template <class... Args>
FormatResult FormatEx(char16_t* buf, std::size_t count, FormatString<Args...> fmt,
                      const Args&... args) {
    auto list = MakeFormatArgs(args...);
    return VFormatArgs(buf, count, fmt.get(), {list.data(), list.size()});
}
template <class... Args>
FormatResult FormatEx(char* buf, std::size_t count, NarrowFormatString<Args...> fmt,
                      const Args&... args) {
    auto list = MakeFormatArgs(args...);
    return VFormatArgs(buf, count, fmt.get(), {list.data(), list.size()});
}

// The whole text as a string; empty when it cannot be formatted.
std::u16string FormatArgsToString(const char16_t* fmt, FormatArgList args);
std::string FormatArgsToString(const char* fmt, FormatArgList args);

template <class... Args>
std::u16string FormatToString(FormatString<Args...> fmt, const Args&... args) {
    auto list = MakeFormatArgs(args...);
    return FormatArgsToString(fmt.get(), {list.data(), list.size()});
}
template <class... Args>
std::string FormatToString(NarrowFormatString<Args...> fmt, const Args&... args) {
    auto list = MakeFormatArgs(args...);
    return FormatArgsToString(fmt.get(), {list.data(), list.size()});
}

}  // namespace plat
