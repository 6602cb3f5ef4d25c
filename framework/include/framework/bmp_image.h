// A small image layer: 24-bit uncompressed BMP files, written and read with their sizes
// bounded. Pixels are rows of R, G, B bytes, top row first. No dependency beyond libc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Pictures larger than this on either side are refused.
inline constexpr std::int32_t kBmpMaxSide = 2048;

struct RgbImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
};

// Writes `image` to the host path as a 24-bit BMP (owner-only file, created anew: an
// existing file is an error). False, with nothing left behind, on bad sizes or a failed write.
bool WriteBmp24(const std::string& hostPath, const RgbImage& image);

// Reads a 24-bit or 32-bit uncompressed BMP, bottom-up or top-down. False with a reason in
// *error for anything else, a side above kBmpMaxSide or a file shorter than its header says.
bool ReadBmp(const std::string& hostPath, RgbImage* out, std::string* error);
