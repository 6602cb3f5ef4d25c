// A card picture for the login tests: a JPEG made by cjpeg (libjpeg-turbo-progs).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace login_ui_test {

// A JPEG of width x height made by cjpeg from a gradient; empty when cjpeg fails.
inline std::vector<std::uint8_t> MakeJpeg(const std::string& dir, int width, int height) {
    const std::string ppm = dir + "/card.ppm", jpg = dir + "/card.jpg";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                out.put(static_cast<char>(x * 255 / width));
                out.put(static_cast<char>(y * 255 / height));
                out.put(static_cast<char>(128));
            }
        }
    }
    const std::string command = "cjpeg -quality 90 -outfile '" + jpg + "' '" + ppm + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(jpg, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

}  // namespace login_ui_test
