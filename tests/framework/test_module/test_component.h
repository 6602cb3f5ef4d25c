// Test-only component classes, shared by the test module (a shared object built from the
// framework and these classes) and the tests that load it or link them directly.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_impl.h"

// Identifiers of the test classes.
inline constexpr ComponentId kTestPlainId = 0x7001;
inline constexpr ComponentId kTestKeepAliveId = 0x7002;
inline constexpr ComponentId kTestNullCreatorId = 0x7003;
inline constexpr ComponentId kTestThrowingCreatorId = 0x7004;
// A test class registered under the factory component's identifier.
inline constexpr ComponentId kTestFactoryId = CID_COMPONENT_FACTORY;

// What a guarded operation does while its guard is open.
enum TestAction : std::int32_t {
    kActionNothing = 0,
    kActionRelease = 1,        // Release(0) on itself
    kActionForceRelease = 2,   // Release(1) on itself
    kActionNestedRelease = 3,  // opens a second guard and calls Release(0) inside it
};

// Interface of the test classes: slots 8 and 9, then the template slots 10 (Uninitialize)
// and 11 (GetRegistryPath).
struct ITestComponent : IComponent {
    // Slot 8: a guarded operation doing `action`; returns 1 when it ran, 0 when refused.
    virtual std::int32_t RunGuarded(std::int32_t action) = 0;
    // Slot 9: the initialised flag and the lock count, as initialised * 100 + lockCount.
    virtual std::int32_t GetState() = 0;
};

inline constexpr int kSlotRunGuarded = 8;
inline constexpr int kSlotGetState = 9;
inline constexpr int kSlotUninitialize = 10;
inline constexpr int kSlotGetRegistryPath = 11;

// Counters of everything that happened to test components, per process side (the module's
// copy is reached through its exported TestModuleObservations).
struct TestObservations {
    std::int32_t constructed;
    std::int32_t uninitialized;
    std::int32_t destroyed;
    std::int32_t guardedRuns;
    // Set by a guarded operation right after its inner action: how far the object had got.
    std::int32_t stateAfterAction;
    std::int32_t destroyedInsideAction;
};

TestObservations& Observations();

template <ComponentId kId>
class TTestComponent : public TComponentImpl<ITestComponent, kId> {
    using Base = TComponentImpl<ITestComponent, kId>;

public:
    explicit TTestComponent(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : Base(lifetime) {
        ++Observations().constructed;
    }
    ~TTestComponent() override { ++Observations().destroyed; }

    std::int32_t RunGuarded(std::int32_t action) override {
        VABEL_GUARDED_CALL(0);
        ++Observations().guardedRuns;
        const std::int32_t destroyedBefore = Observations().destroyed;
        switch (action) {
            case kActionRelease:
                this->Release(0);
                break;
            case kActionForceRelease:
                this->Release(1);
                break;
            case kActionNestedRelease: {
                CCallGuard inner(&this->m_nLockCount, &this->m_nInitialized, this);
                this->Release(0);
                break;
            }
            default:
                break;
        }
        // Still alive here whatever the action did: the guard keeps the object standing.
        Observations().destroyedInsideAction = Observations().destroyed - destroyedBefore;
        Observations().stateAfterAction = GetState();
        return 1;
    }

    std::int32_t GetState() override { return this->m_nInitialized * 100 + this->m_nLockCount; }

    std::int32_t Uninitialize() override {
        ++Observations().uninitialized;
        return 0;
    }
};

using CTestPlain = TTestComponent<kTestPlainId>;
using CTestFactory = TTestComponent<kTestFactoryId>;

class CTestKeepAlive : public TTestComponent<kTestKeepAliveId> {
public:
    CTestKeepAlive() : TTestComponent<kTestKeepAliveId>(ComponentLifetime::kKeepAlive) {}
};

inline IComponent* CreateNothing() {
    return nullptr;
}
IComponent* CreateThrowing();

// The registration list of the test classes, in this order.
inline const ComponentClass kTestComponentClasses[] = {
    ComponentClassOf<CTestPlain>(kTestPlainId),
    ComponentClassOf<CTestKeepAlive>(kTestKeepAliveId),
    ComponentClass{kTestNullCreatorId, &CreateNothing},
    ComponentClass{kTestThrowingCreatorId, &CreateThrowing},
    ComponentClassOf<CTestFactory>(kTestFactoryId),
};
