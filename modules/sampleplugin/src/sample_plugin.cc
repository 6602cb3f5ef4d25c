// A frame plug-in that writes down what it is told: one line per call, appended to
// "plugins.record" in the library's folder, each line led by the library's file name, so that
// a test or the demo can read the order of the calls of every copy across the launcher's
// whole run:
//   <file> initialize <1 when a main frame was given, else 0>
//   <file> changed <state> <component id>
//   <file> show <state> <component id>
//   <file> uninitialize
// Each object is made by VabCreateInstance and deletes itself in Uninitialize.

#include <cstdint>
#include <new>
#include <string>

#include "app/main_frame.h"
#include "app/ui_component.h"
#include "plat/file.h"
#include "plat/module.h"

namespace {

// This library's path in the system's form; empty when unknown.
std::u16string LibraryPath() {
    const plat::HMODULE self =
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&LibraryPath));
    return self != nullptr ? plat::GetModuleFileName(self) : u"";
}

void Record(const std::string& call) {
    const std::u16string library = LibraryPath();
    const std::size_t slash = library.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return;
    const std::u16string path = library.substr(0, slash + 1) + u"plugins.record";
    std::string line;
    for (char16_t c : library.substr(slash + 1)) line += c < 0x80 ? static_cast<char>(c) : '?';
    line += ' ';
    line += call;
    std::string bytes;
    if (plat::FileExists(path.c_str()) && !plat::ReadWholeFile(path.c_str(), &bytes, 1u << 20)) {
        return;
    }
    bytes += line;
    bytes += '\n';
    plat::ReplaceFileContents(path.c_str(), bytes);
}

std::string IdOf(IUIComponent* component) {
    return component != nullptr ? std::to_string(component->GetComponentID()) : "0";
}

class CSamplePlugin final : public IFramePlugin {
public:
    std::int32_t Initialize(IMainFrame* frame) override {
        Record(std::string("initialize ") + (frame != nullptr ? "1" : "0"));
        return 1;
    }
    void OnShowState(std::int32_t state, IUIComponent* component) override {
        Record("show " + std::to_string(state) + " " + IdOf(component));
    }
    void OnStateChanged(std::int32_t state, IUIComponent* component) override {
        Record("changed " + std::to_string(state) + " " + IdOf(component));
    }
    void Uninitialize() override {
        Record("uninitialize");
        delete this;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IFramePlugin* VabCreateInstance() {
    return new (std::nothrow) CSamplePlugin();
}
