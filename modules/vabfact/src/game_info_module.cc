#include "game_info_module.h"

#include <new>

#include "app/module_impl.h"

namespace {

class CGameInfoModule final : public TModuleImpl<IModule, CID_GAME_INFO_MODULE> {
public:
    std::int32_t GetModuleType() override { return kModuleTypeGameInfo; }

    // Keeps the host (a null one too); always succeeds.
    std::int32_t Initialize(IApplication* app) override {
        VABEL_GUARDED_CALL(0);
        m_pApp = app;
        return 1;
    }

    std::int32_t OnCommand(const void* /*packet*/, std::uint32_t /*size*/) override { return 0; }
    void Stop() override {}
    std::int32_t Uninitialize() override {
        m_pApp = nullptr;
        return 0;
    }

private:
    IApplication* m_pApp = nullptr;
};

}  // namespace

IComponent* CreateGameInfoModule() {
    return CreateComponentInstance<CGameInfoModule>();
}
