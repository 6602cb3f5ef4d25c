// The server choice played as a player on a private Xvfb (no window manager): kdrm-launcher on
// a copy of the sample client, signed in from the command line so that it opens on the server
// window (选择服务器); keys through XTEST (press and release apart), with the pointer parked
// in a corner away from every window. Escape there goes back to the login panel and the
// launcher runs on; the window's close (what a window manager sends for its ×) still ends the
// launcher as the main window's close does.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_run.h"
#include "temp_client.h"
#include "x_display.h"

namespace {

using screen_test::XClient;
using screen_test::Xdotool;
using screen_test::XGeometry;
using screen_test::Xvfb;

constexpr char kServerTitle[] = "选择服务器";
// The main window's title ends so (its caption names the project first).
constexpr char kMainTitleEnd[] = "登录器";

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Inside(const XGeometry& g, int x, int y) {
    return x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height;
}

class ServerChoiceOnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = &screen_test::ProgramXvfb(); }

    void SetUp() override {
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(m_work.ok());
        m_client = m_work.Host("client");
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, m_client));
        std::filesystem::remove_all(m_client + "/log");
        std::filesystem::remove(m_client + "/plugins/plugins.record");
        m_x = std::make_unique<XClient>(server_->display());
        ASSERT_TRUE(m_x->ok());
        m_conn = xcb_connect(server_->display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_conn), 0);
    }

    void TearDown() override {
        if (m_launcher.joinable()) m_launcher.join();
        if (HasFailure()) std::cout << m_run.output;
        if (m_conn != nullptr) xcb_disconnect(m_conn);
    }

    // The launcher with a sign-in on its command line: the flow opens on the server choice.
    void StartLauncher() {
        const std::vector<std::string> argv{KDRM_LAUNCHER_PATH,
                                            m_client,
                                            "-q",
                                            "10001",
                                            "-k",
                                            "00112233445566778899aabbccddeeff",
                                            "-s",
                                            "0a0b0c0d0e0f",
                                            "-t",
                                            std::to_string(std::time(nullptr)),
                                            "-v",
                                            "1.0.0"};
        m_launcher = std::thread([this, argv] {
            m_run = kdrm_test::RunProgram(argv, m_work.Host("out.txt"), 90000);
            m_ended = true;
        });
    }

    // The viewable top-level windows.
    std::vector<std::uint32_t> VisibleWindows() {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        std::vector<std::uint32_t> shown;
        auto* tree = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, root), nullptr);
        if (tree == nullptr) return shown;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int c = 0; c < xcb_query_tree_children_length(tree); ++c) {
            if (m_x->Viewable(children[c])) shown.push_back(children[c]);
        }
        std::free(tree);
        return shown;
    }

    // The viewable top-level window whose title `matches`, waiting up to 60 s while the
    // launcher runs; 0 when none.
    template <class F>
    std::uint32_t WaitForWindow(F matches) {
        for (int i = 0; i < 600 && !m_ended; ++i) {
            for (const std::uint32_t xid : VisibleWindows()) {
                if (matches(m_x->Title(xid))) return xid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }

    // A corner of the screen outside every window (the tray icon's included), for the pointer
    // while keys are given.
    void ParkingSpot(int* x, int* y) {
        const std::vector<std::uint32_t> shown = VisibleWindows();
        for (const auto& [cx, cy] :
             {std::pair{2, 2}, std::pair{1597, 2}, std::pair{2, 1197}, std::pair{1597, 1197}}) {
            bool free = true;
            for (const std::uint32_t xid : shown)
                free = free && !Inside(m_x->Geometry(xid), cx, cy);
            if (free) {
                *x = cx;
                *y = cy;
                return;
            }
        }
        ADD_FAILURE() << "no corner of the screen is free of windows";
    }

    // Runs xdotool with these words (XTEST input, no window target) to its end.
    static int Play(const std::vector<std::string>& words) {
        Xdotool player(words);
        int status = -1;
        for (int i = 0; i < 300 && !player.Done(&status); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return status;
    }

    // Waits up to 60 s for `done`; whether it held.
    template <class F>
    bool WaitFor(F done) {
        for (int i = 0; i < 600; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }

    // The states the sample plug-in saw shown, in order ("3,2").
    std::string Shown() {
        std::istringstream lines(Read(m_client + "/plugins/plugins.record"));
        std::string line, shown;
        while (std::getline(lines, line)) {
            const auto at = line.find(" show ");
            if (at == std::string::npos) continue;
            shown +=
                (shown.empty() ? "" : ",") + line.substr(at + 6, line.find(' ', at + 6) - at - 6);
        }
        return shown;
    }

    std::string Output() { return Read(m_work.Host("out.txt")); }

    static inline Xvfb* server_ = nullptr;
    kdrm_test::TempFolder m_work{"kdrm-server-choice-screen"};
    std::string m_client;
    std::unique_ptr<XClient> m_x;
    xcb_connection_t* m_conn = nullptr;
    std::thread m_launcher;
    std::atomic<bool> m_ended{false};
    kdrm_test::ProgramRun m_run;
};

TEST_F(ServerChoiceOnScreen, EscapeGoesBackAndTheLauncherRunsOn) {
    StartLauncher();
    const std::uint32_t servers =
        WaitForWindow([](const std::string& t) { return t == kServerTitle; });
    ASSERT_NE(servers, 0u) << "the server window never showed";
    const std::uint32_t main =
        WaitForWindow([](const std::string& t) { return EndsWith(t, kMainTitleEnd); });
    ASSERT_NE(main, 0u) << "the main window is not shown";
    int x = 0, y = 0;
    ASSERT_NO_FATAL_FAILURE(ParkingSpot(&x, &y));
    EXPECT_EQ(Play({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.5", "keydown",
                    "Escape", "sleep", "0.3", "keyup", "Escape"}),
              0);
    // Back to the login step: its panel is shown in the main window, which stays.
    EXPECT_TRUE(WaitFor([&] { return Shown() == "3,2" || m_ended; }));
    EXPECT_EQ(Shown(), "3,2");
    ASSERT_FALSE(m_ended) << "Escape ended the launcher";
    EXPECT_TRUE(WaitFor([&] { return !m_x->Viewable(servers); })) << "the server window stays";
    EXPECT_TRUE(m_x->Viewable(main));
    EXPECT_EQ(Output().find("report: id 9 "), std::string::npos) << "a close was reported";

    // The player then closes the main window: the login step's close ends the launcher.
    m_x->SendDelete(main);
    EXPECT_TRUE(WaitFor([&] { return m_ended.load(); })) << "the launcher did not end";
    m_launcher.join();
    EXPECT_EQ(m_run.exitCode, 2);
    EXPECT_NE(m_run.output.find("report: id 9 channel 0 value 3\n"), std::string::npos);
}

TEST_F(ServerChoiceOnScreen, TheWindowsCloseStillEndsTheLauncher) {
    StartLauncher();
    const std::uint32_t servers =
        WaitForWindow([](const std::string& t) { return t == kServerTitle; });
    ASSERT_NE(servers, 0u) << "the server window never showed";
    m_x->SendDelete(servers);
    EXPECT_TRUE(WaitFor([&] { return m_ended.load(); })) << "the launcher did not end";
    m_launcher.join();
    EXPECT_EQ(m_run.exitCode, 2);
    EXPECT_NE(m_run.output.find("report: id 9 channel 0 value 5\n"), std::string::npos);
    EXPECT_EQ(Shown(), "3");
}

}  // namespace
