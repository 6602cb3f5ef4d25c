// The hidden message window: component 33 (CID_MESSAGE_WINDOW) of another module (the layout
// engine's). A real platform window, top-level and hidden, that hands every message it
// receives to one IWindowMessageSink on the thread that created it; as any top-level window
// it can be found and posted to from other processes of the same user (plat/window.h).
//
// Declared in slot order; never reorder.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/sink.h"
#include "plat/message.h"

// Receiver of the message window's messages.
struct IWindowMessageSink : ISink {
    // 1: a message of `window`, before the default handling (DefWindowProc, whose answer the
    // window gives); `extra` is 0. The result is the sink's own and is not used.
    virtual std::int32_t OnWindowMessage(plat::HWND window, std::uint32_t message,
                                         plat::WPARAM wparam, plat::LPARAM lparam,
                                         std::int32_t extra) = 0;

protected:
    ~IWindowMessageSink() = default;
};

struct IMessageWindow : IComponent {
    static constexpr ComponentId kComponentId = CID_MESSAGE_WINDOW;

    // 8: makes the window on the calling thread (once; a later call gives back the same
    // window and takes `sink` as its receiver; after the window was destroyed by anyone, a
    // new one). The handle goes to *out when out is not null. Non-zero on success, 0 when
    // the window cannot be made (*out is then 0).
    virtual std::int32_t Create(plat::HWND* out, IWindowMessageSink* sink) = 0;

protected:
    ~IMessageWindow() = default;
};
