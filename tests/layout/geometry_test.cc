// The platform's window geometry, parent, placement, foreground and BSTR calls.
#include <gtest/gtest.h>

#include "plat/bstr.h"
#include "plat/window_geometry.h"

namespace {

// Creates a zero-sized static window under the given parent, or a top-level one when parent is 0;
// each test places it afterwards with SetWindowPos.
plat::HWND Make(plat::HWND parent = 0) {
    return plat::CreateWindowEx(0, u"static", u"geometry test", 0, 0, 0, 0, 0, parent, nullptr,
                                nullptr, nullptr);
}

TEST(WindowGeometry, ChildRectsAreInScreenTermsThroughTheirParents) {
    plat::HWND top = Make();
    plat::HWND child = Make(top);
    ASSERT_TRUE(plat::SetWindowPos(top, plat::HWND_TOP, 100, 50, 400, 300, 0));
    ASSERT_TRUE(plat::SetWindowPos(child, plat::HWND_TOP, 10, 20, 30, 40, 0));
    plat::RECT r;
    ASSERT_TRUE(plat::GetWindowRect(child, &r));
    // Child coordinates are offset by the parent's origin: left is 100 + 10 = 110 and top is 50 +
    // 20 = 70, then right is 110 + 30 = 140 and bottom is 70 + 40 = 110.
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 70);
    EXPECT_EQ(r.right, 140);
    EXPECT_EQ(r.bottom, 110);
    // No move and no size keep what they keep.
    ASSERT_TRUE(plat::SetWindowPos(top, 0, 5, 6, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER));
    ASSERT_TRUE(plat::GetWindowRect(top, &r));
    EXPECT_EQ(r.left, 5);
    // SWP_NOSIZE ignores the zero size and keeps the 400 width, so right is 5 + 400 = 405.
    EXPECT_EQ(r.right, 405);
    ASSERT_TRUE(plat::SetWindowPos(top, 0, 0, 0, 10, 10, plat::SWP_NOMOVE | plat::SWP_NOZORDER));
    ASSERT_TRUE(plat::GetWindowRect(top, &r));
    // SWP_NOMOVE ignores the 0,0 position and keeps left at 5; the new width of 10 gives right =
    // 15.
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.right, 15);
    // A null output pointer makes the call fail rather than write anything.
    EXPECT_FALSE(plat::GetWindowRect(top, nullptr));
    plat::DestroyWindow(top);
    // Once the parent is destroyed, the child's handle no longer answers a rect query.
    EXPECT_FALSE(plat::GetWindowRect(child, &r));
}

TEST(WindowGeometry, TopmostShowAndPlacement) {
    plat::HWND a = Make();
    plat::HWND b = Make();
    ASSERT_TRUE(plat::SetWindowPos(a, plat::HWND_TOPMOST, 1, 2, 3, 4, plat::SWP_SHOWWINDOW));
    EXPECT_TRUE(plat::IsWindowVisible(a));
    EXPECT_NE(plat::GetWindowLongPtr(a, plat::GWL_EXSTYLE) & plat::WS_EX_TOPMOST, 0);
    // b is raised to HWND_TOP after a, but a still heads GetZOrder because the topmost band ranks
    // ahead of ordinary windows.
    ASSERT_TRUE(
        plat::SetWindowPos(b, plat::HWND_TOP, 0, 0, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOMOVE));
    auto order = plat::GetZOrder();
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], a);  // the topmost band first
    ASSERT_TRUE(plat::SetWindowPos(a, plat::HWND_NOTOPMOST, 0, 0, 0, 0,
                                   plat::SWP_NOSIZE | plat::SWP_NOMOVE));
    EXPECT_EQ(plat::GetWindowLongPtr(a, plat::GWL_EXSTYLE) & plat::WS_EX_TOPMOST, 0);
    plat::WINDOWPLACEMENT wp;
    ASSERT_TRUE(plat::GetWindowPlacement(a, &wp));
    EXPECT_EQ(wp.showCmd, static_cast<std::uint32_t>(plat::SW_SHOWNORMAL));
    // The normal position keeps the rect set earlier, so right is x + width = 1 + 3 = 4.
    EXPECT_EQ(wp.rcNormalPosition.right, 4);
    // CloseWindow minimizes the window rather than destroying it, and OpenIcon restores it.
    plat::CloseWindow(a);
    EXPECT_TRUE(plat::IsIconic(a));
    ASSERT_TRUE(plat::GetWindowPlacement(a, &wp));
    EXPECT_EQ(wp.showCmd, static_cast<std::uint32_t>(plat::SW_SHOWMINIMIZED));
    plat::OpenIcon(a);
    EXPECT_FALSE(plat::IsIconic(a));
    ASSERT_TRUE(plat::SetWindowPos(a, 0, 0, 0, 0, 0, plat::SWP_HIDEWINDOW | plat::SWP_NOZORDER));
    ASSERT_TRUE(plat::GetWindowPlacement(a, &wp));
    EXPECT_EQ(wp.showCmd, static_cast<std::uint32_t>(plat::SW_HIDE));
    plat::DestroyWindow(a);
    plat::DestroyWindow(b);
}

TEST(WindowGeometry, ParentStyleAndForeground) {
    plat::HWND top = Make();
    plat::HWND other = Make();
    plat::SetLastError(0);
    // SetParent returns the previous parent, and 0 is a valid result here. The last error is
    // cleared first so success can be told from failure.
    EXPECT_EQ(plat::SetParent(other, top), 0u);
    EXPECT_EQ(plat::GetLastError(), 0u);
    EXPECT_EQ(plat::GetParent(other), top);
    EXPECT_NE(plat::GetWindowLongPtr(other, plat::GWL_STYLE) & plat::WS_CHILD, 0);
    // top is already other's parent, so making other top's parent would form a cycle. The call is
    // refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(plat::SetParent(top, other), 0u);  // its own ancestor
    EXPECT_EQ(plat::GetLastError(), static_cast<plat::ErrorCode>(plat::ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(plat::SetForegroundWindow(other));
    EXPECT_EQ(plat::GetForegroundWindow(), top);  // a child gives its top-level window
    // Passing 0 detaches the window, returns the old parent and clears WS_CHILD.
    EXPECT_EQ(plat::SetParent(other, 0), top);
    EXPECT_EQ(plat::GetWindowLongPtr(other, plat::GWL_STYLE) & plat::WS_CHILD, 0);
    plat::DestroyWindow(top);
    EXPECT_EQ(plat::GetForegroundWindow(), 0u);
    plat::DestroyWindow(other);
}

TEST(Bstr, LengthPrefixedAndTerminated) {
    plat::BSTR s = plat::SysAllocString(u"http://a/");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(plat::SysStringLen(s), 9u);
    EXPECT_EQ(std::u16string(s), u"http://a/");
    plat::SysFreeString(s);
    EXPECT_EQ(plat::SysAllocString(nullptr), nullptr);
    EXPECT_EQ(plat::SysStringLen(nullptr), 0u);
    // A null source with length 3 still allocates 3 units, and the terminator sits at index 3.
    plat::BSTR z = plat::SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(plat::SysStringLen(z), 3u);
    EXPECT_EQ(z[3], u'\0');
    plat::SysFreeString(z);
}

}  // namespace
