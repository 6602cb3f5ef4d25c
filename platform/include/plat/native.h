// What Linux has natively and Windows has not: signals, interval timers, user and group ids
// and symbolic links. A design written for Windows emulates them (multimedia timers that
// raise emulated signals, fixed ids, shell shortcuts as links); here the operations are the
// system's own, passed through unchanged, so the few callers that want them say so by
// including this header. The C library's numbering and errno apply to everything here.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace plat::native {

// Signals and their masks.
using ::kill;
using ::pause;
using ::raise;
using ::sigaction;
using ::sigaddset;
using ::sigdelset;
using ::sigemptyset;
using ::sigfillset;
using ::sigismember;
using ::signal;
using ::sigpending;
using ::sigprocmask;
// A sleep that a handled signal ends early.
using ::nanosleep;

// Interval timers (ITIMER_REAL raises SIGALRM, ITIMER_VIRTUAL SIGVTALRM, ITIMER_PROF
// SIGPROF).
using ::alarm;
using ::getitimer;
using ::setitimer;

// User and group ids.
using ::getegid;
using ::geteuid;
using ::getgid;
using ::getuid;
using ::setegid;
using ::seteuid;
using ::setgid;
using ::setregid;
using ::setreuid;
using ::setuid;

// Links, on host paths.
using ::link;
using ::readlink;
using ::symlink;

// Renames `from` over `to` as rename() does, except that a regular file replacing a regular
// file takes over the replaced file's permission bits (set-id bits dropped): a program
// replaced by a download stays runnable, a private file stays private, and the new file is
// never wider than the old one. A name with nothing at it, or a link or directory on either
// side, is renamed as it is. 0, or -1 with errno set and `from` as it was.
int RenameKeepingMode(const char* from, const char* to);

// Starts `path` as posix_spawn does, after the caller's `actions` (may be null): only
// descriptors 0-2 reach the child (libraries leave theirs without close-on-exec), its signal
// mask is empty and every signal has its default action, whatever this process blocks or
// ignores. 0 with *pid set, or an errno number.
int SpawnClean(pid_t* pid, const char* path, posix_spawn_file_actions_t* actions,
               char* const argv[], char* const envp[]);

}  // namespace plat::native
