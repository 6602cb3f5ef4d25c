// Owner-only files.
#include "plat/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "path_internal.h"
#include "plat/error.h"

namespace plat {

// Opens the file, creating it if missing, without following a final link, which reports
// ERROR_ACCESS_DENIED through ELOOP. It then checks on the descriptor that it is a regular file of
// the effective user. O_NONBLOCK keeps the open from blocking on a FIFO.
bool MakeFileOwnerOnly(const char16_t* path) {
    internal::HostPath host;
    if (!internal::ResolvePath(path, &host)) return false;
    int fd = ::open(host.path.c_str(),
                    O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else {
            internal::SetPathError(errno, host);
        }
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    // Clears only the group and other bits and keeps the owner bits, so mode 0644 becomes 0600.
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, st.st_mode & 0700) == 0;
    ::close(fd);
    if (!ok) SetLastError(ERROR_ACCESS_DENIED);
    return ok;
}

bool IsFileOwnerOnly(const char16_t* path) {
    internal::HostPath host;
    if (!internal::ResolvePath(path, &host)) return false;
    struct stat st;
    if (::lstat(host.path.c_str(), &st) != 0) {
        internal::SetPathError(errno, host);
        return false;
    }
    // lstat does not follow a link, so a link reports false.
    return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

}  // namespace plat
