#include "framework/module_path.h"

#include <mutex>

#include "framework/bounded_string.h"
#include "plat/module.h"
#include "plat/text.h"

namespace {

constexpr int kModuleDirCapacity = 260;

// The directory text handed out by GetModuleDir. It is rewritten only when the executable's
// directory changes (the launcher sets it once at start; tests set it per case).
char16_t g_szModuleDir[kModuleDirCapacity];
std::mutex g_moduleDirMutex;

// Brings g_szModuleDir up to date and, when out is not null, copies it there (under the
// same lock, so the copy is never half rewritten).
void RefreshModuleDir(char16_t* out) {
    char16_t path[kModuleDirCapacity] = {};
    uint32_t len = plat::GetModuleFileName(nullptr, path, kModuleDirCapacity);
    if (len == 0 || len >= static_cast<uint32_t>(kModuleDirCapacity)) {
        path[0] = u'\0';  // unknown, or cut: no directory rather than a wrong one
    } else if (char16_t* slash = FindLastChar(path, u'\\'); slash != nullptr) {
        *slash = u'\0';
    }
    std::lock_guard<std::mutex> lock(g_moduleDirMutex);
    if (plat::StrCmp(path, g_szModuleDir) != 0) {
        SafeStrCopy(g_szModuleDir, kModuleDirCapacity, path);
    }
    if (out != nullptr) SafeStrCopy(out, kModuleDirCapacity, g_szModuleDir);
}

}  // namespace

const char16_t* GetModuleDir() {
    RefreshModuleDir(nullptr);
    return g_szModuleDir;
}

int IsRelativePath(const char16_t* path) {
    if (path == nullptr) return 1;
    if (path[0] == u'\\') return 0;
    return FindChar(path, u':') == nullptr ? 1 : 0;
}

int JoinModuleDir(const char16_t* relative, char16_t* dst, int count) {
    if (relative == nullptr || dst == nullptr || count < 2) return 0;
    char16_t dir[kModuleDirCapacity] = {};
    RefreshModuleDir(dir);
    const int dirLen = BoundedLength(dir, kModuleDirCapacity);
    const int relLen = BoundedLength(relative, count);
    // "%s\%s" must fit with its terminator; a cut path would name another file.
    if (dirLen + 1 + relLen >= count) {
        dst[0] = u'\0';
        return 0;
    }
    for (int i = 0; i < dirLen; ++i) dst[i] = dir[i];
    dst[dirLen] = u'\\';
    for (int i = 0; i < relLen; ++i) dst[dirLen + 1 + i] = relative[i];
    dst[dirLen + 1 + relLen] = u'\0';
    return 1;
}

int ScalePath2AbsolutePath(const char16_t* path, char16_t* dst, int count) {
    if (IsRelativePath(path)) return JoinModuleDir(path, dst, count);
    return StringCopy(dst, count, path);
}
