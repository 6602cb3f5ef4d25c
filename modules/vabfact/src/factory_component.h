// CComponentFactory: component 361 of the factory module (contract in vabfact/vabfact.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/component_factory.h"
#include "framework/component_impl.h"
#include "framework/ring_log.h"
#include "vabfact/vabfact.h"

class CComponentFactory final : public TComponentImpl<IComponentFactory, CID_COMPONENT_FACTORY> {
public:
    // The process's factory component, built on first use in static storage of the module
    // and never destroyed (late smart pointers of other modules may still reach it).
    static CComponentFactory* Instance();

    // At the module's unload: forgets every kept module, shared component, injected
    // failure and observation without calling into other modules, and takes the factory
    // component out of the module's live map. Does nothing when Instance never ran.
    static void ShutDownIfCreated();

    // The exported creation of 361 (the module's creator function): the factory component,
    // or null when a failure is injected for 361.
    IComponent* HandOut();

    // ---- IComponent ----------------------------------------------------------------------
    // The factory component lives as long as the module.
    void Release(std::int32_t bForce) override;

    // ---- IComponentFactory ---------------------------------------------------------------
    IComponent* CreateComponent(ComponentId id, const char16_t* registryPath) override;
    std::int32_t Reserved9() override { return 0; }
    std::int32_t Reserved10() override { return 0; }
    std::int32_t Reserved11() override { return 0; }
    std::int32_t Reserved12() override { return 0; }
    void OnModuleIdle(plat::HINSTANCE module) override;
    std::int32_t FreeUnusedModules() override;
    std::int32_t ReleaseSharedComponents() override;
    std::int32_t RegisterSharedComponent(ComponentId id, IComponent* component) override;
    std::int32_t ReleaseComponent(IComponent* component) override;

    std::int32_t Uninitialize() override { return 0; }

    // ---- control -------------------------------------------------------------------------
    std::int32_t GetObservationCount();
    std::int32_t GetObservation(std::int32_t index, VabFactObservation* out);
    void ClearObservations();
    void FailCreation(ComponentId id, std::int32_t times);
    void SetTakeAllReleases(std::int32_t take);

private:
    CComponentFactory();
    ~CComponentFactory() override = default;

    // A module the factory loaded itself for a configured identifier.
    struct LoadedModule {
        std::u16string path;
        plat::HMODULE handle;
        bool idle;
    };

    // Everything but the sequence number and the event starts at zero.
    static VabFactObservation NewObservation(VabFactEvent event);
    // Appends to the log (the caller holds m_mutex).
    void RecordLocked(VabFactObservation observation);
    void Record(const VabFactObservation& observation);

    // True when a failure is injected for id (consuming one when counted).
    bool TakeInjectedFailure(ComponentId id);

    // Rule 4: the module the framework ini names for id. Sets *configured when the ini
    // names one (whatever then happens).
    IComponent* CreateFromConfiguredModule(ComponentId id, const char16_t* registryPath,
                                           bool* configured, plat::HMODULE* module);
    // Rule 6: `caller`'s own class.
    static IComponent* CreateFromCallerModule(ComponentId id, plat::HMODULE caller);

    // The module at `path`, loaded once and kept; null when it cannot be loaded.
    plat::HMODULE LoadModule(const char16_t* path);

    IComponent* Self() { return static_cast<IComponentFactory*>(this); }

    std::mutex m_mutex;
    plat::HMODULE m_hSelf;
    bool m_bHandedOut = false;  // the module's live map holds the factory component
    std::int32_t m_nextSequence = 1;
    TRingLog<VabFactObservation> m_log{static_cast<std::size_t>(kVabFactLogCapacity)};
    std::map<ComponentId, std::int32_t> m_failures;  // id -> remaining (negative: always)
    bool m_bTakeAllReleases = false;
    std::map<ComponentId, IComponent*> m_shared;
    std::vector<LoadedModule> m_modules;
};
