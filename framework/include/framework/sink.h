// Roots of the callback interfaces. Like every interface, they are declared in slot order
// without virtual destructors: other modules call them by position.
#pragma once

#include <cstdint>

struct IPropertySet;

// Root of every callback interface: slot 0 GetVersion, the events start at slot 1.
struct ISink {
    virtual std::int32_t GetVersion() = 0;

protected:
    ~ISink() = default;
};

// Receiver of the layout engine's control events, registered per control identifier.
struct IControlEventSink : ISink {
    // Slot 1: an event of control `controlId`, its arguments in `args` (owned by the caller,
    // valid during the call). The result is the handler's.
    virtual std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) = 0;

protected:
    ~IControlEventSink() = default;
};

struct IControlEventSinkEx : IControlEventSink {
protected:
    ~IControlEventSinkEx() = default;
};

// A listener of the windows' UI: three operations. Slot 0 has no behaviour; slots 1 and 2
// are the implementing class's (their use belongs to the windows that call them).
struct IUIListener {
    virtual void ListenerSlot0() {}
    virtual void ListenerSlot1() = 0;
    virtual void ListenerSlot2() = 0;

protected:
    IUIListener() = default;
    IUIListener(const IUIListener&) = default;
    IUIListener& operator=(const IUIListener&) = default;
    ~IUIListener() = default;
};

// Base of the dialogs' control-event receivers: implements GetVersion; OnControlMessage is
// the derived class's.
class CControlEventSink : public IControlEventSinkEx {
public:
    std::int32_t GetVersion() override { return 1; }

protected:
    CControlEventSink() = default;
    ~CControlEventSink() = default;
};
