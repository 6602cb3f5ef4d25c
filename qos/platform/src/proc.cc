// Processes through the platform's snapshot and the system's signals.

#include "vos/proc.h"

#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/ids.h"
#include "plat/native.h"
#include "plat/process.h"
#include "vos/errno.h"
#include "vos/file.h"
#include "vos_internal.h"

namespace {

// Reports and changes process state through the platform's process snapshot and the system's
// native kill. The caller's own pid is cached in g_pid, and that cache is refreshed only on
// request. Parent, child and module-path lookups each take a fresh snapshot. Group signals are
// emulated by signalling every child listed under a parent. The pidfile helpers write and read the
// pid. Before signalling, they check that the pid's module path contains a given text. The id
// setters only record values in process-wide atomics, and the getters then return those values in
// place of the system's ids.
constexpr int kMaxChildren = 64;
constexpr int kSigQuit = 3;
// Parents at or below this pid are refused by vos_kill_children.
constexpr int kInitPid = 1;
// Synchronize and query rights.
constexpr std::uint32_t kProcessListAccess = 0x100400u;
// The all-ones id, which the setre calls read as "leave this id unchanged".
constexpr unsigned kNoId = static_cast<unsigned>(-1);
// Room for a login name of up to 8 characters plus its terminator.
constexpr std::size_t kLoginBytes = 9;

// 0 means the pid has not been fetched yet; vos_getpid fills it on first use.
int g_pid = 0;

// The ids the setters stored, -1 until one did: the system's own id stands for it.
enum IdSlot { kUid, kEuid, kGid, kEgid, kIdSlots };
// Kept as 64-bit so the -1 sentinel cannot collide with any unsigned id. The stored ids are never
// passed to the system.
std::atomic<std::int64_t> g_ids[kIdSlots] = {-1, -1, -1, -1};

// After vos_setuid(500), vos_getuid returns 500 whatever the system's uid is.
unsigned StoredId(IdSlot slot, unsigned system_id) {
    const std::int64_t stored = g_ids[slot].load();
    return stored < 0 ? system_id : static_cast<unsigned>(stored);
}

int StoreId(IdSlot slot, unsigned id) {
    // The all-ones id is rejected here, while vos_setreuid and vos_setregid just skip it.
    if (id == kNoId) return vos_internal::Fail(vos_errno_values::kEinval);
    g_ids[slot].store(id);
    return 0;
}

void StoreIdUnlessNone(IdSlot slot, unsigned id) {
    if (id != kNoId) g_ids[slot].store(id);
}

int SignalEach(const std::vector<int>& pids, int sig) {
    // An empty list means no process matched, which is reported as ESRCH.
    if (pids.empty()) return vos_internal::Fail(vos_errno_values::kEsrch);
    int rc = 0;
    for (const int pid : pids) {
        // Keeps going after a failure so every pid is tried. The result is -1 if any one failed,
        // with errno left by the last failure.
        if (vos_kill(pid, sig) != 0) rc = -1;
    }
    return rc;
}

// The process's real id, not the cache: a forked child has its own.
int OwnPid() { return static_cast<int>(plat::GetCurrentProcessId()); }

std::vector<int> ChildrenOf(int parent) {
    std::vector<int> children;
    const int own = OwnPid();
    for (const plat::ProcessSnapshotEntry& e : plat::SnapshotProcesses()) {
        // The caller is skipped even if it is listed under the parent, so a group signal never
        // reaches the caller itself.
        if (static_cast<int>(e.parent_pid) == parent && static_cast<int>(e.pid) != own) {
            children.push_back(static_cast<int>(e.pid));
            // Only the first 64 children found are collected; any later ones go unsignalled.
            if (children.size() == kMaxChildren) break;
        }
    }
    return children;
}

bool ModulePath(int pid, std::string* out) {
    for (const plat::ProcessSnapshotEntry& e : plat::SnapshotProcesses()) {
        if (static_cast<int>(e.pid) != pid) continue;
        // An empty path or a failed conversion ends the search. Both are then reported as ESRCH,
        // the same as a missing pid.
        if (e.exe_path.empty()) break;
        auto ansi = plat::Utf16ToAnsi(e.exe_path, plat::ConvertMode::kSubstitute);
        if (!ansi.ok()) break;
        *out = std::move(ansi).value();
        return true;
    }
    vos_set_errno(vos_errno_values::kEsrch);
    return false;
}

}  // namespace

int vos_getpid() {
    // A child made after the cache was filled keeps the copied value until vos_refresh_pid runs.
    if (g_pid == 0) g_pid = OwnPid();
    return g_pid;
}

int vos_refresh_pid() {
    g_pid = OwnPid();
    return g_pid;
}

int vos_set_pid(int pid) {
    // Only the real own pid is accepted, so this can refill the cache but never spoof it.
    if (pid != OwnPid()) {
        return vos_internal::Fail(vos_errno_values::kEopnotsupp);
    }
    g_pid = pid;
    return 0;
}

// Takes the snapshot as a parameter, so callers can reuse one. A pid absent from the snapshot
// gives ESRCH.
int vos_parent_in_snapshot(const std::vector<plat::ProcessSnapshotEntry>& snapshot, int pid) {
    // No process at all: the snapshot could not be taken.
    if (snapshot.empty()) return vos_internal::Fail(vos_errno_values::kEperm);
    for (const plat::ProcessSnapshotEntry& e : snapshot) {
        if (static_cast<int>(e.pid) == pid) return static_cast<int>(e.parent_pid);
    }
    return vos_internal::Fail(vos_errno_values::kEsrch);
}

int vos_getppid() {
    return vos_parent_in_snapshot(plat::SnapshotProcesses(), OwnPid());
}

int vos_process_list(int max, int* out, int pid, int parent) {
    // A max of 0 with a null out is allowed and returns 0.
    if (max < 0 || (out == nullptr && max > 0)) return vos_internal::Fail(vos_errno_values::kEinval);
    const int own = OwnPid();
    int count = 0;
    for (const plat::ProcessSnapshotEntry& e : plat::SnapshotProcesses()) {
        if (count >= max) break;
        const int id = static_cast<int>(e.pid);
        // A pid or parent of 0 means no filter on that field. For example, pid=0 and parent=42
        // lists every child of 42 except the caller.
        if (id == own || (pid != 0 && id != pid) || (parent != 0 && static_cast<int>(e.parent_pid) != parent)) {
            continue;
        }
        out[count++] = id;
    }
    return count;
}

int vos_open_process_list(int count, const int* pids, plat::HANDLE* handles) {
    if (count < 0 || (count > 0 && (pids == nullptr || handles == nullptr))) {
        return vos_internal::Fail(vos_errno_values::kEinval);
    }
    int opened = 0;
    for (int i = 0; i < count; ++i) {
        // Non-positive pids are not opened. Every failed slot holds nullptr, so
        // vos_close_process_list can take the whole array.
        handles[i] = pids[i] > 0 ? plat::OpenProcess(kProcessListAccess, false, static_cast<std::uint32_t>(pids[i]))
                                 : nullptr;
        if (handles[i] != nullptr) ++opened;
    }
    return opened;
}

int vos_close_process_list(int count, plat::HANDLE* handles) {
    if (count < 0 || (count > 0 && handles == nullptr)) return vos_internal::Fail(vos_errno_values::kEinval);
    for (int i = 0; i < count; ++i) {
        if (handles[i] != nullptr) plat::CloseHandle(handles[i]);
        // Slots are cleared so a second close on the same array closes nothing twice.
        handles[i] = nullptr;
    }
    return 0;
}

int vos_process_id(plat::HANDLE process) {
    const std::uint32_t pid = plat::GetProcessId(process);
    // A pid of 0 is how the platform signals failure.
    return pid != 0 ? static_cast<int>(pid) : vos_internal::FailPlatform();
}

plat::HANDLE vos_open_thread(std::uint32_t, int, std::uint32_t) {
    vos_set_errno(vos_errno_values::kEopnotsupp);
    return nullptr;
}

int vos_kill(int pid, int sig) {
    // The system reads 0 and negative pids as process groups or every process.
    if (pid <= 0) return vos_internal::Fail(vos_errno_values::kEsrch);
    // Signal 0 only tests whether the pid exists; vos_wait_exit relies on that.
    return plat::native::kill(pid, sig) == 0 ? 0 : vos_internal::FailNative();
}

int vos_kill_group(int pid, int sig) {
    if (pid > 0) return vos_kill(pid, sig);
    if (pid == 0) return vos_internal::Fail(vos_errno_values::kEinval);
    if (pid == std::numeric_limits<int>::min()) return vos_internal::Fail(vos_errno_values::kEsrch);
    // pid -1 signals the caller's children, and -n signals the children of n, but not n itself.
    // INT_MIN is refused above because negating it overflows.
    return SignalEach(ChildrenOf(pid == -1 ? OwnPid() : -pid), sig);
}

int vos_kill_children(int pid, int sig) {
    if (pid == std::numeric_limits<int>::min()) return vos_internal::Fail(vos_errno_values::kEsrch);
    // For pid 0, the parent is the caller's parent, so siblings are signalled. If vos_getppid
    // fails it returns -1, which then fails the check below with EINVAL.
    const int parent = pid > 0 ? pid : pid < 0 ? -pid : vos_getppid();
    if (parent <= kInitPid) return vos_internal::Fail(vos_errno_values::kEinval);
    return SignalEach(ChildrenOf(parent), sig);
}

int vos_wait_exit(int pid, int seconds) {
    const std::uint64_t deadline = plat::GetTickCount64() + static_cast<std::uint64_t>(seconds) * 1000u;
    for (;;) {
        // Only ESRCH counts as exited. Other errors, such as a permission error, keep the loop
        // polling.
        if (vos_kill(pid, 0) != 0 && vos_errno() == vos_errno_values::kEsrch) return 0;
        if (plat::GetTickCount64() >= deadline) return vos_internal::Fail(vos_errno_values::kEtimedout);
        plat::Sleep(1);
    }
}

int vos_write_pidfile(const char* path) {
    const plat::HANDLE file = vos_file_open(path, kVosWrite | kVosCreate | kVosTruncate);
    if (file == plat::INVALID_HANDLE_VALUE) return -1;
    // 16 bytes hold any int with its newline and terminator, for example "-2147483648\n" is 12
    // characters.
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d\n", vos_getpid());
    const int rc = vos_file_write(file, text, n) == n ? 0 : -1;
    vos_file_close(file);
    return rc;
}

int vos_read_pidfile(const char* path) {
    char* text = nullptr;
    std::int64_t size = 0;
    if (vos_file_read_all_path(path, &text, &size) != 0) return -1;
    int pid = -1;
    // Only the first integer counts. A missing number, 0 or a negative value all give -1 with
    // EINVAL.
    if (text == nullptr || std::sscanf(text, "%d", &pid) != 1 || pid <= 0) pid = -1;
    vos_file_free(text);
    if (pid < 0) vos_set_errno(vos_errno_values::kEinval);
    return pid;
}

int vos_module_path(int pid, char* buf, int length) {
    std::string path;
    if (buf == nullptr || length < 1) return vos_internal::Fail(vos_errno_values::kEinval);
    if (!ModulePath(pid, &path)) return -1;
    // The buffer needs one byte beyond the path for its terminator: a 10-character path needs a
    // length of 11.
    if (path.size() >= static_cast<std::size_t>(length)) return vos_internal::Fail(vos_errno_values::kEnomem);
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

int vos_path_contains(int pid, const char* text) {
    std::string path;
    if (text == nullptr || !ModulePath(pid, &path)) return -1;
    return path.find(text) != std::string::npos ? 0 : -1;
}

int vos_signal_pidfile(const char* path, const char* text, int sig, int* pid) {
    const int target = vos_read_pidfile(path);
    // The pid is signalled only if its module path contains the text. EINVAL covers both a bad
    // pidfile and a mismatch.
    if (target < 0 || vos_path_contains(target, text) != 0) return vos_internal::Fail(vos_errno_values::kEinval);
    if (pid != nullptr) *pid = target;
    return vos_kill(target, sig);
}

int vos_stop_pidfile(const char* path, const char* text, int seconds) {
    const int target = vos_read_pidfile(path);
    // A missing pidfile or a mismatched path counts as already stopped.
    if (target < 0 || vos_path_contains(target, text) != 0) return 0;
    // A process that is gone before the quit signal also counts as stopped.
    if (vos_kill(target, kSigQuit) != 0) return vos_errno() == vos_errno_values::kEsrch ? 0 : -1;
    return vos_wait_exit(target, seconds);
}

int vos_login_name(char* buf, int length) {
    const char* name = std::getenv("USERNAME");
    if (name == nullptr) name = std::getenv("USER");
    if (name == nullptr) return vos_internal::Fail(vos_errno_values::kEnosys);
    // The name must be strictly shorter than the buffer, or ENOMEM is returned.
    if (buf == nullptr || length < 1 || std::strlen(name) >= static_cast<std::size_t>(length)) {
        return vos_internal::Fail(vos_errno_values::kEnomem);
    }
    std::strcpy(buf, name);
    return 0;
}

char* vos_getlogin() {
    // Per-thread storage; names of 9 or more characters make this return nullptr.
    thread_local char name[kLoginBytes];
    return vos_login_name(name, sizeof name) == 0 ? name : nullptr;
}

int vos_program_name(char* buf, int count, const char* path) {
    if (buf == nullptr || count < 1 || path == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    std::string name = vos_basename(path);
    if (name.size() >= static_cast<std::size_t>(count)) return vos_internal::Fail(vos_errno_values::kEnomem);
    // For example, "my.tool" becomes "MY_TOOL".
    for (char& c : name) c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::memcpy(buf, name.c_str(), name.size() + 1);
    return 0;
}

unsigned vos_getuid() { return StoredId(kUid, plat::native::getuid()); }
unsigned vos_geteuid() { return StoredId(kEuid, plat::native::geteuid()); }
unsigned vos_getgid() { return StoredId(kGid, plat::native::getgid()); }
unsigned vos_getegid() { return StoredId(kEgid, plat::native::getegid()); }
int vos_setuid(unsigned uid) { return StoreId(kUid, uid); }
int vos_seteuid(unsigned uid) { return StoreId(kEuid, uid); }
int vos_setgid(unsigned gid) { return StoreId(kGid, gid); }
int vos_setegid(unsigned gid) { return StoreId(kEgid, gid); }

// Either half may be the all-ones id to leave it as it is; the call always returns 0.
int vos_setreuid(unsigned real, unsigned effective) {
    StoreIdUnlessNone(kUid, real);
    StoreIdUnlessNone(kEuid, effective);
    return 0;
}

int vos_setregid(unsigned real, unsigned effective) {
    StoreIdUnlessNone(kGid, real);
    StoreIdUnlessNone(kEgid, effective);
    return 0;
}

// Keeps the low 7 bits, so a sig of 131 exits with status 3.
void vos_exit_signal(int sig) { std::_Exit(sig & 0x7F); }
