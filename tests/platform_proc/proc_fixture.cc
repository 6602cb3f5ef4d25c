/*
 * Test helpers that start the kdrm-testtool child through a Win32-style process API and read back
 * what the child recorded about itself. RecordTool builds a UTF-16 environment block whose
 * KDRM_TESTTOOL_RECORD entry points into a temporary directory, starts the tool, waits for it,
 * then parses the record with ReadToolRecord. Child owns the process and thread handles and
 * terminates a still-running process when destroyed. A separate group exchanges raw frames over a
 * Unix seqpacket socket: call RawConnect first, then SendFrame, then AwaitReply.
 */
#include "proc_fixture.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/codepage.h"
#include "plat/path.h"
#include "plat/wait.h"

extern char** environ;

namespace kdrm_test {

using namespace plat;

namespace {

// Decodes each pair of hex digits into one byte, and a trailing odd digit is dropped, e.g. "41424"
// gives "AB"; std::stoi throws on a non-hex pair.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Invalid UTF-8 becomes a marker string instead of an error, so a bad field shows up in assertion
// output.
std::u16string U16(const std::string& s) { return Utf8ToUtf16(s).value_or(u"<not utf-8>"); }

}  // namespace

std::string ToolHostPath() {
    return std::string(KDRM_TEST_BINARY_DIR) + "/bin/kdrm-testtool";
}

std::u16string ToolPath() {
    std::u16string path;
    EXPECT_TRUE(HostPathToWindows(ToolHostPath(), &path));
    return path;
}

bool Exists(const std::string& path) {
    struct stat sb;
    return ::lstat(path.c_str(), &sb) == 0;
}

// The pid and the current test name keep names distinct across processes and tests, e.g. pid 1234,
// test Foo, suffix "ev" gives "kdrm-test-1234-Foo-ev"; outside a test, "none" is used.
std::u16string UniqueName(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "kdrm-test-" + std::to_string(::getpid()) + "-" +
                       (info ? std::string(info->name()) : std::string("none")) + "-" + suffix;
    return U16(name);
}

// The moved-from object keeps null handles, so its destructor returns at once.
Child::Child(Child&& other) noexcept : info_(other.info_) { other.info_ = PROCESS_INFORMATION{}; }

// Swapping hands the old handles to other, whose destructor then releases them.
Child& Child::operator=(Child&& other) noexcept {
    std::swap(info_, other.info_);
    return *this;
}

Child::~Child() {
    if (!info_.hProcess) return;
    // A zero-timeout wait returning WAIT_TIMEOUT means the child still runs, so it is killed with
    // code 1 and given up to kChildBoundMs to exit.
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, kChildBoundMs);
    }
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
}

std::int64_t Child::Wait() {
    // Returns -1 on timeout or when the code can't be read; a 32-bit exit code widened to int64
    // can never equal -1.
    if (WaitForSingleObject(info_.hProcess, kChildBoundMs) != WAIT_OBJECT_0) return -1;
    std::uint32_t code = 0;
    if (!GetExitCodeProcess(info_.hProcess, &code)) return -1;
    return code;
}

Child StartTool(const std::u16string& args) {
    Child child;
    // The command line begins with the program name, so the tool sees it as argv[0].
    std::u16string line = u"kdrm-testtool " + args;
    std::u16string tool = ToolPath();
    EXPECT_TRUE(CreateProcess(tool.c_str(), line.c_str(), nullptr, nullptr, false, 0, nullptr,
                              nullptr, nullptr, &child.info_))
        << "error " << GetLastError();
    return child;
}

ToolRecord RecordTool(const std::u16string& command_line, const char16_t* directory, bool inherit,
                      std::int64_t* exit_code) {
    TempDir temp;
    std::string record = temp.host() + "/record.txt";
    std::u16string env;
    // Each "NAME=value" is NUL-terminated and the block ends with an extra NUL; the block is
    // UTF-16, which requires CREATE_UNICODE_ENVIRONMENT.
    for (char** e = environ; *e; ++e) env += U16(*e) + u'\0';
    env += U16("KDRM_TESTTOOL_RECORD=" + record) + u'\0';
    env += u'\0';
    Child child;
    std::u16string tool = ToolPath();
    EXPECT_TRUE(CreateProcess(tool.c_str(), command_line.c_str(), nullptr, nullptr, inherit,
                              CREATE_UNICODE_ENVIRONMENT, env.data(), directory, nullptr,
                              &child.info_))
        << "error " << GetLastError();
    std::int64_t code = child.Wait();
    if (exit_code) *exit_code = code;
    // The record is parsed before temp is destroyed, because the return expression is evaluated
    // before locals are destroyed.
    return ReadToolRecord(record);
}

// Each line holds a key, a space and a value: hex text for strings, decimal for pid,
// comma-separated decimals for fds. Unknown keys are ignored, arg lines append in order, and other
// repeated keys keep their last value.
ToolRecord ReadToolRecord(const std::string& path) {
    ToolRecord r;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "no record from the child";
    std::string line;
    while (std::getline(in, line)) {
        std::size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "cmdline") r.command_line = U16(Unhex(value));
        if (key == "arg") r.argv.push_back(U16(Unhex(value)));
        if (key == "cwd") r.cwd = Unhex(value);
        if (key == "pid") r.pid = static_cast<std::uint32_t>(std::stoul(value));
        if (key == "exe") r.exe = Unhex(value);
        if (key == "fds") {
            std::stringstream ss(value);
            std::string fd;
            while (std::getline(ss, fd, ',')) r.fds.push_back(std::stoi(fd));
        }
    }
    return r;
}

int RawConnect(const std::string& endpoint_name) {
    const std::string path = xwindow::EndpointPath(endpoint_name);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // A path too long to fit with its terminating NUL fails instead of being truncated.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // The length counts the terminating NUL that memset left in place.
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendFrame(int fd, const xwindow::Frame& frame) {
    const std::string packet = xwindow::EncodeFrame(frame);
    // Counts as sent only when the whole packet goes out in one call; MSG_NOSIGNAL turns a closed
    // peer into an error rather than SIGPIPE.
    return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(packet.size());
}

bool AwaitReply(int fd, xwindow::Frame* reply) {
    // Window messages are pumped on every 10 ms round so they don't stall while the socket is
    // polled.
    for (int round = 0; round < 6000; ++round) {  // 60 s
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[256];
        // Only the first packet that arrives decides the result; anything other than a decodable
        // reply returns false without waiting longer.
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n > 0 && xwindow::DecodeFrame(buf, static_cast<std::size_t>(n), reply) &&
               reply->type == xwindow::FrameType::kReply;
    }
    return false;
}

std::u16string TempDir::windows() const {
    std::u16string windows;
    // A failed conversion is recorded as a test failure.
    EXPECT_TRUE(HostPathToWindows(path(), &windows));
    return windows;
}

}  // namespace kdrm_test
