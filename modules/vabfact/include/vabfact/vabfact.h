// "VabFact.dll": the factory module of the component framework.
//
// An ELF shared object built from the framework like any module; the client directory holds
// it under the file name "VabFact.dll", and the framework ini's [361] DLL names it. Besides
// the seven module entry points it exports kVabFactControlExport, the control interface
// for tests and hosts.
//
// ---- Component 361 (IComponentFactory, component_factory.h) ---------------------------
//
// One factory component per loaded factory module (so one per process, as the module is
// meant to be loaded once): every request for 361, through the module's exported
// CreateComponent or through the factory itself, gives the same object. It lives as long as
// the factory module: Release, forced or not, does nothing.
//
// CreateComponent(id, registryPath) serves `id` from the first of these that has it:
//   1. A failure injected through the control interface: null.
//   2. 361: the factory component itself.
//   3. The shared instance kept for id (RegisterSharedComponent).
//   4. The framework ini's own word: section [<id in decimal>] (else [0x<id in hex>], no
//      leading zeros, "[183]" or "[0xb7]"; sections are found without regard to case) with
//      a "DLL" key names the module, with the same path rules as [361] DLL
//      (NotUseDefaultDllPath, [DefaultValue] DllPath, redirects). The ini is the one
//      registryPath leads to (null or empty: "Vabel.ini" in the executable's directory).
//      The module is loaded once (one reference, kept) and its CreateComponent(id, 0) is
//      called. A module that cannot be loaded, or has no such export, gives null.
//   5. The factory module's own component classes.
//   6. The calling module's own classes: the module whose code called CreateComponent,
//      when it exports CreateComponent and GetComponentIDs lists id. A module so always
//      gets its own components back from itself without any configuration.
//   Otherwise null, with "VabFact[Error]: No module serves component %d\n" on the debugger
//   output. A component so created is recorded by the module that made it; the caller owns
//   it and gives it back through ReleaseComponent, then Release(0).
// The ini comes before any built-in answer so that a client directory can route an
// identifier to another module (a stand-in, a newer version) without rebuilding anything;
// the caller's own classes come last because code of a module obtains even its own
// components through the factory, and should not need configuration for that.
//
// ReleaseComponent(component) takes over (answers 1, does nothing) the factory component
// and shared components, which stay alive; every other component is left to the caller
// (answers 0), unless the control interface asks the factory to take every release: then
// it calls Release(0) itself and answers 1.
//
// RegisterSharedComponent(id, component) keeps one instance per identifier; they stay alive
// until ReleaseSharedComponents (slot 15) ends them with Release(1).
//
// OnModuleIdle(module) only records the notice and marks the module idle: it is called from
// inside that module, under its registry lock, so unloading it then would pull its code from
// under the caller. The factory unloads modules only in FreeUnusedModules (slot 14), which a
// host calls at a safe point (between two messages, at shut-down): every module the factory
// loaded itself (rule 4) that has said it is idle and whose VabelDllCanUnloadNow still says
// 1 loses the factory's reference. Modules the host loaded stay loaded through its own.
// Nothing is unloaded at any other time.
//
// At unload (process exit) the factory module forgets every kept module, shared component
// and observation without calling into other modules (they may be gone already); the factory
// component itself stays usable, so other modules' smart pointers that end later still find
// it. The factory module is meant to stay loaded for the life of the process.
//
// All operations are safe from several threads. The factory calls into other modules
// (their CreateComponent, a component's Release) without holding its own lock, so their
// code may call the factory again.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_factory.h"

// What happened, in VabFactObservation::event.
enum VabFactEvent : std::int32_t {
    // The module's exported CreateComponent(361) was asked for the factory component.
    // result: 1 handed out, 0 refused by an injected failure.
    kVabFactFactoryHandedOut = 1,
    // IComponentFactory::CreateComponent. component: the result (0: refused); module: the
    // module that made it; source: VabFactSource; text: the registry path given (nullPath
    // 1 when it was null).
    kVabFactCreate = 2,
    // IComponentFactory::ReleaseComponent. componentId and component: the one offered;
    // result: the answer (1 taken, 0 left to the caller).
    kVabFactReleaseOffered = 3,
    // IComponentFactory::OnModuleIdle. module: the module that is idle.
    kVabFactModuleIdle = 4,
    // IComponentFactory::RegisterSharedComponent. result: the answer.
    kVabFactSharedRegistered = 5,
    // A shared component ended by ReleaseSharedComponents.
    kVabFactSharedReleased = 6,
    // The factory loaded a module for rule 4. text: its path; result: 1, or 0 when loading
    // failed (module 0).
    kVabFactModuleLoaded = 7,
    // FreeUnusedModules dropped the factory's reference to a module. text: its path.
    kVabFactModuleUnloaded = 8,
};

// Which rule served a CreateComponent, in VabFactObservation::source.
enum VabFactSource : std::int32_t {
    kVabFactSourceNone = 0,  // refused
    kVabFactSourceFactory = 1,
    kVabFactSourceInjectedFailure = 2,
    kVabFactSourceShared = 3,
    kVabFactSourceConfigured = 4,
    kVabFactSourceOwn = 5,
    kVabFactSourceCaller = 6,
};

inline constexpr int kVabFactTextCapacity = 260;
// The observation log keeps this many of the newest observations.
inline constexpr int kVabFactLogCapacity = 1024;

#pragma pack(push, 1)
// One observation. Fields that an event does not use are 0 (text empty).
struct VabFactObservation {
    std::int32_t sequence;  // 1, 2, ... in the order the calls arrived; never reused
    std::int32_t event;     // VabFactEvent
    std::int32_t componentId;
    std::int32_t result;
    std::int32_t source;    // VabFactSource, for kVabFactCreate
    std::int32_t nullPath;  // 1 when the registry path given was null
    std::uint64_t component;  // address of the component concerned
    std::uint64_t module;     // handle of the module concerned
    char16_t text[kVabFactTextCapacity];  // cut to kVabFactTextCapacity - 1 characters
};
#pragma pack(pop)
static_assert(sizeof(VabFactObservation) == 6 * 4 + 2 * 8 + 2 * kVabFactTextCapacity);

// The control interface. Declared in slot order without a virtual destructor, like every
// interface that crosses a module; the object lives as long as the factory module.
struct IVabFactControl {
    // Slot 0. Number of observations kept (at most kVabFactLogCapacity).
    virtual std::int32_t GetObservationCount() = 0;

    // Slot 1. Copies observation `index` (0 the oldest kept) into *out. 1, or 0 when index
    // is out of range or out is null.
    virtual std::int32_t GetObservation(std::int32_t index, VabFactObservation* out) = 0;

    // Slot 2. Forgets every observation kept (sequence numbers go on).
    virtual void ClearObservations() = 0;

    // Slot 3. The next `times` requests for `id` fail (CreateComponent, and for 361 also the
    // exported creation of the factory component); a negative `times` makes every request
    // fail until FailCreation(id, 0) ends it.
    virtual void FailCreation(ComponentId id, std::int32_t times) = 0;

    // Slot 4. Non-zero: ReleaseComponent takes every release offered (Release(0) by the
    // factory, answer 1). 0 (the start): only the factory component and shared ones.
    virtual void SetTakeAllReleases(std::int32_t take) = 0;

    // Slot 5. The factory component, without recording a request.
    virtual IComponentFactory* GetFactory() = 0;

protected:
    ~IVabFactControl() = default;
};

// The export that gives the control interface (never null).
inline constexpr char kVabFactControlExport[] = "VabFactControl";
using PFN_VabFactControl = IVabFactControl* (*)();
