// kdrm-media-show: the main frame's movie and music of a client directory, on a window of its
// own, for a few seconds of real time.
//
// Usage: kdrm-media-show <client directory> <layout file> [--seconds N] [--picture PNG]
//
// The layout needs a picture "Container_Flash" and a dialog "Dialog_Front". The movie is
// [flash] name of the client's configuration, the music its [music] tracks; where the music
// goes is the sound library's setting (KDRM_SOUND_OUTPUT: none, alsa, wav:<file>). Prints what
// the movie layer and the sound library were asked and how many frames were shown; saves the
// window, with the last frame in its picture, with --picture. Exit code: 0, 1 when the movie
// or the music did not start, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "framework/component_factory.h"
#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "framework/settings_store.h"
#include "framework/vabel_ptr.h"
#include "layout/driver.h"
#include "main_frame_media.h"
#include "movie/control.h"
#include "plat/codepage.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/timer.h"
#include "sound/control.h"

namespace {

std::u16string Windows(const std::string& host) {
    std::u16string out;
    plat::HostPathToWindows(std::filesystem::absolute(host).string(), &out);
    return out;
}

void Quit(plat::HWND, std::uint32_t, plat::UINT_PTR, std::uint32_t) { plat::PostQuitMessage(0); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <client directory> <layout file> [--seconds N] [--picture PNG]\n",
                     argv[0]);
        return 2;
    }
    int seconds = 3;
    std::string picture;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--picture") == 0) {
            picture = argv[i + 1];
        } else {
            std::fprintf(stderr, "kdrm-media-show: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (seconds < 1 || seconds > 600) seconds = 3;
    const std::u16string client = Windows(argv[1]);
    if (client.empty() || !plat::SetExecutableDirectory(client)) {
        std::fprintf(stderr, "kdrm-media-show: %s is on no mapped drive\n", argv[1]);
        return 1;
    }
    plat::HMODULE factoryModule = plat::LoadLibrary(u"VabFact.dll");
    if (factoryModule == nullptr) {
        std::fprintf(stderr, "kdrm-media-show: no factory module in %s\n", argv[1]);
        return 1;
    }
    SetFactoryHandle(factoryModule);
    SetDLLRegistry((client + u"\\Vabel.ini").c_str());

    int code = 0;
    {
        TVabelPtr<IUIWindow> window(nullptr, CID_UI_WINDOW);
        TVabelPtr<ISettingsStore> store;
        if (window.Get() == nullptr || window->LoadLayout(Windows(argv[2]).c_str(), 0) == 0) {
            std::fprintf(stderr, "kdrm-media-show: cannot show %s\n", argv[2]);
            return 1;
        }
        auto* root = UIControlCast<IUIDialog>(window->GetRootControlPtr());
        root->Create();
        root->Show(1);
        if (store.Get() != nullptr) store->Initialize((client + u"\\config").c_str());
        const std::int32_t enabled = store.Get() != nullptr ? store->GetMusicEnabled() : 0;

        CMainFrameMedia media;
        media.Attach(window.Get(), root->GetWindowHandle(), store.Get());
        const std::int32_t flash = media.InitFlash() != 0 && media.PlayFlash() != 0;
        const std::int32_t music = media.StartMusicAtInit(enabled);
        std::printf("movie: %s (%s)\n", flash ? "playing" : "off",
                    plat::Utf16ToUtf8(media.MoviePath(), plat::ConvertMode::kSubstitute).value().c_str());
        std::printf("music: %s, %d track(s), %s\n", music ? "playing" : "off", media.TrackCount(),
                    enabled ? "enabled" : "paused by the player's setting");
        if (!flash || !music) code = 1;

        plat::SetTimer(0, 0, static_cast<std::uint32_t>(seconds) * 1000, &Quit);
        plat::MSG msg;
        while (plat::GetMessage(&msg, 0, 0, 0) > 0) plat::DispatchMessage(&msg);
        std::printf("frames shown in the picture: %lld\n", static_cast<long long>(media.FramesShown()));

        if (plat::HMODULE ocx = plat::GetModuleHandle(u"flash.ocx")) {
            auto control = reinterpret_cast<PFN_MovieControl>(plat::GetProcAddress(ocx, kMovieControlExport));
            for (const std::string& c : control()->Calls()) std::printf("flash.ocx: %s\n", c.c_str());
        }
        if (plat::HMODULE sound = plat::GetModuleHandle(u"sound.dll")) {
            auto control = reinterpret_cast<PFN_SoundControl>(plat::GetProcAddress(sound, kSoundControlExport));
            for (const std::string& c : control()->Calls()) std::printf("sound.dll: %s\n", c.c_str());
            std::printf("sound.dll: %lld frames written\n", static_cast<long long>(control()->FramesWritten()));
        }
        if (!picture.empty()) {
            plat::HMODULE engine = plat::GetModuleHandle(u"UILayout.dll");
            auto get = engine ? reinterpret_cast<PFN_UILayoutDriver>(
                                    plat::GetProcAddress(engine, kUILayoutDriverExport))
                              : nullptr;
            if (get != nullptr && get()->SavePicture(window.Get(), picture)) {
                std::printf("picture: %s\n", picture.c_str());
            }
        }
        media.SaveMusicState();
    }
    SetFactoryHandle(nullptr);
    SetDLLRegistry(nullptr);
    plat::FreeLibrary(factoryModule);
    return code;
}
