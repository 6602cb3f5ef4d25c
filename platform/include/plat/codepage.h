// Conversions between UTF-16 (the system's strings), UTF-8 (the host's file names and
// outside text) and the "ANSI code page", the process-wide narrow encoding that the system
// assumes for every char string it did not get as UTF-8 (GBK, code page 936, by default).
//
// UTF-8 is converted here directly. Other code pages go through glibc iconv; converters are
// opened once per code page and direction and kept in a pool, so a conversion costs no
// iconv_open after the first one. Code page 936 is glibc's "CP936", which, like Windows,
// has the euro sign at byte 0x80 beside GBK.
//
// Errors. A conversion either succeeds or fails as a whole; it never crashes on any input
// and never reads outside the input it is given. In the strict mode (the default) it fails on
//   - input that is not valid in its encoding: a malformed, overlong or truncated UTF-8
//     sequence, UTF-8 for a surrogate or above U+10FFFF, a byte sequence that is not a
//     character of the code page, a lone UTF-16 surrogate;
//   - a character that the target code page cannot represent (GBK has nothing outside the
//     BMP, nor many BMP characters);
// with ERROR_NO_UNICODE_TRANSLATION and the offset, in input units, of the first unit it
// could not convert. In the substituting mode every such spot becomes U+FFFD (towards
// UTF-16 or UTF-8) or "?" (towards another code page) and the conversion goes on: each
// maximal ill-formed UTF-8 subsequence gives one U+FFFD (as Python's "replace" does), a bad
// byte of another code page gives one U+FFFD for that byte alone, an unmappable character
// (a surrogate pair counts as one) gives one "?".
//
// Every function is safe to call from several threads at once, including while another
// thread changes the ANSI code page (each conversion uses the code page current when it
// starts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "plat/error.h"

namespace plat {

// ---------------------------------------------------------------------------------------
// Code pages.

using CodePage = std::uint32_t;

inline constexpr CodePage CP_ACP = 0;    // the ANSI code page, whatever it is set to
inline constexpr CodePage CP_OEMCP = 1;  // taken as the ANSI code page
inline constexpr CodePage CP_UTF8 = 65001;
inline constexpr CodePage kDefaultAnsiCodePage = 936;

// The process-wide ANSI code page (GetACP); 936 until SetAnsiCodePage changes it.
CodePage GetACP();

// Makes `code_page` the ANSI code page of the whole process. Accepts 65001 (UTF-8) and the
// ASCII-compatible code pages glibc iconv offers under Windows numbers: 874, 932, 936, 949,
// 950, 1250-1258, 437, 850, 866, 20127, 28591-28605, 54936. Returns false with
// ERROR_INVALID_PARAMETER, leaving the setting unchanged, for any other value (CP_ACP
// included) or when iconv cannot open the code page.
bool SetAnsiCodePage(CodePage code_page);

// Whether `code_page` (CP_ACP and CP_OEMCP resolved) can be converted here.
bool IsValidCodePage(CodePage code_page);

// A short name for logs: "GBK" for 936, "UTF-8" for 65001, otherwise the iconv name
// ("CP1252"). Empty for an unknown code page.
std::string CodePageName(CodePage code_page);

// ---------------------------------------------------------------------------------------
// String conversions.

enum class ConvertMode {
    kStrict,      // fail on the first invalid or unmappable unit
    kSubstitute,  // replace it (U+FFFD or "?", see above) and go on
};

// The result of a conversion: the converted text, or an error code with the offset of the
// first input unit that could not be converted. error() is ERROR_NO_UNICODE_TRANSLATION for
// bad or unmappable input, ERROR_INVALID_PARAMETER for an unknown code page.
template <class String>
class [[nodiscard]] ConvertResult {
public:
    explicit ConvertResult(String text) : text_(std::move(text)) {}
    static ConvertResult Failure(ErrorCode error, std::size_t offset) {
        ConvertResult r{String()};
        r.error_ = error;
        r.offset_ = offset;
        return r;
    }

    bool ok() const { return error_ == ERROR_SUCCESS; }
    explicit operator bool() const { return ok(); }

    // The converted text; empty after a failure.
    const String& value() const& { return text_; }
    String&& value() && { return std::move(text_); }
    String value_or(String fallback) const& { return ok() ? text_ : std::move(fallback); }

    ErrorCode error() const { return error_; }
    std::size_t error_offset() const { return offset_; }

private:
    String text_;
    ErrorCode error_ = ERROR_SUCCESS;
    std::size_t offset_ = 0;
};

// UTF-8 <-> UTF-16.
ConvertResult<std::u16string> Utf8ToUtf16(std::string_view utf8,
                                          ConvertMode mode = ConvertMode::kStrict);
ConvertResult<std::string> Utf16ToUtf8(std::u16string_view utf16,
                                       ConvertMode mode = ConvertMode::kStrict);

// The ANSI code page <-> UTF-16.
ConvertResult<std::u16string> AnsiToUtf16(std::string_view ansi,
                                          ConvertMode mode = ConvertMode::kStrict);
ConvertResult<std::string> Utf16ToAnsi(std::u16string_view utf16,
                                       ConvertMode mode = ConvertMode::kStrict);

// The ANSI code page <-> UTF-8 (through UTF-16; error offsets are those of the step that
// failed: in the input for bad input, in the UTF-16 text for an unmappable character).
ConvertResult<std::string> AnsiToUtf8(std::string_view ansi,
                                      ConvertMode mode = ConvertMode::kStrict);
ConvertResult<std::string> Utf8ToAnsi(std::string_view utf8,
                                      ConvertMode mode = ConvertMode::kStrict);

// Any code page (CP_ACP, CP_UTF8, or one SetAnsiCodePage accepts) <-> UTF-16.
ConvertResult<std::u16string> CodePageToUtf16(CodePage code_page, std::string_view text,
                                              ConvertMode mode = ConvertMode::kStrict);
ConvertResult<std::string> Utf16ToCodePage(CodePage code_page, std::u16string_view text,
                                           ConvertMode mode = ConvertMode::kStrict);

// ---------------------------------------------------------------------------------------
// The Windows-shaped calls, for code that converts into fixed buffers.

inline constexpr std::uint32_t MB_ERR_INVALID_CHARS = 0x08;
inline constexpr std::uint32_t WC_ERR_INVALID_CHARS = 0x80;

// MultiByteToWideChar: converts src_len bytes of src (src_len -1: up to and including its
// NUL) from `code_page` into dst. Returns the number of code units written (the NUL
// included when it was converted); with dst_count 0, the number needed, writing nothing.
// Bad bytes fail with MB_ERR_INVALID_CHARS and become U+FFFD without it.
// Returns 0 and sets the last error on failure: ERROR_INVALID_PARAMETER (null src,
// src_len 0 or below -1, dst_count < 0, null dst with dst_count > 0, unknown code page),
// ERROR_INVALID_FLAGS (other flags), ERROR_NO_UNICODE_TRANSLATION (bad input with
// MB_ERR_INVALID_CHARS), ERROR_INSUFFICIENT_BUFFER (dst_count too small; dst then holds
// an unspecified part of the output).
int MultiByteToWideChar(CodePage code_page, std::uint32_t flags, const char* src, int src_len,
                        char16_t* dst, int dst_count);

// WideCharToMultiByte: the reverse. Unmappable characters and lone surrogates become
// `default_char` (its first byte; "?" when null) and set *used_default (when not null) to
// true, unless WC_ERR_INVALID_CHARS is given, which makes them fail with
// ERROR_NO_UNICODE_TRANSLATION. Towards UTF-8 a lone surrogate becomes U+FFFD and
// `default_char` must be null (ERROR_INVALID_PARAMETER otherwise). Other results as
// MultiByteToWideChar, counted in bytes.
int WideCharToMultiByte(CodePage code_page, std::uint32_t flags, const char16_t* src, int src_len,
                        char* dst, int dst_size, const char* default_char, bool* used_default);

// ---------------------------------------------------------------------------------------
// UTF-16 helpers.

constexpr bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
constexpr bool IsSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Whether `text` is well-formed UTF-16 (no lone surrogate).
bool IsValidUtf16(std::u16string_view text);

// Whether `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace plat
