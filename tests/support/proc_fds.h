// What another process of ours holds open: /proc/<pid>/fd read as descriptor -> target
// ("/tmp/x", "pipe:[123]", "socket:[45]"). Empty when the process is gone or not readable.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace kdrm_test {

inline std::map<int, std::string> OpenDescriptors(pid_t pid) {
    std::map<int, std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[4096];
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n < 0) continue;
        out[std::atoi(e->d_name)] = std::string(target, static_cast<std::size_t>(n));
    }
    ::closedir(d);
    return out;
}

}  // namespace kdrm_test
