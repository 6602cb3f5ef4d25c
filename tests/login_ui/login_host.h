// What the login window's tests share: the application and flow the window talks to, recording
// what it stores and feeds, and a card picture made by cjpeg.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/flow.h"
#include "fake_application.h"
#include "hex_text.h"
#include "login/login_core.h"
#include "plat/codepage.h"

namespace login_ui_test {

inline std::string Utf8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value_or("?");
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

// A JPEG of width x height made by cjpeg from a gradient; empty when cjpeg fails.
inline std::vector<std::uint8_t> MakeJpeg(const std::string& dir, int width, int height) {
    const std::string ppm = dir + "/card.ppm", jpg = dir + "/card.jpg";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                out.put(static_cast<char>(x * 255 / width));
                out.put(static_cast<char>(y * 255 / height));
                out.put(static_cast<char>(128));
            }
        }
    }
    const std::string command = "cjpeg -quality 90 -outfile '" + jpg + "' '" + ppm + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(jpg, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

}  // namespace login_ui_test
