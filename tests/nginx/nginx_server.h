// nginx on loopback for tests and scripts: serves a folder over HTTP on a free 127.0.0.1
// port, with everything it writes (configuration, pid, logs, temporary files) inside a work
// folder of the caller's, and ends with its owner.
//
//   kdrm_test::NginxServer server;
//   ASSERT_TRUE(server.Start(work, root, &error)) << error;
//   ... http://127.0.0.1:<server.Port()>/file ...
//
// Files under "<root>/slow/" are sent at kSlowBytesPerSecond, so that a test can act while a
// transfer runs; files under "<root>/norange/" are always sent whole (range requests get 200).
// A path named by AddRedirect before Start is answered 302 with the address it names.
// The access log has one line per request: "<request line> <status> <bytes> range="<Range>"
// via="<Via>" conn=<connection number> end=<seconds.ms> took=<seconds.ms>". nginx runs in
// the foreground as a child in a process group of its own; Kill ends the group at once (as a
// crash would), Stop and the destructor do the same and reap it. A port taken by someone
// else between choosing and binding is retried with another. When run as root, the workers
// keep the current user, so they read 0700 folders.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace kdrm_test {

class NginxServer {
public:
    static constexpr int kSlowBytesPerSecond = 64 * 1024;

    NginxServer() = default;
    ~NginxServer() { Stop(); }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts nginx serving root; true once it accepts connections. On failure *error says
    // why (with nginx's error log) and nothing runs.
    bool Start(const std::string& workDir, const std::string& root, std::string* error);

    // From the next Start on, a request for `path` ("/ad/start.html") is answered 302 with
    // Location `target` (an absolute address, or a path of this server). False, with nothing
    // added, when either holds a character that could bend nginx's configuration (blanks,
    // quotes, ";", braces, "$", "\\", control characters) or the path does not start with "/".
    bool AddRedirect(const std::string& path, const std::string& target);

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>/"
    std::string BaseUrl() const;
    bool Running() const { return m_pid > 0; }

    // Stops every nginx process (SIGSTOP) and lets them go on (SIGCONT): a stalled server.
    void Pause();
    void Resume();
    // The access log so far.
    std::string AccessLog() const;

    // Ends nginx at once and reaps it.
    void Kill();
    // After Kill: nginx again on the same port, work folder and root (the access log goes
    // on). False with *error when the port cannot be had again within the start bound.
    bool Restart(std::string* error);
    void Stop() { Kill(); }

private:
    bool Launch(int port, std::string* why, bool* taken);

    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_work;
    std::string m_root;
    std::vector<std::pair<std::string, std::string>> m_redirects;
};

// True when an nginx binary is installed.
bool NginxAvailable();

}  // namespace kdrm_test
