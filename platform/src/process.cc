// Starting processes, process handles over pidfd, and process snapshots from /proc.
#include "plat/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/native.h"
#include "plat/path.h"
#include "plat/text.h"
#include "thread_internal.h"
#include "wait_internal.h"

// Passed on to the child when CreateProcess gets no environment block.
extern char** environ;

namespace plat {

namespace {

// ---------------------------------------------------------------------------------------
// Process state shared by every handle of one process of this program.

int PidfdOpen(pid_t pid) {
    // Returns -1 with errno set when the process is gone (ESRCH) or the call is unavailable.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Turns a waitid result into an exit code. A child exiting with 3 gives 3. A SIGKILL after
// Terminate(5) gives 5. A SIGTERM (15) gives 143, as does a SIGKILL without Terminate's code,
// which gives 128 + 9 = 137.
std::uint32_t DecodeStatus(int code, int status, std::optional<std::uint32_t> kill_code) {
    if (code == CLD_EXITED) return static_cast<std::uint32_t>(status) & 0xFFu;
    if (kill_code && status == SIGKILL) return *kill_code;
    return 128u + static_cast<std::uint32_t>(status);
}

// One per process. Every handle to one of our own children shares it through the registry, and
// each OpenProcess of any other process gets its own. It owns the pidfd. mutex_ guards reaped_,
// exit_code_ and kill_code_. Children are reaped here with waitid, while other processes only have
// their status read from /proc while they are zombies.
class ProcessState {
public:
    ProcessState(pid_t pid, int pidfd, bool child) : pid_(pid), pidfd_(pidfd), child_(child) {}
    ~ProcessState() { ::close(pidfd_); }

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }
    bool child() const { return child_; }

    // A pidfd polls readable once the process has terminated. The zero timeout makes this a check
    // that never blocks.
    bool Ended() const {
        pollfd p{pidfd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // For a child that has ended: collects its status once. Returns whether it is reaped.
    bool Reap() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ReapLocked();
    }

    // For a child, the status comes from reaping. A child reaped elsewhere has no exit_code_ and
    // reports ERROR_NOT_SUPPORTED. For other processes it reports STILL_ACTIVE while running, then
    // a code given to this state's Terminate, then the zombie status from /proc. Once their parent
    // has reaped them, no status is left.
    bool ExitCode(std::uint32_t* code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (child_) {
            if (ReapLocked()) {
                if (!exit_code_) {
                    SetLastError(ERROR_NOT_SUPPORTED);
                    return false;
                }
                *code = *exit_code_;
                return true;
            }
            *code = STILL_ACTIVE;
            return true;
        }
        if (!Ended()) {
            *code = STILL_ACTIVE;
            return true;
        }
        if (kill_code_) {
            *code = *kill_code_;
            return true;
        }
        if (auto status = ZombieStatus()) {
            *code = WIFEXITED(*status) ? static_cast<std::uint32_t>(WEXITSTATUS(*status))
                                       : 128u + static_cast<std::uint32_t>(WTERMSIG(*status));
            return true;
        }
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }

    bool Terminate(std::uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        // An ended or reaped process can no longer be signalled, so this is refused as access
        // denied.
        if (reaped_ || Ended()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // kill_code_ is set before the signal so a reap racing the kill already decodes it.
        // previous restores an earlier Terminate's code if the signal fails.
        auto previous = kill_code_;
        kill_code_ = code;
        if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) {
            kill_code_ = previous;
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return true;
    }

private:
    // The caller holds mutex_. WNOHANG is used only after Ended(), so the call does not block.
    // EINTR is retried.
    bool ReapLocked() {
        if (reaped_) return true;
        if (!child_ || !Ended()) return false;
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
        } while (rc != 0 && errno == EINTR);
        // With WNOHANG and nothing waitable, waitid returns 0 and leaves si_pid zero. The memset
        // makes that zero dependable.
        if (rc == 0 && info.si_pid == pid_) {
            exit_code_ = DecodeStatus(info.si_code, info.si_status, kill_code_);
            reaped_ = true;
        } else if (rc != 0 && errno == ECHILD) {
            reaped_ = true;  // reaped elsewhere: the status is lost
        }
        return reaped_;
    }

    // The wait status of a process that has ended and is not reaped yet (field 52 of stat).
    std::optional<int> ZombieStatus() const {
        std::string path = "/proc/" + std::to_string(pid_) + "/stat";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) return std::nullopt;
        // Terminates the text for strrchr and atoi.
        buf[n] = '\0';
        const char* p = std::strrchr(buf, ')');
        if (!p) return std::nullopt;
        // Fields after the command name start with field 3 (state).
        int field = 2;
        const char* value = nullptr;
        // Fields are counted by single spaces. The 51st space starts field 52.
        for (const char* c = p + 1; *c; ++c) {
            if (*c == ' ') {
                ++field;
                if (field == 3 && c[1] != 'Z') return std::nullopt;
                if (field == 52) value = c + 1;
            }
        }
        if (!value) return std::nullopt;
        // atoi stops at the following space or newline.
        return std::atoi(value);
    }

    pid_t pid_;
    int pidfd_;
    bool child_;
    std::mutex mutex_;
    bool reaped_ = false;
    std::optional<std::uint32_t> exit_code_;
    std::optional<std::uint32_t> kill_code_;
};

// Children started here, until they are reaped and no handle refers to them.
struct ChildRegistry {
    std::mutex mutex;
    // The registry holds one reference to each child's state. A use_count of 1 therefore means no
    // handle refers to it.
    std::map<pid_t, std::shared_ptr<ProcessState>> children;
};

ChildRegistry& Children() {
    // Never freed, so it stays valid however late in the program it is used.
    static ChildRegistry* registry = new ChildRegistry;
    return *registry;
}

// Reaps the children that have ended and forgets those nobody refers to any more.
void SweepChildren() {
    ChildRegistry& reg = Children();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (auto it = reg.children.begin(); it != reg.children.end();) {
        // The lock order is the registry mutex, then the state's mutex. CreateProcess and
        // OpenProcess copy states only under the registry mutex, so a count of 1 cannot rise while
        // this runs.
        bool reaped = it->second->Reap();
        if (reaped && it->second.use_count() == 1) {
            it = reg.children.erase(it);
        } else {
            ++it;
        }
    }
}

class ProcessObject : public WaitableObject {
public:
    explicit ProcessObject(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}
    // Drops its own reference before sweeping so that the state of an ended child can be erased
    // right away.
    ~ProcessObject() override {
        if (state_->child()) {
            state_.reset();
            SweepChildren();
        }
    }

    // Returns WAIT_OBJECT_0 once the pidfd is readable. Between checks it polls the pidfd for up
    // to ms, where a negative value waits with no limit, clamped to INT32_MAX milliseconds.
    std::uint32_t Wait(std::uint32_t timeout_ms) override {
        return detail::RunWait(
            timeout_ms, true,
            [&]() -> std::optional<std::uint32_t> {
                if (state_->Ended()) return WAIT_OBJECT_0;
                return std::nullopt;
            },
            [&](std::int64_t ms) {
                pollfd p{state_->pidfd(), POLLIN, 0};
                ::poll(&p, 1,
                       ms < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(ms, INT32_MAX)));
            });
    }

    ProcessState& state() { return *state_; }

private:
    std::shared_ptr<ProcessState> state_;
};

// The thread handle CreateProcess gives back: the main thread lives as long as the process.
class MainThreadObject : public detail::ThreadHandleObject {
public:
    // The thread handle keeps the process object alive. Its wait, exit code and id are all those
    // of the process.
    explicit MainThreadObject(std::shared_ptr<ProcessObject> process)
        : process_(std::move(process)) {}

    std::uint32_t Wait(std::uint32_t timeout_ms) override { return process_->Wait(timeout_ms); }
    bool ExitCode(std::uint32_t* code) override { return process_->state().ExitCode(code); }
    std::uint32_t ThreadId() const override {
        // The main thread's id equals the pid, which matches dwThreadId in CreateProcess.
        return static_cast<std::uint32_t>(process_->state().pid());
    }

private:
    std::shared_ptr<ProcessObject> process_;
};

// ---------------------------------------------------------------------------------------
// Starting.

std::string ToUtf8(std::u16string_view text) {
    // Unconvertible text is substituted. A failed conversion gives an empty string.
    return Utf16ToUtf8(text, ConvertMode::kSubstitute).value_or(std::string());
}

std::u16string FromUtf8(std::string_view text) {
    return Utf8ToUtf16(text, ConvertMode::kSubstitute).value_or(std::u16string());
}

// Checks a host path as a program. Sets *error and returns false when it cannot run.
bool CheckProgram(const std::string& host, ErrorCode* error) {
    struct stat sb;
    if (::stat(host.c_str(), &sb) != 0) {
        *error = errno == ENOTDIR  ? ERROR_PATH_NOT_FOUND
                 : errno == EACCES ? ERROR_ACCESS_DENIED
                                   : ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (!S_ISREG(sb.st_mode) || ::access(host.c_str(), X_OK) != 0) {
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    return true;
}

// The host path of the program to run; false with the last error set.
bool ResolveProgram(const char16_t* application, std::u16string_view command_line,
                    std::string* host) {
    // With an application name, only that path is tried, with no search and no ".exe" added.
    if (application) {
        std::string path;
        if (!WindowsPathToHost(application, &path)) return false;
        ErrorCode error = ERROR_SUCCESS;
        if (!CheckProgram(path, &error)) {
            SetLastError(error);
            return false;
        }
        *host = path;
        return true;
    }
    // The first token of the command line names the program.
    std::u16string name = SplitCommandLine(command_line).front();
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<std::string> candidates;
    // A name holding \, / or : is taken as a path and tried as written, then with ".exe". A bare
    // name such as "tool" with PATH=/usr/bin tries <exe dir>\tool, <exe dir>\tool.exe,
    // /usr/bin/tool and /usr/bin/tool.exe, in that order.
    bool has_directory = name.find_first_of(u"\\/:") != std::u16string::npos;
    for (const std::u16string& n : {name, name + u".exe"}) {
        std::string path;
        if (has_directory) {
            if (WindowsPathToHost(n, &path)) candidates.push_back(path);
            continue;
        }
        if (WindowsPathToHost(GetExecutableDirectory() + u"\\" + n, &path)) {
            candidates.push_back(path);
        }
    }
    if (!has_directory) {
        if (const char* search = std::getenv("PATH")) {
            std::string_view rest = search;
            while (!rest.empty()) {
                std::size_t colon = rest.find(':');
                std::string dir(rest.substr(0, colon));
                rest =
                    colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
                // Empty and relative PATH entries are skipped, so "::bin" adds no candidates.
                if (dir.empty() || dir[0] != '/') continue;
                candidates.push_back(dir + "/" + ToUtf8(name));
                candidates.push_back(dir + "/" + ToUtf8(name) + ".exe");
            }
        }
    }
    ErrorCode first_error = ERROR_FILE_NOT_FOUND;
    for (const std::string& c : candidates) {
        ErrorCode error = ERROR_SUCCESS;
        if (CheckProgram(c, &error)) {
            *host = c;
            return true;
        }
        // If any candidate existed but could not run, the result is ERROR_ACCESS_DENIED rather
        // than not found.
        if (error == ERROR_ACCESS_DENIED) first_error = error;
    }
    SetLastError(first_error);
    return false;
}

// The child's environment: the given block or ours, with the exact command-line text.
bool BuildEnvironment(const void* block, bool unicode, std::u16string_view text,
                      std::vector<std::string>* env) {
    // Any inherited or given entry for kCommandLineVariable is dropped. Exactly one is appended
    // with the unsplit text, so the child sees the command line as it was passed.
    const std::string variable = std::string(kCommandLineVariable) + "=";
    auto add = [&](std::string entry) {
        if (entry.compare(0, variable.size(), variable) != 0) env->push_back(std::move(entry));
    };
    if (!block) {
        for (char** e = environ; e && *e; ++e) add(*e);
    } else if (unicode) {
        // A block is a run of NUL-terminated entries ended by an empty one. The Unicode form is
        // converted from UTF-16, the other from the ANSI code page. A failed ANSI conversion fails
        // with ERROR_BAD_ENVIRONMENT.
        for (const auto* p = static_cast<const char16_t*>(block); *p; p += StrLen(p) + 1) {
            add(ToUtf8(p));
        }
    } else {
        for (const auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) {
            auto utf8 = AnsiToUtf8(p);
            if (!utf8.ok()) {
                SetLastError(ERROR_BAD_ENVIRONMENT);
                return false;
            }
            add(utf8.value());
        }
    }
    env->push_back(variable + ToUtf8(text));
    return true;
}

// Maps a posix_spawn error number, not errno, to an error code. Unlisted values use the general
// errno mapping.
ErrorCode SpawnError(int err) {
    switch (err) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case E2BIG:
            return ERROR_BAD_ENVIRONMENT;
        case ENOMEM:
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ErrorFromErrno(err);
    }
}

// ---------------------------------------------------------------------------------------
// Snapshots.

std::string ReadLink(const std::string& path) {
    // Targets longer than 4095 bytes are truncated. A failure gives an empty string.
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string target(buf, static_cast<std::size_t>(n));
    // The kernel appends " (deleted)" to the exe link of a file removed since it was started. It
    // is stripped so the path stays usable.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
        target.resize(target.size() - deleted.size());
    }
    return target;
}

// comm lies between the first '(' and the last ')'. Counting the state letter as fields[0],
// fields[1] is ppid and fields[17] is num_threads, so 18 fields are needed. Runs of spaces are
// skipped.
bool ReadStat(std::uint32_t pid, std::string* comm, std::uint32_t* parent, std::uint32_t* threads) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    char* open = std::strchr(buf, '(');
    char* close = std::strrchr(buf, ')');
    if (!open || !close || close < open) return false;
    comm->assign(open + 1, close);
    // After ")": state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice num_threads ...
    std::vector<std::string_view> fields;
    std::string_view rest(close + 1);
    while (!rest.empty() && fields.size() < 18) {
        std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest = rest.substr(start);
        std::size_t end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (fields.size() < 18) return false;
    *parent = static_cast<std::uint32_t>(std::strtoul(std::string(fields[1]).c_str(), nullptr, 10));
    *threads =
        static_cast<std::uint32_t>(std::strtoul(std::string(fields[17]).c_str(), nullptr, 10));
    return true;
}

// Entries are fixed when the snapshot is taken. A cursor walks them under mutex_, so concurrent
// calls on one handle each get a different entry.
class SnapshotObject : public KernelObject {
public:
    explicit SnapshotObject(std::vector<ProcessSnapshotEntry> entries)
        : entries_(std::move(entries)) {}

    bool Fill(bool first, PROCESSENTRY32* entry) {
        // Callers must set dwSize to at least the structure size. Only sizeof(PROCESSENTRY32)
        // bytes are written back.
        if (!entry || entry->dwSize < sizeof(PROCESSENTRY32)) {
            SetLastError(ERROR_BAD_LENGTH);
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (first) next_ = 0;
        if (next_ >= entries_.size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return false;
        }
        const ProcessSnapshotEntry& e = entries_[next_++];
        PROCESSENTRY32 out;
        out.dwSize = entry->dwSize;
        out.th32ProcessID = e.pid;
        out.th32ParentProcessID = e.parent_pid;
        // threads_ is filled by CreateToolhelp32Snapshot after construction. A pid without a count
        // reports 0.
        out.cntThreads = threads_.count(e.pid) ? threads_[e.pid] : 0;
        // The name is bounded by the 260-character szExeFile buffer.
        StrCopyN(out.szExeFile, 260, e.exe_file.c_str());
        *entry = out;
        return true;
    }

    std::map<std::uint32_t, std::uint32_t> threads_;

private:
    std::mutex mutex_;
    std::vector<ProcessSnapshotEntry> entries_;
    std::size_t next_ = 0;
};

// Only the numeric names in /proc are pids. A process that vanishes before its stat is read is
// skipped. The name comes from the exe link's last component, or from comm when the link cannot be
// read, as for kernel threads. The result is sorted because readdir order is unspecified.
std::vector<ProcessSnapshotEntry> Snapshot(std::map<std::uint32_t, std::uint32_t>* threads) {
    std::vector<ProcessSnapshotEntry> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // Rejects names such as "self", partial numbers, 0 and values beyond 32 bits.
        if (!end || *end != '\0' || pid == 0 || pid > UINT32_MAX) continue;
        ProcessSnapshotEntry entry;
        entry.pid = static_cast<std::uint32_t>(pid);
        std::string comm;
        std::uint32_t count = 0;
        if (!ReadStat(entry.pid, &comm, &entry.parent_pid, &count)) continue;  // gone meanwhile
        std::string exe = ReadLink("/proc/" + std::to_string(pid) + "/exe");
        if (!exe.empty()) {
            std::size_t slash = exe.rfind('/');
            entry.exe_file = FromUtf8(exe.substr(slash == std::string::npos ? 0 : slash + 1));
            std::u16string windows;
            if (HostPathToWindows(exe, &windows)) entry.exe_path = std::move(windows);
        } else {
            entry.exe_file = FromUtf8(comm);
        }
        if (threads) (*threads)[entry.pid] = count;
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    std::sort(
        out.begin(), out.end(),
        [](const ProcessSnapshotEntry& a, const ProcessSnapshotEntry& b) { return a.pid < b.pid; });
    return out;
}

}  // namespace

// Security attributes, handle inheritance and startup info are ignored, and CREATE_SUSPENDED is
// refused. The steps run in order: resolve the program, check the directory, split arguments,
// build the environment, spawn, open a pidfd, register the child, then make both handles.
bool CreateProcess(const char16_t* application, const char16_t* command_line,
                   const SECURITY_ATTRIBUTES*, const SECURITY_ATTRIBUTES*, bool,
                   std::uint32_t creation_flags, const void* environment,
                   const char16_t* current_directory, const STARTUPINFO*,
                   PROCESS_INFORMATION* info) {
    if (!info || (!application && !command_line)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (creation_flags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    // Without a command line, the application string serves as the text to split.
    std::u16string text = command_line ? std::u16string(command_line) : std::u16string(application);
    std::string program;
    if (!ResolveProgram(application, text, &program)) return false;

    std::string directory;
    if (current_directory) {
        if (!WindowsPathToHost(current_directory, &directory)) return false;
        struct stat sb;
        if (::stat(directory.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return false;
        }
    }

    std::vector<std::string> args;
    // argv[0] is the first token as written, not the resolved host path.
    for (const std::u16string& a : SplitCommandLine(text)) args.push_back(ToUtf8(a));
    std::vector<std::string> env;
    if (!BuildEnvironment(environment, (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0, text,
                          &env)) {
        return false;
    }
    std::vector<char*> argv;
    // argv and envp point into args and env, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The chdir takes place in the child only, and our own directory is untouched.
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    // Sweeping here keeps ended children from piling up in the registry between handle closes.
    SweepChildren();
    pid_t pid = 0;
    // Only the standard descriptors reach the child, whatever inherit_handles says: nothing
    // here marks a descriptor inheritable.
    int rc = native::SpawnClean(&pid, program.c_str(), &actions, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(SpawnError(rc));
        return false;
    }
    // The child is not reaped yet, so its pid cannot have been reused. If no pidfd can be had, the
    // child is killed and reaped at once, so no untracked child is left.
    int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    // The state is registered before any handle exists, so a later sweep or OpenProcess finds it.
    auto state = std::make_shared<ProcessState>(pid, pidfd, true);
    {
        ChildRegistry& reg = Children();
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.children[pid] = state;
    }
    auto process = std::make_shared<ProcessObject>(state);
    HANDLE hp = InsertHandle(process);
    HANDLE ht = hp ? InsertHandle(std::make_shared<MainThreadObject>(process)) : nullptr;
    if (!ht) {
        // Keeps InsertHandle's error across CloseHandle.
        PreserveLastError keep;
        if (hp) CloseHandle(hp);
        return false;  // the child runs on; the registry reaps it
    }
    info->hProcess = hp;
    info->hThread = ht;
    info->dwProcessId = static_cast<std::uint32_t>(pid);
    info->dwThreadId = static_cast<std::uint32_t>(pid);
    return true;
}

// Access rights and inheritance are ignored. Our own children reuse the registry state so that
// reaping and Terminate's code stay consistent. For other processes, the pidfd is opened before
// /proc is checked. ESRCH maps to ERROR_INVALID_PARAMETER. The owner of /proc/<pid> must be the
// effective user unless we run as root.
HANDLE OpenProcess(std::uint32_t, bool, std::uint32_t process_id) {
    if (process_id == 0 || process_id > INT32_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SweepChildren();
    std::shared_ptr<ProcessState> state;
    {
        ChildRegistry& reg = Children();
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.children.find(static_cast<pid_t>(process_id));
        if (it != reg.children.end()) state = it->second;
    }
    if (!state) {
        int pidfd = PidfdOpen(static_cast<pid_t>(process_id));
        if (pidfd < 0) {
            SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
            return nullptr;
        }
        struct stat sb;
        std::string dir = "/proc/" + std::to_string(process_id);
        if (::stat(dir.c_str(), &sb) != 0) {
            ::close(pidfd);
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (sb.st_uid != ::geteuid() && ::geteuid() != 0) {
            ::close(pidfd);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        state = std::make_shared<ProcessState>(static_cast<pid_t>(process_id), pidfd, false);
    }
    return InsertHandle(std::make_shared<ProcessObject>(std::move(state)));
}

std::uint32_t GetProcessId(HANDLE process) {
    auto obj = ReferenceHandleAs<ProcessObject>(process);
    return obj ? static_cast<std::uint32_t>(obj->state().pid()) : 0;
}

// exit_code may be null. The call then only reports whether a code could be had.
bool GetExitCodeProcess(HANDLE process, std::uint32_t* exit_code) {
    auto obj = ReferenceHandleAs<ProcessObject>(process);
    if (!obj) return false;
    std::uint32_t code = 0;
    if (!obj->state().ExitCode(&code)) return false;
    if (exit_code) *exit_code = code;
    return true;
}

bool TerminateProcess(HANDLE process, std::uint32_t exit_code) {
    auto obj = ReferenceHandleAs<ProcessObject>(process);
    return obj && obj->state().Terminate(exit_code);
}

// A process that has ended is refused, even if its exe link could still be read.
std::u16string GetProcessImagePath(HANDLE process) {
    auto obj = ReferenceHandleAs<ProcessObject>(process);
    if (!obj) return std::u16string();
    if (obj->state().Ended()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::u16string();
    }
    std::string exe = ReadLink("/proc/" + std::to_string(obj->state().pid()) + "/exe");
    if (exe.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::u16string();
    }
    std::u16string path;
    if (!HostPathToWindows(exe, &path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::u16string();
    }
    return path;
}

// *size is the buffer length in characters. On success it becomes the length without the NUL. A
// 10-character path needs *size of at least 11 and sets it to 10.
bool QueryFullProcessImageName(HANDLE process, std::uint32_t, char16_t* buffer,
                               std::uint32_t* size) {
    if (!buffer || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::u16string path = GetProcessImagePath(process);
    if (path.empty()) return false;
    if (path.size() + 1 > *size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = u'\0';
    *size = static_cast<std::uint32_t>(path.size());
    return true;
}

// Only TH32CS_SNAPPROCESS is served, and other flag bits are ignored along with the process id
// argument. Failure gives INVALID_HANDLE_VALUE, not null.
HANDLE CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t) {
    if ((flags & TH32CS_SNAPPROCESS) == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    std::map<std::uint32_t, std::uint32_t> threads;
    auto obj = std::make_shared<SnapshotObject>(Snapshot(&threads));
    obj->threads_ = std::move(threads);
    HANDLE h = InsertHandle(std::move(obj));
    return h ? h : INVALID_HANDLE_VALUE;
}

// First rewinds the snapshot's cursor, and Next continues from it.
bool Process32First(HANDLE snapshot, PROCESSENTRY32* entry) {
    auto obj = ReferenceHandleAs<SnapshotObject>(snapshot);
    return obj && obj->Fill(true, entry);
}

bool Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) {
    auto obj = ReferenceHandleAs<SnapshotObject>(snapshot);
    return obj && obj->Fill(false, entry);
}

// Same as a snapshot, without thread counts.
std::vector<ProcessSnapshotEntry> SnapshotProcesses() {
    return Snapshot(nullptr);
}

}  // namespace plat

namespace plat::native {

// Builds its own file actions when given none and destroys them afterwards. The child starts with
// an empty signal mask, and every signal except SIGKILL and SIGSTOP, which cannot be changed, is
// reset to its default action. The result is posix_spawn's error number, not errno.
int SpawnClean(pid_t* pid, const char* path, posix_spawn_file_actions_t* actions,
               char* const argv[], char* const envp[]) {
    posix_spawn_file_actions_t own;
    if (actions == nullptr) {
        posix_spawn_file_actions_init(&own);
        actions = &own;
    }
    posix_spawn_file_actions_addclosefrom_np(actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = ::posix_spawn(pid, path, actions, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    if (actions == &own) posix_spawn_file_actions_destroy(&own);
    return rc;
}

}  // namespace plat::native
