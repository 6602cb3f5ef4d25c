// IComponentFactory: the interface of component 361 (CID_COMPONENT_FACTORY), which the
// factory module ("VabFact.dll") offers. It creates any component of any module by
// identifier; every module reaches the components of other modules only through it.
//
// Other modules call it by position, so the declaration order is part of the binary
// contract. The library calls slots 4 (SetAutoRelease), 8, 13, 16 and 17; slots 14 and 15
// are host operations of this framework's factory module that the library never calls;
// slots 9 to 12 are reserved.
//
// The operations are safe to call from several threads; OnModuleIdle is called while the
// idle module holds its registry lock, so it must not call back into that module.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"
#include "plat/module.h"

struct IComponentFactory : IComponent {
    static constexpr ComponentId kComponentId = CID_COMPONENT_FACTORY;

    // Slot 8. A new component `id`, or null when no module serves it or its creation failed.
    // registryPath is the caller's framework ini path (null or empty: the default ini). The
    // caller owns the result and gives it back through ReleaseComponent, then Release(0).
    virtual IComponent* CreateComponent(ComponentId id, const char16_t* registryPath) = 0;

    // Slots 9 to 12: reserved; do nothing and return 0.
    virtual std::int32_t Reserved9() = 0;
    virtual std::int32_t Reserved10() = 0;
    virtual std::int32_t Reserved11() = 0;
    virtual std::int32_t Reserved12() = 0;

    // Slot 13. `module` holds no more components (its last one was just released). The
    // factory may unload the module later, never during this call.
    virtual void OnModuleIdle(plat::HINSTANCE module) = 0;

    // Slot 14. Host operation: unloads the modules the factory loaded itself that have said
    // they are idle and still have no component. Returns how many were unloaded. Call only
    // from code outside those modules.
    virtual std::int32_t FreeUnusedModules() = 0;

    // Slot 15. Host operation: ends (Release(1)) every shared component and forgets it.
    // Returns how many were released.
    virtual std::int32_t ReleaseSharedComponents() = 0;

    // Slot 16. Keeps `component` as the one shared instance of `id`: later requests for `id`
    // get it, and releases offered for it are taken (it stays alive). 1 when kept (also when
    // it already is); 0 for a null component, id 0, or another instance already kept for id.
    virtual std::int32_t RegisterSharedComponent(ComponentId id, IComponent* component) = 0;

    // Slot 17. Offers the release of `component`. Non-zero: the factory has taken over its
    // release (the caller does nothing more). 0: the caller releases it itself.
    virtual std::int32_t ReleaseComponent(IComponent* component) = 0;

protected:
    ~IComponentFactory() = default;
};

// Slots the library and the tests call by position.
inline constexpr int kFactorySlotCreateComponent = 8;
inline constexpr int kFactorySlotOnModuleIdle = 13;
inline constexpr int kFactorySlotFreeUnusedModules = 14;
inline constexpr int kFactorySlotReleaseSharedComponents = 15;
inline constexpr int kFactorySlotRegisterSharedComponent = 16;
inline constexpr int kFactorySlotReleaseComponent = 17;
