// Starting a server program for tests on a loopback port: its own process group (so a kill
// reaches its workers too), then a wait until the port accepts or the program ends.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace kdrm_test {

inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A loopback port that was free a moment ago; 0 when none could be had.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr = LoopbackAddress(0);
    socklen_t length = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// Whether something accepts connections on the loopback port.
inline bool LoopbackAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in addr = LoopbackAddress(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

enum class ServerStart {
    kListening,    // the port accepts; *pid is the server
    kEnded,        // the program ended first (the port was taken, say); *pid is -1
    kTimedOut,     // still running but not accepting; *pid is the server, for the caller to end
    kCannotStart,  // the program could not be started; *pid is -1
};

// Starts args (args[0] looked up on PATH) in a process group of its own, its output and error
// appended to `log` (inherited when empty), and waits up to boundMs for `port` to accept.
inline ServerStart StartLoopbackServer(const std::vector<std::string>& args,
                                       const std::string& log, int port, int boundMs,
                                       pid_t* pid) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (!log.empty()) {
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
    }
    *pid = -1;
    const int spawned = posix_spawnp(pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        *pid = -1;
        return ServerStart::kCannotStart;
    }
    for (int waited = 0; waited < boundMs; waited += 10) {
        int status = 0;
        if (::waitpid(*pid, &status, WNOHANG) == *pid) {
            *pid = -1;
            return ServerStart::kEnded;
        }
        if (LoopbackAccepts(port)) return ServerStart::kListening;
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return ServerStart::kTimedOut;
}

// Kills the server's whole process group and reaps it; *pid becomes -1.
inline void StopLoopbackServer(pid_t* pid) {
    if (*pid <= 0) return;
    ::kill(-*pid, SIGKILL);
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    *pid = -1;
}

}  // namespace kdrm_test
