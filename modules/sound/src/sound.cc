// The sound library: plays lists of tracks decoded with libsndfile, mixed to one output.

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/sound_manager.h"
#include "plat/codepage.h"
#include "plat/path.h"
#include "sound/control.h"

// Exports the C entry points at the end of the file with unmangled names and default visibility.
#define SOUND_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Frames mixed and written per step, both by the playback thread and by each slice of Render.
constexpr std::int32_t kChunkFrames = 1024;
// Frames decoded per libsndfile read. It is also how far a voice must move past consumed frames
// before NextFrame trims its buffer.
constexpr std::size_t kReadFrames = 4096;
constexpr std::size_t kMaxCalls = 10000;  // the record keeps the newest

// One list of tracks being played.
struct Voice {
    // Returned by Play and used by every per-voice call; it is taken from nextHandle_ only once
    // the first track has opened.
    std::int32_t handle = 0;
    std::vector<std::string> names;  // as given, for the record
    // Index-aligned with names. A track with an empty host fails to open and is skipped.
    std::vector<std::string> hosts;  // host paths; empty when the name made no path
    std::size_t index = 0;
    // When false, running past the last track ends the voice instead of wrapping to track 0.
    bool loop = true;
    bool paused = false;
    float volume = 1.0f;
    // Set once no track can be opened. The voice then stays in voices_, silent and counted by
    // PlayCount, until Stop or Destroy removes it.
    bool ended = false;

    SNDFILE* file = nullptr;
    int channels = 0;
    // For example, a track at half the output rate gives 0.5, so each source frame spans two
    // output frames.
    double step = 1.0;  // source frames per output frame
    double pos = 0.0;   // in source frames from the buffer's start
    // Set when the file returned no more frames; frames still in the buffer are played before the
    // voice moves on.
    bool eof = false;
    std::vector<float> buffer;  // interleaved source frames

    ~Voice() { Close(); }
    // Releases the file and forgets buffered frames; channels and step stay until the next track
    // sets them.
    void Close() {
        if (file != nullptr) sf_close(file);
        file = nullptr;
        buffer.clear();
        pos = 0.0;
        eof = false;
    }
    // Whole frames buffered; 0 before any track has set channels.
    std::size_t Frames() const { return channels > 0 ? buffer.size() / channels : 0; }
};

// Where the samples go.
class Output {
public:
    // Sinks receive interleaved 16-bit frames of kSoundChannels channels at kSoundRate.
    virtual ~Output() = default;
    virtual void Write(const std::int16_t* samples, std::int32_t frames) = 0;
    // Whether writing paces itself to real time (a device does).
    virtual bool Paced() const { return false; }
};

// Used when no output is chosen or opening one failed. Frames are discarded but still counted in
// written_.
class NullOutput final : public Output {
public:
    void Write(const std::int16_t*, std::int32_t) override {}
};

class WavOutput final : public Output {
public:
    explicit WavOutput(SNDFILE* file) : file_(file) {}
    // Closing lets libsndfile finish the file, so the WAV is complete only once this output is
    // reset.
    ~WavOutput() override { sf_close(file_); }
    void Write(const std::int16_t* samples, std::int32_t frames) override {
        sf_writef_short(file_, samples, frames);
    }

private:
    SNDFILE* file_;
};

class AlsaOutput final : public Output {
public:
    explicit AlsaOutput(snd_pcm_t* pcm) : pcm_(pcm) {}
    ~AlsaOutput() override {
        // Plays out the frames still queued on the device before closing it.
        snd_pcm_drain(pcm_);
        snd_pcm_close(pcm_);
    }
    void Write(const std::int16_t* samples, std::int32_t frames) override {
        while (frames > 0) {
            // snd_pcm_writei may accept fewer frames than asked, so the loop carries on with the
            // rest.
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, static_cast<snd_pcm_uframes_t>(frames));
            // Recovers quietly from an underrun or suspend; a 0 result leaves frames unchanged, so
            // the same frames are written again.
            if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
            if (n < 0) return;  // the device is gone: drop the rest of the chunk
            frames -= static_cast<std::int32_t>(n);
            // n frames are n times kSoundChannels interleaved samples.
            samples += n * kSoundChannels;
        }
    }
    bool Paced() const override { return true; }

private:
    snd_pcm_t* pcm_;
};

// Installed as ALSA's error handler so that the library prints nothing itself.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Converts a name in the process code page to a host path: first as a Windows path through the
// platform layer, otherwise an absolute host path kept as it is. Any other name, or one that fails
// to convert, gives an empty string, which OpenFrom counts as a failed track.
std::string HostPathOf(const std::string& ansi) {
    auto wide = plat::AnsiToUtf16(ansi);
    if (!wide.ok()) return std::string();
    std::string host;
    if (plat::WindowsPathToHost(wide.value(), &host)) return host;
    // A host path as it is.
    return !ansi.empty() && ansi[0] == '/' ? ansi : std::string();
}

// All state sits behind mutex_. The playback thread holds it while mixing and writing, so manager
// calls wait while a chunk is produced.
class Engine final : public ISoundControl {
public:
    Engine() {
        // The environment picks the starting output: "alsa", or "wav:" followed by a non-empty
        // path. Anything else, including a bare "wav:", keeps kNone, which writes to NullOutput.
        const char* setting = std::getenv("KDRM_SOUND_OUTPUT");
        const std::string s = setting != nullptr ? setting : "";
        if (s == "alsa") {
            kind_ = SoundOutput::kAlsa;
        } else if (s.rfind("wav:", 0) == 0 && s.size() > 4) {
            kind_ = SoundOutput::kWav;
            wavPath_ = s.substr(4);
        }
    }
    ~Engine() {
        StopAll(true);
        // ALSA keeps its parsed configuration for the process; the library is going.
        snd_config_update_free_global();
        snd_lib_error_set_handler(nullptr);
    }

    // ---- ISoundControl -------------------------------------------------------------------
    void SetOutput(SoundOutput kind, const std::string& wavPath) override {
        // The thread is stopped before locking, because StopThread takes the mutex itself and
        // joins a thread that needs it. Dropping output_ makes the next write open the new kind.
        StopThread();
        std::lock_guard lock(mutex_);
        output_.reset();
        kind_ = kind;
        wavPath_ = wavPath;
        if (!voices_.empty()) WakeLocked();
    }
    SoundOutput CurrentOutput() override {
        std::lock_guard lock(mutex_);
        return kind_;
    }
    void SetManualRender(std::int32_t manual) override {
        // Manual mode stops the thread so only Render produces output. Leaving it restarts the
        // thread if any voice exists.
        if (manual != 0) StopThread();
        std::lock_guard lock(mutex_);
        manual_ = manual != 0;
        if (!manual_ && !voices_.empty()) WakeLocked();
    }
    // Mixes and writes in slices of at most kChunkFrames whatever the manual setting; 2500 frames
    // go as 1024, 1024 and 452. Returns the total, which is 0 when frames is zero or negative.
    std::int64_t Render(std::int32_t frames) override {
        std::unique_lock lock(mutex_);
        std::int64_t done = 0;
        std::vector<std::int16_t> chunk;
        while (frames > 0) {
            const std::int32_t n = std::min(frames, kChunkFrames);
            MixLocked(n, &chunk);
            WriteLocked(chunk.data(), n);
            frames -= n;
            done += n;
        }
        return done;
    }
    std::vector<std::string> Calls() override {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::int64_t FramesWritten() override {
        std::lock_guard lock(mutex_);
        return written_;
    }
    void ClearCalls() override {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // ---- the manager's operations ------------------------------------------------------------
    std::int32_t Play(const char** paths, std::int32_t count, const SoundPlayParams* params) {
        std::unique_lock lock(mutex_);
        // Null params mean unpaused and looping. Any loops value of zero or more turns looping
        // off; no repeat count is kept.
        const bool paused = params != nullptr && params->paused != 0;
        const bool loop = params == nullptr || params->loops < 0;
        // Recorded before validation, so rejected calls appear in the record too.
        Record("Play count=" + std::to_string(count) + " paused=" + (paused ? "1" : "0") +
               " loops=" + std::to_string(params != nullptr ? params->loops : -1));
        if (paths == nullptr || count <= 0 || count > 4096) return 0;
        auto voice = std::make_unique<Voice>();
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string name = paths[i] != nullptr ? paths[i] : "";
            voice->names.push_back(name);
            // Every name is resolved to a host path now, but only the first track that opens is
            // opened here; later tracks open as playback reaches them.
            voice->hosts.push_back(HostPathOf(name));
        }
        voice->handle = nextHandle_;
        voice->loop = loop;
        voice->paused = paused;
        // If no track opens, the voice is dropped and 0 is returned without advancing nextHandle_,
        // so the next successful Play gets this number. Handles start at 1, so 0 never names a
        // voice.
        if (!OpenFrom(*voice, 0)) return 0;
        ++nextHandle_;
        const std::int32_t handle = voice->handle;
        voices_.push_back(std::move(voice));
        WakeLocked();
        return handle;
    }

    std::int32_t SetPaused(std::int32_t handle, std::int32_t paused) {
        std::lock_guard lock(mutex_);
        Record("SetPaused " + std::to_string(handle) + " " + std::to_string(paused != 0 ? 1 : 0));
        Voice* v = Find(handle);
        if (v == nullptr) return 0;
        v->paused = paused != 0;
        // Wakes Run, which may be waiting for a voice to become audible.
        cv_.notify_all();
        return 1;
    }
    std::int32_t IsPaused(std::int32_t handle) {
        std::lock_guard lock(mutex_);
        Voice* v = Find(handle);
        return v != nullptr && v->paused ? 1 : 0;
    }
    std::int32_t IsPlaying(std::int32_t handle) {
        std::lock_guard lock(mutex_);
        Voice* v = Find(handle);
        // An ended voice reports 0 here, although it stays in the list until it is stopped.
        return v != nullptr && !v->ended ? 1 : 0;
    }
    std::int32_t SetVolume(std::int32_t handle, float volume) {
        std::lock_guard lock(mutex_);
        char text[64];
        std::snprintf(text, sizeof text, "SetVolume %d %g", handle, static_cast<double>(volume));
        Record(text);
        Voice* v = Find(handle);
        // The negated range check also rejects NaN, for which both comparisons are false.
        if (v == nullptr || !(volume >= 0.0f && volume <= 1.0f)) return 0;
        v->volume = volume;
        return 1;
    }
    float GetVolume(std::int32_t handle) {
        std::lock_guard lock(mutex_);
        Voice* v = Find(handle);
        // -1 marks an unknown handle, outside the accepted range of 0 to 1.
        return v != nullptr ? v->volume : -1.0f;
    }
    std::int32_t SetMasterVolume(float volume) {
        std::lock_guard lock(mutex_);
        if (!(volume >= 0.0f && volume <= 1.0f)) return 0;
        // Sets the volume of each current voice; no master level is stored, so voices started
        // later begin at 1.
        for (auto& v : voices_) v->volume = volume;
        return 1;
    }
    std::int32_t PlayCount() {
        std::lock_guard lock(mutex_);
        return static_cast<std::int32_t>(voices_.size());
    }
    std::int32_t CurrentTrack(std::int32_t handle) {
        std::lock_guard lock(mutex_);
        Voice* v = Find(handle);
        // Zero-based index of the open track, or -1 for an unknown or ended voice.
        return v != nullptr && !v->ended ? static_cast<std::int32_t>(v->index) : -1;
    }
    std::int32_t NextTrack(std::int32_t handle) {
        std::lock_guard lock(mutex_);
        Voice* v = Find(handle);
        // Skips to the next track that opens, wrapping only when looping. When none opens, the
        // voice ends and 0 is returned.
        return v != nullptr && Advance(*v) ? 1 : 0;
    }
    std::int32_t Stop(std::int32_t handle) {
        std::lock_guard lock(mutex_);
        Record("Stop " + std::to_string(handle));
        auto it = std::find_if(voices_.begin(), voices_.end(),
                               [&](const auto& v) { return v->handle == handle; });
        if (it == voices_.end()) return 0;
        // Erasing destroys the Voice, whose destructor closes its file.
        voices_.erase(it);
        return 1;
    }
    void Destroy() {
        {
            std::lock_guard lock(mutex_);
            // The lock is released before StopAll, which stops the thread and locks again. The
            // record survives Destroy; only the engine's destructor clears it.
            Record("Destroy");
        }
        StopAll(false);
    }

private:
    // Callers hold mutex_. Once kMaxCalls lines are kept, the oldest is dropped before each new
    // one.
    void Record(std::string line) {
        if (calls_.size() >= kMaxCalls) calls_.erase(calls_.begin());
        calls_.push_back(std::move(line));
    }

    Voice* Find(std::int32_t handle) {
        for (auto& v : voices_) {
            if (v->handle == handle) return v.get();
        }
        return nullptr;
    }

    // Opens track `index` of the voice, or the next one that opens (at most one round).
    bool OpenFrom(Voice& v, std::size_t index) {
        // Closing first means a failed search leaves no file from the previous track open.
        v.Close();
        // Counting attempts rather than positions limits the search to one pass over the list,
        // even when it wraps. With three tracks, looping and starting at 2, it tries 2, 0, 1;
        // without looping it tries only 2 and ends.
        for (std::size_t tried = 0; tried < v.hosts.size(); ++tried) {
            if (index >= v.hosts.size()) {
                if (!v.loop) break;
                index = 0;
            }
            const std::string prefix = std::to_string(v.handle) + " " + std::to_string(index) + " ";
            SF_INFO info{};
            SNDFILE* f = v.hosts[index].empty() ? nullptr
                                                : sf_open(v.hosts[index].c_str(), SFM_READ, &info);
            // A file that opens but reports no channels or no rate is treated as failed and
            // closed.
            if (f != nullptr && info.channels > 0 && info.samplerate > 0) {
                v.file = f;
                v.channels = info.channels;
                v.step = static_cast<double>(info.samplerate) / kSoundRate;
                v.index = index;
                Record("Track " + prefix + v.names[index]);
                return true;
            }
            if (f != nullptr) sf_close(f);
            Record("TrackFailed " + prefix + v.names[index]);
            ++index;
        }
        // The voice stays in voices_ after ending; only Stop, Destroy or StopAll remove it.
        v.ended = true;
        Record("End " + std::to_string(v.handle));
        return false;
    }

    // An ended voice is never reopened.
    bool Advance(Voice& v) { return !v.ended && OpenFrom(v, v.index + 1); }

    // The next output frame of the voice into out[2]; false when it has nothing.
    bool NextFrame(Voice& v, float* out) {
        // Rounds are capped at the track count plus one, so tracks that open but yield no frames
        // end the voice instead of looping forever.
        for (std::size_t round = 0; round <= v.hosts.size() && !v.ended; ++round) {
            std::size_t i = static_cast<std::size_t>(v.pos);
            // Interpolation needs frames i and i+1, so decoding continues until both are buffered
            // or the file is exhausted.
            while (v.Frames() < i + 2 && !v.eof) {
                const std::size_t have = v.buffer.size();
                v.buffer.resize(have + kReadFrames * v.channels);
                const sf_count_t got = sf_readf_float(v.file, v.buffer.data() + have, kReadFrames);
                // Shrinks the buffer to what was actually read; a zero or error read marks eof.
                v.buffer.resize(have + static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * v.channels);
                if (got <= 0) v.eof = true;
            }
            const std::size_t frames = v.Frames();
            if (i < frames) {
                // For example, pos 10.25 gives i 10 and frac 0.25, so each output sample is a plus
                // a quarter of the step from a to b.
                const double frac = v.pos - static_cast<double>(i);
                // At the last buffered frame after eof, j equals i and the sample is held.
                const std::size_t j = i + 1 < frames ? i + 1 : i;
                for (int c = 0; c < kSoundChannels; ++c) {
                    // A mono source feeds every output channel; source channels beyond
                    // kSoundChannels are ignored.
                    const int src = std::min(c, v.channels - 1);
                    const float a = v.buffer[i * v.channels + src];
                    const float b = v.buffer[j * v.channels + src];
                    out[c] = static_cast<float>(a + (b - a) * frac);
                }
                v.pos += v.step;
                // Once past kReadFrames, consumed frames are erased and pos shifts by the same
                // count. With i 4097 and step 1, pos 4098.25 becomes 1.25, and old frame 4097
                // becomes frame 0.
                if (i > kReadFrames) {  // drop what was used
                    v.buffer.erase(v.buffer.begin(), v.buffer.begin() + static_cast<std::ptrdiff_t>(i * v.channels));
                    v.pos -= static_cast<double>(i);
                }
                return true;
            }
            // The track is used up, so the voice moves to the next one that opens and retries;
            // false once the voice has ended.
            if (!Advance(v)) return false;
        }
        return false;
    }

    void MixLocked(std::int32_t frames, std::vector<std::int16_t>* chunk) {
        chunk->assign(static_cast<std::size_t>(frames) * kSoundChannels, 0);
        // Voices are summed in float so that overlaps can exceed full scale before clamping.
        std::vector<float> mix(chunk->size(), 0.0f);
        for (auto& v : voices_) {
            // Paused voices keep their position and contribute nothing.
            if (v->paused || v->ended) continue;
            float frame[kSoundChannels];
            for (std::int32_t f = 0; f < frames; ++f) {
                // A voice that runs out mid-chunk leaves zeros for the rest of the chunk.
                if (!NextFrame(*v, frame)) break;
                for (int c = 0; c < kSoundChannels; ++c) mix[f * kSoundChannels + c] += frame[c] * v->volume;
            }
        }
        for (std::size_t i = 0; i < mix.size(); ++i) {
            // Two voices at 0.8 sum to 1.6, which clamps to 1.0 and becomes 32767.
            const float s = std::clamp(mix[i], -1.0f, 1.0f);
            (*chunk)[i] = static_cast<std::int16_t>(std::lrint(s * 32767.0f));
        }
    }

    // Opens the output lazily on the first write. A failure falls back to NullOutput, which stays
    // until SetOutput or StopAll resets output_.
    void OpenOutputLocked() {
        if (output_ != nullptr) return;
        if (kind_ == SoundOutput::kWav) {
            SF_INFO info{};
            info.samplerate = kSoundRate;
            info.channels = kSoundChannels;
            // 16-bit PCM WAV at the engine's rate and channel count, matching what Write is given.
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* f = sf_open(wavPath_.c_str(), SFM_WRITE, &info);
            if (f != nullptr) {
                output_ = std::make_unique<WavOutput>(f);
                Record("Output wav " + wavPath_);
                return;
            }
            Record(std::string("OutputFailed wav ") + sf_strerror(nullptr));
        } else if (kind_ == SoundOutput::kAlsa) {
            // ALSA's own complaints go to stderr; the record says what failed.
            snd_lib_error_set_handler(&QuietAlsa);
            snd_pcm_t* pcm = nullptr;
            int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
            if (err == 0) {
                // Allows ALSA to resample (1) and asks for 200000 microseconds, or 0.2 s, of
                // latency.
                err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                         kSoundChannels, kSoundRate, 1, 200000);
                if (err == 0) {
                    output_ = std::make_unique<AlsaOutput>(pcm);
                    Record("Output alsa");
                    return;
                }
                snd_pcm_close(pcm);
            }
            Record(std::string("OutputFailed alsa ") + snd_strerror(err));
        }
        output_ = std::make_unique<NullOutput>();
        Record("Output none");
    }

    void WriteLocked(const std::int16_t* samples, std::int32_t frames) {
        OpenOutputLocked();
        output_->Write(samples, frames);
        // Counts frames even when they go to NullOutput.
        written_ += frames;
    }

    bool AnyAudibleLocked() const {
        for (const auto& v : voices_) {
            if (!v->paused && !v->ended) return true;
        }
        return false;
    }

    void WakeLocked() {
        // In manual mode no thread is started; only Render produces output.
        if (manual_) return;
        if (!thread_.joinable()) {
            // quit_ may still be true from StopThread, so it is reset before the new thread reads
            // it.
            quit_ = false;
            thread_ = std::thread([this] { Run(); });
        }
        cv_.notify_all();
    }

    // Holds the mutex for the whole loop, releasing it only inside the waits.
    void Run() {
        std::unique_lock lock(mutex_);
        std::vector<std::int16_t> chunk;
        auto next = std::chrono::steady_clock::now();
        while (!quit_) {
            if (!AnyAudibleLocked()) {
                cv_.wait(lock, [&] { return quit_ || AnyAudibleLocked(); });
                // The schedule restarts after idling, so time spent idle is not made up by a burst
                // of chunks.
                next = std::chrono::steady_clock::now();
                continue;
            }
            MixLocked(kChunkFrames, &chunk);
            WriteLocked(chunk.data(), kChunkFrames);
            // ALSA writes block at device pace. WAV and null outputs are held to real time by
            // waiting until a deadline one chunk later, kChunkFrames times 1000000 divided by
            // kSoundRate microseconds, so time spent mixing does not slow the pace.
            if (!output_->Paced()) {
                next += std::chrono::microseconds(1000000LL * kChunkFrames / kSoundRate);
                cv_.wait_until(lock, next, [&] { return quit_; });
            }
        }
    }

    // The thread is moved out under the lock and joined without it, because Run needs the mutex to
    // see quit_ and return.
    void StopThread() {
        std::thread t;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            cv_.notify_all();
            t = std::move(thread_);
        }
        if (t.joinable()) t.join();
    }

    // Only the destructor passes true, which also clears the record.
    void StopAll(bool final) {
        StopThread();
        std::lock_guard lock(mutex_);
        voices_.clear();
        output_.reset();
        if (final) calls_.clear();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
    bool quit_ = false;
    bool manual_ = false;
    SoundOutput kind_ = SoundOutput::kNone;
    std::string wavPath_;
    std::unique_ptr<Output> output_;
    std::vector<std::unique_ptr<Voice>> voices_;
    // Only advanced by a successful Play.
    std::int32_t nextHandle_ = 1;
    std::vector<std::string> calls_;
    // Total frames handed to outputs, including those sent to NullOutput.
    std::int64_t written_ = 0;
};

Engine& TheEngine() {
    // Constructed on the first call from any entry point. ~Engine then runs at unload and stops
    // the thread.
    static Engine engine;  // stopped when the library unloads
    return engine;
}

// Forwards every slot to the shared engine; it holds no state of its own.
class SoundManager final : public ISoundManager {
public:
    std::int32_t GetVersion() override { return 1; }
    std::int32_t IsPlaying(std::int32_t h) override { return TheEngine().IsPlaying(h); }
    std::int32_t SetPaused(std::int32_t h, std::int32_t p) override { return TheEngine().SetPaused(h, p); }
    std::int32_t IsPaused(std::int32_t h) override { return TheEngine().IsPaused(h); }
    std::int32_t SetVolume(std::int32_t h, float v) override { return TheEngine().SetVolume(h, v); }
    float GetVolume(std::int32_t h) override { return TheEngine().GetVolume(h); }
    std::int32_t PlayCount() override { return TheEngine().PlayCount(); }
    void Destroy() override { TheEngine().Destroy(); }
    std::int32_t CurrentTrack(std::int32_t h) override { return TheEngine().CurrentTrack(h); }
    std::int32_t SetMasterVolume(float v) override { return TheEngine().SetMasterVolume(v); }
    std::int32_t Play(const char** paths, std::int32_t count, const SoundPlayParams* params) override {
        return TheEngine().Play(paths, count, params);
    }
    std::int32_t NextTrack(std::int32_t h) override { return TheEngine().NextTrack(h); }
    // Reserved slots do nothing and return 0.
    std::int32_t Reserved12() override { return 0; }
    std::int32_t Reserved13() override { return 0; }
    std::int32_t Stop(std::int32_t h) override { return TheEngine().Stop(h); }
};

std::mutex g_managerMutex;
// The single manager handed out by CreateSoundManger, guarded by g_managerMutex.
SoundManager* g_manager = nullptr;

}  // namespace

SOUND_EXPORT ISoundManager* CreateSoundManger() {
    std::lock_guard lock(g_managerMutex);
    // Later calls return the same instance until it is released; nullptr if the allocation fails.
    if (g_manager == nullptr) g_manager = new (std::nothrow) SoundManager;
    return g_manager;
}

SOUND_EXPORT void ReleaseSoundManager() {
    std::lock_guard lock(g_managerMutex);
    if (g_manager == nullptr) return;
    // Stops every voice and the thread before deleting the manager; the engine and its record
    // remain for a later CreateSoundManger.
    TheEngine().Destroy();
    delete g_manager;
    g_manager = nullptr;
}

// Valid for the life of the library, whether or not a manager exists.
SOUND_EXPORT ISoundControl* SoundControl() { return &TheEngine(); }
