// kdrm-authserver: the test authentication server as a program (authserver.h).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "authserver.h"

namespace {

// Printed whole for --help or -h, before any other option is looked at. It lists every option main
// accepts and every fault name ParseFault passes to FaultFromName.
constexpr char kHelp[] =
    "usage: kdrm-authserver [options]\n"
    "\n"
    "The test authentication server of the login tests and the demo. Serves the\n"
    "authentication protocol (SYNC/SYNC_ACK, AUTH/RESULT/RESULT_ACK) until it reads end of\n"
    "input or gets SIGTERM. Its first output line is\n"
    "  kdrm-authserver listening <address>:<port>[ ...] publickey <file>\n"
    "\n"
    "options:\n"
    "  --listen ADDRESS:PORT   listen there (repeatable; port 0 picks a free port;\n"
    "                          default 127.0.0.1:0)\n"
    "  --accounts FILE         the accounts, one a line:\n"
    "                            account md5hex uid ticket [error [message...]]\n"
    "                          md5hex: the password's MD5 as 32 lower-case hex digits;\n"
    "                          ticket: its bytes, \"-\" for none, \"x<n>\" for n bytes 'x';\n"
    "                          error: a non-zero code the RESULT carries instead of the\n"
    "                          ticket, with the rest of the line as its message.\n"
    "                          \"#\" starts a comment.\n"
    "  --key FILE              the server's RSA-1024 private key (PEM); without it a new key\n"
    "                          is made\n"
    "  --public-key FILE       where the public half is written (PEM; default\n"
    "                          ./kdrm-authserver-public.pem)\n"
    "  --auth-type N           the auth_type the client must send (default 0)\n"
    "  --app-code N            the app_code the client must send (default 0)\n"
    "  --prime HEX             a prime the client may send (repeatable; default the\n"
    "                          client's built-in one)\n"
    "  --timeout MS            how long the server waits for the client (default 5000)\n"
    "  --fault N:NAME[:VALUE]  the N-th connection (from 0) meets a fault:\n"
    "      silent, close                  dead: never answers / closes at once\n"
    "      delay:MS, trickle:MS           slow: answers late / one byte every MS\n"
    "      trickle-result:MS              slow: the RESULT one byte every MS\n"
    "      refuse:STATUS, refuse-unsigned:STATUS\n"
    "                                     refusing SYNC_ACK, signed or not\n"
    "      cut-ack:N, cut-result:N        truncating: sends N bytes of that frame\n"
    "      seq+2, ack-data-24, oversized-plain, oversized-cipher, short-cipher,\n"
    "      ragged-cipher, fill-16, result-plain, wrong-ack-cmd, wrong-result-cmd,\n"
    "      ticket-1025, short-secret, empty-b, b-1, b-p-1\n"
    "                                     lying\n"
    "      sign-bit-flip, sign-other-key, sign-b-only, sign-zeros\n"
    "                                     wrong signature\n"
    "  --no-accept             listen but never accept (the queue fills, connects hang)\n"
    "  --same-port ADDRESS     also listen on ADDRESS with the port of every --listen given\n"
    "                          so far (repeatable): one port number on several addresses\n"
    "  --listener-fault N:NAME[:VALUE]\n"
    "                          every connection listener N (from 0, in the order of the\n"
    "                          startup line) accepts meets that fault\n"
    "  --hang-listener N       listener N fills its queue and never accepts: connects hang\n"
    "  --connection-log FILE   every accepted connection appends \"address port fault\"\n"
    "  --help                  this text\n";

// Set only by OnSignal. The stdin loop at the end of main checks it after each read returns.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Parses "N:NAME[:VALUE]" into (*plans)[N]. For "2:delay:300" the vector grows to 3 entries, and
// entry 2 gets the fault FaultFromName gives for "delay" with 300 in delayMs, status and cut
// alike. Each fault reads only the field it uses, so one number serves all three. Without ":VALUE"
// all three are 0.
bool ParseFault(const std::string& text, std::vector<authserver::FaultPlan>* plans) {
    using authserver::Fault;
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    int index = 0;
    try {
        // std::stoi skips leading spaces and stops at the first non-digit, so "2x:silent" is read
        // as index 2. Only a text with no leading number throws.
        index = std::stoi(text.substr(0, colon));
    } catch (...) {
        return false;
    }
    std::string name = text.substr(colon + 1);
    int value = 0;
    if (const auto c2 = name.find(':'); c2 != std::string::npos) {
        try {
            value = std::stoi(name.substr(c2 + 1));
        } catch (...) {
            return false;
        }
        // Cuts the name back to the part before the second colon, so "cut-ack:12" is looked up as
        // "cut-ack".
        name.resize(c2);
    }
    Fault fault = Fault::kNone;
    if (!authserver::FaultFromName(name, &fault)) return false;
    // The range check bounds the resize below to at most 1001 plans.
    if (index < 0 || index > 1000) return false;
    // Growing the vector fills skipped indices with default FaultPlan entries (kNone), so
    // connections not named on the command line run without a fault.
    if (plans->size() <= static_cast<std::size_t>(index)) plans->resize(static_cast<std::size_t>(index) + 1);
    authserver::FaultPlan& plan = (*plans)[static_cast<std::size_t>(index)];
    plan.fault = fault;
    plan.delayMs = value;
    plan.status = value;
    plan.cut = value;
    return true;
}

// Reads the whole file as bytes. It returns false only when the file cannot be opened.
bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

}  // namespace

// Steps in order: parse the options, start the server, write the public key, print the startup
// line, then block on standard input until end of input or SIGTERM/SIGINT, and stop.
int main(int argc, char** argv) {
    authserver::Options options;
    std::vector<authserver::FaultPlan> plans;
    // A relative path, so the file lands in the current directory unless --public-key is given.
    std::string publicKeyPath = "kdrm-authserver-public.pem";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument as this option's value and advances i past it, so the value
        // is never parsed as an option.
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string value;
        // --help and --no-accept come before the next() branch because they are the only options
        // without a value.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--no-accept") {
            options.acceptConnections = false;
        } else if (!next(&value)) {
            std::fprintf(stderr, "kdrm-authserver: %s needs a value (see --help)\n", arg.c_str());
            return 2;
        } else if (arg == "--listen") {
            // rfind splits at the last colon, so an address that itself contains colons keeps
            // them. std::atoi yields 0 for a non-numeric port, which takes a free port.
            const auto colon = value.rfind(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "kdrm-authserver: --listen wants ADDRESS:PORT\n");
                return 2;
            }
            options.listeners.emplace_back(value.substr(0, colon), std::atoi(value.c_str() + colon + 1));
        } else if (arg == "--same-port") {
            const std::size_t count = options.listeners.size();
            for (std::size_t k = 0; k < count; ++k) {
                if (options.listeners[k].second < 0) continue;
                options.listeners.emplace_back(value, -static_cast<int>(k) - 1);
            }
        } else if (arg == "--listener-fault") {
            // Reuses ParseFault with a scratch vector so the N in "N:NAME" becomes the listener
            // index. ParseFault sizes the vector to N+1, so one.size() - 1 is N and one.back() is
            // the parsed plan.
            std::vector<authserver::FaultPlan> one;
            if (!ParseFault(value, &one)) {
                std::fprintf(stderr, "kdrm-authserver: bad listener fault %s\n", value.c_str());
                return 2;
            }
            if (options.listenerFaults.size() < one.size()) options.listenerFaults.resize(one.size());
            options.listenerFaults[one.size() - 1] = one.back();
        } else if (arg == "--hang-listener") {
            // No check on the number. A non-numeric text becomes listener 0.
            options.hangingListeners.push_back(std::atoi(value.c_str()));
        } else if (arg == "--connection-log") {
            options.connectionLogPath = value;
        } else if (arg == "--accounts") {
            std::string text;
            std::string error;
            // When the file cannot be opened, error stays empty and only the path is printed.
            if (!ReadFile(value, &text) || !authserver::ParseAccounts(text, &options.accounts, &error)) {
                std::fprintf(stderr, "kdrm-authserver: cannot read accounts %s %s\n", value.c_str(),
                             error.c_str());
                return 2;
            }
        } else if (arg == "--key") {
            if (!ReadFile(value, &options.privateKeyPem)) {
                std::fprintf(stderr, "kdrm-authserver: cannot read key %s\n", value.c_str());
                return 2;
            }
        } else if (arg == "--public-key") {
            publicKeyPath = value;
        } else if (arg == "--auth-type") {
            // Converting to uint16_t keeps the value modulo 65536, so --auth-type 65537 requires
            // 1.
            options.authType = static_cast<std::uint16_t>(std::atoi(value.c_str()));
        } else if (arg == "--app-code") {
            options.appCode = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (arg == "--prime") {
            options.allowedPrimesHex.push_back(value);
        } else if (arg == "--timeout") {
            options.ioTimeoutMs = std::atoi(value.c_str());
        } else if (arg == "--fault") {
            if (!ParseFault(value, &plans)) {
                std::fprintf(stderr, "kdrm-authserver: bad fault %s (see --help)\n", value.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "kdrm-authserver: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    if (options.listeners.empty()) options.listeners.emplace_back("127.0.0.1", 0);

    authserver::AuthServer server;
    // Planned before Start so the very first accepted connection already finds its fault.
    server.PlanFaults(plans);
    std::string error;
    if (!server.Start(options, &error)) {
        std::fprintf(stderr, "kdrm-authserver: %s\n", error.c_str());
        return 1;
    }
    {
        // Written only after Start, since Start makes or reads the key. std::ios::trunc replaces
        // any older file. An early return here still stops the server through AuthServer's
        // destructor.
        std::ofstream out(publicKeyPath, std::ios::binary | std::ios::trunc);
        out << server.PublicKeyPem();
        if (!out.good()) {
            std::fprintf(stderr, "kdrm-authserver: cannot write %s\n", publicKeyPath.c_str());
            return 1;
        }
    }
    std::vector<std::pair<std::string, int>> bound;
    const std::vector<int> ports = server.Ports();
    // Ports() is in listener order, so ports[i] belongs to options.listeners[i]. This prints the
    // real number for port 0 and for the negative "same port" entries.
    for (std::size_t i = 0; i < ports.size(); ++i) bound.emplace_back(options.listeners[i].first, ports[i]);
    std::printf("%s\n", authserver::StartupLine(bound, publicKeyPath).c_str());
    // Flushed at once because stdout to a pipe is block-buffered, and a parent waiting for this
    // line would otherwise block.
    std::fflush(stdout);

    // sa_flags stays zero (no SA_RESTART), so a signal makes the blocked read below return EINTR
    // and the loop sees g_stop.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    char buffer[256];
    while (g_stop == 0) {
        // Input is read and discarded. Only end of input (n == 0), a real error, or a signal ends
        // the wait.
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) break;
    }
    server.Stop();
    return 0;
}
