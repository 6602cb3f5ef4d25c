// Module entry of the factory module: registers its component classes from one explicit
// list, runs the framework's attach and detach steps, and exports the control interface
// (the services' control is exported from service_control.cc).

#include <array>
#include <cstdint>

#include "factory_component.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "game_info_module.h"
#include "ini_file_component.h"
#include "md5_component.h"
#include "plat/module.h"
#include "service_classes.h"
#include "settings_store.h"
#include "symmetry_crypt_component.h"
#include "text_converter_component.h"
#include "timer_component.h"
#include "vabfact/vabfact.h"
#include "xml_document_component.h"

namespace {

IComponent* CreateFactoryComponent() {
    return CComponentFactory::Instance()->HandOut();
}

// The module's component classes, in the order GetComponentIDs reports them.
constexpr std::array kComponentClasses{
    ComponentClass{CID_COMPONENT_FACTORY, &CreateFactoryComponent},
    ComponentClass{CID_LOG, &CreateLogComponent},
    ComponentClass{CID_CONFIG_STORE, &CreateConfigStoreComponent},
    ComponentClass{CID_GAME_INFO_MODULE, &CreateGameInfoModule},
    ComponentClass{CID_TIMER, &CreateTimerComponent},
    ComponentClass{CID_TIMER_OBJECT, &CreateTimerObjectComponent},
    ComponentClass{CID_INTERVAL_TIMER, &CreateIntervalTimerComponent},
    ComponentClass{CID_MD5, &CreateMd5Component},
    ComponentClass{CID_SETTINGS_STORE, &CreateSettingsStore},
    ComponentClass{CID_SYMMETRY_CRYPT, &CreateSymmetryCryptComponent},
    ComponentClass{CID_INI_FILE, &CreateIniFileComponent},
    ComponentClass{CID_XML_DOCUMENT, &CreateXmlDocumentComponent},
    ComponentClass{CID_TEXT_CONVERTER, &CreateTextConverterComponent},
};

class CVabFactControl final : public IVabFactControl {
public:
    std::int32_t GetObservationCount() override {
        return CComponentFactory::Instance()->GetObservationCount();
    }
    std::int32_t GetObservation(std::int32_t index, VabFactObservation* out) override {
        return CComponentFactory::Instance()->GetObservation(index, out);
    }
    void ClearObservations() override { CComponentFactory::Instance()->ClearObservations(); }
    void FailCreation(ComponentId id, std::int32_t times) override {
        CComponentFactory::Instance()->FailCreation(id, times);
    }
    void SetTakeAllReleases(std::int32_t take) override {
        CComponentFactory::Instance()->SetTakeAllReleases(take);
    }
    IComponentFactory* GetFactory() override { return CComponentFactory::Instance(); }
};

// No state of its own, so it stays usable for the whole life of the module.
CVabFactControl g_control;

__attribute__((constructor)) void OnFactoryModuleLoad() {
    RegisterComponentClasses(kComponentClasses.data(), kComponentClasses.size());
    const plat::HMODULE self =
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnFactoryModuleLoad));
    ModuleProcessAttach(self);
    // The factory module does not send itself the module-idle notice, and its own smart
    // pointers find the factory here rather than through the framework ini.
    SetModuleIdleHandler(nullptr);
    SetFactoryHandle(self);
}

// Runs before the module's static destructors, so the leak report sees the registry whole.
__attribute__((destructor)) void OnFactoryModuleUnload() {
    CComponentFactory::ShutDownIfCreated();
    ModuleProcessDetach();
}

}  // namespace

VABEL_EXPORT IVabFactControl* VabFactControl() {
    return &g_control;
}
