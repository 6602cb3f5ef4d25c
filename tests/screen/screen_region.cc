// kdrm-test-screen-region: whether a region of a window on the display ($DISPLAY) shows what
// a picture of the same window shows there, and not what a second picture (the same window
// drawn without the fonts that have its characters: boxes) shows.
//
// Usage: kdrm-test-screen-region <X window id> <x> <y> <width> <height> <glyphs.png>
//                                <boxes.png> <screenshot.png>
// The window's pixels are saved to <screenshot.png>. Exit code 0 when the region equals the
// glyphs picture's and differs from the boxes picture's, 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "x_display.h"

namespace {

// The region of an image `width` wide, or empty when it does not fit in a `height` high one.
std::vector<std::uint32_t> Region(const std::vector<std::uint32_t>& pixels, int width,
                                  int height, int x, int y, int w, int h) {
    std::vector<std::uint32_t> out;
    if (pixels.empty() || x < 0 || y < 0 || x + w > width || y + h > height) return out;
    for (int row = y; row < y + h; ++row) {
        for (int col = x; col < x + w; ++col) {
            out.push_back(pixels[static_cast<std::size_t>(row) * width + col]);
        }
    }
    return out;
}

std::size_t Differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr,
                     "usage: %s <window id> <x> <y> <width> <height> <glyphs.png> <boxes.png> "
                     "<screenshot.png> (with DISPLAY set)\n",
                     argv[0]);
        return 2;
    }
    const auto xid = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    screen_test::XClient display(std::getenv("DISPLAY"));
    if (!display.ok()) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const screen_test::XGeometry g = display.Geometry(xid);
    const std::vector<std::uint32_t> screen = display.Screenshot(xid, g.width, g.height);
    if (!screen.empty()) screen_test::WritePng(argv[8], screen, g.width, g.height);
    int gw = 0, gh = 0, bw = 0, bh = 0;
    const auto glyphs = screen_test::ReadPng(argv[6], &gw, &gh);
    const auto boxes = screen_test::ReadPng(argv[7], &bw, &bh);
    const auto on_screen = Region(screen, g.width, g.height, x, y, w, h);
    const auto with_glyphs = Region(glyphs, gw, gh, x, y, w, h);
    const auto with_boxes = Region(boxes, bw, bh, x, y, w, h);
    if (on_screen.empty() || with_glyphs.empty() || with_boxes.empty()) {
        std::fprintf(stderr, "the region is outside a picture (screen %dx%d, glyphs %dx%d, boxes %dx%d)\n",
                     g.width, g.height, gw, gh, bw, bh);
        return 1;
    }
    const std::size_t from_glyphs = Differing(on_screen, with_glyphs);
    const std::size_t from_boxes = Differing(on_screen, with_boxes);
    std::printf("region %dx%d+%d+%d: %zu pixels differ from the glyphs picture, %zu from the "
                "boxes picture\n",
                w, h, x, y, from_glyphs, from_boxes);
    return from_glyphs == 0 && from_boxes > 0 ? 0 : 1;
}
