// Path resolution shared by the file, ini and module code of the platform (not installed).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plat/error.h"

namespace plat::internal {

// A Windows-form path resolved to the host.
struct HostPath {
    std::string path;     // host path
    std::u16string full;  // the absolute Windows-form path it came from
    int missing = 0;      // trailing components that do not exist (0: the whole path exists)
    // Set by ResolveBelow when its look-up of the exact spelling named something: what that
    // look-up found (links followed), so that the caller need not look the name up again.
    bool found = false;
    struct stat st {};
};

// WindowsPathToHost with the details the callers need to pick their error code.
bool ResolvePath(std::u16string_view path, bool allow_wildcards, HostPath* out);

// `relative` (a relative Windows-form path) resolved below the open host directory
// `directory`: *out's path is relative to that descriptor ("." for the directory itself).
// The exact spelling is tried first with one look-up; only when that names nothing are the
// components looked up one by one as ResolvePath does. ".." may not climb above the
// directory and a rooted path is refused (ERROR_INVALID_NAME). When the exact spelling names
// something, out->found is set and out->st holds what it is.
//
// With `opened`, the exact spelling is opened for reading (kProbeOpenFlags) instead of looked
// up: when that works, *opened is the descriptor (the caller's to close) and out->st what it
// names, whatever that is; else *opened is -1 and the rest goes as without it.
inline constexpr int kProbeOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
bool ResolveBelow(int directory, std::u16string_view relative, HostPath* out,
                  int* opened = nullptr);

// The exact spelling of `relative` as a host path relative to a directory, written to
// out[capacity] without allocating, for the common name: components of valid UTF-16 without
// "." or "..", empty components, trailing dots or blanks, or characters no Windows name may
// hold. False for any other name (and when out is too small): ResolveBelow then says what it
// names.
bool PlainRelativeName(std::u16string_view relative, char* out, std::size_t capacity);

// Same, for a nullable C string (null or empty: ERROR_PATH_NOT_FOUND, as CreateFile("")).
bool ResolvePath(const char16_t* path, HostPath* out);

// ReadWholeFile on a path already resolved.
bool ReadResolvedFile(const HostPath& host, std::string* bytes, uint64_t max_size);

// The Windows code for a failed host call on `path`: ENOENT becomes ERROR_FILE_NOT_FOUND
// when only the last component is missing and ERROR_PATH_NOT_FOUND when a directory on
// the way is; ENOTDIR is ERROR_PATH_NOT_FOUND; the rest as ErrorFromErrno.
ErrorCode ErrorForPath(int err, const HostPath& path);

// SetLastError(ErrorForPath(err, path)).
void SetPathError(int err, const HostPath& path);

// The host directory part of a host path ("/" for "/x"), and its last component.
std::string HostDirName(const std::string& path);
std::string HostBaseName(const std::string& path);

}  // namespace plat::internal
