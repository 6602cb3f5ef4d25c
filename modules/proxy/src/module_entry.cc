// Module entry of the proxy module: registers its component classes from one explicit list
// and runs the framework's attach and detach steps.

#include <array>

#include "connector.h"
#include "framework/component_ids.h"
#include "framework/registry.h"
#include "plat/module.h"

namespace {

constexpr std::array kComponentClasses{
    ComponentClass{CID_HTTP_PROXY_CONNECTOR, &CreateHttpConnector},
    ComponentClass{CID_SOCKS5_PROXY_CONNECTOR, &CreateSocks5Connector},
};

__attribute__((constructor)) void OnProxyModuleLoad() {
    RegisterComponentClasses(kComponentClasses.data(), kComponentClasses.size());
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnProxyModuleLoad)));
}

__attribute__((destructor)) void OnProxyModuleUnload() {
    ModuleProcessDetach();
}

}  // namespace
