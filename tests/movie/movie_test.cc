// The movie layer, loaded from a client directory with LoadOCXCode, playing the sample movie
// into a frame callback as the main frame does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/flash_kit.h"
#include "message_pump.h"
#include "movie/control.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/window.h"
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

class MovieTest : public kdrm_test::TempClientTest {
protected:
    MovieTest() : TempClientTest(u'C', "kdrm_movie") {}
    void SetUp() override {
        TempClientTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::copy_file(KDRM_MOVIE_PATH, Root() + "/client/flash.ocx");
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

    plat::VirtualClock clock_;
    plat::ScopedClock useClock_{&clock_};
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

}  // namespace
