// The control interface of the factory module's services (vabfact/services.h), their
// creator functions for the module's registration list, and their clean-up at unload.

#include <cstdint>

#include "config_store_component.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "log_component.h"
#include "plat/clock.h"
#include "service_classes.h"
#include "service_observer.h"
#include "vabfact/services.h"

namespace {

class CVabFactServiceControl final : public IVabFactServiceControl {
public:
    std::int32_t GetObservationCount() override {
        return CServiceObserver::Instance().GetObservationCount();
    }
    std::int32_t GetObservation(std::int32_t index, VabFactServiceObservation* out) override {
        return CServiceObserver::Instance().GetObservation(index, out);
    }
    void ClearObservations() override { CServiceObserver::Instance().ClearObservations(); }
    std::int32_t GetLogFilePath(char16_t* out, std::int32_t count) override {
        plat::SystemTime now;
        plat::GetLocalTime(&now);
        const std::u16string path = CLogFileWriter::FilePathFor(now);
        if (out == nullptr || count <= 0 || path.size() >= static_cast<std::size_t>(count)) {
            return 0;
        }
        path.copy(out, path.size());
        out[path.size()] = u'\0';
        return 1;
    }
    void FailLogWrites(std::int32_t fail) override {
        CLogFileWriter::Instance().SetFailWrites(fail != 0);
    }
    std::int32_t ConfigKeyMatches(const char* key, std::int32_t length) override {
        return CServiceObserver::Instance().ConfigKeyMatches(key, length);
    }
    std::int32_t GetLiveCount(ComponentId id) override {
        return CServiceObserver::Instance().GetLiveCount(id);
    }
};

// No state of its own, so it stays usable for the whole life of the module.
CVabFactServiceControl g_serviceControl;

// Frees what the services hold on the heap, without calling any component: other modules
// may be gone already.
__attribute__((destructor)) void OnServicesUnload() {
    CLogFileWriter::Instance().ShutDown();
    CServiceObserver::Instance().ShutDown();
}

}  // namespace

IComponent* CreateLogComponent() {
    return CreateComponentInstance<CLogComponent>();
}

IComponent* CreateConfigStoreComponent() {
    return CreateComponentInstance<CConfigStore>();
}

VABEL_EXPORT IVabFactServiceControl* VabFactServiceControl() {
    return &g_serviceControl;
}
