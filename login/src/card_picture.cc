// JPEG card pictures into BMP files.

#include "login/card_picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <jpeglib.h>

#include "framework/log_client.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/path.h"
#include "plat/guid.h"
#include "plat/module.h"
#include "plat/runtime_dir.h"

namespace {

// libjpeg is loaded at the first card picture, not with the library: most starts show none.
// The name is the one the headers were built against.
#if JPEG_LIB_VERSION == 62
constexpr char kJpegLibrary[] = "libjpeg.so.62";
#elif JPEG_LIB_VERSION == 70
constexpr char kJpegLibrary[] = "libjpeg.so.7";
#elif JPEG_LIB_VERSION == 80
constexpr char kJpegLibrary[] = "libjpeg.so.8";
#else
// Any libjpeg version other than 62, 70 or 80 that the headers report is taken to be libjpeg.so.9.
constexpr char kJpegLibrary[] = "libjpeg.so.9";
#endif

// The one list of the eight libjpeg functions the decoder calls; it both declares the slots of
// Jpeg and drives their resolution in LoadJpeg, so a function added here must also be declared by
// jpeglib.h.
#define KDRM_JPEG_FUNCTIONS(X)                                                            \
    X(jpeg_std_error)                                                                     \
    X(jpeg_CreateDecompress)                                                              \
    X(jpeg_destroy_decompress)                                                            \
    X(jpeg_mem_src)                                                                       \
    X(jpeg_read_header)                                                                   \
    X(jpeg_start_decompress)                                                              \
    X(jpeg_read_scanlines)                                                                \
    X(jpeg_finish_decompress)

struct Jpeg {
// Each slot takes its exact type from the header's declaration, so the resolved pointer is called
// with the signature the code was compiled against.
#define KDRM_JPEG_SLOT(name) decltype(&::name) name = nullptr;
    KDRM_JPEG_FUNCTIONS(KDRM_JPEG_SLOT)
#undef KDRM_JPEG_SLOT
};

// Guards the state below; a test may name another library and have it loaded again.
std::mutex g_jpegMutex;
std::string g_jpegLibrary = kJpegLibrary;
// Set at the first load attempt; a failed load is not tried again until
// SetCardPictureLibraryForTest clears it.
bool g_jpegTried = false;
bool g_jpegLoaded = false;
Jpeg g_jpeg;
// The first failure's reason, handed to every later caller while the library stays unloaded.
std::string g_jpegWhy;

// Fills *jpeg from the library named by g_jpegLibrary; on any failure it writes the reason to *why
// and returns false.
bool LoadJpeg(Jpeg* jpeg, std::string* why) {
    // Kept for the process's life: decoders may run again at any time.
    plat::HMODULE library = plat::LoadSystemLibrary(g_jpegLibrary.c_str());
    if (library == nullptr) {
        *why = "cannot load " + g_jpegLibrary + " (" + plat::LastModuleLoadMessage() + ")";
        return false;
    }
// A missing function unloads the library and returns at once; slots already filled stay in *jpeg,
// which the caller then drops.
#define KDRM_JPEG_RESOLVE(name)                                                           \
    jpeg->name = reinterpret_cast<decltype(&::name)>(plat::GetProcAddress(library, #name)); \
    if (jpeg->name == nullptr) {                                                          \
        *why = g_jpegLibrary + " has no " #name;                                          \
        plat::FreeLibrary(library);                                                       \
        return false;                                                                     \
    }
    KDRM_JPEG_FUNCTIONS(KDRM_JPEG_RESOLVE)
#undef KDRM_JPEG_RESOLVE
    return true;
}

// The decoder's functions, or null (with a debug line at the first try) when libjpeg cannot
// be loaded.
const Jpeg* LoadedJpeg(std::string* why) {
    // The whole load runs under the lock, so callers arriving together cause a single load.
    std::lock_guard<std::mutex> lock(g_jpegMutex);
    if (!g_jpegTried) {
        g_jpegTried = true;
        // Resolved into a local copy so that a partly resolved set never reaches g_jpeg.
        Jpeg jpeg;
        g_jpegLoaded = LoadJpeg(&jpeg, &g_jpegWhy);
        if (g_jpegLoaded) {
            g_jpeg = jpeg;
        } else {
            plat::OutputDebugString(("card picture: " + g_jpegWhy + "\n").c_str());
        }
    }
    // *why is written only on failure; a successful call leaves it untouched.
    if (!g_jpegLoaded) *why = g_jpegWhy;
    return g_jpegLoaded ? &g_jpeg : nullptr;
}

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back
// to the decoder with the message kept.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info) {
    // info->err points at the manager, the first member of JpegError, so the cast reaches the jump
    // buffer and the message beside it.
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// libjpeg's messages are not printed; warnings are still counted in num_warnings and checked after
// decoding.
void OnJpegMessage(j_common_ptr) {}

// Only plain C objects live between setjmp and the jumps back to it.
bool DecodeInto(const Jpeg& jpeg, const std::uint8_t* data, std::int32_t size, RgbImage* out,
                char* why, std::size_t whyCount) {
    jpeg_decompress_struct info;
    JpegError error;
    std::memset(&info, 0, sizeof(info));
    info.err = jpeg.jpeg_std_error(&error.manager);
    error.manager.error_exit = &OnJpegError;
    error.manager.output_message = &OnJpegMessage;
    error.message[0] = '\0';
    // A nonzero return means OnJpegError jumped back with error.message already formatted; the
    // decompress object is released before failing.
    if (setjmp(error.jump) != 0) {
        std::snprintf(why, whyCount, "%s", error.message);
        jpeg.jpeg_destroy_decompress(&info);
        return false;
    }
    // The version and struct size let libjpeg reject a library that does not match the headers,
    // and a mismatch lands in the setjmp branch above.
    jpeg.jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof(info));
    // DecodeJpeg has already checked that size is positive, so the cast keeps its value.
    jpeg.jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg.jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(why, whyCount, "no JPEG header");
        jpeg.jpeg_destroy_decompress(&info);
        return false;
    }
    // Sizes are checked before any buffer is allocated: a 0x100 picture, or one with a side above
    // kBmpMaxSide, is refused.
    if (info.image_width == 0 || info.image_height == 0 ||
        info.image_width > static_cast<JDIMENSION>(kBmpMaxSide) ||
        info.image_height > static_cast<JDIMENSION>(kBmpMaxSide)) {
        std::snprintf(why, whyCount, "picture of %ux%u is out of bounds", info.image_width,
                      info.image_height);
        jpeg.jpeg_destroy_decompress(&info);
        return false;
    }
    // RGB output is forced, so every row holds 3 bytes per pixel even for a greyscale JPEG.
    info.out_color_space = JCS_RGB;
    jpeg.jpeg_start_decompress(&info);
    out->width = static_cast<std::int32_t>(info.output_width);
    out->height = static_cast<std::int32_t>(info.output_height);
    // The product is taken in size_t, so a 200x100 picture gives 200*100*3 = 60000 bytes without
    // int overflow.
    out->rgb.assign(static_cast<std::size_t>(out->width) * out->height * 3, 0);
    while (info.output_scanline < info.output_height) {
        // The row for scanline s starts at s*width*3; one row is read per call until output_height
        // is reached.
        JSAMPROW row = out->rgb.data() + static_cast<std::size_t>(info.output_scanline) * out->width * 3;
        jpeg.jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg.jpeg_finish_decompress(&info);
    // A truncated or damaged stream is only a warning to libjpeg (the rest is filled in
    // grey): such a card cannot be read, so it is no picture.
    const long warnings = error.manager.num_warnings;
    jpeg.jpeg_destroy_decompress(&info);
    if (warnings > 0) {
        std::snprintf(why, whyCount, "the picture is truncated or damaged");
        return false;
    }
    return true;
}

}  // namespace

bool DecodeJpeg(const std::uint8_t* data, std::int32_t size, RgbImage* out, std::string* error) {
    // Bad input is refused before libjpeg is loaded, so a rejected call never loads the library.
    if (data == nullptr || size <= 0 || size > kCardPictureMaxBytes) {
        if (error != nullptr) *error = "no picture, or one above 8 MiB";
        return false;
    }
    std::string unloaded;
    const Jpeg* jpeg = LoadedJpeg(&unloaded);
    if (jpeg == nullptr) {
        if (error != nullptr) *error = unloaded;
        return false;
    }
    // Room for libjpeg's longest message, plus enough for the decoder's own bounds message with
    // its two sizes.
    char why[JMSG_LENGTH_MAX + 64] = {};
    // Decoded into a local image so that *out is untouched when decoding fails.
    RgbImage image;
    if (!DecodeInto(*jpeg, data, size, &image, why, sizeof(why))) {
        if (error != nullptr) *error = why;
        return false;
    }
    *out = std::move(image);
    return true;
}

bool WriteCardPictureBmp(const std::uint8_t* data, std::int32_t size, std::u16string* bmpPath,
                         std::int32_t* width, std::int32_t* height) {
    RgbImage image;
    std::string error;
    if (!DecodeJpeg(data, size, &image, &error)) {
        // The UTF-8 reason is converted with substitution, falling back to "?" when the conversion
        // gives nothing.
        const std::u16string why = plat::Utf8ToUtf16(error, plat::ConvertMode::kSubstitute).value_or(u"?");
        LogError(u"[CMibaoDlg::ShowCardPicture]the card picture does not decode: %s", why.c_str());
        return false;
    }
    const std::string folder = plat::PrivateRuntimeDirectory();
    if (folder.empty()) {
        LogError(u"[CMibaoDlg::ShowCardPicture]no private folder for the card picture");
        return false;
    }
    // A fresh unguessable name; the file is created exclusively, owner-only.
    plat::GUID guid{};
    // Only the first 8 bytes of the GUID go into the name, as 16 hex digits.
    std::uint8_t random[16] = {};
    if (plat::CoCreateGuid(&guid) == 0) std::memcpy(random, &guid, sizeof(random));
    char name[64] = {};
    std::snprintf(name, sizeof(name), "card-%02x%02x%02x%02x%02x%02x%02x%02x.bmp", random[0],
                  random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
    // The file is written at the host path, while the caller receives the Windows form of that
    // same path.
    const std::string host = folder + "/" + name;
    std::u16string windows;
    // The path is converted before writing, so a path that cannot be converted leaves no file
    // behind; on either failure no output is set.
    if (!plat::HostPathToWindows(host, &windows) || !WriteBmp24(host, image)) {
        LogError(u"[CMibaoDlg::ShowCardPicture]the card picture cannot be written");
        return false;
    }
    *bmpPath = windows;
    *width = image.width;
    *height = image.height;
    return true;
}

// Clears both flags so that the next LoadedJpeg loads the named library (null restores the
// default); a library loaded earlier stays loaded.
void SetCardPictureLibraryForTest(const char* name) {
    std::lock_guard<std::mutex> lock(g_jpegMutex);
    g_jpegLibrary = name != nullptr ? name : kJpegLibrary;
    g_jpegTried = false;
    g_jpegLoaded = false;
}
