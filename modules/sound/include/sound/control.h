// The control interface of the sound library "sound.dll" (export kSoundControlExport), for
// tests and the demo.
//
// The library decodes tracks with libsndfile (WAV, FLAC, Ogg Vorbis, ...), mixes its plays at
// 44100 Hz in stereo, and writes 16-bit samples to one output, chosen by the setting
// KDRM_SOUND_OUTPUT (environment) when the output opens, or by SetOutput:
//   "none" (the default)  samples are counted and dropped;
//   "alsa"                the ALSA device "default"; where none opens, the output is "none"
//                         and the failure is recorded;
//   "wav:<host path>"     a WAV file, written as the samples are made and closed by Destroy.
// A thread renders while something plays (paced by the device, or by the clock for the other
// outputs), unless manual rendering is on: then only Render makes samples, so tests see
// exactly what was made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::int32_t kSoundRate = 44100;
inline constexpr std::int32_t kSoundChannels = 2;

enum class SoundOutput : std::int32_t { kNone = 0, kWav = 1, kAlsa = 2 };

struct ISoundControl {
    // Slot 0. The output from the next time it opens (the running one is closed now).
    virtual void SetOutput(SoundOutput kind, const std::string& wavPath) = 0;
    // Slot 1. The output open now, or the one that will open.
    virtual SoundOutput CurrentOutput() = 0;
    // Slot 2. 1: no render thread; Render makes the samples.
    virtual void SetManualRender(std::int32_t manual) = 0;
    // Slot 3. Mixes `frames` stereo frames and writes them to the output; the frames made.
    virtual std::int64_t Render(std::int32_t frames) = 0;
    // Slot 4. Every call and event so far, one line each ("Play count=2 paused=1",
    // "Track 1 0 <path>", "SetVolume 1 0.5", ...).
    virtual std::vector<std::string> Calls() = 0;
    // Slot 5. Frames written to the output since the module loaded.
    virtual std::int64_t FramesWritten() = 0;
    // Slot 6. Forgets the recorded calls.
    virtual void ClearCalls() = 0;

protected:
    ~ISoundControl() = default;
};

inline constexpr char kSoundControlExport[] = "SoundControl";
using PFN_SoundControl = ISoundControl* (*)();
