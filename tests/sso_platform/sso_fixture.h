// A temporary client with "SSOPlatform.dll" and its "SSOPlatform.ini", the user's
// application-data folder inside it, the platform object made through the module's COM
// entry, and a window that records the platform's events.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "account/sso_platform.h"
#include "message_pump.h"
#include "plat/com.h"
#include "plat/module.h"
#include "plat/window.h"
#include "sso/control.h"
#include "temp_client.h"

namespace kdrm_test {

// One recorded platform event: for WM_COPYDATA, kind is the sender's dwData and payload is a copy
// of its bytes; for the accounts-changed message, kind is that message number and payload stays
// empty.
struct SSOEvent {
    std::uint32_t kind;
    std::string payload;
};

class SSOPlatformFixture : public testing::Test {
protected:
    // The order matters: the environment, the module copy and the ini file are all in place before
    // the module is loaded. The journal is cleared and the live counts are recorded before any
    // test code runs, so TearDown compares only what this test created.
    void SetUp() override {
        ASSERT_TRUE(root_.ok());
        setenv("XDG_CONFIG_HOME", root_.Host("appdata").c_str(), 1);
        // The state's key folder: this test's own, as another user's would be.
        setenv("XDG_DATA_HOME", root_.Host("userdata").c_str(), 1);
        // std::filesystem::copy_file with default options throws if the destination already
        // exists, so each test relies on a fresh root_.
        std::filesystem::copy_file(KDRM_SSO_PLATFORM_PATH, root_.Host("client/SSOPlatform.dll"));
        WriteIni(iniText_);
        module_ = plat::LoadLibrary(u"C:\\client\\SSOPlatform.dll");
        // An ASSERT in SetUp ends the test at that point, and the loader's own message is printed
        // with the failure.
        ASSERT_NE(module_, nullptr) << plat::LastModuleLoadMessage();
        auto entry = reinterpret_cast<PFN_SSOPlatformControl>(
            plat::GetProcAddress(module_, kSSOControlExport));
        ASSERT_NE(entry, nullptr);
        // control_ comes from the loaded module, so it is only usable while module_ stays loaded.
        control_ = entry();
        control_->ClearJournal();
        for (int k = 0; k < static_cast<int>(SSOObjectKind::kCount); ++k) {
            baseline_[k] = control_->GetLiveCount(static_cast<SSOObjectKind>(k));
        }
        window_ = MakeWindow();
        ASSERT_NE(window_, 0u);
    }

    // The live counts are read through control_ before FreeLibrary, because control_ belongs to
    // the module being unloaded. Events() is a static shared by every test, so it is emptied here
    // so the next test starts with no events.
    void TearDown() override {
        if (window_ != 0) plat::DestroyWindow(window_);
        if (module_ != nullptr) {
            for (int k = 0; k < static_cast<int>(SSOObjectKind::kCount); ++k) {
                EXPECT_EQ(control_->GetLiveCount(static_cast<SSOObjectKind>(k)), baseline_[k])
                    << "objects of kind " << k << " left alive";
            }
            plat::FreeLibrary(module_);
        }
        Events().clear();
    }

    // std::ofstream truncates the file, so each call replaces the whole ini rather than appending
    // to it.
    void WriteIni(const std::string& text) {
        std::ofstream(root_.Host("client/SSOPlatform.ini")) << text;
    }

    // A new platform object, initialised.
    plat::ComPtr<ISSOPlatform> MakePlatform(bool initialize = true) {
        plat::ComPtr<plat::IClassFactory> factory;
        EXPECT_EQ(plat::LoadClassObject(module_, kClsidSSOPlatform, plat::IID_IClassFactory,
                                        reinterpret_cast<void**>(factory.Put())),
                  plat::S_OK);
        plat::ComPtr<ISSOPlatform> platform;
        if (!factory) return platform;
        EXPECT_EQ(factory->CreateInstance(nullptr, kIidSSOPlatform,
                                          reinterpret_cast<void**>(platform.Put())),
                  plat::S_OK);
        if (platform && initialize) {
            EXPECT_EQ(platform->Initialize(0, 0), plat::S_OK);
        }
        return platform;
    }

    struct Registration {
        std::uint32_t handle = 0;
        std::u16string key;
    };
    // The app is registered against window_, so the platform's events reach Proc. If RegisterApp
    // gives no data object, both fields keep their defaults (handle 0 and an empty key). A null
    // BSTR is stored as an empty key.
    Registration Register(ISSOPlatform* platform) {
        Registration r;
        plat::ComPtr<ISSOData> out;
        EXPECT_EQ(platform->RegisterApp(1, u"Link_Test_Program", window_, 256, nullptr, out.Put()),
                  plat::S_OK);
        if (!out) return r;
        EXPECT_EQ(out->GetDword(u"dwSSO_Init_hAppHandle", &r.handle), plat::S_OK);
        plat::BSTR key = nullptr;
        EXPECT_EQ(out->GetString(u"strSSO_Init_strAccessKey", &key), plat::S_OK);
        r.key = key != nullptr ? key : u"";
        plat::SysFreeString(key);
        return r;
    }

    // The first call, with no buffer, returns the size needed. One extra byte is allocated, and
    // the second call's return value trims the string to what was actually written.
    std::string Journal() {
        std::string text(control_->ReadJournal(nullptr, 0) + 1, '\0');
        text.resize(control_->ReadJournal(text.data(), static_cast<std::uint32_t>(text.size())));
        return text;
    }

    // The vector is static so that the static Proc can reach it without a fixture pointer.
    static std::vector<SSOEvent>& Events() {
        static std::vector<SSOEvent> events;
        return events;
    }

    TempClientRoot root_;
    std::string iniText_ = "[Server]\r\n";
    plat::HMODULE module_ = nullptr;
    ISSOPlatformControl* control_ = nullptr;
    plat::HWND window_ = 0;
    // One slot per SSOObjectKind, filled in SetUp and checked in TearDown.
    std::int32_t baseline_[static_cast<int>(SSOObjectKind::kCount)] = {};

private:
    static plat::LRESULT Proc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                              plat::LPARAM lparam) {
        if (message == plat::WM_COPYDATA) {
            // lpData is valid only while the message is being handled, so its bytes are copied
            // into the event at once.
            const auto* data = reinterpret_cast<const plat::COPYDATASTRUCT*>(lparam);
            Events().push_back(SSOEvent{
                static_cast<std::uint32_t>(data->dwData),
                std::string(static_cast<const char*>(data->lpData), data->cbData)});
            // Returning 1 tells the sender the copy-data message was handled.
            return 1;
        }
        if (message == kSSOMessageAccountsChanged) {
            Events().push_back(SSOEvent{message, {}});
            return 0;
        }
        return plat::DefWindowProc(hwnd, message, wparam, lparam);
    }
    static plat::HWND MakeWindow() {
        plat::WNDCLASS wc;
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = u"SSOTestWindow";
        plat::RegisterClass(&wc);
        // HWND_MESSAGE as the parent makes a message-only window, which receives sent messages but
        // is never shown.
        return plat::CreateWindowEx(0, u"SSOTestWindow", u"", 0, 0, 0, 0, 0, plat::HWND_MESSAGE,
                                    nullptr, nullptr, nullptr);
    }
};

}  // namespace kdrm_test
