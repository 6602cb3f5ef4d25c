// What the player sees and points at: radios drawn as radios, a number in a box, a group's
// caption on its frame, a blank page without its address; the highlight goes when the pointer
// leaves the window; the wheel over an open drop-down list scrolls that list; a list that code
// empties while it is open closes and says so.
#include <algorithm>
#include <functional>

#include "layout_fixture.h"
#include "picture_pixels.h"
#include "plat/screen.h"
#include "plat/window.h"

namespace layout_test {
namespace {

constexpr char kDrawnLayout[] = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Drawn","Caption":"Drawn","Rect":[100,50,420,400],"Children":[
  {"Type":"Container","Name":"Holder","Rect":[10,30,110,22],"Children":[
    {"Type":"CheckBox","Name":"Check","Rect":[0,0,100,22],"Text":"Low","Checked":true}]},
  {"Type":"RadioGroup","Name":"Group","Rect":[120,30,110,22],"Children":[
    {"Type":"Radio","Name":"Radio","Rect":[0,0,100,22],"Text":"Low","Checked":true}]},
  {"Type":"Static","Name":"Plain","Rect":[10,60,80,22]},
  {"Type":"Number","Name":"Count","Rect":[120,60,80,22],"Range":[0,9],"Value":2},
  {"Type":"Container","Name":"Bare","Rect":[10,90,180,56]},
  {"Type":"Container","Name":"Framed","Rect":[220,90,180,56],"Caption":"Sound"},
  {"Type":"Browser","Name":"Blank","Rect":[10,160,180,60],"Url":"about:blank"},
  {"Type":"Browser","Name":"Empty","Rect":[220,160,180,60]},
  {"Type":"Button","Name":"Button","Rect":[10,230,80,24],"Text":"Go"},
  {"Type":"ComboBox","Name":"Combo","Rect":[220,230,120,22],"Style":"DropList",
   "Items":["0","1","2","3","4","5","6"]},
  {"Type":"List","Name":"Under","Rect":[220,252,120,100],
   "Items":["a","b","c","d","e","f","g","h","i","j"]},
  {"Type":"ComboBox","Name":"Single","Rect":[10,300,120,22],"Items":["only"]},
  {"Type":"Static","Name":"Word","Rect":[10,330,180,18],"Text":"Sound"}]}}})";

class Drawing : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        if (HasFatalFailure()) return;
        WriteLayout("drawn.tpf", kDrawnLayout);
        w_ = Load(u"drawn.tpf");
    }
    IUIControl* C(const char16_t* name) { return Named(w_, name); }
    std::vector<std::uint32_t> Pixels(const char16_t* name) {
        return PixelsOf(driver_, w_, C(name), Root() + "/drawn.png");
    }
    // A message to the window's root as the screen gives it, and the loop run.
    void Send(std::uint32_t message, plat::WPARAM wparam, plat::LPARAM lparam) {
        ASSERT_TRUE(driver_->Post(w_, message, wparam, lparam));
        plat::MSG msg;
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
    }
    static plat::LPARAM At(int x, int y) {
        return static_cast<plat::LPARAM>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                         static_cast<std::uint32_t>(x & 0xFFFF));
    }

    IUIWindow* w_ = nullptr;
};

// Each pair is drawn apart: a radio is no check box, a number (in its box, with its value)
// no empty static text, a group's caption shows on its frame; a blank page is an empty box.
TEST_F(Drawing, EachKindIsDrawnAsItself) {
    const std::pair<const char16_t*, const char16_t*> apart[] = {
        {u"Check", u"Radio"}, {u"Plain", u"Count"}, {u"Bare", u"Framed"}};
    for (const auto& [a, b] : apart) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(b)));
        const auto one = Pixels(a), two = Pixels(b);
        ASSERT_FALSE(one.empty());
        EXPECT_NE(one, two) << "drawn alike";
    }
    EXPECT_EQ(driver_->State(C(u"Count")).text, u"2") << "the number does not show its value";
    for (const char16_t* browser : {u"Blank", u"Empty"}) {
        // Inside its frame every pixel is the page's white: no address drawn.
        const auto all = Pixels(browser);
        ASSERT_EQ(all.size(), 180u * 60u);
        std::size_t marked = 0;
        for (int y = 1; y < 59; ++y) {
            for (int x = 1; x < 179; ++x) marked += all[y * 180 + x] != all[180 + 1];
        }
        EXPECT_EQ(marked, 0u) << "the blank page shows something";
    }
}

// A group's caption is drawn whole on its frame, not cut to "...": its ink spans as wide as
// the same word in a static text with room to spare.
TEST_F(Drawing, AGroupsCaptionIsDrawnWhole) {
    // The width of the dark ink in the top `rows` rows of a control `width` pixels wide.
    auto inkSpan = [this](const char16_t* name, int width, int rows) {
        const auto all = Pixels(name);
        int first = width, last = -1;
        for (int y = 0; y < rows && (y + 1) * width <= static_cast<int>(all.size()); ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = all[y * width + x];
                if ((p & 0xFFu) < 0x80u && ((p >> 8) & 0xFFu) < 0x80u) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        }
        return last - first;
    };
    const int word = inkSpan(u"Word", 180, 18);
    ASSERT_GT(word, 10) << "the static text drew nothing";
    EXPECT_NEAR(inkSpan(u"Framed", 180, 16), word, 1) << "the caption is cut or not drawn";
}

// The control under the pointer is highlighted until the pointer leaves the window.
TEST_F(Drawing, TheHighlightGoesWhenThePointerLeavesTheWindow) {
    const auto plain = Pixels(u"Button");
    Send(plat::WM_MOUSEMOVE, 0, At(30, 240));
    EXPECT_NE(Pixels(u"Button"), plain) << "no highlight under the pointer";
    Send(plat::WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(Pixels(u"Button"), plain) << "the highlight stayed";
}

// Two wheel steps down over an open list of seven rows, then a click on the first row shown:
// the third row is chosen (the list below the drop-down does not scroll).
TEST_F(Drawing, TheWheelOverAnOpenListScrollsIt) {
    ASSERT_TRUE(driver_->DropDown(C(u"Combo")));
    // The first row shown: 2 px into it, in the root's terms and on the screen.
    const int x = 230, y = 252 + 5;
    for (int step = 0; step < 2; ++step) {
        const plat::WPARAM down =
            static_cast<plat::WPARAM>(static_cast<std::uint16_t>(-plat::WHEEL_DELTA)) << 16;
        Send(plat::WM_MOUSEWHEEL, down, At(100 + x, 50 + y));
    }
    Send(plat::WM_LBUTTONDOWN, 1, At(x, y));
    Send(plat::WM_LBUTTONUP, 0, At(x, y));
    EXPECT_EQ(driver_->State(C(u"Combo")).selected, 2);
    EXPECT_FALSE(driver_->State(As<IUIComboBox>(C(u"Combo"))->GetListControl()).visible);
}

// Code deleting the last row of an open list closes it, and the combo box hears 0x300721
// once, after the call.
TEST_F(Drawing, EmptyingAnOpenListClosesItAndSaysSo) {
    int closeups = 0;
    struct Counter final : CControlEventSink {
        int* count;
        explicit Counter(int* c) : count(c) {}
        std::int32_t OnControlMessage(std::int32_t, IPropertySet* args) override {
            if (args->GetInt(UIK_EVENT, 0) == EI_COMBO_CLOSEUP) ++*count;
            return 0;
        }
    } counter(&closeups);
    const std::int32_t single = w_->GetControlIdByName(u"Single", 0);
    w_->RegisterHandler(single, &counter);
    ASSERT_TRUE(driver_->DropDown(C(u"Single")));
    IUIControl* list = As<IUIComboBox>(C(u"Single"))->GetListControl();
    ASSERT_TRUE(driver_->State(list).visible);
    EXPECT_EQ(As<IUIComboBox>(C(u"Single"))->DeleteItem(0), 1);
    EXPECT_EQ(closeups, 0) << "told inside the call";
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
    EXPECT_FALSE(driver_->State(list).visible);
    EXPECT_EQ(closeups, 1);
    w_->UnregisterHandler(single, &counter);
}

}  // namespace
}  // namespace layout_test
