// The UI frame: the step windows it creates from the step list, the states it shows as the
// flow moves (forward, back, the end), the close of the main window by state (asked, refused,
// reported), the finishing that ignores later states and closes, the release that stops
// listening to the flow, and the slots other modules call by position.

#include <gtest/gtest.h>

#include <type_traits>

#include "app/ini_file.h"
#include "slot_of.h"
#include "ui_frame_fixture.h"

namespace ui_frame_test {
namespace {

using Strings = std::vector<std::string>;

// Pins the virtual slot positions that other modules call by index: the frame's and the step
// components' methods, the plugin and close listener callbacks, and the ini reader's section
// query. The static_asserts rule out a virtual destructor in these interfaces, since it would take
// vtable slots of its own.
TEST(UIFrameSlots, OperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IUIFrame::GetModuleType), 8);
    EXPECT_EQ(SlotOf(&IUIFrame::Initialize), 9);
    EXPECT_EQ(SlotOf(&IUIFrame::Reserved16), 16);
    EXPECT_EQ(SlotOf(&IUIFrame::Reserved17), 17);
    EXPECT_EQ(SlotOf(&CUIFrame::Uninitialize), kUIFrameSlotUninitialize);
    EXPECT_EQ(SlotOf(&CUIFrame::GetRegistryPath), kUIFrameSlotGetRegistryPath);
    EXPECT_EQ(SlotOf(&CUIFrame::PostEmptyMessage), kUIFrameSlotPostEmptyMessage);

    EXPECT_EQ(SlotOf(&IUIComponent::GetUIType), 8);
    EXPECT_EQ(SlotOf(&IUIComponent::Initialize), 9);
    EXPECT_EQ(SlotOf(&IUIComponent::Start), 10);
    EXPECT_EQ(SlotOf(&IUIComponent::Stop), 11);
    EXPECT_EQ(SlotOf(&IUIComponent::CanClose), 12);
    EXPECT_EQ(SlotOf(&IStepUIComponent::Reserved14), 14);
    EXPECT_EQ(SlotOf(&CTestStep<CID_LOGIN_UI>::Uninitialize), kUIComponentSlotUninitialize);
    EXPECT_EQ(SlotOf(&CTestStep<CID_LOGIN_UI>::GetRegistryPath), kUIComponentSlotGetRegistryPath);

    EXPECT_EQ(SlotOf(&IFramePlugin::Initialize), 0);
    EXPECT_EQ(SlotOf(&IFramePlugin::OnShowState), 1);
    EXPECT_EQ(SlotOf(&IFramePlugin::OnStateChanged), 2);
    EXPECT_EQ(SlotOf(&IFramePlugin::Uninitialize), 3);
    EXPECT_EQ(SlotOf(&IIniReader::GetSectionNames), 24);
    EXPECT_EQ(SlotOf(&ICloseListener::OnMainFrameClose), 0);
    static_assert(!std::has_virtual_destructor_v<IUIComponent>);
    static_assert(!std::has_virtual_destructor_v<IUIFrame>);
    static_assert(!std::has_virtual_destructor_v<IFramePlugin>);
}

// The test writes no step list, so four windows are initialised in list order, and only the state
// 1 window (200000c) is started. Start already sees state 1 because StartFlow fed the flow's first
// input. The caption is prompt 921 with ${PROJECTNAME} replaced by projectname from
// updateconfig.cfg, giving "Kdrm launcher".
TEST_F(UIFrameTest, DefaultStepsMakeFourWindowsAndShowTheFirstState) {
    ASSERT_NE(StartFlow(), nullptr);
    std::int32_t result = 0;
    CUIFrame* frame = StartFrame(&result);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Events("init"),
              (Strings{"init 200000c", "init 2000007", "init 2000006", "init 200000b"}));
    EXPECT_EQ(Events("start"), (Strings{"start 200000c@1"}));
    EXPECT_EQ(frame->CurrentState(), 1);
    ASSERT_NE(g_lastMainFrame, nullptr);
    EXPECT_EQ(g_lastMainFrame->caption, u"Kdrm launcher");
    EXPECT_EQ(g_lastMainFrame->shownFlag, 0);
    EXPECT_EQ(g_lastMainFrame->application, &m_app);
    EXPECT_EQ(g_steps.host, &m_app);
    EXPECT_EQ(g_steps.frame, static_cast<IMainFrame*>(g_lastMainFrame));
    // The frame registers exactly one close listener on the main frame.
    ASSERT_EQ(g_lastMainFrame->listeners.size(), 1u);

    // Release stops the windows in the same order they were initialised, then uninitialises each
    // of the four.
    ReleaseFrame();
    EXPECT_EQ(Events("stop"),
              (Strings{"stop 200000c", "stop 2000007", "stop 2000006", "stop 200000b"}));
    EXPECT_EQ(Events("release").size(), 4u);
    ASSERT_NE(g_lastMainFrame, nullptr);
}

// Input 1 moves the flow forward and input 2 moves it back. From state 1 the trace is 2, 3, back
// to 2, 3, 4, back to 3, 4, then 5. Window 200000c shows both state 1 and state 4 and is started
// again rather than initialised again.
TEST_F(UIFrameTest, StatesAreShownInOrderForwardAndBackThenTheEndQuits) {
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    for (std::int32_t input : {1, 1, 2, 1, 1, 2, 1, 1}) m_flow->Transform(input);
    EXPECT_EQ(Events("start"), (Strings{"start 200000c@1", "start 2000007@2", "start 2000006@3",
                                        "start 2000007@2", "start 2000006@3", "start 200000c@4",
                                        "start 2000006@3", "start 200000c@4", "start 200000b@5"}));
    EXPECT_TRUE(Events("quit").empty());
    // State 6 is the end. The frame quits with kFrameQuitCode and enters Finishing.
    m_flow->Transform(1);  // 5 -> 6
    EXPECT_EQ(m_app.quits, (std::vector<std::int32_t>{kFrameQuitCode}));
    EXPECT_TRUE(m_sink.reports.empty()) << "the end reports no close code";
    EXPECT_TRUE(m_frame->Finishing());
    // A state announced afterwards is ignored.
    m_frame->OnStateChanged(3);
    EXPECT_EQ(Events("start").size(), 9u);
    EXPECT_EQ(m_app.quits.size(), 1u);
}

// The frame must take a state change while it is still inside the Start of the previous state. The
// recorded order shows each nested state started once and a single quit.
TEST_F(UIFrameTest, AStepMayMoveTheFlowFromItsStart) {
    // Each window goes on at once: the whole walk runs inside the first Start.
    g_steps.onStart = [this](ComponentId, std::int32_t state) {
        // The lower bound skips the -1 that Start records when it cannot reach the flow. The
        // Transform made at state 5 is the one that ends the flow.
        if (state >= 1 && state <= 5) m_flow->Transform(1);
    };
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    EXPECT_EQ(Events("start"), (Strings{"start 200000c@1", "start 2000007@2", "start 2000006@3",
                                        "start 200000c@4", "start 200000b@5"}));
    EXPECT_EQ(m_app.quits, (std::vector<std::int32_t>{kFrameQuitCode}));
}

// One close scenario: the state to reach, the step expected to be asked, that step's CanClose
// answer, and the expected report in the sink's "id:value:channel" form.
struct CloseCase {
    std::int32_t state;
    ComponentId asked;  // 0: nobody is asked
    std::int32_t canClose;
    const char* report;  // null: nothing reported and no quit
};

class UIFrameClose : public UIFrameTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(UIFrameClose, AsksTheCurrentStepAndReportsItsCode) {
    const CloseCase& c = GetParam();
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    // Forward inputs from state 1 reach c.state without passing the end; for example, state 3
    // needs two inputs.
    for (std::int32_t s = 1; s < c.state; ++s) m_flow->Transform(kFlowInputForward);
    ASSERT_EQ(m_frame->CurrentState(), c.state);
    // Only the asked step's answer is overridden; every other step keeps the default of 1.
    if (c.asked != 0) g_steps.canClose[c.asked] = c.canClose;

    // The fake main frame's Close reaches the frame's listener. The frame asks the current step,
    // and if the step agrees it reports id 9 with a value chosen by state on channel 0, then
    // quits.
    g_lastMainFrame->Close();
    if (c.asked != 0) {
        EXPECT_EQ(Events("canclose"), Strings{"canclose " + Hex(c.asked)});
    } else {
        EXPECT_TRUE(Events("canclose").empty());
    }
    if (c.report != nullptr) {
        EXPECT_EQ(m_sink.reports, Strings{c.report});
        EXPECT_EQ(m_app.quits, (std::vector<std::int32_t>{kFrameQuitCode}));
        // A second close while finishing reports and quits nothing more.
        g_lastMainFrame->Close();
        EXPECT_EQ(m_sink.reports.size(), 1u);
        EXPECT_EQ(m_app.quits.size(), 1u);
        EXPECT_EQ(Events("canclose").size(), c.asked != 0 ? 1u : 0u);
        EXPECT_EQ(LogLinesWith("close ignored").size(), 1u);
    } else {
        EXPECT_TRUE(m_sink.reports.empty());
        EXPECT_TRUE(m_app.quits.empty());
        EXPECT_FALSE(m_frame->Finishing());
    }
}

// The reported values map state 1 to 1, 2 to 3, 3 to 5, 4 to 2 and 5 to 4. State 4 asks 200000c,
// the window that also shows state 1. State 3 has no refusing row because its window is never
// asked. Each state appears at most once per answer, so the generated names stay unique.
INSTANTIATE_TEST_SUITE_P(ByState, UIFrameClose,
                         ::testing::Values(CloseCase{1, CID_UPDATE_UI, 1, "9:1:0"},
                                           CloseCase{2, CID_LOGIN_UI, 1, "9:3:0"},
                                           CloseCase{3, 0, 1, "9:5:0"},
                                           CloseCase{4, CID_UPDATE_UI, 1, "9:2:0"},
                                           CloseCase{5, CID_LAUNCH_UI, 1, "9:4:0"},
                                           CloseCase{1, CID_UPDATE_UI, 0, nullptr},
                                           CloseCase{2, CID_LOGIN_UI, 0, nullptr},
                                           CloseCase{5, CID_LAUNCH_UI, 0, nullptr}),
                         [](const auto& info) {
                             return "State" + std::to_string(info.param.state) +
                                    (info.param.canClose != 0 ? "StepAgrees" : "StepRefuses");
                         });

// Five forward inputs reach the end and quit once. A later Close must neither report nor quit a
// second time.
TEST_F(UIFrameTest, ACloseAfterTheEndIsIgnored) {
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    for (int i = 0; i < 5; ++i) m_flow->Transform(1);
    ASSERT_EQ(m_app.quits.size(), 1u);
    g_lastMainFrame->Close();
    EXPECT_TRUE(m_sink.reports.empty());
    EXPECT_EQ(m_app.quits.size(), 1u);
}

// The flow reaches its end inside CanClose, so the frame is already finishing when the question
// returns. The only quit is the one from the end, and no close code is reported.
TEST_F(UIFrameTest, AFlowThatEndsWhileTheStepIsAskedIsNotReportedTwice) {
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    // The question runs a loop in which the step ends the flow (e.g. its own quit path).
    g_steps.onCanClose = [this](ComponentId) {
        for (int i = 0; i < 5; ++i) m_flow->Transform(1);
    };
    g_lastMainFrame->Close();
    EXPECT_TRUE(m_sink.reports.empty());
    EXPECT_EQ(m_app.quits.size(), 1u);
}

// GetReportSink returns null here. Close still quits, and nothing reaches the recording sink.
TEST_F(UIFrameTest, WithoutAReportSinkACloseStillQuits) {
    m_app.sink = nullptr;
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    g_lastMainFrame->Close();
    EXPECT_TRUE(m_sink.reports.empty());
    EXPECT_EQ(m_app.quits.size(), 1u);
}

// The flow reaches state 2, but no step event or quit follows. The released frame is no longer
// among the flow's listeners.
TEST_F(UIFrameTest, AReleasedFrameNoLongerHearsTheFlow) {
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    ReleaseFrame();
    const std::size_t events = g_steps.events.size();
    // The flow outlives the frame: its next change must not reach the frame that is gone.
    m_flow->Transform(1);
    EXPECT_EQ(m_flow->GetState(), 2);
    EXPECT_EQ(g_steps.events.size(), events);
    EXPECT_TRUE(m_app.quits.empty());
}

// The login window's Start returns 0 at state 2, which quits. The next input would reach state 3,
// but only the starts for states 1 and 2 are recorded.
TEST_F(UIFrameTest, AStartThatFailsLaterFinishes) {
    g_steps.startResult[CID_LOGIN_UI] = 0;
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    m_flow->Transform(1);
    EXPECT_EQ(m_app.quits, (std::vector<std::int32_t>{kFrameQuitCode}));
    m_flow->Transform(1);
    EXPECT_EQ(Events("start").size(), 2u) << "states after finishing are not shown";
}

// When the main frame's own initialisation returns 0, the frame's Initialize returns 0 and creates
// no step window.
TEST_F(UIFrameTest, AMainFrameThatFailsMakesNoWindow) {
    g_mainFrameInitResult = 0;
    ASSERT_NE(StartFlow(), nullptr);
    std::int32_t result = 1;
    ASSERT_NE(StartFrame(&result), nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Events("init").empty());
    EXPECT_EQ(g_lastMainFrame->listeners.size(), 1u) << "registered whatever the result";
}

// 33554444 is 0x200000C in decimal, and the hex prefix is accepted in either case, even after
// leading text. Steps 1 and 4 name the same component, so it is initialised only once, leaving
// three windows.
TEST_F(UIFrameTest, IdentifiersInDecimalAndHexNameTheSameWindow) {
    WriteSteps("1,33554444;2,0x2000007;4,0x200000C;5,junk0X200000b;");
    ASSERT_NE(StartFlow(), nullptr);
    std::int32_t result = 0;
    ASSERT_NE(StartFrame(&result), nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Events("init"), (Strings{"init 200000c", "init 2000007", "init 200000b"}));
}

// Component 0x7777 is not registered. Initialize still returns 1, but only the windows for steps 1
// and 2 exist.
TEST_F(UIFrameTest, AStateWithoutAWindowIsLoggedAndFinishes) {
    // Step 3's component cannot be made: the walk stops there, later states have none.
    WriteSteps("1,0x200000C;2,0x2000007;3,0x7777;5,0x200000B;");
    ASSERT_NE(StartFlow(), nullptr);
    std::int32_t result = 0;
    ASSERT_NE(StartFrame(&result), nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Events("init"), (Strings{"init 200000c", "init 2000007"}));
    m_flow->Transform(1);
    m_flow->Transform(1);
    EXPECT_EQ(m_flow->GetState(), 3);
    // By this point the failure has been logged twice, and reaching the windowless state 3 quits.
    EXPECT_EQ(LogLinesWith("CreateUIComponent 3 fail!").size(), 2u);
    EXPECT_EQ(m_app.quits, (std::vector<std::int32_t>{kFrameQuitCode}));
}

// prompt.ini is rewritten without section 921. The caption is neither empty nor prompt 922's text,
// so 922 serves only the project-name failure below.
TEST_F(UIFrameTest, ACaptionWithoutAPromptFallsBack) {
    Write("client\\config\\prompt.ini", "[922]\r\ntext=Fallback\r\n");
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    // Prompt 921 is missing: its stand-in text has no placeholder and is used as it is.
    EXPECT_NE(g_lastMainFrame->caption, u"Fallback");
    EXPECT_FALSE(g_lastMainFrame->caption.empty());
}

// With a 255-character project name the substitution fails, and the caption becomes prompt 922's
// text.
TEST_F(UIFrameTest, ACaptionThatCannotTakeTheProjectNameFallsBack) {
    Write("client\\updateconfig.cfg",
          "[ProjectOption]\r\nprojectname=" + std::string(255, 'n') + "\r\n");
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    EXPECT_EQ(g_lastMainFrame->caption, u"Fallback");
}

// Initialize with a null application returns 0 before any step is created. m_frame is still set so
// that TearDown releases the component.
TEST_F(UIFrameTest, WithoutAnApplicationNothingStarts) {
    IComponent* created = CreateComponent(CID_UI_FRAME, 0);
    ASSERT_NE(created, nullptr);
    m_frame = static_cast<CUIFrame*>(static_cast<IUIFrame*>(created));
    EXPECT_EQ(m_frame->Initialize(nullptr), 0);
    EXPECT_TRUE(g_steps.events.empty());
}

}  // namespace
}  // namespace ui_frame_test

namespace ui_frame_test {
namespace {

// Copies the sample client's prompt.ini and updateconfig.cfg from the source tree into the paths
// the frame reads. The expected caption is that sample's prompt 921 with its project name
// substituted.
TEST_F(UIFrameTest, TheSampleClientsCaptionCarriesTheProjectName) {
    const std::string source = KDRM_TEST_SOURCE_DIR;
    Place((source + "/client/config/prompt.ini").c_str(), "client\\config\\prompt.ini");
    Place((source + "/client/updateconfig.cfg").c_str(), "client\\updateconfig.cfg");
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    EXPECT_EQ(Utf8(g_lastMainFrame->caption), "澜帆登录器");
}

}  // namespace
}  // namespace ui_frame_test
