// kdrm-launcher: the host process that runs the library from a client directory.
//
// Usage: kdrm-launcher <client directory>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/codepage.h"
#include "plat/debug.h"

namespace {

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s <client directory>\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '\0') return Usage(argv[0]);

    struct stat st;
    errno = 0;
    if (stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kdrm-launcher: %s is not a directory%s%s\n", argv[1],
                     errno ? ": " : "", errno ? std::strerror(errno) : "");
        return 1;
    }
    char resolved[PATH_MAX];
    const char* client_dir = realpath(argv[1], resolved) ? resolved : argv[1];

    std::printf("kdrm-launcher %s\n", KDRM_VERSION);
    std::printf("ANSI code page: %u (%s)\n", plat::GetACP(),
                plat::CodePageName(plat::GetACP()).c_str());
    const std::string debug = plat::DebugOutputDestination();
    std::printf("debug output: %s%s\n", debug.c_str(),
                debug.rfind("captured only", 0) == 0
                    ? " (KDRM_DEBUG_OUTPUT=stderr or a file path writes it out)"
                    : "");
    std::printf("client directory: %s\n", client_dir);
    return 0;
}
