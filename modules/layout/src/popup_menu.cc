// Pop-up menus on the screen: the platform's menu hook, installed while windows are on a
// screen and no other hook is, shows the menu as a frameless window that holds the pointer and
// keyboard, and waits for the pick in a nested message loop.
#include <cairo.h>

#include <algorithm>

#include "engine.h"
#include "plat/menu.h"
#include "plat/screen.h"
#include "text_draw.h"

namespace uilayout {

namespace {

constexpr char16_t kMenuClass[] = u"VabelUIMenu";
constexpr int kRow = 22;
constexpr int kSeparator = 8;

bool g_menuClassRegistered = false;
bool g_hookInstalled = false;

// Lives on ShowMenu's stack; MenuProc reaches it through the window's user data. `done` ends the
// nested message loop, and `picked` stays 0 when the menu is dismissed without a choice.
struct Menu {
    std::vector<plat::PopupMenuItem> items;
    // Filled by Layout, one entry per item and in the same order, so an item's index is also its
    // index here.
    std::vector<int> tops;  // each item's top
    int width = 0, height = 0;
    int hot = -1;           // the item under the pointer or chosen with the arrows
    bool done = false;
    std::uint32_t picked = 0;
};

// Separators, grayed and disabled items are never highlighted, picked or reached with the arrow
// keys.
bool Pickable(const plat::PopupMenuItem& item) {
    return (item.flags & (plat::MF_SEPARATOR | plat::MF_GRAYED | plat::MF_DISABLED)) == 0;
}

// Appends to `tops`, so call it once per Menu. Example: a text item, a separator and a text item,
// the widest text 100 px wide: tops are 2, 24 and 32, height is 32 + 22 + 2 = 56, and width is
// max(80, 148) = 148. The 2 px margins leave room for the border.
void Layout(Menu* m) {
    int y = 2, width = 80;
    for (const auto& item : m->items) {
        m->tops.push_back(y);
        if (item.flags & plat::MF_SEPARATOR) {
            y += kSeparator;
            continue;
        }
        width = std::max(width, static_cast<int>(TextWidth(item.text)) + 48);
        y += kRow;
    }
    m->width = width;
    m->height = y + 2;
}

// Draws a fresh image each time and copies it to the window; it runs on WM_PAINT and whenever the
// hot item changes.
void Paint(plat::HWND hwnd, const Menu& m) {
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m.width, m.height);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, m.width - 1, m.height - 1);
    cairo_stroke(cr);
    for (std::size_t i = 0; i < m.items.size(); ++i) {
        const auto& item = m.items[i];
        const double top = m.tops[i];
        if (item.flags & plat::MF_SEPARATOR) {
            cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
            cairo_move_to(cr, 4, top + kSeparator / 2 + 0.5);
            cairo_line_to(cr, m.width - 4, top + kSeparator / 2 + 0.5);
            cairo_stroke(cr);
            continue;
        }
        // A hot index can rest on a grayed item under the pointer; it gets no highlight then.
        const bool hot = static_cast<int>(i) == m.hot && Pickable(item);
        if (hot) {
            cairo_set_source_rgb(cr, 0x38 / 255.0, 0x75 / 255.0, 0xD7 / 255.0);
            cairo_rectangle(cr, 2, top, m.width - 4, kRow);
            cairo_fill(cr);
        }
        TextStyle style;
        style.color = hot ? 0xFFFFFFFFu : Pickable(item) ? 0xFF212121u : 0xFF8F8F8Fu;
        style.fit = false;
        // The check mark sits in the 20 px gutter; the text starts at 20 either way, so checked
        // and unchecked rows line up.
        if (item.flags & plat::MF_CHECKED) {
            DrawText(cr, 4, top, 20, kRow, u"\u2713", style);
        }
        style.fit = true;
        DrawText(cr, 20, top, m.width - 24, kRow, item.text, style);
    }
    cairo_destroy(cr);
    cairo_surface_flush(img);
    plat::PutScreenImage(hwnd, reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(img)),
                         m.width, m.height, cairo_image_surface_get_stride(img));
    cairo_surface_destroy(img);
}

// Returns -1 outside the width, in the 2 px margins and below the last item. A separator returns
// its own index, so callers still test Pickable.
int ItemAt(const Menu& m, int x, int y) {
    if (x < 0 || x >= m.width) return -1;
    for (std::size_t i = 0; i < m.items.size(); ++i) {
        const int h = (m.items[i].flags & plat::MF_SEPARATOR) ? kSeparator : kRow;
        if (y >= m.tops[i] && y < m.tops[i] + h) return static_cast<int>(i);
    }
    return -1;
}

// The next pickable item from `from` in `step` direction, wrapping; -1 when none.
int Step(const Menu& m, int from, int step) {
    const int n = static_cast<int>(m.items.size());
    for (int k = 1; k <= n; ++k) {
        // With no hot item, down starts before 0 and up starts at 0, so the first step lands on
        // the first or the last item. Adding 2n keeps the operand positive for %: with n = 4, from
        // 0 and step -1, (0 - 1 + 8) % 4 = 3.
        const int i = ((from < 0 ? (step > 0 ? -1 : 0) : from) + step * k + n * 2) % n;
        if (Pickable(m.items[i])) return i;
    }
    return -1;
}

plat::LRESULT MenuProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                       plat::LPARAM lparam) {
    auto* m = reinterpret_cast<Menu*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
    // Messages that arrive before the user data is set, or after it is cleared, go to the default
    // procedure.
    if (!m) return plat::DefWindowProc(hwnd, message, wparam, lparam);
    // The coordinates are signed 16-bit, so a point left of or above the menu comes out negative,
    // which the click-beside test below relies on.
    const int x = static_cast<std::int16_t>(lparam & 0xFFFF);
    const int y = static_cast<std::int16_t>((lparam >> 16) & 0xFFFF);
    switch (message) {
        case plat::WM_PAINT:
            Paint(hwnd, *m);
            return 0;
        case plat::WM_MOUSEMOVE: {
            const int hot = ItemAt(*m, x, y);
            if (hot != m->hot) {
                m->hot = hot;
                Paint(hwnd, *m);
            }
            return 0;
        }
        case plat::WM_LBUTTONDOWN:
        case plat::WM_RBUTTONDOWN:
            // A press on a separator or in a margin does nothing; an item is picked only on
            // release, in the case below.
            if (ItemAt(*m, x, y) < 0 && (y < 0 || y >= m->height || x < 0 || x >= m->width)) {
                m->done = true;  // a click beside the menu dismisses it
            }
            return 0;
        case plat::WM_LBUTTONUP:
        case plat::WM_RBUTTONUP: {
            const int i = ItemAt(*m, x, y);
            if (i >= 0 && Pickable(m->items[i])) {
                m->picked = m->items[i].id;
                m->done = true;
            }
            return 0;
        }
        case plat::WM_KEYDOWN:
            // Enter and Escape act once per press; the arrows repeat.
            if ((static_cast<std::uint64_t>(lparam) & plat::kKeyWasDown) != 0 &&
                (wparam == plat::VK_ESCAPE || wparam == plat::VK_RETURN)) {
                return 0;
            }
            if (wparam == plat::VK_ESCAPE) {
                m->done = true;
            } else if (wparam == plat::VK_UP || wparam == plat::VK_DOWN) {
                // Step returns -1 when no item is pickable, which leaves nothing highlighted.
                m->hot = Step(*m, m->hot, wparam == plat::VK_DOWN ? 1 : -1);
                Paint(hwnd, *m);
            } else if (wparam == plat::VK_RETURN && m->hot >= 0 && Pickable(m->items[m->hot])) {
                m->picked = m->items[m->hot].id;
                m->done = true;
            }
            return 0;
        case plat::WM_CLOSE:
            m->done = true;
            return 0;
        default:
            return plat::DefWindowProc(hwnd, message, wparam, lparam);
    }
}

std::uint32_t ShowMenu(const plat::PopupMenuRequest& request) {
    // Returns 0 here, the same value a dismissed menu gives.
    if (!plat::ScreenAvailable() || request.items.empty()) return 0;
    if (!g_menuClassRegistered) {
        plat::WNDCLASS wc;
        wc.lpfnWndProc = &MenuProc;
        wc.lpszClassName = kMenuClass;
        g_menuClassRegistered = plat::RegisterClass(&wc) != 0;
    }
    Menu m;
    m.items = request.items;
    Layout(&m);
    int x = request.x, y = request.y;
    // The alignment flags move the anchor. For example, right alignment at x = 500 with a width of
    // 148 puts the left edge at 352.
    if (request.flags & plat::TPM_RIGHTALIGN) x -= m.width;
    if (request.flags & plat::TPM_CENTERALIGN) x -= m.width / 2;
    if (request.flags & plat::TPM_BOTTOMALIGN) y -= m.height;
    if (request.flags & plat::TPM_VCENTERALIGN) y -= m.height / 2;
    const plat::HWND hwnd = plat::CreateWindowEx(0, kMenuClass, u"", plat::WS_POPUP, x, y, m.width,
                                                 m.height, 0, nullptr, nullptr, nullptr);
    if (!hwnd) return 0;
    // This is set after creation, so the messages sent during creation take the default path in
    // MenuProc.
    plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, reinterpret_cast<plat::LONG_PTR>(&m));
    plat::SetWindowPos(hwnd, plat::HWND_TOPMOST, x, y, m.width, m.height, 0);
    if (plat::ShowOnScreen(hwnd, request.owner, plat::ScreenWindowKind::kPopUp)) {
        plat::ShowWindow(hwnd, plat::SW_SHOW);
        Paint(hwnd, m);
        // A quit met here is posted again for the loop outside.
        plat::RunMessageLoop([&m] { return m.done; });
    }
    // Cleared before the window is destroyed, so no message sent during destruction touches `m`
    // after this function returns.
    plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, 0);
    plat::DestroyWindow(hwnd);
    return m.picked;
}

}  // namespace

void InstallMenuHook() {
    if (g_hookInstalled) return;
    // Swaps ShowMenu in and takes back the earlier hook. If there was one, it is restored and
    // `g_hookInstalled` stays false, so a later call tries again.
    plat::PopupMenuHook previous = plat::SetPopupMenuHook(&ShowMenu);
    if (previous) {
        plat::SetPopupMenuHook(std::move(previous));  // a test's or host's hook stays
        return;
    }
    g_hookInstalled = true;
}

// The hook and the class are this module's code: they go with it.
void RemoveMenuHook() {
    if (g_hookInstalled) {
        // Takes out whatever hook is current and puts it back unless it is ShowMenu, so a hook set
        // by others after this one is kept.
        plat::PopupMenuHook current = plat::SetPopupMenuHook({});
        using Fn = std::uint32_t (*)(const plat::PopupMenuRequest&);
        const Fn* target = current.target<Fn>();
        if (!target || *target != &ShowMenu) plat::SetPopupMenuHook(std::move(current));
        g_hookInstalled = false;
    }
    // The class flag is set only when RegisterClass succeeded, so only a class this module
    // registered is unregistered.
    if (g_menuClassRegistered) {
        plat::UnregisterClass(kMenuClass, nullptr);
        g_menuClassRegistered = false;
    }
}

}  // namespace uilayout
