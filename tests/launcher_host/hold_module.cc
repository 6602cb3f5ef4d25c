// A stand-in for libkdrm.so that holds the launcher inside its load, after the launcher has
// hidden its arguments: when KDRM_TEST_HOLD is set, it writes the command line the platform
// gives the process (UTF-8) to descriptor 3 and closes it, then waits until descriptor 4
// reaches its end (the test closes the other end).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "plat/cmdline.h"
#include "plat/codepage.h"

namespace {

__attribute__((constructor)) void HoldTheLauncher() {
    if (std::getenv("KDRM_TEST_HOLD") == nullptr) return;
    const std::string line =
        plat::Utf16ToUtf8(plat::GetCommandLine(), plat::ConvertMode::kSubstitute).value();
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t put = ::write(3, line.data() + done, line.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    ::close(3);
    char c;
    for (;;) {
        const ssize_t got = ::read(4, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
    }
    ::close(4);
}

}  // namespace
