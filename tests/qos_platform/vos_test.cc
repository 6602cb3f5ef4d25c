// The time, process, file and system half of the layer: its conversions and tables, and the
// operations over the platform against real files and processes.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "plat/clock.h"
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
        host_ = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(host_); }
    std::string Host(const std::string& name = "") const { return host_ + (name.empty() ? "" : "/" + name); }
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
    const vos_timeval before = vos_filetime_to_timeval(kVosEpochFileTime - 1);
    EXPECT_EQ(before.tv_sec, 0);
    const vos_timeval later = vos_filetime_to_timeval(kVosEpochFileTime + 15'000'001'237ull);
    EXPECT_EQ(later.tv_sec, 1500);
    EXPECT_EQ(later.tv_usec, 123);

    struct Case {
        vos_itimerval setting;
        vos_timer_plan plan;
    };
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
    plat::VirtualClock clock(10'000, 1'577'836'800'123);
    plat::ScopedClock scoped(&clock);
    clock.SetLocalOffsetSeconds(3600);
    vos_timeval tv{};
    ASSERT_EQ(vos_gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 1'577'836'800);
    EXPECT_EQ(tv.tv_usec, 123'000);
    EXPECT_EQ(vos_gettimeofday(nullptr, nullptr), -1);
    EXPECT_EQ(vos_errno(), 14);

    char text[32];
    ASSERT_EQ(vos_timestamp(text, sizeof text), 26);
    EXPECT_STREQ(text, "2020-01-01 01:00:00.123000");
    char small[8];
    EXPECT_EQ(vos_timestamp(small, sizeof small), 7);
    EXPECT_STREQ(small, "2020-01");
    EXPECT_EQ(vos_timestamp(text, 0), -1);
    EXPECT_EQ(vos_timestamp(nullptr, 10), -1);

    vos_usleep(2500);
    vos_sleep(3);
    const vos_timespec req{1, 250'000'000};
    vos_timespec rem{9, 9};
    EXPECT_EQ(vos_nanosleep(&req, &rem), 0);
    EXPECT_EQ(rem.tv_sec, 0);
    EXPECT_EQ(clock.SleptMillis(), 2u + 3000u + 1250u);
}

TEST(VosTime, RealIntervalTimer) {
    const vos_itimerval setting{{0, 0}, {100, 0}};
    vos_itimerval old{};
    ASSERT_EQ(vos_setitimer(0, &setting, &old), 0);
    vos_itimerval now{};
    ASSERT_EQ(vos_getitimer(0, &now), 0);
    EXPECT_GT(now.it_value.tv_sec, 90);
    const vos_itimerval off{};
    ASSERT_EQ(vos_setitimer(0, &off, nullptr), 0);
    EXPECT_EQ(vos_setitimer(3, &off, nullptr), -1);
    EXPECT_EQ(vos_errno(), 22);
}

TEST(VosPaths, DirnameAndBasename) {
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
    };
    for (const Case& c : {Case{"name", ".", "name"}, Case{"\\name", "\\", "name"}, Case{"/name", "/", "name"},
                          Case{"C:\\name", "C:\\", "name"}, Case{"C:name", "C:.", "name"},
                          Case{"a\\b\\c.txt", "a\\b", "c.txt"}, Case{"a/b//c", "a/b", "c"},
                          Case{"C:\\a\\b\\", "C:\\a\\b", ""}, Case{"", ".", ""}}) {
        char* dir = vos_dirname(c.path);
        ASSERT_NE(dir, nullptr);
        EXPECT_STREQ(dir, c.dir) << c.path;
        vos_file_free(dir);
        EXPECT_STREQ(vos_basename(c.path), c.base) << c.path;
    }
    char name[32];
    ASSERT_EQ(vos_program_name(name, sizeof name, "C:\\games\\Kdrm.Launcher.exe"), 0);
    EXPECT_STREQ(name, "KDRM_LAUNCHER_EXE");
    EXPECT_EQ(vos_program_name(name, 4, "C:\\games\\Kdrm.exe"), -1);
}

TEST(VosSys, Tables) {
    const long sysconf[] = {65535, 64, 1000, -1, 0, 255, -1, 20, 3, 199009};
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(vos_sysconf(i), sysconf[i - 1]) << i;
    vos_set_errno(0);
    EXPECT_EQ(vos_sysconf(11), -1);
    EXPECT_EQ(vos_errno(), 22);
    const long pathconf[] = {0, 1, 126, 126, 12, 0, 260, 512, -1};
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(vos_pathconf("x", i), pathconf[i - 1]) << i;
    EXPECT_EQ(vos_fpathconf(0, 10), -1);

    EXPECT_STREQ(vos_ttyname(0), "CONIN$");
    EXPECT_STREQ(vos_ttyname(2), "CONOUT$");
    EXPECT_EQ(vos_ttyname(3), nullptr);
    EXPECT_EQ(vos_errno(), 25);
    char tty[8];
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
        EXPECT_EQ(vos_errno_of_winerror(c.code), c.err) << c.code;
    }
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
    vos_psignal(15, "stop");
    vos_psignal(40, "odd");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "stop: Software termination signal\nodd: signal 40\n");

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigset_t old;
    ASSERT_EQ(vos_sigprocmask(1, &set, &old), 0);
    ASSERT_EQ(vos_raise(SIGUSR1), 0);
    sigset_t pending;
    ASSERT_EQ(vos_sigpending(&pending), 0);
    EXPECT_TRUE(sigismember(&pending, SIGUSR1));
    signal(SIGUSR1, SIG_IGN);
    ASSERT_EQ(vos_sigprocmask(3, &old, nullptr), 0);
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
    EXPECT_EQ(vos_process_list(8, list, 0, vos_getpid()), 1);
    EXPECT_EQ(list[0], sleeper);
    EXPECT_EQ(vos_kill_group(-1, SIGTERM), 0);
    ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(vos_kill_group(-1, SIGTERM), -1);
    EXPECT_EQ(vos_errno(), 3);
    EXPECT_EQ(vos_getppid(), static_cast<int>(::getppid()));
    EXPECT_EQ(vos_set_pid(vos_getpid() + 1), -1);
    EXPECT_EQ(vos_errno(), 95);
}

TEST(VosProc, PidFilesAndModulePaths) {
    TempDir dir;
    const std::string pidfile = dir.Win("run.pid");
    ASSERT_EQ(vos_write_pidfile(pidfile.c_str()), 0);
    EXPECT_EQ(vos_read_pidfile(pidfile.c_str()), vos_getpid());
    EXPECT_EQ(vos_read_pidfile(dir.Win("none.pid").c_str()), -1);

    char path[4096];
    ASSERT_EQ(vos_module_path(vos_getpid(), path, sizeof path), 0);
    EXPECT_NE(std::strstr(path, "qos_platform_test"), nullptr) << path;
    EXPECT_EQ(vos_module_path(vos_getpid(), path, 4), -1);
    EXPECT_EQ(vos_errno(), 12);
    EXPECT_EQ(vos_path_contains(vos_getpid(), "qos_platform_test"), 0);
    EXPECT_EQ(vos_path_contains(vos_getpid(), "no-such-program"), -1);
    // Our own path does not hold the text: nothing is stopped.
    EXPECT_EQ(vos_stop_pidfile(pidfile.c_str(), "no-such-program", 1), 0);
    int pid = 0;
    EXPECT_EQ(vos_signal_pidfile(pidfile.c_str(), "qos_platform_test", 0, &pid), 0);
    EXPECT_EQ(pid, vos_getpid());

    ::setenv("USERNAME", "player", 1);
    char login[16];
    ASSERT_EQ(vos_login_name(login, sizeof login), 0);
    EXPECT_STREQ(login, "player");
    EXPECT_EQ(vos_login_name(login, 6), -1);
    EXPECT_EQ(vos_errno(), 12);
}

TEST(VosFile, OpenReadWriteAndTrees) {
    TempDir dir;
    const std::string tree = dir.Win("a\\b\\c");
    ASSERT_EQ(vos_mkdir_tree(tree.c_str()), 0);
    EXPECT_EQ(vos_exists(tree.c_str()), 1);
    ASSERT_EQ(vos_mkdir_parent(dir.Win("p\\q\\file.txt").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Host("p/q")));
    EXPECT_FALSE(std::filesystem::exists(dir.Host("p/q/file.txt")));

    const std::string file = dir.Win("a\\data.bin");
    EXPECT_EQ(vos_file_open(file.c_str(), kVosRead), plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(vos_errno(), 2);
    plat::HANDLE h = vos_file_open(file.c_str(), kVosRead | kVosWrite | kVosCreate | kVosExclusive);
    ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(vos_file_write(h, "hello world", 11), 11);
    EXPECT_EQ(vos_file_write(h, "x", 0), -1);
    EXPECT_EQ(vos_file_size(h), 11);
    EXPECT_EQ(vos_file_seek(h, 6, 0), 6);
    char got[8] = {};
    EXPECT_EQ(vos_file_read(h, got, 5), 5);
    EXPECT_STREQ(got, "world");
    EXPECT_EQ(vos_file_set_end(h, 5), 0);
    char* all = nullptr;
    std::int64_t size = 0;
    ASSERT_EQ(vos_file_read_all(h, &all, &size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(all, "hello");
    vos_file_free(all);
    EXPECT_EQ(vos_file_close(h), 0);
    EXPECT_EQ(vos_file_close(plat::INVALID_HANDLE_VALUE), 0);
    EXPECT_EQ(vos_file_open(file.c_str(), kVosWrite | kVosCreate | kVosExclusive), plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(vos_errno(), 17);

    EXPECT_EQ(vos_truncate(file.c_str(), 2), 0);
    EXPECT_EQ(vos_file_size_path(file.c_str()), 2);
    EXPECT_EQ(vos_truncate(dir.Win("missing").c_str(), 2), 1);
    const std::string copy = dir.Win("copy.bin");
    EXPECT_EQ(vos_copy(copy.c_str(), file.c_str(), 1), 0);
    EXPECT_EQ(vos_copy(copy.c_str(), file.c_str(), 1), -1);

    const std::string empty = dir.Win("empty");
    vos_file_close(vos_file_open(empty.c_str(), kVosWrite | kVosCreate));
    all = reinterpret_cast<char*>(1);
    ASSERT_EQ(vos_file_read_all_path(empty.c_str(), &all, &size), 0);
    EXPECT_EQ(all, nullptr);
    EXPECT_EQ(size, 0);

    EXPECT_EQ(vos_file_delete(copy.c_str()), 0);
    EXPECT_EQ(vos_exists(copy.c_str()), 0);
    char full[260];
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
    ASSERT_EQ(vos_readlink(link.c_str(), buf, sizeof buf), static_cast<int>(target.size()));
    EXPECT_EQ(std::string(buf), target);
    EXPECT_EQ(vos_readlink(link.c_str(), buf, 4), -1);
    EXPECT_EQ(vos_errno(), 38);
    EXPECT_EQ(vos_symlink(target.c_str(), link.c_str()), -1);
    EXPECT_EQ(vos_errno(), 17);
    ASSERT_EQ(vos_link(target.c_str(), dir.Win("hard").c_str()), 0);
    EXPECT_EQ(std::filesystem::hard_link_count(dir.Host("target.txt")), 2u);
}

}  // namespace
