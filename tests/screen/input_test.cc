// Mouse and keyboard on a real X server, given by xdotool through XTEST: a click ends a modal run with the
// button's id; typed text (ASCII, Chinese through remapped keys, Backspace) is what the driver
// reads; Tab moves the focus unless a sink takes it; Escape and the window manager's close end
// a run as the engine says; only the innermost run's dialog takes input; caret keys; a combo
// box's list opens on a click; the wheel scrolls a list; typed keys give the character and
// edit events the driver gives; keys another client sends with XSendEvent type nothing; the
// highlight under the pointer goes when the pointer leaves the window.
#include "picture_pixels.h"
#include "plat/window.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

constexpr std::int32_t EI_EDIT_CHANGE = 0x300900;  // a player is about to edit an edit's text

using layout_test::As;
using layout_test::kMainLayout;
using layout_test::RecordingSink;
using layout_test::Seen;

constexpr char kBoxLayout[] = R"({"VabelUILayout":{"UIObject":{
  "Type":"Dialog","Name":"Dlg","Caption":"Question box","Rect":[200,150,200,120],"Children":[
   {"Type":"Static","Name":"Static_Text","Rect":[5,25,190,20],"Text":"Really quit?"},
   {"Type":"Edit","Name":"Edit_Answer","Rect":[5,50,100,20]},
   {"Type":"Button","Name":"Button_Ok","Rect":[5,80,60,24],"Text":"OK"},
   {"Type":"Button","Name":"Button_Cancel","Rect":[70,80,60,24],"Text":"Cancel"}]}}})";

class Input : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (HasFatalFailure()) return;
        WriteLayout("main.tpf", kMainLayout);
        WriteLayout("box.tpf", kBoxLayout);
    }

    // A box that ends its run with the id of the button clicked.
    IUIWindow* Box() {
        IUIWindow* w = Load(u"box.tpf");
        sink_ = std::make_unique<RecordingSink>("box", &log_);
        sink_->then = [w](std::int32_t id, IPropertySet* args) {
            if (args->GetInt(UIK_EVENT, 0) == EI_CLICK &&
                id != w->GetControlIdByName(u"Edit_Answer", 0)) {
                static_cast<IUIDialog*>(w->GetRootControlPtr())->EndModal(id);
            }
        };
        w->RegisterHandler(1, sink_.get());
        return w;
    }

    bool Saw(std::int32_t event) const {
        for (const Seen& s : log_) {
            if (s.event == event) return true;
        }
        return false;
    }

    std::vector<Seen> log_;
    std::unique_ptr<RecordingSink> sink_;
};

TEST_F(Input, AClickOnOkEndsTheModalRunWithOksId) {
    IUIWindow* w = Box();
    Xdotool click(OnWindow{"Question box", {"mousemove", "@35,92", "click", "1"}});
    const std::int32_t result = static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal();
    EXPECT_EQ(result, w->GetControlIdByName(u"Button_Ok", 0));
    int status = -1;
    EXPECT_TRUE(PumpUntil([&] { return click.Done(&status); }));
    EXPECT_EQ(status, 0);
}

TEST_F(Input, EscapeAndTheWindowManagersCloseEndARunWithNothing) {
    IUIWindow* w = Box();
    {
        Xdotool escape(OnWindow{"Question box", {"mousemove", "@100,10", "key", "Escape"}});
        EXPECT_EQ(static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal(), 0);
        EXPECT_TRUE(Saw(EI_DIALOG_CLOSE));
        EXPECT_TRUE(PumpUntil([&] { return escape.Done(); }));
    }
    log_.clear();
    // The run's own idle bound ends it if the close never comes.
    driver_->SetModalHook([this](IUIWindow* window, IUIControl*) {
        const std::uint32_t xid = XidOf(window);
        PumpUntil([&] { return x_->Viewable(xid); });
        x_->SendDelete(xid);
    });
    EXPECT_EQ(static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal(), 0);
    EXPECT_TRUE(Saw(EI_DIALOG_CLOSE));
    EXPECT_EQ(w->GetRootControlPtr()->IsVisible(), 0);
}

TEST_F(Input, TypingGivesTheTextTheDriverReads) {
    IUIWindow* w = Load(u"main.tpf");
    ShowAndWait(w);
    IUIControl* edit = Named(w, u"Edit_User");
    As<IUIEdit>(edit)->SetText(u"");
    // A click on the edit, ASCII, a mistake taken back, then Chinese, on keys bound to the
    // two characters beforehand (as a player's keyboard layout would have them).
    ASSERT_TRUE(x_->BindToSpareKeys({0x1004E2D, 0x1006587}));
    const std::vector<std::vector<std::string>> steps{
        {"mousemove", "@50,52", "click", "1", "type", "--delay", "30", "Hi there!x"},
        {"key", "BackSpace"},
        {"type", "--delay", "300", "\xE4\xB8\xAD\xE6\x96\x87"}};
    for (const auto& step : steps) {
        Xdotool run(OnWindow{"Main", step});
        int status = -1;
        EXPECT_TRUE(PumpUntil([&] { return run.Done(&status); }));
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(PumpUntil([&] {
        return driver_->State(edit).text == u"Hi there!\u4E2D\u6587";
    }, 3000)) << "the edit holds \"" << ::testing::PrintToString(driver_->State(edit).text) << "\"";
    EXPECT_EQ(w->GetFocusControlId(), edit->GetControlId());
    EXPECT_TRUE(LooksLikeItsPicture(w, "typed"));
}

// Any client on the display can send key events to a window (XSendEvent, which `xdotool
// type --window` uses): such events are not the player's and type nothing, also not into
// the password edit; the same keys from the keyboard (XTEST) do.
TEST_F(Input, KeysAnotherClientSendsTypeNothing) {
    IUIWindow* w = Load(u"main.tpf");
    ShowAndWait(w);
    IUIControl* edit = Named(w, u"Edit_User");
    As<IUIEdit>(edit)->SetText(u"");
    {
        Xdotool focus(OnWindow{"Main", {"mousemove", "@50,52", "click", "1"}});
        int status = -1;
        EXPECT_TRUE(PumpUntil([&] { return focus.Done(&status) && w->GetFocusControlId() == edit->GetControlId(); }));
        EXPECT_EQ(status, 0);
    }
    // The click gave the window the keyboard; xdotool would type into a focused window
    // through XTEST, so the keyboard follows the pointer again for the sent keys.
    x_->FocusPointerRoot();
    {
        Xdotool sent({"search", "--sync", "--onlyvisible", "--name", "^Main$", "type", "--window", "%1",
                      "--delay", "30", "sent"});
        int status = -1;
        EXPECT_TRUE(PumpUntil([&] { return sent.Done(&status); }));
        EXPECT_EQ(status, 0);
        PumpUntil([] { return false; }, 300);  // what arrived is handled
        EXPECT_EQ(driver_->State(edit).text, u"") << "sent keys were typed";
    }
    Xdotool typed(OnWindow{"Main", {"type", "--delay", "30", "typed"}});
    EXPECT_TRUE(PumpUntil([&] { return typed.Done() && driver_->State(edit).text == u"typed"; }))
        << "the edit holds \"" << ::testing::PrintToString(driver_->State(edit).text) << "\"";
}

TEST_F(Input, TabMovesTheFocusInLayoutOrderUnlessASinkTakesIt) {
    IUIWindow* w = Load(u"main.tpf");
    ShowAndWait(w);
    w->SetFocusControl(w->GetControlIdByName(u"Edit_User", 0));
    {
        Xdotool tab(OnWindow{"Main", {"mousemove", "@300,200", "key", "Tab"}});
        EXPECT_TRUE(PumpUntil([&] {
            return tab.Done() && w->GetFocusControlId() == w->GetControlIdByName(u"Edit_Pass", 0);
        }));
    }
    // A sink that takes the character keeps the focus where it is.
    RecordingSink taker("taker", &log_);
    taker.then = [](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CHAR) args->SetInt(UIK_HANDLED, 1);
    };
    w->RegisterHandler(1, &taker);
    Xdotool tab(OnWindow{"Main", {"mousemove", "@300,200", "key", "Tab"}});
    EXPECT_TRUE(PumpUntil([&] { return tab.Done() && Saw(EI_CHAR); }));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(w->GetFocusControlId(), w->GetControlIdByName(u"Edit_Pass", 0));
    w->UnregisterHandler(1, &taker);
}

// Keys typed on the screen give the windows what the driver gives: every character is
// 0x300020 with flag 0, Tab and Enter included; an edit's change is announced (0x300900)
// with the old text and told by message 258 with the new; Tab moves the focus; Enter's
// release reaches the focus. XTEST input goes to the window under the pointer.
TEST_F(Input, TypedKeysGiveFlagZeroCharactersAndEditEvents) {
    IUIWindow* w = Load(u"main.tpf");
    const std::uint32_t xid = ShowAndWait(w);
    auto* user = As<IUIEdit>(Named(w, u"Edit_User"));
    const std::int32_t user_id = user->GetControlId();
    const std::int32_t pass_id = w->GetControlIdByName(u"Edit_Pass", 0);
    user->SetText(u"");
    w->SetFocusControl(user_id);
    struct Char {
        std::int32_t control, flag;
        std::uint32_t c;
        bool operator==(const Char&) const = default;
    };
    std::vector<Char> chars;
    std::vector<std::u16string> announced;            // the user edit's text at 0x300900
    std::vector<std::pair<std::int32_t, std::u16string>> told;  // 258: wParam, text then
    std::int32_t enter_up = 0;
    RecordingSink sink("main", &log_);
    sink.then = [&](std::int32_t id, IPropertySet* args) {
        const std::int32_t event = args->GetInt(UIK_EVENT, 0);
        const std::int32_t message = args->GetInt(UIK_MESSAGE, 0);
        if (event == EI_CHAR) {
            chars.push_back({id, args->HasInt(UIK_CHAR_FLAG) ? args->GetInt(UIK_CHAR_FLAG, 0) : -1,
                             args->GetUInt(UIK_CHAR, 0)});
        } else if (event == EI_EDIT_CHANGE && id == user_id) {
            announced.push_back(user->GetText());
        } else if (event == EI_WINDOW_MESSAGE && message == UIM_CHAR && id == user_id) {
            told.emplace_back(args->GetInt(UIK_WPARAM, 0), user->GetText());
        } else if (event == EI_WINDOW_MESSAGE && message == UIM_KEYUP &&
                   args->GetUInt(UIK_WPARAM, 0) == 13) {
            enter_up = id;
        }
    };
    w->RegisterHandler(1, &sink);
    const XGeometry g = x_->Geometry(xid);
    // xdotool's "type" takes every word after it: the keys are a run of their own.
    const std::vector<std::vector<std::string>> steps{
        {"mousemove", std::to_string(g.x + 300), std::to_string(g.y + 200), "sleep", "0.2",
         "type", "--delay", "30", "ab"},
        {"key", "--delay", "30", "Tab", "Return"}};
    for (const auto& step : steps) {
        Xdotool run(step);
        int status = -1;
        EXPECT_TRUE(PumpUntil([&] { return run.Done(&status); }));
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(PumpUntil([&] { return enter_up != 0 && chars.size() >= 4; }));
    EXPECT_EQ(chars, (std::vector<Char>{{user_id, 0, u'a'}, {user_id, 0, u'b'}, {user_id, 0, 9},
                                        {pass_id, 0, 13}}));
    EXPECT_EQ(announced, (std::vector<std::u16string>{u"", u"a"}));
    EXPECT_EQ(told, (std::vector<std::pair<std::int32_t, std::u16string>>{{u'a', u"a"},
                                                                         {u'b', u"ab"}}));
    EXPECT_EQ(std::u16string(user->GetText()), u"ab");
    EXPECT_EQ(w->GetFocusControlId(), pass_id);
    EXPECT_EQ(enter_up, pass_id);
    w->UnregisterHandler(1, &sink);
}

TEST_F(Input, OnlyTheInnermostRunsDialogTakesInput) {
    IUIWindow* main = Load(u"main.tpf");
    std::vector<Seen> main_log;
    RecordingSink main_sink("main", &main_log);
    main->RegisterHandler(1, &main_sink);
    ShowAndWait(main);
    IUIWindow* box = Box();
    // The click on the main window's OK comes first and must be dropped; then the box's OK.
    std::int32_t focus_in_run = 0;
    driver_->SetModalHook([&](IUIWindow*, IUIControl*) {
        focus_in_run = box->GetFocusControlId();
        const std::uint32_t main_xid = XidOf(main);
        const XGeometry g = x_->Geometry(main_xid);
        auto* first = new Xdotool({"mousemove", std::to_string(g.x + 55), std::to_string(g.y + 152),
                                   "click", "1"});
        PumpUntil([&] { return first->Done(); });
        PumpUntil([] { return false; }, 100);
        delete first;
    });
    Xdotool click(OnWindow{"Question box", {"sleep", "0.5", "mousemove", "@35,92", "click", "1"}});
    EXPECT_EQ(static_cast<IUIDialog*>(box->GetRootControlPtr())->DoModal(),
              box->GetControlIdByName(u"Button_Ok", 0));
    for (const Seen& s : main_log) EXPECT_NE(s.event, EI_CLICK) << "control " << s.control;
    // The focus moved into the box for its run.
    EXPECT_EQ(focus_in_run, box->GetControlIdByName(u"Edit_Answer", 0));
    main->UnregisterHandler(1, &main_sink);
    PumpUntil([&] { return click.Done(); });
}

TEST_F(Input, CaretKeysEditInsideTheText) {
    IUIWindow* w = Load(u"main.tpf");
    IUIControl* edit = Named(w, u"Edit_User");
    As<IUIEdit>(edit)->SetText(u"ac");
    struct Step {
        std::uint32_t vk;
        char16_t c;
        const char16_t* want;
    };
    const Step steps[] = {
        {plat::VK_LEFT, 0, u"ac"},   {0, u'b', u"abc"},          {plat::VK_HOME, 0, u"abc"},
        {0, u'X', u"Xabc"},          {plat::VK_DELETE, 0, u"Xbc"}, {plat::VK_END, 0, u"Xbc"},
        {plat::VK_BACK, 0, u"Xb"},   {plat::VK_LEFT, 0, u"Xb"},    {plat::VK_BACK, 0, u"b"},
        {plat::VK_RIGHT, 0, u"b"},   {0, u'!', u"b!"},
    };
    for (const Step& s : steps) {
        if (s.vk) {
            EXPECT_TRUE(driver_->PressKey(edit, s.vk));
        } else {
            EXPECT_TRUE(driver_->Type(edit, std::u16string(1, s.c)));
        }
        EXPECT_EQ(driver_->State(edit).text, s.want) << "after key " << s.vk << " / " << char(s.c);
    }
}

TEST_F(Input, AComboBoxOpensOnAClickAndTheWheelScrollsAList) {
    WriteLayout("lists.tpf", R"({"VabelUILayout":{"UIObject":{
      "Type":"Dialog","Name":"Dlg","Caption":"Lists","Rect":[50,50,300,260],"Children":[
       {"Type":"ComboBox","Name":"Combo","Rect":[10,30,150,24],"Items":["one","two","three"]},
       {"Type":"List","Name":"List_Rows","Rect":[10,170,150,60],
        "Items":["r0","r1","r2","r3","r4","r5","r6"]}]}}})");
    IUIWindow* w = Load(u"lists.tpf");
    ShowAndWait(w);
    IUIControl* combo = Named(w, u"Combo");
    {
        // Open the list, pick its second row (rows of 20 below the box).
        // (The list opens from the box's arrow, its right 18 pixels.)
        Xdotool pick(OnWindow{"Lists", {"mousemove", "@151,42", "click", "1",
                                        "sleep", "0.3", "mousemove", "@50,84",
                                        "click", "1"}});
        EXPECT_TRUE(PumpUntil([&] { return pick.Done() && driver_->State(combo).text == u"two"; }));
    }
    EXPECT_TRUE(LooksLikeItsPicture(w, "combo-closed"));
    IUIControl* list = Named(w, u"List_Rows");
    {
        // Two wheel steps down, then a click on the first row shown: r2.
        Xdotool wheel(OnWindow{"Lists", {"mousemove", "@50,180", "click", "5",
                                         "click", "5", "sleep", "0.3", "click", "1"}});
        EXPECT_TRUE(PumpUntil([&] { return wheel.Done() && driver_->State(list).selected == 2; }));
    }
}

TEST_F(Input, AComboBoxListOpensFromItsArrowAndEscapeClosesOnlyTheList) {
    WriteLayout("account.tpf", R"({"VabelUILayout":{"UIObject":{
      "Type":"Dialog","Name":"Dlg","Caption":"Account","Rect":[60,60,300,200],"Children":[
       {"Type":"ComboBox","Name":"Account","Rect":[10,30,150,24]},
       {"Type":"Edit","Name":"Password","Rect":[10,60,150,24],"Password":true},
       {"Type":"ComboBox","Name":"Mode","Rect":[10,100,150,24],"Items":["one","two"]},
       {"Type":"Edit","Name":"Other","Rect":[170,100,100,24]}]}}})");
    IUIWindow* w = Load(u"account.tpf");
    const std::uint32_t xid = ShowAndWait(w);
    const XGeometry g = x_->Geometry(xid);
    // Points of the window in screen terms, for XTEST input.
    auto at = [&](int x, int y) {
        return std::vector<std::string>{"mousemove", std::to_string(g.x + x),
                                        std::to_string(g.y + y), "sleep", "0.2", "click", "1",
                                        "sleep", "0.2"};
    };
    // Each step is one xdotool call ("type" takes every word after it), in turn.
    auto run = [&](std::vector<std::vector<std::string>> steps, auto done) {
        for (auto& step : steps) {
            Xdotool x(step);
            if (!PumpUntil([&] { return x.Done(); })) return false;
        }
        return PumpUntil(done);
    };
    IUIControl* account = Named(w, u"Account");
    IUIControl* password = Named(w, u"Password");
    IUIControl* mode = Named(w, u"Mode");
    IUIControl* list = w->GetControl(w->GetControlIdByName(u"Mode", 0) + 1);
    ASSERT_NE(list, nullptr);
    // The account's text, typed; then the password, each field clicked first. The empty
    // account list never opens over the password.
    EXPECT_TRUE(run({at(50, 42), {"type", "--delay", "30", "10001"}, at(50, 72),
                     {"type", "--delay", "30", "secret"}},
                    [&] { return driver_->State(password).text == u"secret"; }));
    EXPECT_EQ(driver_->State(account).text, u"10001");
    // A click inside the account's text places the caret there.
    EXPECT_TRUE(run({at(16, 42), {"type", "9"}},
                    [&] { return driver_->State(account).text.size() == 6; }));
    EXPECT_EQ(driver_->State(account).text[0], u'9') << "the caret stayed at the end";
    // The empty account list stays closed on its arrow too.
    EXPECT_TRUE(run({at(151, 42)}, [] { return true; }));
    EXPECT_FALSE(driver_->State(w->GetControl(w->GetControlIdByName(u"Account", 0) + 1)).shown);
    // A list with rows opens from its arrow; Escape closes the list and nothing else.
    EXPECT_TRUE(run({at(151, 112)}, [&] { return driver_->State(list).shown; }));
    EXPECT_TRUE(run({{"key", "Escape", "sleep", "0.3"}}, [&] { return !driver_->State(list).shown; }));
    EXPECT_TRUE(driver_->State(w->GetRootControlPtr()).shown);
    // Open again: a click beside it closes it and reaches the control clicked.
    EXPECT_TRUE(run({at(151, 112)}, [&] { return driver_->State(list).shown; }));
    EXPECT_TRUE(run({at(200, 112), {"type", "x"}},
                    [&] { return driver_->State(Named(w, u"Other")).text == u"x"; }));
    EXPECT_FALSE(driver_->State(list).shown);
    EXPECT_EQ(driver_->State(mode).text, u"");
    // With no list open, Escape closes the window as before.
    EXPECT_TRUE(run({{"key", "Escape"}}, [&] { return !driver_->State(w->GetRootControlPtr()).shown; }));
}

// Enter pressed on a button that opens a box, released 0.3 s later: the release belongs to
// the button, so the box stays open until the player answers it (here: Cancel). The pointer
// is where the box opens, so that without a window manager the release reaches the box's
// window.
TEST_F(Input, AnEnterThatOpensABoxDoesNotAnswerItWithItsRelease) {
    IUIWindow* main = Load(u"main.tpf");
    ShowAndWait(main);
    IUIWindow* box = Box();
    box->GetRootControlPtr()->Show(0);
    // The box ends as OK on Enter's release, as a message box does.
    const std::int32_t ok = box->GetControlIdByName(u"Button_Ok", 0);
    RecordingSink enter("enter", &log_);
    enter.then = [box, ok](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_WINDOW_MESSAGE &&
            args->GetInt(UIK_MESSAGE, 0) == UIM_KEYUP && args->GetUInt(UIK_WPARAM, 0) == 13) {
            static_cast<IUIDialog*>(box->GetRootControlPtr())->EndModal(ok);
        }
    };
    box->RegisterHandler(1, &enter);
    const std::int32_t button = main->GetControlIdByName(u"Button_Ok", 0);
    std::int32_t result = -1;
    RecordingSink opener("main", &log_);
    opener.then = [&](std::int32_t id, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK && id == button) {
            result = static_cast<IUIDialog*>(box->GetRootControlPtr())->DoModal();
        }
    };
    main->RegisterHandler(1, &opener);
    main->SetFocusControl(button);
    // The box lies at 200,150 (200x120) over the main window at 100,50; its Cancel at 70,80.
    Xdotool keys({"mousemove", "300", "200", "sleep", "0.3", "keydown", "Return", "sleep", "0.3",
                  "keyup", "Return", "sleep", "0.5", "mousemove", "300", "242", "sleep", "0.2",
                  "click", "1"});
    EXPECT_TRUE(PumpUntil([&] { return keys.Done() && result != -1; }));
    EXPECT_EQ(result, box->GetControlIdByName(u"Button_Cancel", 0))
        << "the box ended with " << result;
    main->UnregisterHandler(1, &opener);
    box->UnregisterHandler(1, &enter);
}

// A form whose own controls are disabled while a verify panel takes the code, and a sink
// that moves the focus on Tab to the disabled password edit: typed "ab", Tab, "cd", Return
// leave the disabled edit empty and click nothing that is disabled; without the sink, Tab
// goes to the panel's enabled OK and Return clicks it.
TEST_F(Input, ADisabledControlTakesNoKeysOnTheScreen) {
    WriteLayout("verify.tpf", R"({"VabelUILayout":{"UIObject":{
     "Type":"Dialog","Name":"Dlg_Login","Caption":"Login","Rect":[100,50,400,300],
     "Default":"Button_Login","Children":[
      {"Type":"Edit","Name":"Edit_Account","Rect":[10,30,200,24],"Enabled":false},
      {"Type":"Edit","Name":"Edit_Password","Rect":[10,60,200,24],"Enabled":false},
      {"Type":"Button","Name":"Button_Login","Rect":[10,90,80,24],"Enabled":false},
      {"Type":"Container","Name":"Verify","Rect":[100,120,280,150],"Children":[
        {"Type":"Edit","Name":"Edit_Code","Rect":[10,10,200,24]},
        {"Type":"Button","Name":"Button_Verify_Off","Rect":[190,50,80,24],"Enabled":false},
        {"Type":"Button","Name":"Button_Verify_Ok","Rect":[10,50,80,24],"Text":"OK"}]}]}}})");
    IUIWindow* w = Load(u"verify.tpf");
    ShowAndWait(w);
    auto id = [w](const char16_t* name) { return w->GetControlIdByName(name, 0); };
    auto text = [&](const char16_t* name) { return driver_->State(w->GetControl(id(name))).text; };
    bool move_on_tab = true;
    std::vector<std::int32_t> clicks;
    RecordingSink sink("login", &log_);
    sink.then = [&](std::int32_t control, IPropertySet* args) {
        const std::int32_t event = args->GetInt(UIK_EVENT, 0);
        if (event == EI_CLICK) clicks.push_back(control);
        if (move_on_tab && event == EI_CHAR && args->GetUInt(UIK_CHAR, 0) == 9) {
            w->SetFocusControl(id(u"Edit_Password"));
            args->SetInt(UIK_HANDLED, 1);
        }
    };
    w->RegisterHandler(1, &sink);
    auto play = [&](bool tab_moves) {
        move_on_tab = tab_moves;
        As<IUIEdit>(w->GetControl(id(u"Edit_Code")))->SetText(u"");
        w->SetFocusControl(id(u"Edit_Code"));
        clicks.clear();
        log_.clear();
        const std::vector<std::vector<std::string>> steps{
            {"mousemove", "450", "330", "sleep", "0.2", "type", "--delay", "30", "ab"},
            {"key", "--delay", "50", "Tab"},
            {"type", "--delay", "30", "cd"},
            {"keydown", "Return", "sleep", "0.2", "keyup", "Return", "sleep", "0.2"}};
        for (const auto& step : steps) {
            Xdotool run(step);
            EXPECT_TRUE(PumpUntil([&] { return run.Done(); }));
        }
        PumpUntil([&] { return Saw(EI_CHAR) && false; }, 300);  // what arrived is handled
    };
    play(true);
    EXPECT_EQ(text(u"Edit_Password"), u"") << "the disabled edit took keys";
    EXPECT_EQ(text(u"Edit_Code"), u"ab");
    EXPECT_TRUE(clicks.empty());
    play(false);
    EXPECT_EQ(text(u"Edit_Code"), u"ab");
    EXPECT_EQ(w->GetFocusControlId(), id(u"Button_Verify_Ok"));
    EXPECT_EQ(clicks, std::vector<std::int32_t>{id(u"Button_Verify_Ok")});
    w->UnregisterHandler(1, &sink);
}

// A pick list on a dialog whose Enter saves through its Default button: arrows and Enter
// (press and release apart) choose a row and only close the list; arrows and Escape put back
// the row it had when it opened; the dialog stays open and nothing is clicked.
TEST_F(Input, EnterAndEscapeWithAListOpenOnlyCloseIt) {
    WriteLayout("pick.tpf", R"({"VabelUILayout":{"UIObject":{
     "Type":"Dialog","Name":"Dlg_Pick","Caption":"Pick","Rect":[100,50,360,260],
     "Default":"Button_Save","Children":[
      {"Type":"ComboBox","Name":"Combo_Type","Rect":[10,30,200,22],
       "Items":["none","SOCKS5","HTTP"],"Selected":0},
      {"Type":"Button","Name":"Button_Save","Rect":[10,220,80,24],"Text":"Save"}]}}})");
    IUIWindow* w = Load(u"pick.tpf");
    ShowAndWait(w);
    IUIControl* combo = Named(w, u"Combo_Type");
    IUIControl* list = As<IUIComboBox>(combo)->GetListControl();
    std::vector<std::int32_t> clicks;
    RecordingSink sink("pick", &log_);
    sink.then = [&](std::int32_t id, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK) clicks.push_back(id);
    };
    w->RegisterHandler(1, &sink);
    // The arrow is the box's right 18 pixels: 100+10+200-9, 50+30+11. The pointer then
    // rests beside the list.
    auto open_and = [&](const char* key) {
        Xdotool run({"mousemove", "301", "91", "sleep", "0.2", "click", "1", "sleep", "0.3",
                     "mousemove", "400", "250", "sleep", "0.2", "key", "Down", "sleep", "0.2",
                     "keydown", key, "sleep", "0.3", "keyup", key, "sleep", "0.3"});
        return PumpUntil([&] { return run.Done(); });
    };
    ASSERT_TRUE(open_and("Return"));
    EXPECT_TRUE(PumpUntil([&] { return !driver_->State(list).shown; }));
    EXPECT_EQ(driver_->State(combo).text, u"SOCKS5");
    EXPECT_EQ(clicks, std::vector<std::int32_t>{combo->GetControlId()}) << "Enter clicked";
    EXPECT_TRUE(driver_->State(w->GetRootControlPtr()).shown);
    ASSERT_TRUE(open_and("Escape"));
    EXPECT_TRUE(PumpUntil([&] { return !driver_->State(list).shown; }));
    EXPECT_EQ(driver_->State(combo).text, u"SOCKS5");
    EXPECT_EQ(driver_->State(combo).selected, 1);
    EXPECT_TRUE(driver_->State(w->GetRootControlPtr()).shown);
    w->UnregisterHandler(1, &sink);
}

// An account list with one row is one row tall: a click on the password box just below it
// closes the list and reaches the box, and the password typed next lands there.
TEST_F(Input, AClickBelowAShortListReachesTheControlThere) {
    WriteLayout("account1.tpf", R"({"VabelUILayout":{"UIObject":{
      "Type":"Dialog","Name":"Dlg","Caption":"Account one","Rect":[60,60,300,200],"Children":[
       {"Type":"ComboBox","Name":"Account","Rect":[10,30,150,24],"Items":["10001"]},
       {"Type":"Edit","Name":"Password","Rect":[10,80,150,24],"Password":true}]}}})");
    IUIWindow* w = Load(u"account1.tpf");
    ShowAndWait(w);
    IUIControl* account = Named(w, u"Account");
    IUIControl* list = As<IUIComboBox>(account)->GetListControl();
    IUIControl* password = Named(w, u"Password");
    {
        Xdotool open({"mousemove", "211", "102", "sleep", "0.2", "click", "1"});
        EXPECT_TRUE(PumpUntil([&] { return open.Done() && driver_->State(list).shown; }));
    }
    const plat::RECT r = driver_->State(list).layout_rect;
    EXPECT_EQ(r.bottom - r.top, 20);
    // The password box at 10,80 lies under where a list of 100 pixels would reach.
    Xdotool click({"mousemove", "120", "152", "sleep", "0.2", "click", "1", "sleep", "0.2",
                   "type", "--delay", "30", "secret"});
    EXPECT_TRUE(PumpUntil([&] {
        return click.Done() && driver_->State(password).text == u"secret";
    })) << "the password box holds \"" << ::testing::PrintToString(driver_->State(password).text)
        << "\", the account \"" << ::testing::PrintToString(driver_->State(account).text) << "\"";
    EXPECT_FALSE(driver_->State(list).shown);
    EXPECT_EQ(driver_->State(account).text, u"");
}

// No window manager runs and the pointer rests away from every window: the main window the
// player clicked keeps the keyboard, a box opened by Enter takes it (Escape, then Enter on its
// Default button, reach it), and the main window gets it back when the box closes.
TEST_F(Input, APopUpTakesTheKeyboardWhereverThePointerIs) {
    WriteLayout("question.tpf", R"({"VabelUILayout":{"UIObject":{
      "Type":"Dialog","Name":"Dlg","Caption":"Question","Rect":[200,150,200,120],
      "Default":"Button_Ok","Children":[
       {"Type":"Static","Name":"Static_Text","Rect":[5,25,190,20],"Text":"Really?"},
       {"Type":"Button","Name":"Button_Ok","Rect":[5,80,60,24],"Text":"OK"},
       {"Type":"Button","Name":"Button_Cancel","Rect":[70,80,60,24],"Text":"Cancel"}]}}})");
    IUIWindow* main = Load(u"main.tpf");
    ShowAndWait(main);
    IUIWindow* box = Load(u"question.tpf");
    box->GetRootControlPtr()->Show(0);
    RecordingSink box_sink("box", &log_);
    box_sink.then = [box](std::int32_t id, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK) {
            static_cast<IUIDialog*>(box->GetRootControlPtr())->EndModal(id);
        }
    };
    box->RegisterHandler(1, &box_sink);
    const std::int32_t button = main->GetControlIdByName(u"Button_Ok", 0);
    std::vector<std::int32_t> results;
    RecordingSink opener("main", &log_);
    opener.then = [&](std::int32_t id, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK && id == button) {
            results.push_back(static_cast<IUIDialog*>(box->GetRootControlPtr())->DoModal());
        }
    };
    main->RegisterHandler(1, &opener);
    main->SetFocusControl(button);
    auto play = [&](std::vector<std::string> keys, std::size_t runs) {
        Xdotool run(std::move(keys));
        return PumpUntil([&] { return run.Done() && results.size() >= runs; });
    };
    // A click on the main window's caption, then the pointer goes to an empty corner.
    EXPECT_TRUE(play({"mousemove", "480", "60", "sleep", "0.2", "click", "1", "sleep", "0.3",
                      "mousemove", "1500", "1100", "sleep", "0.2", "keydown", "Return", "sleep",
                      "0.3", "keyup", "Return", "sleep", "0.5", "key", "Escape"},
                     1));
    EXPECT_TRUE(play({"sleep", "0.3", "keydown", "Return", "sleep", "0.3", "keyup", "Return",
                      "sleep", "0.5", "key", "Return"},
                     2));
    EXPECT_EQ(results, (std::vector<std::int32_t>{0, box->GetControlIdByName(u"Button_Ok", 0)}));
    // The main window has the keyboard back.
    IUIControl* edit = Named(main, u"Edit_User");
    As<IUIEdit>(edit)->SetText(u"");
    main->SetFocusControl(edit->GetControlId());
    EXPECT_TRUE(play({"sleep", "0.3", "type", "--delay", "30", "back"}, 2) &&
                PumpUntil([&] { return driver_->State(edit).text == u"back"; }, 2000))
        << "the edit holds \"" << ::testing::PrintToString(driver_->State(edit).text) << "\"";
    main->UnregisterHandler(1, &opener);
    box->UnregisterHandler(1, &box_sink);
}

// The caret shows in a focused edit and editable combo box, and not in a drop-down list
// (whose text is not edited): pure black is drawn only by the caret.
TEST_F(Input, TheCaretShowsInAnEditableComboBox) {
    WriteLayout("caret.tpf", R"({"VabelUILayout":{"UIObject":{
      "Type":"Dialog","Name":"Dlg","Caption":"Caret","Rect":[60,60,300,200],"Children":[
       {"Type":"ComboBox","Name":"Account","Rect":[10,30,150,24],"Items":["10001"]},
       {"Type":"ComboBox","Name":"Mode","Style":"DropList","Rect":[10,70,150,24],
        "Items":["one","two"]},
       {"Type":"Edit","Name":"Password","Rect":[10,110,150,24]}]}}})");
    IUIWindow* w = Load(u"caret.tpf");
    const std::string picture = Host("caret.png");
    auto caret_in = [&](const char16_t* name) {
        const ControlState st = driver_->State(Named(w, name));
        w->SetFocusControl(st.id);
        EXPECT_TRUE(driver_->SavePicture(w, picture));
        int width = 0, height = 0;
        const std::vector<std::uint32_t> pixels = ReadPng(picture, &width, &height);
        const plat::RECT r = st.layout_rect;  // the root's client terms: a child of the root
        for (int y = r.top + 2; y < r.bottom - 2; ++y) {
            for (int x = r.left + 2; x < r.right - 19; ++x) {
                if (pixels.at(static_cast<std::size_t>(y) * width + x) == 0) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(caret_in(u"Password"));
    EXPECT_TRUE(caret_in(u"Account"));
    EXPECT_FALSE(caret_in(u"Mode"));
}

TEST_F(Input, TheHighlightGoesWhenThePointerLeavesTheWindow) {
    IUIWindow* w = Load(u"main.tpf");
    ShowAndWait(w);
    IUIControl* button = Named(w, u"Button_Ok");
    const std::string path = Host("hover.png");
    const auto plain = layout_test::PixelsOf(driver_, w, button, path);
    ASSERT_FALSE(plain.empty());
    {
        Xdotool over(OnWindow{"Main", {"mousemove", "@40,140"}});
        EXPECT_TRUE(PumpUntil([&] {
            return over.Done() && layout_test::PixelsOf(driver_, w, button, path) != plain;
        })) << "no highlight under the pointer";
    }
    Xdotool away({"mousemove", "1590", "1000"});
    EXPECT_TRUE(PumpUntil([&] {
        return away.Done() && layout_test::PixelsOf(driver_, w, button, path) == plain;
    }, 3000)) << "the highlight stayed after the pointer left";
}

}  // namespace
}  // namespace screen_test
