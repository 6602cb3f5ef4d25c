// Running a program of the build (kdrm-launcher, the hosts, the test servers run to an end)
// from a test: its output and error in a file, its standard input fed from bytes, killed with
// its whole process group when it outlives the test's limit. And the copy of the assembled
// sample client each end-to-end test works on.
//
// A target that runs kdrm-launcher on the client calls kdrm_test_uses_launcher(<target>) in its
// CMakeLists.txt: it gets KDRM_CLIENT_DIR and KDRM_LAUNCHER_PATH, and builds after both.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace kdrm_test {

struct ProgramRun {
    int exitCode = -1;      // the code it exited with; -1 when it did not exit by itself
    int signal = 0;         // the signal that ended it, when one did
    bool timedOut = false;  // it outlived the limit and was killed
    bool stopped = false;   // it wrote the awaited text and was killed then
    bool started = false;
    // wait4's ru_maxrss: its peak resident kB (never below this process's size when it was
    // spawned, nor a reaped child's peak)
    long maxRssKb = 0;
    std::string output;  // its standard output and error, as the file holds them
};

// Runs argv (argv[0] a path) with standard output and error in `outputPath` (made owner-only,
// truncated) and `stdinBytes` on its standard input (closed after them). The program leads a
// process group of its own; past `timeoutMs` of real time the whole group is killed. With
// `stopAt`, it is also killed as soon as its output holds that text (for a program that runs
// until it is stopped, once it has shown what the caller waits for).
inline ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& outputPath,
                             int timeoutMs, const std::string& stdinBytes = "",
                             const std::string& stopAt = "") {
    ProgramRun run;
    if (argv.empty()) return run;
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return run;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_addopen(&files, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &files, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(in[1]);
        return run;
    }
    run.started = true;
    // The input goes from a thread of its own, so a program that does not read it cannot
    // hold the wait up; a closed pipe (EPIPE) just ends the feed.
    std::thread feeder([fd = in[1], &stdinBytes] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::size_t done = 0;
        while (done < stdinBytes.size()) {
            const ssize_t n = ::write(fd, stdinBytes.data() + done, stdinBytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // A SIGPIPE raised while blocked is pending on this thread only: take it.
        timespec none{};
        sigtimedwait(&pipe, nullptr, &none);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        bool seen = false;
        if (!stopAt.empty()) {
            std::ifstream now(outputPath, std::ios::binary);
            const std::string written((std::istreambuf_iterator<char>(now)),
                                      std::istreambuf_iterator<char>());
            seen = written.find(stopAt) != std::string::npos;
        }
        if (seen || std::chrono::steady_clock::now() >= deadline) {
            (seen ? run.stopped : run.timedOut) = true;
            ::kill(-pid, SIGKILL);
            while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Whatever the program left running in its group goes with it.
    ::kill(-pid, SIGKILL);
    feeder.join();
    run.maxRssKb = usage.ru_maxrss;
    if (WIFEXITED(status) && !run.timedOut && !run.stopped) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    std::ifstream out(outputPath, std::ios::binary);
    std::ostringstream text;
    text << out.rdbuf();
    run.output = text.str();
    return run;
}

// Copies the folder `from` (recursively, links as links) to `to`, made when missing.
inline bool CopyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    if (ec) return false;
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks |
                              std::filesystem::copy_options::overwrite_existing,
                          ec);
    return !ec;
}

}  // namespace kdrm_test
