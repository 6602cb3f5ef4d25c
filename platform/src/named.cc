// Named mutexes, events and shared memory.
//
// Each named object is a file in the user's own object directory. Who holds the object is
// kept by the kernel, in open-file-description locks on the file's first two bytes:
//   - byte 0 (holder): every open object holds a read lock on it for as long as it lives,
//     so "nobody holds it" is exactly "a write lock on byte 0 can be taken";
//   - byte 1 (guard): taken for writing around creating, opening and closing, so these steps
//     of different processes never interleave.
// A process that dies drops its locks with its descriptors, so its objects stop existing at
// once; the file left behind is recognised as stale (nobody holds byte 0) and removed. A
// shared memory's file is zeroed before it is removed, by its last holder or by the sweep.
#include "plat/named.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "plat/error.h"
#include "plat/text.h"
#include "plat/wait.h"
#include "runtime_dir_internal.h"
#include "wait_internal.h"

namespace plat {

namespace {

constexpr std::size_t kMaxNameChars = 260;
constexpr off_t kHolderByte = 0;
constexpr off_t kGuardByte = 1;
constexpr std::size_t kBlockSize = 4096;
constexpr std::uint64_t kMaxMappingSize = std::uint64_t{1} << 40;

// ---------------------------------------------------------------------------------------
// Locks and files.

bool SetLock(int fd, short type, off_t start, bool wait) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `path` (relative to the folder `dir`) when it still names the file open as `fd`.
void UnlinkIfSame(int fd, const std::string& path, int dir = AT_FDCWD) {
    struct stat mine, now;
    if (::fstat(fd, &mine) == 0 && ::fstatat(dir, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(mine, now)) {
        ::unlinkat(dir, path.c_str(), 0);
    }
}

// A shared-memory file about to be removed: its bytes are overwritten first, so that what it
// held (a game's session key) is not left behind where the memory folder fell back to disk.
void ZeroIfSharedMemory(int fd, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (path.compare(slash == std::string::npos ? 0 : slash + 1, 4, "shm.") != 0) return;
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return;
    static const char kZeros[kBlockSize] = {};
    for (off_t at = 0; at < sb.st_size;) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<off_t>(static_cast<off_t>(sizeof kZeros), sb.st_size - at));
        const ssize_t wrote = ::pwrite(fd, kZeros, n, at);
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) continue;
            return;
        }
        at += wrote;
    }
}

// The object files this process holds, so that a normal exit removes those it held last
// (a crash leaves them to the sweep of the next process).
struct OpenFiles {
    std::mutex mutex;
    std::map<int, std::string> files;  // descriptor -> path
};

OpenFiles& Open() {
    static OpenFiles* open = new OpenFiles;
    return *open;
}

void RemoveLastHeldAtExit() {
    OpenFiles& open = Open();
    std::lock_guard<std::mutex> lock(open.mutex);
    for (auto& [fd, path] : open.files) {
        if (!SetLock(fd, F_WRLCK, kGuardByte, true)) continue;
        if (SetLock(fd, F_WRLCK, kHolderByte, false)) {
            ZeroIfSharedMemory(fd, path);
            UnlinkIfSame(fd, path);
            SetLock(fd, F_RDLCK, kHolderByte, false);
        }
        SetLock(fd, F_UNLCK, kGuardByte, false);
    }
}

void Remember(int fd, const std::string& path) {
    static bool registered = [] { return std::atexit(&RemoveLastHeldAtExit) == 0; }();
    (void)registered;
    OpenFiles& open = Open();
    std::lock_guard<std::mutex> lock(open.mutex);
    open.files[fd] = path;
}

// Drops the holder lock of `fd` and removes the file when that was the last holder.
void CloseObjectFile(int fd, const std::string& path) {
    if (fd < 0) return;
    {
        OpenFiles& open = Open();
        std::lock_guard<std::mutex> lock(open.mutex);
        open.files.erase(fd);
    }
    if (SetLock(fd, F_WRLCK, kGuardByte, true) && SetLock(fd, F_WRLCK, kHolderByte, false)) {
        ZeroIfSharedMemory(fd, path);
        UnlinkIfSame(fd, path);
    }
    // Unlock before closing: a child forked without exec shares this open file, and its
    // copy must not keep the guard.
    SetLock(fd, F_UNLCK, kHolderByte, false);
    SetLock(fd, F_UNLCK, kGuardByte, false);
    ::close(fd);
}

}  // namespace

void detail::SweepStaleObjects(int folder) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!d) {
        if (listed >= 0) ::close(listed);
        return;
    }
    while (struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        int fd = ::openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat sb;
        if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == ::geteuid() &&
            SetLock(fd, F_WRLCK, kGuardByte, false) && SetLock(fd, F_WRLCK, kHolderByte, false)) {
            ZeroIfSharedMemory(fd, name);
            UnlinkIfSame(fd, name, folder);
        }
        ::close(fd);
    }
    ::closedir(d);
}

namespace {

// Removes the stale objects of `dir` the first time this process looks at it; true then.
bool SweepOnce(const std::shared_ptr<const detail::RuntimeDir>& dir) {
    if (!dir) return false;
    static std::mutex* mutex = new std::mutex;
    static auto* swept = new std::set<std::pair<dev_t, ino_t>>;
    bool sweep = false;
    {
        std::lock_guard<std::mutex> lock(*mutex);
        sweep = swept->insert({dir->dev, dir->ino}).second;
    }
    if (sweep) detail::SweepStaleObjects(dir->fd);
    return sweep;
}

// The user's object directory for `kind` (the private runtime folder; for shared memory the
// folder in memory). The first use of any named object sweeps both folders, and the memory
// folders of fresh names that the runtime folder records but that are no longer in use, so
// that the shared memory of a killed process (a session key) goes with the next process of
// the user.
bool ObjectDirectory(NamedObjectKind kind, std::string* out) {
    const bool memory = kind == NamedObjectKind::kSharedMemory;
    auto dir = memory ? detail::OpenSharedMemoryDir() : detail::OpenRuntimeDir();
    if (!dir) return false;
    if (SweepOnce(dir)) {
        auto other = memory ? detail::OpenRuntimeDir() : detail::OpenSharedMemoryDir();
        SweepOnce(other);
        const auto& in_use = memory ? dir : other;
        if (in_use) detail::SweepUnusedMemoryFolders(*in_use);
    }
    *out = dir->path;
    return true;
}

const char* KindPrefix(NamedObjectKind kind) {
    switch (kind) {
        case NamedObjectKind::kMutex:
            return "mutex.";
        case NamedObjectKind::kEvent:
            return "event.";
        case NamedObjectKind::kSharedMemory:
            return "shm.";
    }
    return "other.";
}

std::uint64_t HashUnits(std::u16string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (char16_t c : s) {
        h = (h ^ (c & 0xFF)) * 1099511628211ull;
        h = (h ^ (c >> 8)) * 1099511628211ull;
    }
    return h;
}

// The bare name: without "Global\" or "Local\", checked for length. Sets the last error and
// returns false for a name that cannot be used.
bool BareName(const char16_t* name, std::u16string_view* bare) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::u16string_view n(name);
    if (n.size() > kMaxNameChars) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    for (std::u16string_view prefix :
         {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
        if (StartsWithI(n, prefix)) {
            n.remove_prefix(prefix.size());
            break;
        }
    }
    if (n.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *bare = n;
    return true;
}

// The file name of an object: letters, digits, "-", "_" and "." as they are, every other
// code unit as "%XXXX"; long names keep a prefix and add a hash of the whole name.
std::string EscapedFileName(NamedObjectKind kind, std::u16string_view bare) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = KindPrefix(kind);
    std::size_t last_whole = out.size();
    std::size_t cut = std::string::npos;
    for (char16_t c : bare) {
        bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                     (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'.';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
        }
        if (out.size() <= 160) last_whole = out.size();
        if (cut == std::string::npos && out.size() > 160) cut = last_whole;
    }
    if (out.size() > 200) {
        out.resize(cut);
        out.push_back('~');
        std::uint64_t h = HashUnits(bare);
        for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(h >> shift) & 0xF]);
    }
    return out;
}

bool ObjectPath(NamedObjectKind kind, const char16_t* name, std::string* path) {
    std::u16string_view bare;
    if (!BareName(name, &bare)) return false;
    std::string dir;
    if (!ObjectDirectory(kind, &dir)) return false;
    *path = dir + "/" + EscapedFileName(kind, bare);
    return true;
}

// Opens (or with `create`, creates) the object file and takes its holder lock. `init`
// prepares a new object while no other process can look at it; it sets the last error and
// returns false on failure. Sets *created. Returns the descriptor, or -1 with the last error.
int OpenObjectFile(const std::string& path, bool create, const std::function<bool(int)>& init,
                   bool* created) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd =
            ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOENT && !create) {
                SetLastError(ERROR_FILE_NOT_FOUND);
            } else if (errno == ELOOP) {
                SetLastError(ERROR_ACCESS_DENIED);
            } else {
                SetLastErrorFromErrno(errno);
            }
            return -1;
        }
        struct stat sb;
        if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid()) {
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return -1;
        }
        if (!SetLock(fd, F_WRLCK, kGuardByte, true)) {
            int err = errno;
            ::close(fd);
            SetLastErrorFromErrno(err);
            return -1;
        }
        struct stat now;
        if (::lstat(path.c_str(), &now) != 0 || !SameFile(sb, now)) {
            ::close(fd);  // removed by its last holder meanwhile: start again
            continue;
        }
        if (SetLock(fd, F_WRLCK, kHolderByte, false)) {
            // Nobody holds it: a new object, or a stale file of a process that died.
            if (!create) {
                ::unlink(path.c_str());
                ::close(fd);
                SetLastError(ERROR_FILE_NOT_FOUND);
                return -1;
            }
            if (::ftruncate(fd, 0) != 0 || !init(fd)) {
                PreserveLastError keep;
                ::unlink(path.c_str());
                ::close(fd);
                return -1;
            }
            SetLock(fd, F_RDLCK, kHolderByte, false);  // converts the write lock atomically
            *created = true;
        } else {
            if ((errno != EAGAIN && errno != EACCES) || !SetLock(fd, F_RDLCK, kHolderByte, false)) {
                int err = errno;
                ::close(fd);
                SetLastErrorFromErrno(err);
                return -1;
            }
            *created = false;
        }
        SetLock(fd, F_UNLCK, kGuardByte, false);
        Remember(fd, path);
        return fd;
    }
    SetLastError(ERROR_BUSY);
    return -1;
}

// A 4 KiB block of an object file mapped into the process. Every object of one file in this
// process shares one mapping, so a process-shared mutex always has the same address here
// (its owner's robust list points into it). A mapping is unmapped when its last object goes,
// unless a thread of this process still owns the mutex in it.
struct BlockMapping {
    void* address = nullptr;
    int objects = 0;
    int owned = 0;
};

struct BlockRegistry {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, BlockMapping> mappings;
};

BlockRegistry& Blocks() {
    static BlockRegistry* registry = new BlockRegistry;
    return *registry;
}

std::pair<dev_t, ino_t> FileKey(int fd) {
    struct stat sb;
    if (::fstat(fd, &sb) != 0) return {0, 0};
    return {sb.st_dev, sb.st_ino};
}

void* AcquireBlock(int fd, std::pair<dev_t, ino_t> key) {
    BlockRegistry& reg = Blocks();
    std::lock_guard<std::mutex> lock(reg.mutex);
    BlockMapping& m = reg.mappings[key];
    if (!m.address) {
        // Mapped through an open file of its own: a mapping keeps its open file alive, and
        // the object's one carries the object's locks, which must go when the object does.
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        int own = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
        if (own < 0) {
            reg.mappings.erase(key);
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        void* p = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, own, 0);
        ::close(own);
        if (p == MAP_FAILED) {
            reg.mappings.erase(key);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        m.address = p;
    }
    ++m.objects;
    return m.address;
}

void ReleaseBlock(std::pair<dev_t, ino_t> key) {
    BlockRegistry& reg = Blocks();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.mappings.find(key);
    if (it == reg.mappings.end()) return;
    if (--it->second.objects > 0) return;
    if (it->second.owned > 0) return;  // kept mapped (and listed) while a thread owns it
    ::munmap(it->second.address, kBlockSize);
    reg.mappings.erase(it);
}

// Adds `value` to the holds of this process's threads, or with `set` makes it the count.
void CountOwnership(std::pair<dev_t, ino_t> key, int value, bool set) {
    BlockRegistry& reg = Blocks();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.mappings.find(key);
    if (it == reg.mappings.end()) return;
    it->second.owned = set ? value : it->second.owned + value;
    if (it->second.owned == 0 && it->second.objects == 0) {
        ::munmap(it->second.address, kBlockSize);
        reg.mappings.erase(it);
    }
}

// Prepares a new object file: 4 KiB of zeros, then `fill` on its mapping.
bool InitBlockFile(int fd, const std::function<void(void*)>& fill) {
    if (::ftruncate(fd, kBlockSize) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    void* p = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    fill(p);
    ::munmap(p, kBlockSize);
    return true;
}

// ---------------------------------------------------------------------------------------
// Mutexes.

constexpr std::uint32_t kMutexMagic = 0x584D444Bu;  // "KDMX"
constexpr std::uint32_t kEventMagic = 0x5645444Bu;  // "KDEV"

struct MutexBlock {
    std::uint32_t magic;
    alignas(64) pthread_mutex_t mutex;
};
static_assert(sizeof(MutexBlock) <= kBlockSize);

void InitMutex(MutexBlock* block, bool shared) {
    block->magic = kMutexMagic;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    pthread_mutex_init(&block->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

class MutexObject : public WaitableObject {
public:
    // A named mutex over an object file (fd >= 0), or a private one (fd -1).
    MutexObject(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~MutexObject() override {
        if (fd_ >= 0) {
            if (block_) ReleaseBlock(key_);
            CloseObjectFile(fd_, path_);
        } else if (block_ && owned_ == 0) {
            pthread_mutex_destroy(&block_->mutex);
            delete block_;
        }
        // A private mutex still owned by a thread stays allocated: the thread's robust list
        // points at it.
    }

    bool Map() {
        if (fd_ < 0) {
            block_ = new MutexBlock;
            InitMutex(block_, false);
            return true;
        }
        key_ = FileKey(fd_);
        block_ = static_cast<MutexBlock*>(AcquireBlock(fd_, key_));
        if (block_ && block_->magic != kMutexMagic) {
            ReleaseBlock(key_);
            block_ = nullptr;
            SetLastError(ERROR_INVALID_HANDLE);
        }
        return block_ != nullptr;
    }

    std::uint32_t Wait(std::uint32_t timeout_ms) override {
        if (timeout_ms == 0 || (timeout_ms != INFINITE && !detail::ClockIsReal())) {
            // Looks, lets the time pass on the platform's clock, looks again (wait.h).
            return detail::RunWait(
                timeout_ms, false, [&] { return Take(pthread_mutex_trylock(&block_->mutex)); },
                [](std::int64_t) {});
        }
        int rc;
        if (timeout_ms == INFINITE) {
            rc = pthread_mutex_lock(&block_->mutex);
        } else {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            ts.tv_sec += static_cast<time_t>(timeout_ms / 1000);
            ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
            if (ts.tv_nsec >= 1000000000L) {
                ts.tv_sec += 1;
                ts.tv_nsec -= 1000000000L;
            }
            rc = pthread_mutex_clocklock(&block_->mutex, CLOCK_MONOTONIC, &ts);
        }
        if (rc == ETIMEDOUT) return WAIT_TIMEOUT;
        if (auto r = Take(rc)) return *r;
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }

    bool Release() {
        int rc = pthread_mutex_unlock(&block_->mutex);
        if (rc != 0) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        Count(-1);
        return true;
    }

private:
    // The outcome of a lock attempt that returned `rc`: owned (perhaps abandoned), or
    // nullopt when it is owned elsewhere. Other failures (a recursion count overflow, a
    // mutex left unrecoverable) count as not taken.
    std::optional<std::uint32_t> Take(int rc) {
        if (rc == 0) {
            Count(+1);
            return WAIT_OBJECT_0;
        }
        if (rc == EOWNERDEAD) {
            // The dead owner's holds went with it: the count is the new owner's one hold.
            pthread_mutex_consistent(&block_->mutex);
            SetCount(1);
            return WAIT_ABANDONED;
        }
        return std::nullopt;
    }

    // Holds of this process's threads: while there are any, the memory of the mutex stays.
    void Count(int delta) {
        if (fd_ >= 0) {
            CountOwnership(key_, delta, false);
        } else {
            owned_ += delta;
        }
    }

    void SetCount(int value) {
        if (fd_ >= 0) {
            CountOwnership(key_, value, true);
        } else {
            owned_ = value;
        }
    }

    int fd_;
    std::string path_;
    std::pair<dev_t, ino_t> key_{0, 0};
    MutexBlock* block_ = nullptr;
    std::atomic<int> owned_{0};
};

// ---------------------------------------------------------------------------------------
// Events.

struct EventBlock {
    std::uint32_t magic;
    std::uint32_t manual;
    std::atomic<std::uint32_t> state;  // 1 signalled, 0 not
};
static_assert(sizeof(EventBlock) <= kBlockSize);

class EventObject : public WaitableObject {
public:
    EventObject(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~EventObject() override {
        if (fd_ >= 0) {
            if (block_) ReleaseBlock(key_);
            CloseObjectFile(fd_, path_);
        } else {
            delete block_;
        }
    }

    bool Map(bool manual, bool initial) {
        if (fd_ < 0) {
            block_ = new EventBlock{kEventMagic, manual ? 1u : 0u, {initial ? 1u : 0u}};
            return true;
        }
        key_ = FileKey(fd_);
        block_ = static_cast<EventBlock*>(AcquireBlock(fd_, key_));
        if (block_ && block_->magic != kEventMagic) {
            ReleaseBlock(key_);
            block_ = nullptr;
            SetLastError(ERROR_INVALID_HANDLE);
        }
        return block_ != nullptr;
    }

    std::uint32_t Wait(std::uint32_t timeout_ms) override {
        return detail::RunWait(
            timeout_ms, false,
            [&]() -> std::optional<std::uint32_t> {
                std::uint32_t s = block_->state.load();
                while (s == 1) {
                    if (block_->manual || block_->state.compare_exchange_weak(s, 0)) {
                        return WAIT_OBJECT_0;
                    }
                }
                return std::nullopt;
            },
            [&](std::int64_t ms) { detail::FutexWait(&block_->state, 0, fd_ >= 0, ms); });
    }

    void Set() {
        block_->state.store(1);
        // Every waiter wakes: for an auto-reset event one of them takes the signal, the
        // others wait again (waking only one could pick a waiter that is timing out).
        detail::FutexWake(&block_->state, INT32_MAX, fd_ >= 0);
    }

    void Reset() { block_->state.store(0); }

private:
    int fd_;
    std::string path_;
    std::pair<dev_t, ino_t> key_{0, 0};
    EventBlock* block_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// Shared memory.

class MappingObject : public KernelObject {
public:
    MappingObject(int fd, std::string path, bool named, bool writable)
        : fd_(fd), path_(std::move(path)), named_(named), writable_(writable) {}
    ~MappingObject() override {
        if (named_) {
            CloseObjectFile(fd_, path_);
        } else if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int fd() const { return fd_; }
    bool writable() const { return writable_; }
    std::uint64_t Size() const {
        struct stat sb;
        return ::fstat(fd_, &sb) == 0 ? static_cast<std::uint64_t>(sb.st_size) : 0;
    }

private:
    int fd_;
    std::string path_;
    bool named_;
    bool writable_;
};

struct View {
    std::size_t length;
    std::shared_ptr<MappingObject> mapping;  // keeps the object (and its name) alive
};

struct ViewRegistry {
    std::mutex mutex;
    std::map<std::uintptr_t, View> views;
};

ViewRegistry& Views() {
    static ViewRegistry* registry = new ViewRegistry;
    return *registry;
}

bool ReserveSize(int fd, std::uint64_t size) {
    int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc == EOPNOTSUPP || rc == EINVAL)
        rc = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
    if (rc != 0) {
        SetLastError(rc == ENOSPC || rc == EFBIG ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(rc));
        return false;
    }
    return true;
}

template <class T>
HANDLE Finish(std::shared_ptr<T> obj, bool created) {
    HANDLE h = InsertHandle(std::move(obj));
    if (h) SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return h;
}

bool HasName(const char16_t* name) {
    return name && *name;
}

}  // namespace

// ---------------------------------------------------------------------------------------

HANDLE CreateMutex(const SECURITY_ATTRIBUTES*, bool initial_owner, const char16_t* name) {
    std::shared_ptr<MutexObject> obj;
    bool created = true;
    if (HasName(name)) {
        std::string path;
        if (!ObjectPath(NamedObjectKind::kMutex, name, &path)) return nullptr;
        int fd = OpenObjectFile(
            path, true,
            [](int f) {
                return InitBlockFile(f,
                                     [](void* p) { InitMutex(static_cast<MutexBlock*>(p), true); });
            },
            &created);
        if (fd < 0) return nullptr;
        obj = std::make_shared<MutexObject>(fd, path);
    } else {
        obj = std::make_shared<MutexObject>(-1, std::string());
    }
    if (!obj->Map()) return nullptr;
    if (created && initial_owner) obj->Wait(0);
    return Finish(std::move(obj), created);
}

HANDLE OpenMutex(std::uint32_t, bool, const char16_t* name) {
    std::string path;
    if (!ObjectPath(NamedObjectKind::kMutex, name, &path)) return nullptr;
    bool created = false;
    int fd = OpenObjectFile(path, false, nullptr, &created);
    if (fd < 0) return nullptr;
    auto obj = std::make_shared<MutexObject>(fd, path);
    if (!obj->Map()) return nullptr;
    return InsertHandle(std::move(obj));
}

bool ReleaseMutex(HANDLE mutex) {
    auto obj = ReferenceHandleAs<MutexObject>(mutex);
    return obj && obj->Release();
}

HANDLE CreateEvent(const SECURITY_ATTRIBUTES*, bool manual_reset, bool initial_state,
                   const char16_t* name) {
    std::shared_ptr<EventObject> obj;
    bool created = true;
    if (HasName(name)) {
        std::string path;
        if (!ObjectPath(NamedObjectKind::kEvent, name, &path)) return nullptr;
        int fd = OpenObjectFile(
            path, true,
            [&](int f) {
                return InitBlockFile(f, [&](void* p) {
                    auto* b = static_cast<EventBlock*>(p);
                    b->magic = kEventMagic;
                    b->manual = manual_reset ? 1 : 0;
                    new (&b->state) std::atomic<std::uint32_t>(initial_state ? 1 : 0);
                });
            },
            &created);
        if (fd < 0) return nullptr;
        obj = std::make_shared<EventObject>(fd, path);
    } else {
        obj = std::make_shared<EventObject>(-1, std::string());
    }
    if (!obj->Map(manual_reset, initial_state)) return nullptr;
    return Finish(std::move(obj), created);
}

HANDLE OpenEvent(std::uint32_t, bool, const char16_t* name) {
    std::string path;
    if (!ObjectPath(NamedObjectKind::kEvent, name, &path)) return nullptr;
    bool created = false;
    int fd = OpenObjectFile(path, false, nullptr, &created);
    if (fd < 0) return nullptr;
    auto obj = std::make_shared<EventObject>(fd, path);
    if (!obj->Map(false, false)) return nullptr;
    return InsertHandle(std::move(obj));
}

bool SetEvent(HANDLE event) {
    auto obj = ReferenceHandleAs<EventObject>(event);
    if (!obj) return false;
    obj->Set();
    return true;
}

bool ResetEvent(HANDLE event) {
    auto obj = ReferenceHandleAs<EventObject>(event);
    if (!obj) return false;
    obj->Reset();
    return true;
}

HANDLE CreateFileMapping(HANDLE file, const SECURITY_ATTRIBUTES*, std::uint32_t protect,
                         std::uint32_t size_high, std::uint32_t size_low, const char16_t* name) {
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::uint32_t page = protect & 0xFFu;
    std::uint64_t size = (std::uint64_t{size_high} << 32) | size_low;
    if ((page != PAGE_READWRITE && page != PAGE_READONLY) || size == 0 || size > kMaxMappingSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool writable = page == PAGE_READWRITE;
    if (!HasName(name)) {
        int fd = ::memfd_create("kdrm-mapping", MFD_CLOEXEC);
        if (fd < 0) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        if (!ReserveSize(fd, size)) {
            PreserveLastError keep;
            ::close(fd);
            return nullptr;
        }
        return Finish(std::make_shared<MappingObject>(fd, std::string(), false, writable), true);
    }
    std::string path;
    if (!ObjectPath(NamedObjectKind::kSharedMemory, name, &path)) return nullptr;
    bool created = false;
    int fd = OpenObjectFile(
        path, true, [&](int f) { return ReserveSize(f, size); }, &created);
    if (fd < 0) return nullptr;
    return Finish(std::make_shared<MappingObject>(fd, path, true, writable), created);
}

HANDLE OpenFileMapping(std::uint32_t access, bool, const char16_t* name) {
    std::string path;
    if (!ObjectPath(NamedObjectKind::kSharedMemory, name, &path)) return nullptr;
    bool created = false;
    int fd = OpenObjectFile(path, false, nullptr, &created);
    if (fd < 0) return nullptr;
    bool writable = (access & FILE_MAP_WRITE) != 0;
    return InsertHandle(std::make_shared<MappingObject>(fd, path, true, writable));
}

void* MapViewOfFile(HANDLE mapping, std::uint32_t access, std::uint32_t offset_high,
                    std::uint32_t offset_low, std::size_t bytes) {
    auto obj = ReferenceHandleAs<MappingObject>(mapping);
    if (!obj) return nullptr;
    bool write = (access & FILE_MAP_WRITE) != 0;
    if (write && !obj->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::uint64_t offset = (std::uint64_t{offset_high} << 32) | offset_low;
    std::uint64_t size = obj->Size();
    if (offset % kAllocationGranularity != 0 || offset >= size ||
        (bytes != 0 && bytes > size - offset)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::size_t length = bytes != 0 ? bytes : static_cast<std::size_t>(size - offset);
    void* p = ::mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, obj->fd(),
                     static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ViewRegistry& reg = Views();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.views[reinterpret_cast<std::uintptr_t>(p)] = View{length, std::move(obj)};
    return p;
}

bool UnmapViewOfFile(const void* address) {
    View view;
    {
        ViewRegistry& reg = Views();
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.views.find(reinterpret_cast<std::uintptr_t>(address));
        if (it == reg.views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return false;
        }
        view = std::move(it->second);
        reg.views.erase(it);
    }
    ::munmap(const_cast<void*>(address), view.length);
    return true;  // the mapping reference drops here, outside the registry's lock
}

bool GetFileMappingSize(HANDLE mapping, std::uint64_t* size) {
    auto obj = ReferenceHandleAs<MappingObject>(mapping);
    if (!obj) return false;
    if (size) *size = obj->Size();
    return true;
}

bool RemoveSharedMemory(const char16_t* name) {
    std::string path;
    if (!ObjectPath(NamedObjectKind::kSharedMemory, name, &path)) return false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    bool removed = false;
    if (SetLock(fd, F_WRLCK, kGuardByte, true)) {
        bool stale = SetLock(fd, F_WRLCK, kHolderByte, false);
        UnlinkIfSame(fd, path);
        removed = !stale;
    }
    ::close(fd);
    if (!removed) SetLastError(ERROR_FILE_NOT_FOUND);
    return removed;
}

std::string NamedObjectHostPath(NamedObjectKind kind, const char16_t* name) {
    PreserveLastError keep;
    std::string path;
    if (!ObjectPath(kind, name, &path)) return std::string();
    return path;
}

}  // namespace plat
