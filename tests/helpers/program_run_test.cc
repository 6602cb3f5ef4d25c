// The tests' program runner: exit codes, signals, input, and the process group killed at the
// limit with whatever the program left running.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "launcher_run.h"
#include "temp_client.h"

namespace {

// True when the process is gone or only a zombie waiting for its new parent.
bool ProcessEnded(pid_t pid) {
    // Polls /proc/<pid>/stat for up to 400 rounds of 5 ms, about two seconds. A file that can no
    // longer be read means the process is gone.
    for (int i = 0; i < 400; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The state letter sits one space after the closing parenthesis of the command name.
        // Searching from the end copes with a name that itself holds ')'. 'Z' is a zombie.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Each test gets its own temporary folder. Out is the out.txt path inside it, passed to every
// RunProgram call.
class ProgramRunTest : public ::testing::Test {
protected:
    kdrm_test::TempFolder m_dir{"kdrm-run"};
    std::string Out() const { return m_dir.Host("out.txt"); }
};

// A normal exit comes back as its code with signal 0. A shell killing itself with SIGTERM reports
// exitCode -1 and that signal. The first case expects stdout and stderr in one output, in write
// order.
TEST_F(ProgramRunTest, EndsAreReported) {
    struct Case {
        const char* script;
        int exitCode;
        int signal;
        const char* output;
    } cases[] = {
        {"echo out; echo err >&2; exit 3", 3, 0, "out\nerr\n"},
        {"exit 0", 0, 0, ""},
        {"kill -TERM $$", -1, SIGTERM, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const kdrm_test::ProgramRun run =
            kdrm_test::RunProgram({"/bin/sh", "-c", c.script}, Out(), 10000);
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(run.output, c.output);
    }
}

// The input holds a NUL byte that cat must pass through, so input is treated as bytes, not a C
// string. The second run sends 4 MiB to a shell that exits unread, and must still end with exit
// code 4.
TEST_F(ProgramRunTest, InputIsFedAndAProgramNotReadingItDoesNotHang) {
    kdrm_test::ProgramRun run =
        kdrm_test::RunProgram({"/bin/cat"}, Out(), 10000, std::string("a\0b\n", 4));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string("a\0b\n", 4));
    // Far more than a pipe holds, to a program that never reads it.
    run =
        kdrm_test::RunProgram({"/bin/sh", "-c", "exit 4"}, Out(), 10000, std::string(4 << 20, 'x'));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 4);
}

// The shell starts a background sleep, records its pid and waits. Only killing the whole group at
// the 300 ms limit ends both, and the recorded pid lets ProcessEnded check the background child.
TEST_F(ProgramRunTest, TheGroupIsKilledAtTheLimit) {
    const std::string pidFile = m_dir.Host("child.pid");
    const kdrm_test::ProgramRun run = kdrm_test::RunProgram(
        {"/bin/sh", "-c", "sleep 60 & echo $! > '" + pidFile + "'; wait"}, Out(), 300);
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_EQ(run.signal, SIGKILL);
    std::ifstream in(pidFile);
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    EXPECT_TRUE(ProcessEnded(child)) << "the program's own child outlived it";
}

// The run stops once "ready" appears, well before the 30 s limit, with exitCode -1, and the
// background child dies with the group. The earlier "starting" shows that other output does not
// trigger the stop.
TEST_F(ProgramRunTest, AnAwaitedTextStopsTheGroupThenAndOnlyThen) {
    const std::string pidFile = m_dir.Host("child.pid");
    const std::string script =
        "sleep 60 & echo $! > '" + pidFile + "'; echo starting; sleep 0.2; echo ready; wait";
    const kdrm_test::ProgramRun run =
        kdrm_test::RunProgram({"/bin/sh", "-c", script}, Out(), 30000, "", "ready");
    EXPECT_TRUE(run.stopped);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_NE(run.output.find("ready"), std::string::npos);
    std::ifstream in(pidFile);
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    EXPECT_TRUE(ProcessEnded(child)) << "the program's own child outlived it";

    // A program that ends before writing it ends as it would.
    const kdrm_test::ProgramRun ended = kdrm_test::RunProgram(
        {"/bin/sh", "-c", "echo starting; exit 3"}, Out(), 30000, "", "ready");
    // The awaited text never appears, so stopped stays false and the real exit code 3 is kept.
    EXPECT_FALSE(ended.stopped);
    EXPECT_EQ(ended.exitCode, 3);
}

// A path that does not exist yields started false and exitCode -1.
TEST_F(ProgramRunTest, AMissingProgramDoesNotStart) {
    const kdrm_test::ProgramRun run =
        kdrm_test::RunProgram({m_dir.Host("no-such-program")}, Out(), 1000);
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.exitCode, -1);
}

// The link target is the relative sub/f.txt, and the copy must keep it as a link. Copying from a
// missing source returns false.
TEST_F(ProgramRunTest, TreesAreCopiedWithTheirLinks) {
    std::filesystem::create_directories(m_dir.Host("from/sub"));
    std::ofstream(m_dir.Host("from/sub/f.txt")) << "x";
    std::filesystem::create_symlink("sub/f.txt", m_dir.Host("from/link"));
    ASSERT_TRUE(kdrm_test::CopyTree(m_dir.Host("from"), m_dir.Host("to")));
    EXPECT_TRUE(std::filesystem::is_regular_file(m_dir.Host("to/sub/f.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir.Host("to/link")));
    EXPECT_FALSE(kdrm_test::CopyTree(m_dir.Host("missing"), m_dir.Host("to2")));
}

}  // namespace
