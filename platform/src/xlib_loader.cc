// The screen's X libraries, loaded at the first display the screen opens (xlib_internal.h).
#include "xlib_internal.h"

#include <dlfcn.h>

#include <iterator>
#include <map>
#include <mutex>

#include "plat/screen.h"

namespace plat {

namespace {

std::once_flag g_once;
xlib::Functions g_functions;
bool g_loaded = false;
std::string g_why;

// Names tests had the loader read instead of the real ones.
std::mutex g_renames_mutex;
std::map<std::string, std::string>& Renames() {
    static auto* renames = new std::map<std::string, std::string>;
    return *renames;
}

std::string NameOf(const char* name) {
    std::lock_guard<std::mutex> lock(g_renames_mutex);
    auto it = Renames().find(name);
    return it == Renames().end() ? std::string(name) : it->second;
}

std::string LoaderError() {
    const char* e = dlerror();
    return e ? e : "no reason given";
}

// Opens one library for the process's life (the functions stay in use until its end).
void* Open(const char* library, std::string* why) {
    const std::string name = NameOf(library);
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) *why = "cannot load the X library " + name + " (" + LoaderError() + ")";
    return handle;
}

template <class F>
bool Resolve(void* handle, const char* library, const char* function, F* slot,
             std::string* why) {
    const std::string name = NameOf(function);
    dlerror();
    void* address = dlsym(handle, name.c_str());
    if (!address) {
        *why = "the X library " + NameOf(library) + " has no " + name + " (" + LoaderError() +
               ")";
        return false;
    }
    *slot = reinterpret_cast<F>(address);
    return true;
}

// The libraries in the order they need each other.
constexpr const char* kLibraries[] = {"libxcb.so.1", "libxcb-xkb.so.1", "libxkbcommon.so.0",
                                      "libxkbcommon-x11.so.0"};
constexpr std::size_t kLibraryCount = std::size(kLibraries);

bool ResolveAll(void* const* handles, xlib::Functions* f, std::string* why) {
#define KDRM_X_RESOLVE(name) \
    if (!Resolve(handles[i], kLibraries[i], #name, &f->name, why)) return false;
    std::size_t i = 0;
    KDRM_XCB_FUNCTIONS(KDRM_X_RESOLVE)
    i = 1;
    KDRM_XCB_XKB_FUNCTIONS(KDRM_X_RESOLVE)
    i = 2;
    KDRM_XKBCOMMON_FUNCTIONS(KDRM_X_RESOLVE)
    i = 3;
    KDRM_XKBCOMMON_X11_FUNCTIONS(KDRM_X_RESOLVE)
#undef KDRM_X_RESOLVE
    return true;
}

bool LoadAll(xlib::Functions* f, std::string* why) {
    void* handles[kLibraryCount] = {};
    bool ok = true;
    for (std::size_t i = 0; i < kLibraryCount && ok; ++i) {
        handles[i] = Open(kLibraries[i], why);
        ok = handles[i] != nullptr;
    }
    if (ok) ok = ResolveAll(handles, f, why);
    if (!ok) {
        for (void* h : handles) {
            if (h) dlclose(h);
        }
    }
    return ok;
}

}  // namespace

namespace xlib {

bool Load(std::string* why) {
    std::call_once(g_once, [] {
        Functions f;
        g_loaded = LoadAll(&f, &g_why);
        // A half-filled table is never used: the screen stays closed.
        if (g_loaded) g_functions = f;
    });
    if (!g_loaded && why) *why = g_why;
    return g_loaded;
}

const Functions& Loaded() { return g_functions; }

}  // namespace xlib

void SetScreenLoadNameForTest(const char* name, const char* replacement) {
    if (!name || !replacement) return;
    std::lock_guard<std::mutex> lock(g_renames_mutex);
    Renames()[name] = replacement;
}

}  // namespace plat
