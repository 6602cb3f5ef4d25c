// The layout engine on arbitrary bytes: no crash, no leak, no undefined behaviour.
//
// Input: one byte choosing what the rest is (a layout file loaded as a window and grafted
// into one, rich text markup, or an answers file), then the bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine.h"
#include "plat/codepage.h"
#include "plat/path.h"
#include "temp_client.h"

namespace {

// The client root, drive C: with C:\client as the executable's directory; removed at exit.
const kdrm_test::TempClientRoot& Client() {
    static const kdrm_test::TempClientRoot client(u'C', "kdrm_fuzz_layout");
    return client;
}

void Write(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(Client().Host("client/ui/layout/" + name),
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void Exercise(uilayout::CUIWindow* w) {
    uilayout::Engine& engine = uilayout::Engine::Get();
    engine.Dump(w);
    uilayout::WindowText(w);
    for (std::int32_t id = 1; id < 64; ++id) {
        if (IUIControl* c = w->GetControl(id)) {
            engine.State(c);
            if (c->IsVisible() && c->IsEnabled()) engine.Click(c);
            if (w->GetControl(id)) engine.ClickLink(w->GetControl(id), 0);
        }
    }
    engine.ClearFailures();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!Client().ok()) abort();
    std::filesystem::create_directories(Client().Host("client/ui/layout"));
    std::ofstream(Client().Host("client/ui/layout/host.tpf"))
        << R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Rect":[0,0,100,100]}}})";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0] % 3;
    ++data;
    --size;
    uilayout::Engine& engine = uilayout::Engine::Get();
    engine.Reset();
    if (mode == 0) {
        Write("fuzz.tpf", data, size);
        auto* w = static_cast<uilayout::CUIWindow*>(
            static_cast<IUIWindow*>(CreateComponentInstance<uilayout::CUIWindow>()));
        if (w->LoadLayout(u"fuzz.tpf", 0) != 0) Exercise(w);
        if (w->LoadLayout(u"host.tpf", 0) != 0 &&
            w->LoadSubLayout(1, u"fuzz.tpf/VabelUILayout/UIObject", 1) != 0) {
            Exercise(w);
        }
        w->Release(1);
    } else if (mode == 1) {
        const auto text =
            plat::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size),
                              plat::ConvertMode::kSubstitute);
        uilayout::ParseRichText(text.value());
    } else {
        Write("answers.json", data, size);
        std::string error;
        engine.LoadAnswers(u"C:\\client\\ui\\layout\\answers.json", &error);
        engine.Reset();
    }
    return 0;
}
