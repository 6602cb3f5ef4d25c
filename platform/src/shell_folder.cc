// The user's special folders: the application-data folder is the XDG configuration home.

#include "plat/shell_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/path.h"

namespace plat {
namespace {

// Picks the configuration home in this order: an absolute XDG_CONFIG_HOME, then an absolute HOME
// plus "/.config", then the password-database home of the effective user plus "/.config". Relative
// values are skipped, and the result is empty when none applies.
std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
    std::vector<char> buf(16384);
    passwd pw;
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::string(found->pw_dir) + "/.config";
    }
    return std::string();
}

}  // namespace

bool SHGetSpecialFolderPath(HWND, char16_t* path, std::int32_t csidl, bool create) {
    if (path == nullptr || csidl != CSIDL_APPDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Trailing slashes are dropped after the lookup except for a lone "/", so "/home/u/.config/"
    // becomes "/home/u/.config".
    std::string host = ConfigHome();
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    if (host.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Only the last path component is created, with mode 0700. An existing directory counts as
    // success, but a missing parent fails.
    if (create && ::mkdir(host.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::u16string windows;
    if (!HostPathToWindows(host, &windows)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // At most 259 units plus the terminator are written, so the caller's buffer must hold 260.
    if (windows.size() >= 260) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    windows.copy(path, windows.size());
    path[windows.size()] = u'\0';
    return true;
}

}  // namespace plat
