// Where a pop-up window opens: centred on the window that owns it, whatever the owner's size,
// so it opens at the same place each time. Header only: any module with the platform layer
// may place its pop-ups the same way.
#pragma once

#include <cstdint>

#include "app/ui_window.h"
#include "plat/window.h"
#include "plat/window_geometry.h"

// The top left corner that centres a box of width x height on `owner`; `otherwise` when the
// owner is no window.
inline plat::POINT CentreOnOwner(plat::HWND owner, std::int32_t width, std::int32_t height,
                                 plat::POINT otherwise) {
    plat::RECT r{};
    if (owner == 0 || !plat::IsWindow(owner) || !plat::GetWindowRect(owner, &r)) return otherwise;
    return plat::POINT{r.left + (r.right - r.left - width) / 2,
                       r.top + (r.bottom - r.top - height) / 2};
}

// Shows the root dialog at its layout's size, centred on `owner` (where the layout puts it
// when the owner is no window), placed after `insertAfter` in the stacking order. Its
// current place is not used: the last opening put it there.
inline void PlaceCentredOnOwner(IUIDialog* dialog, plat::HWND owner,
                                std::int32_t insertAfter = static_cast<std::int32_t>(plat::HWND_TOP)) {
    plat::RECT d{};
    dialog->GetRect(&d, UIR_LAYOUT);
    const std::int32_t width = d.right - d.left, height = d.bottom - d.top;
    const plat::POINT at = CentreOnOwner(owner, width, height, plat::POINT{d.left, d.top});
    dialog->SetWindowPos(insertAfter, at.x, at.y, width, height, plat::SWP_SHOWWINDOW);
}
