// Module entry of the download engine module: registers its component class and runs the
// framework's attach and detach steps.

#include <array>

#include "engine_module.h"
#include "task_strategy.h"
#include "framework/component_ids.h"
#include "framework/registry.h"
#include "plat/module.h"

namespace {

constexpr std::array kComponentClasses{
    ComponentClass{CID_DOWNLOAD_ENGINE, &CreateDownloadEngine},
    ComponentClass{CID_TASK_STRATEGY, &CreateTaskStrategy},
};

__attribute__((constructor)) void OnEngineModuleLoad() {
    RegisterComponentClasses(kComponentClasses.data(), kComponentClasses.size());
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnEngineModuleLoad)));
}

__attribute__((destructor)) void OnEngineModuleUnload() {
    ModuleProcessDetach();
    ShutDownEngineModule();
}

}  // namespace
