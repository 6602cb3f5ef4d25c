// The factory module "VabFact.dll" as other modules use it: its one factory component, the
// modules its framework ini lists, the caller's own classes, shared components, releases
// offered to it, the module-idle notice and unloading, and its control interface.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "factory_fixture.h"
#include "framework/component_ids.h"
#include "framework_fixture.h"
#include "test_component.h"

namespace {

using Lines = std::vector<std::u16string>;
using ClientCreateFn = IComponent* (*)(ComponentId, const char16_t*);

// A client directory with the factory module in it and a framework ini naming it, so that
// modules the factory loads find the same factory module through the ini.
class VabFact : public ClientDirTest {
protected:
    // Puts the built factory module in the client directory with an ini mapping identifier 361 to
    // it, loads it, and reaches the factory through the module's control interface.
    void SetUp() override {
        ClientDirTest::SetUp();
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        WriteIni("");
        m_factoryModule = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(m_factoryModule, nullptr);
        m_control = Control(m_factoryModule);
        ASSERT_NE(m_control, nullptr);
        m_factory = m_control->GetFactory();
        ASSERT_NE(m_factory, nullptr);
        // Reading the debug lines here drops whatever the load printed, so a test's later
        // DebugLines() holds only its own output.
        DebugLines();
    }

    // Every ini keeps the 361 section that leads back to VabFact.dll, with the test's own sections
    // appended after it.
    void WriteIni(std::string_view more) {
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n" + std::string(more));
    }

    // The client test module from the build tree, handed the factory module.
    void LoadClient() {
        m_client = LoadHost(KDRM_CLIENT_MODULE_PATH);
        ASSERT_NE(m_client, nullptr);
        // The client is handed the factory module loaded in SetUp, so its creations can be
        // compared with this factory's observations.
        reinterpret_cast<PFN_SetFactoryHandle>(
            plat::GetProcAddress(m_client, "SetFactoryHandle"))(m_factoryModule);
        m_clientCreate = reinterpret_cast<ClientCreateFn>(
            plat::GetProcAddress(m_client, "ClientCreateThroughFactory"));
        m_clientExportCreate = reinterpret_cast<PFN_CreateComponent>(
            plat::GetProcAddress(m_client, "CreateComponent"));
        // The export is called at once for the client's observation block, whose destroyed count
        // later tests read.
        m_clientObservations = reinterpret_cast<TestObservations* (*)()>(
            plat::GetProcAddress(m_client, "TestModuleObservations"))();
        ASSERT_NE(m_clientCreate, nullptr);
        ASSERT_NE(m_clientExportCreate, nullptr);
    }

    // The newest observation of the event, or a zero-initialized one when the factory has recorded
    // none.
    VabFactObservation Last(VabFactEvent event) const {
        const auto all = Observed(m_control, event);
        return all.empty() ? VabFactObservation{} : all.back();
    }

    plat::HMODULE m_factoryModule = nullptr;
    IVabFactControl* m_control = nullptr;
    IComponentFactory* m_factory = nullptr;

    plat::HMODULE m_client = nullptr;
    ClientCreateFn m_clientCreate = nullptr;
    PFN_CreateComponent m_clientExportCreate = nullptr;
    TestObservations* m_clientObservations = nullptr;
};

// The control interface is reached by table position as well, slots 0 to 5 in declaration order.
TEST(VabFactControlSlots, ControlOperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IVabFactControl::GetObservationCount), 0);
    EXPECT_EQ(SlotOf(&IVabFactControl::GetObservation), 1);
    EXPECT_EQ(SlotOf(&IVabFactControl::ClearObservations), 2);
    EXPECT_EQ(SlotOf(&IVabFactControl::FailCreation), 3);
    EXPECT_EQ(SlotOf(&IVabFactControl::SetTakeAllReleases), 4);
    EXPECT_EQ(SlotOf(&IVabFactControl::GetFactory), 5);
}

TEST_F(VabFact, OneFactoryComponentThatOutlivesItsReleases) {
    auto create = reinterpret_cast<PFN_CreateComponent>(
        plat::GetProcAddress(m_factoryModule, "CreateComponent"));
    ASSERT_NE(create, nullptr);
    // The export returns the same single factory whatever its second argument, 0 or 7.
    EXPECT_EQ(create(CID_COMPONENT_FACTORY, 0), m_factory);
    EXPECT_EQ(create(CID_COMPONENT_FACTORY, 7), m_factory);
    EXPECT_EQ(m_factory->GetComponentID(), CID_COMPONENT_FACTORY);
    EXPECT_EQ(m_factory->GetVersion(), 1);
    // By position, as another module calls it.
    EXPECT_EQ((CallSlot<IComponent*, ComponentId, const char16_t*>(
                  m_factory, kFactorySlotCreateComponent, CID_COMPONENT_FACTORY, nullptr)),
              m_factory);
    // Offered its own factory through slot 17, the factory takes the release and answers 1.
    EXPECT_EQ((CallSlot<std::int32_t, IComponent*>(m_factory, kFactorySlotReleaseComponent,
                                                   m_factory)),
              1);
    // Neither Release(0) nor Release(1) ends the factory: the next CreateComponent still returns
    // it.
    m_factory->Release(0);
    m_factory->Release(1);
    EXPECT_EQ(m_factory->CreateComponent(CID_COMPONENT_FACTORY, nullptr), m_factory);
    // A null component is never taken.
    EXPECT_EQ(m_factory->ReleaseComponent(nullptr), 0);
    EXPECT_EQ(Last(kVabFactCreate).source, kVabFactSourceFactory);
    EXPECT_EQ(DebugLines(), Lines{});
}

// The framework ini names the module of an identifier, by decimal or hexadecimal section.
// The factory loads it once, hears when it is idle, and unloads it when asked to.
TEST_F(VabFact, ConfiguredModuleIsLoadedIdleAndUnloaded) {
    Place(KDRM_CLIENT_MODULE_PATH, "client\\modules\\client.so");
    WriteIni("[28673]\r\nDLL=modules\\client.so\r\nNotUseDefaultDllPath=1\r\n"
             "[0x7002]\r\nDLL=modules\\client.so\r\nNotUseDefaultDllPath=1\r\n");

    // A null path is recorded as nullPath 1; the module named in the ini is resolved relative to
    // the client directory, giving F:\client\modules\client.so.
    IComponent* plain = m_factory->CreateComponent(kTestPlainId, nullptr);
    ASSERT_NE(plain, nullptr);
    const plat::HMODULE module = ModuleOfObject(plain);
    EXPECT_EQ(Utf8(plat::GetModuleFileName(module)), "F:\\client\\modules\\client.so");
    VabFactObservation created = Last(kVabFactCreate);
    EXPECT_EQ(created.source, kVabFactSourceConfigured);
    EXPECT_EQ(created.module, AddressOf(module));
    EXPECT_EQ(created.component, AddressOf(plain));
    EXPECT_EQ(created.nullPath, 1);

    // Although this path is empty rather than null, the module already loaded is reused and only
    // one load is observed.
    IComponent* keepAlive = m_factory->CreateComponent(kTestKeepAliveId, u"");
    ASSERT_NE(keepAlive, nullptr);
    EXPECT_EQ(ModuleOfObject(keepAlive), module) << "loaded once";
    const auto loads = Observed(m_control, kVabFactModuleLoaded);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].result, 1);
    EXPECT_EQ(Utf8(loads[0].text), "F:\\client\\modules\\client.so");

    // FreeUnusedModules answers with the number of modules it unloaded, none while the module
    // still has a live component.
    EXPECT_EQ(m_factory->FreeUnusedModules(), 0) << "not idle yet";
    // ReleaseComponent returning 0 means the factory did not take the component, so the caller
    // must release it itself.
    EXPECT_EQ(m_factory->ReleaseComponent(plain), 0);
    plain->Release(0);
    // No idle notice yet, since keepAlive still lives.
    EXPECT_TRUE(Observed(m_control, kVabFactModuleIdle).empty());
    EXPECT_EQ(m_factory->ReleaseComponent(keepAlive), 0);
    keepAlive->Release(1);

    // The module found the factory through the framework ini: this same factory module.
    const auto idle = Observed(m_control, kVabFactModuleIdle);
    // Releasing the last component made the module send exactly one idle notice, naming itself, to
    // this factory.
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].module, AddressOf(module));
    Adopt(m_factoryModule);  // the module's own reference, which outlives it

    // The entry address is taken before unloading so it can be looked up afterwards.
    const void* entry = reinterpret_cast<const void*>(plat::GetProcAddress(module, "CreateComponent"));
    EXPECT_EQ(m_factory->FreeUnusedModules(), 1);
    // After the unload no loaded module contains that address.
    EXPECT_EQ(plat::GetModuleFromAddress(entry), nullptr) << "the module stayed loaded";
    const auto unloads = Observed(m_control, kVabFactModuleUnloaded);
    ASSERT_EQ(unloads.size(), 1u);
    EXPECT_EQ(unloads[0].module, AddressOf(module));
    // With the module gone, a second call finds nothing more to unload.
    EXPECT_EQ(m_factory->FreeUnusedModules(), 0);
    EXPECT_EQ(DebugLines(), Lines{});
}

// An idle notice alone does not unload: a module that has made a component again since the notice
// is skipped by FreeUnusedModules, and unloaded once that component is gone too.
TEST_F(VabFact, IdleModuleThatHasComponentsAgainStays) {
    Place(KDRM_CLIENT_MODULE_PATH, "client\\client.so");
    WriteIni("[28673]\r\nDLL=client.so\r\n");
    IComponent* c = m_factory->CreateComponent(kTestPlainId, nullptr);
    ASSERT_NE(c, nullptr);
    const plat::HMODULE module = ModuleOfObject(c);
    c->Release(0);
    Adopt(m_factoryModule);  // the module's own reference to the factory module
    ASSERT_EQ(Observed(m_control, kVabFactModuleIdle).size(), 1u);

    IComponent* again = m_factory->CreateComponent(kTestPlainId, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(m_factory->FreeUnusedModules(), 0);
    EXPECT_EQ(ModuleOfObject(again), module);
    again->Release(0);
    EXPECT_EQ(m_factory->FreeUnusedModules(), 1);
}

TEST_F(VabFact, ConfiguredModuleThatCannotBeLoaded) {
    // The ini binds identifier 28673 to a module file that does not exist.
    WriteIni("[28673]\r\nDLL=missing.so\r\n");
    LoadClient();
    // Even the module that has the class does not get it: the ini's word is final.
    EXPECT_EQ(m_clientCreate(kTestPlainId, nullptr), nullptr);
    // The error names the full resolved path and the decimal identifier, and the failed load is
    // observed with result 0.
    EXPECT_EQ(DebugLines(),
              Lines{u"VabFact[Error]: Cannot load F:\\client\\missing.so for component 28673\n"});
    EXPECT_EQ(Last(kVabFactCreate).source, kVabFactSourceConfigured);
    EXPECT_EQ(Last(kVabFactModuleLoaded).result, 0);
}

// With no ini section for the identifier, the factory creates it from the calling module, recorded
// as source Caller.
TEST_F(VabFact, CallerGetsItsOwnClassesWithoutConfiguration) {
    LoadClient();
    IComponent* c = m_clientCreate(kTestPlainId, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ModuleOfObject(c), m_client);
    const VabFactObservation created = Last(kVabFactCreate);
    EXPECT_EQ(created.source, kVabFactSourceCaller);
    EXPECT_EQ(created.module, AddressOf(m_client));
    EXPECT_EQ(created.nullPath, 0) << "the empty registry path of the module's smart pointer";
    EXPECT_EQ(m_factory->ReleaseComponent(c), 0);
    c->Release(0);
    EXPECT_EQ(m_clientObservations->destroyed, 1);

    // Identifiers no module serves give null and one error line each, written in decimal: 0x7fff
    // appears as 32767.
    EXPECT_EQ(m_clientCreate(0x7fff, nullptr), nullptr);
    // For identifier 0 the client's smart pointer prints its own line before the factory reports
    // the miss, as the expected order below shows.
    EXPECT_EQ(m_clientCreate(0, nullptr), nullptr);
    // This program exports no classes: nobody serves it.
    EXPECT_EQ(m_factory->CreateComponent(kTestPlainId, nullptr), nullptr);
    // The last line comes from the direct call above, made from this test program rather than from
    // the client.
    EXPECT_EQ(DebugLines(), (Lines{u"VabFact[Error]: No module serves component 32767\n",
                                   u"[Vabel_Error] TVabelPtr with ComponentId = 0\n",
                                   u"VabFact[Error]: No module serves component 0\n",
                                   u"VabFact[Error]: No module serves component 28673\n"}));
}

TEST_F(VabFact, SharedComponentIsHandedOutAndKept) {
    LoadClient();
    // Two distinct instances made straight through the client's export, without the factory.
    IComponent* shared = m_clientExportCreate(kTestKeepAliveId, 0);
    IComponent* other = m_clientExportCreate(kTestKeepAliveId, 0);
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(other, nullptr);

    // Registering the same pointer again succeeds; a second component under a taken identifier,
    // identifier 0, and a null component are each refused with 0.
    EXPECT_EQ(m_factory->RegisterSharedComponent(kTestKeepAliveId, shared), 1);
    EXPECT_EQ(m_factory->RegisterSharedComponent(kTestKeepAliveId, shared), 1);
    EXPECT_EQ(m_factory->RegisterSharedComponent(kTestKeepAliveId, other), 0);
    EXPECT_EQ(m_factory->RegisterSharedComponent(0, other), 0);
    EXPECT_EQ(m_factory->RegisterSharedComponent(0x7777, nullptr), 0);

    // Creation now hands out the registered instance, recorded as source Shared.
    EXPECT_EQ(m_factory->CreateComponent(kTestKeepAliveId, nullptr), shared);
    EXPECT_EQ(Last(kVabFactCreate).source, kVabFactSourceShared);
    // Offered back, the shared component is kept rather than destroyed.
    EXPECT_EQ(m_factory->ReleaseComponent(shared), 1) << "the factory keeps it";
    EXPECT_EQ(m_clientObservations->destroyed, 0);

    // Ending the shared components returns how many were ended, so a second call answers 0.
    EXPECT_EQ(m_factory->ReleaseSharedComponents(), 1);
    EXPECT_EQ(m_clientObservations->destroyed, 1) << "ended with Release(1)";
    EXPECT_EQ(m_factory->ReleaseSharedComponents(), 0);
    // The refused registration left other with the caller, who releases it itself.
    EXPECT_EQ(m_factory->ReleaseComponent(other), 0);
    other->Release(1);
    EXPECT_EQ(m_clientObservations->destroyed, 2);
}

TEST_F(VabFact, InjectedFailures) {
    LoadClient();
    // FailCreation(id, n) makes the next n creations of that identifier fail, recorded as source
    // InjectedFailure; here the third call succeeds again.
    m_control->FailCreation(kTestPlainId, 2);
    EXPECT_EQ(m_clientCreate(kTestPlainId, nullptr), nullptr);
    EXPECT_EQ(Last(kVabFactCreate).source, kVabFactSourceInjectedFailure);
    EXPECT_EQ(m_clientCreate(kTestPlainId, nullptr), nullptr);
    IComponent* c = m_clientCreate(kTestPlainId, nullptr);
    ASSERT_NE(c, nullptr);
    c->Release(0);

    // A count of -1 fails every creation until it is reset, three calls in a row here; a count of
    // 0 resets it.
    m_control->FailCreation(kTestPlainId, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_clientCreate(kTestPlainId, nullptr), nullptr);
    m_control->FailCreation(kTestPlainId, 0);
    c = m_clientCreate(kTestPlainId, nullptr);
    ASSERT_NE(c, nullptr);
    c->Release(0);
    EXPECT_EQ(DebugLines(), Lines{}) << "an injected failure is not reported as a miss";
}

TEST_F(VabFact, TakingEveryReleaseOffered) {
    LoadClient();
    // With take-all set, every offered release is taken: the factory answers 1 and releases the
    // component itself.
    m_control->SetTakeAllReleases(1);
    IComponent* c = m_clientExportCreate(kTestPlainId, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m_factory->ReleaseComponent(c), 1);
    EXPECT_EQ(m_clientObservations->destroyed, 1) << "released by the factory";
    // The offer is observed with the component's identifier and the answer given.
    const VabFactObservation offered = Last(kVabFactReleaseOffered);
    EXPECT_EQ(offered.componentId, kTestPlainId);
    EXPECT_EQ(offered.result, 1);
    // Take-all is switched off before the test ends.
    m_control->SetTakeAllReleases(0);
}

TEST_F(VabFact, ObservationLogKeepsTheNewest) {
    // Each ReleaseComponent(nullptr) writes one observation, so capacity plus six calls overflow
    // the log by six.
    m_control->ClearObservations();
    EXPECT_EQ(m_control->GetObservationCount(), 0);
    for (int i = 0; i < kVabFactLogCapacity + 6; ++i) m_factory->ReleaseComponent(nullptr);
    // Only the newest kVabFactLogCapacity entries are kept; index 0 is the oldest kept, and its
    // sequence number and the newest's are kVabFactLogCapacity - 1 apart, with no gaps.
    ASSERT_EQ(m_control->GetObservationCount(), kVabFactLogCapacity);
    VabFactObservation first{};
    VabFactObservation last{};
    ASSERT_EQ(m_control->GetObservation(0, &first), 1);
    ASSERT_EQ(m_control->GetObservation(kVabFactLogCapacity - 1, &last), 1);
    EXPECT_EQ(last.sequence - first.sequence, kVabFactLogCapacity - 1);
    // An index past the end, a negative index or a null output is refused with 0.
    EXPECT_EQ(m_control->GetObservation(kVabFactLogCapacity, &last), 0);
    EXPECT_EQ(m_control->GetObservation(-1, &last), 0);
    EXPECT_EQ(m_control->GetObservation(0, nullptr), 0);
    m_control->ClearObservations();
    m_factory->ReleaseComponent(nullptr);
    ASSERT_EQ(m_control->GetObservation(0, &first), 1);
    // Clearing empties the log but does not restart the sequence: the first new entry follows the
    // newest one before the clear.
    EXPECT_EQ(first.sequence, last.sequence + 1) << "sequence numbers go on";
}

TEST_F(VabFact, IdleNoticeOfAModuleItDidNotLoad) {
    LoadClient();
    // The client module was loaded by the host, not by the factory.
    m_factory->OnModuleIdle(m_client);
    // The notice is still recorded, but unloading leaves alone a module the factory did not load.
    EXPECT_EQ(Last(kVabFactModuleIdle).module, AddressOf(m_client));
    EXPECT_EQ(m_factory->FreeUnusedModules(), 0) << "the host's module stays";
}

}  // namespace
