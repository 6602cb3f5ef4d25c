// The component smart pointer against a factory that writes down every call: what it asks
// the factory, with which path, and how it gives a component back.

#include "framework/vabel_ptr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fake_factory.h"
#include "framework/component_ids.h"
#include "framework_fixture.h"

namespace {

using Log = std::vector<std::string>;

// Neither copying nor moving is allowed, so a pointer owns its component for exactly its own
// scope, and Detach is the only way to hand the component elsewhere.
static_assert(!std::is_copy_constructible_v<TVabelPtr<IComponent>>);
static_assert(!std::is_copy_assignable_v<TVabelPtr<IComponent>>);
static_assert(!std::is_move_constructible_v<TVabelPtr<IComponent>>);
// A table pointer and the component pointer, nothing more.
static_assert(sizeof(TVabelPtr<IFakeThing>) == 2 * sizeof(void*));
// The identifier comes from the interface type at compile time; the fake's log writes it in
// decimal, so 0x6001 appears there as "create 24577".
static_assert(ComponentIdOf<IComponentFactory>() == CID_COMPONENT_FACTORY);
static_assert(ComponentIdOf<IFakeThing>() == 0x6001);
static_assert(ComponentIdOf<IFakeOther>() == 0x6002);

using SmartPointer = FakeFactoryTest;

// A default-constructed pointer asks the factory to create its interface's identifier and sets
// auto-release 0 on the result; at scope end it first offers the component to the factory and,
// when the offer is not taken, calls Release(0) itself.
TEST_F(SmartPointer, DestructionOffersTheComponentToTheFactoryThenReleasesIt) {
    {
        TVabelPtr<IFakeThing> thing;
        ASSERT_NE(thing.Get(), nullptr);
        EXPECT_EQ(thing->Ping(), 0x6001);
        EXPECT_EQ(thing.Get(), factory.Made(0));
        EXPECT_EQ(log, (Log{"create 24577", "autorelease 24577=0"}));
    }
    EXPECT_EQ(log, (Log{"create 24577", "autorelease 24577=0", "offer 24577", "release 24577(0)"}));
    EXPECT_EQ(factory.Made(0)->releases, 1);
}

TEST_F(SmartPointer, ReleaseTakenByTheFactoryIsNotRepeated) {
    // With takeReleases set the fake answers the offer as taken, so the pointer must skip its own
    // Release and the count stays 0.
    factory.takeReleases = 1;
    { TVabelPtr<IFakeThing> thing; }
    EXPECT_EQ(log, (Log{"create 24577", "autorelease 24577=0", "offer 24577"}));
    EXPECT_EQ(factory.Made(0)->releases, 0);
}

TEST_F(SmartPointer, DetachHandsTheComponentOverUntouched) {
    IFakeThing* detached = nullptr;
    {
        TVabelPtr<IFakeThing> thing;
        // Detach returns the component and leaves the pointer empty, so the second call yields
        // null and the destructor neither offers nor releases anything.
        detached = thing.Detach();
        EXPECT_EQ(thing.Get(), nullptr);
        EXPECT_EQ(thing.Detach(), nullptr);
    }
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached, factory.Made(0));
    EXPECT_EQ(log, (Log{"create 24577", "autorelease 24577=0"})) << "nothing given back";
    EXPECT_EQ(factory.Made(0)->releases, 0);
}

// Identifier 0 still reaches the factory, which refuses it; the pointer then holds null and prints
// exactly one error line, with no auto-release call since nothing was made.
TEST_F(SmartPointer, IdentifierZeroPrintsOnceAndHoldsNothing) {
    {
        TVabelPtr<IComponent> none(nullptr, 0);
        EXPECT_EQ(none.Get(), nullptr);
    }
    EXPECT_EQ(plat::TakeDebugOutput(),
              std::vector<std::u16string>{u"[Vabel_Error] TVabelPtr with ComponentId = 0\n"});
    EXPECT_EQ(log, (Log{"create 0"})) << "the factory is asked, and refuses";
}

// A refused non-zero identifier ends the same way but prints nothing, so the error line belongs to
// identifier 0 alone.
TEST_F(SmartPointer, RefusedCreationHoldsNothingAndGivesNothingBack) {
    factory.refused.insert(0x6001);
    {
        TVabelPtr<IFakeThing> thing;
        EXPECT_EQ(thing.Get(), nullptr);
    }
    EXPECT_EQ(log, (Log{"create 24577"}));
    EXPECT_TRUE(plat::TakeDebugOutput().empty());
}

TEST_F(SmartPointer, RunTimeFormCreatesTheGivenIdentifier) {
    TVabelPtr<IFakeOther> other;  // identifier given from outside the interface
    // The (path, identifier) form creates the identifier it is given, 0x6003 here, even though the
    // interface type's own is 0x6001.
    TVabelPtr<IFakeThing> byId(nullptr, 0x6003);
    ASSERT_NE(other.Get(), nullptr);
    ASSERT_NE(byId.Get(), nullptr);
    EXPECT_EQ(other->GetComponentID(), 0x6002);
    EXPECT_EQ(byId->GetComponentID(), 0x6003);
}

// The path each form hands to the factory (and to the loader when there is no factory).
struct PathCase {
    const char* name;
    // Builds one form against the fake and returns the last path the fake was handed, or "<not
    // asked>" when it recorded none.
    std::optional<std::u16string> (*make)(CFakeFactory&);
    std::optional<std::u16string> expected;  // nullopt: a null path
};

template <class Ptr>
std::optional<std::u16string> StaticForm(CFakeFactory& f) {
    Ptr p;
    // The path is read while p is still alive, before its destructor runs.
    return f.paths.empty() ? std::optional<std::u16string>(u"<not asked>") : f.paths.back();
}

template <VabelPtrPolicy kPolicy>
std::optional<std::u16string> RunTimeForm(CFakeFactory& f, const char16_t* path) {
    TVabelPtr<IFakeThing, kPolicy> p(path, 0x6001);
    return f.paths.empty() ? std::optional<std::u16string>(u"<not asked>") : f.paths.back();
}

const std::u16string kRegistry = u"F:\\conf\\fw.ini";
const std::u16string kOwn = u"X:\\own.ini";

// Default static forms hand over the registry path and NoPath forms a null one. At run time the
// default policy turns both null and empty into the registry path, while LoadedFirst passes null
// as null and empty as empty; an own path passes unchanged under both.
const PathCase kPathCases[] = {
    {"StaticRegistryPath", &StaticForm<TVabelPtr<IFakeThing>>, kRegistry},
    {"StaticNone", &StaticForm<TVabelPtr<IFakeThing, kVabelPtrNoPath>>, std::nullopt},
    {"StaticLoadedFirstRegistryPath", &StaticForm<TVabelPtr<IFakeThing, kVabelPtrLoadedFirst>>,
     kRegistry},
    {"StaticLoadedFirstNone", &StaticForm<TVabelPtr<IFakeThing, kVabelPtrLoadedFirstNoPath>>,
     std::nullopt},
    {"RunTimeANull", [](CFakeFactory& f) { return RunTimeForm<kVabelPtrDefault>(f, nullptr); },
     kRegistry},
    {"RunTimeAEmpty", [](CFakeFactory& f) { return RunTimeForm<kVabelPtrDefault>(f, u""); },
     kRegistry},
    {"RunTimeAOwn",
     [](CFakeFactory& f) { return RunTimeForm<kVabelPtrDefault>(f, kOwn.c_str()); }, kOwn},
    {"RunTimeBNull",
     [](CFakeFactory& f) { return RunTimeForm<kVabelPtrLoadedFirst>(f, nullptr); },
     std::nullopt},
    {"RunTimeBEmpty", [](CFakeFactory& f) { return RunTimeForm<kVabelPtrLoadedFirst>(f, u""); },
     std::u16string()},
    {"RunTimeBOwn",
     [](CFakeFactory& f) { return RunTimeForm<kVabelPtrLoadedFirst>(f, kOwn.c_str()); }, kOwn},
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class SmartPointerPath : public FakeFactoryTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SmartPointerPath, PathGivenToTheFactory) {
    EXPECT_EQ(GetParam().make(factory), GetParam().expected);
}

// Each instance is named after its case, so case names must stay unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, SmartPointerPath, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

// With the ModuleIdle policy the pointer to the factory interface holds the factory itself and
// sets auto-release 1; at scope end it neither offers nor releases it, and the registry path is
// passed once.
TEST_F(SmartPointer, ModuleIdleInstanceKeepsTheFactoryAndGivesNothingBack) {
    {
        TVabelPtr<IComponentFactory, kVabelPtrModuleIdle> held;
        EXPECT_EQ(held.Get(), &factory);
    }
    EXPECT_EQ(log, (Log{"create 361", "factory autorelease=1"}));
    EXPECT_EQ(factory.paths, std::vector<std::optional<std::u16string>>{kRegistry});
}

// Other modules call these operations by table position, so reordering or inserting a declaration
// in the interface would break them; the reserved entries hold the gaps between the used slots.
TEST(FactorySlots, IComponentFactoryOperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IComponentFactory::SetAutoRelease), 4);
    EXPECT_EQ(SlotOf(&IComponentFactory::CreateComponent), kFactorySlotCreateComponent);
    EXPECT_EQ(kFactorySlotCreateComponent, 8);
    EXPECT_EQ(SlotOf(&IComponentFactory::Reserved9), 9);
    EXPECT_EQ(SlotOf(&IComponentFactory::Reserved12), 12);
    EXPECT_EQ(SlotOf(&IComponentFactory::OnModuleIdle), kFactorySlotOnModuleIdle);
    EXPECT_EQ(kFactorySlotOnModuleIdle, 13);
    EXPECT_EQ(SlotOf(&IComponentFactory::FreeUnusedModules), kFactorySlotFreeUnusedModules);
    EXPECT_EQ(kFactorySlotFreeUnusedModules, 14);
    EXPECT_EQ(SlotOf(&IComponentFactory::ReleaseSharedComponents),
              kFactorySlotReleaseSharedComponents);
    EXPECT_EQ(kFactorySlotReleaseSharedComponents, 15);
    EXPECT_EQ(SlotOf(&IComponentFactory::RegisterSharedComponent),
              kFactorySlotRegisterSharedComponent);
    EXPECT_EQ(kFactorySlotRegisterSharedComponent, 16);
    EXPECT_EQ(SlotOf(&IComponentFactory::ReleaseComponent), kFactorySlotReleaseComponent);
    EXPECT_EQ(kFactorySlotReleaseComponent, 17);
    // A virtual destructor would add table entries of its own and shift the slots checked above.
    static_assert(!std::has_virtual_destructor_v<IComponentFactory>);
}

}  // namespace
