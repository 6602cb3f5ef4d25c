// What the login window's tests share: the application and flow the window talks to, recording
// what it stores and feeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/flow.h"
#include "fake_application.h"
#include "card_jpeg.h"
#include "hex_text.h"
#include "framework/component_impl.h"
#include "framework/registry.h"
#include "login/login_core.h"
#include "login/login_ui.h"
#include "plat/codepage.h"

namespace login_ui_test {

inline std::string Utf8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value_or("?");
}

// Registers the login core and window with this program's registry, once a process.
inline void RegisterLoginClasses() {
    static const bool registered = [] {
        ModuleProcessAttach(plat::GetModuleHandle(nullptr));
        SetModuleIdleHandler(nullptr);
        RegisterComponentCreator(CID_LOGIN, &CreateComponentInstance<CLogin>);
        RegisterComponentCreator(CID_LOGIN_UI, &CreateComponentInstance<CLoginUI>);
        return true;
    }();
    (void)registered;
}

class RecordingFlow final : public kdrm_test::FakeModule<IFlow, CID_UI_FLOW, kModuleTypeFlow> {
public:
    std::int32_t Transform(std::int32_t input) override {
        inputs.push_back(input);
        return 1;
    }
    std::int32_t GetState() override { return 2; }
    std::vector<std::int32_t> inputs;
};

class LoginHost final : public kdrm_test::FakeApplication {
public:
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        IModule* module = type == kModuleTypeFlow ? static_cast<IModule*>(&flow)
                          : type == kModuleTypeLogin ? static_cast<IModule*>(login)
                                                     : nullptr;
        if (module == nullptr || out == nullptr) return 0;
        *out = module;
        return 1;
    }
    void SetLoginInfo(const LoginInfo* info) override {
        stored = *info;
        ++stores;
    }
    void SetLoginSigInfo(const LoginSigInfo* info) override { signature = *info; }
    std::int32_t GetProxyConfig(ProxyConfig* out) override {
        *out = proxies;
        return 1;
    }
    std::int32_t InvokeRunCallback(std::int32_t value) override {
        runCallbacks.push_back(value);
        return 1;
    }

    RecordingFlow flow;
    ILogin* login = nullptr;
    LoginInfo stored{};
    LoginSigInfo signature{};
    int stores = 0;
    ProxyConfig proxies{};
    std::vector<std::int32_t> runCallbacks;
};

}  // namespace login_ui_test
