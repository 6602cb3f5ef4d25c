// The tray icon: component 23 (CID_TRAY_ICON) of another module (the layout engine's). One
// notification-area icon per component, with a tip, a picture and a state; a click, a right
// click and a double click on it reach the ITraySink listeners advised on its second
// interface (IEventSource, framework/event_source.h).
//
// Other modules call every operation here by position: declared in slot order, with
// Reserved placeholders for the positions no caller names; never reorder.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/sink.h"
#include "plat/icon.h"

struct ITrayIcon : IComponent {
    static constexpr ComponentId kComponentId = CID_TRAY_ICON;

    // 8: puts the icon into the notification area (hidden until Show); non-zero when it
    // exists, 0 when it cannot be made.
    virtual std::int32_t Create() = 0;
    // 9: the tip (null or empty: none) and the picture; 1, or 0 before Create.
    virtual std::int32_t SetIcon(const char16_t* tip, plat::HICON icon) = 0;
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    virtual void Reserved12() = 0;
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;
    // 15: the small picture; 1, or 0 before Create.
    virtual std::int32_t SetSmallIcon(plat::HICON icon) = 0;
    virtual void Reserved16() = 0;
    // 17: takes the icon out of the notification area; Create may put it back. 1, or 0 when
    // it was not there.
    virtual std::int32_t Remove() = 0;
    virtual void Reserved18() = 0;
    // 19: shows the icon; 1, or 0 before Create.
    virtual std::int32_t Show() = 0;
    virtual void Reserved20() = 0;
    virtual void Reserved21() = 0;
    // 22: the icon's state (the caller's own value, kept and reported).
    virtual std::int32_t SetState(std::int32_t state) = 0;

protected:
    ~ITrayIcon() = default;
};

// The tray icon's events. Slots 1-3 and 7 are fired by no input here.
struct ITraySink : ISink {
    virtual void OnTray1() = 0;        // 1
    virtual void OnTray2() = 0;        // 2
    virtual void OnTray3() = 0;        // 3
    virtual void OnTrayClick() = 0;    // 4: a click
    virtual void OnTrayRClick() = 0;   // 5: a right click
    virtual void OnTrayDbClk() = 0;    // 6: a double click
    virtual void OnTray7() = 0;        // 7

protected:
    ~ITraySink() = default;
};
