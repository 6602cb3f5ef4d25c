// The last-error value of the calling thread, with Windows error codes.
//
// Every platform call that fails sets the calling thread's last error to a Windows error
// code (the numbers below are Windows' own, so they can be logged and compared as the
// system expects). A call that succeeds leaves the last error as it was unless its comment
// says otherwise, as on Windows. Each thread has its own value; a new thread starts with
// ERROR_SUCCESS.
#pragma once

#include <cstdint>

namespace plat {

using ErrorCode = std::uint32_t;

// Common Windows error codes (winerror.h values).
inline constexpr ErrorCode ERROR_SUCCESS = 0;
inline constexpr ErrorCode ERROR_INVALID_FUNCTION = 1;
inline constexpr ErrorCode ERROR_FILE_NOT_FOUND = 2;
inline constexpr ErrorCode ERROR_PATH_NOT_FOUND = 3;
inline constexpr ErrorCode ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr ErrorCode ERROR_ACCESS_DENIED = 5;
inline constexpr ErrorCode ERROR_INVALID_HANDLE = 6;
inline constexpr ErrorCode ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr ErrorCode ERROR_BAD_FORMAT = 11;
inline constexpr ErrorCode ERROR_INVALID_DATA = 13;
inline constexpr ErrorCode ERROR_OUTOFMEMORY = 14;
inline constexpr ErrorCode ERROR_INVALID_DRIVE = 15;
inline constexpr ErrorCode ERROR_NOT_SAME_DEVICE = 17;
inline constexpr ErrorCode ERROR_NO_MORE_FILES = 18;
inline constexpr ErrorCode ERROR_WRITE_PROTECT = 19;
inline constexpr ErrorCode ERROR_WRITE_FAULT = 29;
inline constexpr ErrorCode ERROR_READ_FAULT = 30;
inline constexpr ErrorCode ERROR_GEN_FAILURE = 31;
inline constexpr ErrorCode ERROR_SHARING_VIOLATION = 32;
inline constexpr ErrorCode ERROR_LOCK_VIOLATION = 33;
inline constexpr ErrorCode ERROR_HANDLE_EOF = 38;
inline constexpr ErrorCode ERROR_HANDLE_DISK_FULL = 39;
inline constexpr ErrorCode ERROR_NOT_SUPPORTED = 50;
inline constexpr ErrorCode ERROR_BAD_NETPATH = 53;
inline constexpr ErrorCode ERROR_FILE_EXISTS = 80;
inline constexpr ErrorCode ERROR_CANNOT_MAKE = 82;
inline constexpr ErrorCode ERROR_INVALID_PARAMETER = 87;
inline constexpr ErrorCode ERROR_BROKEN_PIPE = 109;
inline constexpr ErrorCode ERROR_OPEN_FAILED = 110;
inline constexpr ErrorCode ERROR_BUFFER_OVERFLOW = 111;
inline constexpr ErrorCode ERROR_DISK_FULL = 112;
inline constexpr ErrorCode ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr ErrorCode ERROR_SEM_TIMEOUT = 121;
inline constexpr ErrorCode ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr ErrorCode ERROR_INVALID_NAME = 123;
inline constexpr ErrorCode ERROR_MOD_NOT_FOUND = 126;
inline constexpr ErrorCode ERROR_PROC_NOT_FOUND = 127;
inline constexpr ErrorCode ERROR_WAIT_NO_CHILDREN = 128;
inline constexpr ErrorCode ERROR_NEGATIVE_SEEK = 131;
inline constexpr ErrorCode ERROR_DIR_NOT_EMPTY = 145;
inline constexpr ErrorCode ERROR_NOT_LOCKED = 158;  // an unlock of a range not locked so
inline constexpr ErrorCode ERROR_BAD_ARGUMENTS = 160;
inline constexpr ErrorCode ERROR_BAD_PATHNAME = 161;
inline constexpr ErrorCode ERROR_BUSY = 170;
inline constexpr ErrorCode ERROR_ALREADY_EXISTS = 183;
inline constexpr ErrorCode ERROR_BAD_EXE_FORMAT = 193;
inline constexpr ErrorCode ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr ErrorCode ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr ErrorCode ERROR_FILE_TOO_LARGE = 223;
inline constexpr ErrorCode ERROR_PIPE_BUSY = 231;
inline constexpr ErrorCode ERROR_NO_DATA = 232;
inline constexpr ErrorCode ERROR_MORE_DATA = 234;
inline constexpr ErrorCode WAIT_TIMEOUT = 258;
inline constexpr ErrorCode ERROR_NO_MORE_ITEMS = 259;
inline constexpr ErrorCode ERROR_DIRECTORY = 267;
inline constexpr ErrorCode ERROR_PARTIAL_COPY = 299;
inline constexpr ErrorCode ERROR_ARITHMETIC_OVERFLOW = 534;
inline constexpr ErrorCode ERROR_OPERATION_ABORTED = 995;
inline constexpr ErrorCode ERROR_IO_INCOMPLETE = 996;
inline constexpr ErrorCode ERROR_IO_PENDING = 997;
inline constexpr ErrorCode ERROR_NOACCESS = 998;
inline constexpr ErrorCode ERROR_INVALID_FLAGS = 1004;
inline constexpr ErrorCode ERROR_DLL_INIT_FAILED = 1114;
inline constexpr ErrorCode ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr ErrorCode ERROR_NOT_FOUND = 1168;
inline constexpr ErrorCode ERROR_CONNECTION_REFUSED = 1225;
inline constexpr ErrorCode ERROR_CANCELLED = 1223;
inline constexpr ErrorCode ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr ErrorCode ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr ErrorCode ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr ErrorCode ERROR_INVALID_THREAD_ID = 1444;
inline constexpr ErrorCode ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr ErrorCode ERROR_TIMEOUT = 1460;
inline constexpr ErrorCode ERROR_INVALID_DATATYPE = 1804;

// The calling thread's last error. Never fails.
ErrorCode GetLastError();

// Sets the calling thread's last error to `code`. Never fails.
void SetLastError(ErrorCode code);

// The Windows code that best describes the POSIX errno value `err` (ENOENT gives
// ERROR_FILE_NOT_FOUND, EACCES ERROR_ACCESS_DENIED, EEXIST ERROR_ALREADY_EXISTS, ...).
// Values without a closer match give ERROR_GEN_FAILURE; 0 gives ERROR_SUCCESS.
ErrorCode ErrorFromErrno(int err);

// SetLastError(ErrorFromErrno(err)); returns the code set. For failure paths of calls
// over POSIX: `return SetLastErrorFromErrno(errno), false;`.
ErrorCode SetLastErrorFromErrno(int err);

// Saves the calling thread's last error and puts it back when the scope ends, for
// clean-up code that must not disturb the error a failing call is about to report.
class PreserveLastError {
public:
    PreserveLastError() : saved_(GetLastError()) {}
    ~PreserveLastError() { SetLastError(saved_); }
    PreserveLastError(const PreserveLastError&) = delete;
    PreserveLastError& operator=(const PreserveLastError&) = delete;

private:
    ErrorCode saved_;
};

}  // namespace plat
