// Processes: ids, the process list, signalling, pid files, module paths and names.
// Processes are found through the platform's process snapshot (plat/process.h); signals
// and user ids are the system's own (plat/native.h). Failures return -1 with the layer's
// errno set.
#pragma once

#include <cstdint>

// The own process id, cached; refresh reloads the cache; set stores pid when it is the
// caller's own (else EOPNOTSUPP).
int vos_getpid();
int vos_refresh_pid();
int vos_set_pid(int pid);
// The parent of the own process, or -1.
int vos_getppid();
// Ids of all processes but the own one, those of `pid` and/or of parent `parent` only when
// given (0: any), at most max into out; the count.
int vos_process_list(int max, int* out, int pid, int parent);
// kill(pid, sig): sig 0 tests existence (ESRCH for none).
int vos_kill(int pid, int sig);
// pid > 0: that process; -1: the children of the own process; below -1: the children of
// -pid. Every child found (at most 64) is signalled; none: ESRCH. pid 0 is refused
// (EINVAL): it would name every process of the machine.
int vos_kill_group(int pid, int sig);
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
// The file name after the last "\" or "/" of path, upper case, "." turned into "_".
int vos_program_name(char* buf, int count, const char* path);
// User and group ids, the system's own.
unsigned vos_getuid();
unsigned vos_geteuid();
unsigned vos_getgid();
unsigned vos_getegid();
[[noreturn]] void vos_exit_signal(int sig);
