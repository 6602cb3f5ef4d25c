// Module entry of the web browser module: registers its one component class and runs the
// framework's attach and detach steps.

#include <array>

#include "framework/component_ids.h"
#include "framework/registry.h"
#include "http_transfer.h"
#include "plat/module.h"

IComponent* CreateWebBrowser();
void ShutDownWebBrowserModule();

namespace {

constexpr std::array kComponentClasses{
    ComponentClass{CID_WEB_BROWSER, &CreateWebBrowser},
};

__attribute__((constructor)) void OnWebBrowserModuleLoad() {
    RegisterComponentClasses(kComponentClasses.data(), kComponentClasses.size());
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnWebBrowserModuleLoad)));
}

__attribute__((destructor)) void OnWebBrowserModuleUnload() {
    ModuleProcessDetach();
    ShutDownWebBrowserModule();
    ShutDownHttpTransfers();
}

}  // namespace
