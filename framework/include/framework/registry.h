// The module registry: process-wide state of one module (one shared object built with the
// framework) behind the module's exported entry points.
//
// Every module that has components links the framework statically and so gets its own
// registry: a creator table of 512 entries {component identifier, creator} in registration
// order, the live-component map (every component created through the module's
// CreateComponent and not yet released, keyed by pointer value), the registry lock, the
// module's own handle, the dll-safe flag, the factory module handed over by the host and
// the framework ini path.
//
// Unless a function says otherwise it is safe to call from several threads: one re-entrant
// lock guards the creator table, the live map and the registry path. Creators run outside
// the lock, so a component's constructor may itself create components. Framework faults go
// to the debugger output (plat::OutputDebugString), one line of at most 1023 characters,
// beginning "Vabel[Error]".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "framework/component.h"
#include "plat/module.h"

inline constexpr int kMaxComponentCreators = 512;
inline constexpr int kRegistryPathCapacity = 260;
// Debugger lines are formatted into this many characters, at most one less written.
inline constexpr int kDebugLineCapacity = 1024;

// One entry of a module's registration list.
struct ComponentClass {
    ComponentId id;
    ComponentCreator creator;
};

// What the live map records for a component created through CreateComponent.
struct LiveComponentRecord {
    ComponentId componentId;
    std::uint32_t creatorId;  // CreateComponent's second argument; recorded and printed only
    IComponent* component;
};

// ---- module life ------------------------------------------------------------------------

// Process attach of the module: keeps `self` as the module's handle and creates the
// registry lock unless it exists (creating it sets the dll-safe flag to 1). Installs
// NotifyFactoryModuleIdle (factory_loader.h) as the module-idle handler unless a handler
// is already installed.
void ModuleProcessAttach(plat::HINSTANCE self);

// Process detach: when the lock exists, writes the leak report (every component still in
// the live map, on the debugger output; nothing is released or freed), then deletes the
// lock. Call once, from the module's unload path, when no other thread uses the module.
void ModuleProcessDetach();

// ---- creator table ----------------------------------------------------------------------

// Appends {id, creator} when the table has room, id is not 0 and creator is not null;
// otherwise ignores the call silently. Duplicate identifiers are kept; lookups find the
// first.
void RegisterComponentCreator(ComponentId id, ComponentCreator creator);

// Registers `count` classes in list order. A module registers its classes from one
// explicit list, so the order GetComponentIDs reports never depends on link order.
void RegisterComponentClasses(const ComponentClass* classes, std::size_t count);

// The creator of the first entry registered under id, or null.
ComponentCreator FindComponentCreator(ComponentId id);

// ---- live components --------------------------------------------------------------------

// Called by IComponent::Release after it has destroyed `component` (the pointer value is
// only compared, never used). Erases the live-map entry; an unknown pointer prints
// "Vabel[Error]: To remove a component not exist\n" and "Vabel[Error]: IComponent* = 0x%p\n"
// and changes nothing. When the map has just become empty and notifyFactory is non-zero,
// calls the module-idle handler (see SetModuleIdleHandler) with the module's handle.
void RemoveComponent(IComponent* component, std::int32_t notifyFactory);

// RemoveComponent for a component already destroyed, known by its address as a number: the
// release path passes this, so no pointer to freed memory is handed around.
void RemoveComponentAt(std::uintptr_t address, std::int32_t notifyFactory);

// Number of components in the live map.
std::int32_t LiveComponentCount();

// Called when a module holds no more components; it tells the factory component
// (IComponentFactory::OnModuleIdle) that `module` is idle.
using ModuleIdleHandler = void (*)(plat::HINSTANCE module);

// Installs the handler RemoveComponent calls when the module becomes idle and returns the
// previous one. ModuleProcessAttach installs the factory's handler (NotifyFactoryModuleIdle);
// with no handler the notice is skipped, as it is when no factory component can be
// obtained. The handler runs under the registry lock.
ModuleIdleHandler SetModuleIdleHandler(ModuleIdleHandler handler);

// ---- module-wide values -----------------------------------------------------------------

// The dll-safe flag: while it is 0, IComponent::Release of every component of this module
// does nothing. 1 once the lock exists; changed only by VabelSetDllSafe. Atomic.
std::int32_t IsDllSafe();

// This module's handle, as given to ModuleProcessAttach (null before).
plat::HINSTANCE GetModuleInstance();

// The factory module handed over by SetFactoryHandle, or null. Atomic.
plat::HMODULE GetFactoryModuleHandle();

// Copies the framework ini path given to SetDLLRegistry (empty until then) into out[count]
// with SafeStrCopy under the lock, and returns SafeStrCopy's result.
int CopyRegistryPath(char16_t* out, int count);

// ---- lock -------------------------------------------------------------------------------

// Enter and leave the registry lock, creating it first when needed. Re-entrant for the
// owning thread; every LockRegistry needs one UnlockRegistry on the same thread.
void LockRegistry();
void UnlockRegistry();

// LockRegistry for the life of the scope.
class CRegistryLock {
public:
    CRegistryLock() { LockRegistry(); }
    ~CRegistryLock() { UnlockRegistry(); }
    CRegistryLock(const CRegistryLock&) = delete;
    CRegistryLock& operator=(const CRegistryLock&) = delete;
};

// ---- debugger output --------------------------------------------------------------------

// Formats into a zero-filled buffer of kDebugLineCapacity characters (at most one less
// written; a longer text is cut) and sends the text to the debugger output.
void DebugPrint(const char16_t* format, ...);
void DebugVPrint(const char16_t* format, va_list args);

// Reports of programming errors in the component base (destroying a component that is still
// initialised or inside a guarded call; a guarded call on a released component).
void ReportBadDestruction(ComponentId id, std::int32_t initialized, std::int32_t lockCount);
void ReportCallAfterRelease(ComponentId id, const char* operation);
