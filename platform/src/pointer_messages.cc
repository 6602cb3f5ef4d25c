// The one list of messages whose parameters are pointers by the Windows rules. Only these
// numbers below WM_USER matter: the system marshals nothing else, so every other message
// carries plain values (a message from WM_USER up is its application's own, and its
// parameters travel as values).
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "plat/message.h"

namespace plat {

namespace {

struct PointerMessage {
    std::uint32_t message;
    PointerMessageClass kind;
};

// Sorted by message number.
constexpr PointerMessage kPointerMessages[] = {
    {0x0001, PointerMessageClass::kCreation},      // WM_CREATE: CREATESTRUCT
    {0x000C, PointerMessageClass::kText},          // WM_SETTEXT: the new text
    {0x000D, PointerMessageClass::kText},          // WM_GETTEXT: the buffer to fill
    {0x001A, PointerMessageClass::kSetting},       // WM_SETTINGCHANGE: the section name
    {0x001B, PointerMessageClass::kSetting},       // WM_DEVMODECHANGE: the device name
    {0x0024, PointerMessageClass::kGeometry},      // WM_GETMINMAXINFO
    {0x002B, PointerMessageClass::kOwnerDraw},     // WM_DRAWITEM
    {0x002C, PointerMessageClass::kOwnerDraw},     // WM_MEASUREITEM
    {0x002D, PointerMessageClass::kOwnerDraw},     // WM_DELETEITEM
    {0x0039, PointerMessageClass::kOwnerDraw},     // WM_COMPAREITEM
    {0x0046, PointerMessageClass::kGeometry},      // WM_WINDOWPOSCHANGING
    {0x0047, PointerMessageClass::kGeometry},      // WM_WINDOWPOSCHANGED
    {0x004A, PointerMessageClass::kCopyData},      // WM_COPYDATA: its bytes are copied
    {0x004E, PointerMessageClass::kNotification},  // WM_NOTIFY
    {0x0053, PointerMessageClass::kNotification},  // WM_HELP
    {0x007C, PointerMessageClass::kGeometry},      // WM_STYLECHANGING
    {0x007D, PointerMessageClass::kGeometry},      // WM_STYLECHANGED
    {0x0081, PointerMessageClass::kCreation},      // WM_NCCREATE: CREATESTRUCT
    {0x0083, PointerMessageClass::kGeometry},      // WM_NCCALCSIZE
    {0x0087, PointerMessageClass::kNotification},  // WM_GETDLGCODE: the MSG
    {0x00B0, PointerMessageClass::kControl},       // EM_GETSEL
    {0x00B2, PointerMessageClass::kControl},       // EM_GETRECT
    {0x00B3, PointerMessageClass::kControl},       // EM_SETRECT
    {0x00B4, PointerMessageClass::kControl},       // EM_SETRECTNP
    {0x00C2, PointerMessageClass::kControl},       // EM_REPLACESEL
    {0x00C4, PointerMessageClass::kControl},       // EM_GETLINE
    {0x00CB, PointerMessageClass::kControl},       // EM_SETTABSTOPS
    {0x0140, PointerMessageClass::kControl},       // CB_GETEDITSEL
    {0x0143, PointerMessageClass::kControl},       // CB_ADDSTRING
    {0x0145, PointerMessageClass::kControl},       // CB_DIR
    {0x0148, PointerMessageClass::kControl},       // CB_GETLBTEXT
    {0x014A, PointerMessageClass::kControl},       // CB_INSERTSTRING
    {0x014C, PointerMessageClass::kControl},       // CB_FINDSTRING
    {0x014D, PointerMessageClass::kControl},       // CB_SELECTSTRING
    {0x0152, PointerMessageClass::kControl},       // CB_GETDROPPEDCONTROLRECT
    {0x0158, PointerMessageClass::kControl},       // CB_FINDSTRINGEXACT
    {0x0164, PointerMessageClass::kControl},       // CB_GETCOMBOBOXINFO
    {0x0180, PointerMessageClass::kControl},       // LB_ADDSTRING
    {0x0181, PointerMessageClass::kControl},       // LB_INSERTSTRING
    {0x0189, PointerMessageClass::kControl},       // LB_GETTEXT
    {0x018C, PointerMessageClass::kControl},       // LB_SELECTSTRING
    {0x018D, PointerMessageClass::kControl},       // LB_DIR
    {0x018F, PointerMessageClass::kControl},       // LB_FINDSTRING
    {0x0191, PointerMessageClass::kControl},       // LB_GETSELITEMS
    {0x0192, PointerMessageClass::kControl},       // LB_SETTABSTOPS
    {0x0198, PointerMessageClass::kControl},       // LB_GETITEMRECT
    {0x01A2, PointerMessageClass::kControl},       // LB_FINDSTRINGEXACT
    {0x0213, PointerMessageClass::kNotification},  // WM_NEXTMENU
    {0x0214, PointerMessageClass::kGeometry},      // WM_SIZING
    {0x0216, PointerMessageClass::kGeometry},      // WM_MOVING
    {0x0219, PointerMessageClass::kNotification},  // WM_DEVICECHANGE
    {0x0220, PointerMessageClass::kCreation},      // WM_MDICREATE
    {0x0229, PointerMessageClass::kNotification},  // WM_MDIGETACTIVE: the maximized flag
    {0x030C, PointerMessageClass::kText},          // WM_ASKCBFORMATNAME: the buffer to fill
};

constexpr bool Sorted() {
    for (std::size_t i = 1; i < std::size(kPointerMessages); ++i) {
        if (kPointerMessages[i - 1].message >= kPointerMessages[i].message) return false;
    }
    return true;
}
static_assert(Sorted(), "the list is searched by halves");

}  // namespace

PointerMessageClass ClassifyMessagePointers(std::uint32_t message) {
    if (message >= WM_USER) return PointerMessageClass::kNone;
    const auto* end = std::end(kPointerMessages);
    const auto* it = std::lower_bound(
        std::begin(kPointerMessages), end, message,
        [](const PointerMessage& entry, std::uint32_t m) { return entry.message < m; });
    return it != end && it->message == message ? it->kind : PointerMessageClass::kNone;
}

bool MessageCarriesPointer(std::uint32_t message) {
    return ClassifyMessagePointers(message) != PointerMessageClass::kNone;
}

}  // namespace plat
