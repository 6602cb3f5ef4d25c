// Factory loading: finds and loads the factory module through the framework ini
// ("Vabel.ini"), creates its component 361 once per module, and keeps it for the module's
// life. The component smart pointer (vabel_ptr.h) is the only user in the system.
//
// The framework ini, read with the profile functions (relative names resolve against the
// host executable's directory):
//   [Redirect] Path         another ini to use instead; blank means this file. A relative
//                           value names a file in this ini's folder, used as it is; an
//                           absolute one is redirected again, at most kMaxRedirects times.
//   [361] DLL               the factory module: absolute, or relative (below).
//   [361] NotUseDefaultDllPath  first character "1": a relative DLL is taken in the ini's
//                           folder.
//   [DefaultValue] DllPath  otherwise the folder of a relative DLL; a relative result is
//                           again taken in the ini's folder.
// A path is absolute when it holds ":" or starts with "\" (IsRelativePath). Every path is
// at most kFactoryPathCapacity - 1 characters; a piece that does not fit gives no path at
// all, never a shorter one.
//
// Failures print one line each on the debugger output (DebugTrace) and leave the factory
// pointer null, so the next smart pointer tries again; no error code leaves this file.
//
// The path functions touch only the caller's buffers and are safe from several threads.
// The factory pointer is atomic; two threads that find no factory at the same time may
// both load it (one of the two pointers is kept).
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_factory.h"
#include "framework/registry.h"
#include "plat/debug.h"
#include "plat/format.h"
#include "plat/module.h"

// Capacity of every path buffer of factory loading.
inline constexpr int kFactoryPathCapacity = 260;
// Absolute redirects followed before a chain is taken for a loop.
inline constexpr int kMaxRedirects = 8;
// The framework ini in the executable's directory, used when no registry path is given.
inline constexpr char16_t kDefaultRegistryIni[] = u"Vabel.ini";
// The factory module's file name, as loader variant B looks for it among loaded modules.
inline constexpr char16_t kFactoryModuleFile[] = u"VabFact.dll";

// How the factory module is found; fixed per smart-pointer type.
enum class FactoryLoader : std::int32_t {
    // Variant A: the module handed over by SetFactoryHandle, else the framework ini.
    kHandedOverFirst = 0,
    // Variant B: an already loaded "VabFact.dll", else the framework ini;
    // SetFactoryHandle's module is not consulted.
    kLoadedFirst = 1,
};

// Formats into kDebugLineCapacity characters (at most one less written, a longer text cut)
// and sends the text to the debugger output. The format is checked against the arguments
// when the program is compiled.
template <class... Args>
void DebugTrace(plat::FormatString<Args...> format, const Args&... args) {
    char16_t line[kDebugLineCapacity] = {};
    plat::Format(line, kDebugLineCapacity, format, args...);
    if (line[0] != u'\0') plat::OutputDebugString(line);
}

// ---- path resolution --------------------------------------------------------------------
// Each writes a terminated path into out[count] and returns 1, or returns 0 with out empty
// (when out is not null and count > 0) when there is no path: a null argument, or a piece
// that does not fit.

// The framework ini to read for `registryPath`, after its redirects: null or empty means
// kDefaultRegistryIni in the executable's directory; a relative path is taken in the
// executable's directory; an absolute one as it is.
int GetRegistryIniPath(const char16_t* registryPath, char16_t* out, int count);

// The ini that `ini`'s [Redirect] Path names (see the file comment), or ini itself. A chain
// that still redirects after kMaxRedirects absolute redirects (a loop, as a rule) stops at
// the last file read, which is the result, with one debugger line naming that file and its
// target: "[Vabel_Error] Redirect loop: stopped after 8 redirects at <file>, which
// redirects to <target>\n".
int ResolveRedirect(const char16_t* ini, char16_t* out, int count);

// The factory module's path from `ini`: GetComponentDllPath for section "361".
int GetFactoryDllPath(const char16_t* ini, char16_t* out, int count);

// The module named by [section] DLL of `ini` (blanks around it removed): an absolute one as
// it is, else GetDefaultDllPath.
int GetComponentDllPath(const char16_t* ini, const char16_t* section, char16_t* out, int count);

// Where the relative module name `dll` lives: with [section] NotUseDefaultDllPath starting
// with "1", in the ini's folder; otherwise [DefaultValue] DllPath joined with dll (JoinDir),
// taken in the ini's folder when the result is still relative.
int GetDefaultDllPath(const char16_t* ini, const char16_t* section, const char16_t* dll,
                      char16_t* out, int count);

// path's folder (up to and including its last "\", else its last "/"; a path with neither
// is taken whole and "\" is added), then name.
int GetSiblingPath(const char16_t* path, const char16_t* name, char16_t* out, int count);

// name when dir is blank, else dir, "\" and name.
int JoinDir(const char16_t* dir, const char16_t* name, char16_t* out, int count);

// ---- loading ----------------------------------------------------------------------------

// The factory module for `registryPath` by `loader` (see FactoryLoader), loading it from
// the path the framework ini gives when needed. Each load counts one reference that is
// never dropped. Null when no path results or the module cannot be loaded.
plat::HMODULE LoadFactoryModule(const char16_t* registryPath, FactoryLoader loader);

// Looks up the 8-bit export "CreateComponent" of `module` and calls it with (id, 0).
// Null, with "[Vabel_Error] Can't find CreateComponent().\n" when the export is missing or
// "[Vabel_Error] CreateComponent(ComponentId=%u) return null.\n" when it gives nothing.
// The component is not recorded anywhere by this module.
IComponent* CreateComponentFromModule(plat::HMODULE module, ComponentId id);

// Loads the factory module and keeps its component 361 as this module's factory. On
// failure prints "[Vabel_Error] Load VabFact.dll Fail.\n" (no module) or
// "[Vabel_Error] Create ComponentFactory in VabFact.dll Fail\n" (no component) and leaves
// the factory null. Does nothing more once a factory is kept.
void CreateFactory(const char16_t* registryPath, FactoryLoader loader);

// This module's factory component, or null until CreateFactory succeeds. Never released.
IComponentFactory* GetComponentFactory();

// Replaces this module's factory pointer and returns the previous one; neither is released.
// A seam for hosts that already hold a factory component and for tests (null forgets the
// factory, so the next smart pointer loads it again).
IComponentFactory* ExchangeComponentFactory(IComponentFactory* factory);

// The module-idle handler (see SetModuleIdleHandler), installed by ModuleProcessAttach:
// obtains the factory component through the no-release smart pointer for 361 (registry
// path, loader variant A; its auto-release flag set to 1, never released) and calls its
// OnModuleIdle with `module`. Without a factory component nothing is called.
void NotifyFactoryModuleIdle(plat::HINSTANCE module);
