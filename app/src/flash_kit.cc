// The caller's side of the movie-hosting kit: loading "flash.ocx" and taking its functions.

#include "app/flash_kit.h"

#include <vector>

#include "framework/log_client.h"
#include "framework/module_path.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/handle.h"

namespace {

constexpr int kPathCount = 520;
// A kit image larger than this is no kit of ours.
constexpr std::int64_t kMaxOcxSize = 256LL * 1024 * 1024;

// Looks up name in the module and casts it to the pointer type F. Returns true when the export
// exists.
template <class F>
bool Take(plat::HMODULE module, const char* name, F* out) {
    *out = reinterpret_cast<F>(plat::GetProcAddress(module, name));
    return *out != nullptr;
}

// The module and every function, or false with the module freed and *kit empty.
bool BindKit(const char16_t* path, FlashKit* kit) {
    *kit = FlashKit{};
    // Loads the kit from the same path whose bytes the caller has read.
    plat::HMODULE module = plat::LoadLibrary(path);
    if (module == nullptr) return false;
    FlashKit k;
    k.module = module;
    // && stops at the first missing export. *kit is written only after all six are found.
    const bool all = Take(module, "FPC_LoadOCXCodeFromMemory", &k.LoadOCXCodeFromMemory) &&
                     Take(module, "FPC_LoadRegisteredOCX", &k.LoadRegisteredOCX) &&
                     Take(module, "FPC_UnloadCode", &k.UnloadCode) &&
                     Take(module, "FPC_CreateWindowlessPlayer", &k.CreateWindowlessPlayer) &&
                     Take(module, "FPC_PutFlashVars", &k.PutFlashVars) &&
                     Take(module, "FPCPutMovieFromResource", &k.PutMovieFromResource);
    if (!all) {
        // Keeps the failed lookup's error across FreeLibrary, so the caller logs that error.
        plat::PreserveLastError keep;
        plat::FreeLibrary(module);
        return false;
    }
    *kit = k;
    return true;
}

}  // namespace

// Reads the whole ocx, loads it as a library for its exports, then hands the bytes to its
// in-memory loader. If that yields no code, the registered control is tried. On total failure the
// library is freed and *kit is left empty.
HFPC LoadOCXCode(FlashKit* kit) {
    if (kit == nullptr) return nullptr;
    *kit = FlashKit{};
    char16_t path[kPathCount] = {};
    ScalePath2AbsolutePath(kFlashOcxFile, path, kPathCount);
    HFPC code = nullptr;
    bool bound = false;
    plat::HANDLE file = plat::CreateFile(path, plat::GENERIC_READ, plat::OPEN_EXISTING,
                                         plat::FILE_ATTRIBUTE_NORMAL);
    std::int64_t size = 0;
    // Sizes from 1 byte up to kMaxOcxSize are read. An empty file or a failed size query skips
    // loading.
    if (file != plat::INVALID_HANDLE_VALUE && plat::GetFileSizeEx(file, &size) && size > 0 &&
        size <= kMaxOcxSize) {
        // The platform maps no files: the image is read whole instead, read-only in use.
        std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
        std::uint32_t read = 0;
        if (plat::ReadFile(file, image.data(), static_cast<std::uint32_t>(size), &read) &&
            read == static_cast<std::uint32_t>(size)) {
            bound = BindKit(path, kit);
            if (bound) code = kit->LoadOCXCodeFromMemory(image.data(), read);
        }
    } else if (file != plat::INVALID_HANDLE_VALUE && size > kMaxOcxSize) {
        // An oversized file gets ERROR_BAD_FORMAT, so the failure log shows why.
        plat::SetLastError(plat::ERROR_BAD_FORMAT);
    }
    if (code != nullptr) {
        LogInfo(u"[MainFrameUI][CMainFrameUI::LoadOCXCode]Load ocx success!");
    } else {
        LogError(u"[MainFrameUI][CMainFrameUI::LoadOCXCode]Load %s fail!LastErrorCode = %d",
                 static_cast<const char16_t*>(path), static_cast<int>(plat::GetLastError()));
    }
    if (file != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(file);
    // The fallback runs only when the library bound. A file that could not be opened or read never
    // reaches it.
    if (code == nullptr && bound) code = kit->LoadRegisteredOCX();
    if (code == nullptr && kit->module != nullptr) {
        plat::FreeLibrary(kit->module);
        *kit = FlashKit{};
    }
    return code;
}

void UnloadOCXCode(FlashKit* kit, HFPC code) {
    if (kit == nullptr) return;
    if (kit->UnloadCode != nullptr && code != nullptr) kit->UnloadCode(code);
    // Frees the library after the code is unloaded, then empties *kit, so a second call does
    // nothing.
    if (kit->module != nullptr) plat::FreeLibrary(kit->module);
    *kit = FlashKit{};
}
