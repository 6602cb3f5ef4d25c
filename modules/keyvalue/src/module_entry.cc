// Module entry of the key/value module: registers its one component class and runs the
// framework's attach and detach steps.

#include <array>

#include "framework/component_ids.h"
#include "framework/registry.h"
#include "plat/module.h"

IComponent* CreateKeyValueStore();

namespace {

constexpr std::array kComponentClasses{
    ComponentClass{CID_KEY_VALUE_STORE, &CreateKeyValueStore},
};

__attribute__((constructor)) void OnKeyValueModuleLoad() {
    RegisterComponentClasses(kComponentClasses.data(), kComponentClasses.size());
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnKeyValueModuleLoad)));
}

__attribute__((destructor)) void OnKeyValueModuleUnload() {
    ModuleProcessDetach();
}

}  // namespace
