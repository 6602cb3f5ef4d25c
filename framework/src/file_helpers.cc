/*
 * File and directory checks over paths first made absolute by ScalePath2AbsolutePath into a
 * 260-character buffer, so a longer path fails with 0. Directory trees are built recursively from
 * the nearest existing ancestor down, deletion clears a read-only flag first and puts it back when
 * the delete fails, and disk space is measured on the volume of the module directory.
 */
#include "framework/file_helpers.h"

#include "framework/bounded_string.h"
#include "framework/module_path.h"
#include "plat/error.h"
#include "plat/file.h"

namespace {

constexpr int kPathCapacity = 260;

bool IsDirectory(const char16_t* path) {
    const std::uint32_t attributes = plat::GetFileAttributes(path);
    return attributes != plat::INVALID_FILE_ATTRIBUTES &&
           (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the absolute directory `full` and the missing ones above it.
int CreateAbsoluteTree(const char16_t* full) {
    const std::uint32_t attributes = plat::GetFileAttributes(full);
    if (attributes != plat::INVALID_FILE_ATTRIBUTES) {
        // An existing file of that name fails the whole tree; an existing directory ends the
        // recursion.
        return (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
    }
    // The platform takes "/" as a separator as well, so the cut does too.
    const char16_t* cut = FindLastChar(full, u'\\');
    const char16_t* slash = FindLastChar(full, u'/');
    if (slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
    if (cut == nullptr) return 0;  // a drive that does not exist
    if (cut != full) {  // "\name" sits on the root of the executable's drive
        char16_t parent[kPathCapacity] = {};
        // Example: for C:\a\b the parent C:\a is made, or found, before b.
        if (StringNCopy(parent, kPathCapacity, full, static_cast<int>(cut - full)) == 0) return 0;
        if (CreateAbsoluteTree(parent) == 0) return 0;
    }
    if (plat::CreateDirectory(full)) return 1;
    // Someone else made it, or the name ends in "\" and was made as its parent.
    return IsDirectory(full) ? 1 : 0;
}

}  // namespace

int IsFileExist(const char16_t* path, int allowDirectory) {
    if (path == nullptr || path[0] == u'\0') return 0;
    char16_t full[kPathCapacity] = {};
    if (ScalePath2AbsolutePath(path, full, kPathCapacity) == 0) return 0;
    // allowDirectory of 0 rejects directories; any other value accepts both.
    if (allowDirectory == 0 && IsDirectory(full)) return 0;
    // Access mode 0 tests for existence only.
    return plat::Access(full, 0) == 0 ? 1 : 0;
}

int IsPathExist(const char16_t* path) {
    return IsFileExist(path, 1);
}

int DeleteFileForce(const char16_t* path) {
    if (path == nullptr) return 0;
    char16_t full[kPathCapacity] = {};
    if (ScalePath2AbsolutePath(path, full, kPathCapacity) == 0) return 0;
    if (IsPathExist(full) == 0) return 0;
    const std::uint32_t attributes = plat::GetFileAttributes(full);
    const bool readOnly = attributes != plat::INVALID_FILE_ATTRIBUTES &&
                          (attributes & plat::FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) plat::SetFileAttributes(full, plat::FILE_ATTRIBUTE_NORMAL);
    if (plat::DeleteFile(full)) return 1;
    // The delete failed: the read-only flag is put back while the delete's error code is kept for
    // the caller.
    if (readOnly) {
        const plat::ErrorCode error = plat::GetLastError();
        plat::SetFileAttributes(full, plat::FILE_ATTRIBUTE_READONLY);
        plat::SetLastError(error);
    }
    return 0;
}

int CreateDirectoryTree(const char16_t* path) {
    if (path == nullptr || path[0] == u'\0') return 0;
    char16_t full[kPathCapacity] = {};
    if (ScalePath2AbsolutePath(path, full, kPathCapacity) == 0) return 0;
    return CreateAbsoluteTree(full);
}

int IsDiskSpaceEnough(std::uint32_t bytes) {
    std::uint64_t available = 0;
    if (GetDiskFreeBytes(&available) == 0) return 0;
    // Strictly greater: exactly bytes free counts as not enough, and so does a failed query.
    return available > bytes ? 1 : 0;
}

int GetDiskFreeBytes(std::uint64_t* bytes) {
    if (bytes == nullptr) return 0;
    std::uint64_t available = 0;
    if (!plat::GetDiskFreeSpaceEx(GetModuleDir(), &available, nullptr, nullptr)) return 0;
    *bytes = available;
    return 1;
}
