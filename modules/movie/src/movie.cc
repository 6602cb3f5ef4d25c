// The movie layer: windowless players that hand each frame of a movie, scaled to the
// player's rectangle, to a callback on the message loop of the thread that started the movie.
// FFmpeg runs in a decoder program of its own ("kdrm-movie-decoder" beside this module), one
// per playing movie, so that it and the libraries it binds never load into the host. UI
// thread only.

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/flash_kit.h"
#include "decoder_process.h"
#include "movie/control.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/path.h"
#include "plat/text.h"
#include "plat/timer.h"
#include "plat/window.h"

#define MOVIE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t kMaxCalls = 10000;
constexpr char kDecoderProgram[] = "kdrm-movie-decoder";

std::string Utf8(std::u16string_view s) {
    return plat::Utf16ToUtf8(s, plat::ConvertMode::kSubstitute).value_or("?");
}

struct Player {
    HFPC code = nullptr;
    plat::HWND host = 0;
    PFN_FlashFrame callback = nullptr;
    void* context = nullptr;
    std::int32_t width = 0, height = 0;
    plat::HBITMAP bitmap = nullptr;
    std::u16string flvPath;
    std::u16string movie;
    std::unique_ptr<movie::DecoderProcess> decoder;
    plat::UINT_PTR timer = 0;
    std::int32_t intervalMs = 0;
    std::int64_t delivered = 0;
    // The last tick, on the timers' clock and in real time (see OnFrameTimer).
    std::uint64_t tickAt = 0, tickAtReal = 0;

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
            s.reader = p.decoder->reader();
            s.probed = p.decoder->probed() ? 1 : 0;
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

// The path this library was loaded from; empty when the loader cannot say.
std::string OwnPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnPath), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

// This library's own bytes, to recognise an image of it.
std::vector<char> OwnImage() {
    const std::string self = OwnPath();
    if (self.empty()) return {};
    std::ifstream in(self, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The decoder program beside this module; tests may name another in KDRM_MOVIE_DECODER.
std::string DecoderProgram() {
    if (const char* test = std::getenv("KDRM_MOVIE_DECODER"); test != nullptr && *test != '\0') {
        return test;
    }
    const std::string self = OwnPath();
    if (self.empty()) return {};
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + kDecoderProgram;
}

std::unique_ptr<movie::DecoderProcess> OpenMovie(const ::Player& p, std::string* why) {
    std::string host;
    if (p.flvPath.empty() || !plat::WindowsPathToHost(p.flvPath, &host)) {
        *why = "bad path";
        return nullptr;
    }
    return movie::DecoderProcess::Start(DecoderProgram(), host, p.width, p.height, why);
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
    // The decoder runs in real time whatever clock the timer follows: a frame is late only
    // when the time the clock gave it has passed in real time too. On the real clock that
    // time has always passed by the tick, so the read never waits.
    const std::uint64_t now = plat::GetTickCount64(), nowReal = plat::RealClock()->MonotonicMillis();
    const std::int64_t owed = static_cast<std::int64_t>(now - p->tickAt) -
                              static_cast<std::int64_t>(nowReal - p->tickAtReal);
    p->tickAt = now;
    p->tickAtReal = nowReal;
    const auto wait = static_cast<std::int32_t>(std::clamp<std::int64_t>(owed, 0, p->intervalMs));
    switch (p->decoder->ReadFrame(wait)) {
        case movie::DecoderProcess::Next::kNotYet:
            return;  // shown at a later tick
        case movie::DecoderProcess::Next::kEnded:
            L().Record("MovieEnded " + std::to_string(p->host) + " no frame");
            StopMovie(*p);
            return;
        case movie::DecoderProcess::Next::kFrame:
            break;
    }
    const std::vector<std::uint8_t>& frame = p->decoder->Frame();
    plat::SetBitmapBits(p->bitmap, static_cast<std::uint32_t>(frame.size()), frame.data());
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
    p->decoder = OpenMovie(*p, &why);
    if (p->decoder == nullptr) {
        L().Record(line + " 0 " + why);
        return 0;
    }
    p->movie = u"FLVPlayer";
    p->intervalMs = p->decoder->intervalMs();
    p->tickAt = plat::GetTickCount64();
    p->tickAtReal = plat::RealClock()->MonotonicMillis();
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

// The layer stays loaded once loaded, as the kit's control stays in a Windows process: what
// its control reports outlives an unload of the kit.
__attribute__((constructor)) void PinLayer() {
    const std::string self = OwnPath();
    if (!self.empty()) dlopen(self.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace
