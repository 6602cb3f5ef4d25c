// The update window's separate connecting window: its load, the ids it keeps, the close-tips
// button and the dialog's close, driven through the layout engine's driver.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "update_ui_fixture.h"

namespace update_ui_test {
namespace connecting {
namespace {

// Each test opens the Dlg_Connecting.tpf layout as a window of its own through
// ui_->OpenConnectingWindow, drives it with the fixture's driver_, and checks what the update
// window did through app_'s recorded quits and update stops. After Begin the main window also
// shows its own copy of the dialog, Con_Connetting, so the same control id can exist in both
// windows and must be told apart by which window it came from. A Recorder advised on the window's
// event source logs the listener calls in order.
constexpr char kLayout[] = "ui/layout/Dlg_Connecting.tpf";

// Records the click and result-view notifications in order; may veto the web dialog.
struct Recorder final : CUpdateUIListener {
    bool vetoResultView = false;
    std::vector<std::string> calls;
    void BeforeResultView(std::int32_t* allow, IUIWindow*) override {
        calls.push_back("BeforeResultView");
        if (vetoResultView) *allow = 0;
    }
    void AfterResultView(IUIWindow*) override { calls.push_back("AfterResultView"); }
    void BeforeClick(std::int32_t*, IUIWindow*, std::int32_t id) override {
        calls.push_back("BeforeClick " + std::to_string(id));
    }
    void AfterClick(IUIWindow*, std::int32_t id) override {
        calls.push_back("AfterClick " + std::to_string(id));
    }
};

class ConnectingWindowTest : public UpdateUITest {
protected:
    // Runs only after a failure, and only while the connecting window still has a root. The PNG
    // name replaces '/' in the test name so it stays one file in the binary directory. The base
    // TearDown runs last.
    void TearDown() override {
        if (HasFailure() && ui_ != nullptr && ui_->ConnectingWindow() != nullptr &&
            ui_->ConnectingWindow()->GetRootControlPtr() != nullptr) {
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::replace(name.begin(), name.end(), '/', '-');
            driver_->SavePicture(ui_->ConnectingWindow(), std::string(KDRM_TEST_BINARY_DIR) +
                                                              "/update_connecting-" + name +
                                                              ".png");
            std::cout << driver_->Dump(ui_->ConnectingWindow());
        }
        UpdateUITest::TearDown();
    }

    IUIControl* InConnecting(const char16_t* name) {
        return driver_->Find(ui_->ConnectingWindow(), name);
    }
    ControlState ConnectingRoot() {
        return driver_->State(ui_->ConnectingWindow()->GetRootControlPtr());
    }
    // A click on a main window's control, as the main window delivers it to the window.
    void ClickInMainWindow(std::int32_t id) {
        // The same click message the main window sends: UIK_EVENT set to EI_CLICK, delivered with
        // the control's id.
        CPropertySetPtr args;
        args->SetInt(UIK_EVENT, EI_CLICK);
        ui_->OnControlMessage(id, args.Get());
    }
    bool FailViewShown() {
        // The fail view counts as shown only while the fail text is visible and Update_Container
        // is hidden.
        return StateOf(u"C2_Static_UpdateFail").shown && !StateOf(u"Update_Container").shown;
    }
};

TEST_F(ConnectingWindowTest, TheShippedLayoutLoadsAndItsCloseTipsButtonEndsTheRun) {
    // Runs twice, once with the result view allowed and once vetoed, each time starting the window
    // afresh with Begin.
    for (const bool veto : {false, true}) {
        SCOPED_TRACE(veto ? "result view vetoed" : "result view allowed");
        ASSERT_EQ(Begin(), 1);
        ASSERT_EQ(ui_->OpenConnectingWindow(), 1);
        IUIWindow* window = ui_->ConnectingWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(driver_->FindWindowByLayout(u"Dlg_Connecting.tpf"), window);
        IUIControl* closeTips = InConnecting(u"BtnCloseTips");
        ASSERT_NE(closeTips, nullptr);
        EXPECT_EQ(ui_->CloseTipsButtonId(), closeTips->GetControlId());
        EXPECT_EQ(ui_->ConnectingRootId(), window->GetRootControlPtr()->GetControlId());
        // The button does nothing in the main window's copy of the dialog, so it ships hidden.
        EXPECT_FALSE(driver_->State(closeTips).shown);
        EXPECT_TRUE(StateOf(u"Con_Connetting").visible);
        EXPECT_FALSE(driver_->State(driver_->Find(Window(), u"Con_Connetting/BtnCloseTips")).shown);
        // The button ships hidden, so it is shown here to let the driver click it.
        closeTips->Show(1);

        Recorder recorder;
        recorder.vetoResultView = veto;
        EventSourceOf(ui_)->Advise(&recorder, 0);
        // The web dialog's root is hidden first, so seeing it shown after the click proves the
        // result view showed it.
        Window()->GetRootControlPtr()->Show(0);
        app_.update.stops = 0;
        ASSERT_TRUE(driver_->Click(closeTips));
        EventSourceOf(ui_)->Unadvise(&recorder);

        const std::string id = std::to_string(ui_->CloseTipsButtonId());
        // Both result-view calls come between the click's Before and After calls, even when the
        // view is vetoed.
        EXPECT_EQ(recorder.calls,
                  (std::vector<std::string>{"BeforeClick " + id, "BeforeResultView",
                                            "AfterResultView", "AfterClick " + id}));
        EXPECT_FALSE(ConnectingRoot().shown);
        // The close-tips click stops the update once, hides the connecting window and shows the
        // fail view with Retry, but never quits.
        EXPECT_EQ(app_.update.stops, 1);
        EXPECT_EQ(driver_->State(Window()->GetRootControlPtr()).shown, !veto)
            << "the web dialog's root is shown unless a listener vetoes it";
        EXPECT_TRUE(FailViewShown());
        EXPECT_EQ(Text(u"C2_Static_UpdateFail"), u"Failed with 1");
        EXPECT_TRUE(StateOf(u"C2_Button_Retry").shown);
        EXPECT_TRUE(app_.quits.empty());
    }
}

// Closing the dialog works without Begin. It quits with the closed code and does not stop the
// update.
TEST_F(ConnectingWindowTest, ClosingTheDialogQuitsWith101) {
    ASSERT_EQ(ui_->OpenConnectingWindow(), 1);
    ASSERT_TRUE(driver_->Close(ui_->ConnectingWindow()));
    EXPECT_EQ(app_.quits, std::vector<std::int32_t>{kUpdateUIQuitClosed});
    EXPECT_EQ(app_.update.stops, 0);
    EXPECT_FALSE(ConnectingRoot().shown);
}

TEST_F(ConnectingWindowTest, OpeningAgainReleasesTheFirstAndTheWindowReleasesTheLast) {
    const std::size_t before = driver_->Windows().size();
    ASSERT_EQ(ui_->OpenConnectingWindow(), 1);
    EXPECT_EQ(driver_->Windows().size(), before + 1);
    ASSERT_EQ(ui_->OpenConnectingWindow(), 1);
    // The window count stays the same, so the first window was released when the second one
    // opened.
    EXPECT_EQ(driver_->Windows().size(), before + 1) << "the first window was released";
    // The second window is the one registered.
    ASSERT_TRUE(driver_->Close(ui_->ConnectingWindow()));
    EXPECT_EQ(app_.quits, std::vector<std::int32_t>{kUpdateUIQuitClosed});

    // ui_ is cleared after Release so that TearDown's check above skips it.
    ui_->Release(0);
    ui_ = nullptr;
    EXPECT_EQ(driver_->FindWindowByLayout(u"Dlg_Connecting.tpf"), nullptr);
}

struct LoadCase {
    const char* name;
    const char* layout;  // null: no file
    std::int32_t result;
    bool closeTips;
};

TEST_F(ConnectingWindowTest, ALayoutWithoutTheButtonOrNoLayoutKeepsNoZeroId) {
    // A dialog without the button loads and keeps close-tips id 0. A container root and a missing
    // file both fail with 0 and leave root id 0 as well.
    const LoadCase cases[] = {
        {"no close-tips button",
         R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Name":"Con_Connetting",
             "Rect":[0,0,200,60],"Children":[
             {"Type":"Button","Name":"Button_Other","Rect":[8,8,60,20],"Text":"?"}]}}})",
         1, false},
        // A dialog needs a dialog at its root: the old sub-dialog shape does not load alone.
        {"container root",
         R"({"VabelUILayout":{"UIObject":{"Type":"Container","Name":"Con_Connetting",
             "Rect":[0,0,200,60],"Children":[
             {"Type":"Button","Name":"BtnCloseTips","Rect":[8,8,60,20],"Text":"x"}]}}})",
         0, false},
        {"no file", nullptr, 0, false},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.layout != nullptr) {
            WriteFile(kLayout, c.layout);
        } else {
            // Removes the shipped layout from the fixture's client folder.
            std::filesystem::remove(Root() + "/client/" + kLayout);
        }
        // Cleared because each case that loads ends by closing its window, which records a quit.
        app_.quits.clear();
        EXPECT_EQ(ui_->OpenConnectingWindow(), c.result);
        EXPECT_EQ(ui_->CloseTipsButtonId(), 0);
        if (c.result == 0) {
            EXPECT_EQ(ui_->ConnectingRootId(), 0);
            ASSERT_NE(ui_->ConnectingWindow(), nullptr);
            // A failed load still registers a window object, but one with no root.
            EXPECT_EQ(ui_->ConnectingWindow()->GetRootControlPtr(), nullptr);
            continue;
        }
        // The loaded dialog's root takes id 1.
        EXPECT_EQ(ui_->ConnectingRootId(), 1);
        // The root hears every control; a click on another one changes nothing.
        Recorder recorder;
        EventSourceOf(ui_)->Advise(&recorder, 0);
        ASSERT_TRUE(driver_->Click(InConnecting(u"Button_Other")));
        EventSourceOf(ui_)->Unadvise(&recorder);
        // The root's handler hears the click, but a control other than the close-tips button
        // triggers no result view and no stop.
        EXPECT_EQ(recorder.calls.size(), 2u) << "BeforeClick and AfterClick only";
        EXPECT_EQ(app_.update.stops, 0);
        EXPECT_TRUE(ConnectingRoot().shown);
        ASSERT_TRUE(driver_->Close(ui_->ConnectingWindow()));
        EXPECT_EQ(app_.quits, std::vector<std::int32_t>{kUpdateUIQuitClosed});
    }
}

// The layout is padded with close - 2 statics after root id 1, so they take ids 2 up to close - 1
// and BtnCloseTips lands on close. For example, if close is 5, the statics take 2, 3 and 4 and the
// button takes 5.
TEST_F(ConnectingWindowTest, TheTwoWindowsIdsAreToldApart) {
    // The close-tips button gets the id of the main window's close button.
    const std::int32_t close = Find(u"A_Close_Btn")->GetControlId();
    ASSERT_GE(close, 2);
    std::string children;
    for (std::int32_t id = 2; id < close; ++id) {
        children += R"({"Type":"Static","Rect":[8,40,60,16],"Text":"-"},)";
    }
    WriteFile(kLayout, R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Name":"Con_Connetting",
                          "Rect":[0,0,200,60],"Children":[)" +
                           children +
                           R"({"Type":"Button","Name":"BtnCloseTips","Rect":[8,8,60,20],
                          "Text":"x"}]}}})");
    ASSERT_EQ(Begin(), 1);
    ASSERT_TRUE(StateOf(u"Con_Connetting").visible) << "the main window's copy shows";
    ASSERT_EQ(ui_->OpenConnectingWindow(), 1);
    ASSERT_EQ(ui_->CloseTipsButtonId(), close);

    // The main window's close button quits as while connecting, and is no close-tips click.
    app_.update.stops = 0;
    // The same id from the main window quits with the while-connecting code and stops the update
    // once, while the connecting window stays shown.
    ClickInMainWindow(close);
    EXPECT_EQ(app_.quits, std::vector<std::int32_t>{kUpdateUIQuitWhileConnecting});
    EXPECT_EQ(app_.update.stops, 1);
    EXPECT_TRUE(ConnectingRoot().shown);
    EXPECT_FALSE(FailViewShown());

    // The close-tips button ends the run, and is no click on the main window's close button.
    ASSERT_TRUE(driver_->Click(InConnecting(u"BtnCloseTips")));
    EXPECT_EQ(app_.quits, std::vector<std::int32_t>{kUpdateUIQuitWhileConnecting});
    EXPECT_EQ(app_.update.stops, 2);
    EXPECT_FALSE(ConnectingRoot().shown);
    EXPECT_TRUE(FailViewShown());
}

}  // namespace
}  // namespace connecting
}  // namespace update_ui_test
