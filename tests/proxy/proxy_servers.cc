// Loopback peers of the proxy tests.

#include "proxy_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <vector>

#include "loopback_server.h"

namespace proxy_test {

namespace {

constexpr int kStartBoundMs = 10000;

// A listening socket on a free loopback port.
int ListenOnFreePort(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = kdrm_test::LoopbackAddress(0);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int FreePort() {
    return kdrm_test::FreeLoopbackPort();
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
        const kdrm_test::ServerStart start = kdrm_test::StartLoopbackServer(
            args, workDir + "/" + args[0] + ".log", port, kStartBoundMs, &m_pid);
        if (start == kdrm_test::ServerStart::kCannotStart) {
            *error = args[0] + " cannot be started (is it installed? scripts/setup installs it)";
            return false;
        }
        m_port = port;
        if (start == kdrm_test::ServerStart::kListening) return true;
        Stop();  // ended (the port was taken, say) or silent: try another
    }
    *error = "the proxy did not start; see its log in " + workDir;
    return false;
}

void ProxyServer::Stop() {
    kdrm_test::StopLoopbackServer(&m_pid);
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
