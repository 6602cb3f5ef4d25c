// CRepairHelper: starts the repair tool, a separate program in the client directory
// ("repair.exe" unless configured otherwise), unless one already runs. The login window, the
// update core and window, the launch window and the application each use a local object;
// it holds no state.
//
// Running test. The repair tool holds, while it runs, a mutex named after the executable's
// directory: the directory without a trailing "\", every "\" and then every "/" replaced by
// "$", "$repair" appended, ASCII letters lower-cased ("C:\Games\X" gives
// "c:$games$x$repair"). Each client directory so has its own name; the tool computes the
// same name from its own directory. The test creates that mutex and closes it at once: when
// it already existed (or could not be created) a tool counts as running.
//
// Starting. The tool is the file `exeName` below the executable's directory; `arguments` is
// the whole command line the tool receives (its first word is the first argument, no
// program path in front). It starts without a shell, with no inherited descriptors, the
// default environment, and the tool's folder as its working directory.
//
// Log lines go through the log client (log_client.h); arguments are never logged, since
// callers may pass server texts.
//
// Used on the caller's thread; the mutex is the only coordination between processes.
#pragma once

#include "plat/handle.h"

// The configured default of the tool's file name.
inline constexpr char16_t kDefaultRepairToolName[] = u"repair.exe";

// The command-line text the application and the update core pass: check the installation.
inline constexpr char16_t kRepairCheckArguments[] = u"-t";

// Capacity, terminator included, of the tool's path and of the mutex name.
inline constexpr int kRepairPathCount = 520;
// Capacity of the tool's arguments after a failed update or file check.
inline constexpr int kRepairArgumentsCount = 520;

// The repair tool's arguments after a failed update or file check, into out[count]: "-t",
// followed by " -u <listUrl> <listMd5>" only when the check list's address is an http
// address without blank, quote or control character and its MD5 text is 32 hexadecimal
// digits, and the whole fits; otherwise "-t" alone, and a log line says why (neither text is
// logged). The tool splits its command line at blanks and quotes, so a server text can never
// add an option of its own. 1 when the address was added; 0 otherwise (also for a null out
// or count below 3, out then untouched).
int BuildRepairArguments(const char16_t* listUrl, const char16_t* listMd5, char16_t* out,
                         int count);

class CRepairHelper {
public:
    CRepairHelper() = default;
    ~CRepairHelper() = default;

    // Starts the tool `exeName` with the command-line text `arguments` (null: empty) and
    // returns its process handle, which the caller closes; null when a tool already runs or
    // the test failed, when the name is unusable (null or empty, absolute, or with a ".."
    // component: the tool must live below the client directory), when the path would not
    // fit in kRepairPathCount characters, when no such file or directory exists, or when the
    // start fails. Each refusal is logged. On null the last error is the failure's own
    // (callers report it): that of the running test (see below), ERROR_INVALID_NAME for an
    // unusable name, ERROR_FILENAME_EXCED_RANGE for a path too long, the file lookup's or
    // the process start's error; the log lines never replace it.
    plat::HANDLE RunRepairEXE(const char16_t* arguments, const char16_t* exeName);

    // 1 when no tool runs, so one may be started; 0 when one runs, or when the mutex could
    // not be created or named (the executable's directory is unknown or too long). Logs the
    // launcher's path, lower-cased, when it answers 0, and then leaves the last error at
    // ERROR_ALREADY_EXISTS, the mutex creation's error, ERROR_PATH_NOT_FOUND (no directory)
    // or ERROR_FILENAME_EXCED_RANGE (a name that does not fit).
    int CheckRepairProcessRuning();

    // The mutex name for the executable directory `moduleDir` (a trailing "\" or "/" is
    // dropped) into out[count]. 1 when written; 0 with out untouched when an argument is
    // null, count < 1, moduleDir is empty, or the name does not fit.
    static int BuildRepairMutexName(const char16_t* moduleDir, char16_t* out, int count);
};
