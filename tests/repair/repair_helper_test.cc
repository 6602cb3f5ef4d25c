// The repair-tool starter: the mutex name, the exact start of the tool, the running test
// against a tool that holds its mutex, and the refusals. kdrm-testtool stands as the tool
// (its role mode: it records what it received next to itself and runs "<name>.steps").

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/log_client.h"
#include "framework/log_service.h"
#include "framework/repair_helper.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/named.h"
#include "plat/path.h"
#include "plat/process.h"
#include "plat/wait.h"
#include "proc_fixture.h"
#include "recording_log.h"

namespace {

using kdrm_test::kChildBoundMs;
using kdrm_test::TempDir;
using kdrm_test::ToolRecord;

// Tests CRepairHelper: how BuildRepairMutexName turns a directory into a "$repair" mutex name, how
// RunRepairEXE starts a tool below the executable directory, and how CheckRepairProcessRuning
// gives 1 when no tool holds that directory's mutex and 0 otherwise. The fixture points the
// executable directory at a fresh temporary client directory and swaps in a recording log, and
// undoes both in TearDown. Each tool is a link to the test tool, driven by its ".steps" file, and
// it leaves a ".record" that RecordOf reads back. Tests that keep a tool running use two named
// events: "ready" is set once the tool holds its mutex, and "release" lets it end, so the release
// must be set before the process is waited on.
std::string U8(const std::u16string& s) { return plat::Utf16ToUtf8(s).value_or("<bad>"); }

// Only A to Z are lowered, the same way the mutex name lowers, so the expected "is exist!" line
// can be built from the executable path.
std::u16string LowerAscii(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

using kdrm_test::RecordingLog;

// Existence is judged by whether the name opens. The handle is closed at once, so the check does
// not keep the mutex alive for later checks.
bool MutexExists(const std::u16string& name) {
    plat::HANDLE m = plat::OpenMutex(plat::SYNCHRONIZE, false, name.c_str());
    if (m == nullptr) return false;
    plat::CloseHandle(m);
    return true;
}

// The buffer starts zeroed and the check is EXPECT rather than ASSERT, so a refused directory
// gives an empty name and the test goes on.
std::u16string MutexNameOf(const std::u16string& dir) {
    char16_t name[kRepairPathCount] = {};
    EXPECT_EQ(CRepairHelper::BuildRepairMutexName(dir.c_str(), name, kRepairPathCount), 1);
    return name;
}

// Each test has its own client directory as the executable's directory, and its own log.
class RepairHelper : public ::testing::Test {
protected:
    // The executable directory is set before the log is swapped in, so RunRepairEXE and the mutex
    // name both resolve against m_client.
    void SetUp() override {
        UseClient(m_client);
        ExchangeLogService(&m_log);
    }

    // The log service is cleared before m_log is destroyed with the fixture, so no later write
    // reaches a dead log.
    void TearDown() override {
        ExchangeLogService(nullptr);
        plat::ResetExecutableDirectory();
    }

    // ASSERT_TRUE inside a helper returns only from the helper, not from the test; the test then
    // continues with the old directory.
    static void UseClient(const TempDir& client) {
        ASSERT_TRUE(plat::SetExecutableDirectory(client.windows()));
    }

    // kdrm-testtool as `name` in the client directory (a link keeps the started name);
    // `steps` become its steps file when not empty.
    static void PlaceTool(const TempDir& client, const std::string& name,
                          const std::string& steps = "") {
        // The link goes inside the client directory under the requested name, so the tool's record
        // shows that name as its executable rather than the shared tool binary.
        std::filesystem::path link = std::filesystem::path(client.host()) / name;
        // Names such as "Tools/repair.exe" need their folder first; for a plain name this only
        // sees the client directory already there.
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(kdrm_test::ToolHostPath(), link);
        // With no steps file the tool just records and exits 0, as the subfolder and second-client
        // tests expect.
        if (!steps.empty()) std::ofstream(link.string() + ".steps") << steps;
    }

    static ToolRecord RecordOf(const TempDir& client, const std::string& name) {
        // The tool writes its record beside itself as "<name>.record".
        return kdrm_test::ReadToolRecord(client.host() + "/" + name + ".record");
    }

    // Waits (bounded) for the process to end, closes its handle and gives its exit code.
    static std::int64_t WaitAndClose(plat::HANDLE process) {
        // Stays -1 when the wait times out or the exit code cannot be read, so a hung tool fails
        // the comparison instead of blocking the test.
        std::int64_t code = -1;
        if (plat::WaitForSingleObject(process, kChildBoundMs) == plat::WAIT_OBJECT_0) {
            std::uint32_t exit_code = 0;
            if (plat::GetExitCodeProcess(process, &exit_code)) code = exit_code;
        }
        // Closed on every path, so the caller must not use the handle afterwards.
        plat::CloseHandle(process);
        return code;
    }

    bool Logged(const std::u16string& line) const {
        for (const auto& l : m_log.lines) {
            if (l == line) return true;
        }
        return false;
    }

    int CountLinesStartingWith(const std::u16string& prefix) const {
        int n = 0;
        for (const auto& l : m_log.lines) {
            // rfind with start 0 only matches at the front, so this is a prefix test.
            if (l.rfind(prefix, 0) == 0) ++n;
        }
        return n;
    }

    std::u16string ToolPath(const char16_t* name = kDefaultRepairToolName) const {
        // Joined with a backslash onto the Windows-form directory, the same form that appears in
        // the "Start to Create Process" line.
        return plat::GetExecutableDirectory() + u"\\" + name;
    }

    // Steps of a tool that holds its mutex from the ready event until the release event.
    std::string HoldingSteps(const std::u16string& ready, const std::u16string& release) const {
        // The tool creates its mutex, sets "ready" and then waits for "release", but at most
        // kChildBoundMs, so a test that fails early still leaves no tool running forever.
        return "--repair-mutex new\n--set-event " + U8(ready) + "\n--wait-event " +
               U8(release) + " " + std::to_string(kChildBoundMs) + "\n";
    }

    TempDir m_client;
    RecordingLog m_log;
};

// Separators of either kind become '$', a trailing separator adds none, ASCII is lowered and
// "$repair" is appended. For example, "C:\Games\X\" gives "c:$games$x$repair".
TEST(RepairMutexName, FromTheExecutableDirectory) {
    // 509 'd's after "Z:\" make a 512-character directory whose name is 3 + 509 + 7 = 519
    // characters; one more 'd' is refused.
    const std::u16string long_tail(509, u'd');
    const std::u16string long_dir = u"Z:\\" + long_tail;  // 512 characters
    struct Case {
        std::u16string dir;
        std::u16string expected;  // empty: refused
    } cases[] = {
        {u"C:\\Games\\X", u"c:$games$x$repair"},
        {u"C:\\Games\\X\\", u"c:$games$x$repair"},
        {u"Z:/tmp/Client Dir\\Sub", u"z:$tmp$client dir$sub$repair"},
        {u"Z:\\", u"z:$repair"},
        {u"Z:\\Spiel\u00C4\u0130", u"z:$spiel\u00C4\u0130$repair"},  // only ASCII is lowered
        {long_dir, u"z:$" + long_tail + u"$repair"},  // 519 characters fit
        {long_dir + u"d", u""},
        {u"", u""},
        {u"\\", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.dir));
        // Preset text shows that a refusal writes nothing into the output.
        char16_t out[kRepairPathCount] = u"untouched";
        const int ok = CRepairHelper::BuildRepairMutexName(c.dir.c_str(), out, kRepairPathCount);
        EXPECT_EQ(ok, c.expected.empty() ? 0 : 1);
        EXPECT_EQ(std::u16string(out), c.expected.empty() ? u"untouched" : c.expected);
    }
    char16_t out[8] = u"x";
    // A null directory, a null output and a zero count are each refused, and "x" must survive all
    // three.
    EXPECT_EQ(CRepairHelper::BuildRepairMutexName(nullptr, out, 8), 0);
    EXPECT_EQ(CRepairHelper::BuildRepairMutexName(u"C:\\a", nullptr, 8), 0);
    EXPECT_EQ(CRepairHelper::BuildRepairMutexName(u"C:\\a", out, 0), 0);
    EXPECT_EQ(std::u16string(out), u"x");
}

TEST_F(RepairHelper, StartsTheToolWithExactlyTheCheckArguments) {
    // The tool finds no "$repair" mutex left by the running test, then ends with 5.
    PlaceTool(m_client, "repair.exe", "--repair-mutex-expect absent\n--exit 5\n");
    // A descriptor of this process that a careless start would hand down.
    const int open_fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open_fd, 0);

    CRepairHelper helper;
    plat::HANDLE process = helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName);
    ::close(open_fd);
    ASSERT_NE(process, nullptr);
    // Exit code 5 comes only from the steps file, so the handle is the tool's own process.
    EXPECT_EQ(WaitAndClose(process), 5);  // the handle is the tool's own process

    const ToolRecord record = RecordOf(m_client, "repair.exe");
    // The command line is exactly "-t", with no program name in front of it.
    EXPECT_EQ(record.command_line, u"-t");
    EXPECT_EQ(record.argv, std::vector<std::u16string>{u"-t"});
    // The tool runs with the client directory as its working directory.
    EXPECT_EQ(record.cwd, m_client.host());
    EXPECT_EQ(record.exe, m_client.host() + "/repair.exe");
    EXPECT_TRUE(record.fds.empty()) << "inherited descriptors: " << record.fds.size();

    // These three lines must be the whole log: a start that succeeds logs nothing else.
    EXPECT_EQ(m_log.lines, (std::vector<std::u16string>{
                               u"[CRepairHelper::RunRepairEXE] Start",
                               u"[CRepairHelper::RunRepairEXE] Start to Create Process " +
                                   ToolPath(),
                               u"[CRepairHelper::RunRepairEXE] Out",
                           }));
    // The running test left no mutex behind.
    EXPECT_FALSE(MutexExists(MutexNameOf(plat::GetExecutableDirectory())));
    // With the tool ended and no mutex left, the check reports that nothing runs.
    EXPECT_EQ(helper.CheckRepairProcessRuning(), 1);
}

TEST_F(RepairHelper, ToolInASubfolderRunsInThatFolder) {
    PlaceTool(m_client, "Tools/repair.exe");
    CRepairHelper helper;
    // The name differs in case and separator from the "Tools" folder placed on disk, yet the start
    // is expected to find it.
    plat::HANDLE process = helper.RunRepairEXE(u" -u http://x/list.txt 0123", u"tools\\repair.exe");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitAndClose(process), 0);
    const ToolRecord record = RecordOf(m_client, "Tools/repair.exe");
    EXPECT_EQ(record.command_line, u" -u http://x/list.txt 0123");
    // The leading space of the command line yields an empty first argument.
    EXPECT_EQ(record.argv, (std::vector<std::u16string>{u"", u"-u", u"http://x/list.txt", u"0123"}));
    EXPECT_EQ(record.cwd, m_client.host() + "/Tools");
}

TEST_F(RepairHelper, RefusesASecondStartWhileOneRuns) {
    const std::u16string ready_name = kdrm_test::UniqueName("ready");
    const std::u16string release_name = kdrm_test::UniqueName("release");
    // Auto-reset events, unsignaled at first; each set wakes a single wait.
    plat::HANDLE ready = plat::CreateEvent(nullptr, false, false, ready_name.c_str());
    plat::HANDLE release = plat::CreateEvent(nullptr, false, false, release_name.c_str());
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(release, nullptr);
    PlaceTool(m_client, "repair.exe", HoldingSteps(ready_name, release_name));

    CRepairHelper helper;
    plat::HANDLE first = helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName);
    ASSERT_NE(first, nullptr);
    // Waiting for "ready" makes sure the mutex is held before the second start is tried.
    ASSERT_EQ(plat::WaitForSingleObject(ready, kChildBoundMs), plat::WAIT_OBJECT_0);
    const std::uint32_t first_pid = plat::GetProcessId(first);

    // Cleared so that only the check and the refused start remain to compare.
    m_log.Clear();
    EXPECT_EQ(helper.CheckRepairProcessRuning(), 0);
    EXPECT_EQ(helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName), nullptr);
    const std::u16string running = u"[CRepairHelper::CheckRepairProcessRuning]Process " +
                                   LowerAscii(plat::GetExecutablePath()) + u" is exist!";
    // The standalone check logs the "is exist!" line, and RunRepairEXE logs it again between Start
    // and Out from its own check.
    EXPECT_EQ(m_log.lines, (std::vector<std::u16string>{
                               running,
                               u"[CRepairHelper::RunRepairEXE] Start",
                               running,
                               u"[CRepairHelper::RunRepairEXE] Out",
                           }));
    // The "is exist!" line is logged as an error.
    EXPECT_EQ(m_log.severities[0], kLogSeverityError);
    // The record is still the first tool's, so the refused start never ran a tool.
    EXPECT_EQ(RecordOf(m_client, "repair.exe").pid, first_pid) << "a second tool started";

    // Once the tool has ended, the next start goes ahead.
    ASSERT_TRUE(plat::SetEvent(release));
    EXPECT_EQ(WaitAndClose(first), 0);
    // Without its steps the next tool exits at once instead of waiting again for "release".
    std::filesystem::remove(m_client.host() + "/repair.exe.steps");
    EXPECT_EQ(helper.CheckRepairProcessRuning(), 1);
    plat::HANDLE again = helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(WaitAndClose(again), 0);
    // A new pid shows the start after release ran a new tool rather than reusing the first.
    EXPECT_NE(RecordOf(m_client, "repair.exe").pid, first_pid);
    plat::CloseHandle(ready);
    plat::CloseHandle(release);
}

TEST_F(RepairHelper, SeparateClientDirectoriesDoNotMeet) {
    const std::u16string ready_name = kdrm_test::UniqueName("ready");
    const std::u16string release_name = kdrm_test::UniqueName("release");
    plat::HANDLE ready = plat::CreateEvent(nullptr, false, false, ready_name.c_str());
    plat::HANDLE release = plat::CreateEvent(nullptr, false, false, release_name.c_str());
    PlaceTool(m_client, "repair.exe", HoldingSteps(ready_name, release_name));
    CRepairHelper helper;
    // This tool holds the mutex of m_client until "release" is set.
    plat::HANDLE held = helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(plat::WaitForSingleObject(ready, kChildBoundMs), plat::WAIT_OBJECT_0);

    TempDir other;
    PlaceTool(other, "repair.exe");
    // Switching the executable directory changes the mutex name, so the held mutex of m_client no
    // longer counts.
    UseClient(other);
    EXPECT_NE(MutexNameOf(plat::GetExecutableDirectory()), MutexNameOf(m_client.windows()));
    EXPECT_EQ(helper.CheckRepairProcessRuning(), 1);
    plat::HANDLE process = helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitAndClose(process), 0);
    // The tool of the other directory ran with the check arguments.
    EXPECT_EQ(RecordOf(other, "repair.exe").command_line, u"-t");

    UseClient(m_client);
    // Back in m_client, the held mutex is seen again.
    EXPECT_EQ(helper.CheckRepairProcessRuning(), 0);
    ASSERT_TRUE(plat::SetEvent(release));
    EXPECT_EQ(WaitAndClose(held), 0);
    plat::CloseHandle(ready);
    plat::CloseHandle(release);
}

TEST_F(RepairHelper, MissingToolIsReportedAsFailure) {
    CRepairHelper helper;
    // No tool was placed, so the existence check refuses before any process is created.
    EXPECT_EQ(helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName), nullptr);
    EXPECT_TRUE(Logged(u"[CRepairHelper::RunRepairEXE]Process " + ToolPath() + u" not exist"));
    EXPECT_EQ(CountLinesStartingWith(u"[CRepairHelper::RunRepairEXE] Start to Create"), 0);
    // The refused start also leaves no mutex behind.
    EXPECT_FALSE(MutexExists(MutexNameOf(plat::GetExecutableDirectory())));
}

TEST_F(RepairHelper, ADirectoryOfThatNameFailsToStart) {
    // A directory passes the existence check, so the start goes as far as creating the process and
    // then fails.
    std::filesystem::create_directory(m_client.host() + "/repair.exe");
    CRepairHelper helper;
    EXPECT_EQ(helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName), nullptr);
    EXPECT_EQ(CountLinesStartingWith(u"[CRepairHelper::RunRepairEXE] Start to Create"), 1);
    EXPECT_EQ(CountLinesStartingWith(u"[CRepairHelper::RunRepairEXE]fails "), 1);
}

// The tool lives below the client directory; a name that leaves it, or a path that does not
// fit, starts nothing.
TEST_F(RepairHelper, RefusesNamesOutsideTheClientDirectory) {
    PlaceTool(m_client, "repair.exe");
    // One character more than kRepairPathCount, so the joined path cannot fit.
    const std::u16string too_long(kRepairPathCount, u'a');
    struct Case {
        const char16_t* name;
        const char16_t* logged;
    } cases[] = {
        {u"..\\repair.exe", u"[CRepairHelper::RunRepairEXE]Refused tool name "},
        {u"sub/../../repair.exe", u"[CRepairHelper::RunRepairEXE]Refused tool name "},
        {u"... \\repair.exe", u"[CRepairHelper::RunRepairEXE]Refused tool name "},
        {u"Z:\\bin\\sh", u"[CRepairHelper::RunRepairEXE]Refused tool name "},
        {u"\\repair.exe", u"[CRepairHelper::RunRepairEXE]Refused tool name "},
        {u"", u"[CRepairHelper::RunRepairEXE]Refused tool name "},
        {nullptr, u"[CRepairHelper::RunRepairEXE]Refused tool name "},
        {too_long.c_str(), u"[CRepairHelper::RunRepairEXE]Path too long "},
    };
    CRepairHelper helper;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? U8(c.name) : "null");
        // Cleared per case so each count sees one refusal only.
        m_log.Clear();
        EXPECT_EQ(helper.RunRepairEXE(kRepairCheckArguments, c.name), nullptr);
        EXPECT_EQ(CountLinesStartingWith(c.logged), 1);
        // A refused name never reaches the point of creating a process.
        EXPECT_EQ(CountLinesStartingWith(u"[CRepairHelper::RunRepairEXE] Start to Create"), 0);
    }
    // The tool placed as repair.exe never ran under any of these names.
    EXPECT_FALSE(std::filesystem::exists(m_client.host() + "/repair.exe.record"));
}

// A directory whose mutex cannot be named or created counts as a running tool: nothing
// starts rather than two tools repairing one directory.
TEST_F(RepairHelper, AMutexThatCannotBeMadeCountsAsRunning) {
    struct Case {
        std::u16string dir;
        // Null when only the "is exist!" line is expected.
        const char16_t* logged;  // beside the "is exist!" line
    } cases[] = {
        {u"Z:\\" + std::u16string(300, u'd'),  // over the 260 characters of a name
         u"[CRepairHelper::CheckRepairProcessRuning]CreateMutex fails 206"},
        {u"Z:\\" + std::u16string(600, u'd'), nullptr},
    };
    CRepairHelper helper;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir.size());
        // The directory need not exist; only its name matters here.
        ASSERT_TRUE(plat::SetExecutableDirectory(c.dir));
        m_log.Clear();
        EXPECT_EQ(helper.CheckRepairProcessRuning(), 0);
        EXPECT_EQ(CountLinesStartingWith(u"[CRepairHelper::CheckRepairProcessRuning]Process "), 1);
        EXPECT_EQ(m_log.lines.size(), c.logged ? 2u : 1u);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
}

// A log that, like one writing its file, leaves its own last error behind on every line.
class ErrorDisturbingLog : public RecordingLog {
public:
    // The line is recorded first; only then is the last error overwritten, as a log that writes a
    // file would do.
    std::int32_t Write(std::int32_t module, std::int32_t severity, const char16_t* text) override {
        const std::int32_t written = RecordingLog::Write(module, severity, text);
        plat::SetLastError(plat::ERROR_SUCCESS);
        return written;
    }
};

// Callers report a failed start by the last error (plus 61): it is the failure's own error,
// not what the log lines after it left.
TEST_F(RepairHelper, AFailedStartLeavesTheFailuresLastError) {
    ErrorDisturbingLog log;
    // Every log line from here on clears the last error, so any error left at the end must have
    // been restored by the helper after logging.
    ExchangeLogService(&log);
    std::filesystem::create_directory(m_client.host() + "/folder.exe");
    const std::u16string too_long(kRepairPathCount, u'a');
    // The platform's own answers for the two missing paths.
    auto missing = [this](const char16_t* name) {
        plat::SetLastError(plat::ERROR_SUCCESS);
        EXPECT_EQ(plat::GetFileAttributes(ToolPath(name).c_str()), plat::INVALID_FILE_ATTRIBUTES);
        return plat::GetLastError();
    };
    const plat::ErrorCode no_file = missing(u"repair.exe");
    const plat::ErrorCode no_folder = missing(u"missing\\repair.exe");
    EXPECT_NE(no_file, plat::ERROR_SUCCESS);
    EXPECT_NE(no_folder, plat::ERROR_SUCCESS);
    struct Case {
        const char16_t* name;
        // For a directory named like the tool, the error comes from the failed process creation
        // and is compared with the number in its "fails " line.
        plat::ErrorCode error;  // 0: the one logged by the failed start
    } cases[] = {
        {u"repair.exe", no_file},
        {u"missing\\repair.exe", no_folder},
        {u"folder.exe", 0},
        {u"..\\repair.exe", plat::ERROR_INVALID_NAME},
        {too_long.c_str(), plat::ERROR_FILENAME_EXCED_RANGE},
    };
    CRepairHelper helper;
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.name));
        log.Clear();
        // Preset to success so a stale error from an earlier case cannot pass.
        plat::SetLastError(plat::ERROR_SUCCESS);
        EXPECT_EQ(helper.RunRepairEXE(kRepairCheckArguments, c.name), nullptr);
        const plat::ErrorCode error = plat::GetLastError();
        if (c.error != 0) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        EXPECT_NE(error, plat::ERROR_SUCCESS);
        const std::u16string fails = u"[CRepairHelper::RunRepairEXE]fails ";
        bool logged = false;
        for (const auto& line : log.lines) {
            if (line.rfind(fails, 0) == 0) {
                logged = true;
                // The logged number is the decimal form of the last error left by the start.
                EXPECT_EQ(line.substr(fails.size()),
                          plat::Utf8ToUtf16(std::to_string(error)).value_or(u""));
            }
        }
        EXPECT_TRUE(logged);
    }

    // A tool that runs already: the "already exists" of its mutex.
    const std::u16string ready_name = kdrm_test::UniqueName("ready");
    const std::u16string release_name = kdrm_test::UniqueName("release");
    plat::HANDLE ready = plat::CreateEvent(nullptr, false, false, ready_name.c_str());
    plat::HANDLE release = plat::CreateEvent(nullptr, false, false, release_name.c_str());
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(release, nullptr);
    PlaceTool(m_client, "repair.exe", HoldingSteps(ready_name, release_name));
    plat::HANDLE first = helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(plat::WaitForSingleObject(ready, kChildBoundMs), plat::WAIT_OBJECT_0);
    plat::SetLastError(plat::ERROR_SUCCESS);
    // The refused second start leaves the "already exists" of the mutex as its last error.
    EXPECT_EQ(helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
    plat::SetLastError(plat::ERROR_SUCCESS);
    // The check alone leaves the same error.
    EXPECT_EQ(helper.CheckRepairProcessRuning(), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(plat::SetEvent(release));
    EXPECT_EQ(WaitAndClose(first), 0);
    plat::CloseHandle(ready);
    plat::CloseHandle(release);

    // A mutex that cannot be made: the error of its creation.
    ASSERT_TRUE(plat::SetExecutableDirectory(u"Z:\\" + std::u16string(300, u'd')));
    plat::SetLastError(plat::ERROR_SUCCESS);
    EXPECT_EQ(helper.RunRepairEXE(kRepairCheckArguments, kDefaultRepairToolName), nullptr);
    // The start gives the creation's own error rather than the success the log left.
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILENAME_EXCED_RANGE);
    // The fixture's log is put back before the local log goes out of scope.
    ExchangeLogService(&m_log);
}

}  // namespace
