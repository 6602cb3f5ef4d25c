/*
 * Translates Windows-form paths to host paths and back through a table of 26 drive letters, each
 * mapped to a host directory, with Z mapped to "/" until changed. GetFullPathName normalises a
 * path by text alone, against an executable directory that is either set explicitly or derived
 * from /proc/self/exe through the drive table. ResolvePath and ResolveBelow check the names, start
 * from a mapped drive or an open directory, and look up each component on the host. When the exact
 * spelling is absent they fall back to a case-insensitive directory scan, and they record how many
 * trailing components are missing so ErrorForPath can choose between the file and path errors. The
 * drive table and the executable directory share one reader-writer mutex: readers take it shared
 * and setters take it exclusively.
 */
#include "plat/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "path_internal.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/text.h"

namespace plat {

namespace {

// ---------------------------------------------------------------------------------------
// Host path text.

// Components of a host path with "." and ".." resolved by text and empty ones dropped.
std::vector<std::string> HostComponents(std::string_view path) {
    // Splits on '/', pops for ".." (nothing happens at the root) and skips empty and "." parts, so
    // "/a/./b/../c//" gives {"a","c"} and "/../x" gives {"x"}.
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound is <= so that the text after the last '/' (or the whole path when it has no '/')
    // is also taken as a part.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
    return parts;
}

std::string JoinHost(const std::vector<std::string>& parts) {
    // No components means the root itself, so HostComponents("/..") joins back to "/" rather than
    // to an empty string.
    if (parts.empty()) return "/";
    std::string out;
    for (const std::string& p : parts) {
        out += '/';
        out += p;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Settings.

struct Settings {
    // Guards both drives and exe_dir; every reader below takes it shared and every setter takes it
    // exclusively.
    std::shared_mutex mutex;
    std::array<std::string, 26> drives;     // normalised host directory, empty: unmapped
    std::optional<std::u16string> exe_dir;  // set by SetExecutableDirectory
};

Settings& TheSettings() {
    // Built on the first call, with only Z mapped (to "/"), and never destroyed;
    // ResetDriveMappings restores the same initial state.
    static Settings* settings = [] {
        auto* s = new Settings;
        s->drives['Z' - 'A'].assign(1, '/');
        return s;
    }();
    return *settings;
}

// Takes either case, so 'c' and 'C' give 2; anything else gives -1, which every caller treats as
// failure.
int DriveIndex(char16_t drive) {
    if (drive >= u'a' && drive <= u'z') return drive - u'a';
    if (drive >= u'A' && drive <= u'Z') return drive - u'A';
    return -1;
}

// The real executable's host path, read once.
const std::string& RealExecutable() {
    static const std::string path = [] {
        std::string buf(4096, '\0');
        // readlink does not terminate the text, so the buffer is trimmed to the n bytes returned.
        // Failure leaves an empty string, and callers treat that as "unknown".
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        if (n <= 0) return std::string();
        buf.resize(static_cast<size_t>(n));
        return buf;
    }();
    return path;
}

// Drops trailing dots and spaces, as Windows does for each component.
std::u16string_view StripTrailingDotsAndSpaces(std::u16string_view part) {
    while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
    return part;
}

// Control characters and <>:"| are never allowed in a name; * and ? are allowed only when
// allow_wildcards is set.
constexpr bool IsInvalidNameChar(char16_t c, bool allow_wildcards) {
    if (c < 0x20) return true;
    switch (c) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'|':
            return true;
        case u'*':
        case u'?':
            return !allow_wildcards;
        default:
            return false;
    }
}

// Splits the part after "X:\" of a full path.
std::vector<std::u16string_view> WindowsComponents(std::u16string_view rest) {
    std::vector<std::u16string_view> parts;
    size_t i = 0;
    // Runs of separators give no empty parts: "a\\\\b\\" splits into {"a","b"}.
    while (i < rest.size()) {
        size_t j = i;
        while (j < rest.size() && !IsPathSeparator(rest[j])) ++j;
        if (j > i) parts.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

bool HasWildcard(std::u16string_view s) {
    return s.find(u'*') != std::u16string_view::npos || s.find(u'?') != std::u16string_view::npos;
}

// Finds the entry of host directory `dir` (relative to the directory `at` when not absolute)
// whose name equals `name` without regard to case. Among several, the one whose host name
// sorts first byte by byte.
std::optional<std::string> FindEntryNoCase(int at, const std::string& dir, std::u16string_view name) {
    // fdopendir takes over fd on success, so closedir below closes it; fd is closed by hand only
    // when fdopendir fails.
    const int fd = ::openat(at, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        ConvertResult<std::u16string> wide = Utf8ToUtf16(n);
        // Host names that are not valid UTF-8 can never match and are skipped.
        if (!wide.ok() || !EqualsI(wide.value(), name)) continue;
        // Keeps the smallest by strcmp, so the result does not depend on readdir order: looking
        // for "Readme" with both "README" and "readme" present gives "README" ('R' is 0x52, 'r' is
        // 0x72).
        if (!best || std::strcmp(n, best->c_str()) < 0) best = n;
    }
    closedir(d);
    return best;
}

// An empty dir means the name is relative to the descriptor given to the look-up, and joining onto
// "/" avoids a doubled slash.
std::string JoinName(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;  // relative to an open directory
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Step 4 of path.h over `parts` below the host directory `base` (relative to `at` when not
// absolute; empty for `at` itself). Sets ERROR_INVALID_NAME and fails for a component that is
// not valid UTF-16.
bool LookUpComponents(int at, std::string base, const std::vector<std::u16string_view>& parts,
                      internal::HostPath* out) {
    // Counts components from the first one not found to the end: for {a,b,c} with b absent it ends
    // as 2, and the path still spells base/b/c.
    int missing = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        ConvertResult<std::string> name = Utf16ToUtf8(parts[i]);
        if (!name.ok()) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        std::string candidate = JoinName(base, name.value());
        // Once a component is missing, the ones after it are appended as spelled, with no further
        // look-ups.
        if (missing == 0) {
            struct stat st;
            // AT_SYMLINK_NOFOLLOW makes a dangling link count as an existing entry here.
            if (::fstatat(at, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                base = std::move(candidate);
                continue;
            }
            // The case-insensitive scan runs only for ENOENT on a name without wildcards. Other
            // errors (EACCES, ENOTDIR, ...) mark this component and the rest as missing straight
            // away.
            if (errno == ENOENT && !HasWildcard(parts[i])) {
                if (std::optional<std::string> found = FindEntryNoCase(at, base, parts[i])) {
                    base = JoinName(base, *found);
                    continue;
                }
            }
            missing = static_cast<int>(parts.size() - i);
        }
        base = std::move(candidate);
    }
    out->path = std::move(base);
    out->missing = missing;
    return true;
}

bool HasInvalidName(const std::vector<std::u16string_view>& parts, bool allow_wildcards) {
    for (size_t i = 0; i < parts.size(); ++i) {
        // Wildcards are allowed only in the last component, so "C:\\d*\\x" is invalid even with
        // allow_wildcards.
        bool wild_ok = allow_wildcards && i + 1 == parts.size();
        for (char16_t c : parts[i]) {
            if (IsInvalidNameChar(c, wild_ok)) return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Drive map.

bool SetDriveMapping(char16_t drive, std::string_view host_dir) {
    int index = DriveIndex(drive);
    // Only absolute host directories are accepted. They are stored normalised, so "/srv//x/./y/"
    // is stored as "/srv/x/y".
    if (index < 0 || host_dir.empty() || host_dir[0] != '/') return false;
    std::string normalised = JoinHost(HostComponents(host_dir));
    Settings& s = TheSettings();
    std::unique_lock lock(s.mutex);
    s.drives[index] = std::move(normalised);
    return true;
}

bool RemoveDriveMapping(char16_t drive) {
    int index = DriveIndex(drive);
    if (index < 0) return false;
    Settings& s = TheSettings();
    std::unique_lock lock(s.mutex);
    // An empty string marks the drive as unmapped; ResolvePath then fails with
    // ERROR_PATH_NOT_FOUND, and HostPathToWindows skips the drive.
    s.drives[index].clear();
    return true;
}

std::string GetDriveMapping(char16_t drive) {
    int index = DriveIndex(drive);
    if (index < 0) return {};
    Settings& s = TheSettings();
    std::shared_lock lock(s.mutex);
    return s.drives[index];
}

void ResetDriveMappings() {
    Settings& s = TheSettings();
    std::unique_lock lock(s.mutex);
    for (std::string& d : s.drives) d.clear();
    // Restores the initial state built by TheSettings: only Z is mapped, to "/".
    s.drives['Z' - 'A'].assign(1, '/');
}

// ---------------------------------------------------------------------------------------
// Executable path.

std::u16string GetExecutableDirectory() {
    {
        // The block scope releases the shared lock before HostPathToWindows, which takes the same
        // mutex again.
        Settings& s = TheSettings();
        std::shared_lock lock(s.mutex);
        if (s.exe_dir) return *s.exe_dir;
    }
    const std::string& exe = RealExecutable();
    if (exe.empty()) return {};
    std::u16string dir;
    PreserveLastError keep;
    // Maps the real executable's host directory back through the drive table. With only Z mapped
    // to "/", "/opt/app/bin" becomes "Z:\\opt\\app\\bin".
    if (!HostPathToWindows(internal::HostDirName(exe), &dir)) return {};
    return dir;
}

std::u16string GetExecutablePath() {
    // Joins the directory from GetExecutableDirectory (the override, when set) with the base name
    // of the real executable. Undecodable bytes in that name are substituted rather than failing.
    std::u16string dir = GetExecutableDirectory();
    if (dir.empty()) return {};
    ConvertResult<std::u16string> name =
        Utf8ToUtf16(internal::HostBaseName(RealExecutable()), ConvertMode::kSubstitute);
    // A root such as "C:\\" already ends with a separator, so the name is appended directly:
    // "C:\\app".
    if (dir.back() != u'\\') dir += u'\\';
    return dir + name.value();
}

bool SetExecutableDirectory(std::u16string_view dir) {
    // Only the full "X:\\" form is accepted here, so a relative or drive-relative override is
    // refused before normalisation.
    bool drive_form =
        dir.size() >= 3 && DriveIndex(dir[0]) >= 0 && dir[1] == u':' && IsPathSeparator(dir[2]);
    if (!drive_form) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Normalises the text, for example "c:\\a\\..\\b." becomes "C:\\b"; on failure GetFullPathName
    // has already set the error.
    std::u16string full = GetFullPathName(dir);
    if (full.empty()) return false;
    Settings& s = TheSettings();
    std::unique_lock lock(s.mutex);
    s.exe_dir = std::move(full);
    return true;
}

void ResetExecutableDirectory() {
    Settings& s = TheSettings();
    std::unique_lock lock(s.mutex);
    s.exe_dir.reset();
}

// ---------------------------------------------------------------------------------------
// Windows path syntax.

std::u16string GetFullPathName(std::u16string_view path) {
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    // The "\\\\?\\" prefix is dropped and the rest is normalised like any other path, so
    // "\\\\?\\C:\\x" gives "C:\\x".
    if (path.size() >= 4 && path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);
    // Two leading separators mean a UNC path, which has no drive to map to.
    if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
        SetLastError(ERROR_BAD_NETPATH);
        return {};
    }

    char16_t drive = 0;
    std::u16string rest;
    if (path.size() >= 2 && DriveIndex(path[0]) >= 0 && path[1] == u':') {
        drive = path[0];
        rest = path.substr(2);  // "X:name" is taken from the root: no per-drive directory
    } else {
        // Relative and rooted paths are taken against the executable directory; anything shorter
        // than "X:\\" means it is unknown.
        std::u16string base = GetExecutableDirectory();
        if (base.size() < 3) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return {};
        }
        drive = base[0];
        // A rooted path such as "\\data" keeps only the drive of the executable directory and
        // gives "C:\\data" for a base of "C:\\app".
        if (IsPathSeparator(path[0])) {
            rest = path;
        } else {
            // base.substr(2) keeps "\\app" from "C:\\app", so "..\\d\\x. " becomes
            // "\\app\\..\\d\\x. ", which resolves to "C:\\d\\x".
            rest = base.substr(2);
            rest += u'\\';
            rest += path;
        }
    }

    std::vector<std::u16string_view> parts;
    for (std::u16string_view part : WindowsComponents(rest)) {
        if (part == u".") continue;
        // ".." is matched before the stripping below, so "..." strips to empty and is dropped
        // instead of climbing; at the root ".." is ignored.
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        part = StripTrailingDotsAndSpaces(part);
        if (!part.empty()) parts.push_back(part);
    }

    std::u16string full;
    // The drive letter is uppercased, so the result starts "C:\\" whichever case was given.
    full += CharUpper(drive);
    full += u":\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) full += u'\\';
        full += parts[i];
    }
    return full;
}

// ---------------------------------------------------------------------------------------
// Translation.

namespace internal {

bool ResolvePath(std::u16string_view path, bool allow_wildcards, HostPath* out) {
    std::u16string full = GetFullPathName(path);
    if (full.empty()) return false;
    // substr(3) skips "X:\\", which GetFullPathName always puts in front of its result.
    std::vector<std::u16string_view> parts = WindowsComponents(std::u16string_view(full).substr(3));
    if (HasInvalidName(parts, allow_wildcards)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }

    // full[0] is the drive letter after normalisation; an unmapped drive gives an empty string.
    std::string host = GetDriveMapping(full[0]);
    if (host.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // The look-up starts from the drive's absolute host directory, so AT_FDCWD never matters for
    // it.
    if (!LookUpComponents(AT_FDCWD, std::move(host), parts, out)) return false;
    out->full = std::move(full);
    return true;
}

bool ResolveBelow(int directory, std::u16string_view relative, HostPath* out, int* opened) {
    if (opened != nullptr) *opened = -1;
    if (!relative.empty() && IsPathSeparator(relative[0])) {
        SetLastError(ERROR_INVALID_NAME);  // rooted: not below the directory
        return false;
    }
    std::vector<std::u16string_view> parts;
    for (std::u16string_view part : WindowsComponents(relative)) {
        if (part == u".") continue;
        if (part == u"..") {
            // Climbing above the directory is refused rather than ignored as in GetFullPathName:
            // "a\\..\\.." fails.
            if (parts.empty()) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
            parts.pop_back();
            continue;
        }
        part = StripTrailingDotsAndSpaces(part);
        if (!part.empty()) parts.push_back(part);
    }
    if (HasInvalidName(parts, false)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // Keeps the caller's relative text as given, not a normalised absolute path as ResolvePath
    // stores.
    out->full.assign(relative);
    // The exact spelling first: one look-up in the common case.
    std::string exact;
    for (std::u16string_view part : parts) {
        ConvertResult<std::string> name = Utf16ToUtf8(part);
        if (!name.ok()) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        if (!exact.empty()) exact += '/';
        exact += name.value();
    }
    // An empty or all-"." relative path names the directory itself.
    if (exact.empty()) exact = ".";
    bool absent = false;  // the exact spelling names nothing
    if (opened != nullptr) {
        // The probe opens whatever the name is (kProbeOpenFlags has no O_DIRECTORY), so
        // directories and files both succeed and fstat says which it is.
        const int fd = ::openat(directory, exact.c_str(), kProbeOpenFlags);
        if (fd >= 0) {
            if (::fstat(fd, &out->st) == 0) {
                out->path = std::move(exact);
                out->missing = 0;
                out->found = true;
                *opened = fd;
                return true;
            }
            ::close(fd);
        }
        // Only a definite "does not exist" skips the fstatat below. Any other open failure is
        // retried there and, if still failing, settled by LookUpComponents.
        absent = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
        // Any other failure of the open is said by the look-ups below, as without `opened`.
    }
    // fstatat with flags 0 follows links, unlike the look-ups in LookUpComponents, so out->st
    // describes the link target.
    if (!absent && ::fstatat(directory, exact.c_str(), &out->st, 0) == 0) {
        out->path = std::move(exact);
        out->missing = 0;
        out->found = true;
        return true;
    }
    // The slow path: component by component with case-insensitive fallback, relative to the
    // descriptor because the base is empty.
    return LookUpComponents(directory, std::string(), parts, out);
}

namespace {

// The ASCII characters a name takes as they are: no separator, nothing invalid in a name.
constexpr std::array<bool, 0x80> kPlainNameAscii = [] {
    // True for each ASCII code a name can hold as itself: no control characters, no separators,
    // none of <>:"|*?.
    std::array<bool, 0x80> plain{};
    for (char16_t c = 0; c < 0x80; ++c) {
        plain[c] = !IsPathSeparator(c) && !IsInvalidNameChar(c, false);
    }
    return plain;
}();

}  // namespace

// Encodes UTF-16 to UTF-8 by hand into the caller's buffer, turning each separator into '/', and
// always leaving room for the terminating NUL.
bool PlainRelativeName(std::u16string_view relative, char* out, std::size_t capacity) {
    std::size_t n = 0;
    std::size_t componentStart = 0;  // in relative
    auto put = [&](char byte) {
        // Refuses a byte when it would leave no room for the NUL, so at most capacity - 1 bytes
        // are written.
        if (n + 1 >= capacity) return false;
        out[n++] = byte;
        return true;
    };
    const std::size_t size = relative.size();
    for (std::size_t i = 0; i <= size; ++i) {
        // Nearly every character of a listed name, copied with one look each while the rest of
        // the name fits a byte a unit.
        if (n + (size - i) < capacity) {
            // Stops at a separator, a non-ASCII unit or any character that needs a check, and the
            // code below then handles that character.
            while (i < size && relative[i] < 0x80 && kPlainNameAscii[relative[i]]) {
                out[n++] = static_cast<char>(relative[i++]);
            }
        }
        // At the end of a component. Its text has to be checked because the fast copy may have
        // passed through dots: "a.\\b" fails here at "a.".
        if (i == size || IsPathSeparator(relative[i])) {
            const std::u16string_view part = relative.substr(componentStart, i - componentStart);
            // Empty, "." and "..", and trailing dots or blanks, take the general way.
            if (part.empty() || part.back() == u'.' || part.back() == u' ') return false;
            // No '/' is written at the end of the text; a trailing separator leaves an empty last
            // component and fails above.
            if (i < relative.size() && !put('/')) return false;
            componentStart = i + 1;
            continue;
        }
        std::uint32_t c = relative[i];
        if (IsInvalidNameChar(static_cast<char16_t>(c), false)) return false;
        // A high surrogate must be followed by a low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, written as four bytes. A lone or reversed surrogate fails.
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c > 0xDBFF || i + 1 >= relative.size()) return false;
            const std::uint32_t low = relative[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        bool ok = true;
        if (c < 0x80) {
            ok = put(static_cast<char>(c));
        } else if (c < 0x800) {
            ok = put(static_cast<char>(0xC0 | (c >> 6))) && put(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            ok = put(static_cast<char>(0xE0 | (c >> 12))) &&
                 put(static_cast<char>(0x80 | ((c >> 6) & 0x3F))) &&
                 put(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            ok = put(static_cast<char>(0xF0 | (c >> 18))) &&
                 put(static_cast<char>(0x80 | ((c >> 12) & 0x3F))) &&
                 put(static_cast<char>(0x80 | ((c >> 6) & 0x3F))) &&
                 put(static_cast<char>(0x80 | (c & 0x3F)));
        }
        if (!ok) return false;
    }
    // Reached only when the text ends in a component that passed the checks above, which writes at
    // least one byte; the check still keeps an empty result from being returned as a name.
    if (n == 0) return false;
    out[n] = '\0';
    return true;
}

bool ResolvePath(const char16_t* path, HostPath* out) {
    // Null and "" give ERROR_PATH_NOT_FOUND here, whereas the string_view overload reports
    // ERROR_INVALID_NAME for an empty path.
    if (path == nullptr || *path == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return ResolvePath(std::u16string_view(path), false, out);
}

ErrorCode ErrorForPath(int err, const HostPath& path) {
    // missing counts from the first absent component to the end: 1 means only the last is absent
    // (file not found), and 2 or more means a directory on the way is absent (path not found).
    if (err == ENOENT) return path.missing > 1 ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return ErrorFromErrno(err);
}

void SetPathError(int err, const HostPath& path) {
    SetLastError(ErrorForPath(err, path));
}

std::string HostDirName(const std::string& path) {
    // "x" gives ".", "/x" gives "/" and "/a/b" gives "/a"; HostBaseName gives "x", "x" and "b".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string HostBaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace internal

bool WindowsPathToHost(std::u16string_view path, std::string* host, bool allow_wildcards) {
    internal::HostPath resolved;
    // Same resolution as ResolvePath, keeping only the host path; a partly missing path still
    // succeeds, with the missing names spelled as given.
    if (!internal::ResolvePath(path, allow_wildcards, &resolved)) return false;
    *host = std::move(resolved.path);
    return true;
}

bool HostPathToWindows(std::string_view host, std::u16string* path) {
    std::string absolute;
    if (!host.empty() && host[0] == '/') {
        absolute = host;
    } else {
        // A relative host path is taken against the current directory before matching drive roots.
        std::string cwd(4096, '\0');
        if (getcwd(cwd.data(), cwd.size()) == nullptr) return false;
        cwd.resize(std::strlen(cwd.c_str()));
        absolute = cwd + "/" + std::string(host);
    }
    std::vector<std::string> parts = HostComponents(absolute);

    int best_drive = -1;
    size_t best_len = 0;
    {
        Settings& s = TheSettings();
        std::shared_lock lock(s.mutex);
        for (int d = 0; d < 26; ++d) {
            if (s.drives[d].empty()) continue;
            std::vector<std::string> root = HostComponents(s.drives[d]);
            if (root.size() > parts.size()) continue;
            // Prefers the mapping with the most root components, and on a tie keeps the earlier
            // letter. With Z at "/" and C at "/home/u", "/home/u/doc" gives "C:\\doc", since 2
            // components beat 0.
            if (best_drive >= 0 && root.size() <= best_len) continue;
            bool prefix = true;
            for (size_t i = 0; i < root.size() && prefix; ++i) prefix = root[i] == parts[i];
            if (!prefix) continue;
            best_drive = d;
            best_len = root.size();
        }
    }
    if (best_drive < 0) return false;

    std::u16string out;
    out += static_cast<char16_t>(u'A' + best_drive);
    out += u":\\";
    for (size_t i = best_len; i < parts.size(); ++i) {
        // A host name holding '\\' cannot be written as one Windows component, so the whole
        // conversion fails.
        if (parts[i].find('\\') != std::string::npos) return false;
        ConvertResult<std::u16string> wide = Utf8ToUtf16(parts[i]);
        if (!wide.ok()) return false;
        if (i > best_len) out += u'\\';
        out += wide.value();
    }
    *path = std::move(out);
    return true;
}

}  // namespace plat
