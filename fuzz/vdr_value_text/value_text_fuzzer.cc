// Fuzzes the value readers of the data representation runtime. The first byte
// picks the reader, the second is its small argument (room, member), the rest is
// the text. Buffers are sized exactly, so a write past one is caught; whatever a
// reader accepts is printed and read back, and must come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/codepage.h"
#include "vdr/datetime.h"
#include "vdr/ip.h"
#include "vdr/record_print.h"
#include "vdr/strptime.h"
#include "vdr/value_text.h"

namespace {

// Aborting turns a failed property into a crash that the fuzzer reports and keeps.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "vdr_value_text: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

using vdr::builder::Entry;
using vdr::builder::Meta;

// The library is built once, on first use, by an immediately called lambda.
const vdr::builder::Lib& Values() {
    static const vdr::builder::Lib lib = [] {
        vdr::builder::LibTable table;
        table.name = "fuzz_values";
        table.macros = {{"COLOR_RED", 1, ""}, {"COLOR_BLUE", 3, ""}, {"BIG", 70000, ""}};
        // The group lists COLOR_RED and COLOR_BLUE; the Color member below is bound to it.
        table.groups = {{"Color", {"COLOR_RED", "COLOR_BLUE"}}};
        Meta all = Meta::Struct("All");
        // The 18 types give members M0 through M17, and Str, WStr and Color make 21 entries in
        // All.
        const char* types[] = {"tinyint",  "tinyuint", "smallint", "smalluint", "int",  "uint",
                               "long",     "ulong",    "bigint",   "biguint",   "date", "time",
                               "datetime", "money",    "float",    "double",    "ip",   "wchar"};
        int i = 0;
        for (const char* type : types) all.Add(Entry("M" + std::to_string(i++), type));
        all.Add(Entry("Str", "string").Size(8));
        all.Add(Entry("WStr", "wstring").Size(4));
        all.Add(Entry("Color", "uint8").BindMacrosGroup("Color"));
        table.metas = {all};
        return vdr::builder::Build(table);
    }();
    return lib;
}

// For each of the three readers, text it accepts must give a value its checker calls valid (1),
// and that value must print and read back equal.
void Dates(const char* text) {
    vdr_date_t date{};
    if (VdrDateFromText(&date, text) == 0) {
        Check(VdrCheckDate(&date) == 1, "date read but not valid");
        vdr_date_t back{};
        Check(
            VdrDateFromText(&back, VdrDateToText(&date)) == 0 && VdrCompareDate(&date, &back) == 0,
            "date does not round-trip");
    }
    vdr_time_t time{};
    if (VdrTimeFromText(&time, text) == 0) {
        Check(VdrCheckTime(&time) == 1, "time read but not valid");
        vdr_time_t back{};
        Check(
            VdrTimeFromText(&back, VdrTimeToText(&time)) == 0 && VdrCompareTime(&time, &back) == 0,
            "time does not round-trip");
    }
    vdr_datetime_t datetime{};
    if (VdrDateTimeFromText(&datetime, text) == 0) {
        Check(VdrCheckDateTime(&datetime) == 1, "datetime read but not valid");
        vdr_datetime_t back{};
        Check(VdrDateTimeFromText(&back, VdrDateTimeToText(&datetime)) == 0 &&
                  VdrCompareDateTime(&datetime, &back) == 0,
              "datetime does not round-trip");
    }
}

// Only checks that the returned end pointer lies inside the text; nothing is read back.
void Formats(const char* data, size_t size) {
    // Format and text split at the first NUL-free half.
    const std::string format(data, size / 2);
    // The odd byte goes to the text: for size 5 the format gets 2 bytes and the text 3. Neither
    // holds a NUL, because the caller cut the input at the first one.
    const std::string text(data + size / 2, size - size / 2);
    struct tm tm {};
    // end may be anywhere from the start of the text up to its terminator, inclusive.
    const char* end = VdrStrptime(text.c_str(), format.c_str(), &tm);
    Check(end == nullptr || (end >= text.c_str() && end <= text.c_str() + text.size()),
          "strptime end outside the text");
}

// room is 0 to 19, so the printed address is also tried in buffers too small for it.
void Addresses(const char* text, size_t room) {
    vdr_ip_t ip = 0;
    if (VdrIpFromText(&ip, text) == 0) {
        // Any text the reader accepts must never give 0xFFFFFFFF.
        Check(ip != 0xFFFFFFFFu, "all-ones address read as a value");
        vdr_ip_t back = 0;
        Check(VdrIpFromText(&back, VdrIpToText(ip)) == 0 && back == ip, "ip does not round-trip");
    }
    // room + 1 gives 1 to 20 bytes; the printer runs even when reading failed, with ip still 0.
    std::vector<char> buffer(room + 1);
    char* printed = VdrIpToTextBuf(ip, buffer.data(), buffer.size());
    // Returning null is allowed; otherwise the printed text must fit, terminator included.
    Check(printed == nullptr || std::strlen(printed) < buffer.size(), "ip text too long");
}

void Wide(const char* text, size_t room) {
    // Capacity in 16-bit units: room 7 gives 4 units, so size starts at 8 bytes.
    std::vector<char16_t> wide(room / 2 + 1);
    size_t size = wide.size() * 2;
    if (VdrMbsToWcs(wide.data(), &size, text, room) == 0) {
        // On success size is in bytes, so the last unit written is at index size / 2 - 1, and it
        // must be the terminator.
        Check(size <= wide.size() * 2 && wide[size / 2 - 1] == u'\0', "wide text not terminated");
        // room + 1 bytes for the 8-bit text and its terminator; on success back_size must stop
        // before the end, at a NUL.
        std::vector<char> back(room + 1);
        size_t back_size = back.size();
        if (VdrWcsToMbs(back.data(), &back_size, wide.data()) == 0) {
            Check(back_size < back.size() && back[back_size] == '\0', "8-bit text not terminated");
        }
    }
}

// One argument byte gives both the member and the room: with 21 entries, arg 50 picks entry 50 %
// 21 = 8 (M8, a bigint) and room 50 / 21 % 20 = 2 bytes.
void ParseValues(const char* text, uint8_t arg) {
    const vdr::builder::Lib& lib = Values();
    const VdrMeta* meta = lib.meta("All");
    const int32_t count = VdrGetMetaEntryCount(meta);
    const VdrMetaEntry* entry = VdrGetEntryByIndex(meta, arg % count);
    const size_t given = arg / count % 20;
    std::vector<uint8_t> value(given);
    size_t room = given;
    // A value that does not fit or does not parse is simply skipped.
    if (VdrParseValue(lib.lib(), entry, value.data(), &room, text) != 0) return;
    Check(room <= given, "parse reports more room than given");
    // Printed back and read again, the value stays the same.
    char printed[512];
    // The printer writes into a 512-byte stack buffer through the memory sink.
    VdrPrintSink sink = VdrMemorySink(printed, sizeof printed);
    const uint8_t* position = value.data();
    if (VdrPrintValue(&sink, lib.lib(), entry, &position, value.data() + room) != 0) return;
    Check(std::strlen(printed) < sizeof printed, "printed value not terminated");
    const int32_t code = VdrGetEntryTypeCode(entry);
    if (code == 17 || code == 18 || code == 21 || code == 22 || code == 20) return;  // lossy
    // The reread gets the same room as the first parse, and it must use the same number of bytes
    // and produce the same bytes.
    std::vector<uint8_t> again(given);
    size_t again_room = given;
    Check(VdrParseValue(lib.lib(), entry, again.data(), &again_room, printed) == 0 &&
              again_room == room && std::memcmp(again.data(), value.data(), room) == 0,
          "value does not round-trip");
}

// The packed readers, and what they accept printed into a buffer cut to |room|.
void Packed(const char* text, size_t room) {
    // One extra byte of 'Z' past room acts as a sentinel that no printer may overwrite.
    std::vector<char> bytes(room + 1, 'Z');
    // The buffer offered to the printers is room bytes long, not counting the sentinel.
    VdrWriteBuffer buffer{bytes.data(), 0, static_cast<uint32_t>(room), 0};
    uint32_t word = 0;
    // word is reused by each packed reader; every reader that accepts the text appends its printed
    // form to the same buffer.
    if (VdrDateFromTextC(&word, text) == 0) {
        Check(VdrCheckDateC(word) == 1, "packed date read but not valid");
        VdrPrintDate(&buffer, 1, '\n', "d", word);
    }
    if (VdrTimeFromTextC(&word, text) == 0) VdrPrintTime(&buffer, 1, '\n', "t", word);
    VdrDateTimeWords datetime{};
    if (VdrDateTimeFromTextC(&datetime, text) == 0) {
        VdrPrintDateTime(&buffer, 0, '\n', "dt", datetime.date, datetime.time);
    }
    if (VdrIpFromTextC(&word, text) == 0) {
        Check(word != 0xFFFFFFFFu, "all-ones address read as a value");
        VdrPrintIp(&buffer, 0, '\n', "ip", word);
    }
    // The raw text is printed last, whether or not any reader accepted it.
    VdrPrintString(&buffer, 2, '\n', "s", text);
    Check(bytes[room] == 'Z', "printer wrote past its buffer");
    // With room 0 nothing can be written; otherwise the write position must stay inside the buffer
    // and point at a terminator.
    Check(room == 0 || (buffer.position < room && bytes[buffer.position] == '\0'),
          "printed text not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Modes 0 to 4 each have a reader; 5 falls to the default and runs the packed readers.
    const uint8_t mode = data[0] % 6;
    const uint8_t arg = data[1];
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    // Reassigning from c_str() cuts the text at its first embedded NUL, so every reader sees a C
    // string equal to the std::string.
    text = text.c_str();  // up to the first NUL
    switch (mode) {
        case 0:
            Dates(text.c_str());
            break;
        case 1:
            Formats(text.data(), text.size());
            break;
        case 2:
            // The address printer gets a room of 0 to 19 bytes, while the other modes get the
            // whole argument byte.
            Addresses(text.c_str(), arg % 20);
            break;
        case 3:
            Wide(text.c_str(), arg);
            break;
        case 4:
            ParseValues(text.c_str(), arg);
            break;
        default:
            Packed(text.c_str(), arg);
            break;
    }
    return 0;
}
