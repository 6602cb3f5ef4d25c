// Accessors over metas, entries, macros and macro groups, and their answers to
// null arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/builder/samples.h"
#include "vdr/image_layout.h"
#include "vdr/metalib.h"
#include "vdr/types.h"

namespace {

using vdr::builder::Lib;
namespace L = vdr::layout;

// Builds the sample library once, on first use, as a function-local static, and shares it among
// all tests. The returned reference keeps the lib, meta and entry pointers handed out by its
// accessors valid for the whole run.
const Lib& Shapes() {
    static const Lib lib = vdr::builder::Build(vdr::builder::samples::Shapes());
    return lib;
}

// Looks up a meta by name and then an entry within it. On a miss, EXPECT_NE records a nonfatal
// failure naming "meta.entry" but still returns null, so the caller's later checks compare against
// null instead of stopping the test.
const VdrMetaEntry* EntryOf(const char* meta, const char* entry) {
    const VdrMetaEntry* found = VdrGetEntryByName(Shapes().meta(meta), entry);
    EXPECT_NE(found, nullptr) << meta << "." << entry;
    return found;
}

// Pkg is the sample's packaged meta. The assertions pin its versions, kind, entry count and
// description against values fixed in the samples. Its size and place are pinned against the
// builder's own layout, so both sides must change together.
TEST(MetaAccessors, Fields) {
    const VdrMeta* pkg = Shapes().meta("Pkg");
    EXPECT_EQ(VdrGetMetaBaseVersion(pkg), 1);
    EXPECT_EQ(VdrGetMetaCurrentVersion(pkg), 3);
    EXPECT_EQ(VdrGetMetaKind(pkg), 1);
    EXPECT_EQ(VdrGetMetaEntryCount(pkg), 4);
    EXPECT_STREQ(VdrGetMetaDesc(pkg), "a package");
    EXPECT_EQ(VdrGetMetaSize(pkg), Shapes().layout("Pkg").host_size);
    // The meta's offset counts from the end of the library header, so adding kHeaderSize gives its
    // offset within the whole image. For example, an offset of 0 lands at kHeaderSize.
    EXPECT_EQ(VdrGetMetaOffset(pkg) + L::kHeaderSize, Shapes().layout("Pkg").image_offset);
    EXPECT_EQ(VdrGetLibOfMeta(pkg), Shapes().lib());
    EXPECT_EQ(VdrGetMetaFlag20(pkg), 0u);
    // Pkg reports -1 as its largest id, while AnyValue below reports 40. The two cases cover both
    // answers of this accessor.
    EXPECT_EQ(VdrGetMetaLargestId(pkg), -1);

    const VdrMeta* any = Shapes().meta("AnyValue");
    EXPECT_EQ(VdrGetMetaKind(any), 0);
    EXPECT_EQ(VdrGetMetaLargestId(any), 40);
    EXPECT_STREQ(VdrGetMetaDesc(any), "");
    // Empty has no entries, so index 0 is already out of range and must give null rather than
    // reading past the meta.
    EXPECT_EQ(VdrGetMetaEntryCount(Shapes().meta("Empty")), 0);
    EXPECT_EQ(VdrGetEntryByIndex(Shapes().meta("Empty"), 0), nullptr);
}

// A declared size of 64 must replace the host size computed from the single int entry.
// VdrGetMetaFlag20 keeps only the 0x20 bit of the flags: 0x25 & 0x20 = 0x20.
TEST(MetaAccessors, DeclaredSizeWinsOverHostSize) {
    vdr::builder::LibTable table;
    table.name = "declared";
    table.metas = {vdr::builder::Meta::Struct("S").DeclaredSize(64).Flags(0x25).Entries(
        {vdr::builder::Entry("A", "int")})};
    const Lib lib = vdr::builder::Build(table);
    EXPECT_EQ(VdrGetMetaSize(lib.meta("S")), 64u);
    EXPECT_EQ(VdrGetMetaFlag20(lib.meta("S")), 0x20u);
}

// Each row gives the expected type code, element count and unit size of one entry. A unit of 0
// marks struct and union entries, whose unit is taken from the builder's layout instead of a fixed
// number.
TEST(EntryAccessors, TypesCountsAndSizes) {
    const struct {
        const char* meta;
        const char* entry;
        int32_t type_code;
        int32_t count;
        uint32_t unit;
    } cases[] = {
        {"Item", "Id", kVdrTypeUInt32, 1, 4},       {"Item", "Color", kVdrTypeUInt8, 1, 1},
        {"Item", "Name", kVdrTypeString, 1, 16},    {"Item", "Score", kVdrTypeDouble, 1, 8},
        {"Item", "Born", kVdrTypeDate, 1, 4},       {"Item", "Addr", kVdrTypeIp, 1, 4},
        {"Time", "Sec", kVdrTypeLong, 1, 4},        {"Data", "Items", kVdrTypeStruct, 4, 0},
        {"Data", "Blob", kVdrTypeUInt8, 32, 1},     {"Text", "Title", kVdrTypeWString, 1, 16},
        {"Text", "Words", kVdrTypeString, 3, 16},   {"Text", "Letter", kVdrTypeWChar, 1, 2},
        {"Pkg", "Body", kVdrTypeUnion, 1, 0},       {"AnyValue", "Big", kVdrTypeInt64, 1, 8},
        {"AnyValue", "Money", kVdrTypeMoney, 1, 4}, {"Values", "When", kVdrTypeDateTime, 1, 8},
        {"Values", "Clock", kVdrTypeTime, 1, 4},    {"Values", "Ratio", kVdrTypeFloat, 1, 4},
        {"abc", "Z", kVdrTypeInt8, 1, 1},
    };
    // SCOPED_TRACE tags every failure in the loop with "meta.entry", so a failing row can be told
    // apart from the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.meta) + "." + c.entry);
        const VdrMetaEntry* entry = EntryOf(c.meta, c.entry);
        EXPECT_EQ(VdrGetEntryTypeCode(entry), c.type_code);
        EXPECT_EQ(VdrGetEntryCount(entry), c.count);
        // For Data.Items and Pkg.Body the expected unit comes from the layout's host_unit. The
        // accessor must therefore agree with the builder's size for the nested meta.
        const uint32_t unit =
            c.unit != 0 ? c.unit : Shapes().layout(c.meta).Field(c.entry)->host_unit;
        EXPECT_EQ(VdrGetEntryUnitSize(entry), unit);
    }
}

// An entry with no description or label gives "". An entry with no extra text gives nullptr
// instead, which differs from the "" returned for null arguments further down.
TEST(EntryAccessors, Texts) {
    EXPECT_STREQ(VdrGetEntryName(EntryOf("Item", "Addr")), "Addr");
    EXPECT_STREQ(VdrGetEntryDesc(EntryOf("Item", "Addr")), "where it lives");
    EXPECT_STREQ(VdrGetEntryDesc(EntryOf("Item", "Id")), "");
    EXPECT_STREQ(VdrGetEntryLabel(EntryOf("Text", "Title")), "title text");
    EXPECT_STREQ(VdrGetEntryLabel(EntryOf("Text", "Letter")), "");
    EXPECT_STREQ(VdrGetEntryExtraText(Shapes().lib(), EntryOf("Text", "Title")), "shown first");
    EXPECT_EQ(VdrGetEntryExtraText(Shapes().lib(), EntryOf("Text", "Letter")), nullptr);
}

// Entries without an id report -1. Body.Data's id 2 comes from the macro CMD_DATA, which is why
// its id macro name is "CMD_DATA". Item.Id's literal id 7 has no macro, so its name is "".
TEST(EntryAccessors, Identifiers) {
    EXPECT_EQ(VdrGetEntryId(EntryOf("Item", "Id")), 7);
    EXPECT_EQ(VdrGetEntryId(EntryOf("Item", "Name")), -1);
    EXPECT_EQ(VdrGetEntryId(EntryOf("Body", "Data")), 2);
    EXPECT_EQ(VdrGetEntryId(EntryOf("AnyValue", "Big")), 20);
    EXPECT_EQ(VdrGetEntryId(EntryOf("AnyValue", "Fallback")), -1);
    EXPECT_STREQ(VdrGetEntryIdMacroName(Shapes().lib(), EntryOf("Body", "Data")), "CMD_DATA");
    EXPECT_STREQ(VdrGetEntryIdMacroName(Shapes().lib(), EntryOf("Item", "Id")), "");
}

// Struct and union entries resolve to their meta, while a plain scalar such as Data.Num resolves
// to null.
TEST(EntryAccessors, NestedReferSelectorAndGroup) {
    const VdrMetaLib* lib = Shapes().lib();
    EXPECT_EQ(VdrGetEntryMeta(lib, EntryOf("Pkg", "Head")), Shapes().meta("Head"));
    EXPECT_EQ(VdrGetEntryMeta(lib, EntryOf("Pkg", "Body")), Shapes().meta("Body"));
    EXPECT_EQ(VdrGetEntryMeta(lib, EntryOf("Data", "Items")), Shapes().meta("Item"));
    EXPECT_EQ(VdrGetEntryMeta(lib, EntryOf("Data", "Num")), nullptr);

    // An array names its refer, and only an array does (the refer links back but
    // has no refer width of its own).
    EXPECT_EQ(VdrGetEntryRefer(EntryOf("Data", "Items")), EntryOf("Data", "Num"));
    // Both array kinds are covered: a struct array (Items), a byte array (Blob) and a string array
    // (Words) each point at their own count entry.
    EXPECT_EQ(VdrGetEntryRefer(EntryOf("Data", "Blob")), EntryOf("Data", "BlobLen"));
    EXPECT_EQ(VdrGetEntryRefer(EntryOf("Text", "Words")), EntryOf("Text", "WordNum"));
    EXPECT_EQ(VdrGetEntryRefer(EntryOf("Data", "Num")), nullptr);
    // Zero-initialised so that any field the reader leaves unset compares as 0. linked_entry is an
    // entry index, which VdrGetEntryAt turns back into the array entry that the refer serves.
    VdrEntryFields num{};
    ASSERT_EQ(VdrReadEntryFields(EntryOf("Data", "Num"), &num), 0);
    EXPECT_EQ(VdrGetEntryAt(lib, num.linked_entry), EntryOf("Data", "Items"));
    EXPECT_NE(num.flags & L::entry::kFlagIsRefer, 0u);

    // The selector of Pkg.Body lives in another meta (Head.Cmd).
    EXPECT_EQ(VdrGetEntrySelector(EntryOf("Pkg", "Body")), EntryOf("Head", "Cmd"));
    // Here the selector sits in the same meta, Values.Kind, unlike Pkg.Body, whose selector sits
    // in Head.
    EXPECT_EQ(VdrGetEntrySelector(EntryOf("Values", "Value")), EntryOf("Values", "Kind"));
    EXPECT_EQ(VdrGetEntrySelector(EntryOf("Pkg", "Head")), nullptr);

    // Item.Color is tied to the "Color" macro group, and an entry without a group gives null.
    const VdrMacroGroup* colors = VdrGetEntryMacroGroup(EntryOf("Item", "Color"));
    ASSERT_NE(colors, nullptr);
    EXPECT_STREQ(VdrGetMacroGroupName(colors), "Color");
    EXPECT_EQ(VdrGetEntryMacroGroup(EntryOf("Item", "Id")), nullptr);
}

// Reads the raw size, version and selector fields, which are otherwise reachable only through
// VdrReadMetaFields and VdrReadEntryFields.
TEST(EntryAccessors, RawFieldsOfSizeAndVersionFields) {
    const Lib& lib = Shapes();
    VdrMetaFields head{};
    ASSERT_EQ(VdrReadMetaFields(lib.meta("Head"), &head), 0);
    EXPECT_EQ(head.size_width, 2u);  // HeadLen, a member
    // A size_form of -1 goes with a size taken from a member; Prefixed below instead carries the
    // type index of its prefix type.
    EXPECT_EQ(head.size_form, -1);
    EXPECT_EQ(head.size_net_offset, 2u);
    EXPECT_EQ(head.size_host_offset, 2u);

    VdrMetaFields pkg{};
    ASSERT_EQ(VdrReadMetaFields(lib.meta("Pkg"), &pkg), 0);
    EXPECT_EQ(pkg.version_width, 4u);  // Head.Ver
    EXPECT_EQ(pkg.version_host_offset, lib.HostOffset("Pkg", "Head.Ver"));
    // The version field is found at net offset 8 and at the host offset the layout gives for the
    // path "Head.Ver". The two offsets are checked apart because net and host placement can
    // differ.
    EXPECT_EQ(pkg.version_net_offset, 8u);
    EXPECT_EQ(pkg.lowest_cut_version, 1);

    VdrMetaFields prefixed{};
    ASSERT_EQ(VdrReadMetaFields(lib.meta("Prefixed"), &prefixed), 0);
    EXPECT_EQ(prefixed.size_width, 2u);
    EXPECT_EQ(prefixed.size_form, VdrGetTypeIndexByName("smalluint"));

    VdrEntryFields body{};
    ASSERT_EQ(VdrReadEntryFields(EntryOf("Pkg", "Body"), &body), 0);
    EXPECT_EQ(body.size_width, 2u);  // Head.BodyLen, ahead of the body
    EXPECT_EQ(body.size_form, -1);
    EXPECT_EQ(body.size_net_offset, 4u);
    EXPECT_EQ(body.selector_width, 2u);
    EXPECT_EQ(body.selector_host_offset, lib.HostOffset("Pkg", "Head.Cmd"));

    VdrEntryFields name{};
    ASSERT_EQ(VdrReadEntryFields(EntryOf("Item", "Name"), &name), 0);
    EXPECT_EQ(name.size_width, 4u);  // strings default to an "int" prefix
    // The expected 6 is asserted as a bare number, unlike Prefixed, which asks
    // VdrGetTypeIndexByName for its index.
    EXPECT_EQ(name.size_form, 6);
    EXPECT_EQ(name.declared_size, 16u);

    VdrEntryFields extra{};
    ASSERT_EQ(VdrReadEntryFields(EntryOf("Pkg", "Extra"), &extra), 0);
    EXPECT_EQ(extra.version, 2);
    // ASSERT rather than EXPECT, since the memcpy below reads exactly 4 bytes of the default
    // value. memcpy also avoids an unaligned int read from the text area.
    ASSERT_EQ(extra.default_length, 4u);
    int32_t value = 0;
    std::memcpy(&value, VdrGetLibText(lib.lib(), extra.default_offset), 4);
    EXPECT_EQ(value, 7);
}

// The macro table holds 10 entries, so 10 and -1 are both out of range and give null.
TEST(MacroAccessors, TableAndLookups) {
    const VdrMetaLib* lib = Shapes().lib();
    ASSERT_EQ(VdrGetMacroCount(lib), 10);
    const VdrMacro* first = VdrGetMacroByIndex(lib, 0);
    EXPECT_STREQ(VdrGetMacroName(lib, first), "MAX_ITEMS");
    EXPECT_STREQ(VdrGetMacroDesc(lib, first), "most items in a data body");
    // The one-argument form returns the value itself. The two-argument form below returns a status
    // of 0 and writes the value, here -7 for index 9 (LOOSE), through the pointer.
    EXPECT_EQ(VdrGetMacroValue(first), 4);
    int32_t value = 0;
    EXPECT_EQ(VdrGetMacroValue(&value, VdrGetMacroByIndex(lib, 9)), 0);
    EXPECT_EQ(value, -7);
    EXPECT_STREQ(VdrGetMacroDesc(lib, VdrGetMacroByIndex(lib, 1)), "");
    EXPECT_EQ(VdrGetMacroByIndex(lib, 10), nullptr);
    EXPECT_EQ(VdrGetMacroByIndex(lib, -1), nullptr);

    // Name lookup is case-sensitive: "CMD_TEXT" is found at index 4, while "cmd_text" gives -1.
    EXPECT_EQ(VdrFindMacroIndex(lib, "CMD_TEXT"), 4);
    EXPECT_EQ(VdrFindMacroIndex(lib, "cmd_text"), -1);
    EXPECT_EQ(VdrGetMacroValueByName(&value, lib, "MAGIC"), 0);
    EXPECT_EQ(value, 0x5A5A);
    EXPECT_EQ(VdrGetMacroValueByName(&value, lib, "NOPE"), kVdrErrNoSuchMacro);
    // A null output pointer gives kVdrErrBadArgument, while a name that is not found gives
    // kVdrErrNoSuchMacro.
    EXPECT_EQ(VdrGetMacroValueByName(nullptr, lib, "MAGIC"), kVdrErrBadArgument);
}

// Value text may be a number or a macro name. Numbers give index -1: "0x10" is 16, "010" is octal
// 8, and "4294967295" wraps to -1 as int32. A macro name gives its value and table index, for
// example CMD_DATA is value 2 at index 3.
TEST(MacroAccessors, ResolveValueText) {
    const struct {
        const char* text;
        int rc;
        int32_t value;
        int32_t index;
    } cases[] = {
        {"0x10", 0, 16, -1},
        {"010", 0, 8, -1},
        {"-5", 0, -5, -1},
        {"+12", 0, 12, -1},
        {"0", 0, 0, -1},
        {"0XfF", 0, 255, -1},
        {"4294967295", 0, -1, -1},
        {"-0x10", 0, -16, -1},
        {"CMD_DATA", 0, 2, 3},
        {"LOOSE", 0, -7, 9},
        {"UNKNOWN", kVdrErrNoSuchMacro, 0, 0},
        {"cmd_data", kVdrErrNoSuchMacro, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t value = 0;
        int32_t index = 0;
        EXPECT_EQ(VdrResolveValueText(&value, &index, Shapes().lib(), c.text), c.rc);
        // On failure only the return code is checked, so the resolver is free to leave value and
        // index as it likes.
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(index, c.index);
        }
    }
    int32_t value = 0;
    int32_t index = 0;
    // Both a null text and a null value pointer are rejected with kVdrErrBadArgument before any
    // parsing.
    EXPECT_EQ(VdrResolveValueText(&value, &index, Shapes().lib(), nullptr), kVdrErrBadArgument);
    EXPECT_EQ(VdrResolveValueText(nullptr, &index, Shapes().lib(), "1"), kVdrErrBadArgument);
}

// Group 1 is "Cmd" with 3 members, listed by rising value rather than by table position. Group
// index 2 gives null because the library holds two groups (see group_count below).
TEST(MacroGroups, MembersInValueOrderAndBinarySearches) {
    const VdrMetaLib* lib = Shapes().lib();
    const VdrMacroGroup* cmd = VdrGetMacroGroupByIndex(lib, 1);
    ASSERT_NE(cmd, nullptr);
    EXPECT_STREQ(VdrGetMacroGroupName(cmd), "Cmd");
    ASSERT_EQ(VdrGetMacroGroupCount(cmd), 3);
    const char* in_value_order[] = {"CMD_PING", "CMD_DATA", "CMD_TEXT"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(VdrGetMacroName(lib, VdrGetMacroGroupMember(lib, cmd, i)), in_value_order[i]);
    }
    EXPECT_EQ(VdrGetMacroGroupMember(lib, cmd, 3), nullptr);
    EXPECT_EQ(VdrGetMacroGroupMember(lib, cmd, -1), nullptr);
    EXPECT_EQ(VdrGetMacroGroupByIndex(lib, 2), nullptr);

    const VdrMetaEntry* color = EntryOf("Item", "Color");
    const struct {
        int32_t value;
        const char* name;
    } by_value[] = {
        {1, "COLOR_RED"}, {2, "COLOR_GREEN"}, {3, "COLOR_BLUE"}, {0, nullptr}, {4, nullptr}};
    // Lookups go through the entry's macro group. Values 1 to 3 map to the three colours, while 0
    // and 4 fall outside and give null. A hit by name must return the very same macro pointer as
    // the hit by value.
    for (const auto& c : by_value) {
        const VdrMacro* macro = VdrGetGroupMacroByValue(lib, color, c.value);
        if (c.name == nullptr) {
            EXPECT_EQ(macro, nullptr) << c.value;
        } else {
            ASSERT_NE(macro, nullptr) << c.value;
            EXPECT_STREQ(VdrGetMacroName(lib, macro), c.name);
            EXPECT_EQ(VdrGetGroupMacroByName(lib, color, c.name), macro);
        }
    }
    EXPECT_EQ(VdrGetGroupMacroByName(lib, color, "CMD_PING"), nullptr);
    // Names are matched whole and only within the group: a Cmd macro is not found through Color,
    // and neither is the prefix "COLOR".
    EXPECT_EQ(VdrGetGroupMacroByName(lib, color, "COLOR"), nullptr);
    // Item.Id has no macro group, so any value gives null.
    EXPECT_EQ(VdrGetGroupMacroByValue(lib, EntryOf("Item", "Id"), 1), nullptr);  // no group
}

// Table indexes 6 and 8 belong to Color, and 2 and 4 to Cmd. Index 0 (MAX_ITEMS) and index 9
// (LOOSE) belong to no group.
TEST(MacroGroups, GroupOfAMacro) {
    const VdrMetaLib* lib = Shapes().lib();
    const struct {
        int32_t macro;
        const char* group;
    } cases[] = {{6, "Color"}, {8, "Color"}, {2, "Cmd"}, {4, "Cmd"}, {0, nullptr}, {9, nullptr}};
    for (const auto& c : cases) {
        const VdrMacroGroup* group = VdrGetGroupOfMacro(lib, VdrGetMacroByIndex(lib, c.macro));
        if (c.group == nullptr) {
            EXPECT_EQ(group, nullptr) << c.macro;
        } else {
            ASSERT_NE(group, nullptr) << c.macro;
            EXPECT_STREQ(VdrGetMacroGroupName(group), c.group);
        }
    }
    // A "macro" outside the macro table belongs to no group.
    const auto* outside = reinterpret_cast<const VdrMacro*>(Shapes().image().data());
    EXPECT_EQ(VdrGetGroupOfMacro(lib, outside), nullptr);
}

// The records take 3*44 = 132 bytes, and the 16 bytes after them hold the names. Word 1 of each
// record is its name's offset.
TEST(SubRecords, FoundByName) {
    // Three 44-byte records followed by their names; word 0 of each is the
    // record's own offset from the data base (here the buffer start).
    std::vector<uint8_t> area(3 * 44 + 16, 0);
    const char* names[] = {"alpha", "beta", "alpha"};
    uint32_t text = 3 * 44;
    for (uint32_t i = 0; i < 3; ++i) {
        vdr::builder::PokeU32(area, i * 44, i * 44);
        // "alpha" occupies bytes 132..137 and "beta" bytes 138..142. Record 2 reuses offset 132,
        // so it shares the first "alpha" and no third name is written.
        const uint32_t at = i == 2 ? 3 * 44 : text;
        vdr::builder::PokeU32(area, i * 44 + 4, at);
        if (i < 2) {
            std::memcpy(area.data() + text, names[i], std::strlen(names[i]) + 1);
            text += static_cast<uint32_t>(std::strlen(names[i])) + 1;
        }
    }
    // "alpha" is both record 0 and record 2, and the search must return the first match, 0. An
    // absent name, a count of 0 or a null buffer or name all give -1.
    EXPECT_EQ(VdrFindSubRecordIndex(area.data(), 3, "alpha"), 0);
    EXPECT_EQ(VdrFindSubRecordIndex(area.data(), 3, "beta"), 1);
    EXPECT_EQ(VdrFindSubRecordIndex(area.data(), 3, "gamma"), -1);
    EXPECT_EQ(VdrFindSubRecordIndex(area.data(), 0, "alpha"), -1);
    EXPECT_EQ(VdrFindSubRecordIndex(nullptr, 3, "alpha"), -1);
    EXPECT_EQ(VdrFindSubRecordIndex(area.data(), 3, nullptr), -1);
}

// Every accessor gives its documented empty result for null arguments, the ones
// that used not to check included.
TEST(NullArguments, EmptyResults) {
    const VdrMetaLib* lib = Shapes().lib();
    const VdrMetaEntry* entry = EntryOf("Pkg", "Head");
    const VdrMacro* macro = VdrGetMacroByIndex(lib, 0);

    EXPECT_STREQ(VdrGetLibName(nullptr), "");
    EXPECT_EQ(VdrGetLibVersion(nullptr), -1);
    EXPECT_EQ(VdrGetLibBuild(nullptr), -1);
    EXPECT_EQ(VdrGetLibOfMeta(nullptr), nullptr);
    EXPECT_EQ(VdrCheckLibHeader(nullptr), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetMetaByName(nullptr, "Pkg"), nullptr);
    EXPECT_EQ(VdrGetMetaByName(lib, nullptr), nullptr);
    EXPECT_EQ(VdrGetMetaById(nullptr, 1), nullptr);
    EXPECT_EQ(VdrFindMetaByName(nullptr, "Pkg"), nullptr);
    EXPECT_EQ(VdrGetMetaCount(nullptr), 0);
    EXPECT_EQ(VdrGetMetaByIndex(nullptr, 0), nullptr);

    EXPECT_STREQ(VdrGetMetaName(nullptr), "");
    EXPECT_STREQ(VdrGetMetaDesc(nullptr), "");
    EXPECT_EQ(VdrGetMetaBaseVersion(nullptr), -1);
    EXPECT_EQ(VdrGetMetaCurrentVersion(nullptr), -1);
    EXPECT_EQ(VdrGetMetaKind(nullptr), -1);
    EXPECT_EQ(VdrGetMetaEntryCount(nullptr), -1);
    EXPECT_EQ(VdrGetMetaSize(nullptr), 0u);
    EXPECT_EQ(VdrGetMetaLargestId(nullptr), -1);
    EXPECT_EQ(VdrGetMetaOffset(nullptr), 0u);
    EXPECT_EQ(VdrGetMetaFlag20(nullptr), 0u);

    EXPECT_EQ(VdrGetEntryByIndex(nullptr, 0), nullptr);
    EXPECT_EQ(VdrGetEntryId(nullptr), -1);
    EXPECT_EQ(VdrGetEntryTypeCode(nullptr), -1);
    // A null entry counts as 1 rather than 0, the same count a non-array entry reports.
    EXPECT_EQ(VdrGetEntryCount(nullptr), 1);
    EXPECT_EQ(VdrGetEntryUnitSize(nullptr), 0u);
    EXPECT_STREQ(VdrGetEntryName(nullptr), "");
    EXPECT_STREQ(VdrGetEntryDesc(nullptr), "");
    EXPECT_STREQ(VdrGetEntryLabel(nullptr), "");
    // Here null arguments give "", whereas a valid entry without extra text gave nullptr above.
    EXPECT_STREQ(VdrGetEntryExtraText(nullptr, entry), "");
    EXPECT_STREQ(VdrGetEntryExtraText(lib, nullptr), "");
    EXPECT_EQ(VdrGetEntryMeta(nullptr, entry), nullptr);
    EXPECT_EQ(VdrGetEntryMeta(lib, nullptr), nullptr);
    EXPECT_EQ(VdrGetEntryRefer(nullptr), nullptr);
    EXPECT_EQ(VdrGetEntrySelector(nullptr), nullptr);
    EXPECT_EQ(VdrGetEntryMacroGroup(nullptr), nullptr);
    EXPECT_STREQ(VdrGetEntryIdMacroName(nullptr, entry), "");
    EXPECT_STREQ(VdrGetEntryIdMacroName(lib, nullptr), "");

    EXPECT_EQ(VdrGetMacroCount(nullptr), 0);
    EXPECT_EQ(VdrGetMacroByIndex(nullptr, 0), nullptr);
    EXPECT_STREQ(VdrGetMacroName(nullptr, macro), "");
    EXPECT_STREQ(VdrGetMacroName(lib, nullptr), "");
    EXPECT_STREQ(VdrGetMacroDesc(lib, nullptr), "");
    // The static_cast selects the one-argument overload, since a bare nullptr would fit both
    // forms.
    EXPECT_EQ(VdrGetMacroValue(static_cast<const VdrMacro*>(nullptr)), -1);
    int32_t value = 0;
    EXPECT_EQ(VdrGetMacroValue(&value, nullptr), -1);
    // The two-argument form reports null arguments as -1, not kVdrErrBadArgument as
    // VdrGetMacroValueByName does.
    EXPECT_EQ(VdrGetMacroValue(nullptr, macro), -1);
    EXPECT_EQ(VdrFindMacroIndex(nullptr, "MAGIC"), -1);
    EXPECT_EQ(VdrFindMacroIndex(lib, nullptr), -1);
    EXPECT_EQ(VdrGetMacroGroupByIndex(nullptr, 0), nullptr);
    EXPECT_EQ(VdrGetMacroGroupCount(nullptr), 0);
    EXPECT_STREQ(VdrGetMacroGroupName(nullptr), "");
    EXPECT_EQ(VdrGetMacroGroupMember(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(VdrGetGroupMacroByValue(nullptr, entry, 1), nullptr);
    EXPECT_EQ(VdrGetGroupMacroByName(lib, nullptr, "X"), nullptr);
    EXPECT_EQ(VdrGetGroupOfMacro(lib, nullptr), nullptr);
    EXPECT_EQ(VdrGetGroupOfMacro(nullptr, macro), nullptr);

    EXPECT_EQ(VdrReadLibHeader(nullptr, nullptr), kVdrErrBadArgument);
    EXPECT_EQ(VdrReadMetaFields(nullptr, nullptr), kVdrErrBadArgument);
    EXPECT_EQ(VdrReadEntryFields(entry, nullptr), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetMetaAt(nullptr, 0), nullptr);
    // Negative indexes and offsets into the lib's tables give null, or "" for text.
    EXPECT_EQ(VdrGetMetaAt(lib, -1), nullptr);
    EXPECT_EQ(VdrGetEntryAt(lib, -1), nullptr);
    EXPECT_EQ(VdrGetMacroGroupAt(lib, -1), nullptr);
    EXPECT_STREQ(VdrGetLibText(nullptr, 0), "");
    EXPECT_STREQ(VdrGetLibText(lib, -1), "");
    // Both checksum functions answer 0 for a null library.
    EXPECT_EQ(VdrSetChecksum(nullptr), 0u);
    EXPECT_EQ(VdrComputeChecksum(nullptr), 0u);
}

// Decodes the library header. The expected counts match those seen above: 16 metas, 10 macros and
// 2 groups.
TEST(LibHeader, Decoded) {
    const Lib& lib = Shapes();
    VdrMetaLibHeader header{};
    ASSERT_EQ(VdrReadLibHeader(lib.lib(), &header), 0);
    EXPECT_EQ(header.magic, 0x02D6);
    EXPECT_EQ(header.build, 11);
    EXPECT_EQ(header.platform_bits, 32u);
    // The header's size covers the whole image, while data_end counts from the end of the header,
    // which matches the meta offsets checked in MetaAccessors.Fields.
    EXPECT_EQ(header.size, lib.image().size());
    EXPECT_EQ(header.meta_count, 16u);
    EXPECT_EQ(header.meta_capacity, 16u);
    EXPECT_EQ(header.macro_count, 10u);
    EXPECT_EQ(header.group_count, 2u);
    EXPECT_EQ(header.lib_version, 3u);
    EXPECT_EQ(header.macro_table, 0u);
    EXPECT_EQ(header.data_end, lib.image().size() - L::kHeaderSize);
    // The second copies of the data-end and text-area fields must equal the first copies.
    EXPECT_EQ(header.data_end2, header.data_end);
    EXPECT_EQ(header.text_area, header.text_area2);
    EXPECT_STREQ(header.name, "shapes");
    EXPECT_EQ(VdrGetLibBuild(lib.lib()), 11);
}

}  // namespace
