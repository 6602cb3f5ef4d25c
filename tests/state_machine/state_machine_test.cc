// TStateMachine: the (state, input) table, the state set before the handler runs, nested
// ProcessEvent from a handler, and refusal of input before the first SetState.

#include "framework/state_machine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// A base class of Owner, so the tests can register a handler declared in a base class that also
// returns a value.
struct StepsBase {
    std::vector<std::string> trace;
    int BaseStep() {
        trace.push_back("base");
        return 7;
    }
};

// An owner that records which handler ran and the state it saw.
class Owner : public StepsBase, public TStateMachine<Owner> {
public:
    void A() { Note("A"); }
    void B() { Note("B"); }
    // A handler with a non-void result and noexcept must still be accepted as a transition.
    int C() noexcept {
        Note("C");
        return 1;
    }
    // The check step of a start sequence: on success it feeds the next input itself.
    void CheckThenLaunch() {
        Note("check");
        nestedResult = ProcessEvent(1);
        Note("check-done");
    }
    void Launch() { Note("launch"); }
    // The machine does not write the table's next state after the handler returns, so this
    // SetState(9) is the state that remains.
    void JumpTo9() {
        Note("jump");
        SetState(9);
    }
    // Replaces the entry that is running right now.
    void ReplaceSelf() {
        Note("replace");
        AddTransition(1, 1, &Owner::B, 5);
    }

    // Stays -1 unless CheckThenLaunch runs.
    std::int32_t nestedResult = -1;

private:
    // Appends the handler name and the state seen at call time, for example "A@2", which shows the
    // state was changed before the handler ran.
    void Note(const char* what) {
        trace.push_back(std::string(what) + "@" + std::to_string(GetCurrentState()));
    }
};

using Handler = void (Owner::*)();

struct Edge {
    std::int32_t state;
    std::int32_t input;
    Handler handler;  // null: no handler
    std::int32_t next;
};

// result is ProcessEvent's return value: 1 when a row was taken, 0 when none matched or the
// machine has not started. stateAfter is checked only for started machines.
struct Step {
    std::int32_t input;
    std::int32_t result;
    std::int32_t stateAfter;
};

struct MachineCase {
    const char* name;
    std::vector<Edge> edges;
    bool start;  // SetState(startState) before the steps
    std::int32_t startState;
    std::vector<Step> steps;
    std::vector<std::string> trace;
};

// Lets GoogleTest print a case by its name rather than dumping its bytes.
void PrintTo(const MachineCase& c, std::ostream* os) {
    *os << c.name;
}

class MachineTable : public ::testing::TestWithParam<MachineCase> {};

TEST_P(MachineTable, TakesTheTransitionsOfItsTable) {
    const MachineCase& c = GetParam();
    Owner owner;
    for (const Edge& e : c.edges) {
        if (e.handler == nullptr) {
            owner.AddTransition(e.state, e.input, nullptr, e.next);
        } else {
            owner.AddTransition(e.state, e.input, e.handler, e.next);
        }
    }
    if (c.start) owner.SetState(c.startState);
    // IsStarted is 1 only after a SetState.
    EXPECT_EQ(owner.IsStarted(), c.start ? 1 : 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        EXPECT_EQ(owner.ProcessEvent(s.input), s.result) << "step " << i;
        if (c.start) {
            EXPECT_EQ(owner.GetCurrentState(), s.stateAfter) << "step " << i;
        }
    }
    EXPECT_EQ(owner.trace, c.trace);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineTable,
    ::testing::Values(
        MachineCase{"refused before the first SetState",
                    {{0, 1, &Owner::A, 2}, {1, 1, &Owner::A, 2}},
                    false,
                    0,
                    {{1, 0, 0}, {0, 0, 0}},
                    {}},
        MachineCase{"null handler moves without a call",
                    {{1, 1, nullptr, 2}},
                    true,
                    1,
                    {{1, 1, 2}},
                    {}},
        MachineCase{"unknown input leaves the state",
                    {{1, 1, &Owner::A, 2}},
                    true,
                    1,
                    {{5, 0, 1}, {1, 1, 2}},
                    {"A@2"}},
        MachineCase{"state without a row is final",
                    {{1, 1, &Owner::A, 2}},
                    true,
                    2,
                    {{1, 0, 2}, {2, 0, 2}},
                    {}},
        MachineCase{"the handler sees the next state",
                    {{1, 1, &Owner::A, 2}, {2, 2, &Owner::B, 1}, {1, 3, nullptr, 1}},
                    true,
                    1,
                    {{1, 1, 2}, {1, 0, 2}, {2, 1, 1}, {3, 1, 1}, {1, 1, 2}},
                    {"A@2", "B@1", "A@2"}},
        MachineCase{"a later entry replaces the earlier one",
                    {{1, 1, &Owner::A, 2}, {1, 1, &Owner::B, 3}},
                    true,
                    1,
                    {{1, 1, 3}},
                    {"B@3"}},
        MachineCase{"a transition may lead back to its own state",
                    {{4, 0, &Owner::A, 4}},
                    true,
                    4,
                    {{0, 1, 4}, {0, 1, 4}},
                    {"A@4", "A@4"}},
        MachineCase{"a handler feeds the next input",
                    {{1, 1, &Owner::CheckThenLaunch, 2}, {2, 1, &Owner::Launch, 3}},
                    true,
                    1,
                    {{1, 1, 3}, {1, 0, 3}},
                    {"check@2", "launch@3", "check-done@3"}},
        MachineCase{"SetState inside a handler wins",
                    {{1, 1, &Owner::JumpTo9, 2}, {9, 1, &Owner::A, 1}},
                    true,
                    1,
                    {{1, 1, 9}, {1, 1, 1}},
                    {"jump@2", "A@1"}},
        MachineCase{"a handler may replace its own entry",
                    {{1, 1, &Owner::ReplaceSelf, 1}},
                    true,
                    1,
                    {{1, 1, 1}, {1, 1, 5}},
                    {"replace@1", "B@5"}}),
    [](const auto& info) {
        // Parameterised test names may hold only letters, digits and '_', so every other character
        // becomes '_'; for example, "null handler" becomes "null_handler".
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });
// clang-format on

TEST(StateMachine, NestedTransitionReturnsOneToBothCalls) {
    // The outer call sets state 2 and then runs CheckThenLaunch, whose nested call takes (2, 1) to
    // state 3. Both calls return 1, and state 3 is kept because nothing writes state 2 back
    // afterwards.
    Owner owner;
    owner.AddTransition(1, 1, &Owner::CheckThenLaunch, 2);
    owner.AddTransition(2, 1, &Owner::Launch, 3);
    owner.SetState(1);
    EXPECT_EQ(owner.ProcessEvent(1), 1);
    EXPECT_EQ(owner.nestedResult, 1);
    EXPECT_EQ(owner.GetCurrentState(), 3) << "the outer call does not write the state back";
}

TEST(StateMachine, HandlersOfBasesAndWithResultsAreCalled) {
    // BaseStep's 7 and C's 1 are ignored, and ProcessEvent still returns 1. BaseStep leaves "base"
    // without a state because it does not call Note.
    Owner owner;
    owner.AddTransition(1, 1, &StepsBase::BaseStep, 2);
    owner.AddTransition(2, 1, &Owner::C, 1);
    owner.SetState(1);
    EXPECT_EQ(owner.ProcessEvent(1), 1);
    EXPECT_EQ(owner.ProcessEvent(1), 1);
    EXPECT_EQ(owner.trace, (std::vector<std::string>{"base", "C@1"}));
}

TEST(StateMachine, SetStateJumpsWithoutRunningAHandler) {
    Owner owner;
    owner.AddTransition(1, 1, &Owner::A, 2);
    // Two SetState calls run no handler and leave only the last state, 1.
    owner.SetState(7);
    owner.SetState(1);
    EXPECT_TRUE(owner.trace.empty());
    EXPECT_EQ(owner.ProcessEvent(1), 1);
    EXPECT_EQ(owner.trace, (std::vector<std::string>{"A@2"}));
}

}  // namespace
