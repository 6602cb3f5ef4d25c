// Files and paths. Paths are Windows-form texts in the ANSI code page, opened through the
// platform (plat/file.h, plat/path.h); links are the system's own (plat/native.h).
// Failures return -1 (or null, or INVALID_HANDLE_VALUE) with the layer's errno set.
#pragma once

#include <cstdint>
#include <cstdio>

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

// Descriptors: the C library's own (from open, vos_pipe, fileno of vos_popen), as the
// run time's descriptors are on Windows.

// Ends the descriptor's file at `length`: 0, or 1 (errno set) when it cannot be set.
int vos_ftruncate(int fd, std::int64_t length);
// whence 0 start, 1 current, 2 end; the new position, or -1.
std::int64_t vos_lseek64(int fd, std::int64_t offset, int whence);

// Locks `length` bytes from `offset` for this descriptor alone, without waiting: another
// descriptor's lock on any of them (in this process or another) fails with EACCES. The lock
// ends with vos_unlock_range or when the file's last descriptor of this open closes.
// EINVAL for a length below 1, a negative offset or a range past 2^63; unlocking bytes that
// are not locked is no error.
int vos_lock_range(int fd, std::int64_t offset, std::int64_t length);
int vos_unlock_range(int fd, std::int64_t offset, std::int64_t length);

// Whole-file locks for the open file of fd (another open of the same file is another
// owner, a duplicated descriptor the same): op kVosLockShared or kVosLockExclusive, either
// with kVosLockNoWait (busy: EAGAIN), or kVosLockUnlock (an unlocked file is no error).
// Other ops: EINVAL.
inline constexpr int kVosLockShared = 1;
inline constexpr int kVosLockExclusive = 2;
inline constexpr int kVosLockNoWait = 4;
inline constexpr int kVosLockUnlock = 8;
int vos_flock(int fd, int op);

// The same locks on a handle of vos_file_open, through the platform's LockFile, UnlockFile
// and LockFileEx: each handle is its own owner, and its locks meet those of vos_lock_range
// on the same file (not those of vos_flock, which are the system's whole-file locks). Locks
// are advisory, as on every POSIX system: they do not stop another handle's reads and writes.

// Locks `length` bytes from `offset` for this handle alone, without waiting (another lock on
// any of them: EACCES); the range may lie past the end. The lock ends with vos_file_unlock
// of exactly that range or when the handle closes. EINVAL for a negative offset or a length
// below 1; EBADF for a handle that is no open file.
int vos_file_lock(plat::HANDLE file, std::int64_t offset, std::int64_t length);
// Gives up the lock of exactly that range. A range the handle has not locked so fails with
// errno 0, the run time's errno of the Windows error (ERROR_NOT_LOCKED) it meets.
int vos_file_unlock(plat::HANDLE file, std::int64_t offset, std::int64_t length);
// flock for a handle: one byte at offset 0 stands for the file. Gives up the handle's lock
// of that byte, then, unless op is kVosLockUnlock, locks it shared or exclusive, waiting
// unless kVosLockNoWait is added (busy: EACCES). Other ops: EINVAL, with the lock kept.
int vos_file_flock(plat::HANDLE file, int op);

// What the C library's stat reports (mode bits: 0x4000 directory, 0x8000 regular file, as
// on Windows; times in seconds since 1970).
struct vos_stat_info {
    std::uint64_t dev;
    std::uint64_t ino;
    std::uint32_t mode;
    std::uint32_t nlink;
    std::uint32_t uid;
    std::uint32_t gid;
    std::int64_t size;
    std::int64_t atime;
    std::int64_t mtime;
    std::int64_t ctime;
};
// The file at a Windows-form path (links followed), or of a descriptor. EINVAL for a null
// record or path.
int vos_stat(const char* path, vos_stat_info* out);
int vos_fstat(int fd, vos_stat_info* out);

// A pipe: fds[0] reads what fds[1] writes, both in binary and closed on exec (a child
// started by the platform gets none of them). EINVAL for null fds.
int vos_pipe(int fds[2]);
// Runs `command` through the system's shell ("/bin/sh -c"), as the run time's _popen does
// through the command processor, with its standard output to read (mode "r") or its
// standard input to write ("w"); a "b" or "t" after the letter is accepted and means nothing
// here. The shell gets the caller's standard descriptors (but the one the stream replaces)
// and no other descriptor of the process; the stream's own descriptor closes on exec. The
// command is the caller's: nothing from outside may reach it unchecked. Null with EINVAL
// for a null command or another mode, or with the reason when the shell cannot be started.
// Safe from several threads.
std::FILE* vos_popen(const char* command, const char* mode);
// Closes a stream of vos_popen and waits for its command: the status in the form of the
// system's wait (the exit code in bits 8-15), or -1 (EINVAL for null or for a stream that
// vos_popen did not give, which is left open).
int vos_pclose(std::FILE* stream);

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
