// Modal runs: ended from a handler, a timer or an answer; nested; a quit met inside; an
// unanswered run failing after the idle limit; answers from a file; the records.
#include <algorithm>
#include <fstream>

#include "layout_fixture.h"
#include "plat/timer.h"
#include "plat/window.h"

namespace layout_test {
namespace {

class Modal : public LayoutTest {
protected:
    // Writes both layouts before any test loads them. The box's Static holds "Really quit?", which
    // expectations search for; its Edit takes typed answers, and the ids of its two buttons become
    // run results.
    void SetUp() override {
        LayoutTest::SetUp();
        WriteLayout("main.tpf", kMainLayout);
        WriteLayout("Dlg_ComSmall2.tpf", R"({"VabelUILayout":{"UIObject":{
          "Type":"Dialog","Name":"Dlg","Caption":"Question","Rect":[0,0,200,120],"Children":[
           {"Type":"Static","Name":"Static_Text","Rect":[5,5,190,40],"Text":"Really quit?"},
           {"Type":"Edit","Name":"Edit_Answer","Rect":[5,50,100,20]},
           {"Type":"Button","Name":"Button_Ok","Rect":[5,80,60,24],"Text":"OK"},
           {"Type":"Button","Name":"Button_Cancel","Rect":[70,80,60,24],"Text":"Cancel"}]}}})");
    }

    // A box that ends its modal run with the id of the button clicked.
    IUIWindow* Box() {
        IUIWindow* w = Load(u"Dlg_ComSmall2.tpf");
        // The sink is kept in the fixture so it outlives Box() while it stays registered. It
        // records into log_, which tests read for the last event seen.
        sink_ = std::make_unique<RecordingSink>("box", &log_);
        // Only clicks end the run. Other events are just recorded, so a close answer leaves the
        // run to end some other way, and ACloseEndsTheRunWithZero sees 0.
        sink_->then = [w](std::int32_t id, IPropertySet* args) {
            if (args->GetInt(UIK_EVENT, 0) == EI_CLICK) {
                static_cast<IUIDialog*>(w->GetRootControlPtr())->EndModal(id);
            }
        };
        // Registered on id 1, it receives the children's clicks under their own ids. EndModal
        // hands that id back as the result of DoModal.
        w->RegisterHandler(1, sink_.get());
        return w;
    }

    std::vector<Seen> log_;
    std::unique_ptr<RecordingSink> sink_;
};

TEST_F(Modal, AnAnswerClicksAndTheRunEndsWithThatId) {
    IUIWindow* w = Box();
    Answer a;
    // The layout is given in a different case from the file name, yet the record shows
    // "Dlg_ComSmall2.tpf", so answers match layouts regardless of case. The expected text is only
    // part of the box's text "Really quit?".
    a.layout = u"dlg_comsmall2.TPF";
    a.expect = u"Really quit";
    a.type = {{u"Edit_Answer", u"yes"}};
    a.click = u"Button_Ok";
    driver_->AddAnswer(a);
    // Returns once the answer's click reaches the sink's EndModal. The typed text is still in the
    // edit afterwards.
    const std::int32_t result = static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal();
    EXPECT_EQ(result, w->GetControlIdByName(u"Button_Ok", 0));
    EXPECT_EQ(std::u16string(As<IUIEdit>(Named(w, u"Edit_Answer"))->GetText()), u"yes");
    auto records = driver_->ModalRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].layout, u"Dlg_ComSmall2.tpf");
    EXPECT_EQ(records[0].caption, u"Question");
    EXPECT_NE(records[0].text.find(u"Really quit?"), std::u16string::npos);
    EXPECT_EQ(records[0].result, result);
    EXPECT_FALSE(records[0].failed);
    EXPECT_EQ(w->GetRootControlPtr()->IsVisible(), 0);  // hidden once the run ends
    EXPECT_TRUE(driver_->Failures().empty());
}

TEST_F(Modal, AnUnansweredRunFailsAfterTheIdleLimit) {
    IUIWindow* w = Box();
    // A small idle limit keeps the unanswered run short. The run returns 0 and leaves one failure
    // that names the reason and dumps the box's controls, including Button_Cancel.
    driver_->SetIdleLimit(50);
    EXPECT_EQ(static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal(), 0);
    ASSERT_EQ(driver_->Failures().size(), 1u);
    EXPECT_NE(driver_->Failures()[0].find("got no answer"), std::string::npos);
    EXPECT_NE(driver_->Failures()[0].find("Button_Cancel"), std::string::npos);  // the dump
    EXPECT_TRUE(driver_->ModalRecords()[0].failed);
    // These failures were expected, so they are cleared before the test ends.
    driver_->ClearFailures();
}

// A movie's frame timer keeps the loop busy but answers nothing: the run still fails after
// the idle limit instead of waiting for ever.
TEST_F(Modal, ATimerDoesNotKeepAnUnansweredRunAlive) {
    IUIWindow* w = Box();
    driver_->SetIdleLimit(50);
    // The count is static because the timer callback is a captureless lambda. It is reset so a
    // repeated run of the test starts from 0.
    static int ticks = 0;
    ticks = 0;
    // A windowless timer with an interval of 2; a result of 0 would mean it was not set.
    const plat::UINT_PTR timer = plat::SetTimer(
        0, 0, 2, [](plat::HWND, std::uint32_t, plat::UINT_PTR, std::uint32_t) { ++ticks; });
    ASSERT_NE(timer, 0u);
    EXPECT_EQ(static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal(), 0);
    plat::KillTimer(0, timer);
    // Ticks above 0 show the loop dispatched the timer during the run, and the run still failed.
    EXPECT_GT(ticks, 0);
    ASSERT_EQ(driver_->Failures().size(), 1u);
    EXPECT_NE(driver_->Failures()[0].find("got no answer"), std::string::npos);
    driver_->ClearFailures();
}

TEST_F(Modal, AFailedExpectationFailsTheRun) {
    IUIWindow* w = Box();
    Answer a;
    // The expected text does not occur in the box, so the run fails even though a click is given.
    // The failure message names the missing text.
    a.expect = u"Something else";
    a.click = u"Button_Ok";
    driver_->AddAnswer(a);
    static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal();
    ASSERT_FALSE(driver_->Failures().empty());
    EXPECT_NE(driver_->Failures()[0].find("Something else"), std::string::npos);
    EXPECT_TRUE(driver_->ModalRecords()[0].failed);
    driver_->ClearFailures();
}

TEST_F(Modal, NestedRunsUnwindInOrder) {
    IUIWindow* outer = Box();
    IUIWindow* inner = Load(u"main.tpf");
    std::vector<std::size_t> depths;
    std::int32_t inner_result = -1;
    // The hook runs as each run starts and records the stack depth: 1 for the outer run, 2 for the
    // inner. Inside the outer hook it starts the inner run and clicks Cancel only after that run
    // returns, so the outer run ends last.
    driver_->SetModalHook([&](IUIWindow* w, IUIControl*) {
        depths.push_back(driver_->ModalStack().size());
        if (w == outer) {
            inner_result = static_cast<IUIDialog*>(inner->GetRootControlPtr())->DoModal();
            driver_->Click(Named(outer, u"Button_Cancel"));
        } else {
            // The inner run is ended directly with 9, with no click involved.
            static_cast<IUIDialog*>(inner->GetRootControlPtr())->EndModal(9);
        }
    });
    const std::int32_t outer_result =
        static_cast<IUIDialog*>(outer->GetRootControlPtr())->DoModal();
    EXPECT_EQ(inner_result, 9);
    EXPECT_EQ(outer_result, outer->GetControlIdByName(u"Button_Cancel", 0));
    EXPECT_EQ(depths, (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(driver_->ModalStack().empty());
    ASSERT_EQ(driver_->ModalRecords().size(), 2u);
    EXPECT_EQ(driver_->ModalRecords()[0].layout, u"main.tpf");  // the inner one ends first
}

// A global, because the timer callback cannot capture the dialog.
IUIDialog* g_timerDialog = nullptr;

TEST_F(Modal, EndModalFromATimer) {
    IUIWindow* w = Box();
    g_timerDialog = static_cast<IUIDialog*>(w->GetRootControlPtr());
    const plat::HWND hwnd = w->GetRootControlPtr()->GetWindowHandle();
    // A timer on the dialog's own window, with id 1 and interval 1. The callback kills it first,
    // so EndModal is reached once.
    ASSERT_NE(plat::SetTimer(hwnd, 1, 1,
                             [](plat::HWND h, std::uint32_t, plat::UINT_PTR id, std::uint32_t) {
                                 plat::KillTimer(h, id);
                                 g_timerDialog->EndModal(5);
                             }),
              0u);
    EXPECT_EQ(g_timerDialog->DoModal(), 5);
    EXPECT_TRUE(driver_->Failures().empty());
}

TEST_F(Modal, AQuitInsideARunEndsItAndIsPostedAgain) {
    IUIWindow* w = Box();
    // The quit is posted before the run starts. The run meets it, ends with 0 and posts it again,
    // so the queue still holds WM_QUIT with exit code 3 afterwards.
    plat::PostQuitMessage(3);
    EXPECT_EQ(static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal(), 0);
    plat::MSG msg;
    ASSERT_TRUE(plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(msg.message, plat::WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Modal, ACloseEndsTheRunWithZero) {
    IUIWindow* w = Box();
    Answer a;
    // No click is made, so the sink never calls EndModal. The last logged event is the dialog's
    // close, and the run ends with 0.
    a.close = true;
    driver_->AddAnswer(a);
    EXPECT_EQ(static_cast<IUIDialog*>(w->GetRootControlPtr())->DoModal(), 0);
    EXPECT_EQ(log_.back().event, EI_DIALOG_CLOSE);
}

TEST_F(Modal, AnswersFromAFile) {
    IUIWindow* w = Box();
    {
        // Written under Root() and read back as C:\answers.json.
        std::ofstream out(Root() + "/answers.json");
        out << R"({"answers":[{"layout":"Dlg_ComSmall2.tpf","expect":"Really","type":{"Edit_Answer":"ok"},"click":"Button_Cancel","times":0}]})";
    }
    std::string error;
    ASSERT_TRUE(driver_->LoadAnswers(u"C:\\answers.json", &error)) << error;
    auto* dialog = static_cast<IUIDialog*>(w->GetRootControlPtr());
    EXPECT_EQ(dialog->DoModal(), w->GetControlIdByName(u"Button_Cancel", 0));
    EXPECT_EQ(dialog->DoModal(), w->GetControlIdByName(u"Button_Cancel", 0));  // times 0: always
    {
        std::ofstream out(Root() + "/bad.json");
        // An answer that gives a layout but no action is refused, and the error names "click".
        out << R"({"answers":[{"layout":"x.tpf"}]})";
    }
    EXPECT_FALSE(driver_->LoadAnswers(u"C:\\bad.json", &error));
    EXPECT_NE(error.find("click"), std::string::npos);
    // A file that does not exist is refused.
    EXPECT_FALSE(driver_->LoadAnswers(u"C:\\none.json", &error));
    {
        std::ofstream out(Root() + "/badcheck.json");
        // A check entry written like this is refused.
        out << R"({"answers":[{"check":{"Box":"yes"},"click":"B"}]})";
    }
    EXPECT_FALSE(driver_->LoadAnswers(u"C:\\badcheck.json", &error));
    {
        std::ofstream out(Root() + "/notobject.json");
        // A top level that is an array rather than an object is refused.
        out << R"([1,2,3])";
    }
    EXPECT_FALSE(driver_->LoadAnswers(u"C:\\notobject.json", &error));
}


TEST_F(Modal, ShownRulesAnswerASubLayoutOnceTheLoopGetsToIt) {
    WriteLayout("Panel_Fail.tpf", R"({"VabelUILayout":{"UIObject":{
      "Type":"Container","Name":"Fail_Root","Rect":[0,0,200,80],"Children":[
       {"Type":"Static","Name":"Fail_Text","Rect":[5,5,190,20],"Text":"It failed","Visible":false},
       {"Type":"Edit","Name":"Fail_Edit","Rect":[5,30,100,20]},
       {"Type":"Button","Name":"Fail_Retry","Rect":[5,55,60,20],"Text":"Retry"}]}}})");
    IUIWindow* w = Load(u"main.tpf");
    // Grafts the panel into the main window's "Other" control; a nonzero id means it loaded.
    ASSERT_NE(w->LoadSubLayout(w->GetControlIdByName(u"Other", 0),
                               u"Panel_Fail.tpf/VabelUILayout/UIObject", 1),
              0);
    RecordingSink sink("retry", &log_);
    w->RegisterHandler(w->GetControlIdByName(u"Fail_Retry", 0), &sink);
    std::string error;
    {
        std::ofstream out(Root() + "/shown.json");
        // The first rule matches Fail_Text being shown (layout name in another case): it checks
        // the text, types into Fail_Edit, clicks Fail_Retry and serves two showings. The second
        // rule has no control, so it belongs to the sub-layout's root and closes the window.
        out << R"({"answers":[
          {"on":"shown","layout":"panel_fail.tpf","control":"Fail_Text","expect":"It failed",
           "type":{"Fail_Edit":"again"},"click":"Fail_Retry","times":2},
          {"on":"shown","layout":"Panel_Fail.tpf","close":true}]})";
    }
    ASSERT_TRUE(driver_->LoadAnswers(u"C:\\shown.json", &error)) << error;
    // A modal run is never answered by a shown rule: it fails after the idle limit.
    driver_->SetIdleLimit(50);
    IUIWindow* box = Box();
    EXPECT_EQ(static_cast<IUIDialog*>(box->GetRootControlPtr())->DoModal(), 0);
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_TRUE(driver_->ModalRecords()[0].failed);
    driver_->ClearFailures();
    log_.clear();

    // Drains the queue. Shown answers run only from dispatched messages, never inside the Show
    // call itself.
    auto pump = [] {
        plat::MSG msg;
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
    };
    auto clicks = [this] {
        return std::count_if(log_.begin(), log_.end(),
                             [](const Seen& s) { return s.event == EI_CLICK; });
    };
    IUIControl* text = Named(w, u"Fail_Text");
    // Fail_Text starts hidden in the layout, so this Show is a real showing.
    text->Show(1);
    EXPECT_EQ(clicks(), 0) << "nothing inside the caller's Show";
    pump();
    EXPECT_EQ(clicks(), 1);
    EXPECT_EQ(std::u16string(As<IUIEdit>(Named(w, u"Fail_Edit"))->GetText()), u"again");
    // Shown again while already shown fires nothing; hidden before the loop gets to it, nothing.
    text->Show(1);
    pump();
    EXPECT_EQ(clicks(), 1);
    // Hidden, shown and hidden again before the loop runs: the answer queued by the show is
    // dropped.
    text->Show(0);
    text->Show(1);
    text->Show(0);
    pump();
    EXPECT_EQ(clicks(), 1) << "hidden again: the queued answer is dropped";
    text->Show(1);
    pump();
    EXPECT_EQ(clicks(), 1) << "two showings served: the rule is spent";
    // Without a control the rule is the sub-layout root's: it closes the window.
    Named(w, u"Fail_Root")->Show(0);
    Named(w, u"Fail_Root")->Show(1);
    pump();
    EXPECT_EQ(w->GetRootControlPtr()->IsVisible(), 0);
    {
        std::ofstream out(Root() + "/badon.json");
        // "on" values other than "shown" are refused, and the error names "shown".
        out << R"({"answers":[{"on":"hidden","click":"B"}]})";
    }
    EXPECT_FALSE(driver_->LoadAnswers(u"C:\\badon.json", &error));
    EXPECT_NE(error.find("shown"), std::string::npos);
}

}  // namespace
}  // namespace layout_test
