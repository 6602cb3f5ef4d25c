// Member paths over builder-made images: nested records, arrays, unions, members
// that cannot be passed through, paths that do not exist, and offsets back to
// paths.
#include "vdr/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/builder/samples.h"
#include "vdr/image_layout.h"
#include "vdr/types.h"

namespace {

using vdr::builder::Entry;
using vdr::builder::Lib;
using vdr::builder::LibTable;
using vdr::builder::Meta;
using vdr::builder::MetaLayout;
namespace L = vdr::layout;

// Built on first use and kept for the whole run as a function-local static, whose first-time setup
// is thread-safe by the language rules. Every test after that shares the same image and meta
// pointers.
const Lib& Shapes() {
    static const Lib lib = vdr::builder::Build(vdr::builder::samples::Shapes());
    return lib;
}

// Members with the flags that stop a path, arrays, refer counts and a record that
// has no fixed storage.
const Lib& Paths() {
    // The lambda runs only on the first call; Outer's members each serve one case of the path,
    // size and offset tests.
    static const Lib lib = [] {
        LibTable table;
        table.name = "paths";
        table.metas = {
            Meta::Struct("Inner").Entries({Entry("A", "int"), Entry("B", "smallint")}),
            Meta::Struct("Loose").Entries({Entry("S", "string").Size(8), Entry("N", "int")}),
            Meta::Struct("Outer").Entries({
                Entry("Len", "smalluint"),
                Entry("In", "Inner"),
                Entry("Ptr", "Inner").Pointer(),
                Entry("Skip", "Inner").NotPacked(),
                Entry("Arr", "int").Count(3),
                Entry("Cnt", "uint8"),
                Entry("List", "int").Count(4).Refer("Cnt"),
                Entry("Big", "int64"),
                Entry("Lo", "Loose"),
                Entry("Ins", "Inner").Count(2),
                Entry("Tail", "tinyint"),
            }),
        };
        return vdr::builder::Build(table);
    }();
    return lib;
}

// EntryImageOffset counts from the start of the image. Subtracting the header size gives the
// member's offset within the data area, which is what entry_offset reports.
uint32_t DataOffset(const Lib& lib, const char* meta, const char* entry) {
    return lib.EntryImageOffset(meta, entry) - L::kHeaderSize;
}

// ---------------------------------------------------------------------------
// Splitting

TEST(SplitPath, ComponentsAreTrimmedAndBounded) {
    // Eight bytes hold a component of up to 7 characters plus its NUL.
    char component[8];
    // Spaces around a component are trimmed, and the return value points just past the dot.
    const char* rest = VdrSplitPath(component, sizeof component, " Head .Cmd");
    EXPECT_STREQ(component, "Head");
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "Cmd");
    // The last component is still copied out, but null is returned because no text follows.
    EXPECT_EQ(VdrSplitPath(component, sizeof component, rest), nullptr);
    EXPECT_STREQ(component, "Cmd");

    EXPECT_STREQ(VdrSplitPath(component, sizeof component, "1234567.x"), "x");  // 7 fits
    EXPECT_STREQ(component, "1234567");
    // A component that does not fit gives null and leaves the buffer empty, not cut short.
    EXPECT_EQ(VdrSplitPath(component, sizeof component, "12345678.x"), nullptr);  // 8 does not
    EXPECT_STREQ(component, "");
    // An empty leading component is allowed here and yields the rest of the text.
    EXPECT_STREQ(VdrSplitPath(component, sizeof component, ".x"), "x");
    EXPECT_STREQ(component, "");
    EXPECT_EQ(VdrSplitPath(component, sizeof component, nullptr), nullptr);
    EXPECT_STREQ(component, "");
    // Zero capacity or a null buffer gives null.
    EXPECT_EQ(VdrSplitPath(component, 0, "a.b"), nullptr);
    EXPECT_EQ(VdrSplitPath(nullptr, 8, "a.b"), nullptr);
}

// ---------------------------------------------------------------------------
// Path to member

TEST(EntryByPath, NestedArraysAndUnions) {
    // Each row lists the meta searched, the path, the meta that holds the member found with that
    // member's name, and the same member spelt for the builder. The builder needs "[0]" for
    // arrays, while the paths under test never name an element.
    const struct {
        const char* meta;
        const char* path;
        const char* holder;  // meta of the member found
        const char* entry;
        const char* builder_path;  // the same member for Lib::HostOffset
    } cases[] = {
        {"Pkg", "Head", "Pkg", "Head", "Head"},
        {"Pkg", "Head.Cmd", "Head", "Cmd", "Head.Cmd"},
        {"Pkg", " Head . Ver ", "Head", "Ver", "Head.Ver"},
        {"Pkg", "Body", "Pkg", "Body", "Body"},
        {"Pkg", "Body.Ping.Stamp.USec", "Time", "USec", "Body.Ping.Stamp.USec"},
        {"Pkg", "Body.Data.Items", "Data", "Items", "Body.Data.Items"},
        {"Pkg", "Body.Data.Items.Name", "Item", "Name", "Body.Data.Items[0].Name"},
        {"Pkg", "Body.Text.Words", "Text", "Words", "Body.Text.Words"},
        {"Pkg", "Tail", "Pkg", "Tail", "Tail"},
        {"Values", "Value.Big", "AnyValue", "Big", "Value.Big"},
        {"Values", "Choice.Two", "Strict", "Two", "Choice.Two"},
        {"Outer", "Ptr", "Outer", "Ptr", "Ptr"},  // a stopping member may end a path
        {"Outer", "Skip", "Outer", "Skip", "Skip"},
        {"Outer", "Ins.B", "Inner", "B", "Ins[0].B"},
    };
    // Three lookups must agree. VdrGetEntryByPath gives the entry and its host offset;
    // VdrGetEntryInfoByPath gives the same host offset plus the member's data offset and network
    // unit size; VdrFindEntryByPath gives the same entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.meta) + " " + c.path);
        // Only Outer comes from the Paths library; every other meta comes from the sample Shapes.
        const Lib& lib = std::string(c.meta) == "Outer" ? Paths() : Shapes();
        const VdrMetaEntry* entry = nullptr;
        // Preset to 99 so an output the call never stored would fail.
        uint32_t host = 99;
        ASSERT_EQ(VdrGetEntryByPath(lib.meta(c.meta), &entry, &host, c.path), 0);
        EXPECT_EQ(entry, VdrGetEntryByName(lib.meta(c.holder), c.entry));
        EXPECT_EQ(host, lib.HostOffset(c.meta, c.builder_path));

        VdrEntryPathInfo info{};
        ASSERT_EQ(VdrGetEntryInfoByPath(lib.meta(c.meta), &info, -1, c.path), 0);
        EXPECT_EQ(info.host_offset, host);
        // entry_offset is the member's offset within the meta that holds it, not a sum along the
        // path, hence DataOffset of holder and entry.
        EXPECT_EQ(info.entry_offset, DataOffset(lib, c.holder, c.entry));
        EXPECT_EQ(info.net_unit_size, lib.layout(c.holder).Field(c.entry)->net_unit);
        EXPECT_EQ(VdrFindEntryByPath(lib.meta(c.meta), c.path), entry);
    }
}

TEST(EntryByPath, PathsThatNameNothing) {
    const struct {
        const char* meta;
        const char* path;
    } cases[] = {
        {"Pkg", "Nope"},
        {"Pkg", "Head.Nope"},
        {"Pkg", "head.Cmd"},            // names are case-sensitive
        {"Pkg", "Head.Cmd.X"},          // a number has nothing inside
        {"Pkg", "Body.Data.Items[1]"},  // no element indexes
        {"Pkg", ""},
        {"Pkg", "Head."},
        {"Pkg", ".Head"},
        {"Pkg", "Head..Cmd"},
        {"Pkg", "this"},
        {"Pkg", "this.Head"},  // "this" is only skipped where asked for
        {"Empty", "X"},
        {"Outer", "Ptr.A"},   // flag 0x04 stops a path
        {"Outer", "Skip.A"},  // flag 0x02 too
        {"Outer", "Arr.X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.meta) + " '" + c.path + "'");
        const Lib& lib = std::string(c.meta) == "Outer" ? Paths() : Shapes();
        // Preset to a non-null pointer (the Lib's address, never dereferenced) and host to 99, so
        // the test sees that a failed lookup clears both outputs.
        const VdrMetaEntry* entry = reinterpret_cast<const VdrMetaEntry*>(&lib);
        uint32_t host = 99;
        EXPECT_EQ(VdrGetEntryByPath(lib.meta(c.meta), &entry, &host, c.path), kVdrErrBadPath);
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(host, 0u);
    }
    // A component longer than 127 characters is not found.
    const std::string longer = "Head." + std::string(128, 'C');
    const VdrMetaEntry* entry = nullptr;
    uint32_t host = 0;
    EXPECT_EQ(VdrGetEntryByPath(Shapes().meta("Pkg"), &entry, &host, longer.c_str()),
              kVdrErrBadPath);
    EXPECT_EQ(VdrFindEntryByPath(Shapes().meta("Pkg"), longer.c_str()), nullptr);
}

// A leading "this" is matched regardless of case and surrounding spaces, but only as the first
// component and only with a this index of -1. On its own it names nothing, and VdrFindEntryByPath
// skips it as well.
TEST(EntryByPath, ThisIsSkippedOnlyWhereAskedFor) {
    const VdrMeta* pkg = Shapes().meta("Pkg");
    const uint32_t cmd = Shapes().HostOffset("Pkg", "Head.Cmd");
    VdrEntryPathInfo info{};
    ASSERT_EQ(VdrGetEntryInfoByPath(pkg, &info, -1, "this.Head.Cmd"), 0);
    EXPECT_EQ(info.host_offset, cmd);
    ASSERT_EQ(VdrGetEntryInfoByPath(pkg, &info, -1, " THIS .Head.Cmd"), 0);
    EXPECT_EQ(info.host_offset, cmd);
    EXPECT_EQ(VdrGetEntryInfoByPath(pkg, &info, -1, "this"), kVdrErrBadPath);
    // With this index 0 the same path is rejected, because "this" is not skipped.
    EXPECT_EQ(VdrGetEntryInfoByPath(pkg, &info, 0, "this.Head.Cmd"), kVdrErrBadPath);
    EXPECT_EQ(VdrGetEntryInfoByPath(pkg, &info, -1, "Head.this.Cmd"), kVdrErrBadPath);
    EXPECT_EQ(VdrFindEntryByPath(pkg, "this.Head.Cmd"),
              VdrGetEntryByName(Shapes().meta("Head"), "Cmd"));
}

// Any null pointer argument is a bad argument; VdrFindEntryByPath gives null instead.
TEST(EntryByPath, NullArguments) {
    const VdrMeta* pkg = Shapes().meta("Pkg");
    const VdrMetaEntry* entry = nullptr;
    uint32_t host = 0;
    VdrEntryPathInfo info{};
    EXPECT_EQ(VdrGetEntryByPath(nullptr, &entry, &host, "Head"), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetEntryByPath(pkg, nullptr, &host, "Head"), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetEntryByPath(pkg, &entry, nullptr, "Head"), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetEntryByPath(pkg, &entry, &host, nullptr), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetEntryInfoByPath(pkg, nullptr, -1, "Head"), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetEntryInfoByPath(nullptr, &info, -1, "Head"), kVdrErrBadArgument);
    EXPECT_EQ(VdrFindEntryByPath(nullptr, "Head"), nullptr);
    EXPECT_EQ(VdrFindEntryByPath(pkg, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Sort keys

TEST(SortKey, ResolvesToTheRecordHoldingTheMember) {
    // index is the member's position within the record that holds it. B is Inner's second member
    // (1), Tail is Outer's eleventh (10), and the test expects 0 for Id within Item. meta_offset
    // identifies that record's meta, not the one the search started from.
    VdrSortKeyInfo key{};
    ASSERT_EQ(VdrResolveSortKey(&key, Paths().meta("Outer"), "In.B"), 0);
    EXPECT_EQ(key.index, 1);
    EXPECT_EQ(key.host_offset, Paths().HostOffset("Outer", "In.B"));
    EXPECT_EQ(key.meta_offset, VdrGetMetaOffset(Paths().meta("Inner")));

    ASSERT_EQ(VdrResolveSortKey(&key, Shapes().meta("Pkg"), "Body.Data.Items.Id"), 0);
    EXPECT_EQ(key.index, 0);
    EXPECT_EQ(key.host_offset, Shapes().HostOffset("Pkg", "Body.Data.Items[0].Id"));
    EXPECT_EQ(key.meta_offset, VdrGetMetaOffset(Shapes().meta("Item")));

    ASSERT_EQ(VdrResolveSortKey(&key, Paths().meta("Outer"), "Tail"), 0);
    EXPECT_EQ(key.index, 10);
    EXPECT_EQ(key.meta_offset, VdrGetMetaOffset(Paths().meta("Outer")));

    // Every failure, including "this.In" (VdrResolveSortKey does not skip "this"), sets index to
    // -1.
    for (const char* bad : {"Nope", "In.Nope", "Ptr.A", "Skip.B", "", "this.In"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(VdrResolveSortKey(&key, Paths().meta("Outer"), bad), kVdrErrBadSortKey);
        EXPECT_EQ(key.index, -1);
    }
    // A null key text is a sort-key error, while a null output or meta is a bad argument.
    EXPECT_EQ(VdrResolveSortKey(&key, Paths().meta("Outer"), nullptr), kVdrErrBadSortKey);
    EXPECT_EQ(VdrResolveSortKey(nullptr, Paths().meta("Outer"), "In"), kVdrErrBadArgument);
    EXPECT_EQ(VdrResolveSortKey(&key, nullptr, "In"), kVdrErrBadArgument);
}

// ---------------------------------------------------------------------------
// Size fields

TEST(SizeInfo, TypeNamesAndMemberPaths) {
    const VdrMeta* outer = Paths().meta("Outer");
    const MetaLayout& layout = Paths().layout("Outer");
    const MetaLayout& inner = Paths().layout("Inner");
    // The text may be a type name, which gives a form code and the type's width with both offsets
    // 0. It may also be a member path, which gives form -1, the member's width and its network and
    // host offsets. Ins.A resolves to the first element, and its network offset equals that of
    // Ins, which puts A at the start of Inner. Cnt is accepted with this index 3, while "this.Len"
    // fails with this index 0.
    const struct {
        const char* text;
        int32_t this_index;
        int result;
        int32_t form;
        uint32_t width;
        const char* builder_path;  // member form: where the field is
        uint32_t net_offset;
    } cases[] = {
        {"smalluint", -1, 0, 5, 2, nullptr, 0},
        {" SMALLUINT ", -1, 0, 5, 2, nullptr, 0},
        {"uint8", -1, 0, 11, 1, nullptr, 0},
        {"tinyint", -1, 0, 2, 1, nullptr, 0},
        {"int", -1, 0, 6, 4, nullptr, 0},
        {"uint32", -1, 0, 15, 4, nullptr, 0},
        {"bigint", -1, kVdrErrBadSizeInfo, -1, 0, nullptr, 0},  // code 11
        {"long", -1, kVdrErrBadSizeInfo, -1, 0, nullptr, 0},    // code 9
        {"string", -1, kVdrErrBadSizeInfo, -1, 0, nullptr, 0},
        {"Len", -1, 0, -1, 2, "Len", layout.Field("Len")->net_offset},
        {"this.Len", -1, 0, -1, 2, "Len", layout.Field("Len")->net_offset},
        {"Cnt", 3, 0, -1, 1, "Cnt", layout.Field("Cnt")->net_offset},
        {"In.B", -1, 0, -1, 2, "In.B",
         layout.Field("In")->net_offset + inner.Field("B")->net_offset},
        {"Ins.A", -1, 0, -1, 4, "Ins[0].A", layout.Field("Ins")->net_offset},
        {"Tail", -1, 0, -1, 1, "Tail", layout.Field("Tail")->net_offset},
        {"this.Len", 0, kVdrErrBadSizeInfo, -1, 0, nullptr, 0},
        {"Nope", -1, kVdrErrBadSizeInfo, -1, 0, nullptr, 0},
        {"", -1, kVdrErrBadSizeInfo, -1, 0, nullptr, 0},
        {"Ptr.A", -1, kVdrErrBadSizeInfo, -1, 0, nullptr, 0},      // cannot pass through
        {"Lo.N", -1, kVdrErrSizeInfoNotFixed, -1, 0, nullptr, 0},  // Lo holds a string
        {"Arr", -1, kVdrErrSizeInfoNotFixed, -1, 0, nullptr, 0},   // count 3
        {"List", -1, kVdrErrSizeInfoNotFixed, -1, 0, nullptr, 0},  // refer count
        {"Big", -1, kVdrErrSizeInfoNotFixed, -1, 0, nullptr, 0},   // 64-bit
        {"In", -1, kVdrErrSizeInfoNotFixed, -1, 0, nullptr, 0},    // a record
        {"Lo.S", -1, kVdrErrSizeInfoNotFixed, -1, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // Every field is preset to 7, so each must be written, and failures must leave -1 or 0 as
        // the rows expect.
        VdrSizeFieldInfo info{7, 7, 7, 7};
        ASSERT_EQ(VdrResolveSizeInfo(&info, outer, c.this_index, c.text), c.result);
        EXPECT_EQ(info.form, c.form);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.net_offset, c.net_offset);
        // Type names and failures expect host offset 0, and member paths expect the builder's host
        // offset for the same member.
        EXPECT_EQ(info.host_offset,
                  c.builder_path != nullptr ? Paths().HostOffset("Outer", c.builder_path) : 0u);
    }
    VdrSizeFieldInfo info{};
    EXPECT_EQ(VdrResolveSizeInfo(nullptr, outer, -1, "Len"), kVdrErrBadArgument);
    EXPECT_EQ(VdrResolveSizeInfo(&info, nullptr, -1, "Len"), kVdrErrBadArgument);
    EXPECT_EQ(VdrResolveSizeInfo(&info, outer, -1, nullptr), kVdrErrBadArgument);
}

// The image already stores resolved size fields for these members and metas. Resolving the same
// text must give the identical form, width and offsets.
TEST(SizeInfo, AgreesWithTheSizeFieldsTheImageCarries) {
    // Pkg.Body keeps its length in Head.BodyLen; Head its own in HeadLen; Text.Words
    // and Values.Choice have length prefixes.
    const struct {
        const char* meta;
        const char* entry;  // null: the meta's own size field
        const char* text;
    } cases[] = {
        {"Pkg", "Body", "Head.BodyLen"},    {"Head", nullptr, "HeadLen"},
        {"Text", "Words", "smalluint"},     {"Values", "Choice", "tinyuint"},
        {"Prefixed", nullptr, "smalluint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.meta) + " " + c.text);
        int32_t form = 0;
        uint32_t width = 0, net = 0, host = 0;
        // A null entry means the size field belongs to the meta itself, so it is read from the
        // meta's fields instead.
        if (c.entry != nullptr) {
            VdrEntryFields fields{};
            ASSERT_EQ(
                VdrReadEntryFields(VdrGetEntryByName(Shapes().meta(c.meta), c.entry), &fields), 0);
            form = fields.size_form;
            width = fields.size_width;
            net = fields.size_net_offset;
            host = fields.size_host_offset;
        } else {
            VdrMetaFields fields{};
            ASSERT_EQ(VdrReadMetaFields(Shapes().meta(c.meta), &fields), 0);
            form = fields.size_form;
            width = fields.size_width;
            net = fields.size_net_offset;
            host = fields.size_host_offset;
        }
        VdrSizeFieldInfo info{};
        ASSERT_EQ(VdrResolveSizeInfo(&info, Shapes().meta(c.meta), -1, c.text), 0);
        EXPECT_EQ(info.form, form);
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.net_offset, net);
        EXPECT_EQ(info.host_offset, host);
    }
}

// ---------------------------------------------------------------------------
// Offset to path

std::string HostPath(const Lib& lib, const char* meta, int32_t offset, int32_t this_index = -1,
                     int* result = nullptr) {
    // Large enough for any path in the sample libraries, so an error here is never a short buffer.
    char buffer[256];
    const int rc =
        VdrGetPathOfHostOffset(lib.meta(meta), this_index, offset, buffer, sizeof buffer);
    if (result != nullptr) *result = rc;
    // Any nonzero result turns into "error", and the code itself is passed back through result
    // when asked.
    return rc == 0 ? std::string(buffer) : "error";
}

// An offset maps to the deepest member that starts there. Offset 0 of Pkg is the start of Head and
// of Magic, so the path runs down to Head.Magic. Offsets inside a member, at or past the record
// size, or negative fail. this_index names a member of the outer record, Head as 0 and Body as 1.
// When the offset falls inside that member, its name is replaced by "this".
TEST(PathOfOffset, HostOffsets) {
    const Lib& s = Shapes();
    const Lib& p = Paths();
    // Takes the builder's host offset for a path and casts it to the int32_t the call expects.
    auto at = [](const Lib& lib, const char* meta, const char* path) {
        return static_cast<int32_t>(lib.HostOffset(meta, path));
    };
    const struct {
        const Lib* lib;
        const char* meta;
        int32_t offset;
        int32_t this_index;
        const char* expected;  // "error": kVdrErrBadOffset
    } cases[] = {
        {&s, "Pkg", 0, -1, "Head.Magic"},  // the start of a nested record
        {&s, "Pkg", 0, 0, "this.Magic"},
        {&s, "Pkg", 0, 1, "Head.Magic"},
        {&s, "Pkg", 1, -1, "error"},  // inside Magic
        {&s, "Pkg", at(s, "Pkg", "Head.Cmd"), -1, "Head.Cmd"},
        {&s, "Pkg", at(s, "Pkg", "Head.Cmd"), 0, "this.Cmd"},
        {&s, "Pkg", at(s, "Pkg", "Head.Ver"), -1, "Head.Ver"},
        {&s, "Pkg", at(s, "Pkg", "Body"), -1, "Body.Ping.Stamp.Sec"},
        {&s, "Pkg", at(s, "Pkg", "Body"), 1, "this.Ping.Stamp.Sec"},
        {&s, "Pkg", at(s, "Pkg", "Body.Ping.Stamp.USec"), -1, "Body.Ping.Stamp.USec"},
        {&s, "Pkg", at(s, "Pkg", "Extra"), -1, "Extra"},
        {&s, "Pkg", at(s, "Pkg", "Extra") + 2, -1, "error"},
        {&s, "Pkg", static_cast<int32_t>(s.layout("Pkg").host_size), -1, "error"},  // beyond
        {&s, "Pkg", -4, -1, "error"},
        {&s, "Data", at(s, "Data", "Items[0].Name"), -1, "Items.Name"},
        {&s, "Data", at(s, "Data", "Items[1]"), -1, "error"},  // only first elements
        {&s, "Data", at(s, "Data", "Blob"), -1, "Blob"},
        {&s, "Data", at(s, "Data", "Blob") + 1, -1, "error"},
        {&s, "Values", at(s, "Values", "Value"), -1, "Value.Fallback"},
        {&s, "Empty", 0, -1, ""},
        {&s, "Empty", 1, -1, "error"},
        {&p, "Outer", at(p, "Outer", "In"), -1, "In.A"},
        {&p, "Outer", at(p, "Outer", "In.B"), -1, "In.B"},
        {&p, "Outer", at(p, "Outer", "Ptr"), -1, "Ptr"},  // not entered
        {&p, "Outer", at(p, "Outer", "Ptr") + 2, -1, "error"},
        {&p, "Outer", at(p, "Outer", "Skip"), -1, "Skip"},
        {&p, "Outer", at(p, "Outer", "Ins[0].B"), -1, "Ins.B"},
        {&p, "Outer", at(p, "Outer", "Ins[1].A"), -1, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.meta) + " " + std::to_string(c.offset) + " this " +
                     std::to_string(c.this_index));
        int result = 0;
        // result is compared separately so that a failure reported with some other code is caught.
        EXPECT_EQ(HostPath(*c.lib, c.meta, c.offset, c.this_index, &result), c.expected);
        EXPECT_EQ(result, std::string(c.expected) == "error" ? kVdrErrBadOffset : 0);
    }
}

// Network offsets walk the same way. Head starts Pkg at network offset 0, so Cmd's offset within
// Head is also its offset within Pkg.
TEST(PathOfOffset, NetworkOffsets) {
    const Lib& s = Shapes();
    const MetaLayout& pkg = s.layout("Pkg");
    const MetaLayout& head = s.layout("Head");
    const MetaLayout& outer = Paths().layout("Outer");
    const struct {
        const Lib* lib;
        const char* meta;
        int32_t offset;
        const char* expected;
    } cases[] = {
        {&s, "Pkg", 0, "Head.Magic"},
        {&s, "Pkg", static_cast<int32_t>(head.Field("Cmd")->net_offset), "Head.Cmd"},
        {&s, "Pkg", static_cast<int32_t>(pkg.Field("Body")->net_offset), "Body.Ping.Stamp.Sec"},
        {&s, "Pkg", static_cast<int32_t>(pkg.Field("Extra")->net_offset), "Extra"},
        {&s, "Pkg", static_cast<int32_t>(pkg.Field("Extra")->net_offset) + 1, "error"},
        {&Paths(), "Outer",
         static_cast<int32_t>(outer.Field("In")->net_offset +
                              Paths().layout("Inner").Field("B")->net_offset),
         "In.B"},
        {&Paths(), "Outer", static_cast<int32_t>(outer.Field("Big")->net_offset), "Big"},
    };
    // A 128-byte buffer is enough for these paths, so an error can only mean a bad offset.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.meta) + " " + std::to_string(c.offset));
        char buffer[128];
        const int rc =
            VdrGetPathOfNetOffset(c.lib->meta(c.meta), -1, c.offset, buffer, sizeof buffer);
        if (std::string(c.expected) == "error") {
            EXPECT_EQ(rc, kVdrErrBadOffset);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_STREQ(buffer, c.expected);
        }
    }
}

TEST(PathOfOffset, ShortBufferKeepsWhatFitted) {
    const VdrMeta* pkg = Shapes().meta("Pkg");
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // "Head.Magic" has 10 characters, so 11 bytes hold it exactly.
    EXPECT_EQ(VdrGetPathOfHostOffset(pkg, -1, 0, buffer, 11), 0);  // "Head.Magic" exactly
    EXPECT_STREQ(buffer, "Head.Magic");
    std::memset(buffer, '#', sizeof buffer);
    // With 10 bytes only whole components that fit are kept ("Head" and its NUL), the result is a
    // short output, and nothing is written at index 10 or beyond.
    EXPECT_EQ(VdrGetPathOfHostOffset(pkg, -1, 0, buffer, 10), kVdrErrOutputShort);
    EXPECT_STREQ(buffer, "Head");
    EXPECT_EQ(buffer[10], '#');
    // Four bytes cannot hold "Head" and its NUL, so the buffer is left empty.
    EXPECT_EQ(VdrGetPathOfHostOffset(pkg, -1, 0, buffer, 4), kVdrErrOutputShort);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(VdrGetPathOfHostOffset(pkg, -1, 0, buffer, 0), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetPathOfHostOffset(pkg, -1, 0, nullptr, 8), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetPathOfHostOffset(nullptr, -1, 0, buffer, 8), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetPathOfNetOffset(nullptr, -1, 0, buffer, 8), kVdrErrBadArgument);
}

// Every leaf's first element in a record of structs has a path, and every path
// that comes out resolves back to its offset.
void Leaves(const Lib& lib, int meta, uint32_t base, const std::string& prefix,
            std::vector<std::pair<uint32_t, std::string>>* out) {
    // Walks the layout recursively and adds each record's host offset to base. It enters nested
    // records that are neither NotPacked nor Pointer and have members; every other field becomes a
    // leaf with its dotted path. For arrays, host_offset is the first element's offset and the
    // path carries no index.
    const MetaLayout& layout = lib.metas()[meta];
    for (const auto& field : layout.fields) {
        const std::string path = prefix.empty() ? field.name : prefix + "." + field.name;
        const bool through =
            field.nested >= 0 &&
            (field.flags & (L::entry::kFlagNotPacked | L::entry::kFlagPointer)) == 0;
        // A nested record with no members is a leaf itself, since no path can go inside it.
        if (through && !lib.metas()[field.nested].fields.empty()) {
            Leaves(lib, field.nested, base + field.host_offset, path, out);
        } else {
            out->push_back({base + field.host_offset, path});
        }
    }
}

TEST(PathOfOffset, RoundTripsThroughEntryByPath) {
    for (const Lib* lib : {&Shapes(), &Paths()}) {
        for (const MetaLayout& layout : lib->metas()) {
            SCOPED_TRACE(layout.name);
            const VdrMeta* meta = lib->meta(layout.name);
            std::set<uint32_t> found;
            // Tries every host offset up to 4 past the record size, so offsets past the end are
            // covered too. Each success must resolve back to the same offset, and every failure
            // must be a bad offset.
            for (uint32_t offset = 0; offset < layout.host_size + 4; ++offset) {
                char buffer[256];
                const int rc = VdrGetPathOfHostOffset(meta, -1, static_cast<int32_t>(offset),
                                                      buffer, sizeof buffer);
                if (rc != 0) {
                    ASSERT_EQ(rc, kVdrErrBadOffset);
                    continue;
                }
                // An empty path comes only from a record with no members, which cannot be resolved
                // back.
                if (buffer[0] == '\0') continue;  // a record with no members
                VdrEntryPathInfo info{};
                ASSERT_EQ(VdrGetEntryInfoByPath(meta, &info, -1, buffer), 0) << buffer;
                EXPECT_EQ(info.host_offset, offset) << buffer;
                found.insert(offset);
            }
            // A record with members must give at least one path.
            if (!layout.fields.empty()) {
                EXPECT_FALSE(found.empty());
            }
            // A union's members all start at the same offset, so only one name can come back for
            // it.
            if (layout.is_union) continue;
            bool has_union = false;
            for (const auto& field : layout.fields) has_union |= field.type_code == kVdrTypeUnion;
            if (has_union) continue;  // members past the first of a union may be covered
            std::vector<std::pair<uint32_t, std::string>> leaves;
            // Finds the layout's index in metas() by pointer difference.
            Leaves(*lib, static_cast<int>(&layout - lib->metas().data()), 0, "", &leaves);
            for (const auto& [offset, path] : leaves) {
                // Each leaf found by the walk must map back from its offset to exactly the path
                // the walk built.
                EXPECT_EQ(HostPath(*lib, layout.name.c_str(), static_cast<int32_t>(offset)), path);
            }
        }
    }
}

// The call returns a text for messages: the path on success, otherwise a fixed text. The test
// expects "UnKnow" for an offset inside a member and "Unknow" for a negative offset or a null
// meta.
TEST(HostOffsetPath, TextsForMessages) {
    const VdrMeta* pkg = Shapes().meta("Pkg");
    EXPECT_STREQ(
        VdrGetHostOffsetPath(pkg, static_cast<int32_t>(Shapes().HostOffset("Pkg", "Head.Cmd"))),
        "Head.Cmd");
    EXPECT_STREQ(VdrGetHostOffsetPath(pkg, 1), "UnKnow");
    EXPECT_STREQ(VdrGetHostOffsetPath(pkg, -1), "Unknow");
    EXPECT_STREQ(VdrGetHostOffsetPath(nullptr, 0), "Unknow");
}

// The returned text lives in storage of the calling thread. A call on another thread returns a
// different pointer and leaves this thread's text unchanged.
TEST(HostOffsetPath, EachThreadHasItsOwnBuffer) {
    const VdrMeta* pkg = Shapes().meta("Pkg");
    const char* mine = VdrGetHostOffsetPath(pkg, 0);
    ASSERT_STREQ(mine, "Head.Magic");
    const char* theirs = nullptr;
    std::string theirs_text;
    // The text is copied before the thread ends, because its storage belongs to that thread. After
    // join only the pointer is compared, never read.
    std::thread other([&] {
        theirs =
            VdrGetHostOffsetPath(pkg, static_cast<int32_t>(Shapes().HostOffset("Pkg", "Extra")));
        theirs_text = theirs;
    });
    other.join();
    EXPECT_EQ(theirs_text, "Extra");
    EXPECT_NE(theirs, mine);
    EXPECT_STREQ(mine, "Head.Magic");  // untouched by the other thread
}

}  // namespace
