// The child-component holder: children created by identifier and given back, kept children
// in its map and list, and a component giving back its kept children when it is released.

#include "framework/component_holder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_factory.h"
#include "framework/component_impl.h"
#include "framework_fixture.h"

namespace {

using Log = std::vector<std::string>;
using Holder = FakeFactoryTest;

// The fixture's fake factory serves every creation, so each child and each log entry can be
// checked; 0x6003 appears in the log in decimal as 24579.
TEST_F(Holder, CreatesAChildByIdentifierAndHandsItOver) {
    CComponentHolder holder;
    IFakeThing* child = nullptr;
    // A null registry path falls back to the path the fixture set with SetDLLRegistry, which the
    // fake records as kRegistryPath.
    EXPECT_EQ(holder.CreateChildComponentById(&child, 0x6003, nullptr), 1);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child, factory.Made(0));
    EXPECT_EQ(child->GetComponentID(), 0x6003);
    // Created with the registry path; the temporary smart pointer gives nothing back.
    EXPECT_EQ(factory.paths.back(), std::optional<std::u16string>(kRegistryPath));
    // Right after the create, the creation path switches auto-release off on the new component,
    // logged as "autorelease 24579=0".
    EXPECT_EQ(log, (Log{"create 24579", "autorelease 24579=0"}));
    // A created child belongs to the caller alone: neither the map nor the list keeps it.
    EXPECT_EQ(holder.KeptInMapCount(), 0u);
    EXPECT_EQ(holder.KeptInListCount(), 0u);

    IFakeThing* byType = nullptr;
    // Creation by type takes the identifier from IFakeThing::kComponentId, 0x6001, and an explicit
    // registry path is passed through in place of the fixture's.
    EXPECT_EQ(holder.CreateChildComponent(&byType, u"X:\\own.ini"), 1);
    ASSERT_NE(byType, nullptr);
    EXPECT_EQ(byType->GetComponentID(), 0x6001);
    EXPECT_EQ(factory.paths.back(), std::optional<std::u16string>(u"X:\\own.ini"));

    // Each child is given back once here, and each call returns 1.
    EXPECT_EQ(holder.ReleaseChildComponent(&child), 1);
    EXPECT_EQ(holder.ReleaseChildComponent(&byType), 1);
}

TEST_F(Holder, FailedCreationsLeaveTheOutPointerAlone) {
    CComponentHolder holder;
    // The sentinel is only compared, never dereferenced, so any write to the out-parameter shows.
    IFakeThing* sentinel = reinterpret_cast<IFakeThing*>(0x10);
    IFakeThing* out = sentinel;

    // With no out-parameter the call returns 0 before the factory is asked.
    EXPECT_EQ(holder.CreateChildComponentById<IFakeThing>(nullptr, 0x6001, nullptr), 0);
    EXPECT_TRUE(log.empty()) << "no out-parameter: the factory is not asked";

    // Identifier 0 still reaches the factory ("create 0"), which returns null, and the smart
    // pointer reports it on the debugger output.
    EXPECT_EQ(holder.CreateChildComponentById(&out, 0, nullptr), 0);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(plat::TakeDebugOutput(),
              std::vector<std::u16string>{u"[Vabel_Error] TVabelPtr with ComponentId = 0\n"});

    // Listing 0x6001 (24577) in refused makes the fake return null for the creation by type.
    factory.refused.insert(0x6001);
    EXPECT_EQ(holder.CreateChildComponent(&out, nullptr), 0);
    EXPECT_EQ(out, sentinel);
    // Only the two creates appear: with no component made, no autorelease step runs.
    EXPECT_EQ(log, (Log{"create 0", "create 24577"}));
}

TEST_F(Holder, ReleaseChildComponentReleasesOnceAndClearsThePointer) {
    CComponentHolder holder;
    IFakeThing* child = nullptr;
    ASSERT_EQ(holder.CreateChildComponent(&child, nullptr), 1);
    CFakeComponent* made = factory.Made(0);

    // The child's own Release(0) is called directly; the factory's ReleaseComponent is not asked,
    // so there is no "offer" entry.
    EXPECT_EQ(holder.ReleaseChildComponent(&child), 1);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(made->releases, 1);
    EXPECT_EQ(log.back(), "release 24577(0)") << "released directly, not offered";

    // A pointer already nulled, and a null pointer-to-pointer, both return 0 and release nothing
    // more.
    EXPECT_EQ(holder.ReleaseChildComponent(&child), 0);
    EXPECT_EQ(holder.ReleaseChildComponent<IFakeThing>(nullptr), 0);
    EXPECT_EQ(made->releases, 1);
}

// A child kept in the map or the list: released once through ReleaseChildComponent, and the
// holder's end does not release it again.
struct KeptCase {
    const char* name;
    // True keeps the child with KeepInMap under key 7, false with KeepInList.
    bool inMap;
};

class HolderKept : public FakeFactoryTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(HolderKept, ReleasedOnceThroughReleaseChildComponent) {
    {
        CComponentHolder holder;
        // Constructing the smart pointer creates the component at once ("create 24577"); the new'd
        // pointer passes to the holder once KeepInMap or KeepInList returns 1.
        auto* kept = new TVabelPtr<IFakeThing>();
        IFakeThing* child = kept->Get();
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(GetParam().inMap ? holder.KeepInMap(7, kept) : holder.KeepInList(kept), 1);

        // The raw pointer is matched against the kept entries, and the match is released and
        // dropped, so the counts fall to 0 and ReleaseFromMap and ReleaseFromList find nothing.
        EXPECT_EQ(holder.ReleaseChildComponent(&child), 1);
        EXPECT_EQ(child, nullptr);
        EXPECT_EQ(factory.Made(0)->releases, 1);
        EXPECT_EQ(holder.KeptInMapCount() + holder.KeptInListCount(), 0u);
        EXPECT_EQ(holder.ReleaseFromMap(factory.Made(0)), 0);
        EXPECT_EQ(holder.ReleaseFromList(factory.Made(0)), 0);
    }
    // The holder's destructor finds nothing left, so the count stays 1 and the log has no "offer"
    // entry.
    EXPECT_EQ(factory.Made(0)->releases, 1);
    EXPECT_EQ(log, (Log{"create 24577", "autorelease 24577=0", "release 24577(0)"}));
}

INSTANTIATE_TEST_SUITE_P(Collections, HolderKept,
                         ::testing::Values(KeptCase{"Map", true}, KeptCase{"List", false}),
                         [](const ::testing::TestParamInfo<KeptCase>& info) {
                             // The case name becomes the test-name suffix, Map or List.
                             return std::string(info.param.name);
                         });

// A taken key or a null pointer is refused with 0, and the holder then does not own the pointer.
TEST_F(Holder, KeepInMapRefusesATakenKey) {
    CComponentHolder holder;
    auto* first = new TVabelPtr<IFakeThing>();
    auto* second = new TVabelPtr<IFakeThing>();
    EXPECT_EQ(holder.KeepInMap(3, first), 1);
    EXPECT_EQ(holder.KeepInMap(3, second), 0);
    EXPECT_EQ(holder.KeepInMap(4, nullptr), 0);
    EXPECT_EQ(holder.KeepInList(nullptr), 0);
    delete second;  // still the caller's
    EXPECT_EQ(holder.KeptInMapCount(), 1u);
}

// ReleaseAllInList passes each kept child to the factory's ReleaseComponent, logged as "offer",
// which returns takeReleases (0 here); each offer is followed by the child's own Release(0).
TEST_F(Holder, ReleaseAllInListEmptiesTheList) {
    {
        CComponentHolder holder;
        ASSERT_EQ(holder.KeepInList(new TVabelPtr<IFakeThing>()), 1);
        // IFakeOther has no kComponentId; its identifier 0x6002 (24578) comes from the
        // TComponentIdOf specialization.
        ASSERT_EQ(holder.KeepInList(new TVabelPtr<IFakeOther>()), 1);
        holder.ReleaseAllInList();
        EXPECT_EQ(holder.KeptInListCount(), 0u);
        EXPECT_EQ(factory.Made(0)->releases, 1);
        EXPECT_EQ(factory.Made(1)->releases, 1);
        holder.ReleaseAllInList();  // nothing left to give back
    }
    // The holder's end gives nothing back a second time.
    EXPECT_EQ(factory.Made(0)->releases, 1);
    EXPECT_EQ(factory.Made(1)->releases, 1);
    EXPECT_EQ(log, (Log{"create 24577", "autorelease 24577=0", "create 24578",
                        "autorelease 24578=0", "offer 24577", "release 24577(0)", "offer 24578",
                        "release 24578(0)"}));
}

// Kept under keys 2 and 1, the children come back in ascending key order: key 1's 24578 first,
// although it was kept second.
TEST_F(Holder, ReleaseAllInMapEmptiesTheMap) {
    {
        CComponentHolder holder;
        ASSERT_EQ(holder.KeepInMap(2, new TVabelPtr<IFakeThing>()), 1);
        ASSERT_EQ(holder.KeepInMap(1, new TVabelPtr<IFakeOther>()), 1);
        holder.ReleaseAllInMap();
        EXPECT_EQ(holder.KeptInMapCount(), 0u);
    }
    // In key order, each given back once.
    EXPECT_EQ(log, (Log{"create 24577", "autorelease 24577=0", "create 24578",
                        "autorelease 24578=0", "offer 24578", "release 24578(0)", "offer 24577",
                        "release 24577(0)"}));
}

// Destruction empties the list before the map: the list holds 24578, the map 24577.
TEST_F(Holder, DestructionGivesBackTheListThenTheMap) {
    {
        CComponentHolder holder;
        ASSERT_EQ(holder.KeepInMap(1, new TVabelPtr<IFakeThing>()), 1);
        ASSERT_EQ(holder.KeepInList(new TVabelPtr<IFakeOther>()), 1);
        // Dropped so only the destructor's entries remain.
        log.clear();
    }
    EXPECT_EQ(log, (Log{"offer 24578", "release 24578(0)", "offer 24577", "release 24577(0)"}));
}

// A child type with a release operation of its own.
struct CProvider {
    // Counts the calls made through TChildRelease<CProvider>::Release.
    int freed = 0;
};

}  // namespace

// Declared outside the unnamed namespace, since an explicit specialization belongs to the
// namespace of its template; it gives CProvider, which is no component, a release operation of its
// own.
template <>
struct TChildRelease<CProvider> {
    static void Release(CProvider* provider) { ++provider->freed; }
};

namespace {

// ReleaseChildComponent uses the TChildRelease specialization for CProvider in place of a Release
// method, then nulls the pointer.
TEST_F(Holder, ChildWithItsOwnReleaseOperation) {
    CComponentHolder holder;
    CProvider provider;
    CProvider* p = &provider;
    EXPECT_EQ(holder.ReleaseChildComponent(&p), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(provider.freed, 1);
}

// A component of this program's registry that keeps children: its release gives back the
// children of its map while it is uninitialised and those of its list when it is destroyed;
// then, the module being idle, the factory hears of it once.
class ParentComponent : public RegistryTest {
protected:
    // The base setup runs before the factory swap and TearDown undoes them in reverse; the idle
    // handler makes the module report idleness through NotifyFactoryModuleIdle.
    void SetUp() override {
        RegistryTest::SetUp();
        m_previous = ExchangeComponentFactory(&factory);
        SetModuleIdleHandler(&NotifyFactoryModuleIdle);
    }
    void TearDown() override {
        ExchangeComponentFactory(m_previous);
        RegistryTest::TearDown();
    }

    EventLog log;
    CFakeFactory factory{&log};

private:
    IComponentFactory* m_previous = nullptr;
};

TEST_F(ParentComponent, ReleaseGivesBackKeptChildrenAndTellsTheFactoryOnce) {
    ITestComponent* parent = Create(kTestPlainId);
    ASSERT_NE(parent, nullptr);
    // The two casts reach the holder part of the test component by way of CTestPlain.
    auto* holder = static_cast<CComponentHolder*>(static_cast<CTestPlain*>(parent));
    ASSERT_EQ(holder->KeepInMap(1, new TVabelPtr<IFakeThing>()), 1);
    ASSERT_EQ(holder->KeepInList(new TVabelPtr<IFakeOther>()), 1);
    // Dropped so the log only shows what the release does.
    log.clear();

    // The expected order is the map child 24577, then the list child 24578, then the idle notice,
    // which obtains the factory with CreateComponent(361) (the fake returns itself), sets its
    // auto-release to 1 and calls OnModuleIdle.
    parent->Release(0);
    EXPECT_EQ(Observations().destroyed, 1);
    EXPECT_EQ(log, (Log{"offer 24577", "release 24577(0)", "offer 24578", "release 24578(0)",
                        "create 361", "factory autorelease=1", "idle"}));
    // The handle passed to OnModuleIdle is this module's own instance.
    EXPECT_EQ(factory.idleModules, std::vector<plat::HINSTANCE>{GetModuleInstance()});
}

}  // namespace
