// The small shell components this module serves beside the layout window: the tray icon
// (23), the hidden message window (33) and the image-property builder (336).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "app/image_property.h"
#include "app/message_window.h"
#include "app/tray_icon.h"
#include "framework/component_impl.h"
#include "framework/event_source.h"
#include "layout/driver.h"

namespace uilayout {

// A notification-area icon, headless: its state is what the test driver reads, and the
// driver's clicks reach the ITraySink listeners.
class CTrayIcon final : public TEventSource<ITrayIcon, ITraySink, CID_TRAY_ICON> {
public:
    CTrayIcon();
    ~CTrayIcon() override;

    std::int32_t Create() override;
    std::int32_t SetIcon(const char16_t* tip, plat::HICON icon) override;
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    std::int32_t SetSmallIcon(plat::HICON icon) override;
    void Reserved16() override {}
    std::int32_t Remove() override;
    void Reserved18() override {}
    std::int32_t Show() override;
    void Reserved20() override {}
    void Reserved21() override {}
    std::int32_t SetState(std::int32_t state) override;

    // IEventSource, counted for the driver.
    void Advise(ISink* sink, std::int32_t cookie) override;
    std::int32_t Unadvise(ISink* sink) override;

    std::int32_t Uninitialize() override;

    TrayState State() const;
    // Tells the listeners of an input; false when the icon is not in the notification area.
    bool Input(TrayInput input);

    // The icon on the screen (a window of its own) while it is shown; redrawn after a change.
    void PutOnScreen();
    void TakeOffScreen();
    void Paint();
    void ScreenClick(bool right);

private:
    TrayState m_state;
    std::set<ISink*> m_listeners;
    plat::HWND m_hwnd = 0;
    std::uint32_t m_lastClick = 0;  // tick of the last left click, for a double click
};

// A hidden top-level platform window that hands its messages to one sink.
class CMessageWindow final : public TComponentImpl<IMessageWindow, CID_MESSAGE_WINDOW> {
public:
    CMessageWindow() = default;
    ~CMessageWindow() override;

    std::int32_t Create(plat::HWND* out, IWindowMessageSink* sink) override;
    std::int32_t Uninitialize() override;

    // The window procedure's side.
    IWindowMessageSink* sink() const { return m_sink; }
    void Forget(plat::HWND hwnd) {
        if (m_hwnd == hwnd) m_hwnd = 0;
    }

private:
    void DestroyOwnWindow();

    plat::HWND m_hwnd = 0;
    IWindowMessageSink* m_sink = nullptr;
};

// Writes picture texts as the background property of a control.
class CImageProperty final : public TComponentImpl<IImageProperty, CID_IMAGE_PROPERTY> {
public:
    std::int32_t Begin(std::int32_t controlId) override;
    std::int32_t End() override;
    std::int32_t AddImage(const char16_t* name, const char16_t* images,
                          IPropertySet* target) override;
    std::int32_t Uninitialize() override { return 0; }

private:
    bool m_open = false;
    std::int32_t m_control = 0;
};

}  // namespace uilayout
