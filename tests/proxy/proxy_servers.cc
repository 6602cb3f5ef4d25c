// Loopback peers of the proxy tests.

#include "proxy_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <vector>

extern char** environ;

namespace proxy_test {

namespace {

constexpr int kStartBoundMs = 10000;

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A listening socket on a free loopback port.
int ListenOnFreePort(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int FreePort() {
    int port = 0;
    const int fd = ListenOnFreePort(&port);
    if (fd >= 0) ::close(fd);
    return port;
}

bool ProxyServer::Start(Kind kind, const std::string& workDir, std::string* error) {
    Stop();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = FreePort();
        std::vector<std::string> args;
        if (kind == Kind::kHttp) {
            const std::string conf = workDir + "/tinyproxy.conf";
            std::ofstream out(conf, std::ios::trunc);
            // No ConnectPort lines: CONNECT reaches any port; no Allow lines: any client.
            out << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                << "LogLevel Critical\nBasicAuth " << kUser << " " << kPassword << "\n";
            out.close();
            args = {"tinyproxy", "-d", "-c", conf};
        } else {
            args = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port),
                    "-u",         kUser, "-P",      kPassword};
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string log = workDir + "/" + args[0] + ".log";
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, args[0].c_str(), &files, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        if (spawned != 0) {
            *error = args[0] + " cannot be started (is it installed? scripts/setup installs it)";
            return false;
        }
        m_pid = pid;
        m_port = port;
        for (int waited = 0; waited < kStartBoundMs; waited += 10) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                m_pid = -1;
                break;  // ended (the port was taken, say): try another
            }
            if (Accepts(port)) return true;
            ::usleep(10 * 1000);
        }
        Stop();
    }
    *error = "the proxy did not start; see its log in " + workDir;
    return false;
}

void ProxyServer::Stop() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

TargetServer::TargetServer() {
    m_fd = ListenOnFreePort(&m_port);
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            pollfd q{c, POLLIN, 0};
            char buffer[256];
            if (::poll(&q, 1, 10000) > 0) {
                const ssize_t got = ::recv(c, buffer, sizeof buffer, 0);
                if (got > 0) {
                    const std::string answer = "pong:" + std::string(buffer, static_cast<std::size_t>(got));
                    (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                    ++m_served;
                }
            }
            ::close(c);
        }
    });
}

TargetServer::~TargetServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
}

SilentListener::SilentListener() { m_fd = ListenOnFreePort(&m_port); }
SilentListener::~SilentListener() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace proxy_test
