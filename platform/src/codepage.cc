/*
 * Converts text between Windows-style code page numbers and UTF-16 or UTF-8. UTF-8 is decoded and
 * encoded by hand. Every other code page goes through iconv, using converters borrowed from a pool
 * keyed by code page and direction. CP_ACP and CP_OEMCP both resolve to one process-wide ANSI code
 * page, which SetAnsiCodePage changes. Strict mode stops at the first bad spot and reports its
 * offset; substitute mode puts U+FFFD or a fill byte there instead. MultiByteToWideChar and
 * WideCharToMultiByte wrap these calls in the Win32 buffer contract and report errors through
 * SetLastError.
 */
#include "plat/codepage.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "codepage_internal.h"

namespace plat {

namespace {

// In substitute mode, one of these goes in for each ill-formed subpart when decoding to UTF-16, or
// is re-encoded as UTF-8.
constexpr char16_t kReplacement = u'\uFFFD';

// glibc's name for the native-order UTF-16 that char16_t buffers hold.
constexpr const char* kUtf16Name =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Read by Resolve and GetACP and written only by SetAnsiCodePage after validation. The atomic lets
// other threads read it without a lock.
std::atomic<CodePage> g_ansi_code_page{kDefaultAnsiCodePage};

// iconv's name for a Windows code page number; null when we do not offer it.
const char* IconvName(CodePage cp) {
    // A number missing from this list gets null, which callers turn into ERROR_INVALID_PARAMETER.
    switch (cp) {
        case 437:
            return "CP437";
        case 850:
            return "CP850";
        case 866:
            return "CP866";
        case 874:
            return "CP874";
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case 949:
            return "CP949";
        case 950:
            return "CP950";
        case 1250:
            return "CP1250";
        case 1251:
            return "CP1251";
        case 1252:
            return "CP1252";
        case 1253:
            return "CP1253";
        case 1254:
            return "CP1254";
        case 1255:
            return "CP1255";
        case 1256:
            return "CP1256";
        case 1257:
            return "CP1257";
        case 1258:
            return "CP1258";
        case 20127:
            return "ASCII";
        case 28591:
            return "ISO-8859-1";
        case 28592:
            return "ISO-8859-2";
        case 28593:
            return "ISO-8859-3";
        case 28594:
            return "ISO-8859-4";
        case 28595:
            return "ISO-8859-5";
        case 28596:
            return "ISO-8859-6";
        case 28597:
            return "ISO-8859-7";
        case 28598:
            return "ISO-8859-8";
        case 28599:
            return "ISO-8859-9";
        case 28603:
            return "ISO-8859-13";
        case 28605:
            return "ISO-8859-15";
        case 54936:
            return "GB18030";
        default:
            return nullptr;
    }
}

// Both pseudo values map to the same ANSI code page. Any other number, CP_UTF8 included, passes
// through unchanged. Because SetAnsiCodePage refuses the pseudo values, one level of resolution is
// enough.
CodePage Resolve(CodePage cp) {
    return (cp == CP_ACP || cp == CP_OEMCP) ? g_ansi_code_page.load() : cp;
}

// ---------------------------------------------------------------------------------------
// Pool of open iconv converters. An iconv_t carries shift state, so one converter serves
// one conversion at a time; the pool hands each caller its own and takes it back after.

enum class Direction { kToUtf16 = 0, kFromUtf16 = 1 };

// Keeps a free list per (code page, direction) key, guarded by mu_. Acquire pops an idle converter
// or opens a new one. Release resets the converter and returns it to the list, or closes it once
// the list already holds kMaxIdlePerKey.
class ConverterPool {
public:
    static ConverterPool& Instance() {
        // Never destroyed: conversions may run from other libraries' exit-time code.
        static ConverterPool* pool = new ConverterPool;
        return *pool;
    }

    // An open converter, or (iconv_t)-1 when iconv cannot open the code page.
    iconv_t Acquire(CodePage cp, Direction dir) {
        {
            // The lock covers only the map; iconv_open runs after it is dropped. operator[]
            // creates an empty list the first time a key is seen.
            std::lock_guard<std::mutex> lock(mu_);
            std::vector<iconv_t>& free = free_[Key(cp, dir)];
            if (!free.empty()) {
                iconv_t cd = free.back();
                free.pop_back();
                return cd;
            }
        }
        const char* name = IconvName(cp);
        // Uses the same failure value iconv_open returns, so callers test for one value only.
        if (!name) return reinterpret_cast<iconv_t>(-1);
        // iconv_open takes the target encoding first, so the direction decides which side is
        // UTF-16.
        return dir == Direction::kToUtf16 ? iconv_open(kUtf16Name, name)
                                          : iconv_open(name, kUtf16Name);
    }

    void Release(CodePage cp, Direction dir, iconv_t cd) {
        // Clears any shift state left by a conversion that stopped mid-sequence, so the next
        // Acquire gets a converter in its initial state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        {
            std::lock_guard<std::mutex> lock(mu_);
            std::vector<iconv_t>& free = free_[Key(cp, dir)];
            // Beyond 8 idle converters per key, the extra one is closed after the lock is
            // released.
            if (free.size() < kMaxIdlePerKey) {
                free.push_back(cd);
                return;
            }
        }
        iconv_close(cd);
    }

private:
    static constexpr std::size_t kMaxIdlePerKey = 8;
    // Bit 0 holds the direction and the code page sits above it. For example, 1252 with kFromUtf16
    // gives (1252 << 1) | 1 = 2505.
    static std::uint64_t Key(CodePage cp, Direction dir) {
        return (static_cast<std::uint64_t>(cp) << 1) | static_cast<std::uint64_t>(dir);
    }

    std::mutex mu_;
    std::unordered_map<std::uint64_t, std::vector<iconv_t>> free_;
};

// Holds a pooled converter for one scope. A handle that failed to open is never released into the
// pool. Copying is deleted so one handle cannot be released twice.
class Converter {
public:
    Converter(CodePage cp, Direction dir)
        : cp_(cp), dir_(dir), cd_(ConverterPool::Instance().Acquire(cp, dir)) {}
    ~Converter() {
        if (ok()) ConverterPool::Instance().Release(cp_, dir_, cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    CodePage cp_;
    Direction dir_;
    iconv_t cd_;
};

// Runs iconv over [*in, *in + *in_left) appending to `out`, growing it as needed. Stops at
// the end of the input (returns 0) or at a bad spot (returns EILSEQ or EINVAL, *in at it).
// With `flush`, what the converter still holds (a stateful code page such as 1258 keeps a
// base character back, waiting for a combining mark) is written out at the end of the input.
int RunIconv(iconv_t cd, const char** in, std::size_t* in_left, std::string* out, bool flush) {
    bool flushing = false;
    for (;;) {
        std::size_t used = out->size();
        // Each pass adds max(2 * bytes left, 16) + 16 bytes of room. For example, 100 bytes of
        // input left gives 216 bytes.
        out->resize(used + std::max<std::size_t>(*in_left * 2, 16) + 16);
        char* out_ptr = out->data() + used;
        std::size_t out_left = out->size() - used;
        // On the flush pass, null input asks iconv to write out whatever it holds back.
        std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &out_ptr, &out_left)
                                 : iconv(cd, const_cast<char**>(in), in_left, &out_ptr, &out_left);
        int err = r == static_cast<std::size_t>(-1) ? errno : 0;
        // Trims the string to what iconv actually wrote, so the spare room never reaches the
        // caller.
        out->resize(static_cast<std::size_t>(out_ptr - out->data()));
        // E2BIG only means the output room ran out. iconv has already moved *in past what it
        // converted, so the next pass resumes there with more room.
        if (err == E2BIG) continue;
        if (err != 0) return err;
        // Without flush, it returns as soon as the input is used up. With flush, it makes exactly
        // one more pass with null input.
        if (flushing || !flush) return 0;
        flushing = true;
    }
}

// Writes out what the converter holds back and returns it to its initial state; used at a
// bad spot, so that the characters before it are not lost.
void FlushPending(iconv_t cd, std::string* out) {
    // With *in null, even the first pass inside RunIconv is a flush. If flushing fails, the reset
    // below throws away the held state, so the converter can go on after the bad spot.
    const char* none = nullptr;
    std::size_t none_left = 0;
    if (RunIconv(cd, &none, &none_left, out, /*flush=*/true) != 0) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

// iconv writes native-order UTF-16 into the byte string. Every two bytes become one unit; for
// example, 6 bytes append 3 units. memcpy avoids reading char16_t through a char buffer.
void AppendBytesAsUtf16(const std::string& bytes, std::u16string* out) {
    std::size_t n = bytes.size() / 2;
    std::size_t at = out->size();
    out->resize(at + n);
    std::memcpy(out->data() + at, bytes.data(), n * 2);
}

// Any byte with its high bit set rules out the fast path that copies unit for unit.
bool IsAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool IsAscii(std::u16string_view s) {
    for (char16_t c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// UTF-8.

// Length of the well-formed prefix of the sequence starting at s[0] (1..4), and whether it
// is a whole character: `complete` false means s[0..len) is a maximal ill-formed subpart.
struct Utf8Step {
    // For an ill-formed sequence, this is the length of its maximal ill-formed subpart, so
    // substitution puts in one U+FFFD per subpart.
    std::size_t len;
    bool complete;
    // Meaningful only when complete is true; it is 0 otherwise.
    char32_t code;
    bool truncated = false;  // ill-formed only because the input ended
};

// Requires s to be non-empty. For example, E2 82 AC builds 0x02, then (0x02 << 6) | 0x02 = 0x82,
// then (0x82 << 6) | 0x2C = 0x20AC, with len 3.
Utf8Step DecodeUtf8(std::string_view s) {
    const unsigned char b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {1, true, b0};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    char32_t code;
    // C0, C1 and F5..FF are never valid lead bytes, so they fall to the one-byte ill-formed case
    // below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        code = b0 & 0x0F;
        // A lower bound of A0 after E0 rules out overlong forms. An upper bound of 9F after ED
        // rules out UTF-16 surrogates.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        code = b0 & 0x07;
        // A lower bound of 90 after F0 rules out overlong forms. An upper bound of 8F after F4
        // keeps code points at or below U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {1, false, 0};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        // The input ended inside the character, and len counts the bytes present. For example, a
        // final E2 82 gives {2, false, 0, true}.
        if (i >= s.size()) return {i, false, 0, true};
        unsigned char b = static_cast<unsigned char>(s[i]);
        unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        // The offending byte is not counted, so it starts the next step. For example, E2 41 gives
        // len 1, and then 'A' decodes normally.
        if (b < min || b > max) return {i, false, 0};
        code = (code << 6) | (b & 0x3F);
    }
    // After the loop, i equals need + 1, the whole sequence length.
    return {i, true, code};
}

// Callers pass only scalar values up to U+10FFFF. For example, U+1F600 minus 0x10000 is 0xF600,
// which splits into D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
void AppendCodePoint(char32_t code, std::u16string* out) {
    if (code < 0x10000) {
        out->push_back(static_cast<char16_t>(code));
    } else {
        code -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

// Picks the 1-, 2-, 3- or 4-byte form from the code point's range.
void AppendUtf8(char32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The code point at s[i] and the number of units it takes; 0 code units for a lone
// surrogate (length 1).
struct Utf16Step {
    std::size_t len;
    // False only for a lone surrogate, and then len is 1 and code is 0.
    bool valid;
    char32_t code;
};

Utf16Step DecodeUtf16(std::u16string_view s, std::size_t i) {
    char16_t c = s[i];
    if (!IsSurrogate(c)) return {1, true, c};
    if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        char32_t code = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                        (static_cast<char32_t>(s[i + 1]) - 0xDC00);
        return {2, true, code};
    }
    // Covers a low surrogate first, a high surrogate not followed by a low one, and a high
    // surrogate as the last unit.
    return {1, false, 0};
}

ConvertResult<std::u16string> Utf8ToUtf16Impl(std::string_view in, ConvertMode mode) {
    std::u16string out;
    // The UTF-16 result never has more units than the UTF-8 input has bytes, so this one
    // reservation is enough.
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        Utf8Step step = DecodeUtf8(in.substr(i));
        if (!step.complete) {
            if (mode == ConvertMode::kStrict) {
                // The offset is the byte index where the ill-formed subpart starts.
                return ConvertResult<std::u16string>::Failure(ERROR_NO_UNICODE_TRANSLATION, i);
            }
            out.push_back(kReplacement);
        } else {
            AppendCodePoint(step.code, &out);
        }
        // Resumes right after the subpart. For example, E2 82 41 gives U+FFFD and then 'A'.
        i += step.len;
    }
    return ConvertResult<std::u16string>(std::move(out));
}

ConvertResult<std::string> Utf16ToUtf8Impl(std::u16string_view in, ConvertMode mode) {
    std::string out;
    // A starting estimate only; push_back grows the string past it when needed.
    out.reserve(in.size() * 3 / 2 + 4);
    std::size_t i = 0;
    while (i < in.size()) {
        Utf16Step step = DecodeUtf16(in, i);
        if (!step.valid) {
            if (mode == ConvertMode::kStrict) {
                // The offset counts UTF-16 code units.
                return ConvertResult<std::string>::Failure(ERROR_NO_UNICODE_TRANSLATION, i);
            }
            AppendUtf8(kReplacement, &out);
        } else {
            AppendUtf8(step.code, &out);
        }
        i += step.len;
    }
    return ConvertResult<std::string>(std::move(out));
}

// ---------------------------------------------------------------------------------------
// Code pages through iconv.

// With `drop_cut_tail`, an incomplete character at the very end of the input is dropped
// instead of being an error.
ConvertResult<std::u16string> IconvToUtf16(CodePage cp, std::string_view in, ConvertMode mode,
                                           bool drop_cut_tail = false) {
    std::u16string out;
    if (IsAscii(in)) {  // every code page offered here is ASCII-compatible
        out.assign(in.begin(), in.end());
        return ConvertResult<std::u16string>(std::move(out));
    }
    Converter conv(cp, Direction::kToUtf16);
    // A code page that iconv cannot open is reported as an invalid parameter at offset 0.
    if (!conv.ok()) return ConvertResult<std::u16string>::Failure(ERROR_INVALID_PARAMETER, 0);
    out.reserve(in.size());
    std::string bytes;
    const char* p = in.data();
    std::size_t left = in.size();
    for (;;) {
        bytes.clear();
        // bytes is cleared on each pass, so only the text decoded since the last bad spot is
        // appended.
        int err = RunIconv(conv.get(), &p, &left, &bytes, /*flush=*/true);
        if (err != 0) FlushPending(conv.get(), &bytes);
        AppendBytesAsUtf16(bytes, &out);
        // EINVAL means the input ended in the middle of a character. With drop_cut_tail those
        // bytes are left out; without it, they take the bad-spot path below.
        if (err == 0 || (err == EINVAL && drop_cut_tail)) break;
        // The byte offset in the input where iconv stopped.
        std::size_t offset = static_cast<std::size_t>(p - in.data());
        if (mode == ConvertMode::kStrict) {
            return ConvertResult<std::u16string>::Failure(ERROR_NO_UNICODE_TRANSLATION, offset);
        }
        out.push_back(kReplacement);
        // Skips one byte and resumes. A bad multi-byte sequence can therefore give one U+FFFD or
        // more, depending on whether the bytes after it decode. When nothing is left, the next
        // RunIconv returns 0 and the loop ends.
        ++p;
        --left;
    }
    return ConvertResult<std::u16string>(std::move(out));
}

// In the substituting mode each unmappable character (or lone surrogate) becomes `fill`,
// and *used_fill (when not null) is set.
ConvertResult<std::string> IconvFromUtf16(CodePage cp, std::u16string_view in, ConvertMode mode,
                                          char fill = '?', bool* used_fill = nullptr) {
    std::string out;
    if (IsAscii(in)) {
        // Narrows each unit below 0x80 to one byte.
        out.assign(in.begin(), in.end());
        return ConvertResult<std::string>(std::move(out));
    }
    Converter conv(cp, Direction::kFromUtf16);
    if (!conv.ok()) return ConvertResult<std::string>::Failure(ERROR_INVALID_PARAMETER, 0);
    out.reserve(in.size() * 2);
    // iconv reads the UTF-16 units as bytes, so unit index i is at byte offset i * 2.
    const char* base = reinterpret_cast<const char*>(in.data());
    std::size_t i = 0;  // next code unit to convert
    while (i < in.size()) {
        // The well-formed run starting at i; lone surrogates never reach iconv.
        std::size_t end = i;
        while (end < in.size()) {
            Utf16Step step = DecodeUtf16(in, end);
            if (!step.valid) break;
            end += step.len;
        }
        if (end > i) {
            const char* p = base + i * 2;
            std::size_t left = (end - i) * 2;
            // The converted run is appended straight to out.
            int err = RunIconv(conv.get(), &p, &left, &out, /*flush=*/true);
            if (err == 0) {
                i = end;
                continue;
            }
            // Turns iconv's byte position back into a unit index.
            i = static_cast<std::size_t>(p - base) / 2;  // the unmappable character
            FlushPending(conv.get(), &out);
        }
        if (mode == ConvertMode::kStrict) {
            // The offset counts UTF-16 units of the input.
            return ConvertResult<std::string>::Failure(ERROR_NO_UNICODE_TRANSLATION, i);
        }
        out.push_back(fill);
        if (used_fill) *used_fill = true;
        // Steps over a whole surrogate pair or over one lone unit, so each bad character gets
        // exactly one fill byte.
        i += DecodeUtf16(in, i).len;
    }
    return ConvertResult<std::string>(std::move(out));
}

}  // namespace

CodePage GetACP() {
    // The resolved ANSI code page, never CP_ACP or CP_OEMCP.
    return g_ansi_code_page.load();
}

bool IsValidCodePage(CodePage code_page) {
    CodePage cp = Resolve(code_page);
    if (cp == CP_UTF8) return true;
    if (!IconvName(cp)) return false;
    // Both directions must open. At the end of the scope the two converters go back to the pool,
    // ready for the next conversion.
    Converter to(cp, Direction::kToUtf16), from(cp, Direction::kFromUtf16);
    return to.ok() && from.ok();
}

bool SetAnsiCodePage(CodePage code_page) {
    // Only accepts a code page that passes IsValidCodePage, CP_UTF8 included.
    if (code_page == CP_ACP || code_page == CP_OEMCP || !IsValidCodePage(code_page)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    g_ansi_code_page.store(code_page);
    return true;
}

std::string CodePageName(CodePage code_page) {
    CodePage cp = Resolve(code_page);
    if (cp == CP_UTF8) return "UTF-8";
    // 936 is reported as "GBK" rather than by its iconv name. An unknown number gives an empty
    // string.
    if (cp == 936) return "GBK";
    const char* name = IconvName(cp);
    return name ? name : "";
}

ConvertResult<std::u16string> Utf8ToUtf16(std::string_view utf8, ConvertMode mode) {
    return Utf8ToUtf16Impl(utf8, mode);
}

ConvertResult<std::string> Utf16ToUtf8(std::u16string_view utf16, ConvertMode mode) {
    return Utf16ToUtf8Impl(utf16, mode);
}

ConvertResult<std::u16string> CodePageToUtf16(CodePage code_page, std::string_view text,
                                              ConvertMode mode) {
    CodePage cp = Resolve(code_page);
    if (cp == CP_UTF8) return Utf8ToUtf16Impl(text, mode);
    if (!IconvName(cp)) return ConvertResult<std::u16string>::Failure(ERROR_INVALID_PARAMETER, 0);
    return IconvToUtf16(cp, text, mode);
}

ConvertResult<std::string> Utf16ToCodePage(CodePage code_page, std::u16string_view text,
                                           ConvertMode mode) {
    CodePage cp = Resolve(code_page);
    if (cp == CP_UTF8) return Utf16ToUtf8Impl(text, mode);
    if (!IconvName(cp)) return ConvertResult<std::string>::Failure(ERROR_INVALID_PARAMETER, 0);
    return IconvFromUtf16(cp, text, mode);
}

ConvertResult<std::u16string> AnsiToUtf16(std::string_view ansi, ConvertMode mode) {
    return CodePageToUtf16(CP_ACP, ansi, mode);
}

ConvertResult<std::string> Utf16ToAnsi(std::u16string_view utf16, ConvertMode mode) {
    return Utf16ToCodePage(CP_ACP, utf16, mode);
}

ConvertResult<std::string> AnsiToUtf8(std::string_view ansi, ConvertMode mode) {
    // The ANSI code page is read once, so a concurrent SetAnsiCodePage cannot make the two stages
    // use different code pages.
    CodePage cp = GetACP();
    if (cp == CP_UTF8) {
        if (mode == ConvertMode::kStrict) {
            // Checks only. The input is returned unchanged when it is well-formed.
            ConvertResult<std::u16string> check = Utf8ToUtf16Impl(ansi, mode);
            if (!check)
                return ConvertResult<std::string>::Failure(check.error(), check.error_offset());
            return ConvertResult<std::string>(std::string(ansi));
        }
    }
    // In substitute mode this path runs even when the ANSI code page is UTF-8, so ill-formed input
    // comes back with U+FFFD (EF BF BD).
    ConvertResult<std::u16string> wide = CodePageToUtf16(cp, ansi, mode);
    if (!wide) return ConvertResult<std::string>::Failure(wide.error(), wide.error_offset());
    return Utf16ToUtf8Impl(wide.value(), mode);
}

ConvertResult<std::string> Utf8ToAnsi(std::string_view utf8, ConvertMode mode) {
    CodePage cp = GetACP();
    // A failure here reports a UTF-8 byte offset. A failure in the second stage reports a unit
    // offset into the UTF-16 text in between.
    ConvertResult<std::u16string> wide = Utf8ToUtf16Impl(utf8, mode);
    if (!wide) return ConvertResult<std::string>::Failure(wide.error(), wide.error_offset());
    return Utf16ToCodePage(cp, wide.value(), mode);
}

bool IsValidUtf16(std::u16string_view text) {
    // An empty text is valid.
    for (std::size_t i = 0; i < text.size();) {
        Utf16Step step = DecodeUtf16(text, i);
        if (!step.valid) return false;
        i += step.len;
    }
    return true;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        Utf8Step step = DecodeUtf8(text.substr(i));
        if (!step.complete) return false;
        i += step.len;
    }
    return true;
}

int MultiByteToWideChar(CodePage code_page, std::uint32_t flags, const char* src, int src_len,
                        char16_t* dst, int dst_count) {
    // Rejects a null source, a zero length, a length below -1, a negative capacity, and a null
    // destination that claims room.
    if (!src || src_len == 0 || src_len < -1 || dst_count < 0 || (!dst && dst_count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // MB_ERR_INVALID_CHARS is the only flag accepted.
    if (flags & ~MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1, the terminating NUL is converted too, so the result ends with a NUL unit.
    std::size_t len = src_len == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(src_len);
    ConvertMode mode =
        (flags & MB_ERR_INVALID_CHARS) ? ConvertMode::kStrict : ConvertMode::kSubstitute;
    ConvertResult<std::u16string> r = CodePageToUtf16(code_page, std::string_view(src, len), mode);
    if (!r) {
        SetLastError(r.error());
        return 0;
    }
    const std::u16string& text = r.value();
    // The count is returned as an int, so a longer result cannot be reported.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    int n = static_cast<int>(text.size());
    // A zero capacity is a size query: it returns the units needed and writes nothing.
    if (dst_count == 0) return n;
    if (n > dst_count) {
        // When the buffer is too short, it still gets as much as fits. For example, 5 units needed
        // and 3 given writes 3 units and returns 0.
        std::memcpy(dst, text.data(), static_cast<std::size_t>(dst_count) * sizeof(char16_t));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, text.data(), text.size() * sizeof(char16_t));
    return n;
}

int WideCharToMultiByte(CodePage code_page, std::uint32_t flags, const char16_t* src, int src_len,
                        char* dst, int dst_size, const char* default_char, bool* used_default) {
    if (!src || src_len == 0 || src_len < -1 || dst_size < 0 || (!dst && dst_size > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    CodePage cp = Resolve(code_page);
    // For UTF-8, both default_char and used_default must be null.
    if (cp == CP_UTF8 && (default_char || used_default)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t len = src_len == -1 ? std::char_traits<char16_t>::length(src) + 1
                                    : static_cast<std::size_t>(src_len);
    std::u16string_view text(src, len);
    // Cleared first, so it reports only this call.
    if (used_default) *used_default = false;
    std::string out;
    if (flags & WC_ERR_INVALID_CHARS) {
        // Strict mode ignores default_char.
        ConvertResult<std::string> r = Utf16ToCodePage(cp, text, ConvertMode::kStrict);
        if (!r) {
            SetLastError(r.error());
            return 0;
        }
        out = std::move(r).value();
    } else if (cp == CP_UTF8) {
        // Substitution never fails, so value() is taken directly.
        out = Utf16ToUtf8Impl(text, ConvertMode::kSubstitute).value();
    } else {
        // IconvFromUtf16 is called directly here, so the code page check from Utf16ToCodePage has
        // to be repeated.
        if (!IconvName(cp)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        ConvertResult<std::string> r = IconvFromUtf16(
            cp, text, ConvertMode::kSubstitute, default_char ? default_char[0] : '?', used_default);
        if (!r) {
            SetLastError(r.error());
            return 0;
        }
        out = std::move(r).value();
    }
    if (out.size() > static_cast<std::size_t>(INT_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    int n = static_cast<int>(out.size());
    if (dst_size == 0) return n;
    // The same partial-copy rule as MultiByteToWideChar, counted in bytes.
    if (n > dst_size) {
        std::memcpy(dst, out.data(), static_cast<std::size_t>(dst_size));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return n;
}

namespace internal {

ConvertResult<std::u16string> CodePageToUtf16DropCutTail(CodePage code_page,
                                                         std::string_view text) {
    CodePage cp = Resolve(code_page);
    if (cp != CP_UTF8) {
        if (!IconvName(cp)) {
            return ConvertResult<std::u16string>::Failure(ERROR_INVALID_PARAMETER, 0);
        }
        // iconv's EINVAL marks the cut tail, and IconvToUtf16 drops it.
        return IconvToUtf16(cp, text, ConvertMode::kStrict, /*drop_cut_tail=*/true);
    }
    ConvertResult<std::u16string> r = Utf8ToUtf16Impl(text, ConvertMode::kStrict);
    if (r) return r;
    std::size_t at = r.error_offset();
    Utf8Step step = DecodeUtf8(text.substr(at));
    // Strict decoding failed. The tail is dropped only when the failing sequence was cut by the
    // end of the text. For example, "ab" E2 82 fails at 2 with len 2, and "ab" is converted
    // instead. Any other failure is returned as it was.
    if (step.truncated && at + step.len == text.size()) {
        return Utf8ToUtf16Impl(text.substr(0, at), ConvertMode::kStrict);
    }
    return r;
}

}  // namespace internal

}  // namespace plat
