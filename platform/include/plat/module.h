// Modules (shared objects), shaped after LoadLibrary and its companions.
//
// A module is an ELF shared object under whatever file name the configuration gives it:
// "VabFact.dll" is such an object. Modules are loaded with dlopen(RTLD_NOW | RTLD_LOCAL),
// so each keeps its own symbols, as each DLL does.
//
// A module handle (HMODULE) is the address at which the module is mapped, as on Windows:
// the same module always has the same handle while it stays loaded, whether it was loaded
// through LoadLibrary, by the host's dynamic linker, or found by an address inside it; two
// handles are the same module exactly when they compare equal. The executable is a module
// too (GetModuleHandle(nullptr)).
//
// Every function is safe to call from several threads, and from a module's static
// initialisers while that module is being loaded (none of them holds a lock across dlopen
// or dlclose).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

struct ModuleImage;  // never defined: a module handle only names a mapping
using HMODULE = ModuleImage*;
using HINSTANCE = HMODULE;

// The address of an exported function, to be cast to its real type. The type void(*)() may
// be cast to any other function pointer type without a warning.
using FARPROC = void (*)();

// Loads the module `file` and counts one more reference on it.
// `file` is a Windows-form path; a relative one is taken relative to the executable's
// directory. A bare file name without an extension gets ".dll" appended, and a bare file
// name of a module already in the process (compared without regard to case) gives that
// module without looking at the disk.
// Success: the module's handle; each successful call needs one FreeLibrary.
// Failure: null with ERROR_MOD_NOT_FOUND (no such file, or a library it needs is missing),
// ERROR_BAD_EXE_FORMAT (not an ELF shared object for this machine) or ERROR_INVALID_NAME.
// The dynamic linker's message for the last failure on this thread is LastModuleLoadMessage.
HMODULE LoadLibrary(const char16_t* file);

// Loads a library of the system by its soname ("libjpeg.so.62"), found by the dynamic
// linker's own search (its cache, the default folders, LD_LIBRARY_PATH), as LoadLibraryEx
// with LOAD_LIBRARY_SEARCH_SYSTEM32 finds one in the system folder. Never looks beside the
// executable and never appends ".dll".
// Success: the library's handle; each successful call needs one FreeLibrary.
// Failure: null with ERROR_INVALID_NAME (null, empty, or a name with a '/') or
// ERROR_MOD_NOT_FOUND (not found, not loadable, or a library it needs is missing);
// LastModuleLoadMessage tells why.
HMODULE LoadSystemLibrary(const char* soname);

// Loads a module from `size` bytes of an ELF shared object held in memory (a module carried
// inside another). The bytes are copied: the caller may drop them once the call returns.
// `name` (a bare file name) is the module's name: GetModuleFileName gives it as is, and
// GetModuleHandle and LoadLibrary of that bare name find the module while it is loaded.
// Success: the module's handle, a new module at each call; each needs one FreeLibrary. Any
// number of modules loaded this way may be held at once (each is known to the dynamic
// linker by a descriptor path of its own; a load finds a free one, or fails with
// ERROR_MOD_NOT_FOUND only when the process has no descriptor left).
// Failure: null with ERROR_INVALID_PARAMETER (null bytes or name, size 0, a name with a
// directory), ERROR_BAD_EXE_FORMAT (the bytes are not an ELF shared object for this
// machine, or its program headers do not fit in `size` or do not describe segments the
// dynamic linker can map and read: a cut or damaged object, refused before the dynamic
// linker maps it, with a line on the debug output), ERROR_MOD_NOT_FOUND
// (a library it needs is missing, or the dynamic linker refuses it) or
// ERROR_NOT_ENOUGH_MEMORY (no room to hold the copy); LastModuleLoadMessage tells why.
HMODULE LoadLibraryFromMemory(const void* bytes, size_t size, const char16_t* name);

// The dynamic linker's message for this thread's last failed load (LoadLibrary,
// LoadSystemLibrary, LoadLibraryFromMemory), or empty.
std::string LastModuleLoadMessage();

// Drops one reference taken by one of the loads above; the module is unloaded when the last one is
// dropped (its static destructors run then). A module that is loaded but holds no
// LoadLibrary reference (the executable, a library the host linked against) stays, and
// the call succeeds, as Windows does for such modules. False with ERROR_MOD_NOT_FOUND when
// `module` is not a loaded module.
bool FreeLibrary(HMODULE module);

// Keeps `module` loaded until the process ends, whatever FreeLibrary calls come (as
// GetModuleHandleEx with GET_MODULE_HANDLE_EX_FLAG_PIN): for code that may still run in it
// on a thread nobody waits for. References are counted as before; the last FreeLibrary
// runs nothing and the module's static destructors run at exit. The executable is always
// pinned. False with ERROR_MOD_NOT_FOUND when `module` is not loaded.
bool PinModule(HMODULE module);

// The address of the function or variable `name` that `module` itself defines and exports
// (names of the libraries it depends on are not found through it). Null with
// ERROR_PROC_NOT_FOUND when it does not, ERROR_MOD_NOT_FOUND when `module` is not loaded.
FARPROC GetProcAddress(HMODULE module, const char* name);

// The handle of a module already in the process, without counting a reference.
// Null `name`: the executable. A bare file name ("VabFact.dll"; ".dll" appended when it has
// no extension) matches the file name of any loaded module without regard to case; a name
// with a directory matches the module's full Windows-form path, also without regard to case.
// Null with ERROR_MOD_NOT_FOUND when no module matches; when several do, the first in the
// dynamic linker's load order.
HMODULE GetModuleHandle(const char16_t* name);

// The module that holds `address` (code or data): "the module that holds this code" when
// given the address of one of its own functions or variables. Null with ERROR_MOD_NOT_FOUND
// when no loaded module holds it.
HMODULE GetModuleFromAddress(const void* address);

// Windows-form full path of `module` (null: the executable, whose path is the one of
// GetExecutablePath in path.h, so a directory set there shows here). Copies it into `buffer`
// of `size` characters and returns its length without the terminator. When it does not fit,
// the first size - 1 characters are copied and terminated, the result is `size` and the last
// error ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for a handle that is not a
// loaded module, or with ERROR_INVALID_PARAMETER for a null buffer or size 0.
uint32_t GetModuleFileName(HMODULE module, char16_t* buffer, uint32_t size);

// The same path as a string; empty with ERROR_MOD_NOT_FOUND when `module` is not loaded.
std::u16string GetModuleFileName(HMODULE module);

}  // namespace plat
