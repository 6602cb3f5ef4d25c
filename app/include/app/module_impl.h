// TModuleImpl: the base of every module class (a component named in [client] modules), on
// top of the component base. It keeps the message sink of IModule::SetMessageSink, fills the
// slots that have no behaviour, and sends the "Empty" module message.
//
//   class CGameInfo : public TModuleImpl<IModule, CID_GAME_INFO_MODULE> { ... };
//
// The class still implements GetModuleType, Initialize, OnCommand, Stop and Uninitialize.
//
// PostEmptyMessage is a template slot: it follows Uninitialize and GetRegistryPath in the
// class's table (the flow's is slot 20), so the module layer sits between the component's
// slots and its holder (component_impl.h), before the destructor's table entries.
#pragma once

#include <cstdint>
#include <cstring>

#include "app/application.h"
#include "framework/component_impl.h"

// The module layer's slots over the component's.
template <class TInterface, ComponentId kComponentId>
class TModuleSlots : public TComponentSlots<TInterface, kComponentId> {
public:
    explicit TModuleSlots(ComponentLifetime lifetime)
        : TComponentSlots<TInterface, kComponentId>(lifetime) {}

    void SetMessageSink(IMessageSink* sink) override { m_pMessageSink = sink; }
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}

    // Template slot after GetRegistryPath: sends {id, "Empty"} to the message sink and
    // returns its answer; 0 without a sink.
    virtual std::int32_t PostEmptyMessage(std::int32_t id) {
        return PostEmptyMessageTo(m_pMessageSink, id);
    }

protected:
    ~TModuleSlots() = default;

    IMessageSink* m_pMessageSink = nullptr;
};

template <class TInterface, ComponentId kComponentId>
class TModuleImpl : public TComponentWithHolder<TModuleSlots<TInterface, kComponentId>> {
public:
    explicit TModuleImpl(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : TComponentWithHolder<TModuleSlots<TInterface, kComponentId>>(lifetime) {}
};
