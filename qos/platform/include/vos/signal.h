// Signals. They are the system's own (plat/native.h): the numbers are Linux's, which the
// layer's names follow (14 alarm, 26 virtual timer, 27 profiling timer, ...). The layer
// serves signals 1-30 (never 9 and 19 for handlers); other numbers are refused with EINVAL.
#pragma once

#include <csignal>
#include <cstdint>

// "Zero signal", "Hangup", ... "SIGUNUSED" for 0-31; null for other numbers.
const char* vos_signal_name(int sig);
// To the standard error stream: "text: name\n" for 0-31, else "text: signal N\n".
void vos_psignal(int sig, const char* text);

// Signal sets of 32 bits: bit n stands for signal n (0-31). Each returns 0 (sigismember: 1
// or 0), or -1 with EINVAL for a null set or a number outside 0-31.
using vos_sigset_t = std::uint32_t;
int vos_sigemptyset(vos_sigset_t* set);
int vos_sigfillset(vos_sigset_t* set);
int vos_sigaddset(vos_sigset_t* set, int sig);
int vos_sigdelset(vos_sigset_t* set, int sig);
int vos_sigismember(const vos_sigset_t* set, int sig);
// The same signals as a set of the system's (bit 0 has no signal there and is dropped), and
// back (signals 1-31 only).
void vos_sigset_to_native(vos_sigset_t set, sigset_t* out);
vos_sigset_t vos_sigset_from_native(const sigset_t* set);

// Pass-throughs; failures set the layer's errno. vos_sigaction serves signals 1-30 but 9
// and 19; vos_sigprocmask takes how as 1 block, 2 unblock, 3 set (others EINVAL);
// vos_sigpending with a null set fails with EFAULT; vos_raise serves 1-30.
int vos_sigaction(int sig, const struct sigaction* act, struct sigaction* old);
int vos_sigprocmask(int how, const sigset_t* set, sigset_t* old);
int vos_sigpending(sigset_t* out);
int vos_raise(int sig);

// Installs handler for sig (1-30) to run once: the signal's action returns to the default
// when it is delivered. Returns the old handler; SIG_ERR with EINVAL for another number or
// a handler the system refuses, and SIG_ERR (the new handler installed all the same) when
// the old one took the information record (SA_SIGINFO) and so is no plain handler.
using vos_sighandler_t = void (*)(int);
vos_sighandler_t vos_signal(int sig, vos_sighandler_t handler);
// Waits until a signal's handler has run: -1 with EINTR.
int vos_pause();
