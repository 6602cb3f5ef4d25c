// Module entry of libkdrm.so: registers the library's component classes from one explicit
// list and runs the module's attach and detach steps when the library is loaded and
// unloaded.

#include <array>
#include <cstdint>
#include <string>

#include "account/ap_account.h"
#include "account/sso_account.h"
#include "app/application_component.h"
#include "app/game_setting.h"
#include "app/info_bridge.h"
#include "app/message_box_component.h"
#include "app/ui_flow.h"
#include "app/ui_frame.h"
#include "framework/component_factory.h"
#include "framework/component_impl.h"
#include "framework/factory_loader.h"
#include "framework/log_client.h"
#include "framework/registry.h"
#include "framework/text_file.h"
#include "launch/launch_ui.h"
#include "login/login_core.h"
#include "login/login_ui.h"
#include "plat/module.h"
#include "update/check_client.h"
#include "update/update_core.h"
#include "update/update_ui.h"

namespace {

constexpr std::uint32_t DLL_PROCESS_DETACH = 0;
constexpr std::uint32_t DLL_PROCESS_ATTACH = 1;

// The library's component classes, in the order GetComponentIDs reports them. Each class
// takes its place here when it is built; the full order is CKdrmMessageBox, CGameSetting,
// CUIFlow, CUIFrame, CLaunchUI, CLogin, CLoginUI, CUpdate, CUpdateUI, CApplication,
// CInfoBridge, CSSOAount, CAPAccount, CCheckcore, CTextFile.
constexpr std::array kComponentClasses{
    ComponentClass{CID_MESSAGE_BOX, &CreateKdrmMessageBox},
    ComponentClassOf<CGameSetting>(CID_GAME_SETTING),
    ComponentClassOf<CUIFlow>(CID_UI_FLOW),
    ComponentClassOf<CUIFrame>(CID_UI_FRAME),
    ComponentClassOf<CLaunchUI>(CID_LAUNCH_UI),
    ComponentClassOf<CLogin>(CID_LOGIN),
    ComponentClassOf<CLoginUI>(CID_LOGIN_UI),
    ComponentClassOf<CUpdate>(CID_UPDATE),
    ComponentClassOf<CUpdateUI>(CID_UPDATE_UI),
    ComponentClassOf<CApplication>(CID_APPLICATION),
    ComponentClassOf<CInfoBridge>(CID_INFO_BRIDGE),
    ComponentClassOf<account::CSSOAount>(CID_SSO_ACCOUNT),
    ComponentClassOf<account::CAPAccount>(CID_AP_ACCOUNT),
    ComponentClass{CID_CHECK_CORE, &CreateCheckcore},  // one shared instance
    ComponentClassOf<CTextFile>(CID_TEXT_FILE),
};

// The log client keeps its component (of another module, reached through the factory) for
// the library's life, and the library gives it back when it goes, so the factory module does
// not count it as a leak. The give-back runs code of the factory module and of the log
// component's module, which the host may already have unloaded (a handed-over factory module
// holds no reference of ours). So while the component is kept, the library holds a reference
// of its own on both, and gives the component back only when it holds them.
struct HeldModules {
    plat::HMODULE factory = nullptr;
    plat::HMODULE log = nullptr;
};
HeldModules g_heldForLog;

// One more reference on the module that holds `object`'s class, or null.
plat::HMODULE HoldModuleOf(const void* object) {
    plat::HMODULE module = plat::GetModuleFromAddress(*static_cast<const void* const*>(object));
    if (module == nullptr) return nullptr;
    const std::u16string path = plat::GetModuleFileName(module);
    plat::HMODULE held = path.empty() ? nullptr : plat::LoadLibrary(path.c_str());
    if (held != module) {
        if (held != nullptr) plat::FreeLibrary(held);
        return nullptr;
    }
    return held;
}

void DropHeldModules() {
    for (plat::HMODULE* held : {&g_heldForLog.log, &g_heldForLog.factory}) {
        if (*held != nullptr) plat::FreeLibrary(*held);
        *held = nullptr;
    }
}

void HoldModulesForLogService(ILogService* log) {
    DropHeldModules();
    IComponentFactory* factory = GetComponentFactory();
    if (factory == nullptr || log == nullptr) return;
    g_heldForLog.factory = HoldModuleOf(factory);
    g_heldForLog.log = HoldModuleOf(log);
}

// Without both references the component is left alone: touching it could jump into a
// module that is gone, and the factory's leak report then lists it.
void GiveBackLogService() {
    SetLogServiceKeptHandler(nullptr);
    ILogService* log = ExchangeLogService(nullptr);
    if (log != nullptr && g_heldForLog.factory != nullptr && g_heldForLog.log != nullptr) {
        IComponentFactory* factory = GetComponentFactory();
        if (factory == nullptr || factory->ReleaseComponent(log) == 0) log->Release(0);
    }
    DropHeldModules();
}

// Thread attach and detach do nothing; every reason answers 1.
std::int32_t DllMain(plat::HINSTANCE hInstance, std::uint32_t reason, void* /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleProcessAttach(hInstance);
    } else if (reason == DLL_PROCESS_DETACH) {
        ModuleProcessDetach();
    }
    return 1;
}

// Registration comes first, as static initialisation comes before the attach call.
__attribute__((constructor)) void OnLibraryLoad() {
    RegisterComponentClasses(kComponentClasses.data(), kComponentClasses.size());
    SetLogServiceKeptHandler(&HoldModulesForLogService);
    DllMain(plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnLibraryLoad)),
            DLL_PROCESS_ATTACH, nullptr);
}

// Runs before the library's static destructors, so the leak report sees the registry whole.
__attribute__((destructor)) void OnLibraryUnload() {
    // A direct-account worker cancelled by its component's release has its network wait
    // ended at once and leaves promptly; its code must not be unmapped under it. The bound
    // covers a worker that is not waiting on the network.
    account::WaitForApAccountWorkers(3 * account::kApMaxTimeoutMs + 1000);
    GiveBackLogService();
    DllMain(GetModuleInstance(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
