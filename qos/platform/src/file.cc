// Files and paths through the platform.

#include "vos/file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/native.h"
#include "plat/path.h"
#include "vos/errno.h"
#include "vos/sys.h"
#include "vos_internal.h"

namespace {

// The limit on paths handed back by vos_realpath and vos_readlink: a result of this many bytes or
// more fails with ENAMETOOLONG.
constexpr int kMaxPath = 260;

// The commands of vos_popen still running, by their stream.
struct CommandStreams {
    // Guards children; vos_popen and vos_pclose may run on different threads.
    std::mutex mutex;
    // Each stream from vos_popen maps to its shell's pid until vos_pclose takes the entry out and
    // waits for that pid.
    std::map<std::FILE*, pid_t> children;
};

// The single registry, made on first use; the initialisation of a function-local static is
// thread-safe in C++.
CommandStreams& Commands() {
    static CommandStreams* streams = new CommandStreams;  // outlives every thread
    return *streams;
}

// Waits for a command's end: its status in the form of the system's wait, or -1.
int WaitForChild(pid_t pid) {
    // Retries while waitpid is interrupted by a signal. The status is the raw wait status, not the
    // exit code: a shell that exits with 1 gives 256. Any other waitpid failure maps the C errno
    // and gives -1.
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return vos_internal::FailNative();
    }
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Creation mode from the open flags. Create with exclusive gives CREATE_NEW (fails on an existing
// file); create with truncate gives CREATE_ALWAYS; create alone gives OPEN_ALWAYS; truncate alone
// gives TRUNCATE_EXISTING; neither gives OPEN_EXISTING. Exclusive without create has no effect.
std::uint32_t Disposition(int flags) {
    if ((flags & kVosCreate) != 0) {
        if ((flags & kVosExclusive) != 0) return plat::CREATE_NEW;
        if ((flags & kVosTruncate) != 0) return plat::CREATE_ALWAYS;
        return plat::OPEN_ALWAYS;
    }
    return (flags & kVosTruncate) != 0 ? plat::TRUNCATE_EXISTING : plat::OPEN_EXISTING;
}

// The platform creates one directory at a time; true when it exists afterwards.
bool MakeDirectory(const std::u16string& wide) {
    // CreateDirectory fails on a directory that already exists, so the attributes decide. An
    // existing directory counts as made. A file of that name does not count.
    if (plat::CreateDirectory(wide.c_str())) return true;
    const std::uint32_t attributes = plat::GetFileAttributes(wide.c_str());
    return attributes != plat::INVALID_FILE_ATTRIBUTES && (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Tries the whole path first and climbs only when that fails. With neither "C:\a" nor "C:\a\b"
// present, "C:\a\b" fails, then "C:\a" is made, then "C:\a\b" is tried again. A path that still
// fails with no separator, with its only separator at index 0, or at "C:\" stops the climb with
// false.
bool MakeTree(const std::string& path) {
    std::u16string wide;
    if (!vos_internal::WidePath(path.c_str(), &wide)) return false;
    if (MakeDirectory(wide)) return true;
    const std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0 || (cut == 2 && path[1] == ':')) return false;
    return MakeTree(path.substr(0, cut)) && MakeDirectory(wide);
}

}  // namespace

namespace vos_internal {

// Sets errno and returns -1, so callers can write return Fail(...). The comma form (Fail(...),
// nullptr) gives null or false instead.
int Fail(int err) {
    vos_set_errno(err);
    return -1;
}

int FailNative() { return Fail(vos_errno_of_native(errno)); }

// Reads GetLastError, so it must be called right after the failing platform call, before any other
// platform call changes the last error.
int FailPlatform() { return Fail(vos_errno_of_winerror(plat::GetLastError())); }

// A null path, or one the ANSI code page cannot turn into UTF-16, fails with EINVAL and leaves out
// untouched.
bool WidePath(const char* path, std::u16string* out) {
    if (path == nullptr) return Fail(vos_errno_values::kEinval), false;
    auto wide = plat::AnsiToUtf16(path);
    if (!wide.ok()) return Fail(vos_errno_values::kEinval), false;
    *out = std::move(wide).value();
    return true;
}

// Turns a Windows-form ANSI path into the host's form for native calls. A path that cannot be
// mapped fails with EINVAL.
bool HostPath(const char* path, std::string* out) {
    std::u16string wide;
    if (!WidePath(path, &wide)) return false;
    if (!plat::WindowsPathToHost(wide, out)) return Fail(vos_errno_values::kEinval), false;
    return true;
}

}  // namespace vos_internal

// Access comes only from the read and write flags; with neither, the handle is opened with access
// 0. Every failure returns INVALID_HANDLE_VALUE, with errno EINVAL for a bad path and the
// platform's error otherwise.
plat::HANDLE vos_file_open(const char* path, int flags) {
    std::u16string wide;
    if (!vos_internal::WidePath(path, &wide)) return plat::INVALID_HANDLE_VALUE;
    std::uint32_t access = 0;
    if ((flags & kVosRead) != 0) access |= plat::GENERIC_READ;
    if ((flags & kVosWrite) != 0) access |= plat::GENERIC_WRITE;
    const plat::HANDLE file = plat::CreateFile(wide.c_str(), access, Disposition(flags));
    if (file == plat::INVALID_HANDLE_VALUE) vos_internal::FailPlatform();
    return file;
}

int vos_file_close(plat::HANDLE file) {
    // Closing INVALID_HANDLE_VALUE succeeds, so the result of a failed open can be passed here
    // without a check.
    if (file == plat::INVALID_HANDLE_VALUE) return 0;
    return plat::CloseHandle(file) ? 0 : vos_internal::FailPlatform();
}

int vos_file_delete(const char* path) {
    std::u16string wide;
    if (!vos_internal::WidePath(path, &wide)) return -1;
    return plat::DeleteFile(wide.c_str()) ? 0 : vos_internal::FailPlatform();
}

int vos_file_flush(plat::HANDLE file) { return plat::FlushFileBuffers(file) ? 0 : vos_internal::FailPlatform(); }

int vos_file_read(plat::HANDLE file, void* buffer, int count) {
    // A count of 0 or below is refused rather than read. On success the count read may be smaller
    // than asked.
    if (count <= 0 || buffer == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    std::uint32_t got = 0;
    if (!plat::ReadFile(file, buffer, static_cast<std::uint32_t>(count), &got)) return vos_internal::FailPlatform();
    return static_cast<int>(got);
}

int vos_file_write(plat::HANDLE file, const void* buffer, int count) {
    if (count <= 0 || buffer == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    std::uint32_t put = 0;
    if (!plat::WriteFile(file, buffer, static_cast<std::uint32_t>(count), &put)) return vos_internal::FailPlatform();
    return static_cast<int>(put);
}

int vos_file_read_all(plat::HANDLE file, char** out, std::int64_t* size) {
    // out and size are cleared before anything else, so every failure after this check leaves null
    // and 0. An empty file also ends with null and 0, but returns 0.
    if (out == nullptr || size == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    *out = nullptr;
    *size = 0;
    const std::int64_t length = vos_file_size(file);
    if (length < 0) return -1;
    if (length == 0) return 0;
    // The read below takes a 32-bit count, so a file of 2 GiB - 1 bytes or more is refused.
    if (length >= 0x7FFFFFFF) return vos_internal::Fail(vos_errno_values::kEnomem);
    // Reads from the start whatever the handle's position was; on success the position is left at
    // the end of the file.
    if (vos_file_seek(file, 0, 0) < 0) return -1;
    // One extra zero byte, so the block can also be used as a terminated text. The caller frees it
    // with vos_file_free.
    char* block = static_cast<char*>(std::calloc(static_cast<std::size_t>(length) + 1, 1));
    if (block == nullptr) return vos_internal::Fail(vos_errno_values::kEnomem);
    std::uint32_t got = 0;
    // A single read must return the whole measured length. A file that shrank since it was
    // measured fails with EIO, and the block is freed.
    if (!plat::ReadFile(file, block, static_cast<std::uint32_t>(length), &got) || got != length) {
        std::free(block);
        return vos_internal::Fail(vos_errno_values::kEio);
    }
    *out = block;
    *size = length;
    return 0;
}

int vos_file_read_all_path(const char* path, char** out, std::int64_t* size) {
    // Opens for reading only and closes the handle on every path.
    const plat::HANDLE file = vos_file_open(path, kVosRead);
    if (file == plat::INVALID_HANDLE_VALUE) return -1;
    const int rc = vos_file_read_all(file, out, size);
    plat::CloseHandle(file);
    return rc;
}

// Releases blocks from vos_file_read_all, vos_file_read_all_path and vos_dirname, all of which
// come from the C allocator.
void vos_file_free(char* block) { std::free(block); }

std::int64_t vos_file_seek(plat::HANDLE file, std::int64_t offset, int whence) {
    // whence 0, 1 and 2 are passed as the platform's move method (from the start, the current
    // position, the end). The result is the new absolute position.
    if (whence < 0 || whence > 2) return vos_internal::Fail(vos_errno_values::kEinval);
    std::int64_t position = 0;
    if (!plat::SetFilePointerEx(file, offset, &position, static_cast<std::uint32_t>(whence))) {
        return vos_internal::FailPlatform();
    }
    return position;
}

std::int64_t vos_file_size(plat::HANDLE file) {
    std::int64_t size = 0;
    return plat::GetFileSizeEx(file, &size) ? size : vos_internal::FailPlatform();
}

int vos_file_set_end(plat::HANDLE file, std::int64_t offset) {
    // Leaves the file pointer at offset. A length past the end grows the file.
    if (vos_file_seek(file, offset, 0) < 0) return -1;
    return plat::SetEndOfFile(file) ? 0 : vos_internal::FailPlatform();
}

// Failure gives 1, not -1; errno is set by whichever step failed.
int vos_truncate(const char* path, std::int64_t length) {
    const plat::HANDLE file = vos_file_open(path, kVosWrite);
    if (file == plat::INVALID_HANDLE_VALUE) return 1;
    const int rc = vos_file_set_end(file, length);
    plat::CloseHandle(file);
    return rc == 0 ? 0 : 1;
}

// 1 for any existing file or directory. A null or unconvertible path gives 0 like a missing one.
int vos_exists(const char* path) {
    std::u16string wide;
    if (!vos_internal::WidePath(path, &wide)) return 0;
    return plat::GetFileAttributes(wide.c_str()) != plat::INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

std::int64_t vos_file_size_path(const char* path) {
    const plat::HANDLE file = vos_file_open(path, kVosRead);
    if (file == plat::INVALID_HANDLE_VALUE) return -1;
    const std::int64_t size = vos_file_size(file);
    plat::CloseHandle(file);
    return size;
}

// Makes one level only: a missing parent or an existing directory fails.
int vos_mkdir(const char* path) {
    std::u16string wide;
    if (!vos_internal::WidePath(path, &wide)) return -1;
    return plat::CreateDirectory(wide.c_str()) ? 0 : vos_internal::FailPlatform();
}

// Unlike vos_mkdir, a directory that already exists succeeds.
int vos_mkdir_tree(const char* path) {
    if (path == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    return MakeTree(path) ? 0 : vos_internal::FailPlatform();
}

int vos_mkdir_parent(const char* path) {
    if (path == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    const std::string text(path);
    // Cuts at the last backslash when there is one, otherwise at the last slash. A bare name has
    // no parent to make and gives 0.
    std::size_t cut = text.rfind('\\');
    if (cut == std::string::npos) cut = text.rfind('/');
    if (cut == std::string::npos) return 0;
    return vos_mkdir_tree(text.substr(0, cut).c_str());
}

// The destination comes first here, the reverse of the order of CopyFile. fail_if_exists non-zero
// refuses to overwrite.
int vos_copy(const char* to, const char* from, int fail_if_exists) {
    std::u16string wide_to;
    std::u16string wide_from;
    if (!vos_internal::WidePath(to, &wide_to) || !vos_internal::WidePath(from, &wide_from)) return -1;
    return plat::CopyFile(wide_from.c_str(), wide_to.c_str(), fail_if_exists != 0) ? 0 : vos_internal::FailPlatform();
}

// out must hold kMaxPath bytes. The full path comes from GetFullPathName and is turned back into
// the ANSI code page.
char* vos_realpath(const char* path, char* out) {
    std::u16string wide;
    if (out == nullptr || !vos_internal::WidePath(path, &wide)) return nullptr;
    const std::u16string full = plat::GetFullPathName(wide);
    if (full.empty()) return vos_internal::FailPlatform(), nullptr;
    auto ansi = plat::Utf16ToAnsi(full);
    if (!ansi.ok()) return vos_internal::Fail(vos_errno_values::kEinval), nullptr;
    if (ansi.value().size() >= kMaxPath) return vos_internal::Fail(vos_errno_values::kEnametoolong), nullptr;
    std::memcpy(out, ansi.value().c_str(), ansi.value().size() + 1);
    return out;
}

// Returns a pointer into path, not a copy. A leading drive letter is skipped, so "C:foo" gives
// "foo". A trailing separator gives an empty name: "C:\a\" gives "".
const char* vos_basename(const char* path) {
    if (path == nullptr) return nullptr;
    const char* start = path;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') start += 2;
    const char* base = start;
    for (const char* p = start; *p != '\0'; ++p) {
        if (IsSeparator(*p)) base = p + 1;
    }
    return base;
}

// Returns a newly allocated copy that the caller frees. "foo" gives ".", "C:foo" gives "C:.", "\a"
// gives "\", "C:\a\b" gives "C:\a". Separators before the last one are dropped too: "a\\b" gives
// "a".
char* vos_dirname(const char* path) {
    if (path == nullptr) return nullptr;
    std::string text(path);
    std::string drive;
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        drive = text.substr(0, 2);
        text.erase(0, 2);
    }
    std::string result;
    const std::size_t last = text.find_last_of("\\/");
    if (last == std::string::npos) {
        result = drive + ".";
    } else {
        std::size_t end = last;
        while (end > 0 && IsSeparator(text[end - 1])) --end;
        // Directly under the root: the root itself.
        result = drive + (end == 0 ? text.substr(0, 1) : text.substr(0, end));
    }
    char* out = static_cast<char*>(std::malloc(result.size() + 1));
    if (out == nullptr) return vos_internal::Fail(vos_errno_values::kEnomem), nullptr;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return out;
}

// Both the target and the link name are mapped to host form before the native call.
int vos_symlink(const char* target, const char* link) {
    std::string host_target;
    std::string host_link;
    if (!vos_internal::HostPath(target, &host_target) || !vos_internal::HostPath(link, &host_link)) return -1;
    return plat::native::symlink(host_target.c_str(), host_link.c_str()) == 0 ? 0 : vos_internal::FailNative();
}

int vos_link(const char* target, const char* link) {
    std::string host_target;
    std::string host_link;
    if (!vos_internal::HostPath(target, &host_target) || !vos_internal::HostPath(link, &host_link)) return -1;
    return plat::native::link(host_target.c_str(), host_link.c_str()) == 0 ? 0 : vos_internal::FailNative();
}

// The native target is read into a 4096-byte buffer with no terminator, so the text is built from
// the count. An absolute host target is given back in Windows form when it converts; otherwise the
// host text is kept. The result must fit in size with its terminator and be below kMaxPath.
// Returns its length.
int vos_readlink(const char* path, char* buf, int size) {
    std::string host;
    if (buf == nullptr || size < 1 || !vos_internal::HostPath(path, &host)) {
        return vos_internal::Fail(vos_errno_values::kEinval);
    }
    char target[4096];
    const ssize_t n = plat::native::readlink(host.c_str(), target, sizeof target);
    if (n < 0) return vos_internal::FailNative();
    std::u16string windows;
    std::string text(target, static_cast<std::size_t>(n));
    if (!text.empty() && text[0] == '/' && plat::HostPathToWindows(text, &windows)) {
        auto ansi = plat::Utf16ToAnsi(windows);
        if (ansi.ok()) text = std::move(ansi).value();
    }
    if (text.size() >= static_cast<std::size_t>(size) || text.size() >= kMaxPath) {
        return vos_internal::Fail(vos_errno_values::kEnametoolong);
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

namespace {

// OFD locks belong to the open file, as a Windows lock belongs to its handle: two opens of
// one file in one process exclude each other.
int SetRangeLock(int fd, short type, std::int64_t offset, std::int64_t length) {
    // A length of 0 is refused because fcntl would read it as "to the end of the file". A range
    // whose end passes the largest 64-bit offset is refused as well.
    if (offset < 0 || length < 1 || length > std::numeric_limits<std::int64_t>::max() - offset) {
        return vos_internal::Fail(vos_errno_values::kEinval);
    }
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    // F_OFD_SETLK does not wait: a conflicting lock fails at once.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    // A lock held elsewhere is the run time's lock violation.
    if (errno == EAGAIN || errno == EACCES) return vos_internal::Fail(vos_errno_values::kEacces);
    return vos_internal::FailNative();
}

// What an flock op asks for; false for an op that is none of them.
struct FlockWay {
    bool unlock;
    bool exclusive;
    bool wait;
};

// Only five ops are accepted: unlock, shared, exclusive, and shared or exclusive with no-wait.
// No-wait with unlock, or shared together with exclusive, is refused.
bool FlockWayOf(int op, FlockWay* way) {
    switch (op) {
        case kVosLockUnlock:
            *way = {true, false, false};
            return true;
        case kVosLockShared:
        case kVosLockExclusive:
        case kVosLockShared | kVosLockNoWait:
        case kVosLockExclusive | kVosLockNoWait:
            *way = {false, (op & kVosLockExclusive) != 0, (op & kVosLockNoWait) == 0};
            return true;
        default:
            return false;
    }
}

// The halves of a handle lock's offset and length (LockFile's order); false for a negative
// offset or a length below 1.
bool LockHalves(std::int64_t offset, std::int64_t length, std::uint32_t halves[4]) {
    if (offset < 0 || length < 1) return false;
    halves[0] = static_cast<std::uint32_t>(offset);
    halves[1] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(offset) >> 32);
    halves[2] = static_cast<std::uint32_t>(length);
    halves[3] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(length) >> 32);
    return true;
}

// Times are copied as whole seconds; the nanosecond parts are dropped.
void FillStat(const struct stat& st, vos_stat_info* out) {
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->mode = st.st_mode;
    out->nlink = static_cast<std::uint32_t>(st.st_nlink);
    out->uid = st.st_uid;
    out->gid = st.st_gid;
    out->size = st.st_size;
    out->atime = st.st_atim.tv_sec;
    out->mtime = st.st_mtim.tv_sec;
    out->ctime = st.st_ctim.tv_sec;
}

}  // namespace

int vos_ftruncate(int fd, std::int64_t length) {
    // Like vos_truncate, failure gives 1 with errno set, not -1.
    if (::ftruncate(fd, length) == 0) return 0;
    vos_internal::FailNative();
    return 1;
}

std::int64_t vos_lseek64(int fd, std::int64_t offset, int whence) {
    if (whence < 0 || whence > 2) return vos_internal::Fail(vos_errno_values::kEinval);
    const off_t position = ::lseek(fd, offset, whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
    return position >= 0 ? position : vos_internal::FailNative();
}

int vos_lock_range(int fd, std::int64_t offset, std::int64_t length) {
    // Always a write lock, which POSIX allows only on a descriptor open for writing.
    return SetRangeLock(fd, F_WRLCK, offset, length);
}

int vos_unlock_range(int fd, std::int64_t offset, std::int64_t length) {
    return SetRangeLock(fd, F_UNLCK, offset, length);
}

int vos_flock(int fd, int op) {
    FlockWay way;
    if (!FlockWayOf(op, &way)) return vos_internal::Fail(vos_errno_values::kEinval);
    // For example, shared with no-wait gives LOCK_SH | LOCK_NB; unlock ignores the other bits.
    const int native =
        way.unlock ? LOCK_UN : (way.exclusive ? LOCK_EX : LOCK_SH) | (way.wait ? 0 : LOCK_NB);
    return ::flock(fd, native) == 0 ? 0 : vos_internal::FailNative();
}

int vos_file_lock(plat::HANDLE file, std::int64_t offset, std::int64_t length) {
    std::uint32_t h[4];
    if (!LockHalves(offset, length, h)) return vos_internal::Fail(vos_errno_values::kEinval);
    // LockFile does not wait; a range held elsewhere fails at once.
    return plat::LockFile(file, h[0], h[1], h[2], h[3]) ? 0 : vos_internal::FailPlatform();
}

int vos_file_unlock(plat::HANDLE file, std::int64_t offset, std::int64_t length) {
    std::uint32_t h[4];
    if (!LockHalves(offset, length, h)) return vos_internal::Fail(vos_errno_values::kEinval);
    return plat::UnlockFile(file, h[0], h[1], h[2], h[3]) ? 0 : vos_internal::FailPlatform();
}

int vos_file_flock(plat::HANDLE file, int op) {
    FlockWay way;
    // Emulates flock with one byte at offset 0. The byte is released before the new lock is asked
    // for, so changing the kind of lock takes two steps.
    if (!FlockWayOf(op, &way)) return vos_internal::Fail(vos_errno_values::kEinval);
    // Whatever the handle held is given up first; holding nothing is no error.
    if (!plat::UnlockFile(file, 0, 0, 1, 0) && plat::GetLastError() != plat::ERROR_NOT_LOCKED) {
        return vos_internal::FailPlatform();
    }
    if (way.unlock) return 0;
    // The zeroed record puts the locked byte at offset 0.
    plat::OVERLAPPED at{};
    const std::uint32_t flags = (way.exclusive ? plat::LOCKFILE_EXCLUSIVE_LOCK : 0u) |
                                (way.wait ? 0u : plat::LOCKFILE_FAIL_IMMEDIATELY);
    return plat::LockFileEx(file, flags, 0, 1, 0, &at) ? 0 : vos_internal::FailPlatform();
}

int vos_stat(const char* path, vos_stat_info* out) {
    std::string host;
    if (out == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    // A null path fails here with EINVAL.
    if (!vos_internal::HostPath(path, &host)) return -1;
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return vos_internal::FailNative();
    FillStat(st, out);
    return 0;
}

int vos_fstat(int fd, vos_stat_info* out) {
    if (out == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return vos_internal::FailNative();
    FillStat(st, out);
    return 0;
}

int vos_pipe(int fds[2]) {
    if (fds == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    // Both ends close on exec, so spawned programs do not inherit them.
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : vos_internal::FailNative();
}

std::FILE* vos_popen(const char* command, const char* mode) {
    // Accepts "r", "w", "rb", "rt", "wb" and "wt". The b or t is only checked; the stream is
    // opened with plain "r" or "w".
    if (command == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w') ||
        (mode[1] != '\0' && ((mode[1] != 'b' && mode[1] != 't') || mode[2] != '\0'))) {
        return vos_internal::Fail(vos_errno_values::kEinval), nullptr;
    }
    const bool reading = mode[0] == 'r';
    // Both ends close on exec; the child's end becomes its standard output (or input).
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return vos_internal::FailNative(), nullptr;
    const int ours = reading ? ends[0] : ends[1];
    const int theirs = reading ? ends[1] : ends[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy that dup2 makes on descriptor 0 or 1 does not keep close-on-exec, so only this end
    // survives into the shell.
    posix_spawn_file_actions_adddup2(&actions, theirs, reading ? 1 : 0);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    std::string text = command;
    // The command is copied because argv needs writable char pointers.
    char* argv[] = {shell, dashC, text.data(), nullptr};
    pid_t pid = 0;
    // Only the standard descriptors reach the shell: the C library's popen cannot close the
    // others.
    const int rc = plat::native::SpawnClean(&pid, shell, &actions, argv, environ);
    // The parent then closes its copy of the child's end. With it open, a reading caller would
    // never see end of file after the shell exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    // posix_spawn-style calls return the error number itself rather than setting errno.
    if (rc != 0) {
        ::close(ours);
        return vos_internal::Fail(vos_errno_of_native(rc)), nullptr;
    }
    std::FILE* stream = ::fdopen(ours, reading ? "r" : "w");
    if (stream == nullptr) {
        const int err = errno;
        ::close(ours);
        // The spawned shell is waited for, so it does not stay behind as a zombie.
        WaitForChild(pid);
        return vos_internal::Fail(vos_errno_of_native(err)), nullptr;
    }
    CommandStreams& streams = Commands();
    std::lock_guard<std::mutex> lock(streams.mutex);
    // Registered only after everything has succeeded; vos_pclose finds the pid through this entry.
    streams.children[stream] = pid;
    return stream;
}

int vos_pclose(std::FILE* stream) {
    // Returns the raw wait status of the shell, or -1 with errno set.
    if (stream == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    pid_t pid = 0;
    {
        CommandStreams& streams = Commands();
        std::lock_guard<std::mutex> lock(streams.mutex);
        auto it = streams.children.find(stream);
        // Not a stream of vos_popen: nothing to wait for, and not ours to close.
        if (it == streams.children.end()) return vos_internal::Fail(vos_errno_values::kEinval);
        pid = it->second;
        streams.children.erase(it);
    }
    // Closed first, so that a command reading its input sees the end and finishes.
    std::fclose(stream);
    // The wait comes after the stream is closed: a command writing into a full pipe, or reading
    // until end of input, could otherwise never finish.
    return WaitForChild(pid);
}
