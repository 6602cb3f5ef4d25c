// Text laid out and drawn by Pango on the engine's cairo surfaces. Pango picks, for each
// character, a font of the machine that has it (Chinese texts find a CJK font whatever the
// default face is), wraps at word or character boundaries and ends a text that does not fit
// with an ellipsis.
#include "text_draw.h"

#include <dlfcn.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

namespace uilayout {

namespace {

// Pango registers its types with GObject, which stays loaded for the process: unloading Pango
// with this module and loading it again would register them twice. Pango stays once used.
void PinPango() {
    // The lambda runs once per process, the first time text is laid out; dladdr finds the shared
    // object holding each Pango entry point, and dlopen takes a further reference to that
    // already-loaded object, which is never closed.
    static const bool pinned = [] {
        for (void* symbol : {reinterpret_cast<void*>(&pango_cairo_create_layout),
                             reinterpret_cast<void*>(&pango_layout_new)}) {
            Dl_info info{};
            if (dladdr(symbol, &info) && info.dli_fname) {
                // RTLD_NOLOAD loads nothing new, it only returns the object already mapped;
                // RTLD_NODELETE keeps that object mapped after every dlclose.
                dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
        }
        return true;
    }();
    (void)pinned;
}

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// Each layout is bound to the context it was made on, so a width measured on one context matches
// drawing only when the two contexts are alike.
LayoutPtr MakeLayout(cairo_t* cr, const std::string& utf8, double size, bool bold) {
    PinPango();
    LayoutPtr layout(pango_cairo_create_layout(cr));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family_static(font, "Sans");
    // The size is in pixels, not points: 12 becomes 12 * PANGO_SCALE = 12288 Pango units.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font);
    // The layout keeps its own copy of the description, so it is freed straight away.
    pango_font_description_free(font);
    pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
    return layout;
}

// Measuring happens on a surface of the same kind as the one drawn on, so widths agree.
template <class F>
auto WithProbe(F f) {
    // Only the context of this 1x1 surface is used, for its font metrics; nothing is drawn on it.
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(probe);
    auto result = f(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(probe);
    return result;
}

void SetColor(cairo_t* cr, std::uint32_t argb) {
    // Only the low three bytes are used, and alpha is ignored: 0xFF202020 gives 32/255, about
    // 0.125, for each channel.
    cairo_set_source_rgb(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                         (argb & 0xFF) / 255.0);
}

// Lines that fit in the box wrap; the last one shown ends in "..." when text is left over.
void Fit(PangoLayout* layout, double w, double h) {
    // Width and height are kept at 1 px or more, so a box 0.5 px wide still gets 1024 units rather
    // than an unbounded layout.
    pango_layout_set_width(layout, static_cast<int>(std::max(w, 1.0) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // A positive height limits how many lines are shown; the last line that fits gets the
    // ellipsis.
    pango_layout_set_height(layout, static_cast<int>(std::max(h, 1.0) * PANGO_SCALE));
}

}  // namespace

void DrawText(cairo_t* cr, double x, double y, double w, double h, std::u16string_view text,
              const TextStyle& style) {
    if (text.empty() || w <= 0 || h <= 0) return;
    // Saving and restoring keeps the clip and the colour set here from reaching the caller's
    // drawing.
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    SetColor(cr, style.color);
    LayoutPtr layout = MakeLayout(cr, Narrow(text), style.size, style.bold);
    // Text that is not centred is inset 4 px on each side: a box 100 px wide leaves 92 px for the
    // text.
    const double inner = style.center ? w : w - 8;
    if (style.fit) {
        Fit(layout.get(), inner, h);
        if (style.center) pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    }
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(layout.get(), &lw, &lh);
    double tx = x + 4;
    // With fit on, Pango centres each line inside width w, so drawing starts at x; without it the
    // single line is centred by hand: w = 100 and lw = 40 give x + 30.
    if (style.center) tx = style.fit ? x : x + (w - lw) / 2;
    // Text that is not centred starts 3 px below the top, or less when it barely fits: h = 16 and
    // lh = 14 give 1 px; taller text starts above the box and is clipped.
    const double ty = style.center ? y + (h - lh) / 2 : y + std::min(3.0, (h - lh) / 2);
    cairo_move_to(cr, tx, ty);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

double TextWidth(std::u16string_view text, double size, bool bold) {
    // No width is set, so the text does not wrap and the result is the layout's logical width in
    // whole pixels.
    if (text.empty()) return 0;
    const std::string utf8 = Narrow(text);
    return WithProbe([&](cairo_t* cr) {
        LayoutPtr layout = MakeLayout(cr, utf8, size, bold);
        int lw = 0, lh = 0;
        pango_layout_get_pixel_size(layout.get(), &lw, &lh);
        return static_cast<double>(lw);
    });
}

int MissingGlyphs(std::u16string_view text) {
    const std::string utf8 = Narrow(text);
    return WithProbe([&](cairo_t* cr) {
        // The glyph count does not depend on the size or weight chosen here; only font coverage
        // matters.
        LayoutPtr layout = MakeLayout(cr, utf8, 12, false);
        return pango_layout_get_unknown_glyphs_count(layout.get());
    });
}

void DrawRuns(cairo_t* cr, double x, double y, double w, double h,
              const std::vector<TextRun>& runs, std::vector<Node::HitArea>* areas) {
    if (w <= 0 || h <= 0) return;
    struct Span {
        int start, end;
        std::int32_t link;
    };
    // Link spans and attributes index bytes of the joined UTF-8 string, not UTF-16 units.
    std::vector<Span> links;
    std::string utf8;
    PangoAttrList* attrs = pango_attr_list_new();
    for (const TextRun& r : runs) {
        if (r.line_break) {
            utf8 += '\n';
            continue;
        }
        const int start = static_cast<int>(utf8.size());
        utf8 += Narrow(r.text);
        const int end = static_cast<int>(utf8.size());
        // A run whose text is empty gets no colour, no underline and no link span.
        if (end == start) continue;
        auto channel = [&](int shift) {
            // Each 8-bit channel is widened to 16 bits: 0xFF * 257 = 65535, 0x80 * 257 = 32896.
            return static_cast<guint16>(((r.color >> shift) & 0xFF) * 257);
        };
        PangoAttribute* color = pango_attr_foreground_new(channel(16), channel(8), channel(0));
        color->start_index = start;
        color->end_index = end;
        pango_attr_list_insert(attrs, color);
        if (!r.href.empty()) {
            PangoAttribute* line = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
            line->start_index = start;
            line->end_index = end;
            pango_attr_list_insert(attrs, line);
            links.push_back(Span{start, end, r.link});
        }
    }
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    LayoutPtr layout = MakeLayout(cr, utf8, 12, false);
    pango_layout_set_attributes(layout.get(), attrs);
    // The layout holds its own reference to the list, so this drops only the reference taken here.
    pango_attr_list_unref(attrs);
    // The same 4 px inset and 3 px top offset as DrawText, so the hit areas line up with the drawn
    // text.
    Fit(layout.get(), w - 8, h - 3);
    const double ox = x + 4, oy = y + 3;
    cairo_move_to(cr, ox, oy);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
    if (!areas || links.empty()) return;
    // Each link's stretch on each line it covers, as the layout placed it.
    PangoLayoutIter* it = pango_layout_get_iter(layout.get());
    // A do-while loop is enough because a layout always has at least one line.
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        PangoRectangle extent{};
        pango_layout_iter_get_line_extents(it, nullptr, &extent);
        for (const Span& s : links) {
            // The span is clipped to this line's bytes: a link over bytes 10 to 30 on a line
            // holding bytes 0 to 20 keeps 10 to 20.
            const int from = std::max(s.start, line->start_index);
            const int to = std::min(s.end, line->start_index + line->length);
            if (from >= to) continue;
            int* ranges = nullptr;
            int count = 0;
            // The result is a list of start and end pairs in Pango units, relative to the layout;
            // mixed-direction text can give more than one pair.
            pango_layout_line_get_x_ranges(line, from, to, &ranges, &count);
            for (int i = 0; i < count; ++i) {
                const double left = ox + ranges[2 * i] / double(PANGO_SCALE);
                const double right = ox + ranges[2 * i + 1] / double(PANGO_SCALE);
                const double top = oy + extent.y / double(PANGO_SCALE);
                const double bottom = top + extent.height / double(PANGO_SCALE);
                // Empty ranges and lines that start below the box are skipped; a line that crosses
                // the bottom edge is cut at y + h.
                if (right <= left || top >= y + h) continue;
                areas->push_back(Node::HitArea{
                    plat::RECT{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                               static_cast<std::int32_t>(right + 1),
                               static_cast<std::int32_t>(std::min(bottom, y + h))},
                    s.link});
            }
            // Pango allocates the range array on each call, so it is freed for every span,
            // including spans that produced no area.
            g_free(ranges);
        }
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
}

}  // namespace uilayout
