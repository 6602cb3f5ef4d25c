// Text for every picture the engine draws (windows, pop-up menus, the tray badge), laid out
// by Pango: each character finds a font that has it, long texts wrap or end in an ellipsis,
// and every width comes from the same layout that is drawn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

typedef struct _cairo cairo_t;

namespace uilayout {

struct TextStyle {
    std::uint32_t color = 0xFF202020u;
    bool center = false;  // centred both ways, else from the top left (4 px in)
    bool fit = true;      // wrap while lines fit the box, the last one ending in "..."
    bool bold = false;
    double size = 12;     // pixels
};

// Draws the text inside the box, clipped to it. An empty text draws nothing.
void DrawText(cairo_t* cr, double x, double y, double w, double h, std::u16string_view text,
              const TextStyle& style);

// The width in pixels of the text on one line.
double TextWidth(std::u16string_view text, double size = 12, bool bold = false);

// Rich text runs drawn in the box, wrapped at its width; each link's place on the surface
// is added to `areas` (one area per line the link covers) with the link's index.
void DrawRuns(cairo_t* cr, double x, double y, double w, double h,
              const std::vector<TextRun>& runs, std::vector<Node::HitArea>* areas);

// How many characters of the text no font of the machine has (drawn as boxes).
int MissingGlyphs(std::u16string_view text);

}  // namespace uilayout
