// kdrm-test-nginx <work folder> <root folder> [--redirect <path> <target>]...: the tests'
// nginx for scripts; each --redirect answers <path> 302 to <target>. Prints
// "port <n>" once nginx accepts connections on 127.0.0.1, then serves until its standard
// input closes or it is told to end (SIGTERM, SIGINT), and ends nginx with it.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "nginx_server.h"

int main(int argc, char** argv) {
    kdrm_test::NginxServer server;
    bool usage = argc < 3 || (argc - 3) % 3 != 0;
    for (int i = 3; !usage && i < argc; i += 3) {
        if (std::string(argv[i]) != "--redirect" || !server.AddRedirect(argv[i + 1], argv[i + 2])) {
            usage = true;
        }
    }
    if (usage) {
        fprintf(stderr,
                "usage: %s <work folder> <root folder> [--redirect <path> <target>]...\n",
                argv[0]);
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    std::string error;
    if (!server.Start(argv[1], argv[2], &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    printf("port %d\n", server.Port());
    fflush(stdout);
    // Ends on EOF of stdin or on a signal, whichever comes first.
    const pid_t reader = fork();
    if (reader == 0) {
        char buffer[256];
        while (read(0, buffer, sizeof(buffer)) > 0) {
        }
        kill(getppid(), SIGTERM);
        _exit(0);
    }
    int signal = 0;
    sigwait(&set, &signal);
    if (reader > 0) kill(reader, SIGKILL);
    server.Stop();
    return 0;
}
