/*
 * Runs nginx as a loopback test server. Launch writes nginx.conf into the work folder and passes
 * nginx's command line to StartLoopbackServer with &m_pid, then gets back whether the port began
 * accepting. Start tries up to kAttempts fresh ports from FreeLoopbackPort and moves to another
 * port only when the error log shows the address was in use. Restart reuses m_port, retrying every
 * 50 ms within kStartBoundMs. Pairs stored by AddRedirect go into every configuration written
 * afterwards, and Pause, Resume and Kill all act on m_pid.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "loopback_server.h"

namespace kdrm_test {
namespace {

// Start gives up after this many tries, and a try for which FreeLoopbackPort found no port counts
// as one.
constexpr int kAttempts = 8;
// How long, in ms, StartLoopbackServer waits for the listener; Restart also uses it as its whole
// retry budget.
constexpr int kStartBoundMs = 15000;

// An install path is used only when it is executable; otherwise the bare name is returned, and
// NginxAvailable reads that as neither path being found.
std::string NginxBinary() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return "nginx";  // through PATH
}

// Yields an empty string when the file cannot be opened, so a log never written reads as empty.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An interrupted nanosleep writes the time left back into ts, so the loop sleeps the full delay;
// e.g. 1250 ms becomes {1 s, 250000000 ns}.
void SleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Rejects empty text and any byte that nginx's configuration syntax treats as a separator, quote,
// block, variable, escape or comment, so a value written unquoted stays one token; bytes from 0x80
// up pass.
bool PlainConfigText(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == ';' || c == '{' || c == '}' ||
            c == '$' || c == '\\' || c == '#') {
            return false;
        }
    }
    return true;
}

// Builds the whole nginx.conf: a foreground master with one worker, the pid and logs in work,
// every temp path under work/tmp (which Start creates), and one listener on the given loopback
// port. The kdrm log_format makes the access-log line that the header describes.
std::string Configuration(const std::string& work, const std::string& root, int port,
                          const std::vector<std::pair<std::string, std::string>>& redirects) {
    std::ostringstream c;
    if (geteuid() == 0) {
        // Workers would drop to "nobody" and could not read the test's 0700 folders.
        const passwd* pw = getpwuid(geteuid());
        c << "user " << (pw != nullptr ? pw->pw_name : "root") << ";\n";
    }
    c << "daemon off;\n"
      << "worker_processes 1;\n"
      << "pid " << work << "/nginx.pid;\n"
      << "error_log " << work << "/error.log;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n"
      << "  log_format kdrm '$request $status $body_bytes_sent range=\"$http_range\" "
         "via=\"$http_via\" conn=$connection end=$msec took=$request_time';\n"
      << "  access_log " << work << "/access.log kdrm;\n"
      << "  client_body_temp_path " << work << "/tmp/body;\n"
      << "  proxy_temp_path " << work << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << work << "/tmp/fastcgi;\n"
      << "  uwsgi_temp_path " << work << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << work << "/tmp/scgi;\n"
      << "  default_type application/octet-stream;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port << ";\n"
      << "    root " << root << ";\n"
      << "    location /slow/ { limit_rate " << NginxServer::kSlowBytesPerSecond << "; }\n"
      << "    location /norange/ { max_ranges 0; }\n";
    // Each redirect becomes an exact-match location and is written unquoted, which is why
    // AddRedirect filters both values through PlainConfigText.
    for (const auto& [path, target] : redirects) {
        c << "    location = " << path << " { return 302 " << target << "; }\n";
    }
    c << "  }\n"
      << "}\n";
    return c.str();
}

}  // namespace

// True when a fixed install path is executable or the shell finds nginx on PATH.
bool NginxAvailable() {
    const std::string binary = NginxBinary();
    return binary != "nginx" || system("command -v nginx >/dev/null 2>&1") == 0;
}

std::string NginxServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

// All checks run before emplace_back, so a rejected pair leaves m_redirects unchanged; path[0]
// exists because PlainConfigText already rejected empty text.
bool NginxServer::AddRedirect(const std::string& path, const std::string& target) {
    if (!PlainConfigText(path) || !PlainConfigText(target) || path[0] != '/') return false;
    m_redirects.emplace_back(path, target);
    return true;
}

bool NginxServer::Start(const std::string& work, const std::string& root, std::string* error) {
    // Kill comes first, so a second Start does not leave an earlier nginx running.
    Kill();
    m_work = work;
    m_root = root;
    // mkdir results are ignored: an existing folder is fine, and other failures show up when
    // Launch cannot write nginx.conf.
    mkdir(work.c_str(), 0700);
    mkdir((work + "/tmp").c_str(), 0700);
    std::string why = "no attempt";
    // Only a port conflict (taken) earns another port; any other launch failure ends the loop. A
    // try that got no free port still counts, so eight such tries report "no free port".
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int port = FreeLoopbackPort();
        if (port == 0) {
            why = "no free port";
            continue;
        }
        bool taken = false;
        if (Launch(port, &why, &taken)) return true;
        if (!taken) break;
    }
    if (error != nullptr) *error = why;
    return false;
}

// m_port is set only by a Launch that got nginx started, so a zero port means there is nothing to
// restart.
bool NginxServer::Restart(std::string* error) {
    if (m_work.empty() || m_port == 0) {
        if (error != nullptr) *error = "never started";
        return false;
    }
    Kill();
    std::string why;
    bool taken = false;
    // The old listening socket may linger a moment after the kill.
    for (int waited = 0; waited < kStartBoundMs; waited += 50) {
        if (Launch(m_port, &why, &taken)) return true;
        if (!taken) break;
        SleepMs(50);
    }
    if (error != nullptr) *error = why;
    return false;
}

bool NginxServer::Launch(int port, std::string* why, bool* taken) {
    *taken = false;
    const std::string conf = m_work + "/nginx.conf";
    const std::string errorLog = m_work + "/error.log";
    {
        // The inner scope closes the stream before nginx is started and reads the file.
        std::ofstream out(conf, std::ios::trunc);
        out << Configuration(m_work, m_root, port, m_redirects);
        if (!out.good()) {
            *why = "cannot write " + conf;
            return false;
        }
    }
    // The log is emptied first, so the text read on failure holds only this launch's messages,
    // which the "Address already in use" check relies on.
    truncate(errorLog.c_str(), 0);
    const std::string binary = NginxBinary();
    // -p makes the work folder nginx's prefix, and -e sends early startup errors to the same
    // error.log.
    const ServerStart start = StartLoopbackServer(
        {binary, "-p", m_work + "/", "-c", conf, "-e", errorLog}, "", port, kStartBoundMs, &m_pid);
    if (start == ServerStart::kCannotStart) {
        *why = "cannot start " + binary;
        return false;
    }
    // The port is kept even when nginx did not come up listening, so Restart can try it again.
    m_port = port;
    if (start == ServerStart::kListening) return true;
    // The log decides whether the failure counts as a port conflict, which Start and Restart
    // retry.
    const std::string log = ReadAll(errorLog);
    Kill();
    *why = "nginx did not start: " + log;
    *taken = log.find("Address already in use") != std::string::npos;
    return false;
}

void NginxServer::Pause() {
    // A negative pid signals the whole process group, so workers stop as well as the master.
    if (m_pid > 0) kill(-m_pid, SIGSTOP);
}

void NginxServer::Resume() {
    if (m_pid > 0) kill(-m_pid, SIGCONT);
}

std::string NginxServer::AccessLog() const {
    // Empty before any Start. Since Launch truncates only error.log, lines from before a Restart
    // stay in the access log.
    return m_work.empty() ? std::string() : ReadAll(m_work + "/access.log");
}

void NginxServer::Kill() {
    StopLoopbackServer(&m_pid);
}

}  // namespace kdrm_test
