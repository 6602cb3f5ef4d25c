// The movie layer: windowless players that decode a movie with FFmpeg and hand each frame,
// scaled to the player's rectangle, to a callback on the message loop of the thread that
// started the movie. UI thread only.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/flash_kit.h"
#include "movie/control.h"
#include "plat/codepage.h"
#include "plat/path.h"
#include "plat/text.h"
#include "plat/timer.h"
#include "plat/window.h"

#define MOVIE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t kMaxCalls = 10000;
constexpr int kMaxPacketsPerFrame = 4096;  // a movie that gives no frame within this stops

std::string Utf8(std::u16string_view s) {
    return plat::Utf16ToUtf8(s, plat::ConvertMode::kSubstitute).value_or("?");
}

struct Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    bool draining = false;
    bool probed = false;  // the reader was found by probing

    ~Decoder() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

struct Player {
    HFPC code = nullptr;
    plat::HWND host = 0;
    PFN_FlashFrame callback = nullptr;
    void* context = nullptr;
    std::int32_t width = 0, height = 0;
    plat::HBITMAP bitmap = nullptr;
    std::vector<std::uint8_t> pixels;
    std::u16string flvPath;
    std::u16string movie;
    std::unique_ptr<Decoder> decoder;
    plat::UINT_PTR timer = 0;
    std::int32_t intervalMs = 0;
    std::int64_t delivered = 0;

    ~Player() {
        if (timer != 0) plat::KillTimer(0, timer);
        if (bitmap != nullptr) plat::DeleteObject(bitmap);
    }
};

class Layer final : public IMovieControl {
public:
    std::vector<std::string> Calls() override { return calls_; }
    MoviePlayerState Player(std::uint32_t host) override {
        MoviePlayerState s;
        auto it = players_.find(host);
        if (it == players_.end()) return s;
        const auto& p = *it->second;
        s.exists = 1;
        s.width = p.width;
        s.height = p.height;
        s.playing = p.decoder != nullptr ? 1 : 0;
        s.framesDelivered = p.delivered;
        s.movie = p.movie;
        s.flvPath = p.flvPath;
        s.intervalMs = p.intervalMs;
        if (p.decoder != nullptr) {
            s.reader = p.decoder->format->iformat->name;
            s.probed = p.decoder->probed ? 1 : 0;
        }
        return s;
    }
    void ClearCalls() override { calls_.clear(); }

    void Record(std::string line) {
        if (calls_.size() >= kMaxCalls) calls_.erase(calls_.begin());
        calls_.push_back(std::move(line));
    }

    std::set<HFPC> codes;
    std::map<plat::HWND, std::unique_ptr<::Player>> players_;
    std::map<plat::UINT_PTR, plat::HWND> timers;
    std::vector<std::unique_ptr<int>> cells;  // the codes' own storage
    std::vector<std::string> calls_;
};

Layer& L() {
    static Layer layer;
    return layer;
}

::Player* FindPlayer(plat::HWND host) {
    auto it = L().players_.find(host);
    return it == L().players_.end() ? nullptr : it->second.get();
}

// This library's own bytes, to recognise an image of it.
std::vector<char> OwnImage() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnImage), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::ifstream in(info.dli_fname, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FLV's reader for a file that starts as FLV does, else null. Probing tries the reader of
// every format FFmpeg knows, which brings some 2 MB of their code into memory for nothing.
const AVInputFormat* FlvReaderFor(const std::string& host) {
    char magic[3] = {};
    std::ifstream in(host, std::ios::binary);
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, "FLV", sizeof magic) != 0) {
        return nullptr;
    }
    return av_find_input_format("flv");
}

int OpenInput(const std::string& host, const AVInputFormat* reader, AVFormatContext** format) {
    // Only a local file: no protocol of FFmpeg's is reachable through the name.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + host;
    const int err = avformat_open_input(format, url.c_str(), reader, &options);
    av_dict_free(&options);
    return err;
}

// The movie read by `reader`, or by the one probing finds when it is null.
std::unique_ptr<Decoder> OpenMovieWith(const std::string& host, const AVInputFormat* reader,
                                       std::string* why) {
    auto d = std::make_unique<Decoder>();
    d->probed = reader == nullptr;
    if (OpenInput(host, reader, &d->format) < 0) {
        *why = "cannot open";
        return nullptr;
    }
    if (avformat_find_stream_info(d->format, nullptr) < 0) {
        *why = "no stream information";
        return nullptr;
    }
    const AVCodec* codec = nullptr;
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (d->stream < 0 || codec == nullptr) {
        *why = "no video";
        return nullptr;
    }
    d->codec = avcodec_alloc_context3(codec);
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (d->codec == nullptr || d->frame == nullptr || d->packet == nullptr ||
        avcodec_parameters_to_context(d->codec, d->format->streams[d->stream]->codecpar) < 0 ||
        avcodec_open2(d->codec, codec, nullptr) < 0) {
        *why = "no decoder";
        return nullptr;
    }
    return d;
}

std::unique_ptr<Decoder> OpenMovie(const std::u16string& path, std::string* why) {
    std::string host;
    if (path.empty() || !plat::WindowsPathToHost(path, &host)) {
        *why = "bad path";
        return nullptr;
    }
    if (const AVInputFormat* flv = FlvReaderFor(host)) {
        if (auto d = OpenMovieWith(host, flv, why)) return d;
    }
    // What FLV's reader cannot play is probed as any other file is.
    return OpenMovieWith(host, nullptr, why);
}

std::int32_t FrameInterval(Decoder& d) {
    const AVRational rate =
        av_guess_frame_rate(d.format, d.format->streams[d.stream], nullptr);
    if (rate.num <= 0 || rate.den <= 0) return 100;
    const std::int64_t ms = 1000LL * rate.den / rate.num;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 10, 1000));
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

void StopMovie(::Player& p) {
    if (p.timer != 0) {
        plat::KillTimer(0, p.timer);
        L().timers.erase(p.timer);
        p.timer = 0;
    }
    p.decoder.reset();
}

void OnFrameTimer(plat::HWND, std::uint32_t, plat::UINT_PTR id, std::uint32_t) {
    auto it = L().timers.find(id);
    if (it == L().timers.end()) return;
    ::Player* p = FindPlayer(it->second);
    if (p == nullptr || p->decoder == nullptr) return;
    Decoder& d = *p->decoder;
    const AVFrame* f = d.frame;
    bool ok = DecodeNext(d) && f->width > 0 && f->height > 0 && f->width <= plat::kMaxBitmapSide &&
              f->height <= plat::kMaxBitmapSide;
    if (ok) {
        d.scaler = sws_getCachedContext(d.scaler, f->width, f->height,
                                        static_cast<AVPixelFormat>(f->format), p->width, p->height,
                                        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        ok = d.scaler != nullptr;
    }
    if (ok) {
        std::uint8_t* dst[4] = {p->pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {p->width * 4, 0, 0, 0};
        ok = sws_scale(d.scaler, f->data, f->linesize, 0, f->height, dst, strides) == p->height;
    }
    if (!ok) {
        L().Record("MovieEnded " + std::to_string(p->host) + " no frame");
        StopMovie(*p);
        return;
    }
    plat::SetBitmapBits(p->bitmap, static_cast<std::uint32_t>(p->pixels.size()), p->pixels.data());
    ++p->delivered;
    // Last: the callback may stop the movie or unload the code.
    if (p->callback != nullptr) p->callback(static_cast<std::int32_t>(p->host), p->bitmap, p->context);
}

}  // namespace

MOVIE_EXPORT HFPC FPC_LoadOCXCodeFromMemory(const void* image, std::uint32_t size) {
    L().Record("LoadOCXCodeFromMemory " + std::to_string(size));
    const std::vector<char> own = OwnImage();
    if (image == nullptr || size < 4 || std::memcmp(image, "\x7f" "ELF", 4) != 0 ||
        own.size() != size || std::memcmp(own.data(), image, size) != 0) {
        L().Record("LoadOCXCodeFromMemory refused");
        return nullptr;
    }
    auto cell = std::make_unique<int>(0);
    HFPC code = reinterpret_cast<HFPC>(cell.get());
    L().cells.push_back(std::move(cell));
    L().codes.insert(code);
    return code;
}

// Nothing is installed on this system.
MOVIE_EXPORT HFPC FPC_LoadRegisteredOCX() {
    L().Record("LoadRegisteredOCX");
    return nullptr;
}

MOVIE_EXPORT std::int32_t FPC_UnloadCode(HFPC code) {
    L().Record("UnloadCode");
    if (L().codes.erase(code) == 0) return 0;
    for (auto it = L().players_.begin(); it != L().players_.end();) {
        if (it->second->code == code) {
            StopMovie(*it->second);
            it = L().players_.erase(it);
        } else {
            ++it;
        }
    }
    return 1;
}

MOVIE_EXPORT std::int32_t FPC_CreateWindowlessPlayer(HFPC code, plat::HWND parent, std::int32_t,
                                                     std::uint32_t, plat::RECT rect,
                                                     PFN_FlashFrame callback, void* context,
                                                     plat::HWND* player) {
    const std::int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    L().Record("CreateWindowlessPlayer " + std::to_string(parent) + " " + std::to_string(width) +
               "x" + std::to_string(height));
    if (L().codes.count(code) == 0 || !plat::IsWindow(parent) || width < 1 || height < 1 ||
        width > plat::kMaxBitmapSide || height > plat::kMaxBitmapSide) {
        return 0;
    }
    auto p = std::make_unique<::Player>();
    p->code = code;
    p->host = parent;
    p->callback = callback;
    p->context = context;
    p->width = width;
    p->height = height;
    p->bitmap = plat::CreateBitmap(width, height, 1, 32, nullptr);
    if (p->bitmap == nullptr) return 0;
    p->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    if (auto* old = FindPlayer(parent)) StopMovie(*old);
    // Windowless: the parent's visibility stays its owner's business.
    L().players_[parent] = std::move(p);
    if (player != nullptr) *player = parent;
    return 1;
}

// "name=value" pairs joined by "&"; the value of FLVPath runs to the end of the text, since
// a path may hold "&". 0 on success.
MOVIE_EXPORT std::int32_t FPC_PutFlashVars(plat::HWND host, const char16_t* vars) {
    const std::u16string text = vars != nullptr ? vars : u"";
    L().Record("PutFlashVars " + std::to_string(host) + " " + Utf8(text));
    ::Player* p = FindPlayer(host);
    if (p == nullptr || vars == nullptr) return -1;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t eq = text.find(u'=', at);
        if (eq == std::u16string::npos) break;
        const std::u16string name = text.substr(at, eq - at);
        if (plat::EqualsI(name, u"FLVPath")) {
            p->flvPath = text.substr(eq + 1);
            break;
        }
        const std::size_t amp = text.find(u'&', eq);
        at = amp == std::u16string::npos ? text.size() : amp + 1;
    }
    return 0;
}

MOVIE_EXPORT std::int32_t FPCPutMovieFromResource(plat::HWND host, plat::HMODULE,
                                                  const char16_t* name, const char16_t* type) {
    const std::u16string n = name != nullptr ? name : u"", t = type != nullptr ? type : u"";
    ::Player* p = FindPlayer(host);
    std::string line = "PutMovieFromResource " + std::to_string(host) + " " + Utf8(n) + " " + Utf8(t);
    if (p == nullptr || !plat::EqualsI(t, u"SWF")) {
        L().Record(line + " 0");
        return 0;
    }
    if (plat::EqualsI(n, u"STOPFLV")) {
        StopMovie(*p);
        p->movie = u"STOPFLV";
        L().Record(line + " 1");
        return 1;
    }
    if (!plat::EqualsI(n, u"FLVPlayer")) {
        L().Record(line + " 0");
        return 0;
    }
    StopMovie(*p);
    std::string why;
    p->decoder = OpenMovie(p->flvPath, &why);
    if (p->decoder == nullptr) {
        L().Record(line + " 0 " + why);
        return 0;
    }
    p->movie = u"FLVPlayer";
    p->intervalMs = FrameInterval(*p->decoder);
    p->timer = plat::SetTimer(0, 0, static_cast<std::uint32_t>(p->intervalMs), &OnFrameTimer);
    if (p->timer == 0) {
        p->decoder.reset();
        L().Record(line + " 0 no timer");
        return 0;
    }
    L().timers[p->timer] = host;
    L().Record(line + " 1");
    return 1;
}

MOVIE_EXPORT IMovieControl* MovieControl() { return &L(); }

namespace {

// The FFmpeg libraries (and the hardware-codec libraries they pull in) keep what they set up
// at load until the process ends, and cannot be unloaded cleanly: the layer stays loaded
// once loaded, as the kit's control stays in a Windows process.
__attribute__((constructor)) void PinLayer() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&PinLayer), &info) != 0 && info.dli_fname != nullptr) {
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace
