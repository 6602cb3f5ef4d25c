// The image builder: host layouts match the C++ records they describe, the image
// holds the fields where the format puts them, and bad tables are refused.
#include "vdr/builder/builder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "vdr/builder/samples.h"
#include "vdr/image_layout.h"
#include "vdr/metalib.h"
#include "vdr/validate.h"

namespace {

using vdr::builder::Build;
using vdr::builder::Entry;
using vdr::builder::Lib;
using vdr::builder::LibTable;
using vdr::builder::Meta;

// Builds the sample library on the first call only and hands every test the same const instance,
// so a test that must damage an image works on a copy of image() instead.
const Lib& Shapes() {
    static const Lib lib = Build(vdr::builder::samples::Shapes());
    return lib;
}

// The host records of the "shapes" library, written as a C++ programmer would.
namespace host {
// Each record below is laid out by the C++ compiler with its normal alignment; offsetof and sizeof
// on them give the host values the builder must reproduce, so a change to a sample meta must be
// repeated here.
struct Date {
    int16_t year;
    uint8_t month, day;
};
struct DateTime {
    Date date;
    int16_t hour;
    uint8_t minute, second;
};
struct Time {
    int32_t Sec, USec;
};
// Id takes bytes 0..3 and Color byte 4, and Name fills 5..20. Score is therefore padded up to 24,
// Born sits at 32 and Addr at 36, making the record 40 bytes against a packed network size of 41.
struct Item {
    uint32_t Id;
    uint8_t Color;
    char Name[16];
    double Score;
    Date Born;
    uint32_t Addr;
};
struct Ping {
    Time Stamp;
};
struct Data {
    int16_t Num;
    Item Items[4];
    uint16_t BlobLen;
    uint8_t Blob[32];
};
// No member aligns to more than 2. Title takes 0..15, WordNum 16 and the 3 x 16 Words rows 17..64,
// and Letter is padded to the even offset 66. Words[2] therefore starts 32 bytes into Words.
struct Text {
    char16_t Title[8];
    uint8_t WordNum;
    char Words[3][16];
    char16_t Letter;
};
// All members of a union start at the union's own offset, and its size is that of its largest
// member, so a path through Body adds the chosen member's offset to Body's.
union Body {
    Ping ping;
    Data data;
    Text text;
};
// Four 16-bit words fill bytes 0..7, which puts Ver at 8 with no padding and makes the record 12
// bytes, the same as its network size.
struct Head {
    uint16_t Magic, HeadLen, BodyLen, Cmd;
    int32_t Ver;
};
struct Pkg {
    Head head;
    Body body;
    int32_t Extra;
    char16_t Tail[4];
};
// Every member starts at offset 0, which is why "Value" and "Value.Big" share an offset; the size
// is that of the int64_t.
union AnyValue {
    int32_t Fallback;
    int16_t Small;
    int64_t Big;
    int32_t Money;
};
// Hidden is not packed: it still takes host room here, though its network size is 0.
struct Values {
    int32_t Kind;
    AnyValue Value;
    int32_t Pick;
    int32_t Choice;
    uint32_t Hidden;
    float Ratio;
    DateTime When;
    // The anonymous struct is matched by its layout alone, since it has no host type name of its
    // own.
    struct {
        int16_t hour;
        uint8_t minute, second;
    } Clock;
};
}  // namespace host

TEST(BuilderLayout, MatchesTheCxxRecords) {
    const Lib& lib = Shapes();
    // Each row gives a meta, a member path in the builder's syntax (dots between members, [i] for
    // an element) and the compiler's offset. Head.Ver omits offsetof(Pkg, head) because head is
    // Pkg's first member, at 0.
    const struct {
        const char* meta;
        const char* path;
        size_t offset;
    } members[] = {
        {"Item", "Color", offsetof(host::Item, Color)},
        {"Item", "Name", offsetof(host::Item, Name)},
        {"Item", "Score", offsetof(host::Item, Score)},
        {"Item", "Born", offsetof(host::Item, Born)},
        {"Item", "Addr", offsetof(host::Item, Addr)},
        {"Data", "Items", offsetof(host::Data, Items)},
        {"Data", "Items[3].Score",
         offsetof(host::Data, Items) + 3 * sizeof(host::Item) + offsetof(host::Item, Score)},
        {"Data", "BlobLen", offsetof(host::Data, BlobLen)},
        {"Data", "Blob[31]", offsetof(host::Data, Blob) + 31},
        {"Text", "WordNum", offsetof(host::Text, WordNum)},
        {"Text", "Words[2]", offsetof(host::Text, Words) + 32},
        {"Text", "Letter", offsetof(host::Text, Letter)},
        {"Pkg", "Head.Cmd", offsetof(host::Pkg, head) + offsetof(host::Head, Cmd)},
        {"Pkg", "Head.Ver", offsetof(host::Head, Ver)},
        {"Pkg", "Body", offsetof(host::Pkg, body)},
        {"Pkg", "Body.Data.Items[1].Addr",
         offsetof(host::Pkg, body) + offsetof(host::Data, Items) + sizeof(host::Item) +
             offsetof(host::Item, Addr)},
        {"Pkg", "Body.Text.Letter", offsetof(host::Pkg, body) + offsetof(host::Text, Letter)},
        {"Pkg", "Extra", offsetof(host::Pkg, Extra)},
        {"Pkg", "Tail", offsetof(host::Pkg, Tail)},
        {"Values", "Value", offsetof(host::Values, Value)},
        {"Values", "Value.Big", offsetof(host::Values, Value)},
        {"Values", "Pick", offsetof(host::Values, Pick)},
        {"Values", "Choice", offsetof(host::Values, Choice)},
        {"Values", "Ratio", offsetof(host::Values, Ratio)},
        {"Values", "When", offsetof(host::Values, When)},
        {"Values", "Clock", offsetof(host::Values, Clock)},
    };
    // The streamed meta and path name the failing row, since the loop itself gives no per-case
    // context.
    for (const auto& m : members) {
        EXPECT_EQ(lib.HostOffset(m.meta, m.path), m.offset) << m.meta << "." << m.path;
    }
    // "Empty" has no members and a host size of 0, which no C++ struct can have, so it has no host
    // type and its size is written directly.
    const struct {
        const char* meta;
        size_t size;
    } sizes[] = {{"Time", sizeof(host::Time)},
                 {"Item", sizeof(host::Item)},
                 {"Ping", sizeof(host::Ping)},
                 {"Data", sizeof(host::Data)},
                 {"Text", sizeof(host::Text)},
                 {"Body", sizeof(host::Body)},
                 {"Head", sizeof(host::Head)},
                 {"Pkg", sizeof(host::Pkg)},
                 {"AnyValue", sizeof(host::AnyValue)},
                 {"Values", sizeof(host::Values)},
                 {"Empty", 0}};
    for (const auto& s : sizes) {
        EXPECT_EQ(lib.layout(s.meta).host_size, s.size) << s.meta;
        // The same size is read back through the runtime from the built image, so the builder's
        // bookkeeping and the meta it wrote must agree.
        EXPECT_EQ(VdrGetMetaSize(lib.meta(s.meta)), s.size) << s.meta;
    }
}

// Network layouts pack members with no alignment and give strings a length prefix, so each size
// here is a plain sum of member widths.
TEST(BuilderLayout, NetworkOffsetsOfTheLargestLayout) {
    const Lib& lib = Shapes();
    // Head: four 16-bit words and an int, no gaps.
    EXPECT_EQ(lib.layout("Head").net_size, 12u);
    EXPECT_EQ(lib.layout("Head").Field("Ver")->net_offset, 8u);
    // Item: 4 + 1 + (4 + 16) + 8 + 4 + 4.
    EXPECT_EQ(lib.layout("Item").net_size, 41u);
    // Text: wide string prefix 4 + 16 bytes; words each 2 + 16.
    EXPECT_EQ(lib.layout("Text").Field("WordNum")->net_offset, 20u);
    EXPECT_EQ(lib.layout("Text").Field("Words")->net_unit, 18u);
    // Body: its largest member (Data: 2 + 4 x 41 + 2 + 32).
    EXPECT_EQ(lib.layout("Body").net_size, 200u);
    // Prefixed: own 2-byte prefix + 4 + (1 + 8).
    EXPECT_EQ(lib.layout("Prefixed").net_size, 15u);
    // net_prefix is the 2 bytes Prefixed writes ahead of its own members, and they are counted
    // inside its net_size of 15.
    EXPECT_EQ(lib.layout("Prefixed").net_prefix, 2u);
    // A member that is not packed takes no network room.
    EXPECT_EQ(lib.layout("Values").Field("Hidden")->net_size, 0u);
}

// The format's fields read at the positions the format gives, independently of
// the layout constants.
TEST(BuilderImage, FieldsWhereTheFormatPutsThem) {
    // Raw words are read at fixed byte positions rather than through the layout constants, so a
    // wrong constant cannot hide a wrong position.
    const Lib& lib = Shapes();
    const std::vector<uint8_t>& image = lib.image();
    // PeekU32 reads a little-endian word and throws std::out_of_range when the 4 bytes would pass
    // the end of the image.
    auto u32 = [&](size_t at) { return vdr::builder::PeekU32(image, static_cast<uint32_t>(at)); };
    EXPECT_EQ(image[0], 0xD6);
    EXPECT_EQ(image[1], 0x02);
    EXPECT_EQ(image[2], 11);
    EXPECT_EQ(u32(0x004), 32u);
    // The word at 0x008 holds the whole image length, so any text or record the builder adds
    // changes it.
    EXPECT_EQ(u32(0x008), image.size());
    EXPECT_EQ(u32(0x01C), 0xFFFFFFFFu);
    EXPECT_EQ(u32(0x020), 1u);
    EXPECT_EQ(u32(0x02C), 16u);
    EXPECT_EQ(u32(0x034), 10u);
    EXPECT_EQ(u32(0x03C), 2u);
    EXPECT_EQ(u32(0x048), 3u);
    // Offsets stored in the image count from byte 0x114. This word holds the length from there to
    // the end, and every stored offset below is an image position minus 0x114.
    EXPECT_EQ(u32(0x06C), image.size() - 0x114);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[0x94])), "shapes");

    // MetaImageOffset is an absolute image position; the words after it are read at fixed
    // distances into the meta record.
    const size_t meta = lib.MetaImageOffset("Data");
    EXPECT_EQ(u32(meta + 0x10), 1u);                  // kind: struct
    // A meta is a 184-byte record followed by one 180-byte record per entry. Data has four
    // entries, giving 184 + 720 = 904.
    EXPECT_EQ(u32(meta + 0x14), 184u + 4 * 180);      // length
    EXPECT_EQ(u32(meta + 0x1C), sizeof(host::Data));  // host size
    EXPECT_EQ(u32(meta + 0x2C), 4u);                  // entry count
    EXPECT_EQ(u32(meta + 0x3C), meta - 0x114);        // own offset
    EXPECT_EQ(u32(meta + 0xA4), 184u + 4 * 180);      // length again
    // Blob is Data's fourth entry (index 3), so it starts after the meta record and three entry
    // records, at meta + 184 + 540.
    const size_t blob = meta + 184 + 3 * 180;
    EXPECT_EQ(blob, lib.EntryImageOffset("Data", "Blob"));
    EXPECT_EQ(u32(blob + 0x08), 3u);   // type code: unsigned 8-bit
    EXPECT_EQ(u32(blob + 0x24), 32u);  // count
    EXPECT_EQ(u32(blob + 0x2C), offsetof(host::Data, Blob));
    // Blob's count comes from BlobLen, so Blob's entry stores the refer's width, its host offset
    // and the position of BlobLen's entry relative to 0x114.
    EXPECT_EQ(u32(blob + 0x58), 2u);  // refer width (BlobLen)
    EXPECT_EQ(u32(blob + 0x5C), offsetof(host::Data, BlobLen));
    EXPECT_EQ(u32(blob + 0x60), lib.EntryImageOffset("Data", "BlobLen") - 0x114);
    EXPECT_EQ(u32(blob + 0xA4), 184u + 3 * 180);  // position in meta

    // A union member's entry holds its identifier, the index of the macro that named it, the
    // offset of the meta it contains and its id range.
    const size_t ping = lib.EntryImageOffset("Body", "Ping");
    EXPECT_EQ(u32(ping + 0x00), 1u);  // identifier CMD_PING
    EXPECT_EQ(u32(ping + 0x30), 2u);  // identifier macro index
    EXPECT_EQ(u32(ping + 0x78), lib.MetaImageOffset("Ping") - 0x114);
    EXPECT_EQ(u32(ping + 0x7C), 1u);  // largest id
    EXPECT_EQ(u32(ping + 0x80), 1u);  // smallest id
    const size_t fallback = lib.EntryImageOffset("AnyValue", "Fallback");
    // Fallback's largest id, 0, is below its smallest, 1, so no value falls inside its range. In
    // the lookup tests this is the member AnyValue selects when no range matches.
    EXPECT_EQ(u32(fallback + 0x7C), 0u);  // no range: 1 above 0
    EXPECT_EQ(u32(fallback + 0x80), 1u);
}

TEST(BuilderImage, IndexesAreSorted) {
    // Walks both header index tables in step. Names must rise strictly in strcmp byte order, while
    // identifiers need only never fall, since several metas may share one.
    const Lib& lib = Shapes();
    VdrMetaLibHeader header{};
    VdrReadLibHeader(lib.lib(), &header);
    std::string previous;
    // Starting at INT32_MIN lets the first identifier pass whatever its value.
    int32_t previous_id = INT32_MIN;
    for (uint32_t i = 0; i < header.meta_count; ++i) {
        const uint32_t name = vdr::builder::PeekU32(
            lib.image(), lib.TableImageOffset(vdr::layout::hdr::kNameIndex, i));
        // The name index holds a text offset rather than a string, so it is resolved through
        // VdrGetLibText before comparing.
        const std::string text = VdrGetLibText(lib.lib(), static_cast<int32_t>(name));
        // The first name has nothing to compare with. Strict less-than also fails if two metas
        // have the same name.
        if (i > 0) {
            EXPECT_LT(std::strcmp(previous.c_str(), text.c_str()), 0) << text;
        }
        previous = text;
        const auto id = static_cast<int32_t>(vdr::builder::PeekU32(
            lib.image(), lib.TableImageOffset(vdr::layout::hdr::kIdIndex, i)));
        EXPECT_LE(previous_id, id);
        previous_id = id;
    }
}

TEST(BuilderImage, MemberFlags) {
    namespace E = vdr::layout::entry;
    const Lib& lib = Shapes();
    // set lists flags that must all be on and clear lists flags that must all be off; 0 in either
    // column checks nothing.
    const struct {
        const char* meta;
        const char* entry;
        uint32_t set;
        uint32_t clear;
    } cases[] = {
        {"Item", "Id", E::kFlagHasId | E::kFlagFixedStorage, E::kFlagIsRefer},
        {"Item", "Name", 0, E::kFlagFixedStorage | E::kFlagHasId},
        {"Data", "Num", E::kFlagIsRefer | E::kFlagFixedStorage, 0},
        {"Data", "Items", 0, E::kFlagFixedStorage},  // counted by a refer
        {"Ping", "Stamp", E::kFlagFixedStorage, 0},  // a struct of numbers
        {"Pkg", "Head", E::kFlagFixedStorage, 0},
        {"Pkg", "Body", 0, E::kFlagFixedStorage},  // a union
        {"Values", "Hidden", E::kFlagNotPacked, 0},
        {"Body", "Text", E::kFlagHasId, 0},
        {"AnyValue", "Small", E::kFlagHasId, 0},
        {"AnyValue", "Fallback", 0, E::kFlagHasId},
    };
    for (const auto& c : cases) {
        VdrEntryFields e{};
        VdrReadEntryFields(VdrGetEntryByName(lib.meta(c.meta), c.entry), &e);
        // Masking with set and comparing the result to set fails if any single listed flag is
        // missing, not only when all of them are.
        EXPECT_EQ(e.flags & c.set, c.set) << c.meta << "." << c.entry;
        EXPECT_EQ(e.flags & c.clear, 0u) << c.meta << "." << c.entry;
    }
}

TEST(BuilderImage, PointerMembersTakeFourBytes) {
    // A table built on the spot: A is a 1-byte tinyint, followed by a pointer P to a struct of
    // int64 and a pointer Q to an int.
    LibTable table;
    table.name = "pointers";
    table.metas = {Meta::Struct("Target").Entries({Entry("V", "int64")}),
                  Meta::Struct("S").Entries({Entry("A", "tinyint"), Entry("P", "Target").Pointer(),
                                             Entry("Q", "int").Pointer()})};
    const Lib lib = Build(table);
    // A pointer takes 4 host bytes aligned to 4 whatever it points to. P therefore starts at 4
    // after 3 padding bytes and Q at 8, and S is 12 bytes regardless of the pointer width of the
    // machine running this.
    EXPECT_EQ(lib.layout("S").Field("P")->host_offset, 4u);
    EXPECT_EQ(lib.layout("S").Field("P")->host_unit, 4u);
    EXPECT_EQ(lib.layout("S").host_size, 12u);
    VdrEntryFields e{};
    VdrReadEntryFields(VdrGetEntryByName(lib.meta("S"), "P"), &e);
    EXPECT_NE(e.flags & vdr::layout::entry::kFlagPointer, 0u);
}

TEST(BuilderImage, VersionsAndDefaults) {
    // Each of Pkg's entries records the library version in which it appeared.
    const Lib& lib = Shapes();
    const VdrMeta* pkg = lib.meta("Pkg");
    const struct {
        const char* entry;
        int32_t version;
    } cases[] = {{"Head", 1}, {"Body", 1}, {"Extra", 2}, {"Tail", 3}};
    for (const auto& c : cases) {
        VdrEntryFields e{};
        VdrReadEntryFields(VdrGetEntryByName(pkg, c.entry), &e);
        EXPECT_EQ(e.version, c.version) << c.entry;
    }
    VdrEntryFields title{};
    VdrReadEntryFields(VdrGetEntryByName(lib.meta("Text"), "Title"), &title);
    // ASSERT stops here before memcmp could read 6 bytes from a default shorter than that.
    ASSERT_EQ(title.default_length, 6u);  // "hi" and a zero unit, UTF-16LE
    EXPECT_EQ(std::memcmp(VdrGetLibText(lib.lib(), title.default_offset), "h\0i\0\0\0", 6), 0);
    VdrEntryFields name{};
    VdrReadEntryFields(VdrGetEntryByName(lib.meta("Item"), "Name"), &name);
    EXPECT_EQ(name.default_length, 5u);
    EXPECT_STREQ(VdrGetLibText(lib.lib(), name.default_offset), "none");
    VdrEntryFields score{};
    VdrReadEntryFields(VdrGetEntryByName(lib.meta("Item"), "Score"), &score);
    double value = 0;
    // A double default is stored as its 8 raw bytes in the text area, and memcpy reads them
    // without assuming the text offset is aligned.
    std::memcpy(&value, VdrGetLibText(lib.lib(), score.default_offset), 8);
    EXPECT_EQ(value, 1.5);
}

// The tool that makes images writes a text where it is used, even when an earlier use
// wrote the same bytes: images made here have the sizes of the shipped ones.
TEST(BuilderImage, EveryUseWritesItsOwnText) {
    // Nearly every text here is "same", so a builder that pooled equal texts would write fewer
    // bytes and hand out shared addresses.
    LibTable table;
    table.name = "texts";
    table.macros = {{"SAME", 1, "same"}, {"OTHER", 2, "same"}};
    table.metas = {
        Meta::Struct("A").Desc("same").Entries({Entry("same", "int").Desc("same").Default("1")}),
        Meta::Struct("B").Entries({Entry("same", "int").Desc("same").Default("1"),
                                   Entry("N", "string").Size(8).Default("same")}),
    };
    const Lib lib = Build(table);
    VdrMetaLibHeader header{};
    VdrReadLibHeader(lib.lib(), &header);
    // Texts: "SAME" "same" "OTHER" "same" "A" "same" "same" "same" 1 "B" "same" "same" 1 "N"
    // "same", each with its NUL, the defaults as their 4 bytes and "same" with its NUL.
    const uint32_t texts = 5 + 5 + 6 + 5 + 2 + 5 + 5 + 5 + 4 + 2 + 5 + 5 + 4 + 2 + 5;
    // The sum is 65 bytes: each NUL-terminated text at its full length plus two 4-byte int
    // defaults, with nothing shared.
    EXPECT_EQ(header.data_end - header.text_area, texts);
    // The image ends at data_end plus 0x114, so nothing follows the text area here.
    EXPECT_EQ(header.size, header.data_end + 0x114);

    std::set<const char*> texts_seen;
    size_t uses = 0;
    // Each use records its text's address. A set of distinct addresses as large as the use count
    // shows that no two uses point at the same bytes.
    auto use = [&](const char* text) {
        ++uses;
        texts_seen.insert(text);
    };
    for (int32_t i = 0; i < VdrGetMacroCount(lib.lib()); ++i) {
        use(VdrGetMacroName(lib.lib(), VdrGetMacroByIndex(lib.lib(), i)));
        use(VdrGetMacroDesc(lib.lib(), VdrGetMacroByIndex(lib.lib(), i)));
    }
    for (const char* name : {"A", "B"}) {
        const VdrMeta* meta = lib.meta(name);
        use(VdrGetMetaName(meta));
        // Only A was given a description, so B's is not counted.
        if (std::string(name) == "A") use(VdrGetMetaDesc(meta));
        for (int32_t i = 0; i < VdrGetMetaEntryCount(meta); ++i) {
            const VdrMetaEntry* entry = VdrGetEntryByIndex(meta, i);
            use(VdrGetEntryName(entry));
            // Only descriptions set to "same" are counted, which leaves out N, since it has none.
            if (std::string(VdrGetEntryDesc(entry)) == "same") use(VdrGetEntryDesc(entry));
            VdrEntryFields e{};
            VdrReadEntryFields(entry, &e);
            use(VdrGetLibText(lib.lib(), e.default_offset));
        }
    }
    // The count is 4 macro texts, plus 5 for A (name, description, entry name, entry description,
    // default), plus 1 for B's name, 3 for its "same" entry and 2 for N, giving 15.
    EXPECT_EQ(uses, 15u);
    EXPECT_EQ(texts_seen.size(), uses);  // no two uses share a text
    // The validator, with checksum checking on, accepts the image, so writing one text per use
    // still gives a well-formed library.
    EXPECT_EQ(VdrValidateMetaLib(lib.image().data(), static_cast<uint32_t>(lib.image().size()),
                                 kVdrValidateChecksum, nullptr),
              0);
}

TEST(BuilderImage, DeepNestingBuilds) {
    // From Level0, a path of 32 Next hops followed by Leaf resolves to host offset 0, and Level0
    // is 4 bytes, so each level holds the next with nothing beside it.
    const Lib lib = Build(vdr::builder::samples::DeepNesting(33));
    EXPECT_EQ(lib.layout("Level0").host_size, 4u);
    std::string path = "Next";
    for (int i = 1; i < 32; ++i) path += ".Next";
    EXPECT_EQ(lib.HostOffset("Level0", path + ".Leaf"), 0u);
}

// One refused table: name becomes the test's suffix, and change spoils the base table in one way.
struct BadTable {
    const char* name;
    std::function<void(LibTable&)> change;
};

// Lets gtest print the case by its name; otherwise the parameter would be printed as the raw bytes
// of the std::function.
void PrintTo(const BadTable& bad, std::ostream* os) {
    *os << bad.name;
}

class BuilderRefuses : public ::testing::TestWithParam<BadTable> {};

TEST_P(BuilderRefuses, TheTable) {
    // The base table is library "bad" with macro N set to 4 and a struct A holding one int X. Each
    // case adds one fault, and Build must throw std::invalid_argument.
    LibTable table;
    table.name = "bad";
    table.macros = {{"N", 4, ""}};
    table.metas = {Meta::Struct("A").Entries({Entry("X", "int")})};
    GetParam().change(table);
    EXPECT_THROW(Build(table), std::invalid_argument);
}

// Each case breaks one rule: an unknown type name, a count that names no macro or is below zero, a
// zero count with no refer, a refer to a missing or non-integer member, or a string with no size.
// Others are a union with no select, a select on a struct, duplicate names, nesting cycles, bad
// size-info or version settings, defaults that do not fit or parse, unknown groups or group
// macros, duplicate meta ids, an empty id range, or a 128-character library name.
const BadTable kBadTables[] = {
    {"unknown_type", [](LibTable& s) { s.metas[0].Add(Entry("Y", "integer")); }},
    {"type_struct_by_name", [](LibTable& s) { s.metas[0].Add(Entry("Y", "struct")); }},
    {"unknown_macro", [](LibTable& s) { s.metas[0].Add(Entry("Y", "int").Count("M")); }},
    {"negative_count", [](LibTable& s) { s.metas[0].Add(Entry("Y", "int").Count(-1)); }},
    {"unbounded_without_refer", [](LibTable& s) { s.metas[0].Add(Entry("Y", "int").Count(0)); }},
    {"refer_to_nothing",
     [](LibTable& s) { s.metas[0].Add(Entry("Y", "int").Count("N").Refer("Z")); }},
    {"refer_to_string",
     [](LibTable& s) {
         // S is a string, so Y's refer names an existing member that cannot hold a count.
         s.metas[0].Add(Entry("S", "string").Size(4));
         s.metas[0].Add(Entry("Y", "int").Count("N").Refer("S"));
     }},
    {"string_without_size", [](LibTable& s) { s.metas[0].Add(Entry("Y", "string")); }},
    {"union_without_select",
     [](LibTable& s) {
         // U itself is well formed; the fault is that Y holds it without a Select naming the
         // member that picks the union case.
         s.metas.push_back(Meta::Union("U").Entries({Entry("P", "int").Id(1)}));
         s.metas[0].Add(Entry("Y", "U"));
     }},
    {"select_on_a_struct",
     [](LibTable& s) {
         // Select on an entry whose type is a struct is refused.
         s.metas.push_back(Meta::Struct("B").Entries({Entry("P", "int")}));
         s.metas[0].Add(Entry("Y", "B").Select("X"));
     }},
    {"duplicate_meta", [](LibTable& s) { s.metas.push_back(Meta::Struct("A")); }},
    {"duplicate_member", [](LibTable& s) { s.metas[0].Add(Entry("X", "int")); }},
    {"self_nesting", [](LibTable& s) { s.metas[0].Add(Entry("Me", "A")); }},
    {"mutual_nesting",
     [](LibTable& s) {
         // B holds an A, and A then gains a B, a cycle that can never reach a finite size.
         s.metas.push_back(Meta::Struct("B").Entries({Entry("a", "A")}));
         s.metas[0].Add(Entry("b", "B"));
     }},
    {"sizeinfo_not_integer",
     [](LibTable& s) {
         // F and S are extra members of A. B's size info names F2, a float, where an integer
         // member is needed.
         s.metas[0].Add(Entry("F", "float"));
         s.metas[0].Add(Entry("S", "string").Size(4));
         s.metas.push_back(Meta::Struct("B").SizeInfo("F2").Entries({Entry("F2", "float")}));
     }},
    {"sizeinfo_type_too_wide", [](LibTable& s) { s.metas[0].SizeInfo("bigint"); }},
    {"version_indicator_missing", [](LibTable& s) { s.metas[0].VersionIndicator("Nope"); }},
    {"base_above_current", [](LibTable& s) { s.metas[0].Version(3, 2); }},
    {"default_too_long",
     [](LibTable& s) { s.metas[0].Add(Entry("S", "string").Size(2).Default("abc")); }},
    {"bad_default_number", [](LibTable& s) { s.metas[0].Add(Entry("Y", "int").Default("twelve")); }},
    {"unknown_group", [](LibTable& s) { s.metas[0].Add(Entry("Y", "int").BindMacrosGroup("G")); }},
    {"group_with_unknown_macro",
     [](LibTable& s) {
         // Group G lists N, which exists, and NOPE, which does not; one unknown macro is enough
         // for refusal.
         s.groups.push_back({"G", {"N", "NOPE"}});
     }},
    {"duplicate_meta_id",
     [](LibTable& s) {
         // Both metas get identifier 3, and identifiers other than the shared -1 must be unique
         // among metas.
         s.metas[0].Id(3);
         s.metas.push_back(Meta::Struct("B").Id(3));
     }},
    {"empty_id_range",
     [](LibTable& s) {
         // An id range whose low end, 5, is above its high end, 4, holds no value.
         s.metas.push_back(Meta::Union("U").Entries({Entry("P", "int").IdRange("5", "4")}));
     }},
    {"long_library_name", [](LibTable& s) { s.name = std::string(128, 'n'); }},
};

INSTANTIATE_TEST_SUITE_P(Tables, BuilderRefuses, ::testing::ValuesIn(kBadTables),
                         [](const ::testing::TestParamInfo<BadTable>& info) {
                             // gtest accepts only letters, digits and underscores in test names,
                             // and every case name here keeps to them.
                             return std::string(info.param.name);
                         });

TEST(BuilderHelpers, ToGbk) {
    // ASCII passes through unchanged and each of the two Chinese characters becomes two bytes. A
    // character GBK cannot encode throws.
    EXPECT_EQ(vdr::builder::ToGbk("abc"), "abc");
    EXPECT_EQ(vdr::builder::ToGbk("类型"), "\xC0\xE0\xD0\xCD");
    EXPECT_THROW(vdr::builder::ToGbk("\xF0\x9F\x98\x80"), std::invalid_argument);  // an emoji
}

TEST(BuilderHelpers, ToCArray) {
    // Three bytes become a 4-byte-aligned array written in decimal, so 0xD6 prints as 214, with a
    // separate size constant named after the array.
    const std::string source = vdr::builder::ToCArray({0x00, 0xD6, 0x02}, "kImage");
    EXPECT_NE(source.find("alignas(4) extern const unsigned char kImage[] = {"), std::string::npos);
    EXPECT_NE(source.find(" 0, 214, 2,"), std::string::npos);
    EXPECT_NE(source.find("extern const unsigned int kImage_size = 3;"), std::string::npos);
}

TEST(BuilderHelpers, PokeRefusesOutsideTheImage) {
    std::vector<uint8_t> image(8);
    // In an 8-byte image, a word at 5 needs bytes 5..8 and a word at 6 needs bytes 6..9, both past
    // the end; 4..7 is the last word that fits.
    EXPECT_THROW(vdr::builder::PokeU32(image, 5, 1), std::out_of_range);
    EXPECT_THROW(vdr::builder::PeekU32(image, 6), std::out_of_range);
    EXPECT_NO_THROW(vdr::builder::PokeU32(image, 4, 1));
}

}  // namespace
