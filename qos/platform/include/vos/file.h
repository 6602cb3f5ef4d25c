// Files and paths. Paths are Windows-form texts in the ANSI code page, opened through the
// platform (plat/file.h, plat/path.h); links are the system's own (plat/native.h).
// Failures return -1 (or null, or INVALID_HANDLE_VALUE) with the layer's errno set.
#pragma once

#include <cstdint>

#include "plat/handle.h"

// open flags.
inline constexpr int kVosRead = 0x1;
inline constexpr int kVosWrite = 0x2;
inline constexpr int kVosCreate = 0x10;    // with kVosExclusive: create new; with kVosTruncate: always create
inline constexpr int kVosTruncate = 0x20;  // without kVosCreate: empty an existing file
inline constexpr int kVosExclusive = 0x40;

// A handle to close with vos_file_close, or INVALID_HANDLE_VALUE.
plat::HANDLE vos_file_open(const char* path, int flags);
// INVALID_HANDLE_VALUE closes nothing and is no error.
int vos_file_close(plat::HANDLE file);
int vos_file_delete(const char* path);
int vos_file_flush(plat::HANDLE file);
// count must be above 0; the bytes moved, or -1.
int vos_file_read(plat::HANDLE file, void* buffer, int count);
int vos_file_write(plat::HANDLE file, const void* buffer, int count);
// The whole file: null and 0 for an empty one, else a zeroed block of size + 1 bytes with
// the file and a final NUL, to free with vos_file_free. -1 on a short read.
int vos_file_read_all(plat::HANDLE file, char** out, std::int64_t* size);
int vos_file_read_all_path(const char* path, char** out, std::int64_t* size);
void vos_file_free(char* block);
// whence 0 start, 1 current, 2 end; the new position or -1.
std::int64_t vos_file_seek(plat::HANDLE file, std::int64_t offset, int whence);
std::int64_t vos_file_size(plat::HANDLE file);
// Seeks to offset and ends the file there.
int vos_file_set_end(plat::HANDLE file, std::int64_t offset);
// Ends the file at `length`: 0, or 1 when it cannot be set.
int vos_truncate(const char* path, std::int64_t length);

// 1 when the path names a file or a directory, else 0.
int vos_exists(const char* path);
// The size of the file at path, or -1.
std::int64_t vos_file_size_path(const char* path);
int vos_mkdir(const char* path);
// Creates the path and every missing parent.
int vos_mkdir_tree(const char* path);
// Creates the parent directories of path (nothing when it has no separator).
int vos_mkdir_parent(const char* path);
int vos_copy(const char* to, const char* from, int fail_if_exists);
// The absolute path in at most 260 characters (with its NUL), or null.
char* vos_realpath(const char* path, char* out);

// The text after the last "\" or "/", after a drive prefix.
const char* vos_basename(const char* path);
// A new string (free with vos_file_free): the text before the last separator without
// trailing separators, keeping a root separator or drive; "." without a separator; "X:."
// for a drive-relative name. Null for a null path.
char* vos_dirname(const char* path);

// Links on Windows-form paths, the system's own (a symbolic and a hard link).
int vos_symlink(const char* target, const char* link);
int vos_link(const char* target, const char* link);
// The link's target text into buf, NUL-terminated; the length, or -1 (ENAMETOOLONG when it
// does not fit).
int vos_readlink(const char* path, char* buf, int size);
