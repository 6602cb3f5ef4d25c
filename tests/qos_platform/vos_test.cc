// The time, process, file and system half of the layer: its conversions and tables, and the
// operations over the platform against real files and processes.

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/handle.h"
#include "vos/errno.h"
#include "vos/file.h"
#include "vos/proc.h"
#include "vos/signal.h"
#include "vos/sys.h"
#include "vos/time.h"

namespace {

// A private temporary folder named as a Windows-form path on the "Z:" drive (the host root).
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vos_test_XXXXXX";
        // mkdtemp rewrites the X's in place with a unique name and creates the folder with
        // owner-only access.
        host_ = ::mkdtemp(pattern);
    }
    // remove_all deletes the whole tree, so a test needs no clean-up of the files it made.
    ~TempDir() { std::filesystem::remove_all(host_); }
    std::string Host(const std::string& name = "") const { return host_ + (name.empty() ? "" : "/" + name); }
    // The host path is prefixed with "Z:" and every '/' becomes '\\'. For example,
    // "/tmp/vos_test_ab12cd/a" becomes "Z:\\tmp\\vos_test_ab12cd\\a".
    std::string Win(const std::string& name = "") const {
        std::string path = "Z:" + Host(name);
        for (char& c : path) c = c == '/' ? '\\' : c;
        return path;
    }

private:
    std::string host_;
};

TEST(VosTime, FileTimesAndTimerPlans) {
    const vos_timeval epoch = vos_filetime_to_timeval(kVosEpochFileTime);
    EXPECT_EQ(epoch.tv_sec, 0);
    EXPECT_EQ(epoch.tv_usec, 0);
    // A file time before the epoch clamps to 0 seconds rather than going negative.
    const vos_timeval before = vos_filetime_to_timeval(kVosEpochFileTime - 1);
    EXPECT_EQ(before.tv_sec, 0);
    // File times count 100 ns ticks. 15,000,001,237 ticks are 1500 s plus 1237 ticks, and 1237
    // ticks are 123.7 µs, truncated to 123.
    const vos_timeval later = vos_filetime_to_timeval(kVosEpochFileTime + 15'000'001'237ull);
    EXPECT_EQ(later.tv_sec, 1500);
    EXPECT_EQ(later.tv_usec, 123);

    struct Case {
        vos_itimerval setting;
        vos_timer_plan plan;
    };
    // Each setting is {interval, value}, and the milliseconds come from the value. {1 s 400 µs}
    // truncates to 1000 and is periodic because the interval is non-zero. A zero interval with 2.5
    // s is one-shot at 2500. A zero value disarms even with an interval. A 1 µs value rises to the
    // 1 ms minimum.
    for (const Case& c : {Case{{{1, 400}, {1, 400}}, {1, 1, 1000}},
                          Case{{{0, 0}, {2, 500000}}, {1, 0, 2500}},
                          Case{{{1, 0}, {0, 0}}, {0, 0, 0}},
                          Case{{{0, 500}, {0, 1}}, {1, 1, 1}}}) {
        const vos_timer_plan plan = vos_itimer_plan(c.setting);
        EXPECT_EQ(plan.armed, c.plan.armed);
        EXPECT_EQ(plan.periodic, c.plan.periodic);
        EXPECT_EQ(plan.ms, c.plan.ms);
    }
}

TEST(VosTime, ClockSleepsAndTimestampOnThePlatformClock) {
    // The second argument is the wall time in milliseconds: 1,577,836,800,123 ms is 1,577,836,800
    // s plus 123,000 µs. The scoped clock routes the layer's time calls here until the test ends.
    plat::VirtualClock clock(10'000, 1'577'836'800'123);
    plat::ScopedClock scoped(&clock);
    // The one-hour local offset is why the timestamp reads 01:00 rather than 00:00.
    clock.SetLocalOffsetSeconds(3600);
    vos_timeval tv{};
    ASSERT_EQ(vos_gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 1'577'836'800);
    EXPECT_EQ(tv.tv_usec, 123'000);
    EXPECT_EQ(vos_gettimeofday(nullptr, nullptr), -1);
    EXPECT_EQ(vos_errno(), 14);

    char text[32];
    // "YYYY-MM-DD HH:MM:SS.ffffff" is 26 characters, and the return value is that length without
    // the terminator.
    ASSERT_EQ(vos_timestamp(text, sizeof text), 26);
    EXPECT_STREQ(text, "2020-01-01 01:00:00.123000");
    char small[8];
    // An 8-byte buffer gets the first 7 characters and a terminator, and the return value is 7.
    EXPECT_EQ(vos_timestamp(small, sizeof small), 7);
    EXPECT_STREQ(small, "2020-01");
    EXPECT_EQ(vos_timestamp(text, 0), -1);
    EXPECT_EQ(vos_timestamp(nullptr, 10), -1);

    // 2500 µs counts as 2 ms on the virtual clock, so the total slept is 2 + 3000 + 1250.
    vos_usleep(2500);
    vos_sleep(3);
    const vos_timespec req{1, 250'000'000};
    vos_timespec rem{9, 9};
    // A sleep that runs its full length leaves zero in rem, overwriting the 9s placed there first.
    EXPECT_EQ(vos_nanosleep(&req, &rem), 0);
    EXPECT_EQ(rem.tv_sec, 0);
    EXPECT_EQ(clock.SleptMillis(), 2u + 3000u + 1250u);
}

TEST(VosTime, RealIntervalTimer) {
    const vos_itimerval setting{{0, 0}, {100, 0}};
    vos_itimerval old{};
    // Timer 0 is armed one-shot for 100 s, so reading it back shortly after must show more than 90
    // s left.
    ASSERT_EQ(vos_setitimer(0, &setting, &old), 0);
    vos_itimerval now{};
    ASSERT_EQ(vos_getitimer(0, &now), 0);
    EXPECT_GT(now.it_value.tv_sec, 90);
    const vos_itimerval off{};
    ASSERT_EQ(vos_setitimer(0, &off, nullptr), 0);
    // Disarming with a zero setting succeeds, while timer number 3 is refused with 22.
    EXPECT_EQ(vos_setitimer(3, &off, nullptr), -1);
    EXPECT_EQ(vos_errno(), 22);
}

TEST(VosPaths, DirnameAndBasename) {
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
    };
    // Both separators and drive letters are handled. "C:name" is relative to the drive, so its
    // folder is "C:.". Repeated separators are dropped from the folder. A trailing separator
    // leaves an empty base and a folder without the separator.
    for (const Case& c : {Case{"name", ".", "name"}, Case{"\\name", "\\", "name"}, Case{"/name", "/", "name"},
                          Case{"C:\\name", "C:\\", "name"}, Case{"C:name", "C:.", "name"},
                          Case{"a\\b\\c.txt", "a\\b", "c.txt"}, Case{"a/b//c", "a/b", "c"},
                          Case{"C:\\a\\b\\", "C:\\a\\b", ""}, Case{"", ".", ""}}) {
        // The folder is returned as a new allocation, released with vos_file_free.
        char* dir = vos_dirname(c.path);
        ASSERT_NE(dir, nullptr);
        EXPECT_STREQ(dir, c.dir) << c.path;
        vos_file_free(dir);
        EXPECT_STREQ(vos_basename(c.path), c.base) << c.path;
    }
    char name[32];
    // The base name is upper-cased and its dots become underscores. "Kdrm.Launcher.exe" becomes
    // "KDRM_LAUNCHER_EXE", 17 characters plus a terminator.
    ASSERT_EQ(vos_program_name(name, sizeof name, "C:\\games\\Kdrm.Launcher.exe"), 0);
    EXPECT_STREQ(name, "KDRM_LAUNCHER_EXE");
    // "KDRM_EXE" needs 9 bytes, so a 4-byte buffer fails instead of truncating.
    EXPECT_EQ(vos_program_name(name, 4, "C:\\games\\Kdrm.exe"), -1);
}

TEST(VosSys, Tables) {
    const long sysconf[] = {65535, 64, 1000, -1, 0, 255, -1, 20, 3, 199009};
    // Names 1 to 10 map to the fixed values in order, and -1 is a table value here, not an error.
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(vos_sysconf(i), sysconf[i - 1]) << i;
    vos_set_errno(0);
    EXPECT_EQ(vos_sysconf(11), -1);
    EXPECT_EQ(vos_errno(), 22);
    const long pathconf[] = {0, 1, 126, 126, 12, 0, 260, 512, -1};
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(vos_pathconf("x", i), pathconf[i - 1]) << i;
    EXPECT_EQ(vos_fpathconf(0, 10), -1);

    // Descriptors 0 and 2 map to console names, and 3 has none, with errno 25.
    EXPECT_STREQ(vos_ttyname(0), "CONIN$");
    EXPECT_STREQ(vos_ttyname(2), "CONOUT$");
    EXPECT_EQ(vos_ttyname(3), nullptr);
    EXPECT_EQ(vos_errno(), 25);
    char tty[8];
    // The name of descriptor 1 fits 8 bytes with its terminator but not 7, and ttyname_r returns
    // its error number instead of -1.
    EXPECT_EQ(vos_ttyname_r(1, tty, 8), 0);
    EXPECT_EQ(vos_ttyname_r(1, tty, 7), 34);

    struct Code {
        std::uint32_t code;
        int err;
    };
    for (const Code& c : {Code{0, 0}, Code{82, 1}, Code{161, 2}, Code{1060, 3}, Code{1117, 5}, Code{6, 9},
                          Code{2404, 11}, Code{1067, 14}, Code{1073, 17}, Code{2202, 22}, Code{1129, 28},
                          Code{1131, 36}, Code{36, 39}, Code{120, 40}, Code{1, 56}, Code{38, 61},
                          Code{2250, 67}, Code{536, 70}, Code{21, 123}, Code{9999, 0}}) {
        // Windows error codes outside the table, such as 9999, map to 0.
        EXPECT_EQ(vos_errno_of_winerror(c.code), c.err) << c.code;
    }
    // HRESULTs of the form 0x8007xxxx carry a Windows error in their low 16 bits, so 0x80070006
    // gives 9, as code 6 does above. The generic codes have their own entries, and unknown wrapped
    // codes give 0.
    for (const Code& c : {Code{0, 0}, Code{0x80070006u, 9}, Code{0x8007000Eu, 12}, Code{0x80070057u, 22},
                          Code{0x80070005u, 13}, Code{0x80004003u, 14}, Code{0x80004004u, 14},
                          Code{0x8000000Au, 16}, Code{0x80004001u, 40}, Code{0x80004002u, 22}, Code{1, 40},
                          Code{0x80004005u, 40}, Code{0x8000FFFFu, 40}, Code{0x80070002u, 2},
                          Code{0x800700B7u, 17}, Code{0x80071234u, 0}}) {
        EXPECT_EQ(vos_errno_of_hresult(c.code), c.err) << std::hex << c.code;
    }
    // The layer's numbering, not the C library's.
    EXPECT_EQ(vos_errno_of_native(ENAMETOOLONG), 38);
    EXPECT_EQ(vos_errno_of_native(ENOSYS), 40);
    EXPECT_EQ(vos_errno_of_native(ENOENT), 2);
    EXPECT_EQ(vos_platform_kind(), 512);
    EXPECT_GT(vos_getpagesize(), 0);
}

TEST(VosSignal, NamesAndMaskWays) {
    EXPECT_STREQ(vos_signal_name(0), "Zero signal");
    EXPECT_STREQ(vos_signal_name(14), "Alarm clock");
    EXPECT_STREQ(vos_signal_name(26), "Virtual timer expired");
    EXPECT_STREQ(vos_signal_name(31), "SIGUNUSED");
    EXPECT_EQ(vos_signal_name(32), nullptr);
    testing::internal::CaptureStderr();
    // Known numbers print "text: name", and a number past the table prints "text: signal N".
    vos_psignal(15, "stop");
    vos_psignal(40, "odd");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "stop: Software termination signal\nodd: signal 40\n");

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigset_t old;
    // With how 1, SIGUSR1 is blocked, so the raise below stays pending instead of being delivered.
    ASSERT_EQ(vos_sigprocmask(1, &set, &old), 0);
    ASSERT_EQ(vos_raise(SIGUSR1), 0);
    sigset_t pending;
    ASSERT_EQ(vos_sigpending(&pending), 0);
    EXPECT_TRUE(sigismember(&pending, SIGUSR1));
    // Ignoring SIGUSR1 before how 3 restores the old mask makes the pending signal get discarded
    // instead of ending the process.
    signal(SIGUSR1, SIG_IGN);
    ASSERT_EQ(vos_sigprocmask(3, &old, nullptr), 0);
    // How 0 is not a valid way and fails with 22.
    EXPECT_EQ(vos_sigprocmask(0, &set, nullptr), -1);
    EXPECT_EQ(vos_errno(), 22);
}

TEST(VosProc, KillOfAReapedChildAndGroups) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    vos_set_errno(0);
    // The child was already reaped, so the signal-0 probe finds no process and sets errno 3.
    // Waiting for the same pid still returns 0.
    EXPECT_EQ(vos_kill(child, 0), -1);
    EXPECT_EQ(vos_errno(), 3);
    EXPECT_EQ(vos_wait_exit(child, 1), 0);
    EXPECT_EQ(vos_kill(vos_getpid(), 0), 0);

    EXPECT_EQ(vos_kill_group(0, 0), -1);
    EXPECT_EQ(vos_errno(), 22);
    // A process with children: a sleeping child of ours is found and signalled.
    const pid_t sleeper = ::fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        ::pause();
        ::_exit(0);
    }
    int list[8];
    // Only processes whose parent is the given pid are listed, and here that is just the sleeping
    // child.
    EXPECT_EQ(vos_process_list(8, list, 0, vos_getpid()), 1);
    EXPECT_EQ(list[0], sleeper);
    // Group -1 reaches the sleeper. Once it is reaped, the same call finds no target and fails
    // with 3.
    EXPECT_EQ(vos_kill_group(-1, SIGTERM), 0);
    ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(vos_kill_group(-1, SIGTERM), -1);
    EXPECT_EQ(vos_errno(), 3);
    EXPECT_EQ(vos_getppid(), static_cast<int>(::getppid()));
    // The pid can be set only to the process's own value, and anything else fails with 95.
    EXPECT_EQ(vos_set_pid(vos_getpid() + 1), -1);
    EXPECT_EQ(vos_errno(), 95);
}

TEST(VosProc, PidFilesAndModulePaths) {
    TempDir dir;
    const std::string pidfile = dir.Win("run.pid");
    // Pid files are named by Windows-form paths, and a missing file reads as -1.
    ASSERT_EQ(vos_write_pidfile(pidfile.c_str()), 0);
    EXPECT_EQ(vos_read_pidfile(pidfile.c_str()), vos_getpid());
    EXPECT_EQ(vos_read_pidfile(dir.Win("none.pid").c_str()), -1);

    char path[4096];
    // The module path of this process names the test binary. A 4-byte buffer fails with 12 instead
    // of truncating.
    ASSERT_EQ(vos_module_path(vos_getpid(), path, sizeof path), 0);
    EXPECT_NE(std::strstr(path, "qos_platform_test"), nullptr) << path;
    EXPECT_EQ(vos_module_path(vos_getpid(), path, 4), -1);
    EXPECT_EQ(vos_errno(), 12);
    EXPECT_EQ(vos_path_contains(vos_getpid(), "qos_platform_test"), 0);
    EXPECT_EQ(vos_path_contains(vos_getpid(), "no-such-program"), -1);
    // Our own path does not hold the text: nothing is stopped.
    EXPECT_EQ(vos_stop_pidfile(pidfile.c_str(), "no-such-program", 1), 0);
    int pid = 0;
    // Signal 0 only probes the pid from the file, whose path holds the text, and that pid is
    // handed back through the last argument.
    EXPECT_EQ(vos_signal_pidfile(pidfile.c_str(), "qos_platform_test", 0, &pid), 0);
    EXPECT_EQ(pid, vos_getpid());

    ::setenv("USERNAME", "player", 1);
    char login[16];
    ASSERT_EQ(vos_login_name(login, sizeof login), 0);
    EXPECT_STREQ(login, "player");
    // "player" needs 7 bytes, so 6 is too few. Zero and negative lengths, INT_MIN included, fail
    // the same way with 12.
    for (const int length : {6, 0, -1, INT_MIN}) {
        vos_set_errno(0);
        EXPECT_EQ(vos_login_name(login, length), -1) << length;
        EXPECT_EQ(vos_errno(), 12) << length;
    }
    EXPECT_EQ(vos_login_name(nullptr, 16), -1);
}

TEST(VosFile, OpenReadWriteAndTrees) {
    TempDir dir;
    const std::string tree = dir.Win("a\\b\\c");
    // Every missing level of "a\\b\\c" is created in one call.
    ASSERT_EQ(vos_mkdir_tree(tree.c_str()), 0);
    EXPECT_EQ(vos_exists(tree.c_str()), 1);
    // Only the folders of a file path are made, never the file itself.
    ASSERT_EQ(vos_mkdir_parent(dir.Win("p\\q\\file.txt").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Host("p/q")));
    EXPECT_FALSE(std::filesystem::exists(dir.Host("p/q/file.txt")));

    const std::string file = dir.Win("a\\data.bin");
    EXPECT_EQ(vos_file_open(file.c_str(), kVosRead), plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(vos_errno(), 2);
    // Create together with Exclusive makes a new file. The same flags on an existing file fail
    // with 17 below.
    plat::HANDLE h = vos_file_open(file.c_str(), kVosRead | kVosWrite | kVosCreate | kVosExclusive);
    ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(vos_file_write(h, "hello world", 11), 11);
    // A write of zero bytes is reported as -1, not 0.
    EXPECT_EQ(vos_file_write(h, "x", 0), -1);
    EXPECT_EQ(vos_file_size(h), 11);
    EXPECT_EQ(vos_file_seek(h, 6, 0), 6);
    char got[8] = {};
    EXPECT_EQ(vos_file_read(h, got, 5), 5);
    EXPECT_STREQ(got, "world");
    // Setting the end at 5 cuts "hello world" to "hello".
    EXPECT_EQ(vos_file_set_end(h, 5), 0);
    char* all = nullptr;
    std::int64_t size = 0;
    // The whole file is read from its start, whatever the handle's position. The copy is
    // terminated, which is why it compares as a C string.
    ASSERT_EQ(vos_file_read_all(h, &all, &size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(all, "hello");
    vos_file_free(all);
    EXPECT_EQ(vos_file_close(h), 0);
    // Closing the invalid handle is accepted and returns 0.
    EXPECT_EQ(vos_file_close(plat::INVALID_HANDLE_VALUE), 0);
    EXPECT_EQ(vos_file_open(file.c_str(), kVosWrite | kVosCreate | kVosExclusive), plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(vos_errno(), 17);

    EXPECT_EQ(vos_truncate(file.c_str(), 2), 0);
    EXPECT_EQ(vos_file_size_path(file.c_str()), 2);
    // A missing file gives 1 here, not -1.
    EXPECT_EQ(vos_truncate(dir.Win("missing").c_str(), 2), 1);
    const std::string copy = dir.Win("copy.bin");
    // With 1 as the last argument, a second copy onto the now-existing file fails.
    EXPECT_EQ(vos_copy(copy.c_str(), file.c_str(), 1), 0);
    EXPECT_EQ(vos_copy(copy.c_str(), file.c_str(), 1), -1);

    const std::string empty = dir.Win("empty");
    vos_file_close(vos_file_open(empty.c_str(), kVosWrite | kVosCreate));
    // A non-null marker is set first so the call must be seen to store null for an empty file.
    all = reinterpret_cast<char*>(1);
    ASSERT_EQ(vos_file_read_all_path(empty.c_str(), &all, &size), 0);
    EXPECT_EQ(all, nullptr);
    EXPECT_EQ(size, 0);

    EXPECT_EQ(vos_file_delete(copy.c_str()), 0);
    EXPECT_EQ(vos_exists(copy.c_str()), 0);
    char full[260];
    // "." and ".." are resolved, and the result comes back in the same Windows form that Win
    // builds.
    ASSERT_NE(vos_realpath(dir.Win("a\\.\\b\\..\\data.bin").c_str(), full), nullptr);
    EXPECT_EQ(std::string(full), file);
}

TEST(VosFile, LinksAreTheSystemsOwn) {
    TempDir dir;
    const std::string target = dir.Win("target.txt");
    vos_file_close(vos_file_open(target.c_str(), kVosWrite | kVosCreate));
    const std::string link = dir.Win("link");
    ASSERT_EQ(vos_symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Host("link")));
    char buf[260];
    // The link holds the Windows-form target, and readlink returns its length.
    ASSERT_EQ(vos_readlink(link.c_str(), buf, sizeof buf), static_cast<int>(target.size()));
    EXPECT_EQ(std::string(buf), target);
    // A 4-byte buffer fails with 38, the number the layer gives for a name that is too long.
    EXPECT_EQ(vos_readlink(link.c_str(), buf, 4), -1);
    EXPECT_EQ(vos_errno(), 38);
    EXPECT_EQ(vos_symlink(target.c_str(), link.c_str()), -1);
    EXPECT_EQ(vos_errno(), 17);
    // The hard link shows as a second link count on the target.
    ASSERT_EQ(vos_link(target.c_str(), dir.Win("hard").c_str()), 0);
    EXPECT_EQ(std::filesystem::hard_link_count(dir.Host("target.txt")), 2u);
}


// A child that waits to be signalled; the test ends it.
pid_t Sleeper() {
    // The child loops on pause, so only a signal that ends it gets it out. A fork failure returns
    // -1 to the caller.
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) ::pause();
    }
    return pid;
}

// Ends a sleeper and reaps it; true when a signal ended it.
bool EndSleeper(pid_t pid) {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so the wait always sees a signalled exit unless the pid
    // was wrong.
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
}

// The child's exit code, or -1 when it did not exit normally.
int ExitCodeOf(pid_t pid) {
    int status = 0;
    // A failed wait or an end by signal both read as -1.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(VosSignal, SetMasksAndTheirRanges) {
    vos_sigset_t set = 0x1234;
    ASSERT_EQ(vos_sigemptyset(&set), 0);
    EXPECT_EQ(set, 0u);
    ASSERT_EQ(vos_sigfillset(&set), 0);
    EXPECT_EQ(set, 0xFFFFFFFFu);

    struct Case {
        int sig;
        int rc;             // of add and del
        vos_sigset_t bits;  // after adding to an empty set
    };
    // Bit n stands for signal n for 0 to 31, so 14 is 0x4000. 32, -1 and INT_MIN are refused with
    // 22, leave the set unchanged, and make sigismember return -1.
    for (const Case& c : {Case{0, 0, 0x1u}, Case{1, 0, 0x2u}, Case{14, 0, 0x4000u}, Case{31, 0, 0x80000000u},
                          Case{32, -1, 0}, Case{-1, -1, 0}, Case{INT_MIN, -1, 0}}) {
        SCOPED_TRACE(c.sig);
        vos_sigset_t one = 0;
        vos_set_errno(0);
        EXPECT_EQ(vos_sigaddset(&one, c.sig), c.rc);
        EXPECT_EQ(one, c.bits);
        EXPECT_EQ(vos_sigismember(&one, c.sig), c.rc == 0 ? 1 : -1);
        vos_sigset_t all = 0xFFFFFFFFu;
        EXPECT_EQ(vos_sigdelset(&all, c.sig), c.rc);
        // Deleting from a full set clears exactly that bit. For a refused number ~0 is all ones,
        // so the set stays full.
        EXPECT_EQ(all, ~c.bits);
        EXPECT_EQ(vos_sigismember(&all, c.sig), c.rc == 0 ? 0 : -1);
        EXPECT_EQ(vos_errno(), c.rc == 0 ? 0 : 22);
    }
    vos_set_errno(0);
    EXPECT_EQ(vos_sigemptyset(nullptr), -1);
    EXPECT_EQ(vos_errno(), 22);
    vos_set_errno(0);
    EXPECT_EQ(vos_sigfillset(nullptr), -1);
    EXPECT_EQ(vos_errno(), 22);
    EXPECT_EQ(vos_sigaddset(nullptr, 1), -1);
    EXPECT_EQ(vos_sigdelset(nullptr, 1), -1);
    EXPECT_EQ(vos_sigismember(nullptr, 1), -1);

    // To the system's sets and back: bit 0 names no signal there.
    sigset_t native;
    // 0x80000401 holds bits 0, 10 and 31. Only 10 and 31 reach the system set, so converting back
    // gives 0x80000400.
    vos_sigset_to_native(0x80000401u, &native);
    EXPECT_EQ(sigismember(&native, 10), 1);
    EXPECT_EQ(sigismember(&native, 31), 1);
    EXPECT_EQ(sigismember(&native, 1), 0);
    EXPECT_EQ(vos_sigset_from_native(&native), 0x80000400u);
    EXPECT_EQ(vos_sigset_from_native(nullptr), 0u);
}

// Atomic because the handlers increment it inside signal delivery.
std::atomic<int> g_handled{0};
void CountSignal(int) { g_handled.fetch_add(1); }
void CountSignalInfo(int, siginfo_t*, void*) { g_handled.fetch_add(1); }

TEST(VosSignal, SignalRunsItsHandlerOnceAndRefusesOtherNumbers) {
    struct sigaction saved {};
    // The original SIGUSR2 action is saved and restored at the end so later tests see it
    // unchanged.
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &saved), 0);
    ASSERT_EQ(signal(SIGUSR2, SIG_IGN), saved.sa_handler);

    g_handled = 0;
    // The previous handler comes back, here the SIG_IGN set just before.
    EXPECT_EQ(vos_signal(SIGUSR2, CountSignal), SIG_IGN);
    ASSERT_EQ(vos_raise(SIGUSR2), 0);
    EXPECT_EQ(g_handled.load(), 1);
    // Delivered once: the action went back to the default.
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);

    // An old handler that took the information record is no plain handler; the new one
    // is installed all the same.
    struct sigaction info {};
    info.sa_sigaction = CountSignalInfo;
    info.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGUSR2, &info, nullptr), 0);
    // An old handler that takes the information record cannot be returned as a plain handler, so
    // SIG_ERR comes back while the new action is still installed.
    EXPECT_EQ(vos_signal(SIGUSR2, SIG_IGN), SIG_ERR);
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    for (const int sig : {0, 9, 19, 31, 32, 64, -1, INT_MIN}) {
        SCOPED_TRACE(sig);
        vos_set_errno(0);
        EXPECT_EQ(vos_signal(sig, SIG_IGN), SIG_ERR);
        EXPECT_EQ(vos_errno(), 22);
        // 9 and 19 are refused only by vos_signal. raise and sigaction are not tried for them.
        if (sig == 9 || sig == 19) continue;
        vos_set_errno(0);
        EXPECT_EQ(vos_raise(sig), -1);
        EXPECT_EQ(vos_errno(), 22);
        vos_set_errno(0);
        EXPECT_EQ(vos_sigaction(sig, nullptr, nullptr), -1);
        EXPECT_EQ(vos_errno(), 22);
    }
    vos_set_errno(0);
    // A null set fails with 14, not 22.
    EXPECT_EQ(vos_sigpending(nullptr), -1);
    EXPECT_EQ(vos_errno(), 14);
    ASSERT_EQ(sigaction(SIGUSR2, &saved, nullptr), 0);
}

TEST(VosSignal, PauseReturnsOnceAHandlerRan) {
    struct sigaction act {};
    act.sa_handler = CountSignal;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGUSR1, &act, &saved), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // The signal is unblocked in case an earlier test left it blocked, or pause would never
    // return.
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr), 0);

    // The signal may come before pause starts, so it comes again until pause has returned.
    std::atomic<bool> returned{false};
    // pthread_kill targets this thread, so the handler runs here and interrupts pause, not the
    // sender.
    const pthread_t waiter = pthread_self();
    std::thread sender([&] {
        while (!returned.load()) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    vos_set_errno(0);
    const int rc = vos_pause();
    // errno is read straight after pause, before join or any other call can change it.
    const int err = vos_errno();
    returned = true;
    sender.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, 4);
    ASSERT_EQ(sigaction(SIGUSR1, &saved, nullptr), 0);
}

// A handled signal ends a sleep early, as the layer's callers expect of an alertable sleep:
// -1, EINTR, and rem holding the time slept (at most what was asked). A sleep without end
// ends the same way.
TEST(VosTime, ASignalHandledDuringASleepEndsIt) {
    struct sigaction act {};
    act.sa_handler = CountSignal;
    act.sa_flags = SA_RESTART;  // a sleep ends all the same
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGUSR1, &act, &saved), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr), 0);
    // The second request is the one without end. Both must end at the first handled signal.
    for (const vos_timespec req : {vos_timespec{600, 0}, vos_timespec{2147483, 5}}) {
        SCOPED_TRACE(req.tv_sec);
        // The signal may come before the sleep starts, so it comes again until it has ended.
        std::atomic<bool> returned{false};
        const pthread_t sleeper = pthread_self();
        std::thread sender([&] {
            while (!returned.load()) {
                pthread_kill(sleeper, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // rem starts at -1 so that every field checked below must have been written.
        vos_timespec rem{-1, -1};
        vos_set_errno(0);
        const int rc = vos_nanosleep(&req, &rem);
        const int err = vos_errno();
        returned = true;
        sender.join();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, 4);
        EXPECT_GE(rem.tv_sec, 0);
        EXPECT_GE(rem.tv_nsec, 0);
        EXPECT_LT(rem.tv_nsec, 1000000000);
        EXPECT_LT(rem.tv_sec, 600) << "rem is the time slept, not the time left";
    }
    ASSERT_EQ(sigaction(SIGUSR1, &saved, nullptr), 0);
}

// The parent of a process from a snapshot, with the layer's errno when it cannot be told.
TEST(VosProc, ParentFromASnapshotAndItsFailures) {
    // A snapshot entry pairs a pid with its parent. Only the entry whose pid matches gives the
    // answer, so "other" is skipped.
    plat::ProcessSnapshotEntry self{};
    self.pid = 4242;
    self.parent_pid = 17;
    plat::ProcessSnapshotEntry other{};
    other.pid = 99;
    other.parent_pid = 1;
    struct Case {
        const char* name;
        std::vector<plat::ProcessSnapshotEntry> snapshot;
        int result;
        int err;  // the errno after; 0: left alone
    };
    const Case cases[] = {
        {"found", {other, self}, 17, 0},
        {"not in the snapshot", {other}, -1, 3},
        {"no snapshot", {}, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vos_set_errno(0);
        EXPECT_EQ(vos_parent_in_snapshot(c.snapshot, 4242), c.result);
        EXPECT_EQ(vos_errno(), c.err);
    }
    vos_set_errno(0);
    // The real parent lookup succeeds without touching errno.
    EXPECT_EQ(vos_getppid(), static_cast<int>(::getppid()));
    EXPECT_EQ(vos_errno(), 0);
}

TEST(VosProc, ProcessListHandlesAndIds) {
    const pid_t first = Sleeper();
    const pid_t second = Sleeper();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    // The third child has exited and been reaped, so its pid names no process.
    ASSERT_EQ(ExitCodeOf(gone), 0);

    const int pids[] = {first, gone, second, 0, -5};
    plat::HANDLE handles[5];
    // Every slot is filled with 0xAB bytes so the test proves the call writes each one, with null
    // where nothing opened.
    std::memset(handles, 0xAB, sizeof handles);
    // The count is of handles opened. The reaped pid, 0 and -5 each leave a null slot.
    EXPECT_EQ(vos_open_process_list(5, pids, handles), 2);
    EXPECT_NE(handles[0], nullptr);
    EXPECT_EQ(handles[1], nullptr);
    EXPECT_NE(handles[2], nullptr);
    EXPECT_EQ(handles[3], nullptr);
    EXPECT_EQ(handles[4], nullptr);
    EXPECT_EQ(vos_process_id(handles[0]), first);
    EXPECT_EQ(vos_process_id(handles[2]), second);
    const std::size_t open = plat::OpenHandleCount();
    // Only the two non-null handles are closed, which the open-handle count confirms, and every
    // slot is set to null afterwards.
    EXPECT_EQ(vos_close_process_list(5, handles), 0);
    EXPECT_EQ(plat::OpenHandleCount(), open - 2);
    for (const plat::HANDLE h : handles) EXPECT_EQ(h, nullptr);

    struct Bad {
        int count;
        const int* pids;
        plat::HANDLE* handles;
    };
    for (const Bad& b : {Bad{-1, pids, handles}, Bad{1, nullptr, handles}, Bad{1, pids, nullptr}}) {
        vos_set_errno(0);
        EXPECT_EQ(vos_open_process_list(b.count, b.pids, b.handles), -1);
        EXPECT_EQ(vos_errno(), 22);
    }
    // A count of zero with null arrays is an empty success. Negative counts and null arrays with a
    // positive count fail with 22.
    EXPECT_EQ(vos_open_process_list(0, nullptr, nullptr), 0);
    EXPECT_EQ(vos_close_process_list(-1, handles), -1);
    EXPECT_EQ(vos_close_process_list(1, nullptr), -1);
    EXPECT_EQ(vos_close_process_list(0, nullptr), 0);

    vos_set_errno(0);
    EXPECT_EQ(vos_process_id(nullptr), -1);
    EXPECT_EQ(vos_errno(), 9);
    vos_set_errno(0);
    // Opening a thread is refused with 95 whatever the access mask.
    EXPECT_EQ(vos_open_thread(0x1F03FF, 0, static_cast<std::uint32_t>(vos_getpid())), nullptr);
    EXPECT_EQ(vos_errno(), 95);

    EXPECT_TRUE(EndSleeper(first));
    EXPECT_TRUE(EndSleeper(second));
}

TEST(VosProc, SignallingChildrenOfAProcess) {
    // Children of a pid and of -pid.
    for (const int sign : {1, -1}) {
        const pid_t sleeper = Sleeper();
        ASSERT_GT(sleeper, 0);
        EXPECT_EQ(vos_kill_children(sign * vos_getpid(), 0), 0);
        if (vos_kill_children(sign * vos_getpid(), SIGTERM) != 0) {
            ADD_FAILURE() << "the child of " << sign * vos_getpid() << " was not signalled";
            // On failure the sleeper is ended directly so it does not outlive the test.
            EndSleeper(sleeper);
            continue;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
    vos_set_errno(0);
    // With every child reaped, nothing is found, errno 3.
    EXPECT_EQ(vos_kill_children(vos_getpid(), 0), -1);
    EXPECT_EQ(vos_errno(), 3);

    // 0: the children of the own parent, the own process excluded. A middle process holds
    // two children; the second signals its sibling and lives on.
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        const pid_t sibling = Sleeper();
        const pid_t signaller = ::fork();
        // In the signaller, 0 means the children of its own parent, the middle process, minus
        // itself, so the sibling is the only possible target. Exit code 0 reports success.
        if (signaller == 0) ::_exit(vos_kill_children(0, SIGKILL) == 0 ? 0 : 1);
        // Once the signaller has signalled, the sibling is its only possible target.
        if (ExitCodeOf(signaller) != 0) {
            EndSleeper(sibling);
            ::_exit(1);
        }
        int status = 0;
        ::_exit(::waitpid(sibling, &status, 0) == sibling && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0
                                                                                                                : 2);
    }
    EXPECT_EQ(ExitCodeOf(middle), 0);

    // The init process's children are every orphan and service of the machine; process
    // groups and "every process" are never reached through kill.
    struct Refused {
        int pid;
        int err;
    };
    // 1 and -1 are refused with 22, and INT_MIN finds no process, with 3.
    for (const Refused& r : {Refused{1, 22}, Refused{-1, 22}, Refused{INT_MIN, 3}}) {
        vos_set_errno(0);
        EXPECT_EQ(vos_kill_children(r.pid, 0), -1) << r.pid;
        EXPECT_EQ(vos_errno(), r.err) << r.pid;
    }
    // 0, -1, a negated pid and INT_MIN never reach a group or every process through kill; each
    // fails with 3.
    for (const int pid : {0, -1, -vos_getpid(), INT_MIN}) {
        vos_set_errno(0);
        EXPECT_EQ(vos_kill(pid, 0), -1) << pid;
        EXPECT_EQ(vos_errno(), 3) << pid;
    }
    vos_set_errno(0);
    EXPECT_EQ(vos_kill_group(INT_MIN, 0), -1);
    EXPECT_EQ(vos_errno(), 3);
}

TEST(VosProc, IdsAreTheLayersOwn) {
    const unsigned uid = ::getuid();
    const unsigned gid = ::getgid();
    EXPECT_EQ(vos_getuid(), uid);
    EXPECT_EQ(vos_geteuid(), ::geteuid());
    EXPECT_EQ(vos_getgid(), gid);
    EXPECT_EQ(vos_getegid(), ::getegid());

    using Setter = int (*)(unsigned);
    using Getter = unsigned (*)();
    struct One {
        Setter set;
        Getter get;
    };
    for (const One& o : {One{vos_setuid, vos_getuid}, One{vos_seteuid, vos_geteuid}, One{vos_setgid, vos_getgid},
                         One{vos_setegid, vos_getegid}}) {
        const unsigned before = o.get();
        vos_set_errno(0);
        // (unsigned)-1 is refused with 22 and leaves the stored id as it was.
        EXPECT_EQ(o.set(static_cast<unsigned>(-1)), -1);
        EXPECT_EQ(vos_errno(), 22);
        EXPECT_EQ(o.get(), before);
        EXPECT_EQ(o.set(4242), 0);
        EXPECT_EQ(o.get(), 4242u);
    }
    // Each value but -1 is stored.
    EXPECT_EQ(vos_setreuid(static_cast<unsigned>(-1), 7), 0);
    EXPECT_EQ(vos_getuid(), 4242u);
    EXPECT_EQ(vos_geteuid(), 7u);
    EXPECT_EQ(vos_setreuid(8, static_cast<unsigned>(-1)), 0);
    EXPECT_EQ(vos_getuid(), 8u);
    EXPECT_EQ(vos_geteuid(), 7u);
    EXPECT_EQ(vos_setregid(5, 6), 0);
    EXPECT_EQ(vos_getgid(), 5u);
    EXPECT_EQ(vos_getegid(), 6u);
    EXPECT_EQ(vos_setregid(static_cast<unsigned>(-1), static_cast<unsigned>(-1)), 0);
    EXPECT_EQ(vos_getgid(), 5u);
    // The process's own credentials never change.
    EXPECT_EQ(::getuid(), uid);
    EXPECT_EQ(::getgid(), gid);
    // The stored ids are set back to the real ones so later tests read the process's values.
    vos_setreuid(uid, ::geteuid());
    vos_setregid(gid, ::getegid());
}

TEST(VosProc, LoginNameInNineBytes) {
    const char* user = std::getenv("USER");
    const std::string saved_user = user != nullptr ? user : "";
    struct Case {
        const char* name;  // null: neither variable set
        const char* got;
        int err;
    };
    // Eight characters fit and nine fail with 12. With neither USERNAME nor USER set, the result
    // is null with 40.
    for (const Case& c : {Case{"player", "player", 0}, Case{"12345678", "12345678", 0}, Case{"123456789", nullptr, 12},
                          Case{nullptr, nullptr, 40}}) {
        if (c.name != nullptr) {
            ::setenv("USERNAME", c.name, 1);
        } else {
            ::unsetenv("USERNAME");
            ::unsetenv("USER");
        }
        vos_set_errno(0);
        const char* got = vos_getlogin();
        EXPECT_EQ(got == nullptr, c.got == nullptr) << (c.name ? c.name : "(none)");
        if (got != nullptr && c.got != nullptr) EXPECT_STREQ(got, c.got);
        EXPECT_EQ(vos_errno(), c.err) << (c.name ? c.name : "(none)");
    }
    // USER is restored only if it was set before, and USERNAME is left unset.
    if (user != nullptr) ::setenv("USER", saved_user.c_str(), 1);
}

TEST(VosFile, DescriptorsTruncateSeekAndStat) {
    TempDir dir;
    const int fd = ::open(dir.Host("data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    vos_stat_info st{};
    struct Size {
        std::int64_t length;
        int rc;
        std::int64_t size;
    };
    // A negative length returns 1 with 22 and leaves the size at the 7 bytes set before.
    for (const Size& c : {Size{100, 0, 100}, Size{0, 0, 0}, Size{7, 0, 7}, Size{-1, 1, 7}}) {
        vos_set_errno(0);
        EXPECT_EQ(vos_ftruncate(fd, c.length), c.rc) << c.length;
        EXPECT_EQ(vos_errno(), c.rc == 0 ? 0 : 22);
        ASSERT_EQ(vos_fstat(fd, &st), 0);
        EXPECT_EQ(st.size, c.size);
        // The upper-case Windows path "DATA" still finds the file created as "data".
        ASSERT_EQ(vos_stat(dir.Win("DATA").c_str(), &st), 0);
        EXPECT_EQ(st.size, c.size);
    }
    // 0x8000 in the type bits marks a regular file and 0x4000 a folder.
    EXPECT_EQ(st.mode & 0xF000u, 0x8000u);
    EXPECT_EQ(st.nlink, 1u);
    ASSERT_EQ(vos_stat(dir.Win().c_str(), &st), 0);
    EXPECT_EQ(st.mode & 0xF000u, 0x4000u);

    // 5 GiB is past 32 bits, so the seek needs the 64-bit offset. Whence 0, 1 and 2 count from the
    // start, the current position and the end, so -3 from the end of the 7-byte file gives 4.
    const std::int64_t far = std::int64_t{5} << 30;
    EXPECT_EQ(vos_lseek64(fd, far, 0), far);
    EXPECT_EQ(vos_lseek64(fd, 2, 1), far + 2);
    EXPECT_EQ(vos_lseek64(fd, -3, 2), 4);

    const std::string missing = dir.Win("missing");
    struct Failure {
        const char* what;
        std::function<std::int64_t()> call;
        std::int64_t rc;
        int err;
    };
    const Failure failures[] = {
        {"ftruncate of a closed descriptor", [] { return vos_ftruncate(-1, 0); }, 1, 9},
        {"seek whence 3", [&] { return vos_lseek64(fd, 0, 3); }, -1, 22},
        {"seek whence -1", [&] { return vos_lseek64(fd, 0, -1); }, -1, 22},
        {"seek before the start", [&] { return vos_lseek64(fd, -1, 0); }, -1, 22},
        {"seek a closed descriptor", [] { return vos_lseek64(-1, 0, 0); }, -1, 9},
        {"stat of a missing file", [&] { return vos_stat(missing.c_str(), &st); }, -1, 2},
        {"stat of a null path", [&] { return vos_stat(nullptr, &st); }, -1, 22},
        {"stat into null", [&] { return vos_stat(missing.c_str(), nullptr); }, -1, 22},
        {"fstat of a closed descriptor", [&] { return vos_fstat(-1, &st); }, -1, 9},
        {"fstat into null", [&] { return vos_fstat(fd, nullptr); }, -1, 22},
    };
    for (const Failure& f : failures) {
        vos_set_errno(0);
        EXPECT_EQ(f.call(), f.rc) << f.what;
        EXPECT_EQ(vos_errno(), f.err) << f.what;
    }
    ::close(fd);
}

// Two opens of one file: each is its own lock owner.
class TwoOpens {
public:
    // dir_ is declared before path_, so it is built first and path_ can be taken from it.
    // Reordering the members would read an unbuilt folder.
    TwoOpens() : path_(dir_.Host("locked")) {
        first_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        second_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~TwoOpens() {
        ::close(first_);
        ::close(second_);
    }
    int first() const { return first_; }
    int second() const { return second_; }
    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
    int first_ = -1;
    int second_ = -1;
};

// The flock steps of both forms, on two owners of one file (0 and 1; 2 is a bad one). kBusy
// stands for the form's errno of a lock held elsewhere.
constexpr int kBusy = -2;
// who indexes the three owners, and rc and err are what the call must return and leave in errno.
struct FlockStep {
    int who;
    int op;
    int rc;
    int err;
};
// At the end owner 1 holds the exclusive lock from the blocking step, which the tests below rely
// on. Ops 0, a bare NoWait, 7, 9, Unlock with NoWait, 16 and -1 are all refused with 22.
constexpr FlockStep kFlockSteps[] = {
    {0, kVosLockShared | kVosLockNoWait, 0, 0},
    {1, kVosLockShared | kVosLockNoWait, 0, 0},
    {1, kVosLockExclusive | kVosLockNoWait, -1, kBusy},
    {1, kVosLockUnlock, 0, 0},
    {0, kVosLockExclusive | kVosLockNoWait, 0, 0},  // the shared lock becomes exclusive
    {1, kVosLockShared | kVosLockNoWait, -1, kBusy},
    {0, 3, -1, 22},  // a bad op keeps the lock
    {1, kVosLockShared | kVosLockNoWait, -1, kBusy},
    {0, kVosLockUnlock, 0, 0},
    {0, kVosLockUnlock, 0, 0},  // an unlocked file is no error
    {1, kVosLockExclusive, 0, 0},
    {0, kVosLockShared | kVosLockNoWait, -1, kBusy},
    {0, 0, -1, 22},
    {0, kVosLockNoWait, -1, 22},
    {0, 7, -1, 22},
    {0, 9, -1, 22},
    {0, kVosLockUnlock | kVosLockNoWait, -1, 22},
    {0, 16, -1, 22},
    {0, -1, -1, 22},
    {2, kVosLockShared, -1, 9},
    {2, kVosLockUnlock, -1, 9},
};

template <class Owner>
void RunFlockSteps(int (*flock)(Owner, int), const Owner (&owners)[3], int busy) {
    for (std::size_t i = 0; i < std::size(kFlockSteps); ++i) {
        const FlockStep& s = kFlockSteps[i];
        vos_set_errno(0);
        EXPECT_EQ(flock(owners[s.who], s.op), s.rc) << "step " << i;
        EXPECT_EQ(vos_errno(), s.err == kBusy ? busy : s.err) << "step " << i;
    }
}

TEST(VosFile, FlockSharedExclusiveAndNoWait) {
    TwoOpens opens;
    ASSERT_GE(opens.first(), 0);
    ASSERT_GE(opens.second(), 0);
    const int b = opens.second();
    const int fds[3] = {opens.first(), b, -1};
    RunFlockSteps(vos_flock, fds, 11);

    // Another process meets the exclusive lock, then waits for it: it says when it is about
    // to wait, and can only end once the lock is given up.
    int ready[2];
    // The pipe lets the child tell the parent it has met the lock and is about to wait, so the
    // parent unlocks only after that.
    ASSERT_EQ(vos_pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(opens.path().c_str(), O_RDWR);
        if (vos_flock(fd, kVosLockExclusive | kVosLockNoWait) != -1 || vos_errno() != 11) ::_exit(2);
        if (::write(ready[1], "w", 1) != 1) ::_exit(3);
        ::_exit(vos_flock(fd, kVosLockExclusive) == 0 ? 0 : 4);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Owner b still holds the exclusive lock from the table, and releasing it is what lets the
    // child's blocking flock return.
    EXPECT_EQ(vos_flock(b, kVosLockUnlock), 0);
    EXPECT_EQ(ExitCodeOf(child), 0);
}

TEST(VosFile, RangeLocksBelongToEachOpen) {
    TwoOpens opens;
    ASSERT_GE(opens.first(), 0);
    ASSERT_GE(opens.second(), 0);
    const int a = opens.first();
    const int b = opens.second();
    using Call = int (*)(int, std::int64_t, std::int64_t);
    struct Step {
        Call call;
        int fd;
        std::int64_t offset;
        std::int64_t length;
        int rc;
        int err;
    };
    // a holds [0,10). b's [5,15) and [9,10) overlap it and fail with 13, while [10,15) only
    // touches it and succeeds. Then a's byte 12 meets b's lock. An offset of INT64_MAX with length
    // 2 overflows and is refused with 22.
    const Step steps[] = {
        {vos_lock_range, a, 0, 10, 0, 0},
        {vos_lock_range, b, 5, 10, -1, 13},
        {vos_lock_range, b, 9, 1, -1, 13},
        {vos_lock_range, b, 10, 5, 0, 0},
        {vos_lock_range, a, 12, 1, -1, 13},
        {vos_unlock_range, a, 0, 10, 0, 0},
        {vos_lock_range, b, 0, 5, 0, 0},
        {vos_unlock_range, a, 100, 5, 0, 0},  // nothing locked there: no error
        {vos_lock_range, a, INT64_MAX - 1, 1, 0, 0},
        {vos_lock_range, a, 0, 0, -1, 22},
        {vos_lock_range, a, 0, -1, -1, 22},
        {vos_lock_range, a, -1, 5, -1, 22},
        {vos_lock_range, a, INT64_MAX, 2, -1, 22},
        {vos_unlock_range, a, 0, 0, -1, 22},
        {vos_lock_range, -1, 0, 1, -1, 9},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        vos_set_errno(0);
        EXPECT_EQ(s.call(s.fd, s.offset, s.length), s.rc) << "step " << i;
        EXPECT_EQ(vos_errno(), s.err) << "step " << i;
    }
    // Another process meets the same locks.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(opens.path().c_str(), O_RDWR);
        // Byte 3 lies inside b's [0,5) and is refused with 13, while 50 to 60 are free.
        const bool held = vos_lock_range(fd, 3, 1) == -1 && vos_errno() == 13;
        const bool free = vos_lock_range(fd, 50, 10) == 0;
        ::_exit(held && free ? 0 : 1);
    }
    EXPECT_EQ(ExitCodeOf(child), 0);
}

// Two handles of one file from the layer's open: each is its own lock owner.
class TwoHandles {
public:
    // dir_ is declared first, as in TwoOpens, so path_ can be built from it.
    TwoHandles() : path_(dir_.Win("locked")) {
        first_ = vos_file_open(path_.c_str(), kVosRead | kVosWrite | kVosCreate);
        second_ = vos_file_open(path_.c_str(), kVosRead | kVosWrite);
    }
    ~TwoHandles() {
        vos_file_close(first_);
        vos_file_close(second_);
    }
    plat::HANDLE first() const { return first_; }
    plat::HANDLE second() const { return second_; }
    std::string host() const { return dir_.Host("locked"); }

private:
    TempDir dir_;
    std::string path_;
    plat::HANDLE first_ = plat::INVALID_HANDLE_VALUE;
    plat::HANDLE second_ = plat::INVALID_HANDLE_VALUE;
};

TEST(VosFile, HandleRangeLocks) {
    TwoHandles handles;
    ASSERT_NE(handles.first(), plat::INVALID_HANDLE_VALUE);
    ASSERT_NE(handles.second(), plat::INVALID_HANDLE_VALUE);
    const plat::HANDLE a = handles.first();
    const plat::HANDLE b = handles.second();
    using Call = int (*)(plat::HANDLE, std::int64_t, std::int64_t);
    struct Step {
        Call call;
        plat::HANDLE file;
        std::int64_t offset;
        std::int64_t length;
        int rc;
        int err;
    };
    const Step steps[] = {
        {vos_file_lock, a, 0, 10, 0, 0},
        {vos_file_lock, b, 5, 10, -1, 13},
        {vos_file_lock, b, 10, 5, 0, 0},
        {vos_file_lock, a, 0, 1, -1, 13},   // the handle's own lock is in the way too
        {vos_file_unlock, a, 0, 5, -1, 0},  // only the range as it was locked
        {vos_file_unlock, a, 0, 10, 0, 0},
        {vos_file_unlock, a, 0, 10, -1, 0},  // no longer locked
        {vos_file_lock, b, 0, 5, 0, 0},
        {vos_file_lock, a, INT64_MAX - 1, 1, 0, 0},
        {vos_file_lock, a, 1LL << 40, INT64_MAX, -1, 13},  // up to 2^64: meets the one above
        {vos_file_lock, b, 1LL << 40, 1LL << 40, 0, 0},
        {vos_file_lock, a, 0, 0, -1, 22},
        {vos_file_lock, a, 0, -1, -1, 22},
        {vos_file_lock, a, -1, 5, -1, 22},
        {vos_file_unlock, a, 0, 0, -1, 22},
        {vos_file_lock, plat::INVALID_HANDLE_VALUE, 0, 1, -1, 9},
        {vos_file_unlock, plat::INVALID_HANDLE_VALUE, 0, 1, -1, 9},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        // The -7 marker shows that a successful call leaves errno untouched.
        vos_set_errno(-7);
        EXPECT_EQ(s.call(s.file, s.offset, s.length), s.rc) << "step " << i;
        EXPECT_EQ(vos_errno(), s.rc == 0 ? -7 : s.err) << "step " << i;
    }
    // A descriptor's range locks meet the handles'.
    const int fd = ::open(handles.host().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vos_lock_range(fd, 12, 1), -1);
    EXPECT_EQ(vos_errno(), 13);
    // Byte 20 is held by the descriptor, so b cannot lock it. Closing the descriptor drops its
    // locks, and b then succeeds.
    EXPECT_EQ(vos_lock_range(fd, 20, 1), 0);
    EXPECT_EQ(vos_file_lock(b, 20, 1), -1);
    ::close(fd);
    EXPECT_EQ(vos_file_lock(b, 20, 1), 0);
}

TEST(VosFile, HandleFlockLocksByteZero) {
    TwoHandles handles;
    ASSERT_NE(handles.first(), plat::INVALID_HANDLE_VALUE);
    ASSERT_NE(handles.second(), plat::INVALID_HANDLE_VALUE);
    const plat::HANDLE a = handles.first();
    const plat::HANDLE b = handles.second();
    const plat::HANDLE files[3] = {a, b, plat::INVALID_HANDLE_VALUE};
    // At the end of the table b holds the exclusive lock, which is byte 0 of the file.
    RunFlockSteps(vos_file_flock, files, 13);
    // The lock is byte 0 of the file: a range lock meets it, one past it does not.
    EXPECT_EQ(vos_file_lock(a, 0, 1), -1);
    EXPECT_EQ(vos_file_lock(a, 1, 10), 0);

    // A waiting flock ends when the holder lets go.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        // This shared flock blocks while b holds byte 0, so done stays false until b unlocks
        // below.
        EXPECT_EQ(vos_file_flock(a, kVosLockShared), 0);
        done = true;
    });
    EXPECT_FALSE(done.load());
    EXPECT_EQ(vos_file_flock(b, kVosLockUnlock), 0);
    waiter.join();
    // Once a holds a shared lock, b's exclusive attempt fails while b's shared attempt succeeds.
    EXPECT_EQ(vos_file_flock(b, kVosLockExclusive | kVosLockNoWait), -1);
    EXPECT_EQ(vos_file_flock(b, kVosLockShared | kVosLockNoWait), 0);
}

TEST(VosFile, PipeAndCommandStreams) {
    int fds[2];
    ASSERT_EQ(vos_pipe(fds), 0);
    EXPECT_EQ(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The NUL, CR, LF and 0xFF bytes must pass through unchanged, with no text translation.
    const std::string bytes("ping\0\r\n\xff", 8);
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), 8);
    ::close(fds[1]);
    char got[16] = {};
    ASSERT_EQ(::read(fds[0], got, sizeof got), 8);
    EXPECT_EQ(std::string(got, 8), bytes);
    ::close(fds[0]);
    vos_set_errno(0);
    EXPECT_EQ(vos_pipe(nullptr), -1);
    EXPECT_EQ(vos_errno(), 22);

    std::FILE* out = vos_popen("printf 'line one\\nline two'", "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[64];
    while (std::fgets(buf, sizeof buf, out) != nullptr) text += buf;
    EXPECT_EQ(vos_pclose(out), 0);
    EXPECT_EQ(text, "line one\nline two");

    // The status comes back in the system's wait form, so exit code 3 is read with WEXITSTATUS.
    std::FILE* failing = vos_popen("exit 3", "rb");
    ASSERT_NE(failing, nullptr);
    const int status = vos_pclose(failing);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    TempDir dir;
    const std::string written = dir.Host("written");
    std::FILE* in = vos_popen(("cat > '" + written + "'").c_str(), "wt");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::fputs("through the command", in), 1);
    EXPECT_EQ(vos_pclose(in), 0);
    std::ifstream file(written);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "through the command");

    // The shell gets the standard descriptors and nothing else: neither a descriptor this
    // process leaves open on exec nor the stream of another command.
    const int leaked = ::fcntl(2, F_DUPFD, 20);
    ASSERT_GE(leaked, 20);
    std::FILE* other = vos_popen("cat", "w");
    ASSERT_NE(other, nullptr);
    // The shell lists every open descriptor from 3 to 1023 under its own pid and reports any of 0
    // to 2 that is missing. Empty output means exactly the standard three were given.
    std::FILE* seen = vos_popen(
        "n=3; while [ $n -lt 1024 ]; do [ -e /proc/$$/fd/$n ] && echo $n; n=$((n+1)); done; "
        "for n in 0 1 2; do [ -e /proc/$$/fd/$n ] || echo missing $n; done",
        "r");
    ASSERT_NE(seen, nullptr);
    std::string open;
    while (std::fgets(buf, sizeof buf, seen) != nullptr) open += buf;
    EXPECT_EQ(vos_pclose(seen), 0);
    EXPECT_EQ(open, "") << "descriptors the command was given";
    EXPECT_EQ(vos_pclose(other), 0);
    ::close(leaked);

    // The status of a command killed by a signal, in the form of the system's wait.
    std::FILE* killed = vos_popen("kill -9 $$", "r");
    ASSERT_NE(killed, nullptr);
    const int killedStatus = vos_pclose(killed);
    EXPECT_TRUE(WIFSIGNALED(killedStatus));
    EXPECT_EQ(WTERMSIG(killedStatus), 9);
    // A stream that no command gave is not closed here.
    std::FILE* plain = std::tmpfile();
    ASSERT_NE(plain, nullptr);
    vos_set_errno(0);
    EXPECT_EQ(vos_pclose(plain), -1);
    EXPECT_EQ(vos_errno(), 22);
    std::fclose(plain);

    struct Mode {
        const char* command;
        const char* mode;
    };
    // Only an "r" or "w" followed by at most one "b" or "t" is accepted. Empty, unknown, combined
    // or "+" modes, and null arguments, fail with 22.
    for (const Mode& m : {Mode{"true", ""}, Mode{"true", "x"}, Mode{"true", "rw"}, Mode{"true", "r+"},
                          Mode{"true", "rbt"}, Mode{"true", "a"}, Mode{"true", nullptr}, Mode{nullptr, "r"}}) {
        vos_set_errno(0);
        EXPECT_EQ(vos_popen(m.command, m.mode), nullptr) << (m.mode ? m.mode : "(null)");
        EXPECT_EQ(vos_errno(), 22);
    }
    vos_set_errno(0);
    EXPECT_EQ(vos_pclose(nullptr), -1);
    EXPECT_EQ(vos_errno(), 22);
}

TEST(VosSys, StackBlocks) {
    struct Case {
        std::size_t size;
        long bytes;
    };
    // Sizes round up to a multiple of 4, so 5 gives 8. Anything above kVosStackMax fails with 12,
    // and SIZE_MAX - 2 shows that the rounding does not wrap to a small size.
    for (const Case& c : {Case{0, 0}, Case{1, 4}, Case{3, 4}, Case{4, 4}, Case{5, 8}, Case{kVosStackMax - 1, kVosStackMax},
                          Case{kVosStackMax, kVosStackMax}, Case{kVosStackMax + 1, -1}, Case{SIZE_MAX, -1},
                          Case{SIZE_MAX - 2, -1}}) {
        vos_set_errno(0);
        EXPECT_EQ(vos_stack_size(c.size), c.bytes) << c.size;
        EXPECT_EQ(vos_errno(), c.bytes < 0 ? 12 : 0) << c.size;
    }
    // The block is the caller's: it lies on this frame's stack and lasts until it returns.
    char local = 0;
    auto* block = static_cast<char*>(vos_alloca(10));
    ASSERT_NE(block, nullptr);
    // 10 rounds up to 12, so all 12 bytes belong to the block.
    std::memset(block, 'x', 12);
    const auto distance = reinterpret_cast<std::uintptr_t>(block) > reinterpret_cast<std::uintptr_t>(&local)
                              ? reinterpret_cast<std::uintptr_t>(block) - reinterpret_cast<std::uintptr_t>(&local)
                              : reinterpret_cast<std::uintptr_t>(&local) - reinterpret_cast<std::uintptr_t>(block);
    // A distance under 1 MiB from a local variable places the block on this frame's stack.
    EXPECT_LT(distance, std::uintptr_t{1} << 20);
    EXPECT_EQ(block[11], 'x');
    vos_set_errno(0);
    EXPECT_EQ(vos_alloca(kVosStackMax + 1), nullptr);
    EXPECT_EQ(vos_errno(), 12);
}

}  // namespace
