// Module entry of the download module: registers its component classes from one explicit
// list and runs the framework's attach and detach steps.

#include <array>

#include "download_module.h"
#include "framework/download_manager.h"
#include "framework/registry.h"
#include "plat/module.h"

namespace {

constexpr std::array kComponentClasses{
    ComponentClass{CID_DOWNLOAD_MANAGER, &CreateDownloadManager},
    ComponentClass{CID_DOWNLOAD_PARAM, &CreateDownloadParams},
};

__attribute__((constructor)) void OnDownloadModuleLoad() {
    RegisterComponentClasses(kComponentClasses.data(), kComponentClasses.size());
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnDownloadModuleLoad)));
}

__attribute__((destructor)) void OnDownloadModuleUnload() {
    ModuleProcessDetach();
    ShutDownDownloadModule();
}

}  // namespace
