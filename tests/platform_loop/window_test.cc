// Windows: creation, destruction, attributes, subclassing and finding.
#include "plat/window.h"

#include <unistd.h>

#include <thread>

#include "loop_fixture.h"
#include "plat/error.h"
#include "plat/ids.h"
#include "plat/text.h"
#include "plat/xwindow.h"

namespace kdrm_test {
namespace {

using namespace plat;

using WindowTest = LoopTest;

// Tests window management through the LoopTest fixture, whose MakeWindow creates windows of the
// class registered as LoopTestWindow and whose Recorder logs each procedure call. Creation is
// checked for its WM_NCCREATE and WM_CREATE messages and for refusal. Destruction is checked for
// message order across parent and child and for what happens to pending posts. Ownership is
// checked through a destroy attempt from another thread. Further tests cover subclassing through
// GWLP_WNDPROC, case-insensitive FindWindow and EnumWindows order, the xwindow endpoint that each
// top-level window publishes under its title, and class registration lifetimes.
TEST_F(WindowTest, CreationSendsNcCreateAndCreateWithTheParameters) {
    // Making and destroying one window first makes sure the class is registered before the direct
    // CreateWindowEx below.
    DestroyWindow(MakeWindow(u"register"));
    Recorder::seen().clear();
    int marker = 0;
    void* seen_param = nullptr;
    // WM_CREATE's lParam points to a CREATESTRUCT whose lpCreateParams is the last argument passed
    // to CreateWindowEx.
    Recorder::hook() = [&](HWND, std::uint32_t m, WPARAM, LPARAM lp, LRESULT*) {
        if (m == WM_CREATE) seen_param = reinterpret_cast<const CREATESTRUCT*>(lp)->lpCreateParams;
        return false;
    };
    // The class is named here in lower case, and the lookup ignores case.
    HWND w = CreateWindowEx(0, u"looptestwindow", u"created", WS_POPUP, 1, 2, 3, 4, 0, nullptr,
                            nullptr, &marker);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(Recorder::seen().size(), 2u);
    EXPECT_EQ(Recorder::seen()[0].message, WM_NCCREATE);
    EXPECT_EQ(Recorder::seen()[1].message, WM_CREATE);
    EXPECT_EQ(seen_param, &marker);
    EXPECT_EQ(GetWindowLongPtr(w, GWL_STYLE), static_cast<LONG_PTR>(WS_POPUP));
    EXPECT_EQ(GetWindowText(w), u"created");
    char16_t cls[32];
    // GetClassName returns the registered name, 14 characters long, not the spelling that was
    // passed in.
    EXPECT_EQ(GetClassName(w, cls, 32), 14);
    EXPECT_EQ(std::u16string(cls), u"LoopTestWindow");  // the registered spelling
    char16_t cut[4];
    // A 4-character buffer holds 3 characters plus the terminator, so the copy is cut to cre and 3
    // is returned.
    EXPECT_EQ(GetWindowText(w, cut, 4), 3);
    EXPECT_EQ(std::u16string(cut), u"cre");
    std::uint32_t pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, GetCurrentProcessId());
    DestroyWindow(w);
}

TEST_F(WindowTest, CreateFailsWhenTheProcedureRefuses) {
    DestroyWindow(MakeWindow(u"register"));
    // Returning -1 from WM_CREATE makes creation fail.
    Recorder::hook() = [](HWND, std::uint32_t m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_CREATE) return false;
        *r = -1;
        return true;
    };
    Recorder::seen().clear();
    HWND w = CreateWindowEx(0, u"LoopTestWindow", u"refused", 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_MAKE);
    ASSERT_FALSE(Recorder::seen().empty());
    // A refused window still gets WM_NCDESTROY as its last message.
    EXPECT_EQ(Recorder::seen().back().message, WM_NCDESTROY);
    EXPECT_EQ(FindWindow(nullptr, u"refused"), 0u);
    EXPECT_EQ(CreateWindowEx(0, u"NoSuchClass", u"x", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(WindowTest, DestroyWindowNotifiesParentAndChildrenAndDropsPendingPosts) {
    HWND parent = MakeWindow(u"parent");
    HWND child = MakeWindow(u"child", parent);
    // Queued before destruction, to show what becomes of a post to a window that no longer exists.
    ASSERT_TRUE(PostMessage(parent, WM_USER, 0, 0));
    Recorder::seen().clear();
    ASSERT_TRUE(DestroyWindow(parent));
    std::vector<std::pair<HWND, std::uint32_t>> order;
    for (const Seen& s : Recorder::seen()) order.emplace_back(s.hwnd, s.message);
    // WM_DESTROY goes parent first, while WM_NCDESTROY goes child first.
    EXPECT_EQ(order, (std::vector<std::pair<HWND, std::uint32_t>>{{parent, WM_DESTROY},
                                                                  {child, WM_DESTROY},
                                                                  {child, WM_NCDESTROY},
                                                                  {parent, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));  // still queued...
    SetLastError(0);
    EXPECT_EQ(DispatchMessage(&msg), 0);  // ...but reaches nobody
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A second destroy finds no window.
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, CloseGoesThroughDefWindowProcToDestroy) {
    HWND w = MakeWindow(u"closing");
    // WM_CLOSE reaches the default procedure, which destroys the window.
    PostMessage(w, WM_CLOSE, 0, 0);
    DispatchAll();
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowTest, OnlyTheOwnerThreadDestroysAWindow) {
    HWND w = MakeWindow(u"owned");
    bool destroyed = true;
    ErrorCode error = 0;
    std::thread t([&] {
        // Called from a thread that does not own the window; the error is read on that same
        // thread, where it was set.
        destroyed = DestroyWindow(w);
        error = GetLastError();
    });
    t.join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DestroyWindow(w));
}

// Answers WM_USER itself with 1000 + wParam and passes every other message to the procedure saved
// in GWLP_USERDATA.
LRESULT SubclassProc(HWND hwnd, std::uint32_t m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER) return 1000 + static_cast<LRESULT>(wp);
    auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    return CallWindowProc(previous, hwnd, m, wp, lp);
}

TEST_F(WindowTest, SubclassingReplacesTheProcedureAndChainsToTheOldOne) {
    HWND w = MakeWindow(u"subclassed");
    SetLastError(0);
    // Returns the previous user data, which is 0 for a new window, so the last error is cleared
    // first to tell this result apart from a failure.
    LONG_PTR old = SetWindowLongPtr(w, GWLP_USERDATA, 0);
    EXPECT_EQ(old, 0);
    EXPECT_EQ(GetLastError(), 0u);  // success leaves the last error alone
    LONG_PTR previous =
        SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc));
    ASSERT_NE(previous, 0);
    // SubclassProc reads the old procedure from here, so it has to be stored before the first
    // message below.
    SetWindowLongPtr(w, GWLP_USERDATA, previous);
    Recorder::seen().clear();
    EXPECT_EQ(SendMessage(w, WM_USER, 5, 0), 1005);
    // WM_USER stopped in SubclassProc, so the recording procedure never saw it.
    EXPECT_TRUE(Recorder::seen().empty());
    // Other messages chain through CallWindowProc to the recording procedure.
    SendMessage(w, WM_USER + 1, 0, 0);
    ASSERT_EQ(Recorder::seen().size(), 1u);
    EXPECT_EQ(Recorder::seen()[0].message, WM_USER + 1u);

    // A null procedure is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(SetWindowLongPtr(w, GWLP_WNDPROC, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetWindowLongPtr(w, 12345), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    EXPECT_EQ(GetWindowLongPtr(0xBAD0000u, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DestroyWindow(w);
}

TEST_F(WindowTest, FindWindowMatchesWithoutCaseNewestFirstAndVisitsEachOnce) {
    HWND older = MakeWindow(u"Find Me");
    HWND newer = MakeWindow(u"FIND ME");
    HWND other = MakeWindow(u"other");
    HWND child = MakeWindow(u"find me", other);
    HWND message_only = MakeWindow(u"find me", HWND_MESSAGE);
    // Titles match regardless of case, and the newest matching top-level window is returned.
    EXPECT_EQ(FindWindow(nullptr, u"find me"), newer);
    EXPECT_EQ(FindWindow(u"LOOPTESTWINDOW", u"find me"), newer);
    // FindWindowEx carries on after the given window, so starting from newer leads to older.
    EXPECT_EQ(FindWindowEx(0, newer, nullptr, u"find me"), older);
    // Nothing follows older: the child and the message-only window lie outside the top-level
    // search.
    EXPECT_EQ(FindWindowEx(0, older, nullptr, u"find me"), 0u);
    // The class given here is not the one the matching windows use, so nothing is found.
    EXPECT_EQ(FindWindow(u"static", u"find me"), 0u);
    // Message-only windows are found by searching under HWND_MESSAGE.
    EXPECT_EQ(FindWindowEx(HWND_MESSAGE, 0, nullptr, u"find me"), message_only);
    EXPECT_EQ(FindWindowEx(other, 0, nullptr, u"FIND ME"), child);
    EXPECT_EQ(GetParent(child), other);
    // A message-only window reports no parent.
    EXPECT_EQ(GetParent(message_only), 0u);

    std::vector<HWND> top;
    EnumWindows(
        [](HWND h, LPARAM lp) {
            reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
            return true;
        },
        reinterpret_cast<LPARAM>(&top));
    // EnumWindows visits top-level windows newest first, once each, leaving out the child and the
    // message-only window.
    EXPECT_EQ(top, (std::vector<HWND>{other, newer, older}));
    DestroyWindow(message_only);
    DestroyWindow(other);
    DestroyWindow(newer);
    DestroyWindow(older);
}

TEST_F(WindowTest, TopLevelWindowsListenUnderTheirTitleAndMoveWhenItChanges) {
    HWND w = MakeWindow(u"Listening Window");
    HWND child = MakeWindow(u"child", w);
    // A top-level window gets an endpoint name that parses back into its pid, tid, handle and
    // hashes of its title and class.
    std::string name = xwindow::LocalEndpointName(w);
    xwindow::Endpoint ep;
    ASSERT_TRUE(xwindow::ParseEndpointName(name, &ep));
    EXPECT_EQ(ep.pid, GetCurrentProcessId());
    EXPECT_EQ(ep.tid, GetCurrentThreadId());
    EXPECT_EQ(ep.hwnd, w);
    // The title and class hashes equal those of forms that differ only in case, so case does not
    // change them.
    EXPECT_EQ(ep.title_hash, xwindow::TitleHash(u"LISTENING WINDOW"));
    EXPECT_EQ(ep.class_hash, xwindow::ClassHash(u"looptestwindow"));
    // A child window gets no endpoint.
    EXPECT_TRUE(xwindow::LocalEndpointName(child).empty());
    auto listed = [](const std::string& n) {
        for (const auto& e : xwindow::ListEndpoints()) {
            if (e.name == n) return true;
        }
        return false;
    };
    EXPECT_TRUE(listed(name));

    // Renaming moves the endpoint: the name built from the old title is withdrawn and the new one
    // is listed.
    ASSERT_TRUE(SetWindowText(w, u"Renamed Window"));
    EXPECT_EQ(GetWindowText(w), u"Renamed Window");
    EXPECT_EQ(FindWindow(nullptr, u"renamed window"), w);
    std::string renamed = xwindow::LocalEndpointName(w);
    ASSERT_TRUE(xwindow::ParseEndpointName(renamed, &ep));
    EXPECT_EQ(ep.title_hash, xwindow::TitleHash(u"renamed window"));
    EXPECT_FALSE(listed(name));
    EXPECT_TRUE(listed(renamed));
    DestroyWindow(w);
    // Destroying the window withdraws its endpoint.
    EXPECT_FALSE(listed(renamed));
}

TEST_F(WindowTest, ClassesAreRegisteredOnceAndStayWhileInUse) {
    // Makes sure LoopTestWindow is registered, so the differently cased registration below
    // collides with it.
    DestroyWindow(MakeWindow(u"register"));
    WNDCLASS wc;
    wc.lpfnWndProc = &DefWindowProc;
    wc.lpszClassName = u"looptestWINDOW";
    EXPECT_EQ(RegisterClass(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    wc.lpszClassName = u"Temporary";
    EXPECT_NE(RegisterClass(&wc), 0);
    HWND w = CreateWindowEx(0, u"temporary", u"t", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(w, 0u);
    // A class still used by a live window cannot be unregistered.
    EXPECT_FALSE(UnregisterClass(u"Temporary", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClass(u"Temporary", nullptr));
    // The static class, which these tests use without registering it, cannot be unregistered.
    EXPECT_FALSE(UnregisterClass(u"static", nullptr));
    HWND s = CreateWindowEx(0, u"Static", u"s", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(s, 0u);
    // ShowWindow returns whether the window was visible before the call, so it gives false for a
    // new window and true when hiding a shown one.
    EXPECT_TRUE(ShowWindow(s, SW_SHOW) == false);
    EXPECT_TRUE(IsWindowVisible(s));
    EXPECT_TRUE(ShowWindow(s, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(s));
    DestroyWindow(s);
}

}  // namespace
}  // namespace kdrm_test
