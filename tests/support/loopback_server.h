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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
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

// The inodes of the sockets that listen on the loopback port, from the kernel's tables.
inline std::set<unsigned long> ListeningInodes(int port) {
    std::set<unsigned long> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode)) {
                continue;
            }
            const std::size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

// The text of a /proc file, empty when the process is gone or the read fails.
inline std::string ReadProcFile(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Whether a process of the group `group` holds a socket listening on the loopback port. That a
// connection is accepted is not enough: a server killed a moment ago, or another one, may still
// hold the port while the one just started fails to take it.
inline bool GroupListensOn(pid_t group, int port) {
    const std::set<unsigned long> inodes = ListeningInodes(port);
    if (inodes.empty()) return false;
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and the read: the read then fails (ESRCH),
        // which libstdc++'s file streams throw, so read it with plain calls.
        const std::string text = ReadProcFile(process.path() / "stat");
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream after(text.substr(close + 1));
        std::string state;
        long parent = 0;
        long processGroup = 0;
        if (!(after >> state >> parent >> processGroup) || processGroup != group) continue;
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            const std::string target = std::filesystem::read_symlink(fd.path(), linkError);
            unsigned long inode = 0;
            if (!linkError && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1 &&
                inodes.count(inode) != 0) {
                return true;
            }
        }
    }
    return false;
}

enum class ServerStart {
    kListening,    // the port accepts; *pid is the server
    kEnded,        // the program ended first (the port was taken, say); *pid is -1
    kTimedOut,     // still running but not accepting; *pid is the server, for the caller to end
    kCannotStart,  // the program could not be started; *pid is -1
};

// Starts args (args[0] looked up on PATH) in a process group of its own, its output and error
// appended to `log` (inherited when empty), and waits up to boundMs for a process of that
// group to listen on `port`.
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
        if (GroupListensOn(*pid, port)) return ServerStart::kListening;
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
