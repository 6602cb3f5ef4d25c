// Who has the keyboard on a desktop without a window manager, played with XTEST input (press
// and release apart, the pointer parked away from every window): the first main window shown
// takes it, so keys typed at once land in its focus; a click on a window that a modal run
// blocks leaves the keyboard with the run's window, which comes to the front; a click on the
// tray icon's window leaves the keyboard where it was; when the window of ours that holds the
// keyboard goes away, a main window of ours still shown gets it, whichever thread showed it.
// Keys as a keyboard sends them: Shift+Tab moves the focus backward, and a held Enter acts
// once, also when its repeats reach another window than its press, and when it was pressed
// while another program had the keyboard.
#include <thread>

#include "app/tray_icon.h"
#include "counting_tray_sink.h"
#include "framework/event_source.h"
#include "plat/window.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

using layout_test::As;

constexpr char kProxyBoxLayout[] = R"({"VabelUILayout":{"UIObject":{
  "Type":"Dialog","Name":"Dlg","Caption":"Proxy box","Rect":[200,150,200,120],"Children":[
   {"Type":"Edit","Name":"Edit_Answer","Rect":[5,50,100,20]},
   {"Type":"Button","Name":"Button_Ok","Rect":[5,80,60,24],"Text":"OK"}]}}})";

// Where the pointer waits: on no window.
const std::vector<std::string> kPark = {"mousemove", "1590", "1000"};

class Keyboard : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (HasFatalFailure()) return;
        WriteLayout("main.tpf", layout_test::kMainLayout);
        WriteLayout("box.tpf", kProxyBoxLayout);
    }

    // Runs xdotool to its end; whether it ended well.
    bool Play(std::vector<std::string> input) {
        Xdotool run(std::move(input));
        int status = -1;
        return PumpUntil([&] { return run.Done(&status); }) && status == 0;
    }
    bool Play(OnWindow input) {
        Xdotool run(std::move(input));
        int status = -1;
        return PumpUntil([&] { return run.Done(&status); }) && status == 0;
    }

    // The main window, loaded with its account edit focused and empty, shown while the
    // keyboard follows the pointer, which waits away from it.
    IUIWindow* ShowMain(std::uint32_t* xid) {
        x_->FocusPointerRoot();
        EXPECT_TRUE(Play(kPark));
        IUIWindow* w = NewWindow();
        EXPECT_EQ(w->LoadLayout(u"main.tpf", 0), 1);
        w->SetFocusControl(w->GetControlIdByName(u"Edit_User", 0));
        As<IUIEdit>(Named(w, u"Edit_User"))->SetText(u"");
        *xid = ShowAndWait(w);
        return w;
    }
};

TEST_F(Keyboard, TheFirstMainWindowShownTakesTheKeyboard) {
    std::uint32_t xid = 0;
    IUIWindow* w = ShowMain(&xid);
    EXPECT_TRUE(PumpUntil([&] { return x_->InputFocus() == xid; }, 3000))
        << "the keyboard is with " << x_->InputFocus();
    ASSERT_TRUE(Play({"keydown", "1", "keyup", "1", "keydown", "0", "keyup", "0"}));
    IUIControl* edit = Named(w, u"Edit_User");
    EXPECT_TRUE(PumpUntil([&] { return driver_->State(edit).text == u"10"; }, 3000))
        << "the account box holds \"" << ::testing::PrintToString(driver_->State(edit).text)
        << "\"";
}

TEST_F(Keyboard, AClickOnAWindowAModalRunBlocksLeavesTheKeyboardWithTheRun) {
    std::uint32_t main_xid = 0;
    IUIWindow* main = ShowMain(&main_xid);
    IUIWindow* box = NewWindow();
    ASSERT_EQ(box->SetParentWindow(main->GetRootControlPtr()->GetWindowHandle()), 1);
    ASSERT_EQ(box->LoadLayout(u"box.tpf", 0), 1);
    std::vector<layout_test::Seen> log;
    layout_test::RecordingSink sink("box", &log);
    std::int32_t cause = 0;
    sink.then = [&](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_DIALOG_CLOSE) cause = args->GetInt(UIK_CLOSE_CAUSE, 0);
    };
    box->RegisterHandler(1, &sink);
    std::uint32_t focus_after_click = 0;
    bool box_on_top = false;
    auto* dialog = static_cast<IUIDialog*>(box->GetRootControlPtr());
    driver_->SetModalHook([&](IUIWindow*, IUIControl*) {
        const std::uint32_t box_xid = XidOf(box);
        EXPECT_TRUE(
            PumpUntil([&] { return x_->Viewable(box_xid) && x_->InputFocus() == box_xid; }));
        // The main window stacked over the box, then clicked on an empty spot (press and
        // release apart), and the pointer parked away.
        x_->Raise(main_xid);
        std::vector<std::string> click = {"mousemove", "@395,295", "mousedown", "1",
                                          "sleep",     "0.1",      "mouseup",   "1"};
        click.insert(click.end(), kPark.begin(), kPark.end());
        EXPECT_TRUE(Play(OnWindow{"Main", click}));
        PumpUntil([] { return false; }, 300);  // what arrived is handled
        focus_after_click = x_->InputFocus();
        box_on_top = x_->Above(box_xid, main_xid);
        EXPECT_TRUE(Play({"keydown", "Escape", "sleep", "0.1", "keyup", "Escape"}));
        if (!PumpUntil([&] { return cause != 0; }, 3000)) dialog->EndModal(-1);
    });
    const std::int32_t result = dialog->DoModal();
    driver_->SetModalHook(nullptr);
    box->UnregisterHandler(1, &sink);
    EXPECT_EQ(focus_after_click, XidOf(box)) << "the click took the keyboard from the box";
    EXPECT_TRUE(box_on_top) << "the box did not come to the front";
    EXPECT_EQ(result, 0) << "Escape did not reach the box";
    EXPECT_EQ(cause, UICC_ESCAPE);
    // The box gone, the main window has the keyboard again.
    EXPECT_TRUE(PumpUntil([&] { return x_->InputFocus() == main_xid; }, 3000));
}

TEST_F(Keyboard, AClickOnTheTrayIconsWindowLeavesTheKeyboardWhereItWas) {
    std::uint32_t main_xid = 0;
    ShowMain(&main_xid);
    // The player clicks the main window: it has the keyboard.
    std::vector<std::string> on_main = {"mousemove", "@395,295", "mousedown", "1",
                                        "sleep",     "0.1",      "mouseup",   "1"};
    on_main.insert(on_main.end(), kPark.begin(), kPark.end());
    ASSERT_TRUE(Play(OnWindow{"Main", on_main}));
    ASSERT_TRUE(PumpUntil([&] { return x_->InputFocus() == main_xid; }, 3000));
    auto create = reinterpret_cast<PFN_CreateComponent>(
        plat::GetProcAddress(layout_test::EngineModule(), "CreateComponent"));
    auto* tray = static_cast<ITrayIcon*>(create(CID_TRAY_ICON, 0));
    ASSERT_NE(tray, nullptr);
    kdrm_test::CountingTraySink sink;
    EventSourceOf(tray)->Advise(&sink, 0);
    ASSERT_EQ(tray->Create(), 1);
    tray->SetIcon(u"Kdrm tray", nullptr);
    ASSERT_EQ(tray->Show(), 1);
    const std::uint32_t xid = plat::ScreenWindowId(plat::FindWindow(u"VabelUITray", u"Kdrm tray"));
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(PumpUntil([&] { return x_->Viewable(xid); }));
    const XGeometry g = x_->Geometry(xid);
    std::vector<std::string> click = {"mousemove",
                                      std::to_string(g.x + 12),
                                      std::to_string(g.y + 12),
                                      "mousedown",
                                      "1",
                                      "sleep",
                                      "0.1",
                                      "mouseup",
                                      "1"};
    click.insert(click.end(), kPark.begin(), kPark.end());
    ASSERT_TRUE(Play(click));
    EXPECT_TRUE(PumpUntil([&] { return sink.clicks == 1; }, 3000));
    EXPECT_EQ(x_->InputFocus(), main_xid) << "the tray icon's window took the keyboard";
    EXPECT_EQ(tray->Remove(), 1);
    EventSourceOf(tray)->Unadvise(&sink);
    tray->Release(1);
}

TEST_F(Keyboard, ShiftTabMovesTheFocusBackward) {
    std::uint32_t xid = 0;
    IUIWindow* w = ShowMain(&xid);
    ASSERT_TRUE(PumpUntil([&] { return x_->InputFocus() == xid; }, 3000));
    ASSERT_TRUE(Play({"keydown", "Tab", "keyup", "Tab", "sleep", "0.1", "keydown", "Tab", "keyup",
                      "Tab", "sleep", "0.1", "keydown", "Shift_L", "keydown", "Tab", "keyup",
                      "Tab", "keyup", "Shift_L"}));
    const std::int32_t pass = w->GetControlIdByName(u"Edit_Pass", 0);
    EXPECT_TRUE(PumpUntil([&] { return w->GetFocusControlId() == pass; }, 3000))
        << "the focus is on control " << w->GetFocusControlId() << ", not Edit_Pass (" << pass
        << ")";
}

// Enter held on the box's OK: the press closes the box, its repeats reach the main window,
// whose focused button must not be clicked by them.
TEST_F(Keyboard, AHeldEnterActsOnceAlsoWhereItsRepeatsLand) {
    std::uint32_t main_xid = 0;
    IUIWindow* main = ShowMain(&main_xid);
    IUIControl* main_ok = Named(main, u"Button_Ok");
    main_ok->SetFocus();
    std::vector<layout_test::Seen> log;
    int main_clicks = 0, main_repeats = 0;
    layout_test::RecordingSink main_sink("main", &log);
    main_sink.then = [&](std::int32_t id, IPropertySet* args) {
        const std::int32_t event = args->GetInt(UIK_EVENT, 0);
        if (event == EI_CLICK && id == main_ok->GetControlId()) ++main_clicks;
        if (event == EI_WINDOW_MESSAGE && args->GetInt(UIK_MESSAGE, 0) == UIM_KEYDOWN &&
            (args->GetInt(UIK_LPARAM, 0) & UIM_KEY_REPEAT) != 0) {
            ++main_repeats;
        }
    };
    main->RegisterHandler(1, &main_sink);
    IUIWindow* box = NewWindow();
    ASSERT_EQ(box->SetParentWindow(main->GetRootControlPtr()->GetWindowHandle()), 1);
    ASSERT_EQ(box->LoadLayout(u"box.tpf", 0), 1);
    auto* dialog = static_cast<IUIDialog*>(box->GetRootControlPtr());
    int box_clicks = 0;
    layout_test::RecordingSink box_sink("box", &log);
    box_sink.then = [&](std::int32_t, IPropertySet* args) {
        if (args->GetInt(UIK_EVENT, 0) == EI_CLICK) {
            ++box_clicks;
            dialog->EndModal(1);
        }
    };
    box->RegisterHandler(1, &box_sink);
    std::unique_ptr<Xdotool> hold;
    driver_->SetModalHook([&](IUIWindow*, IUIControl*) {
        const std::uint32_t box_xid = XidOf(box);
        EXPECT_TRUE(
            PumpUntil([&] { return x_->Viewable(box_xid) && x_->InputFocus() == box_xid; }));
        Named(box, u"Button_Ok")->SetFocus();
        hold = std::make_unique<Xdotool>(
            std::vector<std::string>{"keydown", "Return", "sleep", "1.5", "keyup", "Return"});
    });
    const std::int32_t result = dialog->DoModal();
    driver_->SetModalHook(nullptr);
    ASSERT_NE(hold, nullptr);
    int status = -1;
    EXPECT_TRUE(PumpUntil([&] { return hold->Done(&status); }));
    PumpUntil([] { return false; }, 300);  // what arrived is handled
    box->UnregisterHandler(1, &box_sink);
    main->UnregisterHandler(1, &main_sink);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(box_clicks, 1);
    // The server repeated the key (else this test shows nothing), and no repeat clicked.
    EXPECT_GT(main_repeats, 0) << "no repeat reached the main window";
    EXPECT_EQ(main_clicks, 0) << "a held Enter's repeats clicked the main window's button";
}

// How the window that holds the keyboard goes away.
enum class Away { kHidden, kHiddenElsewhere, kDestroyed };

struct HolderCase {
    const char* name;
    bool main_first;  // the main window shows while the holder still has the keyboard
    Away away;
    bool main_elsewhere;  // the main window is shown from another thread than the display's
};

// The holder is a main window of ours shown first, so it takes the keyboard; the main window
// shows before or after the holder goes away. Either way the main window ends with the
// keyboard, so keys typed with the pointer parked away land in it.
TEST_F(Keyboard, AMainWindowGetsTheKeyboardWhenTheWindowThatHeldItGoesAway) {
    const HolderCase cases[] = {
        {"shown, then the holder hidden", true, Away::kHidden, false},
        {"shown, then the holder hidden from another thread", true, Away::kHiddenElsewhere, false},
        {"shown, then the holder destroyed", true, Away::kDestroyed, false},
        {"shown from another thread, then the holder hidden", true, Away::kHidden, true},
        {"shown from another thread, then the holder destroyed", true, Away::kDestroyed, true},
        {"the holder hidden, then shown", false, Away::kHidden, false},
        {"the holder hidden from another thread, then shown", false, Away::kHiddenElsewhere, false},
        {"the holder destroyed, then shown", false, Away::kDestroyed, false},
        {"the holder hidden, then shown from another thread", false, Away::kHidden, true},
        {"the holder destroyed, then shown from another thread", false, Away::kDestroyed, true},
    };
    for (const HolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        x_->FocusPointerRoot();
        ASSERT_TRUE(Play(kPark));
        IUIWindow* holder = NewWindow();
        ASSERT_EQ(holder->LoadLayout(u"box.tpf", 0), 1);
        const plat::HWND holder_hwnd = holder->GetRootControlPtr()->GetWindowHandle();
        const std::uint32_t holder_xid = ShowAndWait(holder);
        ASSERT_TRUE(PumpUntil([&] { return x_->InputFocus() == holder_xid; }, 3000))
            << "the first window shown did not take the keyboard";
        IUIWindow* main = NewWindow();
        ASSERT_EQ(main->LoadLayout(u"main.tpf", 0), 1);
        const plat::HWND main_hwnd = main->GetRootControlPtr()->GetWindowHandle();
        const std::uint32_t main_xid = XidOf(main);
        ASSERT_NE(main_xid, 0u);
        auto show_main = [&] {
            if (c.main_elsewhere) {
                std::thread([&] { plat::ShowWindow(main_hwnd, plat::SW_SHOW); }).join();
            } else {
                main->GetRootControlPtr()->Show(1);
            }
            EXPECT_TRUE(PumpUntil([&] { return x_->Viewable(main_xid); })) << "never mapped";
        };
        auto holder_goes = [&] {
            if (c.away == Away::kHidden) {
                holder->GetRootControlPtr()->Show(0);
            } else if (c.away == Away::kHiddenElsewhere) {
                std::thread([&] { plat::ShowWindow(holder_hwnd, plat::SW_HIDE); }).join();
            } else {
                Forget(holder);
                holder->Release(1);
                holder = nullptr;
            }
            EXPECT_TRUE(PumpUntil([&] { return !x_->Viewable(holder_xid); })) << "still shown";
        };
        if (c.main_first) {
            show_main();
            PumpUntil([] { return false; }, 300);  // what arrived is handled
            EXPECT_EQ(x_->InputFocus(), holder_xid) << "the holder lost the keyboard early";
            holder_goes();
        } else {
            holder_goes();
            show_main();
        }
        EXPECT_TRUE(PumpUntil([&] { return x_->InputFocus() == main_xid; }, 3000))
            << "the keyboard is with " << x_->InputFocus() << ", not the main window " << main_xid;
        for (IUIWindow* w : {main, holder}) {
            if (w == nullptr) continue;
            Forget(w);
            w->Release(1);
        }
    }
}

// Enter pressed while another program has the keyboard and still held when our main window
// takes it: its repeats there are marked as repeats, and the focused button is not clicked.
TEST_F(Keyboard, AKeyHeldBeforeOurWindowTakesTheKeyboardIsNoFreshPress) {
    x_->FocusPointerRoot();
    ASSERT_TRUE(Play(kPark));
    IUIWindow* main = NewWindow();
    ASSERT_EQ(main->LoadLayout(u"main.tpf", 0), 1);
    IUIControl* ok = Named(main, u"Button_Ok");
    main->SetFocusControl(ok->GetControlId());
    std::vector<layout_test::Seen> log;
    int clicks = 0, presses = 0, repeats = 0;
    layout_test::RecordingSink sink("main", &log);
    sink.then = [&](std::int32_t id, IPropertySet* args) {
        const std::int32_t event = args->GetInt(UIK_EVENT, 0);
        if (event == EI_CLICK && id == ok->GetControlId()) ++clicks;
        if (event == EI_WINDOW_MESSAGE && args->GetInt(UIK_MESSAGE, 0) == UIM_KEYDOWN &&
            args->GetUInt(UIK_WPARAM, 0) == plat::VK_RETURN) {
            ++((args->GetInt(UIK_LPARAM, 0) & UIM_KEY_REPEAT) != 0 ? repeats : presses);
        }
    };
    main->RegisterHandler(1, &sink);
    const std::uint32_t other = x_->HoldKeyboard();
    ASSERT_TRUE(PumpUntil([&] { return x_->InputFocus() == other; }, 3000));
    const std::uint8_t enter = x_->Keycode(0xFF0D);  // XK_Return
    ASSERT_NE(enter, 0);
    Xdotool hold({"keydown", "Return", "sleep", "2", "keyup", "Return"});
    ASSERT_TRUE(PumpUntil([&] { return x_->KeyHeld(enter); }, 3000)) << "Enter never went down";
    // Shown while the other program has the keyboard, none of ours: it takes it.
    const std::uint32_t xid = ShowAndWait(main);
    EXPECT_TRUE(PumpUntil([&] { return x_->InputFocus() == xid; }, 3000));
    int status = -1;
    EXPECT_TRUE(PumpUntil([&] { return hold.Done(&status); }));
    PumpUntil([] { return false; }, 300);  // what arrived is handled
    main->UnregisterHandler(1, &sink);
    x_->Destroy(other);
    // The server repeated the key into our window (else this test shows nothing).
    EXPECT_GT(repeats, 0) << "no repeat reached the main window";
    EXPECT_EQ(presses, 0) << "the held Enter came as a fresh press";
    EXPECT_EQ(clicks, 0) << "the held Enter clicked the focused button";
}

}  // namespace
}  // namespace screen_test
