// The typed property set: slots as the layout engine calls them, values of every type at
// their edges, the independence of the maps, strings and buffers, the shared enumeration
// cursor, flags, copies, clearing and the owning holder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/property_set.h"
#include "framework_fixture.h"

namespace {

// A set that ends with the scope, as library code holds them.
class PropertySetTest : public ::testing::Test {
protected:
    // Both accessors hand out plain pointers that the holders below keep owning, so a pointer from
    // either is good only while this fixture object lives.
    IPropertySet* Set() { return m_set.Get(); }
    IPropertySet* Other() { return m_other.Get(); }

    // The holders build their sets when the fixture is constructed, so SetUp only checks that each
    // got one. A failed ASSERT here stops the test before any call goes through a null set.
    void SetUp() override {
        ASSERT_NE(m_set.Get(), nullptr);
        ASSERT_NE(m_other.Get(), nullptr);
    }

    // m_set is the set most tests work on; m_other is the target for the copy tests and stays
    // empty unless a test fills it.
    CPropertySetPtr m_set;
    CPropertySetPtr m_other;
};

// ---- slots --------------------------------------------------------------------------------

TEST(PropertySetSlots, OperationsSitInTheirSlots) {
    // With no virtual destructor and a size of one pointer, the interface is a bare call-table
    // pointer. Positions in that table are the whole contract, and a set is ended through Release
    // rather than by deleting through the interface.
    static_assert(!std::has_virtual_destructor_v<IPropertySet>);
    static_assert(sizeof(IPropertySet) == sizeof(void*));
    // Each expected number is the position of the operation in the call table. Positions 0, 1 and
    // 3 to 7 have no named check here; the next test reaches them only by number.
    EXPECT_EQ(SlotOf(&IPropertySet::Release), 2);
    EXPECT_EQ(SlotOf(&IPropertySet::SetFloat), 8);
    EXPECT_EQ(SlotOf(&IPropertySet::SetByte), 9);
    EXPECT_EQ(SlotOf(&IPropertySet::SetUInt), 10);
    EXPECT_EQ(SlotOf(&IPropertySet::SetString), 11);
    EXPECT_EQ(SlotOf(&IPropertySet::SetInt), 12);
    EXPECT_EQ(SlotOf(&IPropertySet::GetInt), 13);
    EXPECT_EQ(SlotOf(&IPropertySet::GetByte), 14);
    EXPECT_EQ(SlotOf(&IPropertySet::GetUInt), 15);
    EXPECT_EQ(SlotOf(&IPropertySet::GetFloat), 16);
    EXPECT_EQ(SlotOf(&IPropertySet::GetString), 17);
    EXPECT_EQ(SlotOf(&IPropertySet::GetStringLength), 18);
    EXPECT_EQ(SlotOf(&IPropertySet::HasInt), 19);
    EXPECT_EQ(SlotOf(&IPropertySet::HasString), 20);
    EXPECT_EQ(SlotOf(&IPropertySet::HasUInt), 21);
    EXPECT_EQ(SlotOf(&IPropertySet::HasByte), 22);
    EXPECT_EQ(SlotOf(&IPropertySet::HasFloat), 23);
    EXPECT_EQ(SlotOf(&IPropertySet::Clear), 24);
    EXPECT_EQ(SlotOf(&IPropertySet::RemoveInt), 25);
    EXPECT_EQ(SlotOf(&IPropertySet::RemoveByte), 26);
    EXPECT_EQ(SlotOf(&IPropertySet::RemoveUInt), 27);
    EXPECT_EQ(SlotOf(&IPropertySet::RemoveFloat), 28);
    EXPECT_EQ(SlotOf(&IPropertySet::RemoveString), 29);
    EXPECT_EQ(SlotOf(&IPropertySet::CopyAllTo), 30);
    EXPECT_EQ(SlotOf(&IPropertySet::CopyIntTo), 31);
    EXPECT_EQ(SlotOf(&IPropertySet::CopyByteTo), 32);
    EXPECT_EQ(SlotOf(&IPropertySet::CopyUIntTo), 33);
    EXPECT_EQ(SlotOf(&IPropertySet::CopyFloatTo), 34);
    EXPECT_EQ(SlotOf(&IPropertySet::CopyStringTo), 35);
    EXPECT_EQ(SlotOf(&IPropertySet::PutInt), 36);
    EXPECT_EQ(SlotOf(&IPropertySet::PutString), 37);
    EXPECT_EQ(SlotOf(&IPropertySet::PutUInt), 38);
    EXPECT_EQ(SlotOf(&IPropertySet::PutByte), 39);
    EXPECT_EQ(SlotOf(&IPropertySet::PutFloat), 40);
    EXPECT_EQ(SlotOf(&IPropertySet::SetFlag), 41);
    EXPECT_EQ(SlotOf(&IPropertySet::GetFlag), 42);
    EXPECT_EQ(SlotOf(&IPropertySet::ClearFlags), 43);
    EXPECT_EQ(SlotOf(&IPropertySet::RemoveFlag), 44);
    EXPECT_EQ(SlotOf(&IPropertySet::HasFlag), 45);
    EXPECT_EQ(SlotOf(&IPropertySet::CopyFlagTo), 46);
    EXPECT_EQ(SlotOf(&IPropertySet::FirstInt), 47);
    EXPECT_EQ(SlotOf(&IPropertySet::NextInt), 48);
    EXPECT_EQ(SlotOf(&IPropertySet::FirstString), 49);
    EXPECT_EQ(SlotOf(&IPropertySet::NextString), 50);
    EXPECT_EQ(SlotOf(&IPropertySet::FirstUInt), 51);
    EXPECT_EQ(SlotOf(&IPropertySet::NextUInt), 52);
    EXPECT_EQ(SlotOf(&IPropertySet::FirstByte), 53);
    EXPECT_EQ(SlotOf(&IPropertySet::NextByte), 54);
    EXPECT_EQ(SlotOf(&IPropertySet::FirstFloat), 55);
    EXPECT_EQ(SlotOf(&IPropertySet::NextFloat), 56);
    // GetStringPtr sits last, after the enumeration pairs, not beside the other string getters, so
    // inserting an operation anywhere above it would move it.
    EXPECT_EQ(SlotOf(&IPropertySet::GetStringPtr), 57);
}

// Every call gives explicit argument and return types, so a slot wired to the wrong signature
// shows up as a wrong value rather than a compile error. Slot 4 is called with 1 and slot 3 then
// still reads 0. Slots 5 to 7 are only checked to return.
TEST_F(PropertySetTest, CallsByPositionReachTheOperations) {
    void* set = Set();
    EXPECT_EQ(CallSlot<std::int32_t>(set, 0), 282);
    EXPECT_EQ(CallSlot<std::int32_t>(set, 1), 1);
    CallSlot<void, std::int32_t>(set, 4, 1);  // the auto-release flag cannot be set
    EXPECT_EQ(CallSlot<std::int32_t>(set, 3), 0);
    CallSlot<void>(set, 5);
    CallSlot<void>(set, 6);
    CallSlot<void>(set, 7);

    // Key 3 gets one value of each type, and each store returns 1. The getters that follow pass 0
    // as their last argument so the entries stay in place for the later slots.
    EXPECT_EQ((CallSlot<std::int32_t, std::uint32_t, float>(set, 8, 3, 2.5f)), 1);
    EXPECT_EQ((CallSlot<std::int32_t, std::uint32_t, std::uint8_t>(set, 9, 3, 0xFE)), 1);
    EXPECT_EQ((CallSlot<std::int32_t, std::uint32_t, std::uint32_t>(set, 10, 3, 0xFFFFFFF0u)), 1);
    EXPECT_EQ((CallSlot<std::int32_t, std::uint32_t, const char16_t*>(set, 11, 3, u"text")), 1);
    EXPECT_EQ((CallSlot<std::int32_t, std::uint32_t, std::int32_t>(set, 12, 3, -7)), 1);

    EXPECT_EQ((CallSlot<std::int32_t, std::uint32_t, std::int32_t>(set, 13, 3, 0)), -7);
    EXPECT_EQ((CallSlot<std::uint8_t, std::uint32_t, std::int32_t>(set, 14, 3, 0)), 0xFE);
    EXPECT_EQ((CallSlot<std::uint32_t, std::uint32_t, std::int32_t>(set, 15, 3, 0)), 0xFFFFFFF0u);
    EXPECT_EQ((CallSlot<float, std::uint32_t, std::int32_t>(set, 16, 3, 0)), 2.5f);
    // Eight characters leave room for the four of "text" plus its terminator, so the copy in slot
    // 17 succeeds.
    char16_t buffer[8] = {};
    CallSlot<void, std::uint32_t, char16_t*, std::uint32_t, std::int32_t>(set, 17, 3, buffer, 8,
                                                                          0);
    EXPECT_EQ(std::u16string(buffer), u"text");
    // Slot 18 gives the length without the terminator: 4 for "text".
    EXPECT_EQ((CallSlot<std::int32_t, std::uint32_t>(set, 18, 3)), 4);
    EXPECT_EQ(std::u16string(CallSlot<const char16_t*, std::uint32_t>(set, 57, 3)), u"text");

    // No flag exists under key 3 yet, so 0x30 is stored as given. The read in slot 42 passes 1 and
    // so removes it, which is why HasFlag in slot 45 then reports 0.
    CallSlot<void, std::uint32_t, std::uint32_t, std::int32_t>(set, 41, 3, 0x30, 1);
    EXPECT_EQ((CallSlot<std::uint32_t, std::uint32_t, std::int32_t>(set, 42, 3, 1)), 0x30u);
    EXPECT_EQ((CallSlot<std::int32_t, std::uint32_t>(set, 45, 3)), 0);

    // Clear removes the int stored under key 3 by slot 12, so HasInt in slot 19 gives 0.
    CallSlot<void>(set, 24);  // Clear
    EXPECT_EQ((CallSlot<std::int32_t, std::uint32_t>(set, 19, 3)), 0);
}

TEST(PropertySetLife, ReleaseDeletesAtOnceWhateverForceSays) {
    // LeakSanitizer fails the run if either set is kept.
    for (std::int32_t force : {0, 1}) {
        // Each set carries a string and a flag before Release, so any owned storage left behind,
        // not just the set itself, would show up as a leak for both force values.
        IPropertySet* set = new CPropertySet;
        set->SetString(1, u"kept until released");
        set->SetFlag(2, 1, 0);
        set->Release(force);
    }
}

// Default construction of the holder both creates the set and yields an empty one: no first int,
// no flag under 0. The int and string added at the end must be freed when the holder goes out of
// scope.
TEST(PropertySetLife, HolderMakesAnEmptySetAndEndsIt) {
    CPropertySetPtr holder;
    ASSERT_NE(holder.Get(), nullptr);
    EXPECT_EQ(holder->GetComponentID(), CID_PROPERTY_SET);
    std::uint32_t key = 0;
    std::int32_t value = 0;
    EXPECT_EQ(holder->FirstInt(&key, &value), 0);
    EXPECT_EQ(holder->HasFlag(0), 0);
    holder->SetInt(1, 1);
    holder->SetString(1, u"freed with the holder");
}

// ---- values of every type -----------------------------------------------------------------

// The keys every type is tried with, in the order they are stored; enumeration gives them
// back ascending as unsigned numbers.
const std::uint32_t kKeys[] = {0xFFFFFFFFu, 0u, 0x80000000u, 0x7FFFFFFFu, 1u};
// These are kKeys sorted as unsigned numbers. 0x80000000 and 0xFFFFFFFF are negative if read as
// signed, yet they come last.
const std::uint32_t kKeysAscending[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};

// One value type of the set: its operations and its edge values.
template <class T, auto kSetOp, auto kGetOp, auto kHasOp, auto kRemoveOp, auto kFirstOp,
          auto kNextOp, auto kCopyOp>
struct Kind {
    using Value = T;
    // Each constant is a pointer to a member function, called as (set->*K::Set)(key, value). This
    // lets one typed test drive every map through the same code.
    static constexpr auto Set = kSetOp;
    static constexpr auto Get = kGetOp;
    static constexpr auto Has = kHasOp;
    static constexpr auto Remove = kRemoveOp;
    static constexpr auto First = kFirstOp;
    static constexpr auto Next = kNextOp;
    static constexpr auto CopyTo = kCopyOp;
};

struct IntKind : Kind<std::int32_t, &IPropertySet::SetInt, &IPropertySet::GetInt,
                      &IPropertySet::HasInt, &IPropertySet::RemoveInt, &IPropertySet::FirstInt,
                      &IPropertySet::NextInt, &IPropertySet::CopyIntTo> {
    // The ends of the signed range plus the values around zero: min, -1, 0, 1, max.
    static std::vector<Value> Values() {
        return {std::numeric_limits<std::int32_t>::min(), -1, 0, 1,
                std::numeric_limits<std::int32_t>::max()};
    }
};

struct UIntKind : Kind<std::uint32_t, &IPropertySet::SetUInt, &IPropertySet::GetUInt,
                       &IPropertySet::HasUInt, &IPropertySet::RemoveUInt,
                       &IPropertySet::FirstUInt, &IPropertySet::NextUInt,
                       &IPropertySet::CopyUIntTo> {
    // Zero, one, and the values on both sides of the top bit and at the top of the range.
    static std::vector<Value> Values() { return {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}; }
};

struct ByteKind : Kind<std::uint8_t, &IPropertySet::SetByte, &IPropertySet::GetByte,
                       &IPropertySet::HasByte, &IPropertySet::RemoveByte,
                       &IPropertySet::FirstByte, &IPropertySet::NextByte,
                       &IPropertySet::CopyByteTo> {
    // The same pattern for a byte: 0x7F and 0x80 straddle the high bit.
    static std::vector<Value> Values() { return {0x00, 0x01, 0x7F, 0x80, 0xFF}; }
};

struct FloatKind : Kind<float, &IPropertySet::SetFloat, &IPropertySet::GetFloat,
                        &IPropertySet::HasFloat, &IPropertySet::RemoveFloat,
                        &IPropertySet::FirstFloat, &IPropertySet::NextFloat,
                        &IPropertySet::CopyFloatTo> {
    // Seven values, more than the five keys; tests that pair values with keys use only the first
    // five. Signed zeros, the smallest subnormal and NaN cannot be checked with == and need
    // SameBits.
    static std::vector<Value> Values() {
        using L = std::numeric_limits<float>;
        return {0.0f, -0.0f, L::denorm_min(), L::max(), -L::infinity(), L::infinity(),
                L::quiet_NaN()};
    }
};

// Values compare by their bits, so that -0.0 and NaN are told apart exactly.
template <class T>
bool SameBits(T a, T b) {
    // memcmp compares the object representations. -0.0f therefore differs from 0.0f, while a NaN
    // matches a NaN of the same bit pattern even though NaN != NaN.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Which maps hold key, as "I", "U", "B", "F", "S" letters.
std::string MapsHolding(IPropertySet* set, std::uint32_t key) {
    // The letters are appended in a fixed order, so an expected string such as "UBFS" compares
    // exactly. Flags are not among the maps checked here.
    std::string maps;
    if (set->HasInt(key)) maps += 'I';
    if (set->HasUInt(key)) maps += 'U';
    if (set->HasByte(key)) maps += 'B';
    if (set->HasFloat(key)) maps += 'F';
    if (set->HasString(key)) maps += 'S';
    return maps;
}

// Float has no test of its own and falls through to 'F'. Strings are not a Kind, so no letter is
// needed for them.
template <class K>
char LetterOf() {
    if constexpr (std::is_same_v<K, IntKind>) return 'I';
    if constexpr (std::is_same_v<K, UIntKind>) return 'U';
    if constexpr (std::is_same_v<K, ByteKind>) return 'B';
    return 'F';
}

// Deriving from the fixture gives each typed test its own fresh pair of sets.
template <class K>
class PropertySetKind : public PropertySetTest {};

using Kinds = ::testing::Types<IntKind, UIntKind, ByteKind, FloatKind>;
// Every TYPED_TEST below runs four times, once per Kind.
TYPED_TEST_SUITE(PropertySetKind, Kinds);

// For each of 5 keys and each edge value, the test stores, checks that only this type's map holds
// the key, and reads with remove 0 (entry kept). It then reads with remove 1 (entry erased) and
// checks that a further read gives T{}. Each store therefore goes into an absent key.
TYPED_TEST(PropertySetKind, EdgeValuesUnderEdgeKeysComeBackUnchanged) {
    using K = TypeParam;
    using T = typename K::Value;
    IPropertySet* set = this->Set();
    for (std::uint32_t key : kKeys) {
        for (T value : K::Values()) {
            // Unary + promotes a uint8_t to int, so a byte prints as a number rather than a
            // character.
            SCOPED_TRACE(::testing::Message() << "key " << key << " value " << +value);
            EXPECT_EQ((set->*K::Set)(key, value), 1);
            EXPECT_EQ((set->*K::Has)(key), 1);
            EXPECT_EQ(MapsHolding(set, key), std::string(1, LetterOf<K>()));
            EXPECT_TRUE(SameBits<T>((set->*K::Get)(key, 0), value));
            EXPECT_TRUE(SameBits<T>((set->*K::Get)(key, 1), value));
            EXPECT_EQ((set->*K::Has)(key), 0);
            // Absent: a plain zero (positive zero for float).
            EXPECT_TRUE(SameBits<T>((set->*K::Get)(key, 1), T{}));
        }
    }
}

// Two stores under key 9 must leave one entry holding the later value. The int case, for example,
// ends with max, not min.
TYPED_TEST(PropertySetKind, SecondStoreReplacesAndRemoveErases) {
    using K = TypeParam;
    using T = typename K::Value;
    IPropertySet* set = this->Set();
    const std::vector<T> values = K::Values();
    (set->*K::Set)(9, values.front());
    (set->*K::Set)(9, values.back());
    std::uint32_t key = 0;
    T value{};
    // First must find exactly that one entry, and the following Next must report that nothing is
    // left.
    ASSERT_EQ((set->*K::First)(&key, &value), 1);
    EXPECT_TRUE(SameBits(value, values.back()));
    EXPECT_EQ((set->*K::Next)(&key, &value), 0) << "one entry only";

    (set->*K::Remove)(8);  // absent: nothing happens
    EXPECT_EQ((set->*K::Has)(9), 1);
    (set->*K::Remove)(9);
    EXPECT_EQ((set->*K::Has)(9), 0);
}

// Keys go in as 0xFFFFFFFF, 0, 0x80000000, 0x7FFFFFFF, 1 and must come out as kKeysAscending. Each
// delivered value must match what Get returns for its key.
TYPED_TEST(PropertySetKind, EnumerationFollowsUnsignedKeyOrder) {
    using K = TypeParam;
    using T = typename K::Value;
    IPropertySet* set = this->Set();
    const std::vector<T> values = K::Values();
    // The loop indexes values by position in kKeys, which relies on every Values() list holding at
    // least five entries.
    for (std::size_t i = 0; i < std::size(kKeys); ++i) (set->*K::Set)(kKeys[i], values[i]);

    std::vector<std::uint32_t> keys;
    std::uint32_t key = 0;
    T value{};
    // First and Next both return nonzero while they deliver an entry. The loop ends on the first
    // 0.
    for (std::int32_t more = (set->*K::First)(&key, &value); more != 0;
         more = (set->*K::Next)(&key, &value)) {
        keys.push_back(key);
        EXPECT_TRUE(SameBits<T>(value, (set->*K::Get)(key, 0)));
    }
    EXPECT_EQ(keys, std::vector<std::uint32_t>(std::begin(kKeysAscending),
                                               std::end(kKeysAscending)));
    // Past the end it stays at the end.
    EXPECT_EQ((set->*K::Next)(&key, &value), 0);
    // Null out-pointers are refused.
    EXPECT_EQ((set->*K::First)(nullptr, &value), 0);
    EXPECT_EQ((set->*K::First)(&key, nullptr), 0);
}

// CopyTo moves a single entry into another set, leaves the source untouched, and returns 0 when
// the key is absent or the target is null.
TYPED_TEST(PropertySetKind, CopyToStoresOneEntryInTheTarget) {
    using K = TypeParam;
    using T = typename K::Value;
    IPropertySet* set = this->Set();
    IPropertySet* other = this->Other();
    // The last edge value is used: max int, 0xFFFFFFFF, 0xFF, or NaN for float. NaN is why
    // SameBits is used for the comparisons here.
    const T value = K::Values().back();
    (set->*K::Set)(0x80000000u, value);

    EXPECT_EQ((set->*K::CopyTo)(other, 0x80000000u), 1);
    EXPECT_TRUE(SameBits<T>((other->*K::Get)(0x80000000u, 0), value));
    EXPECT_EQ((set->*K::Has)(0x80000000u), 1) << "the source keeps its entry";
    EXPECT_EQ((set->*K::CopyTo)(other, 5), 0) << "absent key";
    EXPECT_EQ((set->*K::CopyTo)(nullptr, 0x80000000u), 0) << "no target";
    // Copying an entry onto its own key in the same set still reports success and keeps the value
    // intact.
    EXPECT_EQ((set->*K::CopyTo)(set, 0x80000000u), 1) << "into itself";
    EXPECT_TRUE(SameBits<T>((set->*K::Get)(0x80000000u, 0), value));
}

// One key holds an entry in every map plus a flag. Removing the int through GetInt(4, 1) must
// leave the other four maps and the flag untouched.
TEST_F(PropertySetTest, OneKeyInEveryMapStaysApart) {
    IPropertySet* set = Set();
    set->SetInt(4, -1);
    set->SetUInt(4, 2);
    set->SetByte(4, 3);
    set->SetFloat(4, 4.5f);
    set->SetString(4, u"five");
    set->SetFlag(4, 6, 0);
    EXPECT_EQ(MapsHolding(set, 4), "IUBFS");
    EXPECT_EQ(set->GetInt(4, 1), -1);
    EXPECT_EQ(MapsHolding(set, 4), "UBFS");
    EXPECT_EQ(set->GetInt(4, 0), 0) << "the unsigned 2 is not an int";
    EXPECT_EQ(set->GetUInt(4, 0), 2u);
    EXPECT_EQ(set->GetByte(4, 0), 3);
    EXPECT_EQ(set->GetFloat(4, 0), 4.5f);
    // Flags live apart from the five value maps: MapsHolding never listed them, yet the flag under
    // 4 keeps its 6.
    EXPECT_EQ(set->GetFlag(4, 0), 6u);
}

// Each Put returns 1 on success like its Set. A null string returns 0 and stores nothing under key
// 2.
TEST_F(PropertySetTest, PutStoresThroughSet) {
    IPropertySet* set = Set();
    EXPECT_EQ(set->PutInt(1, -5), 1);
    EXPECT_EQ(set->PutUInt(1, 5), 1);
    EXPECT_EQ(set->PutByte(1, 0x80), 1);
    EXPECT_EQ(set->PutFloat(1, -0.25f), 1);
    EXPECT_EQ(set->PutString(1, u"put"), 1);
    EXPECT_EQ(set->PutString(2, nullptr), 0);
    EXPECT_EQ(set->GetInt(1, 0), -5);
    EXPECT_EQ(set->GetUInt(1, 0), 5u);
    EXPECT_EQ(set->GetByte(1, 0), 0x80);
    EXPECT_EQ(set->GetFloat(1, 0), -0.25f);
    EXPECT_EQ(std::u16string(set->GetStringPtr(1)), u"put");
    EXPECT_EQ(set->HasString(2), 0);
}

// ---- strings ------------------------------------------------------------------------------

struct GetStringCase {
    const char* name;
    // A null here means the test never calls SetString, so key 7 stays absent.
    const char16_t* stored;  // null: key absent
    // count is the buffer capacity in characters, terminator included. remove nonzero asks for the
    // entry to be erased after a successful copy.
    std::uint32_t count;
    std::int32_t remove;
    bool nullBuffer;
    const char16_t* buffer;  // the buffer afterwards (it starts as "old")
    bool kept;               // the entry is still there
};

// gtest uses this overload to print a failing parameter as its case name instead of raw bytes.
void PrintTo(const GetStringCase& c, std::ostream* os) { *os << c.name; }

class PropertySetGetString : public PropertySetTest,
                             public ::testing::WithParamInterface<GetStringCase> {};

// Key 7 is read into a 16-character buffer that starts as "old". The case then fixes what the
// buffer holds and whether the entry survives.
TEST_P(PropertySetGetString, CopiesOnlyWhatFits) {
    const GetStringCase& c = GetParam();
    IPropertySet* set = Set();
    if (c.stored != nullptr) {
        ASSERT_EQ(set->SetString(7, c.stored), 1);
    }
    char16_t buffer[16] = u"old";
    set->GetString(7, c.nullBuffer ? nullptr : buffer, c.count, c.remove);
    EXPECT_EQ(std::u16string(buffer), c.buffer);
    EXPECT_EQ(set->HasString(7), c.kept ? 1 : 0);
}

// "abc" needs 4 characters with its terminator. A count of 4 fits and a count of 3 does not, and
// when nothing fits a nonzero remove leaves the entry in place.
const GetStringCase kGetStringCases[] = {
    {"FitsAndStays", u"abc", 4, 0, false, u"abc", true},
    {"FitsAndIsRemoved", u"abc", 16, 1, false, u"abc", false},
    {"EmptyTextFitsInOne", u"", 1, 1, false, u"", false},
    // A text as long as the buffer has no room for its terminator: the buffer holds an
    // empty text rather than its old contents, and the entry stays even with remove.
    {"ExactLengthDoesNotFit", u"abc", 3, 1, false, u"", true},
    {"LongerDoesNotFit", u"abcdef", 2, 0, false, u"", true},
    {"CountZeroWritesNothing", u"abc", 0, 1, false, u"old", true},
    {"NullBufferIsRefused", u"abc", 16, 1, true, u"old", true},
    {"AbsentKeyWritesNothing", nullptr, 16, 1, false, u"old", false},
};

// The generator names each instance after its case, so names must stay unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PropertySetGetString, ::testing::ValuesIn(kGetStringCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PropertySetTest, StringsOfAnyLengthAreOwnedCopies) {
    IPropertySet* set = Set();
    // A null text is refused with 0 and stores nothing. FirstString below then finds no string at
    // all.
    EXPECT_EQ(set->SetString(1, nullptr), 0);
    EXPECT_EQ(set->HasString(1), 0);
    std::uint32_t key = 0;
    char16_t small[4];
    EXPECT_EQ(set->FirstString(&key, small, 4), 0) << "a null text makes no map";

    // 100000 'x' plus one surrogate pair gives 100002 characters. That is the length expected
    // below.
    std::u16string big(100000, u'x');
    big += u"\U0001F600";  // a surrogate pair counts as two characters
    ASSERT_EQ(set->SetString(1, big.c_str()), 1);
    // Overwriting the caller's string after the store must not change what the set returns.
    big.assign(big.size(), u'y');  // the set keeps its own copy
    EXPECT_EQ(set->GetStringLength(1), 100002);
    EXPECT_EQ(set->GetStringPtr(1)[0], u'x');
    // 100003 characters are exactly the 100002 of the text plus its terminator, the smallest
    // buffer that fits. The extra '?' is replaced by the terminator.
    std::u16string back(100003, u'?');
    set->GetString(1, back.data(), static_cast<std::uint32_t>(back.size()), 0);
    // Position 99999 holds the last 'x', followed by the two halves of the pair.
    EXPECT_EQ(back.substr(99999, 3), u"x\xD83D\xDE00");

    // Storing a set's own text under another key, or its own key.
    EXPECT_EQ(set->SetString(2, set->GetStringPtr(1)), 1);
    // Storing a set's own text under its own key must copy the text before the old one goes away.
    // Both lengths stay 100002.
    EXPECT_EQ(set->SetString(1, set->GetStringPtr(1)), 1);
    EXPECT_EQ(set->GetStringLength(2), 100002);
    EXPECT_EQ(set->GetStringLength(1), 100002);

    // An empty text is a real entry of length 0. An absent key also reports length 0, so only
    // HasString or a null GetStringPtr tells the two apart.
    EXPECT_EQ(set->SetString(3, u""), 1);
    EXPECT_EQ(set->HasString(3), 1);
    EXPECT_EQ(set->GetStringLength(3), 0);
    EXPECT_EQ(set->GetStringLength(4), 0);
    EXPECT_EQ(set->GetStringPtr(4), nullptr);
}

// The strings are stored under 30, 10, 20 and walked as 10, 20, 30. The long text needs 10
// characters with its terminator.
TEST_F(PropertySetTest, StringEnumerationStopsAtATextThatDoesNotFit) {
    IPropertySet* set = Set();
    set->SetString(30, u"long text");
    set->SetString(10, u"a");
    set->SetString(20, u"bb");
    std::uint32_t key = 0;
    char16_t buffer[16] = {};
    // A null buffer makes FirstString return 0 even though strings exist.
    EXPECT_EQ(set->FirstString(&key, nullptr, 16), 0);
    // "a" needs 2 characters and "bb" needs 3, so a buffer of 3 holds both.
    ASSERT_EQ(set->FirstString(&key, buffer, 3), 1);
    EXPECT_EQ(key, 10u);
    EXPECT_EQ(std::u16string(buffer), u"a");
    ASSERT_EQ(set->NextString(&key, buffer, 3), 1);
    EXPECT_EQ(key, 20u);
    // Too long for 3 characters: the key is written, the cursor stays on the entry...
    key = 0;
    EXPECT_EQ(set->NextString(&key, buffer, 3), 0);
    EXPECT_EQ(key, 30u);
    // ...so a larger buffer picks it up.
    ASSERT_EQ(set->NextString(&key, buffer, 16), 1);
    EXPECT_EQ(std::u16string(buffer), u"long text");
    EXPECT_EQ(set->NextString(&key, buffer, 16), 0);
}

// ---- the shared cursor --------------------------------------------------------------------

TEST_F(PropertySetTest, OneCursorServesEveryMap) {
    // Three strings and three unsigned values give two maps that share one enumeration position.
    IPropertySet* set = Set();
    set->SetString(1, u"one");
    set->SetString(2, u"two");
    set->SetString(3, u"three");
    set->SetUInt(100, 1);
    set->SetUInt(200, 2);
    set->SetUInt(300, 3);
    std::uint32_t key = 0;
    char16_t text[8];
    ASSERT_EQ(set->FirstString(&key, text, 8), 1);
    ASSERT_EQ(set->NextString(&key, text, 8), 1);
    // The walk is now on the second string, key 2.
    EXPECT_EQ(key, 2u);

    // A First... on a type without entries fails and still resets the string walk.
    std::int32_t intValue = 0;
    // The int map is empty, so FirstInt returns 0. The NextString that follows delivers the first
    // string, key 1, again.
    EXPECT_EQ(set->FirstInt(&key, &intValue), 0);
    ASSERT_EQ(set->NextString(&key, text, 8), 1);
    EXPECT_EQ(key, 1u);

    // A Next... of another type continues from the string walk's position.
    std::uint32_t uintValue = 0;
    // The string walk stands on the first entry, so NextUInt moves to the second unsigned entry,
    // 200, not the first. The position carries across types as a count of entries.
    ASSERT_EQ(set->NextUInt(&key, &uintValue), 1);
    EXPECT_EQ(key, 200u);

    // An entry added between calls shifts what the next call delivers.
    ASSERT_EQ(set->FirstUInt(&key, &uintValue), 1);
    EXPECT_EQ(key, 100u);
    // Key 50 sorts before 100, so the same position now points one entry earlier and 100 comes out
    // again.
    set->SetUInt(50, 0);
    ASSERT_EQ(set->NextUInt(&key, &uintValue), 1);
    EXPECT_EQ(key, 100u) << "delivered twice";
}

TEST_F(PropertySetTest, ClearEmptiesEverythingButKeepsTheCursor) {
    // Every map gets an entry and the flag map gets one too, so Clear is checked against all of
    // them.
    IPropertySet* set = Set();
    set->SetInt(1, 1);
    set->SetInt(2, 2);
    set->SetUInt(1, 1);
    set->SetByte(1, 1);
    set->SetFloat(1, 1.0f);
    set->SetString(1, u"1");
    set->SetFlag(1, 1, 1);
    std::uint32_t key = 0;
    std::int32_t value = 0;
    ASSERT_EQ(set->FirstInt(&key, &value), 1);

    set->Clear();
    EXPECT_EQ(MapsHolding(set, 1), "");
    // Clear also empties the flags, not only the five value maps.
    EXPECT_EQ(set->HasFlag(1), 0);
    EXPECT_EQ(set->NextInt(&key, &value), 0);
    std::uint32_t u = 0;
    std::uint8_t b = 0;
    float f = 0;
    char16_t text[4];
    EXPECT_EQ(set->FirstUInt(&key, &u), 0);
    EXPECT_EQ(set->FirstByte(&key, &b), 0);
    EXPECT_EQ(set->FirstFloat(&key, &f), 0);
    EXPECT_EQ(set->FirstString(&key, text, 4), 0);

    // Clear leaves the cursor where the last walk put it.
    set->SetInt(7, 70);
    set->SetInt(8, 80);
    ASSERT_EQ(set->FirstInt(&key, &value), 1);
    set->Clear();
    set->SetInt(7, 70);
    set->SetInt(8, 80);
    ASSERT_EQ(set->NextInt(&key, &value), 1);
    EXPECT_EQ(key, 8u) << "Clear did not reset the cursor";
}

// ---- flags --------------------------------------------------------------------------------

struct FlagStep {
    std::uint32_t bits;
    // Nonzero ORs the bits into an existing flag, zero ANDs them. result is the flag value
    // expected after the step.
    std::int32_t useOr;
    std::uint32_t result;
};

TEST_F(PropertySetTest, SetFlagStoresThenCombines) {
    IPropertySet* set = Set();
    // Traced: 0x0C is stored as is, then 0x0C AND 0x04 = 0x04, 0x04 OR 0x01 = 0x05, OR all bits
    // gives 0xFFFFFFFF, AND 0x80000001 keeps 0x80000001, and AND 0 gives 0.
    const FlagStep steps[] = {
        {0x0C, 0, 0x0C},  // absent: stored as given, whatever useOr says
        {0x04, 0, 0x04},  // AND
        {0x01, 1, 0x05},  // OR
        {0xFFFFFFFF, 1, 0xFFFFFFFF},
        {0x80000001, 0, 0x80000001},
        {0, 0, 0},  // a flag of no bits is still there
    };
    for (const FlagStep& step : steps) {
        set->SetFlag(0xFFFFFFFF, step.bits, step.useOr);
        EXPECT_EQ(set->GetFlag(0xFFFFFFFF, 0), step.result) << std::hex << step.bits;
    }
    EXPECT_EQ(set->HasFlag(0xFFFFFFFF), 1);
    // An absent flag is stored even when useOr is 1 and the bits are 0. GetFlag with remove 1 then
    // returns 0 and erases it.
    set->SetFlag(5, 0, 1);
    EXPECT_EQ(set->HasFlag(5), 1);
    EXPECT_EQ(set->GetFlag(5, 1), 0u);
    EXPECT_EQ(set->HasFlag(5), 0);
    set->RemoveFlag(0xFFFFFFFF);
    EXPECT_EQ(set->HasFlag(0xFFFFFFFF), 0);
    set->SetFlag(1, 1, 0);
    set->ClearFlags();
    EXPECT_EQ(set->HasFlag(1), 0);
    // An absent flag reads as 0, the same as a present flag of no bits.
    EXPECT_EQ(set->GetFlag(1, 0), 0u);
}

TEST_F(PropertySetTest, CopyFlagToCombinesByOr) {
    Set()->SetFlag(3, 0x01, 0);
    Other()->SetFlag(3, 0x02, 0);
    // The target's 0x02 ORed with the source's 0x01 gives 0x03. Copying a flag never replaces the
    // target's bits.
    EXPECT_EQ(Set()->CopyFlagTo(Other(), 3), 1);
    EXPECT_EQ(Other()->GetFlag(3, 0), 0x03u);
    EXPECT_EQ(Set()->CopyFlagTo(Other(), 4), 0);
    EXPECT_EQ(Set()->CopyFlagTo(nullptr, 3), 0);
}

// ---- copying a whole set ------------------------------------------------------------------

void Fill(IPropertySet* set) {
    // 0x80000000 is a key that is negative if read as signed, and -0.0f keeps its sign only when
    // copied bit for bit.
    set->SetInt(0x80000000u, -3);
    set->SetInt(1, 3);
    set->SetUInt(2, 0xFFFFFFFFu);
    set->SetByte(3, 0xFF);
    set->SetFloat(4, -0.0f);
    set->SetString(5, u"five");
    set->SetFlag(6, 0x01, 0);
}

void ExpectFilled(IPropertySet* set) {
    EXPECT_EQ(set->GetInt(0x80000000u, 0), -3);
    EXPECT_EQ(set->GetInt(1, 0), 3);
    EXPECT_EQ(set->GetUInt(2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(set->GetByte(3, 0), 0xFF);
    // -0.0f == 0.0f, so only signbit tells a faithfully copied -0.0f apart. HasFloat is checked
    // too because an absent float would read as +0.
    EXPECT_TRUE(std::signbit(set->GetFloat(4, 0)));
    EXPECT_EQ(set->HasFloat(4), 1);
    ASSERT_NE(set->GetStringPtr(5), nullptr);
    EXPECT_EQ(std::u16string(set->GetStringPtr(5)), u"five");
}

struct CopyAllCase {
    const char* name;
    std::int32_t clearFirst;
    bool intoItself;
    // flag6 is the target's flag under key 6 after the copy. otherKeysStay says whether key 99,
    // which only the target had, survives.
    std::uint32_t flag6;    // target's flag under 6 afterwards (it held 0x02 before)
    bool otherKeysStay;     // target's own entry under key 99
};

void PrintTo(const CopyAllCase& c, std::ostream* os) { *os << c.name; }

class PropertySetCopyAll : public PropertySetTest,
                           public ::testing::WithParamInterface<CopyAllCase> {};

TEST_P(PropertySetCopyAll, CopiesEveryEntry) {
    const CopyAllCase& c = GetParam();
    IPropertySet* source = Set();
    IPropertySet* target = c.intoItself ? Set() : Other();
    Fill(source);
    // When the target is the source, Fill has already set 0x01 under key 6. OR gives 0x03 there,
    // while AND would give 0. A separate target simply stores 0x02.
    target->SetFlag(6, 0x02, c.intoItself ? 1 : 0);
    target->SetString(99, u"target's own");
    source->CopyAllTo(target, c.clearFirst);
    ExpectFilled(target);
    EXPECT_EQ(target->GetFlag(6, 0), c.flag6);
    EXPECT_EQ(target->HasString(99), c.otherKeysStay ? 1 : 0);
    // The source is unchanged by a copy elsewhere.
    if (!c.intoItself) ExpectFilled(source);
}

// KeepsTargetEntries gives 0x02 OR 0x01 = 0x03. ClearsTargetFirst empties the target first,
// leaving only 0x01 and no key 99. Copying into itself leaves 0x03 and key 99 either way.
const CopyAllCase kCopyAllCases[] = {
    {"KeepsTargetEntries", 0, false, 0x03, true},
    {"ClearsTargetFirst", 1, false, 0x01, false},
    {"IntoItself", 0, true, 0x03, true},
    // Clearing the set it is copied from must not lose what is copied.
    {"IntoItselfClearingFirst", 1, true, 0x03, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PropertySetCopyAll, ::testing::ValuesIn(kCopyAllCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PropertySetTest, CopyAllToNothingChangesNothing) {
    Fill(Set());
    // With no target the call does nothing, and clearFirst 1 must not empty the source either.
    Set()->CopyAllTo(nullptr, 1);
    ExpectFilled(Set());
}

}  // namespace
