// A window drawn into an image with cairo, in a plain readable style: boxes, texts, buttons,
// edits (passwords as dots), check marks, lists, progress bars and pictures at their
// rectangles. Hidden controls are not drawn. The one image goes to a PNG picture and to the
// screen, so the two agree pixel for pixel.
#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "engine.h"
#include "framework/bmp_image.h"
#include "plat/file.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/screen.h"
#include "plat/text.h"
#include "text_draw.h"

namespace uilayout {

namespace {

void Color(cairo_t* cr, std::uint32_t argb) {
    cairo_set_source_rgb(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                         (argb & 0xFF) / 255.0);
}

void Box(cairo_t* cr, double x, double y, double w, double h, std::uint32_t fill,
         std::uint32_t line) {
    cairo_rectangle(cr, x + 0.5, y + 0.5, std::max(w - 1, 0.0), std::max(h - 1, 0.0));
    Color(cr, fill);
    cairo_fill_preserve(cr);
    Color(cr, line);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void Text(cairo_t* cr, double x, double y, double w, double h, const std::u16string& text,
          std::uint32_t color, bool center) {
    TextStyle style;
    style.color = color;
    style.center = center;
    DrawText(cr, x, y, w, h, text, style);
}

// The PNG file of an image-property background ("ONEIMAGE:<file>;..."), looked for in
// "ui\res" and then in the client directory; empty when there is none.
std::string BackgroundFile(const std::u16string& background) {
    constexpr std::u16string_view kOneImage = u"ONEIMAGE:";
    if (!plat::StartsWithI(background, kOneImage)) return {};
    std::u16string file = background.substr(kOneImage.size());
    file = file.substr(0, file.find(u';'));
    if (file.empty() || !plat::EndsWithI(file, u".png")) return {};
    std::u16string dir = plat::GetExecutableDirectory();
    if (!dir.empty() && dir.back() != u'\\') dir += u'\\';
    for (const std::u16string& path : {dir + u"ui\\res\\" + file, dir + file}) {
        std::string host;
        if (plat::FileExists(path.c_str()) && plat::WindowsPathToHost(path, &host)) return host;
    }
    return {};
}

// Draws the background picture scaled into the rectangle; false when there is none.
bool Background(cairo_t* cr, Node* n, double x, double y, double w, double h) {
    const std::string file = BackgroundFile(n->background);
    if (file.empty() || w <= 0 || h <= 0) return false;
    cairo_surface_t* img = cairo_image_surface_create_from_png(file.c_str());
    const bool ok = cairo_surface_status(img) == CAIRO_STATUS_SUCCESS &&
                    cairo_image_surface_get_width(img) > 0 &&
                    cairo_image_surface_get_height(img) > 0;
    if (ok) {
        cairo_save(cr);
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, w / cairo_image_surface_get_width(img),
                    h / cairo_image_surface_get_height(img));
        cairo_set_source_surface(cr, img, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(img);
    return ok;
}

// The focus mark: a dotted rectangle just inside the control, where Enter and Space go.
void FocusMark(cairo_t* cr, double x, double y, double w, double h) {
    if (w < 6 || h < 6) return;
    const double dash[] = {1.0, 1.0};
    cairo_save(cr);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1);
    Color(cr, 0xFF000000u);
    cairo_rectangle(cr, x + 2.5, y + 2.5, w - 5, h - 5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawNode(cairo_t* cr, Node* n, double ox, double oy, Node* focus) {
    if (!n->visible && n->parent) return;  // the root is drawn even when it is hidden
    const double x = ox + n->rect.left, y = oy + n->rect.top;
    const double w = n->rect.right - n->rect.left, h = n->rect.bottom - n->rect.top;
    const std::uint32_t ink = n->EnabledToRoot() ? 0xFF202020u : 0xFF909090u;
    switch (n->kind) {
        case UIT_DIALOG:
            Box(cr, x, y, w, h, 0xFFF4F4F4u, 0xFF606060u);
            if (!n->caption.empty() && !n->parent) {
                Box(cr, x, y, w, 22, 0xFF3A5F8Fu, 0xFF3A5F8Fu);
                Text(cr, x, y + 2, w, 20, n->caption, 0xFFFFFFFFu, false);
            }
            break;
        case UIT_CONTAINER:
        case UIT_RADIO_GROUP:
            if (w > 0 && h > 0 && Background(cr, n, x, y, w, h)) {
                // A background picture is all a container shows.
            } else if (!n->caption.empty() && w > 16 && h > 16) {
                // A group: its frame's top line runs through its caption, left.
                // The gap is the caption's width and 4 px each side; DrawText keeps 4 px in
                // on each side of its box, so the text's box is the gap (and 2 px of slack
                // for rounding), not less: a narrower one cuts the caption to "...".
                const double tw = std::min(TextWidth(n->caption) + 8, w - 16);
                Box(cr, x, y + 8, w, h - 8, 0xFFFAFAFAu, 0xFF909090u);
                Box(cr, x + 8, y, tw, 16, 0xFFFAFAFAu, 0xFFFAFAFAu);
                Text(cr, x + 8, y - 1, tw + 2, 18, n->caption, ink, false);
            } else if (w > 0 && h > 0) {
                Box(cr, x, y, w, h, 0xFFFAFAFAu, 0xFFD0D0D0u);
            }
            break;
        case UIT_BUTTON:
            Box(cr, x, y, w, h, n->hover ? 0xFFD8E6F8u : 0xFFE4E4E4u,
                n == focus ? 0xFF2060C0u : 0xFF808080u);
            Text(cr, x, y, w, h, n->text, ink, true);
            break;
        case UIT_STATIC:
            Text(cr, x, y, w, h, n->DisplayText(), ink, false);
            break;
        case UIT_RICH_TEXT:
            n->areas.clear();
            DrawRuns(cr, x, y, w, h, n->runs, &n->areas);
            break;
        case UIT_EDIT:
        case UIT_TEXT_BOX:
        case UIT_NUMBER:
        case UIT_COMBO_BOX: {
            Box(cr, x, y, w, h, 0xFFFFFFFFu, n == focus ? 0xFF2060C0u : 0xFF7A7A7Au);
            const std::u16string shown =
                n->password ? std::u16string(n->text.size(), u'\u25CF') : n->text;
            // An edit's text stays on one line, cut at the box rather than ellipsized.
            TextStyle style;
            style.color = ink;
            style.fit = n->kind == UIT_COMBO_BOX;
            DrawText(cr, x, y, w - (n->kind == UIT_COMBO_BOX ? 18 : 0), h, shown, style);
            if (n == focus && !n->drop_list) {
                // The caret, after the characters before it (left of a combo box's arrow).
                const double before = TextWidth(shown.substr(0, CaretIndex(n)));
                const double right = x + w - (n->kind == UIT_COMBO_BOX ? 20 : 2);
                const double cx = std::min(x + 4 + before, right) + 0.5;
                Color(cr, 0xFF000000u);
                cairo_set_line_width(cr, 1);
                cairo_move_to(cr, cx, y + 3);
                cairo_line_to(cr, cx, y + h - 3);
                cairo_stroke(cr);
            }
            if (n->kind == UIT_COMBO_BOX) {
                Box(cr, x + w - 18, y, 18, h, 0xFFE4E4E4u, 0xFF7A7A7Au);
                Text(cr, x + w - 18, y, 18, h, u"v", ink, true);
            }
            break;
        }
        case UIT_RADIO: {
            // A circle, with a dot when chosen.
            const double s = std::min(13.0, h);
            const double cx = x + s / 2, cy = y + h / 2;
            cairo_new_path(cr);
            cairo_arc(cr, cx, cy, s / 2 - 0.5, 0, 2 * std::numbers::pi);
            Color(cr, 0xFFFFFFFFu);
            cairo_fill_preserve(cr);
            Color(cr, 0xFF505050u);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            if (n->checked) {
                cairo_arc(cr, cx, cy, s / 4, 0, 2 * std::numbers::pi);
                Color(cr, 0xFF000000u);
                cairo_fill(cr);
            }
            Text(cr, x + s + 2, y, w - s - 2, h, n->text, ink, false);
            break;
        }
        case UIT_CHECK_BOX: {
            const double s = std::min(13.0, h);
            Box(cr, x, y + (h - s) / 2, s, s, 0xFFFFFFFFu, 0xFF505050u);
            if (n->checked) {
                Color(cr, 0xFF000000u);
                cairo_set_line_width(cr, 2);
                cairo_move_to(cr, x + 2, y + h / 2);
                cairo_line_to(cr, x + s / 2, y + (h + s) / 2 - 2);
                cairo_line_to(cr, x + s - 2, y + (h - s) / 2 + 2);
                cairo_stroke(cr);
            }
            Text(cr, x + s + 2, y, w - s - 2, h, n->text, ink, false);
            break;
        }
        case UIT_LIST:
            Box(cr, x, y, w, h, 0xFFFFFFFFu, 0xFF7A7A7Au);
            break;
        case UIT_LIST_ITEM: {
            const Node* l = n->parent;
            const auto& rows = l->children;
            const auto i = std::find(rows.begin(), rows.end(), n) - rows.begin();
            if (l->selected == i) Box(cr, x + 1, y, w - 2, h, 0xFF3875D7u, 0xFF3875D7u);
            Text(cr, x, y, w, h, n->text, l->selected == i ? 0xFFFFFFFFu : ink, false);
            break;
        }
        case UIT_PROGRESS: {
            Box(cr, x, y, w, h, 0xFFFFFFFFu, 0xFF7A7A7Au);
            const double span = std::max(1, n->high - n->low);
            const double done = (n->pos - n->low) / span;
            if (done > 0) Box(cr, x + 1, y + 1, (w - 2) * done, h - 2, 0xFF40A040u, 0xFF40A040u);
            if (n->show_percent) {
                Text(cr, x, y, w, h, Widen(std::to_string(static_cast<int>(done * 100)) + "%"),
                     0xFF000000u, true);
            }
            break;
        }
        case UIT_PICTURE:
            if (n->bitmap_width > 0) {
                cairo_surface_t* img = cairo_image_surface_create_for_data(
                    reinterpret_cast<unsigned char*>(n->bitmap.data()), CAIRO_FORMAT_ARGB32,
                    n->bitmap_width, n->bitmap_height, n->bitmap_width * 4);
                cairo_save(cr);
                cairo_rectangle(cr, x, y, w, h);
                cairo_clip(cr);
                cairo_translate(cr, x, y);
                if (w > 0 && h > 0) cairo_scale(cr, w / n->bitmap_width, h / n->bitmap_height);
                cairo_set_source_surface(cr, img, 0, 0);
                cairo_paint(cr);
                cairo_restore(cr);
                cairo_surface_destroy(img);
            } else {
                // Without an image a picture shows nothing (not its name or its file).
                Background(cr, n, x, y, w, h);
            }
            break;
        case UIT_BROWSER:
            Box(cr, x, y, w, h, 0xFFFFFFFFu, 0xFF7A7A7Au);
            // A blank page shows nothing; another page is shown by its address.
            if (!n->url.empty() && !plat::EqualsI(n->url, u"about:blank")) {
                Text(cr, x, y, w, 20, n->url, 0xFF2040A0u, false);
            }
            break;
        case UIT_KEYBOARD: {
            Box(cr, x, y, w, h, 0xFFECECECu, 0xFF808080u);
            // One key per digit, left to right.
            n->areas.clear();
            const double key = w / 10;
            for (int i = 0; i < 10; ++i) {
                const char16_t digit = static_cast<char16_t>(u'0' + (i + 1) % 10);
                Text(cr, x + i * key, y, key, h, std::u16string(1, digit), ink, true);
                n->areas.push_back(Node::HitArea{
                    plat::RECT{static_cast<std::int32_t>(x + i * key), static_cast<std::int32_t>(y),
                               static_cast<std::int32_t>(x + (i + 1) * key),
                               static_cast<std::int32_t>(y + h)},
                    digit});
            }
            break;
        }
        case UIT_SECURITY_LEVEL:
            for (int i = 0; i < 3; ++i) {
                Box(cr, x + i * (w / 3), y, w / 3 - 2, h, i < n->level ? 0xFF40A040u : 0xFFE0E0E0u,
                    0xFF808080u);
            }
            break;
        default:
            break;
    }
    // Edits show their caret; buttons, check boxes, radios, lists and drop-down lists a mark.
    if (n == focus && (n->kind == UIT_BUTTON || n->kind == UIT_CHECK_BOX ||
                       n->kind == UIT_RADIO || n->kind == UIT_LIST || n->drop_list)) {
        FocusMark(cr, x, y, w, h);
    }
    if (n->kind == UIT_LIST) {
        // Rows from the scroll offset on, inside the list.
        cairo_save(cr);
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        for (Node* c : n->children) DrawNode(cr, c, x, y - n->scroll * 20.0, focus);
        cairo_restore(cr);
        return;
    }
    for (Node* c : n->children) {
        // A combo box's list is drawn over everything else, once it is open.
        if (n->kind == UIT_COMBO_BOX && c == n->list) continue;
        DrawNode(cr, c, x, y, focus);
    }
}

// Open combo box lists, over the rest of the window.
void DrawOpenLists(cairo_t* cr, Node* n, Node* focus) {
    if (!n->visible) return;
    if (n->kind == UIT_COMBO_BOX && n->list && n->list->visible) {
        const plat::POINT at = ClientOrigin(n);
        DrawNode(cr, n->list, at.x, at.y, focus);
    }
    for (Node* c : n->children) DrawOpenLists(cr, c, focus);
}

// A window's image in pages of its own, given back to the system when the image goes. From
// malloc, the first image freed raises glibc's mmap threshold to its size: each later one
// then comes from the heap and stays there once freed (the main window's 1.4 MB, on top of
// the next image at the peak).
struct ImagePages {
    void* pixels;
    std::size_t bytes;
};
const cairo_user_data_key_t kImagePagesKey{};

void FreeImagePages(void* data) {
    auto* pages = static_cast<ImagePages*>(data);
    munmap(pages->pixels, pages->bytes);
    delete pages;
}

cairo_surface_t* NewImageSurface(int width, int height) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    void* pixels = stride > 0 ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                              : MAP_FAILED;
    if (pixels == MAP_FAILED) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride);
    auto* pages = new ImagePages{pixels, bytes};
    if (cairo_surface_set_user_data(surface, &kImagePagesKey, pages, &FreeImagePages) !=
        CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        FreeImagePages(pages);
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    return surface;
}

}  // namespace

Image DrawImage(CUIWindow* w, std::string* error) {
    Node* root = w->root();
    if (!root) {
        *error = "no layout loaded";
        return Image(nullptr, &cairo_surface_destroy);
    }
    const int width = std::clamp(root->rect.right - root->rect.left, 1, 4096);
    const int height = std::clamp(root->rect.bottom - root->rect.top, 1, 4096);
    Image surface(NewImageSurface(width, height), &cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    Color(cr, 0xFFFFFFFFu);
    cairo_paint(cr);
    // The root is drawn at 0,0 whatever its place on the screen.
    // Only a focus that takes keys is drawn (caret, mark): not one outside the keyboard's scope.
    Node* focus = w->focus();
    if (focus && !w->TakesInput(focus)) focus = nullptr;
    DrawNode(cr, root, -root->rect.left, -root->rect.top, focus);
    DrawOpenLists(cr, root, focus);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        *error = cairo_status_to_string(cairo_surface_status(surface.get()));
        return Image(nullptr, &cairo_surface_destroy);
    }
    return surface;
}

bool LoadPictureFile(const std::u16string& path, std::vector<std::uint32_t>* pixels,
                     std::int32_t* width, std::int32_t* height, std::string* error) {
    std::string host;
    if (path.empty() || !plat::WindowsPathToHost(path, &host)) {
        *error = "no such path";
        return false;
    }
    char magic[8] = {};
    if (FILE* f = std::fopen(host.c_str(), "rb")) {
        const std::size_t got = std::fread(magic, 1, sizeof(magic), f);
        std::fclose(f);
        if (got < 2) {
            *error = "empty or unreadable file";
            return false;
        }
    } else {
        *error = "cannot open the file";
        return false;
    }
    if (magic[0] == 'B' && magic[1] == 'M') {
        RgbImage image;
        if (!ReadBmp(host, &image, error)) return false;
        pixels->resize(static_cast<std::size_t>(image.width) * image.height);
        for (std::size_t i = 0; i < pixels->size(); ++i) {
            const std::uint8_t* p = &image.rgb[i * 3];
            (*pixels)[i] = 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        }
        *width = image.width;
        *height = image.height;
        return true;
    }
    cairo_surface_t* img = cairo_image_surface_create_from_png(host.c_str());
    bool ok = cairo_surface_status(img) == CAIRO_STATUS_SUCCESS;
    const int w = ok ? cairo_image_surface_get_width(img) : 0;
    const int h = ok ? cairo_image_surface_get_height(img) : 0;
    if (!ok || w <= 0 || h <= 0 || w > kBmpMaxSide || h > kBmpMaxSide) {
        *error = ok ? "bad picture size" : "neither PNG nor BMP";
        cairo_surface_destroy(img);
        return false;
    }
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    pixels->resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        std::memcpy(&(*pixels)[static_cast<std::size_t>(y) * w], data + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(w) * 4);
    }
    cairo_surface_destroy(argb);
    cairo_surface_destroy(img);
    *width = w;
    *height = h;
    return true;
}

bool WriteImage(cairo_surface_t* image, const std::string& host_path, std::string* error) {
    const cairo_status_t status = cairo_surface_write_to_png(image, host_path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        *error = cairo_status_to_string(status);
        return false;
    }
    return true;
}

bool ShowImage(cairo_surface_t* image, plat::HWND hwnd) {
    return plat::PutScreenImage(
        hwnd, reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image)),
        cairo_image_surface_get_width(image), cairo_image_surface_get_height(image),
        cairo_image_surface_get_stride(image));
}

bool DrawWindow(CUIWindow* w, const std::string& host_path, std::string* error) {
    Image image = DrawImage(w, error);
    return image && WriteImage(image.get(), host_path, error);
}

}  // namespace uilayout
