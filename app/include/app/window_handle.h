// The platform window of a layout window, the one way every window asks for it.
#pragma once

#include "app/ui_window.h"
#include "plat/window.h"

// The handle of `window`'s root dialog; 0 for no window, no root, or a root not yet made.
inline plat::HWND WindowHandleOf(IUIWindow* window) {
    IUIControl* root = window != nullptr ? window->GetRootControlPtr() : nullptr;
    return root != nullptr ? root->GetWindowHandle() : 0;
}
