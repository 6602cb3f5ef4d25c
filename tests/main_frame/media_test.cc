// The main frame's movie and music with the sample client's movie layer and sound library:
// the movie in "Container_Flash", the music started as the settings say, the music box
// stopping and resuming both, the setting kept across runs; without them, the media stay off.

#include <filesystem>

#include "framework/settings_store.h"
#include "main_frame_fixture.h"
#include "plat/window.h"

namespace main_frame_test {
namespace {

std::int32_t StoredMusicEnabled() {
    TVabelPtr<ISettingsStore> store(nullptr, CID_SETTINGS_STORE);
    if (store.Get() == nullptr) return -1;
    store->Initialize(u"C:\\client\\config");
    return store->GetMusicEnabled();
}

TEST_F(MainFrameMediaTest, TheMoviePlaysInItsPictureAndTheMusicStarts) {
    sound_control_->SetOutput(SoundOutput::kWav, Root() + "/music.wav");
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    const CMainFrameMedia& media = frame_->Media();
    EXPECT_NE(media.FlashLibrary(), nullptr);
    EXPECT_EQ(media.PlayerHostWindow(), frame_->MainWindow());
    EXPECT_EQ(std::u16string(media.MoviePath()), u"C:\\client\\ui\\res\\flash.flv");
    ASSERT_NE(Movie(), nullptr);
    const MoviePlayerState player = Movie()->Player(frame_->MainWindow());
    EXPECT_EQ(player.movie, u"FLVPlayer");
    EXPECT_EQ(player.width, 180);
    EXPECT_EQ(player.height, 110);
    // The sample client's two tracks, audible, at its volume.
    EXPECT_EQ(SoundCalls("Play"), std::vector<std::string>{"Play count=2 paused=0 loops=-1"});
    EXPECT_EQ(media.TrackCount(), 2);
    EXPECT_EQ(frame_->MediaPlaying(), 1);
    EXPECT_EQ(StateOf(u"C1_Main_StopMusic").checked, 0);

    for (int i = 0; i < 10; ++i) Tick(100);
    EXPECT_EQ(media.FlashTimerRunning(), 0);
    EXPECT_GE(media.FramesShown(), 5);
    EXPECT_TRUE(plat::IsWindowVisible(frame_->MainWindow()));
    EXPECT_GT(sound_control_->Render(4410), 0);

    frame_->Uninitialize();
    frame_.reset();  // the sound library's manager goes: the WAV is closed
    EXPECT_GE(std::filesystem::file_size(Root() + "/music.wav"), 44u + 4410u * 4u);
    EXPECT_EQ(StoredMusicEnabled(), 1);
}

TEST_F(MainFrameMediaTest, TheMusicBoxStopsAndResumesTheMovieAndTheMusic) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    for (int i = 0; i < 3; ++i) Tick(100);
    const CMainFrameMedia& media = frame_->Media();
    const std::int32_t handle = media.PlayHandle();
    const std::string h = std::to_string(handle);
    ASSERT_GT(media.FramesShown(), 0);

    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_Main_StopMusic"), true));
    EXPECT_EQ(frame_->MediaPlaying(), 0);
    EXPECT_EQ(StateOf(u"C1_Main_StopMusic").checked, 1);
    EXPECT_EQ(Movie()->Player(frame_->MainWindow()).movie, u"STOPFLV");
    EXPECT_EQ(SoundCalls("SetPaused"), std::vector<std::string>{"SetPaused " + h + " 1"});
    EXPECT_TRUE(plat::IsWindowVisible(frame_->MainWindow()))
        << "stopping the music never hides the launcher";
    const std::int64_t stopped = media.FramesShown();
    for (int i = 0; i < 3; ++i) Tick(100);
    EXPECT_EQ(media.FramesShown(), stopped) << "no frames while stopped";

    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_Main_StopMusic"), false));
    EXPECT_EQ(frame_->MediaPlaying(), 1);
    EXPECT_EQ(StateOf(u"C1_Main_StopMusic").checked, 0);
    EXPECT_EQ(Movie()->Player(frame_->MainWindow()).movie, u"FLVPlayer");
    EXPECT_EQ(SoundCalls("SetPaused"),
              (std::vector<std::string>{"SetPaused " + h + " 1", "SetPaused " + h + " 0"}));
    for (int i = 0; i < 3; ++i) Tick(100);
    EXPECT_GT(media.FramesShown(), stopped);
    EXPECT_TRUE(plat::IsWindowVisible(frame_->MainWindow()));
}

TEST_F(MainFrameMediaTest, TheMusicSettingIsRememberedAcrossTwoRuns) {
    // Ends a run; the music setting it saved.
    auto endRun = [&] {
        frame_->Uninitialize();
        frame_.reset();
        return StoredMusicEnabled();
    };
    auto nextRun = [&] {
        sound_control_->ClearCalls();
        frame_ = std::make_unique<CMainFrameUI>();
        ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    };

    // First run: the player stops the music.
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    Tick(100);
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_Main_StopMusic"), true));
    EXPECT_EQ(frame_->MediaPlaying(), 0);
    EXPECT_EQ(endRun(), 0);

    // Second run: the music is loaded paused and the box shows it stopped.
    ASSERT_NO_FATAL_FAILURE(nextRun());
    EXPECT_EQ(SoundCalls("Play"), std::vector<std::string>{"Play count=2 paused=1 loops=-1"});
    EXPECT_EQ(StateOf(u"C1_Main_StopMusic").checked, 1);
    EXPECT_EQ(frame_->Media().StartedAudible(), 0);
    // Media playing follows the box, the movie's first tick included; the player leaves the
    // box alone, so the music stays off.
    frame_->ShowMainWindow(1);
    for (int i = 0; i < 3; ++i) Tick(100);
    EXPECT_EQ(frame_->MediaPlaying(), 0);
    EXPECT_EQ(endRun(), 0);

    // Third run: still off; unchecking the box now plays the music, and that is kept.
    ASSERT_NO_FATAL_FAILURE(nextRun());
    frame_->ShowMainWindow(1);
    Tick(100);
    EXPECT_EQ(SoundCalls("Play"), std::vector<std::string>{"Play count=2 paused=1 loops=-1"});
    const std::string h = std::to_string(frame_->Media().PlayHandle());
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_Main_StopMusic"), false));
    EXPECT_EQ(frame_->MediaPlaying(), 1);
    EXPECT_EQ(SoundCalls("SetPaused"), std::vector<std::string>{"SetPaused " + h + " 0"});
    EXPECT_EQ(endRun(), 1);

    // Fourth run: the music plays from the start.
    ASSERT_NO_FATAL_FAILURE(nextRun());
    EXPECT_EQ(SoundCalls("Play"), std::vector<std::string>{"Play count=2 paused=0 loops=-1"});
    EXPECT_EQ(StateOf(u"C1_Main_StopMusic").checked, 0);
}

TEST_F(MainFrameMediaTest, WithoutTheMovieLayerAndSoundLibraryTheMediaStayOff) {
    std::filesystem::remove(Root() + "/client/flash.ocx");
    std::filesystem::remove(Root() + "/client/sound.dll");
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    const CMainFrameMedia& media = frame_->Media();
    EXPECT_EQ(media.FlashLibrary(), nullptr);
    EXPECT_EQ(media.PlayerHostWindow(), 0u);
    EXPECT_EQ(media.SoundManager(), nullptr);
    EXPECT_NE(Logged().find("[MainFrameUI][CMainFrameUI::InitFlash]Load OCX fail!"), std::string::npos);
    EXPECT_EQ(plat::GetModuleHandle(u"flash.ocx"), nullptr);
    for (int i = 0; i < 3; ++i) Tick(100);
    EXPECT_EQ(frame_->MediaPlaying(), 0);
    EXPECT_EQ(media.FramesShown(), 0);
    // The box alone decides media playing; minimising and restoring still work.
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_Main_StopMusic"), true));
    EXPECT_EQ(frame_->MediaPlaying(), 0);
    ASSERT_TRUE(driver_->SetChecked(Find(u"C1_Main_StopMusic"), false));
    EXPECT_EQ(frame_->MediaPlaying(), 1);
    frame_->ShowMainWindow(1);
    frame_->ShowMainWindow(0);
    EXPECT_EQ(frame_->IsMinimized(), 1);
    frame_->ShowMainWindow(1);
    EXPECT_EQ(frame_->IsMinimized(), 0);
}

// Minimised, the player's host goes with the window; restored while media plays, it is shown.
TEST_F(MainFrameMediaTest, MinimiseAndRestoreTakeThePlayerHost) {
    ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
    frame_->ShowMainWindow(1);
    Tick(100);
    ASSERT_EQ(frame_->MediaPlaying(), 1);
    frame_->ShowMainWindow(0);
    EXPECT_TRUE(plat::IsIconic(frame_->Media().PlayerHostWindow()));
    frame_->ShowMainWindow(1);
    EXPECT_FALSE(plat::IsIconic(frame_->Media().PlayerHostWindow()));
    EXPECT_TRUE(plat::IsWindowVisible(frame_->Media().PlayerHostWindow()));
}

}  // namespace
}  // namespace main_frame_test
