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

#include "framework/component_holder.h"
#include "framework/module_path.h"
#include "framework/registry.h"
#include "framework/settings_store.h"
#include "login/login_core.h"
#include "login/login_ui.h"
#include "login_host.h"
#include "main_frame_fixture.h"
#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "scripted_account_probe.h"

namespace login_accounts_test {

using login_ui_test::LoginHost;
using login_ui_test::Python;
using login_ui_test::Utf8;

// Bytes as lower-case hexadecimal text.
inline std::string HexOf(const void* data, std::size_t size) {
    return login_ui_test::Hex(data, size);
}

class LoginAccountsTest : public main_frame_test::MainFrameTest {
protected:
    static void SetUpTestSuite() { login_ui_test::RegisterLoginClasses(); }

    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_LOGIN_ACCOUNT_MODULE_PATH, "loginacct.dll");
        ASSERT_NO_FATAL_FAILURE(
            WriteRoutes("[" + std::to_string(kScriptedAccountId) + "]\r\nDLL=loginacct.dll\r\n"));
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
        account_ = FindScriptedAccountControl();
        ASSERT_NE(account_, nullptr);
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
