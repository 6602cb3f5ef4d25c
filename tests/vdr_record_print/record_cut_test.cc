// Whole records printed the way generated message classes print themselves, over
// host records laid out by a builder-made image, into buffers cut at every size:
// never a byte past the buffer, always terminated, always a prefix of the whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/builder/host_record.h"
#include "vdr/record_print.h"
#include "vdr/types.h"

namespace {

using vdr::builder::Entry;
using vdr::builder::FieldLayout;
using vdr::builder::HostRecord;
using vdr::builder::Lib;
using vdr::builder::Meta;
using vdr::builder::MetaLayout;

// Builds the "messages" library on the first call and returns that same static instance to every
// later call. Head nests inside Msg and Item repeats three times, so the printer meets a single
// nested record, an array of records, fixed strings, a byte array and every scalar kind it
// switches on.
const Lib& Messages() {
    static const Lib lib = [] {
        vdr::builder::LibTable table;
        table.name = "messages";
        table.metas = {
            Meta::Struct("Head").Entries({
                Entry("Magic", "smalluint"),
                Entry("Cmd", "tinyuint"),
                Entry("Ver", "int"),
            }),
            Meta::Struct("Item").Entries({
                Entry("Id", "uint"),
                Entry("Score", "double"),
                Entry("Born", "date"),
                Entry("Tag", "string").Size(6),
            }),
            Meta::Struct("Msg").Entries({
                Entry("Head", "Head"),
                Entry("Name", "string").Size(12),
                Entry("Title", "wstring").Size(6),
                Entry("Items", "Item").Count(3),
                Entry("Blob", "byte").Count(5),
                Entry("Addr", "ip"),
                Entry("When", "datetime"),
                Entry("Clock", "time"),
                Entry("Big", "bigint"),
                Entry("Ratio", "float"),
                Entry("Small", "smallint").Count(2),
            }),
        };
        return vdr::builder::Build(table);
    }();
    return lib;
}

// Reads a T from any byte position in the record image by copying its bytes, so no cast pointer is
// dereferenced at an alignment the type may not have.
template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One element of a number member through the indexed or plain field printer.
int PrintNumber(VdrWriteBuffer* b, int level, const FieldLayout& f, const uint32_t* index,
                const uint8_t* at) {
    const char* name = f.name.c_str();
    // Chooses the indexed printer when an element index is given, which happens only for array
    // members, and the plain printer otherwise; both get the same format and value.
    auto field = [&](const char* format, auto value) {
        return index != nullptr ? VdrPrintIndexedField(b, level, '\n', name, *index, format, value)
                                : VdrPrintField(b, level, '\n', name, format, value);
    };
    // Each case widens the loaded value to match its format: 64-bit integers go through long long
    // for %lld, and floats are promoted to double for %f.
    switch (f.type_code) {
        case kVdrTypeInt8:
            return field("%d", Load<int8_t>(at));
        case kVdrTypeUInt8:
            return field("%u", Load<uint8_t>(at));
        case kVdrTypeInt16:
            return field("%d", Load<int16_t>(at));
        case kVdrTypeUInt16:
            return field("%u", Load<uint16_t>(at));
        case kVdrTypeInt32:
            return field("%d", Load<int32_t>(at));
        case kVdrTypeUInt32:
            return field("%u", Load<uint32_t>(at));
        case kVdrTypeInt64:
            return field("%lld", static_cast<long long>(Load<int64_t>(at)));
        case kVdrTypeFloat:
            return field("%f", static_cast<double>(Load<float>(at)));
        case kVdrTypeDouble:
            return field("%f", Load<double>(at));
        // An unhandled type code records a test failure and still returns a nonzero code, so the
        // caller stops printing instead of going on past a member it could not print.
        default:
            ADD_FAILURE() << "no printer for " << f.name;
            return -99;
    }
}

// Declared ahead of PrintMember because nested members recurse back into it.
int PrintRecord(VdrWriteBuffer* b, const Lib& lib, const MetaLayout& meta, const uint8_t* record,
                int level);

// Prints one member of the record at base and returns the first nonzero code from any print call,
// so a full buffer stops the whole record at once. The member's kind picks one of three paths:
// nested record, byte array, or element-by-element leaf values.
int PrintMember(VdrWriteBuffer* b, const Lib& lib, const FieldLayout& f, const uint8_t* base,
                int level) {
    const char* name = f.name.c_str();
    const uint8_t* at = base + f.host_offset;
    // A non-negative nested index marks a struct member. Its layout is looked up in the library,
    // and each element is printed as a name line followed by its fields one level deeper.
    if (f.nested >= 0) {
        const MetaLayout& nested = lib.metas()[static_cast<size_t>(f.nested)];
        for (int32_t i = 0; i < f.count; ++i) {
            const auto index = static_cast<uint32_t>(i);
            // A single nested member prints as a bare name, such as "Head". An array prints each
            // element with its index, such as "Items[0]".
            const int rc = f.count == 1 ? VdrPrintName(b, level, '\n', name, 1)
                                        : VdrPrintIndexedName(b, level, '\n', name, index, 1);
            if (rc != 0) return rc;
            // Element i starts i * host_unit bytes past the member's offset, so Items[2] begins
            // two units after Items[0].
            if (int r = PrintRecord(b, lib, nested, at + i * f.host_unit, level + 1)) return r;
        }
        return 0;
    }
    // Byte arrays print on one line: a range header, then each byte. With the sample's five bytes
    // this gives "Blob[0 : 4]: 0 1 127 128 255". A single uint8 falls through to the numeric
    // printer instead.
    if (f.type_code == kVdrTypeUInt8 && f.count > 1) {  // a byte array
        if (int rc = VdrPrintRange(b, level, '\n', name, f.count)) return rc;
        for (int32_t i = 0; i < f.count; ++i) {
            if (int rc = VdrPrintf(b, " %d", at[i])) return rc;
        }
        // The closing newline also goes through VdrPrintf, so running out of room at the very end
        // still reports a code.
        return VdrPrintf(b, "%c", '\n');
    }
    for (int32_t i = 0; i < f.count; ++i) {
        const auto index = static_cast<uint32_t>(i);
        // Only members with more than one element get an index, so Small prints as Small[0] while
        // Ratio prints with no brackets.
        const uint32_t* indexed = f.count > 1 ? &index : nullptr;
        const uint8_t* element = at + i * f.host_unit;
        int rc = 0;
        switch (f.type_code) {
            case kVdrTypeString:
                rc = VdrPrintString(b, level, '\n', name, reinterpret_cast<const char*>(element));
                break;
            case kVdrTypeWString: {
                // The wide text is first copied into a char16_t vector of room / 2 units, so the
                // printer reads properly typed units rather than raw record bytes.
                std::vector<char16_t> units(f.room / 2);
                std::memcpy(units.data(), element, units.size() * 2);
                rc = VdrPrintWString(b, level, '\n', name, units.data());
                break;
            }
            case kVdrTypeIp:
                rc = VdrPrintIp(b, level, '\n', name, Load<uint32_t>(element));
                break;
            case kVdrTypeDate:
                rc = VdrPrintDate(b, level, '\n', name, Load<uint32_t>(element));
                break;
            case kVdrTypeTime:
                rc = VdrPrintTime(b, level, '\n', name, Load<uint32_t>(element));
                break;
            // A datetime takes two 32-bit words, the first at the element and the second four
            // bytes on. Each word is loaded on its own.
            case kVdrTypeDateTime:
                rc = VdrPrintDateTime(b, level, '\n', name, Load<uint32_t>(element),
                                      Load<uint32_t>(element + 4));
                break;
            default:
                rc = PrintNumber(b, level, f, indexed, element);
                break;
        }
        if (rc != 0) return rc;
    }
    return 0;
}

// Walks the fields in layout order and stops at the first nonzero code. Whatever earlier fields
// wrote stays in the buffer.
int PrintRecord(VdrWriteBuffer* b, const Lib& lib, const MetaLayout& meta, const uint8_t* record,
                int level) {
    for (const FieldLayout& f : meta.fields) {
        if (int rc = PrintMember(b, lib, f, record, level)) return rc;
    }
    return 0;
}

// Fills every Msg member with values at edges: the minimum int64, both int16 limits, unsigned ids
// above the int32 range, bytes 127 and 128, a negative hour, an eleven-character name in a
// twelve-character member, and tags of three, four and five characters.
HostRecord Sample() {
    HostRecord r(Messages(), "Msg");
    r.SetInt("Head.Magic", 0x5A5A);
    r.SetInt("Head.Cmd", 200);
    r.SetInt("Head.Ver", -3);
    r.SetString("Name", "eleven char");
    r.SetWString("Title", u"T\u4E2D");
    for (int i = 0; i < 3; ++i) {
        const std::string item = "Items[" + std::to_string(i) + "].";
        // 4000000000 + i is above INT32_MAX, so Id only prints correctly through the %u path for
        // uint32.
        r.SetInt(item + "Id", 4000000000LL + i);
        // Score steps down by 1.25 each time: 0.25, then -1.0, then -2.25, as the expected text
        // shows.
        r.SetDouble(item + "Score", 0.25 - 1.25 * i);
        const unsigned char born[4] = {0xD8, 0x07, 2, static_cast<unsigned char>(27 + i)};
        r.SetBytes(item + "Born", born, 4);
        r.SetString(item + "Tag", std::string(static_cast<size_t>(i) + 3, 'a'));
    }
    const int blob[5] = {0, 1, 127, 128, 255};
    for (int i = 0; i < 5; ++i) r.SetInt("Blob[" + std::to_string(i) + "]", blob[i]);
    const unsigned char addr[4] = {10, 0, 0, 1};
    r.SetBytes("Addr", addr, 4);
    const unsigned char when[8] = {0xE8, 0x07, 5, 17, 13, 0, 45, 30};
    r.SetBytes("When", when, 8);
    const unsigned char clock[4] = {0x85, 0xFF, 5, 9};  // hour -123
    r.SetBytes("Clock", clock, 4);
    r.SetInt("Big", INT64_MIN);
    r.SetDouble("Ratio", 0.5);
    r.SetInt("Small[0]", -32768);
    r.SetInt("Small[1]", 32767);
    return r;
}

TEST(RecordPrint, WholeMessageLayout) {
    const HostRecord record = Sample();
    std::vector<char> text(4096);
    // The buffer starts empty at position 0, with all 4096 bytes as its capacity.
    VdrWriteBuffer b{text.data(), 0, static_cast<uint32_t>(text.size()), 0};
    // In the expected text, Magic's 0x5A5A appears as its decimal value 23130.
    ASSERT_EQ(PrintRecord(&b, Messages(), Messages().layout("Msg"), record.data(), 0), 0);
    const std::string expected =
        "Head\n"
        "    Magic: 23130\n"
        "    Cmd: 200\n"
        "    Ver: -3\n"
        "Name: eleven char\n"
        "Title:  0x0054 0x4e2d 0x0000\n"
        "Items[0]\n"
        "    Id: 4000000000\n"
        "    Score: 0.250000\n"
        "    Born: 2008-02-27\n"
        "    Tag: aaa\n"
        "Items[1]\n"
        "    Id: 4000000001\n"
        "    Score: -1.000000\n"
        "    Born: 2008-02-28\n"
        "    Tag: aaaa\n"
        "Items[2]\n"
        "    Id: 4000000002\n"
        "    Score: -2.250000\n"
        "    Born: 2008-02-29\n"
        "    Tag: aaaaa\n"
        "Blob[0 : 4]: 0 1 127 128 255\n"
        "Addr: 10.0.0.1\n"
        "When: 2024-05-17 13:45:30\n"
        "Clock: -123:05:09\n"
        "Big: -9223372036854775808\n"
        "Ratio: 0.500000\n"
        "Small[0]: -32768\n"
        "Small[1]: 32767\n";
    // The text must end exactly at position, and a terminator must sit at position even though the
    // whole print succeeded.
    EXPECT_EQ(std::string(text.data(), b.position), expected);
    EXPECT_EQ(text[b.position], '\0');
}

TEST(RecordPrint, CutAtEverySize) {
    const HostRecord record = Sample();
    std::vector<char> big(4096);
    VdrWriteBuffer whole{big.data(), 0, static_cast<uint32_t>(big.size()), 0};
    ASSERT_EQ(PrintRecord(&whole, Messages(), Messages().layout("Msg"), record.data(), 0), 0);
    // This untruncated output is the reference that every cut buffer below is measured against.
    const std::string full(big.data(), whole.position);

    // The loop stops at full.size() + 1. At full.size() there is no room for the terminator, so
    // that size must fail; full.size() + 1 is the smallest size that must succeed.
    for (uint32_t size = 0; size <= full.size() + 1; ++size) {
        // Exactly |size| bytes on the heap, then guard bytes that must stay.
        std::vector<char> bytes(size + 16, 'Z');
        // The buffer's capacity is size, while the vector keeps 16 more 'Z' bytes past it.
        VdrWriteBuffer b{bytes.data(), 0, size, 0};
        const int rc = PrintRecord(&b, Messages(), Messages().layout("Msg"), record.data(), 0);
        // The guard bytes are checked before rc, so an overrun is caught even when the call also
        // failed.
        for (size_t i = size; i < bytes.size(); ++i) {
            ASSERT_EQ(bytes[i], 'Z') << "wrote past " << size;
        }
        if (size > full.size()) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(std::string(bytes.data(), b.position), full);
            continue;
        }
        // Any buffer too small for the text plus its terminator must report kVdrCppNoSpace rather
        // than a partial success.
        ASSERT_EQ(rc, kVdrCppNoSpace) << size;
        // With zero capacity there is no room even for a terminator, so position must stay at 0
        // and no byte is read.
        if (size == 0) {
            EXPECT_EQ(b.position, 0u);
            continue;
        }
        // Otherwise the written text must be strictly shorter than the capacity, end at its first
        // zero byte, and match the first position bytes of the full output.
        ASSERT_LT(b.position, size);
        EXPECT_EQ(bytes[b.position], '\0') << size;
        EXPECT_EQ(std::strlen(bytes.data()), b.position) << size;
        EXPECT_EQ(full.compare(0, b.position, bytes.data(), b.position), 0) << size;
    }
}

}  // namespace
