// A system without the X libraries (or with one that lacks a function the screen calls): the
// screen is unavailable as without a display, says once on the debug output what is missing and
// why, and windows stay headless. Each case runs in its own process: the libraries are loaded
// once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "x_display.h"

namespace screen_test {
namespace {

struct Missing {
    const char* name;         // what the screen would load
    const char* replacement;  // a name no system has
    std::u16string says;      // the start of the line that says so
    std::u16string reason;    // a part of the dynamic loader's reason
};

std::string Text(const std::u16string& line) {
    return plat::Utf16ToUtf8(line, plat::ConvertMode::kSubstitute).value_or("?");
}

class NoXLibraries : public ::testing::TestWithParam<Missing> {};

TEST_P(NoXLibraries, TheScreenIsUnavailableAndSaysWhy) {
    // A display that works: only the libraries keep the windows off it.
    static Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("KDRM_SCREEN");
    plat::SetScreenLoadNameForTest(GetParam().name, GetParam().replacement);
    plat::ClearDebugOutput();

    EXPECT_FALSE(plat::ScreenAvailable());
    const plat::HWND w = plat::CreateWindowEx(0, u"static", u"no x", 0, 10, 10, 100, 50, 0,
                                              nullptr, nullptr, nullptr);
    ASSERT_NE(w, 0u);
    plat::ShowWindow(w, plat::SW_SHOW);
    EXPECT_FALSE(plat::ShowOnScreen(w, 0));
    EXPECT_FALSE(plat::IsOnScreen(w));
    EXPECT_EQ(plat::ScreenWindowId(w), 0u);
    EXPECT_TRUE(plat::IsWindowVisible(w));  // the window itself works on, headless
    EXPECT_FALSE(plat::ScreenAvailable());

    const std::vector<std::u16string> lines = plat::TakeDebugOutput();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(u"screen: " + GetParam().says, 0), 0u) << Text(lines[0]);
    EXPECT_NE(lines[0].find(GetParam().reason), std::u16string::npos) << Text(lines[0]);
    EXPECT_NE(lines[0].find(u"; windows stay headless\n"), std::u16string::npos);
    plat::DestroyWindow(w);
}

INSTANTIATE_TEST_SUITE_P(
    Missing, NoXLibraries,
    ::testing::Values(
        Missing{"libxkbcommon-x11.so.0", "libkdrm-test-absent-x11.so.0",
                u"cannot load the X library libkdrm-test-absent-x11.so.0 (",
                u"cannot open shared object file"},
        Missing{"xcb_flush", "xcb_kdrm_test_absent",
                u"the X library libxcb.so.1 has no xcb_kdrm_test_absent (",
                u"undefined symbol"}));

}  // namespace
}  // namespace screen_test
