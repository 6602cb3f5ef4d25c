// Pop-ups and the keyboard: a dialog loaded hidden (or run modally) is a pop-up that, shown,
// is the keyboard's scope and takes the focus in, and gives it back when it hides; a dialog
// shown with its window is content and never closes on Escape. Tab cycles inside the scope,
// Enter clicks a focused button or else the scope's Default, Space clicks and toggles, Escape
// closes the scope; every close tells its cause.
#include <functional>
#include <set>

#include "layout_fixture.h"
#include "picture_pixels.h"
#include "plat/window.h"

namespace layout_test {
namespace {

// A main window with content (a dialog shown with the window) and two pop-ups loaded hidden.
constexpr char kPopupLayout[] = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Main","Caption":"Main","Rect":[100,50,500,400],"Children":[
  {"Type":"Edit","Name":"Edit_Account","Rect":[10,30,200,24]},
  {"Type":"Button","Name":"Button_Open","Rect":[10,60,80,24],"Text":"Open"},
  {"Type":"Dialog","Name":"Dlg_Content","Rect":[250,30,240,100],"Children":[
    {"Type":"Browser","Name":"Web","Rect":[5,5,230,60]},
    {"Type":"Button","Name":"Button_Content","Rect":[5,70,80,24],"Text":"More"}]},
  {"Type":"Dialog","Name":"Dlg_Code","Visible":false,"Rect":[50,150,300,200],
   "Default":"Button_Code_Ok","Children":[
    {"Type":"Static","Rect":[5,5,200,20],"Text":"Enter the code"},
    {"Type":"Button","Name":"Button_Code_Close","Role":"close","Rect":[270,5,24,24],"Text":"x"},
    {"Type":"Button","Name":"Button_Refresh","Rect":[5,30,100,24],"Text":"Another"},
    {"Type":"Edit","Name":"Edit_Code","Rect":[5,60,200,24]},
    {"Type":"CheckBox","Name":"Check_Keep","Rect":[5,90,200,20],"Text":"Keep"},
    {"Type":"RadioGroup","Name":"Radios","Rect":[5,115,200,20],"Children":[
      {"Type":"Radio","Name":"Radio_A","Rect":[0,0,90,20],"Text":"A","Checked":true},
      {"Type":"Radio","Name":"Radio_B","Rect":[100,0,90,20],"Text":"B"}]},
    {"Type":"Button","Name":"Button_Code_Ok","Rect":[5,160,80,24],"Text":"OK"},
    {"Type":"Button","Name":"Button_Code_Cancel","Rect":[100,160,80,24],"Text":"Cancel"}]},
  {"Type":"Dialog","Name":"Dlg_Ask","Visible":false,"Rect":[60,160,200,80],
   "Default":"Button_Ask_Yes","Children":[
    {"Type":"Button","Name":"Button_Ask_Close","Role":"close","Rect":[170,5,24,24],"Text":"x"},
    {"Type":"Button","Name":"Button_Ask_Yes","Rect":[5,40,80,24],"Text":"Yes"}]},
  {"Type":"Dialog","Name":"Dlg_Note","Visible":false,"Rect":[60,160,200,80],"Children":[
    {"Type":"Button","Name":"Button_Note_Close","Role":"close","Rect":[170,5,24,24]}]},
  {"Type":"Container","Name":"Box_Sub","Rect":[10,355,480,40],"Children":[
    {"Type":"List","Name":"List_Rows","Rect":[330,0,150,40]},
    {"Type":"Dialog","Name":"Dlg_Inner","Visible":false,"Rect":[0,0,200,40],"Children":[
      {"Type":"Edit","Name":"Edit_Inner","Rect":[5,8,150,24]}]}]}]}}})";

// Sub-layouts loaded and removed again and again (their ids are handed out anew each time):
// content, and a pop-up.
constexpr char kCardLayout[] = R"({"VabelUILayout":{"UIObject":{
 "Type":"Container","Name":"Card","Rect":[210,0,110,40],"Children":[
  {"Type":"Edit","Name":"Edit_Card","Rect":[0,8,100,24]}]},
 "Popup":{"Type":"Dialog","Name":"Dlg_Card","Visible":false,"Rect":[210,0,110,40],"Children":[
  {"Type":"Edit","Name":"Edit_Pop_Card","Rect":[0,8,100,24]}]}}})";

constexpr std::uint32_t kTab = 9, kEnter = 13, kEscape = 27, kSpace = 0x20, kShift = 0x10;

// Records clicks and closes (with their cause); vetoes the closes it is told to.
class Recorder final : public CControlEventSink {
public:
    std::int32_t OnControlMessage(std::int32_t id, IPropertySet* args) override {
        const std::int32_t event = args->GetInt(UIK_EVENT, 0);
        if (event == EI_CLICK) clicks.push_back(id);
        if (event == EI_DIALOG_CLOSE) {
            closes.push_back({id, args->GetInt(UIK_CLOSE_CAUSE, 0)});
            if (veto.count(id)) args->SetInt(UIK_CLOSE_VETO, 1);
        }
        if (then) then(id, args);
        return 0;
    }
    std::vector<std::int32_t> clicks;
    std::vector<std::pair<std::int32_t, std::int32_t>> closes;  // dialog, cause
    std::set<std::int32_t> veto;
    std::function<void(std::int32_t, IPropertySet*)> then;
};

class PopupKeys : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        if (HasFatalFailure()) return;
        WriteLayout("popups.tpf", kPopupLayout);
        w_ = Load(u"popups.tpf");
        w_->RegisterHandler(1, &rec_);
        rec_.veto.insert(1);  // the main window stays
    }
    void TearDown() override {
        if (w_ != nullptr) w_->UnregisterHandler(1, &rec_);
        LayoutTest::TearDown();
    }
    std::int32_t Id(const char16_t* name) { return w_->GetControlIdByName(name, 0); }
    IUIControl* C(const char16_t* name) { return Named(w_, name); }
    bool Shown(const char16_t* name) { return driver_->State(C(name)).visible; }
    std::int32_t Focus() { return w_->GetFocusControlId(); }
    // A card sub-layout ("UIObject" or "Popup") grafted into `container`; its root's id.
    std::int32_t LoadCard(const char16_t* container, const char16_t* which = u"UIObject") {
        WriteLayout("card.tpf", kCardLayout);
        const std::u16string reference = std::u16string(u"card.tpf/VabelUILayout/") + which;
        const std::int32_t id = w_->LoadSubLayout(Id(container), reference.c_str(), 1);
        EXPECT_NE(id, 0);
        return id;
    }
    // A key's press and release apart, where keys go now.
    void Key(std::uint32_t vk) {
        ASSERT_TRUE(driver_->KeyDown(nullptr, vk));
        driver_->KeyUp(w_, vk);
    }

    IUIWindow* w_ = nullptr;
    Recorder rec_;
};

// Escape on content of the window closes no content dialog: the root's close is raised (its
// sink keeps the window), with the cause Escape.
TEST_F(PopupKeys, EscapeOnContentClosesNoContentDialog) {
    for (const char16_t* at : {u"Web", u"Button_Content", u"Edit_Account"}) {
        SCOPED_TRACE(std::string(at, at + std::char_traits<char16_t>::length(at)));
        rec_.closes.clear();
        ASSERT_TRUE(driver_->Click(C(at)));
        Key(kEscape);
        EXPECT_TRUE(Shown(u"Dlg_Content")) << "Escape hid content of the window";
        ASSERT_EQ(rec_.closes.size(), 1u);
        EXPECT_EQ(rec_.closes[0].first, 1) << "closed another dialog than the root";
        EXPECT_EQ(rec_.closes[0].second, UICC_ESCAPE);
    }
}

// A shown pop-up holds the keyboard: Tab and Shift+Tab cycle among its shown, enabled
// controls in layout order and never leave it; keys go down inside it even when a click put
// the focus outside.
TEST_F(PopupKeys, TabCyclesInsideTheShownPopUp) {
    ASSERT_TRUE(driver_->Click(C(u"Button_Open")));
    C(u"Dlg_Code")->Show(1);
    const std::vector<std::int32_t> order = {Id(u"Button_Code_Close"), Id(u"Button_Refresh"),
                                             Id(u"Edit_Code"),         Id(u"Check_Keep"),
                                             Id(u"Radio_A"),           Id(u"Radio_B"),
                                             Id(u"Button_Code_Ok"),    Id(u"Button_Code_Cancel")};
    ASSERT_EQ(Focus(), Id(u"Edit_Code")) << "the focus did not move into the pop-up";
    std::size_t at = 2;
    for (int i = 0; i < 10; ++i) {
        Key(kTab);
        at = (at + 1) % order.size();
        ASSERT_EQ(Focus(), order[at]) << "Tab " << i + 1 << " left the order";
    }
    ASSERT_TRUE(driver_->KeyDown(nullptr, kShift));
    for (int i = 0; i < 10; ++i) {
        Key(kTab);
        at = (at + order.size() - 1) % order.size();
        ASSERT_EQ(Focus(), order[at]) << "Shift+Tab " << i + 1 << " left the order";
    }
    driver_->KeyUp(w_, kShift);
    // A click outside moves the focus there, but keys still go down in the pop-up.
    ASSERT_TRUE(driver_->Click(C(u"Edit_Account")));
    Key(kTab);
    EXPECT_EQ(Focus(), order[0]);
}

// Where the focus goes as a pop-up shows, and back as it hides.
TEST_F(PopupKeys, TheFocusGoesIntoAPopUpAndBack) {
    struct Case {
        const char* what;
        const char16_t* popup;
        std::function<void()> before_show;  // with the focus on Button_Open
        const char16_t* focus_in;           // after the show
        std::function<void()> while_shown;
        const char16_t* focus_back;  // after the hide
    };
    const Case cases[] = {
        {"its first edit, back to the button", u"Dlg_Code", nullptr, u"Edit_Code", nullptr,
         u"Button_Open"},
        {"its Default button, never a close button", u"Dlg_Ask", nullptr, u"Button_Ask_Yes",
         nullptr, u"Button_Open"},
        {"the dialog itself without any", u"Dlg_Note", nullptr, u"Dlg_Note", nullptr,
         u"Button_Open"},
        {"its Default disabled: the first control that takes keys, never a close button",
         u"Dlg_Code",
         [this] {
             C(u"Edit_Code")->Enable(0);
             C(u"Button_Code_Ok")->Enable(0);
         },
         u"Button_Refresh",
         [this] {
             C(u"Edit_Code")->Enable(1);
             C(u"Button_Code_Ok")->Enable(1);
         },
         u"Button_Open"},
        {"code focused inside before: kept", u"Dlg_Code", [this] { C(u"Check_Keep")->SetFocus(); },
         u"Check_Keep", nullptr, u"Button_Open"},
        {"code focused the dialog itself: moved in", u"Dlg_Code",
         [this] { C(u"Dlg_Code")->SetFocus(); }, u"Edit_Code", nullptr, u"Button_Open"},
        {"the old focus disabled meanwhile: the root", u"Dlg_Ask", nullptr, u"Button_Ask_Yes",
         [this] { C(u"Button_Open")->Enable(0); }, u"Dlg_Main"},
        {"code moved the focus outside meanwhile: it stays", u"Dlg_Code", nullptr, u"Edit_Code",
         [this] { C(u"Edit_Account")->SetFocus(); }, u"Edit_Account"},
        {"a pop-up over a pop-up: back to the one below", u"Dlg_Ask",
         [this] {
             C(u"Dlg_Code")->Show(1);
             C(u"Button_Refresh")->SetFocus();
         },
         u"Button_Ask_Yes", nullptr, u"Button_Refresh"},
        {"the focus hidden inside: the pop-up keeps it", u"Dlg_Code", nullptr, u"Edit_Code",
         [this] {
             C(u"Edit_Code")->Show(0);
             EXPECT_EQ(Focus(), Id(u"Dlg_Code"));
             C(u"Edit_Code")->Show(1);
         },
         u"Button_Open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C(u"Button_Open")->Enable(1);
        C(u"Button_Open")->SetFocus();
        if (c.before_show) c.before_show();
        C(c.popup)->Show(1);
        EXPECT_EQ(Focus(), Id(c.focus_in));
        if (c.while_shown) c.while_shown();
        C(c.popup)->Show(0);
        EXPECT_EQ(Focus(), Id(c.focus_back));
        C(u"Dlg_Code")->Show(0);
    }
}

// A control's id is handed out again once the control is gone (a sub-layout removed, another
// loaded): the control a pop-up gives the focus back to is the one that had it, never a new
// control that took its id.
TEST_F(PopupKeys, AReusedIdIsNeverTakenForTheControlToGiveTheFocusBack) {
    std::int32_t card = 0;
    const auto focus_card = [this, &card] {
        card = LoadCard(u"Box_Sub");
        ASSERT_TRUE(driver_->Click(C(u"Edit_Card")));
    };
    const auto reload_card = [this, &card] {
        const std::int32_t edit = Id(u"Edit_Card");
        EXPECT_EQ(w_->RemoveSubLayout(card), 1);
        card = LoadCard(u"Box_Sub");
        EXPECT_EQ(Id(u"Edit_Card"), edit) << "the new sub-layout took other ids";
    };
    struct Case {
        const char* what;
        std::function<void()> before_show;  // with the focus on Button_Open
        std::function<void()> while_shown;
        const char16_t* focus_back;
    };
    const Case cases[] = {
        {"sub-layouts come and go while it is up: back to the control that had it", nullptr,
         [&] {
             card = LoadCard(u"Box_Sub");
             reload_card();
         },
         u"Button_Open"},
        {"the control that had it removed, its id taken while it is up: the root", focus_card,
         reload_card, u"Dlg_Main"},
        {"the focus gone with its sub-layout before the show, its id taken: the root",
         [&] {
             focus_card();
             reload_card();
         },
         nullptr, u"Dlg_Main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card = 0;
        C(u"Button_Open")->SetFocus();
        if (c.before_show) c.before_show();
        C(u"Dlg_Code")->Show(1);
        EXPECT_EQ(Focus(), Id(u"Edit_Code"));
        if (c.while_shown) c.while_shown();
        C(u"Dlg_Code")->Show(0);
        EXPECT_EQ(Focus(), Id(c.focus_back));
        if (card != 0) EXPECT_EQ(w_->RemoveSubLayout(card), 1);
    }
}

// A pop-up hidden through its container gives the focus back as its own hide does, and
// forgets where to: shown again later, it gives back the focus of that showing.
TEST_F(PopupKeys, APopUpHiddenThroughItsContainerGivesTheFocusBack) {
    C(u"Button_Open")->SetFocus();
    C(u"Dlg_Inner")->Show(1);
    EXPECT_EQ(Focus(), Id(u"Edit_Inner"));
    C(u"Box_Sub")->Show(0);
    EXPECT_EQ(Focus(), Id(u"Button_Open"));
    // Shown again with its container, it is up but recorded nothing: its hide leaves the focus.
    C(u"Box_Sub")->Show(1);
    ASSERT_TRUE(driver_->Click(C(u"Edit_Account")));
    C(u"Dlg_Inner")->Show(0);
    EXPECT_EQ(Focus(), Id(u"Edit_Account"));
    // Its next showing records afresh.
    C(u"Dlg_Inner")->Show(1);
    EXPECT_EQ(Focus(), Id(u"Edit_Inner"));
    C(u"Box_Sub")->Show(0);
    EXPECT_EQ(Focus(), Id(u"Edit_Account"));
    C(u"Box_Sub")->Show(1);
    C(u"Dlg_Inner")->Show(0);
    // Hidden through its container while code moved the focus outside: the focus stays, and
    // the record is gone all the same.
    C(u"Dlg_Inner")->Show(1);
    C(u"Button_Open")->SetFocus();
    C(u"Box_Sub")->Show(0);
    EXPECT_EQ(Focus(), Id(u"Button_Open"));
    C(u"Box_Sub")->Show(1);
    C(u"Edit_Inner")->SetFocus();
    C(u"Dlg_Inner")->Show(0);
    EXPECT_EQ(Focus(), Id(u"Dlg_Main")) << "a stale record gave the focus back";
    // Two pop-ups hidden with their container, the second shown from the first: back to the
    // control before the first, as if they hid one by one.
    C(u"Button_Open")->SetFocus();
    C(u"Dlg_Inner")->Show(1);
    const std::int32_t card = LoadCard(u"Box_Sub", u"Popup");
    C(u"Dlg_Card")->Show(1);
    EXPECT_EQ(Focus(), Id(u"Edit_Pop_Card"));
    C(u"Box_Sub")->Show(0);
    EXPECT_EQ(Focus(), Id(u"Button_Open"));
    EXPECT_EQ(w_->RemoveSubLayout(card), 1);
}

// The control to give the focus back to removed while the pop-up is up (its id perhaps taken
// since by rows added to a list): the focus goes to the keyboard's scope now.
TEST_F(PopupKeys, TheControlToGiveBackRemovedTheScopeOnTopTakesTheFocus) {
    struct Case {
        const char* what;
        const char16_t* below;  // a pop-up shown first, the card inside it; null: none
        bool add_rows;          // rows added once the card is gone take its ids
        const char16_t* popup;
        const char16_t* focus_back;
    };
    const Case cases[] = {
        {"nothing took its id: the root", nullptr, false, u"Dlg_Code", u"Dlg_Main"},
        {"rows took its id: the root", nullptr, true, u"Dlg_Code", u"Dlg_Main"},
        {"a pop-up over a pop-up: the one below", u"Dlg_Code", true, u"Dlg_Ask", u"Dlg_Code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.below) C(c.below)->Show(1);
        const std::int32_t card = LoadCard(c.below ? c.below : u"Box_Sub");
        C(u"Edit_Card")->SetFocus();
        C(c.popup)->Show(1);
        EXPECT_EQ(w_->RemoveSubLayout(card), 1);
        if (c.add_rows) {
            for (const char16_t* row : {u"one", u"two", u"three"}) {
                As<IUIList>(C(u"List_Rows"))->AddItem(row);
            }
        }
        C(c.popup)->Show(0);
        EXPECT_EQ(Focus(), Id(c.focus_back));
        As<IUIList>(C(u"List_Rows"))->RemoveAllItems();
        if (c.below) C(c.below)->Show(0);
    }
}

// A pop-up removed (its sub-layout gone) while it holds the focus gives it back as a hidden
// one does; pop-ups hidden or removed out of order (the lower first, while the upper holds the
// focus) give it back to the control before the first of them, not to the window.
TEST_F(PopupKeys, APopUpRemovedOrHiddenOutOfOrderGivesTheFocusBack) {
    std::int32_t card = 0;
    const std::function<void()> show_card = [&] {
        card = LoadCard(u"Box_Sub", u"Popup");
        C(u"Dlg_Card")->Show(1);
        EXPECT_EQ(Focus(), Id(u"Edit_Pop_Card"));
    };
    const std::function<void()> remove_card = [&] {
        EXPECT_EQ(w_->RemoveSubLayout(card), 1);
        card = 0;
    };
    const auto show = [this](const char16_t* name) {
        return std::function<void()>([this, name] { C(name)->Show(1); });
    };
    const auto hide = [this](const char16_t* name) {
        return std::function<void()>([this, name] { C(name)->Show(0); });
    };
    struct Case {
        const char* what;
        std::vector<std::function<void()>> steps;
    };
    const Case cases[] = {
        {"removed while it holds the focus", {show_card, remove_card}},
        {"the lower hidden first, then the upper",
         {show(u"Dlg_Code"), show(u"Dlg_Ask"), hide(u"Dlg_Code"), hide(u"Dlg_Ask")}},
        {"the lower removed first, then the upper hidden",
         {show_card, show(u"Dlg_Ask"), remove_card, hide(u"Dlg_Ask")}},
        {"the lower hidden first, then the upper removed",
         {show(u"Dlg_Code"), show_card, hide(u"Dlg_Code"), remove_card}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C(u"Button_Open")->SetFocus();
        for (const auto& step : c.steps) step();
        EXPECT_EQ(Focus(), Id(u"Button_Open"));
        if (card != 0) remove_card();
        C(u"Dlg_Code")->Show(0);
        C(u"Dlg_Ask")->Show(0);
    }
}

// Enter clicks a focused button, else the scope's Default; Space clicks a button, toggles a
// check box and selects a radio; a sink that handles the key's down stops it.
TEST_F(PopupKeys, EnterIsTheDefaultSpaceClicksAndToggles) {
    C(u"Dlg_Code")->Show(1);
    bool handle_down = false;
    rec_.then = [&](std::int32_t, IPropertySet* args) {
        if (handle_down && args->GetInt(UIK_EVENT, 0) == EI_WINDOW_MESSAGE &&
            args->GetInt(UIK_MESSAGE, 0) == UIM_KEYDOWN) {
            args->SetInt(UIK_HANDLED, 1);
        }
    };
    struct Case {
        const char* what;
        const char16_t* focus;
        std::uint32_t vk;
        bool handled;
        const char16_t* clicked;  // null: nothing
        std::int32_t keep_checked;
        const char16_t* radio;  // the selected radio after
    };
    const Case cases[] = {
        {"Enter on a button", u"Button_Refresh", kEnter, false, u"Button_Refresh", 0, u"Radio_A"},
        {"Enter on an edit", u"Edit_Code", kEnter, false, u"Button_Code_Ok", 0, u"Radio_A"},
        {"Enter on a check box", u"Check_Keep", kEnter, false, u"Button_Code_Ok", 0, u"Radio_A"},
        {"Enter on a radio", u"Radio_B", kEnter, false, u"Button_Code_Ok", 0, u"Radio_A"},
        {"Enter on the dialog", u"Dlg_Code", kEnter, false, u"Button_Code_Ok", 0, u"Radio_A"},
        {"Space on a button", u"Button_Refresh", kSpace, false, u"Button_Refresh", 0, u"Radio_A"},
        {"Space on a check box", u"Check_Keep", kSpace, false, u"Check_Keep", 1, u"Radio_A"},
        {"Space on a radio", u"Radio_B", kSpace, false, u"Radio_B", 0, u"Radio_B"},
        {"Enter handled by a sink", u"Edit_Code", kEnter, true, nullptr, 0, u"Radio_A"},
        {"Space handled by a sink", u"Check_Keep", kSpace, true, nullptr, 0, u"Radio_A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        As<IUICheckBox>(C(u"Check_Keep"))->SetCheck(0);
        As<IUIRadioGroup>(C(u"Radios"))->SelectId(Id(u"Radio_A"));
        C(c.focus)->SetFocus();
        rec_.clicks.clear();
        handle_down = c.handled;
        Key(c.vk);
        handle_down = false;
        if (c.clicked) {
            EXPECT_EQ(rec_.clicks, std::vector<std::int32_t>{Id(c.clicked)});
        } else {
            EXPECT_TRUE(rec_.clicks.empty());
        }
        EXPECT_EQ(driver_->State(C(u"Check_Keep")).checked, c.keep_checked);
        EXPECT_EQ(As<IUIRadioGroup>(C(u"Radios"))->GetSelectedId(), Id(c.radio));
        EXPECT_TRUE(Shown(u"Dlg_Code"));
        // Enter on the Default leaves the focus where the player was.
        EXPECT_EQ(Focus(), Id(c.focus));
    }
}

// Enter that clicks the Default from an edit keeps the focus in the edit: what the player
// types next lands there. A mouse click still takes the focus to the button.
TEST_F(PopupKeys, TypingGoesOnInTheEditAfterEnterClicksTheDefault) {
    C(u"Dlg_Code")->Show(1);
    ASSERT_TRUE(driver_->Type(C(u"Edit_Code"), u"1234567"));
    Key(kEnter);
    EXPECT_EQ(rec_.clicks, std::vector<std::int32_t>{Id(u"Button_Code_Ok")});
    ASSERT_TRUE(driver_->Type(w_->GetControl(Focus()), u"8"));
    EXPECT_EQ(driver_->State(C(u"Edit_Code")).text, u"12345678");
    EXPECT_EQ(Focus(), Id(u"Edit_Code"));
    ASSERT_TRUE(driver_->Click(C(u"Button_Code_Ok")));
    EXPECT_EQ(Focus(), Id(u"Button_Code_Ok"));
}

// A key held down acts once per press: its repeats (a KeyDown with no KeyUp since) reach the
// sinks marked, but Enter, Space and Escape click, toggle and close only on the first; the
// repeats of Backspace and Tab still do their work.
TEST_F(PopupKeys, AHeldKeyActsOncePerPress) {
    std::vector<std::int32_t> downs;  // each down's lParam
    std::int32_t chars = 0;
    rec_.then = [&](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_WINDOW_MESSAGE &&
            args->GetInt(UIK_MESSAGE, 0) == UIM_KEYDOWN) {
            downs.push_back(args->GetInt(UIK_LPARAM, 0));
        }
        if (args->GetInt(UIK_EVENT, 0) == EI_CHAR) ++chars;
    };
    struct Case {
        const char* what;
        const char16_t* focus;
        std::uint32_t vk;
        std::size_t clicks;
        std::int32_t keep_checked;
        std::size_t closes;
        std::int32_t chars;  // characters the sinks saw
    };
    const Case cases[] = {
        {"Enter on a button", u"Button_Refresh", kEnter, 1, 0, 0, 1},
        {"Enter on an edit", u"Edit_Code", kEnter, 1, 0, 0, 1},
        {"Space on a check box", u"Check_Keep", kSpace, 1, 1, 0, 0},
        {"Escape", u"Edit_Code", kEscape, 0, 0, 1, 0},
        {"Backspace in an edit", u"Edit_Code", 8, 0, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C(u"Dlg_Code")->Show(1);
        As<IUICheckBox>(C(u"Check_Keep"))->SetCheck(0);
        As<IUIEdit>(C(u"Edit_Code"))->SetText(u"abcd");
        C(c.focus)->SetFocus();
        rec_.clicks.clear();
        rec_.closes.clear();
        downs.clear();
        chars = 0;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(driver_->KeyDown(nullptr, c.vk));
        driver_->KeyUp(w_, c.vk);
        EXPECT_EQ(rec_.clicks.size(), c.clicks);
        EXPECT_EQ(driver_->State(C(u"Check_Keep")).checked, c.keep_checked);
        EXPECT_EQ(rec_.closes.size(), c.closes);
        EXPECT_EQ(chars, c.chars);
        if (c.vk == 8) EXPECT_EQ(driver_->State(C(u"Edit_Code")).text, u"a");
        // The sinks see every down; the repeats carry the mark.
        if (c.closes == 0) {
            ASSERT_EQ(downs.size(), 3u);
            EXPECT_EQ(downs[0] & UIM_KEY_REPEAT, 0);
            EXPECT_NE(downs[1] & UIM_KEY_REPEAT, 0);
            EXPECT_NE(downs[2] & UIM_KEY_REPEAT, 0);
        }
    }
    // A key pressed again after its release is a new press.
    C(u"Dlg_Code")->Show(1);
    C(u"Button_Refresh")->SetFocus();
    rec_.clicks.clear();
    Key(kEnter);
    Key(kEnter);
    EXPECT_EQ(rec_.clicks.size(), 2u);
}

// Shift held in a window is held no more once its release reached another window of ours,
// or once the window hid (a hidden window gets no release): Tab there moves forward again.
TEST_F(PopupKeys, ShiftNoLongerHeldTurnsNoTabBackward) {
    WriteLayout("other.tpf", kSubLayout);
    IUIWindow* other = Load(u"other.tpf");
    ASSERT_NE(other, nullptr);
    IUIControl* root = w_->GetRootControlPtr();
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        {"the window hidden and shown again, the release heard by no window of ours",
         [&] {
             root->Show(0);
             root->Show(1);
         }},
        {"the release reached another window of ours", [&] { driver_->KeyUp(other, kShift); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C(u"Edit_Account")->SetFocus();
        ASSERT_TRUE(driver_->KeyDown(C(u"Edit_Account"), kShift));
        c.meanwhile();
        ASSERT_EQ(Focus(), Id(u"Edit_Account"));
        ASSERT_TRUE(driver_->PressKey(C(u"Edit_Account"), kTab));
        EXPECT_EQ(Focus(), Id(u"Button_Open")) << "Tab moved backward";
        driver_->KeyUp(w_, kShift);
    }
}

// The driver's Reset lets go of the keys a test left held: the next test's first press of a
// key is a press, not a repeat of the last test's.
TEST_F(PopupKeys, TheDriversResetLetsGoOfTheKeysHeld) {
    C(u"Button_Open")->SetFocus();
    ASSERT_TRUE(driver_->KeyDown(nullptr, kEnter));
    EXPECT_EQ(rec_.clicks.size(), 1u);
    driver_->Reset();  // a test stopped here, between its KeyDown and KeyUp
    driver_->Arm();
    rec_.clicks.clear();
    ASSERT_TRUE(driver_->KeyDown(nullptr, kEnter));
    EXPECT_EQ(rec_.clicks.size(), 1u) << "the first press after Reset was taken for a repeat";
    driver_->KeyUp(w_, kEnter);
}

// Every close tells its cause; Escape in a pop-up closes the pop-up, and the focus comes back.
TEST_F(PopupKeys, EveryCloseTellsItsCause) {
    struct Case {
        const char* what;
        std::function<void()> act;
        std::int32_t dialog;
        std::int32_t cause;
    };
    const Case cases[] = {
        {"Escape in a pop-up", [this] { Key(kEscape); }, Id(u"Dlg_Code"), UICC_ESCAPE},
        {"its close button", [this] { EXPECT_TRUE(driver_->Click(C(u"Button_Code_Close"))); },
         Id(u"Dlg_Code"), UICC_CLOSE_BUTTON},
        {"the driver's Close", [this] { EXPECT_TRUE(driver_->Close(w_)); }, 1, UICC_DRIVER},
        {"the window's close",
         [this] {
             ASSERT_TRUE(driver_->Post(w_, plat::WM_CLOSE, 0, 0));
             plat::MSG msg;
             while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
         },
         1, UICC_WINDOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C(u"Button_Open")->SetFocus();
        C(u"Dlg_Code")->Show(1);
        rec_.closes.clear();
        c.act();
        ASSERT_EQ(rec_.closes.size(), 1u);
        EXPECT_EQ(rec_.closes[0], std::make_pair(c.dialog, c.cause));
        EXPECT_EQ(Shown(u"Dlg_Code"), c.dialog == 1);
        if (c.dialog != 1) EXPECT_EQ(Focus(), Id(u"Button_Open"));
        C(u"Dlg_Code")->Show(0);
    }
}

// A modal run's dialog inside the window takes the focus in and gives it back at its end,
// and Escape ends it.
TEST_F(PopupKeys, AModalRunTakesTheFocusInAndGivesItBack) {
    std::int32_t result = -1;
    std::int32_t focus_during = 0;
    driver_->SetModalHook([&](IUIWindow*, IUIControl*) {
        focus_during = Focus();
        Key(kEscape);
    });
    C(u"Button_Open")->SetFocus();
    result = As<IUIDialog>(C(u"Dlg_Content"))->DoModal();
    driver_->SetModalHook(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(focus_during, Id(u"Dlg_Content")) << "no edit, no Default: the dialog itself";
    ASSERT_EQ(rec_.closes.size(), 1u);
    EXPECT_EQ(rec_.closes[0], std::make_pair(Id(u"Dlg_Content"), UICC_ESCAPE));
    EXPECT_EQ(Focus(), Id(u"Button_Open"));
}

// A window of its own run modally again starts afresh: the focus its last run left (here on
// OK) is not where the next run starts; focus that code sets before the run is.
TEST_F(PopupKeys, ARootRunAgainStartsAtItsFirstControl) {
    WriteLayout("box.tpf", R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Box","Caption":"Box","Rect":[200,100,300,120],
 "Default":"Button_Box_Ok","Children":[
  {"Type":"Edit","Name":"Edit_Box","Rect":[10,30,200,24]},
  {"Type":"Button","Name":"Button_Box_Ok","Rect":[10,70,80,24],"Text":"OK"}]}}})");
    IUIWindow* box = Load(u"box.tpf");
    ASSERT_NE(box, nullptr);
    const std::int32_t edit = box->GetControlIdByName(u"Edit_Box", 0);
    const std::int32_t ok = box->GetControlIdByName(u"Button_Box_Ok", 0);
    std::vector<std::int32_t> starts;
    driver_->SetModalHook([&](IUIWindow* window, IUIControl*) {
        starts.push_back(window->GetFocusControlId());
        if (window->GetFocusControlId() != ok) {
            ASSERT_TRUE(driver_->KeyDown(nullptr, kTab));  // on to OK
            driver_->KeyUp(window, kTab);
            EXPECT_EQ(window->GetFocusControlId(), ok);
        }
        ASSERT_TRUE(driver_->KeyDown(nullptr, kEscape));
        driver_->KeyUp(window, kEscape);
    });
    IUIDialog* dialog = UIControlCast<IUIDialog>(box->GetRootControlPtr());
    ASSERT_NE(dialog, nullptr);
    dialog->DoModal();
    dialog->DoModal();
    Named(box, u"Button_Box_Ok")->SetFocus();
    dialog->DoModal();
    driver_->SetModalHook(nullptr);
    EXPECT_EQ(starts, (std::vector<std::int32_t>{edit, edit, ok}));
}

// The focus that takes keys is drawn (a check box's or button's dotted mark); a focus a
// click left outside the keyboard's scope is not.
TEST_F(PopupKeys, TheFocusThatTakesKeysIsDrawn) {
    C(u"Dlg_Code")->Show(1);
    const std::string dir = Root();
    struct Case {
        const char* what;
        const char16_t* control;
        std::function<void()> focused, unfocused;
        bool differs;
    };
    const Case cases[] = {
        {"a check box in the pop-up", u"Check_Keep", [this] { C(u"Check_Keep")->SetFocus(); },
         [this] { C(u"Edit_Code")->SetFocus(); }, true},
        {"a radio in the pop-up", u"Radio_B", [this] { C(u"Radio_B")->SetFocus(); },
         [this] { C(u"Edit_Code")->SetFocus(); }, true},
        {"an edit outside the pop-up", u"Edit_Account", [this] { C(u"Edit_Account")->SetFocus(); },
         [this] { C(u"Edit_Code")->SetFocus(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.focused();
        const auto with = PixelsOf(driver_, w_, C(c.control), dir + "/with.png");
        c.unfocused();
        const auto without = PixelsOf(driver_, w_, C(c.control), dir + "/without.png");
        ASSERT_FALSE(with.empty());
        EXPECT_EQ(with != without, c.differs);
    }
}

// A window with views: containers and a dialog shown as content, which code hides and shows.
constexpr char kViewLayout[] = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Views","Caption":"Views","Rect":[100,50,500,300],"Children":[
  {"Type":"Button","Name":"Button_Min","Rect":[440,5,24,20],"Text":"_"},
  {"Type":"Button","Name":"Button_X","Role":"close","Rect":[470,5,24,20],"Text":"x"},
  {"Type":"Edit","Name":"Edit_Main","Rect":[10,30,200,24]},
  {"Type":"Container","Name":"View_Progress","Visible":false,"Rect":[10,60,480,60],"Children":[
    {"Type":"Static","Rect":[0,0,200,20],"Text":"Working"},
    {"Type":"Button","Name":"Button_View_Close","Role":"close","Rect":[450,0,24,20]},
    {"Type":"Button","Name":"Button_Gone","Visible":false,"Rect":[0,30,80,24]},
    {"Type":"Button","Name":"Button_Off","Enabled":false,"Rect":[90,30,80,24]},
    {"Type":"Container","Rect":[180,30,200,24],"Children":[
      {"Type":"Button","Name":"Button_Cancel","Rect":[0,0,80,24],"Text":"Cancel"}]},
    {"Type":"Button","Name":"Button_Later","Rect":[300,30,80,24],"Text":"Later"}]},
  {"Type":"Dialog","Name":"View_Done","Rect":[10,130,480,60],"Default":"Button_Start",
   "Children":[
    {"Type":"Button","Name":"Button_Back","Rect":[0,30,80,24],"Text":"Back"},
    {"Type":"Button","Name":"Button_Start","Rect":[90,30,80,24],"Text":"Start"}]},
  {"Type":"Container","Name":"View_Note","Visible":false,"Rect":[10,200,480,30],"Children":[
    {"Type":"Static","Rect":[0,0,200,20],"Text":"Nothing to do"}]},
  {"Type":"Dialog","Name":"Dlg_Pop","Visible":false,"Rect":[100,100,200,60],"Children":[
    {"Type":"Static","Rect":[0,0,200,20],"Text":"Please wait"}]}]}}})";

// A view that shows where no control takes keys at the focus (none has it, or the window
// itself, or a control hidden) takes the focus: its Default, else its first control that
// takes keys (no static, hidden, disabled or close button). A focus that takes keys stays,
// and a view behind a pop-up takes nothing; a window shown again keeps the focus it had.
TEST_F(LayoutTest, AViewShownWhereNothingHasTheFocusTakesIt) {
    WriteLayout("views.tpf", kViewLayout);
    IUIWindow* w = Load(u"views.tpf");
    ASSERT_NE(w, nullptr);
    const auto id = [w](const char16_t* name) { return w->GetControlIdByName(name, 0); };
    const auto control = [this, w](const char16_t* name) { return Named(w, name); };
    struct Case {
        const char* what;
        const char16_t* view;
        std::function<void()> before;  // with the view hidden
        const char16_t* focus;         // after the show; null: nowhere
    };
    const Case cases[] = {
        {"nothing focused: its first control that takes keys", u"View_Progress",
         [w] { w->SetFocusControl(0); }, u"Button_Cancel"},
        {"the window itself focused", u"View_Progress",
         [w, id] { w->SetFocusControl(id(u"Dlg_Views")); }, u"Button_Cancel"},
        {"a hidden control focused", u"View_Progress",
         [w, id] { w->SetFocusControl(id(u"Button_Gone")); }, u"Button_Cancel"},
        {"a dialog shown as content: its Default", u"View_Done", [w] { w->SetFocusControl(0); },
         u"Button_Start"},
        {"a focus that takes keys stays", u"View_Progress",
         [control] { control(u"Edit_Main")->SetFocus(); }, u"Edit_Main"},
        {"a view behind a pop-up takes nothing", u"View_Progress",
         [control] { control(u"Dlg_Pop")->Show(1); }, u"Dlg_Pop"},
        {"a view where nothing takes keys takes nothing", u"View_Note",
         [w] { w->SetFocusControl(0); }, nullptr},
        {"the window shown again keeps its focus", u"Dlg_Views",
         [control] { control(u"Button_Min")->SetFocus(); }, u"Button_Min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control(c.view)->Show(0);
        c.before();
        control(c.view)->Show(1);
        EXPECT_EQ(w->GetFocusControlId(), c.focus != nullptr ? id(c.focus) : 0);
        control(u"Dlg_Pop")->Show(0);
    }
}

}  // namespace
}  // namespace layout_test
