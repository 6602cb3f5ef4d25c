// TStateMachine: a small table-driven state machine that a window component embeds to
// sequence its own steps.
//
//   class CLaunchUI : public TComponentImpl<IUIComponent, CID_LAUNCH_UI>,
//                     public TStateMachine<CLaunchUI> {
//       void StartSequence() {
//           AddTransition(1, 1, &CLaunchUI::RunCheck, 2);
//           AddTransition(2, 1, &CLaunchUI::RunLaunch, 3);
//           SetState(1);
//           ProcessEvent(1);
//       }
//   };
//
// The owner embeds the machine as a base, and the machine finds its owner from its own
// address. Each transition leads from a state, on an input, to a next state and may name a
// handler: a member function of the owner (or of one of its bases) taking no arguments,
// whose result is ignored.
//
// The current state is set before the handler runs, so a handler may feed the next input
// itself: the nested ProcessEvent starts from the new state, and the outer call never writes
// the state again. A handler may also change the table or call SetState; what it leaves is
// what stands.
//
// No lock: the machine is used on the owner's (UI) thread only. Re-entrant calls from a
// handler on that thread are supported.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>

template <class TOwner>
class TStateMachine {
public:
    // Empty table, not started; the current state means nothing until SetState.
    TStateMachine() = default;

    TStateMachine(const TStateMachine&) = delete;
    TStateMachine& operator=(const TStateMachine&) = delete;

    // Jumps to `state` and marks the machine started. No handler runs and the table is not
    // consulted; may be called at any time, also from inside a handler.
    void SetState(std::int32_t state) {
        m_nCurrentState = state;
        m_nStarted = 1;
    }

    // Sets table[state][input] = {handler, next}, replacing an earlier entry for the same
    // pair. `handler` is a pointer to a member function of the owner or of one of its bases,
    // taking no arguments (any result, ignored), or null for a transition without a handler.
    template <class THandler>
    requires std::is_null_pointer_v<THandler> || std::is_member_function_pointer_v<THandler>
    void AddTransition(std::int32_t state, std::int32_t input, THandler handler,
                       std::int32_t next) {
        Transition transition;
        transition.nextState = next;
        if constexpr (std::is_member_function_pointer_v<THandler>) {
            static_assert(std::is_invocable_v<THandler, TOwner&>,
                          "a handler is a member function of the owner taking no arguments");
            if (handler != nullptr) {
                transition.handler = [handler](TOwner& owner) { std::invoke(handler, owner); };
            }
        }
        m_mapTransitions[state][input] = std::move(transition);
    }

    // Takes the transition for (current state, input) when there is one:
    //   1. the current state becomes the transition's next state;
    //   2. then its handler, when it has one, runs on the owner.
    // Returns 1 when a transition was taken (whatever the handler did), 0 when the machine
    // has not been started, the current state has no row, or the row has no entry for
    // input; the state is then unchanged and nothing runs.
    //
    // Nothing of the machine is touched after the handler returns, so a handler may even
    // end its owner (through the component's guarded release).
    std::int32_t ProcessEvent(std::int32_t input) {
        static_assert(std::is_base_of_v<TStateMachine, TOwner>,
                      "the owner embeds its state machine as a base");
        if (m_nStarted == 0) return 0;
        const auto row = m_mapTransitions.find(m_nCurrentState);
        if (row == m_mapTransitions.end()) return 0;
        const auto entry = row->second.find(input);
        if (entry == row->second.end()) return 0;
        // A copy: the handler may replace or remove this very entry.
        std::function<void(TOwner&)> handler = entry->second.handler;
        m_nCurrentState = entry->second.nextState;
        if (handler) handler(*static_cast<TOwner*>(this));
        return 1;
    }

    // The current state; meaningful only once IsStarted() is true.
    std::int32_t GetCurrentState() const { return m_nCurrentState; }

    // 1 after the first SetState, else 0.
    std::int32_t IsStarted() const { return m_nStarted; }

protected:
    // The table is owned by the machine and dies with it; no handler runs then.
    ~TStateMachine() = default;

private:
    struct Transition {
        std::function<void(TOwner&)> handler;  // empty: no handler
        std::int32_t nextState = 0;
    };

    std::int32_t m_nCurrentState = 0;
    std::map<std::int32_t, std::map<std::int32_t, Transition>> m_mapTransitions;
    std::int32_t m_nStarted = 0;
};
