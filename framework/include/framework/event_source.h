// Event sources: how a component tells any number of listeners about its events.
//
// A component that raises events exposes IEventSource as its second interface, directly
// after its main interface; components of other modules follow the same layout. A client
// holding the main interface pointer reaches it with EventSourceOf and registers a sink
// there: an object implementing the component's sink interface (derived from ISink).
//
//   class CUIFlow : public TEventSource<IFlow, IFlowSink, CID_UI_FLOW> {
//       void Transform(std::int32_t input) override {
//           VABEL_GUARDED_CALL();
//           ...
//           Fire(&IFlowSink::OnStateChanged, m_nState);
//       }
//   };
//
//   EventSourceOf(flow)->Advise(static_cast<IFlowSink*>(this), 0);
//   ...
//   EventSourceOf(flow)->Unadvise(static_cast<IFlowSink*>(this));
//
// The source holds no reference on a listener and never tells it when it is removed or the
// source goes away: a listener unregisters before it goes away.
//
// Registration and firing happen on the component's own (UI) thread; there is no lock.
// Listeners may register and unregister themselves or others, fire the same source again
// and release the source from inside their handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <type_traits>
#include <vector>

#include "framework/call_guard.h"
#include "framework/component.h"
#include "framework/component_impl.h"
#include "framework/sink.h"

// Registration interface of a component that raises events. It carries no IComponent
// operations: the component's life is managed through its main interface.
struct IEventSource {
    // Slot 0: registers `sink` (null is ignored). A sink already registered is removed first
    // (through Unadvise), so each sink is held once, with its latest cookie. Nothing is
    // called on the sink.
    virtual void Advise(ISink* sink, std::int32_t cookie) = 0;
    // Slot 1: removes `sink`; 1 when it was registered, 0 otherwise (null included).
    // Nothing is called on the sink.
    virtual std::int32_t Unadvise(ISink* sink) = 0;

protected:
    IEventSource() = default;
    IEventSource(const IEventSource&) = default;
    IEventSource& operator=(const IEventSource&) = default;
    ~IEventSource() = default;
};

// The IEventSource of a component that raises events, from its main interface pointer: the
// second base of the object, one table pointer after the main interface. Null stays null.
// Only valid for components that document raising events.
inline IEventSource* EventSourceOf(IComponent* component) {
    if (component == nullptr) return nullptr;
    return reinterpret_cast<IEventSource*>(reinterpret_cast<unsigned char*>(component) +
                                           sizeof(void*));
}

// IEventSource over the listener map: sink pointer to cookie, ordered by address.
// TEventSource places it as the component's second base.
class CEventSourceBase : public IEventSource {
public:
    void Advise(ISink* sink, std::int32_t cookie) override;
    std::int32_t Unadvise(ISink* sink) override;

protected:
    CEventSourceBase() = default;
    // Forgets the listeners without calling any of them.
    ~CEventSourceBase() = default;

    CEventSourceBase(const CEventSourceBase&) = delete;
    CEventSourceBase& operator=(const CEventSourceBase&) = delete;

private:
    template <class, class, ComponentId, template <class, ComponentId> class>
    friend class TEventSource;
    // Read-only view for the tests of this layer.
    friend class CEventSourceProbe;

    using ListenerMap = std::map<ISink*, std::int32_t, std::less<ISink*>>;

    // The registered sinks, lowest address first.
    std::vector<ISink*> Snapshot() const;
    bool IsAdvised(ISink* sink) const { return m_listeners.count(sink) != 0; }

    ListenerMap m_listeners;
};

// The main interface followed by the event-source interface, in that order; the component
// base then adds the holder. Only the main interface may carry operations in the first
// table, so IEventSource sits one table pointer after it.
template <class TInterface>
class TEventSourceBases : public TInterface, public CEventSourceBase {
    static_assert(std::is_base_of_v<IComponent, TInterface>,
                  "the main interface of an event source is a component interface");
    static_assert(sizeof(TInterface) == sizeof(void*),
                  "an interface holds nothing but its table pointer");

protected:
    TEventSourceBases() = default;
    ~TEventSourceBases() = default;
};

// The event-source layer between the component base and a component class that raises the
// events of sink interface TSink. TBase is the component base it sits on, with the same
// parameters: TComponentImpl, or one with more template slots (TModuleImpl, say); those
// slots go to the main interface's table, never to IEventSource's.
template <class TInterface, class TSink, ComponentId kComponentId,
          template <class, ComponentId> class TBase = TComponentImpl>
class TEventSource : public TBase<TEventSourceBases<TInterface>, kComponentId> {
    static_assert(std::is_base_of_v<ISink, TSink>, "sink interfaces derive from ISink");
    using Base = TBase<TEventSourceBases<TInterface>, kComponentId>;
    static_assert(kIsComponentOf<Base, TEventSourceBases<TInterface>, kComponentId>,
                  "an event source stands on the component base");

public:
    explicit TEventSource(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : Base(lifetime) {}

protected:
    // Calls `operation` on every listener registered when the fire starts, lowest sink
    // address first, skipping any that has been unregistered by the time its turn comes (a
    // sink registered during the fire waits for the next one). Every listener is called;
    // results are ignored; an exception from a listener propagates.
    //
    // Arguments are the caller's variables, passed on as they stand at each call: a listener
    // that changes one (a continue flag, say) is seen by the listeners after it and by the
    // caller once Fire returns.
    //
    // The source stays alive until Fire returns even when a listener releases it; a caller
    // that uses the component after Fire must be a guarded operation itself.
    template <class R, class C, class... Params, class... Args>
    void Fire(R (C::*operation)(Params...), Args&&... args) {
        static_assert(std::is_base_of_v<C, TSink>, "an operation of this source's sink");
        // No guard once the component has been torn down (a fire from a destructor): the
        // guard's closing Release would destroy it a second time.
        const bool live = this->m_nInitialized != 0 || this->m_nLockCount != 0;
        CCallGuard guard(live ? &this->m_nLockCount : nullptr, &this->m_nInitialized, this);
        const std::vector<ISink*> snapshot = this->Snapshot();
        for (ISink* sink : snapshot) {
            if (!this->IsAdvised(sink)) continue;
            TSink* listener = static_cast<TSink*>(sink);
            (listener->*operation)(args...);
        }
    }
};
