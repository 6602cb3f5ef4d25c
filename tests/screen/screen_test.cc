// Root dialogs on a real X server: a window of the layout's size, title and place; the
// platform's window calls mirrored onto it; the window manager's close; every shipped window
// looking on the screen exactly as its picture; headless when told so.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat/window.h"
#include "plat/window_geometry.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

using layout_test::As;
using layout_test::kMainLayout;

class Screen : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // When the base SetUp fails fatally (no Xvfb, or no X client of the fixture's own), the
        // layout is not written and the test stops here.
        if (HasFatalFailure()) return;
        WriteLayout("main.tpf", kMainLayout);
    }
};

// The expected place, size and title are what kMainLayout's root is checked against; the browser
// below it must have no X window of its own.
TEST_F(Screen, ARootDialogIsAWindowOfItsLayoutsSizeTitleAndPlace) {
    IUIWindow* w = Load(u"main.tpf");
    const std::uint32_t xid = ShowAndWait(w);
    ASSERT_NE(xid, 0u);
    // Geometry translates the window's origin to root coordinates, so x and y are its place on the
    // screen, not within a parent.
    const XGeometry g = x_->Geometry(xid);
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 50);
    EXPECT_EQ(g.width, 400);
    EXPECT_EQ(g.height, 300);
    EXPECT_EQ(x_->Title(xid), "Main");
    // Dialogs and browsers below the root are drawn in it, never windows of their own.
    IUIControl* browser = Named(w, u"WebBrowser");
    EXPECT_EQ(plat::ScreenWindowId(browser->GetWindowHandle()), 0u);
    EXPECT_TRUE(LooksLikeItsPicture(w, "main"));
}

TEST_F(Screen, TheWindowCallsAreMirroredOntoTheScreen) {
    IUIWindow* w = Load(u"main.tpf");
    const std::uint32_t xid = ShowAndWait(w);
    ASSERT_NE(xid, 0u);
    const plat::HWND hwnd = w->GetRootControlPtr()->GetWindowHandle();

    // Set as UTF-16; the X title property is then compared against the UTF-8 bytes of the same
    // three characters followed by the same ASCII text.
    plat::SetWindowText(hwnd, u"\u65B0\u6807\u9898 New title");
    EXPECT_TRUE(PumpUntil([&] { return x_->Title(xid) == "\xE6\x96\xB0\xE6\xA0\x87\xE9\xA2\x98 New title"; }));

    // RECT is left, top, right, bottom: 300,200 to 700,500 is 400x300 at 300,200, the same size as
    // before, so only the place changes.
    const plat::RECT moved{300, 200, 700, 500};
    w->GetRootControlPtr()->SetRect(&moved);
    EXPECT_TRUE(PumpUntil([&] {
        const XGeometry g = x_->Geometry(xid);
        return g.x == 300 && g.y == 200 && g.width == 400 && g.height == 300;
    }));

    w->GetRootControlPtr()->Show(0);
    EXPECT_TRUE(PumpUntil([&] { return !x_->Viewable(xid); }));
    w->GetRootControlPtr()->Show(1);
    EXPECT_TRUE(PumpUntil([&] { return x_->Viewable(xid); }));

    // A change of a control repaints the window.
    As<IUIStatic>(Named(w, u"Label"))->SetText(u"Changed");
    EXPECT_TRUE(LooksLikeItsPicture(w, "changed"));

    // After Unload the handle maps to no X window at once, while the unmap reaches the server
    // later, hence the pump.
    w->Unload();
    EXPECT_EQ(plat::ScreenWindowId(hwnd), 0u);
    EXPECT_TRUE(PumpUntil([&] { return !x_->Viewable(xid); }));
}

TEST_F(Screen, TheWindowManagersCloseIsTheDialogsClose) {
    IUIWindow* w = Load(u"main.tpf");
    std::vector<layout_test::Seen> log;
    layout_test::RecordingSink sink("root", &log);
    // Registered before showing, so the close caused by the delete message is recorded;
    // unregistered at the end because the sink lives on this stack.
    w->RegisterHandler(1, &sink);
    const std::uint32_t xid = ShowAndWait(w);
    ASSERT_NE(xid, 0u);
    x_->SendDelete(xid);
    EXPECT_TRUE(PumpUntil([&] { return !x_->Viewable(xid); }));
    bool closed = false;
    // The log may hold other events too; one EI_DIALOG_CLOSE is enough.
    for (const auto& s : log) closed |= s.event == EI_DIALOG_CLOSE;
    EXPECT_TRUE(closed);
    EXPECT_EQ(w->GetRootControlPtr()->IsVisible(), 0);
    w->UnregisterHandler(1, &sink);
}

TEST_F(Screen, EveryShippedWindowLooksOnTheScreenAsItsPicture) {
    std::filesystem::copy(std::string(KDRM_TEST_SOURCE_DIR) + "/client/ui", Host("client/ui"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    int shown = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(KDRM_TEST_SOURCE_DIR) + "/client/ui/layout")) {
        if (entry.path().extension() != ".tpf") continue;
        const std::string file = entry.path().filename().string();
        SCOPED_TRACE(file);
        // A sub-layout (its root not a dialog, or a dialog that is no window of its own) is a part
        // of another window.
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A plain text scan: the first "UIObject", then "Type" after it, its colon, then the next
        // quote. For "UIObject": {"Type": "Dialog", value lands on the quote opening "Dialog". An
        // npos anywhere in the chain carries through and skips the file.
        const std::size_t root = text.find("\"UIObject\"");
        const std::size_t type = root == std::string::npos ? root : text.find("\"Type\"", root);
        const std::size_t colon = type == std::string::npos ? type : text.find(':', type);
        const std::size_t value = colon == std::string::npos ? colon : text.find('"', colon);
        if (value == std::string::npos || text.compare(value, 8, "\"Dialog\"") != 0) continue;
        // Keys before the first "Children" count as the root's own; "Window": false there, spelled
        // with exactly that spacing, marks a dialog that is no window.
        const std::string rootKeys = text.substr(0, text.find("\"Children\""));
        if (rootKeys.find("\"Window\": false") != std::string::npos) continue;
        IUIWindow* w = Load(std::u16string(file.begin(), file.end()));
        if (!w->GetRootControlPtr()) continue;
        ShowAndWait(w);
        EXPECT_TRUE(LooksLikeItsPicture(w, file));
        // Hidden once checked, so it is not left mapped while the next window is shown and
        // captured.
        w->GetRootControlPtr()->Show(0);
        ++shown;
    }
    // Guards the filter: if it skipped nearly every layout, the test would otherwise pass having
    // checked nothing.
    EXPECT_GE(shown, 10);
}

TEST_F(Screen, NoneKeepsWindowsHeadless) {
    // First the choice made in code, then the environment under kAuto; each must keep a newly
    // shown root off the screen.
    plat::SetScreenChoice(plat::ScreenChoice::kNone);
    IUIWindow* w = Load(u"main.tpf");
    w->GetRootControlPtr()->Show(1);
    EXPECT_FALSE(plat::IsOnScreen(w->GetRootControlPtr()->GetWindowHandle()));
    plat::SetScreenChoice(plat::ScreenChoice::kAuto);
    setenv("KDRM_SCREEN", "none", 1);
    IUIWindow* again = Load(u"main.tpf");
    EXPECT_FALSE(plat::IsOnScreen(again->GetRootControlPtr()->GetWindowHandle()));
    // Unset again so the later tests of this program get the screen; ScreenAvailable then shows
    // that neither headless run took it away.
    unsetenv("KDRM_SCREEN");
    EXPECT_TRUE(plat::ScreenAvailable());
}

}  // namespace
}  // namespace screen_test
