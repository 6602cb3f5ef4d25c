// The untimed cold start of a run: the page cache emptied of the tree (the whole machine's
// cache with `drop` as root, else each listed file's pages), shared by both sides of the
// file check bench so that each starts from the same state.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace file_check_bench {

// True when every cache of the machine was dropped, false when the listed files' pages were.
inline bool DropFromCache(const char* paths, bool drop) {
    ::sync();
    if (drop && ::geteuid() == 0) {
        const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
        const bool dropped = fd >= 0 && ::write(fd, "3", 1) == 1;
        if (fd >= 0) ::close(fd);
        if (dropped) return true;
    }
    std::ifstream list(paths);
    for (std::string line; std::getline(list, line);) {
        const int fd = ::open(line.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return false;
}

}  // namespace file_check_bench
