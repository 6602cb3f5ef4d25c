// Values of a meta's members as text and back, by type code.
#include "vdr/value_text.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codepage_internal.h"
#include "vdr/datetime.h"
#include "vdr/ip.h"
#include "vdr/textutil.h"
#include "vdr/types.h"

namespace {

// ---------------------------------------------------------------------------
// "C" locale for floating-point text

locale_t CLocale() {
    // Created once on first call and shared by all threads. It stays null if newlocale fails, and
    // every user then falls back to the thread's current locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Switches the calling thread to the "C" locale for its lifetime.
class CLocaleScope {
public:
    // uselocale returns the thread's previous locale, which the destructor puts back. When the
    // shared "C" locale is null, nothing is switched and previous_ stays null, so the destructor
    // does nothing.
    CLocaleScope() : previous_(CLocale() != nullptr ? uselocale(CLocale()) : nullptr) {}
    ~CLocaleScope() {
        if (previous_ != nullptr) uselocale(previous_);
    }
    // Copying is refused so that the previous locale is restored exactly once per switch.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// ---------------------------------------------------------------------------
// Sinks

int SinkVPrintf(VdrPrintSink* sink, const char* format, va_list args) {
    // Memory sinks append at position and keep at most left bytes, terminator included. Stream
    // sinks write with vfprintf. Any other kind is refused.
    if (sink == nullptr || format == nullptr) return kVdrErrBadArgument;
    if (sink->kind == kVdrSinkMemory) {
        if (sink->position == nullptr) return kVdrErrBadArgument;
        const int length = std::vsnprintf(sink->position, sink->left, format, args);
        // A piece that does not fit is dropped whole. Its first byte is cleared and position and
        // left are not advanced, so the text written earlier stays terminated. Example: left 5 and
        // the piece "hello" give length 5, which is not below 5, so the result is
        // kVdrErrOutputShort.
        if (length < 0 || static_cast<size_t>(length) >= sink->left) {
            if (sink->left > 0) sink->position[0] = '\0';
            return kVdrErrOutputShort;
        }
        // Position moves to the new terminator, so the next piece overwrites it. left keeps the
        // byte the terminator occupies.
        sink->position += length;
        sink->left -= static_cast<size_t>(length);
        return 0;
    }
    if (sink->kind == kVdrSinkStream) {
        if (sink->stream == nullptr) return kVdrErrBadArgument;
        // ferror reports the stream's error flag, so an error left from an earlier write also
        // fails this call.
        if (std::vfprintf(sink->stream, format, args) < 0 || std::ferror(sink->stream) != 0) {
            return kVdrErrWriteFailed;
        }
        return 0;
    }
    return kVdrErrBadSink;
}

// ---------------------------------------------------------------------------
// Type codes

// Host bytes of one element of a number-like type; 0 for the others.
uint32_t UnitSize(int32_t code) {
    // Money has a size here so the parser can check room for it. Printing and parsing still treat
    // money as having no text. Strings, records and void give 0.
    switch (code) {
        case kVdrTypeInt8:
        case kVdrTypeUInt8:
            return 1;
        case kVdrTypeInt16:
        case kVdrTypeUInt16:
        case kVdrTypeWChar:
            return 2;
        case kVdrTypeInt32:
        case kVdrTypeUInt32:
        case kVdrTypeLong:
        case kVdrTypeULong:
        case kVdrTypeDate:
        case kVdrTypeTime:
        case kVdrTypeMoney:
        case kVdrTypeFloat:
        case kVdrTypeIp:
            return 4;
        case kVdrTypeInt64:
        case kVdrTypeUInt64:
        case kVdrTypeDateTime:
        case kVdrTypeDouble:
            return 8;
        default:
            return 0;
    }
}

// memcpy reads from any alignment without breaking aliasing rules.
template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ---------------------------------------------------------------------------
// Macro names

char Upper(char c) {
    // ASCII only, so the result does not depend on the locale.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// |name| without its group's upper-case name and the separator after it, when
// something follows them; else |name| whole.
const char* ShortMacroName(const char* name, const char* group) {
    // i ends as the length of the common prefix of name and the upper-cased group. It only reaches
    // the group's end when the whole group matched. Example: group "Color" and name "COLOR_RED"
    // give i = 5. name[5] is '_' and name[6] is 'R', so "RED" is returned. "COLOR_" stays whole
    // because nothing follows the separator.
    size_t i = 0;
    while (group[i] != '\0' && name[i] == Upper(group[i])) ++i;
    if (i == 0 || group[i] != '\0') return name;
    // Only a separator may be skipped: COLORFUL under Color stays whole.
    if (name[i] == '\0' || IsAlnum(name[i]) || name[i + 1] == '\0') return name;
    return name + i + 1;
}

// The macro name for |value| of a member bound to a macro group, or null.
const char* MacroNameFor(const VdrMetaLib* lib, const VdrMetaEntry* entry, int32_t value) {
    // Looks the value up among the macros of the entry's own group. The name is shortened so that
    // GroupPrefixedMacro can rebuild it when the text is parsed back.
    const VdrMacro* macro = VdrGetGroupMacroByValue(lib, entry, value);
    if (macro == nullptr) return nullptr;
    return ShortMacroName(VdrGetMacroName(lib, macro),
                          VdrGetMacroGroupName(VdrGetEntryMacroGroup(entry)));
}

// ---------------------------------------------------------------------------
// Printing

int PrintSigned(VdrPrintSink* sink, const VdrMetaLib* lib, const VdrMetaEntry* entry,
                int32_t value) {
    // Signed values and 16-bit unsigned values all widen to int32_t for the lookup. Without a
    // macro they print in decimal.
    if (const char* name = MacroNameFor(lib, entry, value)) return VdrSinkPrintf(sink, "%s", name);
    return VdrSinkPrintf(sink, "%d", value);
}

int PrintString(VdrPrintSink* sink, const uint8_t* at, uint64_t room) {
    // The string must end inside room, which is the fixed field width or the bytes left. Otherwise
    // nothing is printed.
    const void* nul = std::memchr(at, 0, room);
    if (nul == nullptr) return kVdrErrStringTooLong;
    return VdrSinkPrintf(sink, "%s", reinterpret_cast<const char*>(at));
}

int PrintWideString(VdrPrintSink* sink, const uint8_t* at, uint64_t room) {
    // room counts bytes, so an odd final byte is not read. A field whose units are all non-zero
    // has no terminator and is refused.
    const uint64_t units_room = room / 2;
    std::u16string units;
    for (uint64_t i = 0;; ++i) {
        if (i == units_room) return kVdrErrStringTooLong;
        const auto unit = Load<char16_t>(at + 2 * i);
        if (unit == u'\0') break;
        units.push_back(unit);
    }
    std::string text;
    if (!vdr::internal::Utf16ToGbk(units.data(), units.size(), &text)) return kVdrErrWideConversion;
    return VdrSinkPrintf(sink, "%s", text.c_str());
}

int PrintElement(VdrPrintSink* sink, const VdrMetaLib* lib, const VdrMetaEntry* entry, int32_t code,
                 const uint8_t* at) {
    // Each case reads one element of host bytes and prints its text. Types that can carry macros
    // print the macro name when one matches. With no match, UInt8 prints hex, so 10 prints as
    // "0xa". UInt32 looks up the same bits as int32_t, so 0xFFFFFFFF matches a macro of value -1.
    // 64-bit values never use macros and print with a trailing space.
    switch (code) {
        case kVdrTypeInt8:
            return PrintSigned(sink, lib, entry, Load<int8_t>(at));
        case kVdrTypeUInt8: {
            const uint8_t value = Load<uint8_t>(at);
            if (const char* name = MacroNameFor(lib, entry, value)) {
                return VdrSinkPrintf(sink, "%s", name);
            }
            return VdrSinkPrintf(sink, "0x%x", value);
        }
        case kVdrTypeInt16:
            return PrintSigned(sink, lib, entry, Load<int16_t>(at));
        case kVdrTypeUInt16:
            return PrintSigned(sink, lib, entry, Load<uint16_t>(at));
        case kVdrTypeInt32:
        case kVdrTypeLong:
            return PrintSigned(sink, lib, entry, Load<int32_t>(at));
        case kVdrTypeUInt32:
        case kVdrTypeULong: {
            const uint32_t value = Load<uint32_t>(at);
            if (const char* name = MacroNameFor(lib, entry, static_cast<int32_t>(value))) {
                return VdrSinkPrintf(sink, "%s", name);
            }
            return VdrSinkPrintf(sink, "%u", value);
        }
        case kVdrTypeInt64:
            return VdrSinkPrintf(sink, "%lld ", static_cast<long long>(Load<int64_t>(at)));
        case kVdrTypeUInt64:
            return VdrSinkPrintf(sink, "%llu ",
                                 static_cast<unsigned long long>(Load<uint64_t>(at)));
        case kVdrTypeDate: {
            const auto value = Load<vdr_date_t>(at);
            return VdrSinkPrintf(sink, "%s", VdrDateToText(&value));
        }
        case kVdrTypeTime: {
            const auto value = Load<vdr_time_t>(at);
            return VdrSinkPrintf(sink, "%s", VdrTimeToText(&value));
        }
        case kVdrTypeDateTime: {
            const auto value = Load<vdr_datetime_t>(at);
            return VdrSinkPrintf(sink, "%s", VdrDateTimeToText(&value));
        }
        case kVdrTypeFloat: {
            // %f prints six decimals, and under the "C" locale its point is always '.'. For
            // example, 1.5 prints as "1.500000".
            const CLocaleScope c_locale;
            return VdrSinkPrintf(sink, "%f", static_cast<double>(Load<float>(at)));
        }
        case kVdrTypeDouble: {
            const CLocaleScope c_locale;
            return VdrSinkPrintf(sink, "%f", Load<double>(at));
        }
        case kVdrTypeIp:
            return VdrSinkPrintf(sink, "%s", VdrIpToText(Load<vdr_ip_t>(at)));
        case kVdrTypeWChar: {
            const auto unit = Load<char16_t>(at);
            std::string text;
            // A single UTF-16 unit is converted, so a character outside one unit cannot come from
            // here.
            if (!vdr::internal::Utf16ToGbk(&unit, 1, &text)) return kVdrErrWideConversion;
            return VdrSinkPrintf(sink, "%s", text.c_str());
        }
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Reading numbers

bool IsSpace(char c) {
    // The same set as isspace in the "C" locale, whatever the current locale is.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* SkipSpace(const char* p) {
    while (IsSpace(*p)) ++p;
    return p;
}

bool StartsNumber(const char* text) {
    const char c = *SkipSpace(text);
    // Decides between reading a number and looking up a macro name. Text such as "+abc" counts as
    // a number and then fails as bad text.
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

unsigned DigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    // 99 is above every base, so the digit loop stops at any non-digit.
    return 99;
}

using Wide = __int128;

// A whole number text: white space, a sign, "0x" hexadecimal, leading-"0" octal
// or decimal digits, white space. *value is clamped just beyond the 64-bit ranges
// so that range checks refuse it. kVdrErrBadValueText for anything else.
int ReadWholeNumber(const char* text, Wide* value) {
    // Spaces and a sign come first, then the base is chosen from the prefix.
    const char* p = SkipSpace(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    unsigned base = 10;
    // Hex needs a digit after "0x". With "0x" alone, the base is 8, "0" is read, and the 'x' left
    // over makes the text bad.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    const Wide limit = static_cast<Wide>(UINT64_MAX) + 1;
    Wide magnitude = 0;
    const char* start = p;
    for (unsigned digit; (digit = DigitValue(*p)) < base; ++p) {
        magnitude = magnitude * base + digit;
        // Once the magnitude reaches 2^64 it stays at 2^64. Each step multiplies at most 2^64 by
        // 16 and adds 15, which stays far inside 128 bits. -2^64 and 2^64 then fall outside every
        // range the callers check.
        if (magnitude > limit) magnitude = limit;
    }
    // p == start means no digits were read, as in "-" or "0x". Anything other than spaces after
    // the digits is refused.
    if (p == start || *SkipSpace(p) != '\0') return kVdrErrBadValueText;
    *value = negative ? -magnitude : magnitude;
    return 0;
}

// The macro of |entry|'s group named by the group name in upper case, "_" and
// |text|; null when there is none or the name would be longer than any looked up.
const VdrMacro* GroupPrefixedMacro(const VdrMetaLib* lib, const VdrMetaEntry* entry,
                                   const char* text) {
    // This is the reverse of ShortMacroName. Group "Color" with text "RED" looks up "COLOR_RED".
    const VdrMacroGroup* group = VdrGetEntryMacroGroup(entry);
    if (group == nullptr) return nullptr;
    char combined[258];
    const char* group_name = VdrGetMacroGroupName(group);
    const size_t group_length = std::strlen(group_name);
    const size_t text_length = std::strlen(text);
    // The combined name, separator and terminator must fit in 258 bytes.
    if (group_length + 1 + text_length >= sizeof combined) return nullptr;
    for (size_t i = 0; i < group_length; ++i) combined[i] = Upper(group_name[i]);
    combined[group_length] = '_';
    std::memcpy(combined + group_length + 1, text, text_length + 1);
    return VdrGetGroupMacroByName(lib, entry, combined);
}

// Reads an integer of a member of type |code| up to 32 bits: a macro of its group,
// a number or any macro, within [low, high].
int ReadSmallInteger(const VdrMetaLib* lib, const VdrMetaEntry* entry, int32_t code,
                     const char* text, Wide low, Wide high, Wide* value) {
    // Lookups run in this order: the group macro named by the exact text, then the group-prefixed
    // name, then a number if the text starts like one, then a macro anywhere in the library. Group
    // names therefore win over library-wide ones.
    const bool is_unsigned32 = code == kVdrTypeUInt32 || code == kVdrTypeULong;
    const VdrMacro* macro = VdrGetGroupMacroByName(lib, entry, text);
    if (macro == nullptr) macro = GroupPrefixedMacro(lib, entry, text);
    int32_t macro_value = 0;
    if (macro != nullptr) {
        macro_value = VdrGetMacroValue(macro);
    } else if (StartsNumber(text)) {
        const int rc = ReadWholeNumber(text, value);
        if (rc != 0) return rc;
        // Numbers are checked against the range as read. A clamped value such as 2^64 always fails
        // the check.
        return (*value < low || *value > high) ? kVdrErrValueRange : 0;
    } else if (VdrGetMacroValueByName(&macro_value, lib, text) != 0) {
        return kVdrErrNoSuchMacro;
    }
    // Unsigned members take a macro's 32 bits as they are.
    *value = is_unsigned32 ? static_cast<Wide>(static_cast<uint32_t>(macro_value))
                           : static_cast<Wide>(macro_value);
    // Example: macro value -1 on a UInt32 member becomes 4294967295, which is in range. The same
    // macro on a UInt8 member stays -1 and is refused.
    return (*value < low || *value > high) ? kVdrErrValueRange : 0;
}

int ReadFloating(int32_t code, const char* text, void* value) {
    // Empty or blank text is refused before conversion.
    if (*SkipSpace(text) == '\0') return kVdrErrBadValueText;
    char* end = nullptr;
    // errno is cleared first so that ERANGE can only come from this conversion.
    errno = 0;
    if (code == kVdrTypeFloat) {
        const float v =
            CLocale() != nullptr ? strtof_l(text, &end, CLocale()) : std::strtof(text, &end);
        if (end == text || *SkipSpace(end) != '\0') return kVdrErrBadValueText;
        // Only overflow to infinity counts as a range error. Underflow that sets ERANGE still
        // stores the small result. "inf" written as text is accepted.
        if (errno == ERANGE && std::isinf(v)) return kVdrErrValueRange;
        std::memcpy(value, &v, sizeof v);
    } else {
        const double v =
            CLocale() != nullptr ? strtod_l(text, &end, CLocale()) : std::strtod(text, &end);
        if (end == text || *SkipSpace(end) != '\0') return kVdrErrBadValueText;
        if (errno == ERANGE && std::isinf(v)) return kVdrErrValueRange;
        std::memcpy(value, &v, sizeof v);
    }
    return 0;
}

template <typename T>
void Store(void* value, Wide v) {
    const T narrow = static_cast<T>(v);
    std::memcpy(value, &narrow, sizeof narrow);
}

int ParseString(const VdrEntryFields& fields, void* value, size_t* room, const char* text) {
    // The usable size is the smaller of the caller's room and the declared field size, when one is
    // declared.
    uint64_t use = *room;
    if (fields.declared_size != 0 && fields.declared_size < use) use = fields.declared_size;
    if (use == 0) return kVdrErrHostBufferShort;
    auto* out = static_cast<char*>(value);
    const size_t written = VdrUnescape(out, text, use);
    // A written count equal to use is taken as filling the buffer with no byte left for the
    // terminator. The text is cut, terminated at the last byte, and refused.
    if (written == use) {
        out[use - 1] = '\0';
        return kVdrErrStringTooLong;
    }
    out[written] = '\0';
    *room = use;
    return 0;
}

int ParseWideString(const VdrEntryFields& fields, void* value, size_t* room, const char* text) {
    uint64_t use = *room;
    if (fields.declared_size != 0 && fields.declared_size < use) use = fields.declared_size;
    // Fewer than 2 bytes cannot hold even the zero terminator unit.
    if (use < 2) return kVdrErrHostBufferShort;
    std::u16string units;
    const char16_t zero = u'\0';
    // The units plus a terminator must fit in use/2 units. Example: use 10 holds 4 units of text.
    // On failure a zero unit is written, so the destination reads as an empty string.
    if (!vdr::internal::GbkToUtf16(text, std::strlen(text), &units) || units.size() + 1 > use / 2) {
        std::memcpy(value, &zero, sizeof zero);
        return kVdrErrWideConversion;
    }
    std::memcpy(value, units.data(), units.size() * 2);
    std::memcpy(static_cast<char*>(value) + units.size() * 2, &zero, sizeof zero);
    *room = use;
    return 0;
}

int ParseWideChar(const char* text, void* value) {
    // Only the first character is read, and the rest of the text is ignored. When the reported
    // length is 0, a zero unit is stored. A character that converts to more than one unit is
    // refused.
    const size_t length = vdr::internal::GbkCharLength(text);
    char16_t unit = u'\0';
    if (length > 0) {
        std::u16string units;
        if (!vdr::internal::GbkToUtf16(text, length, &units) || units.size() != 1) {
            return kVdrErrWideConversion;
        }
        unit = units[0];
    }
    std::memcpy(value, &unit, sizeof unit);
    return 0;
}

}  // namespace

VdrPrintSink VdrMemorySink(char* buffer, size_t size) {
    // The buffer starts as an empty string, so it holds valid text even if nothing is printed. A
    // null buffer gets left 0, and every write to the sink then fails as a bad argument.
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return VdrPrintSink{kVdrSinkMemory, buffer, buffer != nullptr ? size : 0, nullptr};
}

VdrPrintSink VdrStreamSink(FILE* stream) {
    return VdrPrintSink{kVdrSinkStream, nullptr, 0, stream};
}

int VdrSinkPrintf(VdrPrintSink* sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = SinkVPrintf(sink, format, args);
    va_end(args);
    return rc;
}

// position is advanced past the element only when printing succeeds. On failure the caller's
// position is unchanged.
int VdrPrintValue(VdrPrintSink* sink, const VdrMetaLib* lib, const VdrMetaEntry* entry,
                  const uint8_t** position, const uint8_t* host_end) {
    if (sink == nullptr || lib == nullptr || entry == nullptr || position == nullptr ||
        *position == nullptr || host_end == nullptr) {
        return kVdrErrBadArgument;
    }
    const uint8_t* at = *position;
    // at == host_end is allowed and leaves 0 bytes available.
    if (at > host_end) return kVdrErrHostBufferShort;
    const uint64_t available = static_cast<uint64_t>(host_end - at);
    VdrEntryFields fields{};
    VdrReadEntryFields(entry, &fields);
    const int32_t code = fields.type_code;

    if (code == kVdrTypeString || code == kVdrTypeWString) {
        // Strings with a declared size move position by the whole field, not by the text. Example:
        // a 16-byte field holding "abc" advances position by 16.
        const uint64_t room = fields.declared_size != 0 ? fields.declared_size : available;
        if (room > available) return kVdrErrHostBufferShort;
        const int rc =
            code == kVdrTypeString ? PrintString(sink, at, room) : PrintWideString(sink, at, room);
        if (rc == 0) *position = at + room;
        return rc;
    }
    const uint32_t unit = UnitSize(code);
    // These types return 0 without printing anything and without moving position.
    if (unit == 0 || code == kVdrTypeMoney) return 0;  // records, money, void: nothing
    if (unit > available) return kVdrErrHostBufferShort;
    const int rc = PrintElement(sink, lib, entry, code, at);
    if (rc == 0) *position = at + unit;
    return rc;
}

int VdrParseValue(const VdrMetaLib* lib, const VdrMetaEntry* entry, void* value, size_t* room,
                  const char* text) {
    if (lib == nullptr || entry == nullptr || value == nullptr || room == nullptr ||
        text == nullptr) {
        return kVdrErrBadArgument;
    }
    VdrEntryFields fields{};
    VdrReadEntryFields(entry, &fields);
    const int32_t code = fields.type_code;
    if (code == kVdrTypeString) return ParseString(fields, value, room, text);
    if (code == kVdrTypeWString) return ParseWideString(fields, value, room, text);

    // Types without a known size use the entry's host unit size. The room check therefore also
    // applies to types that read nothing.
    const uint32_t unit = UnitSize(code) != 0 ? UnitSize(code) : fields.host_unit_size;
    if (*room < unit) return kVdrErrHostBufferShort;

    Wide number = 0;
    int rc = 0;
    switch (code) {
        case kVdrTypeInt8:
            rc = ReadSmallInteger(lib, entry, code, text, INT8_MIN, INT8_MAX, &number);
            if (rc == 0) Store<int8_t>(value, number);
            break;
        case kVdrTypeUInt8:
            rc = ReadSmallInteger(lib, entry, code, text, 0, UINT8_MAX, &number);
            if (rc == 0) Store<uint8_t>(value, number);
            break;
        case kVdrTypeInt16:
            rc = ReadSmallInteger(lib, entry, code, text, INT16_MIN, INT16_MAX, &number);
            if (rc == 0) Store<int16_t>(value, number);
            break;
        case kVdrTypeUInt16:
            rc = ReadSmallInteger(lib, entry, code, text, 0, UINT16_MAX, &number);
            if (rc == 0) Store<uint16_t>(value, number);
            break;
        case kVdrTypeInt32:
        case kVdrTypeLong:
            // Int32 accepts values from INT32_MIN up to UINT32_MAX. Storing through uint32_t keeps
            // the low 32 bits, so -1 and 4294967295 write the same bytes.
            rc = ReadSmallInteger(lib, entry, code, text, INT32_MIN, UINT32_MAX, &number);
            if (rc == 0) Store<uint32_t>(value, number);
            break;
        case kVdrTypeUInt32:
        case kVdrTypeULong:
            rc = ReadSmallInteger(lib, entry, code, text, 0, UINT32_MAX, &number);
            if (rc == 0) Store<uint32_t>(value, number);
            break;
        case kVdrTypeInt64:
            rc = ReadWholeNumber(text, &number);
            // The clamp in ReadWholeNumber guarantees that oversized text lands outside this
            // range.
            if (rc == 0 && (number < INT64_MIN || number > INT64_MAX)) rc = kVdrErrValueRange;
            if (rc == 0) Store<int64_t>(value, number);
            break;
        case kVdrTypeUInt64:
            rc = ReadWholeNumber(text, &number);
            // Negative text fails here, except "-0", which reads as 0.
            if (rc == 0 && (number < 0 || number > UINT64_MAX)) rc = kVdrErrValueRange;
            if (rc == 0) Store<uint64_t>(value, number);
            break;
        case kVdrTypeDate: {
            vdr_date_t v{};
            rc = VdrDateFromText(&v, text);
            std::memcpy(value, &v, sizeof v);
            break;
        }
        case kVdrTypeTime: {
            vdr_time_t v{};
            rc = VdrTimeFromText(&v, text);
            std::memcpy(value, &v, sizeof v);
            break;
        }
        case kVdrTypeDateTime: {
            vdr_datetime_t v{};
            rc = VdrDateTimeFromText(&v, text);
            std::memcpy(value, &v, sizeof v);
            break;
        }
        case kVdrTypeFloat:
        case kVdrTypeDouble:
            rc = ReadFloating(code, text, value);
            break;
        case kVdrTypeIp: {
            vdr_ip_t v = 0;
            rc = VdrIpFromText(&v, text);
            if (rc == 0) std::memcpy(value, &v, sizeof v);
            break;
        }
        case kVdrTypeWChar:
            rc = ParseWideChar(text, value);
            break;
        default:
            return 0;  // records, money and void read nothing
    }
    // room reports the bytes written only on success. It is left as it was when a type reads
    // nothing or parsing fails.
    if (rc == 0) *room = unit;
    return rc;
}
