#include "framework/factory_loader.h"
#include "framework/vabel_ptr.h"

// Runs under the registry lock, from the IComponent::Release that emptied the live map.
void NotifyFactoryModuleIdle(plat::HINSTANCE module) {
    try {
        TVabelPtr<IComponentFactory, kVabelPtrModuleIdle> factory;
        if (factory.Get() != nullptr) factory->OnModuleIdle(module);
    } catch (...) {
        // A release never fails: without the notice the factory only unloads less.
    }
}
