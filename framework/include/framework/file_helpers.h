// Files and directories as the path helper sees them: existence, forced deletion, directory
// trees and free space. Paths are Windows-form; a relative path is taken below the
// executable's directory (ScalePath2AbsolutePath, 260 characters), never the current
// directory. A path whose absolute form does not fit in 260 characters gives 0.
//
// Every function goes through the platform's file calls and is safe from several threads.
#pragma once

#include <cstdint>

// 1 when path names an existing file, or an existing directory when allowDirectory is
// non-zero. 0 for a null or empty path.
int IsFileExist(const char16_t* path, int allowDirectory);

// 1 when path names an existing file or directory. 0 for a null or empty path.
int IsPathExist(const char16_t* path);

// Deletes the file path names, clearing its read-only attribute first. 1 when deleted. 0 for
// a null path, a path that does not exist, a directory, or a file that cannot be deleted; a
// read-only file that stays gets its read-only attribute back. The last error is that of
// the failing step.
int DeleteFileForce(const char16_t* path);

// Creates the directory path names and every missing directory above it. 1 when it exists as
// a directory afterwards (also when it existed, or another thread or process created it
// meanwhile). 0 for a null or empty path, a file in the way, a drive that does not exist, or
// a level that cannot be created.
int CreateDirectoryTree(const char16_t* path);

// 1 when more than `bytes` bytes are free for this process on the file system that holds the
// executable's directory, where downloads and updates are written. 0 when there are not, or
// the space cannot be read.
int IsDiskSpaceEnough(std::uint32_t bytes);

// The bytes free for this process on the file system that holds the executable's directory,
// in 64 bits, into *bytes. 1 when read; 0 (*bytes untouched) when it cannot be read or bytes
// is null.
int GetDiskFreeBytes(std::uint64_t* bytes);
