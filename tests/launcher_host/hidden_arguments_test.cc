// The launcher's arguments (key, ticket, signature, proxy password) are readable by every
// local user in /proc/<pid>/cmdline while it runs: once started, the launcher shows only its
// program name there, while the platform's GetCommandLine still gives the whole line.
//
// End to end: the launcher loads a stand-in "libkdrm.so" that holds it inside its load,
// hands the test what GetCommandLine gives, and waits; the test reads the running
// launcher's /proc/<pid>/cmdline, then lets it go on (it exits 78: the stand-in exports
// nothing).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line_channel.h"
#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "temp_client.h"

extern char** environ;

namespace {

// Reads `fd` until its end, waiting at most `seconds` for each piece. False on a time-out.
bool ReadToEnd(int fd, int seconds, std::string* out) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, seconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        out->append(buffer, static_cast<std::size_t>(got));
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A pipe whose ends sit above the descriptors the child is given (3 and 4), close-on-exec.
struct Pipe {
    Pipe() { Open(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // A new pipe in place of this one (for the next launcher of a test).
    void Open() {
        CloseRead();
        CloseWrite();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
        write = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void CloseWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    int read = -1;
    int write = -1;
};

// How the launcher's descriptors are given beyond the usual ones.
struct Descriptors {
    bool channelInAFile = false;  // the channel is a regular file, not a pipe
    std::vector<int> closed;      // closed in the launcher from its start
};

// A client folder of its own, and the launcher started on it, stopped also when a test fails.
class HiddenArgumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.ok());
        m_dir = m_folder.path();
        std::filesystem::create_directory(m_dir + "/client");
        std::filesystem::copy_file(KDRM_HOLD_MODULE_PATH, m_dir + "/client/libkdrm.so");
    }
    void TearDown() override {
        m_hold.CloseWrite();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Starts the launcher with `args` (after its path), output to a file; true when started.
    // With `channelFd` >= 0 the launcher finds `channel` (then its end) on that descriptor.
    bool Start(const std::vector<std::string>& args, int channelFd = -1,
               const std::string& channel = "", const Descriptors& descriptors = {}) {
        Pipe pipe;
        if (channelFd >= 0 && descriptors.channelInAFile) {
            pipe.CloseWrite();
            pipe.CloseRead();
            const std::string file = m_dir + "/channel.bin";
            std::ofstream(file, std::ios::binary | std::ios::trunc) << channel;
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return false;
            pipe.read = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
            ::close(fd);
        } else if (channelFd >= 0) {
            // Small enough for the pipe's buffer: written whole before the launcher starts.
            if (::write(pipe.write, channel.data(), channel.size()) !=
                static_cast<ssize_t>(channel.size())) {
                return false;
            }
            pipe.CloseWrite();
        }
        m_argv = {KDRM_LAUNCHER_PATH};
        m_argv.insert(m_argv.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : m_argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env{"KDRM_TEST_HOLD=1"};
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string output = m_dir + "/output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_adddup2(&actions, m_ready.write, 3);
        posix_spawn_file_actions_adddup2(&actions, m_hold.read, 4);
        if (channelFd >= 0) posix_spawn_file_actions_adddup2(&actions, pipe.read, channelFd);
        for (int fd : descriptors.closed) posix_spawn_file_actions_addclose(&actions, fd);
        const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        m_ready.CloseWrite();
        m_hold.CloseRead();
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }

    // Lets the held launcher go on and gives its exit code (-1 when it did not exit normally).
    int Finish() {
        m_hold.CloseWrite();
        int status = 0;
        const pid_t pid = m_pid;
        m_pid = -1;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    kdrm_test::TempFolder m_folder{"launcher_hidden"};  // removed after TearDown
    std::string m_dir;
    std::vector<std::string> m_argv;
    Pipe m_ready;
    Pipe m_hold;
    pid_t m_pid = -1;
};

TEST_F(HiddenArgumentsTest, OtherUsersSeeOnlyTheProgramName) {
    const std::string key = "00112233445566778899aabbccddeeff";
    const std::string ticket = "5eC12e7f00d1ce7";
    const std::string signature = "51c0ffee51c0ffee";
    const std::string password = "Pa55w0rdXyz";
    std::ofstream(m_dir + "/results.txt") << "1\tC:\\game\tgame\t1.0\n";
    ASSERT_TRUE(Start({"--results", m_dir + "/results.txt", m_dir + "/client", "-q", "4242", "-k",
                       key, "-s", ticket, "-j", signature, "-p",
                       "http://dom/user:" + password + "@proxyhost:81", "-v", "7.1 beta"}));

    std::string kept;
    ASSERT_TRUE(ReadToEnd(m_ready.read, 120, &kept)) << "the launcher did not reach its library";
    const std::string cmdline = ReadFile("/proc/" + std::to_string(m_pid) + "/cmdline");

    // The platform still gives the whole command line, as the launcher received it.
    std::vector<std::u16string> words;
    for (const std::string& a : m_argv) words.push_back(plat::Utf8ToUtf16(a).value());
    EXPECT_EQ(kept, plat::Utf16ToUtf8(plat::JoinCommandLine(words)).value());

    // What every local user reads: the program name, then nothing but zeros.
    ASSERT_FALSE(cmdline.empty());
    const std::size_t end = cmdline.find('\0');
    EXPECT_EQ(cmdline.substr(0, end), KDRM_LAUNCHER_PATH);
    EXPECT_EQ(cmdline.find_first_not_of('\0', end), std::string::npos) << cmdline;
    for (const std::string& secret : {key, ticket, signature, password}) {
        EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret;
    }

    EXPECT_EQ(Finish(), 78);  // the stand-in exports none of the entry points
    const std::string output = ReadFile(m_dir + "/output.txt");
    EXPECT_NE(output.find("result records: 1 kept from"), std::string::npos) << output;
    EXPECT_NE(output.find("does not export"), std::string::npos) << output;
    for (const std::string& secret : {key, ticket, signature, password}) {
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    }
    // Until they were hidden, the secrets could be read: one line says so, unless /proc
    // hides other users' processes.
    const bool hidden = launcher::ProcHidesProcesses(ReadFile("/proc/self/mountinfo"));
    EXPECT_EQ(output.find("warning: the login secrets came as arguments") != std::string::npos,
              !hidden)
        << output;
}

// The private channel: the whole command line comes on a descriptor (or standard input) and
// is taken exactly as arguments, which never held the secrets.
TEST_F(HiddenArgumentsTest, CommandLineFromADescriptorIsTakenAsArguments) {
    const std::string key = "00112233445566778899aabbccddeeff";
    const std::string ticket = "5eC12e7f00d1ce7";
    const std::string password = "Pa55w0rdXyz";
    std::ofstream(m_dir + "/results.txt") << "1\tC:\\game\tgame\t1.0\n";
    const std::vector<std::string> words = {"--results", m_dir + "/results.txt",
                                            m_dir + "/client", "-q", "4242", "-k", key, "-s",
                                            ticket, "-p", "http://u:" + password + "@h:81", "",
                                            "-v", "7.1 beta"};
    std::string channel;
    for (const std::string& w : words) channel += w + '\0';
    struct Way {
        std::vector<std::string> args;
        int fd;
        bool lastZero;
    };
    for (const Way& way : {Way{{"--command-line-fd", "5"}, 5, true},
                           Way{{"--command-line-fd=-"}, 0, false}}) {
        SCOPED_TRACE(way.args.back());
        m_ready.Open();
        m_hold.Open();
        ASSERT_TRUE(Start(way.args, way.fd, way.lastZero ? channel : channel.substr(0, channel.size() - 1)));
        std::string kept;
        ASSERT_TRUE(ReadToEnd(m_ready.read, 120, &kept)) << ReadFile(m_dir + "/output.txt");
        std::vector<std::u16string> line{plat::Utf8ToUtf16(KDRM_LAUNCHER_PATH).value()};
        for (const std::string& w : words) line.push_back(plat::Utf8ToUtf16(w).value());
        EXPECT_EQ(kept, plat::Utf16ToUtf8(plat::JoinCommandLine(line)).value());
        const std::string cmdline = ReadFile("/proc/" + std::to_string(m_pid) + "/cmdline");
        for (const std::string& secret : {key, ticket, password}) {
            EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret;
        }
        EXPECT_EQ(Finish(), 78);
        const std::string output = ReadFile(m_dir + "/output.txt");
        EXPECT_NE(output.find("result records: 1 kept from"), std::string::npos) << output;
        EXPECT_EQ(output.find("warning"), std::string::npos) << output;
        for (const std::string& secret : {key, ticket, password}) {
            EXPECT_EQ(output.find(secret), std::string::npos) << secret;
        }
    }
}

// A channel the launcher cannot take is a usage error that names the fault, never the text.
TEST_F(HiddenArgumentsTest, UnusableChannelIsAUsageError) {
    const std::string tooLong(launcher::kMaxCommandLineBytes + 1, 'k');
    struct Case {
        std::vector<std::string> args;
        int fd;
        std::string channel;
        std::string message;
    } cases[] = {
        {{"--command-line-fd", "5", m_dir + "/client"}, 5, "x", "no other argument"},
        {{"--command-line-fd", "five"}, -1, "", "not a descriptor number"},
        {{"--command-line-fd", "9"}, -1, "", "descriptor 9 is not open"},
        {{"--command-line-fd", "5"}, 5, tooLong, "longer than 32767 bytes"},
        {{"--command-line-fd", "5"}, 5, std::string("a\0\xff\xfe", 4), "argument 2"},
        {{"--command-line-fd", "5"}, 5, "", "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        m_ready.Open();
        m_hold.Open();
        ASSERT_TRUE(Start(c.args, c.fd, c.channel));
        EXPECT_EQ(Finish(), 64);  // a usage error
        const std::string output = ReadFile(m_dir + "/output.txt");
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(output.find("kkkkkkkk"), std::string::npos);
    }
}

// What the held launcher's descriptor `fd` leads to ("" when it is closed).
std::string DescriptorTarget(pid_t pid, int fd) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Every child (the game among them) inherits the launcher's descriptors 0-2. Once the channel
// is read, a standard descriptor that carried it leads to /dev/null, so the command line with
// its key reaches no child; and one closed from the start is /dev/null too, so no file the
// launcher opens later (a log, a socket) takes its number.
TEST_F(HiddenArgumentsTest, StandardDescriptorsCarryNothingToChildren) {
    std::ofstream(m_dir + "/results.txt") << "1\tC:\\game\tgame\t1.0\n";
    std::string channel;
    for (const std::string& w : {std::string("--results"), m_dir + "/results.txt", m_dir + "/client",
                                 std::string("-q"), std::string("4242"), std::string("-k"),
                                 std::string("00112233445566778899aabbccddeeff")}) {
        channel += w + '\0';
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int channelFd;
        Descriptors descriptors;
        std::vector<int> toDevNull;
    } cases[] = {
        {"standard input from a file", {"--command-line-fd", "-"}, 0, {true, {}}, {0}},
        {"standard error from a pipe", {"--command-line-fd", "2"}, 2, {false, {}}, {2}},
        {"0 and 2 closed at start", {"--command-line-fd", "5"}, 5, {false, {0, 2}}, {0, 2}},
        {"1 closed at start", {"--command-line-fd", "5"}, 5, {true, {1}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ready.Open();
        m_hold.Open();
        ASSERT_TRUE(Start(c.args, c.channelFd, channel, c.descriptors));
        std::string kept;
        ASSERT_TRUE(ReadToEnd(m_ready.read, 120, &kept)) << ReadFile(m_dir + "/output.txt");
        EXPECT_NE(kept.find("-k 00112233445566778899aabbccddeeff"), std::string::npos) << kept;
        for (int fd : c.toDevNull) EXPECT_EQ(DescriptorTarget(m_pid, fd), "/dev/null") << fd;
        if (c.channelFd > 2) EXPECT_EQ(DescriptorTarget(m_pid, c.channelFd), "");
        EXPECT_EQ(Finish(), 78);
    }
    // A channel named on a descriptor that was closed at start is still not open, though
    // /dev/null stands there by the time the channel is read.
    m_ready.Open();
    m_hold.Open();
    ASSERT_TRUE(Start({"--command-line-fd", "-"}, -1, "", Descriptors{false, {0}}));
    EXPECT_EQ(Finish(), 64);
    const std::string output = ReadFile(m_dir + "/output.txt");
    EXPECT_NE(output.find("descriptor 0 is not open"), std::string::npos) << output;
}

TEST(CommandLineChannelTest, HidepidIsReadFromTheMountTable) {
    const std::string other = "22 1 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n";
    const struct {
        std::string mountinfo;
        bool hidden;
    } cases[] = {
        {other + "23 1 0:22 / /proc rw,nosuid shared:12 - proc proc rw\n", false},
        {other + "23 1 0:22 / /proc rw - proc proc rw,hidepid=2\n", true},
        {other + "23 1 0:22 / /proc rw - proc proc rw,hidepid=invisible,gid=4\n", true},
        {other + "23 1 0:22 / /proc rw - proc proc rw,hidepid=0\n", false},
        {other + "23 1 0:22 / /proc rw - proc proc rw,hidepid=off\n", false},
        // The last mount on /proc is the one in force.
        {"23 1 0:22 / /proc rw - proc proc rw,hidepid=2\n24 23 0:30 / /proc rw - proc proc rw\n",
         false},
        {"23 1 0:22 / /other rw - proc proc rw,hidepid=2\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher::ProcHidesProcesses(c.mountinfo), c.hidden) << c.mountinfo;
}

TEST(CommandLineChannelTest, SecretsAreFoundAsTheShownLineMasksThem) {
    EXPECT_TRUE(launcher::HoldsSecrets({"-q", "1", "-k", "00ff"}));
    EXPECT_TRUE(launcher::HoldsSecrets({"-s0a0b"}));
    EXPECT_TRUE(launcher::HoldsSecrets({"-p", "http://u:pw@h:81"}));
    EXPECT_FALSE(launcher::HoldsSecrets({"-q", "1", "-v", "1.0", "-p", "http://h:81"}));
    EXPECT_FALSE(launcher::HoldsSecrets({}));
}

}  // namespace
