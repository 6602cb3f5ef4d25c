// The main frame's movie and music, on a main window of the test's own layout, with the
// factory's timers and settings store, "flash.ocx" and "sound.dll" from the client directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/flash_kit.h"
#include "framework/vabel_ptr.h"
#include "library_layout_fixture.h"
#include "main_frame_media.h"
#include "message_pump.h"
#include "movie/control.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/window.h"
#include "sound/control.h"

namespace {

using layout_test::LibraryLayoutTest;

// The picture "Container_Flash" is 200 × 150. The movie tests expect these numbers as the player's
// size and as the frame buffer size (200 × 150 × 4 = 120000 bytes). "Dialog_Front" is the dialog
// that InitFlash must leave as a child of the main window.
constexpr char kMainLayout[] = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"MainDlg_Login","Caption":"Main","Rect":[100,100,640,480],"Children":[
  {"Type":"Picture","Name":"Container_Flash","Rect":[20,20,200,150]},
  {"Type":"Dialog","Name":"Dialog_Front","Rect":[20,200,300,200]}]}}})";

using kdrm_test::Pump;

// SetUp places the factory, library, sound and movie modules and the decoder in the client
// directory. It copies one sample movie and three tracks, writes Vabel.ini to map component ids
// 361 and 186 to their modules, and then loads the library and factory. A fatal failure in the
// base SetUp skips all of this.
class MediaTest : public LibraryLayoutTest {
protected:
    void SetUp() override {
        LibraryLayoutTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_VABFACT_PATH, "VabFact.dll");
        Place(KDRM_LIBRARY_PATH, "libkdrm.so");
        Place(KDRM_SOUND_PATH, "sound.dll");
        Place(KDRM_MOVIE_PATH, "flash.ocx");
        Place(KDRM_MOVIE_DECODER_PATH, "kdrm-movie-decoder");
        std::filesystem::create_directories(Root() + "/client/ui/res");
        std::filesystem::create_directories(Root() + "/client/music");
        std::filesystem::create_directories(Root() + "/client/config");
        std::filesystem::copy_file(KDRM_SAMPLE_MOVIE, Root() + "/client/ui/res/flash.flv");
        const std::string music = KDRM_SAMPLE_MUSIC;
        std::filesystem::copy_file(music + "/theme1.ogg", Root() + "/client/music/theme1.ogg");
        std::filesystem::copy_file(music + "/theme2.wav", Root() + "/client/music/theme2.wav");
        // theme3.wav is a copy of theme2.wav, so three distinct track names exist from only two
        // sample files.
        std::filesystem::copy_file(music + "/theme2.wav", Root() + "/client/music/theme3.wav");
        WriteLayout("mainframe.tpf", kMainLayout);
        std::u16string engine;
        // Vabel.ini names modules by Windows-style paths, so the layout engine's host path is
        // converted first. The result is then narrowed one char16_t at a time into the ini text.
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_UILAYOUT_PATH, &engine));
        WriteFile("Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=" +
                                   std::string(engine.begin(), engine.end()) + "\r\n");
        // SetUp writes an empty [music] section. Tests that need tracks rewrite the file through
        // Config before they create a CMainFrameMedia.
        Config("");
        ASSERT_NO_FATAL_FAILURE(LoadLibraryAndFactory());
    }
    void TearDown() override {
        // Pending messages are pumped while the library and factory are still loaded, then the
        // modules are unloaded.
        Pump();
        UnloadLibraryAndFactory();
        LibraryLayoutTest::TearDown();
    }

    // The common configuration: [music] as given, the movie at its default.
    void Config(const std::string& music) {
        WriteFile("config/commonconfig.cfg", "[flash]\r\nname=\r\n[music]\r\n" + music);
    }

    // The main window, shown.
    IUIWindow* MainWindow(plat::HWND* main) {
        // The root dialog must be created before GetWindowHandle is called. It is shown so that
        // the visibility check around StopFlash compares a visible window.
        IUIWindow* w = Load(u"mainframe.tpf");
        auto* root = UIControlCast<IUIDialog>(w->GetRootControlPtr());
        root->Create();
        root->Show(1);
        *main = root->GetWindowHandle();
        return w;
    }

    // Time moves only through the virtual clock that useClock_ installs. Tick(100) therefore
    // advances exactly 100 ms and then handles whatever messages that produced.
    void Tick(std::uint32_t ms) {
        clock_.Advance(ms);
        Pump();
    }

    // This reads the call log kept by the test sound.dll through its control export and keeps the
    // entries that start with prefix (rfind at 0 is a starts-with test). It returns an empty
    // vector while sound.dll is not loaded.
    std::vector<std::string> SoundCalls(const std::string& prefix) {
        plat::HMODULE sound = plat::GetModuleHandle(u"sound.dll");
        if (sound == nullptr) return {};
        auto control = reinterpret_cast<PFN_SoundControl>(plat::GetProcAddress(sound, kSoundControlExport));
        std::vector<std::string> out;
        for (const auto& c : control()->Calls()) {
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }

    // The media argument is not used. The player state comes from the flash.ocx module's control
    // export, and the result is null while that module is not loaded.
    IMovieControl* Movie(const CMainFrameMedia&) {
        plat::HMODULE ocx = plat::GetModuleHandle(u"flash.ocx");
        return ocx ? reinterpret_cast<PFN_MovieControl>(plat::GetProcAddress(ocx, kMovieControlExport))()
                   : nullptr;
    }

    // clock_ is declared before useClock_ so that it exists when the scoped clock takes its
    // address and is destroyed after it.
    plat::VirtualClock clock_;
    plat::ScopedClock useClock_{&clock_};
};

// InitFlash resolves the movie path and makes Dialog_Front a child of the main window. PlayFlash
// only starts a timer, and the first tick turns that timer into playback.
TEST_F(MediaTest, TheMovieIsPlayedIntoThePictureFromTheFirstTick) {
    plat::HWND main = 0;
    IUIWindow* w = MainWindow(&main);
    ASSERT_TRUE(plat::IsWindow(main));
    IUIControl* front = Named(w, u"Dialog_Front");
    ASSERT_NE(front, nullptr);
    const plat::HWND frontWindow = front->GetWindowHandle();

    CMainFrameMedia media;
    media.Attach(w, main, nullptr);
    ASSERT_EQ(media.InitFlash(), 1);
    EXPECT_EQ(std::u16string(media.MoviePath()), u"C:\\client\\ui\\res\\flash.flv");
    EXPECT_EQ(media.PlayerHostWindow(), main);
    ASSERT_TRUE(plat::IsWindow(frontWindow));
    EXPECT_EQ(plat::GetParent(frontWindow), main) << "the front dialog is the main window's child";
    // After InitFlash, Dialog_Front must carry WS_CHILD and not WS_POPUP.
    const auto style = static_cast<std::uint32_t>(plat::GetWindowLongPtr(frontWindow, plat::GWL_STYLE));
    EXPECT_EQ(style & plat::WS_POPUP, 0u);
    EXPECT_NE(style & plat::WS_CHILD, 0u);

    ASSERT_EQ(media.PlayFlash(), 1);
    EXPECT_EQ(media.FlashTimerRunning(), 1);
    // Right after PlayFlash only the timer runs, so MediaPlaying stays 0 until the first tick.
    EXPECT_EQ(media.MediaPlaying(), 0);
    ASSERT_NE(Movie(media), nullptr);
    const MoviePlayerState s = Movie(media)->Player(main);
    EXPECT_EQ(s.flvPath, u"C:\\client\\ui\\res\\flash.flv");
    EXPECT_EQ(s.movie, u"FLVPlayer");
    // The player's width and height are those of Container_Flash, 200 × 150.
    EXPECT_EQ(s.width, 200);
    EXPECT_EQ(s.height, 150);
    EXPECT_EQ(media.FrameBuffer(), nullptr) << "no buffer before the first frame";

    // A single 100 ms tick is enough for the timer to fire: the timer stops and the media is
    // playing.
    Tick(100);
    EXPECT_EQ(media.FlashTimerRunning(), 0);
    EXPECT_EQ(media.MediaPlaying(), 1);
    // Visibility is recorded here so it can be compared after StopFlash.
    const bool visible = plat::IsWindowVisible(main);
    for (int i = 0; i < 10; ++i) Tick(100);
    EXPECT_GE(media.FramesShown(), 10);
    ASSERT_NE(media.FrameBuffer(), nullptr);
    std::size_t lit = 0;
    // This samples byte 1 of each 4-byte pixel in the 200 × 150 buffer and counts the values above
    // 16. More than 7500 of the 30000 pixels must be lit.
    for (std::size_t i = 0; i < 200 * 150 * 4; i += 4) lit += media.FrameBuffer()[i + 1] > 16;
    EXPECT_GT(lit, 200u * 150u / 4) << "the movie's picture, not black";

    media.StopFlash();
    EXPECT_EQ(media.MediaPlaying(), 0);
    // Stopping hands the player "STOPFLV" as its movie.
    EXPECT_EQ(Movie(media)->Player(main).movie, u"STOPFLV");
    EXPECT_EQ(plat::IsWindowVisible(main), visible) << "stopping the movie never hides the frame";
    // Two more ticks after the stop must leave FramesShown unchanged.
    const std::int64_t shown = media.FramesShown();
    Tick(100);
    Tick(100);
    EXPECT_EQ(media.FramesShown(), shown);

    const std::string log = Logged();
    // The expected lines must match the log exactly, spelling included.
    for (const char* line : {"[MainFrameUI][CMainFrameUI::LoadOCXCode]Load ocx success!",
                             "[MainFrameUI][CMainFrameUI::InitFlash]Init flash suceess!",
                             "[MainFrameUI][CMainFrameUI::PlayFlash]FPCPutMovieFromResource  Success!"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// A frame larger than the buffer is not read; each frame clears only its own bytes.
TEST_F(MediaTest, FramesAreReadIntoABufferMadeAtTheFirstFrame) {
    plat::HWND main = 0;
    IUIWindow* w = MainWindow(&main);
    CMainFrameMedia media;
    media.Attach(w, main, nullptr);
    ASSERT_EQ(media.InitFlash(), 1);
    IUIControl* picture = Named(w, u"Container_Flash");

    // The frame is a 32-bit bitmap of 200 × 150 filled with 0xAB. It matches the picture's size,
    // so the first delivery copies all 120000 bytes.
    std::vector<std::uint8_t> full(200 * 150 * 4, 0xAB);
    plat::HBITMAP frame = plat::CreateBitmap(200, 150, 1, 32, full.data());
    // OnFlashFrame is static and receives the media object as its context pointer. With a null
    // context nothing is buffered.
    CMainFrameMedia::OnFlashFrame(0, frame, nullptr);
    EXPECT_EQ(media.FrameBuffer(), nullptr) << "no context: nothing";
    CMainFrameMedia::OnFlashFrame(0, frame, &media);
    ASSERT_NE(media.FrameBuffer(), nullptr);
    EXPECT_EQ(media.FrameBuffer()[0], 0xAB);
    // Both the first and the last byte are 0xAB, which shows the whole buffer was filled from the
    // frame.
    EXPECT_EQ(media.FrameBuffer()[200 * 150 * 4 - 1], 0xAB);

    // A smaller picture: its 100 × 50 × 4 bytes are cleared (the frame of another width is
    // not read into them), the rest stays.
    plat::RECT small{20, 20, 120, 70};
    // At 100 × 50 the picture's width no longer matches the bitmap's 200. The next frame therefore
    // zeroes 100 × 50 × 4 = 20000 bytes and copies nothing, and bytes from 20000 on keep the 0xAB
    // of the first frame.
    picture->SetRect(&small);
    CMainFrameMedia::OnFlashFrame(0, frame, &media);
    EXPECT_EQ(media.FrameBuffer()[0], 0);
    EXPECT_EQ(media.FrameBuffer()[100 * 50 * 4 - 1], 0);
    EXPECT_EQ(media.FrameBuffer()[100 * 50 * 4], 0xAB);

    // Larger than the buffer: not read at all.
    plat::RECT huge{0, 0, 3000, 2000};
    // The new size needs 3000 × 2000 × 4 = 24000000 bytes, far more than the 120000-byte buffer
    // made at the first frame. The frame is skipped: FramesShown is unchanged and byte 0 stays 0.
    picture->SetRect(&huge);
    const std::int64_t shown = media.FramesShown();
    CMainFrameMedia::OnFlashFrame(0, frame, &media);
    EXPECT_EQ(media.FramesShown(), shown);
    EXPECT_EQ(media.FrameBuffer()[0], 0);
    plat::DeleteObject(frame);
}

// There are two cases. With flash.ocx removed, both InitFlash and PlayFlash answer 0. With the ocx
// back but flash.flv removed, InitFlash answers 0 before it loads the layer.
TEST_F(MediaTest, WithoutTheMovieOrTheLayerFlashStaysOff) {
    plat::HWND main = 0;
    IUIWindow* w = MainWindow(&main);
    {
        std::filesystem::remove(Root() + "/client/flash.ocx");
        CMainFrameMedia media;
        media.Attach(w, main, nullptr);
        EXPECT_EQ(media.InitFlash(), 0);
        EXPECT_EQ(media.PlayFlash(), 0);
        EXPECT_NE(Logged().find("[MainFrameUI][CMainFrameUI::InitFlash]Load OCX fail!"), std::string::npos);
    }
    {
        std::filesystem::remove(Root() + "/client/ui/res/flash.flv");
        // flash.ocx is placed again so that the second case fails only on the missing movie.
        Place(KDRM_MOVIE_PATH, "flash.ocx");
        CMainFrameMedia media;
        media.Attach(w, main, nullptr);
        EXPECT_EQ(media.InitFlash(), 0);
        EXPECT_EQ(media.FlashLibrary(), nullptr) << "no movie: the layer is not even loaded";
    }
}

TEST_F(MediaTest, AllTracksUpToTheFirstMissingOnePlayAtTheVolume) {
    // count=3, but name2 does not exist. Selection stops at the first missing file, so only theme1
    // is kept even though theme3 is present. Volume 0.5 lies in (0, 1] and is therefore set.
    Config("count=3\r\nVolume=0.5\r\nPollType=0\r\nname1=music\\theme1.ogg\r\nname2=music\\gone.ogg\r\n"
           "name3=music\\theme3.wav\r\n");
    CMainFrameMedia media;
    ASSERT_EQ(media.StartMusicAtInit(1), 1);
    ASSERT_EQ(media.TrackCount(), 1);
    EXPECT_EQ(media.Tracks()[0], "C:\\client\\music\\theme1.ogg");
    EXPECT_EQ(media.MediaPlaying(), 1);
    EXPECT_EQ(media.StartedAudible(), 1);
    EXPECT_EQ(SoundCalls("Play"), std::vector<std::string>{"Play count=1 paused=0 loops=-1"});
    EXPECT_EQ(SoundCalls("SetVolume"), std::vector<std::string>{"SetVolume 1 0.5"});
    EXPECT_EQ(SoundCalls("Track "), std::vector<std::string>{"Track 1 0 C:\\client\\music\\theme1.ogg"});

    media.PauseMusic();
    media.ResumeMusic();
    // Pausing and then resuming produce SetPaused with 1 and then 0, both on the same first
    // argument as SetVolume.
    EXPECT_EQ(SoundCalls("SetPaused"), (std::vector<std::string>{"SetPaused 1 1", "SetPaused 1 0"}));
}

class MediaVolumeTest : public MediaTest, public ::testing::WithParamInterface<const char*> {};

// Out of (0, 1] the volume is not set and the library's own applies.
TEST_P(MediaVolumeTest, VolumeOutsideTheRangeIsNotSet) {
    Config("count=1\r\nVolume=" + std::string(GetParam()) + "\r\nname1=music\\theme2.wav\r\n");
    CMainFrameMedia media;
    ASSERT_EQ(media.StartMusicAtInit(1), 1);
    EXPECT_TRUE(SoundCalls("SetVolume").empty()) << GetParam();
}
// "0" and "1.5" lie just outside (0, 1], "-1" is negative and "loud" is not a number. In each case
// SetVolume must not be called.
INSTANTIATE_TEST_SUITE_P(Volumes, MediaVolumeTest, ::testing::Values("0", "1.5", "-1", "loud"));

// PollType=1 picks one track per run. Each run builds a new store and media object and saves the
// state at its end, so the fourth run wraps from theme3 back to theme1.
TEST_F(MediaTest, RotatingTracksTakeTheNextOneEachRun) {
    Config("count=3\r\nPollType=1\r\nname1=music\\theme1.ogg\r\nname2=music\\theme2.wav\r\n"
           "name3=music\\theme3.wav\r\n");
    std::vector<std::string> played;
    for (int run = 0; run < 4; ++run) {
        // Each run uses a fresh store that reads from the config directory. The rotation therefore
        // depends on SaveMusicState from the previous run.
        TVabelPtr<ISettingsStore> store;
        ASSERT_NE(store.Get(), nullptr);
        store->Initialize(u"C:\\client\\config");
        CMainFrameMedia media;
        media.Attach(nullptr, 0, store.Get());
        // The store's music-enabled flag is the argument that decides whether the music starts
        // paused.
        ASSERT_EQ(media.StartMusicAtInit(store->GetMusicEnabled()), 1);
        ASSERT_EQ(media.TrackCount(), 1);
        played.push_back(media.Tracks()[0]);
        media.SaveMusicState();
    }
    EXPECT_EQ(played, (std::vector<std::string>{"C:\\client\\music\\theme1.ogg",
                                                "C:\\client\\music\\theme2.wav",
                                                "C:\\client\\music\\theme3.wav",
                                                "C:\\client\\music\\theme1.ogg"}));
}

// The music setting is the player's choice, kept across runs: checked off, the next run
// loads the music paused with media not playing, as its checked box shows, and a run that
// leaves the box alone keeps it off; unchecking the box plays it again.
TEST_F(MediaTest, TheMusicSettingIsRememberedAcrossRuns) {
    Config("count=2\r\nname1=music\\theme1.ogg\r\nname2=music\\theme2.wav\r\n");
    enum class Box { kCheck, kLeave, kUncheck };
    struct Run {
        Box box;               // what the player does with "stop music" during the run
        std::int32_t enabled;  // what the store says at the start
        const char* play;
    };
    // Each run's enabled value is what the run before it saved. Run 1 starts enabled and checks
    // the box, which pauses and saves the music as off. Runs 2 and 3 leave it off and play paused.
    // Run 4 unchecks and resumes. Run 5 starts enabled again.
    for (const Run& run : {Run{Box::kCheck, 1, "Play count=2 paused=0 loops=-1"},
                           Run{Box::kLeave, 0, "Play count=2 paused=1 loops=-1"},
                           Run{Box::kLeave, 0, "Play count=2 paused=1 loops=-1"},
                           Run{Box::kUncheck, 0, "Play count=2 paused=1 loops=-1"},
                           Run{Box::kLeave, 1, "Play count=2 paused=0 loops=-1"}}) {
        TVabelPtr<ISettingsStore> store;
        ASSERT_NE(store.Get(), nullptr);
        store->Initialize(u"C:\\client\\config");
        ASSERT_EQ(store->GetMusicEnabled(), run.enabled);
        CMainFrameMedia media;
        media.Attach(nullptr, 0, store.Get());
        ASSERT_EQ(media.StartMusicAtInit(run.enabled), 1);
        EXPECT_EQ(SoundCalls("Play"), std::vector<std::string>{run.play});
        EXPECT_EQ(media.MediaPlaying(), run.enabled);
        // The play handle appears in the text of the SetPaused call the test expects.
        const std::string h = std::to_string(media.PlayHandle());
        switch (run.box) {
            case Box::kCheck:
                // OnMusicCheckChanged answers the new playing state: checking gives 0 and
                // unchecking gives 1.
                EXPECT_EQ(media.OnMusicCheckChanged(true), 0);
                EXPECT_EQ(SoundCalls("SetPaused"), std::vector<std::string>{"SetPaused " + h + " 1"});
                break;
            case Box::kUncheck:
                EXPECT_EQ(media.OnMusicCheckChanged(false), 1);
                EXPECT_EQ(SoundCalls("SetPaused"), std::vector<std::string>{"SetPaused " + h + " 0"});
                break;
            case Box::kLeave:
                // When media already plays, unchecking still answers 1 but issues no SetPaused.
                if (run.enabled != 0) {
                    // Unchecking while media plays changes nothing.
                    EXPECT_EQ(media.OnMusicCheckChanged(false), 1);
                }
                EXPECT_TRUE(SoundCalls("SetPaused").empty());
                break;
        }
        media.SaveMusicState();
    }
}

TEST_F(MediaTest, WithoutTheSoundLibraryOrTracksTheMusicStaysOff) {
    // With count=0 there are no tracks, and StartMusicAtInit answers 0 without loading the sound
    // library.
    Config("count=0\r\n");
    {
        CMainFrameMedia media;
        EXPECT_EQ(media.StartMusicAtInit(1), 0);
        EXPECT_EQ(media.SoundManager(), nullptr) << "no tracks: the library is not loaded";
    }
    Config("count=1\r\nname1=music\\theme1.ogg\r\n");
    std::filesystem::remove(Root() + "/client/sound.dll");
    CMainFrameMedia media;
    // The second case drives the start-up steps one at a time. Track selection succeeds because
    // theme1 exists, and only the library load fails.
    EXPECT_EQ(media.SelectTracks(), 1);
    EXPECT_EQ(media.LoadSoundLibrary(), 0);
    EXPECT_EQ(media.StartMusic(0), 0);
    EXPECT_EQ(media.MediaPlaying(), 0);
    // The log names both the module handle and the manager pointer, each 0 here.
    EXPECT_NE(Logged().find("SoundPlay fail! m_hDllSound = 0,m_pSoundManager = 0"), std::string::npos);
}

}  // namespace
