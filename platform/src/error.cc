/*
 * Keeps one last-error code per thread and turns POSIX errno values into the Windows-style error
 * codes the rest of the platform layer reports. Callers either store a code directly or pass an
 * errno through SetLastErrorFromErrno, which converts it and stores the result; GetLastError then
 * reads back whatever the calling thread stored last.
 */
#include "plat/error.h"

#include <cerrno>

namespace plat {

namespace {
// Each thread has its own copy, starting at ERROR_SUCCESS, so one thread's failure never
// overwrites the code another thread is about to read.
thread_local ErrorCode t_last_error = ERROR_SUCCESS;
}  // namespace

ErrorCode GetLastError() {
    return t_last_error;
}

void SetLastError(ErrorCode code) {
    t_last_error = code;
}

// Several errno values share one code, e.g. ENOSPC and EDQUOT both give ERROR_DISK_FULL; any value
// not listed gives ERROR_GEN_FAILURE, the same as EIO.
ErrorCode ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EFBIG:
            return ERROR_HANDLE_DISK_FULL;
        case ENOSYS:
            return ERROR_CALL_NOT_IMPLEMENTED;
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EISDIR:
            return ERROR_DIRECTORY;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case ECHILD:
            return ERROR_WAIT_NO_CHILDREN;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ECANCELED:
            return ERROR_OPERATION_ABORTED;
        case EAGAIN:
            return ERROR_NO_DATA;
        case EILSEQ:
            return ERROR_NO_UNICODE_TRANSLATION;
        case ERANGE:
        case EOVERFLOW:
            return ERROR_ARITHMETIC_OVERFLOW;
        case ECONNREFUSED:
            return ERROR_CONNECTION_REFUSED;
        case EFAULT:
            return ERROR_NOACCESS;
        case EIO:
            return ERROR_GEN_FAILURE;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Stores the converted code and also returns it, so a caller can record the error and branch on it
// in one step.
ErrorCode SetLastErrorFromErrno(int err) {
    ErrorCode code = ErrorFromErrno(err);
    SetLastError(code);
    return code;
}

}  // namespace plat
