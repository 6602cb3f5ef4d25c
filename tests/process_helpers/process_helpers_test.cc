// The process helpers: finding processes by executable path, install-tip records, the
// downloader's names, and stopping the background downloader. Copies of kdrm-testtool stand
// as "BackgroundDownloader.exe" (a copy, not a link: the system reports a process's
// executable with links resolved) in temporary client directories; each test has its own
// directory, so its names differ from every other test's.
#include "framework/process_helpers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/log_client.h"
#include "framework/log_service.h"
#include "framework/process_calls.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/named.h"
#include "plat/path.h"
#include "plat/process.h"
#include "plat/text.h"
#include "plat/wait.h"
#include "plat/window.h"
#include "proc_fixture.h"
#include "recording_log.h"
#include "tool_copies.h"
#include "waiting_clock.h"

namespace {

using kdrm_test::Child;
using kdrm_test::kChildBoundMs;
using kdrm_test::kStopMessage;
using kdrm_test::TempDir;

// value_or gives a visible marker when a conversion fails, so a bad string shows up in a failure
// message instead of ending the test.
std::string U8(const std::u16string& s) { return plat::Utf16ToUtf8(s).value_or("<bad>"); }
std::u16string U16(const std::string& s) { return plat::Utf8ToUtf16(s).value_or(u"<bad>"); }

using kdrm_test::RecordingLog;

// Refuses to open chosen processes with more than terminate rights, or to end any, as the
// system does for processes of a more privileged owner.
class Refusing : public ProcessCallsWrapper {
public:
    // Forwards every call to the platform's process calls, apart from the two overridden below.
    Refusing() : ProcessCallsWrapper(PlatformProcessCalls()) {}

    plat::HANDLE OpenProcess(std::uint32_t access, std::uint32_t pid) override {
        // For refusedPid, only an access mask of exactly PROCESS_TERMINATE is let through; any
        // other mask is refused, even one that includes terminate.
        if (pid == refusedPid && access != plat::PROCESS_TERMINATE) {
            plat::SetLastError(plat::ERROR_ACCESS_DENIED);
            return nullptr;
        }
        return ProcessCallsWrapper::OpenProcess(access, pid);
    }
    bool TerminateProcess(plat::HANDLE process, std::uint32_t code) override {
        // Counted before the refusal check, so refused attempts are counted too.
        ++terminations;
        if (refuseTermination) {
            plat::SetLastError(plat::ERROR_ACCESS_DENIED);
            return false;
        }
        return ProcessCallsWrapper::TerminateProcess(process, code);
    }

    std::uint32_t refusedPid = 0;
    bool refuseTermination = false;
    int terminations = 0;
};

bool MutexExists(const std::u16string& name) {
    // The handle is closed at once, so the check itself does not keep the mutex alive.
    plat::HANDLE m = plat::OpenMutex(plat::SYNCHRONIZE, false, name.c_str());
    if (m == nullptr) return false;
    plat::CloseHandle(m);
    return true;
}

// The names the downloader of `dir` uses, built here independently of the helpers.
std::u16string DollarOf(std::u16string dir) {
    // One trailing separator is dropped from anything longer than a root: "C:\Games\X\" becomes
    // "C:\Games\X".
    if (dir.size() > 3 && plat::IsPathSeparator(dir.back())) dir.pop_back();
    // A three-character root loses its separator too, so "Z:\" gives "Z:".
    if (dir.size() == 3 && plat::IsPathSeparator(dir.back())) dir.pop_back();
    for (char16_t& c : dir) {
        // Both kinds of separator become '$', so "C:\Games\X" gives "C:$Games$X".
        if (c == u'\\' || c == u'/') c = u'$';
    }
    return dir;
}
std::u16string TitleOf(const std::u16string& dir) {
    std::u16string text = DollarOf(dir);
    // Only the last 30 characters are kept: a 31-character text such as "C:$" + 27 'a' + "b" loses
    // its leading "C". MutexOf never cuts the text.
    if (text.size() > 30) text = text.substr(text.size() - 30);
    return text + u"_KDRM_BKGDLOADER";
}
std::u16string MutexOf(const std::u16string& dir) { return DollarOf(dir) + u"BKGDOWNLOADER"; }

std::string InstallTipName(std::uint32_t pid) {
    char name[64];
    // The pid is written in hex and then in decimal, and the name is cut to 31 characters.
    std::snprintf(name, sizeof name, "Global\\ZEDORIZIZ_%X_%u", pid, pid);
    // With bit 30 set, the pid has 8 hex digits and 10 decimal digits: the 17-character prefix,
    // both numbers and the '_' make 36 characters, cut to 31.
    return std::string(name).substr(0, 31);
}

class ProcessHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own temporary directory becomes the executable directory, so the downloader
        // names derived from it differ from every other test's.
        ASSERT_TRUE(plat::SetExecutableDirectory(m_client.windows()));
        // Log lines written by the helpers land in m_log.
        ExchangeLogService(&m_log);
        plat::ClearDebugOutput();
    }
    void TearDown() override {
        // Removed before m_log, a member, is destroyed after TearDown.
        ExchangeLogService(nullptr);
        // The ready event and the named mappings stay open until here, so their names remain valid
        // for the whole test.
        for (plat::HANDLE h : m_kept) plat::CloseHandle(h);
        plat::ResetExecutableDirectory();
        plat::ResetDriveMappings();
    }

    // kdrm-testtool copied as `relative` (host form, below the client directory) with the
    // steps given; returns its Windows-form path.
    std::u16string Place(const std::string& relative, const std::string& steps) {
        std::filesystem::path file = std::filesystem::path(m_client.host()) / relative;
        // The steps are the commands that the copy follows when it runs.
        EXPECT_TRUE(kdrm_test::PlaceToolCopy(kdrm_test::ToolHostPath(), file.string(), steps));
        std::u16string windows;
        EXPECT_TRUE(plat::HostPathToWindows(file.string(), &windows));
        return windows;
    }

    // Starts the program at `path` and waits (bounded) until it signals the ready event that
    // its steps name through ReadyStep().
    Child StartReady(const std::u16string& path) {
        Child child;
        EXPECT_TRUE(plat::CreateProcess(path.c_str(), u"BackgroundDownloader.exe", nullptr,
                                        nullptr, false, 0, nullptr, nullptr, nullptr,
                                        &child.info_))
            << "error " << plat::GetLastError();
        // Without this wait the helpers could look before the child holds its mutex or window; the
        // bound stops a stuck child from hanging the test.
        EXPECT_EQ(plat::WaitForSingleObject(m_ready, kChildBoundMs), plat::WAIT_OBJECT_0);
        return child;
    }

    std::string ReadyStep() {
        // Created once per test and shared by every program started in it: an auto-reset event,
        // initially unsignalled, with a unique name.
        if (m_ready == nullptr) {
            m_readyName = kdrm_test::UniqueName("ready");
            m_ready = plat::CreateEvent(nullptr, false, false, m_readyName.c_str());
            m_kept.push_back(m_ready);
        }
        return "--ready-event " + U8(m_readyName) + "\n";
    }

    // Steps of a downloader of this client directory: its mutex and its window, which exits
    // with `quitCode` on BKGDL_QUIT_MSG unless quitCode is 0 (then the message is ignored).
    std::string DownloaderSteps(int quitCode) {
        std::u16string dir = plat::GetExecutableDirectory();
        // The mutex step comes first, then the window class, the optional quit step, the ready
        // signal and the window with the downloader's title.
        std::string steps = "--mutex " + U8(MutexOf(dir)) + " new\n--class static\n";
        // A quitCode of 0 adds no quit step, so the window ignores that message.
        if (quitCode != 0) steps += "--quit-on 0x8889 " + std::to_string(quitCode) + "\n";
        return steps + ReadyStep() + "--window " + U8(TitleOf(dir)) + "\n";
    }

    // Steps of a program that holds the downloader's mutex without a window until it is
    // ended (or the bound passes).
    std::string MutexOnlySteps() {
        // Called only for its side effect of creating the ready event and its name.
        ReadyStep();
        std::u16string wait = kdrm_test::UniqueName("never");
        // The waited event is never signalled, so the program holds the mutex for kChildBoundMs
        // unless it is ended first.
        return "--mutex " + U8(MutexOf(plat::GetExecutableDirectory())) + " new\n--set-event " +
               U8(m_readyName) + "\n--wait-event " + U8(wait) + " " +
               std::to_string(kChildBoundMs) + "\n";
    }

    std::u16string DownloaderPath() const {
        // The lower-case form that OpenProcessByPath is given here and that appears in the refusal
        // log line.
        return plat::ToLower(plat::GetExecutableDirectory() + u"\\BackgroundDownloader.exe");
    }

    bool Logged(const std::u16string& line) const {
        // Only an exact match of the whole line counts.
        for (const auto& l : m_log.lines) {
            if (l == line) return true;
        }
        return false;
    }

    // Asks a window program to stop with `code`: it ends with that code only when no other
    // message of ours made it end before (posts from one thread arrive in order).
    static void PostStop(const std::u16string& title, int code) {
        // A failed ASSERT here returns only from this helper; the caller's wait then runs into its
        // bound.
        plat::HWND hwnd = plat::FindWindow(u"static", title.c_str());
        ASSERT_NE(hwnd, 0u);
        ASSERT_TRUE(plat::PostMessage(hwnd, kStopMessage, static_cast<plat::WPARAM>(code), 0));
    }

    TempDir m_client;
    RecordingLog m_log;
    std::u16string m_readyName;
    plat::HANDLE m_ready = nullptr;
    std::vector<plat::HANDLE> m_kept;
};

// ---- names ------------------------------------------------------------------------------

TEST_F(ProcessHelpers, DownloaderNamesFollowTheExecutableDirectory) {
    // "C:\" plus 27 'a' makes 30 characters, the longest text a title keeps whole.
    const std::u16string dir30 = u"C:\\" + std::u16string(27, u'a');  // $ text of 30
    struct Case {
        std::u16string dir;
        std::u16string title;
        std::u16string mutex;
    } cases[] = {
        {u"C:\\Games\\X", u"C:$Games$X_KDRM_BKGDLOADER", u"C:$Games$XBKGDOWNLOADER"},
        {u"C:\\Games\\X\\", u"C:$Games$X_KDRM_BKGDLOADER", u"C:$Games$XBKGDOWNLOADER"},
        {u"Z:\\", u"Z:_KDRM_BKGDLOADER", u"Z:BKGDOWNLOADER"},
        {dir30, u"C:$" + std::u16string(27, u'a') + u"_KDRM_BKGDLOADER",
         u"C:$" + std::u16string(27, u'a') + u"BKGDOWNLOADER"},
        {dir30 + u"b", u":$" + std::u16string(27, u'a') + u"b_KDRM_BKGDLOADER",
         u"C:$" + std::u16string(27, u'a') + u"bBKGDOWNLOADER"},
        {u"D:\\Spiele\\Kdrm Client\\Version 2\\bin", u"iele$Kdrm Client$Version 2$bin_KDRM_BKGDLOADER",
         u"D:$Spiele$Kdrm Client$Version 2$binBKGDOWNLOADER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.dir));
        ASSERT_TRUE(plat::SetExecutableDirectory(c.dir));
        char16_t title[128] = {};
        char16_t mutex[128] = {};
        // Both calls return 1 on success and leave the terminated name in the buffer.
        EXPECT_EQ(GetBkgDownloaderWindowName(title, 128), 1);
        EXPECT_EQ(std::u16string(title), c.title);
        EXPECT_EQ(GetBkgDownloaderMutexName(mutex, 128), 1);
        EXPECT_EQ(std::u16string(mutex), c.mutex);
        EXPECT_EQ(std::u16string(title), TitleOf(c.dir));
    }
    ASSERT_TRUE(plat::SetExecutableDirectory(u"C:\\Games\\X"));
    // "C:$Games$X_KDRM_BKGDLOADER" is 26 characters plus a terminator, so a length of 26 fails and
    // 27 succeeds.
    char16_t small[27] = u"untouched";  // the title needs 27
    EXPECT_EQ(GetBkgDownloaderWindowName(small, 26), 0);
    EXPECT_EQ(GetBkgDownloaderWindowName(small, 27), 1);
    // The mutex name is 23 characters and needs 24; on failure the buffer is left as it was.
    char16_t mutex[23] = u"untouched";
    EXPECT_EQ(GetBkgDownloaderMutexName(mutex, 23), 0);
    EXPECT_EQ(std::u16string(mutex), u"untouched");
    // A null buffer or a zero length fails.
    EXPECT_EQ(GetBkgDownloaderWindowName(nullptr, 10), 0);
    EXPECT_EQ(GetBkgDownloaderWindowName(small, 0), 0);
}

TEST_F(ProcessHelpers, DevicePathsBecomeDrivePathsOnWholeComponents) {
    // Paths under neither mapping come back under Z, which the test removes further down.
    ASSERT_TRUE(plat::SetDriveMapping(u'T', "/srv/kdrm-games/"));
    ASSERT_TRUE(plat::SetDriveMapping(u'U', "/srv/kdrm-games/deep"));
    struct Case {
        const char16_t* device;
        const char16_t* expected;
    } cases[] = {
        {u"/srv/kdrm-games/x/Game.exe", u"T:\\x\\Game.exe"},
        {u"/srv/kdrm-games", u"T:\\"},
        {u"/srv/kdrm-games/deep/a", u"T:\\deep\\a"},  // the first drive in list order wins
        {u"/srv/kdrm-gamesX/a", u"Z:\\srv\\kdrm-gamesX\\a"},  // not a component of T's
        {u"/SRV/kdrm-games/a", u"Z:\\SRV\\kdrm-games\\a"},    // host names keep their case
        {u"/", u"Z:\\"},
        {u"relative/a", u""},
        {u"", u""},
    };
    // A path under a mapped root becomes that drive plus the rest, with backslashes. The match
    // must cover whole components and exact case, so "kdrm-gamesX" and "/SRV" fall through to Z.
    // Relative and empty paths give "".
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.device));
        // Pre-filled so that an empty result shows the helper did write a terminator.
        char16_t out[64] = u"junk";
        DevicePathToDosPath(c.device, out, 64);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    char16_t out[12] = u"junk";
    // "T:\abcdefghi" is 12 characters and needs 13 with its terminator, one more than the 12
    // given: the output becomes empty rather than cut short.
    DevicePathToDosPath(u"/srv/kdrm-games/abcdefghi", out, 12);  // "T:\abcdefghi" needs 13
    EXPECT_EQ(std::u16string(out), u"");
    DevicePathToDosPath(u"/srv/kdrm-games/abcdefgh", out, 12);
    EXPECT_EQ(std::u16string(out), u"T:\\abcdefgh");
    // With Z gone, a path under no mapping gives "".
    ASSERT_TRUE(plat::RemoveDriveMapping(u'Z'));
    DevicePathToDosPath(u"/other/a", out, 12);
    EXPECT_EQ(std::u16string(out), u"");
    std::u16string untouched = u"keep";
    // A null input or a zero length writes nothing at all.
    DevicePathToDosPath(nullptr, untouched.data(), 5);
    DevicePathToDosPath(u"/a", untouched.data(), 0);
    EXPECT_EQ(untouched, u"keep");
}

// ---- install-tip records ----------------------------------------------------------------

TEST_F(ProcessHelpers, InstallTipRecordsAreReadWithinTheirBlock) {
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    // Setting bit 30 makes the name long enough to be cut.
    const std::uint32_t longPid = pid | 0x40000000u;  // a name over 31 characters: cut
    ASSERT_EQ(InstallTipName(longPid).size(), 31u);
    struct Block {
        std::uint32_t pid;
        std::uint32_t size;
        std::string text;
    } blocks[] = {{pid, 16, "C:\\a\\b.exe"}, {longPid, 4096, "C:\\long\\pid.exe"}};
    for (const Block& b : blocks) {
        std::u16string name = U16(InstallTipName(b.pid));
        plat::HANDLE map = plat::CreateFileMapping(plat::INVALID_HANDLE_VALUE, nullptr,
                                                   plat::PAGE_READWRITE, 0, b.size, name.c_str());
        ASSERT_NE(map, nullptr);
        // Ensures this test created the block rather than opening one left under the same name.
        ASSERT_NE(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS) << "name taken";
        m_kept.push_back(map);
        void* view = plat::MapViewOfFile(map, plat::FILE_MAP_WRITE, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        // The terminator is copied too; for the 16-byte block, the 10-character text plus
        // terminator fits.
        std::memcpy(view, b.text.c_str(), b.text.size() + 1);
        plat::UnmapViewOfFile(view);
    }
    // A 16-byte block read into 520 bytes: copied whole, the rest zero.
    std::vector<char> buffer(kInstallTipBytes, 'x');
    ASSERT_EQ(ReadInstallTipPath(pid, buffer.data(), kInstallTipBytes), 1);
    EXPECT_STREQ(buffer.data(), "C:\\a\\b.exe");
    // Bytes 16 onward come back zero although the buffer held 'x', so the whole buffer is written.
    for (int i = 16; i < kInstallTipBytes; ++i) ASSERT_EQ(buffer[i], '\0') << i;
    // A larger block: only the bytes asked for.
    char four[4] = {'x', 'x', 'x', 'x'};
    // Only the 4 bytes asked for are copied from the 4096-byte block, with no terminator added.
    ASSERT_EQ(ReadInstallTipPath(longPid, four, 4), 1);
    EXPECT_EQ(std::string(four, 4), "C:\\l");
    // No block, or no buffer: untouched.
    char none[8] = "keep";
    // A pid with bit 29 set has no block, so the buffer is left untouched.
    EXPECT_EQ(ReadInstallTipPath(pid | 0x20000000u, none, 8), 0);
    EXPECT_EQ(ReadInstallTipPath(pid, none, 0), 0);
    EXPECT_EQ(ReadInstallTipPath(pid, nullptr, 8), 0);
    EXPECT_STREQ(none, "keep");
}

// ---- IsProcessAlive ---------------------------------------------------------------------

TEST_F(ProcessHelpers, IsProcessAliveWhileRunningAndLogsOnceEnded) {
    // A null handle gives 0 and logs nothing.
    EXPECT_EQ(IsProcessAlive(nullptr), 0);
    EXPECT_TRUE(m_log.lines.empty());

    Child running = kdrm_test::StartTool(u"--wait-event " + kdrm_test::UniqueName("never") +
                                         u" 60000");
    ASSERT_TRUE(running.started());
    EXPECT_EQ(IsProcessAlive(running.process()), 1);
    EXPECT_TRUE(m_log.lines.empty());

    Child ended = kdrm_test::StartTool(u"--exit 5");
    ASSERT_EQ(ended.Wait(), 5);
    EXPECT_EQ(IsProcessAlive(ended.process()), 0);
    // The handle value, cut to 32 bits and written in lower-case hex, as the log line shows it.
    const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ended.process()));
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    ASSERT_EQ(m_log.lines.size(), 1u);
    // An ended process is logged with its exit code at error severity, although the query
    // succeeded.
    EXPECT_EQ(m_log.lines[0], u"GetExitCodeProcess handler 0x" + U16(text) + u" Success!ExitCode 5");
    EXPECT_EQ(m_log.severities[0], kLogSeverityError);

    plat::HANDLE bogus = reinterpret_cast<plat::HANDLE>(static_cast<std::uintptr_t>(0x7777));
    // 0x7777 is no handle, so the query fails and the line carries error 6, ERROR_INVALID_HANDLE.
    EXPECT_EQ(IsProcessAlive(bogus), 0);
    ASSERT_EQ(m_log.lines.size(), 2u);
    EXPECT_EQ(m_log.lines[1], u"GetExitCodeProcess handler 0x7777 fail!LastErrorCode= 6");
}

// ---- finding processes by path ----------------------------------------------------------

TEST_F(ProcessHelpers, ProcessesAreFoundByTheirWholeExecutablePath) {
    // The program holds the mutex but has no window, so only its path identifies it.
    const std::u16string path = Place("BackgroundDownloader.exe", MutexOnlySteps());
    Child child = StartReady(path);
    ASSERT_TRUE(child.started());

    const std::u16string upper = plat::ToUpper(path);
    const std::u16string other = plat::GetExecutableDirectory() + u"\\other\\BackgroundDownloader.exe";
    EXPECT_EQ(IsProcessRunningByPath(path.c_str()), 1);
    EXPECT_EQ(IsProcessRunningByPath(upper.c_str()), 1);  // case does not matter
    EXPECT_EQ(IsProcessRunningByPath(other.c_str()), 0);  // the same name elsewhere does
    // A bare file name matches nothing, because the whole path is compared.
    EXPECT_EQ(IsProcessRunningByPath(u"BackgroundDownloader.exe"), 0);
    EXPECT_EQ(IsProcessRunningByPath(nullptr), 0);

    // Every process here may be opened: the install-tip check is not the one that finds it.
    EXPECT_EQ(CheckProcessIsRuningByName_AddShell(path.c_str()), 0);
    const std::vector<std::u16string> debug = plat::ReadDebugOutput();
    ASSERT_GE(debug.size(), 2u);
    // The helper traces its argument and then its result, as the last two debug lines.
    EXPECT_EQ(debug[debug.size() - 2], u"CheckProcessIsRuningByName_AddShell " + path);
    EXPECT_EQ(debug.back(), u"CheckProcessIsRuningByName_AddShell " + path + u", return 0");

    const std::u16string normalised = DownloaderPath();
    // Given the lower-case path, it returns an open handle that the caller must close.
    plat::HANDLE found = OpenProcessByPath(normalised.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(plat::GetProcessId(found), child.pid());
    plat::CloseHandle(found);
    const std::u16string otherNormalised = plat::ToLower(other);
    EXPECT_EQ(OpenProcessByPath(otherNormalised.c_str()), nullptr);
    EXPECT_EQ(OpenProcessByPath(nullptr), nullptr);

    ASSERT_TRUE(plat::TerminateProcess(child.process(), 9));
    ASSERT_EQ(child.Wait(), 9);
    // Once the process has ended, the same path is no longer found.
    EXPECT_EQ(IsProcessRunningByPath(path.c_str()), 0);
}

TEST_F(ProcessHelpers, ProcessesThatMayNotBeOpenedAreKnownByTheirInstallTipRecord) {
    // Non-ASCII folder: the record is in the ANSI code page (GBK).
    const std::u16string path =
        Place("\xE4\xB8\x8B\xE8\xBD\xBD/BackgroundDownloader.exe", MutexOnlySteps());
    Child child = StartReady(path);
    ASSERT_TRUE(child.started());
    // The child may be opened only for termination, so any lookup that opens it with other rights
    // fails.
    Refusing calls;
    calls.refusedPid = child.pid();
    ScopedProcessCalls use(&calls);

    const std::u16string name = U16(InstallTipName(child.pid()));
    // The record is named from the child's pid and sized kInstallTipBytes, as the helpers read it.
    plat::HANDLE map = plat::CreateFileMapping(plat::INVALID_HANDLE_VALUE, nullptr,
                                               plat::PAGE_READWRITE, 0, kInstallTipBytes,
                                               name.c_str());
    ASSERT_NE(map, nullptr);
    m_kept.push_back(map);
    auto* view = static_cast<char*>(plat::MapViewOfFile(map, plat::FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    auto write = [&](const std::string& bytes) {
        // Zeroed first, so a shorter write leaves nothing of the previous one behind.
        std::memset(view, 0, kInstallTipBytes);
        std::memcpy(view, bytes.data(), bytes.size());
    };
    // Together with the emptiness check, stops the test if the path has no ANSI form.
    const std::string ansi = plat::Utf16ToAnsi(plat::ToUpper(path)).value_or("");
    ASSERT_FALSE(ansi.empty());
    const std::u16string lowerPath = plat::ToLower(path);

    write(ansi);  // upper case: the comparison ignores it
    // Found through the record: the result is 1 although the process cannot be opened.
    EXPECT_EQ(CheckProcessIsRuningByName_AddShell(path.c_str()), 1);
    EXPECT_EQ(IsProcessRunningByPath(path.c_str()), 0);  // not openable
    // OpenProcessByPath also accepts the process through its record and returns a handle.
    plat::HANDLE found = OpenProcessByPath(lowerPath.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(plat::GetProcessId(found), child.pid());
    plat::CloseHandle(found);

    struct Bad {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"another path", plat::Utf16ToAnsi(plat::GetExecutableDirectory() + u"\\x\\BackgroundDownloader.exe").value_or("")},
        {"a path cut short", ansi.substr(0, ansi.size() - 1)},
        {"no terminator", std::string(kInstallTipBytes, 'a')},
        {"empty", ""},
        {"not GBK text", ansi + "\x81"},
    };
    // Each record is rejected: a different path, a prefix of the path, no terminator within the
    // block, empty text, or bytes not valid in the code page.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        write(b.bytes);
        EXPECT_EQ(CheckProcessIsRuningByName_AddShell(path.c_str()), 0);
        EXPECT_EQ(OpenProcessByPath(lowerPath.c_str()), nullptr);
    }
    plat::UnmapViewOfFile(view);
}

// ---- stopping the downloader ------------------------------------------------------------

TEST_F(ProcessHelpers, NoDownloaderRunningLeavesNothingToDo) {
    // The helper's sleeps go to this clock, which counts them.
    plat::VirtualClock clock;
    plat::ScopedClock use(&clock);
    EXPECT_EQ(TerminateBackgroundDownloader(), 1);
    // With no downloader found, success is logged with an empty path, hence the two spaces.
    EXPECT_EQ(m_log.lines, std::vector<std::u16string>{u"BkgDownload Process  exit success!"});
    EXPECT_EQ(clock.SleepCount(), 0u);
}

TEST_F(ProcessHelpers, DownloaderAskedToQuitExitsByItself) {
    const std::u16string path = Place("BackgroundDownloader.exe", DownloaderSteps(42));
    Child child = StartReady(path);
    ASSERT_TRUE(child.started());
    const std::u16string mutex = MutexOf(plat::GetExecutableDirectory());
    ASSERT_TRUE(MutexExists(mutex));
    Refusing counting;
    // Refuses nothing; here it only counts termination attempts.
    ScopedProcessCalls calls(&counting);

    // Built on the child's process handle and the bound, to serve the helper's sleeps while the
    // child quits.
    kdrm_test::WaitingClock clock(child.process(), kChildBoundMs);
    {
        plat::ScopedClock use(&clock);
        EXPECT_EQ(TerminateBackgroundDownloader(), 1);
    }
    EXPECT_EQ(child.Wait(), 42);  // its own exit on BKGDL_QUIT_MSG, not a termination
    EXPECT_EQ(counting.terminations, 0);
    EXPECT_FALSE(MutexExists(mutex));
    // At most one sleep passed before the helper saw the downloader gone.
    EXPECT_LE(clock.SleepCount(), 1u);
    EXPECT_TRUE(Logged(u"BkgDownload Process " + path + u" exit success!"));
    // No termination line was logged.
    for (const auto& line : m_log.lines) EXPECT_EQ(line.find(u"Terminate"), std::u16string::npos);
}

TEST_F(ProcessHelpers, DownloaderThatIgnoresTheQuitIsEndedAfterFiveChecks) {
    const std::u16string path = Place("BackgroundDownloader.exe", DownloaderSteps(0));
    Child child = StartReady(path);
    ASSERT_TRUE(child.started());
    const std::u16string mutex = MutexOf(plat::GetExecutableDirectory());

    plat::VirtualClock clock;
    {
        plat::ScopedClock use(&clock);
        EXPECT_EQ(TerminateBackgroundDownloader(), 1);
    }
    EXPECT_EQ(child.Wait(), 0);  // ended with exit code 0
    // Five sleeps of 300 ms each, 1500 ms in all, before the termination.
    EXPECT_EQ(clock.SleepCount(), 5u);
    EXPECT_EQ(clock.SleptMillis(), 1500u);
    EXPECT_FALSE(MutexExists(mutex));
    // The line carries whatever the last system error was; only its text is checked.
    ASSERT_EQ(m_log.lines.size(), 2u);
    // rfind at position 0 checks that the line starts with this text; the error number after it is
    // not checked.
    EXPECT_EQ(m_log.lines[0].rfind(u"Terminate Process " + path + u" Success!LastErrorCode = ", 0),
              0u)
        << U8(m_log.lines[0]);
    EXPECT_EQ(m_log.severities[0], kLogSeverityInfo);
    EXPECT_EQ(m_log.lines[1], u"BkgDownload Process " + path + u" exit success!");
    bool traced = false;
    for (const auto& m : plat::ReadDebugOutput()) {
        // The termination is also traced to debug output, with a fixed text.
        traced = traced || m == u"Terminate Process BackDownloadProcess Success!";
    }
    EXPECT_TRUE(traced);
}

TEST_F(ProcessHelpers, DownloaderWithoutWindowIsEndedByPathWhileItHoldsTheMutex) {
    const std::u16string path = Place("BackgroundDownloader.exe", MutexOnlySteps());
    Child child = StartReady(path);
    ASSERT_TRUE(child.started());
    plat::VirtualClock clock;
    plat::ScopedClock use(&clock);
    // With no window to ask, the mutex leads the helper to find the program by path and end it.
    EXPECT_EQ(TerminateBackgroundDownloader(), 1);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(MutexExists(MutexOf(plat::GetExecutableDirectory())));
    // The success line carries an empty path, as in the case with no downloader.
    EXPECT_EQ(m_log.lines, std::vector<std::u16string>{u"BkgDownload Process  exit success!"});
}

TEST_F(ProcessHelpers, ProgramOfAnotherPathIsNeitherAskedNorEnded) {
    // It holds this installation's mutex and shows its window title, but runs from another
    // folder: it is not this installation's downloader.
    const std::u16string path = Place("elsewhere/BackgroundDownloader.exe", DownloaderSteps(42));
    Child child = StartReady(path);
    ASSERT_TRUE(child.started());
    Refusing counting;
    ScopedProcessCalls calls(&counting);
    plat::VirtualClock clock;
    {
        plat::ScopedClock use(&clock);
        EXPECT_EQ(TerminateBackgroundDownloader(), 1);
    }
    // No termination and no sleep: the helper never waited for this program to quit.
    EXPECT_EQ(counting.terminations, 0);
    EXPECT_EQ(clock.SleepCount(), 0u);
    // A quit message posted earlier would have ended the child with 42 before it read this stop.
    PostStop(TitleOf(plat::GetExecutableDirectory()), 77);
    EXPECT_EQ(child.Wait(), 77);  // no quit message came before ours
}

TEST_F(ProcessHelpers, RefusedTerminationIsReportedAsFailure) {
    const std::u16string path = Place("BackgroundDownloader.exe", DownloaderSteps(0));
    Child child = StartReady(path);
    ASSERT_TRUE(child.started());
    Refusing calls;
    calls.refuseTermination = true;
    ScopedProcessCalls useCalls(&calls);
    plat::VirtualClock clock;
    {
        plat::ScopedClock use(&clock);
        // Returns 0 when termination is refused.
        EXPECT_EQ(TerminateBackgroundDownloader(), 0);
    }
    // Error 5 is ERROR_ACCESS_DENIED, the error Refusing sets.
    const std::u16string failed = u"Terminate Process " + path + u" fail!LastErrorCode = 5";
    EXPECT_EQ(m_log.lines, (std::vector<std::u16string>{
                               failed,  // after the window's checks
                               failed,  // the mutex is still there: found by path
                               u"BkgDownload Process " + path + u" exit fail!",
                           }));
    EXPECT_EQ(m_log.severities.back(), kLogSeverityError);
    // Matches the two failed lines in the log.
    EXPECT_EQ(calls.terminations, 2);
    PostStop(TitleOf(plat::GetExecutableDirectory()), 77);
    // The child still runs after both refusals; its window ignores the quit message, so this stop
    // ends it with 77.
    EXPECT_EQ(child.Wait(), 77);
}

TEST_F(ProcessHelpers, DownloaderKnownOnlyByItsInstallTipRecordIsNotEnded) {
    const std::u16string path = Place("BackgroundDownloader.exe", MutexOnlySteps());
    Child child = StartReady(path);
    ASSERT_TRUE(child.started());
    Refusing calls;
    calls.refusedPid = child.pid();
    // Opening for termination is still allowed, yet nothing is ended.
    ScopedProcessCalls useCalls(&calls);
    const std::u16string name = U16(InstallTipName(child.pid()));
    plat::HANDLE map = plat::CreateFileMapping(plat::INVALID_HANDLE_VALUE, nullptr,
                                               plat::PAGE_READWRITE, 0, kInstallTipBytes,
                                               name.c_str());
    ASSERT_NE(map, nullptr);
    m_kept.push_back(map);
    void* view = plat::MapViewOfFile(map, plat::FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    const std::string ansi = plat::Utf16ToAnsi(path).value_or("");
    // The record holds the path in ANSI with its terminator, the same kind of record by which the
    // earlier test found the child.
    std::memcpy(view, ansi.c_str(), ansi.size() + 1);
    plat::UnmapViewOfFile(view);

    plat::VirtualClock clock;
    {
        plat::ScopedClock use(&clock);
        // Returns 0: a process known only by its record is not ended.
        EXPECT_EQ(TerminateBackgroundDownloader(), 0);
    }
    EXPECT_EQ(calls.terminations, 0);
    // The child is still running.
    EXPECT_EQ(IsProcessAlive(child.process()), 1);
    // The refusal line carries the lower-case path.
    EXPECT_TRUE(Logged(u"Terminate Process " + DownloaderPath() +
                       u" refused!Not identified by its image path"));
    EXPECT_TRUE(Logged(u"BkgDownload Process  exit fail!"));
}

}  // namespace
