// IComponent: the eight operations that open the table of every component, in every module.
//
// Other modules call these operations by slot position, so the declaration order below is
// part of the binary contract and must never change. Interfaces are declared without
// virtual destructors (a virtual destructor takes two slots in the Itanium ABI); a component
// ends only through Release, never through delete on an interface pointer.
//
// A component's own interface derives from IComponent and continues at slot 8.
#pragma once

#include <cstdint>

// Identifier of a component class (see component_ids.h).
using ComponentId = std::int32_t;

struct IComponent {
    // Slot 0: the class's registered component identifier.
    virtual ComponentId GetComponentID() = 0;
    // Slot 1: always 1.
    virtual std::int32_t GetVersion() = 0;
    // Slot 2: the only way to end a component. With bForce = 0 a keep-alive component stays;
    // a component inside one of its own guarded calls is destroyed when that call returns.
    // Callable any number of times.
    virtual void Release(std::int32_t bForce) = 0;
    // Slot 3: the auto-release flag (read by the module's VabelDllFreeMap sweep).
    virtual std::int32_t GetAutoRelease() = 0;
    // Slot 4: sets the auto-release flag.
    virtual void SetAutoRelease(std::int32_t flag) = 0;
    // Slots 5 to 7: reserved, do nothing.
    virtual void Reserved5() = 0;
    virtual void Reserved6() = 0;
    virtual void Reserved7() = 0;

protected:
    IComponent() = default;
    IComponent(const IComponent&) = default;
    IComponent& operator=(const IComponent&) = default;
    ~IComponent() = default;
};

// Number of IComponent slots; a component's own interface starts here.
inline constexpr int kFirstInterfaceSlot = 8;

// Creator function of a component class: a new instance, or null on failure. Creators
// never throw.
using ComponentCreator = IComponent* (*)();
