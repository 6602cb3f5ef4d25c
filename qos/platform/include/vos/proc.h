// Processes: ids, the process list, signalling, pid files, module paths and names.
// Processes are found through the platform's process snapshot (plat/process.h); signals
// are the system's own (plat/native.h); user and group ids are the layer's, starting as the
// system's. Failures return -1 with the layer's errno set.
#pragma once

#include <cstdint>

#include <vector>

#include "plat/handle.h"
#include "plat/process.h"

// The own process id, cached; refresh reloads the cache; set stores pid when it is the
// caller's own (else EOPNOTSUPP).
int vos_getpid();
int vos_refresh_pid();
int vos_set_pid(int pid);
// The parent of the own process; -1 with EPERM when no process snapshot could be taken, ESRCH
// when the own process is not in it.
int vos_getppid();
// The parent of `pid` in `snapshot`, as vos_getppid reads it (same failures).
int vos_parent_in_snapshot(const std::vector<plat::ProcessSnapshotEntry>& snapshot, int pid);
// Ids of all processes but the own one, those of `pid` and/or of parent `parent` only when
// given (0: any), at most max into out; the count.
int vos_process_list(int max, int* out, int pid, int parent);
// Opens each of the `count` processes of pids with synchronize and query rights: handles[i]
// receives its handle, or null when it does not open. The number opened; -1 with EINVAL for
// a negative count or null arrays.
int vos_open_process_list(int count, const int* pids, plat::HANDLE* handles);
// Closes each handle that is not null and clears it. 0; -1 with EINVAL as above.
int vos_close_process_list(int count, plat::HANDLE* handles);
// The id of the process of a handle, or -1 (EBADF for a handle that is no process).
int vos_process_id(plat::HANDLE process);
// Opening a thread by id: the platform has no such operation, so null with EOPNOTSUPP.
plat::HANDLE vos_open_thread(std::uint32_t access, int inherit, std::uint32_t thread_id);
// kill(pid, sig): sig 0 tests existence (ESRCH for none). Only a single process is named:
// pid 0 and negative pids (the system's process groups and "every process") are ESRCH.
int vos_kill(int pid, int sig);
// pid > 0: that process; -1: the children of the own process; below -1: the children of
// -pid. Every child found (at most 64) is signalled; none: ESRCH. pid 0 is refused
// (EINVAL): it would name every process of the machine.
int vos_kill_group(int pid, int sig);
// The second form: signals the children of pid, of -pid for a negative pid, of the own
// parent for 0 (the own process excluded), at most 64; none: ESRCH. Children of the init
// process (pid 1, -1, or 0 when the own parent is init) are refused (EINVAL): they are every
// orphan and service of the machine.
int vos_kill_children(int pid, int sig);
// Polls kill(pid, 0) until the process is gone (0) or `seconds` passed on the platform's
// clock (ETIMEDOUT, -1).
int vos_wait_exit(int pid, int seconds);
// "%d\n" of the own pid into the file; the pid read back ("%d"), or -1 when missing.
int vos_write_pidfile(const char* path);
int vos_read_pidfile(const char* path);
// The process's executable path (ANSI, Windows form) into buf; ENOMEM when too small.
int vos_module_path(int pid, char* buf, int length);
// 0 when the process's path contains text, else -1.
int vos_path_contains(int pid, const char* text);
// Signals the process named by the pid file when its path contains text (else EINVAL);
// *pid receives the pid when given.
int vos_signal_pidfile(const char* path, const char* text, int sig, int* pid);
// Stops the process of the pid file: 0 when there is none or its path does not contain
// text; else SIGQUIT (3), then waits up to `seconds` for it to end.
int vos_stop_pidfile(const char* path, const char* text, int seconds);
// The user's login name from the environment ("USERNAME", else "USER"): ENOSYS when
// missing, ENOMEM when buf is too small.
int vos_login_name(char* buf, int length);
// The same name in a 9-byte buffer of the calling thread, or null (a name of more than 8
// bytes: ENOMEM).
char* vos_getlogin();
// The file name after the last "\" or "/" of path, upper case, "." turned into "_".
int vos_program_name(char* buf, int count, const char* path);
// User and group ids as the layer keeps them: each starts as the system's own, and the
// setters store a new value in the layer only; the process's credentials never change.
// The one-value setters refuse -1 (EINVAL); the two-value setters store each value that is
// not -1. 0, or -1.
unsigned vos_getuid();
unsigned vos_geteuid();
unsigned vos_getgid();
unsigned vos_getegid();
int vos_setuid(unsigned uid);
int vos_seteuid(unsigned uid);
int vos_setgid(unsigned gid);
int vos_setegid(unsigned gid);
int vos_setreuid(unsigned real, unsigned effective);
int vos_setregid(unsigned real, unsigned effective);
[[noreturn]] void vos_exit_signal(int sig);
