// Shared helpers of the process tests: kdrm-testtool as the child, temporary folders, unique
// object names, and the records the tool writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plat/handle.h"
#include "plat/message.h"
#include "plat/process.h"
#include "plat/xwindow.h"
#include "temp_client.h"

namespace kdrm_test {

// Children run in real time: waits on them are bounded generously, never timed.
inline constexpr std::uint32_t kChildBoundMs = 60000;

// Messages of kdrm-testtool's window and posts.
inline constexpr std::uint32_t kStopMessage = 0x0400 + 1;
inline constexpr std::uint32_t kPostMessage = 0x0400 + 10;
inline constexpr std::uint32_t kDoneMessage = 0x0400 + 11;

// What kdrm-testtool received (its record mode).
struct ToolRecord {
    std::u16string command_line;
    std::vector<std::u16string> argv;
    std::string cwd;
    std::vector<int> fds;
    std::uint32_t pid = 0;
    std::string exe;  // host path the tool was started as
};

// Reads the record file the tool wrote (host path); empty fields when there is none.
ToolRecord ReadToolRecord(const std::string& path);

// The host path of kdrm-testtool (the build tree's bin/kdrm-testtool).
std::string ToolHostPath();

// The same in Windows form.
std::u16string ToolPath();

// A quoted argument with its leading blank, for building a child's command line.
inline std::u16string Arg(const std::u16string& s) { return u" \"" + s + u"\""; }

// Whether anything (a link too) stands at the host path.
bool Exists(const std::string& path);

// A name no other test (or test process) uses: "kdrm-test-<pid>-<test name>-<suffix>".
std::u16string UniqueName(const std::string& suffix);

// A started child; the handles are closed by the destructor (the child is terminated first
// when it still runs).
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    bool started() const { return info_.hProcess != nullptr; }
    plat::HANDLE process() const { return info_.hProcess; }
    plat::HANDLE thread() const { return info_.hThread; }
    std::uint32_t pid() const { return info_.dwProcessId; }

    // Waits (bounded) for the end and returns the exit code; -1 when it did not end in time.
    std::int64_t Wait();

    plat::PROCESS_INFORMATION info_;
};

// Starts kdrm-testtool with the command line "kdrm-testtool " + args.
Child StartTool(const std::u16string& args);

// Runs kdrm-testtool in record mode with exactly `command_line` (program name included) and
// returns what it received; `directory` is its working directory (Windows form, or null).
ToolRecord RecordTool(const std::u16string& command_line, const char16_t* directory = nullptr,
                      bool inherit = false, std::int64_t* exit_code = nullptr);

// A connection of our own to the socket of a window of this process (its endpoint name),
// speaking frames directly as another process could; -1 when it cannot connect.
int RawConnect(const std::string& endpoint_name);

// Sends a frame on a raw connection; false when the socket refuses it.
bool SendFrame(int fd, const plat::xwindow::Frame& frame);

// Runs this thread's loop (the window lives here) until a reply arrives on `fd`, bounded in
// real time; false when none came or it was not a reply frame.
bool AwaitReply(int fd, plat::xwindow::Frame* reply);

// A temporary folder removed with its content at the end of the test.
class TempDir : public TempFolder {
public:
    TempDir() : TempFolder("kdrm-proc") { EXPECT_TRUE(ok()); }
    const std::string& host() const { return path(); }
    // The folder's own Windows form (on the "Z:" drive, which maps to "/").
    std::u16string windows() const;
};

}  // namespace kdrm_test
