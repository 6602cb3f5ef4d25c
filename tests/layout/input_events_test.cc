// The engine's key, character and edit events as the windows rely on them: a player's edit of
// a text is announced (0x300710 from a combo box, 0x300900 from an edit) and nothing else is;
// every typed character is 0x300020 with flag 0, Tab and Enter included; an edit that took a
// character or a Backspace tells message 258 with the text already changed; a key's character
// and release go only to the control its down went to; a hidden control gives the focus to
// its shown root dialog.
#include "layout_fixture.h"
#include "plat/screen.h"
#include "plat/window.h"

namespace layout_test {
namespace {

// The engine's edit events: a player is about to edit a combo box's or an edit's text.
constexpr std::int32_t EI_COMBO_EDIT = 0x300710;
constexpr std::int32_t EI_EDIT_CHANGE = 0x300900;

constexpr char kBoxLayout[] = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Box","Caption":"Box","Rect":[200,150,200,120],"Children":[
  {"Type":"Edit","Name":"Edit_Answer","Rect":[5,50,100,20],"Text":"old"},
  {"Type":"Button","Name":"Button_Ok","Rect":[5,80,60,24],"Text":"OK"}]}}})";

// Everything a sink heard, with the text of the control the event is about at that moment.
struct Heard {
    std::int32_t control = 0;
    std::int32_t event = 0;
    std::int32_t message = 0;
    std::int32_t wparam = 0;  // through the integer getter, as the card dialog reads it
    std::int32_t char_flag = -1;
    std::uint32_t character = 0;
    std::u16string text;
};

class Listener final : public CControlEventSink {
public:
    explicit Listener(IUIWindow* w) : w_(w) {}
    std::int32_t OnControlMessage(std::int32_t id, IPropertySet* args) override {
        Heard h;
        h.control = id;
        h.event = args->GetInt(UIK_EVENT, 0);
        h.message = args->GetInt(UIK_MESSAGE, 0);
        h.wparam = args->GetInt(UIK_WPARAM, 0);
        if (args->HasInt(UIK_CHAR_FLAG)) h.char_flag = args->GetInt(UIK_CHAR_FLAG, 0);
        h.character = args->GetUInt(UIK_CHAR, 0);
        if (IUIControl* c = w_->GetControl(id)) {
            if (c->GetControlType() == UIT_EDIT) h.text = static_cast<IUIEdit*>(c)->GetText();
            if (c->GetControlType() == UIT_COMBO_BOX) {
                char16_t buffer[64] = {};
                static_cast<IUIComboBox*>(c)->CopyText(buffer, 64);
                h.text = buffer;
            }
        }
        heard.push_back(h);
        if (then) then(id, args);
        return 0;
    }
    std::vector<Heard> Of(std::int32_t event) const {
        std::vector<Heard> out;
        for (const Heard& h : heard) {
            if (h.event == event) out.push_back(h);
        }
        return out;
    }
    std::vector<Heard> Messages(std::int32_t message) const {
        std::vector<Heard> out;
        for (const Heard& h : heard) {
            if (h.event == EI_WINDOW_MESSAGE && h.message == message) out.push_back(h);
        }
        return out;
    }
    std::vector<Heard> heard;
    std::function<void(std::int32_t, IPropertySet*)> then;

private:
    IUIWindow* w_;
};

class InputEvents : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        if (HasFatalFailure()) return;
        WriteLayout("main.tpf", kMainLayout);
        WriteLayout("box.tpf", kBoxLayout);
        w_ = Load(u"main.tpf");
        listener_ = std::make_unique<Listener>(w_);
        w_->RegisterHandler(1, listener_.get());
    }
    void TearDown() override {
        if (w_ != nullptr) w_->UnregisterHandler(1, listener_.get());
        LayoutTest::TearDown();
    }
    std::int32_t Id(const char16_t* name) { return w_->GetControlIdByName(name, 0); }
    IUIControl* C(const char16_t* name) { return Named(w_, name); }

    IUIWindow* w_ = nullptr;
    std::unique_ptr<Listener> listener_;
};

// Which inputs announce an edit, from which control, and with the text still as it was.
TEST_F(InputEvents, OnlyAPlayersEditOfATextIsAnnouncedBeforeItChanges) {
    struct Case {
        const char* what;
        const char16_t* control;
        const char16_t* before;
        std::function<void()> act;
        std::int32_t event;  // 0: no edit event at all
        const char16_t* after;
    };
    auto type = [this](const char16_t* name, const char16_t* text) {
        return [=, this]() { EXPECT_TRUE(driver_->Type(C(name), text)); };
    };
    auto key = [this](const char16_t* name, std::uint32_t vk) {
        return [=, this]() { EXPECT_TRUE(driver_->PressKey(C(name), vk)); };
    };
    const Case cases[] = {
        {"a character into an edit", u"Edit_User", u"ab", type(u"Edit_User", u"c"),
         EI_EDIT_CHANGE, u"abc"},
        {"a character into a combo box", u"Combo", u"on", type(u"Combo", u"e"), EI_COMBO_EDIT,
         u"one"},
        {"Backspace in an edit", u"Edit_Pass", u"pw", key(u"Edit_Pass", plat::VK_BACK),
         EI_EDIT_CHANGE, u"p"},
        {"Backspace in an empty edit", u"Edit_Pass", u"", key(u"Edit_Pass", plat::VK_BACK), 0,
         u""},
        {"Delete at the end", u"Edit_User", u"ab", key(u"Edit_User", plat::VK_DELETE), 0, u"ab"},
        {"Delete inside", u"Edit_User", u"ab",
         [this]() {
             EXPECT_TRUE(driver_->PressKey(C(u"Edit_User"), plat::VK_HOME));
             EXPECT_TRUE(driver_->PressKey(C(u"Edit_User"), plat::VK_DELETE));
         },
         EI_EDIT_CHANGE, u"b"},
        {"a character delivered by the code", u"Edit_Pass", u"",
         [this]() {
             w_->SetFocusControl(Id(u"Edit_Pass"));
             CPropertySetPtr msg;
             msg->SetInt(UIK_MESSAGE, UIM_CHAR);
             msg->SetUInt(UIK_WPARAM, u'z');
             EXPECT_EQ(w_->DeliverWindowMessage(msg.Get()), 1);
         },
         EI_EDIT_CHANGE, u"z"},
        {"SetText", u"Edit_User", u"ab",
         [this]() { As<IUIEdit>(C(u"Edit_User"))->SetText(u"cd"); }, 0, u"cd"},
        {"a combo row chosen", u"Combo", u"",
         [this]() { EXPECT_TRUE(driver_->Select(C(u"Combo"), 0)); }, 0,
         u"one"},
        {"a combo row set by the code", u"Combo", u"",
         [this]() { As<IUIComboBox>(C(u"Combo"))->SetCurSel(1); }, 0, u"two"},
        {"a tab typed into an edit", u"Edit_User", u"ab", type(u"Edit_User", u"\t"), 0, u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IUIControl* control = C(c.control);
        if (control->GetControlType() == UIT_EDIT) {
            As<IUIEdit>(control)->SetText(c.before);
        } else {
            As<IUIComboBox>(control)->SetText(c.before);
        }
        listener_->heard.clear();
        c.act();
        const auto combo = listener_->Of(EI_COMBO_EDIT);
        const auto edit = listener_->Of(EI_EDIT_CHANGE);
        if (c.event == 0) {
            EXPECT_TRUE(combo.empty() && edit.empty());
        } else {
            const auto& seen = c.event == EI_COMBO_EDIT ? combo : edit;
            EXPECT_TRUE((c.event == EI_COMBO_EDIT ? edit : combo).empty());
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].control, control->GetControlId());
            EXPECT_EQ(seen[0].text, c.before) << "announced after the change";
        }
        EXPECT_EQ(driver_->State(control).text, c.after);
    }
}

// What the login window does with its placeholder: a sink that empties the box when the
// player starts editing gets exactly what the player typed.
TEST_F(InputEvents, ASinkThatEmptiesTheBoxOnTheEditKeepsEveryTypedCharacter) {
    auto* pass = As<IUIEdit>(C(u"Edit_Pass"));
    bool placeholder = true;
    listener_->then = [&](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_EDIT_CHANGE && placeholder) {
            pass->SetText(u"");
            placeholder = false;
        }
    };
    pass->SetText(u"*********");
    ASSERT_TRUE(driver_->Type(pass, u"new horse"));
    EXPECT_EQ(std::u16string(pass->GetText()), u"new horse");
    placeholder = true;
    pass->SetText(u"*********");
    ASSERT_TRUE(driver_->PressKey(pass, plat::VK_BACK));
    EXPECT_EQ(std::u16string(pass->GetText()), u"");
    // An answer's type replaces the text as a player would, and is heard as an edit.
    IUIWindow* box = Load(u"box.tpf");
    Listener box_listener(box);
    box->RegisterHandler(1, &box_listener);
    Answer a;
    a.layout = u"box.tpf";
    a.type = {{u"Edit_Answer", u"new"}};
    a.click = u"Button_Ok";
    driver_->AddAnswer(a);
    box_listener.then = [&](std::int32_t id, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK) {
            static_cast<IUIDialog*>(box->GetRootControlPtr())->EndModal(id);
        }
    };
    static_cast<IUIDialog*>(box->GetRootControlPtr())->DoModal();
    const auto edits = box_listener.Of(EI_EDIT_CHANGE);
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits[0].text, u"old");
    EXPECT_EQ(driver_->State(Named(box, u"Edit_Answer")).text, u"new");
    box->UnregisterHandler(1, &box_listener);
}

// Every typed character, from every path, is 0x300020 with flag 0; a key that types one gives
// down, character, up in that order.
TEST_F(InputEvents, TypedCharactersAreFlagZeroTabAndEnterIncluded) {
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::uint32_t> chars;
        std::vector<std::int32_t> order;  // events and messages in order (messages as is)
    };
    auto press = [this](std::uint32_t vk) {
        return [=, this]() { EXPECT_TRUE(driver_->PressKey(C(u"Edit_User"), vk)); };
    };
    auto deliver = [this](std::int32_t message, std::uint32_t wparam) {
        return [=, this]() {
            w_->SetFocusControl(Id(u"Edit_User"));
            CPropertySetPtr msg;
            msg->SetInt(UIK_MESSAGE, message);
            msg->SetUInt(UIK_WPARAM, wparam);
            w_->DeliverWindowMessage(msg.Get());
        };
    };
    const Case cases[] = {
        {"typed text",
         [this]() { EXPECT_TRUE(driver_->Type(C(u"Edit_User"), u"a\t")); },
         {u'a', 9},
         {}},
        {"Enter pressed", press(13), {13}, {UIM_KEYDOWN, EI_CHAR, UIM_KEYUP}},
        {"Tab pressed", press(9), {9}, {UIM_KEYDOWN, EI_CHAR, UIM_KEYUP}},
        {"Backspace pressed", press(8), {8}, {UIM_KEYDOWN, EI_CHAR, UIM_KEYUP}},
        {"Delete pressed", press(plat::VK_DELETE), {}, {UIM_KEYDOWN, UIM_KEYUP}},
        {"a character delivered", deliver(UIM_CHAR, u'q'), {u'q'}, {}},
        {"Enter delivered as a key", deliver(UIM_KEYDOWN, 13), {13},
         {UIM_KEYDOWN, EI_CHAR, UIM_KEYUP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w_->SetFocusControl(Id(u"Edit_User"));
        listener_->heard.clear();
        c.act();
        std::vector<std::uint32_t> chars;
        for (const Heard& h : listener_->Of(EI_CHAR)) {
            EXPECT_EQ(h.char_flag, 0) << "character " << h.character;
            chars.push_back(h.character);
        }
        EXPECT_EQ(chars, c.chars);
        if (!c.order.empty()) {
            std::vector<std::int32_t> order;
            for (const Heard& h : listener_->heard) {
                if (h.event == EI_CHAR) order.push_back(EI_CHAR);
                if (h.event == EI_WINDOW_MESSAGE &&
                    (h.message == UIM_KEYDOWN || h.message == UIM_KEYUP)) {
                    order.push_back(h.message);
                }
            }
            EXPECT_EQ(order, c.order);
        }
    }
}

// Tab typed through the driver moves the focus as on the screen, unless a sink takes it.
TEST_F(InputEvents, TabMovesTheFocusUnlessASinkTakesTheCharacter) {
    ASSERT_TRUE(driver_->Type(C(u"Edit_User"), u"\t"));
    EXPECT_EQ(w_->GetFocusControlId(), Id(u"Edit_Pass"));
    ASSERT_TRUE(driver_->PressKey(C(u"Edit_Pass"), 9));
    EXPECT_EQ(w_->GetFocusControlId(), Id(u"Check_Remember"));
    listener_->then = [](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CHAR) args->SetInt(UIK_HANDLED, 1);
    };
    ASSERT_TRUE(driver_->PressKey(C(u"Check_Remember"), 9));
    EXPECT_EQ(w_->GetFocusControlId(), Id(u"Check_Remember"));
}

// After an edit took a character or a Backspace, message 258 tells it, with the text's length
// already counting it (a Backspace in an empty edit too); a character a sink took, or a
// control that takes no text, tells none.
TEST_F(InputEvents, Message258FollowsTheEditWithTheTextAlreadyChanged) {
    auto* user = As<IUIEdit>(C(u"Edit_User"));
    user->SetText(u"");
    ASSERT_TRUE(driver_->Type(user, u"12"));
    ASSERT_TRUE(driver_->PressKey(user, plat::VK_BACK));
    const auto chars = listener_->Messages(UIM_CHAR);
    ASSERT_EQ(chars.size(), 3u);
    const std::int32_t want_wparam[] = {u'1', u'2', 8};
    const char16_t* want_text[] = {u"1", u"12", u"1"};
    for (std::size_t i = 0; i < chars.size(); ++i) {
        EXPECT_EQ(chars[i].control, user->GetControlId());
        EXPECT_EQ(chars[i].wparam, want_wparam[i]);
        EXPECT_EQ(chars[i].text, want_text[i]);
    }
    // A sink that moves the focus on the second character (a card's next cell): the rest of
    // the typing follows the focus, as a player's would.
    auto* pass = As<IUIEdit>(C(u"Edit_Pass"));
    user->SetText(u"");
    pass->SetText(u"");
    listener_->then = [&](std::int32_t id, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_WINDOW_MESSAGE &&
            args->GetInt(UIK_MESSAGE, 0) == UIM_CHAR && id == user->GetControlId() &&
            user->GetTextLength() == 2) {
            pass->SetFocus();
        }
    };
    ASSERT_TRUE(driver_->Type(user, u"1234"));
    EXPECT_EQ(std::u16string(user->GetText()), u"12");
    EXPECT_EQ(std::u16string(pass->GetText()), u"34");
    // Taken by a sink, typed on a button: no 258. Backspace in an empty edit: 258 with no edit.
    listener_->then = [](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CHAR) args->SetInt(UIK_HANDLED, 1);
    };
    listener_->heard.clear();
    ASSERT_TRUE(driver_->Type(user, u"x"));
    listener_->then = nullptr;
    ASSERT_TRUE(driver_->Type(C(u"Button_Ok"), u"x"));
    EXPECT_TRUE(listener_->Messages(UIM_CHAR).empty());
    pass->SetText(u"");
    ASSERT_TRUE(driver_->PressKey(pass, plat::VK_BACK));
    const auto empty = listener_->Messages(UIM_CHAR);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].control, pass->GetControlId());
    EXPECT_EQ(empty[0].wparam, 8);
    EXPECT_TRUE(listener_->Of(EI_EDIT_CHANGE).empty());
}

// A hidden control gives the focus to its root dialog while that is shown; a hidden root
// keeps it for its next showing. Enter then clicks no hidden button.
TEST_F(InputEvents, AHiddenControlGivesTheFocusToItsShownRoot) {
    struct Case {
        const char* what;
        const char16_t* focus;
        std::function<void()> hide;
        bool to_root;  // the root takes the focus, else the hidden root keeps it where it was
    };
    const Case cases[] = {
        {"the control hidden", u"Button_Ok",
         [this]() { C(u"Button_Ok")->Show(0); }, true},
        {"its container hidden", u"Edit_User", [this]() { C(u"Panel")->Show(0); },
         true},
        {"the root hidden", u"Edit_User",
         [this]() { w_->GetRootControlPtr()->Show(0); }, false},
        {"the root closed", u"Edit_User",
         [this]() { EXPECT_TRUE(driver_->Close(w_)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w_->GetRootControlPtr()->Show(1);
        C(u"Panel")->Show(1);
        C(u"Button_Ok")->Show(1);
        const std::int32_t id = Id(c.focus);
        w_->SetFocusControl(id);
        listener_->heard.clear();
        c.hide();
        EXPECT_EQ(w_->GetFocusControlId(), c.to_root ? 1 : id);
        const auto kills = listener_->Messages(UIM_KILLFOCUS);
        ASSERT_EQ(kills.size(), c.to_root ? 1u : 0u);
        if (c.to_root) EXPECT_EQ(kills[0].control, id);
    }
    // Enter after the panel's button was hidden: the button is not clicked.
    w_->GetRootControlPtr()->Show(1);
    C(u"Panel")->Show(1);
    ASSERT_TRUE(driver_->Click(C(u"Button_Ok")));
    C(u"Panel")->Show(0);
    listener_->heard.clear();
    ASSERT_TRUE(driver_->PressKey(nullptr, 13));
    EXPECT_TRUE(listener_->Of(EI_CLICK).empty());
    for (const Heard& h : listener_->heard) EXPECT_EQ(h.control, 1) << "event " << h.event;
}

// A key's character and release go only to the control its down went to, and are dropped
// when that control is gone, hidden, disabled or outside the dialog that takes input: a
// stroke whose Enter moved the focus never hands its release to the new focus.
TEST_F(InputEvents, AStrokesCharacterAndReleaseGoOnlyWhereItsDownWent) {
    struct Case {
        const char* what;
        std::function<void()> on_click;  // what Button_Ok's click does
        bool reaches_button;             // the character and the release reach the button
    };
    const Case cases[] = {
        {"the click moves the focus to an edit",
         [this]() { w_->SetFocusControl(Id(u"Edit_User")); }, true},
        {"the click hides the button", [this]() { C(u"Panel")->Show(0); }, false},
        {"the click disables the button", [this]() { C(u"Button_Ok")->Enable(0); }, false},
        {"the click removes the button's panel",
         [this]() { w_->RemoveSubLayout(Id(u"Panel")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteLayout("main.tpf", kMainLayout);
        w_->UnregisterHandler(1, listener_.get());
        ASSERT_EQ(w_->LoadLayout(u"main.tpf", 0), 1);
        w_->GetRootControlPtr()->Show(1);
        w_->RegisterHandler(1, listener_.get());
        const std::int32_t button = Id(u"Button_Ok");
        listener_->then = [&](std::int32_t id, IPropertySet* args) {
            if (args->GetInt(UIK_EVENT, 0) == EI_CLICK && id == button) c.on_click();
        };
        for (const bool apart : {true, false}) {
            SCOPED_TRACE(apart ? "down and up apart" : "one stroke");
            if (!w_->GetControl(button)) break;  // removed by the first stroke
            C(u"Panel")->Show(1);
            C(u"Button_Ok")->Enable(1);
            w_->SetFocusControl(button);
            listener_->heard.clear();
            if (apart) {
                ASSERT_TRUE(driver_->KeyDown(nullptr, 13));
                EXPECT_EQ(driver_->KeyUp(w_, 13), c.reaches_button);
            } else {
                ASSERT_TRUE(driver_->PressKey(C(u"Button_Ok"), 13));
            }
            ASSERT_EQ(listener_->Of(EI_CLICK).size(), 1u);
            const auto ups = listener_->Messages(UIM_KEYUP);
            const auto chars = listener_->Of(EI_CHAR);
            ASSERT_EQ(ups.size(), c.reaches_button ? 1u : 0u);
            ASSERT_EQ(chars.size(), c.reaches_button ? 1u : 0u);
            if (c.reaches_button) {
                EXPECT_EQ(ups[0].control, button);
                EXPECT_EQ(chars[0].control, button);
            }
        }
        listener_->then = nullptr;
    }
}

// The press and the release of Enter held apart, as a player's hand gives them: a box opened
// by Enter on a button stays open until answered, and a dialog the button shows and focuses
// is not confirmed by the release of the Enter that opened it.
TEST_F(InputEvents, TheReleaseOfTheEnterThatOpenedAPopUpDoesNotAnswerIt) {
    WriteLayout("question.tpf", R"({"VabelUILayout":{"UIObject":{
     "Type":"Dialog","Name":"Dlg","Caption":"Question","Rect":[150,100,200,120],"Children":[
      {"Type":"Static","Name":"Static_Text","Rect":[5,25,190,20],"Text":"Really?"},
      {"Type":"Button","Name":"Button_Ok","Rect":[5,80,60,24],"Text":"OK"},
      {"Type":"Button","Name":"Button_Cancel","Rect":[70,80,60,24],"Text":"Cancel"}]}}})");
    IUIWindow* box = NewWindow();
    ASSERT_EQ(box->LoadLayout(u"question.tpf", 0), 1);
    const std::int32_t ok = box->GetControlIdByName(u"Button_Ok", 0);
    const std::int32_t cancel = box->GetControlIdByName(u"Button_Cancel", 0);
    // As the message box does: a click ends the run with the button, Enter's release as OK.
    Listener box_sink(box);
    box_sink.then = [box, ok](std::int32_t id, IPropertySet* args) {
        auto* dialog = static_cast<IUIDialog*>(box->GetRootControlPtr());
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK) dialog->EndModal(id);
        if (args->GetInt(UIK_EVENT, 0) == EI_WINDOW_MESSAGE &&
            args->GetInt(UIK_MESSAGE, 0) == UIM_KEYUP && args->GetUInt(UIK_WPARAM, 0) == 13) {
            dialog->EndModal(ok);
        }
    };
    box->RegisterHandler(1, &box_sink);
    std::int32_t result = -1;
    listener_->then = [&](std::int32_t id, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK && id == Id(u"Button_Ok")) {
            result = static_cast<IUIDialog*>(box->GetRootControlPtr())->DoModal();
        }
    };
    // The release comes while the box's run is on, in the box's window and in the main one.
    bool released = true;
    driver_->SetModalHook([&](IUIWindow*, IUIControl*) {
        released = driver_->KeyUp(box, 13) || driver_->KeyUp(w_, 13);
    });
    Answer cancel_it;
    cancel_it.layout = u"question.tpf";
    cancel_it.click = u"Button_Cancel";
    driver_->AddAnswer(cancel_it);
    w_->SetFocusControl(Id(u"Button_Ok"));
    ASSERT_TRUE(driver_->KeyDown(C(u"Button_Ok"), 13));
    EXPECT_FALSE(released);
    EXPECT_EQ(result, cancel) << "the box ended with " << result;
    driver_->SetModalHook(nullptr);
    box->UnregisterHandler(1, &box_sink);

    // A dialog inside the window, shown and focused by the button's click; its Enter's
    // release confirms it (as the auto-login dialog does).
    WriteLayout("chooser.tpf", R"({"VabelUILayout":{"UIObject":{
     "Type":"Dialog","Name":"Dlg_Main","Caption":"Main","Rect":[100,50,400,300],"Children":[
      {"Type":"Button","Name":"Button_Open","Rect":[10,30,80,24],"Text":"Open"},
      {"Type":"Dialog","Name":"Dlg_Choose","Visible":false,"Rect":[100,60,200,150],"Children":[
        {"Type":"List","Name":"List_Rows","Rect":[5,5,190,100],"Items":["a","b"]},
        {"Type":"Button","Name":"Button_Select","Rect":[5,110,80,24],"Text":"Select"}]}]}}})");
    for (const bool apart : {true, false}) {
        SCOPED_TRACE(apart ? "down and up apart" : "one stroke");
        IUIWindow* w = Load(u"chooser.tpf");
        const std::int32_t open = w->GetControlIdByName(u"Button_Open", 0);
        const std::int32_t chooser = w->GetControlIdByName(u"Dlg_Choose", 0);
        int confirmed = 0;
        Listener sink(w);
        sink.then = [&](std::int32_t id, IPropertySet* args) {
            const std::int32_t event = args->GetInt(UIK_EVENT, 0);
            if (event == EI_CLICK && id == open) {
                w->GetControl(chooser)->Show(1);
                w->GetControl(chooser)->SetFocus();
            } else if (event == EI_WINDOW_MESSAGE && args->GetInt(UIK_MESSAGE, 0) == UIM_KEYUP &&
                       args->GetUInt(UIK_WPARAM, 0) == 13) {
                for (IUIControl* c = w->GetControl(id); c; c = c->GetParent()) {
                    if (c->GetControlId() == chooser) ++confirmed;
                }
            }
        };
        w->RegisterHandler(1, &sink);
        w->SetFocusControl(open);
        if (apart) {
            ASSERT_TRUE(driver_->KeyDown(nullptr, 13));
            // The shown pop-up holds the keyboard now: the button no longer hears it.
            EXPECT_FALSE(driver_->KeyUp(w, 13));
        } else {
            ASSERT_TRUE(driver_->PressKey(nullptr, 13));
        }
        EXPECT_EQ(w->GetFocusControlId(), chooser);
        EXPECT_EQ(confirmed, 0) << "the opening Enter's release confirmed the dialog";
        // A stroke of its own does.
        ASSERT_TRUE(driver_->PressKey(nullptr, 13));
        EXPECT_EQ(confirmed, 1);
        w->UnregisterHandler(1, &sink);
    }
}

// A verify dialog shown over a form whose own controls are disabled meanwhile, and a window
// sink that moves the focus on Tab to the (disabled) password edit, as a login window does:
// the focus may be put there, but the disabled edit takes no character and no key; typed text
// goes to the dialog that takes input instead. Without that sink, Tab moves among the enabled
// controls only.
constexpr char kVerifyLayout[] = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Login","Caption":"Login","Rect":[100,50,400,300],
 "Default":"Button_Login","Children":[
  {"Type":"Edit","Name":"Edit_Account","Rect":[10,30,200,24],"Enabled":false},
  {"Type":"Edit","Name":"Edit_Password","Rect":[10,60,200,24],"Enabled":false},
  {"Type":"Button","Name":"Button_Hidden","Rect":[220,30,60,24],"Visible":false},
  {"Type":"Button","Name":"Button_Login","Rect":[10,90,80,24],"Enabled":false},
  {"Type":"Container","Name":"Verify","Rect":[100,120,280,150],"Children":[
    {"Type":"Edit","Name":"Edit_Code","Rect":[10,10,200,24]},
    {"Type":"Button","Name":"Button_Verify_Ok","Rect":[10,50,80,24],"Text":"OK"},
    {"Type":"Button","Name":"Button_Verify_Off","Rect":[100,50,80,24],"Enabled":false},
    {"Type":"Button","Name":"Button_Verify_Cancel","Rect":[190,50,80,24],"Text":"Cancel"}]}]}}})";

TEST_F(InputEvents, ADisabledOrHiddenControlTakesNoCharacterAndTabSkipsIt) {
    WriteLayout("verify.tpf", kVerifyLayout);
    IUIWindow* w = Load(u"verify.tpf");
    auto id = [w](const char16_t* name) { return w->GetControlIdByName(name, 0); };
    auto text = [&](const char16_t* name) { return driver_->State(w->GetControl(id(name))).text; };
    Listener sink(w);
    bool move_on_tab = true;
    std::vector<std::int32_t> clicks;
    sink.then = [&](std::int32_t control, IPropertySet* args) {
        const std::int32_t event = args->GetInt(UIK_EVENT, 0);
        if (event == EI_CLICK) clicks.push_back(control);
        if (move_on_tab && event == EI_CHAR && args->GetUInt(UIK_CHAR, 0) == 9) {
            w->SetFocusControl(id(u"Edit_Password"));
            args->SetInt(UIK_HANDLED, 1);
        }
    };
    w->RegisterHandler(1, &sink);
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"typed through the driver",
         [&]() { EXPECT_TRUE(driver_->Type(w->GetControl(id(u"Edit_Code")), u"ab\tcd")); }},
        {"keys pressed",
         [&]() {
             w->SetFocusControl(id(u"Edit_Code"));
             for (std::uint32_t vk : {std::uint32_t{'A'}, std::uint32_t{9}, std::uint32_t{'C'}}) {
                 EXPECT_TRUE(driver_->PressKey(nullptr, vk));
                 if (vk != 9) {
                     CPropertySetPtr msg;
                     msg->SetInt(UIK_MESSAGE, UIM_CHAR);
                     msg->SetUInt(UIK_WPARAM, vk + 0x20);
                     w->DeliverWindowMessage(msg.Get());
                 }
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        As<IUIEdit>(w->GetControl(id(u"Edit_Code")))->SetText(u"");
        move_on_tab = true;
        c.act();
        EXPECT_EQ(text(u"Edit_Password"), u"") << "the disabled edit took text";
        EXPECT_EQ(text(u"Edit_Code").substr(0, 1), u"a");
        // Enter: the disabled Default button is not clicked, nor anything else.
        clicks.clear();
        EXPECT_TRUE(driver_->PressKey(nullptr, 13));
        EXPECT_TRUE(clicks.empty());
    }
    // Without the sink's move, Tab goes from the code to the enabled OK, then past the
    // disabled button to Cancel, then round past every disabled or hidden control.
    move_on_tab = false;
    ASSERT_TRUE(driver_->Type(w->GetControl(id(u"Edit_Code")), u"\t"));
    EXPECT_EQ(w->GetFocusControlId(), id(u"Button_Verify_Ok"));
    ASSERT_TRUE(driver_->PressKey(nullptr, 9));
    EXPECT_EQ(w->GetFocusControlId(), id(u"Button_Verify_Cancel"));
    ASSERT_TRUE(driver_->PressKey(nullptr, 9));
    EXPECT_EQ(w->GetFocusControlId(), id(u"Edit_Code"));
    w->UnregisterHandler(1, &sink);
}

// A dialog whose Enter saves through its Default button, with a pick list.
constexpr char kPickLayout[] = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Pick","Caption":"Pick","Rect":[100,50,360,260],
 "Default":"Button_Save","Children":[
  {"Type":"ComboBox","Name":"Combo_Type","Rect":[10,30,200,22],
   "Items":["none","SOCKS5","HTTP"],"Selected":0},
  {"Type":"Edit","Name":"Edit_Address","Rect":[10,150,200,22]},
  {"Type":"ComboBox","Name":"Combo_One","Rect":[220,30,120,22],"Items":["a"]},
  {"Type":"ComboBox","Name":"Combo_Many","Rect":[220,180,120,22],
   "Items":["0","1","2","3","4","5","6"]},
  {"Type":"Button","Name":"Button_Save","Rect":[10,220,80,24],"Text":"Save"}]}}})";

// Enter with a drop-down list open closes it with the row chosen and does nothing else (no
// Default button, no character, no release); Escape closes it with the row it had when it
// opened, and leaves the dialog open.
TEST_F(InputEvents, EnterAndEscapeWithAListOpenOnlyCloseIt) {
    WriteLayout("pick.tpf", kPickLayout);
    IUIWindow* w = Load(u"pick.tpf");
    IUIControl* combo = Named(w, u"Combo_Type");
    IUIControl* list = As<IUIComboBox>(combo)->GetListControl();
    ASSERT_NE(list, nullptr);
    Listener sink(w);
    w->RegisterHandler(1, &sink);
    auto clicks = [&]() { return sink.Of(EI_CLICK).size(); };
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "down and up apart" : "one stroke");
        ASSERT_TRUE(driver_->Select(combo, 0));
        ASSERT_TRUE(driver_->DropDown(combo));
        ASSERT_TRUE(driver_->State(list).shown);
        ASSERT_TRUE(driver_->PressKey(nullptr, plat::VK_DOWN));
        EXPECT_TRUE(driver_->State(list).shown);
        sink.heard.clear();
        if (apart) {
            ASSERT_TRUE(driver_->KeyDown(nullptr, 13));
            EXPECT_FALSE(driver_->KeyUp(w, 13));
        } else {
            ASSERT_TRUE(driver_->PressKey(nullptr, 13));
        }
        EXPECT_FALSE(driver_->State(list).shown);
        EXPECT_EQ(driver_->State(combo).selected, 1);
        EXPECT_EQ(driver_->State(combo).text, u"SOCKS5");
        EXPECT_EQ(clicks(), 0u) << "Enter clicked the Default button";
        EXPECT_TRUE(sink.Of(EI_CHAR).empty());
        EXPECT_TRUE(sink.Messages(UIM_KEYUP).empty());
        // Escape puts back the row of the opening, with its sinks told.
        ASSERT_TRUE(driver_->DropDown(combo));
        ASSERT_TRUE(driver_->PressKey(nullptr, plat::VK_DOWN));
        EXPECT_EQ(driver_->State(combo).text, u"HTTP");
        sink.heard.clear();
        ASSERT_TRUE(driver_->PressKey(nullptr, 27));
        EXPECT_FALSE(driver_->State(list).shown);
        EXPECT_EQ(driver_->State(combo).selected, 1);
        EXPECT_EQ(driver_->State(combo).text, u"SOCKS5");
        EXPECT_EQ(sink.Of(EI_SELECTION_CHANGED).size(), 1u);
        EXPECT_TRUE(sink.Of(EI_DIALOG_CLOSE).empty());
        EXPECT_TRUE(driver_->State(w->GetRootControlPtr()).shown);
    }
    // With no list open, Enter clicks the Default button as before.
    sink.heard.clear();
    ASSERT_TRUE(driver_->PressKey(nullptr, 13));
    EXPECT_EQ(clicks(), 1u);
    w->UnregisterHandler(1, &sink);
}

// A drop-down list is as tall as its rows (20 pixels each), at most five, and follows rows
// added or removed while it is open.
TEST_F(InputEvents, ADropDownListIsAsTallAsItsRowsUpToFive) {
    WriteLayout("pick.tpf", kPickLayout);
    IUIWindow* w = Load(u"pick.tpf");
    auto height = [&](IUIControl* combo) {
        const plat::RECT r = driver_->State(As<IUIComboBox>(combo)->GetListControl()).layout_rect;
        return r.bottom - r.top;
    };
    const struct {
        const char16_t* combo;
        int height;
    } cases[] = {{u"Combo_One", 20}, {u"Combo_Type", 60}, {u"Combo_Many", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.combo)));
        IUIControl* combo = Named(w, c.combo);
        ASSERT_TRUE(driver_->DropDown(combo));
        EXPECT_TRUE(driver_->State(As<IUIComboBox>(combo)->GetListControl()).shown);
        EXPECT_EQ(height(combo), c.height);
        const plat::RECT r = driver_->State(As<IUIComboBox>(combo)->GetListControl()).layout_rect;
        EXPECT_EQ(r.top, 22) << "the list starts below its box";
        ASSERT_TRUE(driver_->DropDown(combo));  // closes it
        EXPECT_FALSE(driver_->State(As<IUIComboBox>(combo)->GetListControl()).shown);
    }
    auto* one = As<IUIComboBox>(Named(w, u"Combo_One"));
    ASSERT_TRUE(driver_->DropDown(one));
    one->AddItem(u"b");
    EXPECT_EQ(height(one), 40);
    one->RemoveAllItems();
    EXPECT_FALSE(driver_->State(one->GetListControl()).shown);
}

// A drop-down list combo box ("Style": "DropList") shows only its chosen row: typed
// characters move the choice to the next row they start (no edit event, no text), Backspace
// and Delete change nothing, a text set by code chooses the row that has it. An editable
// combo box beside it still takes text.
TEST_F(InputEvents, ADropListComboTakesNoTextTypingMovesTheChoice) {
    WriteLayout("droplist.tpf", R"({"VabelUILayout":{"UIObject":{
     "Type":"Dialog","Name":"Dlg","Caption":"Guard","Rect":[100,50,360,200],"Children":[
      {"Type":"ComboBox","Name":"Combo_Method","Style":"DropList","Rect":[10,30,200,22],
       "Items":["card","mobile","token","Mail"],"Selected":1},
      {"Type":"ComboBox","Name":"Combo_Account","Rect":[10,60,200,22],"Items":["10001"]}]}}})");
    IUIWindow* w = Load(u"droplist.tpf");
    IUIControl* method = Named(w, u"Combo_Method");
    Listener sink(w);
    w->RegisterHandler(1, &sink);
    struct Step {
        const char* what;
        std::function<void()> act;
        const char16_t* text;
        std::int32_t selected;
    };
    const Step steps[] = {
        {"a character no row starts", [&]() { EXPECT_TRUE(driver_->Type(method, u"x")); },
         u"mobile", 1},
        {"m: the next row it starts", [&]() { EXPECT_TRUE(driver_->Type(method, u"m")); },
         u"Mail", 3},
        {"m again: round from the top", [&]() { EXPECT_TRUE(driver_->Type(method, u"m")); },
         u"mobile", 1},
        {"Backspace", [&]() { EXPECT_TRUE(driver_->PressKey(method, plat::VK_BACK)); },
         u"mobile", 1},
        {"Delete", [&]() { EXPECT_TRUE(driver_->PressKey(method, plat::VK_DELETE)); },
         u"mobile", 1},
        {"a row's text set by code", [&]() { As<IUIComboBox>(method)->SetText(u"token"); },
         u"token", 2},
        {"another text set by code", [&]() { As<IUIComboBox>(method)->SetText(u"tokenx"); },
         u"token", 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        sink.heard.clear();
        step.act();
        EXPECT_EQ(driver_->State(method).text, step.text);
        EXPECT_EQ(driver_->State(method).selected, step.selected);
        EXPECT_TRUE(sink.Of(EI_COMBO_EDIT).empty());
        EXPECT_TRUE(sink.Messages(UIM_CHAR).empty());
    }
    // A choice by typing is told as a row chosen.
    sink.heard.clear();
    EXPECT_TRUE(driver_->Type(method, u"c"));
    EXPECT_EQ(driver_->State(method).text, u"card");
    EXPECT_EQ(sink.Of(EI_SELECTION_CHANGED).size(), 1u);
    As<IUIComboBox>(method)->RemoveAllItems();
    EXPECT_EQ(driver_->State(method).text, u"");
    // The editable one takes text as before.
    IUIControl* account = Named(w, u"Combo_Account");
    EXPECT_TRUE(driver_->Type(account, u"12"));
    EXPECT_EQ(driver_->State(account).text, u"12");
    w->UnregisterHandler(1, &sink);
}

}  // namespace
}  // namespace layout_test
