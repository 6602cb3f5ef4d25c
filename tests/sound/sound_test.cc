// The sound library through its exports, rendering by hand into a WAV file whose samples
// are read back.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/sound_manager.h"
#include "plat/module.h"
#include "plat/path.h"
#include "sound/control.h"
#include "temp_client.h"

namespace {

// A mono track of `frames` frames of the constant `value` at `rate`.
void WriteTrack(const std::string& path, float value, int frames, int rate = kSoundRate) {
    // A 32-bit float WAV keeps the constant exact, so 0.25 reads back through ReadLeft as 8192 and
    // -0.5 as -16384.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT in a void helper only returns from the helper; the calling test goes on, with the
    // failure recorded.
    ASSERT_NE(f, nullptr) << path;
    std::vector<float> s(static_cast<std::size_t>(frames), value);
    sf_writef_float(f, s.data(), frames);
    sf_close(f);
}

// libsndfile scales the stored floats to shorts on reading, and only the first channel of each
// interleaved frame is kept.
std::vector<std::int16_t> ReadLeft(const std::string& path, int* channels, int* rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    // On a failed open the out parameters stay as they were and an empty vector comes back, so the
    // caller's size check fails.
    if (f == nullptr) return {};
    *channels = info.channels;
    *rate = info.samplerate;
    // The file is interleaved, so 3600 stereo frames fill 7200 entries.
    std::vector<std::int16_t> all(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(f, all.data(), info.frames);
    sf_close(f);
    std::vector<std::int16_t> left;
    // Stepping by the channel count lands on each frame's first sample: indices 0, 2, 4 for
    // stereo.
    for (std::size_t i = 0; i < all.size(); i += static_cast<std::size_t>(info.channels)) {
        left.push_back(all[i]);
    }
    return left;
}

std::string Win(const std::string& host) {
    std::u16string w;
    EXPECT_TRUE(plat::HostPathToWindows(host, &w));
    return std::string(w.begin(), w.end());  // ASCII test paths
}

// Each test loads the library afresh and switches it to manual rendering, so frames advance only
// when the test calls Render and sample positions are exact.
class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        std::u16string lib;
        // The loader takes a Windows-form path, so the host build path is converted first.
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_SOUND_PATH, &lib));
        module_ = plat::LoadLibrary(lib.c_str());
        ASSERT_NE(module_, nullptr) << plat::LastModuleLoadMessage();
        create_ = reinterpret_cast<PFN_CreateSoundManger>(
            plat::GetProcAddress(module_, kCreateSoundManagerExport));
        release_ = reinterpret_cast<PFN_ReleaseSoundManager>(
            plat::GetProcAddress(module_, kReleaseSoundManagerExport));
        auto control = reinterpret_cast<PFN_SoundControl>(
            plat::GetProcAddress(module_, kSoundControlExport));
        ASSERT_TRUE(create_ && release_ && control);
        control_ = control();
        control_->SetManualRender(1);
        // Drops journal entries from before this test, so Calls sees only this test's activity.
        control_->ClearCalls();
        manager_ = create_();
        ASSERT_NE(manager_, nullptr);
        // A second create hands back the same manager.
        EXPECT_EQ(create_(), manager_) << "one manager per library";
    }
    void TearDown() override {
        // Both steps are guarded because SetUp can fail before they are set. Release runs before
        // FreeLibrary because the release function lives in the module.
        if (release_) release_();
        if (module_) plat::FreeLibrary(module_);
    }

    std::vector<std::string> Calls(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& c : control_->Calls()) {
            // rfind(prefix, 0) == 0 is a starts-with test: "Set" matches "SetVolume 1 0.5" and
            // "SetPaused 1 1".
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }

    // Members are built before SetUp runs, so SetUp and the derived fixture can already ask the
    // folder for host paths.
    kdrm_test::TempFolder folder_{"kdrm_sound"};
    plat::HMODULE module_ = nullptr;
    PFN_CreateSoundManger create_ = nullptr;
    PFN_ReleaseSoundManager release_ = nullptr;
    ISoundControl* control_ = nullptr;
    ISoundManager* manager_ = nullptr;
};

TEST_F(SoundTest, TracksPlayInOrderAndLoopAtTheVolumeUntilPausedOrStopped) {
    WriteTrack(folder_.Host("a.wav"), 0.25f, 1000);
    WriteTrack(folder_.Host("b.wav"), -0.5f, 500, kSoundRate / 2);  // 1000 frames at 44100
    const std::string out = folder_.Host("out.wav");
    // Set before Play so that every rendered frame lands in out.wav.
    control_->SetOutput(SoundOutput::kWav, out);

    const std::string a = Win(folder_.Host("a.wav")), b = Win(folder_.Host("b.wav"));
    const char* tracks[] = {a.c_str(), b.c_str()};
    SoundPlayParams params{};
    // loops = -1 makes the list repeat after b. Speed 1.0 keeps track lengths as the spans below
    // expect.
    params.loops = -1;
    params.speed = 1.0f;
    params.priority = -8;
    const std::int32_t h = manager_->Play(tracks, 2, &params);
    // The first play of this library instance gets handle 1. The journal lines "Track 1 ..." and
    // "Stop 1" carry the same handle.
    ASSERT_EQ(h, 1);
    EXPECT_EQ(manager_->IsPlaying(h), 1);
    EXPECT_EQ(manager_->CurrentTrack(h), 0);

    EXPECT_EQ(control_->Render(2500), 2500);  // a, b, half of a again
    EXPECT_EQ(manager_->CurrentTrack(h), 0) << "the list loops";
    // Each Track entry gives the handle, the index in the list and the path. Index 0 appears again
    // when the list wraps.
    EXPECT_EQ(Calls("Track "), (std::vector<std::string>{"Track 1 0 " + a, "Track 1 1 " + b,
                                                          "Track 1 0 " + a}));
    // Half volume halves the samples: 8192 becomes 4096 and -16384 becomes -8192.
    EXPECT_EQ(manager_->SetVolume(h, 0.5f), 1);
    control_->Render(500);  // the rest of a at half volume
    EXPECT_EQ(manager_->SetPaused(h, 1), 1);
    EXPECT_EQ(manager_->IsPaused(h), 1);
    control_->Render(300);  // silence
    EXPECT_EQ(manager_->SetPaused(h, 0), 1);
    control_->Render(200);  // b at half volume
    EXPECT_EQ(manager_->Stop(h), 1);
    EXPECT_EQ(manager_->IsPlaying(h), 0);
    control_->Render(100);  // silence
    manager_->Destroy();    // closes the file

    int channels = 0, rate = 0;
    const auto s = ReadLeft(out, &channels, &rate);
    // The tracks are mono, but the output is stereo at kSoundRate. Only the left channel is
    // compared.
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, kSoundRate);
    // The renders make 2500 + 500 + 300 + 200 + 100 = 3600 frames.
    ASSERT_EQ(s.size(), 3600u);
    // Two steps of tolerance allow for rounding in the float-to-short conversions.
    auto near = [](int got, int want) { return std::abs(got - want) <= 2; };
    struct Span {
        std::size_t from, to;
        int value;
    };
    // Traced from the renders: a and b, then half of a at full volume, the rest of a at half
    // volume, silence while paused, b at half volume, and silence after Stop.
    for (const Span& span : {Span{0, 1000, 8192}, Span{1000, 2000, -16384}, Span{2000, 2500, 8192},
                             Span{2500, 3000, 4096}, Span{3000, 3300, 0}, Span{3300, 3500, -8192},
                             Span{3500, 3600, 0}}) {
        for (std::size_t i = span.from; i < span.to; ++i) {
            ASSERT_TRUE(near(s[i], span.value)) << "sample " << i << " is " << s[i] << ", not "
                                                << span.value;
        }
    }
    EXPECT_EQ(Calls("Set"), (std::vector<std::string>{"SetVolume 1 0.5", "SetPaused 1 1",
                                                       "SetPaused 1 0"}));
    // Play logs the count, the paused flag and the loops that params carried.
    EXPECT_EQ(Calls("Play"), std::vector<std::string>{"Play count=2 paused=0 loops=-1"});
    EXPECT_EQ(Calls("Stop"), std::vector<std::string>{"Stop 1"});
}

TEST_F(SoundTest, MissingTracksAreSkippedAndRefusalsChangeNothing) {
    WriteTrack(folder_.Host("a.wav"), 0.25f, 100);
    // gone.ogg is never written, so the first track cannot open.
    const std::string a = Win(folder_.Host("a.wav")), gone = Win(folder_.Host("gone.ogg"));
    const char* tracks[] = {gone.c_str(), a.c_str()};
    SoundPlayParams params{};
    params.paused = 1;
    params.loops = -1;
    const std::int32_t h = manager_->Play(tracks, 2, &params);
    ASSERT_NE(h, 0);
    EXPECT_EQ(manager_->IsPaused(h), 1);
    // The missing track is journaled with its index, 0. Playback then starts at a, index 1.
    EXPECT_EQ(Calls("Track"), (std::vector<std::string>{"TrackFailed 1 0 " + gone, "Track 1 1 " + a}));
    control_->Render(50);
    // Even while paused, and with no output chosen, rendering advances the count of written
    // frames.
    EXPECT_EQ(control_->FramesWritten() >= 50, true);
    EXPECT_EQ(control_->CurrentOutput(), SoundOutput::kNone);

    // Volumes on either side of 0..1 are refused and leave the volume at 1.0.
    EXPECT_EQ(manager_->SetVolume(h, 1.5f), 0);
    EXPECT_EQ(manager_->SetVolume(h, -0.1f), 0);
    EXPECT_FLOAT_EQ(manager_->GetVolume(h), 1.0f);
    EXPECT_EQ(manager_->SetPaused(99, 0), 0);
    EXPECT_EQ(manager_->Stop(99), 0);

    const char* none[] = {gone.c_str()};
    // A list whose only track is missing, a null list and a count of zero all return 0 and start
    // nothing, so the play count stays 1.
    EXPECT_EQ(manager_->Play(none, 1, &params), 0);
    EXPECT_EQ(manager_->Play(nullptr, 1, &params), 0);
    EXPECT_EQ(manager_->Play(none, 0, &params), 0);
    EXPECT_EQ(manager_->PlayCount(), 1);
}

TEST_F(SoundTest, WithoutLoopingAListEnds) {
    WriteTrack(folder_.Host("a.wav"), 0.25f, 100);
    const std::string a = Win(folder_.Host("a.wav"));
    const char* tracks[] = {a.c_str()};
    SoundPlayParams params{};
    params.loops = 0;
    const std::int32_t h = manager_->Play(tracks, 1, &params);
    // 300 frames runs past the 100-frame track, and with loops = 0 the list ends.
    control_->Render(300);
    EXPECT_EQ(manager_->IsPlaying(h), 0);
    EXPECT_EQ(Calls("End"), std::vector<std::string>{"End 1"});
}

// The render thread plays the shipped sample music on its own (to the null output here, as
// on CI; the device where the setting asks for it).
TEST_F(SoundTest, TheRenderThreadPlaysTheSampleMusic) {
    control_->SetOutput(SoundOutput::kNone, "");
    // Rendering is handed back to the library's own thread, so frames grow without Render calls.
    control_->SetManualRender(0);
    const std::string ogg = std::string(KDRM_SAMPLE_MUSIC) + "/theme1.ogg";
    const std::string wav = std::string(KDRM_SAMPLE_MUSIC) + "/theme2.wav";
    const std::string first = Win(ogg), second = Win(wav);
    const char* tracks[] = {first.c_str(), second.c_str()};
    // Taken before Play because the count also holds frames rendered before this point.
    const std::int64_t before = control_->FramesWritten();
    ASSERT_EQ(manager_->Play(tracks, 2, nullptr), 1);
    // Waits up to 2000 × 5 ms, about ten seconds, for 4096 new frames.
    for (int i = 0; i < 2000 && control_->FramesWritten() < before + 4096; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(control_->FramesWritten(), before + 4096);
    EXPECT_EQ(Calls("Track"), std::vector<std::string>{"Track 1 0 " + first});
    manager_->Destroy();
    // After Destroy no plays remain.
    EXPECT_EQ(manager_->PlayCount(), 0);
}

}  // namespace

namespace {

// The output setting of the environment, read when the library starts.
class SoundSettingTest : public SoundTest {
protected:
    void SetUp() override {
        // The variable is set before SoundTest::SetUp loads the library, which reads it at start.
        // "wav:" followed by a path picks a WAV file at that path.
        setenv("KDRM_SOUND_OUTPUT", ("wav:" + folder_.Host("env.wav")).c_str(), 1);
        SoundTest::SetUp();
        // Removed again so that later tests load the library with the default output.
        unsetenv("KDRM_SOUND_OUTPUT");
    }
};

TEST_F(SoundSettingTest, TheEnvironmentChoosesAWavFile) {
    EXPECT_EQ(control_->CurrentOutput(), SoundOutput::kWav);
    WriteTrack(folder_.Host("a.wav"), 0.25f, 100);
    const std::string a = Win(folder_.Host("a.wav"));
    const char* tracks[] = {a.c_str()};
    ASSERT_EQ(manager_->Play(tracks, 1, nullptr), 1);
    control_->Render(100);
    manager_->Destroy();
    int channels = 0, rate = 0;
    const auto s = ReadLeft(folder_.Host("env.wav"), &channels, &rate);
    // 100 rendered frames give 100 left samples. Sample 50 lies inside the 0.25 track, so it reads
    // 8192.
    ASSERT_EQ(s.size(), 100u);
    EXPECT_NEAR(s[50], 8192, 2);
}

// Where no sound device opens (as on CI), the device output falls back to none and says so.
TEST_F(SoundTest, TheDeviceOutputFallsBackToNoneWithoutADevice) {
    control_->SetOutput(SoundOutput::kAlsa, "");
    WriteTrack(folder_.Host("a.wav"), 0.25f, 100);
    const std::string a = Win(folder_.Host("a.wav"));
    const char* tracks[] = {a.c_str()};
    ASSERT_EQ(manager_->Play(tracks, 1, nullptr), 1);
    EXPECT_EQ(control_->Render(100), 100);
    const auto outputs = Calls("Output");
    ASSERT_FALSE(outputs.empty());
    // With a device, the first entry is "Output alsa". Without one, a failure entry with its
    // reason comes first, followed by exactly one switch to none.
    if (outputs[0] != "Output alsa") {
        EXPECT_EQ(outputs[0].rfind("OutputFailed alsa ", 0), 0u) << outputs[0];
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(outputs[1], "Output none");
    }
}

}  // namespace
