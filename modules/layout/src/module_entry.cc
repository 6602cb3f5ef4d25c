// Module entry of the layout engine module: registers the layout window class and exports the
// test driver.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <array>

#include "engine.h"
#include "shell_components.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "plat/module.h"

namespace {

constexpr std::array kComponentClasses{
    ComponentClassOf<uilayout::CUIWindow>(CID_UI_WINDOW),
    ComponentClassOf<uilayout::CTrayIcon>(CID_TRAY_ICON),
    ComponentClassOf<uilayout::CMessageWindow>(CID_MESSAGE_WINDOW),
    ComponentClassOf<uilayout::CImageProperty>(CID_IMAGE_PROPERTY),
};

__attribute__((constructor)) void OnLayoutModuleLoad() {
    RegisterComponentClasses(kComponentClasses.data(), kComponentClasses.size());
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnLayoutModuleLoad)));
}

__attribute__((destructor)) void OnLayoutModuleUnload() {
    ModuleProcessDetach();
    uilayout::RemoveMenuHook();
    uilayout::UnregisterWindowClasses();
    uilayout::UnregisterMessageWindowClass();
    // The font caches the pictures filled, so that leak checks see only our own memory. Pango
    // itself stays loaded (text_draw.cc); its fonts go first, as they hold cairo's and
    // fontconfig's.
    pango_cairo_font_map_set_default(nullptr);
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace

VABEL_EXPORT ILayoutDriver* UILayoutDriver() {
    return &uilayout::Engine::Get();
}
