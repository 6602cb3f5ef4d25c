// TAccountImpl: the base of every account component (IAccount), on top of the component base.
//
//   class CDirectAccount : public TAccountImpl<CID_AP_ACCOUNT> { ... };
//
// The component base's template slots follow IAccount (27 Uninitialize, the account's
// Shutdown; 28 GetRegistryPath); the account layer adds 29 SetMessageSink and 30
// PostEmptyMessage. It so sits between the component's slots and its holder
// (component_impl.h), before the destructor's table entries, as the module layer does.
#pragma once

#include <cstdint>

#include "account/account_contract.h"
#include "app/application.h"
#include "framework/component_impl.h"

// The account layer's slots over the component's.
template <ComponentId kComponentId>
class TAccountSlots : public TComponentSlots<IAccount, kComponentId> {
public:
    explicit TAccountSlots(ComponentLifetime lifetime)
        : TComponentSlots<IAccount, kComponentId>(lifetime) {}

    // Slot 29: keeps the message sink (not owned; null forgets it).
    virtual void SetMessageSink(IMessageSink* sink) { m_pMessageSink = sink; }

    // Slot 30: sends {id, "Empty"} to the message sink and returns its answer; 0 without a
    // sink.
    virtual std::int32_t PostEmptyMessage(std::int32_t id) {
        return PostEmptyMessageTo(m_pMessageSink, id);
    }

protected:
    ~TAccountSlots() = default;

    IMessageSink* m_pMessageSink = nullptr;
};

template <ComponentId kComponentId>
class TAccountImpl : public TComponentWithHolder<TAccountSlots<kComponentId>> {
public:
    explicit TAccountImpl(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : TComponentWithHolder<TAccountSlots<kComponentId>>(lifetime) {}
};
