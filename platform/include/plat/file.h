// Files and directories, shaped after the Windows calls the system makes.
//
// Every path is a Windows-form path (see path.h): relative paths resolve against the
// executable's directory, components are found without regard to case. Every call that
// fails sets the calling thread's last error to a Windows code (ERROR_FILE_NOT_FOUND for a
// missing file, ERROR_PATH_NOT_FOUND for a missing directory on the way, ERROR_ACCESS_DENIED,
// ERROR_FILE_EXISTS, ...) and says so through its result; none of them throws.
//
// The read-only attribute is the absence of every write permission bit on the host file. It
// is honoured whoever runs the process (root included): writing, truncating or deleting a
// read-only file fails with ERROR_ACCESS_DENIED, as on Windows.
//
// Handles returned here live in the process-wide table of handle.h and are closed with
// CloseHandle (FindClose for searches). Calls on one handle from several threads are safe,
// but share its file position. All other calls are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "plat/error.h"
#include "plat/handle.h"

namespace plat {

// Access rights for CreateFile.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t FILE_APPEND_DATA = 0x00000004u;  // every write goes to the end

// Creation dispositions for CreateFile.
inline constexpr uint32_t CREATE_NEW = 1;         // fails with ERROR_FILE_EXISTS when it exists
inline constexpr uint32_t CREATE_ALWAYS = 2;      // creates or empties
inline constexpr uint32_t OPEN_EXISTING = 3;      // fails when missing
inline constexpr uint32_t OPEN_ALWAYS = 4;        // opens or creates
inline constexpr uint32_t TRUNCATE_EXISTING = 5;  // empties; fails when missing

// File attributes.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x00000001u;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
inline constexpr uint32_t FILE_ATTRIBUTE_DEVICE = 0x00000040u;  // a FIFO, socket or device
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x00000080u;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Seek origins.
inline constexpr uint32_t FILE_BEGIN = 0;
inline constexpr uint32_t FILE_CURRENT = 1;
inline constexpr uint32_t FILE_END = 2;
inline constexpr uint32_t INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// MoveFileEx flags.
inline constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr uint32_t MOVEFILE_COPY_ALLOWED = 0x2;   // across file systems: copy, then delete
inline constexpr uint32_t MOVEFILE_WRITE_THROUGH = 0x8;  // flush before returning

// ---------------------------------------------------------------------------------------
// Names and attributes.

// True when `path` names an existing file or directory. Sets no error on success.
bool FileExists(const char16_t* path);

// The C run time's _waccess: 0 when `path` exists and allows `mode` (0 existence, 2 write,
// 4 read, 6 both; write is refused for read-only files), else -1 with the last error set.
int Access(const char16_t* path, int mode);

// FILE_ATTRIBUTE_DIRECTORY for a directory; FILE_ATTRIBUTE_DEVICE for a FIFO, socket or
// device; FILE_ATTRIBUTE_NORMAL for a file, or FILE_ATTRIBUTE_READONLY when it is read-only.
// INVALID_FILE_ATTRIBUTES with the last error set when it does not exist or the path is bad.
uint32_t GetFileAttributes(const char16_t* path);

// The one information level of GetFileAttributesEx.
enum GET_FILEEX_INFO_LEVELS : uint32_t { GetFileExInfoStandard = 0 };

// What GetFileAttributesEx gives. Times are 100-nanosecond intervals since 1601-01-01 UTC;
// the creation time is the host's status-change time, the nearest it keeps.
struct Win32FileAttributeData {
    uint32_t dwFileAttributes;  // as GetFileAttributes
    uint64_t ftCreationTime;
    uint64_t ftLastAccessTime;
    uint64_t ftLastWriteTime;
    uint32_t nFileSizeHigh;  // size of a file; 0 for a directory, FIFO, socket or device
    uint32_t nFileSizeLow;
};

// The attributes, size and times of what `path` names, in *data. False with the last error
// set as GetFileAttributes sets it (ERROR_INVALID_PARAMETER for another level or a null
// data), *data unchanged.
bool GetFileAttributesEx(const char16_t* path, GET_FILEEX_INFO_LEVELS level,
                         Win32FileAttributeData* data);

// ---------------------------------------------------------------------------------------
// Names below an open directory, for callers that look up many names in one folder: the
// folder's path is translated once, and each name below it is tried in its exact spelling
// relative to the open directory; only when that names nothing are its components looked up
// without regard to case, one by one, as path.h describes.

// Opens the directory `path` for the calls below (CreateFile of a directory with backup
// semantics on Windows). A handle to close with CloseHandle; INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when it is missing, ERROR_DIRECTORY when it
// is no directory.
HANDLE OpenDirectory(const char16_t* path);

// GetFileAttributesEx and CreateFile for `relative`, a relative Windows-form path below
// `directory` (from OpenDirectory). "." and ".." are resolved by text and may not climb
// above the directory (ERROR_INVALID_NAME, as a rooted or drive path does); errors as the
// calls on whole paths, ERROR_INVALID_HANDLE for a handle that is no open directory.
bool GetFileAttributesExAt(HANDLE directory, const char16_t* relative,
                           GET_FILEEX_INFO_LEVELS level, Win32FileAttributeData* data);
HANDLE CreateFileAt(HANDLE directory, const char16_t* relative, uint32_t access,
                    uint32_t disposition, uint32_t attributes = FILE_ATTRIBUTE_NORMAL);

// Reads the file `relative` below `directory` (from OpenDirectory) from start to end without
// a handle for it, for callers that read many files of one folder from several threads (the
// file check's hashes). The name is found as CreateFileAt finds it and opened never waiting.
// The blocks, each of at most `capacity` bytes read into `buffer`, go to
// consume(context, data, size) in order; a false from consume stops the read (the call then
// fails with ERROR_OPERATION_ABORTED). Only a regular file is read: a folder, FIFO or socket
// fails at its first read, and what is empty or gives more than one block is checked to be a
// regular file before it counts or more is read, so a device planted under the name is never
// read without bound (ERROR_ACCESS_DENIED, as CreateFile refuses it). True when the file was
// read to its end; false with the last error set as CreateFileAt and ReadFile set it.
using FileBlockSink = bool (*)(void* context, const void* data, uint32_t size);
bool ReadFileAt(HANDLE directory, const char16_t* relative, void* buffer, uint32_t capacity,
                FileBlockSink consume, void* context);

// Sets or clears the read-only attribute (FILE_ATTRIBUTE_READONLY present or absent in
// `attributes`); other bits are accepted and ignored. Clearing gives the owner write
// permission back; setting removes every write bit. Returns false with the last error set
// when the file does not exist.
bool SetFileAttributes(const char16_t* path, uint32_t attributes);

// Windows runs any ".exe" it may read; here a program also needs the execute permission. Gives
// it to the regular file at `path` (never through a link) where its mode lets the reader in:
// the owner, and group and others that may read it. Only for a file of our own user whose
// content was checked before (a fetched tool whose digest matched). False with the last error
// set otherwise (ERROR_ACCESS_DENIED for a link, a directory, a device or another's file).
bool MarkProgramFile(const char16_t* path);

// ---------------------------------------------------------------------------------------
// File handles.

// Opens or creates the file `path` with `access` (GENERIC_READ, GENERIC_WRITE,
// FILE_APPEND_DATA, any combination) and `disposition` (CREATE_NEW ... TRUNCATE_EXISTING).
// Only regular files are opened, and the open never waits: a FIFO, socket or device at the
// name fails with ERROR_ACCESS_DENIED.
// `attributes` applies to a file this call creates: FILE_ATTRIBUTE_READONLY makes it
// read-only after creation; the rest is ignored. The position starts at 0.
// Success: a handle to close with CloseHandle; with CREATE_ALWAYS or OPEN_ALWAYS on a file
// that existed, the last error is ERROR_ALREADY_EXISTS, else 0.
// Failure: INVALID_HANDLE_VALUE, with ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_FILE_EXISTS (CREATE_NEW), ERROR_ACCESS_DENIED (a directory or other non-file, a
// read-only file opened for writing, no permission), ERROR_INVALID_PARAMETER (no access or a bad disposition).
HANDLE CreateFile(const char16_t* path, uint32_t access, uint32_t disposition,
                  uint32_t attributes = FILE_ATTRIBUTE_NORMAL);

// Reads up to `size` bytes at the file position into `buffer` and advances the position.
// Stores the number of bytes read in *read (when read is not null); 0 at the end of the
// file, which is still success. False with the last error set on a bad handle, a handle
// without read access (ERROR_ACCESS_DENIED) or an I/O error.
bool ReadFile(HANDLE file, void* buffer, uint32_t size, uint32_t* read);

// Writes `size` bytes from `buffer` at the file position (at the end for FILE_APPEND_DATA)
// and advances it. Stores the number of bytes written in *written (when not null); on
// success that is always `size`. False with the last error set on failure (ERROR_DISK_FULL,
// ERROR_ACCESS_DENIED for a handle without write access, ...).
bool WriteFile(HANDLE file, const void* buffer, uint32_t size, uint32_t* written);

// Moves the file position by `distance` from `method` (FILE_BEGIN, FILE_CURRENT, FILE_END).
// Success: true and the new position in *new_position (when not null). A position before
// the start fails with ERROR_NEGATIVE_SEEK; a bad method with ERROR_INVALID_PARAMETER.
bool SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, uint32_t method);

// The 32-bit form: the distance is `distance` alone, or (*distance_high << 32 | distance)
// when distance_high is not null, in which case the new position's high half is stored
// there. Returns the new position's low 32 bits; INVALID_SET_FILE_POINTER with the last
// error set on failure (and with the last error 0 when that is the true low half).
uint32_t SetFilePointer(HANDLE file, int32_t distance, int32_t* distance_high, uint32_t method);

// Size of the open file in bytes. False with the last error set on a bad handle.
bool GetFileSizeEx(HANDLE file, int64_t* size);

// What GetFileInformationByHandle gives: the identity of the open file (volume and index
// together name it; the index is the host's inode) with its size and times, in the units of
// Win32FileAttributeData (the creation time is the host's status-change time).
struct ByHandleFileInformation {
    uint32_t dwFileAttributes;
    uint64_t ftCreationTime;
    uint64_t ftLastAccessTime;
    uint64_t ftLastWriteTime;
    uint32_t dwVolumeSerialNumber;  // the host's device number, folded to 32 bits
    uint32_t nFileSizeHigh;
    uint32_t nFileSizeLow;
    uint32_t nNumberOfLinks;
    uint32_t nFileIndexHigh;
    uint32_t nFileIndexLow;
};

// The identity, size and times of the open file in *info. False with the last error set on
// a bad handle or a null info.
bool GetFileInformationByHandle(HANDLE file, ByHandleFileInformation* info);

// The 32-bit form: returns the low half and stores the high half in *high (when not null).
// 0xFFFFFFFF with the last error set on failure.
uint32_t GetFileSize(HANDLE file, uint32_t* high);

// Cuts or extends the file to the current position.
bool SetEndOfFile(HANDLE file);

// Writes the file's data through to the disk.
bool FlushFileBuffers(HANDLE file);

// ---------------------------------------------------------------------------------------
// Range locks.
//
// A lock covers a range of bytes of a file (it may lie beyond the end) and belongs to the
// handle that took it: every other handle of the file, in this process or another, runs into
// it, while the handle's own calls do not. Locks are kept as they were taken, never merged:
// UnlockFile must name one exactly, and a handle that locked two adjacent ranges unlocks
// them one by one. Closing the handle drops its locks.
//
// An exclusive lock overlaps no other lock, the handle's own included; shared locks overlap
// each other. A request that meets the handle's own lock waits (or fails) as one that meets
// another handle's does, until a call on the same handle from another thread gives it up.
//
// Where Linux differs from Windows:
// - The locks are advisory (open-file-description record locks, which POSIX record locks of
//   other programs also meet; flock() locks do not). Windows refuses another handle's
//   ReadFile and WriteFile of a locked range with ERROR_LOCK_VIOLATION; here they succeed,
//   so every party to a file must take its locks.
// - A handle that may only read (or only write) locks through a second descriptor of the
//   same open file that may do both, which needs permission to open the file for reading
//   and writing; without it, an exclusive lock needs a handle that may write and a shared
//   one a handle that may read (ERROR_ACCESS_DENIED otherwise). Windows takes either lock
//   on a handle with either right.
// - A zero length is refused (ERROR_INVALID_PARAMETER), as is a range that ends past the
//   last byte a 64-bit offset names. Bytes from 2^63 - 1 on are one range to the host, so
//   two handles' locks there meet even when their ranges do not.
//
// Every call fails with ERROR_INVALID_HANDLE for a handle that is no open file. Safe from
// several threads, on one handle or several.

// Flags of LockFileEx.
inline constexpr uint32_t LOCKFILE_FAIL_IMMEDIATELY = 0x1;  // do not wait for the range
inline constexpr uint32_t LOCKFILE_EXCLUSIVE_LOCK = 0x2;    // else a shared lock

// Where a lock of LockFileEx / UnlockFileEx starts. Every handle here is synchronous: the
// calls return when they are done, and only Offset and OffsetHigh are read.
struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    uint32_t Offset;
    uint32_t OffsetHigh;
    HANDLE hEvent;
};

// An exclusive lock of the range (bytes_high << 32 | bytes_low bytes from
// offset_high << 32 | offset_low), without waiting: ERROR_LOCK_VIOLATION when another lock
// overlaps it.
bool LockFile(HANDLE file, uint32_t offset_low, uint32_t offset_high, uint32_t bytes_low,
              uint32_t bytes_high);

// Gives up the lock of exactly that range; ERROR_NOT_LOCKED when the handle holds none.
bool UnlockFile(HANDLE file, uint32_t offset_low, uint32_t offset_high, uint32_t bytes_low,
                uint32_t bytes_high);

// A lock of the range from overlapped's offset: exclusive with LOCKFILE_EXCLUSIVE_LOCK, else
// shared. Waits until no conflicting lock is left, or, with LOCKFILE_FAIL_IMMEDIATELY, fails
// with ERROR_LOCK_VIOLATION. ERROR_INVALID_PARAMETER for other flags, a reserved value other
// than 0 or a null overlapped.
bool LockFileEx(HANDLE file, uint32_t flags, uint32_t reserved, uint32_t bytes_low,
                uint32_t bytes_high, OVERLAPPED* overlapped);

// UnlockFile with the offset from overlapped; reserved must be 0.
bool UnlockFileEx(HANDLE file, uint32_t reserved, uint32_t bytes_low, uint32_t bytes_high,
                  OVERLAPPED* overlapped);

// ---------------------------------------------------------------------------------------
// Whole files (platform conveniences built on the calls above).

// Reads the whole file into *bytes. Only a regular file is read, and the open never waits:
// a FIFO, socket, device or directory fails with ERROR_ACCESS_DENIED. Refuses files larger
// than `max_size` bytes with ERROR_FILE_TOO_LARGE. On failure returns false with the last
// error set, *bytes unchanged.
bool ReadWholeFile(const char16_t* path, std::string* bytes, uint64_t max_size = uint64_t{1} << 30);

// Replaces the contents of `path` with `bytes` atomically, as UpdateFileContents with an
// edit that ignores the old contents.
bool ReplaceFileContents(const char16_t* path, std::string_view bytes);

// What an edit of UpdateFileContents decides.
enum class FileUpdate {
    kKeep,     // leave the file as it is; the update succeeds
    kReplace,  // write the new contents
    kFail,     // abandon the update; the edit has set the last error
};

// Reads, edits and replaces the file `path` as one step that no other update of the same
// file interleaves with, in this process or another: the step holds an advisory lock
// (flock on "." name ".lock" beside the file, removed again afterwards).
// - `edit` receives the current contents (null when the file does not exist; not read at
//   all when max_size is 0) and stores the new contents in its second argument. A file
//   larger than max_size, or not a regular file, fails with ERROR_FILE_TOO_LARGE or
//   ERROR_ACCESS_DENIED before the edit runs.
// - Replacing is atomic: the data goes to a temporary file with an unguessable name in the
//   same directory, is flushed, and is renamed over the target, so a reader or a crash sees
//   either the old file or the new one whole. Temporary files that a crashed update of the
//   same file left behind are removed first.
// - An existing target keeps its permissions (and owner where allowed). A symbolic link at
//   the name is followed and the file it points to is replaced, when the link belongs to
//   this process's user; a link of another user fails with ERROR_ACCESS_DENIED and a line
//   on the debug output.
// - A read-only target or one that is not a regular file fails with ERROR_ACCESS_DENIED; a
//   missing directory with ERROR_PATH_NOT_FOUND (an edit that keeps the file still
//   succeeds there). The temporary file is removed on failure.
// Waits while another update of the file runs; safe from several threads.
bool UpdateFileContents(const char16_t* path, uint64_t max_size,
                        const std::function<FileUpdate(const std::string* current,
                                                       std::string* next)>& edit);

// ---------------------------------------------------------------------------------------
// Deleting, moving, copying.

// Deletes the file. Fails with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing,
// ERROR_ACCESS_DENIED for a directory or a read-only file.
bool DeleteFile(const char16_t* path);

// Renames or moves a file or directory. The target must not exist (ERROR_ALREADY_EXISTS).
bool MoveFile(const char16_t* from, const char16_t* to);

// As MoveFile; with MOVEFILE_REPLACE_EXISTING an existing target file is replaced (an
// existing target directory still fails with ERROR_ACCESS_DENIED), keeping the spelling of
// the existing target's name; a file replacing a file takes over its permission bits
// (native::RenameKeepingMode), as on Windows, where the name alone makes a program runnable.
// Across file systems the move fails with ERROR_NOT_SAME_DEVICE unless MOVEFILE_COPY_ALLOWED
// is given, in which case a file is copied and then deleted.
bool MoveFileEx(const char16_t* from, const char16_t* to, uint32_t flags);

// Copies the file `from` to `to` (data and permissions). With fail_if_exists an existing
// target fails with ERROR_FILE_EXISTS; otherwise it is replaced, unless it is read-only
// (ERROR_ACCESS_DENIED). The copy is written to a temporary file and renamed into place,
// under the target's update lock (UpdateFileContents), so the target is never left half
// written; a link at the target is followed as UpdateFileContents follows it.
bool CopyFile(const char16_t* from, const char16_t* to, bool fail_if_exists);

// ---------------------------------------------------------------------------------------
// Directories.

// Creates one directory. Fails with ERROR_ALREADY_EXISTS when the name exists (file or
// directory) and ERROR_PATH_NOT_FOUND when its parent is missing.
bool CreateDirectory(const char16_t* path);

// Removes an empty directory. Fails with ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (not a
// directory), ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND.
bool RemoveDirectory(const char16_t* path);

// One entry of a directory search.
struct Win32FindData {
    uint32_t dwFileAttributes;  // as GetFileAttributes
    uint64_t ftLastWriteTime;   // 100-nanosecond intervals since 1601-01-01 UTC
    uint32_t nFileSizeHigh;     // size of a file; 0 for a directory
    uint32_t nFileSizeLow;
    char16_t cFileName[260];  // the entry's name, terminated
};

// Starts a search for the entries of a directory whose names match the last component of
// `pattern` ("Z:\game\config\*.ini", "logs\a?c.txt", "dir\*"). "*" matches any run of
// characters, "?" exactly one; a trailing ".*" also matches names without a dot; matching
// ignores case by the Windows rules. The directory part resolves like any path. Entries come
// in a fixed order (names compared without regard to case, then byte by byte), "." and ".."
// first for a directory that is not a drive root; names that do not fit in cFileName or are
// not valid UTF-8 are skipped. The listing is taken when the search starts.
// Success: the first entry in *data and a search handle for FindNextFile and FindClose.
// Failure: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (nothing matches),
// ERROR_PATH_NOT_FOUND (the directory is missing) or ERROR_INVALID_NAME.
HANDLE FindFirstFile(const char16_t* pattern, Win32FindData* data);

// The next entry of the search in *data. False with ERROR_NO_MORE_FILES after the last.
bool FindNextFile(HANDLE search, Win32FindData* data);

// Ends a search. False with ERROR_INVALID_HANDLE when `search` is not an open search.
bool FindClose(HANDLE search);

// Space of the file system that holds `path` (a directory or a file; null means the
// executable's directory): bytes available to this process, total bytes, free bytes. Each
// output may be null. False with the last error set when the path does not exist.
bool GetDiskFreeSpaceEx(const char16_t* path, uint64_t* free_bytes_available, uint64_t* total_bytes,
                        uint64_t* total_free_bytes);

}  // namespace plat
