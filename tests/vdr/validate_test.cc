// The image validator: every builder image passes; each kind of damage is refused
// with its fault; damaged images never make the validator read outside them; and
// images that pass can be walked by every accessor.
#include "vdr/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/builder/samples.h"
#include "vdr/image_layout.h"
#include "vdr/metalib.h"
#include "walk_image.h"

namespace {

using vdr::builder::Lib;
using vdr::builder::PeekU32;
using vdr::builder::PokeU16;
using vdr::builder::PokeU32;
namespace L = vdr::layout;
namespace E = vdr::layout::entry;
namespace M = vdr::layout::meta;

// Built once and kept in a function-local static. Each test copies image() before damaging it, so
// the shared Lib is never changed.
const Lib& Shapes() {
    static const Lib lib = vdr::builder::Build(vdr::builder::samples::Shapes());
    return lib;
}

// Pad is as large as Loop, so pointing Loop.Inner at Loop itself keeps every size
// consistent and leaves only the cycle.
const Lib& Loops() {
    // An immediately invoked lambda builds the table once. Outer holds Loop, which holds Pad, and
    // the cycle damage later points Loop.Inner back at Loop.
    static const Lib lib = [] {
        vdr::builder::LibTable table;
        table.name = "loops";
        table.metas = {
            vdr::builder::Meta::Struct("Pad").Entries({vdr::builder::Entry("A", "int")}),
            vdr::builder::Meta::Struct("Loop").Entries({vdr::builder::Entry("Inner", "Pad")}),
            vdr::builder::Meta::Struct("Outer").Entries({vdr::builder::Entry("L", "Loop")}),
        };
        return vdr::builder::Build(table);
    }();
    return lib;
}

// A sample union image, used where the damage needs union member id ranges.
const Lib& Wide() {
    static const Lib lib = vdr::builder::Build(vdr::builder::samples::WideUnion(20));
    return lib;
}

// The number of image bytes after the fixed header. Offsets stored inside the image count from
// that point, so for example writing DataLength minus 1 into kDataEnd2 makes it disagree with the
// real data end by one byte.
uint32_t DataLength(const Lib& lib) {
    return static_cast<uint32_t>(lib.image().size()) - L::kHeaderSize;
}

// Swaps two 8-byte records, two 32-bit words each, at image offsets a and b. Index entries are 8
// bytes long, so swapping two neighbours breaks their sort order without changing anything else.
void SwapPairs(std::vector<uint8_t>& image, uint32_t a, uint32_t b) {
    for (uint32_t k = 0; k < 8; k += 4) {
        const uint32_t x = PeekU32(image, a + k);
        PokeU32(image, a + k, PeekU32(image, b + k));
        PokeU32(image, b + k, x);
    }
}

// One test case: the name becomes the test suffix, lib picks the clean image, apply damages a copy
// of it, and code and fault are the return value and fault kind the validator must report.
struct Damage {
    const char* name;
    const Lib& (*lib)();
    std::function<void(std::vector<uint8_t>&, const Lib&)> apply;
    int code;
    VdrImageFault fault;
};

// Without this overload, gtest would print the raw bytes of the struct (including the
// std::function) in failure messages; only the name is printed instead.
void PrintTo(const Damage& damage, std::ostream* os) {
    *os << damage.name;
}

class ValidatorRefuses : public ::testing::TestWithParam<Damage> {};

TEST_P(ValidatorRefuses, TheDamage) {
    const Damage& damage = GetParam();
    const Lib& lib = damage.lib();
    // A copy, so the cached image shared with the other cases stays intact.
    std::vector<uint8_t> image = lib.image();
    damage.apply(image, lib);
    // Exact-size heap copy: AddressSanitizer catches any read past the end.
    std::vector<uint8_t> exact(image);
    VdrValidateReport report{};
    // Flags are 0, so the checksum is not checked. With it on, every damage would fail on the
    // checksum first and hide the fault under test.
    EXPECT_EQ(VdrValidateMetaLib(exact.data(), exact.size(), 0, &report), damage.code)
        << report.what;
    // On a mismatch, the reported fault's name and its text are printed.
    EXPECT_EQ(report.fault, damage.fault) << VdrImageFaultName(report.fault) << ": " << report.what;
}

using Image = std::vector<uint8_t>;

// Each case changes one field, or a few related ones, in an otherwise valid image. The Lib helpers
// give absolute image offsets, while offsets stored inside the image count from the end of the
// header, hence the adds and subtracts of kHeaderSize. The cases cover cuts at the start, middle
// and end, wrong header words, a declared size beyond the buffer or below the header, counts that
// would run any table past the end, and a data end off by one.
const Damage kDamages[] = {
    // Cut images.
    {"cut_inside_header", Shapes, [](Image& i, const Lib&) { i.resize(0x100); },
     kVdrErrBadImage, VdrImageFault::kTruncated},
    {"cut_empty", Shapes, [](Image& i, const Lib&) { i.resize(0); }, kVdrErrBadImage,
     VdrImageFault::kTruncated},
    {"cut_last_byte", Shapes, [](Image& i, const Lib&) { i.pop_back(); }, kVdrErrBadImage,
     VdrImageFault::kTruncated},
    {"cut_after_header", Shapes, [](Image& i, const Lib&) { i.resize(L::kHeaderSize); },
     kVdrErrBadImage, VdrImageFault::kTruncated},
    // Header words.
    {"magic", Shapes, [](Image& i, const Lib&) { PokeU16(i, L::hdr::kMagic, 0x02D5); },
     kVdrErrHeaderMismatch, VdrImageFault::kHeader},
    {"build_10", Shapes, [](Image& i, const Lib&) { PokeU16(i, L::hdr::kBuild, 10); },
     kVdrErrHeaderMismatch, VdrImageFault::kHeader},
    {"platform_64", Shapes, [](Image& i, const Lib&) { PokeU32(i, L::hdr::kPlatformBits, 64); },
     kVdrErrHeaderMismatch, VdrImageFault::kHeader},
    {"size_beyond_length", Shapes,
     [](Image& i, const Lib&) { PokeU32(i, L::hdr::kSize, static_cast<uint32_t>(i.size()) + 4); },
     kVdrErrBadImage, VdrImageFault::kTruncated},
    {"size_below_header", Shapes, [](Image& i, const Lib&) { PokeU32(i, L::hdr::kSize, 0x10); },
     kVdrErrBadImage, VdrImageFault::kSize},
    {"data_end_mismatch", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, L::hdr::kDataEnd2, DataLength(l) - 1); },
     kVdrErrBadImage, VdrImageFault::kSize},
    {"name_unterminated", Shapes,
     [](Image& i, const Lib&) {
         // Overwrites every word of the library name field with nonzero bytes, so no terminator is
         // left inside it.
         for (uint32_t k = 0; k < L::kLibNameSize; k += 4) PokeU32(i, L::hdr::kName + k, 0x41414141);
     },
     kVdrErrBadImage, VdrImageFault::kOutOfBounds},
    // Tables and offsets out of bounds.
    {"macro_table_at_end", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, L::hdr::kMacroTable, DataLength(l) - 8); },
     kVdrErrBadImage, VdrImageFault::kOutOfBounds},
    {"name_index_wraps", Shapes,
     [](Image& i, const Lib&) { PokeU32(i, L::hdr::kNameIndex, 0xFFFFFFF8u); }, kVdrErrBadImage,
     VdrImageFault::kOutOfBounds},
    {"meta_count_huge", Shapes,
     [](Image& i, const Lib&) { PokeU32(i, L::hdr::kMetaCount, 0x20000000u); }, kVdrErrBadImage,
     VdrImageFault::kOutOfBounds},
    {"group_count_huge", Shapes,
     [](Image& i, const Lib&) { PokeU32(i, L::hdr::kGroupCount, 0xFFFFFFFFu); }, kVdrErrBadImage,
     VdrImageFault::kOutOfBounds},
    {"macro_name_out_of_bounds", Shapes,
     [](Image& i, const Lib& l) {
         // Sets macro 3's name offset to exactly the data length, one past the last valid byte:
         // the boundary case.
         PokeU32(i, l.TableImageOffset(L::hdr::kMacroTable, 3) + L::macro::kNameOffset, DataLength(l));
     },
     kVdrErrBadImage, VdrImageFault::kOutOfBounds},
    {"meta_out_of_bounds", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.TableImageOffset(L::hdr::kMetaList, 2), DataLength(l) - 100); },
     kVdrErrBadImage, VdrImageFault::kOutOfBounds},
    {"entry_name_out_of_bounds", Shapes,
     [](Image& i, const Lib& l) {
         // Sets a large positive offset just below 0x80000000, far past the end of the image.
         PokeU32(i, l.EntryImageOffset("Pkg", "Body") + E::kNameOffset, 0x7FFFFFF0u);
     },
     kVdrErrBadImage, VdrImageFault::kOutOfBounds},
    {"entry_desc_negative", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Item", "Id") + E::kDescOffset, 0xFFFFFFFEu); },
     kVdrErrBadImage, VdrImageFault::kOutOfBounds},
    {"default_out_of_bounds", Shapes,
     [](Image& i, const Lib& l) {
         // Starts the default value two bytes before the data end, so its stored length runs past
         // the end.
         PokeU32(i, l.EntryImageOffset("Pkg", "Extra") + E::kDefaultOffset, DataLength(l) - 2);
     },
     kVdrErrBadImage, VdrImageFault::kOutOfBounds},
    {"group_list_out_of_bounds", Shapes,
     [](Image& i, const Lib& l) {
         // Puts group 1's record four bytes before the end, too little room for a group record.
         PokeU32(i, l.TableImageOffset(L::hdr::kGroupList, 1), DataLength(l) - 4);
     },
     kVdrErrBadImage, VdrImageFault::kOutOfBounds},
    // Metas.
    {"metas_overlap", Shapes,
     [](Image& i, const Lib& l) {
         // Starts meta 1 four bytes inside meta 0. The records now overlap, which counts as a meta
         // header fault rather than an out-of-bounds one.
         PokeU32(i, l.TableImageOffset(L::hdr::kMetaList, 1), PeekU32(i, l.TableImageOffset(L::hdr::kMetaList, 0)) + 4);
     },
     kVdrErrBadImage, VdrImageFault::kMetaHeader},
    {"own_offset", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.MetaImageOffset("Data") + M::kOwnOffset, 0); },
     kVdrErrBadImage, VdrImageFault::kMetaHeader},
    {"meta_index", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.MetaImageOffset("Data") + M::kIndex, 0); },
     kVdrErrBadImage, VdrImageFault::kMetaHeader},
    {"meta_length", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.MetaImageOffset("Data") + M::kLength2, 7); },
     kVdrErrBadImage, VdrImageFault::kMetaHeader},
    {"entry_count", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.MetaImageOffset("Data") + M::kEntryCount, 5); },
     kVdrErrBadImage, VdrImageFault::kBadCount},
    {"meta_kind", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.MetaImageOffset("Data") + M::kKind, 2); },
     kVdrErrBadImage, VdrImageFault::kMetaHeader},
    {"entry_position", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Data", "Blob") + E::kPosition, 0xB8); },
     kVdrErrBadImage, VdrImageFault::kMetaHeader},
    {"base_above_current", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.MetaImageOffset("Pkg") + M::kBaseVersion, 4); },
     kVdrErrBadImage, VdrImageFault::kMetaHeader},
    // Indexes.
    {"name_index_unsorted", Shapes,
     [](Image& i, const Lib& l) {
         // Swaps name-index entries 4 and 5, which leaves the keys out of ascending order.
         SwapPairs(i, l.TableImageOffset(L::hdr::kNameIndex, 4), l.TableImageOffset(L::hdr::kNameIndex, 5));
     },
     kVdrErrBadImage, VdrImageFault::kUnsortedIndex},
    {"id_index_unsorted", Shapes,
     [](Image& i, const Lib& l) {
         // The meta count comes from the header, so the last two id-index entries are swapped
         // whatever the sample's size.
         const uint32_t last = PeekU32(i, L::hdr::kMetaCount) - 1;
         SwapPairs(i, l.TableImageOffset(L::hdr::kIdIndex, last), l.TableImageOffset(L::hdr::kIdIndex, last - 1));
     },
     kVdrErrBadImage, VdrImageFault::kUnsortedIndex},
    {"name_index_wrong_meta", Shapes,
     [](Image& i, const Lib& l) {
         // The word at +4 of an index entry holds its meta offset. Copying entry 1's offset into
         // entry 0 keeps the keys sorted, but entry 0's key now names a meta it does not point at.
         PokeU32(i, l.TableImageOffset(L::hdr::kNameIndex, 0) + 4, PeekU32(i, l.TableImageOffset(L::hdr::kNameIndex, 1) + 4));
     },
     kVdrErrBadImage, VdrImageFault::kIndexMismatch},
    {"id_index_wrong_id", Shapes,
     [](Image& i, const Lib& l) {
         const uint32_t last = PeekU32(i, L::hdr::kMetaCount) - 1;
         // The last key no longer equals the id of the meta it points at.
         PokeU32(i, l.TableImageOffset(L::hdr::kIdIndex, last), 101);
     },
     kVdrErrBadImage, VdrImageFault::kIndexMismatch},
    {"index_names_no_meta", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.TableImageOffset(L::hdr::kIdIndex, 0) + 4, 4); },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    {"union_ranges_unsorted", Wide,
     [](Image& i, const Lib& l) {
         // Moves M3's id range to 100 through 104, out of order with the ranges of the members
         // around it.
         PokeU32(i, l.EntryImageOffset("Wide", "M3") + E::kSmallestId, 100);
         PokeU32(i, l.EntryImageOffset("Wide", "M3") + E::kLargestId, 104);
     },
     kVdrErrBadImage, VdrImageFault::kUnsortedIndex},
    {"group_list_unsorted", Shapes,
     [](Image& i, const Lib& l) {
         // The group list stores offsets from the data start, so adding kHeaderSize gives the
         // group's image offset.
         const uint32_t group = L::kHeaderSize + PeekU32(i, l.TableImageOffset(L::hdr::kGroupList, 0));
         // The by-value list offset counts from the group record itself.
         const uint32_t list = group + PeekU32(i, group + L::group::kByValueList);
         // Swaps the first two 4-byte words of the by-value list, so the list is no longer in
         // sorted order.
         const uint32_t first = PeekU32(i, list);
         PokeU32(i, list, PeekU32(i, list + 4));
         PokeU32(i, list + 4, first);
     },
     kVdrErrBadImage, VdrImageFault::kUnsortedIndex},
    // Type codes.
    {"type_code_4", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Item", "Id") + E::kTypeCode, 4); },
     kVdrErrBadType, VdrImageFault::kUnknownType},
    {"type_code_24", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Item", "Id") + E::kTypeCode, 24); },
     kVdrErrBadType, VdrImageFault::kUnknownType},
    {"type_code_negative", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Item", "Id") + E::kTypeCode, 0xFFFFFFFFu); },
     kVdrErrBadType, VdrImageFault::kUnknownType},
    {"type_index_39", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Item", "Id") + E::kTypeIndex, 39); },
     kVdrErrBadType, VdrImageFault::kUnknownType},
    {"type_index_of_another_code", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Item", "Id") + E::kTypeIndex, 6); },
     kVdrErrBadType, VdrImageFault::kUnknownType},
    {"number_becomes_struct", Shapes,
     [](Image& i, const Lib& l) {
         // Code and index are both set to 1, so they agree and the type check passes. What remains
         // is a struct entry whose nested meta field was never set for one.
         PokeU32(i, l.EntryImageOffset("Item", "Id") + E::kTypeCode, 1);
         PokeU32(i, l.EntryImageOffset("Item", "Id") + E::kTypeIndex, 1);
     },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    // References.
    {"nested_meta_nowhere", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Pkg", "Head") + E::kNestedMeta, 12); },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    {"nested_meta_wrong_kind", Shapes,
     [](Image& i, const Lib& l) {
         // Points Head's nested meta at the Body meta, a meta of a kind the entry does not accept.
         PokeU32(i, l.EntryImageOffset("Pkg", "Head") + E::kNestedMeta, l.MetaImageOffset("Body") - L::kHeaderSize);
     },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    {"linked_entry_inside_an_entry", Shapes,
     [](Image& i, const Lib& l) {
         // Points 4 bytes into the Num entry record, not at its start, so the reference lands
         // inside an entry.
         PokeU32(i, l.EntryImageOffset("Data", "Items") + E::kLinkedEntry, l.EntryImageOffset("Data", "Num") - L::kHeaderSize + 4);
     },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    {"selector_entry_in_meta_header", Shapes,
     [](Image& i, const Lib& l) {
         // Points at the start of the Head meta header instead of at an entry.
         PokeU32(i, l.EntryImageOffset("Pkg", "Body") + E::kSelectorEntry, l.MetaImageOffset("Head") - L::kHeaderSize);
     },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    {"macro_group_nowhere", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Item", "Color") + E::kMacroGroup, 0); },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    {"id_macro_past_the_table", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Body", "Data") + E::kIdMacro, 10); },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    {"count_macro_negative", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Data", "Items") + E::kCountMacro, 0xFFFFFFFEu); },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    {"group_member_past_the_table", Shapes,
     [](Image& i, const Lib& l) {
         // In group 1, the first member of the by-name list becomes macro index 10, past the end
         // of the sample's macro table.
         const uint32_t group = L::kHeaderSize + PeekU32(i, l.TableImageOffset(L::hdr::kGroupList, 1));
         PokeU32(i, group + PeekU32(i, group + L::group::kByNameList), 10);
     },
     kVdrErrBadImage, VdrImageFault::kBadReference},
    {"cycle", Loops,
     [](Image& i, const Lib& l) {
         // Loop.Inner now names Loop itself. As the note above Loops explains, the sizes still
         // agree, so the cycle is the only fault.
         PokeU32(i, l.EntryImageOffset("Loop", "Inner") + E::kNestedMeta, l.MetaImageOffset("Loop") - L::kHeaderSize);
     },
     kVdrErrBadImage, VdrImageFault::kCycle},
    // Counts and layout.
    {"count_negative", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Data", "Blob") + E::kCount, 0xFFFFFFFFu); },
     kVdrErrBadImage, VdrImageFault::kBadCount},
    {"count_beyond_member", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Data", "Blob") + E::kCount, 33); },
     kVdrErrBadImage, VdrImageFault::kBadCount},
    {"width_3", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Data", "Blob") + E::kReferWidth, 3); },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"member_beyond_record", Shapes,
     [](Image& i, const Lib& l) {
         // Moves Blob so it starts 31 bytes before the end of Data's host record, too late for the
         // whole member to fit.
         PokeU32(i, l.EntryImageOffset("Data", "Blob") + E::kHostOffset, l.layout("Data").host_size - 31);
     },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"refer_beyond_record", Shapes,
     [](Image& i, const Lib& l) {
         // The refer field would start in the last byte of the record, too late for a field of its
         // width.
         PokeU32(i, l.EntryImageOffset("Data", "Blob") + E::kReferHostOffset, l.layout("Data").host_size - 1);
     },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"selector_beyond_record", Shapes,
     [](Image& i, const Lib& l) {
         // 0x80000000 is negative when read as a signed 32-bit value and far past the record when
         // read as unsigned; both readings must be refused.
         PokeU32(i, l.EntryImageOffset("Values", "Value") + E::kSelectorHostOffset, 0x80000000u);
     },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"union_member_without_selector", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Values", "Value") + E::kSelectorWidth, 0); },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"string_without_prefix", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Item", "Name") + E::kSizeWidth, 0); },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"size_field_beyond_record", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Pkg", "Body") + E::kSizeNetOffset, 0xFFFFFFFEu); },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"version_field_beyond_record", Shapes,
     [](Image& i, const Lib& l) {
         // Places the version field two bytes before the end of Pkg's host record, so it runs past
         // the end.
         PokeU32(i, l.MetaImageOffset("Pkg") + M::kVersionHostOffset, l.layout("Pkg").host_size - 2);
     },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"record_size_field_width", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.MetaImageOffset("Head") + M::kSizeWidth, 6); },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"number_unit", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Item", "Id") + E::kNetworkUnitSize, 8); },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"nested_larger_than_member", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Data", "Items") + E::kHostUnitSize, 4); },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
    {"default_larger_than_element", Shapes,
     [](Image& i, const Lib& l) { PokeU32(i, l.EntryImageOffset("Pkg", "Extra") + E::kDefaultLength, 5); },
     kVdrErrBadImage, VdrImageFault::kBadLayout},
};

// Each instance is named after damage.name, for example Damage/ValidatorRefuses.TheDamage/magic.
// gtest requires these names to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Damage, ValidatorRefuses, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

// Every clean sample passes with the checksum checked and reports no fault. The 40-level nesting
// goes far deeper than the corpus seed's 6, and a null report is allowed.
TEST(Validator, AcceptsEveryBuilderImage) {
    for (const Lib* lib : {&Shapes(), &Loops(), &Wide()}) {
        VdrValidateReport report{};
        EXPECT_EQ(VdrValidateMetaLib(lib->image().data(), lib->image().size(), kVdrValidateChecksum,
                                     &report),
                  0)
            << report.what;
        EXPECT_EQ(report.fault, VdrImageFault::kNone);
    }
    const Lib deep = vdr::builder::Build(vdr::builder::samples::DeepNesting(40));
    EXPECT_EQ(VdrValidateMetaLib(deep.image().data(), deep.image().size(), 0, nullptr), 0);
}

// Thirteen bytes of 0xEE after the image are not read as part of it, so a buffer longer than the
// image still validates.
TEST(Validator, ExtraBytesAfterTheImageAreIgnored) {
    std::vector<uint8_t> image = Shapes().image();
    image.resize(image.size() + 13, 0xEE);
    EXPECT_EQ(VdrValidateMetaLib(image.data(), image.size(), kVdrValidateChecksum, nullptr), 0);
}

// Changing one word changes the checksum but nothing else. The image passes with flags 0 and fails
// only when the checksum is requested, and the report then points at the checksum field itself.
TEST(Validator, ChecksumOnlyWhenAsked) {
    std::vector<uint8_t> image = Shapes().image();
    PokeU32(image, L::hdr::kReserved24, 5);  // a word no reader looks at
    EXPECT_EQ(VdrValidateMetaLib(image.data(), image.size(), 0, nullptr), 0);
    VdrValidateReport report{};
    EXPECT_EQ(VdrValidateMetaLib(image.data(), image.size(), kVdrValidateChecksum, &report),
              kVdrErrChecksum);
    EXPECT_EQ(report.fault, VdrImageFault::kChecksum);
    EXPECT_EQ(report.offset, L::hdr::kChecksum);
}

// report.offset is the absolute image offset of the damaged field, not a data-relative one.
TEST(Validator, ReportsWhereTheFaultIs) {
    const Lib& lib = Shapes();
    std::vector<uint8_t> image = lib.image();
    const uint32_t field = lib.EntryImageOffset("Item", "Id") + E::kTypeCode;
    PokeU32(image, field, 4);
    VdrValidateReport report{};
    VdrValidateMetaLib(image.data(), image.size(), 0, &report);
    EXPECT_EQ(report.offset, field);
    EXPECT_STREQ(VdrImageFaultName(report.fault), "unknown type");
}

// A null pointer with a nonzero length is a bad argument. With length 0 it is treated as an empty
// image and refused as truncated.
TEST(Validator, NullImage) {
    VdrValidateReport report{};
    EXPECT_EQ(VdrValidateMetaLib(nullptr, 100, 0, &report), kVdrErrBadArgument);
    EXPECT_EQ(VdrValidateMetaLib(nullptr, 0, 0, &report), kVdrErrBadImage);
    EXPECT_EQ(report.fault, VdrImageFault::kTruncated);
}

// Every proper prefix of a valid image, from 0 bytes up to one byte short, must be refused. ASSERT
// stops at the first length that passes.
TEST(Validator, EveryCutIsRefused) {
    const std::vector<uint8_t>& full = Shapes().image();
    for (size_t length = 0; length < full.size(); ++length) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + length);
        ASSERT_NE(VdrValidateMetaLib(cut.data(), cut.size(), 0, nullptr), 0) << length;
    }
}

// Random damage: the validator never reads outside the image (AddressSanitizer
// watches the exact-size copies), and whatever it accepts, every accessor walks
// without disagreement.
TEST(Validator, RandomDamageIsRefusedOrSafe) {
    // The fixed seed makes each run damage the same bytes, so a failing round can be reproduced
    // from the round number in the message.
    std::mt19937 random(20240611);
    for (const Lib* lib : {&Shapes(), &Wide(), &Loops()}) {
        int accepted = 0;
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> image = lib->image();
            // Between 1 and 4 changes per round, each of them a flipped bit, a random byte, or a
            // random 32-bit word.
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f) {
                const size_t at = random() % image.size();
                switch (random() % 3) {
                    case 0:
                        image[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                        break;
                    case 1:
                        image[at] = static_cast<uint8_t>(random());
                        break;
                    default:
                        // The word write is skipped when fewer than 4 bytes remain after at, so
                        // the change never grows the image.
                        if (at + 4 <= image.size())
                            PokeU32(image, static_cast<uint32_t>(at), random());
                }
            }
            // Flags are 0 so the checksum does not reject almost every damaged copy. Only images
            // that pass are walked.
            if (VdrValidateMetaLib(image.data(), image.size(), 0, nullptr) != 0) continue;
            ++accepted;
            // The callback runs once for each disagreement the walk finds, and the message names
            // the round.
            vdr_walk::WalkImage(VdrAsMetaLib(image.data()), [&](const char* what) {
                ADD_FAILURE() << what << " round " << round;
            });
        }
        // At least one damaged copy per sample must pass, or the walk part of this test would
        // check nothing.
        EXPECT_GT(accepted, 0);
    }
}

// Clean images walk with no complaint; the walk uses the Lib's own lib() view instead of a cast
// buffer.
TEST(Validator, AcceptedImagesWalkCleanly) {
    for (const Lib* lib : {&Shapes(), &Wide(), &Loops()}) {
        vdr_walk::WalkImage(lib->lib(), [](const char* what) { ADD_FAILURE() << what; });
    }
}

}  // namespace
