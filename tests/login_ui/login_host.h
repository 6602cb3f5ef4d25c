// What the login window's tests share: the application and flow the window talks to, recording
// what it stores and feeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/flow.h"
#include "fake_application.h"
#include "layout/driver.h"
#include "card_jpeg.h"
#include "hex_text.h"
#include "recording_flow.h"
#include <gtest/gtest.h>

#include "framework/component_impl.h"
#include "framework/event_source.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "login/login_core.h"
#include "login/login_ui.h"
#include "plat/codepage.h"

namespace login_ui_test {

// Converts in substitute mode, so unconvertible code units should not end the conversion; only
// when no value comes back at all does the result fall back to "?".
inline std::string Utf8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value_or("?");
}

// What python3 prints for `script` (single quotes inside are not allowed), without its last
// line end.
inline std::string Python(const std::string& script) {
    // The script is wrapped in single quotes for the shell, which is why it may not contain any
    // itself.
    const std::string command = "python3 -c '" + script + "'";
    std::string out;
    // When popen fails the result is simply the empty string, the same as a script that printed
    // nothing.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
        // Closed only after fread hits end of output, so the child has finished writing before its
        // text is trimmed and returned.
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Registers the login core and window with this program's registry, once a process.
inline void RegisterLoginClasses() {
    // A function-local static is initialised once, on first call, so every test can call this
    // freely and the creators are registered a single time per process.
    static const bool registered = [] {
        ModuleProcessAttach(plat::GetModuleHandle(nullptr));
        SetModuleIdleHandler(nullptr);
        RegisterComponentCreator(CID_LOGIN, &CreateComponentInstance<CLogin>);
        RegisterComponentCreator(CID_LOGIN_UI, &CreateComponentInstance<CLoginUI>);
        return true;
    }();
    (void)registered;
}

using RecordingFlow = kdrm_test::RecordingFlow;

// The host's reporter: the values reported, as (id, value).
class RecordingReports final : public IReportSink {
public:
    // Only ReportValue keeps anything; byte and string reports are accepted with 1 and dropped,
    // and every query or result walk answers 0.
    std::int32_t Reserved0() override { return 0; }
    std::int32_t Reserved1() override { return 0; }
    std::int32_t ReportBytes(std::int32_t, const std::uint8_t*, std::uint32_t,
                             std::int32_t) override {
        return 1;
    }
    std::int32_t ReportString(std::int32_t, const char16_t*, std::int32_t) override { return 1; }
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t) override {
        values.emplace_back(id, value);
        return 1;
    }
    std::int32_t Reserved5() override { return 0; }
    std::int32_t GetString(std::int32_t, char16_t*, std::int32_t, std::int32_t) override {
        return 0;
    }
    std::int32_t GetValue(std::int32_t, std::int32_t*, std::int32_t) override { return 0; }
    std::int32_t Reserved8() override { return 0; }
    std::int32_t Reserved9() override { return 0; }
    std::int32_t RestartResults() override { return 0; }
    std::int32_t Reserved11() override { return 0; }
    std::int32_t GetFirstResult(ReportResultRecord*) override { return 0; }
    std::int32_t GetNextResult(ReportResultRecord*) override { return 0; }

    // Appended in call order, so tests can check both which ids were reported and in what
    // sequence.
    std::vector<std::pair<std::int32_t, std::int32_t>> values;
};

class LoginHost final : public kdrm_test::FakeApplication {
public:
    // The login module is whatever `login` holds; it stays null until StartLoginWindow sets it, so
    // asking for it earlier returns 0 with `out` untouched.
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        IModule* module = type == kModuleTypeFlow ? static_cast<IModule*>(&flow)
                          : type == kModuleTypeLogin ? static_cast<IModule*>(login)
                                                     : nullptr;
        if (module == nullptr || out == nullptr) return 0;
        *out = module;
        return 1;
    }
    // `info` must be non-null; each call replaces the stored copy and bumps `stores`, so tests can
    // tell one store from none or from repeats.
    void SetLoginInfo(const LoginInfo* info) override {
        stored = *info;
        ++stores;
    }
    void SetLoginSigInfo(const LoginSigInfo* info) override { signature = *info; }
    // `out` must be non-null; it always succeeds with a copy of `proxies`, which tests fill in
    // beforehand.
    std::int32_t GetProxyConfig(ProxyConfig* out) override {
        *out = proxies;
        return 1;
    }
    std::int32_t InvokeRunCallback(std::int32_t value) override {
        runCallbacks.push_back(value);
        return 1;
    }
    IReportSink* GetReportSink() override { return &reports; }

    RecordingFlow flow;
    ILogin* login = nullptr;
    LoginInfo stored{};
    LoginSigInfo signature{};
    int stores = 0;
    ProxyConfig proxies{};
    std::vector<std::int32_t> runCallbacks;
    RecordingReports reports;
};

// The login core over the account the client configures, then the window in `frame` with
// `listener` (may be null) advised, both started.
inline void StartLoginWindow(LoginHost* host, IMainFrame* frame, ILoginUIListener* listener,
                             ILogin** login, CLoginUI** ui) {
    // The ASSERT macros here return only from this void function, so callers must check for a
    // fatal failure themselves before using `login` or `ui`.
    IComponent* core = CreateComponent(CID_LOGIN, 0);
    ASSERT_NE(core, nullptr);
    *login = static_cast<ILogin*>(core);
    ASSERT_EQ((*login)->Initialize(host), 1);
    // Set after the core initialises but before the window exists, so the window's GetModule for
    // the login type already finds the core.
    host->login = *login;
    IComponent* window = CreateComponent(CID_LOGIN_UI, 0);
    ASSERT_NE(window, nullptr);
    *ui = static_cast<CLoginUI*>(static_cast<ILoginUI*>(window));
    // Advised before Initialize and Start so the listener also hears any events those two raise.
    if (listener != nullptr) EventSourceOf(*ui)->Advise(listener, 0);
    ASSERT_EQ((*ui)->Initialize(host, frame), 1);
    ASSERT_EQ((*ui)->Start(), 1);
}

// A rule closing `times` boxes that show `expect` with their OK button.
inline Answer BoxAnswer(const std::u16string& expect, std::int32_t times = 1) {
    // Matches boxes by their shown text and dismisses each with Button_Ok, up to `times` boxes.
    Answer a;
    a.expect = expect;
    a.click = u"Button_Ok";
    a.times = times;
    return a;
}

}  // namespace login_ui_test
