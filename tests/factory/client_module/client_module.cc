// A module of the test classes that obtains components the way library code does: through
// its own smart pointers and its own factory pointer.

#include <cstdint>
#include <iterator>

#include "framework/factory_loader.h"
#include "framework/registry.h"
#include "framework/vabel_ptr.h"
#include "plat/module.h"
#include "test_component.h"

#define CLIENT_EXPORT extern "C" __attribute__((visibility("default")))

CLIENT_EXPORT TestObservations* TestModuleObservations() {
    return &Observations();
}

// A run-time smart pointer of this module for (path, id), detached: the caller gives the
// component back. Null when the factory gives nothing.
CLIENT_EXPORT IComponent* ClientCreateThroughFactory(ComponentId id, const char16_t* path) {
    TVabelPtr<IComponent> component(path, id);
    return component.Detach();
}

// This module's factory component (null until one of its smart pointers loaded it).
CLIENT_EXPORT IComponentFactory* ClientFactory() {
    return GetComponentFactory();
}

namespace {

__attribute__((constructor)) void OnClientModuleLoad() {
    RegisterComponentClasses(kTestComponentClasses, std::size(kTestComponentClasses));
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnClientModuleLoad)));
}

__attribute__((destructor)) void OnClientModuleUnload() {
    ModuleProcessDetach();
}

}  // namespace
