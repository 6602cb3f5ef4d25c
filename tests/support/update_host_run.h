// Running kdrm-update-host on a client directory of a test's own, and the plain file reads
// and writes around it (host paths).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_run.h"

namespace kdrm_test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes `text` to `path`, its folders made, an older file truncated.
inline void WriteHostFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The file's permission bits; 0 when it is missing.
inline mode_t HostFileMode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs the host program `host` on `client` with its standard output and error in `output`;
// its exit code (-1 when it did not start or did not end normally).
inline int RunUpdateHost(const std::string& host, const std::string& client,
                         const std::string& output) {
    return RunProgram({host, client}, output, 10 * 60 * 1000).exitCode;
}

}  // namespace kdrm_test
