// The main frame on the shipped layout, in a temporary client with the factory module, the
// library (message box) and the key/value module, the layout engine serving 186, 23, 33 and
// 336. A failing test saves the main window's picture beside the log.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/log_client.h"
#include "library_layout_fixture.h"
#include "main_frame_ui.h"
#include "plat/message.h"
#include "plat/clock.h"
#include "plat/module.h"
#include "plat/path.h"
#include "sound/control.h"
#include "movie/control.h"

namespace main_frame_test {

// Records the order in which close listeners run.
struct RecordingListener : ICloseListener {
    RecordingListener(std::vector<std::string>* log, std::string name)
        : log(log), name(std::move(name)) {}
    void OnMainFrameClose() override {
        log->push_back(name);
        if (then) then();
    }
    std::vector<std::string>* log;
    std::string name;
    std::function<void()> then;
};

class MainFrameTest : public layout_test::LibraryLayoutTest {
protected:
    void SetUp() override {
        LibraryLayoutTest::SetUp();
        if (HasFatalFailure()) return;
        driver_->SetIdleLimit(5000);
        driver_->SetStrict(true);
        driver_->SetLookupLog(KDRM_LAYOUT_LOOKUPS_DIR);
        std::filesystem::create_directories(KDRM_LAYOUT_LOOKUPS_DIR);
        Place(KDRM_VABFACT_PATH, "VabFact.dll");
        Place(KDRM_LIBRARY_PATH, "libkdrm.so");
        Place(KDRM_KEYVALUE_PATH, "VabelKV.dll");
        CopyShippedLayouts();
        std::filesystem::copy(std::string(KDRM_TEST_SOURCE_DIR) + "/client/ui/res",
                              Root() + "/client/ui/res", std::filesystem::copy_options::recursive);
        ASSERT_NO_FATAL_FAILURE(WriteRoutes());
        WriteFile("config/prompt.ini",
                  "[44]\r\ntext=Delete $$$?\r\n[405]\r\ntext=Delete account\r\n"
                  "[920]\r\ntext=Quit launcher\r\n[905]\r\ntext=Proxy\r\n");
        WriteFile("updateconfig.cfg", "[ProjectOption]\r\nprojectname=Kdrm\r\n");
        ASSERT_NO_FATAL_FAILURE(LoadLibraryAndFactory());
        frame_ = std::make_unique<CMainFrameUI>();
    }

    // "Vabel.ini": the factory, the layout engine's components, the key/value store and the
    // library's message box, then `extra` (more sections).
    void WriteRoutes(const std::string& extra = "") {
        std::u16string engine;
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_UILAYOUT_PATH, &engine));
        const std::string e(engine.begin(), engine.end());
        WriteFile("Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=" + e + "\r\n[23]\r\nDLL=" +
                                   e + "\r\n[33]\r\nDLL=" + e + "\r\n[336]\r\nDLL=" + e +
                                   "\r\n[991]\r\nDLL=VabelKV.dll\r\n[1378]\r\nDLL=libkdrm.so\r\n" +
                                   extra);
    }

    void TearDown() override {
        plat::SetPopupMenuHook(nullptr);
        if (frame_) {
            if (HasFailure() && frame_->GetUIWindow() != nullptr) {
                const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
                std::string name = info->name();  // "Case/Param" for a table's rows
                std::replace(name.begin(), name.end(), '/', '-');
                driver_->SavePicture(frame_->GetUIWindow(), std::string(KDRM_TEST_BINARY_DIR) +
                                                                "/main_frame-" + name + ".png");
                std::cout << driver_->Dump(frame_->GetUIWindow());
            }
            frame_->Uninitialize();
            frame_.reset();
        }
        Pump();
        driver_->SetModalHook(nullptr);
        driver_->SetStrict(false);
        // The strict check is the main frame's: other windows' optional lookups are theirs.
        for (const std::string& f : driver_->Failures()) {
            const bool strict = f.find("strict layout check") != std::string::npos;
            if (!strict || f.find("mainframe.tpf") != std::string::npos) ADD_FAILURE() << f;
        }
        driver_->ClearFailures();
        // The log component this program's code made belongs to this test's factory module.
        if (ILogService* log = ExchangeLogService(nullptr)) log->Release(0);
        UnloadLibraryAndFactory();
        LibraryLayoutTest::TearDown();
    }

    // Delivers everything queued on this thread.
    static void Pump() {
        plat::MSG m;
        while (plat::PeekMessage(&m, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&m);
    }

    IUIWindow* Window() { return frame_->GetUIWindow(); }
    IUIControl* Find(const char16_t* name) { return driver_->Find(Window(), name); }
    ControlState StateOf(const char16_t* name) { return driver_->State(Find(name)); }

    std::unique_ptr<CMainFrameUI> frame_;
};

// The same with the sample client's media: "flash.ocx", "sound.dll", the movie
// "ui\res\flash.flv", its music and its "config\commonconfig.cfg". The movie layer's frames
// come on the virtual clock; the sound library, held by the test, renders only when told.
class MainFrameMediaTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_SOUND_PATH, "sound.dll");
        Place(KDRM_MOVIE_PATH, "flash.ocx");
        Place(KDRM_MOVIE_DECODER_PATH, "kdrm-movie-decoder");
        std::filesystem::create_directories(Root() + "/client/music");
        std::filesystem::copy_file(KDRM_SAMPLE_MOVIE, Root() + "/client/ui/res/flash.flv");
        const std::string music = KDRM_SAMPLE_MUSIC;
        for (const char* track : {"theme1.ogg", "theme2.wav"}) {
            std::filesystem::copy_file(music + "/" + track, Root() + "/client/music/" + track);
        }
        std::filesystem::copy_file(std::string(KDRM_TEST_SOURCE_DIR) + "/client/config/commonconfig.cfg",
                                   Root() + "/client/config/commonconfig.cfg",
                                   std::filesystem::copy_options::overwrite_existing);
        sound_ = plat::LoadLibrary(u"C:\\client\\sound.dll");
        ASSERT_NE(sound_, nullptr);
        auto control = reinterpret_cast<PFN_SoundControl>(plat::GetProcAddress(sound_, kSoundControlExport));
        ASSERT_NE(control, nullptr);
        sound_control_ = control();
        sound_control_->SetManualRender(1);
        sound_control_->SetOutput(SoundOutput::kNone, "");
    }

    void TearDown() override {
        MainFrameTest::TearDown();
        if (sound_ != nullptr) plat::FreeLibrary(sound_);
    }

    void Tick(std::uint32_t ms) {
        clock_.Advance(ms);
        Pump();
    }

    std::vector<std::string> SoundCalls(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& c : sound_control_->Calls()) {
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }

    IMovieControl* Movie() {
        plat::HMODULE ocx = plat::GetModuleHandle(u"flash.ocx");
        if (ocx == nullptr) return nullptr;
        auto control = reinterpret_cast<PFN_MovieControl>(plat::GetProcAddress(ocx, kMovieControlExport));
        return control != nullptr ? control() : nullptr;
    }

    plat::VirtualClock clock_;
    plat::ScopedClock useClock_{&clock_};
    plat::HMODULE sound_ = nullptr;
    ISoundControl* sound_control_ = nullptr;
};

}  // namespace main_frame_test
