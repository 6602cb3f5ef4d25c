// Finding metas by name and identifier, header checks, the last-error word, and
// entry lookup by name and identifier (union member selection).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/builder/samples.h"
#include "vdr/image_layout.h"
#include "vdr/metalib.h"

namespace {

using vdr::builder::Lib;
namespace L = vdr::layout;

// Built once on first use and shared; the meta handles that lookups return point into this image.
const Lib& Shapes() {
    static const Lib lib = vdr::builder::Build(vdr::builder::samples::Shapes());
    return lib;
}

// The last-error word outlives each test on its thread, so fixtures that check it start from 0.
class LastErrorReset : public ::testing::Test {
protected:
    void SetUp() override { VdrSetLastError(0); }
};

TEST(MetaLookup, EveryMetaIsFoundByNameAndScan) {
    const Lib& lib = Shapes();
    // The sample has 16 metas, and each one is looked up two ways.
    ASSERT_EQ(VdrGetMetaCount(lib.lib()), 16);
    for (const auto& layout : lib.metas()) {
        SCOPED_TRACE(layout.name);
        // VdrGetMetaByName checks the header and VdrFindMetaByName scans without checking it. On
        // an intact image both must return the same handle.
        const VdrMeta* meta = VdrGetMetaByName(lib.lib(), layout.name.c_str());
        ASSERT_NE(meta, nullptr);
        EXPECT_STREQ(VdrGetMetaName(meta), layout.name.c_str());
        EXPECT_EQ(VdrFindMetaByName(lib.lib(), layout.name.c_str()), meta);
        // The handle is the meta's place in the image.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(meta), lib.image().data() + layout.image_offset);
    }
}

TEST(MetaLookup, NamesSortInByteOrderNotByCase) {
    // Upper case sorts before lower case: both sides of the split are found.
    const Lib& lib = Shapes();
    for (const char* name : {"QOSSSRep", "QosSSAdInfo", "abc", "Empty", "AnyValue", "Values"}) {
        EXPECT_NE(VdrGetMetaByName(lib.lib(), name), nullptr) << name;
    }
}

TEST(MetaLookup, AbsentNamesGiveNull) {
    const Lib& lib = Shapes();
    // Empty strings, prefixes, extensions and case variants of stored names, and names absent
    // altogether: both lookups return null for every one.
    for (const char* name : {"", "Pk", "Pkgz", "pkg", "PKG", "ABC", "zzz", "A", "\xff"}) {
        EXPECT_EQ(VdrGetMetaByName(lib.lib(), name), nullptr) << name;
        EXPECT_EQ(VdrFindMetaByName(lib.lib(), name), nullptr) << name;
    }
}

TEST(MetaLookup, ByIdentifier) {
    const Lib& lib = Shapes();
    // Present ids include a negative one, -5. The neighbours of present ids and both extremes of
    // int32_t must find nothing.
    const struct {
        int32_t id;
        const char* name;  // null: absent
    } cases[] = {
        {1, "Pkg"},     {10, "Item"},         {20, "Body"},         {100, "Time"},
        {-5, "Values"}, {0, nullptr},         {2, nullptr},         {99, nullptr},
        {101, nullptr}, {INT32_MIN, nullptr}, {INT32_MAX, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const VdrMeta* meta = VdrGetMetaById(lib.lib(), c.id);
        if (c.name == nullptr) {
            EXPECT_EQ(meta, nullptr);
        } else {
            ASSERT_NE(meta, nullptr);
            EXPECT_STREQ(VdrGetMetaName(meta), c.name);
        }
    }
}

TEST_F(LastErrorReset, IdentifierMinusOneIsNeverSearched) {
    // Most metas carry -1; asking for -1 finds none, even on a damaged header.
    const Lib& lib = Shapes();
    // An intact header and one with a damaged build word both give null for -1 without setting the
    // last error, so -1 is refused before the header is examined.
    EXPECT_EQ(VdrGetMetaById(lib.lib(), -1), nullptr);
    std::vector<uint8_t> image = lib.image();
    vdr::builder::PokeU16(image, L::hdr::kBuild, 10);
    EXPECT_EQ(VdrGetMetaById(VdrAsMetaLib(image.data()), -1), nullptr);
    EXPECT_EQ(VdrGetLastError(), 0);
}

// Each damaged header word makes every header-checking lookup give its empty
// result and sets the last-error word.
TEST_F(LastErrorReset, HeaderMismatchSetsLastError) {
    // Each case copies the image, overwrites one header word (16 or 32 bits wide), then runs every
    // header-checking call against the copy.
    const Lib& lib = Shapes();
    const struct {
        const char* what;
        uint32_t offset;
        uint32_t value;
        bool wide;
    } cases[] = {
        {"build 10", L::hdr::kBuild, 10, false},
        {"build 12", L::hdr::kBuild, 12, false},
        {"magic", L::hdr::kMagic, 0x02D7, false},
        {"64-bit platform", L::hdr::kPlatformBits, 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = lib.image();
        if (c.wide) {
            vdr::builder::PokeU32(image, c.offset, c.value);
        } else {
            vdr::builder::PokeU16(image, c.offset, static_cast<uint16_t>(c.value));
        }
        const VdrMetaLib* bad = VdrAsMetaLib(image.data());
        // Resetting before each call shows that each mismatch comes from that call alone.
        VdrSetLastError(0);
        EXPECT_EQ(VdrGetMetaByName(bad, "Pkg"), nullptr);
        EXPECT_EQ(VdrGetLastError(), kVdrErrHeaderMismatch);
        VdrSetLastError(0);
        EXPECT_EQ(VdrGetMetaById(bad, 1), nullptr);
        EXPECT_EQ(VdrGetLastError(), kVdrErrHeaderMismatch);
        VdrSetLastError(0);
        EXPECT_STREQ(VdrGetLibName(bad), "");
        EXPECT_EQ(VdrGetLastError(), kVdrErrHeaderMismatch);
        // Version and entry lookups on the bad image report failure through their return values:
        // -1, null or "".
        EXPECT_EQ(VdrGetLibVersion(bad), -1);
        // head comes from the intact library; only the library passed to VdrGetEntryMeta is
        // damaged, so the failure comes from that library's header.
        const VdrMetaEntry* head = VdrGetEntryByName(lib.meta("Pkg"), "Head");
        EXPECT_EQ(VdrGetEntryMeta(bad, head), nullptr);
        EXPECT_STREQ(VdrGetEntryIdMacroName(bad, head), "");
        EXPECT_EQ(VdrCheckLibHeader(bad), kVdrErrHeaderMismatch);
        // The scan does not check the header.
        EXPECT_NE(VdrFindMetaByName(bad, "Pkg"), nullptr);
    }
    // On the intact image the same calls succeed: the header check gives 0, the version 3 and the
    // name "shapes".
    EXPECT_EQ(VdrCheckLibHeader(lib.lib()), 0);
    EXPECT_EQ(VdrGetLibVersion(lib.lib()), 3);
    EXPECT_STREQ(VdrGetLibName(lib.lib()), "shapes");
}

TEST_F(LastErrorReset, FailedLookupsLeaveTheLastErrorAlone) {
    // A nonzero starting value shows that not-found lookups on an intact library neither clear nor
    // change the last error.
    VdrSetLastError(1234);
    EXPECT_EQ(VdrGetMetaByName(Shapes().lib(), "Nope"), nullptr);
    EXPECT_EQ(VdrGetMetaById(Shapes().lib(), 4242), nullptr);
    EXPECT_EQ(VdrGetLastError(), 1234);
}

TEST_F(LastErrorReset, LastErrorIsPerThread) {
    std::vector<uint8_t> image = Shapes().image();
    vdr::builder::PokeU16(image, L::hdr::kBuild, 10);
    int32_t seen_by_other = -1;
    int32_t other_after_failure = 0;
    // The new thread's last error starts at 0, and its header failure sets only its own copy. This
    // thread, reset by SetUp, still reads 0.
    std::thread other([&] {
        seen_by_other = VdrGetLastError();
        EXPECT_EQ(VdrGetMetaByName(VdrAsMetaLib(image.data()), "Pkg"), nullptr);
        other_after_failure = VdrGetLastError();
    });
    // The join comes before the captured values are read, so no read races the thread's writes.
    other.join();
    EXPECT_EQ(seen_by_other, 0);
    EXPECT_EQ(other_after_failure, kVdrErrHeaderMismatch);
    EXPECT_EQ(VdrGetLastError(), 0);  // this thread never failed
}

TEST(EntryLookup, ByName) {
    const VdrMeta* pkg = Shapes().meta("Pkg");
    // Matches are exact and case-sensitive. index is the entry's position, or -1 for an absent
    // name.
    const struct {
        const char* name;
        int32_t index;
    } cases[] = {{"Head", 0},  {"Body", 1}, {"Extra", 2}, {"Tail", 3},
                 {"head", -1}, {"", -1},    {"Tai", -1},  {"Tails", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at 99 shows that a miss writes -1 rather than leaving the output as it was.
        int32_t index = 99;
        EXPECT_EQ(VdrGetEntryIndexByName(&index, pkg, c.name), c.index >= 0 ? 0 : -1);
        EXPECT_EQ(index, c.index);
        const VdrMetaEntry* entry = VdrGetEntryByName(pkg, c.name);
        // A found name and VdrGetEntryByIndex at the same index must give the same entry pointer.
        EXPECT_EQ(entry, c.index >= 0 ? VdrGetEntryByIndex(pkg, c.index) : nullptr);
    }
}

TEST(EntryLookup, ByNameRefusesNullAndEmptyMetas) {
    int32_t index = 5;
    // A meta with no entries is refused like a null one, with kVdrErrBadArgument and index set to
    // -1.
    EXPECT_EQ(VdrGetEntryIndexByName(&index, Shapes().meta("Empty"), "X"), kVdrErrBadArgument);
    EXPECT_EQ(index, -1);
    index = 5;
    EXPECT_EQ(VdrGetEntryIndexByName(&index, nullptr, "X"), kVdrErrBadArgument);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(VdrGetEntryIndexByName(&index, Shapes().meta("Pkg"), nullptr), kVdrErrBadArgument);
    // A null output pointer is refused before any search.
    EXPECT_EQ(VdrGetEntryIndexByName(nullptr, Shapes().meta("Pkg"), "Head"), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetEntryByName(Shapes().meta("Empty"), "X"), nullptr);
}

TEST(EntryLookup, StructMembersByIdentifier) {
    const VdrMeta* item = Shapes().meta("Item");
    int32_t index = 99;
    // Item's Id member carries identifier 7 at index 0. -1 does not match members that have no
    // identifier.
    EXPECT_EQ(VdrGetEntryIndexById(&index, item, 7), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(VdrGetEntryIndexById(&index, item, -1), -1);  // members without an id
    EXPECT_EQ(index, -1);
    EXPECT_EQ(VdrGetEntryIndexById(&index, item, 8), -1);
    EXPECT_EQ(VdrGetEntryIndexById(nullptr, item, 7), kVdrErrBadArgument);
    EXPECT_EQ(VdrGetEntryIndexById(&index, nullptr, 7), kVdrErrBadArgument);
}

struct SelectCase {
    const char* meta;
    int32_t value;
    int32_t index;  // -1: none
};

class UnionSelection : public ::testing::TestWithParam<SelectCase> {};

// "Body": ids 1, 2, 3, no default. "AnyValue": member 0 without a range (the
// default), ranges 10..19 and 20..29, and 40. "Strict": ids 1 and 2, no default.
TEST_P(UnionSelection, PicksTheMemberWhoseRangeHoldsTheValue) {
    // VdrGetEntryIndexById and VdrSelectUnionMember must agree. AnyValue falls back to its member
    // with no range, while Body and Strict have no such member and give -1.
    const SelectCase& c = GetParam();
    const VdrMeta* meta = Shapes().meta(c.meta);
    int32_t index = 99;
    EXPECT_EQ(VdrGetEntryIndexById(&index, meta, c.value), c.index >= 0 ? 0 : -1);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(VdrSelectUnionMember(meta, c.value), c.index);
}

// The AnyValue cases cover both ends of each range (10 and 19, 20 and 29) and the single id 40.
// They also cover values such as 30 and -1 that fall to member 0.
INSTANTIATE_TEST_SUITE_P(
    Shapes, UnionSelection,
    ::testing::Values(SelectCase{"Body", 1, 0}, SelectCase{"Body", 2, 1}, SelectCase{"Body", 3, 2},
                      SelectCase{"Body", 0, -1}, SelectCase{"Body", 4, -1},
                      SelectCase{"Body", INT32_MIN, -1}, SelectCase{"Body", INT32_MAX, -1},
                      SelectCase{"AnyValue", 10, 1}, SelectCase{"AnyValue", 15, 1},
                      SelectCase{"AnyValue", 19, 1}, SelectCase{"AnyValue", 20, 2},
                      SelectCase{"AnyValue", 29, 2}, SelectCase{"AnyValue", 40, 3},
                      SelectCase{"AnyValue", 0, 0}, SelectCase{"AnyValue", 30, 0},
                      SelectCase{"AnyValue", -1, 0}, SelectCase{"AnyValue", INT32_MIN, 0},
                      SelectCase{"Strict", 1, 0}, SelectCase{"Strict", 2, 1},
                      SelectCase{"Strict", 3, -1}, SelectCase{"Strict", 0, -1}));

TEST(UnionSelection, WideUnionsAreSearchedByHalving) {
    // For each member count, member k must cover 100 + 10k through 104 + 10k. For example, k = 3
    // covers 130..134, while 135 lies in a gap and falls to member 0.
    for (int members : {15, 16, 17, 40}) {
        SCOPED_TRACE(members);
        const Lib lib = vdr::builder::Build(vdr::builder::samples::WideUnion(members));
        const VdrMeta* wide = lib.meta("Wide");
        for (int k = 1; k < members; ++k) {
            for (int delta = 0; delta <= 4; ++delta) {
                ASSERT_EQ(VdrSelectUnionMember(wide, 100 + 10 * k + delta), k) << k << "+" << delta;
            }
            // Gaps between ranges and values outside every range fall to member 0.
            EXPECT_EQ(VdrSelectUnionMember(wide, 105 + 10 * k), 0);
        }
        // Zero and both ends of int32_t also fall to member 0.
        EXPECT_EQ(VdrSelectUnionMember(wide, 0), 0);
        EXPECT_EQ(VdrSelectUnionMember(wide, INT32_MAX), 0);
        EXPECT_EQ(VdrSelectUnionMember(wide, INT32_MIN), 0);
    }
}

TEST(UnionSelection, EmptyOrNullMetaSelectsNothing) {
    // A null meta and a meta with no entries select nothing and return -1.
    EXPECT_EQ(VdrSelectUnionMember(nullptr, 1), -1);
    EXPECT_EQ(VdrSelectUnionMember(Shapes().meta("Empty"), 1), -1);
}

}  // namespace
