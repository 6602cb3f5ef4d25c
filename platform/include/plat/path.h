// Windows-form paths and their translation to host paths.
//
// Inside the system every path is in Windows form ("Z:\opt\game\config\prompt.ini"). Only
// the platform layer turns such a path into a host path, at the moment it calls the OS:
//   1. The path is made absolute (GetFullPathName): a relative path is taken relative to
//      the executable's directory, never the current directory; a path starting with "\" is
//      taken on the executable's drive; "X:name" (drive without "\") is taken from the root
//      of drive X, since no per-drive current directory exists.
//   2. Both "\" and "/" separate components; "." and ".." are resolved by text (".." never
//      climbs above the drive root); trailing dots and spaces of a component are dropped,
//      as Windows does ("name." and "name " both name "name").
//   3. The drive letter is looked up in the drive map ("Z:" is "/" unless changed).
//   4. Each component is looked up in the host directory: the exact spelling when it exists,
//      otherwise the entry whose name equals it without regard to case by the Windows rules.
//      When several entries match ("Config" and "CONFIG"), the one whose host name sorts
//      first byte by byte wins, so the choice never depends on directory order. A component
//      that does not exist keeps its spelling, so the path can still name a file to create.
//      Host names are UTF-8; entries whose names are not valid UTF-8 are never matched.
//
// The reverse, HostPathToWindows, gives a host path back in Windows form on the drive whose
// mapped directory is the longest prefix of it.
//
// Settings here (the drive map and the executable's directory) are process-wide. Every
// function is safe to call from several threads; a setting changed while another thread
// translates a path applies to that translation or the next one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// ---------------------------------------------------------------------------------------
// Drive map.

// Maps drive letter `drive` ('A'-'Z' or 'a'-'z') to the absolute host directory
// `host_dir`. Replaces an earlier mapping of that letter. Returns false (and changes
// nothing) when the letter is not a letter or host_dir does not start with "/".
bool SetDriveMapping(char16_t drive, std::string_view host_dir);

// Removes the mapping of `drive`. Paths on an unmapped drive fail with
// ERROR_PATH_NOT_FOUND. Returns false when the letter is not a letter.
bool RemoveDriveMapping(char16_t drive);

// The host directory of `drive`, or empty when the drive is not mapped.
std::string GetDriveMapping(char16_t drive);

// Back to the start-up map: only "Z:" mapped, to "/".
void ResetDriveMappings();

// ---------------------------------------------------------------------------------------
// The host executable's path (the answer of GetModuleFileName(null)).

// Windows-form full path of the executable: its directory (see SetExecutableDirectory)
// followed by "\" and the file name of the running program. Empty when the real
// executable's path cannot be expressed on any mapped drive and no directory was set.
std::u16string GetExecutablePath();

// Windows-form directory of the executable, without a trailing "\" (except for a drive
// root, "Z:\"). Relative paths everywhere in the system resolve against it.
std::u16string GetExecutableDirectory();

// Makes `dir` (an absolute Windows-form path with a drive letter, "C:\game" or "C:/game")
// the executable's directory from now on. The launcher sets it to the client directory it
// was given; tests set it to a temporary folder. Returns false, with ERROR_INVALID_PARAMETER
// and nothing changed, when dir is not absolute with a drive letter.
bool SetExecutableDirectory(std::u16string_view dir);

// Back to the directory of the real executable (/proc/self/exe in Windows form).
void ResetExecutableDirectory();

// ---------------------------------------------------------------------------------------
// Windows path syntax (text only; the file system is not consulted).

// True for "\" and "/".
constexpr bool IsPathSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Steps 1 and 2 above: the absolute, normalised Windows-form path "X:\a\b" (upper-case
// drive letter, "\" separators, no trailing "\" except for the root "X:\"). A "\\?\"
// prefix is dropped. Returns empty with ERROR_INVALID_NAME for an empty path, and with
// ERROR_BAD_NETPATH for a network path ("\\server\share").
std::u16string GetFullPathName(std::u16string_view path);

// ---------------------------------------------------------------------------------------
// Translation at the OS boundary.

// Steps 1 to 4 above: the host path that `path` names. Succeeds when the path is well
// formed and its drive is mapped, whether or not the file exists. On failure returns
// false with the last error set (ERROR_INVALID_NAME, ERROR_BAD_NETPATH, or
// ERROR_PATH_NOT_FOUND for an unmapped drive) and leaves *host unchanged.
// With `allow_wildcards`, "*" and "?" may appear in the last component (for directory
// searches); otherwise a component holding any of < > : " | ? * or a control character
// gives ERROR_INVALID_NAME.
bool WindowsPathToHost(std::u16string_view path, std::string* host, bool allow_wildcards = false);

// The Windows-form path of the host path `host` (made absolute against the process's
// current directory when relative, since host paths come from the OS or a command line):
// the drive whose mapped directory is the longest whole-component prefix of it, then the
// rest with "\" separators. Returns false, leaving *path unchanged, when no mapped drive
// holds it or a component is not valid UTF-8 or holds a "\".
bool HostPathToWindows(std::string_view host, std::u16string* path);

}  // namespace plat
