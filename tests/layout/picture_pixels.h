// The pixels of a window's picture, read back through cairo, for tests of what is drawn.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "layout/driver.h"

namespace layout_test {

// The pixels of a window's picture inside a control's rectangle.
inline std::vector<std::uint32_t> PixelsOf(ILayoutDriver* driver, IUIWindow* w, IUIControl* c,
                                           const std::string& path) {
    std::vector<std::uint32_t> out;
    if (!driver->SavePicture(w, path)) return out;
    cairo_surface_t* img = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS) {
        const plat::RECT root = driver->State(w->GetRootControlPtr()).screen_rect;
        const plat::RECT r = driver->State(c).screen_rect;
        const int stride = cairo_image_surface_get_stride(img);
        const int width = cairo_image_surface_get_width(img);
        const int height = cairo_image_surface_get_height(img);
        const unsigned char* data = cairo_image_surface_get_data(img);
        for (int y = std::max(0, r.top - root.top); y < std::min(height, r.bottom - root.top);
             ++y) {
            for (int x = std::max(0, r.left - root.left); x < std::min(width, r.right - root.left);
                 ++x) {
                out.push_back(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
            }
        }
    }
    cairo_surface_destroy(img);
    return out;
}

}  // namespace layout_test
