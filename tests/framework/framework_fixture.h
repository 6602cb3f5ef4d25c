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
#include "slot_of.h"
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
