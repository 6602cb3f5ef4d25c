/*
 * Formats printf-style text into narrow (char) or UTF-16 buffers, taking arguments either from a C
 * va_list or from a typed FormatArgList whose entries are checked against each conversion. Each
 * public entry point wraps its arguments in a source (VaSource or ListSource) and passes it to
 * FormatInto or MeasureWith, which drive Run. Run walks the format, parses each conversion with
 * ParseSpec, pulls a star width, a star precision and then the value from the source in that
 * order, and dispatches to the integer, floating, character and string writers. Every writer emits
 * through Out, which stores what fits and keeps counting, so the full length is known even on
 * truncation. A string or character whose width differs from the output's is converted through the
 * ANSI code page.
 */
#include "plat/format.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "codepage_internal.h"
#include "plat/codepage.h"

namespace plat {

namespace {

using format_detail::Accepts;
using format_detail::ArgClass;
using format_detail::ArgKind;
using format_detail::ParseError;
using format_detail::ParseSpec;
using format_detail::Size;
using format_detail::Spec;

// Results longer than this are reported as kTooLong, or -1 from MeasureWith, which keeps
// MeasureWith's final cast to int in range.
constexpr std::size_t kMaxLength = INT_MAX;

// Beyond these precisions a double has no more non-zero digits: %f shows at most 1074
// fraction digits that can differ from 0, %e at most 767 significant ones, %a 13 hex ones.
// Larger precisions are formatted at the cap and the rest filled with zeros, so that no
// precision makes the engine allocate more than a few kilobytes.
constexpr int kDecimalPrecisionCap = 1100;
constexpr int kHexPrecisionCap = 13;

// Where the output goes: the first `cap` units into buf, the length counted in full.
template <class CharT>
class Out {
public:
    // A null buf forces the capacity to 0, so nothing is stored and only the length is counted;
    // MeasureWith relies on this.
    Out(CharT* buf, std::size_t cap) : buf_(buf), cap_(buf ? cap : 0) {}

    void Put(CharT c) {
        // A unit past the capacity is dropped but still counted, so length() ends at the full
        // output length, not the stored one.
        if (len_ < cap_) buf_[len_] = c;
        ++len_;
    }
    void Write(const CharT* s, std::size_t n) {
        // Only the part that fits is copied: with cap 5, len 3 and n 4, two units are stored and
        // len becomes 7.
        if (len_ < cap_) std::memcpy(buf_ + len_, s, std::min(n, cap_ - len_) * sizeof(CharT));
        len_ += n;
    }
    void Repeat(CharT c, std::size_t n) {
        if (len_ < cap_) std::fill_n(buf_ + len_, std::min(n, cap_ - len_), c);
        len_ += n;
    }
    // ASCII text produced by the engine itself (numbers).
    void WriteAscii(const char* s, std::size_t n) {
        if constexpr (sizeof(CharT) == 1) {
            Write(s, n);
        } else {
            // Each byte is widened on its own, which keeps ASCII values unchanged in UTF-16
            // output.
            for (std::size_t i = 0; i < n; ++i) Put(static_cast<CharT>(s[i]));
        }
    }
    std::size_t length() const { return len_; }

private:
    CharT* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

template <class CharT>
struct StrRef {
    const CharT* p = nullptr;
    std::size_t len = 0;
    // When has_len is set, len bounds every read and p need not be terminated.
    bool has_len = false;  // else NUL-terminated
};

// Arguments from a va_list: taken as the format says, unchecked, as in C.
class VaSource {
public:
    // Each source reads its own copy, so the caller's va_list is left unconsumed and
    // VFormatStringImpl can run two passes over the same arguments.
    explicit VaSource(std::va_list args) { va_copy(ap_, args); }
    ~VaSource() { va_end(ap_); }
    VaSource(const VaSource&) = delete;
    VaSource& operator=(const VaSource&) = delete;

    // The kind is unused; the parameter only mirrors ListSource so Run can call either source the
    // same way. Character and short arguments arrive promoted to int.
    bool Int32(std::int32_t* v, ArgKind = ArgKind::kInt32) {
        *v = va_arg(ap_, int);
        return true;
    }
    bool Int64(std::int64_t* v) {
        *v = va_arg(ap_, long long);
        return true;
    }
    // float arguments arrive promoted to double, so every floating conversion reads a double.
    bool Double(double* v) {
        *v = va_arg(ap_, double);
        return true;
    }
    bool Pointer(std::uintptr_t* v) {
        *v = reinterpret_cast<std::uintptr_t>(va_arg(ap_, void*));
        return true;
    }
    bool WideString(StrRef<char16_t>* s) {
        s->p = va_arg(ap_, const char16_t*);
        return true;
    }
    bool NarrowString(StrRef<char>* s) {
        s->p = va_arg(ap_, const char*);
        return true;
    }

private:
    std::va_list ap_;
};

// Arguments of the typed front end: each checked against what the format asks for.
class ListSource {
public:
    explicit ListSource(FormatArgList list) : list_(list) {}

    // Char conversions pass their own kind so Accepts can check the argument's class. The value
    // keeps only its low 32 bits via the unsigned cast: an i of 0x100000005 yields 5.
    bool Int32(std::int32_t* v, ArgKind kind = ArgKind::kInt32) {
        const FormatArg* a = Next(kind);
        if (!a) return false;
        *v = static_cast<std::int32_t>(static_cast<std::uint32_t>(a->i));
        return true;
    }
    bool Int64(std::int64_t* v) {
        const FormatArg* a = Next(ArgKind::kInt64);
        if (!a) return false;
        *v = a->i;
        return true;
    }
    bool Double(double* v) {
        const FormatArg* a = Next(ArgKind::kDouble);
        if (!a) return false;
        *v = a->d;
        return true;
    }
    bool Pointer(std::uintptr_t* v) {
        const FormatArg* a = Next(ArgKind::kPointer);
        if (!a) return false;
        *v = a->address;
        return true;
    }
    bool WideString(StrRef<char16_t>* s) { return String(ArgKind::kWideString, s); }
    bool NarrowString(StrRef<char>* s) { return String(ArgKind::kNarrowString, s); }

private:
    // An argument is consumed even when Accepts rejects it; an exhausted list and a mismatch both
    // return null, which Run turns into kBadArgument.
    const FormatArg* Next(ArgKind kind) {
        if (next_ >= list_.size) return nullptr;
        const FormatArg* a = &list_.data[next_++];
        return Accepts(kind, a->cls) ? a : nullptr;
    }
    template <class CharT>
    bool String(ArgKind kind, StrRef<CharT>* s) {
        const FormatArg* a = Next(kind);
        if (!a) return false;
        s->p = static_cast<const CharT*>(a->p);
        // Only view classes carry a length; other string classes are read as NUL-terminated.
        s->has_len = a->cls == ArgClass::kWideView || a->cls == ArgClass::kNarrowView;
        s->len = a->length;
        // A null view of length 0 becomes an empty string, so it prints nothing; a null view with
        // a nonzero length stays null and the writers print "(null)" for it.
        if (s->has_len && !s->p) s->p = s->len ? nullptr : ToEmpty<CharT>();
        return true;
    }
    template <class CharT>
    static const CharT* ToEmpty() {
        // Static storage keeps the returned pointer valid after the call.
        static const CharT empty[1] = {0};
        return empty;
    }

    FormatArgList list_;
    std::size_t next_ = 0;
};

// Spaces before or after a piece of `body_len` units to fill `width`.
struct Padding {
    std::size_t before = 0;
    std::size_t after = 0;
};

// Run makes star widths non-negative before they reach here. With body 3 and width 7 the result is
// 4 spaces before, or 4 after when '-' is set; a width not above the body gives no padding.
Padding PadFor(std::size_t body_len, std::int64_t width, std::uint8_t flags) {
    Padding pad;
    std::size_t w = static_cast<std::size_t>(width);
    if (w > body_len) {
        if (flags & format_detail::kFlagLeft) {
            pad.after = w - body_len;
        } else {
            pad.before = w - body_len;
        }
    }
    return pad;
}

// Pads with spaces only; the '0' flag has no effect on strings and characters.
template <class CharT>
void PutPadded(Out<CharT>& out, const CharT* s, std::size_t n, std::int64_t width,
               std::uint8_t flags) {
    Padding pad = PadFor(n, width, flags);
    out.Repeat(' ', pad.before);
    out.Write(s, n);
    out.Repeat(' ', pad.after);
}

template <class CharT>
void PutInteger(Out<CharT>& out, std::uint64_t magnitude, bool negative, bool is_signed, char conv,
                std::uint8_t flags, std::int64_t width, std::int64_t precision) {
    // Any conversion other than o, x and X (d, i, u) is written in base 10.
    const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char* alphabet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // 24 places hold the longest case, a 64-bit value in octal, which has 22 digits.
    char digits[24];
    std::size_t nd = 0;
    // A zero magnitude yields no digits; the default minimum of one digit then prints "0" as a
    // zero, while an explicit precision of 0 prints nothing for 0, as in C.
    for (std::uint64_t v = magnitude; v != 0; v /= base) digits[nd++] = alphabet[v % base];
    std::reverse(digits, digits + nd);

    std::size_t min_digits = precision < 0 ? 1 : static_cast<std::size_t>(precision);
    std::size_t zeros = min_digits > nd ? min_digits - nd : 0;
    // The loop never leaves a leading '0' digit, so this adds one whenever precision did not: 8
    // with "%#o" gives "010", and 0 with "%#.0o" gives "0".
    if (conv == 'o' && (flags & format_detail::kFlagAlt) && zeros == 0 &&
        (nd == 0 || digits[0] != '0')) {
        zeros = 1;  // "#o" forces a leading zero
    }
    char prefix[2];
    std::size_t np = 0;
    if (is_signed) {
        if (negative) {
            prefix[np++] = '-';
        } else if (flags & format_detail::kFlagPlus) {
            prefix[np++] = '+';
        } else if (flags & format_detail::kFlagSpace) {
            prefix[np++] = ' ';
        }
    } else if (base == 16 && (flags & format_detail::kFlagAlt) && magnitude != 0) {
        prefix[np++] = '0';
        prefix[np++] = conv == 'X' ? 'X' : 'x';
    }
    const std::size_t body = np + zeros + nd;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t fill = w > body ? w - body : 0;
    if (flags & format_detail::kFlagLeft) {
        out.WriteAscii(prefix, np);
        out.Repeat('0', zeros);
        out.WriteAscii(digits, nd);
        out.Repeat(' ', fill);
    } else if ((flags & format_detail::kFlagZero) && precision < 0) {
        out.WriteAscii(prefix, np);
        out.Repeat('0', fill + zeros);
        out.WriteAscii(digits, nd);
    } else {
        out.Repeat(' ', fill);
        out.WriteAscii(prefix, np);
        out.Repeat('0', zeros);
        out.WriteAscii(digits, nd);
    }
}

template <class CharT>
void PutNonFinite(Out<CharT>& out, double v, char conv, std::uint8_t flags, std::int64_t width) {
    // The upper-case conversions print INF and NAN in capitals.
    const bool upper = conv == 'E' || conv == 'F' || conv == 'G' || conv == 'A';
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    // The sign comes from bit 63, so a negative NaN is printed with '-'.
    const bool negative = (bits >> 63) != 0;
    std::string text;
    if (negative) {
        text = "-";
    } else if (flags & format_detail::kFlagPlus) {
        text = "+";
    } else if (flags & format_detail::kFlagSpace) {
        text = " ";
    }
    if (std::isinf(v)) {
        text += "inf";
    } else {
        // Bit 51 is the quiet bit of an IEEE 754 double: clear means a signaling NaN
        // ("nan(snan)"); a negative quiet NaN with a zero payload in bits 0 to 50 prints
        // "nan(ind)". With E, F, G or A this becomes e.g. "-NAN(IND)".
        const bool quiet = (bits >> 51) & 1;
        const std::uint64_t payload = bits & ((std::uint64_t{1} << 51) - 1);
        if (!quiet) {
            text += "nan(snan)";
        } else if (negative && payload == 0) {
            text += "nan(ind)";
        } else {
            text += "nan";
        }
    }
    if (upper) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Non-finite values are padded with spaces even when '0' is set.
    Padding pad = PadFor(text.size(), width, flags);
    out.Repeat(' ', pad.before);
    out.WriteAscii(text.data(), text.size());
    out.Repeat(' ', pad.after);
}

template <class CharT>
void PutDouble(Out<CharT>& out, double v, char conv, std::uint8_t flags, std::int64_t width,
               std::int64_t precision) {
    if (!std::isfinite(v)) {
        PutNonFinite(out, v, conv, flags, width);
        return;
    }
    const bool hex = conv == 'a' || conv == 'A';
    const bool general = conv == 'g' || conv == 'G';
    const bool alt = (flags & format_detail::kFlagAlt) != 0;
    // Without a precision, decimal conversions use 6 digits and hex ones 13.
    std::int64_t want = precision >= 0 ? precision : (hex ? 13 : 6);
    const int cap = hex ? kHexPrecisionCap : kDecimalPrecisionCap;
    const int used = static_cast<int>(std::min<std::int64_t>(want, cap));
    // Zeros beyond the cap, wherever the conversion shows trailing zeros.
    std::size_t extra = 0;
    // %g without '#' strips trailing zeros, so zeros past the cap are added only where they would
    // be shown: "%.1200f" formats with 1100 digits and adds 100 zeros.
    if (want > cap && (!general || alt)) extra = static_cast<std::size_t>(want - cap);

    // Only '+', ' ' and '#' go to snprintf; width, '0' and '-' are applied below so the extra
    // zeros can be spliced in, and the precision is passed through '*'. The longest spec is 8
    // units with its terminator.
    char spec[16];
    std::size_t k = 0;
    spec[k++] = '%';
    if (flags & format_detail::kFlagPlus) spec[k++] = '+';
    if (flags & format_detail::kFlagSpace) spec[k++] = ' ';
    if (alt) spec[k++] = '#';
    spec[k++] = '.';
    spec[k++] = '*';
    spec[k++] = conv;
    spec[k] = '\0';

    char local[1536];
    std::string heap;
    const char* text = local;
    // A result that does not fit in local shows up as n >= its size; the text is then formatted
    // again into a heap buffer of n + 1. A negative n is treated as empty output.
    int n = std::snprintf(local, sizeof local, spec, used, v);
    if (n < 0) n = 0;
    if (static_cast<std::size_t>(n) >= sizeof local) {
        heap.resize(static_cast<std::size_t>(n) + 1);
        std::snprintf(heap.data(), heap.size(), spec, used, v);
        text = heap.data();
    }
    const std::size_t len = static_cast<std::size_t>(n);

    // Where the extra zeros go: before the exponent, or at the end.
    std::size_t split = len;
    if (extra) {
        // Hex output may hold the digit 'e', so %a/%A search for the 'p' exponent marker instead;
        // for %f no marker is found and the zeros go at the end.
        const char* marker = hex ? "pP" : "eE";
        const char* e = std::strpbrk(text, marker);
        if (e) split = static_cast<std::size_t>(e - text);
    }
    // Sign and "0x" stay in front of zero padding.
    std::size_t lead = 0;
    // The sign and any "0x" are written before zero fill: "-0x1.8p+0" at width 12 with '0' gives
    // "-0x0001.8p+0".
    if (len > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) lead = 1;
    if (hex && len >= lead + 2 && text[lead] == '0' &&
        (text[lead + 1] == 'x' || text[lead + 1] == 'X')) {
        lead += 2;
    }
    // The extra zeros count toward the width like any other digit.
    const std::size_t body = len + extra;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t fill = w > body ? w - body : 0;
    const bool left = (flags & format_detail::kFlagLeft) != 0;
    // '-' overrides '0', as in C.
    const bool zero_pad = !left && (flags & format_detail::kFlagZero);
    // The order is: leading spaces, sign and prefix, zero fill, digits up to the split, extra
    // zeros, exponent, trailing spaces.
    if (!left && !zero_pad) out.Repeat(' ', fill);
    out.WriteAscii(text, lead);
    if (zero_pad) out.Repeat('0', fill);
    out.WriteAscii(text + lead, split - lead);
    out.Repeat('0', extra);
    out.WriteAscii(text + split, len - split);
    if (left) out.Repeat(' ', fill);
}

template <class CharT>
const CharT* NullText() {
    if constexpr (sizeof(CharT) == 1) {
        return "(null)";
    } else {
        return u"(null)";
    }
}

template <class CharT>
std::size_t LengthOf(const StrRef<CharT>& s, std::int64_t precision) {
    // A precision limits how far a NUL-terminated string is scanned, as well as the length taken
    // from a view.
    std::size_t max = precision >= 0 ? static_cast<std::size_t>(precision) : SIZE_MAX;
    if (s.has_len) return std::min(s.len, max);
    std::size_t n = 0;
    while (n < max && s.p[n]) ++n;
    return n;
}

// A string of the output's own width.
template <class CharT>
void PutSameString(Out<CharT>& out, StrRef<CharT> s, std::uint8_t flags, std::int64_t width,
                   std::int64_t precision) {
    // A null pointer prints "(null)", still cut by precision: "%.3s" of null gives "(nu".
    if (!s.p) {
        s.p = NullText<CharT>();
        s.has_len = false;
    }
    PutPadded(out, s.p, LengthOf(s, precision), width, flags);
}

// A narrow (ANSI) string into wide output. Precision limits the bytes read.
FormatStatus PutNarrowInWide(Out<char16_t>& out, StrRef<char> s, std::uint8_t flags,
                             std::int64_t width, std::int64_t precision) {
    if (!s.p) {
        s.p = "(null)";
        s.has_len = false;
    }
    // The precision counts bytes before conversion, and the width then counts UTF-16 units after
    // it. A failed conversion returns kUntranslatable, which ends the whole format.
    std::string_view bytes(s.p, LengthOf(s, precision));
    ConvertResult<std::u16string> wide =
        precision >= 0 ? internal::CodePageToUtf16DropCutTail(CP_ACP, bytes) : AnsiToUtf16(bytes);
    if (!wide) return FormatStatus::kUntranslatable;
    PutPadded(out, wide.value().data(), wide.value().size(), width, flags);
    return FormatStatus::kOk;
}

// A wide string into narrow (ANSI) output. Precision limits the bytes written; a character
// that would cross it is left out whole.
FormatStatus PutWideInNarrow(Out<char>& out, StrRef<char16_t> s, std::uint8_t flags,
                             std::int64_t width, std::int64_t precision) {
    if (!s.p) {
        s.p = u"(null)";
        s.has_len = false;
    }
    std::string text;
    // Without a precision the whole string is converted in one call.
    if (precision < 0) {
        ConvertResult<std::string> r = Utf16ToAnsi(std::u16string_view(s.p, LengthOf(s, -1)));
        if (!r) return FormatStatus::kUntranslatable;
        text = std::move(r).value();
    } else {
        const std::size_t limit = static_cast<std::size_t>(precision);
        const std::size_t end = s.has_len ? s.len : SIZE_MAX;
        // With a precision, ASCII units are copied as one byte each and other characters are
        // converted one at a time; the first one whose bytes would pass the limit ends the text.
        // With limit 3, "ab" followed by a character of two bytes gives "ab".
        for (std::size_t i = 0; i < end && s.p[i] && text.size() < limit;) {
            std::size_t units = 1;
            // A surrogate is converted as a pair only when its low half follows within the string;
            // otherwise it is converted alone.
            if (IsHighSurrogate(s.p[i]) && i + 1 < end && IsLowSurrogate(s.p[i + 1])) units = 2;
            if (s.p[i] < 0x80) {
                text.push_back(static_cast<char>(s.p[i]));
            } else {
                ConvertResult<std::string> r = Utf16ToAnsi(std::u16string_view(s.p + i, units));
                if (!r) return FormatStatus::kUntranslatable;
                if (text.size() + r.value().size() > limit) break;
                text += r.value();
            }
            i += units;
        }
    }
    // The width counts the converted bytes.
    PutPadded(out, text.data(), text.size(), width, flags);
    return FormatStatus::kOk;
}

template <class CharT, class Source>
FormatStatus Run(Out<CharT>& out, const CharT* fmt, Source& src) {
    const CharT* p = fmt;
    while (*p) {
        if (*p != '%') {
            const CharT* q = p;
            while (*q && *q != '%') ++q;
            // Each run of literal text is copied with one Write.
            out.Write(p, static_cast<std::size_t>(q - p));
            p = q;
            continue;
        }
        ++p;
        Spec spec;
        // Any parse failure stops formatting; FormatInto then discards the partial output.
        if (ParseSpec(p, spec) != ParseError::kOk) return FormatStatus::kBadFormat;
        // A kNone spec writes a literal '%' and consumes no argument.
        if (spec.kind == ArgKind::kNone) {
            out.Put('%');
            continue;
        }
        std::uint8_t flags = spec.flags;
        std::int64_t width = spec.width;
        std::int64_t precision = spec.has_precision ? spec.precision : -1;
        // The star width is read before the star precision and both before the value, following
        // the C argument order.
        if (spec.width_star) {
            std::int32_t w;
            if (!src.Int32(&w)) return FormatStatus::kBadArgument;
            width = w;
            // A negative star width means left-justified with its magnitude: -8 gives '-' and
            // width 8.
            if (width < 0) {
                flags |= format_detail::kFlagLeft;
                width = -width;
            }
        }
        if (spec.precision_star) {
            std::int32_t v;
            if (!src.Int32(&v)) return FormatStatus::kBadArgument;
            // A negative star precision counts as no precision, as in C.
            precision = v < 0 ? -1 : v;
        }
        switch (spec.kind) {
            case ArgKind::kInt32:
            case ArgKind::kInt64: {
                std::uint64_t bits;
                if (spec.kind == ArgKind::kInt32) {
                    std::int32_t v;
                    if (!src.Int32(&v)) return FormatStatus::kBadArgument;
                    bits = static_cast<std::uint32_t>(v);
                } else {
                    std::int64_t v;
                    if (!src.Int64(&v)) return FormatStatus::kBadArgument;
                    bits = static_cast<std::uint64_t>(v);
                }
                const bool is_signed = spec.conv == 'd' || spec.conv == 'i';
                std::int64_t value;  // the value as the size prefix reads it
                // The size prefix truncates the raw bits: "%hhd" of 300 gives 44, and "%hhu" of -1
                // gives 255.
                if (spec.size == Size::kHH) {
                    value = is_signed ? static_cast<std::int8_t>(bits)
                                      : static_cast<std::int64_t>(static_cast<std::uint8_t>(bits));
                } else if (spec.size == Size::kH) {
                    value = is_signed ? static_cast<std::int16_t>(bits)
                                      : static_cast<std::int64_t>(static_cast<std::uint16_t>(bits));
                } else if (spec.kind == ArgKind::kInt32) {
                    // For unsigned 32-bit conversions the bits are already zero-extended, so "%u"
                    // of -1 prints 4294967295.
                    value = is_signed ? static_cast<std::int32_t>(bits)
                                      : static_cast<std::int64_t>(bits);
                } else {
                    value = static_cast<std::int64_t>(bits);
                }
                std::uint64_t magnitude = static_cast<std::uint64_t>(value);
                bool negative = false;
                if (is_signed && value < 0) {
                    negative = true;
                    // Negating in unsigned arithmetic covers INT64_MIN without overflow, giving a
                    // magnitude of 9223372036854775808.
                    magnitude = std::uint64_t{0} - magnitude;
                }
                PutInteger(out, magnitude, negative, is_signed, spec.conv, flags, width, precision);
                break;
            }
            case ArgKind::kDouble: {
                double v;
                if (!src.Double(&v)) return FormatStatus::kBadArgument;
                PutDouble(out, v, spec.conv, flags, width, precision);
                break;
            }
            case ArgKind::kPointer: {
                std::uintptr_t v;
                if (!src.Pointer(&v)) return FormatStatus::kBadArgument;
                // Pointers always print as upper-case hex padded through the precision to two
                // digits per byte, 16 on a 64-bit target; the flags still apply.
                PutInteger(out, v, false, false, 'X', flags, width,
                           static_cast<std::int64_t>(2 * sizeof(void*)));
                break;
            }
            case ArgKind::kWideChar: {
                std::int32_t v;
                if (!src.Int32(&v, ArgKind::kWideChar)) return FormatStatus::kBadArgument;
                // The value keeps its low 16 bits; narrow output converts it through the ANSI code
                // page, and a failure ends the format.
                const char16_t c = static_cast<char16_t>(v);
                if constexpr (sizeof(CharT) == 2) {
                    PutPadded(out, &c, 1, width, flags);
                } else {
                    ConvertResult<std::string> r = Utf16ToAnsi(std::u16string_view(&c, 1));
                    if (!r) return FormatStatus::kUntranslatable;
                    PutPadded(out, r.value().data(), r.value().size(), width, flags);
                }
                break;
            }
            case ArgKind::kNarrowChar: {
                std::int32_t v;
                if (!src.Int32(&v, ArgKind::kNarrowChar)) return FormatStatus::kBadArgument;
                const char c = static_cast<char>(v);
                if constexpr (sizeof(CharT) == 1) {
                    PutPadded(out, &c, 1, width, flags);
                } else {
                    // Wide output converts the single byte with AnsiToUtf16, so one character may
                    // yield more than one unit.
                    ConvertResult<std::u16string> r = AnsiToUtf16(std::string_view(&c, 1));
                    if (!r) return FormatStatus::kUntranslatable;
                    PutPadded(out, r.value().data(), r.value().size(), width, flags);
                }
                break;
            }
            case ArgKind::kWideString: {
                StrRef<char16_t> s;
                if (!src.WideString(&s)) return FormatStatus::kBadArgument;
                if constexpr (sizeof(CharT) == 2) {
                    PutSameString(out, s, flags, width, precision);
                } else {
                    FormatStatus st = PutWideInNarrow(out, s, flags, width, precision);
                    if (st != FormatStatus::kOk) return st;
                }
                break;
            }
            case ArgKind::kNarrowString: {
                StrRef<char> s;
                if (!src.NarrowString(&s)) return FormatStatus::kBadArgument;
                if constexpr (sizeof(CharT) == 1) {
                    PutSameString(out, s, flags, width, precision);
                } else {
                    FormatStatus st = PutNarrowInWide(out, s, flags, width, precision);
                    if (st != FormatStatus::kOk) return st;
                }
                break;
            }
            case ArgKind::kNone:
                break;
        }
    }
    return FormatStatus::kOk;
}

// Runs the engine into buf and settles the terminator and the result.
template <class CharT, class Source>
FormatResult FormatInto(CharT* buf, std::size_t count, const CharT* fmt, Source& src) {
    // A null buf or fmt yields kInvalidCall and length 0; buf is emptied when it has room for a
    // terminator.
    if (!buf || !fmt) {
        if (buf && count > 0) buf[0] = 0;
        return {FormatStatus::kInvalidCall, 0};
    }
    // One unit is held back so the terminator always fits.
    Out<CharT> out(buf, count > 0 ? count - 1 : 0);
    FormatStatus status = Run(out, fmt, src);
    // The length limit is checked before truncation, so an overlong result reports kTooLong, not
    // kTruncated.
    if (status == FormatStatus::kOk && out.length() > kMaxLength) status = FormatStatus::kTooLong;
    if (status != FormatStatus::kOk) {
        if (count > 0) buf[0] = 0;
        return {status, 0};
    }
    const std::size_t len = out.length();
    // With count 0 nothing is written and the result is always kTruncated, even for empty output.
    if (count > 0 && len <= count - 1) {
        buf[len] = 0;
        return {FormatStatus::kOk, len};
    }
    if (count > 0) buf[count - 1] = 0;
    // Truncation keeps the first count - 1 units plus a terminator and reports the full length, so
    // a caller can size a second call from it.
    return {FormatStatus::kTruncated, len};
}

// Length of the whole text, or -1.
template <class CharT, class Source>
int MeasureWith(const CharT* fmt, Source& src) {
    if (!fmt) return -1;
    // A null buffer makes Out count without storing, so no text is kept.
    Out<CharT> out(nullptr, 0);
    if (Run(out, fmt, src) != FormatStatus::kOk || out.length() > kMaxLength) return -1;
    return static_cast<int>(out.length());
}

template <class CharT>
std::basic_string<CharT> VFormatStringImpl(const CharT* fmt, std::va_list args) {
    CharT local[256];
    FormatResult r;
    {
        VaSource src(args);
        r = FormatInto(local, std::size(local), fmt, src);
    }
    // Short results are built from the 256-unit stack buffer.
    if (r.status == FormatStatus::kOk) return std::basic_string<CharT>(local, r.length);
    // Any status other than truncation returns an empty string, which looks the same as empty
    // output.
    if (r.status != FormatStatus::kTruncated) return {};
    std::basic_string<CharT> text(r.length, CharT{0});
    VaSource src(args);
    // text.size() + 1 lets the terminator land in the string's own terminator slot, so the length
    // matches the first pass exactly.
    r = FormatInto(text.data(), text.size() + 1, fmt, src);
    if (!r.ok()) return {};
    return text;
}

template <class CharT>
std::basic_string<CharT> ArgsToStringImpl(const CharT* fmt, FormatArgList args) {
    CharT local[256];
    // The same two-pass scheme as VFormatStringImpl; each VFormatArgs call builds a fresh
    // ListSource, so the second pass reads the list from its first entry.
    FormatResult r = VFormatArgs(local, std::size(local), fmt, args);
    if (r.status == FormatStatus::kOk) return std::basic_string<CharT>(local, r.length);
    if (r.status != FormatStatus::kTruncated) return {};
    std::basic_string<CharT> text(r.length, CharT{0});
    r = VFormatArgs(text.data(), text.size() + 1, fmt, args);
    if (!r.ok()) return {};
    return text;
}

}  // namespace

FormatResult VFormatEx(char16_t* buf, std::size_t count, const char16_t* fmt, std::va_list args) {
    VaSource src(args);
    return FormatInto(buf, count, fmt, src);
}

FormatResult VFormatEx(char* buf, std::size_t count, const char* fmt, std::va_list args) {
    VaSource src(args);
    return FormatInto(buf, count, fmt, src);
}

int VFormat(char16_t* buf, std::size_t count, const char16_t* fmt, std::va_list args) {
    return VFormatEx(buf, count, fmt, args).ReturnValue();
}

int VFormat(char* buf, std::size_t count, const char* fmt, std::va_list args) {
    return VFormatEx(buf, count, fmt, args).ReturnValue();
}

// Returns -1 for a null format, any formatting error or a length above INT_MAX.
int VFormatLength(const char16_t* fmt, std::va_list args) {
    VaSource src(args);
    return MeasureWith(fmt, src);
}

int VFormatLength(const char* fmt, std::va_list args) {
    VaSource src(args);
    return MeasureWith(fmt, src);
}

std::u16string VFormatString(const char16_t* fmt, std::va_list args) {
    return VFormatStringImpl(fmt, args);
}

std::string VFormatString(const char* fmt, std::va_list args) {
    return VFormatStringImpl(fmt, args);
}

FormatResult VFormatArgs(char16_t* buf, std::size_t count, const char16_t* fmt,
                         FormatArgList args) {
    ListSource src(args);
    return FormatInto(buf, count, fmt, src);
}

FormatResult VFormatArgs(char* buf, std::size_t count, const char* fmt, FormatArgList args) {
    ListSource src(args);
    return FormatInto(buf, count, fmt, src);
}

std::u16string FormatArgsToString(const char16_t* fmt, FormatArgList args) {
    return ArgsToStringImpl(fmt, args);
}

std::string FormatArgsToString(const char* fmt, FormatArgList args) {
    return ArgsToStringImpl(fmt, args);
}

}  // namespace plat
