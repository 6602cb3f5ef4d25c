// The component base: slot positions, the release protocol with its guards, keep-alive
// classes, the dll-safe flag, and the module-idle notice.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "framework/component.h"
#include "framework/component_impl.h"
#include "framework/sink.h"
#include "framework_fixture.h"

namespace {

// Checks the component framework's table layout and its lifetime rules. SlotOf and CallSlot
// confirm that each interface operation sits at a fixed table index and can be called through that
// index, and static_asserts pin the shape of those interfaces. The RegistryTest cases create
// registered test classes and release them in different ways: with or without guards, as
// keep-alive classes, or with the dll-safe flag cleared. They read Observations,
// LiveComponentCount and DebugLines to see what was cleaned up and destroyed. A parameterised
// suite runs five guarded scenarios through one body, and the last cases cover the module-idle
// notice and GetRegistryPath.
TEST(ComponentSlots, IComponentOperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IComponent::GetComponentID), 0);
    EXPECT_EQ(SlotOf(&IComponent::GetVersion), 1);
    EXPECT_EQ(SlotOf(&IComponent::Release), 2);
    EXPECT_EQ(SlotOf(&IComponent::GetAutoRelease), 3);
    EXPECT_EQ(SlotOf(&IComponent::SetAutoRelease), 4);
    EXPECT_EQ(SlotOf(&IComponent::Reserved5), 5);
    EXPECT_EQ(SlotOf(&IComponent::Reserved6), 6);
    EXPECT_EQ(SlotOf(&IComponent::Reserved7), 7);
    // No destructor entries: an interface table is exactly its operations.
    static_assert(!std::has_virtual_destructor_v<IComponent>);
}

// Slots added by ITestComponent and TComponentImpl sit at the positions named by the shared
// constants, after IComponent's eight.
TEST(ComponentSlots, TemplateSlotsFollowTheClassInterface) {
    EXPECT_EQ(SlotOf(&ITestComponent::RunGuarded), kSlotRunGuarded);
    EXPECT_EQ(SlotOf(&ITestComponent::GetState), kSlotGetState);
    using Base = TComponentImpl<ITestComponent, kTestPlainId>;
    EXPECT_EQ(SlotOf(&Base::Uninitialize), kSlotUninitialize);
    EXPECT_EQ(SlotOf(&Base::GetRegistryPath), kSlotGetRegistryPath);
    // Overriders keep the positions.
    EXPECT_EQ(SlotOf(&CTestPlain::Release), 2);
    EXPECT_EQ(SlotOf(&CTestPlain::Uninitialize), kSlotUninitialize);
}

// ISink starts its own table, so GetVersion is slot 0 and OnControlMessage is slot 1 in both sink
// interfaces.
TEST(ComponentSlots, SinkOperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&ISink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IControlEventSink::OnControlMessage), 1);
    EXPECT_EQ(SlotOf(&IControlEventSinkEx::OnControlMessage), 1);

    struct Receiver : CControlEventSink {
        std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet*) override {
            return controlId + 1;
        }
    } receiver;
    // Slot 0 reaches the base GetVersion, which answers 1 since Receiver does not override it.
    EXPECT_EQ(CallSlot<std::int32_t>(&receiver, 0), 1);
    // Slot 1 with controlId 41 reaches Receiver's override, which adds 1.
    EXPECT_EQ((CallSlot<std::int32_t, std::int32_t, IPropertySet*>(&receiver, 1, 41, nullptr)), 42);
}

// IUIListener's object holds only its table pointer. Slot 0 has a body, since Listener
// instantiates without overriding it, while slots 1 and 2 must be overridden.
TEST(ComponentSlots, UIListenerHasThreeSlots) {
    EXPECT_EQ(SlotOf(&IUIListener::ListenerSlot0), 0);
    EXPECT_EQ(SlotOf(&IUIListener::ListenerSlot1), 1);
    EXPECT_EQ(SlotOf(&IUIListener::ListenerSlot2), 2);
    static_assert(std::is_abstract_v<IUIListener>, "slots 1 and 2 are the listener's own");
    static_assert(!std::has_virtual_destructor_v<IUIListener>);
    static_assert(sizeof(IUIListener) == sizeof(void*), "nothing but the table pointer");

    struct Listener : IUIListener {
        void ListenerSlot1() override { calls += "1"; }
        void ListenerSlot2() override { calls += "2"; }
        std::string calls;
    } listener;
    CallSlot<void>(&listener, 0);  // no behaviour
    // Calling slot 2 and then slot 1 records "21", so each index reaches its own override in call
    // order.
    CallSlot<void>(&listener, 2);
    CallSlot<void>(&listener, 1);
    EXPECT_EQ(listener.calls, "21");
}

// The template's release hook answers an int32 whatever the class, so a caller that reads
// the result of the slot by position reads a defined value.
TEST(ComponentSlots, ReleaseHookAnswersAnInt32) {
    using Base = TComponentImpl<ITestComponent, kTestPlainId>;
    static_assert(std::is_same_v<decltype(std::declval<Base&>().Uninitialize()), std::int32_t>);
    static_assert(std::is_same_v<decltype(std::declval<CTestPlain&>().Uninitialize()),
                                 std::int32_t>);
}

using ComponentBase = RegistryTest;

// Slots 0, 1 and 3 return the component id, version 1 and an auto-release value that starts at 0.
// Slot 4 sets that value to 1, as GetAutoRelease then shows. Slots 5 to 7 are called only to show
// they return.
TEST_F(ComponentBase, CallsByPositionReachTheOperations) {
    ITestComponent* c = Create(kTestPlainId);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(CallSlot<std::int32_t>(c, 0), kTestPlainId);
    EXPECT_EQ(CallSlot<std::int32_t>(c, 1), 1);
    EXPECT_EQ(CallSlot<std::int32_t>(c, 3), 0);
    CallSlot<void, std::int32_t>(c, 4, 1);
    EXPECT_EQ(c->GetAutoRelease(), 1);
    CallSlot<void>(c, 5);
    CallSlot<void>(c, 6);
    CallSlot<void>(c, 7);
    // The state is initialised × 100 + lock count, so 100 means initialised with no guard open.
    EXPECT_EQ(CallSlot<std::int32_t>(c, kSlotGetState), 100);

    // With a null name, GetRegistryPath copies the path set here.
    SetDLLRegistry(u"Z:\\game\\Vabel.ini");
    char16_t path[260] = u"unchanged";
    CallSlot<void, const char16_t*, char16_t*, std::int32_t>(c, kSlotGetRegistryPath, nullptr, path,
                                                             260);
    EXPECT_EQ(std::u16string(path), u"Z:\\game\\Vabel.ini");

    EXPECT_EQ(Observations().uninitialized, 0);
    CallSlot<void, std::int32_t>(c, 2, 0);  // Release(0)
    EXPECT_EQ(Observations().uninitialized, 1);
    EXPECT_EQ(Observations().destroyed, 1);
}

// VabelDllCanUnloadNow answers 0 while the component lives and 1 once it is gone. An unguarded
// release writes no debug line.
TEST_F(ComponentBase, ReleaseWithoutGuardDestroysAndForgets) {
    ITestComponent* c = Create(kTestPlainId);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(VabelDllCanUnloadNow(), 0);
    c->Release(0);
    EXPECT_EQ(Observations().uninitialized, 1);
    EXPECT_EQ(Observations().destroyed, 1);
    EXPECT_EQ(VabelDllCanUnloadNow(), 1);
    EXPECT_TRUE(DebugLines().empty());
}

// Each guarded scenario: what happens inside the operation and after it returns.
struct GuardCase {
    const char* name;
    ComponentId id;
    TestAction action;
    int stateInside;          // initialised * 100 + lock count right after the action
    int uninitialized;        // clean-ups run
    int destroyedAfter;       // objects destroyed once the operation returned
    bool needsForcedRelease;  // a keep-alive component still standing afterwards
};

// Lets gtest name a failing parameter by its case name.
void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class GuardedRelease : public RegistryTest, public ::testing::WithParamInterface<GuardCase> {};

// RunGuarded opens a guard, runs the action and records the state right after it; no object may be
// destroyed while that guard is open. Afterwards the test releases whatever survived, forcing
// keep-alive components with Release(1), so every scenario ends with exactly one clean-up and one
// destruction.
TEST_P(GuardedRelease, DestructionWaitsForTheLastGuard) {
    const GuardCase& g = GetParam();
    ITestComponent* c = Create(g.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->RunGuarded(g.action), 1);
    EXPECT_EQ(Observations().destroyedInsideAction, 0) << "destroyed under an open guard";
    EXPECT_EQ(Observations().stateAfterAction, g.stateInside);
    EXPECT_EQ(Observations().uninitialized, g.uninitialized);
    EXPECT_EQ(Observations().destroyed, g.destroyedAfter);
    if (g.needsForcedRelease) {
        EXPECT_EQ(LiveComponentCount(), 1);
        c->Release(1);
    } else if (g.destroyedAfter == 0) {
        c->Release(0);
    }
    EXPECT_EQ(Observations().uninitialized, 1) << "the clean-up runs exactly once";
    EXPECT_EQ(Observations().destroyed, 1);
}

// "No release" leaves 101, initialised with one guard open, and nothing cleaned. "Release inside"
// reads 1: it is cleaned at once but destroyed only after the guard closes. A keep-alive component
// under Release(0) stays at 101 with no clean-up. A forced release inside cleans it up but leaves
// it standing until the test releases it again.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardedRelease,
    ::testing::Values(GuardCase{"no release", kTestPlainId, kActionNothing, 101, 0, 0, false},
                      GuardCase{"release inside", kTestPlainId, kActionRelease, 1, 1, 1, false},
                      GuardCase{"nested guards", kTestPlainId, kActionNestedRelease, 1, 1, 1,
                                false},
                      GuardCase{"keep-alive survives Release(0)", kTestKeepAliveId, kActionRelease,
                                101, 0, 0, true},
                      GuardCase{"keep-alive forced inside", kTestKeepAliveId, kActionForceRelease,
                                1, 1, 0, true}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the case name becomes '_'.
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// Release(0) leaves a keep-alive component initialised, at state 100, with no clean-up; Release(1)
// cleans it up and destroys it.
TEST_F(ComponentBase, KeepAliveNeedsForce) {
    ITestComponent* c = Create(kTestKeepAliveId);
    ASSERT_NE(c, nullptr);
    c->Release(0);
    EXPECT_EQ(c->GetState(), 100);
    EXPECT_EQ(Observations().uninitialized, 0);
    c->Release(1);
    EXPECT_EQ(Observations().uninitialized, 1);
    EXPECT_EQ(Observations().destroyed, 1);
}

// After a forced release inside a guard, the keep-alive object still exists but is uninitialised.
// A further guarded call returns 0 and logs one refusal line.
TEST_F(ComponentBase, GuardedCallOnAReleasedComponentIsRefused) {
    ITestComponent* c = Create(kTestKeepAliveId);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->RunGuarded(kActionForceRelease), 1);  // uninitialised, kept by keep-alive
    // Drains earlier output so only the refusal line is counted next.
    DebugLines();
    EXPECT_EQ(c->RunGuarded(kActionNothing), 0);
    const auto lines = DebugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(u"Call on a released component refused"), std::u16string::npos);
    c->Release(1);
    EXPECT_EQ(Observations().destroyed, 1);
}

// With the flag at 0, neither Release(1) nor Release(0) does anything and the module reports it
// cannot unload. After the flag is restored to 1, one more release destroys the component.
TEST_F(ComponentBase, DllSafeZeroFreezesEveryRelease) {
    ITestComponent* c = Create(kTestPlainId);
    ASSERT_NE(c, nullptr);
    VabelSetDllSafe(0);
    c->Release(1);
    c->Release(0);
    EXPECT_EQ(Observations().uninitialized, 0) << "not even the clean-up runs";
    EXPECT_EQ(Observations().destroyed, 0);
    EXPECT_EQ(VabelDllCanUnloadNow(), 0);
    VabelSetDllSafe(1);
    c->Release(0);
    EXPECT_EQ(Observations().destroyed, 1);
}

// The idle handler fires only when the last live component is released, once, and receives this
// module's instance.
TEST_F(ComponentBase, LastReleaseTellsTheFactoryOnce) {
    ITestComponent* a = Create(kTestPlainId);
    ITestComponent* b = Create(kTestPlainId);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->Release(0);
    EXPECT_EQ(s_idleCalls, 0);
    b->Release(0);
    EXPECT_EQ(s_idleCalls, 1);
    EXPECT_EQ(s_idleModule, GetModuleInstance());
    EXPECT_NE(s_idleModule, nullptr);
}

// Releasing the factory component destroys it without triggering the idle notice.
TEST_F(ComponentBase, ReleasingTheFactoryComponentNeverTellsTheFactory) {
    ITestComponent* factory = Create(kTestFactoryId);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetComponentID(), CID_COMPONENT_FACTORY);
    factory->Release(0);
    EXPECT_EQ(s_idleCalls, 0);
    EXPECT_EQ(Observations().destroyed, 1);
}

// With no handler installed, the last release still destroys the component and logs nothing;
// TearDown restores the previous handler.
TEST_F(ComponentBase, NoIdleHandlerSkipsTheNotice) {
    SetModuleIdleHandler(nullptr);
    ITestComponent* c = Create(kTestPlainId);
    ASSERT_NE(c, nullptr);
    c->Release(0);
    EXPECT_EQ(Observations().destroyed, 1);
    EXPECT_TRUE(DebugLines().empty());
}

// A null or empty name selects the path given to SetDLLRegistry; any other name is copied as
// given.
TEST_F(ComponentBase, GetRegistryPath) {
    ITestComponent* c = Create(kTestPlainId);
    ASSERT_NE(c, nullptr);
    auto* impl = static_cast<CTestPlain*>(c);
    SetDLLRegistry(u"Z:\\client\\Vabel.ini");

    char16_t out[260] = u"old";
    impl->GetRegistryPath(nullptr, out, 260);
    EXPECT_EQ(std::u16string(out), u"Z:\\client\\Vabel.ini");
    impl->GetRegistryPath(u"", out, 260);
    EXPECT_EQ(std::u16string(out), u"Z:\\client\\Vabel.ini");
    impl->GetRegistryPath(u"other.ini", out, 260);
    EXPECT_EQ(std::u16string(out), u"other.ini");

    char16_t small[5] = u"keep";
    // The 19-unit registry path cannot fit in 5 units, so "keep" stays.
    impl->GetRegistryPath(nullptr, small, 5);  // does not fit: untouched
    EXPECT_EQ(std::u16string(small), u"keep");
    // A null destination or a count of 0 is refused without writing.
    impl->GetRegistryPath(u"x", nullptr, 260);  // nothing to write to
    impl->GetRegistryPath(u"x", small, 0);
    EXPECT_EQ(std::u16string(small), u"keep");
    c->Release(0);
}

}  // namespace
