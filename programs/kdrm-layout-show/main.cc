// kdrm-layout-show: shows one layout of a client directory, headless.
//
// Usage: kdrm-layout-show <client directory> <layout file> [--answers FILE] [--picture PNG]
//                         [--screenshots DIR]
//
// The window comes from the factory module of the client directory ("VabFact.dll" through
// "Vabel.ini"), which routes component 186 to the layout engine. The layout's root dialog
// runs modally; a click on a button of it ends the run with the button's id, a close with
// 0. --answers gives the scripted answers (without them the run fails after the engine's
// idle limit); --picture saves the window as it looked at the end of the run, --screenshots
// one picture for each visible change. Prints the window's text dump, the run's result and
// any failure. Exit code: 0, 1 when something failed, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "framework/module_exports.h"
#include "layout/driver.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/module.h"
#include "plat/path.h"
#include "vabfact/vabfact.h"

namespace {

std::string Utf8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value();
}

std::u16string Windows(const std::string& host) {
    std::u16string out;
    plat::HostPathToWindows(std::filesystem::absolute(host).string(), &out);
    return out;
}

// Ends the modal run with the id of the button clicked.
class CButtonsEndRun final : public CControlEventSink {
public:
    explicit CButtonsEndRun(IUIWindow* window) : m_window(window) {}
    std::int32_t OnControlMessage(std::int32_t id, IPropertySet* args) override {
        IUIControl* c = m_window->GetControl(id);
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK && c && c->GetControlType() == UIT_BUTTON) {
            if (auto* root = UIControlCast<IUIDialog>(m_window->GetRootControlPtr()))
                root->EndModal(id);
        }
        return 0;
    }

private:
    IUIWindow* m_window;
};

void PrintDebugOutput() {
    for (const auto& line : plat::TakeDebugOutput()) std::printf("debug: %s", Utf8(line).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s <client directory> <layout file> [--answers FILE] "
                     "[--picture PNG] [--screenshots DIR]\n",
                     argv[0]);
        return 2;
    }
    std::string answers, picture, screenshots;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--answers") == 0)
            answers = argv[i + 1];
        else if (std::strcmp(argv[i], "--picture") == 0)
            picture = argv[i + 1];
        else if (std::strcmp(argv[i], "--screenshots") == 0)
            screenshots = argv[i + 1];
        else {
            std::fprintf(stderr, "kdrm-layout-show: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!plat::SetExecutableDirectory(Windows(argv[1]))) {
        std::fprintf(stderr, "kdrm-layout-show: %s is on no mapped drive\n", argv[1]);
        return 1;
    }
    plat::HMODULE factoryModule = plat::LoadLibrary(u"VabFact.dll");
    auto control = factoryModule ? reinterpret_cast<PFN_VabFactControl>(
                                       plat::GetProcAddress(factoryModule, kVabFactControlExport))
                                 : nullptr;
    if (!control) {
        std::fprintf(stderr, "kdrm-layout-show: no factory module in %s\n", argv[1]);
        return 1;
    }
    IComponentFactory* factory = control()->GetFactory();
    auto* window = static_cast<IUIWindow*>(factory->CreateComponent(CID_UI_WINDOW, nullptr));
    PrintDebugOutput();
    if (!window) {
        std::fprintf(stderr, "kdrm-layout-show: the factory made no layout window (186)\n");
        return 1;
    }
    plat::HMODULE engine = plat::LoadLibrary(u"UILayout.dll");  // the one the factory loaded
    auto get =
        reinterpret_cast<PFN_UILayoutDriver>(plat::GetProcAddress(engine, kUILayoutDriverExport));
    ILayoutDriver* driver = get ? get() : nullptr;
    if (!driver) {
        std::fprintf(stderr, "kdrm-layout-show: the layout engine has no driver\n");
        return 1;
    }
    driver->Arm();
    std::string error;
    if (!answers.empty() && !driver->LoadAnswers(Windows(answers), &error)) {
        std::fprintf(stderr, "kdrm-layout-show: --answers %s: %s\n", answers.c_str(),
                     error.c_str());
        return 2;
    }
    if (!screenshots.empty()) {
        std::filesystem::create_directories(screenshots);
        driver->SetScreenshotFolder(screenshots);
    }
    const std::u16string layout =
        plat::Utf8ToUtf16(argv[2], plat::ConvertMode::kSubstitute).value();
    int exit_code = 0;
    if (window->LoadLayout(layout.c_str(), 0) == 0) {
        PrintDebugOutput();
        std::fprintf(stderr, "kdrm-layout-show: cannot load %s\n", argv[2]);
        exit_code = 1;
    } else {
        std::printf("%s", driver->Dump(window).c_str());
        CButtonsEndRun sink(window);
        window->RegisterHandler(1, &sink);
        auto* root = UIControlCast<IUIDialog>(window->GetRootControlPtr());
        const std::int32_t result = root ? root->DoModal() : 0;
        window->UnregisterHandler(1, &sink);
        for (const ModalRecord& r : driver->ModalRecords()) {
            std::printf("modal run: %s \"%s\" ended with %d%s\n", Utf8(r.layout).c_str(),
                        Utf8(r.caption).c_str(), r.result, r.failed ? " (failed)" : "");
        }
        std::printf("%s", driver->Dump(window).c_str());
        std::printf("result: %d\n", result);
        if (!picture.empty()) {
            if (driver->SavePicture(window, picture)) {
                std::printf("picture: %s\n", picture.c_str());
            }
        }
    }
    for (const std::string& f : driver->Failures()) {
        std::printf("failure: %s\n", f.c_str());
        exit_code = 1;
    }
    PrintDebugOutput();
    factory->ReleaseComponent(window);
    window->Release(0);
    return exit_code;
}
