// Signal names and the pass-throughs to the system's signals.

#include "vos/signal.h"

#include <cstdio>

#include "plat/native.h"
#include "vos/errno.h"
#include "vos_internal.h"

const char* vos_signal_name(int sig) {
    static constexpr const char* kNames[] = {
        "Zero signal", "Hangup", "Interrupt", "Quit", "Illegal instruction", "Trap", "Abort termination",
        "Bus error", "Floating-point exception", "Kill", "User-defined signal 1", "Segmentation violation",
        "User-defined signal 2", "Broken pipe", "Alarm clock", "Software termination signal", "Stack fault",
        "Child signal", "Continue signal", "Stop signal", "Terminal stop signal", "Background read",
        "Background write", "Urgent data signal", "CPU limit exceeded", "File size limit exceeded",
        "Virtual timer expired", "Profiling timer expired", "SIGWINCH", "Pollable event", "Power fault",
        "SIGUNUSED",
    };
    static_assert(sizeof kNames / sizeof kNames[0] == 32);
    return sig >= 0 && sig < 32 ? kNames[sig] : nullptr;
}

void vos_psignal(int sig, const char* text) {
    const char* name = vos_signal_name(sig);
    if (text == nullptr) text = "";
    if (name != nullptr) std::fprintf(stderr, "%s: %s\n", text, name);
    else std::fprintf(stderr, "%s: signal %d\n", text, sig);
}

int vos_sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
    return plat::native::sigaction(sig, act, old) == 0 ? 0 : vos_internal::FailNative();
}

int vos_sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    // The layer numbers the ways 1 block, 2 unblock, 3 set.
    const int native = how == 1 ? SIG_BLOCK : how == 2 ? SIG_UNBLOCK : how == 3 ? SIG_SETMASK : -1;
    if (native < 0) return vos_internal::Fail(vos_errno_values::kEinval);
    return plat::native::sigprocmask(native, set, old) == 0 ? 0 : vos_internal::FailNative();
}

int vos_sigpending(sigset_t* out) {
    return plat::native::sigpending(out) == 0 ? 0 : vos_internal::FailNative();
}

int vos_raise(int sig) { return plat::native::raise(sig) == 0 ? 0 : vos_internal::FailNative(); }
