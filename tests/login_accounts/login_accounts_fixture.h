// The login window with its main frame in a temporary client, over the login core and the
// scripted account ("loginacct.dll"), with the factory module's settings store, cipher and
// text converter. Restart() ends the window, the core and the main frame and opens new ones
// on the same client directory, as the next run of the launcher would.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_application.h"
#include "framework/component_holder.h"
#include "framework/module_path.h"
#include "framework/registry.h"
#include "framework/settings_store.h"
#include "login/login_core.h"
#include "login/login_ui.h"
#include "main_frame_fixture.h"
#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "scripted_account.h"

namespace login_accounts_test {

inline std::string Utf8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value_or("?");
}

inline std::string HexOf(const void* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// What python3 prints for `script` (single quotes inside are not allowed).
inline std::string Python(const std::string& script) {
    const std::string command = "python3 -c '" + script + "'";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class LoginHost final : public kdrm_test::FakeApplication {
public:
    class Flow final : public kdrm_test::FakeModule<IFlow, CID_UI_FLOW, kModuleTypeFlow> {
    public:
        std::int32_t Transform(std::int32_t input) override {
            inputs.push_back(input);
            return 1;
        }
        std::int32_t GetState() override { return 2; }
        std::vector<std::int32_t> inputs;
    };

    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        IModule* module = type == kModuleTypeFlow ? static_cast<IModule*>(&flow)
                          : type == kModuleTypeLogin ? static_cast<IModule*>(login)
                                                     : nullptr;
        if (module == nullptr || out == nullptr) return 0;
        *out = module;
        return 1;
    }
    std::int32_t GetProxyConfig(ProxyConfig* out) override {
        *out = ProxyConfig{};
        return 1;
    }

    Flow flow;
    ILogin* login = nullptr;
};

class LoginAccountsTest : public main_frame_test::MainFrameTest {
protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentCreator(CID_LOGIN, &CreateComponentInstance<CLogin>);
            RegisterComponentCreator(CID_LOGIN_UI, &CreateComponentInstance<CLoginUI>);
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_LOGIN_ACCOUNT_MODULE_PATH, "loginacct.dll");
        std::u16string engine;
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_UILAYOUT_PATH, &engine));
        const std::string e(engine.begin(), engine.end());
        WriteFile("Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=" + e + "\r\n[23]\r\nDLL=" +
                                   e + "\r\n[33]\r\nDLL=" + e + "\r\n[336]\r\nDLL=" + e +
                                   "\r\n[991]\r\nDLL=VabelKV.dll\r\n[1378]\r\nDLL=libkdrm.so\r\n[" +
                                   std::to_string(kScriptedAccountId) +
                                   "]\r\nDLL=loginacct.dll\r\n");
        WriteFile("config/prompt.ini",
                  "[905]\r\ntext=Sign in\r\n[44]\r\ntext=Delete $$$?\r\n"
                  "[405]\r\ntext=Delete account\r\n[920]\r\ntext=Quit launcher\r\n");
        Configure(false);
        plat::SetCommandLine(u"Z:\\client\\kdrm-launcher");
        plat::ClearDebugOutput();
    }

    void TearDown() override {
        CloseWindow();
        if (store_ != nullptr) holder_.ReleaseChildComponent(&store_);
        plat::SetCommandLine(u"");
        MainFrameTest::TearDown();
    }

    // The common configuration: the scripted account, and the command-line sign-in on or off.
    void Configure(bool startRs) {
        WriteFile("config/commonconfig.cfg",
                  "[AuthAccount]\r\nID=" + std::to_string(kScriptedAccountId) +
                      "\r\n[kxLogin]\r\nStartRS=" + (startRs ? "1" : "0") + "\r\n");
    }

    // The main frame, the core over the scripted account and the window, started.
    void Open() {
        ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
        {
            TVabelPtr<IComponent> probe(nullptr, kScriptedAccountId);
            ASSERT_NE(probe.Get(), nullptr);
            auto get = reinterpret_cast<PFN_ScriptedAccountControl>(plat::GetProcAddress(
                plat::GetModuleFromAddress(
                    *static_cast<const void* const*>(static_cast<const void*>(probe.Get()))),
                kScriptedAccountControlExport));
            ASSERT_NE(get, nullptr);
            account_ = get();
        }
        IComponent* core = CreateComponent(CID_LOGIN, 0);
        ASSERT_NE(core, nullptr);
        login_ = static_cast<ILogin*>(core);
        ASSERT_EQ(login_->Initialize(&host_), 1);
        host_.login = login_;
        IComponent* window = CreateComponent(CID_LOGIN_UI, 0);
        ASSERT_NE(window, nullptr);
        ui_ = static_cast<CLoginUI*>(static_cast<ILoginUI*>(window));
        ASSERT_EQ(ui_->Initialize(&host_, frame_.get()), 1);
        ASSERT_EQ(ui_->Start(), 1);
        Pump();
    }

    void CloseWindow() {
        if (ui_ != nullptr) {
            ui_->Stop();
            ui_->Uninitialize();
            ui_->Release(0);
            ui_ = nullptr;
        }
        if (login_ != nullptr) login_->Release(0);
        login_ = nullptr;
        host_.login = nullptr;
        Pump();
    }

    // The next run: a new main frame, core and window over the same client directory.
    void Restart() {
        CloseWindow();
        frame_->Uninitialize();
        frame_ = std::make_unique<CMainFrameUI>();
        Pump();
        Open();
    }

    // A settings store of the test's own over the client's settings file.
    ISettingsStore* Store() {
        if (store_ == nullptr) {
            EXPECT_EQ(holder_.CreateChildComponent(&store_, nullptr), 1);
            if (store_ == nullptr) return nullptr;
            const std::u16string config = std::u16string(GetModuleDir()) + u"\\config";
            EXPECT_EQ(store_->Initialize(config.c_str()), 1);
        }
        return store_;
    }

    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        for (const std::string& c : account_->calls) {
            if (c.rfind("VerifyAccount", 0) == 0) out.push_back(c);
        }
        return out;
    }
    int CallCount(const std::string& prefix) const {
        int n = 0;
        for (const std::string& c : account_->calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    // Every log line written so far: the client's log files and the debugger output.
    std::string LogText() const {
        std::string all;
        const std::filesystem::path folder = Root() + "/client/log";
        if (std::filesystem::is_directory(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                all += text.str();
            }
        }
        for (const std::u16string& line : plat::ReadDebugOutput()) all += Utf8(line) + "\n";
        return all;
    }

    void SucceedSignIn(std::uint32_t uin) {
        LoginInfo info{};
        info.cbSize = 444;
        info.uin = uin;
        LoginExtraInfo extra{};
        LoginSigInfo sig{};
        sig.cbSize = 1032;
        ASSERT_NE(account_->sink, nullptr);
        account_->sink->OnLoginSuccess(&info, &extra, &sig);
        Pump();
    }

    LoginHost host_;
    ILogin* login_ = nullptr;
    CLoginUI* ui_ = nullptr;
    ScriptedAccountControl* account_ = nullptr;
    CComponentHolder holder_;
    ISettingsStore* store_ = nullptr;
};

}  // namespace login_accounts_test
