// The movie layer, loaded from a client directory with LoadOCXCode, playing the sample movie
// into a frame callback as the main frame does.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/flash_kit.h"
#include "message_pump.h"
#include "movie/control.h"
#include "plat/cmdline.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/message.h"
#include "plat/window.h"
#include "proc_fds.h"
#include "temp_client_test.h"

namespace {

struct Frames {
    std::vector<plat::BITMAP> sizes;
    std::vector<std::vector<std::uint8_t>> pixels;
    std::int32_t host = 0;
    bool stopInside = false;
    FlashKit* kit = nullptr;
};

void OnFrame(std::int32_t host, plat::HBITMAP frame, void* context) {
    auto* f = static_cast<Frames*>(context);
    f->host = host;
    plat::BITMAP b{};
    plat::GetObject(frame, sizeof b, &b);
    f->sizes.push_back(b);
    plat::HDC dc = plat::CreateCompatibleDC(nullptr);
    plat::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(plat::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = b.bmWidth;
    info.bmiHeader.biHeight = -b.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(b.bmWidth * b.bmHeight * 4));
    plat::GetDIBits(dc, frame, 0, static_cast<std::uint32_t>(b.bmHeight), px.data(), &info,
                    plat::DIB_RGB_COLORS);
    plat::DeleteDC(dc);
    f->pixels.push_back(std::move(px));
    if (f->stopInside) {
        f->kit->PutMovieFromResource(static_cast<plat::HWND>(host), nullptr, u"STOPFLV", u"SWF");
    }
}

using kdrm_test::Pump;

// This process's children running the decoder, with their states ("R", "S", "Z", ...).
std::vector<std::pair<pid_t, std::string>> DecoderChildren() {
    std::vector<std::pair<pid_t, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const std::size_t close = stat.rfind(')'), open = stat.find('(');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && stat.substr(open + 1, close - open - 1).rfind("kdrm-movie-dec", 0) == 0) {
            found.emplace_back(static_cast<pid_t>(std::stoi(stat.substr(0, open))), state);
        }
    }
    return found;
}

std::string DebugText() {
    std::string text;
    for (const auto& m : plat::ReadDebugOutput()) {
        text += plat::Utf16ToUtf8(m, plat::ConvertMode::kSubstitute).value_or("?");
    }
    return text;
}

// Sets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

class MovieTest : public kdrm_test::TempClientTest {
protected:
    MovieTest() : TempClientTest(u'C', "kdrm_movie") {}
    void SetUp() override {
        TempClientTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::copy_file(KDRM_MOVIE_PATH, Root() + "/client/flash.ocx");
        std::filesystem::copy_file(KDRM_MOVIE_DECODER_PATH, Root() + "/client/kdrm-movie-decoder");
        std::filesystem::create_directories(Root() + "/client/ui/res");
        std::filesystem::copy_file(KDRM_SAMPLE_MOVIE, Root() + "/client/ui/res/flash.flv");
        window_ = plat::CreateWindowEx(0, u"static", u"main", 0, 0, 0, 400, 300, 0, 0, nullptr, nullptr);
        ASSERT_NE(window_, 0u);
    }
    void TearDown() override {
        if (code_ != nullptr || kit_.module != nullptr) UnloadOCXCode(&kit_, code_);
        if (window_ != 0) plat::DestroyWindow(window_);
        Pump();
        TempClientTest::TearDown();
    }
    IMovieControl* Control() {
        return reinterpret_cast<PFN_MovieControl>(plat::GetProcAddress(kit_.module, kMovieControlExport))();
    }
    // Moves the clock one frame on and runs the loop.
    void Tick(std::uint32_t ms) {
        clock_.Advance(ms);
        Pump();
    }

    // Loads the kit and makes a 32 × 24 player on the test's window, playing nothing yet.
    void StartPlayer(Frames* frames) {
        code_ = LoadOCXCode(&kit_);
        ASSERT_NE(code_, nullptr);
        ASSERT_EQ(kit_.CreateWindowlessPlayer(code_, window_, 1, 0, plat::RECT{0, 0, 32, 24},
                                              &OnFrame, frames, &host_),
                  1);
        ASSERT_EQ(kit_.PutFlashVars(host_, (u"FLVPath=" + Win("client\\ui\\res\\flash.flv")).c_str()), 0);
    }
    std::int32_t Play() { return kit_.PutMovieFromResource(host_, nullptr, u"FLVPlayer", u"SWF"); }
    // Ticks until the movie stops, at most `ticks` times; whether it stopped.
    bool TickUntilStopped(int ticks) {
        for (int i = 0; i < ticks && Control()->Player(host_).playing != 0; ++i) Tick(100);
        return Control()->Player(host_).playing == 0;
    }
    std::string Line(const std::string& tail) { return "PutMovieFromResource " + std::to_string(host_) + " FLVPlayer SWF " + tail; }
    std::string Ended() { return "MovieEnded " + std::to_string(host_) + " no frame"; }

    plat::VirtualClock clock_;
    plat::ScopedClock useClock_{&clock_};
    plat::HWND host_ = 0;
    FlashKit kit_;
    HFPC code_ = nullptr;
    plat::HWND window_ = 0;
};

TEST_F(MovieTest, PlaysTheMovieOfFlvPathInFramesOfThePlayersSize) {
    code_ = LoadOCXCode(&kit_);
    ASSERT_NE(code_, nullptr);
    ASSERT_NE(kit_.module, nullptr);
    Frames frames;
    plat::HWND host = 0;
    plat::ShowWindow(window_, plat::SW_HIDE);
    ASSERT_EQ(kit_.CreateWindowlessPlayer(code_, window_, 1, 0x80000, plat::RECT{0, 0, 200, 150},
                                          &OnFrame, &frames, &host),
              1);
    EXPECT_EQ(host, window_);
    EXPECT_FALSE(plat::IsWindowVisible(window_)) << "a windowless player leaves its parent hidden";

    const std::u16string path = Win("client\\ui\\res\\flash.flv");
    EXPECT_EQ(kit_.PutFlashVars(host, (u"FLVPath=" + path).c_str()), 0);
    EXPECT_EQ(kit_.PutMovieFromResource(host, nullptr, u"FLVPlayer", u"SWF"), 1);
    MoviePlayerState s = Control()->Player(host);
    EXPECT_EQ(s.flvPath, path);
    EXPECT_EQ(s.movie, u"FLVPlayer");
    EXPECT_EQ(s.width, 200);
    EXPECT_EQ(s.height, 150);
    EXPECT_EQ(s.intervalMs, 100) << "10 frames a second";
    EXPECT_TRUE(frames.sizes.empty()) << "frames come from the loop only";

    for (int i = 0; i < 35; ++i) Tick(100);  // past the end: the movie loops
    ASSERT_EQ(frames.sizes.size(), 35u);
    EXPECT_EQ(frames.host, static_cast<std::int32_t>(host));
    for (const auto& b : frames.sizes) {
        EXPECT_EQ(b.bmWidth, 200);
        EXPECT_EQ(b.bmHeight, 150);
    }
    EXPECT_NE(frames.pixels[0], frames.pixels[10]) << "the picture moves";
    std::size_t lit = 0;
    for (std::size_t i = 0; i < frames.pixels[0].size(); i += 4) lit += frames.pixels[0][i + 1] > 16;
    EXPECT_GT(lit, frames.pixels[0].size() / 8) << "a real picture, not black";
    EXPECT_EQ(Control()->Player(host).framesDelivered, 35);

    // Stopped, no more frames; played again, they come again.
    EXPECT_EQ(kit_.PutMovieFromResource(host, nullptr, u"STOPFLV", u"SWF"), 1);
    Tick(100);
    Tick(100);
    EXPECT_EQ(frames.sizes.size(), 35u);
    EXPECT_EQ(Control()->Player(host).playing, 0);
    EXPECT_EQ(kit_.PutMovieFromResource(host, nullptr, u"FLVPlayer", u"SWF"), 1);
    Tick(100);
    EXPECT_EQ(frames.sizes.size(), 36u);

    // A stop from inside the callback ends the frames there.
    frames.stopInside = true;
    frames.kit = &kit_;
    Tick(100);
    Tick(100);
    EXPECT_EQ(frames.sizes.size(), 37u);

    const auto calls = Control()->Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].rfind("LoadOCXCodeFromMemory ", 0), 0u);
    EXPECT_EQ(calls[1], "CreateWindowlessPlayer " + std::to_string(host) + " 200x150");
}

TEST_F(MovieTest, AnFlvFileGoesStraightToItsReaderAndAnyOtherMovieIsProbed) {
    // The same pictures in an AVI under an FLV name: it plays as before, found by probing.
    std::filesystem::copy_file(KDRM_OTHER_MOVIE, Root() + "/client/ui/res/other.flv");
    code_ = LoadOCXCode(&kit_);
    ASSERT_NE(code_, nullptr);
    Frames frames;
    plat::HWND host = 0;
    ASSERT_EQ(kit_.CreateWindowlessPlayer(code_, window_, 1, 0, plat::RECT{0, 0, 64, 48}, &OnFrame,
                                          &frames, &host),
              1);
    struct Case {
        const char* file;
        const char* reader;
        std::int32_t probed;
    };
    for (const Case& c : {Case{"client\\ui\\res\\flash.flv", "flv", 0},
                          Case{"client\\ui\\res\\other.flv", "avi", 1}}) {
        SCOPED_TRACE(c.file);
        const std::size_t before = frames.sizes.size();
        EXPECT_EQ(kit_.PutFlashVars(host, (u"FLVPath=" + Win(c.file)).c_str()), 0);
        ASSERT_EQ(kit_.PutMovieFromResource(host, nullptr, u"FLVPlayer", u"SWF"), 1);
        const MoviePlayerState s = Control()->Player(host);
        EXPECT_EQ(s.reader, c.reader);
        EXPECT_EQ(s.probed, c.probed);
        EXPECT_EQ(s.intervalMs, 100) << "10 frames a second";
        for (int i = 0; i < 3; ++i) Tick(100);
        ASSERT_EQ(frames.sizes.size(), before + 3);
        EXPECT_EQ(frames.sizes.back().bmWidth, 64);
        std::size_t lit = 0;
        for (std::size_t i = 0; i < frames.pixels.back().size(); i += 4) {
            lit += frames.pixels.back()[i + 1] > 16;
        }
        EXPECT_GT(lit, frames.pixels.back().size() / 8) << "a real picture, not black";
    }
}

TEST_F(MovieTest, RefusesWhatItCannotPlay) {
    code_ = LoadOCXCode(&kit_);
    ASSERT_NE(code_, nullptr);
    Frames frames;
    plat::HWND host = 0;
    EXPECT_EQ(kit_.CreateWindowlessPlayer(code_, 0x7777, 1, 0, plat::RECT{0, 0, 10, 10}, &OnFrame,
                                          &frames, &host),
              0)
        << "no such window";
    EXPECT_EQ(kit_.CreateWindowlessPlayer(code_, window_, 1, 0, plat::RECT{0, 0, 0, 10}, &OnFrame,
                                          &frames, &host),
              0)
        << "an empty rectangle";
    EXPECT_NE(kit_.PutFlashVars(window_, u"FLVPath=x"), 0) << "no player yet";
    ASSERT_EQ(kit_.CreateWindowlessPlayer(code_, window_, 1, 0, plat::RECT{0, 0, 32, 24}, &OnFrame,
                                          &frames, &host),
              1);

    // Not a movie (a header FLV's reader takes, then nothing: probed as any other file, which
    // finds no reader either), a missing file, another protocol: nothing plays.
    std::ofstream(Root() + "/client/bad.flv") << "FLV\x01 this is not a movie";
    struct Refused {
        std::u16string path;
        const char* why;
    };
    for (const Refused& r : {Refused{Win("client\\bad.flv"), "cannot open"},
                             Refused{Win("client\\missing.flv"), "cannot open"},
                             Refused{u"http://127.0.0.1:1/x.flv", "bad path"}}) {
        EXPECT_EQ(kit_.PutFlashVars(host, (u"FLVPath=" + r.path).c_str()), 0);
        EXPECT_EQ(kit_.PutMovieFromResource(host, nullptr, u"FLVPlayer", u"SWF"), 0);
        EXPECT_EQ(Control()->Calls().back(), "PutMovieFromResource " + std::to_string(host) +
                                                 " FLVPlayer SWF 0 " + r.why);
    }
    EXPECT_EQ(kit_.PutMovieFromResource(host, nullptr, u"FLVPlayer", u"PNG"), 0);
    EXPECT_EQ(kit_.PutMovieFromResource(host, nullptr, u"Other", u"SWF"), 0);
    Tick(100);
    EXPECT_TRUE(frames.sizes.empty());
}

TEST_F(MovieTest, WithoutTheKitOrWithAForeignImageNothingLoads) {
    std::filesystem::remove(Root() + "/client/flash.ocx");
    EXPECT_EQ(LoadOCXCode(&kit_), nullptr);
    EXPECT_EQ(kit_.module, nullptr);
    // A file of that name that is not the kit.
    std::ofstream(Root() + "/client/flash.ocx") << "MZ not a module";
    EXPECT_EQ(LoadOCXCode(&kit_), nullptr);
    EXPECT_EQ(kit_.module, nullptr);
}

// FFmpeg decodes in a program of its own: after a movie played, none of its libraries is in
// this process, and a stopped movie leaves no process behind, not even a zombie.
TEST_F(MovieTest, TheMovieIsDecodedInAProgramOfItsOwn) {
    Frames frames;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(&frames));
    ASSERT_EQ(Play(), 1);
    for (int i = 0; i < 3; ++i) Tick(100);
    ASSERT_EQ(frames.sizes.size(), 3u);
    ASSERT_EQ(DecoderChildren().size(), 1u) << "one decoder for the playing movie";

    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        for (const char* lib : {"libavcodec", "libavformat", "libavutil", "libswscale", "libswresample"}) {
            EXPECT_EQ(line.find(lib), std::string::npos) << line;
        }
    }

    // Another movie replaces the decoder; stopping ends it.
    ASSERT_EQ(Play(), 1);
    EXPECT_EQ(DecoderChildren().size(), 1u);
    EXPECT_EQ(kit_.PutMovieFromResource(host_, nullptr, u"STOPFLV", u"SWF"), 1);
    EXPECT_TRUE(DecoderChildren().empty());
    ASSERT_EQ(Play(), 1);
    UnloadOCXCode(&kit_, code_);
    code_ = nullptr;
    EXPECT_TRUE(DecoderChildren().empty()) << "the player's going ends its decoder";
}

// Without the decoder nothing plays, as with a movie that cannot be opened, and the host
// goes on: with the decoder back, the movie plays.
TEST_F(MovieTest, WithoutTheDecoderTheMovieDoesNotPlay) {
    std::filesystem::remove(Root() + "/client/kdrm-movie-decoder");
    Frames frames;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(&frames));
    EXPECT_EQ(Play(), 0);
    EXPECT_EQ(Control()->Calls().back(), Line("0 cannot start decoder"));
    EXPECT_NE(DebugText().find("Movie[Error]: cannot start the movie decoder"), std::string::npos);
    EXPECT_EQ(Control()->Player(host_).playing, 0);
    Tick(100);
    EXPECT_TRUE(frames.sizes.empty());

    std::filesystem::copy_file(KDRM_MOVIE_DECODER_PATH, Root() + "/client/kdrm-movie-decoder");
    EXPECT_EQ(Play(), 1);
    Tick(100);
    EXPECT_EQ(frames.sizes.size(), 1u);
}

// A decoder that dies in the middle of the movie ends the movie as a broken movie ends.
TEST_F(MovieTest, ADecoderKilledInTheMiddleEndsTheMovie) {
    Frames frames;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(&frames));
    ASSERT_EQ(Play(), 1);
    Tick(100);
    Tick(100);
    const auto children = DecoderChildren();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(kill(children[0].first, SIGKILL), 0);
    // What it wrote before it died may still come.
    ASSERT_TRUE(TickUntilStopped(10));
    EXPECT_EQ(Control()->Calls().back(), Ended());
    EXPECT_NE(DebugText().find("movie decoder: ended in the middle of the movie (signal 9)"),
              std::string::npos);
    EXPECT_TRUE(DecoderChildren().empty()) << "reaped";
    const std::size_t shown = frames.sizes.size();
    Tick(100);
    EXPECT_EQ(frames.sizes.size(), shown);

    ASSERT_EQ(Play(), 1);
    Tick(100);
    EXPECT_EQ(frames.sizes.size(), shown + 1);
}

// Whatever a decoder sends is checked: a wrong answer fails the start, a wrong frame ends
// the movie, each with a log line; no frame of a wrong size is shown.
TEST_F(MovieTest, WhatTheDecoderSendsIsChecked) {
    Frames frames;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(&frames));
    ScopedEnv decoder("KDRM_MOVIE_DECODER", KDRM_DECODER_STANDIN);
    struct Case {
        const char* mode;
        const char* start;     // the start's call-log tail
        std::size_t frames;    // shown before the movie ends
        const char* log;
    };
    for (const Case& c : {
             Case{"exit", "0 decoder failed", 0, "ended before its answer (exit code 3)"},
             Case{"wrong-type", "0 decoder failed", 0, "refused: answer of type 99 and length 8"},
             Case{"long-reader", "0 decoder failed", 0, "refused: answer of type 1 and length 70"},
             Case{"odd-reader", "0 decoder failed", 0, "a reader name of 8 bytes"},
             Case{"bad-interval", "0 decoder failed", 0, "refused: answer with interval 0"},
             Case{"unknown-failure", "0 decoder failed", 0, "refused: unknown failure 77"},
             Case{"no-video", "0 no video", 0, nullptr},
             Case{"oversized-frame", "1", 0, "refused: message of type 3 and length 3076 where a frame of 3072"},
             Case{"huge-frame", "1", 0, "refused: message of type 3 and length 4294967295"},
             Case{"short-frame", "1", 0, "refused: message of type 3 and length 3068"},
             Case{"garbage-after-a-frame", "1", 1, "refused: message of type 4294967295"},
             Case{"cut-frame", "1", 1, "ended in the middle of the movie (exit code 0)"},
         }) {
        SCOPED_TRACE(c.mode);
        ScopedEnv mode("MOVIE_STANDIN_MODE", c.mode);
        plat::TakeDebugOutput();
        frames.sizes.clear();
        const bool started = c.start[0] == '1';
        EXPECT_EQ(Play(), started ? 1 : 0);
        EXPECT_EQ(Control()->Calls().back(), Line(c.start));
        if (started) {
            EXPECT_TRUE(TickUntilStopped(10));
            EXPECT_EQ(Control()->Calls().back(), Ended());
        }
        EXPECT_EQ(frames.sizes.size(), c.frames);
        for (const auto& b : frames.sizes) EXPECT_EQ(b.bmWidth * b.bmHeight, 32 * 24);
        if (c.log != nullptr) EXPECT_NE(DebugText().find(c.log), std::string::npos) << DebugText();
        EXPECT_EQ(Control()->Player(host_).playing, 0);
    }
}

// The decoder parses untrusted media: it holds the movie as its input, its answer pipe as its
// output and standard error, and nothing this process's libraries left open.
TEST_F(MovieTest, TheDecoderHoldsOnlyTheMovieAndItsPipe) {
    const std::string marker = Root() + "/opened-by-a-library.dat";
    const int leaky = ::open(marker.c_str(), O_RDWR | O_CREAT, 0600);  // no close-on-exec
    ASSERT_GE(leaky, 0);
    Frames frames;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(&frames));
    ASSERT_EQ(Play(), 1);
    ::close(leaky);
    const auto children = DecoderChildren();
    ASSERT_EQ(children.size(), 1u);
    const auto open = kdrm_test::OpenDescriptors(children[0].first);
    ASSERT_EQ(open.count(0), 1u);
    EXPECT_NE(open.at(0).find("flash.flv"), std::string::npos) << open.at(0);
    ASSERT_EQ(open.count(1), 1u);
    EXPECT_EQ(open.at(1).rfind("pipe:", 0), 0u) << open.at(1);
    for (const auto& [fd, target] : open) EXPECT_LE(fd, 2) << fd << " -> " << target;
}

// The host's own command line, which can carry its sign-in secrets, stays out of the
// decoder's environment; the rest of the environment goes along.
TEST_F(MovieTest, TheDecoderDoesNotGetTheHostsCommandLine) {
    Frames frames;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(&frames));
    ScopedEnv decoder("KDRM_MOVIE_DECODER", KDRM_DECODER_STANDIN);
    ScopedEnv mode("MOVIE_STANDIN_MODE", "env");
    ScopedEnv secret(plat::kCommandLineVariable, "kdrm-launcher -q 10001 -k 00112233445566778899aabbccddeeff");
    EXPECT_EQ(Play(), 0);
    EXPECT_EQ(Control()->Calls().back(), Line("0 no video"));
}

}  // namespace
