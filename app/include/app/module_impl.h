// TModuleImpl: the base of every module class (a component named in [client] modules), on
// top of TComponentImpl. It keeps the message sink of IModule::SetMessageSink, fills the
// slots that have no behaviour, and sends the "Empty" module message.
//
//   class CGameInfo : public TModuleImpl<IModule, CID_GAME_INFO_MODULE> { ... };
//
// The class still implements GetModuleType, Initialize, OnCommand, Stop and Uninitialize.
#pragma once

#include <cstdint>
#include <cstring>

#include "app/application.h"
#include "framework/component_impl.h"

template <class TInterface, ComponentId kComponentId>
class TModuleImpl : public TComponentImpl<TInterface, kComponentId> {
public:
    explicit TModuleImpl(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : TComponentImpl<TInterface, kComponentId>(lifetime) {}

    void SetMessageSink(IMessageSink* sink) override { m_pMessageSink = sink; }
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}

    // Sends {id, "Empty"} to the message sink and returns its answer; 0 without a sink.
    std::int32_t PostEmptyMessage(std::int32_t id) {
        if (m_pMessageSink == nullptr) return 0;
        ModuleMessage message{};
        message.id = id;
        std::memcpy(message.typeName, "Empty", sizeof("Empty"));
        return m_pMessageSink->ReceiveMessage(&message, sizeof(message));
    }

protected:
    IMessageSink* m_pMessageSink = nullptr;
};
