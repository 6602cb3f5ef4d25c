// The hourly log: one file per hour ("%Y%m%d%H") in one folder per day ("%Y%m%d").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "plat/clock.h"
#include "vsig_internal.h"

namespace {

const char* LevelName(int level) {
    switch (level) {
        case kVsigLogDebug: return "DEBUG";
        case kVsigLogWarning: return "WARNING";
        default: return "ERROR";
    }
}

// Opens the hour's file for appending: owner-only, and not inherited by the programs the
// host starts. Only a regular file is written to (a pipe planted at the name would block).
std::FILE* OpenLogFile(const std::string& file) {
    const int fd =
        ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // A log of ours that an older build left readable by others is narrowed.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) (void)::fchmod(fd, st.st_mode & 0700);
    std::FILE* f = ::fdopen(fd, "a+");
    if (f == nullptr) ::close(fd);
    return f;
}

}  // namespace

std::int64_t vsig_now() { return plat::UnixTime(); }

void vsigapi_close_log(VsigHandle* h) {
    if (h != nullptr && h->log_file != nullptr) {
        std::fclose(h->log_file);
        h->log_file = nullptr;
    }
}

void vsigapi_log(VsigHandle* h, int level, const char* source, int line, const char* function,
                 const char* format, ...) {
    if (h == nullptr || h->log_dir[0] == '\0' || h->log_level == kVsigLogNone ||
        level < h->log_level)
        return;

    plat::SystemTime t;
    plat::GetLocalTime(&t);
    char day[16], hour[16];
    if (std::snprintf(day, sizeof day, "%04u%02u%02u", t.wYear % 10000u, t.wMonth % 100u,
                      t.wDay % 100u) < 0 ||
        std::snprintf(hour, sizeof hour, "%s%02u", day, t.wHour % 100u) < 0)
        return;
    if (std::strcmp(day, h->cur_day) != 0) {
        std::memcpy(h->cur_day, day, sizeof day);
        vsigapi_close_log(h);
    }

    std::string dir = std::string(h->log_dir) + "\\" + day;
    std::string host_dir;
    if (!vsig_host_path(dir.c_str(), &host_dir)) return;
    struct stat st {};
    if (::stat(host_dir.c_str(), &st) != 0 && ::mkdir(host_dir.c_str(), 0700) != 0) return;

    if (std::strcmp(hour, h->cur_hour) != 0) {
        std::memcpy(h->cur_hour, hour, sizeof hour);
        vsigapi_close_log(h);
    }
    if (h->log_file == nullptr) {
        const std::string file = host_dir + "/" + hour;
        h->log_file = OpenLogFile(file);
        if (h->log_file == nullptr) return;
    }

    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char stamp[64];
    if (std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond) < 0)
        return;
    char entry[4096];  // longer entries are cut
    if (std::snprintf(entry, sizeof entry, "[%s]-[%s(%d): %s]\n\t\t%s: %s\n\n", stamp, source,
                      line, function, LevelName(level), text) < 0)
        return;
    std::fputs(entry, h->log_file);
    std::fflush(h->log_file);
}
