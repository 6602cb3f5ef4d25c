// Peers of the proxy tests on loopback: real proxies (tinyproxy for HTTP CONNECT with
// BasicAuth, microsocks for SOCKS5 with user and password) started as children on free
// ports and ended with their owner, a target server that answers "pong:" + what it gets,
// a silent listener that never answers, and a port that refuses.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

namespace proxy_test {

inline constexpr char kUser[] = "player";
inline constexpr char kPassword[] = "s3cret-pass";

// A port on 127.0.0.1 that nothing listens on now.
int FreePort();

// tinyproxy or microsocks in the foreground, in a process group of its own.
class ProxyServer {
public:
    enum class Kind { kHttp, kSocks5 };
    ProxyServer() = default;
    ~ProxyServer() { Stop(); }
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // Starts it with user kUser and password kPassword; true once it accepts connections.
    bool Start(Kind kind, const std::string& workDir, std::string* error);
    int Port() const { return m_port; }
    void Stop();

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Accepts connections on a free port and answers each with "pong:" + the first bytes read.
class TargetServer {
public:
    TargetServer();
    ~TargetServer();
    int Port() const { return m_port; }
    int Served() const { return m_served.load(); }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    std::thread m_thread;
};

// Listens on a free port and never accepts or answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace proxy_test
