// The layout engine's tray icon (23), hidden message window (33) and image-property builder
// (336), made through the factory as the main frame makes them.

#include <atomic>
#include <chrono>
#include <thread>

#include "counting_tray_sink.h"
#include "main_frame_fixture.h"
#include "plat/process.h"
#include "plat/wait.h"

namespace main_frame_test {
namespace {

using ComponentsTest = MainFrameTest;

using kdrm_test::CountingTraySink;

// The sink is advised before Create, so it hears the icon from its first moment. The driver
// refuses input to an icon that is not both created and shown, and ClearFailures follows each
// input expected to be refused.
TEST_F(ComponentsTest, TrayIconStateAndInput) {
    TVabelPtr<ITrayIcon> tray(nullptr, CID_TRAY_ICON);
    ASSERT_NE(tray.Get(), nullptr);
    CountingTraySink sink;
    EventSourceOf(tray.Get())->Advise(&sink, 0);
    // Nothing works before Create, and nothing can be clicked.
    EXPECT_EQ(tray->Show(), 0);
    EXPECT_EQ(tray->SetIcon(u"tip", nullptr), 0);
    EXPECT_FALSE(driver_->Tray(0, TrayInput::kClick));
    driver_->ClearFailures();

    ASSERT_EQ(tray->Create(), 1);
    EXPECT_EQ(tray->SetIcon(u"tip", reinterpret_cast<plat::HICON>(0x40)), 1);
    EXPECT_FALSE(driver_->Tray(0, TrayInput::kClick));  // created but not shown yet
    driver_->ClearFailures();
    EXPECT_EQ(tray->Show(), 1);
    EXPECT_TRUE(driver_->Tray(0, TrayInput::kClick));
    EXPECT_TRUE(driver_->Tray(0, TrayInput::kRightClick));
    EXPECT_TRUE(driver_->Tray(0, TrayInput::kDoubleClick));
    // Three inputs, and doubles is 1 of the 3: the double click is counted once, not also as
    // clicks.
    EXPECT_EQ(sink.clicks + sink.right + sink.doubles, 3);
    EXPECT_EQ(sink.doubles, 1);

    TrayState s = driver_->TrayIcons().at(0);
    EXPECT_EQ(s.tip, u"tip");
    EXPECT_EQ(s.listeners, 1);
    // Remove succeeds once; a second call finds no icon and returns 0. The driver keeps the entry
    // at index 0, now with created false.
    EXPECT_EQ(tray->Remove(), 1);
    EXPECT_EQ(tray->Remove(), 0);
    s = driver_->TrayIcons().at(0);
    EXPECT_FALSE(s.created);
    EXPECT_FALSE(driver_->Tray(0, TrayInput::kClick));
    driver_->ClearFailures();
    EventSourceOf(tray.Get())->Unadvise(&sink);
    // Unadvise drops the driver's listener count from 1 to 0.
    EXPECT_EQ(driver_->TrayIcons().at(0).listeners, 0);
    // FailTrayCreate(1) fails just the next Create, so the retry after it returns 1.
    driver_->FailTrayCreate(1);
    EXPECT_EQ(tray->Create(), 0);
    EXPECT_EQ(tray->Create(), 1);
}

// Keeps only the messages the tests post, so the window's own traffic never changes the counts
// checked below.
struct RecordingMessageSink : IWindowMessageSink {
    std::int32_t GetVersion() override { return 1; }
    std::int32_t OnWindowMessage(plat::HWND window, std::uint32_t message, plat::WPARAM wparam,
                                 plat::LPARAM lparam, std::int32_t) override {
        // What the tests post: commands and application messages.
        if (message == 0x0111 || message >= plat::WM_USER) {
            seen.push_back({window, message, wparam, lparam});
        }
        return 0;
    }
    struct Seen {
        plat::HWND window;
        std::uint32_t message;
        plat::WPARAM wparam;
        plat::LPARAM lparam;
    };
    std::vector<Seen> seen;
};

TEST_F(ComponentsTest, MessageWindowForwardsEveryMessageAndSurvivesItsDestruction) {
    TVabelPtr<IMessageWindow> window(nullptr, CID_MESSAGE_WINDOW);
    ASSERT_NE(window.Get(), nullptr);
    RecordingMessageSink first, second;
    plat::HWND hwnd = 0, again = 0;
    ASSERT_EQ(window->Create(&hwnd, &first), 1);
    ASSERT_TRUE(plat::IsWindow(hwnd));
    EXPECT_FALSE(plat::IsWindowVisible(hwnd));
    EXPECT_EQ(plat::GetParent(hwnd), 0u);  // top-level: findable by other processes
    // Created again: the same window, the new sink.
    ASSERT_EQ(window->Create(&again, &second), 1);
    EXPECT_EQ(again, hwnd);
    ASSERT_TRUE(plat::PostMessage(hwnd, plat::WM_USER + 5, 7, 9));
    Pump();
    ASSERT_EQ(second.seen.size(), 1u);
    EXPECT_TRUE(first.seen.empty());
    EXPECT_EQ(second.seen[0].message, plat::WM_USER + 5);
    EXPECT_EQ(second.seen[0].window, hwnd);
    EXPECT_EQ(second.seen[0].wparam, 7u);

    // Whoever destroys the window, the next Create makes a working one.
    ASSERT_TRUE(plat::DestroyWindow(hwnd));
    // After the window is destroyed from outside, Create builds a live window again, and the post
    // reaches first.
    ASSERT_EQ(window->Create(&again, &first), 1);
    ASSERT_TRUE(plat::IsWindow(again));
    ASSERT_TRUE(plat::PostMessage(again, plat::WM_USER + 6, 1, 2));
    Pump();
    ASSERT_EQ(first.seen.size(), 1u);
    EXPECT_EQ(first.seen[0].message, plat::WM_USER + 6);
}

// The other process finds the window by name, which works because Create makes it top-level with
// no parent.
TEST_F(ComponentsTest, MessageWindowIsReachedFromAnotherProcess) {
    TVabelPtr<IMessageWindow> window(nullptr, CID_MESSAGE_WINDOW);
    ASSERT_NE(window.Get(), nullptr);
    RecordingMessageSink sink;
    plat::HWND hwnd = 0;
    ASSERT_EQ(window->Create(&hwnd, &sink), 1);

    std::u16string tool;
    ASSERT_TRUE(plat::HostPathToWindows(KDRM_TESTTOOL_PATH, &tool));
    const std::u16string command =
        u"kdrm-testtool --post-message VabelMessageWindow 273 1 0";  // WM_COMMAND, IDM_QUIT
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    ASSERT_TRUE(plat::CreateProcess(tool.c_str(), command.c_str(), nullptr, nullptr, false, 0,
                                    nullptr, nullptr, &startup, &info));
    plat::CloseHandle(info.hThread);
    // Waits up to 60000 ms for the tool to finish. Exit code 0 means it posted; code starts at 99
    // so a failed GetExitCodeProcess cannot pass as 0.
    ASSERT_EQ(plat::WaitForSingleObject(info.hProcess, 60000), plat::WAIT_OBJECT_0);
    std::uint32_t code = 99;
    plat::GetExitCodeProcess(info.hProcess, &code);
    plat::CloseHandle(info.hProcess);
    ASSERT_EQ(code, 0u);
    // The post is on its way: wait for it as the message loop does, woken by a bound.
    std::atomic<bool> done{false};
    const plat::HWND self = hwnd;
    // The thread sleeps up to 600 × 50 ms = 30 s, ending early once done is set, then posts
    // WM_USER + 99. That wakes WaitMessage even if the tool's post never arrives, so the loop
    // cannot hang.
    std::thread bound([&] {
        for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        plat::PostMessage(self, plat::WM_USER + 99, 0, 0);
    });
    bool woken = false;
    // Stops once the sink has recorded a message or the wake-up message has been dispatched.
    while (sink.seen.empty() && !woken) {
        plat::WaitMessage();
        plat::MSG m;
        while (plat::PeekMessage(&m, 0, 0, 0, plat::PM_REMOVE)) {
            if (m.message == plat::WM_USER + 99) woken = true;
            plat::DispatchMessage(&m);
        }
    }
    done = true;
    bound.join();
    Pump();
    // WM_USER + 99 passes the sink's filter too, so it is removed before the tool's post is
    // counted.
    std::erase_if(sink.seen, [](const auto& s) { return s.message == plat::WM_USER + 99; });
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].message, 273u);
    EXPECT_EQ(sink.seen[0].wparam, 1u);
}

// AddImage writes only between Begin and End: outside a batch it returns 0, and End with no Begin
// returns 0.
TEST_F(ComponentsTest, ImagePropertyWritesOnlyGoodBackgrounds) {
    TVabelPtr<IImageProperty> images(nullptr, CID_IMAGE_PROPERTY);
    ASSERT_NE(images.Get(), nullptr);
    CPropertySetPtr props;
    ASSERT_NE(props.Get(), nullptr);
    const char16_t* spec = u"ONEIMAGE:role\\charactor_0.png;Tile;null;Tile;null;";
    EXPECT_EQ(images->AddImage(u"Background", spec, props.Get()), 0);  // no batch
    EXPECT_EQ(images->End(), 0);
    ASSERT_EQ(images->Begin(5), 1);
    // Refused in turn: the wrong property name, a TWOIMAGE spec, an empty image path and null
    // props. None of them writes anything, as HasString then confirms.
    EXPECT_EQ(images->AddImage(u"Foreground", spec, props.Get()), 0);
    EXPECT_EQ(images->AddImage(u"Background", u"TWOIMAGE:a.png", props.Get()), 0);
    EXPECT_EQ(images->AddImage(u"Background", u"ONEIMAGE:;Tile", props.Get()), 0);
    EXPECT_EQ(images->AddImage(u"Background", spec, nullptr), 0);
    EXPECT_EQ(props->HasString(UIP_BACKGROUND_IMAGE), 0);
    // The lower-case name is accepted, so the name check ignores case. The spec is stored
    // unchanged, as the read-back after End shows.
    EXPECT_EQ(images->AddImage(u"background", spec, props.Get()), 1);
    EXPECT_EQ(images->End(), 1);
    char16_t out[128] = {};
    props->GetString(UIP_BACKGROUND_IMAGE, out, 128, 0);
    EXPECT_EQ(std::u16string(out), spec);
}

}  // namespace
}  // namespace main_frame_test
