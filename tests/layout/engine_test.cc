// Loading, lookup, sub-layouts, rectangles, dispatch, input and pictures.
#include <fstream>

#include "layout_fixture.h"
#include "plat/debug.h"
#include "plat/window.h"

namespace layout_test {
namespace {

class Engine : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        WriteLayout("main.tpf", kMainLayout);
        WriteLayout("Sub.tpf", kSubLayout);
    }
};

TEST_F(Engine, NameLookupIsDepthFirstFirstMatchAndScopedByContainer) {
    IUIWindow* w = Load(u"MAIN.tpf");  // found without regard to case
    EXPECT_EQ(w->GetRootControlPtr()->GetControlId(), 1);
    const std::int32_t first = w->GetControlIdByName(u"Button_Ok", 0);
    EXPECT_EQ(driver_->State(w->GetControl(first)).text, u"OK");
    const std::int32_t other = w->GetControlIdByName(u"Other", 0);
    const std::int32_t second = w->GetControlIdInContainer(u"Button_Ok", other);
    EXPECT_EQ(driver_->State(w->GetControl(second)).text, u"Second OK");
    EXPECT_EQ(w->GetControlIdByName(u"Button_OK", 0), 0);  // names are exact
    EXPECT_EQ(w->GetControlIdInContainer(u"Edit_User", other), 0);
    EXPECT_EQ(driver_->Find(w, u"Other/Button_Ok"), w->GetControl(second));
}

TEST_F(Engine, SubLayoutIdsFollowTheHighestAndGoAwayWithTheirHandlers) {
    IUIWindow* w = Load(u"main.tpf");
    std::int32_t highest = 0;
    for (std::int32_t id = 1; id < 100; ++id) {
        if (w->GetControl(id)) highest = id;
    }
    const std::int32_t sub = w->LoadSubLayout(1, u"sub.TPF/VabelUILayout/UIObject", 1);
    EXPECT_EQ(sub, highest + 1);
    const std::int32_t button = w->GetControlIdByName(u"Button_Sub", 0);
    EXPECT_EQ(button, highest + 2);
    std::vector<Seen> log;
    RecordingSink sink("sub", &log);
    ASSERT_EQ(w->RegisterHandler(button, &sink), 1);
    EXPECT_EQ(w->RemoveSubLayout(sub), 1);
    EXPECT_EQ(w->GetControl(sub), nullptr);
    EXPECT_EQ(w->GetControl(button), nullptr);
    EXPECT_EQ(w->LoadSubLayout(1, u"Sub.tpf/VabelUILayout/UIObject", 1), highest + 1);
    EXPECT_TRUE(driver_->Click(Named(w, u"Button_Sub")));
    EXPECT_TRUE(log.empty());  // the old handler went with the old controls
    EXPECT_EQ(w->LoadSubLayout(1, u"Sub.tpf/VabelUILayout/Nothing", 1), 0);
    EXPECT_EQ(w->LoadSubLayout(999, u"Sub.tpf/VabelUILayout/UIObject", 1), 0);
}

TEST_F(Engine, LayoutAndScreenRectanglesAndTheRootWindow) {
    IUIWindow* w = Load(u"main.tpf");
    plat::RECT r;
    w->GetControl(w->GetControlIdByName(u"Edit_User", 0))->GetRect(&r, UIR_LAYOUT);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 210);
    w->GetControl(w->GetControlIdByName(u"Edit_User", 0))->GetRect(&r, UIR_SCREEN);
    EXPECT_EQ(r.left, 120);  // 100 + 10 + 10
    EXPECT_EQ(r.top, 90);    // 50 + 30 + 10
    CPropertySetPtr props;
    ASSERT_EQ(w->GetProperty(props.Get(), UIK_WINDOW_HANDLE), 1);
    const plat::HWND hwnd = props->GetUInt(UIK_WINDOW_HANDLE, 1);
    EXPECT_TRUE(plat::IsWindow(hwnd));
    EXPECT_EQ(w->GetRootControlPtr()->GetWindowHandle(), hwnd);
    EXPECT_EQ(driver_->FindWindowByHandle(hwnd), w);
    EXPECT_EQ(driver_->FindWindowByCaption(u"Main"), w);
    auto* root = static_cast<IUIDialog*>(w->GetRootControlPtr());
    ASSERT_EQ(root->SetWindowPos(-1, 300, 200, 400, 300, plat::SWP_SHOWWINDOW), 1);
    plat::GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 300);
    root->GetRect(&r, UIR_LAYOUT);  // the root's layout rectangle is its window's
    EXPECT_EQ(r.top, 200);
    w->GetControl(w->GetControlIdByName(u"Edit_User", 0))->GetRect(&r, UIR_SCREEN);
    EXPECT_EQ(r.left, 320);
    // Browsers and dialogs have windows of their own.
    EXPECT_NE(Named(w, u"WebBrowser")->GetWindowHandle(), hwnd);
    EXPECT_EQ(plat::GetParent(Named(w, u"WebBrowser")->GetWindowHandle()), hwnd);
}

TEST_F(Engine, HandlersThenAncestorsThenListenersEachOnce) {
    IUIWindow* w = Load(u"main.tpf");
    std::vector<Seen> log;
    RecordingSink button("button", &log), root("root", &log), listener("listener", &log);
    const std::int32_t ok = w->GetControlIdByName(u"Button_Ok", 0);
    w->RegisterHandler(ok, &button);
    w->RegisterHandler(1, &root);
    w->RegisterHandler(1, &button);  // also an ancestor's handler: still called once
    EventSourceOf(w)->Advise(&listener, 0);
    ASSERT_TRUE(driver_->Click(w->GetControl(ok)));
    std::vector<std::string> clicks;
    for (const auto& s : log) {
        if (s.event == EI_CLICK) clicks.push_back(s.who);
        EXPECT_EQ(s.control, ok);
    }
    EXPECT_EQ(clicks, (std::vector<std::string>{"button", "root", "listener"}));
    // The pinned order of one click: focus (7), button down (513), then the click.
    std::vector<std::int32_t> button_saw;
    for (const auto& s : log) {
        if (s.who == "button")
            button_saw.push_back(s.event == EI_WINDOW_MESSAGE ? s.message : s.event);
    }
    EXPECT_EQ(button_saw, (std::vector<std::int32_t>{UIM_SETFOCUS, UIM_LBUTTONDOWN, EI_CLICK}));
    EventSourceOf(w)->Unadvise(&listener);
}

TEST_F(Engine, UnregisteringInsideAHandlerSkipsTheRemovedSink) {
    IUIWindow* w = Load(u"main.tpf");
    std::vector<Seen> log;
    RecordingSink first("first", &log), second("second", &log);
    const std::int32_t ok = w->GetControlIdByName(u"Button_Ok", 0);
    w->RegisterHandler(ok, &first);
    w->RegisterHandler(ok, &second);
    first.then = [&](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK) w->UnregisterHandler(ok, &second);
    };
    driver_->Click(w->GetControl(ok));
    for (const auto& s : log) EXPECT_FALSE(s.who == "second" && s.event == EI_CLICK);
}

TEST_F(Engine, StateChangesBeforeTheEventAndHandledSkipsTheDefault) {
    IUIWindow* w = Load(u"main.tpf");
    auto* box = As<IUICheckBox>(Named(w, u"Check_Remember"));
    std::vector<Seen> log;
    RecordingSink sink("box", &log);
    std::int32_t seen_check = -1;
    sink.then = [&](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CHECK_CHANGED) seen_check = box->GetCheck();
    };
    w->RegisterHandler(box->GetControlId(), &sink);
    ASSERT_TRUE(driver_->Click(box));
    EXPECT_EQ(seen_check, 1);
    ASSERT_TRUE(driver_->Click(box));
    EXPECT_EQ(log.back().event, EI_CHECK_CHANGED_OFF);
    EXPECT_EQ(box->GetCheck(), 0);
    sink.then = [](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_MESSAGE, 0) == UIM_LBUTTONDOWN) args->SetInt(UIK_HANDLED, 1);
    };
    ASSERT_TRUE(driver_->Click(box));
    EXPECT_EQ(box->GetCheck(), 0);
}

TEST_F(Engine, CloseIsVetoedBy0x300101AndEscapeCloses) {
    IUIWindow* w = Load(u"main.tpf");
    std::vector<Seen> log;
    RecordingSink sink("root", &log);
    bool veto = true;
    sink.then = [&](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_DIALOG_CLOSE && veto) args->PutInt(UIK_CLOSE_VETO, 1);
    };
    w->RegisterHandler(1, &sink);
    ASSERT_TRUE(driver_->Close(w));
    EXPECT_EQ(w->GetRootControlPtr()->IsVisible(), 1);
    EXPECT_EQ(log.back().event, EI_DIALOG_CLOSE);
    veto = false;
    ASSERT_TRUE(driver_->PressKey(Named(w, u"Edit_User"), 27));
    EXPECT_EQ(w->GetRootControlPtr()->IsVisible(), 0);
}

TEST_F(Engine, CloseRoleButtonAndPlatformCloseGoThroughTheCloseEvent) {
    IUIWindow* w = Load(u"main.tpf");
    std::vector<Seen> log;
    RecordingSink sink("root", &log);
    w->RegisterHandler(1, &sink);
    ASSERT_TRUE(driver_->Click(Named(w, u"A_Close_Btn")));
    EXPECT_EQ(log.back().event, EI_DIALOG_CLOSE);
    EXPECT_EQ(w->GetRootControlPtr()->IsVisible(), 0);
    w->GetRootControlPtr()->Show(1);
    log.clear();
    ASSERT_TRUE(driver_->Post(w, plat::WM_CLOSE, 0, 0));
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().event, EI_DIALOG_CLOSE);
    EXPECT_EQ(w->GetRootControlPtr()->IsVisible(), 0);
}

TEST_F(Engine, HiddenAndDisabledControlsRefuseInput) {
    IUIWindow* w = Load(u"main.tpf");
    EXPECT_FALSE(driver_->Click(Named(w, u"Button_Hidden")));
    EXPECT_FALSE(driver_->Click(Named(w, u"Button_Off")));
    ASSERT_EQ(driver_->Failures().size(), 2u);
    EXPECT_NE(driver_->Failures()[0].find("hidden"), std::string::npos);
    EXPECT_NE(driver_->Failures()[1].find("disabled"), std::string::npos);
    Named(w, u"Panel")->Show(0);  // a hidden container hides what it holds
    EXPECT_FALSE(driver_->Type(Named(w, u"Edit_User"), u"x"));
    driver_->ClearFailures();
}

TEST_F(Engine, TypingKeysAndTextsCopiedOutAreCut) {
    IUIWindow* w = Load(u"main.tpf");
    auto* edit = As<IUIEdit>(Named(w, u"Edit_Pass"));
    ASSERT_TRUE(driver_->Type(edit, u"secret!"));
    ASSERT_TRUE(driver_->PressKey(edit, 8));  // backspace
    EXPECT_EQ(std::u16string(edit->GetText()), u"secret");
    EXPECT_EQ(edit->GetTextLength(), 6);
    char16_t small[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(edit->CopyText(small, 4), 3);
    EXPECT_EQ(std::u16string(small), u"sec");
    EXPECT_EQ(edit->GetName(small, 4), 3);
    EXPECT_EQ(std::u16string(small), u"Edi");
    EXPECT_EQ(edit->CopyText(small, 0), 0);
    EXPECT_EQ(w->GetFocusControlId(), edit->GetControlId());
    EXPECT_NE(driver_->Dump(w).find("text=\"******\""), std::string::npos);  // never the password
    // The string tag keeps the layout's text for placeholders.
    auto* user = As<IUIEdit>(Named(w, u"Edit_User"));
    user->SetText(u"Bob here");
    char16_t tag[32];
    user->GetStringTag(tag, 32);
    EXPECT_EQ(std::u16string(tag), u"${NAME} here");
}

TEST_F(Engine, ComboListRichTextBrowserAndProgress) {
    IUIWindow* w = Load(u"main.tpf");
    auto* combo = As<IUIComboBox>(Named(w, u"Combo"));
    EXPECT_EQ(combo->GetItemCount(), 2);
    EXPECT_EQ(combo->AddItem(u"three"), 2);
    std::vector<Seen> log;
    RecordingSink sink("s", &log);
    w->RegisterHandler(1, &sink);
    ASSERT_TRUE(driver_->Select(combo, 1));
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(combo->GetItemData(1), 22);
    char16_t text[16];
    combo->CopyText(text, 16);
    EXPECT_EQ(std::u16string(text), u"two");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].event, EI_LIST_SELECT);
    EXPECT_EQ(log.back().event, EI_SELECTION_CHANGED);
    IUIList* list = combo->GetListControl();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetItemCount(), 3);
    list->CopyItemText(2, text, 16);
    EXPECT_EQ(std::u16string(text), u"three");
    ASSERT_NE(list->GetItem(1), nullptr);
    EXPECT_EQ(list->GetItem(1)->GetControlType(), UIT_LIST_ITEM);

    auto* rich = As<IUIRichText>(Named(w, u"RichTextBox_Text"));
    rich->Clear();
    rich->SetText(
        u"<font color=\"#ff0000\">Red</font><br>see <a href=\"https://example.test/\">here</a>");
    EXPECT_EQ(driver_->State(rich).text, u"Red\nsee here");
    std::u16string url;
    sink.then = [&](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_LINK_CLICK) url = args->GetStringPtr(UIK_LINK_URL);
    };
    ASSERT_TRUE(driver_->ClickLink(rich, 0));
    EXPECT_EQ(url, u"https://example.test/");

    auto* web = As<IUIBrowser>(Named(w, u"WebBrowser"));
    web->Navigate(u"https://example.test/page", 0, 0, 0, 0);
    plat::BSTR location = nullptr;
    ASSERT_EQ(web->GetBrowser()->get_LocationURL(&location), 0);
    EXPECT_EQ(std::u16string(location), u"https://example.test/page");
    plat::SysFreeString(location);

    auto* bar = As<IUIProgress>(Named(w, u"Bar"));
    bar->SetRange(0, 100, 1);
    bar->SetPos(150, 1);
    EXPECT_EQ(bar->GetPos(), 100);
}

TEST_F(Engine, AControlOfTheWrongKindIsRefusedByTheCheckedCast) {
    IUIWindow* w = Load(u"main.tpf");
    plat::ClearDebugOutput();
    EXPECT_EQ(UIControlCast<IUIEdit>(Named(w, u"Button_Ok")), nullptr);
    EXPECT_NE(UIControlCast<IUIEdit>(Named(w, u"Edit_User")), nullptr);
    EXPECT_NE(UIControlCast<IUIComboBox>(Named(w, u"Combo")), nullptr);
    EXPECT_EQ(UIControlCast<IUIContainer>(w->GetRootControlPtr()), nullptr);
    bool told = false;
    for (const auto& line : plat::ReadDebugOutput())
        told |= line.find(u"not a") != std::u16string::npos;
    EXPECT_TRUE(told);
}

TEST_F(Engine, AWindowReleasedInsideItsOwnDispatchGoesAfterIt) {
    IUIWindow* w = Load(u"main.tpf");
    std::vector<Seen> log;
    RecordingSink sink("s", &log);
    sink.then = [&](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK) {
            Forget(w);
            w->Release(1);
        }
    };
    w->RegisterHandler(1, &sink);
    ASSERT_TRUE(driver_->Click(Named(w, u"Button_Ok")));
    EXPECT_TRUE(driver_->Windows().empty());
}

TEST_F(Engine, StrictModeRecordsLookupsAndFailsOnAMissingName) {
    IUIWindow* w = Load(u"main.tpf");
    driver_->SetStrict(true);
    EXPECT_NE(w->GetControlIdByName(u"Button_Ok", 0), 0);
    EXPECT_EQ(w->GetControlIdByName(u"Button_OK", 0), 0);
    auto lookups = driver_->Lookups();
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_TRUE(lookups[0].found);
    EXPECT_FALSE(lookups[1].found);
    EXPECT_EQ(lookups[1].layout, u"main.tpf");
    ASSERT_EQ(driver_->Failures().size(), 1u);
    EXPECT_NE(driver_->Failures()[0].find("Button_OK"), std::string::npos);
    driver_->ClearFailures();
}

TEST_F(Engine, BadLayoutsAreRefusedWithAReason) {
    WriteLayout("broken.tpf", "{\"VabelUILayout\":");
    WriteLayout(
        "notype.tpf",
        R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Children":[{"Type":"Spaceship"}]}}})");
    WriteLayout("notdialog.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Button"}}})");
    WriteLayout(
        "baditem.tpf",
        R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Children":[{"Type":"List","Items":[5]}]}}})");
    WriteLayout("notobject.tpf", R"({"VabelUILayout":[1,2]})");
    IUIWindow* w = NewWindow();
    plat::ClearDebugOutput();
    EXPECT_EQ(w->LoadLayout(u"broken.tpf", 0), 0);
    EXPECT_EQ(w->LoadLayout(u"notype.tpf", 0), 0);
    EXPECT_EQ(w->LoadLayout(u"notdialog.tpf", 0), 0);
    EXPECT_EQ(w->LoadLayout(u"missing.tpf", 0), 0);
    EXPECT_EQ(w->LoadLayout(u"baditem.tpf", 0), 0);
    EXPECT_EQ(w->LoadLayout(u"notobject.tpf", 0), 0);
    EXPECT_EQ(w->GetRootControlPtr(), nullptr);
    EXPECT_GE(plat::ReadDebugOutput().size(), 6u);
    // Coordinates from a file are kept in a range where sums cannot overflow.
    WriteLayout(
        "huge.tpf",
        R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Rect":[2147483647,-2147483648,2147483647,2147483647],
      "Children":[{"Type":"Button","Name":"B","Rect":[2147483647,2147483647,5,5]}]}}})");
    ASSERT_EQ(w->LoadLayout(u"huge.tpf", 0), 1);
    plat::RECT r;
    w->GetControl(w->GetControlIdByName(u"B", 0))->GetRect(&r, UIR_SCREEN);
    EXPECT_EQ(r.left, 65534);
}

// Width and height from a PNG file's header.
bool PngSize(const std::string& path, std::uint32_t* width, std::uint32_t* height) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24];
    if (!in.read(reinterpret_cast<char*>(head), 24)) return false;
    if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) {
        return false;
    }
    *width = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
    *height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
    return true;
}

TEST_F(Engine, PicturesOfTwoLayoutsHaveTheirWindowsSizes) {
    IUIWindow* main = Load(u"main.tpf");
    WriteLayout("small.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Rect":[0,0,120,80],
      "Children":[{"Type":"Static","Rect":[5,5,100,20],"Text":"Small"}]}}})");
    IUIWindow* small = Load(u"small.tpf");
    std::uint32_t width = 0, height = 0;
    ASSERT_TRUE(driver_->SavePicture(main, Root() + "/main.png"));
    ASSERT_TRUE(PngSize(Root() + "/main.png", &width, &height));
    EXPECT_EQ(width, 400u);
    EXPECT_EQ(height, 300u);
    ASSERT_TRUE(driver_->SavePicture(small, Root() + "/small.png"));
    ASSERT_TRUE(PngSize(Root() + "/small.png", &width, &height));
    EXPECT_EQ(width, 120u);
    EXPECT_EQ(height, 80u);
    // A picture each time a window changes visibly, once a folder is set.
    std::filesystem::create_directories(Root() + "/shots");
    driver_->SetScreenshotFolder(Root() + "/shots");
    driver_->Click(Named(main, u"Check_Remember"));
    driver_->SetScreenshotFolder("");
    EXPECT_FALSE(std::filesystem::is_empty(Root() + "/shots"));
}

}  // namespace
}  // namespace layout_test

namespace layout_test {
namespace {

TEST_F(Engine, MessagesAndEventsDeliveredByTheCode) {
    IUIWindow* w = Load(u"main.tpf");
    auto* pass = As<IUIEdit>(Named(w, u"Edit_Pass"));
    ASSERT_EQ(w->SetFocusControl(pass->GetControlId()), 1);
    EXPECT_EQ(w->GetFocusControlId(), pass->GetControlId());
    // What an on-screen keyboard handler does: characters and a backspace to the focus.
    for (char16_t c : std::u16string(u"ab")) {
        CPropertySetPtr msg;
        msg->SetInt(UIK_MESSAGE, UIM_CHAR);
        msg->SetInt(UIK_WPARAM, c);
        EXPECT_EQ(w->DeliverWindowMessage(msg.Get()), 1);
    }
    CPropertySetPtr back;
    back->SetInt(UIK_MESSAGE, UIM_KEYDOWN);
    back->SetUInt(UIK_WPARAM, 8);
    w->DeliverWindowMessage(back.Get());
    EXPECT_EQ(std::u16string(pass->GetText()), u"a");
    // A row chosen by an event delivered to a combo box's list.
    auto* combo = As<IUIComboBox>(Named(w, u"Combo"));
    std::vector<Seen> log;
    RecordingSink sink("s", &log);
    w->RegisterHandler(combo->GetControlId(), &sink);
    CPropertySetPtr select;
    select->SetInt(UIK_EVENT, EI_LIST_SELECT);
    select->SetInt(UIK_LIST_INDEX, 0);
    EXPECT_EQ(w->DeliverEvent(combo->GetListControl()->GetControlId(), select.Get()), 1);
    EXPECT_EQ(combo->GetCurSel(), 0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().event, EI_SELECTION_CHANGED);
    ASSERT_TRUE(driver_->Click(combo));
    EXPECT_EQ(log.back().event, EI_COMBO_DROPDOWN);
    // The watched event; a finished navigation fires no control event (its sinks hear it).
    IUIControl* web = Named(w, u"WebBrowser");
    w->RegisterHandler(web->GetControlId(), &sink);
    ASSERT_TRUE(driver_->FireWatched(web));
    EXPECT_EQ(log.back().event, EI_WATCHED_CONTROL);
    const std::size_t seen = log.size();
    ASSERT_TRUE(driver_->CompleteNavigation(web, u"https://example.test/done"));
    EXPECT_EQ(log.size(), seen);
    EXPECT_EQ(driver_->State(web).url, u"https://example.test/done");
    // A control destroyed goes with its handlers and focus.
    w->SetFocusControl(web->GetControlId());
    web->Destroy();
    EXPECT_EQ(w->GetControlIdByName(u"WebBrowser", 0), 0);
    EXPECT_EQ(w->GetFocusControlId(), 0);
    EXPECT_EQ(w->DeliverEvent(12345, select.Get()), 0);
}

}  // namespace
}  // namespace layout_test

namespace layout_test {
namespace {

TEST_F(Engine, ALoadedRootWaitsHiddenUntilItIsShown) {
    // The file says nothing of visibility, or that the root is visible: hidden either way.
    WriteLayout("shown.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Visible":true,
      "Rect":[10,10,100,60],"Children":[{"Type":"Button","Name":"B","Rect":[5,5,60,20]}]}}})");
    for (const char16_t* file : {u"main.tpf", u"shown.tpf"}) {
        IUIWindow* w = NewWindow();
        ASSERT_EQ(w->LoadLayout(file, 0), 1);
        IUIControl* root = w->GetRootControlPtr();
        EXPECT_FALSE(driver_->State(root).shown);
        EXPECT_FALSE(plat::IsWindowVisible(root->GetWindowHandle()));
        root->Show(1);
        EXPECT_TRUE(driver_->State(root).shown);
        EXPECT_TRUE(plat::IsWindowVisible(root->GetWindowHandle()));
    }
}

}  // namespace
}  // namespace layout_test

namespace layout_test {
namespace {

TEST_F(Engine, UpAndDownMoveAListsSelectionAndKeepTheRowInView) {
    WriteLayout("rows.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Rect":[0,0,200,200],
      "Children":[{"Type":"List","Name":"Rows","Rect":[5,5,150,40],"Items":["a","b","c","d"]},
                  {"Type":"ComboBox","Name":"Combo","Rect":[5,60,150,24],"Items":["x","y"]}]}}})");
    IUIWindow* w = Load(u"rows.tpf");
    IUIControl* rows = Named(w, u"Rows");
    ASSERT_TRUE(driver_->Select(rows, 0));
    struct Step {
        std::uint32_t vk;
        std::int32_t selected;
    };
    // Down to the last row and past it, then Up back to the first and past it.
    for (const Step& s : {Step{0x28, 1}, Step{0x28, 2}, Step{0x28, 3}, Step{0x28, 3},
                          Step{0x26, 2}, Step{0x26, 1}, Step{0x26, 0}, Step{0x26, 0}}) {
        ASSERT_TRUE(driver_->PressKey(rows, s.vk));
        EXPECT_EQ(driver_->State(rows).selected, s.selected) << "key " << s.vk;
    }
    // The combo box: Down picks the first row and shows its text.
    IUIControl* combo = Named(w, u"Combo");
    ASSERT_TRUE(driver_->PressKey(combo, 0x28));
    EXPECT_EQ(driver_->State(combo).selected, 0);
    EXPECT_EQ(driver_->State(combo).text, u"x");
    ASSERT_TRUE(driver_->PressKey(combo, 0x28));
    EXPECT_EQ(driver_->State(combo).text, u"y");
}

TEST_F(Engine, EnterClicksTheDefaultButtonOnlyWhenNothingElseTookTheKey) {
    WriteLayout("default.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Name":"D",
      "Default":"Go","Rect":[0,0,200,120],"Children":[
        {"Type":"Edit","Name":"Field","Rect":[5,5,150,24]},
        {"Type":"Button","Name":"Other","Rect":[5,40,60,24]},
        {"Type":"Button","Name":"Go","Rect":[80,40,60,24]}]}}})");
    IUIWindow* w = Load(u"default.tpf");
    std::vector<Seen> log;
    RecordingSink sink("go", &log);
    const std::int32_t go = w->GetControlIdByName(u"Go", 0);
    ASSERT_EQ(w->RegisterHandler(go, &sink), 1);
    auto clicks = [&] {
        return std::count_if(log.begin(), log.end(),
                             [](const Seen& s) { return s.event == EI_CLICK; });
    };
    // Enter in the edit clicks "Go".
    ASSERT_TRUE(driver_->PressKey(Named(w, u"Field"), 13));
    EXPECT_EQ(clicks(), 1);
    // A focused button clicks itself, not the default.
    ASSERT_TRUE(driver_->PressKey(Named(w, u"Other"), 13));
    EXPECT_EQ(clicks(), 1);
    // A sink that handles the key keeps the default from it.
    std::vector<Seen> seen;
    RecordingSink handler("field", &seen);
    handler.then = [](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_WINDOW_MESSAGE &&
            args->GetInt(UIK_MESSAGE, 0) == UIM_KEYDOWN) {
            args->SetInt(UIK_HANDLED, 1);
        }
    };
    ASSERT_EQ(w->RegisterHandler(w->GetControlIdByName(u"Field", 0), &handler), 1);
    ASSERT_TRUE(driver_->PressKey(Named(w, u"Field"), 13));
    EXPECT_EQ(clicks(), 1);
    w->UnregisterHandler(w->GetControlIdByName(u"Field", 0), &handler);
    // A hidden default is no default.
    Named(w, u"Go")->Show(0);
    ASSERT_TRUE(driver_->PressKey(Named(w, u"Field"), 13));
    EXPECT_EQ(clicks(), 1);
    driver_->ClearFailures();
}

}  // namespace
}  // namespace layout_test
