// The flow of step windows as the UI frame and the step windows see it: IFlow (module type 1,
// component 0x2000009) and the listener interface IFlowSink.
//
// The flow is a small automaton over integer states: 0 before any step, 1 to 5 the configured
// steps ([client] uimodules), 6 the end. Step windows move it with IFlow::Transform; every
// listener registered on the flow's IEventSource (its second interface, EventSourceOf) is told
// each new state through IFlowSink::OnStateChanged.
//
// Other modules call these by position: the declaration order is part of the binary contract.
// Declared without virtual destructors. Everything runs on the launcher's UI thread.
#pragma once

#include <cstdint>

#include "app/application.h"
#include "framework/component_ids.h"
#include "framework/sink.h"

// States.
inline constexpr std::int32_t kFlowStateStart = 0;   // no step shown yet
inline constexpr std::int32_t kFlowStateLaunch = 5;  // the last step, always numbered 5
inline constexpr std::int32_t kFlowStateEnd = 6;     // the flow is over; the frame quits

// Inputs.
inline constexpr std::int32_t kFlowInputGiveUp = 0;  // from the launch step only: end
inline constexpr std::int32_t kFlowInputForward = 1;
inline constexpr std::int32_t kFlowInputBack = 2;  // from state 0: skip past the login

// The steps used when [client] uimodules is empty or blank: "<state>,<component>;" each.
inline constexpr char16_t kDefaultStepList[] =
    u"1,0x200000C;2,0x2000007;3,0x2000006;4,0x200000C;5,0x200000B;";

// Listener of the flow's state changes.
struct IFlowSink : ISink {
    // Slot 1: the flow has moved to `newState` (already its current state).
    virtual void OnStateChanged(std::int32_t newState) = 0;

protected:
    ~IFlowSink() = default;
};

struct IFlow : IModule {
    static constexpr ComponentId kComponentId = CID_UI_FLOW;

    // Slot 16: one step of the automaton. When the current state has an edge for `input`
    // leading to a state above 0, the flow moves there and tells every listener; otherwise
    // nothing moves. The result (1 moved, 0 not) is informative only.
    virtual std::int32_t Transform(std::int32_t input) = 0;
    // Slot 17: the current state.
    virtual std::int32_t GetState() = 0;
    // Slot 18 is the class's release hook (Uninitialize, no behaviour, 0), slot 19 the
    // template's GetRegistryPath, slot 20 the module template's PostEmptyMessage (int32 id):
    // {id, "Empty"} to the message sink, its answer; 0 without a sink.

protected:
    ~IFlow() = default;
};

inline constexpr int kFlowSlotUninitialize = 18;
inline constexpr int kFlowSlotGetRegistryPath = 19;
inline constexpr int kFlowSlotPostEmptyMessage = 20;
