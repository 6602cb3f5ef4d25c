// Finding the control block of the scripted account a test's factory serves.
#pragma once

#include "framework/vabel_ptr.h"
#include "plat/module.h"
#include "scripted_account.h"

// The control block of the module the factory serves kScriptedAccountId from (the factory
// keeps a module it loaded for as long as it lives); null when none is served.
inline ScriptedAccountControl* FindScriptedAccountControl() {
    TVabelPtr<IComponent> probe(nullptr, kScriptedAccountId);
    if (probe.Get() == nullptr) return nullptr;
    // The module is the one holding the object's table of calls.
    const void* table = *static_cast<const void* const*>(static_cast<const void*>(probe.Get()));
    auto get = reinterpret_cast<PFN_ScriptedAccountControl>(
        plat::GetProcAddress(plat::GetModuleFromAddress(table), kScriptedAccountControlExport));
    return get != nullptr ? get() : nullptr;
}
