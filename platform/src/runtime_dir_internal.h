// The private runtime folder as the named objects and the window sockets use it: an open
// descriptor of the checked folder beside its path.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <string_view>

namespace plat::detail {

struct RuntimeDir {
    RuntimeDir() = default;
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;
    ~RuntimeDir();

    std::string path;
    int fd = -1;  // the folder that passed the checks (the path might name another later)
    uid_t uid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The checked folder (runtime_dir.h); null with the last error set. Holding the result keeps
// its descriptor open.
std::shared_ptr<const RuntimeDir> OpenRuntimeDir();

// The checked folder for named shared memory (runtime_dir.h): the runtime folder when it is
// in memory, else the user's folder in memory (the recorded one of a fresh name while it
// holds a block in use, else its usual name, else a fresh one recorded in the runtime
// folder), else (said on the debug output, and kept for the log) the runtime
// folder. Null with the last error set.
std::shared_ptr<const RuntimeDir> OpenSharedMemoryDir();

// Sweeps the memory folders of fresh names that records in the runtime folder name, other
// than `in_use` (the folder shared memory is in now): each is checked as the user's own
// first, its stale objects are removed, then the folder once empty, and the record with it.
// A record naming anything else is forgotten and said on the debug output.
void SweepUnusedMemoryFolders(const RuntimeDir& in_use);

// Removes the stale objects (files of the user nobody holds; shared memory zeroed first) of
// the open folder `folder` (named.cc).
void SweepStaleObjects(int folder);

// The address of the socket `name` in `dir`: its path when that fits sun_path, else the
// same file reached through /proc/self/fd and the folder's descriptor. False when even that
// does not fit (a name far too long).
bool RuntimeSocketAddress(const RuntimeDir& dir, std::string_view name, sockaddr_un* addr,
                          socklen_t* len);

}  // namespace plat::detail
