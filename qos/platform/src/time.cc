// Time on the platform's clock.

#include "vos/time.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "plat/clock.h"
#include "plat/native.h"
#include "vos/errno.h"
#include "vos/sys.h"
#include "vos_internal.h"

namespace {

// Converts times between the layer's 32-bit structs and the native timeval and itimerval, using
// the platform's wall clock. File times count 100-nanosecond units from kVosEpochFileTime.
// Interval timers pass straight to the native setitimer and getitimer, while vos_itimer_plan
// reduces a setting to plain milliseconds. vos_nanosleep sleeps uninterruptibly on a program-owned
// clock. On the real clock it uses native nanosleep, so a handled signal ends it with EINTR.
// Requests of 2147483 seconds or more are treated as endless and run in hour-long steps. The
// reentrant time calls return nullptr on null arguments.
std::int64_t Millis(const vos_timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + (static_cast<std::int64_t>(t.tv_usec) + 500) / 1000;
}

itimerval ToNative(const vos_itimerval& in) {
    itimerval out{};
    out.it_interval.tv_sec = in.it_interval.tv_sec;
    out.it_interval.tv_usec = in.it_interval.tv_usec;
    out.it_value.tv_sec = in.it_value.tv_sec;
    out.it_value.tv_usec = in.it_value.tv_usec;
    return out;
}

vos_itimerval FromNative(const itimerval& in) {
    vos_itimerval out{};
    out.it_interval = {static_cast<std::int32_t>(in.it_interval.tv_sec),
                       static_cast<std::int32_t>(in.it_interval.tv_usec)};
    out.it_value = {static_cast<std::int32_t>(in.it_value.tv_sec), static_cast<std::int32_t>(in.it_value.tv_usec)};
    return out;
}

}  // namespace

vos_timeval vos_filetime_to_timeval(std::uint64_t file_time) {
    // Times before the epoch clamp to zero. For example, a time 25,000,000 units after it gives 2
    // s and 500000 us.
    if (file_time < kVosEpochFileTime) return {0, 0};
    const std::uint64_t since = file_time - kVosEpochFileTime;
    return {static_cast<std::int32_t>(since / 10000000u), static_cast<std::int32_t>((since / 10u) % 1000000u)};
}

int vos_gettimeofday(vos_timeval* tv, void*) {
    if (tv == nullptr) return vos_internal::Fail(vos_errno_values::kEfault);
    const std::int64_t ms = plat::UnixTimeMillis();
    *tv = vos_filetime_to_timeval(kVosEpochFileTime + static_cast<std::uint64_t>(ms) * 10000u);
    return 0;
}

vos_timer_plan vos_itimer_plan(const vos_itimerval& setting) {
    // Microseconds round to the nearest millisecond: 1500 us becomes 2 ms.
    const std::int64_t value = Millis(setting.it_value);
    const std::int64_t interval = Millis(setting.it_interval);
    // A zero it_value yields all zeros whatever the interval is.
    if (setting.it_value.tv_sec == 0 && setting.it_value.tv_usec == 0) return {0, 0, 0};
    // A nonzero interval takes the place of the first delay. For example, value 2 s with interval
    // 0 gives {1, 0, 2000}.
    if (interval != 0) return {1, 1, interval};
    return {1, 0, value};
}

int vos_setitimer(int kind, const vos_itimerval* setting, vos_itimerval* old) {
    // Only timer kinds 0 to 2 are accepted.
    if (kind < 0 || kind > 2 || setting == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    const itimerval wanted = ToNative(*setting);
    itimerval before{};
    if (plat::native::setitimer(kind, &wanted, &before) != 0) return vos_internal::FailNative();
    if (old != nullptr) *old = FromNative(before);
    return 0;
}

int vos_getitimer(int kind, vos_itimerval* out) {
    if (kind < 0 || kind > 2 || out == nullptr) return vos_internal::Fail(vos_errno_values::kEinval);
    itimerval now{};
    if (plat::native::getitimer(kind, &now) != 0) return vos_internal::FailNative();
    *out = FromNative(now);
    return 0;
}

unsigned vos_alarm(unsigned seconds) { return plat::native::alarm(seconds); }

int vos_usleep(std::uint32_t microseconds) {
    // Truncates to whole milliseconds, so 999 us sleeps 0 ms.
    plat::Sleep(microseconds / 1000u);
    return 0;
}

unsigned vos_sleep(unsigned seconds) {
    // The millisecond count is capped at plat::INFINITE.
    plat::Sleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds * 1000ull, plat::INFINITE)));
    return 0;
}

int vos_nanosleep(const vos_timespec* req, vos_timespec* rem) {
    if (req == nullptr || req->tv_sec < 0 || req->tv_nsec < 0) return vos_internal::Fail(vos_errno_values::kEinval);
    const bool endless = req->tv_sec >= 2147483;
    // Nanoseconds truncate to milliseconds: 1,999,999 ns counts as 1 ms.
    const std::int64_t ms = endless ? 0 : static_cast<std::int64_t>(req->tv_sec) * 1000 + req->tv_nsec / 1000000;
    if (plat::CurrentClock() != plat::RealClock()) {
        // A clock of the program's own moves by the request; no signal can end it early.
        plat::Sleep(endless ? plat::INFINITE : static_cast<std::uint32_t>(ms));
        if (rem != nullptr) *rem = {0, 0};
        return 0;
    }
    // Alertable: a signal handled during the sleep ends it, telling the time slept.
    constexpr std::int64_t kEndlessStepMs = std::int64_t{3600} * 1000;
    std::int64_t sleptMs = 0;
    for (;;) {
        const std::int64_t stepMs = endless ? kEndlessStepMs : ms - sleptMs;
        timespec step{static_cast<time_t>(stepMs / 1000), static_cast<long>((stepMs % 1000) * 1000000)};
        timespec left{};
        if (plat::native::nanosleep(&step, &left) == 0) {
            if (endless) {
                // An endless request never finishes normally; only a signal or an error leaves the
                // loop.
                sleptMs += stepMs;
                continue;
            }
            break;
        }
        // Any failure other than an interruption returns without filling rem.
        if (errno != EINTR) return vos_internal::FailNative();
        sleptMs += stepMs - (static_cast<std::int64_t>(left.tv_sec) * 1000 + left.tv_nsec / 1000000);
        if (rem != nullptr) {
            const std::int64_t shown = std::min<std::int64_t>(sleptMs, std::int64_t{INT32_MAX} * 1000);
            *rem = {static_cast<std::int32_t>(shown / 1000), static_cast<std::int32_t>((shown % 1000) * 1000000)};
        }
        return vos_internal::Fail(vos_errno_values::kEintr);
    }
    if (rem != nullptr) *rem = {0, 0};
    return 0;
}

void vos_sleep_uninterrupted(std::int64_t microseconds) {
    plat::Sleep(microseconds < 0 ? plat::INFINITE
                                 : static_cast<std::uint32_t>(std::min<std::int64_t>(microseconds / 1000,
                                                                                     plat::INFINITE - 1)));
}

std::tm* vos_gmtime_r(const std::time_t* t, std::tm* out) {
    if (t == nullptr || out == nullptr) return nullptr;
    return ::gmtime_r(t, out);
}

std::tm* vos_localtime_r(const std::time_t* t, std::tm* out) {
    if (t == nullptr || out == nullptr) return nullptr;
    return ::localtime_r(t, out);
}

char* vos_asctime_r(const std::tm* tm, char* buf) {
    if (tm == nullptr || buf == nullptr) return nullptr;
    return ::asctime_r(tm, buf);
}

char* vos_ctime_r(const std::time_t* t, char* buf) {
    std::tm local{};
    // A null t fails here, so ctime_r returns nullptr.
    if (vos_localtime_r(t, &local) == nullptr) return nullptr;
    return vos_asctime_r(&local, buf);
}

int vos_timestamp(char* buf, int size) {
    if (buf == nullptr || size < 1) return -1;
    plat::SystemTime st;
    plat::GetLocalTime(&st);
    const int n = std::snprintf(buf, static_cast<std::size_t>(size), "%04d-%02d-%02d %02d:%02d:%02d.%.6d", st.wYear,
                                st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds * 1000);
    // On truncation, returns the count actually stored, not counting the terminator.
    return n < size ? n : size - 1;
}

int vos_utimes(const char* path, const vos_timeval tv[2]) {
    std::string host;
    if (!vos_internal::HostPath(path, &host)) return -1;
    timespec times[2];
    for (int i = 0; i < 2; ++i) {
        times[i].tv_sec = tv != nullptr ? tv[i].tv_sec : 0;
        // Given times keep whole seconds only. With no times, both become the current time.
        times[i].tv_nsec = tv != nullptr ? 0 : UTIME_NOW;
    }
    if (::utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) return vos_internal::FailNative();
    return 0;
}
