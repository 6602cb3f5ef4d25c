// kdrm-ssoserver: the SSO platform's test server as a program (ssoserver.h).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ssoserver.h"

namespace {

// Runs the SSO test server as a process. It parses --accounts and --certificate-out, loads the
// JSON configuration, starts ssoserver::Server, writes the certificate and prints the listening
// line. It then polls stdin every 100 ms and prints any new log lines. This continues until stdin
// reaches end of input or SIGTERM or SIGINT sets g_stop, and then the server is stopped.
constexpr char kHelp[] =
    "usage: kdrm-ssoserver --accounts FILE --certificate-out FILE\n"
    "\n"
    "The SSO platform's test server for the tests and the demo: TLS on 127.0.0.1 with a\n"
    "certificate made at start. Its first output line is\n"
    "  kdrm-ssoserver listening 127.0.0.1:<port>\n"
    "then one line a request (secrets masked), until it reads end of input or gets SIGTERM.\n"
    "\n"
    "  --accounts FILE         the accounts, services and faults as JSON (ssoserver.h)\n"
    "  --certificate-out FILE  where the certificate (PEM) is written, for the platform's\n"
    "                          [Server] Certificate\n";

// Written only by OnSignal. A volatile sig_atomic_t lets the handler's write be seen by the main
// loop.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    std::string accounts, certificate;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // An option given as the last argument, with no value after it, falls through to the
        // unknown-argument branch and exits 2.
        if (i + 1 < argc && arg == "--accounts") {
            accounts = argv[++i];
        } else if (i + 1 < argc && arg == "--certificate-out") {
            certificate = argv[++i];
        } else {
            std::fprintf(stderr, "kdrm-ssoserver: unknown argument %s\n%s", arg.c_str(), kHelp);
            return 2;
        }
    }
    if (accounts.empty() || certificate.empty()) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    std::ifstream in(accounts);
    Json::Value config;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &config, &errors)) {
        std::fprintf(stderr, "kdrm-ssoserver: cannot read %s: %s\n", accounts.c_str(), errors.c_str());
        return 1;
    }
    ssoserver::Server server;
    std::string error;
    if (!server.Start(config, &error)) {
        std::fprintf(stderr, "kdrm-ssoserver: %s\n", error.c_str());
        return 1;
    }
    // The certificate file is written before the listening line is printed, so a reader that waits
    // for that line finds the file already in place.
    std::ofstream(certificate) << server.certificate();
    std::printf("kdrm-ssoserver listening 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    struct sigaction action{};
    action.sa_handler = &OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::size_t printed = 0;
    char byte;
    while (!g_stop) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(0, &fds);
        timeval tick{0, 100000};
        // select returns on input or after the 100 ms tick. A read that returns 0 or an error ends
        // the loop, and any bytes read are discarded. A failed select, for example one interrupted
        // by a signal, falls through so that g_stop is checked on the next pass.
        const int ready = select(1, &fds, nullptr, nullptr, &tick);
        if (ready > 0 && read(0, &byte, 1) <= 0) break;
        const auto log = server.Log();
        // printed counts the lines already written, so each pass prints only the new tail of the
        // copied log.
        for (; printed < log.size(); ++printed) std::printf("%s\n", log[printed].c_str());
        std::fflush(stdout);
    }
    server.Stop();
    return 0;
}
