// The web browser component 383 of another module and its event interface.
//
// A window creates the browser, advises its event interface on the browser's event source
// (EventSourceOf, event_source.h), and navigates. The browser fetches the page, and for every
// page a navigation lands on (after redirects) calls OnNavigateComplete2 with its address, on
// the thread that created the browser, from that thread's message loop; the page's title can
// then be read. A navigation that fails (refused address, error, too large, too slow) ends
// without an event.
//
// Other modules call these by position, so the declaration order is part of the binary
// contract.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/sink.h"
#include "plat/message.h"

// The browser's events: six positions, of which only 0 and 4 carry behaviour.
struct IWebBrowserEvents : ISink {
    virtual void BeforeNavigate2(const char16_t* url) = 0;        // 1
    virtual void NavigateError(const char16_t* url) = 0;          // 2
    virtual void DocumentComplete(const char16_t* url) = 0;       // 3
    virtual void OnNavigateComplete2(const char16_t* url) = 0;    // 4
    virtual void TitleChange(const char16_t* title) = 0;          // 5

protected:
    ~IWebBrowserEvents() = default;
};

inline constexpr int kWebBrowserEventsSlotNavigateComplete = 4;

// The style the login window creates its advertisement browser with (a child window).
inline constexpr std::uint32_t kWebBrowserChildStyle = 0x40000000u;

struct IWebBrowser : IComponent {
    static constexpr ComponentId kComponentId = CID_WEB_BROWSER;

    virtual void Reserved8() = 0;
    // 9: makes the browser's window in `parent` at the rectangle; 1, or 0 for no parent.
    // Navigations need a created browser.
    virtual std::int32_t CreateStyleWebBrowser(plat::HWND parent, std::int32_t x, std::int32_t y,
                                               std::int32_t width, std::int32_t height,
                                               std::uint32_t style, std::int32_t reserved1,
                                               std::int32_t reserved2) = 0;
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    // 12: starts loading `url` (http or https), ending a navigation still running; 1 when
    // started, 0 when the browser is not created or the address is refused.
    virtual std::int32_t Navigate(const char16_t* url) = 0;
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;
    virtual void Reserved15() = 0;
    virtual void Reserved16() = 0;
    virtual void Reserved17() = 0;
    // 18: the title of the page last landed on into buffer[count], cut with a terminator
    // (empty before any page, or for a page without title); the characters copied.
    virtual std::int32_t GetTitle(char16_t* buffer, std::int32_t count) = 0;

protected:
    ~IWebBrowser() = default;
};

inline constexpr int kWebBrowserSlotCreate = 9;
inline constexpr int kWebBrowserSlotNavigate = 12;
inline constexpr int kWebBrowserSlotTitle = 18;
