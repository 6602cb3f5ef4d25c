// Signal names and the pass-throughs to the system's signals.

#include "vos/signal.h"

#include <cstdio>

#include "plat/native.h"
#include "vos/errno.h"
#include "vos_internal.h"

// Names signals and passes signal calls through to the system. A vos_sigset_t holds one bit per
// signal number in 32 bits, and the set functions check that range. The converters move bits 1 to
// 31 to and from a native sigset_t; bit 0 never crosses. vos_sigaction, vos_raise and vos_signal
// accept only signals 1 to 30, and vos_sigprocmask maps the layer's own numbers for how onto the
// system's.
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
    // Any number outside 0..31 has no name and yields nullptr.
    return sig >= 0 && sig < 32 ? kNames[sig] : nullptr;
}

void vos_psignal(int sig, const char* text) {
    const char* name = vos_signal_name(sig);
    // A null text prints as an empty prefix before the colon.
    if (text == nullptr) text = "";
    if (name != nullptr) std::fprintf(stderr, "%s: %s\n", text, name);
    else std::fprintf(stderr, "%s: signal %d\n", text, sig);
}

namespace {

// One bit per signal. For example, vos_sigaddset with signal 5 sets the value 32.
constexpr int kSetBits = 32;

bool Served(int sig) { return sig >= 1 && sig <= 30; }

}  // namespace

int vos_sigemptyset(vos_sigset_t* set) {
    if (set == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    *set = 0;
    return 0;
}

int vos_sigfillset(vos_sigset_t* set) {
    if (set == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    *set = ~vos_sigset_t{0};
    return 0;
}

int vos_sigaddset(vos_sigset_t* set, int sig) {
    if (set == nullptr || sig < 0 || sig >= kSetBits) return vos_internal::Fail(vos_errno_values::kEinval);
    *set |= vos_sigset_t{1} << sig;
    return 0;
}

int vos_sigdelset(vos_sigset_t* set, int sig) {
    if (set == nullptr || sig < 0 || sig >= kSetBits) return vos_internal::Fail(vos_errno_values::kEinval);
    *set &= ~(vos_sigset_t{1} << sig);
    return 0;
}

int vos_sigismember(const vos_sigset_t* set, int sig) {
    if (set == nullptr || sig < 0 || sig >= kSetBits) return vos_internal::Fail(vos_errno_values::kEinval);
    // Yields exactly 0 or 1, or -1 on bad input.
    return static_cast<int>((*set >> sig) & 1u);
}

void vos_sigset_to_native(vos_sigset_t set, sigset_t* out) {
    if (out == nullptr) return;
    plat::native::sigemptyset(out);
    // Starts at 1, so signal 0 is never added to a native set.
    for (int sig = 1; sig < kSetBits; ++sig) {
        if (((set >> sig) & 1u) != 0) plat::native::sigaddset(out, sig);
    }
}

vos_sigset_t vos_sigset_from_native(const sigset_t* set) {
    vos_sigset_t out = 0;
    if (set == nullptr) return out;
    for (int sig = 1; sig < kSetBits; ++sig) {
        // Tests for exactly 1, so an error result of -1 leaves the bit clear.
        if (plat::native::sigismember(set, sig) == 1) out |= vos_sigset_t{1} << sig;
    }
    return out;
}

int vos_sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
    // Signal 31 can be held in a set but is refused here.
    if (!Served(sig)) return vos_internal::Fail(vos_errno_values::kEinval);
    return plat::native::sigaction(sig, act, old) == 0 ? 0 : vos_internal::FailNative();
}

int vos_sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    // The layer numbers the ways 1 block, 2 unblock, 3 set.
    const int native = how == 1 ? SIG_BLOCK : how == 2 ? SIG_UNBLOCK : how == 3 ? SIG_SETMASK : -1;
    if (native < 0) return vos_internal::Fail(vos_errno_values::kEinval);
    return plat::native::sigprocmask(native, set, old) == 0 ? 0 : vos_internal::FailNative();
}

int vos_sigpending(sigset_t* out) {
    if (out == nullptr) return vos_internal::Fail(vos_errno_values::kEfault);
    return plat::native::sigpending(out) == 0 ? 0 : vos_internal::FailNative();
}

int vos_raise(int sig) {
    if (!Served(sig)) return vos_internal::Fail(vos_errno_values::kEinval);
    return plat::native::raise(sig) == 0 ? 0 : vos_internal::FailNative();
}

vos_sighandler_t vos_signal(int sig, vos_sighandler_t handler) {
    if (!Served(sig)) return vos_internal::Fail(vos_errno_values::kEinval), SIG_ERR;
    struct sigaction act {};
    act.sa_handler = handler;
    // SA_RESETHAND puts the default action back after the first delivery.
    act.sa_flags = static_cast<int>(SA_RESETHAND);
    plat::native::sigemptyset(&act.sa_mask);
    struct sigaction old {};
    if (plat::native::sigaction(sig, &act, &old) != 0) return vos_internal::FailNative(), SIG_ERR;
    // A handler installed with SA_SIGINFO lives in sa_sigaction, so there is no plain handler to
    // return.
    if ((old.sa_flags & SA_SIGINFO) != 0) return SIG_ERR;
    return old.sa_handler;
}

int vos_pause() {
    plat::native::pause();
    // pause returns only when interrupted, so this always reports failure through FailNative.
    return vos_internal::FailNative();
}
