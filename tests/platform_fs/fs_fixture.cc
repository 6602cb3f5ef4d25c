#include "fs_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

namespace fs_test {

int RunInChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(60);  // only ever reached by a call that blocks
        _exit(body() & 0xFF);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CanChown() {
    return geteuid() == 0;
}

}  // namespace fs_test
