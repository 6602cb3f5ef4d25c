// CUIFlow, component 0x2000009 (module type 1): decides which step window the launcher shows.
//
// At IModule::Initialize it reads [client] uimodules of the common configuration (default
// kDefaultStepList), a list of "<state>,<component>;" entries, builds its transition table
// from the state numbers and feeds the first input: 2 (skip past the login) when the command
// line carried a valid login, else 1. From then on step windows feed inputs through
// IFlow::Transform, and every IFlowSink advised on the flow hears each new state.
//
// Building the table walks the entries ended by ";" (text after the last one is ignored):
//   steps 1 and 4   forward from the previous step; back to it (unless it is the start)
//   steps 2 and 3   forward from the previous step; back to the previous step 2 or 3
//   steps 5 and up  no edge (the launch step's edges are the closing ones)
// An entry whose state number is below 1 (or has no ",") stops the walk: the edges made so
// far stay, Initialize logs the entry and returns 0. Otherwise, when a step was chained, the
// closing edges follow: last step forward to 5, 5 back and 0 back to the last step 2 or 3,
// 5 forward and 5 give-up to 6. A list longer than the reading buffer is refused, logged, and
// builds nothing, rather than silently running a different flow.
//
// Transform: an input without an edge changes nothing, silently; an edge to 0 or below is
// logged and changes nothing. Listeners are told over a snapshot of the listener map, each
// reading the flow's current state at its call. A listener may feed further inputs from its
// handler; such nested changes are refused, with a log line, beyond kMaxNestedFlowChanges so
// that two listeners answering each other cannot run until the stack is gone.
//
// Everything runs on the launcher's UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "app/flow.h"
#include "app/module_impl.h"
#include "framework/event_source.h"
#include "framework/helper_objects.h"
#include "framework/log_helper.h"

// Capacity of the step list read from the configuration, terminator included.
inline constexpr int kStepListCount = 260;

// State changes that may be running inside one another before a further one is refused.
inline constexpr int kMaxNestedFlowChanges = 32;

class CUIFlow final : public TEventSource<IFlow, IFlowSink, CID_UI_FLOW, TModuleImpl>,
                      public TStringHelper,
                      public TLogHelper {
public:
    // state -> (input -> next state)
    using TransitionTable = std::map<std::int32_t, std::map<std::int32_t, std::int32_t>>;

    struct Edge {
        std::int32_t state;
        std::int32_t input;
        std::int32_t next;
        bool operator==(const Edge&) const = default;
    };

    CUIFlow() = default;

    // ---- IModule ---------------------------------------------------------------------------
    std::int32_t GetModuleType() override { return kModuleTypeFlow; }
    // Builds the table and feeds the first input (also when the list was refused). 1 when
    // the list was used whole; 0 for a bad entry, a list that does not fit, or a null app.
    std::int32_t Initialize(IApplication* app) override;
    // Ignores the packet.
    std::int32_t OnCommand(const void* packet, std::uint32_t size) override;
    void Stop() override {}

    // ---- IFlow -----------------------------------------------------------------------------
    std::int32_t Transform(std::int32_t input) override;
    std::int32_t GetState() override { return m_nState; }

    // Release hook: the table and the listeners go with the object.
    std::int32_t Uninitialize() override { return 0; }

    // Every edge of the table, by state then input (for diagnostics and tests).
    std::vector<Edge> Edges() const;

private:
    // The list to build from into list[kStepListCount]: the configured one, or the default
    // when there is none or it is blank. 0 when the configured list does not fit.
    std::int32_t ReadStepList(char16_t* list);
    // Builds the table from `list` (cut in place). 1 when every entry was used.
    std::int32_t BuildTable(char16_t* list);
    // The state number of one entry ("<state>,<component>"); 0 when it has none.
    std::int32_t StateOfEntry(char16_t* entry);

    TransitionTable m_table;
    std::int32_t m_nState = kFlowStateStart;
    int m_nChangesRunning = 0;
};
