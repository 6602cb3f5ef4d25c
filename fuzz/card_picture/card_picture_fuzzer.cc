// The card picture decoder on any bytes: refused or decoded within its bounds, never a crash.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "login/card_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs over the decoder's size limit are skipped.
    if (size > static_cast<std::size_t>(kCardPictureMaxBytes)) return 0;
    RgbImage image;
    std::string error;
    if (!DecodeJpeg(data, static_cast<std::int32_t>(size), &image, &error)) return 0;
    // A decode that succeeds must give positive sides within kBmpMaxSide and three bytes per
    // pixel.
    if (image.width <= 0 || image.height <= 0 || image.width > kBmpMaxSide ||
        image.height > kBmpMaxSide ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        __builtin_trap();
    }
    // The process id keeps parallel fuzzing processes from sharing one file.
    const std::string path = "/tmp/kdrm_fuzz_card_" + std::to_string(::getpid()) + ".bmp";
    std::remove(path.c_str());
    // A bitmap that was written must read back with identical pixels; a failed write is not
    // checked further.
    if (WriteBmp24(path, image)) {
        RgbImage back;
        if (!ReadBmp(path, &back, &error) || back.rgb != image.rgb) __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
