/*
 * Builds the step state machine from the [client] uimodules list of "state,component;" entries and
 * moves through it on inputs. Initialize reads the list, BuildTable turns it into a table of state
 * to input to next state, and then one first input is applied. Transform follows one edge and
 * tells each IFlowSink listener the new state, and Edges flattens the table for inspection. The
 * current state and the count of running changes are shared by Transform and any listener that
 * calls back into it.
 */
#include "app/ui_flow.h"

#include "framework/config_access.h"

namespace {

// Clears the running-change count however the listeners' calls end.
class CChangeScope {
public:
    explicit CChangeScope(int* count) : m_count(count) { ++*m_count; }
    ~CChangeScope() { --*m_count; }
    CChangeScope(const CChangeScope&) = delete;
    CChangeScope& operator=(const CChangeScope&) = delete;

private:
    int* m_count;
};

}  // namespace

std::int32_t CUIFlow::Initialize(IApplication* app) {
    VABEL_GUARDED_CALL(0);
    if (app == nullptr) {
        LogError(u"[Flow][CUIFlow::Initialize]no application: the flow does not start");
        return 0;
    }
    std::int32_t result = 0;
    {
        CCommonConfigRef config;
        char16_t list[kStepListCount] = {};
        // A refused list leaves the table empty and the result 0, yet the Transform below still
        // runs; with no row for the current state it changes nothing.
        if (ReadStepList(list) != 0) result = BuildTable(list);
    }
    // A login from the command line skips the update and login steps.
    Transform(app->IsLoginInfoValid() != 0 ? kFlowInputBack : kFlowInputForward);
    return result;
}

std::int32_t CUIFlow::OnCommand(const void* /*packet*/, std::uint32_t /*size*/) {
    return 1;
}

// Fails only when a store exists and the value does not fit; an empty value, or one TrimSpaces
// returns 0 for, becomes kDefaultStepList.
std::int32_t CUIFlow::ReadStepList(char16_t* list) {
    if (GetCommonConfigString(u"client", u"uimodules", list, kStepListCount, u"") == 0 &&
        GetCommonConfigStore() != nullptr) {
        // Read whole or not at all: a cut list would quietly lose its last steps.
        LogError(
            u"[Flow][CUIFlow::ReadStepList][client] uimodules does not fit in %d "
            u"characters: the step list is refused",
            kStepListCount - 1);
        return 0;
    }
    if (list[0] == u'\0') StringCopy(list, kStepListCount, kDefaultStepList);
    if (TrimSpaces(list, list, kStepListCount) == 0) {
        LogInfo(u"Read Flow.dat fail!Use default config!");
        StringCopy(list, kStepListCount, kDefaultStepList);
    }
    return 1;
}

// Reads the number before the first comma, so "2,0x1F" gives 2; an entry with no comma gives 0,
// which BuildTable refuses. The comma is cut and put back, so entry must be writable and ends
// unchanged.
std::int32_t CUIFlow::StateOfEntry(char16_t* entry) {
    char16_t* comma = entry;
    while (*comma != u'\0' && *comma != u',') ++comma;
    if (*comma != u',') return 0;
    *comma = u'\0';
    const std::int32_t state = StringToInt(entry);
    *comma = u',';
    return state;
}

// Cuts the list in place at each ";" and links the steps: 1 and 4 get a back edge to the step
// before, 2 and 3 a back edge to the previous 2 or 3, other states no edge. For "1,a;2,b;4,c;"
// forward runs 0, 1, 2, 4, launch; 4, launch and start go back to 2; 1 and 2 have no back edge. A
// refused entry returns 0 but keeps earlier edges.
std::int32_t CUIFlow::BuildTable(char16_t* list) {
    std::int32_t prev = 0;    // the last step of the chain
    std::int32_t prev23 = 0;  // the last step numbered 2 or 3
    bool seen23 = false;
    char16_t* cursor = list;
    for (;;) {
        char16_t* end = cursor;
        while (*end != u'\0' && *end != u';') ++end;
        if (*end != u';') break;  // text after the last ";" is ignored
        *end = u'\0';
        const std::int32_t state = StateOfEntry(cursor);
        if (state < 1) {
            LogError(
                u"[Flow][CUIFlow::BuildTable]step \"%s\" of [client] uimodules has no "
                u"state number above 0: the step list is refused from there",
                cursor);
            return 0;
        }
        cursor = end + 1;
        // Creates the rows, so every listed state has one, even a state that gets no edge.
        m_table[prev];
        m_table[state];
        if (state == 1 || state == 4) {
            m_table[prev][kFlowInputForward] = state;
            if (prev != 0) m_table[state][kFlowInputBack] = prev;
            prev = state;
        } else if (state == 2 || state == 3) {
            m_table[prev][kFlowInputForward] = state;
            prev = state;
            if (seen23) {
                m_table[state][kFlowInputBack] = prev23;
            } else {
                seen23 = true;
            }
            prev23 = state;
        }
    }
    // With no 2 or 3 step prev23 stays 0, and the back edges from launch and start lead to 0,
    // which Transform refuses and logs.
    if (prev > 0) {
        m_table[prev][kFlowInputForward] = kFlowStateLaunch;
        m_table[kFlowStateLaunch][kFlowInputBack] = prev23;
        m_table[kFlowStateStart][kFlowInputBack] = prev23;
        m_table[kFlowStateLaunch][kFlowInputForward] = kFlowStateEnd;
        m_table[kFlowStateLaunch][kFlowInputGiveUp] = kFlowStateEnd;
    }
    return 1;
}

std::int32_t CUIFlow::Transform(std::int32_t input) {
    VABEL_GUARDED_CALL(0);
    // A state or input with no edge returns 0 quietly, with the state unchanged.
    const auto row = m_table.find(m_nState);
    if (row == m_table.end()) return 0;
    const auto edge = row->second.find(input);
    if (edge == row->second.end()) return 0;
    const std::int32_t next = edge->second;
    if (next <= 0) {
        LogError(u"DFA Transform state from %d with %d get state %d", m_nState, input, next);
        return 0;
    }
    // A listener that answers a change with another Transform nests inside this one; past
    // kMaxNestedFlowChanges such calls are refused and the state stays.
    if (m_nChangesRunning >= kMaxNestedFlowChanges) {
        LogError(
            u"[Flow][CUIFlow::Transform]input %d in state %d refused: %d state changes "
            u"are already running inside one another",
            input, m_nState, m_nChangesRunning);
        return 0;
    }
    // Moved before the listeners run, so a nested Transform starts from the new state.
    m_nState = next;
    CChangeScope scope(&m_nChangesRunning);
    // Each listener reads the state as it stands at its call.
    Fire(&IFlowSink::OnStateChanged, m_nState);
    return 1;
}

std::vector<CUIFlow::Edge> CUIFlow::Edges() const {
    std::vector<Edge> edges;
    for (const auto& [state, row] : m_table) {
        for (const auto& [input, next] : row) edges.push_back(Edge{state, input, next});
    }
    return edges;
}
