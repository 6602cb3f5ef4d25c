// "apptest.dll": modules that stand in for the step modules in the application's tests
// (app_test_ids.h says what each does).

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "app/application.h"
#include "app/module_impl.h"
#include "app_test_ids.h"
#include "framework/config_access.h"
#include "framework/hex_text.h"
#include "framework/registry.h"
#include "plat/codepage.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/window.h"

namespace {

// The quitter posts this message to its own window, so QuitNow runs only once the application's
// message loop dispatches it, not inside Initialize.
constexpr std::uint32_t kQuitNow = plat::WM_USER + 77;
constexpr char16_t kQuitterClass[] = u"KdrmAppTestQuitter";

// Each byte is widened to one char16_t unit, so the input is meant to be ASCII, as every Report
// text built in this file is.
std::u16string FromAscii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string Hex(std::int32_t id) {
    char text[16];
    // The cast through unsigned formats negative ids in two's complement, e.g. -1 gives
    // "0xffffffff". That is 10 characters plus the terminator, within the 16-byte buffer.
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(id));
    return text;
}

int ConfigInt(const char16_t* key) {
    CCommonConfigRef config;
    // The key is read from the [apptest] section; a missing key gives 0.
    return GetCommonConfigInt(u"apptest", key, 0);
}

std::u16string ConfigText(const char16_t* key) {
    CCommonConfigRef config;
    char16_t value[1024] = {};
    // The read is capped at 1024 characters including the terminator, with an empty default.
    GetCommonConfigString(u"apptest", key, value, 1024, u"");
    return value;
}

// The manifest of [apptest]: manifesthex decoded as UTF-8, else manifest.
std::u16string ConfiguredManifest() {
    // manifesthex takes precedence over manifest. Its byte count is half the digit count, so 6
    // digits give 3 bytes and an odd last digit is left out.
    const std::u16string hex = ConfigText(u"manifesthex");
    if (!hex.empty()) {
        std::string bytes(hex.size() / 2, '\0');
        // When decoding answers 0 the manifest is empty; there is no fallback to the manifest key.
        if (HexString2BinaryData(hex.c_str(), reinterpret_cast<unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size())) == 0) {
            return u"";
        }
        // Invalid UTF-8 is substituted rather than rejected, and an empty result from the
        // conversion gives an empty manifest.
        return plat::Utf8ToUtf16(bytes, plat::ConvertMode::kSubstitute).value_or(u"");
    }
    return ConfigText(u"manifest");
}

class CAppTestModule;
// This is set only while a quitter window exists. QuitterProc has no other way to reach the
// module.
CAppTestModule* g_pQuitter = nullptr;
plat::LRESULT QuitterProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                          plat::LPARAM lparam);

template <std::int32_t kId>
struct TypeOf;

// One class serves every test id; m_id picks the module type, the quitter behaviour and the init
// failure.
class CAppTestModule : public TModuleImpl<IUpdate, 0> {
public:
    explicit CAppTestModule(std::int32_t id) : m_id(id) {}
    ~CAppTestModule() override { CAppTestModule::Uninitialize(); }

    ComponentId GetComponentID() override { return m_id; }

    std::int32_t GetModuleType() override {
        switch (m_id) {
            case kAppTestModuleA: return 11;
            case kAppTestModuleB: return 12;
            case kAppTestInitFails: return 13;
            case kAppTestQuitter: return 14;
            case kAppTestUpdate: return 3;
            default: return 0;
        }
    }

    // The report is made before the failure check, so even the module whose Initialize fails
    // leaves an "init" line.
    std::int32_t Initialize(IApplication* app) override {
        m_pApp = app;
        m_pSink = app != nullptr ? app->GetReportSink() : nullptr;
        Report("init " + Hex(m_id) + " type " + std::to_string(GetModuleType()));
        if (m_id == kAppTestInitFails) return 0;
        if (m_id == kAppTestQuitter) {
            plat::WNDCLASS wc;
            wc.lpfnWndProc = &QuitterProc;
            wc.lpszClassName = kQuitterClass;
            if (plat::RegisterClass(&wc) == 0) return 0;
            m_hWindow = plat::CreateWindowEx(0, kQuitterClass, u"", 0, 0, 0, 0, 0, 0, nullptr,
                                             nullptr, nullptr);
            if (m_hWindow == 0) return 0;
            g_pQuitter = this;
            // Posting rather than calling QuitNow directly defers the quit until the application's
            // loop runs.
            plat::PostMessage(m_hWindow, kQuitNow, 0, 0);
        }
        return 1;
    }

    std::int32_t OnCommand(const void*, std::uint32_t) override { return 0; }
    void Stop() override {}

    void SetEventSink(IUpdateEventSink*) override {}
    std::int32_t StartUpdate(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, std::int32_t, UpdateStartResult*) override {
        return 0;
    }
    std::int32_t CheckAndUpdateClient(const char16_t*) override { return 0; }
    void MergeServerList(const UpdateServerGroupList*) override {}
    std::int32_t GetUpdateResult() override { return 0; }
    std::int32_t GetLastErrorCode() override { return 0; }
    void EngineCommand11() override {}
    // The configured manifest is handed out at most once per module instance. Later calls, or an
    // empty configuration, answer 0 with out cleared.
    std::int32_t GetPreDownloadManifest(std::u16string* out) override {
        if (out == nullptr) return 0;
        out->clear();
        if (m_bManifestTaken) return 0;
        std::u16string manifest = ConfiguredManifest();
        if (manifest.empty()) return 0;
        m_bManifestTaken = true;
        *out = std::move(manifest);
        return 1;
    }
    void EngineCommand12(char16_t*, std::int32_t) override {}
    std::int32_t GetUpdateInfo(UpdateInfo*) override { return 0; }
    std::int32_t EngineCommand13() override { return 1; }
    void SetSelfUpdateByHost(std::int32_t) override {}
    void GetPreStartedGame(std::int32_t*, plat::HANDLE*, plat::HANDLE*) override {}
    void SetGamePid(std::int32_t) override {}
    std::int32_t GetGamePid() override { return ConfigInt(u"gamepid"); }
    void OnDownloadRepairEXESuccess() override {}
    void OnRepairEXEFail(std::int32_t) override {}
    void OnRepairEXEProgress(std::uint32_t) override {}

    // This also runs from the destructor. Because m_pApp is cleared at the end, a second call does
    // only the window and global cleanup and reports nothing.
    std::int32_t Uninitialize() override {
        if (m_hWindow != 0) {
            plat::DestroyWindow(m_hWindow);
            m_hWindow = 0;
            // The class names this copy's window procedure; the next test's copy of the
            // module (another client directory) registers its own.
            plat::UnregisterClass(kQuitterClass, nullptr);
        }
        if (g_pQuitter == this) g_pQuitter = nullptr;
        if (m_pApp == nullptr) return 0;
        std::string sees;
        // Each probed type is looked up through GetModule, and the types still reachable at
        // release are listed, e.g. "sees 11,12", or "sees none".
        for (std::int32_t type : kAppTestProbedTypes) {
            IModule* module = nullptr;
            if (m_pApp->GetModule(type, &module) != 0 && module != nullptr) {
                sees += (sees.empty() ? "" : ",") + std::to_string(type);
            }
        }
        Report("release " + Hex(m_id) + " sees " + (sees.empty() ? "none" : sees));
        m_pApp = nullptr;
        m_pSink = nullptr;
        return 0;
    }

    // The quitter's work, inside the application's message loop.
    void QuitNow() {
        if (m_pApp == nullptr) return;
        // callback and launchat are optional; a value of 0 skips that step. quitcode is always
        // read and used.
        if (const int value = ConfigInt(u"callback"); value != 0) {
            const std::int32_t result = m_pApp->InvokeRunCallback(value);
            Report("callback " + std::to_string(value) + " -> " + std::to_string(result));
        }
        if (const int when = ConfigInt(u"launchat"); when != 0) m_pApp->LaunchProcess(when);
        const int code = ConfigInt(u"quitcode");
        Report("quit " + std::to_string(code));
        m_pApp->Quit(code);
    }

private:
    void Report(const std::string& text) {
        if (m_pSink != nullptr) {
            m_pSink->ReportString(kAppTestReport, FromAscii(text).c_str(), 0);
        }
    }

    std::int32_t m_id;
    IApplication* m_pApp = nullptr;
    IReportSink* m_pSink = nullptr;
    plat::HWND m_hWindow = 0;
    bool m_bManifestTaken = false;
};

plat::LRESULT QuitterProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                          plat::LPARAM lparam) {
    if (message == kQuitNow) {
        if (g_pQuitter != nullptr) g_pQuitter->QuitNow();
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, wparam, lparam);
}

template <std::int32_t kId>
IComponent* CreateTestModule() noexcept {
    // kAppTestNoCreate still gets a registered class, but its factory always answers null, which
    // exercises creation failure.
    if constexpr (kId == kAppTestNoCreate) {
        return nullptr;
    } else {
        auto* module = new (std::nothrow) CAppTestModule(kId);
        // The cast goes through IUpdate so that the IComponent base is the one reached along
        // IUpdate's path.
        return module != nullptr ? static_cast<IComponent*>(static_cast<IUpdate*>(module))
                                 : nullptr;
    }
}

constexpr ComponentClass kClasses[] = {
    {kAppTestModuleA, &CreateTestModule<kAppTestModuleA>},
    {kAppTestModuleB, &CreateTestModule<kAppTestModuleB>},
    {kAppTestNoCreate, &CreateTestModule<kAppTestNoCreate>},
    {kAppTestInitFails, &CreateTestModule<kAppTestInitFails>},
    {kAppTestQuitter, &CreateTestModule<kAppTestQuitter>},
    {kAppTestUpdate, &CreateTestModule<kAppTestUpdate>},
};

// This runs when the library is loaded. It registers the classes, then attaches the module found
// from this function's own address.
__attribute__((constructor)) void OnAppTestModuleLoad() {
    RegisterComponentClasses(kClasses, std::size(kClasses));
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnAppTestModuleLoad)));
}

// This runs at unload and detaches the module attached on load.
__attribute__((destructor)) void OnAppTestModuleUnload() {
    ModuleProcessDetach();
}

}  // namespace
