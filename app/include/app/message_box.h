// The message box: the component CKdrmMessageBox (CID_MESSAGE_BOX, in the library) and the
// client functions through which every module shows a box. The client functions are header
// only, so the login, update and launch windows, which never link the shell, call them too:
// each call creates a fresh box component through the factory, shows the box modally on the
// calling (UI) thread and releases the component.
//
// A box that cannot be shown (no box component, no layout engine, no key/value store, an
// unsupported type, a missing layout or one without a root dialog) answers 0 and logs why:
// never 6 or the OK result, which later steps would take for the player's consent.
#pragma once

#include <cstdint>

#include "framework/bounded_string.h"
#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/log_client.h"
#include "framework/text_replace.h"
#include "framework/vabel_ptr.h"
#include "plat/debug.h"
#include "plat/message.h"

// Button sets of the type's low four bits, and the answers a box gives.
inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_RETRYCANCEL = 0x5;
// Icon bits.
inline constexpr std::uint32_t MB_ICONINFO = 0x00;
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_ICONQUESTION = 0x20;
inline constexpr std::uint32_t MB_ICONWARNING = 0x30;
inline constexpr std::uint32_t MB_ICONINFO2 = 0x40;
inline constexpr std::int32_t IDOK = 1;
inline constexpr std::int32_t IDCANCEL = 2;
inline constexpr std::int32_t IDABORT = 3;
inline constexpr std::int32_t IDRETRY = 4;
inline constexpr std::int32_t IDYES = 6;
inline constexpr std::int32_t IDNO = 7;
// The answer of a box that could not be shown (an unsupported type among the reasons).
inline constexpr std::int32_t kMessageBoxUnsupported = 0;
inline constexpr std::int32_t kMessageBoxNotShown = 0;

// Texts of at most this many characters get the small layout.
inline constexpr std::int32_t kMessageBoxSmallTextMax = 53;
// Capacity of the converted text and of the stored link address.
inline constexpr std::int32_t kMessageBoxTextCapacity = 1024;

// Key/value store entry of the default parent window.
inline constexpr char16_t kMessageBoxKeyName[] = u"KDRM_MESSAGEBOX_KEYNAME";
inline constexpr char16_t kMessageBoxParentValue[] = u"KDRM_MESSAGEBOX_PARENTWINDOW";

// Setting of the program that opens a link: [messagebox] linkopener of the common
// configuration; it receives the address as its one argument.
inline constexpr char16_t kLinkOpenerSection[] = u"messagebox";
inline constexpr char16_t kLinkOpenerKey[] = u"linkopener";
inline constexpr char16_t kDefaultLinkOpener[] = u"xdg-open";

struct IKdrmMessageBox : IComponent {
    static constexpr ComponentId kComponentId = CID_MESSAGE_BOX;

    // 8: shows `text` (markup) with `caption` in a box of `type` (button set in the low four
    // bits, icon bits above); without a parent and with `useStoredParent`, the window stored
    // by SetParentWindow is the parent. The button set's OK result when its OK button ended
    // the box, its other result otherwise; 0 when the box cannot be shown.
    virtual std::int32_t DoModal(plat::HWND parent, const char16_t* text, const char16_t* caption,
                                 std::uint32_t type, std::int32_t useStoredParent) = 0;
    // 9: stores `window` as the default parent of later boxes of any module; 1 or 0.
    virtual std::int32_t SetParentWindow(plat::HWND window) = 0;
    // 10: the security box of layout 1-4 with up to four custom buttons: 1-4 for the button
    // pressed, 0 for a close (Escape, Enter, the close button) or when it cannot be shown.
    virtual std::int32_t DoModal_Ex(plat::HWND parent, const char16_t* text,
                                    const char16_t* caption, const char16_t* button1,
                                    const char16_t* button2, const char16_t* button3,
                                    const char16_t* button4, std::uint32_t layout,
                                    std::int32_t useStoredParent) = 0;
    // 11: ends a box open on this component as if its Cancel button had been pressed.
    virtual void Cancel() = 0;

protected:
    ~IKdrmMessageBox() = default;
};

namespace kdrm_message_box_detail {

// Steps 2 to 4 of the client functions: the debugger lines, then the text as markup ("\n"
// becomes "<br>"; plain text is wrapped in <font>) into out[kMessageBoxTextCapacity].
inline void PrepareText(const char16_t* text, const char16_t* caption, std::uint32_t type,
                        char16_t* out) {
    plat::OutputDebugString(u"KdrmMessageBoxImpl : ");
    plat::OutputDebugString(text);
    plat::OutputDebugString(u"\n");
    LogInfo(u"[KdrmMessageBox]caption=%s type=%u text=%s", caption != nullptr ? caption : u"",
            type, text);
    char16_t converted[kMessageBoxTextCapacity] = {};
    StringReplaceAll(text, u"\n", u"<br>", converted, kMessageBoxTextCapacity);
    out[0] = u'\0';
    if (FindSubString(converted, u"<font>") != nullptr || FindSubString(converted, u"</a>") != nullptr) {
        StringCopy(out, kMessageBoxTextCapacity, converted);
    } else {
        StringFormat(out, kMessageBoxTextCapacity, 1, u"<font>%s</font>", converted);
    }
}

}  // namespace kdrm_message_box_detail

// The client functions. Each returns the box's answer, or 0 when the text is null or no box
// component could be created (logged). Called on the UI thread.
inline std::int32_t KdrmMessageBoxImpl(plat::HWND owner, const char16_t* text,
                                       const char16_t* caption, std::uint32_t type,
                                       std::int32_t useStoredParent) {
    if (text == nullptr) return 0;
    char16_t passed[kMessageBoxTextCapacity];
    kdrm_message_box_detail::PrepareText(text, caption, type, passed);
    TVabelPtr<IKdrmMessageBox> box;
    if (box.Get() == nullptr) {
        LogError(u"[KdrmMessageBoxImpl]no message box component: the box is not shown");
        return kMessageBoxNotShown;
    }
    return box->DoModal(owner, passed, caption, type, useStoredParent);
}

inline std::int32_t KdrmMessageBoxImpl(plat::HWND owner, const char16_t* text,
                                       const char16_t* caption, const char16_t* button1,
                                       const char16_t* button2, const char16_t* button3,
                                       const char16_t* button4, std::uint32_t layout,
                                       std::int32_t useStoredParent) {
    if (text == nullptr) return 0;
    char16_t passed[kMessageBoxTextCapacity];
    kdrm_message_box_detail::PrepareText(text, caption, layout, passed);
    TVabelPtr<IKdrmMessageBox> box;
    if (box.Get() == nullptr) {
        LogError(u"[KdrmMessageBoxImpl]no message box component: the box is not shown");
        return kMessageBoxNotShown;
    }
    return box->DoModal_Ex(owner, passed, caption, button1, button2, button3, button4, layout,
                           useStoredParent);
}

// A box owned by `owner`; without one, the stored default parent.
inline std::int32_t KdrmMessageBox(plat::HWND owner, const char16_t* text, const char16_t* caption,
                                   std::uint32_t type) {
    return KdrmMessageBoxImpl(owner, text, caption, type, 1);
}

// A box with no owner and no stored parent.
inline std::int32_t KdrmMessageBoxNoOwner(const char16_t* text, const char16_t* caption,
                                          std::uint32_t type) {
    return KdrmMessageBoxImpl(0, text, caption, type, 0);
}

// The four-button security box (layout 1-4).
inline std::int32_t KdrmMessageBoxEx(plat::HWND owner, const char16_t* text,
                                     const char16_t* caption, const char16_t* button1,
                                     const char16_t* button2, const char16_t* button3,
                                     const char16_t* button4, std::uint32_t layout) {
    return KdrmMessageBoxImpl(owner, text, caption, button1, button2, button3, button4, layout,
                              1);
}
