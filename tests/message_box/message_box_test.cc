// The message box of the library, shown through the client functions on the shipped layouts
// of the sample client and answered through the layout engine's test driver. The library,
// the factory module and the key/value module run from a temporary client directory; the
// layout engine is the one module the driver belongs to. The driver runs in strict mode: a
// name the box looks up that its layout lacks fails the test, and every lookup is logged for
// the layout check. A failing test leaves a picture of each box it showed beside its log.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <type_traits>

#include "app/message_box.h"
#include "app/message_box_store.h"
#include "framework/component_impl.h"
#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/sink.h"
#include "keyvalue/control.h"
#include "library_layout_fixture.h"
#include "plat/window_geometry.h"
#include "proc_fixture.h"
#include "slot_of.h"
#include "vabfact/vabfact.h"

namespace {

using layout_test::LibraryLayoutTest;

// What a test does with each box as its modal run starts.
using BoxAction = std::function<void(ILayoutDriver*, IUIWindow*)>;

// The control is looked up when the action runs, inside the shown box. The lookup goes through the
// strict driver, so it is checked and logged.
BoxAction ClickOn(const char16_t* name) {
    return [name](ILayoutDriver* d, IUIWindow* w) { d->Click(d->Find(w, name)); };
}
// The key goes to no particular control. The tests use 27 for Escape and 13 for Enter.
BoxAction PressKey(std::uint32_t vk) {
    return [vk](ILayoutDriver* d, IUIWindow*) { d->PressKey(nullptr, vk); };
}
// U8 narrows each char16_t to a char. It is used only for ASCII control names in failure messages.
std::string U8(std::u16string_view s) { return std::string(s.begin(), s.end()); }
// CloseIt closes the box's window itself instead of clicking one of its controls.
BoxAction CloseIt() {
    return [](ILayoutDriver* d, IUIWindow* w) { d->Close(w); };
}

// SetUp also places the key/value module and an opener tool, and copies the shipped layouts.
// Vabel.ini maps ids 361, 186, 991 and 1378 to modules. The configuration names opener.exe as the
// link opener and Kdrm as the project name, which later appears in the security captions.
class MessageBoxTest : public LibraryLayoutTest {
protected:
    void SetUp() override {
        LibraryLayoutTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_VABFACT_PATH, "VabFact.dll");
        Place(KDRM_LIBRARY_PATH, "libkdrm.so");
        Place(KDRM_KEYVALUE_PATH, "VabelKV.dll");
        Place(KDRM_TESTTOOL_PATH, "opener.exe");
        // The opener must be executable, because the link test runs it.
        std::filesystem::permissions(Root() + "/client/opener.exe",
                                     std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        CopyShippedLayouts();
        std::u16string engine;
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_UILAYOUT_PATH, &engine));
        WriteFile("Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=" +
                                   std::string(engine.begin(), engine.end()) +
                                   "\r\n[991]\r\nDLL=VabelKV.dll\r\n[1378]\r\nDLL=libkdrm.so\r\n");
        WriteFile("config/commonconfig.cfg", "[messagebox]\r\nlinkopener=opener.exe\r\n");
        WriteFile("updateconfig.cfg", "[ProjectOption]\r\nprojectname=Kdrm\r\n");

        ASSERT_NO_FATAL_FAILURE(LoadLibraryAndFactory());

        // Every name the box looks up must be in its layout; the layout check runs the
        // logged names against the shipped layouts.
        std::filesystem::create_directories(KDRM_LAYOUT_LOOKUPS_DIR);
        // Strict mode and the lookup log are turned on before the hook is installed, so every
        // lookup the boxes make is covered.
        driver_->SetStrict(true);
        driver_->SetLookupLog(KDRM_LAYOUT_LOOKUPS_DIR);
        // The hook runs as each box's modal run starts. It saves a picture, counts the box in
        // shown_, and then removes and runs the oldest queued action. Actions are used in FIFO
        // order, one per box shown, and a box with no queued action gets none.
        driver_->SetModalHook([this](IUIWindow* w, IUIControl*) {
            const std::string picture =
                Root() + "/box-" + std::to_string(pictures_.size()) + ".png";
            if (driver_->SavePicture(w, picture)) pictures_.push_back(picture);
            ++shown_;
            if (!actions_.empty()) {
                BoxAction action = actions_.front();
                actions_.erase(actions_.begin());
                action(driver_, w);
            }
        });
        // Debug output is cleared so that TakeDebugOutput later sees only this test's lines.
        plat::ClearDebugOutput();
    }

    void TearDown() override {
        // Driver failures, such as a strict lookup of a name the layout lacks, become test
        // failures before HasFailure is checked. That way they also trigger the picture copies and
        // the log dump below.
        for (const std::string& f : driver_->Failures()) ADD_FAILURE() << f;
        driver_->ClearFailures();
        if (HasFailure()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            for (std::size_t i = 0; i < pictures_.size(); ++i) {
                std::error_code ec;
                // The error_code overload keeps a failed copy from throwing in TearDown. Pictures
                // are copied as msgbox-<test name>-<index>.png into the test binary directory.
                std::filesystem::copy_file(pictures_[i],
                                           std::string(KDRM_TEST_BINARY_DIR) + "/msgbox-" +
                                               info->name() + "-" + std::to_string(i) + ".png",
                                           std::filesystem::copy_options::overwrite_existing,
                                           ec);
            }
            std::cout << "logged:\n" << Logged();
        }
        // The hook captures this, so it is cleared before the modules are unloaded.
        driver_->SetModalHook(nullptr);
        UnloadLibraryAndFactory("a box component was left");
        LibraryLayoutTest::TearDown();
    }

    bool LogSaid(const std::string& text) const {
        return Logged().find(text) != std::string::npos;
    }

    // This returns the factory module's test control, or null when the factory lacks the export.
    // The missing-components test uses it to make creation fail.
    IVabFactControl* FactoryControl() {
        auto get = reinterpret_cast<PFN_VabFactControl>(
            plat::GetProcAddress(factory_, kVabFactControlExport));
        return get != nullptr ? get() : nullptr;
    }

    // When no box ran, a default ModalRecord is returned, so a layout comparison fails instead of
    // indexing an empty vector.
    ModalRecord LastRun() {
        const auto runs = driver_->ModalRecords();
        return runs.empty() ? ModalRecord{} : runs.back();
    }

    // actions_ holds the queued actions, one used per box shown. shown_ counts the boxes that
    // reached their modal run.
    std::vector<BoxAction> actions_;
    std::vector<std::string> pictures_;
    int shown_ = 0;
};

// ---- slots -----------------------------------------------------------------------------------

// The update window and other modules call the box by position.
TEST(MessageBoxSlots, OperationsSitInTheirSlots) {
    using Box = TComponentImpl<IKdrmMessageBox, CID_MESSAGE_BOX>;
    // The box's own four operations occupy slots 8 to 11, and the two methods from TComponentImpl
    // follow at 12 and 13. Slots 0 to 7 are not checked.
    EXPECT_EQ(SlotOf(&IKdrmMessageBox::DoModal), 8);
    EXPECT_EQ(SlotOf(&IKdrmMessageBox::SetParentWindow), 9);
    EXPECT_EQ(SlotOf(&IKdrmMessageBox::DoModal_Ex), 10);
    EXPECT_EQ(SlotOf(&IKdrmMessageBox::Cancel), 11);
    EXPECT_EQ(SlotOf(&Box::Uninitialize), 12);
    EXPECT_EQ(SlotOf(&Box::GetRegistryPath), 13);
    // Callers reach DoModal by position, so its exact parameter list is pinned along with its
    // slot.
    static_assert(std::is_same_v<decltype(&IKdrmMessageBox::DoModal),
                                 std::int32_t (IKdrmMessageBox::*)(plat::HWND, const char16_t*,
                                                                   const char16_t*, std::uint32_t,
                                                                   std::int32_t)>);
    static_assert(std::is_same_v<
                  decltype(&IKdrmMessageBox::DoModal_Ex),
                  std::int32_t (IKdrmMessageBox::*)(plat::HWND, const char16_t*, const char16_t*,
                                                    const char16_t*, const char16_t*,
                                                    const char16_t*, const char16_t*,
                                                    std::uint32_t, std::int32_t)>);
    // The interface declares no virtual destructor, so no destructor entries sit among the checked
    // slots.
    static_assert(!std::has_virtual_destructor_v<IKdrmMessageBox>);
    EXPECT_EQ(SlotOf(&IControlEventSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IControlEventSink::OnControlMessage), 1);
}

// ---- buttons and results ---------------------------------------------------------------------

struct TypeCase {
    // type is the MB_ value that is passed in, ending names how the box is closed, and expected is
    // the answer.
    std::uint32_t type;
    const char* ending;
    std::int32_t expected;
};

// Each case queues one action and shows one box. With MB_OK, closing or Escape answers 0. For
// MB_ABORTRETRYIGNORE, Button_Ok answers IDABORT and Button_Cancel answers IDRETRY. The layout
// check uses the low four bits: 0x24 % 16 is 4, which is not MB_OK, so it gets the two-button
// Dlg_ComSmall2.
TEST_F(MessageBoxTest, EachTypeAnswersByTheControlThatEndedIt) {
    const std::vector<TypeCase> cases = {
        {MB_OK, "ok", 1},           {MB_OK, "close", 0},          {MB_OK, "escape", 0},
        {MB_OK, "enter", 1},        {MB_OKCANCEL, "ok", IDOK},    {MB_OKCANCEL, "cancel", IDCANCEL},
        {MB_OKCANCEL, "escape", IDCANCEL},                        {MB_OKCANCEL, "enter", IDOK},
        {MB_ABORTRETRYIGNORE, "ok", IDABORT},                     {MB_ABORTRETRYIGNORE, "cancel", IDRETRY},
        {MB_YESNOCANCEL, "ok", IDYES},                            {MB_YESNOCANCEL, "close", IDNO},
        {MB_YESNO | MB_ICONQUESTION, "ok", IDYES},                {MB_YESNO | MB_ICONQUESTION, "cancel", IDNO},
        {MB_YESNO, "close", IDNO},  {MB_RETRYCANCEL, "ok", IDRETRY},
        {MB_RETRYCANCEL, "cancel", IDCANCEL},                     {MB_RETRYCANCEL | MB_ICONWARNING, "enter", IDRETRY},
    };
    // Exactly one of these ifs matches each ending, so each case queues one action.
    for (const TypeCase& c : cases) {
        const std::string ending = c.ending;
        if (ending == "ok") actions_.push_back(ClickOn(u"Button_Ok"));
        if (ending == "cancel") actions_.push_back(ClickOn(u"Button_Cancel"));
        if (ending == "close") actions_.push_back(ClickOn(u"Button_Close"));
        if (ending == "escape") actions_.push_back(PressKey(27));
        if (ending == "enter") actions_.push_back(PressKey(13));
        EXPECT_EQ(KdrmMessageBoxNoOwner(u"Short text", u"Caption", c.type), c.expected)
            << "type " << c.type << " ended by " << ending;
        EXPECT_EQ(LastRun().layout, c.type % 16 == MB_OK ? u"Dlg_ComSmall1.tpf"
                                                         : u"Dlg_ComSmall2.tpf");
    }
    // Every case shows exactly one box; an unsupported or failed box would leave shown_ short.
    EXPECT_EQ(shown_, static_cast<int>(cases.size()));
}

// Enter clicks the button that has the focus; with the focus on no button it is OK (the
// security box's first button).
BoxAction EnterWithFocusOn(const char16_t* name) {
    // With a name, focus moves to that control. With null, focus goes to the root control's id, so
    // no button has it. Enter is pressed either way.
    return [name](ILayoutDriver* d, IUIWindow* w) {
        if (name != nullptr) {
            d->Find(w, name)->SetFocus();
        } else {
            w->SetFocusControl(w->GetRootControlPtr()->GetControlId());
        }
        d->PressKey(nullptr, 13);
    };
}

TEST_F(MessageBoxTest, EnterClicksTheFocusedButtonElseOk) {
    struct Case {
        const char16_t* focus;
        std::int32_t expected;
    };
    // With the focus on Button_Close, Enter answers IDCANCEL. With the focus on the text box or on
    // no button, Enter falls back to IDOK.
    for (const Case& c : {Case{u"Button_Cancel", IDCANCEL}, Case{u"Button_Ok", IDOK},
                          Case{u"Button_Close", IDCANCEL}, Case{u"RichTextBox_Text", IDOK},
                          Case{nullptr, IDOK}}) {
        actions_.push_back(EnterWithFocusOn(c.focus));
        EXPECT_EQ(KdrmMessageBoxNoOwner(u"Sure?", u"Question", MB_OKCANCEL), c.expected)
            << "focus on " << (c.focus != nullptr ? U8(c.focus) : "the box");
    }
    // As the box opens the focus is on OK.
    actions_.push_back(PressKey(13));
    // No action moves the focus here, so IDOK shows that focus starts on OK.
    EXPECT_EQ(KdrmMessageBoxNoOwner(u"Sure?", u"Question", MB_OKCANCEL), IDOK);
    struct SecurityCase {
        const char16_t* focus;
        std::int32_t expected;
    };
    // In the security box, Enter answers the focused button's number, 0 on Close, and 1 when no
    // button has the focus.
    for (const SecurityCase& c : {SecurityCase{u"Button_2", 2}, SecurityCase{u"Button_4", 4},
                                  SecurityCase{u"Button_Close", 0}, SecurityCase{nullptr, 1}}) {
        actions_.push_back(EnterWithFocusOn(c.focus));
        EXPECT_EQ(KdrmMessageBoxEx(0, u"Check", u"", u"a", u"b", u"c", u"d", 4), c.expected)
            << "focus on " << (c.focus != nullptr ? U8(c.focus) : "the box");
    }
    actions_.push_back(PressKey(13));
    // A two-button security box with Enter pressed at once answers 1, because focus starts on the
    // first button.
    EXPECT_EQ(KdrmMessageBoxEx(0, u"Check", u"", u"a", u"b", nullptr, nullptr, 2), 1);
}

// DoModal on the component counts raw characters, so 53 gives the small layout and 54 the big one.
// Type 0x24 makes Button_Ok answer IDYES and Button_Cancel answer IDNO. MB_OK with long text uses
// Dlg_ComBig1.
TEST_F(MessageBoxTest, TextLengthPicksTheLayoutAndTheIconFollowsTheType) {
    // 53 characters directly on the component: small; 54: big.
    TVabelPtr<IKdrmMessageBox> box;
    ASSERT_NE(box.Get(), nullptr);
    const std::u16string t53(53, u'a'), t54(54, u'a');
    std::u16string icon;
    // The action fills icon before DoModal returns, so capturing it by reference is enough. It
    // reads the icon from Iconbox_Iditify and then clicks OK.
    actions_.push_back([&icon](ILayoutDriver* d, IUIWindow* w) {
        icon = d->State(d->Find(w, u"Iconbox_Iditify")).icon;
        d->Click(d->Find(w, u"Button_Ok"));
    });
    EXPECT_EQ(box->DoModal(0, t53.c_str(), u"c", 0x24, 0), IDYES);
    EXPECT_EQ(LastRun().layout, u"Dlg_ComSmall2.tpf");
    EXPECT_EQ(icon, u"dirbtn_type1.xml/Iconbox/question");
    actions_.push_back(ClickOn(u"Button_Cancel"));
    EXPECT_EQ(box->DoModal(0, t54.c_str(), u"c", 0x24, 0), IDNO);
    EXPECT_EQ(LastRun().layout, u"Dlg_ComBig2.tpf");
    actions_.push_back(ClickOn(u"Button_Ok"));
    EXPECT_EQ(box->DoModal(0, t54.c_str(), u"c", MB_OK, 0), 1);
    EXPECT_EQ(LastRun().layout, u"Dlg_ComBig1.tpf");

    // Through the client function the wrapping counts: 41 plain characters are already big.
    actions_.push_back(ClickOn(u"Button_Ok"));
    // 41 characters is below DoModal's 54, yet the client function already picks Dlg_ComBig1.
    KdrmMessageBoxNoOwner(std::u16string(41, u'b').c_str(), u"c", MB_OK);
    EXPECT_EQ(LastRun().layout, u"Dlg_ComBig1.tpf");
}

TEST_F(MessageBoxTest, TextAndCaptionAreShownAndLineBreaksBecomeBreaks) {
    std::u16string caption, text;
    actions_.push_back([&](ILayoutDriver* d, IUIWindow* w) {
        caption = d->State(d->Find(w, u"Static_Caption")).text;
        text = d->State(d->Find(w, u"RichTextBox_Text")).text;
        d->Click(d->Find(w, u"Button_Ok"));
    });
    // The text holds a line break. The shown text must keep both lines and show no "<br>" markup.
    EXPECT_EQ(KdrmMessageBoxNoOwner(u"first\nsecond", u"The caption", MB_OK), 1);
    EXPECT_EQ(caption, u"The caption");
    EXPECT_NE(text.find(u"first"), std::u16string::npos);
    EXPECT_NE(text.find(u"second"), std::u16string::npos);
    EXPECT_EQ(text.find(u"<br>"), std::u16string::npos) << "markup is not shown";
    // The debug output was cleared in SetUp, so this holds only the lines this box produced,
    // including "KdrmMessageBoxImpl : ".
    const auto debug = plat::TakeDebugOutput();
    EXPECT_NE(std::find(debug.begin(), debug.end(), u"KdrmMessageBoxImpl : "), debug.end());
}

TEST_F(MessageBoxTest, CancelEndsAnOpenBoxAsItsCancelButton) {
    TVabelPtr<IKdrmMessageBox> box;
    ASSERT_NE(box.Get(), nullptr);
    IKdrmMessageBox* raw = box.Get();
    // Cancel is called from the hook while the box is in its modal run. The raw pointer stays
    // valid because box outlives the DoModal call.
    actions_.push_back([raw](ILayoutDriver*, IUIWindow*) { raw->Cancel(); });
    EXPECT_EQ(box->DoModal(0, u"<font>wait</font>", u"c", MB_OKCANCEL, 0), IDCANCEL);
}

// ---- the security box ------------------------------------------------------------------------

TEST_F(MessageBoxTest, SecurityBoxAnswersTheButtonPressed) {
    // Layout n has n buttons and each of them is pressed in turn, 1 + 2 + 3 + 4 = 10 boxes in all.
    // The answer is the button's number, the label is One to Four, the caption is "Kdrm " plus the
    // title, and the layout is Dlg_SecurityN.tpf.
    for (std::uint32_t layout = 1; layout <= 4; ++layout) {
        for (std::int32_t pressed = 1; pressed <= static_cast<std::int32_t>(layout); ++pressed) {
            std::u16string label, caption;
            // The name is built from a digit, for example pressed 3 gives "Button_3".
            const std::u16string name = u"Button_" + std::u16string(1, u'0' + pressed);
            // name is copied into the action. label and caption are written through references
            // before KdrmMessageBoxEx returns.
            actions_.push_back([&, name](ILayoutDriver* d, IUIWindow* w) {
                label = d->State(d->Find(w, name)).text;
                caption = d->State(d->Find(w, u"Static_Caption")).text;
                d->Click(d->Find(w, name));
            });
            EXPECT_EQ(KdrmMessageBoxEx(0, u"Check", u"Title", u"One", u"Two", u"Three", u"Four",
                                       layout),
                      pressed)
                << "layout " << layout;
            const char16_t* labels[] = {u"One", u"Two", u"Three", u"Four"};
            EXPECT_EQ(label, labels[pressed - 1]);
            EXPECT_EQ(caption, u"Kdrm Title");
            EXPECT_EQ(LastRun().layout,
                      u"Dlg_Security" + std::u16string(1, u'0' + layout) + u".tpf");
        }
    }
}

TEST_F(MessageBoxTest, SecurityBoxEndedByNoButtonAnswersClosed) {
    // These end with id 0, which must not match a button the layout lacks.
    for (const BoxAction& action : {PressKey(27), CloseIt(), ClickOn(u"Button_Close")}) {
        // Three endings times three layouts make nine boxes, each answering 0. Layout 3 is not
        // among those tried.
        for (std::uint32_t layout : {1u, 2u, 4u}) {
            actions_.push_back(action);
            EXPECT_EQ(KdrmMessageBoxEx(0, u"Check", u"", u"a", u"b", u"c", u"d", layout), 0)
                << "layout " << layout;
        }
    }
    // An unknown layout number uses the first layout.
    actions_.push_back(ClickOn(u"Button_1"));
    // Layout 9 falls back to Dlg_Security1, and its Button_1 answers 1.
    EXPECT_EQ(KdrmMessageBoxEx(0, u"Check", u"", u"a", nullptr, nullptr, nullptr, 9), 1);
    EXPECT_EQ(LastRun().layout, u"Dlg_Security1.tpf");
}

// ---- the stored parent -----------------------------------------------------------------------

TEST_F(MessageBoxTest, ParentStoredByOneBoxPlacesTheNext) {
    // The centring check below uses 500 and 400 as this Rect's width and height, with the dialog
    // at x 200 and y 100.
    WriteLayout("Dlg_Owner.tpf", R"({"VabelUILayout":{"UIObject":{
      "Type":"Dialog","Name":"Dlg_Owner","Rect":[200,100,500,400]}}})");
    IUIWindow* owner = Load(u"Dlg_Owner.tpf");
    auto* ownerDialog = static_cast<IUIDialog*>(owner->GetRootControlPtr());
    ownerDialog->Create();
    const plat::HWND ownerWindow = ownerDialog->GetWindowHandle();
    ASSERT_TRUE(plat::IsWindow(ownerWindow));
    plat::RECT ownerRect{};
    ASSERT_TRUE(plat::GetWindowRect(ownerWindow, &ownerRect));

    {
        // The setter component is released at the end of this scope. The stored window must
        // outlive it.
        TVabelPtr<IKdrmMessageBox> setter;
        ASSERT_NE(setter.Get(), nullptr);
        EXPECT_EQ(setter->SetParentWindow(ownerWindow), 1);
    }
    // Any component of the store reads it back.
    {
        TVabelPtr<IKeyValueStore> store;
        ASSERT_NE(store.Get(), nullptr);
        std::uint32_t key = 0, type = 0, value = 0, size = 4;
        ASSERT_EQ(store->OpenKey(kKeyValueRootMessageBox, u"KDRM_MESSAGEBOX_KEYNAME", 1, 3, &key), 1);
        // The value is read back as a 4-byte quantity (size 4) of type 2 and must equal the
        // owner's handle.
        ASSERT_EQ(store->QueryValue(key, u"KDRM_MESSAGEBOX_PARENTWINDOW", &type, &value, &size), 1);
        EXPECT_EQ(type, 2u);
        EXPECT_EQ(value, ownerWindow);
    }

    // A box is centred on the stored parent.
    const plat::POINT offset{210, 155};  // "Dlg_ComSmall1.tpf", 340 x 170
    // The offset is the small layout's own position, which the unplaced box must keep.
    plat::RECT placed{};
    actions_.push_back([&](ILayoutDriver* d, IUIWindow* w) {
        placed = d->State(w->GetRootControlPtr()).screen_rect;
        d->Click(d->Find(w, u"Button_Ok"));
    });
    // The owner argument is 0, so the placement comes only from the stored parent.
    EXPECT_EQ(KdrmMessageBox(0, u"Placed", u"c", MB_OK), 1);
    // Centring gives owner left + (500 − 340) / 2, which is owner left + 80, and owner top + (400
    // − 170) / 2, which is owner top + 115.
    EXPECT_EQ(placed.left, ownerRect.left + (500 - 340) / 2);
    EXPECT_EQ(placed.top, ownerRect.top + (400 - 170) / 2);

    // Without the stored parent the box keeps its own position.
    actions_.push_back([&](ILayoutDriver* d, IUIWindow* w) {
        placed = d->State(w->GetRootControlPtr()).screen_rect;
        d->Click(d->Find(w, u"Button_Ok"));
    });
    // KdrmMessageBoxNoOwner does not use the stored parent, so the box stays at its layout
    // position, 210, 155.
    EXPECT_EQ(KdrmMessageBoxNoOwner(u"Unplaced", u"c", MB_OK), 1);
    EXPECT_EQ(placed.left, offset.x);
    EXPECT_EQ(placed.top, offset.y);

    // Forget the stored window for later tests of this process.
    TVabelPtr<IKdrmMessageBox> clearer;
    // The stored window persists in the key/value store beyond this test, so it is reset to 0
    // here.
    EXPECT_EQ(clearer->SetParentWindow(0), 1);
}

// A box is centred on its owner whatever the owner's size: the standard boxes, small and
// big, and the security box.
TEST_F(MessageBoxTest, ABoxIsCentredOnItsOwnerOfAnySize) {
    struct Owner {
        int x, y, width, height;
    };
    // 60 characters is above the 41 that already pick the big layout through the client functions.
    const std::u16string longText(60, u'x');  // the big layout
    int n = 0;
    // The last owner, 200 × 120, is smaller than the boxes, so the offset goes negative. For a
    // 340-wide box, (200 − 340) / 2 = −70, and the box overhangs the owner on both sides.
    for (const Owner o : {Owner{120, 80, 760, 480}, Owner{200, 100, 500, 400},
                          Owner{10, 20, 1000, 700}, Owner{300, 300, 200, 120}}) {
        // Each owner gets its own layout file, Dlg_Owner0.tpf to Dlg_Owner3.tpf, so each Load
        // reads its own Rect.
        const std::string file = "Dlg_Owner" + std::to_string(n++) + ".tpf";
        WriteLayout(file, R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Name":"Dlg_Owner","Rect":[)" +
                              std::to_string(o.x) + "," + std::to_string(o.y) + "," +
                              std::to_string(o.width) + "," + std::to_string(o.height) + "]}}}");
        IUIWindow* owner = Load(std::u16string(file.begin(), file.end()));
        auto* ownerDialog = static_cast<IUIDialog*>(owner->GetRootControlPtr());
        ownerDialog->Create();
        const plat::HWND ownerWindow = ownerDialog->GetWindowHandle();
        plat::RECT ownerRect{};
        ASSERT_TRUE(plat::GetWindowRect(ownerWindow, &ownerRect));
        // These are the three box kinds, each paired with the button that ends it.
        const struct {
            const char* what;
            std::function<void()> show;
            const char16_t* ok;
        } boxes[] = {
            {"small", [&] { KdrmMessageBox(ownerWindow, u"Short", u"c", MB_OK); }, u"Button_Ok"},
            {"big", [&] { KdrmMessageBox(ownerWindow, longText.c_str(), u"c", MB_OK); }, u"Button_Ok"},
            {"security",
             [&] { KdrmMessageBoxEx(ownerWindow, u"Check", u"c", u"a", nullptr, nullptr, nullptr, 1); },
             u"Button_1"},
        };
        for (const auto& box : boxes) {
            SCOPED_TRACE(std::string(box.what) + " on " + file);
            plat::RECT placed{};
            const char16_t* ok = box.ok;
            // placed is captured by reference and filled during the modal run; ok is copied into
            // the action.
            actions_.push_back([&placed, ok](ILayoutDriver* d, IUIWindow* w) {
                placed = d->State(w->GetRootControlPtr()).screen_rect;
                d->Click(d->Find(w, ok));
            });
            box.show();
            // The box size is taken from what was shown, so the check does not depend on the
            // layout sizes. The division truncates toward zero, as the box's placement must too.
            const int width = placed.right - placed.left, height = placed.bottom - placed.top;
            // This ASSERT stops the test when no box was shown, because placed then stays all
            // zero.
            ASSERT_GT(width, 0);
            EXPECT_EQ(placed.left, ownerRect.left + (o.width - width) / 2);
            EXPECT_EQ(placed.top, ownerRect.top + (o.height - height) / 2);
        }
    }
}

// The shipped boxes speak the client's language: a box given no caption is a "提示", its
// buttons "确定" and "取消".
TEST_F(MessageBoxTest, TheShippedBoxesSpeakTheClientsLanguage) {
    struct Seen {
        std::u16string title, caption, ok, cancel;
    };
    const std::u16string longText(60, u'x');
    // The cases are small or big text, each with OK only or OK and Cancel. A null text means
    // "Short" is shown.
    const struct {
        const char* what;
        std::uint32_t type;
        const std::u16string* text;
        bool cancel;
    } cases[] = {{"small OK", MB_OK, nullptr, false},
                 {"small OK, Cancel", MB_OKCANCEL, nullptr, true},
                 {"big OK", MB_OK, &longText, false},
                 {"big OK, Cancel", MB_OKCANCEL, &longText, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        const bool withCancel = c.cancel;
        // Button_Cancel is read only when the layout has it, because a strict lookup of a missing
        // name fails the test.
        actions_.push_back([&seen, withCancel](ILayoutDriver* d, IUIWindow* w) {
            seen.title = d->State(w->GetRootControlPtr()).caption;
            seen.caption = d->State(d->Find(w, u"Static_Caption")).text;
            seen.ok = d->State(d->Find(w, u"Button_Ok")).text;
            if (withCancel) seen.cancel = d->State(d->Find(w, u"Button_Cancel")).text;
            d->Click(d->Find(w, u"Button_Ok"));
        });
        KdrmMessageBox(0, c.text != nullptr ? c.text->c_str() : u"Short", u"", c.type);
        EXPECT_EQ(seen.title, u"提示");
        EXPECT_EQ(seen.caption, u"提示");
        EXPECT_EQ(seen.ok, u"确定");
        // seen.cancel is left empty when the action did not read it.
        EXPECT_EQ(seen.cancel, c.cancel ? u"取消" : u"");
    }
    // The security box's title is the project's name and the layout's caption.
    std::u16string securityCaption;
    actions_.push_back([&](ILayoutDriver* d, IUIWindow* w) {
        securityCaption = d->State(d->Find(w, u"Static_Caption")).text;
        d->Click(d->Find(w, u"Button_1"));
    });
    KdrmMessageBoxEx(0, u"Check", u"", u"a", nullptr, nullptr, nullptr, 1);
    // "Kdrm" comes from projectname in the updateconfig.cfg written by SetUp.
    EXPECT_EQ(securityCaption, u"Kdrm 提示");
}

// ---- links -----------------------------------------------------------------------------------
// ---- links -----------------------------------------------------------------------------------

TEST_F(MessageBoxTest, LinkOpensWithTheAddressAsTheOpenersOneArgument) {
    // What reaches the opener is exactly the address, shell characters and all.
    actions_.push_back([](ILayoutDriver* d, IUIWindow* w) {
        // Index 0 clicks the first link in the text before the box is ended with OK.
        d->ClickLink(d->Find(w, u"RichTextBox_Text"), 0);
        d->Click(d->Find(w, u"Button_Ok"));
    });
    // The address contains & and ;, which must arrive unchanged as one argument.
    EXPECT_EQ(KdrmMessageBoxNoOwner(
                  u"See <a href=\"https://example.invalid/page?a=1&b=2;echo\">the page</a>", u"c",
                  MB_OK),
              1);
    // The opener runs as its own process and writes its record later. This polls for up to 600 ×
    // 50 ms = 30 s.
    const std::string record = Root() + "/client/opener.exe.record";
    for (int i = 0; i < 600 && !std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const kdrm_test::ToolRecord r = kdrm_test::ReadToolRecord(record);
    // argv[0] is the program itself, so a size of 2 means exactly one argument.
    ASSERT_EQ(r.argv.size(), 2u) << "the opener gets exactly one argument";
    EXPECT_EQ(r.argv[1], u"https://example.invalid/page?a=1&b=2;echo");
}

TEST_F(MessageBoxTest, LinksOtherThanWebAddressesAreRefused) {
    // The links are a script URL, an absolute path, a file URL, the opener's own path, http with
    // no host, and https with a space. Each box is closed with OK after the click.
    for (const char16_t* link : {u"javascript:alert(1)", u"/etc/passwd", u"file:///etc/passwd",
                                 u"C:\\client\\opener.exe", u"http://", u"https://a b"}) {
        actions_.push_back([](ILayoutDriver* d, IUIWindow* w) {
            d->ClickLink(d->Find(w, u"RichTextBox_Text"), 0);
            d->Click(d->Find(w, u"Button_Ok"));
        });
        const std::u16string text = u"<a href=\"" + std::u16string(link) + u"\">link</a>";
        EXPECT_EQ(KdrmMessageBoxNoOwner(text.c_str(), u"c", MB_OK), 1);
    }
    // No record means the opener never ran for any of the six links.
    EXPECT_FALSE(std::filesystem::exists(Root() + "/client/opener.exe.record"));
    EXPECT_TRUE(LogSaid("link refused")) << Logged();
}

// ---- boxes that cannot be shown --------------------------------------------------------------

TEST_F(MessageBoxTest, UnsupportedTypesAreNotShownAndAnswerZero) {
    // None of these four types is shown. Each answers 0, and the log names the type in hex.
    for (std::uint32_t type : {0x1000u, 6u, 0x50u, 0x17u}) {
        EXPECT_EQ(KdrmMessageBoxNoOwner(u"Never shown", u"c", type), 0) << type;
    }
    EXPECT_EQ(shown_, 0);
    EXPECT_TRUE(LogSaid("unsupported type 0x1000: the box is not shown")) << Logged();
}

TEST_F(MessageBoxTest, MissingLayoutOrRootDialogIsNotShownAndAnswersZero) {
    // MB_YESNO is not MB_OK in its low four bits, so it needs Dlg_ComSmall2, and removing that
    // file stops the box.
    std::filesystem::remove(Root() + "/client/ui/layout/Dlg_ComSmall2.tpf");
    EXPECT_EQ(KdrmMessageBoxNoOwner(u"Yes?", u"c", MB_YESNO), 0);
    EXPECT_TRUE(LogSaid("cannot be loaded: the box is not shown")) << Logged();
    // A root that is a Container, not a Dialog, also answers 0. So does a security layout that is
    // not valid JSON.
    WriteLayout("Dlg_ComSmall2.tpf",
                R"({"VabelUILayout":{"UIObject":{"Type":"Container","Name":"NotADialog"}}})");
    EXPECT_EQ(KdrmMessageBoxNoOwner(u"Yes?", u"c", MB_YESNO), 0);
    WriteLayout("Dlg_Security1.tpf", "not json");
    EXPECT_EQ(KdrmMessageBoxEx(0, u"x", u"c", u"a", u"b", u"c", u"d", 1), 0);
    EXPECT_EQ(shown_, 0);
}

// FailCreation(id, 1) makes the factory fail to create that component until FailCreation(id, 0)
// resets it. Each component that fails logs its own message and no box is shown.
TEST_F(MessageBoxTest, MissingComponentsAreNotShownAndAnswerZero) {
    IVabFactControl* control = FactoryControl();
    ASSERT_NE(control, nullptr);
    struct Case {
        ComponentId failing;
        const char* logged;
    };
    for (const Case& c : {Case{CID_UI_WINDOW, "no layout engine window: the box is not shown"},
                          Case{CID_KEY_VALUE_STORE, "no key/value store: the box is not shown"},
                          Case{CID_MESSAGE_BOX, "no message box component: the box is not shown"}}) {
        control->FailCreation(c.failing, 1);
        EXPECT_EQ(KdrmMessageBoxNoOwner(u"Yes?", u"c", MB_YESNO), 0) << c.failing;
        EXPECT_TRUE(LogSaid(c.logged)) << c.logged << "\n" << Logged();
        control->FailCreation(c.failing, 0);
    }
    control->FailCreation(CID_UI_WINDOW, 1);
    EXPECT_EQ(KdrmMessageBoxEx(0, u"x", u"c", u"a", u"b", u"c", u"d", 2), 0);
    control->FailCreation(CID_UI_WINDOW, 0);
    // With null text, KdrmMessageBoxNoOwner answers 0 and shows nothing.
    EXPECT_EQ(KdrmMessageBoxNoOwner(nullptr, u"c", MB_OK), 0);
    EXPECT_EQ(shown_, 0);
}

}  // namespace
