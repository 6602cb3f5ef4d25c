// The update core's client self-update through the assistant, the game's pre-start and the
// pre-download hand-over, with kdrm-testtool copies standing as the assistant, the game and
// the background downloader in the test's client directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/message_box.h"
#include "framework/process_helpers.h"
#include "plat/cmdline.h"
#include "plat/ids.h"
#include "plat/module.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/wait.h"
#include "tool_copies.h"
#include "waiting_clock.h"
#include "update_core_fixture.h"

namespace update_core_test {
namespace {

using Calls = std::vector<std::string>;

// Real-time bound in ms for every wait on a child process, both in the tests and in TearDown.
constexpr int kChildBoundMs = 20000;

// The message box as the core shows it: every box written down, answered with OK.
class RecordingMessageBox final : public TComponentImpl<IKdrmMessageBox, CID_MESSAGE_BOX> {
public:
    // A function-local static list shared by every box the core creates. It outlives each test, so
    // SetUp clears it.
    static Calls& Boxes() {
        static Calls boxes;
        return boxes;
    }
    // Records each box as text|caption|type|useStoredParent; returning 1 answers it with OK.
    std::int32_t DoModal(plat::HWND, const char16_t* text, const char16_t* caption,
                         std::uint32_t type, std::int32_t useStoredParent) override {
        Boxes().push_back(Text(text) + "|" + Text(caption) + "|" + std::to_string(type) + "|" +
                          std::to_string(useStoredParent));
        return 1;
    }
    std::int32_t SetParentWindow(plat::HWND) override { return 1; }
    // The extended box is not recorded and answers 0.
    std::int32_t DoModal_Ex(plat::HWND, const char16_t*, const char16_t*, const char16_t*,
                            const char16_t*, const char16_t*, const char16_t*, std::uint32_t,
                            std::int32_t) override {
        return 0;
    }
    void Cancel() override {}
    std::int32_t Uninitialize() override { return 0; }
};

class SelfUpdate : public UpdateCoreTest {
protected:
    void SetUp() override {
        UpdateCoreTest::SetUp();
        // Registered after the base SetUp, so a message box the core creates is this recording
        // one.
        RegisterComponentCreator(CID_MESSAGE_BOX, &CreateComponentInstance<RecordingMessageBox>);
        RecordingMessageBox::Boxes().clear();
    }
    void TearDown() override {
        // Ends every child a test started, waits up to the bound for it and closes its handle
        // before the base teardown runs.
        for (plat::HANDLE h : m_children) {
            plat::TerminateProcess(h, 0);
            plat::WaitForSingleObject(h, kChildBoundMs);
            plat::CloseHandle(h);
        }
        UpdateCoreTest::TearDown();
    }

    void Common(const std::string& text) { Write("client\\config\\commonconfig.cfg", text); }

    // A tool copy at `relative` (below the test root) with its steps.
    void Place(const std::string& relative, const std::string& steps) {
        // Puts a copy of the test tool at the host path together with the steps it is to follow.
        ASSERT_TRUE(kdrm_test::PlaceToolCopy(KDRM_TESTTOOL_PATH, Host(relative), steps));
    }
    // Starts a placed copy; the process handle is the fixture's.
    plat::HANDLE Start(const std::string& relative) {
        plat::PROCESS_INFORMATION info;
        const std::u16string path = Win(std::string(relative));
        // Starts the copy with the command line "tool". The thread handle is closed at once; the
        // process handle is kept so TearDown can end the process.
        EXPECT_TRUE(plat::CreateProcess(path.c_str(), u"tool", nullptr, nullptr, false, 0, nullptr,
                                        nullptr, nullptr, &info));
        if (info.hThread != nullptr) plat::CloseHandle(info.hThread);
        if (info.hProcess != nullptr) m_children.push_back(info.hProcess);
        return info.hProcess;
    }
    std::string Recorded(const std::string& relative, const std::string& item) {
        // A missing record comes back as "(no record)". Tests compare against it to tell whether a
        // copy ran.
        return kdrm_test::RecordedItem(Host(relative), item).value_or("(no record)");
    }
    // This test program's own path in UTF-8, which the assistant receives after -e.
    static std::string Exe() { return Utf8(plat::GetModuleFileName(nullptr)); }

    std::vector<plat::HANDLE> m_children;
};

// id=0x1F shows up as "31" in the assistant's -s argument. The three [VQosCfg] values follow -i in
// that order.
constexpr char kAssistantConfig[] =
    "[client]\r\nassistant=assistant.exe\r\n[Service]\r\nid=0x1F\r\n"
    "[VQosCfg]\r\ndns=qos.example\r\nport=8080\r\nQosID=77\r\n";

TEST_F(SelfUpdate, TheAssistantGetsItsCommandLine) {
    Common(kAssistantConfig);
    // LastKXUin is passed to the assistant after -q.
    Write("client\\config\\loginq.dat", "[Public]\r\nLastKXUin=12345\r\n");
    // The backup folder exists but is empty, which is still enough to start the assistant.
    MakeHostDir("client/ClientBack");
    Place("client/assistant.exe", "");
    CUpdate* core = Ready();
    // With "-s" there is no wait for an earlier assistant. 0 means the assistant started and the
    // client is to quit.
    EXPECT_EQ(core->CheckAndUpdateClient(u"kdrm -s"), 0);
    // The backup pattern comes out lower-case, while the client folder keeps its upper-case drive.
    EXPECT_EQ(Recorded("client/assistant.exe", "cmdline"),
              "-m \"f:\\client\\clientback\\*.*\",\"F:\\client\" -e \"" + Exe() +
                  "\" -q 12345 -s \"31\" -i \"qos.example\",\"8080\",\"77\"");
    EXPECT_EQ(RecordingMessageBox::Boxes(), Calls{});
    EXPECT_EQ(LogLinesWith("Create assistant process success").size(), 1u);
}

TEST_F(SelfUpdate, AssistantWaitBounds) {
    struct Case {
        const char* value;
        std::int32_t wait;
    };
    // Values from 1000 to 3600000 inclusive are taken. Anything below, above, negative or empty
    // falls back to 30000.
    const Case cases[] = {{"", 30000},      {"999", 30000},         {"1000", 1000},
                          {"3600000", 3600000}, {"3600001", 30000}, {"-5", 30000}};
    CUpdate* core = Ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each case rewrites the configuration with the same assistant section plus its own
        // timeout.
        Common(std::string(kAssistantConfig) + "[timeout]\r\nexittimeout=" + c.value + "\r\n");
        EXPECT_EQ(core->CheckAndUpdateClient(u"kdrm"), 1) << "no backup folder: nothing to do";
        EXPECT_EQ(core->AssistantWaitMs(), c.wait);
    }
}

// The assistant of an earlier restart still runs: without "-s" the core waits for it, and
// when it does not end in time nothing is moved or started; with "-s" there is no wait.
TEST_F(SelfUpdate, AnAssistantThatDoesNotEndInTime) {
    // The wait is 1000 ms while the running copy sleeps 20000 ms, so it cannot end in time.
    Common(std::string(kAssistantConfig) + "[timeout]\r\nexittimeout=1000\r\n");
    // Prompt 909 supplies the box text, which is shown wrapped in font tags with the caption
    // Error.
    Write("client\\config\\prompt.ini", "[909]\r\ntext=The assistant still runs.\r\n");
    Place("client/assistant.exe", "--sleep 20000\n");
    WriteHost("client/ClientBack/assistant.exe", "the new assistant");
    ASSERT_NE(Start("client\\assistant.exe"), nullptr);
    ASSERT_NE(Recorded("client/assistant.exe", "cmdline"), "(no record)") << "started";
    // With the record gone, a record found later can only come from a new start.
    std::remove(Host("client/assistant.exe.record").c_str());

    CUpdate* core = Ready();
    EXPECT_EQ(core->CheckAndUpdateClient(u"kdrm"), 0);
    EXPECT_EQ(core->GetLastErrorCode(), ERR_CLIENT_RESTART);
    EXPECT_EQ(RecordingMessageBox::Boxes(),
              (Calls{"<font>The assistant still runs.</font>|Error|0|0"}));
    EXPECT_EQ(ReadHost("client/ClientBack/assistant.exe"), "the new assistant") << "not moved";
    EXPECT_FALSE(HostExists("client/assistant.exe.record")) << "nothing started";

    // "-s" (a login signature, for example) skips the wait.
    RecordingMessageBox::Boxes().clear();
    // With "-s" the backup file is moved in without waiting. It is plain text, so starting it
    // fails and 1 keeps the client.
    EXPECT_EQ(core->CheckAndUpdateClient(u"kdrm -s sig"), 1)
        << "the moved file is no program: the start fails and the client stays";
    EXPECT_EQ(RecordingMessageBox::Boxes(), Calls{});
    EXPECT_EQ(ReadHost("client/assistant.exe"), "the new assistant");
    EXPECT_EQ(LogLinesWith("Create assistant process fail").size(), 1u);
}

// The main path: the assistant of an earlier restart ends within the wait; the new one from
// the backup folder then takes its place and starts, and the client is to quit.
TEST_F(SelfUpdate, AnOldAssistantThatEndsWithinTheWaitIsReplacedAndStarted) {
    Common(std::string(kAssistantConfig) + "[timeout]\r\nexittimeout=60000\r\n");
    // The old copy sleeps 300 ms against a 60000 ms wait, so it ends within the wait.
    Place("client/assistant.exe", "--sleep 300\n");
    plat::HANDLE old = Start("client\\assistant.exe");
    ASSERT_NE(old, nullptr);
    ASSERT_NE(Recorded("client/assistant.exe", "cmdline"), "(no record)") << "started";
    // Removing the old copy's record lets the check below see only the new copy's run.
    std::remove(Host("client/assistant.exe.record").c_str());
    Place("client/ClientBack/assistant.exe", "");
    // The new copy's steps, where it will stand.
    WriteHost("client/assistant.exe.steps", "");
    CUpdate* core = Ready();
    // The waiting clock, tied to the old process, serves the core's wait for as long as the scope
    // lasts.
    kdrm_test::WaitingClock waiting(old, kChildBoundMs);
    plat::ScopedClock use(&waiting);
    EXPECT_EQ(core->CheckAndUpdateClient(u"kdrm"), 0);
    EXPECT_EQ(RecordingMessageBox::Boxes(), Calls{}) << "no box: the old one ended in time";
    EXPECT_FALSE(HostExists("client/ClientBack/assistant.exe")) << "moved";
    EXPECT_NE(Recorded("client/assistant.exe", "cmdline"), "(no record)") << "the new one ran";
    // Exactly one move, the new assistant into the client folder.
    EXPECT_EQ(LogLinesWith("Move File ").size(), 1u);
    EXPECT_EQ(LogLinesWith("Create assistant process success").size(), 1u);
}

TEST_F(SelfUpdate, AReadOnlyAssistantIsReplacedFromTheBackup) {
    Common(kAssistantConfig);
    WriteHost("client/assistant.exe", "the old assistant");
    // 0555 leaves the old assistant without write permission; the core replaces it all the same.
    ASSERT_EQ(chmod(Host("client/assistant.exe").c_str(), 0555), 0);
    Place("client/ClientBack/assistant.exe", "");
    // Place wrote the steps beside the backup copy; they are moved to where the new assistant will
    // stand after it replaces the old one.
    std::rename(Host("client/ClientBack/assistant.exe.steps").c_str(),
                Host("client/assistant.exe.steps").c_str());
    CUpdate* core = Ready();
    EXPECT_EQ(core->CheckAndUpdateClient(u"kdrm -s"), 0);
    EXPECT_FALSE(HostExists("client/ClientBack/assistant.exe"));
    EXPECT_NE(Recorded("client/assistant.exe", "cmdline"), "(no record)") << "the new one ran";
    EXPECT_EQ(LogLinesWith("Move File ").size(), 1u);
    EXPECT_EQ(LogLinesWith("Success").size(), 1u);
}

TEST_F(SelfUpdate, WithoutAUsableAssistantTheClientStays) {
    MakeHostDir("client/ClientBack");
    CUpdate* core = Ready();
    // Neither an empty configuration nor an assistant name of spaces is usable. Both return 1 and
    // log the same line.
    for (const char* config : {"", "[client]\r\nassistant=   \r\n"}) {
        Common(config);
        EXPECT_EQ(core->CheckAndUpdateClient(u"kdrm -s"), 1);
    }
    EXPECT_EQ(LogLinesWith("no usable [client] assistant").size(), 2u);
    // A name that is present but points at no file gets as far as the start, which fails.
    Common("[client]\r\nassistant=missing.exe\r\n");
    EXPECT_EQ(core->CheckAndUpdateClient(u"kdrm -s"), 1);
    EXPECT_EQ(LogLinesWith("Create assistant process fail").size(), 1u);
}

TEST_F(SelfUpdate, TheRestartRunsTheAssistantAndQuits) {
    Common(kAssistantConfig);
    MakeHostDir("client/ClientBack");
    Place("client/assistant.exe", "");
    // The process command line carries "-s", so the assistant started on restart does not wait.
    plat::SetCommandLine(u"kdrm -s");
    CUpdate* core = Running();
    // The window hears versionlist at once, but the quit waits for the timer.
    EngineSink()->OnNeedSelfUpdate();
    EXPECT_EQ(m_window.calls, (Calls{"versionlist"}));
    EXPECT_EQ(m_host.quits, std::vector<std::int32_t>{});
    m_reports.log.clear();
    // After 1000 ms the timer runs the assistant, asks the host to quit with 3 and reports value
    // 2,5,0.
    Advance(1000);
    EXPECT_EQ(m_host.quits, std::vector<std::int32_t>{3});
    EXPECT_EQ(m_reports.log, (Calls{"value 2,5,0"}));
    EXPECT_NE(Recorded("client/assistant.exe", "cmdline"), "(no record)");

    // The host updates the client itself: no timer, the window hears of it.
    core->SetSelfUpdateByHost(1);
    m_window.calls.clear();
    EngineSink()->OnNeedSelfUpdate();
    Advance(2000);
    EXPECT_EQ(m_window.calls, (Calls{"versionlist", "selfupdate"}));
    EXPECT_EQ(m_host.quits, std::vector<std::int32_t>{3});
}

// ---- the game's pre-start -----------------------------------------------------------------

TEST_F(SelfUpdate, TheGameStartsEarlyAndWaitsForItsEvent) {
    // The game copy waits up to 20000 ms for its event, then exits with 7.
    Place("client/game/game.exe", "--wait-kdrm-event 20000\n--exit 7\n");
    const std::string pid = std::to_string(plat::GetCurrentProcessId());
    // The padded workpath with a trailing backslash must give the same working directory as plain
    // "game".
    for (const char* workpath : {"game", " game\\ "}) {
        SCOPED_TRACE(workpath);
        Common(std::string("[LaunchProcess]\r\nPreLoadGame=1\r\n[client]\r\nname=game\\game.exe\r\n"
                           "workpath=") + workpath + "\r\n");
        // Removing the record for each case makes each case's command line its own.
        std::remove(Host("client/game/game.exe.record").c_str());
        CUpdate* core = Running();
        EngineSink()->OnUpdateSuccess(nullptr, u"");
        std::int32_t gamePid = 0;
        plat::HANDLE process = nullptr, event = nullptr;
        core->GetPreStartedGame(&gamePid, &process, &event);
        ASSERT_NE(process, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_NE(gamePid, 0);
        // The game gets only -kdrm_pid and this process's id.
        EXPECT_EQ(Recorded("client/game/game.exe", "cmdline"), "-kdrm_pid " + pid);
        EXPECT_EQ(Recorded("client/game/game.exe", "cwd"), Host("client/game"));
        // Setting the event releases the game, which then exits with its code 7.
        ASSERT_TRUE(plat::SetEvent(event));
        ASSERT_EQ(plat::WaitForSingleObject(process, kChildBoundMs), plat::WAIT_OBJECT_0);
        std::uint32_t code = 0;
        EXPECT_TRUE(plat::GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, 7u);
        m_core->Release(0);  // closes both handles
        m_core = nullptr;
    }
}

TEST_F(SelfUpdate, NoEarlyGameUnlessAskedForAndPresent) {
    // The pre-start event's name: KDRM_ followed by this process id.
    const std::u16string eventName = u"KDRM_" + U16(std::to_string(plat::GetCurrentProcessId()));
    // Only PreLoadGame=1 with an existing game file starts the game early. The "is not exist!"
    // line appears for two of these four configurations.
    for (const char* config : {"[LaunchProcess]\r\nPreLoadGame=0\r\n[client]\r\nname=game.exe\r\n",
                               "[LaunchProcess]\r\nPreLoadGame=2\r\n[client]\r\nname=game.exe\r\n",
                               "[LaunchProcess]\r\nPreLoadGame=1\r\n[client]\r\nname=none.exe\r\n",
                               "[LaunchProcess]\r\nPreLoadGame=1\r\n[client]\r\nname=\r\n"}) {
        SCOPED_TRACE(config);
        Place("client/game.exe", "--exit 0\n");
        Common(config);
        CUpdate* core = Running();
        EngineSink()->OnUpdateSuccess(nullptr, u"");
        std::int32_t gamePid = 9;
        // The outputs are preset to nonzero values, so zeroing them shows that GetPreStartedGame
        // cleared them.
        plat::HANDLE process = reinterpret_cast<plat::HANDLE>(1), event = process;
        core->GetPreStartedGame(&gamePid, &process, &event);
        EXPECT_EQ(gamePid, 0);
        EXPECT_EQ(process, nullptr);
        EXPECT_EQ(event, nullptr);
        // A null from OpenEvent shows that no event by that name was left open.
        EXPECT_EQ(plat::OpenEvent(plat::SYNCHRONIZE, false, eventName.c_str()), nullptr);
        EXPECT_FALSE(HostExists("client/game.exe.record"));
        m_core->Release(0);
        m_core = nullptr;
    }
    EXPECT_EQ(LogLinesWith("is not exist!").size(), 2u);
}

// A game file that cannot start leaves nothing pre-started and its event closed; the launch
// step then starts its own game.
TEST_F(SelfUpdate, AGameThatCannotStartLeavesNothingPreStarted) {
    const std::u16string eventName = u"KDRM_" + U16(std::to_string(plat::GetCurrentProcessId()));
    // A text file stands as the game, so the process cannot be created.
    WriteHost("client/game.exe", "not a program");
    Common("[LaunchProcess]\r\nPreLoadGame=1\r\n[client]\r\nname=game.exe\r\n");
    CUpdate* core = Running();
    EngineSink()->OnUpdateSuccess(nullptr, u"");
    std::int32_t gamePid = 9;
    plat::HANDLE process = reinterpret_cast<plat::HANDLE>(1), event = process;
    core->GetPreStartedGame(&gamePid, &process, &event);
    EXPECT_EQ(gamePid, 0);
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(plat::OpenEvent(plat::SYNCHRONIZE, false, eventName.c_str()), nullptr)
        << "the event went with the failed start";
    EXPECT_EQ(LogLinesWith("[CUpdate][CUpdate::PreStartGame]CreateProcessfail").size(), 1u);
}

// A second success while the early game still waits starts no second one.
TEST_F(SelfUpdate, ASecondPreStartIsSkipped) {
    Place("client/game.exe", "--wait-kdrm-event 20000\n--exit 0\n");
    Common("[LaunchProcess]\r\nPreLoadGame=1\r\n[client]\r\nname=game.exe\r\n");
    CUpdate* core = Running();
    EngineSink()->OnUpdateSuccess(nullptr, u"");
    std::int32_t first = 0;
    plat::HANDLE process = nullptr, event = nullptr;
    core->GetPreStartedGame(&first, &process, &event);
    ASSERT_NE(process, nullptr);
    // A second success while the first game still waits on its event.
    EngineSink()->OnUpdateSuccess(nullptr, u"");
    std::int32_t second = 0;
    plat::HANDLE process2 = nullptr, event2 = nullptr;
    core->GetPreStartedGame(&second, &process2, &event2);
    // The same process id and handle come back, and the game file is created only once.
    EXPECT_EQ(second, first);
    EXPECT_EQ(process2, process);
    EXPECT_EQ(LogLinesWith("a game started early already waits").size(), 1u);
    EXPECT_EQ(LogLinesWith("[CUpdate][CUpdate::PreStartGame]Create Game File=").size(), 1u);
    // Releases the waiting game so it exits before TearDown.
    ASSERT_TRUE(plat::SetEvent(event));
    EXPECT_EQ(plat::WaitForSingleObject(process, kChildBoundMs), plat::WAIT_OBJECT_0);
}

// ---- the background downloader ------------------------------------------------------------

class PreDownloadHandOver : public SelfUpdate, public ::testing::WithParamInterface<int> {};

// A downloader of this installation is asked to quit (or, ignoring the request, ended); the
// version download goes on after the 3000 ms poll, which announces it twice.
TEST_P(PreDownloadHandOver, TheDownloaderStopsAndThePollContinues) {
    // Quit code 5: the copy exits with 5 when asked. 0: the copy has no quit step and ignores the
    // request.
    const int quitCode = GetParam();
    char16_t title[520] = {}, mutex[520] = {};
    // The window title and mutex name of this installation's downloader. The copy takes both, so
    // the core finds it as its own.
    ASSERT_EQ(GetBkgDownloaderWindowName(title, 520), 1);
    ASSERT_EQ(GetBkgDownloaderMutexName(mutex, 520), 1);
    const std::u16string readyName = u"ready_" + U16(std::to_string(plat::GetCurrentProcessId()));
    // An auto-reset event named for this process, which the copy sets once its window exists.
    plat::HANDLE ready = plat::CreateEvent(nullptr, false, false, readyName.c_str());
    std::string steps = "--mutex " + Utf8(mutex) + " new\n--class static\n";
    // Only a nonzero code makes the copy answer message 0x8889 by exiting with that code.
    if (quitCode != 0) steps += "--quit-on 0x8889 " + std::to_string(quitCode) + "\n";
    steps += "--ready-event " + Utf8(readyName) + "\n--window " + Utf8(title) + "\n";
    Place("client/BackgroundDownloader.exe", steps);
    plat::HANDLE downloader = Start("client\\BackgroundDownloader.exe");
    ASSERT_NE(downloader, nullptr);
    // Events wait on the test's virtual clock: look in real time instead.
    bool isReady = false;
    // Polls every 20 ms of real time, up to the child bound.
    for (int waited = 0; !isReady && waited < kChildBoundMs; waited += 20) {
        isReady = plat::WaitForSingleObject(ready, 0) == plat::WAIT_OBJECT_0;
        if (!isReady) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    plat::CloseHandle(ready);
    ASSERT_TRUE(isReady) << "the downloader's window exists";

    CUpdate* core = Running();
    core->SetSelfUpdateByHost(1);
    // A downloader that quits when asked is given real time to do so; one that ignores the
    // request is ended after the checks, which then need not wait.
    kdrm_test::WaitingClock waiting(downloader, kChildBoundMs);
    plat::VirtualClock plain;
    // A quitting copy gets the waiting clock so it can exit in real time. An ignoring copy is
    // ended anyway, so a plain virtual clock does.
    plat::VirtualClock& clock = quitCode != 0 ? waiting : plain;
    plat::ScopedClock use(&clock);
    EngineSink()->OnPreDownload(1);
    // A zero-timeout wait shows that the process has already ended.
    EXPECT_EQ(plat::WaitForSingleObject(downloader, 0), plat::WAIT_OBJECT_0) << "it has gone";
    if (quitCode != 0) {
        std::uint32_t code = 0;
        EXPECT_TRUE(plat::GetExitCodeProcess(downloader, &code));
        EXPECT_EQ(code, static_cast<std::uint32_t>(quitCode)) << "it quit when asked";
    }
    // The poll timer is on, no engine call has been made yet, and the window was allowed
    // pre-download.
    EXPECT_EQ(core->PollTimerActive(), 1);
    EXPECT_EQ(FakeDownloadEngine::Calls(), Calls{});
    EXPECT_EQ(m_window.calls, (Calls{"allowpredownload 1"}));

    // After 3000 ms and a pump, the poll sets work mode 1, continues the download and stops its
    // timer.
    clock.Advance(3000);
    Pump();
    EXPECT_EQ(core->PollTimerActive(), 0);
    EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"workmode 1", "continue"}));
    EXPECT_EQ(m_messages.Summary(), (Calls{"10000108 Empty 24", "10000108 Empty 24"}));
    // Another 6000 ms adds no call, so the poll ran only once.
    clock.Advance(6000);
    Pump();
    EXPECT_EQ(FakeDownloadEngine::Calls().size(), 2u) << "the poll ran once";
}

// 5 exercises the copy that quits when asked; 0 the copy that ignores the request.
INSTANTIATE_TEST_SUITE_P(QuitOrIgnore, PreDownloadHandOver, ::testing::Values(5, 0));

TEST_F(SelfUpdate, ReleaseEndsThePoll) {
    // A downloader copy that keeps running, so the poll started below has something to wait on.
    Place("client/BackgroundDownloader.exe", "--sleep 20000\n");
    plat::HANDLE downloader = Start("client\\BackgroundDownloader.exe");
    ASSERT_NE(Recorded("client/BackgroundDownloader.exe", "pid"), "(no record)");
    CUpdate* core = Running();
    kdrm_test::WaitingClock clock(downloader, kChildBoundMs);
    plat::ScopedClock use(&clock);
    EngineSink()->OnPreDownload(1);
    EXPECT_EQ(core->PollTimerActive(), 1);
    // The core is released while its poll timer is still active.
    m_core->Release(0);
    m_core = nullptr;
    // Cleared so that any call after the release would show up.
    FakeDownloadEngine::Calls().clear();
    clock.Advance(5000);
    Pump();
    EXPECT_EQ(m_messages.Summary(), Calls{}) << "no poll reached a core that has gone";
}

TEST_F(SelfUpdate, StopProcessByPathEndsWhatStillRuns) {
    Place("client/stuck.exe", "--sleep 20000\n");
    plat::HANDLE stuck = Start("client\\stuck.exe");
    ASSERT_NE(Recorded("client/stuck.exe", "pid"), "(no record)");
    CUpdate* core = Ready();
    char16_t path[260] = {};
    // Turns the relative name into an absolute path below the client folder.
    ASSERT_EQ(core->ScalePath2AbsolutePath(u"stuck.exe", path, 260), 1);
    // Ends the running copy found at that path.
    EXPECT_EQ(core->StopProcessByPath(path, 0), 1);
    EXPECT_EQ(plat::WaitForSingleObject(stuck, kChildBoundMs), plat::WAIT_OBJECT_0);
    // A null path still returns 1.
    EXPECT_EQ(core->StopProcessByPath(nullptr, 0), 1);
    // No process is left running at that path, so the lookup returns null.
    plat::HANDLE none = core->OpenProcessIdByName(path);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace update_core_test
