// The password-protection card picture: JPEG bytes from the service, decoded with
// libjpeg-turbo (loaded at the first picture) and written as a 24-bit BMP under a fresh name in the user's private runtime
// folder, for the picture control to show. The input (8 MiB) and the decoded size
// (2048 x 2048) are bounded before anything is allocated; a corrupt or truncated picture is
// refused with a log line.
#pragma once

#include <cstdint>
#include <string>

#include "framework/bmp_image.h"

inline constexpr std::int32_t kCardPictureMaxBytes = 8 << 20;

// Decodes JPEG bytes into `out`; false with a reason in *error.
bool DecodeJpeg(const std::uint8_t* data, std::int32_t size, RgbImage* out, std::string* error);

// Decodes and writes the BMP; its Windows-form path and the picture's size. False (logged,
// nothing left behind) when the bytes do not decode or the file cannot be written.
bool WriteCardPictureBmp(const std::uint8_t* data, std::int32_t size, std::u16string* bmpPath,
                         std::int32_t* width, std::int32_t* height);

// Tests: the libjpeg to load instead (null: the usual one), loaded again at the next picture.
void SetCardPictureLibraryForTest(const char* name);
