// Support code of generated message classes: bounded write buffer, printers and
// packed date, time and address values.
#include "vdr/record_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datetime_rules.h"
#include "ip_internal.h"
#include "vdr/datetime.h"

namespace {

using vdr::internal::TextFields;

// A buffer without storage is treated like a null one by every printer.
bool Usable(const VdrWriteBuffer* buffer) {
    return buffer != nullptr && buffer->base != nullptr;
}

// Bytes from position to the end; 0 when position lies at or past it.
uint64_t Room(const VdrWriteBuffer* buffer) {
    // Computed in 64 bits, and a position at or past size gives 0 instead of wrapping.
    return buffer->position < buffer->size ? uint64_t{buffer->size} - buffer->position : 0;
}

// Keeps the text at base terminated where the next append would go.
int Refuse(VdrWriteBuffer* buffer) {
    // vsnprintf may already have left a truncated tail; the terminator at position cuts it off, so
    // the text holds only whole appends and position is unchanged.
    if (buffer->position < buffer->size) buffer->base[buffer->position] = '\0';
    return kVdrCppNoSpace;
}

int VPrint(VdrWriteBuffer* buffer, const char* format, va_list args) {
    if (!Usable(buffer)) return kVdrCppNullParameter;
    if (format == nullptr) return kVdrCppNullArgument;
    const uint64_t room = Room(buffer);
    if (room == 0) return Refuse(buffer);
    // |room| includes the byte for the terminator.
    const int length = std::vsnprintf(buffer->base + buffer->position, room, format, args);
    // A length equal to room means text plus terminator did not fit: with room 5, "hello" returns
    // 5 and is refused.
    if (length < 0 || static_cast<uint64_t>(length) >= room) return Refuse(buffer);
    // Position moves past the text only and rests on its terminator, where the next append starts.
    buffer->position += static_cast<uint32_t>(length);
    return 0;
}

// Lets the compiler check format strings against their arguments.
int Print(VdrWriteBuffer* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Print(VdrWriteBuffer* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = VPrint(buffer, format, args);
    va_end(args);
    return rc;
}

int Separator(VdrWriteBuffer* buffer, char separator) {
    // One byte for the separator and one for the terminator.
    if (Room(buffer) < 2) return Refuse(buffer);
    buffer->base[buffer->position++] = separator;
    buffer->base[buffer->position] = '\0';
    return 0;
}

// The checks every printer makes before appending anything.
int Ready(const VdrWriteBuffer* buffer, const void* name) {
    if (!Usable(buffer)) return kVdrCppNullParameter;
    return name == nullptr ? kVdrCppNullArgument : 0;
}

// Indentation and "name: " or "name[index]: ".
int Head(VdrWriteBuffer* buffer, int indent, const char* name, const uint32_t* index) {
    if (int rc = VdrPrintRepeat(buffer, "    ", indent)) return rc;
    if (index != nullptr) return Print(buffer, "%s[%u]: ", name, *index);
    return Print(buffer, "%s: ", name);
}

int NameLine(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
             const uint32_t* index, int with_separator) {
    if (int rc = Ready(buffer, name)) return rc;
    if (int rc = VdrPrintRepeat(buffer, "    ", indent)) return rc;
    // Only the low byte of |with_separator| counts, so 0x100 acts as 0.
    const bool separated = (with_separator & 0xFF) != 0;
    if (index != nullptr) {
        // With a separator the name ends the line, as in "list[2]" followed by '\n'; without one
        // it starts a value, as in "list[2]: ".
        return separated ? Print(buffer, "%s[%u]%c", name, *index, separator)
                         : Print(buffer, "%s[%u]: ", name, *index);
    }
    return separated ? Print(buffer, "%s%c", name, separator) : Print(buffer, "%s: ", name);
}

// A failure after Head leaves the head already in the buffer; each successful line ends with
// |separator|.
int FieldLine(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
              const uint32_t* index, const char* format, va_list args) {
    if (int rc = Ready(buffer, name)) return rc;
    if (format == nullptr) return kVdrCppNullArgument;
    if (int rc = Head(buffer, indent, name, index)) return rc;
    if (int rc = VPrint(buffer, format, args)) return rc;
    return Separator(buffer, separator);
}

int StringLine(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
               const uint32_t* index, const char* text) {
    if (int rc = Ready(buffer, name)) return rc;
    if (text == nullptr) return kVdrCppNullArgument;
    if (int rc = Head(buffer, indent, name, index)) return rc;
    if (int rc = Print(buffer, "%s", text)) return rc;
    return Separator(buffer, separator);
}

int WideLine(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
             const uint32_t* index, const char16_t* text) {
    if (int rc = Ready(buffer, name)) return rc;
    if (text == nullptr) return kVdrCppNullArgument;
    if (int rc = Head(buffer, indent, name, index)) return rc;
    // Each code unit, the terminator included, is printed in hex: u"A" gives " 0x0041 0x0000".
    for (const char16_t* unit = text;; ++unit) {
        if (int rc = Print(buffer, " 0x%04x", static_cast<unsigned>(*unit))) return rc;
        if (*unit == u'\0') break;
    }
    return Separator(buffer, separator);
}

// Bits 0 to 15 read as a signed value; Byte2 and Byte3 are bits 16 to 23 and 24 to 31.
int16_t Low16(uint32_t word) {
    return static_cast<int16_t>(static_cast<uint16_t>(word & 0xFFFFu));
}
unsigned Byte2(uint32_t word) {
    return (word >> 16) & 0xFFu;
}
unsigned Byte3(uint32_t word) {
    return word >> 24;
}

// Packs hour, minute, second or year, month, day: 12:34:56 becomes 12 | 34 << 16 | 56 << 24, that
// is 0x3822000C. Extra high bits of each part are masked off.
uint32_t PackWord(int64_t low16, int64_t byte2, int64_t byte3) {
    return (static_cast<uint32_t>(low16) & 0xFFFFu) | (static_cast<uint32_t>(byte2) & 0xFFu) << 16 |
           (static_cast<uint32_t>(byte3) & 0xFFu) << 24;
}

int PrintIpBytes(VdrWriteBuffer* buffer, uint32_t ip) {
    return Print(buffer, "%u.%u.%u.%u", ip & 0xFFu, (ip >> 8) & 0xFFu, (ip >> 16) & 0xFFu,
                 ip >> 24);
}

int PrintTimeWord(VdrWriteBuffer* buffer, uint32_t word) {
    return Print(buffer, "%02d:%02d:%02d", Low16(word), Byte2(word), Byte3(word));
}

int PrintDateWord(VdrWriteBuffer* buffer, uint32_t word) {
    // %4d pads a short year with spaces, not zeros.
    return Print(buffer, "%4d-%02d-%02d", Low16(word), Byte2(word), Byte3(word));
}

enum class Value { kIp, kTime, kDate, kDateTime };

// |b| is read only for kDateTime, where |a| is the date word and |b| the time word.
int ValueLine(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
              const uint32_t* index, Value kind, uint32_t a, uint32_t b) {
    if (int rc = Ready(buffer, name)) return rc;
    if (int rc = Head(buffer, indent, name, index)) return rc;
    int rc = 0;
    switch (kind) {
        case Value::kIp:
            rc = PrintIpBytes(buffer, a);
            break;
        case Value::kTime:
            rc = PrintTimeWord(buffer, a);
            break;
        case Value::kDate:
            rc = PrintDateWord(buffer, a);
            break;
        case Value::kDateTime:
            // Date and time are joined by a space; the line then ends with |separator|.
            if ((rc = PrintDateWord(buffer, a)) != 0) return rc;
            if ((rc = Separator(buffer, ' ')) != 0) return rc;
            rc = PrintTimeWord(buffer, b);
            break;
    }
    if (rc != 0) return rc;
    return Separator(buffer, separator);
}

int Sign(int64_t a, int64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Fields compare in order: low 16 bits (signed), then byte 2, then byte 3, so year before month
// before day. This differs from comparing raw words: low16 1 with byte3 2 sorts before low16 2
// with byte3 1, though its raw word is larger.
int CompareWords(uint32_t a, uint32_t b) {
    if (int s = Sign(Low16(a), Low16(b))) return s;
    if (int s = Sign(Byte2(a), Byte2(b))) return s;
    return Sign(Byte3(a), Byte3(b));
}

}  // namespace

void VdrFreeWriteBuffer(VdrWriteBuffer* buffer) {
    // Only buffers marked as owning their storage are freed; base is reset so later printers
    // refuse the buffer with kVdrCppNullParameter. Position and size keep their values.
    if (buffer == nullptr || buffer->owns == 0) return;
    std::free(buffer->base);
    buffer->base = nullptr;
    buffer->owns = 0;
}

int VdrPrintf(VdrWriteBuffer* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = VPrint(buffer, format, args);
    va_end(args);
    return rc;
}

int VdrPrintRepeat(VdrWriteBuffer* buffer, const char* text, int n) {
    if (!Usable(buffer)) return kVdrCppNullParameter;
    if (text == nullptr) return kVdrCppNullArgument;
    // A count of zero or less appends nothing but still terminates the text at position.
    if (n <= 0) {
        if (buffer->position < buffer->size) buffer->base[buffer->position] = '\0';
        return 0;
    }
    const uint64_t length = std::strlen(text);
    // The run is checked as a whole, so nothing is appended unless all copies and the terminator
    // fit: "    " three times needs 13 bytes.
    const uint64_t total = length * static_cast<uint64_t>(n);
    if (total + 1 > Room(buffer)) return Refuse(buffer);
    char* at = buffer->base + buffer->position;
    for (int i = 0; i < n; ++i) std::memcpy(at + i * length, text, length);
    at[total] = '\0';
    buffer->position += static_cast<uint32_t>(total);
    return 0;
}

int VdrPrintName(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                 int with_separator) {
    return NameLine(buffer, indent, separator, name, nullptr, with_separator);
}

// The index goes by address so the shared builders tell indexed lines from plain ones by a null
// pointer.
int VdrPrintIndexedName(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                        uint32_t index, int with_separator) {
    return NameLine(buffer, indent, separator, name, &index, with_separator);
}

int VdrPrintField(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                  const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = FieldLine(buffer, indent, separator, name, nullptr, format, args);
    va_end(args);
    return rc;
}

int VdrPrintIndexedField(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                         uint32_t index, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = FieldLine(buffer, indent, separator, name, &index, format, args);
    va_end(args);
    return rc;
}

int VdrPrintRange(VdrWriteBuffer* buffer, int indent, char /*separator*/, const char* name,
                  int64_t count) {
    if (int rc = Ready(buffer, name)) return rc;
    if (int rc = VdrPrintRepeat(buffer, "    ", indent)) return rc;
    // A count of 5 prints "name[0 : 4]:"; no separator is appended, so |separator| has no effect
    // and the caller ends the line.
    const auto last = static_cast<long long>(static_cast<uint64_t>(count) - 1);
    return Print(buffer, "%s[0 : %lld]:", name, last);
}

int VdrPrintString(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                   const char* text) {
    return StringLine(buffer, indent, separator, name, nullptr, text);
}

int VdrPrintIndexedString(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                          uint32_t index, const char* text) {
    return StringLine(buffer, indent, separator, name, &index, text);
}

int VdrPrintWString(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                    const char16_t* text) {
    return WideLine(buffer, indent, separator, name, nullptr, text);
}

int VdrPrintIndexedWString(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                           uint32_t index, const char16_t* text) {
    return WideLine(buffer, indent, separator, name, &index, text);
}

int VdrPrintIp(VdrWriteBuffer* buffer, int indent, char separator, const char* name, uint32_t ip) {
    return ValueLine(buffer, indent, separator, name, nullptr, Value::kIp, ip, 0);
}

int VdrPrintIndexedIp(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                      uint32_t index, uint32_t ip) {
    return ValueLine(buffer, indent, separator, name, &index, Value::kIp, ip, 0);
}

int VdrPrintTime(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                 uint32_t time_word) {
    return ValueLine(buffer, indent, separator, name, nullptr, Value::kTime, time_word, 0);
}

int VdrPrintIndexedTime(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                        uint32_t index, uint32_t time_word) {
    return ValueLine(buffer, indent, separator, name, &index, Value::kTime, time_word, 0);
}

int VdrPrintDate(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                 uint32_t date_word) {
    return ValueLine(buffer, indent, separator, name, nullptr, Value::kDate, date_word, 0);
}

int VdrPrintIndexedDate(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                        uint32_t index, uint32_t date_word) {
    return ValueLine(buffer, indent, separator, name, &index, Value::kDate, date_word, 0);
}

int VdrPrintDateTime(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                     uint32_t date_word, uint32_t time_word) {
    return ValueLine(buffer, indent, separator, name, nullptr, Value::kDateTime, date_word,
                     time_word);
}

int VdrPrintIndexedDateTime(VdrWriteBuffer* buffer, int indent, char separator, const char* name,
                            uint32_t index, uint32_t date_word, uint32_t time_word) {
    return ValueLine(buffer, indent, separator, name, &index, Value::kDateTime, date_word,
                     time_word);
}

int VdrIpToTextC(char* buffer, size_t size, uint32_t ip) {
    if (buffer == nullptr) return kVdrCppNullParameter;
    // With size 0 nothing is written; a truncated result empties the buffer instead of leaving
    // part of an address.
    if (size == 0) return kVdrCppNoSpace;
    const int length = std::snprintf(buffer, size, "%u.%u.%u.%u", ip & 0xFFu, (ip >> 8) & 0xFFu,
                                     (ip >> 16) & 0xFFu, ip >> 24);
    // snprintf returns the untruncated length, so a length equal to size means the terminator did
    // not fit.
    if (length < 0 || static_cast<size_t>(length) >= size) {
        buffer[0] = '\0';
        return kVdrCppNoSpace;
    }
    return 0;
}

// Appends the dotted address alone, with no name, indentation or separator.
int VdrPrintIpValue(VdrWriteBuffer* buffer, uint32_t ip) {
    return PrintIpBytes(buffer, ip);
}

int VdrIpFromTextC(uint32_t* ip, const char* text) {
    if (ip == nullptr || text == nullptr) return kVdrCppNullParameter;
    uint8_t bytes[4];
    // The first parsed byte becomes the lowest, the inverse of PrintIpBytes; on failure *ip is not
    // written.
    if (!vdr::internal::ParseIpv4(text, bytes)) return kVdrCppBadIp;
    *ip = bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    return 0;
}

int VdrTimeFromTextC(uint32_t* time_word, const char* text) {
    if (time_word == nullptr || text == nullptr) return kVdrCppNullParameter;
    TextFields f;
    // The word is written only after both reading and the range check pass; on failure it keeps
    // its old value.
    if (!vdr::internal::ReadTimeText(text, &f) ||
        !vdr::internal::TimeValid(f.hour, f.minute, f.second)) {
        return kVdrCppBadTime;
    }
    *time_word = PackWord(f.hour, f.minute, f.second);
    return 0;
}

int VdrDateFromTextC(uint32_t* date_word, const char* text) {
    if (date_word == nullptr || text == nullptr) return kVdrCppNullParameter;
    TextFields f;
    if (!vdr::internal::ReadDateText(text, &f) ||
        !vdr::internal::DateValid(f.year, f.month, f.day)) {
        return kVdrCppBadDate;
    }
    *date_word = PackWord(f.year, f.month, f.day);
    return 0;
}

int VdrDateTimeFromTextC(VdrDateTimeWords* datetime, const char* text) {
    if (datetime == nullptr || text == nullptr) return kVdrCppNullParameter;
    TextFields f;
    // The date passes DateValid and the time DayTimeValid before either word is written.
    if (!vdr::internal::ReadDateTimeText(text, &f) ||
        !vdr::internal::DateValid(f.year, f.month, f.day) ||
        !vdr::internal::DayTimeValid(f.hour, f.minute, f.second)) {
        return kVdrCppBadDateTime;
    }
    datetime->date = PackWord(f.year, f.month, f.day);
    datetime->time = PackWord(f.hour, f.minute, f.second);
    return 0;
}

int VdrDateTimeFromTimeC(VdrDateTimeWords* datetime, time_t when) {
    if (datetime == nullptr) return kVdrCppNullParameter;
    struct tm tm {};
    // A localtime_r failure gets its own code; the packed words come from VdrDateTimeFromTime.
    if (localtime_r(&when, &tm) == nullptr) return kVdrCppLocalTimeFailed;
    vdr_datetime_t value{};
    if (VdrDateTimeFromTime(&value, when) != 0) return kVdrCppBadDateTime;
    datetime->date = PackWord(value.date.year, value.date.month, value.date.day);
    datetime->time = PackWord(value.time.hour, value.time.minute, value.time.second);
    return 0;
}

int VdrDateTimeToTimeC(time_t* when, uint32_t date_word, uint32_t time_word) {
    if (when == nullptr) return kVdrCppNullParameter;
    // Unpacks each word into its three fields, the upper bytes narrowed to uint8_t, for
    // VdrDateTimeToTime.
    const vdr_datetime_t value{
        {Low16(date_word), static_cast<uint8_t>(Byte2(date_word)),
         static_cast<uint8_t>(Byte3(date_word))},
        {Low16(time_word), static_cast<uint8_t>(Byte2(time_word)),
         static_cast<uint8_t>(Byte3(time_word))},
    };
    return VdrDateTimeToTime(when, &value) == 0 ? 0 : kVdrCppBadDateTime;
}

int VdrCompareDateC(uint32_t a, uint32_t b) {
    return CompareWords(a, b);
}

int VdrCompareTimeC(uint32_t a, uint32_t b) {
    return CompareWords(a, b);
}

int VdrCompareDateTimeC(const VdrDateTimeWords* a, const VdrDateTimeWords* b) {
    // A null side makes the two values compare equal.
    if (a == nullptr || b == nullptr) return 0;
    // The date decides; the time only breaks a tie.
    if (int s = CompareWords(a->date, b->date)) return s;
    return CompareWords(a->time, b->time);
}

int VdrDateLess(uint32_t a, uint32_t b) {
    // Returns 1 or 0 rather than the sign, so equal words give 0.
    return CompareWords(a, b) < 0 ? 1 : 0;
}

int VdrTimeLess(uint32_t a, uint32_t b) {
    return CompareWords(a, b) < 0 ? 1 : 0;
}

size_t VdrWideLength(const char16_t* text) {
    // Counts char16_t units before the terminator; null counts as 0.
    if (text == nullptr) return 0;
    size_t length = 0;
    while (text[length] != u'\0') ++length;
    return length;
}

int VdrCheckDateC(uint32_t date_word) {
    // Returns 1 when the unpacked year, month and day pass DateValid, else 0.
    return vdr::internal::DateValid(Low16(date_word), Byte2(date_word), Byte3(date_word)) ? 1 : 0;
}
