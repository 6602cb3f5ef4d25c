// The layout engine's windows on a private Xvfb: the fixture starts one server per test
// program, points DISPLAY at it, and reads the windows through an X client of its own. A
// failing test saves the screenshot beside the engine's picture.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "layout_fixture.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "screen_pump.h"
#include "x_display.h"

namespace screen_test {

class ScreenTest : public layout_test::LayoutTest {
protected:
    static void SetUpTestSuite() { server_ = &ProgramXvfb(); }

    void SetUp() override {
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        LayoutTest::SetUp();
        if (HasFatalFailure()) return;
        // Runs are driven by xdotool in real time: the idle limit only bounds a hang.
        driver_->SetIdleLimit(20000);
        x_ = std::make_unique<XClient>(server_->display());
        ASSERT_TRUE(x_->ok());
    }

    void TearDown() override {
        x_.reset();
        LayoutTest::TearDown();
    }

    template <class F>
    bool PumpUntil(F done, int ms = 10000) {
        return screen_test::PumpUntil(std::move(done), ms);
    }

    // The X window of a layout window's root (0 when it is not on the screen).
    static std::uint32_t XidOf(IUIWindow* w) {
        return plat::ScreenWindowId(w->GetRootControlPtr()->GetWindowHandle());
    }

    // Shows the root and waits until its X window can be seen.
    std::uint32_t ShowAndWait(IUIWindow* w) {
        w->GetRootControlPtr()->Show(1);
        const std::uint32_t xid = XidOf(w);
        EXPECT_NE(xid, 0u) << "not on the screen";
        EXPECT_TRUE(PumpUntil([&] { return xid && x_->Viewable(xid); })) << "never mapped";
        return xid;
    }

    // Whether the screen shows exactly the engine's picture of the window, waiting for the
    // paint that follows a change; saves both beside the log when it never does.
    bool LooksLikeItsPicture(IUIWindow* w, const std::string& tag) {
        const std::string base = std::string(KDRM_TEST_BINARY_DIR) + "/screen-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 "-" + tag;
        const std::string picture = Host("picture-" + tag + ".png");
        std::vector<std::uint32_t> want, got;
        int width = 0, height = 0;
        const std::uint32_t xid = XidOf(w);
        const bool same = PumpUntil([&] {
            if (!driver_->SavePicture(w, picture)) return false;
            want = ReadPng(picture, &width, &height);
            got = x_->Screenshot(xid, width, height);
            return !want.empty() && got == want;
        });
        if (!same) {
            std::filesystem::copy_file(picture, base + "-picture.png",
                                       std::filesystem::copy_options::overwrite_existing);
            if (!got.empty()) WritePng(base + "-screen.png", got, width, height);
        }
        return same;
    }

    static Xvfb* server_;
    std::unique_ptr<XClient> x_;
};

inline Xvfb* ScreenTest::server_ = nullptr;

}  // namespace screen_test
