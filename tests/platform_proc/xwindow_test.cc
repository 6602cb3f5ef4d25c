// Windows reachable from other processes, with kdrm-testtool as the peer.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/message.h"
#include "plat/runtime_dir.h"
#include "plat/text.h"
#include "plat/wait.h"
#include "plat/window.h"
#include "plat/xwindow.h"
#include "proc_fixture.h"

namespace kdrm_test {
namespace {

using namespace plat;

// What the receiver window of these tests saw.
struct Received {
    // kDone ends the run. kOther catches any WM_USER-range message the procedure did not expect.
    enum Kind { kPost, kCopy, kDone, kOther } kind;
    std::uint64_t value;
    LPARAM lparam;
};

// One log is shared by every receiver window in the process. MakeReceiver clears it, so it holds
// only the current test's messages.
std::vector<Received>& Log() {
    static std::vector<Received> log;
    return log;
}

// Posts and the done message are logged with their wparam. The done message also quits the loop so
// RunMessageLoop returns. WM_COPYDATA is logged only when its payload is exactly "copy-" plus
// dwData, and then answers dwData + 1; for "copy-7" with dwData 7 the sender sees 8. A payload
// that does not match returns 0 and is not logged.
LRESULT ReceiverProc(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case kPostMessage:
            Log().push_back({Received::kPost, wparam, lparam});
            return 0;
        case kDoneMessage:
            Log().push_back({Received::kDone, wparam, lparam});
            PostQuitMessage(0);
            return 0;
        case WM_COPYDATA: {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            std::string expected = "copy-" + std::to_string(cds->dwData);
            if (cds->cbData != expected.size() ||
                std::memcmp(cds->lpData, expected.data(), expected.size()) != 0) {
                return 0;
            }
            Log().push_back({Received::kCopy, cds->dwData, 0});
            return static_cast<LRESULT>(cds->dwData + 1);
        }
        default:
            if (message >= WM_USER) Log().push_back({Received::kOther, message, lparam});
            return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// The window class is registered once per process by the static initializer. Every later call only
// checks that the registration succeeded.
HWND MakeReceiver(const std::u16string& title) {
    static bool registered = [] {
        WNDCLASS wc;
        wc.lpfnWndProc = &ReceiverProc;
        wc.lpszClassName = u"ProcTestReceiver";
        return RegisterClass(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    Log().clear();
    return CreateWindowEx(0, u"ProcTestReceiver", title.c_str(), 0, 0, 0, 0, 0, 0, nullptr,
                          nullptr, nullptr);
}

// Starts the tool with a window and waits until it exists.
Child StartToolWindow(const std::u16string& title, const std::u16string& window_class,
                      const std::u16string& extra = u"") {
    // The event is auto-reset and starts unsignalled. Its unique name keeps parallel test
    // processes from signalling each other's waits.
    const std::u16string ready_name = UniqueName("ready");
    HANDLE ready = CreateEvent(nullptr, false, false, ready_name.c_str());
    Child child = StartTool(extra + u" --class" + Arg(window_class) + u" --ready-event" +
                            Arg(ready_name) + u" --window" + Arg(title));
    // Returns after the tool signals that its window exists, so a FindWindow right after cannot
    // miss it. A timeout only fails the expectation.
    EXPECT_EQ(WaitForSingleObject(ready, kChildBoundMs), WAIT_OBJECT_0);
    CloseHandle(ready);
    return child;
}

// Only type, handle and message are set, so wparam and lparam keep the Frame's defaults.
std::string PostPacket(HWND hwnd, std::uint32_t message) {
    xwindow::Frame f;
    f.type = xwindow::FrameType::kPost;
    f.hwnd = hwnd;
    f.message = message;
    return xwindow::EncodeFrame(f);
}

// Runs the loop until a message `message` reached the receiver.
void PumpUntil(std::uint32_t message) {
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        DispatchMessage(&msg);
        if (msg.message == message) return;
    }
}

bool DebugOutputHas(const std::u16string& text) {
    for (const auto& line : ReadDebugOutput()) {
        if (line.find(text) != std::u16string::npos) return true;
    }
    return false;
}

TEST(CrossProcessWindowTest, FoundByTitleOrClassAndTakesPosts) {
    const std::u16string title = UniqueName("Tool Window");
    const std::u16string cls = UniqueName("Class");
    Child child = StartToolWindow(title, cls);
    // Titles are matched case-insensitively: the upper-cased title still finds the tool's window.
    HWND w = FindWindow(nullptr, ToUpper(title).c_str());
    ASSERT_NE(w, 0u);
    EXPECT_EQ(FindWindow(ToLower(cls).c_str(), nullptr), w);
    EXPECT_EQ(FindWindow(cls.c_str(), title.c_str()), w);
    // Searching on from w for the same class finds nothing, so exactly one window of that class
    // exists.
    EXPECT_EQ(FindWindowEx(0, w, cls.c_str(), nullptr), 0u);
    EXPECT_EQ(FindWindow(cls.c_str(), u"another title"), 0u);
    std::uint32_t pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(w, &pid), 0u);
    EXPECT_EQ(pid, child.pid());
    EXPECT_TRUE(EqualsI(GetWindowText(w), title));  // as the finding calls knew it
    EXPECT_TRUE(IsWindow(w));
    // A window of another process can be found and queried but not destroyed or changed. Both
    // calls fail with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetWindowLongPtr(w, GWLP_USERDATA, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // The tool ends when it gets kStopMessage, with wparam as its exit code, 42 here.
    ASSERT_TRUE(PostMessage(w, kStopMessage, 42, 0));
    EXPECT_EQ(child.Wait(), 42);
    EXPECT_FALSE(IsWindow(w));
    // Once the process has ended, its handle is no longer a window, and posts fail with
    // ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(PostMessage(w, kStopMessage, 1, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(CrossProcessWindowTest, ThousandsOfPostsAndCopyDataArriveInOrder) {
    const std::u16string title = UniqueName("Receiver");
    HWND w = MakeReceiver(title);
    ASSERT_NE(w, 0u);
    // With 5000 posts and a copy every 100, copies follow posts 99, 199 and so on up to 4999: 50
    // copies.
    const long kPosts = 5000;
    Child child = StartTool(u"--copydata-every 100 --post" + Arg(title) + u" " +
                            AsciiToUtf16(std::to_string(kPosts)));
    ASSERT_TRUE(child.started());
    EXPECT_EQ(RunMessageLoop(), 0);  // ends at kDoneMessage
    EXPECT_EQ(child.Wait(), 0);

    const auto& log = Log();
    // next_copy starts at 99, the first post that is followed by a copy. After the 50th copy it
    // reaches 4999 + 100 = kPosts + 99.
    std::uint64_t next_post = 0, next_copy = 99;
    bool done = false;
    for (const Received& r : log) {
        ASSERT_FALSE(done) << "message after the last";
        switch (r.kind) {
            case Received::kPost:
                // Posts must arrive numbered 0, 1, 2 and so on, with no gap or reordering, each
                // carrying the sender's pid in lparam.
                ASSERT_EQ(r.value, next_post);
                EXPECT_EQ(r.lparam, static_cast<LPARAM>(child.pid()));
                ++next_post;
                break;
            case Received::kCopy:
                ASSERT_EQ(r.value, next_copy);
                // Copy 99 must arrive when next_post is 100: after post 99 and before post 100.
                ASSERT_EQ(next_post, r.value + 1);  // right after its post, before the next
                next_copy += 100;
                break;
            case Received::kDone:
                // The done message carries the number of posts the tool made.
                EXPECT_EQ(r.value, static_cast<std::uint64_t>(kPosts));
                done = true;
                break;
            case Received::kOther:
                ADD_FAILURE() << "unexpected message " << r.value;
        }
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(next_post, static_cast<std::uint64_t>(kPosts));
    EXPECT_EQ(next_copy, static_cast<std::uint64_t>(kPosts) + 99);
    DestroyWindow(w);
}

TEST(CrossProcessWindowTest, AWindowThatIgnoresCloseKeepsAnswering) {
    const std::u16string title = UniqueName("Stubborn");
    Child child = StartToolWindow(title, UniqueName("Class"), u"--ignore-close");
    HWND w = FindWindow(nullptr, title.c_str());
    ASSERT_NE(w, 0u);
    // The posted WM_CLOSE is ignored by a tool started with --ignore-close, so the window survives
    // it.
    ASSERT_TRUE(PostMessage(w, WM_CLOSE, 0, 0));
    std::string data = "copy-7";
    COPYDATASTRUCT cds{7, static_cast<std::uint32_t>(data.size()), data.data()};
    // Sent after the close by the same thread, so handled after it: the window is still there.
    EXPECT_EQ(SendMessage(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 8);
    // The tool is still alive after the close, so it has to be terminated.
    EXPECT_EQ(WaitForSingleObject(child.process(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(TerminateProcess(child.process(), 5));
    EXPECT_EQ(child.Wait(), 5);
    SetLastError(0);
    // Once the process is gone, a send fails with 0 and ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(SendMessage(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A null COPYDATASTRUCT gives ERROR_INVALID_PARAMETER even though the window is gone, so the
    // argument is checked before the window.
    EXPECT_EQ(SendMessage(w, WM_COPYDATA, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Three connections to the same window: raw bytes that are no frame, a frame for another handle (w
// + 2), and a valid post. Only the bad two may be dropped.
TEST(CrossProcessWindowTest, MalformedFramesDropOnlyTheirConnection) {
    const std::u16string title = UniqueName("Guarded");
    HWND w = MakeReceiver(title);
    const std::string name = xwindow::LocalEndpointName(w);
    ASSERT_FALSE(name.empty());
    ClearDebugOutput();
    int garbage = RawConnect(name);
    ASSERT_GE(garbage, 0);
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
    ASSERT_EQ(::send(garbage, "hello", 5, MSG_NOSIGNAL), 5);
    int wrong_window = RawConnect(name);
    std::string other = PostPacket(w + 2, WM_USER + 1);
    ASSERT_EQ(::send(wrong_window, other.data(), other.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(other.size()));
    int good = RawConnect(name);
    std::string packet = PostPacket(w, WM_USER + 5);
    ASSERT_EQ(::send(good, packet.data(), packet.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(packet.size()));
    PumpUntil(WM_USER + 5);  // accepted in order: the bad ones were handled before
    EXPECT_TRUE(DebugOutputHas(u"malformed frame"));
    EXPECT_TRUE(DebugOutputHas(u"frame not meant for this window"));
    char buf[8];
    // recv returning 0 means the window closed its end, and MSG_DONTWAIT keeps the check from
    // blocking.
    EXPECT_EQ(::recv(garbage, buf, sizeof buf, MSG_DONTWAIT), 0);  // closed by the window
    EXPECT_EQ(::recv(wrong_window, buf, sizeof buf, MSG_DONTWAIT), 0);
    // Only the valid post reached the procedure. The misaddressed frame's message was never
    // dispatched.
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].value, WM_USER + 5u);
    ::close(garbage);
    ::close(wrong_window);
    ::close(good);
    DestroyWindow(w);
}

// Every message a recording window's procedure saw after its creation.
std::vector<std::uint32_t>& Seen() {
    static std::vector<std::uint32_t> seen;
    return seen;
}

LRESULT RecordingProc(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
    Seen().push_back(message);
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// Like MakeReceiver, registers its class once per process.
HWND MakeRecorder(const std::u16string& title) {
    static bool registered = [] {
        WNDCLASS wc;
        wc.lpfnWndProc = &RecordingProc;
        wc.lpszClassName = u"ProcTestRecorder";
        return RegisterClass(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND w = CreateWindowEx(0, u"ProcTestRecorder", title.c_str(), 0, 0, 0, 0, 0, 0, nullptr,
                            nullptr, nullptr);
    Seen().clear();
    return w;
}

bool WasSeen(std::uint32_t message) {
    return std::find(Seen().begin(), Seen().end(), message) != Seen().end();
}

// Builds a frame with every field set. Sequence defaults to 0 for posts, which get no reply.
xwindow::Frame RawFrame(xwindow::FrameType type, HWND hwnd, std::uint32_t message, WPARAM wparam,
                        LPARAM lparam, std::uint64_t sequence = 0) {
    xwindow::Frame f;
    f.type = type;
    f.hwnd = hwnd;
    f.message = message;
    f.wparam = wparam;
    f.lparam = lparam;
    f.sequence = sequence;
    return f;
}

// Each message is sent, and must be answered with lparam 0 and the matching sequence. It is then
// posted too. Neither may reach the procedure or touch the address.
TEST(CrossProcessWindowTest, PointerMessagesFromAnotherProcessAreRefusedForEveryKind) {
    struct Case {
        PointerMessageClass kind;
        std::uint32_t message;
    };
    const Case cases[] = {
        {PointerMessageClass::kText, WM_SETTEXT},
        {PointerMessageClass::kText, WM_GETTEXT},
        {PointerMessageClass::kCreation, WM_CREATE},
        {PointerMessageClass::kCreation, WM_NCCREATE},
        {PointerMessageClass::kGeometry, 0x0024},      // WM_GETMINMAXINFO
        {PointerMessageClass::kOwnerDraw, 0x002B},     // WM_DRAWITEM
        {PointerMessageClass::kNotification, 0x004E},  // WM_NOTIFY
        {PointerMessageClass::kSetting, 0x001A},       // WM_SETTINGCHANGE
        {PointerMessageClass::kControl, 0x00C4},       // EM_GETLINE
        {PointerMessageClass::kControl, 0x0189},       // LB_GETTEXT
    };
    const std::u16string title = UniqueName("Pointers");
    HWND w = MakeRecorder(title);
    ASSERT_NE(w, 0u);
    int fd = RawConnect(xwindow::LocalEndpointName(w));
    ASSERT_GE(fd, 0);
    // Memory of the receiver that a sender names by address.
    char16_t canary[32];
    // The buffer of the receiver that a sender names by address: 31 marks and a terminator. If a
    // refused message had used the address as its pointer, the marks would change.
    std::fill(std::begin(canary), std::end(canary), u'#');
    canary[31] = u'\0';
    const auto address = reinterpret_cast<LPARAM>(canary);
    ClearDebugOutput();
    std::uint64_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case's message must be classified as the listed kind of pointer message.
        EXPECT_EQ(ClassifyMessagePointers(c.message), c.kind);
        ASSERT_TRUE(SendFrame(fd, RawFrame(xwindow::FrameType::kSend, w, c.message, 31, address,
                                           ++sequence)));
        xwindow::Frame reply;
        ASSERT_TRUE(AwaitReply(fd, &reply));
        // Replies are matched to their request by sequence, which counts up from 1 per send.
        EXPECT_EQ(reply.sequence, sequence);
        EXPECT_EQ(reply.lparam, 0);
        ASSERT_TRUE(SendFrame(fd, RawFrame(xwindow::FrameType::kPost, w, c.message, 31, address)));
    }
    // Plain values still pass, below WM_USER too; posts arrive in order, so the refused ones
    // were handled before these.
    ASSERT_TRUE(SendFrame(fd, RawFrame(xwindow::FrameType::kPost, w, WM_SHOWWINDOW, 1, 0)));
    ASSERT_TRUE(SendFrame(fd, RawFrame(xwindow::FrameType::kPost, w, WM_USER + 9, 0, address)));
    MSG msg;
    while (!WasSeen(WM_USER + 9) && GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
    EXPECT_TRUE(WasSeen(WM_SHOWWINDOW));
    for (const Case& c : cases) EXPECT_FALSE(WasSeen(c.message)) << c.message;
    // The marks are unchanged: nothing was read from or written through the sender's address.
    EXPECT_EQ(std::u16string(canary), std::u16string(31, u'#'));
    // The title is unchanged, so the refused WM_SETTEXT never ran.
    EXPECT_EQ(GetWindowText(w), title);
    // 0x000C and 0x000D are WM_SETTEXT and WM_GETTEXT. Each refusal is written to the debug
    // output.
    EXPECT_TRUE(DebugOutputHas(u"refused message 0x000C"));
    EXPECT_TRUE(DebugOutputHas(u"refused message 0x000D"));
    ::close(fd);
    DestroyWindow(w);
}

TEST(CrossProcessWindowTest, PointerMessagesAreNotSentOrPostedToAnotherProcess) {
    const std::u16string title = UniqueName("Target");
    Child child = StartToolWindow(title, UniqueName("Class"));
    HWND w = FindWindow(nullptr, title.c_str());
    ASSERT_NE(w, 0u);
    char16_t buffer[64] = {};
    SetLastError(0);
    // Sending a pointer message to another process's window fails locally with
    // ERROR_NOT_SUPPORTED. The buffer is never exposed.
    EXPECT_EQ(SendMessage(w, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buffer)), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Posting a pointer message fails with ERROR_MESSAGE_SYNC_ONLY.
    EXPECT_FALSE(PostMessage(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")));
    EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
    // The window still answers what may travel.
    std::string data = "copy-3";
    COPYDATASTRUCT cds{3, static_cast<std::uint32_t>(data.size()), data.data()};
    // WM_COPYDATA travels: the tool answers dwData + 1, so 3 gives 4.
    EXPECT_EQ(SendMessage(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 4);
    ASSERT_TRUE(PostMessage(w, kStopMessage, 9, 0));
    EXPECT_EQ(child.Wait(), 9);
}

// A process with a window titled `title` that never runs its loop: it takes connections
// (the kernel does) but never answers. Ends when `*release` is closed.
pid_t StartSilentWindow(const std::u16string& title, int* release) {
    // ready carries one byte from child to parent: 'r' once the window exists, 'x' when it could
    // not be made. hold keeps the child waiting until the parent closes its write end.
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        // The forked child makes its own window and never pumps messages.
        HWND w = CreateWindowEx(0, u"static", title.c_str(), 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr);
        char c = w != 0 ? 'r' : 'x';
        if (::write(ready[1], &c, 1) != 1) _exit(11);
        // read blocks until the parent closes the write end of hold, then returns 0 and the child
        // exits.
        while (::read(hold[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char c = 0;
    // ok only when the fork worked and the child reported 'r'. A child that exits early closes
    // ready, so read returns 0.
    bool ok = pid > 0 && ::read(ready[0], &c, 1) == 1 && c == 'r';
    ::close(ready[0]);
    *release = hold[1];
    return ok ? pid : -1;
}

// Closing release lets a waiting child end on its own. waitpid then reaps it, and also reaps a
// child that was already killed.
void EndSilentWindow(pid_t pid, int release) {
    ::close(release);
    ::waitpid(pid, nullptr, 0);
}

TEST(CrossProcessWindowTest, ASendToAWindowThatNeverAnswersGivesUpOnThePlatformClock) {
    const std::u16string title = UniqueName("Silent");
    int release = -1;
    pid_t pid = StartSilentWindow(title, &release);
    ASSERT_GT(pid, 0);
    HWND w = FindWindow(nullptr, title.c_str());
    ASSERT_NE(w, 0u);
    {
        // While use lives, the platform's clock is the virtual one, so a send's default bound is
        // measured only by Advance.
        VirtualClock clock;
        ScopedClock use(&clock);
        std::atomic<bool> done{false};
        LRESULT result = -1;
        ErrorCode error = 0;
        // The sender blocks in SendMessage. Its result and error are read only after join.
        std::thread sender([&] {
            SetLastError(0);
            result = SendMessage(w, WM_USER + 1, 0, 0);
            error = GetLastError();
            done = true;
        });
        // The default bound passes on the virtual clock, not in real time.
        for (int round = 0; !done && round < 2000; ++round) {
            clock.Advance(1000);
            WakeMessageLoops();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!done) ::kill(pid, SIGKILL);  // so that a sender that never gives up ends
        sender.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, ERROR_TIMEOUT);
    }
    // SendMessageTimeout keeps its own bound (real clock, kept small).
    std::uintptr_t answer = 77;
    SetLastError(0);
    // The 50 ms bound is real time, unaffected by the virtual clock, which is gone here. On
    // timeout, the answer is set to 0.
    EXPECT_EQ(SendMessageTimeout(w, WM_USER + 2, 0, 0, SMTO_NORMAL, 50, &answer), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(answer, 0u);
    EndSilentWindow(pid, release);
}

// The peer is killed while the send waits with a long bound. The send must fail with
// ERROR_INVALID_WINDOW_HANDLE rather than wait out the bound.
TEST(CrossProcessWindowTest, ASendFailsAtOnceWhenThePeerGoes) {
    const std::u16string title = UniqueName("Leaving");
    int release = -1;
    pid_t pid = StartSilentWindow(title, &release);
    ASSERT_GT(pid, 0);
    HWND w = FindWindow(nullptr, title.c_str());
    ASSERT_NE(w, 0u);
    std::atomic<bool> started{false};
    LRESULT ok = -1;
    ErrorCode error = 0;
    std::thread sender([&] {
        started = true;
        std::uintptr_t answer = 0;
        ok = SendMessageTimeout(w, WM_USER + 3, 0, 0, SMTO_NORMAL, 600000, &answer);
        error = GetLastError();
    });
    while (!started) std::this_thread::yield();
    ::kill(pid, SIGKILL);
    sender.join();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
    EndSilentWindow(pid, release);
    SetLastError(0);
    // After the peer has ended, a send with a null result pointer fails the same way.
    EXPECT_EQ(SendMessageTimeout(w, WM_USER + 4, 0, 0, SMTO_NORMAL, 600000, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// In a forked child: becomes the user nobody, or ends with 10.
void BecomeNobody() {
    // Supplementary groups are dropped first and the group changed before the user, since after
    // setuid the process no longer has the right to do either.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
}

// Zeroes the address and copies at most one byte less than sun_path, so the path stays terminated.
// len counts the address up to and including the terminating byte.
sockaddr_un AddressOf(const std::string& path, socklen_t* len) {
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return addr;
}

// Binds a socket file at `path` that never listens, as a process that died leaves one.
bool PlantDeadSocket(const std::string& path) {
    // bind creates the socket file, and closing without listen or unlink leaves it in place.
    // Connecting to it is then refused, as with a process that died.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    socklen_t len;
    sockaddr_un addr = AddressOf(path, &len);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

// Two ways in are tried: by path, which the folder must block with EACCES, and by a descriptor for
// the socket file handed across fork. The second reaches the socket, so only the window's check of
// the peer's user stops the post.
TEST(CrossProcessWindowTest, AnotherUserCannotReachAWindowAndIsRefusedWhenHandedIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const std::u16string title = UniqueName("Protected");
    HWND w = MakeReceiver(title);
    const std::string name = xwindow::LocalEndpointName(w);
    const std::string path = xwindow::EndpointPath(name);
    ASSERT_FALSE(path.empty());
    const std::string packet = PostPacket(w, WM_USER + 77);
    // A way past the private folder: the socket file itself, writable by all, handed over as
    // a descriptor. Only the window's own check of the peer is left.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // O_PATH opens the socket file itself without connecting. The forked child inherits this
    // descriptor.
    const int handed = ::open(path.c_str(), O_PATH);
    ASSERT_GE(handed, 0);
    ClearDebugOutput();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        BecomeNobody();
        socklen_t len;
        sockaddr_un by_path = AddressOf(path, &len);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&by_path), len) == 0 || errno != EACCES) {
            _exit(11);
        }
        ::close(fd);
        // Connecting through /proc/self/fd names the file by descriptor, so the folder's
        // permissions are not consulted on the way.
        sockaddr_un by_descriptor = AddressOf("/proc/self/fd/" + std::to_string(handed), &len);
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&by_descriptor), len) != 0) _exit(12);
        // The kernel accepts both the connection and the send. Exit 0 means the post was
        // delivered, and it is the window that must refuse it.
        _exit(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(packet.size())
                  ? 0
                  : 13);
    }
    ::close(handed);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0)
        << "10: could not change user, 11: reached the socket by its path, 12/13: no way in";
    // A post of our own user, connected later, gets through; the other one never does.
    int good = RawConnect(name);
    std::string control = PostPacket(w, WM_USER + 78);
    ASSERT_EQ(::send(good, control.data(), control.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(control.size()));
    PumpUntil(WM_USER + 78);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].value, WM_USER + 78u);
    // The refusal names the peer's user id, the one BecomeNobody switched to.
    EXPECT_TRUE(DebugOutputHas(u"refused a connection from user 65534"));
    ::close(good);
    DestroyWindow(w);
}

TEST(CrossProcessWindowTest, AListenerOfAnotherUserIsNotFound) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const std::u16string title = UniqueName("Impostor");
    // A socket that claims to be a window of ours, made by another user.
    const std::string name = xwindow::EndpointName(::geteuid(), u"static", title, 1, 1, 0x10000);
    const std::string ours = PrivateRuntimeDirectory();
    ASSERT_FALSE(ours.empty());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        BecomeNobody();
        // Where windows were once looked for: an abstract socket anyone may bind.
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
            _exit(11);
        }
        // Where they are looked for now: our private folder lets no one else in.
        if (PlantDeadSocket(ours + "/" + name)) _exit(12);
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1) _exit(13);
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // read returns 1 only when the child reached its write. A child that exited early closes the
    // pipe, and read returns 0.
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child could not set up (11, 12: see it)";
    ::close(ready[0]);

    SetLastError(0);
    // Neither the abstract listener nor anything in the folder is taken as our window: FindWindow
    // fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(FindWindow(u"static", title.c_str()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindWindow(nullptr, title.c_str()), 0u);
    // Posting straight to the endpoint name fails too, so the abstract address is never used.
    EXPECT_FALSE(xwindow::PostToEndpoint(name, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(CrossProcessWindowTest, StaleSocketsAreRemovedWhenMet) {
    const std::string folder = PrivateRuntimeDirectory();
    ASSERT_FALSE(folder.empty());
    // The first look of a process at the folder removes every stale socket, asked for or not.
    const std::string unrelated =
        folder + "/" +
        xwindow::EndpointName(::geteuid(), u"static", UniqueName("Unrelated"), 1, 1, 0x10000);
    // A dead socket with a valid window name that no test looks for.
    ASSERT_TRUE(PlantDeadSocket(unrelated));
    // A window whose process was killed leaves its socket file behind.
    const std::u16string title = UniqueName("Killed");
    int release = -1;
    pid_t pid = StartSilentWindow(title, &release);
    ASSERT_GT(pid, 0);
    HWND w = FindWindow(nullptr, title.c_str());
    ASSERT_NE(w, 0u);
    // By now the folder has been looked at, and the unrelated dead socket is gone although nothing
    // asked for it.
    EXPECT_FALSE(Exists(unrelated));
    // Finds the silent window's endpoint by title hash to learn its socket file name. Exactly one
    // must match.
    auto found = xwindow::ListEndpoints(
        [&](const xwindow::Endpoint& ep) { return ep.title_hash == xwindow::TitleHash(title); });
    ASSERT_EQ(found.size(), 1u);
    const std::string killed = folder + "/" + found[0].name;
    ::kill(pid, SIGKILL);
    EndSilentWindow(pid, release);
    // A killed process leaves its socket file behind, since nothing removed it.
    EXPECT_TRUE(Exists(killed));
    // Asking about the window meets the dead socket. The call answers false and removes the file.
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(Exists(killed));

    // A socket file under a window's name that nobody listens on.
    const std::u16string planted_title = UniqueName("Planted");
    const std::string planted =
        folder + "/" + xwindow::EndpointName(::geteuid(), u"static", planted_title, 1, 1, 0x10000);
    ASSERT_TRUE(PlantDeadSocket(planted));
    SetLastError(0);
    // A lookup that meets only a dead socket fails with ERROR_FILE_NOT_FOUND and removes the file
    // on the way.
    EXPECT_EQ(FindWindow(nullptr, planted_title.c_str()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Exists(planted));

    // Temporary names of sockets being made: a dead process's go, a live one's stay.
    const std::string dead = folder + "/kdrm.t." + std::to_string(pid) + ".0";
    const std::string live = folder + "/kdrm.t." + std::to_string(::getpid()) + ".999999";
    ASSERT_TRUE(PlantDeadSocket(dead));
    ASSERT_TRUE(PlantDeadSocket(live));
    // A plain listing sweeps the folder: the dead maker's file goes, and the live one's stays
    // until it is unlinked below.
    xwindow::ListEndpoints();
    EXPECT_FALSE(Exists(dead));
    EXPECT_TRUE(Exists(live));
    ::unlink(live.c_str());
}

TEST(CrossProcessWindowTest, WindowsWorkInAFolderTooLongForASocketAddress) {
    TempDir temp;
    // Two 70-character levels below the temporary folder make the path long. The assertion below
    // checks that the path plus a socket name does not fit in sun_path.
    const std::string runtime =
        temp.host() + "/" + std::string(70, 'r') + "/" + std::string(70, 'u');
    std::filesystem::create_directories(runtime);
    ASSERT_GT(runtime.size() + 80, sizeof(sockaddr_un::sun_path));
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The private folder is "kdrm" under XDG_RUNTIME_DIR, read when asked, so the change takes
    // effect at once.
    EXPECT_EQ(PrivateRuntimeDirectory(), runtime + "/kdrm");

    const std::u16string title = UniqueName("Far");
    HWND w = MakeReceiver(title);
    ASSERT_NE(w, 0u);
    // The socket file still sits in the long folder under the window's endpoint name.
    const std::string socket_file = runtime + "/kdrm/" + xwindow::LocalEndpointName(w);
    EXPECT_TRUE(Exists(socket_file));
    // The tool inherits the environment: it finds the window in the same folder.
    Child child = StartTool(u"--copydata-every 10 --post" + Arg(title) + u" 50");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(RunMessageLoop(), 0);
    EXPECT_EQ(child.Wait(), 0);
    std::size_t posts = 0, copies = 0;
    for (const Received& r : Log()) {
        posts += r.kind == Received::kPost;
        copies += r.kind == Received::kCopy;
    }
    EXPECT_EQ(posts, 50u);
    EXPECT_EQ(copies, 5u);
    DestroyWindow(w);
    // Destroying the window removes its socket file.
    EXPECT_FALSE(Exists(socket_file));
    // Puts XDG_RUNTIME_DIR back as it was, unset if it had no value, so later tests use the usual
    // folder.
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace kdrm_test
