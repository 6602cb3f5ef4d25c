// Signals. They are the system's own (plat/native.h): the numbers are Linux's, which the
// layer's names follow (14 alarm, 26 virtual timer, 27 profiling timer, ...).
#pragma once

#include <csignal>

// "Zero signal", "Hangup", ... "SIGUNUSED" for 0-31; null for other numbers.
const char* vos_signal_name(int sig);
// To the standard error stream: "text: name\n" for 0-31, else "text: signal N\n".
void vos_psignal(int sig, const char* text);

// Pass-throughs; failures set the layer's errno. vos_sigprocmask takes how as 1 block,
// 2 unblock, 3 set (others EINVAL).
int vos_sigaction(int sig, const struct sigaction* act, struct sigaction* old);
int vos_sigprocmask(int how, const sigset_t* set, sigset_t* old);
int vos_sigpending(sigset_t* out);
int vos_raise(int sig);
