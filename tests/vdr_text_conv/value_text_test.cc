// Values by type code over a builder-made image: printing and reading every
// built-in type at its boundaries, macro names, refused texts, round trips,
// floating-point text against Python, and the print sinks.
#include "vdr/value_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reference.h"
#include "vdr/builder/builder.h"
#include "vdr/builder/host_record.h"

namespace {

using vdr::builder::Entry;
using vdr::builder::HostRecord;
using vdr::builder::Lib;
using vdr::builder::LibTable;
using vdr::builder::Meta;

// The library is built once, on the first call, and every test shares it. Macros LOOSE and HUGE
// belong to no group. The Color group holds names that equal their prefix, lack a separator after
// it, or end in the separator, to exercise short-name printing. Str has room for 8 bytes and WStr
// for 4 wide units. Rest's Text, sized 0, runs to the end of the host record.
const Lib& Values() {
    static const Lib lib = [] {
        LibTable table;
        table.name = "values";
        table.macros = {
            {"COLOR_RED", 1, ""},    {"COLOR_GREEN", 2, ""}, {"COLOR", 8, ""},
            {"COLORFUL", 9, ""},     {"COLOR_", 10, ""},     {"LEVEL_LOW", -1, ""},
            {"LEVEL_HIGH", 300, ""}, {"FLAGS_ALL", -1, ""},  {"LOOSE", 77, ""},
            {"HUGE", 70000, ""},
        };
        table.groups = {
            {"Color", {"COLOR_RED", "COLOR_GREEN", "COLOR", "COLORFUL", "COLOR_"}},
            {"Level", {"LEVEL_LOW", "LEVEL_HIGH"}},
            {"Flags", {"FLAGS_ALL"}},
        };
        table.metas = {
            Meta::Struct("All").Entries({
                Entry("I8", "tinyint"),
                Entry("U8", "tinyuint"),
                Entry("I16", "smallint"),
                Entry("U16", "smalluint"),
                Entry("I32", "int"),
                Entry("U32", "uint"),
                Entry("L", "long"),
                Entry("UL", "ulong"),
                Entry("I64", "bigint"),
                Entry("U64", "biguint"),
                Entry("Dt", "date"),
                Entry("Tm", "time"),
                Entry("DtTm", "datetime"),
                Entry("Money", "money"),
                Entry("F", "float"),
                Entry("D", "double"),
                Entry("Ip", "ip"),
                Entry("Wc", "wchar"),
                Entry("Str", "string").Size(8),
                Entry("WStr", "wstring").Size(4),
                Entry("Color", "uint8").BindMacrosGroup("Color"),
                Entry("Level", "smallint").BindMacrosGroup("Level"),
                Entry("Flags", "uint").BindMacrosGroup("Flags"),
                Entry("Void", "void"),
            }),
            Meta::Struct("Rest").Entries({
                Entry("N", "int"),
                Entry("Text", "string").Size(0),
            }),
        };
        return vdr::builder::Build(table);
    }();
    return lib;
}

// Finds the entry named |name| in meta |meta| of the shared library, the form VdrPrintValue and
// VdrParseValue take.
const VdrMetaEntry* Member(const char* meta, const char* name) {
    return VdrGetEntryByName(Values().meta(meta), name);
}

// Prints one member of |record| into a buffer of |size| bytes.
std::string Print(const HostRecord& record, const char* meta, const char* name, int* rc,
                  size_t size = 256, ptrdiff_t* advanced = nullptr) {
    // One byte more than the sink is given, filled with 'Z'. The sink never owns that last byte,
    // so finding anything but 'Z' there after printing means the print ran past its room.
    std::vector<char> buffer(size + 1, 'Z');
    VdrPrintSink sink = VdrMemorySink(buffer.data(), size);
    const auto where = record.Locate(name);
    // position starts at the member's offset, and VdrPrintValue moves it past the bytes it read.
    // The record's end is the limit for reading.
    const uint8_t* position = record.data() + where.offset;
    const uint8_t* start = position;
    *rc = VdrPrintValue(&sink, Values().lib(), Member(meta, name), &position,
                        record.data() + record.size());
    EXPECT_EQ(buffer[size], 'Z') << "wrote past the sink";
    if (advanced != nullptr) *advanced = position - start;
    // With size 0 no byte of the buffer belongs to the sink, so there is no terminator to read up
    // to, and an empty string is returned instead.
    return size > 0 ? std::string(buffer.data()) : std::string();
}

std::string PrintAll(const char* name, const HostRecord& record, int* rc) {
    return Print(record, "All", name, rc);
}

struct PrintRow {
    const char* member;
    long long value;
    const char* text;
};

// The rows show how integers print. Plain uint8 and macro-bound uint8 print in hex (200 is "0xc8",
// 3 with no macro is "0x3"), while other widths print in decimal. 64-bit values carry a trailing
// space. A matched group macro prints its short name, such as COLOR_RED as "RED".
TEST(PrintValue, IntegersAtTheirBoundaries) {
    const PrintRow rows[] = {
        {"I8", -128, "-128"},
        {"I8", 127, "127"},
        {"U8", 200, "0xc8"},
        {"U8", 0, "0x0"},
        {"I16", -32768, "-32768"},
        {"U16", 65535, "65535"},
        {"I32", INT32_MIN, "-2147483648"},
        {"U32", UINT32_MAX, "4294967295"},
        {"L", -1, "-1"},
        {"UL", 0x80000000LL, "2147483648"},
        {"I64", INT64_MIN, "-9223372036854775808 "},
        {"I64", 42, "42 "},
        {"Color", 1, "RED"},
        {"Color", 8, "COLOR"},     // nothing after the prefix: whole
        {"Color", 9, "COLORFUL"},  // no separator after the prefix: whole
        {"Color", 10, "COLOR_"},   // nothing after the separator: whole
        {"Color", 3, "0x3"},       // no macro for the value
        {"Level", -1, "LOW"},
        {"Level", 300, "HIGH"},
        {"Level", 5, "5"},
        {"Flags", UINT32_MAX, "ALL"},
        {"Flags", 7, "7"},
    };
    // A fresh record for every row, so a value set for one row never leaks into the next.
    for (const PrintRow& r : rows) {
        HostRecord record(Values(), "All");
        record.SetInt(r.member, r.value);
        int rc = 0;
        EXPECT_EQ(PrintAll(r.member, record, &rc), r.text) << r.member << " " << r.value;
        EXPECT_EQ(rc, 0);
    }
    // SetInt(-1) on the 64-bit unsigned member stores all ones, which prints as
    // 18446744073709551615 followed by the same trailing space as I64.
    HostRecord record(Values(), "All");
    record.SetInt("U64", -1);
    int rc = 0;
    EXPECT_EQ(PrintAll("U64", record, &rc), "18446744073709551615 ");
}

// Each row also checks how many host bytes a print reads. Str advances its whole room of 8, not
// the 3 text bytes. WStr advances 4 units of 2 bytes. Money and Void advance 0.
TEST(PrintValue, ValueTypesAndTexts) {
    HostRecord record(Values(), "All");
    // The year is stored low byte first: 0x07D8 is 2008, followed by month 2 and day 29.
    const unsigned char date[4] = {0xD8, 0x07, 2, 29};  // 2008-02-29
    record.SetBytes("Dt", date, 4);
    // Hours take two bytes, low byte first, so 123 + 0*256 gives the 123 in "123:05:09". Hours are
    // not limited to 23 here.
    const unsigned char time[4] = {123, 0, 5, 9};
    record.SetBytes("Tm", time, 4);
    // The same layout as date then time: 0x07E8 is 2024, 5, 17, then hours 13 + 0*256, minutes 45
    // and seconds 30.
    const unsigned char datetime[8] = {0xE8, 0x07, 5, 17, 13, 0, 45, 30};
    record.SetBytes("DtTm", datetime, 8);
    const unsigned char ip[4] = {192, 168, 1, 254};
    record.SetBytes("Ip", ip, 4);
    record.SetInt("Wc", 0x4E2D);  // 中
    record.SetString("Str", "abc");
    record.SetWString("WStr", u"\u4E2D\u6587");
    record.SetInt("Money", 1234);
    struct Row {
        const char* member;
        std::string text;
        ptrdiff_t advance;
    } rows[] = {
        {"Dt", "2008-02-29", 4},
        {"Tm", "123:05:09", 4},
        {"DtTm", "2024-05-17 13:45:30", 8},
        {"Ip", "192.168.1.254", 4},
        {"Wc", "\xD6\xD0", 2},
        {"Str", "abc", 8},
        {"WStr", "\xD6\xD0\xCE\xC4", 8},
        {"Money", "", 0},  // money, void and records print nothing
        {"Void", "", 0},
    };
    for (const Row& r : rows) {
        int rc = 0;
        ptrdiff_t advanced = -1;
        EXPECT_EQ(Print(record, "All", r.member, &rc, 256, &advanced), r.text) << r.member;
        EXPECT_EQ(rc, 0) << r.member;
        EXPECT_EQ(advanced, r.advance) << r.member;
    }
}

// A string whose room holds no terminator is refused with kVdrErrStringTooLong, and position stays
// where it was (advanced 0). A wide string with an unpaired UTF-16 surrogate, and a lone surrogate
// in a wide char, give kVdrErrWideConversion.
TEST(PrintValue, StringsMustEndInTheirRoom) {
    HostRecord record(Values(), "All");
    record.SetBytes("Str", "12345678", 8);  // fills its room, no terminator
    int rc = 0;
    ptrdiff_t advanced = -1;
    Print(record, "All", "Str", &rc, 256, &advanced);
    EXPECT_EQ(rc, kVdrErrStringTooLong);
    EXPECT_EQ(advanced, 0);
    const char16_t full[4] = {u'a', u'b', u'c', u'd'};
    record.SetBytes("WStr", full, sizeof full);
    Print(record, "All", "WStr", &rc, 256, &advanced);
    EXPECT_EQ(rc, kVdrErrStringTooLong);
    const char16_t lone[2] = {0xD800, 0};
    record.SetBytes("WStr", lone, sizeof lone);
    Print(record, "All", "WStr", &rc);
    EXPECT_EQ(rc, kVdrErrWideConversion);
    record.SetInt("Wc", 0xDC00);
    Print(record, "All", "Wc", &rc);
    EXPECT_EQ(rc, kVdrErrWideConversion);

    // A string sized to the rest of the record ends at the host end.
    HostRecord rest(Values(), "Rest", 6);
    // "hello" plus its terminator fills all 6 bytes, so the print advances 6. The "hello!" case
    // below leaves no byte for a terminator and is refused.
    rest.SetString("Text", "hello");
    EXPECT_EQ(Print(rest, "Rest", "Text", &rc, 256, &advanced), "hello");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(advanced, 6);
    rest.SetBytes("Text", "hello!", 6);
    Print(rest, "Rest", "Text", &rc);
    EXPECT_EQ(rc, kVdrErrStringTooLong);
}

// Each end bound from 0 to 7 bytes past the offset cuts into the 8-byte I64. Each must give
// kVdrErrHostBufferShort with position unmoved, so the value is never read in part.
TEST(PrintValue, NeverReadsPastTheHostEnd) {
    HostRecord record(Values(), "All");
    const auto where = record.Locate("I64");
    for (uint32_t cut = 0; cut < 8; ++cut) {
        char buffer[64];
        VdrPrintSink sink = VdrMemorySink(buffer, sizeof buffer);
        const uint8_t* position = record.data() + where.offset;
        EXPECT_EQ(VdrPrintValue(&sink, Values().lib(), Member("All", "I64"), &position,
                                record.data() + where.offset + cut),
                  kVdrErrHostBufferShort);
        EXPECT_EQ(position, record.data() + where.offset);
    }
    char buffer[8];
    VdrPrintSink sink = VdrMemorySink(buffer, sizeof buffer);
    // A null position pointer is refused as kVdrErrBadArgument before any read.
    const uint8_t* position = nullptr;
    EXPECT_EQ(VdrPrintValue(&sink, Values().lib(), Member("All", "I8"), &position, record.data()),
              kVdrErrBadArgument);
}

// Prints every member, Void included, first into a large sink to get its full text, then into each
// sink size from 0 to one past that text's length. Only sizes above the text length succeed,
// because the terminator needs a byte of its own.
TEST(PrintValue, EveryMemberCutAtEverySinkSize) {
    HostRecord record(Values(), "All");
    record.SetInt("I64", INT64_MIN);
    record.SetInt("U32", UINT32_MAX);
    record.SetString("Str", "seven!!");
    record.SetWString("WStr", u"\u4E2D\u6587x");
    record.SetDouble("D", -1e30);
    record.SetInt("Color", 2);
    record.SetInt("Wc", 'W');
    for (const auto& field : Values().layout("All").fields) {
        int rc = 0;
        const std::string full = PrintAll(field.name.c_str(), record, &rc);
        ASSERT_EQ(rc, 0) << field.name;
        for (size_t size = 0; size <= full.size() + 1; ++size) {
            ptrdiff_t advanced = -1;
            const std::string cut = Print(record, "All", field.name.c_str(), &rc, size, &advanced);
            if (size > full.size()) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(cut, full);
            } else {
                // Members that print nothing, such as Money and Void, succeed at every size, 0
                // included. Any other member fails with kVdrErrOutputShort, and its text is not
                // kept in part.
                EXPECT_EQ(rc, full.empty() ? 0 : kVdrErrOutputShort) << field.name << " " << size;
                EXPECT_EQ(cut, "") << field.name << " " << size;  // the sink's text as before
                if (!full.empty()) {
                    EXPECT_EQ(advanced, 0);
                }
            }
        }
    }
}

// Each "float" line holds the kind (f or d), the value's bits in hex, and the expected text. For f
// only the low 32 bits are stored. The 512-byte sink leaves room for long fixed-point texts.
TEST(PrintValue, FloatingPointMatchesPython) {
    const auto cases = vdr_text_test::ReferenceCases("float");
    ASSERT_GT(cases.size(), 15u);
    for (const auto& c : cases) {
        HostRecord record(Values(), "All");
        const unsigned long long bits = std::stoull(c[1], nullptr, 16);
        const char* member = c[0] == "f" ? "F" : "D";
        if (c[0] == "f") {
            const auto narrow = static_cast<uint32_t>(bits);
            record.SetBytes(member, &narrow, 4);
        } else {
            record.SetBytes(member, &bits, 8);
        }
        int rc = 0;
        EXPECT_EQ(Print(record, "All", member, &rc, 512), c[2]) << c[1];
        EXPECT_EQ(rc, 0);
    }
}

TEST(PrintValue, FloatingPointIgnoresTheLocale) {
    // A locale with a decimal comma, when this machine has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale's returned string may be overwritten by the next setlocale call, so it is copied
    // before the locale is switched.
    const std::string saved = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    HostRecord record(Values(), "All");
    record.SetDouble("D", 1.5);
    int rc = 0;
    const std::string text = PrintAll("D", record, &rc);
    std::vector<uint8_t> value(8);
    size_t room = 8;
    const int parsed =
        VdrParseValue(Values().lib(), Member("All", "D"), value.data(), &room, "2.25");
    // The locale is restored before any check, so tests that run later see the previous locale,
    // whatever the results here.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "1.500000");
    EXPECT_EQ(parsed, 0);
}

// Reads |text| into one element of |member| of "All".
int Parse(const char* member, const char* text, std::vector<uint8_t>* out, size_t room = 16) {
    out->assign(room + 1, 0xEE);
    size_t in_out = room;
    const int rc = VdrParseValue(Values().lib(), Member("All", member), out->data(), &in_out, text);
    EXPECT_EQ((*out)[room], 0xEE) << member << " wrote past its room";
    if (rc == 0) out->resize(in_out);
    return rc;
}

// Copies the stored bytes into the low end of a long long, then shifts left and back right to
// sign-extend from the stored width. One byte 0xFF gives 255, which shifts by 56 to -1. That is
// why U8 "255" expects -1 in the table below.
long long AsSigned(const std::vector<uint8_t>& bytes) {
    long long v = 0;
    std::memcpy(&v, bytes.data(), bytes.size());
    const int shift = 64 - 8 * static_cast<int>(bytes.size());
    return shift > 0 ? (v << shift) >> shift : v;
}

// The rows show the accepted forms. Hex uses 0x, and a leading 0 means octal ("-010" is -8, "08"
// is refused). Surrounding spaces are allowed. I32 and L also accept any 32-bit unsigned value.
// Empty text is looked up as a macro name. LOOSE reads into I32 but not into I64.
TEST(ParseValue, IntegersAndMacros) {
    struct Row {
        const char* member;
        const char* text;
        int rc;
        long long value;  // sign-extended from the stored bytes
    } rows[] = {
        {"I8", "-128", 0, -128},
        {"I8", "127", 0, 127},
        {"I8", "300", kVdrErrValueRange, 0},
        {"I8", "-129", kVdrErrValueRange, 0},
        {"I8", "0x7f", 0, 127},
        {"I8", "-010", 0, -8},
        {"I8", " 5 ", 0, 5},
        {"U8", "255", 0, -1},
        {"U8", "256", kVdrErrValueRange, 0},
        {"U8", "-1", kVdrErrValueRange, 0},
        {"I16", "-32768", 0, -32768},
        {"I16", "32768", kVdrErrValueRange, 0},
        {"U16", "65535", 0, -1},
        {"U16", "65536", kVdrErrValueRange, 0},
        {"I32", "-2147483648", 0, INT32_MIN},
        {"I32", "0xFFFFFFFF", 0, -1},  // any 32-bit value
        {"I32", "4294967296", kVdrErrValueRange, 0},
        {"I32", "-2147483649", kVdrErrValueRange, 0},
        {"L", "4294967295", 0, -1},
        {"U32", "4294967295", 0, -1},
        {"U32", "4294967296", kVdrErrValueRange, 0},
        {"U32", "-1", kVdrErrValueRange, 0},
        {"UL", "0", 0, 0},
        {"I64", "-9223372036854775808", 0, INT64_MIN},
        {"I64", "9223372036854775807", 0, INT64_MAX},
        {"I64", "9223372036854775808", kVdrErrValueRange, 0},
        {"I64", "99999999999999999999999", kVdrErrValueRange, 0},
        {"U64", "18446744073709551615", 0, -1},
        {"U64", "18446744073709551616", kVdrErrValueRange, 0},
        {"U64", "-1", kVdrErrValueRange, 0},
        {"U64", "0x", kVdrErrBadValueText, 0},
        // Texts that are not numbers, or numbers followed by more.
        {"I32", "12abc", kVdrErrBadValueText, 0},
        {"I32", "08", kVdrErrBadValueText, 0},
        {"I32", "", kVdrErrNoSuchMacro, 0},
        {"I32", "-", kVdrErrBadValueText, 0},
        {"I32", "nosuch", kVdrErrNoSuchMacro, 0},
        {"I64", "LOOSE", kVdrErrBadValueText, 0},
        // Any macro by name; group members by name, short name or not at all.
        {"I32", "LOOSE", 0, 77},
        {"I8", "HUGE", kVdrErrValueRange, 0},
        {"Color", "COLOR_GREEN", 0, 2},
        {"Color", "RED", 0, 1},
        {"Color", "3", 0, 3},
        {"Level", "LOW", 0, -1},
        {"Level", "HIGH", 0, 300},
        {"Level", "LEVEL_HIGH", 0, 300},
        {"Flags", "FLAGS_ALL", 0, -1},
        {"Flags", "LEVEL_LOW", 0, -1},  // any macro, its 32 bits as they are
        {"Flags", "ALL", 0, -1},        // the short name printed, read back
        {"Flags", "NOPE", kVdrErrNoSuchMacro, 0},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> out;
        const int rc = Parse(r.member, r.text, &out);
        EXPECT_EQ(rc, r.rc) << r.member << " \"" << r.text << "\"";
        // The value is compared only when both the call and the row agree on success.
        if (rc == 0 && r.rc == 0) {
            EXPECT_EQ(AsSigned(out), r.value) << r.member << " " << r.text;
        }
    }
}

// One byte less than a type's unit gives kVdrErrHostBufferShort. With three bytes to spare,
// exactly one unit is written.
TEST(ParseValue, RoomOfEachType) {
    struct Row {
        const char* member;
        const char* text;
        size_t unit;
    } rows[] = {
        {"I8", "1", 1},
        {"U16", "1", 2},
        {"I32", "1", 4},
        {"I64", "1", 8},
        {"Dt", "2008-02-29", 4},
        {"Tm", "1:02:03", 4},
        {"DtTm", "2008-02-29 01:02:03", 8},
        {"F", "1.5", 4},
        {"D", "1.5", 8},
        {"Ip", "1.2.3.4", 4},
        {"Wc", "x", 2},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> out;
        EXPECT_EQ(Parse(r.member, r.text, &out, r.unit - 1), kVdrErrHostBufferShort) << r.member;
        ASSERT_EQ(Parse(r.member, r.text, &out, r.unit + 3), 0) << r.member;
        EXPECT_EQ(out.size(), r.unit) << r.member;
    }
}

TEST(ParseValue, ValueTypesAndRoundTrips) {
    struct Row {
        const char* member;
        const char* text;
        int rc;
        const char* printed;  // printed back after reading; null: as written
    } rows[] = {
        {"Dt", "2008-02-29", 0, nullptr},
        {"Dt", "2007-02-29", kVdrErrBadDate, nullptr},
        {"Tm", "123:05:09", 0, nullptr},
        {"Tm", "10:60:00", kVdrErrBadTime, nullptr},
        {"DtTm", "2008-02-29 23:59:59", 0, nullptr},
        {"DtTm", "2008-02-29 24:00:00", kVdrErrBadDateTime, nullptr},
        {"Ip", "10.1.2.3", 0, nullptr},
        {"Ip", "0x7f.1", 0, "127.0.0.1"},
        {"Ip", "255.255.255.254", 0, nullptr},
        {"Ip", "255.255.255.255", kVdrErrBadIp, nullptr},
        {"Ip", "0xffffffff", kVdrErrBadIp, nullptr},
        {"Ip", "1.2.3.4.5", kVdrErrBadIp, nullptr},
        {"F", "1.5", 0, "1.500000"},
        {"F", "-0.1", 0, "-0.100000"},
        {"F", "1e39", kVdrErrValueRange, nullptr},
        {"F", "inf", 0, "inf"},
        {"F", "1.5x", kVdrErrBadValueText, nullptr},
        {"F", "", kVdrErrBadValueText, nullptr},
        {"D", "0.125", 0, "0.125000"},
        {"D", "1e309", kVdrErrValueRange, nullptr},
        {"D", "-2.25  ", 0, "-2.250000"},
        {"Wc", "\xD6\xD0\xCE\xC4", 0, "\xD6\xD0"},  // the first character
        {"Wc", "A", 0, nullptr},
        {"Wc", "\xFF\xFF", kVdrErrWideConversion, nullptr},
        {"Str", "abc", 0, nullptr},
        {"Str", "1234567", 0, nullptr},
        {"Str", "a\\101\\\\", 0, "aA\\"},
        {"WStr", "\xD6\xD0\xCE\xC4", 0, nullptr},
        {"WStr", "abc", 0, nullptr},
        {"Money", "123", 0, ""},
    };
    for (const Row& r : rows) {
        HostRecord record(Values(), "All");
        const auto where = record.Locate(r.member);
        size_t room = record.size() - where.offset;
        const int rc = VdrParseValue(Values().lib(), Member("All", r.member),
                                     record.data() + where.offset, &room, r.text);
        EXPECT_EQ(rc, r.rc) << r.member << " " << r.text;
        // Nothing is printed back when either the read or the row expects failure.
        if (rc != 0 || r.rc != 0) continue;
        int print_rc = 0;
        const std::string printed = PrintAll(r.member, record, &print_rc);
        EXPECT_EQ(print_rc, 0);
        EXPECT_EQ(printed, r.printed != nullptr ? r.printed : r.text) << r.member;
    }
}

TEST(ParseValue, StringsNeverCutSilently) {
    std::vector<uint8_t> out;
    // The declared room of 8 bounds the text even when more room is given.
    EXPECT_EQ(Parse("Str", "12345678", &out, 16), kVdrErrStringTooLong);
    // On this failure the first 7 characters and a terminator are still written, and the vector
    // keeps them.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data())), "1234567");
    ASSERT_EQ(Parse("Str", "1234567", &out, 16), 0);
    EXPECT_EQ(out.size(), 8u);
    // A room of 4, smaller than the declared 8, bounds the text to 3 characters.
    EXPECT_EQ(Parse("Str", "abcd", &out, 4), kVdrErrStringTooLong);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data())), "abc");
    ASSERT_EQ(Parse("Str", "abc", &out, 4), 0);
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(Parse("Str", "", &out, 0), kVdrErrHostBufferShort);
    // An escaped NUL ends the text.
    ASSERT_EQ(Parse("Str", "ab\\0cdefghijkl", &out, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data())), "ab");

    // Wide strings: 4 units of room hold 3 characters and the terminator.
    ASSERT_EQ(Parse("WStr", "abc", &out, 64), 0);
    EXPECT_EQ(out.size(), 8u);
    EXPECT_EQ(Parse("WStr", "abcd", &out, 64), kVdrErrWideConversion);
    // After the failed read the first unit is zero, so the buffer holds an empty wide string.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(Parse("WStr", "ab", &out, 4), kVdrErrWideConversion);
    EXPECT_EQ(Parse("WStr", "a", &out, 4), 0);
    EXPECT_EQ(Parse("WStr", "", &out, 1), kVdrErrHostBufferShort);
}

// Each null argument, taken one at a time, is refused with kVdrErrBadArgument.
TEST(ParseValue, NullArguments) {
    uint8_t value[8];
    size_t room = sizeof value;
    const VdrMetaEntry* entry = Member("All", "I32");
    EXPECT_EQ(VdrParseValue(nullptr, entry, value, &room, "1"), kVdrErrBadArgument);
    EXPECT_EQ(VdrParseValue(Values().lib(), nullptr, value, &room, "1"), kVdrErrBadArgument);
    EXPECT_EQ(VdrParseValue(Values().lib(), entry, nullptr, &room, "1"), kVdrErrBadArgument);
    EXPECT_EQ(VdrParseValue(Values().lib(), entry, value, nullptr, "1"), kVdrErrBadArgument);
    EXPECT_EQ(VdrParseValue(Values().lib(), entry, value, &room, nullptr), kVdrErrBadArgument);
}

TEST(PrintSink, MemoryNeedsRoomForTheTerminator) {
    char buffer[8] = "ab";
    // The memory sink's fields are kind, write position, bytes left, and a last member that is
    // null here. Writing starts after "ab" with 5 bytes left.
    VdrPrintSink sink{kVdrSinkMemory, buffer + 2, 5, nullptr};
    // "12345" needs 6 bytes with its terminator. With only 5 left it fails, and position, left and
    // the buffer's text all stay as they were.
    EXPECT_EQ(VdrSinkPrintf(&sink, "%s", "12345"), kVdrErrOutputShort);
    EXPECT_EQ(sink.position, buffer + 2);
    EXPECT_EQ(sink.left, 5u);
    EXPECT_STREQ(buffer, "ab");
    // "1234" fits: position advances by 4, and 1 byte is left, which only a terminator can use.
    ASSERT_EQ(VdrSinkPrintf(&sink, "%s", "1234"), 0);
    EXPECT_EQ(sink.position, buffer + 6);
    EXPECT_EQ(sink.left, 1u);
    EXPECT_STREQ(buffer, "ab1234");
    EXPECT_EQ(VdrSinkPrintf(&sink, "%s", "x"), kVdrErrOutputShort);
    // With 1 byte left, empty text still fits its terminator. With 0 left, even empty text is
    // refused.
    EXPECT_EQ(VdrSinkPrintf(&sink, "%s", ""), 0);
    sink.left = 0;
    EXPECT_EQ(VdrSinkPrintf(&sink, "%s", ""), kVdrErrOutputShort);
}

TEST(PrintSink, StreamsAndOtherKinds) {
    // A stream sink writes through the FILE. Reading the temporary file back shows the formatted
    // text.
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    VdrPrintSink sink = VdrStreamSink(file);
    ASSERT_EQ(VdrSinkPrintf(&sink, "%d-%s", 7, "x"), 0);
    std::rewind(file);
    char text[16] = {};
    ASSERT_NE(std::fgets(text, sizeof text, file), nullptr);
    EXPECT_STREQ(text, "7-x");
    std::fclose(file);

    FILE* read_only = std::fopen("/dev/null", "r");
    ASSERT_NE(read_only, nullptr);
    // A stream opened only for reading makes the write fail, which is reported as
    // kVdrErrWriteFailed.
    sink = VdrStreamSink(read_only);
    EXPECT_EQ(VdrSinkPrintf(&sink, "%s", "x"), kVdrErrWriteFailed);
    std::fclose(read_only);

    // A sink of kind 3 is refused with kVdrErrBadSink. A null sink, or a memory sink without a
    // buffer, gives kVdrErrBadArgument.
    VdrPrintSink other{3, nullptr, 0, nullptr};
    EXPECT_EQ(VdrSinkPrintf(&other, "%s", "x"), kVdrErrBadSink);
    EXPECT_EQ(VdrSinkPrintf(nullptr, "%s", "x"), kVdrErrBadArgument);
    VdrPrintSink no_buffer{kVdrSinkMemory, nullptr, 4, nullptr};
    EXPECT_EQ(VdrSinkPrintf(&no_buffer, "%s", "x"), kVdrErrBadArgument);
}

}  // namespace
