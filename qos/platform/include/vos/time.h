// Clock readings, time conversions, sleeps and interval timers in the shape of POSIX.
//
// Every reading and every sleep goes through the platform's clock (plat/clock.h), so tests
// drive them with a virtual clock. Interval timers are the system's own (plat/native.h).
// Failures return -1 (or null) with the layer's errno (vos/errno.h) set.
#pragma once

#include <cstdint>
#include <ctime>

struct vos_timeval {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

struct vos_timespec {
    std::int32_t tv_sec;
    std::int32_t tv_nsec;
};

struct vos_itimerval {
    vos_timeval it_interval;
    vos_timeval it_value;
};

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01 (a Windows file time of the epoch).
inline constexpr std::uint64_t kVosEpochFileTime = 116444736000000000ull;

// A Windows file time as seconds and microseconds since 1970 (before 1970: 0, 0).
vos_timeval vos_filetime_to_timeval(std::uint64_t file_time);
// The wall clock of the platform. tz is ignored. 0, or -1 (EFAULT) for a null tv.
int vos_gettimeofday(vos_timeval* tv, void* tz);

// How a timer setting would be armed in whole milliseconds: each part taken as
// sec * 1000 + (usec + 500) / 1000; periodic every interval when the interval is not zero,
// else once after the value; a zero value only disarms.
struct vos_timer_plan {
    int armed;     // 0: disarm only
    int periodic;  // 1: every `ms`; 0: once after `ms`
    std::int64_t ms;
};
vos_timer_plan vos_itimer_plan(const vos_itimerval& setting);
// Interval timers 0 (real, raises 14), 1 (virtual, 26), 2 (profiling, 27), the system's own.
// Another kind: EINVAL.
int vos_setitimer(int kind, const vos_itimerval* setting, vos_itimerval* old);
int vos_getitimer(int kind, vos_itimerval* out);
// Arms the real timer for `seconds`; the seconds that were left of the old one.
unsigned vos_alarm(unsigned seconds);

// Sleeps on the platform's clock.
int vos_usleep(std::uint32_t microseconds);
unsigned vos_sleep(unsigned seconds);
// Sleeps req (whole milliseconds; without end from 2147483 s on); rem = 0. EINVAL for a
// null or negative request. On the real clock a signal handled during the sleep ends it:
// -1 with EINTR, rem = the time slept. A clock of the program's own only moves.
int vos_nanosleep(const vos_timespec* req, vos_timespec* rem);
// µs / 1000 ms; a negative value sleeps without end.
void vos_sleep_uninterrupted(std::int64_t microseconds);

// The C run time's conversions, copied into the caller's record or buffer (at least 26
// bytes for the texts); null when the conversion fails.
std::tm* vos_gmtime_r(const std::time_t* t, std::tm* out);
std::tm* vos_localtime_r(const std::time_t* t, std::tm* out);
char* vos_asctime_r(const std::tm* tm, char* buf);
char* vos_ctime_r(const std::time_t* t, char* buf);

// Local time of the platform's clock as "YYYY-MM-DD hh:mm:ss.uuuuuu" (milliseconds * 1000
// as the fraction), cut to size - 1 characters. The length written, or -1 for a null buffer
// or a size below 1.
int vos_timestamp(char* buf, int size);

// Sets the access and modification times of a file (Windows-form path in the ANSI code
// page) to tv[0] and tv[1] seconds; tv null sets both to now. 0 or -1.
int vos_utimes(const char* path, const vos_timeval tv[2]);
