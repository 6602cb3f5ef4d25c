// Processes: the command line a child receives, working directory, descriptors, exit codes,
// waits, termination, opening by id and snapshots. kdrm-testtool is the child.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/ids.h"
#include "plat/path.h"
#include "plat/process.h"
#include "plat/text.h"
#include "plat/thread.h"
#include "plat/wait.h"
#include "proc_fixture.h"

// The process's own environment, copied below so the spawned tool gets everything this test
// process has plus two added entries.
extern char** environ;

namespace kdrm_test {
namespace {

using namespace plat;
using Args = std::vector<std::u16string>;

// One case: the command line handed to the child verbatim and the argv the child must split it
// into.
struct LineCase {
    const char16_t* text;
    Args argv;
};

// Tricky command lines: the child must see exactly this text, and this argv.
const LineCase kLines[] = {
    {u"kdrm-testtool", {u"kdrm-testtool"}},
    {u"\"C:\\Program Files\\Game\\game.exe\" -q 1234 sig", {u"C:\\Program Files\\Game\\game.exe", u"-q", u"1234", u"sig"}},
    {u"4711", {u"4711"}},
    {u"-t", {u"-t"}},
    {u"", {u""}},
    {u"  two  leading", {u"", u"two", u"leading"}},
    {u"x \"\" \"\" end", {u"x", u"", u"", u"end"}},
    {u"x \"a b\"   c\td", {u"x", u"a b", u"c", u"d"}},
    {u"x \"ab\\\"c\" \"\\\\\" d", {u"x", u"ab\"c", u"\\", u"d"}},
    {u"x a\\\\\\b d\"e f\"g h", {u"x", u"a\\\\\\b", u"de fg", u"h"}},
    {u"x a\\\\\\\\\"b c\" d e", {u"x", u"a\\\\b c", u"d", u"e"}},
    {u"x a\"b\"\" c d", {u"x", u"ab\" c d"}},
    {u"x \"C:\\dir\\\\\" -m \"unclosed quote", {u"x", u"C:\\dir\\", u"-m", u"unclosed quote"}},
    {u"x 中文 \"带 空格\" trailing ", {u"x", u"中文", u"带 空格", u"trailing"}},
    {u"x $(echo owned) ; rm -rf / `id` | cat > f", {u"x", u"$(echo", u"owned)", u";", u"rm", u"-rf", u"/", u"`id`", u"|", u"cat", u">", u"f"}},
};

// Each case checks both sides. The child records the raw text and its own split, and the
// in-process SplitCommandLine must give the same argv. A pair that disagrees would show a split
// that only one side applies.
TEST(ProcessTest, ChildReceivesTheExactCommandLineAndItsSplit) {
    for (const LineCase& c : kLines) {
        ToolRecord r = RecordTool(c.text);
        EXPECT_EQ(r.command_line, std::u16string(c.text));
        // On failure, also prints the length of the case's text so an empty or blank line can be
        // told apart in the output.
        EXPECT_EQ(r.argv, c.argv) << std::u16string(c.text).size();
        EXPECT_EQ(r.argv, SplitCommandLine(c.text));
    }
}

TEST(ProcessTest, WorkingDirectoryIsTheOneAsked) {
    TempDir dir;
    std::u16string windows = dir.windows();
    // The working directory is passed in its Windows form, but the record holds the host path the
    // child really runs in.
    ToolRecord r = RecordTool(u"kdrm-testtool", windows.c_str());
    EXPECT_EQ(r.cwd, dir.host());

    // Its case does not matter, as on Windows.
    ToolRecord upper = RecordTool(u"kdrm-testtool", ToUpper(windows).c_str());
    EXPECT_EQ(upper.cwd, dir.host());

    // CreateProcess fails here before filling info, so it needs no Child to close handles.
    PROCESS_INFORMATION info;
    std::u16string tool = ToolPath();
    std::u16string missing = windows + u"\\missing";
    EXPECT_FALSE(CreateProcess(tool.c_str(), u"x", nullptr, nullptr, false, 0, nullptr,
                               missing.c_str(), nullptr, &info));
    // A working directory that does not exist is refused with ERROR_DIRECTORY rather than a file
    // error.
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

// The pipe stays open across both runs, so each child could see its ends if descriptors leaked.
// inherit true must not pass them either.
TEST(ProcessTest, OnlyTheStandardDescriptorsReachTheChildWhateverInheritSays) {
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);  // no close-on-exec, as a careless library would make it
    for (bool inherit : {false, true}) {
        ToolRecord record = RecordTool(u"kdrm-testtool", nullptr, inherit);
        // The tool records only the descriptors beyond the standard ones, so the list must be
        // empty. The streamed size shows how many leaked.
        EXPECT_TRUE(record.fds.empty()) << "inherit " << inherit << ": " << record.fds.size();
    }
    ::close(leaky[0]);
    ::close(leaky[1]);
}

// Only the low eight bits of the requested status survive. For example, 256 gives 0, and 300 gives
// 300 - 256 = 44.
TEST(ProcessTest, ExitCodesAreTheChildsLowEightBits) {
    const std::pair<int, std::int64_t> cases[] = {{0, 0}, {1, 1}, {42, 42}, {255, 255}, {256, 0}, {300, 44}};
    for (auto [given, expected] : cases) {
        Child child = StartTool(u"--exit " + AsciiToUtf16(std::to_string(given)));
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.Wait(), expected) << given;
        std::uint32_t thread_code = 0;
        // The main thread's exit code must match the process's, with the same truncation.
        ASSERT_TRUE(GetExitCodeThread(child.thread(), &thread_code));
        EXPECT_EQ(thread_code, static_cast<std::uint32_t>(expected));
    }
}

TEST(ProcessTest, WaitTimesOutWhileRunningAndTerminateSetsTheExitCode) {
    Child child = StartTool(u"--sleep 600000");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(GetProcessId(child.process()), child.pid());
    // The tool sleeps far longer than any wait here, so a zero wait and a 20 ms wait both time
    // out.
    EXPECT_EQ(WaitForSingleObject(child.process(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(child.process(), 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(child.thread(), 0), WAIT_TIMEOUT);
    std::uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.process(), &code));
    // While the child runs, its exit code reads as STILL_ACTIVE rather than failing.
    EXPECT_EQ(code, STILL_ACTIVE);

    ASSERT_TRUE(TerminateProcess(child.process(), 77));
    // Termination is asynchronous. The bounded wait sees the process end, and after that the
    // thread handle is signalled too.
    EXPECT_EQ(WaitForSingleObject(child.process(), kChildBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(child.thread(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(child.process(), &code));
    EXPECT_EQ(code, 77u);
    // A second termination of a process that has already ended fails with ERROR_ACCESS_DENIED and
    // does not overwrite the first code, 77.
    EXPECT_FALSE(TerminateProcess(child.process(), 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(GetExitCodeProcess(child.process(), &code));
    EXPECT_EQ(code, 77u);
}

TEST(ProcessTest, OpenProcessSharesTheChildsStateAndRefusesUnknownIds) {
    Child child = StartTool(u"--exit 9");
    ASSERT_TRUE(child.started());
    // A second handle, opened by id, must see the same end and exit code as the handle
    // CreateProcess returned. It is closed here because Child owns only its own handles.
    HANDLE again = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, false, child.pid());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(child.Wait(), 9);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    std::uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeProcess(again, &code));
    EXPECT_EQ(code, 9u);
    CloseHandle(again);

    // An id no process has, and id 0, are both refused with ERROR_INVALID_PARAMETER. The caller's
    // own id opens, and reads as still running.
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, false, 0x3FFFFFF0u), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, false, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, false, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    ASSERT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    CloseHandle(self);
}

TEST(ProcessTest, SnapshotFindsTheChildByItsPathWithoutRegardToCase) {
    Child child = StartTool(u"--sleep 600000");
    ASSERT_TRUE(child.started());
    const std::u16string tool = ToolPath();

    bool found = false;
    // The snapshot may list tool processes from other tests, so only the entry with our child's
    // pid is checked.
    for (const ProcessSnapshotEntry& e : SnapshotProcesses()) {
        if (e.pid != child.pid()) continue;
        found = true;
        EXPECT_EQ(e.parent_pid, GetCurrentProcessId());
        // The file name compares case-insensitively. The stored path must equal ToolPath exactly,
        // with its case kept.
        EXPECT_TRUE(EqualsI(e.exe_file, u"KDRM-TESTTOOL"));
        EXPECT_TRUE(EqualsI(e.exe_path, ToUpper(tool)));
        EXPECT_EQ(e.exe_path, tool);
    }
    EXPECT_TRUE(found);

    // The Toolhelp walk as the process helpers do it: by file name, then by full path.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snap, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry;
    std::uint32_t match = 0;
    // The walk goes on until Process32Next fails. Every process named like the tool is opened and
    // its full path compared, so match keeps the last one that fits.
    for (bool ok = Process32First(snap, &entry); ok; ok = Process32Next(snap, &entry)) {
        if (StrCmpI(entry.szExeFile, u"Kdrm-TestTool") != 0) continue;
        HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, false, entry.th32ProcessID);
        if (!h) continue;
        char16_t path[520];
        std::uint32_t size = 520;
        // On success, size is set to the path's length in characters without the terminator, so it
        // must equal the tool path's length.
        if (QueryFullProcessImageName(h, 0, path, &size) && EqualsI(path, ToLower(tool))) {
            match = entry.th32ProcessID;
            EXPECT_EQ(size, tool.size());
        }
        CloseHandle(h);
        // Stops as soon as our own child is met. A later tool process from another test would
        // otherwise overwrite match.
        if (match == child.pid()) break;
    }
    EXPECT_EQ(match, child.pid());
    CloseHandle(snap);

    PROCESSENTRY32 small;
    // A dwSize smaller than the structure makes Process32First fail with ERROR_BAD_LENGTH instead
    // of writing past it.
    small.dwSize = 8;
    snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_FALSE(Process32First(snap, &small));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    CloseHandle(snap);
}

TEST(ProcessTest, ProgramIsFoundFromTheCommandLineInTheExecutablesDirectory) {
    std::u16string tool = ToolPath();
    // The folder of the tool is its Windows path up to the last backslash.
    std::u16string dir = tool.substr(0, tool.rfind(u'\\'));
    std::u16string saved = GetExecutableDirectory();
    // Bare program names are looked up in the executable directory, so it is pointed at the tool's
    // folder and set back at the end.
    ASSERT_TRUE(SetExecutableDirectory(dir));
    PROCESS_INFORMATION info;
    // A bare name, in another case: found in the executable's directory.
    ASSERT_TRUE(CreateProcess(nullptr, u"KDRM-TestTool --exit 5", nullptr, nullptr, false, 0,
                              nullptr, nullptr, nullptr, &info))
        << GetLastError();
    // Wrapping info in a Child makes its destructor close both handles, and terminate the process
    // if it still runs.
    Child child;
    child.info_ = info;
    EXPECT_EQ(child.Wait(), 5);
    // A quoted full path.
    std::u16string line = u"\"" + tool + u"\" --exit 6";
    ASSERT_TRUE(CreateProcess(nullptr, line.c_str(), nullptr, nullptr, false, 0, nullptr, nullptr,
                              nullptr, &info));
    Child quoted;
    quoted.info_ = info;
    EXPECT_EQ(quoted.Wait(), 6);

    // A bare name found nowhere, and a missing full path, both give ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(CreateProcess(nullptr, u"no-such-program --x", nullptr, nullptr, false, 0,
                               nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::u16string missing = dir + u"\\missing.exe";
    EXPECT_FALSE(CreateProcess(missing.c_str(), u"x", nullptr, nullptr, false, 0, nullptr, nullptr,
                               nullptr, &info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CreateProcess(dir.c_str(), u"x", nullptr, nullptr, false, 0, nullptr, nullptr,
                               nullptr, &info));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a directory is not a program
    EXPECT_FALSE(CreateProcess(tool.c_str(), u"x", nullptr, nullptr, false, CREATE_SUSPENDED,
                               nullptr, nullptr, nullptr, &info));
    // Suspended creation is refused outright with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    ASSERT_TRUE(SetExecutableDirectory(saved));
}

// posix_spawn bypasses CreateProcess, so the stale variable is whatever text the parent had. The
// tool must rebuild the line from argv "kid", "two words" and "".
TEST(ProcessTest, AnInheritedVariableThatDoesNotMatchArgvIsNotBelieved) {
    // A grandchild started without CreateProcess may inherit its parent's text: the child
    // then rebuilds its command line from the argv it really got.
    TempDir temp;
    std::string record = temp.host() + "/record.txt";
    std::string rec_var = "KDRM_TESTTOOL_RECORD=" + record;
    std::string stale = std::string(kCommandLineVariable) + "=parent \"text\"";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(rec_var);
    env.push_back(stale);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string a0 = "kid", a1 = "two words", a2 = "";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid;
    std::string host = ToolHostPath();
    ASSERT_EQ(::posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    FILE* f = std::fopen(record.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512] = "";
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    // The first line of the record starts with an eight-character field, and the rest is the
    // command line as hex byte pairs.
    std::string hex = std::string(line).substr(8);
    std::string text;
    // Pairs are read while two characters remain, so a trailing newline left by fgets is never
    // parsed as a digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    // Rebuilt from argv, the line quotes the argument with a blank and the empty one: kid "two
    // words" "".
    EXPECT_EQ(text, "kid \"two words\" \"\"");
}

}  // namespace
}  // namespace kdrm_test
