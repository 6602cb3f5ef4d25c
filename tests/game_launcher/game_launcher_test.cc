// The game launcher: exact command lines of the game and the cross process, the exit report
// by notice, by process end (exit codes kept, 259 included), by time-out, the game ending
// before and after the cross process, programs that do not start, command lines that do not
// fit, the pre-started game, and the game's secrets kept out of the log. kdrm-testtool
// copies stand as "game.exe" and "cross.exe" in a temporary client directory; the watch
// timer ticks when the test moves the virtual clock.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "factory_fixture.h"
#include "framework/log_client.h"
#include "launch/game_launcher.h"
#include "message_pump.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/message.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/wait.h"
#include "plat/window.h"
#include "plat/xwindow.h"
#include "proc_fds.h"
#include "proc_fixture.h"
#include "recording_log.h"
#include "vabfact/timers.h"

namespace {

using kdrm_test::kChildBoundMs;

// Token placed among the game's arguments; ExpectNoSecretLogged searches every recorded log line
// for it, so it stands for anything the launcher must never write out.
constexpr char16_t kSecret[] = u"SIWy2m4i5t1p0g2ICTTDE";

// One call of OnGameExit, together with the exit codes read back from the launcher during that
// call; each code means something only when its Known flag, the getter's return value, is true.
struct ExitReport {
    std::int32_t flags = 0;
    std::u16string a;
    std::u16string b;
    std::int32_t cross = 0;
    bool gameCodeKnown = false;
    std::uint32_t gameCode = 0;
    bool crossCodeKnown = false;
    std::uint32_t crossCode = 0;
};

// The launch window's part: keeps each report, reads the exit codes while it runs, and may
// delete the launcher from inside the report.
class Sink : public IGameLauncherSink {
public:
    // Reads both exit codes before any delete, because after the delete the launcher cannot be
    // asked. The report is pushed last, so it is kept even when the launcher is already gone.
    void OnGameExit(std::int32_t flags, const char16_t* a, const char16_t* b,
                    std::int32_t cross) override {
        // Aggregate initialisation fills the first four fields from the arguments; the code fields
        // keep their defaults until the launcher is asked below.
        ExitReport r{flags, a, b, cross};
        if (launcher != nullptr) {
            r.gameCodeKnown = launcher->GetGameExitCode(&r.gameCode);
            r.crossCodeKnown = launcher->GetCrossExitCode(&r.crossCode);
            // Deleting here shows that the launcher survives being destroyed from inside its own
            // callback. Tests check that m_sink.launcher is nullptr to prove this path ran, and
            // the nulling makes TearDown's delete a no-op.
            if (deleteLauncher) {
                delete launcher;
                launcher = nullptr;
            }
        }
        reports.push_back(r);
    }

    // The launcher that NewLauncher made; TearDown and the looping tests delete it through this
    // pointer before they make another.
    CGameLauncher* launcher = nullptr;
    bool deleteLauncher = false;
    std::vector<ExitReport> reports;
};

using kdrm_test::Pump;

// Builds a client directory holding the factory library, its ini, a config naming game.exe and a
// unique receiver name. It keeps every event and process handle it creates, so that TearDown can
// release children and close them.
class GameLauncher : public ClientDirTest {
protected:
    void SetUp() override {
        ClientDirTest::SetUp();
        // Routes the launcher's log lines into m_log, which the Log* helpers search; TearDown puts
        // back the previous service.
        ExchangeLogService(&m_log);
        Pump();
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        // The ini maps section 361 to the library placed just above, so the launcher's factory
        // lookup finds VabFact.dll in the client directory.
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
        m_factoryModule = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(m_factoryModule, nullptr);
        SetFactoryHandle(m_factoryModule);
        // The exported function returns the timer control interface; tests use it to count live
        // watch timers and to make timer starts fail.
        auto get = reinterpret_cast<PFN_VabFactTimerControl>(
            plat::GetProcAddress(m_factoryModule, kVabFactTimerControlExport));
        ASSERT_NE(get, nullptr);
        m_timers = get();
        ASSERT_NE(m_timers, nullptr);
        // Starts with no extra sections: no Cross path and no PreLoadGame, so the cross process is
        // never started unless a test rewrites the config.
        WriteConfig("");
        // A unique window name keeps receivers of different tests, or of runs side by side, from
        // being found in each other's place.
        m_receiver = kdrm_test::UniqueName("receiver");
    }

    // The order matters. The launcher is deleted first, so that its window and watch timer are
    // gone before the live-timer check. Events are signalled before the waits, because a child
    // still blocked on its release event would only end after kChildBoundMs.
    void TearDown() override {
        delete m_sink.launcher;
        m_sink.launcher = nullptr;
        Pump();
        for (plat::HANDLE event : m_events) {
            plat::SetEvent(event);  // lets every waiting child end
        }
        for (plat::HANDLE process : m_processes) {
            EXPECT_EQ(plat::WaitForSingleObject(process, kChildBoundMs), plat::WAIT_OBJECT_0);
            plat::CloseHandle(process);
        }
        for (plat::HANDLE event : m_events) plat::CloseHandle(event);
        // Null only when SetUp stopped at an assertion before the export was read.
        if (m_timers != nullptr) {
            EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER), 0) << "a watch timer was left";
        }
        ExchangeLogService(nullptr);
        ClientDirTest::TearDown();
    }

    // Rewrites the whole file each time, so `extra` replaces any section that an earlier call
    // wrote; name=game.exe is always present.
    void WriteConfig(const std::string& extra) {
        Write("client\\config\\commonconfig.cfg", "[client]\r\nname=game.exe\r\n" + extra);
    }

    // kdrm-testtool as `rel` below the client directory, running `steps`.
    void PlaceTool(const std::string& rel, const std::string& steps) {
        // The program is a symbolic link to the test tool. Its steps file sits at the link path
        // plus ".steps", and its record, read by RecordOf, sits at the link path plus ".record".
        const std::string link = Host("client/" + rel);
        // Creates parent folders so that nested names such as "Tools/Cross.exe" work.
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        // std::filesystem::create_symlink throws if the link already exists, which is why the
        // looping tests remove client/game.exe before placing it again.
        std::filesystem::create_symlink(kdrm_test::ToolHostPath(), link);
        std::ofstream(link + ".steps") << steps;
    }

    kdrm_test::ToolRecord RecordOf(const std::string& rel) const {
        return kdrm_test::ReadToolRecord(Host("client/" + rel) + ".record");
    }

    // The record only appears once the tool has run, so false means that no program was started
    // from that path.
    bool HasRecord(const std::string& rel) const {
        return std::filesystem::exists(Host("client/" + rel) + ".record");
    }

    // A named auto-reset event of this test; children wait on it or signal it.
    std::u16string NewEvent(const std::string& suffix) {
        // Appending the count of events made so far keeps two events with the same suffix apart,
        // e.g. "ready-0" and "ready-3".
        const std::u16string name =
            kdrm_test::UniqueName(suffix + "-" + std::to_string(m_events.size()));
        // Auto-reset and initially unsignalled: each SetEvent releases a single wait.
        plat::HANDLE event = plat::CreateEvent(nullptr, false, false, name.c_str());
        EXPECT_NE(event, nullptr);
        m_events.push_back(event);
        m_eventNames.push_back(name);
        return name;
    }
    // Linear lookup by name; an unknown name yields nullptr, which makes the SetEvent or wait that
    // uses it fail.
    plat::HANDLE EventHandle(const std::u16string& name) const {
        for (std::size_t i = 0; i < m_eventNames.size(); ++i) {
            if (m_eventNames[i] == name) return m_events[i];
        }
        return nullptr;
    }
    void Signal(const std::u16string& name) { ASSERT_TRUE(plat::SetEvent(EventHandle(name))); }
    // Children run in real time: the wait for their signal does too, and leaves the virtual
    // clock where it was.
    void AwaitEvent(const std::u16string& name) {
        // ScopedClock installs the real clock until the end of this scope, so a child's slow start
        // cannot move the virtual clock and fire watch ticks.
        plat::ScopedClock real(plat::RealClock());
        ASSERT_EQ(plat::WaitForSingleObject(EventHandle(name), kChildBoundMs), plat::WAIT_OBJECT_0);
    }

    // A handle of the test's own to a running process, closed at the end.
    plat::HANDLE Watch(std::uint32_t pid) {
        // A separate handle with full access lets the test wait on the process after the launcher
        // has closed its own; a failed open is reported and not stored.
        plat::HANDLE process = plat::OpenProcess(plat::PROCESS_ALL_ACCESS, false, pid);
        EXPECT_NE(process, nullptr) << "pid " << pid;
        if (process != nullptr) m_processes.push_back(process);
        return process;
    }
    // Bounded by kChildBoundMs, so a child that never ends fails the test instead of hanging it.
    static void AwaitEnd(plat::HANDLE process) {
        ASSERT_EQ(plat::WaitForSingleObject(process, kChildBoundMs), plat::WAIT_OBJECT_0);
    }

    // Converts to UTF-8 for gtest messages and for the tool's steps text.
    static std::string U8(const std::u16string& text) { return Utf8(text); }

    // Steps of a program that signals `ready`, waits for `release`, then exits with `code`.
    static std::string WaitingSteps(const std::u16string& ready, const std::u16string& release,
                                    int code) {
        // For ready "r", release "q" and code 7 this yields "--set-event r", "--wait-event q
        // <kChildBoundMs>" and "--exit 7", one per line.
        return "--set-event " + Utf8(ready) + "\n--wait-event " + Utf8(release) + " " +
               std::to_string(kChildBoundMs) + "\n--exit " + std::to_string(code) + "\n";
    }
    // The receiver name is quoted so that a name containing a blank stays one argument; wparam
    // (5<<16)|3 is written as 327683.
    std::string PostStep(std::uint32_t message, std::uint32_t wparam, int lparam) const {
        return "--post-message \"" + Utf8(m_receiver) + "\" " + std::to_string(message) + " " +
               std::to_string(wparam) + " " + std::to_string(lparam) + "\n";
    }

    // Overwrites the sink's pointer without deleting the previous launcher, so callers delete it
    // first. An exitTimeoutMs of 0 or less gets the default length (see
    // ExitTimeOutOfTheGivenOrTheDefaultLength); 1 means Initialize succeeded.
    CGameLauncher* NewLauncher(std::int32_t exitTimeoutMs = 0) {
        m_sink.launcher = new CGameLauncher();
        EXPECT_EQ(m_sink.launcher->Initialize(m_receiver.c_str(), 0, exitTimeoutMs, &m_sink), 1);
        return m_sink.launcher;
    }

    std::u16string GamePath() const { return Win("client\\game.exe"); }
    // Quoted path, the secret as a plain argument, and a quoted two-word argument, so the record
    // shows whether quoting and splitting reached the game unchanged.
    std::u16string GameCommandLine() const {
        return u"\"" + GamePath() + u"\" -q 12345 " + kSecret + u" -x \"two words\"";
    }

    // Starts game.exe through the launcher; `withCross` as the start sequence passes it.
    std::uint32_t Start(CGameLauncher* launcher, int withCross = 0) {
        // The command is kept in a named string because StartGame receives a pointer into it.
        const std::u16string command = GameCommandLine();
        // Arguments in order: program, command line, working directory Win("client"), 1, 0, no
        // pre-started pid, handle or event, and withCross.
        EXPECT_NE(launcher->StartGame(GamePath().c_str(), command.c_str(), Win("client").c_str(),
                                      1, 0, 0, nullptr, nullptr, withCross),
                  0);
        return launcher->GetGamePid();
    }

    // Runs the loop until the launcher has `flag` or has reported: messages of the game
    // arrive over its connection, which only a waiting loop is sure to have read.
    void AwaitFlag(CGameLauncher* launcher, std::int32_t flag) {
        // Stops on a report as well as on the flag, so a test whose notice also finishes the watch
        // does not wait for a flag check that can no longer succeed.
        plat::RunMessageLoop([&] {
            return !m_sink.reports.empty() || (launcher->GetExitFlags() & flag) != 0;
        });
    }

    // Moves the clock by one watch interval and runs what became due.
    void Tick(int n = 1) {
        // One advance per interval, each followed by a pump, so every tick runs on its own; a
        // single large advance could fire the timer only once.
        for (int i = 0; i < n; ++i) {
            m_clock.Advance(kWatchIntervalMs);
            Pump();
        }
    }

    // Whole-line equality; LogHasPrefix below only tests the start of each line.
    bool LogHas(const std::u16string& line) const {
        for (const auto& l : m_log.lines) {
            if (l == line) return true;
        }
        return false;
    }
    bool LogHasPrefix(const std::u16string& prefix) const {
        for (const auto& l : m_log.lines) {
            // rfind with position 0 only looks for a match starting at the first character.
            if (l.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    void ExpectNoSecretLogged() const {
        for (const auto& l : m_log.lines) {
            // Prints the offending line, so a leak shows where it happened.
            EXPECT_EQ(l.find(kSecret), std::u16string::npos) << U8(l);
        }
    }

    // Declared before m_use so that the virtual clock exists when m_use installs it and outlives
    // m_use, which is destroyed first.
    plat::VirtualClock m_clock;
    plat::ScopedClock m_use{&m_clock};
    kdrm_test::RecordingLog m_log;
    plat::HMODULE m_factoryModule = nullptr;
    IVabFactTimerControl* m_timers = nullptr;
    std::u16string m_receiver;
    Sink m_sink;
    std::vector<plat::HANDLE> m_events;
    std::vector<std::u16string> m_eventNames;
    // Every handle from Watch or a pre-started process; TearDown waits for each one to end, then
    // closes it.
    std::vector<plat::HANDLE> m_processes;
};

// The game waits on `release` and exits with 7, so the test controls when it ends and which exit
// code the report carries.
TEST_F(GameLauncher, StartsTheGameWithItsExactCommandLineAndReportsItsEndWithItsExitCode) {
    const auto ready = NewEvent("ready");
    const auto release = NewEvent("release");
    PlaceTool("game.exe", WaitingSteps(ready, release, 7));
    // A descriptor of this process without close-on-exec, as a library (the music's) leaves
    // its files: the game is started "inheriting handles", yet gets none of ours.
    const std::string marker = Host("client") + "/opened-by-a-library.dat";
    // Opened without O_CLOEXEC, so it would survive into a child unless the launcher closes
    // inherited descriptors itself.
    const int private_fd = ::open(marker.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(private_fd, 0);

    CGameLauncher* launcher = NewLauncher();
    const std::uint32_t pid = Start(launcher);
    ::close(private_fd);
    ASSERT_NE(pid, 0u);
    plat::HANDLE game = Watch(pid);
    AwaitEvent(ready);
    // Reads the running game's descriptors while it waits on `release`; none may point at the
    // marker file.
    const auto open = kdrm_test::OpenDescriptors(static_cast<pid_t>(pid));
    ASSERT_FALSE(open.empty());
    for (const auto& [fd, target] : open) {
        EXPECT_NE(target, marker) << "descriptor " << fd << " of this process reached the game";
    }

    const kdrm_test::ToolRecord record = RecordOf("game.exe");
    // The tool records its raw command line and its parsed argv; both must match what was passed,
    // quotes and all.
    EXPECT_EQ(record.command_line, GameCommandLine());
    EXPECT_EQ(record.argv, (std::vector<std::u16string>{GamePath(), u"-q", u"12345", kSecret,
                                                        u"-x", u"two words"}));
    EXPECT_EQ(record.cwd, Host("client"));
    EXPECT_EQ(record.pid, pid);
    // Compares descriptor numbers the tool saw at its start with the number this process used.
    for (int fd : record.fds) EXPECT_NE(fd, private_fd) << "a private descriptor was inherited";

    // Three ticks with the game running: no report, and GetGameExitCode reports no code yet.
    Tick(3);  // the game runs: nothing to report
    EXPECT_TRUE(m_sink.reports.empty());
    std::uint32_t code = 0;
    EXPECT_FALSE(launcher->GetGameExitCode(&code));

    Signal(release);
    AwaitEnd(game);
    // The process has ended, but only the watch timer's tick looks at it, so nothing is reported
    // before Tick.
    EXPECT_TRUE(m_sink.reports.empty()) << "reported before a tick";
    Tick();
    ASSERT_EQ(m_sink.reports.size(), 1u);
    const ExitReport& r = m_sink.reports[0];
    EXPECT_EQ(r.flags, kGameProcessEnded);
    EXPECT_EQ(r.a, u"");
    EXPECT_EQ(r.b, u"");
    EXPECT_EQ(r.cross, 0);
    EXPECT_TRUE(r.gameCodeKnown);
    EXPECT_EQ(r.gameCode, 7u);
    EXPECT_FALSE(r.crossCodeKnown);
    EXPECT_TRUE(launcher->GetGameExitCode(&code));
    EXPECT_EQ(code, 7u);
    // The receiver window is gone once the end has been reported.
    EXPECT_EQ(launcher->GetReceiverWindow(), 0u) << "the window outlived the report";

    // Forty ticks pass the default time-out of thirty, so a second report from the time-out would
    // show here.
    Tick(40);  // no second report, by tick or time-out
    EXPECT_EQ(m_sink.reports.size(), 1u);

    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::StartGame]Create Process = " +
                       U16(std::to_string(pid))));
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::StartGame]Create Process " + GamePath() +
                       u" Success"));
    // The command line is logged masked: the program part kept and the arguments replaced by
    // "******", as in the GameLauncherMask test.
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::StartGame]CommandLine : \"" + GamePath() +
                       u"\" ******"));
    EXPECT_TRUE(LogHasPrefix(u"GetExitCodeProcess handler 0x"));
    bool exitLogged = false;
    // The handle value between the prefix and the exit-code text differs from run to run, so the
    // line is matched in two parts.
    for (const auto& l : m_log.lines) {
        if (l.rfind(u"GetExitCodeProcess handler 0x", 0) == 0 &&
            l.find(u" Success!ExitCode 7") != std::u16string::npos) {
            exitLogged = true;
        }
    }
    EXPECT_TRUE(exitLogged);
    EXPECT_TRUE(LogHasPrefix(u"[Launch][CLauncher::OnInterval]Game 0x"));
    ExpectNoSecretLogged();
}

// Each wparam packs two numbers into its high and low 16 bits, e.g. (5<<16)|3 becomes "5:3;".
// Pairs posted with lparam 0 go to `a` and the one with lparam 9 goes to `b`, which gives
// a="5:3;12:0;" and b="7:1;".
TEST_F(GameLauncher, TheGamesNoticeAndItsReportPairsAreReportedAtOnce) {
    const auto posted = NewEvent("posted");
    const auto release = NewEvent("release");
    PlaceTool("game.exe", PostStep(GM_EXIT_REPORT, (5u << 16) | 3u, 0) +
                              PostStep(GM_EXIT_REPORT, (7u << 16) | 1u, 9) +
                              PostStep(GM_EXIT_REPORT, (12u << 16) | 0u, 0) +
                              PostStep(GM_GAME_EXIT, 0, 0) + WaitingSteps(posted, release, 0));
    CGameLauncher* launcher = NewLauncher();
    // GM_GAME_EXIT is handled in the window procedure, so the sink deletes the launcher while that
    // procedure runs.
    m_sink.deleteLauncher = true;  // from inside the receiver window's procedure
    Watch(Start(launcher));
    AwaitEvent(posted);
    // The notice is reported as soon as it is handled, without any tick.
    plat::RunMessageLoop([&] { return !m_sink.reports.empty(); });
    EXPECT_EQ(m_sink.launcher, nullptr);
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].flags, kGameExitNotice);
    EXPECT_EQ(m_sink.reports[0].a, u"5:3;12:0;");
    EXPECT_EQ(m_sink.reports[0].b, u"7:1;");
    // The game is still waiting on `release`, so no exit code is known.
    EXPECT_FALSE(m_sink.reports[0].gameCodeKnown) << "the game still runs";
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher] 【KDRMExitCode:2】window receive "
                       u"KDRM_GMAE_EXIT !!!"));
    Tick(40);
    EXPECT_EQ(m_sink.reports.size(), 1u);
}

// Each "12345:12345;" takes 12 characters. Ten of them make 120 characters; the 11th and every
// later one would not fit, yet the 4-character "1:2;" still does, which shows that pairs are
// dropped whole rather than cut.
TEST_F(GameLauncher, ReportPairsThatDoNotFitAreLostWhole) {
    const auto ready = NewEvent("ready");
    PlaceTool("game.exe", WaitingSteps(ready, NewEvent("release"), 0));
    CGameLauncher* launcher = NewLauncher();
    Watch(Start(launcher));
    const plat::HWND window = launcher->GetReceiverWindow();
    ASSERT_NE(window, 0u);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(plat::PostMessage(window, GM_EXIT_REPORT, (12345u << 16) | 12345u, 0));
    }
    ASSERT_TRUE(plat::PostMessage(window, GM_EXIT_REPORT, (1u << 16) | 2u, 0));  // 4 still fit
    ASSERT_TRUE(plat::PostMessage(window, GM_GAME_EXIT, 0, 0));
    // The messages were posted by this process, so one pump reads them all; no waiting loop is
    // needed.
    Pump();
    ASSERT_EQ(m_sink.reports.size(), 1u);
    std::u16string expected;
    for (int i = 0; i < 10; ++i) expected += u"12345:12345;";
    EXPECT_EQ(m_sink.reports[0].a, expected + u"1:2;");
    EXPECT_EQ(m_sink.reports[0].b, u"");
}

// The process is ended with the very code that a running process reports, so a correct "ended"
// report shows that the launcher judges the end by something other than the code.
TEST_F(GameLauncher, AProcessThatEndsWithCode259HasEnded) {
    const auto ready = NewEvent("ready");
    PlaceTool("game.exe", WaitingSteps(ready, NewEvent("release"), 0));
    CGameLauncher* launcher = NewLauncher();
    // Here the sink deletes the launcher inside the watch timer's tick rather than inside the
    // window procedure.
    m_sink.deleteLauncher = true;  // from inside the watch timer's tick
    plat::HANDLE game = Watch(Start(launcher));
    AwaitEvent(ready);
    ASSERT_TRUE(plat::TerminateProcess(game, plat::STILL_ACTIVE));
    AwaitEnd(game);
    Tick();
    EXPECT_EQ(m_sink.launcher, nullptr);
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].flags, kGameProcessEnded);
    EXPECT_TRUE(m_sink.reports[0].gameCodeKnown);
    EXPECT_EQ(m_sink.reports[0].gameCode, plat::STILL_ACTIVE);
}

TEST_F(GameLauncher, ExitTimeOutOfTheGivenOrTheDefaultLength) {
    struct Case {
        std::int32_t given;
        int ticksWithoutReport;
    } cases[] = {{0, 30}, {-5, 30}, {5000, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        m_sink.reports.clear();
        const auto ready = NewEvent("ready");
        // Removed first because create_symlink refuses a path that already exists.
        std::filesystem::remove(Host("client/game.exe"));
        PlaceTool("game.exe", WaitingSteps(ready, NewEvent("release"), 0));
        // A fresh receiver name for each case; the previous launcher is deleted on the next line
        // before NewLauncher replaces the pointer.
        m_receiver = kdrm_test::UniqueName("receiver" + std::to_string(m_events.size()));
        delete m_sink.launcher;
        CGameLauncher* launcher = NewLauncher(c.given);
        Watch(Start(launcher));
        AwaitEvent(ready);  // the game has read its steps before the next case writes them
        Tick(c.ticksWithoutReport);
        EXPECT_TRUE(m_sink.reports.empty());
        Tick();
        ASSERT_EQ(m_sink.reports.size(), 1u);
        EXPECT_EQ(m_sink.reports[0].flags, kGameExitTimeout);
        EXPECT_TRUE(LogHas(
            u"[Launch][CGameLauncher::OnInterval]GameLauncher wait for exitnotify timeout!"));
    }
}

TEST_F(GameLauncher, CrossProcessGetsItsCommandLineAndTheGameEndsFirst) {
    // A nested cross path whose folder differs in case from the placed "Tools/Cross.exe".
    WriteConfig("[Cross]\r\nPath=Tools\\Cross.exe\r\n");
    // The receiver name goes into the cross command line after -n; a blank in it checks that the
    // name is quoted.
    m_receiver = kdrm_test::UniqueName("game window");  // a name with a blank stays one value
    const auto gameReady = NewEvent("game-ready");
    const auto gameRelease = NewEvent("game-release");
    const auto crossReady = NewEvent("cross-ready");
    const auto crossRelease = NewEvent("cross-release");
    PlaceTool("game.exe", WaitingSteps(gameReady, gameRelease, 3));
    PlaceTool("Tools/Cross.exe", WaitingSteps(crossReady, crossRelease, 9));

    CGameLauncher* launcher = NewLauncher();
    // The fourth value, 0x1234, appears as "-u 4660" below; 4000000001 is above the int32 range
    // and must still be printed unsigned.
    launcher->SetCrossInfo(4000000001u, 3, 7, 0x1234);
    const std::uint32_t pid = Start(launcher, 1);
    plat::HANDLE game = Watch(pid);
    AwaitEvent(crossReady);
    EXPECT_EQ(launcher->GetCrossResult(), 1);

    const kdrm_test::ToolRecord record = RecordOf("Tools/Cross.exe");
    // The path the launcher built for the cross process, in lower case, which is why the expected
    // line is written out rather than made from Win().
    const std::u16string crossPath = u"f:\\client\\tools\\cross.exe";
    const std::u16string pidText = U16(std::to_string(pid));
    EXPECT_EQ(record.command_line, u"\"" + crossPath + u"\" -q 4000000001 -i 3 -s 7 -g " +
                                       pidText + u" -u 4660 -n \"" + m_receiver + u"\"");
    EXPECT_EQ(record.argv,
              (std::vector<std::u16string>{crossPath, u"-q", u"4000000001", u"-i", u"3", u"-s",
                                           u"7", u"-g", pidText, u"-u", u"4660", u"-n",
                                           m_receiver}));
    // The cross process runs in its own folder, not in the client directory.
    EXPECT_EQ(record.cwd, Host("client/Tools"));
    plat::HANDLE cross = Watch(record.pid);
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::CreateCrossProcess] szWorkDirectory = "
                       u"f:\\client\\tools"));
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::CreateCrossProcess] Success !"));

    Signal(gameRelease);
    AwaitEnd(game);
    // The game has ended, but the cross process still runs, so the tick reports nothing; only
    // after both have ended does one report carry both flags.
    Tick();
    EXPECT_TRUE(m_sink.reports.empty()) << "the cross process still runs";
    Signal(crossRelease);
    AwaitEnd(cross);
    Tick();
    ASSERT_EQ(m_sink.reports.size(), 1u);
    const ExitReport& r = m_sink.reports[0];
    EXPECT_EQ(r.flags, kGameProcessEnded | kCrossProcessEnded);
    EXPECT_EQ(r.cross, 1);
    EXPECT_TRUE(r.gameCodeKnown);
    EXPECT_EQ(r.gameCode, 3u);
    EXPECT_TRUE(r.crossCodeKnown);
    EXPECT_EQ(r.crossCode, 9u);
    ExpectNoSecretLogged();
}

// The reverse order: the cross process ends first, and the report waits for the game's notice,
// then carries both flags.
TEST_F(GameLauncher, TheCrossProcessEndsFirstThenTheGamesNotice) {
    WriteConfig("[Cross]\r\nPath=cross.exe\r\n");
    const auto crossReady = NewEvent("cross-ready");
    const auto crossRelease = NewEvent("cross-release");
    const auto gameGo = NewEvent("game-go");
    const auto posted = NewEvent("posted");
    PlaceTool("cross.exe", WaitingSteps(crossReady, crossRelease, 0));
    // The game posts GM_GAME_EXIT only after `gameGo`, so the cross process can be ended before
    // the notice arrives.
    PlaceTool("game.exe", "--wait-event " + U8(gameGo) + " " + std::to_string(kChildBoundMs) +
                              "\n" + PostStep(GM_GAME_EXIT, 0, 0) +
                              WaitingSteps(posted, NewEvent("game-release"), 0));
    CGameLauncher* launcher = NewLauncher();
    Watch(Start(launcher, 1));
    AwaitEvent(crossReady);
    plat::HANDLE cross = Watch(RecordOf("cross.exe").pid);
    Signal(crossRelease);
    AwaitEnd(cross);
    Tick();
    EXPECT_TRUE(m_sink.reports.empty()) << "the game still runs";
    Signal(gameGo);
    AwaitEvent(posted);
    // The notice travels over the game's connection, so a waiting loop is used rather than a
    // single pump.
    AwaitFlag(launcher, kGameExitNotice);
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].flags, kCrossProcessEnded | kGameExitNotice);
    EXPECT_TRUE(m_sink.reports[0].crossCodeKnown);
    EXPECT_EQ(m_sink.reports[0].crossCode, 0u);
}

// After the notice, a cross process that keeps running is given a time-out of its own; the report
// then combines the notice with kCrossTimeout.
TEST_F(GameLauncher, ACrossProcessThatKeepsRunningTimesOutAfterTheGamesNotice) {
    WriteConfig("[Cross]\r\nPath=cross.exe\r\n");
    const auto crossReady = NewEvent("cross-ready");
    const auto posted = NewEvent("posted");
    PlaceTool("cross.exe", WaitingSteps(crossReady, NewEvent("cross-release"), 0));
    const auto gameGo = NewEvent("game-go");
    PlaceTool("game.exe", "--wait-event " + U8(gameGo) + " " + std::to_string(kChildBoundMs) +
                              "\n" + PostStep(GM_GAME_EXIT, 0, 0) +
                              WaitingSteps(posted, NewEvent("game-release"), 0));
    CGameLauncher* launcher = NewLauncher();
    Watch(Start(launcher, 1));
    AwaitEvent(crossReady);
    Watch(RecordOf("cross.exe").pid);
    Signal(gameGo);
    AwaitEvent(posted);
    AwaitFlag(launcher, kGameExitNotice);
    EXPECT_TRUE(m_sink.reports.empty()) << "the cross process has not ended";
    // The report must not come before the 11th tick after the notice.
    Tick(10);  // 10000 ms: not yet beyond the cross time-out
    EXPECT_TRUE(m_sink.reports.empty());
    Tick();
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].flags, kGameExitNotice | kCrossTimeout);
    EXPECT_EQ(m_sink.reports[0].cross, 1);
}

// The file does not exist, so the process cannot be created; StartGame calls the sink before it
// returns, and the sink deletes the launcher within that call.
TEST_F(GameLauncher, AGameThatDoesNotStartIsReportedAtOnceAndMayBeDeletedByItsSink) {
    CGameLauncher* launcher = NewLauncher();
    m_sink.deleteLauncher = true;
    const std::u16string missing = Win("client\\nosuch.exe");
    const std::u16string command = u"\"" + missing + u"\" -q 1 " + kSecret;
    EXPECT_EQ(launcher->StartGame(missing.c_str(), command.c_str(), nullptr, 1, 0, 0, nullptr,
                                  nullptr, 0),
              0);
    EXPECT_EQ(m_sink.launcher, nullptr) << "the sink did not run";
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].flags, kGameNotCreated);
    EXPECT_EQ(m_sink.reports[0].cross, 0);
    // The error number, 2, is logged next to the path, and the command line is logged masked.
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::StartGame]Create Process " + missing +
                       u" fail!GetLastError : 2"));
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::StartGame]CommandLine : \"" + missing +
                       u"\" ******"));
    ExpectNoSecretLogged();
    // Forty ticks bring no second report: a failed start leaves nothing being watched.
    Tick(40);
    EXPECT_EQ(m_sink.reports.size(), 1u);
}

// Without its watch timer the launcher could never tell the game's end: it reports the launch
// at once, as at its time-out, and the game keeps running. With a timer that cannot be made
// and with one that will not start, and with a sink that deletes the launcher.
TEST_F(GameLauncher, AWatchTimerThatCannotBeHadEndsTheWatchAtOnce) {
    struct Case {
        const char* name;
        bool failCreation;
        bool deleteLauncher;
    };
    // Each case fails the timer once, either at creation or at start; one case also lets the sink
    // delete the launcher inside StartGame.
    for (const Case& c : {Case{"start refused", false, false}, Case{"not created", true, false},
                          Case{"start refused, sink deletes", false, true}}) {
        SCOPED_TRACE(c.name);
        const std::u16string ready = NewEvent("ready");
        const std::u16string release = NewEvent("release");
        std::filesystem::remove(Host("client/game.exe"));
        std::filesystem::remove(Host("client/game.exe.record"));
        PlaceTool("game.exe", WaitingSteps(ready, release, 0));
        m_sink.reports.clear();
        m_log.lines.clear();
        delete m_sink.launcher;
        CGameLauncher* launcher = NewLauncher();
        // Set after NewLauncher so that only the report made inside StartGame can delete the
        // launcher.
        m_sink.deleteLauncher = c.deleteLauncher;
        if (c.failCreation) {
            Control(m_factoryModule)->FailCreation(CID_TIMER, 1);
        } else {
            m_timers->FailStarts(CID_TIMER, 1);
        }
        const std::u16string command = GameCommandLine();
        // StartGame still returns 1: the game was created, and only the watch could not begin.
        EXPECT_EQ(launcher->StartGame(GamePath().c_str(), command.c_str(), Win("client").c_str(),
                                      1, 0, 0, nullptr, nullptr, 0),
                  1);
        ASSERT_EQ(m_sink.reports.size(), 1u) << "the launch was not reported";
        EXPECT_EQ(m_sink.reports[0].flags, kGameExitTimeout);
        EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::StartGame]Watch timer not started, the "
                           u"launch is reported now"));
        AwaitEvent(ready);  // the game runs on
        Signal(release);
        // Cleared after the first report, so that no later report path deletes the launcher.
        m_sink.deleteLauncher = false;
        Tick(40);
        EXPECT_EQ(m_sink.reports.size(), 1u) << "a second report";
        // Both failure switches are reset, so that the next case and TearDown's live-timer check
        // see normal timers.
        m_timers->FailStarts(CID_TIMER, 0);
        Control(m_factoryModule)->FailCreation(CID_TIMER, 0);
    }
}

TEST_F(GameLauncher, AGameCommandLineThatDoesNotFitIsNotStarted) {
    PlaceTool("game.exe", "--exit 0\n");
    CGameLauncher* launcher = NewLauncher();
    // "game.exe " plus kMaxCommandLineCount characters is longer than the launcher accepts, so the
    // process is refused with error 206 before anything runs.
    const std::u16string command = u"game.exe " + std::u16string(kMaxCommandLineCount, u'x');
    EXPECT_EQ(launcher->StartGame(GamePath().c_str(), command.c_str(), nullptr, 1, 0, 0, nullptr,
                                  nullptr, 0),
              0);
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].flags, kGameNotCreated);
    // No record shows that the tool never ran.
    EXPECT_FALSE(HasRecord("game.exe"));
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::StartGame]Create Process " + GamePath() +
                       u" fail!GetLastError : 206"));
}

TEST_F(GameLauncher, ACrossProcessThatCannotStartLeavesTheGameWatchedAlone) {
    struct Case {
        const char* what;
        std::string config;
        std::u16string receiver;
        std::int32_t crossResult;
    } cases[] = {
        // The command line would pass 259 characters: it is not started cut.
        {"long", "[Cross]\r\nPath=cross.exe\r\n",
         kdrm_test::UniqueName("r") + std::u16string(200, u'n'), 206 + 10},
        {"missing", "[Cross]\r\nPath=absent.exe\r\n", kdrm_test::UniqueName("r1"), 2 + 10},
        {"climbing", "[Cross]\r\nPath=F:\\..\\cross.exe\r\n", kdrm_test::UniqueName("r2"),
         161 + 10},
        {"none", "", kdrm_test::UniqueName("r3"), 0},
        {"long-path", "[Cross]\r\nPath=" + std::string(600, 'p') + "\\cross.exe\r\n",
         kdrm_test::UniqueName("r4"), 161 + 10},
    };
    // Placed once for all cases; it would leave a record if any case started it.
    PlaceTool("cross.exe", "--exit 0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sink.reports.clear();
        WriteConfig(c.config);
        std::filesystem::remove(Host("client/game.exe"));
        std::filesystem::remove(Host("client/game.exe.record"));
        const auto ready = NewEvent(std::string("ready-") + c.what);
        PlaceTool("game.exe", WaitingSteps(ready, NewEvent(std::string("rel-") + c.what), 0));
        m_receiver = c.receiver;
        delete m_sink.launcher;
        CGameLauncher* launcher = NewLauncher();
        const plat::HANDLE game = Watch(Start(launcher, 1));
        AwaitEvent(ready);
        EXPECT_EQ(launcher->GetCrossResult(), c.crossResult);
        EXPECT_FALSE(HasRecord("cross.exe"));
        // The notice is posted straight to the window; it is reported at once only because no
        // cross process is being watched.
        ASSERT_TRUE(plat::PostMessage(launcher->GetReceiverWindow(), GM_GAME_EXIT, 0, 0));
        Pump();
        ASSERT_EQ(m_sink.reports.size(), 1u) << "the game alone is watched";
        EXPECT_EQ(m_sink.reports[0].flags, kGameExitNotice);
        EXPECT_EQ(m_sink.reports[0].cross, c.crossResult);
        (void)game;
    }
}

TEST_F(GameLauncher, APreStartedGameThatRunsIsAdoptedAndStaysTheCallers) {
    // PreLoadGame=1 lets StartGame adopt a process that was started earlier.
    WriteConfig("[LaunchProcess]\r\nPreLoadGame=1\r\n");
    const auto start = NewEvent("prestart");
    const auto ready = NewEvent("ready");
    const auto release = NewEvent("release");
    // The game first waits on `start`, so `ready` fires only after the launcher signals the event
    // it was given.
    PlaceTool("game.exe", "--wait-event " + U8(start) + " " + std::to_string(kChildBoundMs) +
                              "\n" + WaitingSteps(ready, release, 4));
    // The update core's pre-start: the game waits for the start event.
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    const std::u16string preCommand = u"game.exe -pre";
    // Started here as the update core would; the thread handle is closed at once, and the process
    // handle is kept so that TearDown waits on it.
    ASSERT_TRUE(plat::CreateProcess(GamePath().c_str(), preCommand.c_str(), nullptr, nullptr,
                                    false, 0, nullptr, nullptr, &startup, &info));
    plat::CloseHandle(info.hThread);
    m_processes.push_back(info.hProcess);
    // The start event is one the game opens by name; this handle stays the caller's.
    plat::HANDLE event = plat::OpenEvent(plat::EVENT_ALL_ACCESS, false, start.c_str());
    ASSERT_NE(event, nullptr);

    CGameLauncher* launcher = NewLauncher();
    const std::u16string command = GameCommandLine();
    // Passes the pre-started pid, process handle and start event; the command line given here is
    // not used while that process is still alive.
    ASSERT_NE(launcher->StartGame(GamePath().c_str(), command.c_str(), nullptr, 1, 0,
                                  info.dwProcessId, info.hProcess, event, 0),
              0);
    AwaitEvent(ready);  // the event reached the pre-started game
    EXPECT_EQ(launcher->GetGamePid(), info.dwProcessId);
    // The record's command line is the pre-start's, which shows that the running process was
    // adopted.
    EXPECT_EQ(RecordOf("game.exe").command_line, preCommand) << "a second game was started";

    Signal(release);
    AwaitEnd(info.hProcess);
    Tick();
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].flags, kGameProcessEnded);
    EXPECT_EQ(m_sink.reports[0].gameCode, 4u);
    // The launcher closed its own handle, not the caller's.
    std::uint32_t code = 0;
    // The caller's handle still works after the launcher has reported and closed its own.
    EXPECT_TRUE(plat::GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 4u);
    EXPECT_TRUE(plat::CloseHandle(event));
}

// The pre-started game has already ended when StartGame runs, so the launcher must create a new
// one with the given command line.
TEST_F(GameLauncher, APreStartedGameThatEndedIsReplacedByANewOne) {
    WriteConfig("[LaunchProcess]\r\nPreLoadGame=1\r\n");
    PlaceTool("game.exe", "--exit 0\n");
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    ASSERT_TRUE(plat::CreateProcess(GamePath().c_str(), u"game.exe -pre", nullptr, nullptr, false,
                                    0, nullptr, nullptr, &startup, &info));
    plat::CloseHandle(info.hThread);
    m_processes.push_back(info.hProcess);
    AwaitEnd(info.hProcess);
    const auto start = NewEvent("prestart");
    // The steps are rewritten so that the new game waits on `ready` and `release` instead of
    // exiting at once.
    std::filesystem::remove(Host("client/game.exe.steps"));
    const auto ready = NewEvent("ready");
    std::ofstream(Host("client/game.exe.steps")) << WaitingSteps(ready, NewEvent("release"), 0);

    CGameLauncher* launcher = NewLauncher();
    const std::u16string command = GameCommandLine();
    ASSERT_NE(launcher->StartGame(GamePath().c_str(), command.c_str(), nullptr, 1, 0,
                                  info.dwProcessId, info.hProcess, EventHandle(start), 0),
              0);
    // Watched so that TearDown releases and waits for the new game.
    Watch(launcher->GetGamePid());
    AwaitEvent(ready);
    EXPECT_NE(launcher->GetGamePid(), info.dwProcessId);
    EXPECT_EQ(RecordOf("game.exe").command_line, command);
}

TEST_F(GameLauncher, ReceiverNamesThatTheGameCouldNotFindAreRefused) {
    PlaceTool("game.exe", "--exit 0\n");
    // A name of kReceiverNameCount characters leaves no room for its terminator, so it is refused
    // along with null and empty names.
    const std::u16string tooLong(kReceiverNameCount, u'n');
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"", tooLong.c_str()}) {
        CGameLauncher launcher;
        // Initialize returns 0, creates no window, and the later StartGame returns 0 without
        // calling the sink.
        EXPECT_EQ(launcher.Initialize(name, 0, 0, &m_sink), 0);
        EXPECT_EQ(launcher.GetReceiverWindow(), 0u);
        EXPECT_EQ(launcher.StartGame(GamePath().c_str(), u"game.exe", nullptr, 1, 0, 0, nullptr,
                                     nullptr, 0),
                  0);
        EXPECT_TRUE(m_sink.reports.empty());
    }
    EXPECT_FALSE(HasRecord("game.exe"));
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::StartGame]CGameLauncher Init Fail!"));
    EXPECT_TRUE(LogHas(u"[Launch][CGameLauncher::Initialize]Fail!"));
    const std::u16string longest = kdrm_test::UniqueName("n");
    CGameLauncher launcher;
    // kReceiverNameCount - 1 characters, the longest name accepted, built on a unique prefix so
    // that FindWindow finds only this window.
    const std::u16string fits = longest + std::u16string(kReceiverNameCount - 1 - longest.size(), u'n');
    EXPECT_EQ(launcher.Initialize(fits.c_str(), 0, 0, &m_sink), 1);
    EXPECT_EQ(plat::FindWindow(u"static", fits.c_str()), launcher.GetReceiverWindow());
}

// Another process of the user speaks to the receiver window directly, naming addresses of
// this process in WM_GETTEXT and WM_SETTEXT: nothing here is read or written for it.
TEST_F(GameLauncher, TheReceiverWindowTakesNoAddressesFromAnotherProcess) {
    CGameLauncher* launcher = NewLauncher();
    const plat::HWND w = launcher->GetReceiverWindow();
    ASSERT_NE(w, 0u);
    // Connects straight to the window's endpoint, as another process would, bypassing the window
    // calls.
    const int fd = kdrm_test::RawConnect(plat::xwindow::LocalEndpointName(w));
    ASSERT_GE(fd, 0);
    char16_t target[64];
    std::fill(std::begin(target), std::end(target), u'#');
    // Terminated here so that the string built after the calls stops at 63 characters.
    target[63] = u'\0';
    static const char16_t kForged[] = u"forged title";
    plat::ClearDebugOutput();
    plat::xwindow::Frame get;
    get.type = plat::xwindow::FrameType::kSend;
    get.hwnd = w;
    get.message = plat::WM_GETTEXT;
    // The frames carry addresses of this process in lparam; a receiver that followed them would
    // write into `target` or read kForged.
    get.wparam = 63;
    get.lparam = reinterpret_cast<plat::LPARAM>(target);
    get.sequence = 1;
    plat::xwindow::Frame set = get;
    set.message = plat::WM_SETTEXT;
    set.wparam = 0;
    set.lparam = reinterpret_cast<plat::LPARAM>(kForged);
    set.sequence = 2;
    plat::xwindow::Frame reply;
    ASSERT_TRUE(kdrm_test::SendFrame(fd, get));
    ASSERT_TRUE(kdrm_test::AwaitReply(fd, &reply));
    // A reply of 0 with `target` unchanged shows that nothing was copied.
    EXPECT_EQ(reply.lparam, 0);
    ASSERT_TRUE(kdrm_test::SendFrame(fd, set));
    ASSERT_TRUE(kdrm_test::AwaitReply(fd, &reply));
    EXPECT_EQ(reply.lparam, 0);
    ::close(fd);
    EXPECT_EQ(std::u16string(target), std::u16string(63, u'#'));
    // The title is still the receiver name, so WM_SETTEXT was refused too.
    EXPECT_EQ(plat::GetWindowText(w), m_receiver);
    bool logged = false;
    for (const auto& line : plat::ReadDebugOutput()) {
        // 0x000D is the value of WM_GETTEXT; the refusal is written to the debug output.
        if (line.find(u"refused message 0x000D") != std::u16string::npos) logged = true;
    }
    EXPECT_TRUE(logged);
}

TEST_F(GameLauncher, StopDropsTheWindowsMessagesButKeepsTheQuit) {
    const auto ready = NewEvent("ready");
    PlaceTool("game.exe", WaitingSteps(ready, NewEvent("release"), 0));
    CGameLauncher* launcher = NewLauncher();
    Watch(Start(launcher));
    ASSERT_TRUE(plat::PostMessage(launcher->GetReceiverWindow(), GM_GAME_EXIT, 0, 0));
    // Queued after the window's message, so Stop has to remove one message without losing the
    // other.
    plat::PostQuitMessage(3);
    launcher->Stop();
    // A second Stop must be harmless.
    launcher->Stop();
    plat::MSG msg;
    ASSERT_TRUE(plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(msg.message, plat::WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    // The dropped GM_GAME_EXIT never reaches the sink, and a stopped launcher has no watch timer
    // left to report.
    Tick(40);
    EXPECT_TRUE(m_sink.reports.empty());
    EXPECT_EQ(launcher->StartGame(GamePath().c_str(), u"game.exe", nullptr, 1, 0, 0, nullptr,
                                  nullptr, 0),
              0)
        << "a stopped launcher has no window to watch through";
}

TEST(GameLauncherMask, ShowsOnlyTheProgramPart) {
    struct Case {
        const char16_t* line;
        std::u16string shown;
    } cases[] = {
        {u"\"C:\\Game Dir\\game.exe\" -q 1 SIG", u"\"C:\\Game Dir\\game.exe\" ******"},
        {u"game.exe -q 1 SIG", u"game.exe ******"},
        {u"game.exe", u"game.exe"},
        {u"game.exe   ", u"game.exe"},
        {u"\"C:\\unclosed -q SIG", u"******"},
        {u"", u""},
        {nullptr, u""},
    };
    for (const Case& c : cases) {
        // Starts as "x" so that an empty result proves the function wrote a terminator.
        char16_t out[64] = u"x";
        CGameLauncher::MaskCommandLine(c.line, out, 64);
        EXPECT_EQ(std::u16string(out), c.shown);
    }
    char16_t tiny[4] = u"x";
    // "game.exe ******" cannot fit in 4 characters, so the result is empty rather than cut.
    CGameLauncher::MaskCommandLine(u"game.exe -q", tiny, 4);
    EXPECT_EQ(std::u16string(tiny), u"");
}

}  // namespace
