#include "plat/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "path_internal.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/native.h"
#include "plat/path.h"
#include "plat/text.h"

namespace plat {

namespace {

using internal::HostPath;
using internal::ResolvePath;
using internal::SetPathError;


bool IsReadOnlyMode(mode_t mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

uint32_t AttributesOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (!S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_DEVICE;
    return IsReadOnlyMode(st.st_mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// 100-ns intervals since 1601-01-01 UTC.
uint64_t FileTimeOf(const struct timespec& ts) {
    constexpr uint64_t kEpochDelta = 116444736000000000ull;  // 1601 -> 1970
    int64_t ticks = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    return kEpochDelta + static_cast<uint64_t>(ticks);
}

// A range of bytes as the lock calls name it: `length` (at least 1) bytes from `offset`.
struct ByteRange {
    uint64_t offset;
    uint64_t length;
    uint64_t last() const { return offset + (length - 1); }
    bool Overlaps(const ByteRange& other) const {
        return offset <= other.last() && other.offset <= last();
    }
    bool operator==(const ByteRange& other) const = default;
};

// The range locks of one handle (see file.h). The handle's list is the truth; the kernel
// holds their union as open-file-description locks on one descriptor, which every other
// open of the file meets. Exclusive entries overlap no other entry, so the kernel's lock
// type of a byte is that of the entries that cover it.
class RangeLocks {
public:
    // Takes the lock through `fd` (waiting when `wait`); false with the last error set.
    bool Lock(int fd, const ByteRange& range, bool exclusive, bool wait);
    // Gives up the entry of exactly `range`; false with the last error set.
    bool Unlock(int fd, const ByteRange& range);

private:
    struct Entry {
        uint64_t id;
        ByteRange range;
        bool exclusive;
        bool granted;  // false while its kernel lock is being waited for
    };
    bool ConflictsWithOwn(const ByteRange& range, bool exclusive) const;
    // Unlocks the bytes of `range` that no entry left in the list covers.
    int ReleaseUncovered(int fd, const ByteRange& range) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    uint64_t next_id_ = 0;
};

class FileObject : public KernelObject {
public:
    FileObject(int fd, bool readable, bool writable)
        : fd_(fd), readable_(readable), writable_(writable) {}
    ~FileObject() override {
        if (lock_fd_ >= 0 && lock_fd_ != fd_) ::close(lock_fd_);
        ::close(fd_);
    }
    int fd() const { return fd_; }
    bool readable() const { return readable_; }
    bool writable() const { return writable_; }
    RangeLocks& locks() { return locks_; }

    // The descriptor whose open file description holds this handle's locks: the handle's
    // own when it may read and write, else, where permissions allow, a second one of the
    // same open file that may, so that either kind of lock can be taken (the kernel takes a
    // shared lock only through a readable descriptor, an exclusive one through a writable).
    // Chosen on the first lock and kept, as every lock of the handle must sit on one.
    int lock_fd() {
        std::call_once(lock_fd_chosen_, [this] {
            lock_fd_ = fd_;
            const int mode = ::fcntl(fd_, F_GETFL);
            if (mode < 0 || (mode & O_ACCMODE) == O_RDWR) return;
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            const int both = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (both >= 0) lock_fd_ = both;
        });
        return lock_fd_;
    }

private:
    int fd_;
    bool readable_;
    bool writable_;
    std::once_flag lock_fd_chosen_;
    int lock_fd_ = -1;
    RangeLocks locks_;
};

std::shared_ptr<FileObject> FileFromHandle(HANDLE h) {
    return ReferenceHandleAs<FileObject>(h);
}

// A directory opened for look-ups below it (OpenDirectory).
class DirectoryObject : public KernelObject {
public:
    explicit DirectoryObject(int fd) : fd_(fd) {}
    ~DirectoryObject() override { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

// The size GetFileAttributesEx and FindFirstFile report: a regular file's only.
uint64_t ReportedSize(const struct stat& st) {
    return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

void FillAttributeData(const struct stat& st, Win32FileAttributeData* data) {
    data->dwFileAttributes = AttributesOf(st);
    data->ftCreationTime = FileTimeOf(st.st_ctim);
    data->ftLastAccessTime = FileTimeOf(st.st_atim);
    data->ftLastWriteTime = FileTimeOf(st.st_mtim);
    const uint64_t size = ReportedSize(st);
    data->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    data->nFileSizeLow = static_cast<uint32_t>(size);
}

bool ReadAll(int fd, char* buffer, size_t size, size_t* done) {
    *done = 0;
    while (*done < size) {
        ssize_t n = ::read(fd, buffer + *done, size - *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        *done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const char* buffer, size_t size, size_t* done) {
    *done = 0;
    while (*done < size) {
        ssize_t n = ::write(fd, buffer + *done, size - *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        *done += static_cast<size_t>(n);
    }
    return true;
}

void SyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Stats the resolved path (lstat when follow is false). False with the path error set.
bool StatHost(const HostPath& host, struct stat* st, bool follow) {
    if ((follow ? ::stat(host.path.c_str(), st) : ::lstat(host.path.c_str(), st)) != 0) {
        SetPathError(errno, host);
        return false;
    }
    return true;
}

// Resolves `path` and stats it: the opening of most calls here. False with the last error set.
bool StatPath(const char16_t* path, HostPath* host, struct stat* st, bool follow = true) {
    return ResolvePath(path, host) && StatHost(*host, st, follow);
}

// The part of a file's name that names its lock and temporary files: the name itself, or,
// for a name too long to take a prefix and suffix, its start and a hash of the whole.
std::string CompanionBase(const std::string& target) {
    std::string base = internal::HostBaseName(target);
    if (base.size() <= 200) return base;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : base) hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    return base.substr(0, 180) + tail;
}

// Temporary files of `target` are "." name "." six random letters or digits ".tmp".
constexpr size_t kTempRandom = 6;
constexpr std::string_view kTempSuffix = ".tmp";

std::string TemporaryPrefix(const std::string& target) {
    return "." + CompanionBase(target) + ".";
}

bool IsTemporaryOf(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTempRandom + kTempSuffix.size()) return false;
    if (name.substr(0, prefix.size()) != prefix) return false;
    if (name.substr(prefix.size() + kTempRandom) != kTempSuffix) return false;
    for (char c : name.substr(prefix.size(), kTempRandom)) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// Removes the temporary files a crashed writer of `target` left behind. Called with the
// target's update lock held, so no writer of it is between creating and renaming one; only
// our own regular files are touched.
void RemoveLeftOverTemporaries(const std::string& target) {
    const std::string dir = internal::HostDirName(target);
    const std::string prefix = TemporaryPrefix(target);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        if (IsTemporaryOf(e->d_name, prefix)) stale.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : stale) {
        const std::string path = (dir == "/" ? dir : dir + "/") + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            ::unlink(path.c_str());
        }
    }
}

// The lock that serialises every replacement of one file between threads and processes: an
// flock on "." name ".lock" beside it (a lock on the file itself would go with the file that
// a rename replaces). The holder removes the lock file when done; a waiter that then gets
// the lock of a removed file sees that the name no longer leads to it and locks afresh.
class UpdateLock {
public:
    UpdateLock() = default;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock() {
        if (fd_ < 0) return;
        ::unlink(path_.c_str());
        ::close(fd_);
    }

    // Waits for the lock of `target`. False with errno set when no lock file can be made.
    bool Acquire(const std::string& target) {
        path_ = internal::HostDirName(target) + "/." + CompanionBase(target) + ".lock";
        for (;;) {
            int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0600);
            if (fd < 0) return false;
            struct stat held;
            if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
                ::close(fd);
                errno = EACCES;
                return false;
            }
            int rc;
            while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                int err = errno;
                ::close(fd);
                errno = err;
                return false;
            }
            struct stat now;
            if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
                now.st_ino == held.st_ino) {
                fd_ = fd;
                return true;
            }
            ::close(fd);  // the previous holder removed this one
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Follows links at the final name of `path` (as Windows writes through a link), but only
// links owned by our own user: a link another user planted is refused with a log line, so a
// write never lands where someone else pointed it. *target receives the name the data goes
// to. False with the last error set.
bool ResolveReplaceTarget(const HostPath& host, std::string* target) {
    std::string current = host.path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = current;
            return true;
        }
        if (st.st_uid != ::geteuid()) {
            std::string line = "File: refused to write through a link owned by another user: " +
                               current + "\n";
            OutputDebugString(Utf8ToUtf16(line, ConvertMode::kSubstitute).value());
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        ssize_t n = ::readlink(current.c_str(), to.data(), to.size());
        if (n < 0 || static_cast<size_t>(n) >= to.size()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        to.resize(static_cast<size_t>(n));
        current = !to.empty() && to.front() == '/' ? to : internal::HostDirName(current) + "/" + to;
    }
    SetLastErrorFromErrno(ELOOP);
    return false;
}

// Writes `bytes` (or the contents of descriptor `source`, when >= 0) to a temporary file
// beside `target` and renames it over `target`. `mode` is the new file's permission bits,
// `owner` (when not null) the owner to give it. With no_replace an existing target fails
// with EEXIST. The caller holds the target's UpdateLock. On failure returns false with errno
// set and removes the temporary file.
bool WriteAndRename(const std::string& target, std::string_view bytes, int source, mode_t mode,
                    const struct stat* owner, bool no_replace) {
    // An unguessable name (mkstemp: random letters, created exclusively, owner-only).
    std::string temp = internal::HostDirName(target) + "/" + TemporaryPrefix(target) +
                       std::string(kTempRandom, 'X') + std::string(kTempSuffix);
    int fd = ::mkostemps(temp.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC);
    if (fd < 0) return false;

    bool ok = true;
    size_t done = 0;
    if (source >= 0) {
        std::vector<char> chunk(1 << 16);
        for (;;) {
            size_t got = 0;
            if (!ReadAll(source, chunk.data(), chunk.size(), &got)) {
                ok = false;
                break;
            }
            if (got == 0) break;
            if (!WriteAll(fd, chunk.data(), got, &done)) {
                ok = false;
                break;
            }
        }
    } else {
        ok = WriteAll(fd, bytes.data(), bytes.size(), &done);
    }
    if (ok) ok = ::fsync(fd) == 0;
    if (ok) {
        if (owner != nullptr) (void)::fchown(fd, owner->st_uid, owner->st_gid);
        ok = ::fchmod(fd, mode) == 0;
    }
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        if (no_replace) {
            ok = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
                 0;
            if (!ok && errno == EINVAL) {
                // File systems without RENAME_NOREPLACE: a hard link refuses an existing name.
                ok = ::link(temp.c_str(), target.c_str()) == 0;
            }
        } else {
            ok = ::rename(temp.c_str(), target.c_str()) == 0;
        }
        saved = errno;
    }
    if (ok) {
        if (no_replace) ::unlink(temp.c_str());  // only a link left behind by the fallback
        SyncDirectory(internal::HostDirName(target));
        return true;
    }
    ::unlink(temp.c_str());
    errno = saved;
    return false;
}

// Permission bits a new file gets from the process's umask (read without changing it).
mode_t DefaultFileMode() {
    static const mode_t mode = [] {
        // /proc/self/status carries "Umask:"; fall back to the common 022.
        mode_t mask = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                unsigned value = 0;
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    mask = static_cast<mode_t>(value);
                    break;
                }
            }
            std::fclose(f);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// ---------------------------------------------------------------------------------------
// Wildcards.

bool MatchFrom(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0;
    size_t star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || CharLower(pattern[p]) == CharLower(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

bool MatchesPattern(std::u16string_view pattern, std::u16string_view name) {
    if (MatchFrom(pattern, name)) return true;
    // A trailing ".*" also matches a name without an extension ("*.*" matches everything).
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
        name.find(u'.') == std::u16string_view::npos) {
        return MatchFrom(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

class SearchObject : public KernelObject {
public:
    explicit SearchObject(std::vector<Win32FindData> entries) : entries_(std::move(entries)) {}
    bool Next(Win32FindData* data) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= entries_.size()) return false;
        *data = entries_[next_++];
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<Win32FindData> entries_;
    size_t next_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Names and attributes.

bool FileExists(const char16_t* path) {
    HostPath host;
    struct stat st;
    return StatPath(path, &host, &st);
}

int Access(const char16_t* path, int mode) {
    if ((mode & ~6) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    HostPath host;
    struct stat st;
    if (!StatPath(path, &host, &st)) return -1;
    if ((mode & 2) != 0 && !S_ISDIR(st.st_mode) && IsReadOnlyMode(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return 0;
}

uint32_t GetFileAttributes(const char16_t* path) {
    HostPath host;
    struct stat st;
    if (!StatPath(path, &host, &st)) return INVALID_FILE_ATTRIBUTES;
    return AttributesOf(st);
}

bool GetFileAttributesEx(const char16_t* path, GET_FILEEX_INFO_LEVELS level,
                         Win32FileAttributeData* data) {
    if (level != GetFileExInfoStandard || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    HostPath host;
    struct stat st;
    if (!StatPath(path, &host, &st)) return false;
    FillAttributeData(st, data);
    return true;
}

bool SetFileAttributes(const char16_t* path, uint32_t attributes) {
    HostPath host;
    struct stat st;
    if (!StatPath(path, &host, &st)) return false;
    if (S_ISDIR(st.st_mode)) return true;  // read-only means nothing for a directory
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        wanted = mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else if (IsReadOnlyMode(mode)) {
        wanted = mode | S_IWUSR;
    }
    if (wanted != mode && ::chmod(host.path.c_str(), wanted) != 0) {
        SetPathError(errno, host);
        return false;
    }
    return true;
}

bool MarkProgramFile(const char16_t* path) {
    HostPath host;
    if (!ResolvePath(path, &host)) return false;
    // Opened without following a link and without waiting on a FIFO; the mode is changed on
    // what was opened, so a name swapped meanwhile changes nothing else.
    const int fd = ::open(host.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else {
            SetPathError(errno, host);
        }
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (ok) {
        mode_t mode = st.st_mode & 07777;
        mode_t wanted = mode | S_IXUSR;
        if ((mode & S_IRGRP) != 0) wanted |= S_IXGRP;
        if ((mode & S_IROTH) != 0) wanted |= S_IXOTH;
        ok = wanted == mode || ::fchmod(fd, wanted) == 0;
    }
    if (!ok) SetPathError(errno, host);
    ::close(fd);
    return ok;
}

// ---------------------------------------------------------------------------------------
// File handles.

namespace {

// CreateFile's checks of its arguments, before any path is looked at.
bool ValidCreateArguments(uint32_t access, uint32_t disposition) {
    const bool want_write = (access & GENERIC_WRITE) != 0;
    if ((access & (GENERIC_READ | GENERIC_WRITE | FILE_APPEND_DATA)) == 0 ||
        disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !want_write)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// CreateFile once the path is resolved: host.path relative to the directory `at`. When the
// resolution already found the name (host.found), what it found stands for the look-up here.
HANDLE CreateResolved(int at, const HostPath& host, uint32_t access, uint32_t disposition,
                      uint32_t attributes) {
    bool want_read = (access & GENERIC_READ) != 0;
    bool want_write = (access & GENERIC_WRITE) != 0;
    bool want_append = (access & FILE_APPEND_DATA) != 0;
    struct stat st;
    bool existed = host.found;
    if (existed) {
        st = host.st;
    } else {
        existed = ::fstatat(at, host.path.c_str(), &st, 0) == 0;
    }
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (existed) {
        if (!S_ISREG(st.st_mode) ||
            ((want_write || want_append || truncates) && IsReadOnlyMode(st.st_mode))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (disposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
    }

    // Truncating needs a writable descriptor even when the handle may only read.
    bool host_writes = want_write || want_append || truncates;
    bool host_reads = want_read || !(want_write || want_append);
    // Never wait in open: a FIFO or device swapped in after the check above is refused below.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                (!host_writes ? O_RDONLY : host_reads ? O_RDWR : O_WRONLY);
    if (want_append && !want_write) flags |= O_APPEND;
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            break;
    }
    int fd = ::openat(at, host.path.c_str(), flags, 0666);
    if (fd < 0) {
        int err = errno;
        if (err == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
        } else if (err == EISDIR || err == ENXIO) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else if (err == ENOENT && disposition != OPEN_EXISTING &&
                   disposition != TRUNCATE_EXISTING) {
            SetLastError(ERROR_PATH_NOT_FOUND);  // creating: the directory is what is missing
        } else {
            SetPathError(err, host);
        }
        return INVALID_HANDLE_VALUE;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK does nothing on a regular file; it is cleared all the same unless the name
    // was known to be a regular file before the open, so that a handle made the long way
    // keeps the flags it always had.
    if (!host.found) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!existed && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        struct stat now;
        if (::fstat(fd, &now) == 0) {
            ::fchmod(fd, now.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
        }
    }
    HANDLE h = InsertHandle(std::make_shared<FileObject>(fd, want_read, want_write || want_append));
    if (h == nullptr) return INVALID_HANDLE_VALUE;  // the object closed the descriptor
    bool opened_existing = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(opened_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace

HANDLE CreateFile(const char16_t* path, uint32_t access, uint32_t disposition,
                  uint32_t attributes) {
    if (!ValidCreateArguments(access, disposition)) return INVALID_HANDLE_VALUE;
    HostPath host;
    if (!ResolvePath(path, &host)) return INVALID_HANDLE_VALUE;
    return CreateResolved(AT_FDCWD, host, access, disposition, attributes);
}

// ---------------------------------------------------------------------------------------
// Names below an open directory.

HANDLE OpenDirectory(const char16_t* path) {
    HostPath host;
    struct stat st;
    if (!StatPath(path, &host, &st)) return INVALID_HANDLE_VALUE;
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = ::open(host.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetPathError(errno, host);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = InsertHandle(std::make_shared<DirectoryObject>(fd));
    return h != nullptr ? h : INVALID_HANDLE_VALUE;
}

bool GetFileAttributesExAt(HANDLE directory, const char16_t* relative,
                           GET_FILEEX_INFO_LEVELS level, Win32FileAttributeData* data) {
    if (level != GetFileExInfoStandard || data == nullptr || relative == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::shared_ptr<DirectoryObject> dir = ReferenceHandleAs<DirectoryObject>(directory);
    if (!dir) return false;
    HostPath host;
    if (!internal::ResolveBelow(dir->fd(), relative, &host)) return false;
    if (!host.found && ::fstatat(dir->fd(), host.path.c_str(), &host.st, 0) != 0) {
        SetPathError(errno, host);
        return false;
    }
    FillAttributeData(host.st, data);
    return true;
}

HANDLE CreateFileAt(HANDLE directory, const char16_t* relative, uint32_t access,
                    uint32_t disposition, uint32_t attributes) {
    if (!ValidCreateArguments(access, disposition)) return INVALID_HANDLE_VALUE;
    if (relative == nullptr || *relative == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<DirectoryObject> dir = ReferenceHandleAs<DirectoryObject>(directory);
    if (!dir) return INVALID_HANDLE_VALUE;
    HostPath host;
    // Reading an existing file: the exact spelling is opened straight away (never waiting,
    // as below), which saves the look-up before the open in the common case.
    const bool reads = access == GENERIC_READ && disposition == OPEN_EXISTING;
    int fd = -1;
    if (!internal::ResolveBelow(dir->fd(), relative, &host, reads ? &fd : nullptr)) {
        return INVALID_HANDLE_VALUE;
    }
    if (fd < 0) return CreateResolved(dir->fd(), host, access, disposition, attributes);
    if (!S_ISREG(host.st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);  // as CreateFile refuses a FIFO, device or folder
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK does nothing on a regular file: it stays.
    HANDLE h = InsertHandle(std::make_shared<FileObject>(fd, true, false));
    if (h == nullptr) return INVALID_HANDLE_VALUE;  // the object closed the descriptor
    SetLastError(ERROR_SUCCESS);
    return h;
}

namespace {

// A failed open of something that is there: a socket or a device without its driver is no
// file (as CreateFile refuses it).
void SetOpenError(int err) {
    SetLastError(err == ENXIO || err == ENODEV ? ERROR_ACCESS_DENIED : ErrorFromErrno(err));
}

}  // namespace

bool ReadFileAt(HANDLE directory, const char16_t* relative, void* buffer, uint32_t capacity,
                FileBlockSink consume, void* context) {
    if (relative == nullptr || *relative == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (buffer == nullptr || capacity == 0 || consume == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::shared_ptr<DirectoryObject> dir = ReferenceHandleAs<DirectoryObject>(directory);
    if (!dir) return false;
    // The common name is opened at once, converted on the stack; any other, or one that names
    // nothing in its exact spelling, is found as CreateFileAt finds it.
    char plain[4096];
    int fd = -1;
    if (internal::PlainRelativeName(relative, plain, sizeof plain)) {
        fd = ::openat(dir->fd(), plain, internal::kProbeOpenFlags);
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR) {
            SetOpenError(errno);
            return false;
        }
    }
    if (fd < 0) {
        HostPath host;
        if (!internal::ResolveBelow(dir->fd(), relative, &host, &fd)) return false;
        if (fd < 0) {
            if (host.missing != 0) {
                SetPathError(ENOENT, host);
                return false;
            }
            fd = ::openat(dir->fd(), host.path.c_str(), internal::kProbeOpenFlags);
            if (fd < 0) {
                if (errno == ENOENT || errno == ENOTDIR) {
                    SetPathError(errno, host);
                } else {
                    SetOpenError(errno);
                }
                return false;
            }
        }
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // No look-up of what was opened for the common file: pread fails on a FIFO or socket
    // (ESPIPE) and on a folder (EISDIR); an empty file, and one that reaches a whole block,
    // are checked against the file's kind before they count or more is read.
    auto regular = [fd] {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return true;
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    };
    char* const block = static_cast<char*>(buffer);
    off_t offset = 0;
    bool kindChecked = false;
    for (;;) {
        const ssize_t got = ::pread(fd, block, capacity, offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            SetLastError(errno == ESPIPE || errno == EISDIR ? ERROR_ACCESS_DENIED
                                                           : ErrorFromErrno(errno));
            return false;
        }
        if ((got == 0 && offset == 0) || offset + got >= static_cast<off_t>(capacity)) {
            if (!kindChecked && !regular()) return false;
            kindChecked = true;
        }
        if (got == 0) break;
        if (!consume(context, block, static_cast<uint32_t>(got))) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return false;
        }
        offset += got;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool ReadFile(HANDLE file, void* buffer, uint32_t size, uint32_t* read) {
    if (read != nullptr) *read = 0;
    std::shared_ptr<FileObject> f = FileFromHandle(file);
    if (!f) return false;
    if (!f->readable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (buffer == nullptr && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    size_t done = 0;
    bool ok = ReadAll(f->fd(), static_cast<char*>(buffer), size, &done);
    if (read != nullptr) *read = static_cast<uint32_t>(done);
    if (!ok) SetLastErrorFromErrno(errno);
    return ok;
}

bool WriteFile(HANDLE file, const void* buffer, uint32_t size, uint32_t* written) {
    if (written != nullptr) *written = 0;
    std::shared_ptr<FileObject> f = FileFromHandle(file);
    if (!f) return false;
    if (!f->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (buffer == nullptr && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    size_t done = 0;
    bool ok = WriteAll(f->fd(), static_cast<const char*>(buffer), size, &done);
    if (written != nullptr) *written = static_cast<uint32_t>(done);
    if (!ok) SetLastErrorFromErrno(errno);
    return ok;
}

bool SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, uint32_t method) {
    std::shared_ptr<FileObject> f = FileFromHandle(file);
    if (!f) return false;
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    off_t pos = ::lseek(f->fd(), static_cast<off_t>(distance), whence);
    if (pos < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
        return false;
    }
    if (new_position != nullptr) *new_position = pos;
    return true;
}

uint32_t SetFilePointer(HANDLE file, int32_t distance, int32_t* distance_high, uint32_t method) {
    int64_t move = distance_high != nullptr
                       ? static_cast<int64_t>(
                             (static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                             static_cast<uint32_t>(distance))
                       : distance;
    int64_t pos = 0;
    if (!SetFilePointerEx(file, move, &pos, method)) return INVALID_SET_FILE_POINTER;
    if (distance_high != nullptr)
        *distance_high = static_cast<int32_t>(static_cast<uint64_t>(pos) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<uint32_t>(pos);
}

bool GetFileSizeEx(HANDLE file, int64_t* size) {
    std::shared_ptr<FileObject> f = FileFromHandle(file);
    if (!f) return false;
    struct stat st;
    if (::fstat(f->fd(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (size != nullptr) *size = st.st_size;
    return true;
}

bool GetFileInformationByHandle(HANDLE file, ByHandleFileInformation* info) {
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::shared_ptr<FileObject> f = FileFromHandle(file);
    if (!f) return false;
    struct stat st;
    if (::fstat(f->fd(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    Win32FileAttributeData data{};
    FillAttributeData(st, &data);
    const uint64_t device = static_cast<uint64_t>(st.st_dev);
    const uint64_t index = static_cast<uint64_t>(st.st_ino);
    info->dwFileAttributes = data.dwFileAttributes;
    info->ftCreationTime = data.ftCreationTime;
    info->ftLastAccessTime = data.ftLastAccessTime;
    info->ftLastWriteTime = data.ftLastWriteTime;
    info->dwVolumeSerialNumber = static_cast<uint32_t>(device ^ (device >> 32));
    info->nFileSizeHigh = data.nFileSizeHigh;
    info->nFileSizeLow = data.nFileSizeLow;
    info->nNumberOfLinks = static_cast<uint32_t>(st.st_nlink);
    info->nFileIndexHigh = static_cast<uint32_t>(index >> 32);
    info->nFileIndexLow = static_cast<uint32_t>(index);
    return true;
}

uint32_t GetFileSize(HANDLE file, uint32_t* high) {
    int64_t size = 0;
    if (!GetFileSizeEx(file, &size)) return 0xFFFFFFFFu;
    if (high != nullptr) *high = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<uint32_t>(size);
}

bool SetEndOfFile(HANDLE file) {
    std::shared_ptr<FileObject> f = FileFromHandle(file);
    if (!f) return false;
    if (!f->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    off_t pos = ::lseek(f->fd(), 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd(), pos) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool FlushFileBuffers(HANDLE file) {
    std::shared_ptr<FileObject> f = FileFromHandle(file);
    if (!f) return false;
    if (!f->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::fsync(f->fd()) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Range locks.

namespace {

// Host offsets end at 2^63 - 1: a range that reaches that byte runs to the end of every
// file (l_len 0), and one that starts past it starts there.
constexpr uint64_t kHostLastOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
constexpr uint64_t kHostEndless = kHostLastOffset + 1;

// A range in host terms: [start, end), end kHostEndless for "to the end of every file".
struct HostSpan {
    uint64_t start;
    uint64_t end;
};

HostSpan HostSpanOf(const ByteRange& range) {
    const uint64_t start = std::min(range.offset, kHostLastOffset);
    return {start, range.last() >= kHostLastOffset ? kHostEndless : range.last() + 1};
}

// Sets one open-file-description lock; 0 or the errno of the failure.
int SetHostLock(int fd, short type, const HostSpan& span, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(span.start);
    lock.l_len = span.end == kHostEndless ? 0 : static_cast<off_t>(span.end - span.start);
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

bool RangeLocks::ConflictsWithOwn(const ByteRange& range, bool exclusive) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return (exclusive || e.exclusive) && e.range.Overlaps(range);
    });
}

bool RangeLocks::Lock(int fd, const ByteRange& range, bool exclusive, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (ConflictsWithOwn(range, exclusive)) {
        if (!wait) {
            SetLastError(ERROR_LOCK_VIOLATION);
            return false;
        }
        changed_.wait(lock);
    }
    // Entered before the kernel is asked, so that the handle's other threads meet it (and an
    // unlock of theirs leaves its bytes alone) while this one waits without the mutex.
    const uint64_t id = next_id_++;
    entries_.push_back({id, range, exclusive, false});
    lock.unlock();
    const int err = SetHostLock(fd, exclusive ? F_WRLCK : F_RDLCK, HostSpanOf(range), wait);
    lock.lock();
    const auto entry =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (err == 0) {
        entry->granted = true;
        return true;
    }
    // A refused fcntl lock changed nothing, but an unlock of the handle's other threads may
    // have left bytes locked for this entry meanwhile.
    entries_.erase(entry);
    (void)ReleaseUncovered(fd, range);
    changed_.notify_all();
    SetLastError(err == EAGAIN || err == EACCES ? ERROR_LOCK_VIOLATION
                 : err == EBADF                 ? ERROR_ACCESS_DENIED
                                                : ErrorFromErrno(err));
    return false;
}

bool RangeLocks::Unlock(int fd, const ByteRange& range) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.granted && e.range == range; });
    if (entry == entries_.end()) {
        SetLastError(ERROR_NOT_LOCKED);
        return false;
    }
    const Entry removed = *entry;
    entries_.erase(entry);
    if (const int err = ReleaseUncovered(fd, range); err != 0) {
        entries_.push_back(removed);  // still (partly) held: it can be unlocked again
        SetLastErrorFromErrno(err);
        return false;
    }
    changed_.notify_all();
    return true;
}

int RangeLocks::ReleaseUncovered(int fd, const ByteRange& range) const {
    const HostSpan span = HostSpanOf(range);
    std::vector<HostSpan> covered;
    for (const Entry& e : entries_) {
        const HostSpan other = HostSpanOf(e.range);
        if (other.start < span.end && span.start < other.end) covered.push_back(other);
    }
    std::sort(covered.begin(), covered.end(),
              [](const HostSpan& a, const HostSpan& b) { return a.start < b.start; });
    uint64_t from = span.start;
    for (const HostSpan& c : covered) {
        if (c.start > from) {
            if (const int err = SetHostLock(fd, F_UNLCK, {from, c.start}, false); err != 0)
                return err;
        }
        from = std::max(from, c.end);
        if (from >= span.end) return 0;
    }
    return SetHostLock(fd, F_UNLCK, {from, span.end}, false);
}

// The range of the lock calls' halves; false with ERROR_INVALID_PARAMETER when it is empty
// or its last byte would pass 2^64 - 1.
bool RangeOf(uint32_t offset_low, uint32_t offset_high, uint32_t bytes_low, uint32_t bytes_high,
             ByteRange* range) {
    range->offset = uint64_t{offset_high} << 32 | offset_low;
    range->length = uint64_t{bytes_high} << 32 | bytes_low;
    if (range->length == 0 ||
        range->length - 1 > std::numeric_limits<uint64_t>::max() - range->offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

bool LockRange(HANDLE file, uint32_t offset_low, uint32_t offset_high, uint32_t bytes_low,
               uint32_t bytes_high, bool exclusive, bool wait) {
    std::shared_ptr<FileObject> f = FileFromHandle(file);
    ByteRange range;
    if (!f || !RangeOf(offset_low, offset_high, bytes_low, bytes_high, &range)) return false;
    return f->locks().Lock(f->lock_fd(), range, exclusive, wait);
}

bool UnlockRange(HANDLE file, uint32_t offset_low, uint32_t offset_high, uint32_t bytes_low,
                 uint32_t bytes_high) {
    std::shared_ptr<FileObject> f = FileFromHandle(file);
    ByteRange range;
    if (!f || !RangeOf(offset_low, offset_high, bytes_low, bytes_high, &range)) return false;
    return f->locks().Unlock(f->lock_fd(), range);
}

}  // namespace

bool LockFile(HANDLE file, uint32_t offset_low, uint32_t offset_high, uint32_t bytes_low,
              uint32_t bytes_high) {
    return LockRange(file, offset_low, offset_high, bytes_low, bytes_high, true, false);
}

bool UnlockFile(HANDLE file, uint32_t offset_low, uint32_t offset_high, uint32_t bytes_low,
                uint32_t bytes_high) {
    return UnlockRange(file, offset_low, offset_high, bytes_low, bytes_high);
}

bool LockFileEx(HANDLE file, uint32_t flags, uint32_t reserved, uint32_t bytes_low,
                uint32_t bytes_high, OVERLAPPED* overlapped) {
    if (reserved != 0 || overlapped == nullptr ||
        (flags & ~(LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return LockRange(file, overlapped->Offset, overlapped->OffsetHigh, bytes_low, bytes_high,
                     (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0,
                     (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0);
}

bool UnlockFileEx(HANDLE file, uint32_t reserved, uint32_t bytes_low, uint32_t bytes_high,
                  OVERLAPPED* overlapped) {
    if (reserved != 0 || overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return UnlockRange(file, overlapped->Offset, overlapped->OffsetHigh, bytes_low, bytes_high);
}

// ---------------------------------------------------------------------------------------
// Whole files.

namespace {

// Reads the file at host path `path` (resolved from `host`) into *bytes. Only a regular file
// is read: it is opened without waiting (a FIFO would wait for a writer for ever) and
// anything else is refused with ERROR_ACCESS_DENIED. False with the last error set.
bool ReadRegularFile(const HostPath& host, const std::string& path, std::string* bytes,
                     uint64_t max_size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int err = errno;
        SetLastError(err == EISDIR || err == ENXIO ? ERROR_ACCESS_DENIED
                                                   : internal::ErrorForPath(err, host));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > max_size) {
        ::close(fd);
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    // Read straight into the result; files that grow while read, or report no size
    // (/proc), go on in chunks up to the limit.
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    bool ok = ReadAll(fd, data.data(), data.size(), &got);
    data.resize(got);
    bool more = ok && got == static_cast<size_t>(st.st_size);
    while (more) {
        char chunk[4096];
        ok = ReadAll(fd, chunk, sizeof chunk, &got);
        if (!ok || got == 0) break;
        if (data.size() + got > max_size) {
            ::close(fd);
            SetLastError(ERROR_FILE_TOO_LARGE);
            return false;
        }
        data.append(chunk, got);
    }
    if (!ok) {
        SetLastErrorFromErrno(errno);
        ::close(fd);
        return false;
    }
    ::close(fd);
    *bytes = std::move(data);
    return true;
}

// Replaces `target` (links already resolved; the caller holds its UpdateLock) with `bytes`.
bool ReplaceTarget(const HostPath& host, const std::string& target, std::string_view bytes) {
    struct stat st;
    bool existed = ::stat(target.c_str(), &st) == 0;
    if (existed && (!S_ISREG(st.st_mode) || IsReadOnlyMode(st.st_mode))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    mode_t mode = existed ? (st.st_mode & 07777) : DefaultFileMode();
    if (!WriteAndRename(target, bytes, -1, mode, existed ? &st : nullptr, false)) {
        int err = errno;
        SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : internal::ErrorForPath(err, host));
        return false;
    }
    return true;
}

}  // namespace

bool ReadWholeFile(const char16_t* path, std::string* bytes, uint64_t max_size) {
    HostPath host;
    return ResolvePath(path, &host) && internal::ReadResolvedFile(host, bytes, max_size);
}

bool internal::ReadResolvedFile(const HostPath& host, std::string* bytes, uint64_t max_size) {
    return ReadRegularFile(host, host.path, bytes, max_size);
}

bool ReplaceFileContents(const char16_t* path, std::string_view bytes) {
    return UpdateFileContents(path, 0, [&](const std::string*, std::string* next) {
        next->assign(bytes);
        return FileUpdate::kReplace;
    });
}

bool UpdateFileContents(const char16_t* path, uint64_t max_size,
                        const std::function<FileUpdate(const std::string*, std::string*)>& edit) {
    HostPath host;
    if (!ResolvePath(path, &host)) return false;
    std::string target;
    if (!ResolveReplaceTarget(host, &target)) return false;

    UpdateLock lock;
    ErrorCode lock_error = ERROR_SUCCESS;
    if (!lock.Acquire(target)) {
        // No lock file can be made (a missing or read-only folder): nothing can be written
        // there either, but an edit that changes nothing still succeeds, as it did.
        int err = errno;
        lock_error = err == ENOENT ? ERROR_PATH_NOT_FOUND : internal::ErrorForPath(err, host);
    } else {
        RemoveLeftOverTemporaries(target);
    }

    std::string current;
    bool exists = false;
    if (edit != nullptr && max_size > 0) {
        exists = ReadRegularFile(host, target, &current, max_size);
        if (!exists) {
            ErrorCode err = GetLastError();
            if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return false;
        }
    }
    std::string next;
    switch (edit(exists ? &current : nullptr, &next)) {
        case FileUpdate::kKeep:
            return true;
        case FileUpdate::kFail:
            return false;
        case FileUpdate::kReplace:
            break;
    }
    if (lock_error != ERROR_SUCCESS) {
        SetLastError(lock_error);
        return false;
    }
    return ReplaceTarget(host, target, next);
}

// ---------------------------------------------------------------------------------------
// Deleting, moving, copying.

bool DeleteFile(const char16_t* path) {
    HostPath host;
    struct stat st;
    if (!StatPath(path, &host, &st, false)) return false;
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::unlink(host.path.c_str()) != 0) {
        SetPathError(errno, host);
        return false;
    }
    return true;
}

namespace {

// Copies the regular file at `from` to `target` with permission bits `mode`, under the
// target's update lock. False with errno set.
bool CopyRegularFile(const std::string& from, mode_t mode, const std::string& target,
                     bool no_replace) {
    UpdateLock lock;
    if (!lock.Acquire(target)) return false;
    RemoveLeftOverTemporaries(target);
    int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (src < 0) return false;
    struct stat now;
    if (::fstat(src, &now) != 0 || !S_ISREG(now.st_mode)) {
        ::close(src);
        errno = EACCES;
        return false;
    }
    bool ok = WriteAndRename(target, {}, src, mode, nullptr, no_replace);
    int saved = errno;
    ::close(src);
    errno = saved;
    return ok;
}

// The host path of `to` when it only differs from `from` in case: same directory, new name.
std::string RenamedInPlace(const HostPath& to) {
    std::u16string_view full = to.full;
    size_t cut = full.find_last_of(u'\\');
    ConvertResult<std::string> name = Utf16ToUtf8(full.substr(cut + 1));
    return internal::HostDirName(to.path) + "/" + name.value();
}

}  // namespace

namespace native {

int RenameKeepingMode(const char* from, const char* to) {
    struct stat replaced, moved;
    bool changed = false;
    if (::lstat(to, &replaced) == 0 && S_ISREG(replaced.st_mode) && ::lstat(from, &moved) == 0 &&
        S_ISREG(moved.st_mode) &&
        (moved.st_dev != replaced.st_dev || moved.st_ino != replaced.st_ino)) {
        const mode_t keep = replaced.st_mode & 0777;
        if ((moved.st_mode & 07777) != keep) {
            // Not following a link that took the name since the lstat.
            if (::fchmodat(AT_FDCWD, from, keep, AT_SYMLINK_NOFOLLOW) != 0) return -1;
            changed = true;
        }
    }
    if (::rename(from, to) == 0) return 0;
    const int saved = errno;
    if (changed) (void)::fchmodat(AT_FDCWD, from, moved.st_mode & 07777, AT_SYMLINK_NOFOLLOW);
    errno = saved;
    return -1;
}

}  // namespace native

bool MoveFile(const char16_t* from, const char16_t* to) {
    return MoveFileEx(from, to, MOVEFILE_COPY_ALLOWED);
}

bool MoveFileEx(const char16_t* from, const char16_t* to, uint32_t flags) {
    HostPath src, dst;
    if (!ResolvePath(from, &src) || !ResolvePath(to, &dst)) return false;
    struct stat sst;
    if (!StatHost(src, &sst, false)) return false;
    std::string target = dst.path;
    struct stat dstat;
    bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    if (::lstat(dst.path.c_str(), &dstat) == 0) {
        if (dstat.st_dev == sst.st_dev && dstat.st_ino == sst.st_ino) {
            // The same entry: a change of case only.
            target = RenamedInPlace(dst);
            if (target == src.path) return true;
            replace = true;
        } else if (!replace) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        } else if (S_ISDIR(dstat.st_mode) || S_ISDIR(sst.st_mode) ||
                   (!S_ISLNK(dstat.st_mode) && IsReadOnlyMode(dstat.st_mode))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    int rc = replace ? native::RenameKeepingMode(src.path.c_str(), target.c_str())
                     : ::renameat2(AT_FDCWD, src.path.c_str(), AT_FDCWD, target.c_str(),
                                   RENAME_NOREPLACE);
    if (rc != 0 && !replace && errno == EINVAL) {
        struct stat again;
        if (::lstat(target.c_str(), &again) == 0) {
            errno = EEXIST;
        } else {
            rc = ::rename(src.path.c_str(), target.c_str());
        }
    }
    if (rc != 0 && errno == EXDEV) {
        if ((flags & MOVEFILE_COPY_ALLOWED) == 0 || !S_ISREG(sst.st_mode)) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return false;
        }
        // A copy that replaces a file takes its permission bits, as the rename would.
        struct stat replaced;
        const mode_t mode =
            replace && ::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)
                ? replaced.st_mode & 0777
                : sst.st_mode & 07777;
        if (!CopyRegularFile(src.path, mode, target, !replace)) {
            SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                         : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                           : ErrorFromErrno(errno));
            return false;
        }
        if (::unlink(src.path.c_str()) != 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        return true;
    }
    if (rc != 0) {
        int err = errno;
        SetLastError(
            err == EEXIST ? ERROR_ALREADY_EXISTS
            : err == ENOENT
                ? ERROR_PATH_NOT_FOUND  // the source exists: the target's directory is missing
            : err == ENOTEMPTY ? ERROR_ACCESS_DENIED
                               : ErrorFromErrno(err));
        return false;
    }
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) SyncDirectory(internal::HostDirName(target));
    return true;
}

bool CopyFile(const char16_t* from, const char16_t* to, bool fail_if_exists) {
    HostPath src, dst;
    if (!ResolvePath(from, &src) || !ResolvePath(to, &dst)) return false;
    struct stat sst;
    if (!StatHost(src, &sst, true)) return false;
    if (!S_ISREG(sst.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::string target = dst.path;
    struct stat dstat;
    if (::stat(dst.path.c_str(), &dstat) == 0) {
        if (fail_if_exists) {
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        if (dstat.st_dev == sst.st_dev && dstat.st_ino == sst.st_ino) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
        if (S_ISDIR(dstat.st_mode) || IsReadOnlyMode(dstat.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (!ResolveReplaceTarget(dst, &target)) return false;
    }
    if (!CopyRegularFile(src.path, sst.st_mode & 07777, target, fail_if_exists)) {
        int err = errno;
        SetLastError(err == EEXIST   ? ERROR_FILE_EXISTS
                     : err == ENOENT ? ERROR_PATH_NOT_FOUND
                                     : ErrorFromErrno(err));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Directories.

bool CreateDirectory(const char16_t* path) {
    HostPath host;
    if (!ResolvePath(path, &host)) return false;
    if (::mkdir(host.path.c_str(), 0777) != 0) {
        int err = errno;
        SetLastError(err == EEXIST                       ? ERROR_ALREADY_EXISTS
                     : (err == ENOENT || err == ENOTDIR) ? ERROR_PATH_NOT_FOUND
                                                         : ErrorFromErrno(err));
        return false;
    }
    return true;
}

bool RemoveDirectory(const char16_t* path) {
    HostPath host;
    struct stat st;
    if (!StatPath(path, &host, &st, false)) return false;
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    if (::rmdir(host.path.c_str()) != 0) {
        int err = errno;
        SetLastError(err == ENOTEMPTY || err == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(err));
        return false;
    }
    return true;
}

HANDLE FindFirstFile(const char16_t* pattern, Win32FindData* data) {
    if (pattern == nullptr || data == nullptr || *pattern == 0) {
        SetLastError(pattern != nullptr && data != nullptr ? ERROR_PATH_NOT_FOUND
                                                           : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HostPath host;
    if (!ResolvePath(std::u16string_view(pattern), true, &host)) return INVALID_HANDLE_VALUE;
    std::u16string_view full = host.full;
    if (full.size() <= 3) {  // "X:\" names no entry
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view match = full.substr(full.find_last_of(u'\\') + 1);
    bool drive_root = full.find_last_of(u'\\') == 2;
    std::string dir = internal::HostDirName(host.path);

    struct stat dst;
    if (::stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        SetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct Entry {
        std::u16string name;
        std::string host_name;
        Win32FindData data;
    };
    std::vector<Entry> entries;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        bool dots = n == "." || n == "..";
        if (dots && drive_root) continue;
        ConvertResult<std::u16string> wide = Utf8ToUtf16(n);
        if (!wide.ok() || wide.value().size() >= 260) continue;
        if (!MatchesPattern(match, wide.value())) continue;
        std::string child = dir;
        if (child != "/") child += '/';
        child += n;
        struct stat st;
        if (::stat(child.c_str(), &st) != 0 && ::lstat(child.c_str(), &st) != 0) continue;
        Entry entry{wide.value(), std::string(n), {}};
        entry.data.dwFileAttributes = AttributesOf(st);
        entry.data.ftLastWriteTime = FileTimeOf(st.st_mtim);
        uint64_t size = ReportedSize(st);
        entry.data.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
        entry.data.nFileSizeLow = static_cast<uint32_t>(size);
        std::copy(entry.name.begin(), entry.name.end(), entry.data.cFileName);
        entry.data.cFileName[entry.name.size()] = 0;
        entries.push_back(std::move(entry));
    }
    ::closedir(d);
    if (entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto rank = [](const Entry& e) { return e.name == u"." ? 0 : e.name == u".." ? 1 : 2; };
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        int c = CompareI(a.name, b.name);
        if (c != 0) return c < 0;
        return a.host_name < b.host_name;
    });
    std::vector<Win32FindData> found;
    found.reserve(entries.size());
    for (const Entry& e : entries) found.push_back(e.data);
    auto search = std::make_shared<SearchObject>(std::move(found));
    search->Next(data);
    HANDLE h = InsertHandle(search);
    if (h == nullptr) return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return h;
}

bool FindNextFile(HANDLE search, Win32FindData* data) {
    std::shared_ptr<SearchObject> s = ReferenceHandleAs<SearchObject>(search);
    if (!s) return false;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!s->Next(data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    return true;
}

bool FindClose(HANDLE search) {
    if (!ReferenceHandleAs<SearchObject>(search)) return false;
    return CloseHandle(search);
}

bool GetDiskFreeSpaceEx(const char16_t* path, uint64_t* free_bytes_available, uint64_t* total_bytes,
                        uint64_t* total_free_bytes) {
    std::u16string dir;
    if (path == nullptr) {
        dir = GetExecutableDirectory();
        path = dir.c_str();
    }
    HostPath host;
    if (!ResolvePath(path, &host)) return false;
    struct statvfs vfs;
    if (::statvfs(host.path.c_str(), &vfs) != 0) {
        SetPathError(errno, host);
        return false;
    }
    uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    if (free_bytes_available != nullptr) *free_bytes_available = unit * vfs.f_bavail;
    if (total_bytes != nullptr) *total_bytes = unit * vfs.f_blocks;
    if (total_free_bytes != nullptr) *total_free_bytes = unit * vfs.f_bfree;
    return true;
}

}  // namespace plat
