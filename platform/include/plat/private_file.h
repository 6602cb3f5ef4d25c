// Owner-only files: files that hold credentials are readable and writable by their owner
// alone. UpdateFileContents keeps an existing file's permissions, so a caller makes the file
// private first and then updates it; the new contents never pass through a wider mode.
#pragma once

namespace plat {

// Makes `path` an owner-only (0600) regular file of this user: a missing file is created
// empty (exclusively, without following a link at the name); an existing one has its
// permissions narrowed. False with the last error set: ERROR_ACCESS_DENIED when the name is
// not a regular file or belongs to another user, ERROR_PATH_NOT_FOUND when its directory is
// missing.
bool MakeFileOwnerOnly(const char16_t* path);

// Whether `path` is a regular file that nobody but its owner may read or write.
bool IsFileOwnerOnly(const char16_t* path);

}  // namespace plat
