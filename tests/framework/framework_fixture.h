// Shared set-up of the framework tests that use the registry linked into the test program.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "framework/module_exports.h"
#include "framework/registry.h"
#include "plat/debug.h"
#include "plat/module.h"
#include "test_component.h"

// The test classes registered once into this program's registry, as a module's load step
// does; every test starts and ends with no live component and the dll-safe flag set.
class RegistryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            RegisterComponentClasses(kTestComponentClasses, std::size(kTestComponentClasses));
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        ASSERT_EQ(LiveComponentCount(), 0);
        VabelSetDllSafe(1);
        SetDLLRegistry(nullptr);
        m_previousIdleHandler = SetModuleIdleHandler(&RegistryTest::CountIdle);
        s_idleCalls = 0;
        s_idleModule = nullptr;
        Observations() = TestObservations{};
        plat::ClearDebugOutput();
    }

    void TearDown() override {
        VabelSetDllSafe(1);
        SetModuleIdleHandler(m_previousIdleHandler);
        EXPECT_EQ(LiveComponentCount(), 0) << "a test left a component alive";
    }

    static ITestComponent* Create(ComponentId id, std::uint32_t creatorId = 0) {
        return static_cast<ITestComponent*>(CreateComponent(id, creatorId));
    }

    static void CountIdle(plat::HINSTANCE module) {
        ++s_idleCalls;
        s_idleModule = module;
    }

    static std::vector<std::u16string> DebugLines() { return plat::TakeDebugOutput(); }

    static inline int s_idleCalls = 0;
    static inline plat::HINSTANCE s_idleModule = nullptr;

private:
    ModuleIdleHandler m_previousIdleHandler = nullptr;
};

// Slot of a virtual member function as the compiler calls it: in the Itanium ABI a
// pointer to a virtual member holds 1 + the byte offset of its entry in the table.
template <class C, class R, class... A>
int SlotOf(R (C::*member)(A...)) {
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(member) == sizeof(rep));
    std::memcpy(&rep, &member, sizeof(rep));
    if ((rep.ptr & 1) == 0) return -1;  // not virtual
    return static_cast<int>((rep.ptr - 1) / sizeof(void*));
}

// Calls the operation in `slot` of an object's table by position, as another module does.
template <class R, class... A>
R CallSlot(void* object, int slot, A... args) {
    void** table = *static_cast<void***>(object);
    auto function = reinterpret_cast<R (*)(void*, A...)>(table[slot]);
    return function(object, args...);
}
