/*
 * Finds and loads the module holding the component factory and keeps one factory for the process.
 * A registry ini path is chosen (default, relative to the module directory, or absolute) and its
 * [Redirect] Path followed; the factory's DLL path comes from that ini, possibly joined with a
 * [DefaultValue] DllPath directory or placed beside the ini. LoadFactoryModule first tries a
 * module already present, CreateComponentFromModule calls its exported CreateComponent, and
 * CreateFactory publishes the result with a compare-exchange so the first factory stored is the
 * one kept. The path functions return 1 or 0 and leave out empty on failure.
 */
#include "framework/factory_loader.h"

#include <atomic>

#include "framework/bounded_string.h"
#include "framework/module_exports.h"
#include "framework/module_path.h"
#include "plat/ini.h"

namespace {

// The factory component of this module: null until the first successful CreateFactory,
// then kept for the module's life.
std::atomic<IComponentFactory*> g_pComponentFactory{nullptr};

// Ini values are read through a buffer this large so that a value too long for a path is
// seen as such instead of being cut to a shorter, different path.
constexpr int kIniReadCapacity = 1024;

// "No path": out emptied, 0.
int NoPath(char16_t* out, int count) {
    if (out != nullptr && count > 0) out[0] = u'\0';
    return 0;
}

// A path that does not fit in out counts as no path rather than a cut one.
int CopyPath(const char16_t* path, char16_t* out, int count) {
    return StringCopy(out, count, path) != 0 ? 1 : NoPath(out, count);
}

// [section] key of ini as read (blanks around it already dropped by the profile functions);
// 0 when it is kFactoryPathCapacity characters or longer.
int ReadPathValue(const char16_t* ini, const char16_t* section, const char16_t* key,
                  char16_t (&value)[kIniReadCapacity]) {
    plat::GetPrivateProfileString(section, key, u"", value, kIniReadCapacity, ini);
    return IsLengthBelow(value, kFactoryPathCapacity);
}

// redirects counts the absolute redirects already followed. A blank Path, as read from an ini that
// does not exist or has no [Redirect] section, ends the chain at this ini; a value too long to be
// a path gives no path at all.
int ResolveRedirectFrom(const char16_t* ini, char16_t* out, int count, int redirects) {
    char16_t target[kIniReadCapacity] = {};
    if (!ReadPathValue(ini, u"Redirect", u"Path", target)) return NoPath(out, count);
    if (IsBlankString(target)) return CopyPath(ini, out, count);
    // A relative redirect names the file to use; its own redirect is not read.
    if (IsRelativePath(target)) return GetSiblingPath(ini, target, out, count);
    // The ini reached after kMaxRedirects absolute redirects is the last one read: its target is
    // logged and not followed.
    if (redirects >= kMaxRedirects) {
        // A loop (or a chain as long as one): the last file read is used.
        DebugTrace(u"[Vabel_Error] Redirect loop: stopped after %d redirects at %s, which "
                   u"redirects to %s\n",
                   kMaxRedirects, ini, target);
        return CopyPath(ini, out, count);
    }
    // Depth is bounded by kMaxRedirects, each frame holding a 1024-character buffer.
    return ResolveRedirectFrom(target, out, count, redirects + 1);
}

}  // namespace

// ---- path resolution --------------------------------------------------------------------

int GetRegistryIniPath(const char16_t* registryPath, char16_t* out, int count) {
    char16_t ini[kFactoryPathCapacity] = {};
    int ok = 0;
    // Null or empty: the default ini in the module directory; relative: joined to the module
    // directory; absolute: copied as is. Any result too long for kFactoryPathCapacity gives no
    // path.
    if (registryPath == nullptr || registryPath[0] == u'\0') {
        ok = JoinModuleDir(kDefaultRegistryIni, ini, kFactoryPathCapacity);
    } else if (IsRelativePath(registryPath)) {
        ok = JoinModuleDir(registryPath, ini, kFactoryPathCapacity);
    } else {
        ok = StringCopy(ini, kFactoryPathCapacity, registryPath);
    }
    if (!ok) return NoPath(out, count);
    return ResolveRedirect(ini, out, count);
}

int ResolveRedirect(const char16_t* ini, char16_t* out, int count) {
    if (ini == nullptr) return NoPath(out, count);
    return ResolveRedirectFrom(ini, out, count, 0);
}

int GetFactoryDllPath(const char16_t* ini, char16_t* out, int count) {
    // The factory DLL is looked up as a component is, under the fixed section "361".
    return GetComponentDllPath(ini, u"361", out, count);
}

int GetComponentDllPath(const char16_t* ini, const char16_t* section, char16_t* out,
                        int count) {
    if (ini == nullptr || section == nullptr) return NoPath(out, count);
    char16_t dll[kIniReadCapacity] = {};
    // A missing DLL value reads as empty. An absolute DLL is used as it is (too long for out gives
    // no path); a relative one goes to GetDefaultDllPath.
    ReadIniValue(ini, section, u"DLL", u"", dll, kIniReadCapacity);
    if (!IsRelativePath(dll)) return CopyPath(dll, out, count);
    return GetDefaultDllPath(ini, section, dll, out, count);
}

int GetDefaultDllPath(const char16_t* ini, const char16_t* section, const char16_t* dll,
                      char16_t* out, int count) {
    if (ini == nullptr || section == nullptr || dll == nullptr) return NoPath(out, count);
    char16_t flag[kIniReadCapacity] = {};
    ReadIniValue(ini, section, u"NotUseDefaultDllPath", u"0", flag, kIniReadCapacity);
    // Only the first character is checked, so "1" or "10" place the DLL beside the ini and ignore
    // DllPath.
    if (flag[0] == u'1') return GetSiblingPath(ini, dll, out, count);

    char16_t dir[kIniReadCapacity] = {};
    // A DllPath too long to be a path gives no path; a blank one leaves the DLL name unchanged
    // through JoinDir.
    if (!ReadPathValue(ini, u"DefaultValue", u"DllPath", dir)) return NoPath(out, count);
    char16_t joined[kFactoryPathCapacity] = {};
    if (!JoinDir(dir, dll, joined, kFactoryPathCapacity)) return NoPath(out, count);
    // A relative result, from a relative or blank DllPath, is taken against the ini's directory.
    // Example: ini C:\app\reg.ini, DllPath lib and DLL fact.dll give C:\app\lib\fact.dll.
    if (!IsRelativePath(joined)) return CopyPath(joined, out, count);
    return GetSiblingPath(ini, joined, out, count);
}

// Keeps path up to and including its last slash and appends name; a path without a slash is taken
// as a directory and gets a backslash. Example: C:\app\reg.ini and fact.dll give C:\app\fact.dll,
// while reg.ini alone gives reg.ini\fact.dll.
int GetSiblingPath(const char16_t* path, const char16_t* name, char16_t* out, int count) {
    if (path == nullptr || name == nullptr) return NoPath(out, count);
    if (out == nullptr || count <= 0) return 0;
    out[0] = u'\0';
    int ok = 0;
    if (const char16_t* slash = FindLastSlash(path); slash != nullptr) {
        ok = StringNCopy(out, count, path, static_cast<int>(slash - path) + 1);
    } else {
        ok = StringCopy(out, count, path) && StringCat(out, count, u"\\");
    }
    ok = ok && StringCat(out, count, name);
    return ok ? 1 : NoPath(out, count);
}

int JoinDir(const char16_t* dir, const char16_t* name, char16_t* out, int count) {
    if (out == nullptr || count <= 0) return 0;
    out[0] = u'\0';
    if (name == nullptr) return 0;
    // A blank dir gives name alone, so an empty DllPath adds nothing.
    if (IsBlankString(dir)) return CopyPath(name, out, count);
    const int ok = StringCopy(out, count, dir) && StringCat(out, count, u"\\") &&
                   StringCat(out, count, name);
    return ok ? 1 : NoPath(out, count);
}

// ---- loading ----------------------------------------------------------------------------

plat::HMODULE LoadFactoryModule(const char16_t* registryPath, FactoryLoader loader) {
    // kHandedOverFirst uses a module handle handed over earlier; any other loader looks for an
    // already loaded module by its file name. When that finds nothing, the module is loaded from
    // the path given by the registry ini.
    if (loader == FactoryLoader::kHandedOverFirst) {
        if (plat::HMODULE handedOver = GetFactoryModuleHandle(); handedOver != nullptr) {
            return handedOver;
        }
    } else if (plat::HMODULE loaded = plat::GetModuleHandle(kFactoryModuleFile);
               loaded != nullptr) {
        return loaded;
    }
    char16_t ini[kFactoryPathCapacity] = {};
    char16_t dll[kFactoryPathCapacity] = {};
    if (!GetRegistryIniPath(registryPath, ini, kFactoryPathCapacity)) return nullptr;
    if (!GetFactoryDllPath(ini, dll, kFactoryPathCapacity)) return nullptr;
    return plat::LoadLibrary(dll);
}

IComponent* CreateComponentFromModule(plat::HMODULE module, ComponentId id) {
    // A null module and a missing export both end in null with the same trace.
    plat::FARPROC proc = module != nullptr ? plat::GetProcAddress(module, "CreateComponent")
                                           : nullptr;
    if (proc == nullptr) {
        DebugTrace(u"[Vabel_Error] Can't find CreateComponent().\n");
        return nullptr;
    }
    // The component is created with the id and a second argument of 0.
    IComponent* component = reinterpret_cast<PFN_CreateComponent>(proc)(id, 0);
    if (component == nullptr) {
        DebugTrace(u"[Vabel_Error] CreateComponent(ComponentId=%u) return null.\n",
                   static_cast<std::uint32_t>(id));
    }
    return component;
}

void CreateFactory(const char16_t* registryPath, FactoryLoader loader) {
    // Returns at once when a factory is already stored; two threads may both create one, and the
    // compare-exchange keeps whichever was stored first.
    if (GetComponentFactory() != nullptr) return;
    plat::HMODULE module = LoadFactoryModule(registryPath, loader);
    if (module == nullptr) {
        DebugTrace(u"[Vabel_Error] Load VabFact.dll Fail.\n");
        return;
    }
    IComponent* factory = CreateComponentFromModule(module, CID_COMPONENT_FACTORY);
    if (factory == nullptr) {
        DebugTrace(u"[Vabel_Error] Create ComponentFactory in VabFact.dll Fail\n");
        return;
    }
    IComponentFactory* none = nullptr;
    g_pComponentFactory.compare_exchange_strong(none, static_cast<IComponentFactory*>(factory));
}

IComponentFactory* GetComponentFactory() {
    return g_pComponentFactory.load();
}

// Stores any value, null included, and hands back the old one; after null is stored, CreateFactory
// creates again.
IComponentFactory* ExchangeComponentFactory(IComponentFactory* factory) {
    return g_pComponentFactory.exchange(factory);
}
