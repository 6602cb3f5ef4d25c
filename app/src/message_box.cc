/*
 * Sends every message box through a swappable handler whose default, ClosedMessageBox, shows no
 * window: it logs the text and returns a fixed answer chosen by the button set.
 * SetKdrmMessageBoxHandler replaces the handler and returns the previous one.
 */
#include "app/message_box.h"

#include "framework/log_client.h"
#include "plat/debug.h"

namespace {

KdrmMessageBoxHandler g_handler = &ClosedMessageBox;

}  // namespace

std::int32_t ClosedMessageBox(plat::HWND /*owner*/, const char16_t* text,
                              const char16_t* caption, std::uint32_t type) {
    // The low four bits pick the buttons and the rest is the icon; type 0x31 gives buttons 0x1 and
    // icon 0x30.
    const std::uint32_t buttons = type & 0xFu;
    const std::uint32_t icon = type - buttons;
    if (buttons > MB_RETRYCANCEL || icon > 0x40u) return kMessageBoxUnsupported;
    plat::OutputDebugString(u"KdrmMessageBoxImpl : ");
    plat::OutputDebugString(text != nullptr ? text : u"");
    plat::OutputDebugString(u"\n");
    LogInfo(u"[KdrmMessageBox]caption=%s type=%u text=%s", caption != nullptr ? caption : u"",
            type, text != nullptr ? text : u"");
    switch (buttons) {
        case MB_OK:
            return 0;
        case MB_OKCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_ABORTRETRYIGNORE:
            return IDRETRY;
        // The remaining button sets within range answer IDNO.
        default:
            return IDNO;
    }
}

std::int32_t KdrmMessageBox(plat::HWND owner, const char16_t* text, const char16_t* caption,
                            std::uint32_t type) {
    // Null text returns 0 without reaching the handler.
    if (text == nullptr) return 0;
    return g_handler(owner, text, caption, type);
}

KdrmMessageBoxHandler SetKdrmMessageBoxHandler(KdrmMessageBoxHandler handler) {
    KdrmMessageBoxHandler previous = g_handler;
    // Passing null restores the default handler.
    g_handler = handler != nullptr ? handler : &ClosedMessageBox;
    return previous;
}
