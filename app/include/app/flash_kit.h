// The movie-hosting kit: "flash.ocx" in the executable's directory, a shared object of ours
// that hosts a windowless movie player and hands its frames, as bitmaps, to a callback on the
// message loop. The caller loads it with LoadOCXCode (below), which takes the kit's functions
// by GetProcAddress, and calls them through the FlashKit table.
//
// Movies: the kit knows two, by name and type "SWF" (the module argument is not used):
// "FLVPlayer" plays, looping, the FLV (or any movie FFmpeg reads) named by the flash variable
// FLVPath, its frames scaled to the player's rectangle; "STOPFLV" stops it. Each frame comes
// as a 32-bit bitmap of the rectangle's size, valid during the callback.
#pragma once

#include <cstdint>

#include "plat/gdi.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/window_geometry.h"

struct FlashCodeObject;  // never defined
using HFPC = FlashCodeObject*;

// Frame callback: (host window, the frame, the context given at creation).
using PFN_FlashFrame = void (*)(std::int32_t host, plat::HBITMAP frame, void* context);

// The kit's functions, as "flash.ocx" exports them.
using PFN_FPC_LoadOCXCodeFromMemory = HFPC (*)(const void* image, std::uint32_t size);
using PFN_FPC_LoadRegisteredOCX = HFPC (*)();
using PFN_FPC_UnloadCode = std::int32_t (*)(HFPC code);
using PFN_FPC_CreateWindowlessPlayer = std::int32_t (*)(HFPC code, plat::HWND parent,
                                                        std::int32_t, std::uint32_t style,
                                                        plat::RECT rect, PFN_FlashFrame callback,
                                                        void* context, plat::HWND* player);
using PFN_FPC_PutFlashVars = std::int32_t (*)(plat::HWND host, const char16_t* vars);
using PFN_FPCPutMovieFromResource = std::int32_t (*)(plat::HWND host, plat::HMODULE module,
                                                     const char16_t* name, const char16_t* type);

inline constexpr char16_t kFlashOcxFile[] = u"flash.ocx";

// The kit's table. Every pointer is set, or none (module null).
struct FlashKit {
    plat::HMODULE module = nullptr;
    PFN_FPC_LoadOCXCodeFromMemory LoadOCXCodeFromMemory = nullptr;
    PFN_FPC_LoadRegisteredOCX LoadRegisteredOCX = nullptr;
    PFN_FPC_UnloadCode UnloadCode = nullptr;
    PFN_FPC_CreateWindowlessPlayer CreateWindowlessPlayer = nullptr;
    PFN_FPC_PutFlashVars PutFlashVars = nullptr;
    PFN_FPCPutMovieFromResource PutMovieFromResource = nullptr;
};

// Opens "flash.ocx" of the executable's directory, reads its image (the platform maps no
// files: the bytes are read into memory and given back once loaded), loads the kit module
// and asks it to load the control from the image. Logs "[MainFrameUI][CMainFrameUI::
// LoadOCXCode]Load ocx success!" or, at error level, "...Load %s fail!LastErrorCode = %d".
// Without a handle by this road the control installed on the system is asked for. The
// handle, or null; on success *kit holds the module and every function, else it is empty.
HFPC LoadOCXCode(FlashKit* kit);

// Unloads the control (its players stop) and the kit module; *kit becomes empty.
void UnloadOCXCode(FlashKit* kit, HFPC code);
