// The flow: the table built from the configured step list (defaults, chains, closing edges,
// refused lists with their log lines), walks forward, back and past the login, inputs that
// have no edge, the end state, listeners told of each change and changed while a change is
// told, nested changes, and the slots other modules call by position.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/event_source.h"
#include "framework_fixture.h"
#include "ui_flow_fixture.h"

namespace ui_flow_test {
namespace {

// A listener that notes "<name><state>," for every change it hears, and may act once, or on
// every call, from inside its handler.
class Listener final : public IFlowSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnStateChanged(std::int32_t newState) override {
        *log += name + std::to_string(newState) + ",";
        ++calls;
        if (everyCall) everyCall(newState);
        if (duringCall) {
            std::function<void()> action = std::move(duringCall);
            duringCall = nullptr;
            action();
        }
    }

    char name = '?';
    std::string* log = nullptr;
    int calls = 0;
    std::function<void()> duringCall;
    std::function<void(std::int32_t)> everyCall;
};

// ---- slots -------------------------------------------------------------------------------

TEST(FlowSlots, OperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IFlow::GetModuleType), 8);
    EXPECT_EQ(SlotOf(&IFlow::Initialize), 9);
    EXPECT_EQ(SlotOf(&IFlow::SetMessageSink), 10);
    EXPECT_EQ(SlotOf(&IFlow::OnCommand), 11);
    EXPECT_EQ(SlotOf(&IFlow::Stop), 12);
    EXPECT_EQ(SlotOf(&IFlow::Reserved15), 15);
    EXPECT_EQ(SlotOf(&IFlow::Transform), 16);
    EXPECT_EQ(SlotOf(&IFlow::GetState), 17);
    EXPECT_EQ(SlotOf(&CUIFlow::Uninitialize), kFlowSlotUninitialize);
    EXPECT_EQ(SlotOf(&CUIFlow::GetRegistryPath), kFlowSlotGetRegistryPath);
    EXPECT_EQ(SlotOf(&CUIFlow::PostEmptyMessage), kFlowSlotPostEmptyMessage);
    static_assert(kFlowSlotPostEmptyMessage == 20);
    EXPECT_EQ(SlotOf(&IFlowSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IFlowSink::OnStateChanged), 1);
    static_assert(!std::has_virtual_destructor_v<IFlow>);
    static_assert(!std::has_virtual_destructor_v<IFlowSink>);
}

// ---- the table -----------------------------------------------------------------------------

constexpr char kDefaultEdges[] =
    "0-1>1 0-2>3 1-1>2 2-1>3 3-1>4 3-2>2 4-1>5 4-2>3 5-0>6 5-1>6 5-2>3";

struct TableCase {
    const char* name;
    const char* client;       // [client] lines; null: no commonconfig.cfg at all
    std::int32_t loginValid;  // what the application answers
    const char* edges;
    std::int32_t initResult;
    std::int32_t stateAfter;
    const char* logged;  // a log line that must be written (null: no line at all)
};

const TableCase kTableCases[] = {
    {"no configuration file", nullptr, 0, kDefaultEdges, 1, 1, nullptr},
    {"no key", "modules=0x2000009\r\n", 0, kDefaultEdges, 1, 1, nullptr},
    {"empty value", "uimodules=\r\n", 0, kDefaultEdges, 1, 1, nullptr},
    {"only spaces", "uimodules=\"   \"\r\n", 0, kDefaultEdges, 1, 1,
     "Read Flow.dat fail!Use default config!"},
    {"default, login on the command line", "uimodules=\r\n", 1, kDefaultEdges, 1, 3, nullptr},
    {"the default written out",
     "uimodules=1,0x200000C;2,0x2000007;3,0x2000006;4,0x200000C;5,0x200000B;\r\n", 0, kDefaultEdges,
     1, 1, nullptr},
    {"steps 1 and 2", "uimodules=1,0x200000C;2,0x2000007;\r\n", 0,
     "0-1>1 0-2>2 1-1>2 2-1>5 5-0>6 5-1>6 5-2>2", 1, 1, nullptr},
    {"steps 1 and 2, the last without its end", "uimodules=1,0x200000C;2,0x2000007\r\n", 0,
     "0-1>1 0-2>0 1-1>5 5-0>6 5-1>6 5-2>0", 1, 1, nullptr},
    {"no entry ended", "uimodules=1,0x200000C 2,0x2000007\r\n", 0, "", 1, 0, nullptr},
    {"a letter for a state", "uimodules=1,0x200000C;x,0x2000007;3,0x2000006;\r\n", 0, "0-1>1", 0, 1,
     "step \"x,0x2000007\" of [client] uimodules has no state number above 0"},
    {"an entry without a comma", "uimodules=1,0x200000C;2;\r\n", 0, "0-1>1", 0, 1,
     "step \"2\" of [client] uimodules has no state number above 0"},
    {"state 0 first", "uimodules=0,0x200000C;1,0x2000007;\r\n", 0, "", 0, 0,
     "step \"0,0x200000C\" of [client] uimodules has no state number above 0"},
    {"a negative state", "uimodules=1,a;-2,b;\r\n", 0, "0-1>1", 0, 1,
     "step \"-2,b\" of [client] uimodules"},
    {"an empty entry", "uimodules=1,a;;2,b;\r\n", 0, "0-1>1", 0, 1,
     "step \"\" of [client] uimodules"},
    {"steps 1 and 5, login on the command line", "uimodules=1,0x200000C;5,0x200000B;\r\n", 1,
     "0-1>1 0-2>0 1-1>5 5-0>6 5-1>6 5-2>0", 1, 0, "DFA Transform state from 0 with 2 get state 0"},
    {"step 1 twice", "uimodules=1,0x200000C;1,0x200000C;\r\n", 0,
     "0-1>1 0-2>0 1-1>5 1-2>1 5-0>6 5-1>6 5-2>0", 1, 1, nullptr},
    {"state numbers with spaces and a sign", "uimodules= 2 ,a; +3,b;\r\n", 0,
     "0-1>2 0-2>3 2-1>3 3-1>5 3-2>2 5-0>6 5-1>6 5-2>3", 1, 2, nullptr},
    {"a step beyond the launch", "uimodules=1,a;7,b;4,c;\r\n", 0,
     "0-1>1 0-2>0 1-1>4 4-1>5 4-2>1 5-0>6 5-1>6 5-2>0", 1, 1, nullptr},
    {"decimal identifiers are not read", "uimodules=1,33554444;2,junk;3,;\r\n", 0,
     "0-1>1 0-2>3 1-1>2 2-1>3 3-1>5 3-2>2 5-0>6 5-1>6 5-2>3", 1, 1, nullptr},
};

class FlowTable : public FlowTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(FlowTable, BuildsTheTableAndFeedsTheFirstInput) {
    const TableCase& c = GetParam();
    if (c.client != nullptr) WriteClient(c.client);
    m_app.loginValid = c.loginValid;
    std::int32_t result = -1;
    CUIFlow* flow = StartFlow(&result);
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(EdgeText(*flow), c.edges);
    EXPECT_EQ(result, c.initResult);
    EXPECT_EQ(flow->GetState(), c.stateAfter);
    EXPECT_EQ(m_app.loginAsked, 1) << "the first input is fed once, whatever the list gave";
    if (c.logged == nullptr) {
        EXPECT_EQ(LogCount(), 0u);
    } else {
        EXPECT_EQ(LogLinesWith(c.logged).size(), 1u) << c.logged;
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, FlowTable, ::testing::ValuesIn(kTableCases),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// A list that does not fit in the reading buffer is refused whole (a cut list would lose its
// last steps): nothing is built, the flow stays at the start, and the log says why.
TEST_F(FlowTest, ListTooLongIsRefusedWithALogLine) {
    std::string list;
    while (list.size() < static_cast<std::size_t>(kStepListCount)) list += "1,0x200000C;";
    WriteSteps(list);
    std::int32_t result = -1;
    CUIFlow* flow = StartFlow(&result);
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(EdgeText(*flow), "");
    EXPECT_EQ(flow->GetState(), kFlowStateStart);
    EXPECT_EQ(LogLinesWith("[client] uimodules does not fit in 259 characters").size(), 1u);

    // The longest list that fits is used.
    ReleaseFlow();
    std::string fits = "1,a;2,b;";
    fits += std::string(kStepListCount - 1 - fits.size(), ' ');
    WriteSteps("\"" + fits + "\"");
    flow = StartFlow(&result);
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(flow->GetState(), 1);
}

TEST_F(FlowTest, NullApplicationIsRefused) {
    CUIFlow* flow = CreateFlow();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->Initialize(nullptr), 0);
    EXPECT_EQ(flow->GetState(), kFlowStateStart);
    EXPECT_EQ(LogLinesWith("[Flow][CUIFlow::Initialize]no application").size(), 1u);
}

// ---- walks -------------------------------------------------------------------------------

struct WalkCase {
    const char* name;
    const char* steps;  // [client] uimodules
    std::int32_t loginValid;
    const char* inputs;  // fed in order after the start
    const char* states;  // the state after each input
    const char* told;    // what the listener heard, start included
};

const WalkCase kWalkCases[] = {
    {"forward to the end", "", 0, "1 1 1 1 1", "2 3 4 5 6", "A2,A3,A4,A5,A6,"},
    {"back through the login group", "", 0, "1 1 2 1 1 2 2", "2 3 2 3 4 3 2",
     "A2,A3,A2,A3,A4,A3,A2,"},
    {"no back from the first two steps", "", 0, "2 1 2", "1 2 2", "A2,"},
    {"back from the launch", "", 0, "1 1 1 1 2", "2 3 4 5 3", "A2,A3,A4,A5,A3,"},
    {"giving up at the launch ends", "", 0, "1 1 1 1 0", "2 3 4 5 6", "A2,A3,A4,A5,A6,"},
    {"login on the command line skips ahead", "", 1, "1 1 1", "4 5 6", "A4,A5,A6,"},
    {"unknown inputs change nothing", "", 0, "3 -1 0 7 1 0 99", "1 1 1 1 2 2 2", "A2,"},
    {"the end takes no input", "", 0, "1 1 1 1 1 1 2 0 3", "2 3 4 5 6 6 6 6 6", "A2,A3,A4,A5,A6,"},
    {"steps 1 and 2 only", "1,a;2,b;", 0, "1 1 2 1 1", "2 5 2 5 6", "A2,A5,A2,A5,A6,"},
    {"step 1 twice loops back to itself", "1,a;1,a;", 0, "2 2 1 2", "1 1 5 5", "A1,A1,A5,"},
};

class FlowWalk : public FlowTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(FlowWalk, MovesOnInputsAndTellsEachNewState) {
    const WalkCase& c = GetParam();
    WriteSteps(c.steps);
    m_app.loginValid = c.loginValid;
    CUIFlow* flow = CreateFlow();
    ASSERT_NE(flow, nullptr);
    // The first input is told to nobody: the frame advises itself later.
    ASSERT_NE(flow->Initialize(&m_app), 0);
    std::string told;
    Listener a;
    a.name = 'A';
    a.log = &told;
    EventSourceOf(flow)->Advise(&a, 0);

    std::istringstream inputs(c.inputs);
    std::istringstream states(c.states);
    std::int32_t input = 0;
    while (inputs >> input) {
        std::int32_t expected = -1;
        ASSERT_TRUE(static_cast<bool>(states >> expected));
        flow->Transform(input);
        EXPECT_EQ(flow->GetState(), expected) << "after input " << input;
    }
    EXPECT_EQ(told, c.told);
    EventSourceOf(flow)->Unadvise(&a);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FlowWalk, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Inputs without an edge leave no trace in the log; an edge to state 0 is logged.
TEST_F(FlowTest, OnlyEdgesToNoStateAreLogged) {
    WriteSteps("1,a;5,b;");
    CUIFlow* flow = StartFlow();
    ASSERT_NE(flow, nullptr);
    ASSERT_EQ(flow->GetState(), 1);
    for (std::int32_t input : {0, 2, 3, -5}) EXPECT_EQ(flow->Transform(input), 0);
    EXPECT_EQ(LogCount(), 0u);
    EXPECT_EQ(flow->Transform(1), 1);
    EXPECT_EQ(flow->Transform(2), 0);  // 5 back leads to 0: no step 2 or 3
    EXPECT_EQ(flow->GetState(), 5);
    EXPECT_EQ(LogLinesWith("DFA Transform state from 5 with 2 get state 0").size(), 1u);
}

// ---- listeners ---------------------------------------------------------------------------

class FlowListeners : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        WriteSteps("");
        m_start = StartFlow();
        ASSERT_NE(m_start, nullptr);
        ASSERT_EQ(m_start->GetState(), 1);
        for (std::size_t i = 0; i < std::size(m_listeners); ++i) {
            m_listeners[i].name = static_cast<char>('A' + i);
            m_listeners[i].log = &m_told;
        }
    }
    void TearDown() override {
        if (m_flow != nullptr) {
            for (Listener& l : m_listeners) EventSourceOf(m_flow)->Unadvise(&l);
        }
        FlowTest::TearDown();
    }

    IEventSource* Events() { return EventSourceOf(m_start); }
    Listener& L(char name) { return m_listeners[name - 'A']; }
    void Advise(const char* names) {
        for (const char* n = names; *n != '\0'; ++n) Events()->Advise(&L(*n), 0);
    }
    std::string Forward() {
        m_told.clear();
        m_start->Transform(kFlowInputForward);
        return m_told;
    }

    CUIFlow* m_start = nullptr;
    std::string m_told;
    Listener m_listeners[4];  // ascending addresses: A < B < C < D
};

TEST_F(FlowListeners, EveryListenerOnceLowestAddressFirst) {
    Events()->Advise(nullptr, 0);  // ignored
    Advise("CAB");
    Events()->Advise(&L('A'), 5);  // again: still once
    EXPECT_EQ(Forward(), "A2,B2,C2,");
    EXPECT_EQ(Events()->Unadvise(&L('B')), 1);
    EXPECT_EQ(Events()->Unadvise(&L('B')), 0);
    EXPECT_EQ(Events()->Unadvise(nullptr), 0);
    EXPECT_EQ(Forward(), "A3,C3,");
    m_start->Transform(3);  // no edge: nobody is told
    EXPECT_EQ(L('A').calls, 2);
}

TEST_F(FlowListeners, ChangedWhileAStateIsTold) {
    Advise("ABC");
    // A removes B before its turn and adds D: B is skipped, D waits for the next change.
    L('A').duringCall = [this] {
        Events()->Unadvise(&L('B'));
        Events()->Advise(&L('D'), 0);
    };
    EXPECT_EQ(Forward(), "A2,C2,");
    EXPECT_EQ(Forward(), "A3,C3,D3,");
    // C removes itself; the others still hear the change and C hears no more.
    L('C').duringCall = [this] { Events()->Unadvise(&L('C')); };
    EXPECT_EQ(Forward(), "A4,C4,D4,");
    EXPECT_EQ(Forward(), "A5,D5,");
    // D removes A after A's turn: A has heard this change, not the next.
    L('D').duringCall = [this] { Events()->Unadvise(&L('A')); };
    EXPECT_EQ(Forward(), "A6,D6,");
    EXPECT_EQ(Events()->Unadvise(&L('A')), 0);
}

// A listener that moves the flow from its handler: the nested change is told in full first;
// the listeners after it in the outer change then read the state as it stands.
TEST_F(FlowListeners, NestedInputFromAHandler) {
    Advise("AB");
    L('A').duringCall = [this] { m_start->Transform(kFlowInputForward); };
    EXPECT_EQ(Forward(), "A2,A3,B3,B3,");
    EXPECT_EQ(m_start->GetState(), 3);
}

// A listener that releases the flow from its handler: the flow stays until the change ends.
TEST_F(FlowListeners, ReleasedByAListener) {
    Advise("AB");
    L('A').duringCall = [this] { ReleaseFlow(); };
    EXPECT_EQ(Forward(), "A2,B2,");
    EXPECT_EQ(m_flow, nullptr);
    EXPECT_EQ(LiveComponentCount(), 0);
}

// Two listeners that answer each state by moving the flow again, over a step that leads back
// to itself, would recurse without end: the chain is cut with a log line.
TEST_F(FlowTest, EndlessNestedChangesAreCut) {
    WriteSteps("1,a;1,a;");
    CUIFlow* flow = StartFlow();
    ASSERT_NE(flow, nullptr);
    ASSERT_EQ(flow->GetState(), 1);
    std::string told;
    Listener a;
    a.name = 'A';
    a.log = &told;
    a.everyCall = [flow](std::int32_t) { flow->Transform(kFlowInputBack); };
    EventSourceOf(flow)->Advise(&a, 0);
    EXPECT_EQ(flow->Transform(kFlowInputBack), 1);
    EXPECT_EQ(a.calls, kMaxNestedFlowChanges);
    EXPECT_EQ(flow->GetState(), 1);
    EXPECT_EQ(
        LogLinesWith("input 2 in state 1 refused: 32 state changes are already running").size(),
        1u);
    // Once the chain has unwound the flow moves again.
    a.everyCall = nullptr;
    EXPECT_EQ(flow->Transform(kFlowInputForward), 1);
    EXPECT_EQ(flow->GetState(), 5);
    EventSourceOf(flow)->Unadvise(&a);
}

// ---- the module contract -------------------------------------------------------------------

class RecordingMessageSink final : public IMessageSink {
public:
    std::int32_t GetVersion() override { return 1; }
    std::int32_t ReceiveMessage(const void* record, std::uint32_t size) override {
        if (size == sizeof(ModuleMessage)) std::memcpy(&last, record, size);
        received = size;
        return 9;
    }
    ModuleMessage last{};
    std::uint32_t received = 0;
};

TEST_F(FlowTest, ModuleContract) {
    CUIFlow* flow = CreateFlow();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->GetComponentID(), CID_UI_FLOW);
    EXPECT_EQ(flow->GetModuleType(), kModuleTypeFlow);
    EXPECT_EQ(flow->GetState(), kFlowStateStart);
    EXPECT_EQ(flow->Transform(kFlowInputForward), 0) << "no table before Initialize";
    const char packet[4] = {1, 2, 3, 4};
    EXPECT_EQ(flow->OnCommand(packet, sizeof packet), 1);
    EXPECT_EQ(flow->OnCommand(nullptr, 0), 1);
    flow->Stop();
    EXPECT_EQ(flow->PostEmptyMessage(3), 0) << "no message sink";
    RecordingMessageSink sink;
    flow->SetMessageSink(&sink);
    EXPECT_EQ(flow->PostEmptyMessage(3), 9);
    EXPECT_EQ(sink.received, 24u);
    EXPECT_EQ(sink.last.id, 3);
    EXPECT_STREQ(sink.last.typeName, "Empty");
    // Through positions, as the frame and the step windows call it.
    ASSERT_EQ(
        CallSlot<std::int32_t>(static_cast<IFlow*>(flow), 9, static_cast<IApplication*>(&m_app)),
        1);
    EXPECT_EQ(CallSlot<std::int32_t>(static_cast<IFlow*>(flow), 17), 1);
    CallSlot<std::int32_t>(static_cast<IFlow*>(flow), 16, std::int32_t{1});
    EXPECT_EQ(CallSlot<std::int32_t>(static_cast<IFlow*>(flow), 17), 2);
    EXPECT_EQ(CallSlot<std::int32_t>(static_cast<IFlow*>(flow), kFlowSlotPostEmptyMessage,
                                     std::int32_t{5}),
              9);
    EXPECT_EQ(sink.last.id, 5);
    EXPECT_STREQ(sink.last.typeName, "Empty");
    // The release hook answers 0 by position too.
    EXPECT_EQ(CallSlot<std::int32_t>(static_cast<IFlow*>(flow), kFlowSlotUninitialize), 0);
}

}  // namespace
}  // namespace ui_flow_test
