// Makes the sample client's two music tracks: a few seconds of a soft chord each, the first
// as Ogg Vorbis, the second as WAV (usage: kdrm-make-music first.ogg second.wav).

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

bool Make(const char* path, int format, const double (&notes)[3], double seconds) {
    constexpr int kRate = 22050;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "kdrm-make-music: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    const int frames = static_cast<int>(seconds * kRate);
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = std::min(1.0, std::min(t * 8, (seconds - t) * 8));
        double s = 0;
        for (double n : notes) s += std::sin(2 * M_PI * n * t);
        samples[static_cast<std::size_t>(i)] = static_cast<float>(0.2 * envelope * s);
    }
    const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kdrm-make-music first.ogg second.wav\n");
        return 2;
    }
    const double first[3] = {261.63, 329.63, 392.00};   // C major
    const double second[3] = {220.00, 261.63, 329.63};  // A minor
    if (!Make(argv[1], SF_FORMAT_OGG | SF_FORMAT_VORBIS, first, 3.0)) return 1;
    if (!Make(argv[2], SF_FORMAT_WAV | SF_FORMAT_PCM_16, second, 3.0)) return 1;
    return 0;
}
