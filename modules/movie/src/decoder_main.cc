// kdrm-movie-decoder <width> <height>: decodes the movie on its standard input with FFmpeg and
// writes its frames, scaled to width × height in BGRA, to its standard output as
// decoder_protocol.h describes. The movie layer starts one per playing movie, so that FFmpeg
// and the libraries it binds at load never enter the launcher host. It opens no file itself.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder_protocol.h"

namespace {

namespace mp = movie_protocol;

constexpr int kMovieFd = 0;
constexpr int kOutFd = 1;
constexpr int kMaxPacketsPerFrame = 4096;  // a movie that gives no frame within this ends
constexpr int kMaxSide = 16384;
constexpr int kIoBufferSize = 64 * 1024;

bool WriteAll(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(kOutFd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Send(std::uint32_t type, const void* payload, std::uint32_t length) {
    const mp::MessageHeader h{type, length};
    return WriteAll(&h, sizeof h) && (length == 0 || WriteAll(payload, length));
}

// FFmpeg reads the movie through these, from the descriptor it was given: no protocol of
// FFmpeg's, and no name, is reachable.
int ReadMovie(void*, std::uint8_t* buf, int size) {
    for (;;) {
        const ssize_t n = read(kMovieFd, buf, static_cast<std::size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }
}

std::int64_t SeekMovie(void*, std::int64_t offset, int whence) {
    if (whence == AVSEEK_SIZE) {
        struct stat st{};
        return fstat(kMovieFd, &st) == 0 ? st.st_size : -1;
    }
    const off_t at = lseek(kMovieFd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

struct Decoder {
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    bool draining = false;
    bool probed = false;

    ~Decoder() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io != nullptr) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// FLV's reader for a movie that starts as FLV does, else null. Probing tries the reader of
// every format FFmpeg knows, which brings some 2 MB of their code into memory for nothing.
const AVInputFormat* FlvReader() {
    char magic[3] = {};
    if (pread(kMovieFd, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
        std::memcmp(magic, "FLV", sizeof magic) != 0) {
        return nullptr;
    }
    return av_find_input_format("flv");
}

// The movie read by `reader`, or by the one probing finds when it is null.
std::unique_ptr<Decoder> OpenWith(const AVInputFormat* reader, mp::Failure* why) {
    auto d = std::make_unique<Decoder>();
    d->probed = reader == nullptr;
    *why = mp::kCannotOpen;
    if (lseek(kMovieFd, 0, SEEK_SET) != 0) return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) return nullptr;
    d->io = avio_alloc_context(buffer, kIoBufferSize, 0, nullptr, &ReadMovie, nullptr, &SeekMovie);
    if (d->io == nullptr) {
        av_free(buffer);
        return nullptr;
    }
    d->format = avformat_alloc_context();
    if (d->format == nullptr) return nullptr;
    d->format->pb = d->io;
    d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&d->format, nullptr, reader, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(d->format, nullptr) < 0) {
        *why = mp::kNoStreamInformation;
        return nullptr;
    }
    const AVCodec* codec = nullptr;
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (d->stream < 0 || codec == nullptr) {
        *why = mp::kNoVideo;
        return nullptr;
    }
    d->codec = avcodec_alloc_context3(codec);
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (d->codec == nullptr || d->frame == nullptr || d->packet == nullptr ||
        avcodec_parameters_to_context(d->codec, d->format->streams[d->stream]->codecpar) < 0 ||
        avcodec_open2(d->codec, codec, nullptr) < 0) {
        *why = mp::kNoDecoder;
        return nullptr;
    }
    return d;
}

std::unique_ptr<Decoder> Open(mp::Failure* why) {
    if (const AVInputFormat* flv = FlvReader()) {
        if (auto d = OpenWith(flv, why)) return d;
    }
    // What FLV's reader cannot play is probed as any other file is.
    return OpenWith(nullptr, why);
}

std::int32_t FrameInterval(Decoder& d) {
    const AVRational rate = av_guess_frame_rate(d.format, d.format->streams[d.stream], nullptr);
    if (rate.num <= 0 || rate.den <= 0) return 100;
    const std::int64_t ms = 1000LL * rate.den / rate.num;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(ms, mp::kMinIntervalMs, mp::kMaxIntervalMs));
}

// Decodes the next frame into d.frame, from the start again after the end. False on a
// movie that gives none.
bool DecodeNext(Decoder& d) {
    bool rewound = false;
    for (int i = 0; i < kMaxPacketsPerFrame; ++i) {
        int err = avcodec_receive_frame(d.codec, d.frame);
        if (err == 0) return true;
        if (err == AVERROR_EOF) {
            if (rewound) return false;
            rewound = true;
            if (av_seek_frame(d.format, d.stream, 0, AVSEEK_FLAG_BACKWARD) < 0) return false;
            avcodec_flush_buffers(d.codec);
            d.draining = false;
            continue;
        }
        if (err != AVERROR(EAGAIN)) return false;
        if (d.draining) return false;
        err = av_read_frame(d.format, d.packet);
        if (err < 0) {
            d.draining = true;
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        if (d.packet->stream_index == d.stream) {
            err = avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
            if (err < 0 && err != AVERROR(EAGAIN)) return false;
        } else {
            av_packet_unref(d.packet);
        }
    }
    return false;
}

// The next frame scaled into `pixels`; false when the movie gives none.
bool NextPicture(Decoder& d, int width, int height, std::vector<std::uint8_t>* pixels) {
    const AVFrame* f = d.frame;
    if (!DecodeNext(d) || f->width <= 0 || f->height <= 0 || f->width > kMaxSide ||
        f->height > kMaxSide) {
        return false;
    }
    d.scaler = sws_getCachedContext(d.scaler, f->width, f->height,
                                    static_cast<AVPixelFormat>(f->format), width, height,
                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (d.scaler == nullptr) return false;
    std::uint8_t* dst[4] = {pixels->data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    return sws_scale(d.scaler, f->data, f->linesize, 0, f->height, dst, strides) == height;
}

bool ParseSide(const char* text, int* side) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 1 || v > kMaxSide) return false;
    *side = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The layer going away shows as a failed write, not a signal.
    signal(SIGPIPE, SIG_IGN);
    int width = 0, height = 0;
    if (argc != 3 || !ParseSide(argv[1], &width) || !ParseSide(argv[2], &height)) {
        std::fprintf(stderr, "usage: kdrm-movie-decoder <width> <height> <movie >frames\n");
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    mp::Failure why = mp::kCannotOpen;
    std::unique_ptr<Decoder> d = Open(&why);
    if (d == nullptr) {
        const std::uint32_t code = why;
        return Send(mp::kFailed, &code, sizeof code) ? 0 : 1;
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // The first picture before the answer, so that it is there at the layer's first tick.
    bool more = NextPicture(*d, width, height, &pixels);
    const char* reader = d->format->iformat->name;
    const std::size_t nameLength = std::min<std::size_t>(std::strlen(reader), mp::kMaxReaderName);
    std::vector<std::uint8_t> opened(sizeof(mp::OpenedInfo) + nameLength);
    const mp::OpenedInfo info{FrameInterval(*d), static_cast<std::uint8_t>(d->probed ? 1 : 0)};
    std::memcpy(opened.data(), &info, sizeof info);
    std::memcpy(opened.data() + sizeof info, reader, nameLength);
    if (!Send(mp::kOpened, opened.data(), static_cast<std::uint32_t>(opened.size()))) return 1;
    // Written as fast as the layer takes them: the pipe paces the decoding.
    while (more) {
        if (!Send(mp::kFrame, pixels.data(), static_cast<std::uint32_t>(pixels.size()))) return 0;
        more = NextPicture(*d, width, height, &pixels);
    }
    return Send(mp::kEnded, nullptr, 0) ? 0 : 1;
}
