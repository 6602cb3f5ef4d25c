// The module-idle notice, end to end: a module (libkdrm.so, or the client test module) is
// handed the factory module; releasing its last live component whose identifier is not 361
// makes it obtain the factory component through its own smart pointer and tell the factory
// once, with the module's own handle.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "factory_fixture.h"
#include "framework/component_ids.h"
#include "test_component.h"

namespace {

struct IdleCase {
    const char* name;
    const char* modulePath;
    ComponentId id;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << c.name;
}

class ModuleIdle : public ClientDirTest {
protected:
    // Loads the factory module and `modulePath`, and hands the factory module to the module.
    void LoadBoth(const char* modulePath) {
        m_factoryModule = LoadHost(KDRM_VABFACT_PATH);
        m_module = LoadHost(modulePath);
        ASSERT_NE(m_factoryModule, nullptr);
        ASSERT_NE(m_module, nullptr);
        m_create = reinterpret_cast<PFN_CreateComponent>(
            plat::GetProcAddress(m_module, "CreateComponent"));
        auto setFactoryHandle = reinterpret_cast<PFN_SetFactoryHandle>(
            plat::GetProcAddress(m_module, "SetFactoryHandle"));
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(setFactoryHandle, nullptr);
        setFactoryHandle(m_factoryModule);
        m_control = Control(m_factoryModule);
        ASSERT_NE(m_control, nullptr);
    }

    std::vector<VabFactObservation> IdleNotices() const {
        return Observed(m_control, kVabFactModuleIdle);
    }

    plat::HMODULE m_factoryModule = nullptr;
    plat::HMODULE m_module = nullptr;
    PFN_CreateComponent m_create = nullptr;
    IVabFactControl* m_control = nullptr;
};

class ModuleIdleOf : public ModuleIdle, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(ModuleIdleOf, LastReleaseTellsTheFactoryOnceWithTheModuleHandle) {
    ASSERT_NO_FATAL_FAILURE(LoadBoth(GetParam().modulePath));
    IComponent* first = m_create(GetParam().id, 0);
    IComponent* second = m_create(GetParam().id, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    first->Release(0);
    EXPECT_TRUE(IdleNotices().empty()) << "a component is still alive";
    second->Release(0);
    auto notices = IdleNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].module, AddressOf(m_module));

    // The module reached the factory through the module handed over to it, once.
    EXPECT_EQ(Observed(m_control, kVabFactFactoryHandedOut).size(), 1u);
    const auto creates = Observed(m_control, kVabFactCreate);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].componentId, CID_COMPONENT_FACTORY);

    // Idle again after the next component: told again.
    IComponent* third = m_create(GetParam().id, 0);
    ASSERT_NE(third, nullptr);
    third->Release(0);
    EXPECT_EQ(IdleNotices().size(), 2u);
    EXPECT_EQ(Observed(m_control, kVabFactFactoryHandedOut).size(), 1u) << "created once";
    EXPECT_EQ(DebugLines(), std::vector<std::u16string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleIdleOf,
    ::testing::Values(IdleCase{"Library", KDRM_LIBRARY_PATH, CID_TEXT_FILE},
                      IdleCase{"ClientModule", KDRM_CLIENT_MODULE_PATH, kTestPlainId}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

TEST_F(ModuleIdle, ReleasingTheFactoryComponentItselfTellsNothing) {
    ASSERT_NO_FATAL_FAILURE(LoadBoth(KDRM_CLIENT_MODULE_PATH));
    // The client module registers a class of its own under 361.
    IComponent* own361 = m_create(CID_COMPONENT_FACTORY, 0);
    IComponent* plain = m_create(kTestPlainId, 0);
    ASSERT_NE(own361, nullptr);
    ASSERT_NE(plain, nullptr);
    plain->Release(0);
    own361->Release(0);  // the live map is empty now, but this was 361
    EXPECT_TRUE(IdleNotices().empty());
    EXPECT_EQ(Observed(m_control, kVabFactFactoryHandedOut).size(), 0u) << "not even looked up";

    // The real factory component, obtained through the module's smart pointer and released
    // like any component: it stays, and nobody is told anything.
    auto createThrough = reinterpret_cast<IComponent* (*)(ComponentId, const char16_t*)>(
        plat::GetProcAddress(m_module, "ClientCreateThroughFactory"));
    ASSERT_NE(createThrough, nullptr);
    IComponent* factory = createThrough(CID_COMPONENT_FACTORY, nullptr);
    ASSERT_EQ(factory, m_control->GetFactory());
    factory->Release(0);
    factory->Release(1);
    EXPECT_EQ(factory->GetComponentID(), CID_COMPONENT_FACTORY);
    EXPECT_TRUE(IdleNotices().empty());

    IComponent* last = m_create(kTestPlainId, 0);
    ASSERT_NE(last, nullptr);
    last->Release(0);
    EXPECT_EQ(IdleNotices().size(), 1u);
}

TEST_F(ModuleIdle, WithoutAFactoryTheNoticeIsSkipped) {
    plat::HMODULE module = LoadHost(KDRM_CLIENT_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    auto create =
        reinterpret_cast<PFN_CreateComponent>(plat::GetProcAddress(module, "CreateComponent"));
    ASSERT_NE(create, nullptr);
    // No factory handed over, no framework ini: each idle moment tries, fails and says so.
    for (int round = 0; round < 2; ++round) {
        IComponent* c = create(kTestPlainId, 0);
        ASSERT_NE(c, nullptr);
        c->Release(0);
    }
    EXPECT_EQ(DebugLines(), (std::vector<std::u16string>{u"[Vabel_Error] Load VabFact.dll Fail.\n",
                                                         u"[Vabel_Error] Load VabFact.dll Fail.\n"}));
}

}  // namespace
