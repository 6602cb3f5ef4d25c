/*
 * Gets components through a component factory, creating the factory on first use, and gives each
 * one back to the factory or releases it directly.
 */
#include "framework/vabel_ptr.h"

#include "framework/registry.h"

IComponent* CVabelPtrBase::CreateThroughFactory(ComponentId id, const char16_t* path,
                                                FactoryLoader loader, std::int32_t autoRelease) {
    // If creating the factory fails, the second lookup still finds none and no component is made.
    if (GetComponentFactory() == nullptr) CreateFactory(path, loader);
    IComponentFactory* factory = GetComponentFactory();
    if (factory == nullptr) return nullptr;
    IComponent* component = factory->CreateComponent(id, path);
    if (component != nullptr) component->SetAutoRelease(autoRelease);
    return component;
}

const char16_t* CVabelPtrBase::RunTimePath(const char16_t* path, FactoryLoader loader,
                                           char16_t* buffer) {
    // Only kHandedOverFirst without a path fills the caller's buffer, of kFactoryPathCapacity
    // units, with the registry's path; otherwise the path is returned as given.
    if (loader == FactoryLoader::kHandedOverFirst && (path == nullptr || path[0] == u'\0')) {
        buffer[0] = u'\0';
        CopyRegistryPath(buffer, kFactoryPathCapacity);
        return buffer;
    }
    return path;
}

void CVabelPtrBase::CheckIdentifier(ComponentId id) {
    if (id == 0) DebugTrace(u"[Vabel_Error] TVabelPtr with ComponentId = 0\n");
}

void CVabelPtrBase::GiveBack() {
    IComponent* component = m_pComponent;
    if (component == nullptr) return;
    // The member is cleared before handing back, so a second call does nothing.
    m_pComponent = nullptr;
    IComponentFactory* factory = GetComponentFactory();
    // A nonzero result means the factory took the component; otherwise, or without a factory, it
    // is released here.
    if (factory != nullptr && factory->ReleaseComponent(component) != 0) return;
    component->Release(0);
}
