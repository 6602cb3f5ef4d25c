// The user's private runtime folder.
#include "plat/runtime_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "plat/debug.h"
#include "plat/error.h"
#include "plat/text.h"
#include "runtime_dir_internal.h"

namespace plat {

namespace detail {

namespace {

struct DirCache {
    std::mutex mutex;
    std::map<std::pair<uid_t, std::string>, std::shared_ptr<const RuntimeDir>> dirs;
    std::set<std::string> reported;  // problems already said on the debug output
    std::string memoryBase = "/dev/shm";  // where the shared-memory folders are made
    std::string onDiskWarning;  // why shared memory last went to a disk; "" while in memory
};

DirCache& Cache() {
    static DirCache* cache = new DirCache;  // outlives every thread
    return *cache;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    std::vector<char> buf(16384);
    passwd pw;
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

// Where the folder is for the current user and environment; empty when there is no home.
std::string FolderPath(bool* in_home) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    *in_home = !(xdg && xdg[0] == '/');
    if (!*in_home) return std::string(xdg) + "/kdrm";
    std::string home = HomeFolder();
    if (home.empty()) return std::string();
    return home + "/.cache/kdrm-run";
}

// Writes `line` on the debug output, the first time only.
void SayOnce(DirCache& cache, const std::string& line) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        first = cache.reported.insert(line).second;
    }
    if (first) OutputDebugString(AsciiToUtf16(line + "\n"));
}

// Says once on the debug output why the folder cannot be used; fails with
// ERROR_ACCESS_DENIED.
void Refuse(DirCache& cache, const std::string& path, const std::string& why) {
    SayOnce(cache, "private runtime folder \"" + path + "\" " + why +
                       ": named objects and windows of other processes are unavailable");
    SetLastError(ERROR_ACCESS_DENIED);
}

std::string Octal(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// What is at `path` instead of a folder of ours, for the message.
std::string Describe(const std::string& path, int open_errno) {
    struct stat sb;
    if (::lstat(path.c_str(), &sb) == 0) {
        if (S_ISLNK(sb.st_mode)) return "is a link (owner " + std::to_string(sb.st_uid) + ")";
        if (!S_ISDIR(sb.st_mode)) return "is not a folder";
    }
    return std::string("cannot be opened: ") + std::strerror(open_errno);
}

// The checked folder at `path` for the cache, taking over `fd`.
std::shared_ptr<const RuntimeDir> Keep(DirCache& cache, const std::string& path, int fd,
                                       uid_t uid, const struct stat& sb) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto& slot = cache.dirs[{uid, path}];
    if (slot && slot->dev == sb.st_dev && slot->ino == sb.st_ino) {
        ::close(fd);
        return slot;
    }
    auto dir = std::make_shared<RuntimeDir>();
    dir->path = path;
    dir->fd = fd;
    dir->uid = uid;
    dir->dev = sb.st_dev;
    dir->ino = sb.st_ino;
    slot = dir;
    return dir;
}

// Whether the open folder `fd` is on a file system kept in memory only.
bool InMemory(int fd) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

// The folder at `path` opened without following a link and checked on its open descriptor:
// a folder of this user on a memory file system. -1 with *why.
int OpenOwnMemoryFolder(const std::string& path, uid_t uid, struct stat* sb, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = Describe(path, errno);
        return -1;
    }
    if (::fstat(fd, sb) != 0 || !S_ISDIR(sb->st_mode)) {
        *why = "is not a folder";
    } else if (sb->st_uid != uid) {
        *why = "belongs to user " + std::to_string(sb->st_uid) + ", not to us (" +
               std::to_string(uid) + ")";
    } else if (!InMemory(fd)) {
        *why = "is not on a memory file system";
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// The user's folder for shared memory at `path`, made when missing (unless `make` is false)
// and checked on its open descriptor: a folder of this user on a memory file system, mode
// 0700. -1 with *why.
int OpenMemoryFolder(const std::string& path, uid_t uid, struct stat* sb, std::string* why,
                     bool make = true) {
    if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = std::string("cannot be made: ") + std::strerror(errno);
        return -1;
    }
    const int fd = OpenOwnMemoryFolder(path, uid, sb, why);
    if (fd < 0 || (sb->st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0) return fd;
    *why = "has mode " + Octal(sb->st_mode) + " and cannot be made 0700";
    ::close(fd);
    return -1;
}

// Whether the open folder `fd` holds nothing (false also when it cannot be read).
bool IsEmptyFolder(int fd) {
    const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!d) {
        if (listed >= 0) ::close(listed);
        return false;
    }
    bool empty = true;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

std::string MemoryBase(DirCache& cache) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.memoryBase;
}

}  // namespace

RuntimeDir::~RuntimeDir() {
    if (fd >= 0) ::close(fd);
}

std::shared_ptr<const RuntimeDir> OpenRuntimeDir() {
    DirCache& cache = Cache();
    bool in_home = false;
    std::string path = FolderPath(&in_home);
    if (path.empty()) {
        Refuse(cache, "~/.cache/kdrm-run", "has no home folder to live in");
        return nullptr;
    }
    const uid_t uid = ::geteuid();
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (in_home) {
            std::string cache_dir = path.substr(0, path.rfind('/'));
            ::mkdir(cache_dir.c_str(), 0700);  // as the XDG rules make ~/.cache
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            Refuse(cache, path, std::string("cannot be made: ") + std::strerror(errno));
            return nullptr;
        }
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        Refuse(cache, path, Describe(path, errno));
        return nullptr;
    }
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        ::close(fd);
        Refuse(cache, path, "is not a folder");
        return nullptr;
    }
    if (sb.st_uid != uid) {
        ::close(fd);
        Refuse(cache, path,
               "belongs to user " + std::to_string(sb.st_uid) + ", not to us (" +
                   std::to_string(uid) + ")");
        return nullptr;
    }
    if ((sb.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        Refuse(cache, path, "has mode " + Octal(sb.st_mode) + " and cannot be made 0700");
        return nullptr;
    }
    return Keep(cache, path, fd, uid, sb);
}

// The link in the private runtime folder that names the user's memory folder of a fresh
// name, when the usual one could not be had, and the link made aside to replace it. Links:
// the sweep of stale objects passes them by.
constexpr char kMemoryFolderRecord[] = "shm-folder";
constexpr char kMemoryFolderRecordAside[] = "shm-folder.new";

// Whether `name` is a name this user's fresh memory folder may have.
bool IsFreshName(std::string_view name, uid_t uid) {
    const std::string prefix = "kdrm-" + std::to_string(uid) + "-";
    return name.size() == prefix.size() + 32 && name.substr(0, prefix.size()) == prefix &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// Whether `target` is a name this user's fresh memory folder may have in `base`.
bool IsFreshFolderName(const std::string& base, uid_t uid, const std::string& target) {
    return target.size() > base.size() + 1 && target.compare(0, base.size(), base) == 0 &&
           target[base.size()] == '/' && IsFreshName(target.substr(base.size() + 1), uid);
}

// The folder that the record `name` in `run` names; empty when there is none.
std::string ReadRecord(const RuntimeDir& run, const char* name) {
    char target[512];
    const ssize_t length = ::readlinkat(run.fd, name, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Takes the lock under which one process at a time reads and changes the records of `run`
// (a description of our own, so that it also holds against the other threads of this
// process); closing the result drops it. -1 with errno.
int LockRecords(const RuntimeDir& run) {
    const int lock = ::openat(run.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0 && ::flock(lock, LOCK_EX) != 0) {
        const int err = errno;
        ::close(lock);
        errno = err;
        return -1;
    }
    return lock;
}

// Before the record `name` of `run` is replaced or forgotten (records locked): the folder
// it names, unless that is `in_use`, is checked as ours (the record is a file that something
// may have damaged), its stale objects are removed (blocks of a live process stay), then the
// folder once empty. The record goes unless the folder stays.
void SweepRecordedFolder(DirCache& cache, const std::string& base, const RuntimeDir& run,
                         const char* name, const RuntimeDir* in_use) {
    const std::string target = ReadRecord(run, name);
    if (target.empty()) return;
    struct stat sb;
    std::string why = "is not a name of a folder of ours";
    int fd = -1;
    if (IsFreshFolderName(base, run.uid, target)) {
        fd = OpenOwnMemoryFolder(target, run.uid, &sb, &why);
    }
    bool stays = false;
    if (fd >= 0) {
        if (in_use && sb.st_dev == in_use->dev && sb.st_ino == in_use->ino) {
            ::close(fd);
            return;
        }
        SweepStaleObjects(fd);
        struct stat now;
        stays = ::lstat(target.c_str(), &now) == 0 && now.st_dev == sb.st_dev &&
                now.st_ino == sb.st_ino && ::rmdir(target.c_str()) != 0;
        ::close(fd);
    } else if (struct stat gone; ::lstat(target.c_str(), &gone) != 0 && errno == ENOENT) {
        // The system emptied its memory since: nothing left to sweep.
    } else {
        SayOnce(cache, "shared memory folder record \"" + run.path + "/" + name + "\": \"" +
                           target + "\" " + why + ": left alone, record dropped");
    }
    if (!stays) ::unlinkat(run.fd, name, 0);
}

// The user's memory folder of a fresh, unpredictable name in `base`, recorded in the runtime
// folder `run` so that every process of the user finds the same one: the recorded folder
// when it still passes the checks, else a new one. -1 with *why.
int OpenFreshMemoryFolder(DirCache& cache, const std::string& base, uid_t uid,
                          const RuntimeDir& run, std::string* path, struct stat* sb,
                          std::string* why) {
    const int lock = LockRecords(run);
    if (lock < 0) {
        *why = std::string("cannot be recorded: ") + std::strerror(errno);
        return -1;
    }
    int fd = -1;
    *path = ReadRecord(run, kMemoryFolderRecord);
    // Made again when the system emptied the memory since (nobody else knows its name).
    if (IsFreshFolderName(base, uid, *path)) fd = OpenMemoryFolder(*path, uid, sb, why);
    if (fd < 0) {
        // Both records are replaced below.
        SweepRecordedFolder(cache, base, run, kMemoryFolderRecord, nullptr);
        SweepRecordedFolder(cache, base, run, kMemoryFolderRecordAside, nullptr);
    }
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        unsigned char bytes[16];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            *why = std::string("has no random name: ") + std::strerror(errno);
            break;
        }
        static const char kHex[] = "0123456789abcdef";
        *path = base + "/kdrm-" + std::to_string(uid) + "-";
        for (unsigned char b : bytes) {
            *path += kHex[b >> 4];
            *path += kHex[b & 15];
        }
        if (::mkdir(path->c_str(), 0700) != 0) {
            *why = std::string("cannot be made: ") + std::strerror(errno);
            if (errno == EEXIST) continue;
            break;
        }
        fd = OpenMemoryFolder(*path, uid, sb, why);
        if (fd < 0) {
            ::rmdir(path->c_str());
            break;
        }
        // Recorded whole or not at all: a link made aside, then renamed over the old one.
        const char* aside = kMemoryFolderRecordAside;
        ::unlinkat(run.fd, aside, 0);
        if (::symlinkat(path->c_str(), run.fd, aside) != 0 ||
            ::renameat(run.fd, aside, run.fd, kMemoryFolderRecord) != 0) {
            *why = std::string("cannot be recorded: ") + std::strerror(errno);
            ::unlinkat(run.fd, aside, 0);
            ::close(fd);
            ::rmdir(path->c_str());
            fd = -1;
            break;
        }
    }
    ::close(lock);  // drops the lock
    return fd;
}

// The recorded folder of a fresh name in `base` while it holds objects in use (a block a
// launcher holds for its game), its stale ones swept first: every process of the user goes
// on finding them there once the usual name is free again. -1 when there is none.
int OpenRecordedFolderInUse(const std::string& base, uid_t uid, const RuntimeDir& run,
                            std::string* path, struct stat* sb) {
    const int lock = LockRecords(run);
    if (lock < 0) return -1;
    const std::string target = ReadRecord(run, kMemoryFolderRecord);
    int fd = -1;
    std::string why;
    if (IsFreshFolderName(base, uid, target)) {
        fd = OpenMemoryFolder(target, uid, sb, &why, false);  // a folder gone holds nothing
    }
    if (fd >= 0) {
        SweepStaleObjects(fd);
        if (IsEmptyFolder(fd)) {
            ::close(fd);
            fd = -1;
        } else {
            *path = target;
        }
    }
    ::close(lock);  // drops the lock
    return fd;
}

std::shared_ptr<const RuntimeDir> OpenSharedMemoryDir() {
    DirCache& cache = Cache();
    bool in_home = false;
    FolderPath(&in_home);
    std::shared_ptr<const RuntimeDir> run;
    std::string why;
    if (!in_home) {
        // The system's runtime folder is meant to be in memory; it may not be.
        run = OpenRuntimeDir();
        if (!run) return run;  // refused: so is everything that needs it
        if (InMemory(run->fd)) return run;
        why = "\"" + run->path + "\" is not on a memory file system";
    }
    const std::string base = MemoryBase(cache);
    const uid_t uid = ::geteuid();
    std::string path = base + "/kdrm-" + std::to_string(uid);
    struct stat sb;
    std::string taken;
    // A recorded folder in use comes first: it was had while another user took the name,
    // which may be free again by now.
    if (!run) run = OpenRuntimeDir();
    int fd = run ? OpenRecordedFolderInUse(base, uid, *run, &path, &sb) : -1;
    if (fd < 0) fd = OpenMemoryFolder(path, uid, &sb, &taken);
    if (fd < 0) {
        // The memory folder is shared by every user: one may have taken the name first.
        why += std::string(why.empty() ? "" : "; ") + "\"" + path + "\" " + taken;
        if (run) {
            std::string fresh_why;
            fd = OpenFreshMemoryFolder(cache, base, uid, *run, &path, &sb, &fresh_why);
            if (fd < 0) why += "; a folder of a fresh name in \"" + base + "\" " + fresh_why;
        }
    }
    if (fd >= 0) {
        // A taken name is worth a word; a runtime folder on disk is only passed by.
        if (!taken.empty()) {
            SayOnce(cache, "shared memory folder: " + why + ": \"" + path + "\" instead");
        }
        {
            std::lock_guard<std::mutex> lock(cache.mutex);
            cache.onDiskWarning.clear();
        }
        return Keep(cache, path, fd, uid, sb);
    }
    // No folder in memory can be had at all: the runtime folder, on disk, said loudly.
    const std::string warning =
        "shared memory folder: " + why + ": shared memory goes to \"" +
        (run ? run->path : std::string("the private runtime folder")) + "\" instead, on disk";
    SayOnce(cache, warning);
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.onDiskWarning = warning;
    }
    return run;
}

void SweepUnusedMemoryFolders(const RuntimeDir& in_use) {
    auto run = OpenRuntimeDir();
    if (!run) return;
    const int lock = LockRecords(*run);
    if (lock < 0) return;
    const std::string base = MemoryBase(Cache());
    for (const char* record : {kMemoryFolderRecord, kMemoryFolderRecordAside}) {
        SweepRecordedFolder(Cache(), base, *run, record, &in_use);
    }
    ::close(lock);
}

bool RuntimeSocketAddress(const RuntimeDir& dir, std::string_view name, sockaddr_un* addr,
                          socklen_t* len) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::string path = dir.path + "/" + std::string(name);
    if (path.size() >= sizeof addr->sun_path) {
        // A long folder path: the same folder through our descriptor of it.
        path = "/proc/self/fd/" + std::to_string(dir.fd) + "/" + std::string(name);
        if (path.size() >= sizeof addr->sun_path) return false;
    }
    std::memcpy(addr->sun_path, path.data(), path.size());
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace detail

std::string PrivateRuntimeDirectory() {
    auto dir = detail::OpenRuntimeDir();
    return dir ? dir->path : std::string();
}

std::string SharedMemoryOnDiskWarning() {
    detail::DirCache& cache = detail::Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.onDiskWarning;
}

void SetSharedMemoryBase(const std::string& base) {
    detail::DirCache& cache = detail::Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.memoryBase = base.empty() ? "/dev/shm" : base;
}

}  // namespace plat
