// The seven entry points every module of the framework exports, as C symbols.
//
// A module built with the framework exports exactly these (its version script lists them;
// everything else is hidden). ELF has no ordinals; ExportOrdinal keeps the design's fixed
// order, and kExportNames gives the symbol name of each ordinal, for hosts that look the
// entry points up with plat::GetProcAddress.
//
// No exception ever leaves an entry point. All are safe to call from several threads.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "plat/module.h"

#define VABEL_EXPORT extern "C" __attribute__((visibility("default")))

enum ExportOrdinal : int {
    kOrdinalCreateComponent = 1,
    kOrdinalSetDLLRegistry = 2,
    kOrdinalVabelDllFreeMap = 3,
    kOrdinalVabelDllCanUnloadNow = 4,
    kOrdinalSetFactoryHandle = 5,
    kOrdinalVabelSetDllSafe = 6,
    kOrdinalGetComponentIDs = 7,
};

inline constexpr int kExportCount = 7;

// Symbol names by ordinal; index 0 is unused.
inline constexpr const char* kExportNames[kExportCount + 1] = {
    nullptr,           "CreateComponent",      "SetDLLRegistry",
    "VabelDllFreeMap", "VabelDllCanUnloadNow", "SetFactoryHandle",
    "VabelSetDllSafe", "GetComponentIDs",
};

// Ordinal 1. Creates a component of this module by identifier and records it in the live
// map until its Release. Null when no class is registered under componentId or its creator
// gives nothing; both cases print two lines on the debugger output ("Vabel[Error]: Can't
// find the factory method of Component\n" or "Vabel[Error]:CreateComponent method return
// NULL.\n", then "Vabel[Error]: ComponentID=%d CreatorID=%u"). creatorId is only recorded
// and printed. The caller owns the component and ends it with IComponent::Release.
VABEL_EXPORT IComponent* CreateComponent(std::int32_t componentId, std::uint32_t creatorId);

// Ordinal 2. Keeps the framework ini path (copied) when it is not null and shorter than 260
// characters; otherwise empties the kept path. Always returns 0.
VABEL_EXPORT std::int32_t SetDLLRegistry(const char16_t* path);

// Ordinal 3. Releases (Release(0)) every live component whose auto-release flag is set;
// the others, and those that survive their release, stay.
VABEL_EXPORT void VabelDllFreeMap();

// Ordinal 4. 1 when no component of this module is alive, else 0.
VABEL_EXPORT std::int32_t VabelDllCanUnloadNow();

// Ordinal 5. Hands over an already loaded factory module.
VABEL_EXPORT void SetFactoryHandle(plat::HMODULE module);

// Ordinal 6. 0 freezes destruction: every IComponent::Release of this module does nothing
// until the flag is set again.
VABEL_EXPORT void VabelSetDllSafe(std::int32_t flag);

// Ordinal 7. Copies the identifiers of the first min(count, capacity) registered classes,
// in registration order, into ids, and returns the number of registered classes (which may
// exceed capacity). A null ids writes nothing.
VABEL_EXPORT std::int32_t GetComponentIDs(std::int32_t* ids, std::uint32_t capacity);

// Types of the entry points, for hosts that find them with plat::GetProcAddress.
using PFN_CreateComponent = IComponent* (*)(std::int32_t, std::uint32_t);
using PFN_SetDLLRegistry = std::int32_t (*)(const char16_t*);
using PFN_VabelDllFreeMap = void (*)();
using PFN_VabelDllCanUnloadNow = std::int32_t (*)();
using PFN_SetFactoryHandle = void (*)(plat::HMODULE);
using PFN_VabelSetDllSafe = void (*)(std::int32_t);
using PFN_GetComponentIDs = std::int32_t (*)(std::int32_t*, std::uint32_t);
