#include "plat/ids.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace plat {

namespace {

thread_local std::uint32_t t_tid = 0;

// The only thread of a forked child has a new tid: forget the one cached by its parent.
void ForgetThreadIdInChild() {
    t_tid = 0;
}

}  // namespace

std::uint32_t GetCurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t GetCurrentThreadId() {
    if (t_tid == 0) {
        static std::once_flag once;
        std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild); });
        t_tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    }
    return t_tid;
}

}  // namespace plat
