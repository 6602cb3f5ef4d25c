// Module entry of the test module: registers the test classes and runs the framework's
// attach and detach steps, as a real module does.

#include <cstdint>
#include <iterator>

#include "framework/registry.h"
#include "plat/module.h"
#include "test_component.h"

extern "C" __attribute__((visibility("default"))) TestObservations* TestModuleObservations() {
    return &Observations();
}

namespace {

__attribute__((constructor)) void OnTestModuleLoad() {
    RegisterComponentClasses(kTestComponentClasses, std::size(kTestComponentClasses));
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnTestModuleLoad)));
}

__attribute__((destructor)) void OnTestModuleUnload() {
    ModuleProcessDetach();
}

}  // namespace
