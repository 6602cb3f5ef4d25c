// The application's run over test modules: creation order, the skipped identifier, the stop
// at the first failure and the repair tool, the quit report, release newest first; the
// notice of a rejected command line; the companion and the pre-download program with their
// exact command lines and refusals; the records and the run callback.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "plat/error.h"
#include "plat/ids.h"
#include "plat/message.h"

namespace app_test {
namespace {

using Events = std::vector<std::string>;

// Expected text of the application's report 10, which carries the quit code as its value: Quit(7)
// gives "value 10 7 0".
std::string Quit(int code) { return "value 10 " + std::to_string(code) + " 0"; }
// Expected text of report 14, the pre-download outcome: PreDownload(0) is what a run without the
// update module reports, and PreDownload(1) matches kPreDownloadStarted in the pre-download cases.
std::string PreDownload(int code) { return "value 14 " + std::to_string(code) + " 0"; }

// ---- creation, loop, release ------------------------------------------------------------

TEST_F(AppTest, RunCreatesInOrderSkipsQuitsAndReleasesNewestFirst) {
    // 0x200000E is not a test module and leaves no event, yet creation goes on past it to
    // 0x2100002 and the quitter, unlike the failing entries below; quitcode=7 under [apptest]
    // makes the quitter report "quit 7".
    WriteConfig("0x2100001,0x200000E,0x2100002,0x2100005", "[apptest]\r\nquitcode=7\r\n");
    RunApplication();

    // Each module, while it goes, still finds the ones created before it and never one
    // already released (or itself).
    EXPECT_EQ(m_sink.ModuleEvents(), (Events{"init 0x2100001 type 11", "init 0x2100002 type 12",
                                             "init 0x2100005 type 14", "quit 7",
                                             "release 0x2100005 sees 11,12",
                                             "release 0x2100002 sees 11",
                                             "release 0x2100001 sees none"}));
    // The quit once, then the pre-download outcome: no update module.
    EXPECT_EQ(m_sink.AppReports(), (Events{Quit(7), PreDownload(0)}));
    // Every entry was created or skipped, so the repair tool is never started.
    EXPECT_FALSE(HasRecord("repair.exe"));
}

// One failing module list: name becomes the test-name suffix and is all PrintTo shows, modules is
// the configured list, events the exact ModuleEvents expected.
struct FailingList {
    const char* name;
    const char* modules;
    Events events;  // what the test modules told
};

// Lets gtest print a parameter by its name, since the struct holds a vector and raw pointers.
void PrintTo(const FailingList& list, std::ostream* os) { *os << list.name; }

class AppFailingListTest : public AppTest, public ::testing::WithParamInterface<FailingList> {};

// Creation stops at the first entry that fails; the modules created so far are released,
// newest first; there is no loop and no quit, and the repair tool starts with exactly "-t".
TEST_P(AppFailingListTest, StopsAndStartsTheRepairTool) {
    // quitcode=7 means a quitter that did run would leave "quit 7" and a report ending in " 0",
    // which the loop below would catch.
    WriteConfig(GetParam().modules, "[apptest]\r\nquitcode=7\r\n");
    RunApplication();

    EXPECT_EQ(m_sink.ModuleEvents(), GetParam().events);
    // No quit and no pre-download outcome. Modules of the default list (the login core) may
    // report on channels of their own.
    for (const std::string& line : m_sink.AppReports()) {
        // Quit(n) and PreDownload(n) both end in " 0", so any quit or pre-download report on the
        // application's channel fails here.
        EXPECT_NE(line.substr(line.size() - 2), " 0") << line;
    }
    // The repair tool's record gives its command line, its argument vector and the descriptors it
    // inherited.
    const kdrm_test::ToolRecord repair = WaitForRecord("repair.exe");
    EXPECT_EQ(repair.command_line, u"-t");
    EXPECT_EQ(repair.argv, (std::vector<std::u16string>{u"-t"}));
    // Empty means the repair tool got no descriptor of this process.
    EXPECT_TRUE(repair.fds.empty());
}

// CreationFails and InitialisationFails never reach the quitter; the module whose Initialize
// failed still reports init (type 13) and is released. NoModuleServesIt, EmptyEntry and
// TrailingComma fail at the second entry, so only the first module is made and released.
// IdentifierZero and OnlySpaces leave no test-module event at all, but the repair tool still
// starts with "-t".
INSTANTIATE_TEST_SUITE_P(
    Lists, AppFailingListTest,
    ::testing::Values(
        FailingList{"CreationFails",
                    "0x2100001,0x2100002,0x2100003,0x2100005",
                    {"init 0x2100001 type 11", "init 0x2100002 type 12",
                     "release 0x2100002 sees 11", "release 0x2100001 sees none"}},
        FailingList{"InitialisationFails",
                    "0x2100001,0x2100004,0x2100005",
                    {"init 0x2100001 type 11", "init 0x2100004 type 13",
                     "release 0x2100004 sees 11", "release 0x2100001 sees none"}},
        FailingList{"NoModuleServesIt", "0x2100001,0x2100099,0x2100005",
                    {"init 0x2100001 type 11", "release 0x2100001 sees none"}},
        FailingList{"EmptyEntry", "0x2100001,,0x2100005",
                    {"init 0x2100001 type 11", "release 0x2100001 sees none"}},
        FailingList{"TrailingComma", "0x2100001,",
                    {"init 0x2100001 type 11", "release 0x2100001 sees none"}},
        FailingList{"IdentifierZero", "0,0x2100001", {}},
        FailingList{"OnlySpaces", "   ", {}}),
    [](const ::testing::TestParamInfo<FailingList>& info) { return std::string(info.param.name); });

// ---- what the run logs ---------------------------------------------------------------------

// One line each, in this order: the module creation, the loop's entry and exit.
TEST_F(AppTest, LogsModuleCreationAndTheLoop) {
    // A list that succeeds and quits in the loop, so both loop lines are logged.
    WriteConfig("0x2100001,0x2100005", "");
    RunApplication();
    // steps keeps the logged lines that carry the CApplication prefix, in log order.
    const std::vector<std::string> steps = LoggedLines("[Application][CApplication::");
    std::vector<std::string> seen;
    // Each expected text is appended once per line that holds it, so the equality below also
    // proves that each is logged exactly once.
    for (const char* text : {"[Application][CApplication::CreateModules]begin",
                             "[Application][CApplication::MakeWindowMessageLoop]enter",
                             "[Application][CApplication::MakeWindowMessageLoop]exit"}) {
        for (const std::string& line : steps) {
            if (line.find(text) != std::string::npos) seen.push_back(text);
        }
    }
    EXPECT_EQ(seen, (Events{"[Application][CApplication::CreateModules]begin",
                            "[Application][CApplication::MakeWindowMessageLoop]enter",
                            "[Application][CApplication::MakeWindowMessageLoop]exit"}));
    // The comparison above proved one match per text, so these last-match indices are the only
    // matches.
    std::size_t begin = 0, enter = 0, exit = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].find("CreateModules]begin") != std::string::npos) begin = i;
        if (steps[i].find("MakeWindowMessageLoop]enter") != std::string::npos) enter = i;
        if (steps[i].find("MakeWindowMessageLoop]exit") != std::string::npos) exit = i;
    }
    // Creation is logged before the loop's entry, and the entry before its exit.
    EXPECT_LT(begin, enter);
    EXPECT_LT(enter, exit);
    // " INFO " with its spaces matches the level field and not a word inside a message.
    for (std::size_t i : {begin, enter, exit}) {
        EXPECT_NE(steps[i].find(" INFO "), std::string::npos) << steps[i];
    }
}

// One failed entry: modules is the list, entry the text expected in the log, initialisation
// whether the extra "Init Module" line must appear.
struct ModuleFailureCase {
    const char* name;
    const char* modules;
    const char* entry;      // the failing entry as the list gives it
    bool initialisation;    // created, Initialize failed
};

void PrintTo(const ModuleFailureCase& c, std::ostream* os) { *os << c.name; }

class AppModuleFailureLogTest : public AppTest,
                                public ::testing::WithParamInterface<ModuleFailureCase> {};

// An initialisation failure logs both lines, a creation failure only the second; both at
// error level, with the entry as the list gives it.
TEST_P(AppModuleFailureLogTest, LogsTheFailedEntry) {
    const ModuleFailureCase& c = GetParam();
    WriteConfig(c.modules, "");
    RunApplication();
    // Both texts use the entry as the list gives it: for DecimalEntry the log says "34603011", not
    // its hexadecimal form 0x2100003.
    const std::string init = std::string("[Application][CApplication::AddModule]Init Module ") +
                             c.entry + " Module Fail!";
    const std::string add = std::string("[Application][CApplication::AddModule]AddModule ") +
                            c.entry + " Module Fail!";
    // Only a module that was created and then failed Initialize logs the "Init Module" line.
    EXPECT_EQ(LoggedLines(init).size(), c.initialisation ? 1u : 0u) << Logged();
    EXPECT_EQ(LoggedLines(add).size(), 1u) << Logged();
    // Every line that mentions a module failure is at error level.
    for (const std::string& line : LoggedLines("Module Fail!")) {
        EXPECT_NE(line.find(" ERROR "), std::string::npos) << line;
    }
    // Either failure stops creation and starts the repair tool with "-t".
    EXPECT_EQ(WaitForRecord("repair.exe").command_line, u"-t");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, AppModuleFailureLogTest,
    ::testing::Values(ModuleFailureCase{"InitialisationFails", "0x2100001,0x2100004",
                                        "0x2100004", true},
                      ModuleFailureCase{"CreationFails", "0x2100003", "0x2100003", false},
                      ModuleFailureCase{"DecimalEntry", "34603011", "34603011", false}),
    [](const ::testing::TestParamInfo<ModuleFailureCase>& info) {
        // The case name becomes the test's name suffix.
        return std::string(info.param.name);
    });

TEST_F(AppTest, DecimalEntryAndSpacesAroundTheList) {
    // 34603009 is 0x2100001.
    WriteConfig("  34603009,0x2100005  ", "");
    // The spaces before and after the list are ignored, the decimal entry is read like the
    // hexadecimal one, and without quitcode the quitter quits with 0.
    RunApplication();
    EXPECT_EQ(m_sink.ModuleEvents(),
              (Events{"init 0x2100001 type 11", "init 0x2100005 type 14", "quit 0",
                      "release 0x2100005 sees 11", "release 0x2100001 sees none"}));
}

// The game-information module of the factory module takes part like any module: type 5.
TEST_F(AppTest, GameInformationModuleIsFoundByItsType) {
    // 0x2000005 is not a test module and reports nothing, but it is created first, so both test
    // modules find type 5 and it is still there when 0x2100001 is released.
    WriteConfig("0x2000005,0x2100001,0x2100005", "");
    RunApplication();
    EXPECT_EQ(m_sink.ModuleEvents(),
              (Events{"init 0x2100001 type 11", "init 0x2100005 type 14", "quit 0",
                      "release 0x2100005 sees 5,11", "release 0x2100001 sees 5"}));
    // No update module (type 3) is in the list, so the pre-download outcome is 0.
    EXPECT_EQ(m_sink.AppReports(), (Events{Quit(0), PreDownload(0)}));
}

TEST_F(AppTest, EmptyModuleListMeansTheDefaultList) {
    WriteConfig("", "");
    RunApplication();
    // The default list: the flow, the update core, the login core and the game information
    // are served; the UI frame (0x200000A) is not, here.
    const std::vector<std::u16string> lines = DebugLines();
    // 33554442 is 0x200000A, the UI frame the default list names and that nothing serves in the
    // tests.
    EXPECT_TRUE(DebugSaid(lines, u"No module serves component 33554442"));
    EXPECT_FALSE(DebugSaid(lines, u"No module serves component 1374"));
    // The default list fails at that unserved entry, so the repair tool starts.
    EXPECT_EQ(WaitForRecord("repair.exe").command_line, u"-t");
}

TEST_F(AppTest, ConfiguredRepairToolName) {
    // 0x2100003 fails creation; checktoolname under [checkclient] replaces the repair tool's
    // program name.
    WriteConfig("0x2100003", "[checkclient]\r\nchecktoolname=companion.exe\r\n");
    RunApplication();
    EXPECT_EQ(WaitForRecord("companion.exe").command_line, u"-t");
    // The configured name is used instead of, not besides, the default name.
    EXPECT_FALSE(HasRecord("repair.exe"));
}

// ---- the command line ----------------------------------------------------------------------

TEST_F(AppTest, RejectedCommandLineShowsTheNoticeAndRunsTheRepairTool) {
    WriteConfig("0x2100001,0x2100005", "");
    // Each rejected command line in these tests carries -p, which the accepted one further down
    // does not.
    plat::SetCommandLine(u"F:\\client\\launcher.exe -q 5 -p ftp://host:1");
    RunApplication();

    // The rejection comes before module creation, so no test module reports anything.
    EXPECT_TRUE(m_sink.ModuleEvents().empty()) << "no module is created";
    const std::vector<std::u16string> debug = DebugLines();
    // The notice goes through the message box implementation, which writes its call and text to
    // the debug output.
    EXPECT_TRUE(DebugSaid(debug, u"KdrmMessageBoxImpl : "));
    EXPECT_TRUE(DebugSaid(debug, u"bad command line"));
    EXPECT_EQ(WaitForRecord("repair.exe").command_line, u"-t");
}

// The notice's box: no owner, prompt 905 as its caption, the plain box type 0.
TEST_F(AppTest, NoticeCaptionIsPrompt905AndTheBoxIsPlain) {
    // prompt.ini section [905] supplies the text that becomes the notice's caption.
    Write("client\\config\\prompt.ini", "[905]\r\ntext=Client notice\r\n");
    WriteConfig("0x2100001,0x2100005", "");
    plat::SetCommandLine(u"F:\\client\\launcher.exe -p ftp://host:1");
    RunApplication();
    // Exactly one box is logged for the rejected line, with caption, type and text.
    const std::vector<std::string> shown = LoggedLines("[KdrmMessageBox]");
    ASSERT_EQ(shown.size(), 1u) << Logged();
    EXPECT_NE(shown[0].find("[KdrmMessageBox]caption=Client notice type=0 text=bad command line"),
              std::string::npos)
        << shown[0];
    EXPECT_EQ(WaitForRecord("repair.exe").command_line, u"-t");
}

TEST_F(AppTest, WithoutNoticeFileNothingIsShownButTheRepairToolStarts) {
    // Removing message.ini is what suppresses the notice here; the repair tool is started
    // regardless.
    std::filesystem::remove(Host("client/config/message.ini"));
    WriteConfig("0x2100001,0x2100005", "");
    plat::SetCommandLine(u"F:\\client\\launcher.exe -p nonsense");
    RunApplication();
    EXPECT_FALSE(DebugSaid(DebugLines(), u"KdrmMessageBoxImpl"));
    EXPECT_EQ(WaitForRecord("repair.exe").command_line, u"-t");
}

TEST_F(AppTest, CommandLineRecordsReachTheModules) {
    WriteConfig("0x2100005", "");
    // -q gives the account number 4242, -v a quoted value that keeps its space, -c a second
    // string, and -g the hexadecimal launch data 0a0b.
    plat::SetCommandLine(u"F:\\client\\launcher.exe -q 4242 -v \"7.1 beta\" -c go -g 0a0b");
    // The application is created directly instead of through RunApplication so that its records
    // can be read after Run; the quitter ends the loop so Run returns.
    auto* app = static_cast<IApplication*>(CreateInLibrary(CID_APPLICATION));
    ASSERT_NE(app, nullptr);
    app->Run(nullptr);
    EXPECT_EQ(app->IsLoginInfoValid(), 1);
    LoginInfo login{};
    EXPECT_EQ(app->GetLoginInfo(&login), 1);
    EXPECT_EQ(login.uin, 4242u);
    // Filled with '#' so the checks below pass only if GetCommandStrings writes each string's
    // terminator itself.
    std::vector<char16_t> strings(kCommandStringsCount, u'#');
    EXPECT_EQ(app->GetCommandStrings(strings.data()), 1);
    EXPECT_EQ(std::u16string(strings.data()), u"7.1 beta");
    // The second string starts at offset 260, after the first string's slot.
    EXPECT_EQ(std::u16string(strings.data() + 260), u"go");
    LaunchData data{};
    app->GetLaunchData(&data);
    // "0a0b" becomes two bytes, 0x0a then 0x0b, and length 2.
    EXPECT_EQ(data.length, 2);
    EXPECT_EQ(data.data[0], 0x0a);
    EXPECT_EQ(data.data[1], 0x0b);
    app->Release(0);
}

// ---- the records and the other operations ----------------------------------------------

TEST_F(AppTest, RecordsAndSinkWithoutRun) {
    auto* app = static_cast<IApplication*>(CreateInLibrary(CID_APPLICATION));
    ASSERT_NE(app, nullptr);

    // The sentinel is never dereferenced; it only shows whether a failed GetModule writes its out
    // parameter.
    IModule* const sentinel = reinterpret_cast<IModule*>(std::uintptr_t{0x1234});
    IModule* module = sentinel;
    // Before Run no module exists, so lookups of type 10 and type 0 both answer 0.
    EXPECT_EQ(app->GetModule(10, &module), 0);
    EXPECT_EQ(app->GetModule(0, &module), 0);
    EXPECT_EQ(app->GetModule(3, nullptr), 0);
    EXPECT_EQ(module, sentinel) << "out left unwritten";

    LoginInfo login{};
    // cbSize is set to 444 so the memcmp below proves the whole structure, not only uin, is kept
    // byte for byte.
    login.cbSize = 444;
    EXPECT_EQ(app->GetLoginInfo(&login), 0);
    app->SetLoginInfo(&login);
    EXPECT_EQ(app->GetLoginInfo(&login), 0) << "account number 0 is no login";
    login.uin = 77;
    app->SetLoginInfo(&login);
    LoginInfo out{};
    EXPECT_EQ(app->GetLoginInfo(&out), 1);
    EXPECT_EQ(std::memcmp(&out, &login, sizeof(login)), 0);
    // With -q on the command line the flag was 1 in the previous test, so the flag follows the
    // command line, not SetLoginInfo.
    EXPECT_EQ(app->IsLoginInfoValid(), 0) << "SetLoginInfo leaves the flag alone";
    app->SetLoginInfo(nullptr);

    LoginSigInfo sig{};
    // Length 3 is stored and returned as it was set, while a null out parameter answers 0.
    sig.length = 3;
    app->SetLoginSigInfo(&sig);
    LoginSigInfo sigOut{};
    EXPECT_EQ(app->GetLoginSigInfo(&sigOut), 1);
    EXPECT_EQ(sigOut.length, 3);
    EXPECT_EQ(app->GetLoginSigInfo(nullptr), 0);
    LoginExtraInfo extra{};
    // The extra login information was never set, so it answers 0.
    EXPECT_EQ(app->GetLoginExtraInfo(&extra), 0);

    ProxyConfig proxy{};
    EXPECT_EQ(app->GetProxyConfig(&proxy), 0);
    ProxyConfig empty{};
    // A count of 9 with no host in any slot is not stored, so the configuration stays absent.
    empty.count = 9;
    app->SetProxyConfig(&empty);  // no host: nothing stored
    EXPECT_EQ(app->GetProxyConfig(&proxy), 0);
    ProxyConfig set{};
    set.selected = 2;
    // sizeof(u"proxy") is 12 bytes, the five characters plus the terminator, so the host is copied
    // terminated.
    std::memcpy(set.proxies[2].host, u"proxy", sizeof(u"proxy"));
    app->SetProxyConfig(&set);
    EXPECT_EQ(app->GetProxyConfig(&proxy), 1);
    EXPECT_EQ(proxy.selected, 2);
    EXPECT_EQ(std::u16string(proxy.proxies[2].host), u"proxy");

    // The work mode starts at 0 and returns whatever SetWorkMode stored.
    EXPECT_EQ(app->GetWorkMode(), 0);
    app->SetWorkMode(3);
    EXPECT_EQ(app->GetWorkMode(), 3);

    // Without a run callback the result is 0.
    EXPECT_EQ(app->InvokeRunCallback(5), 0);

    // There is no sink before one is set; a later null does not clear it.
    EXPECT_EQ(app->GetReportSink(), nullptr);
    app->SetReportSink(&m_sink);
    app->SetReportSink(nullptr);  // ignored
    EXPECT_EQ(app->GetReportSink(), &m_sink);
    // Quit reports to the sink directly even outside Run; lines holds every report, not a filtered
    // channel.
    app->Quit(7);
    EXPECT_EQ(m_sink.lines, (Events{Quit(7)}));

    app->Release(0);
    // The quit message the Quit posted is still in this thread's queue.
    plat::MSG msg;
    // Drained so that a later message loop on this thread does not start with this quit message.
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) {
    }
}

// Run callback whose result shows it was called: 5 gives 10.
std::int32_t DoubleIt(std::int32_t value) { return value * 2; }

TEST_F(AppTest, RunCallbackFromAModule) {
    WriteConfig("0x2100005", "[apptest]\r\ncallback=5\r\n");
    RunApplication(&DoubleIt);
    // Index 0 is the quitter's init line; index 1 is its callback line, which comes before "quit
    // 0".
    EXPECT_EQ(m_sink.ModuleEvents()[1], "callback 5 -> 10");
}

TEST_F(AppTest, NoRunCallbackAnswersZero) {
    WriteConfig("0x2100005", "[apptest]\r\ncallback=5\r\n");
    RunApplication(nullptr);
    // With a null callback the application itself answers 0, as InvokeRunCallback did without Run.
    EXPECT_EQ(m_sink.ModuleEvents()[1], "callback 5 -> 0");
}

// ---- the companion -----------------------------------------------------------------------

TEST_F(AppTest, CompanionGetsTheProcessIdAndNoDescriptor) {
    // A descriptor of this process that a careless start would pass on.
    const int stray = ::open("/dev/null", O_RDONLY);
    // The descriptor stays open for the whole run, so an inherited copy would appear in the
    // companion's record.
    ASSERT_GE(stray, 0);
    WriteConfig("0x2100005", "",
                "[LaunchProcess]\r\nLaunchFile=companion.exe\r\nPassKDRMID=1\r\n");
    RunApplication();
    const kdrm_test::ToolRecord companion = WaitForRecord("companion.exe");
    EXPECT_EQ(companion.command_line, U16(std::to_string(plat::GetCurrentProcessId())));
    // Empty means the descriptor opened above did not reach the companion.
    EXPECT_TRUE(companion.fds.empty()) << "the companion inherited a descriptor";
    ::close(stray);
}

TEST_F(AppTest, CompanionAtItsLaunchTimeOnly) {
    // LaunchTime 2: the run's own call (0) starts nothing; a module's call with 2 does.
    WriteConfig("0x2100005", "[apptest]\r\nlaunchat=2\r\n",
                "[LaunchProcess]\r\nLaunchFile=companion.exe\r\nLaunchTime=2\r\n");
    RunApplication();
    // Without PassKDRMID the companion's command line is empty.
    EXPECT_EQ(WaitForRecord("companion.exe").command_line, u"");
}

TEST_F(AppTest, CompanionIsEndedWithTheApplicationWhenLaunchKillIsSet) {
    // The steps file keeps the companion asleep long enough to still be running when it is
    // checked.
    Write("client\\companion.exe.steps", "--sleep 60000\n");
    WriteConfig("", "", "[LaunchProcess]\r\nLaunchFile=companion.exe\r\nLaunchKill=1\r\n");
    auto* app = static_cast<IApplication*>(CreateInLibrary(CID_APPLICATION));
    ASSERT_NE(app, nullptr);
    app->LaunchProcess(0);
    app->LaunchProcess(0);  // at most one companion
    const kdrm_test::ToolRecord companion = WaitForRecord("companion.exe");
    ASSERT_NE(companion.pid, 0u);
    EXPECT_TRUE(IsRunning(companion.pid));
    // With LaunchKill=1, releasing the application ends the companion.
    app->Release(0);
    EXPECT_TRUE(WaitGone(companion.pid));
}

TEST_F(AppTest, CompanionOutlivesTheApplicationWithoutLaunchKill) {
    Write("client\\companion.exe.steps", "--sleep 60000\n");
    WriteConfig("0x2100005", "", "[LaunchProcess]\r\nLaunchFile=companion.exe\r\n");
    RunApplication();
    const kdrm_test::ToolRecord companion = WaitForRecord("companion.exe");
    ASSERT_NE(companion.pid, 0u);
    // The test ends the companion itself so it does not linger after the test.
    EXPECT_TRUE(IsRunning(companion.pid)) << "the companion was ended";
    ::kill(static_cast<pid_t>(companion.pid), SIGKILL);
    EXPECT_TRUE(WaitGone(companion.pid));
}

// ---- the pre-download program ------------------------------------------------------------

struct PreDownloadCase {
    const char* name;
    std::string apptest;      // [apptest] lines
    std::string predownload;  // [client] predownload
    // Of the shown values, 12 gives "-w 1" and the game id, 4 gives "-w 1" with "-d 0", and 8 with
    // no game id refuses with report 3.
    std::int32_t info6;       // the provider's information 6 (-1: no provider)
    std::int32_t report;      // report 14
    std::u16string command;   // the program's command line when started
};

void PrintTo(const PreDownloadCase& c, std::ostream* os) { *os << c.name; }

class AppPreDownloadTest : public AppTest, public ::testing::WithParamInterface<PreDownloadCase> {};

TEST_P(AppPreDownloadTest, ReportsAndStarts) {
    const PreDownloadCase& c = GetParam();
    WriteConfig("0x2100006,0x2100005", "[apptest]\r\n" + c.apptest,
                "predownload=" + c.predownload + "\r\n");
    FakeProvider provider;
    provider.info6 = c.info6;
    // A negative info6 runs without a provider.
    RunApplication(nullptr, c.info6 >= 0 ? &provider : nullptr);

    EXPECT_EQ(m_sink.AppReports(), (Events{Quit(0), PreDownload(c.report)}));
    // Only a started program leaves a record; refused cases are checked only through report 14.
    if (c.report == kPreDownloadStarted) {
        const kdrm_test::ToolRecord record = WaitForRecord("predownload.exe");
        EXPECT_EQ(record.command_line, c.command);
        EXPECT_TRUE(record.fds.empty());
    }
    if (c.info6 >= 0) {
        EXPECT_EQ(provider.released, 1) << "the bridge gives the provider back";
    }
}

// "-m \"\" -w 0 -d 0" is 15 characters, so 250 more make 265, too long for the command line; the
// case expects report 132.
const std::string kLong(250, 'm');

INSTANTIATE_TEST_SUITE_P(
    Cases, AppPreDownloadTest,
    ::testing::Values(
        PreDownloadCase{"Started", "manifest=v2 list\r\n", "predownload.exe", -1, 1,
                        u"-m \"v2 list\" -w 0 -d 0"},
        PreDownloadCase{"WaitAndGame", "manifest=m1\r\ngamepid=4711\r\n", "predownload.exe", 12,
                        1, u"-m \"m1\" -w 1 -d 4711"},
        PreDownloadCase{"GameNotAskedFor", "manifest=m1\r\ngamepid=4711\r\n", "predownload.exe",
                        4, 1, u"-m \"m1\" -w 1 -d 0"},
        PreDownloadCase{"AbsoluteProgram", "manifest=m1\r\n", "F:\\client\\predownload.exe", -1,
                        1, u"-m \"m1\" -w 0 -d 0"},
        PreDownloadCase{"NoManifest", "", "predownload.exe", -1, 2, u""},
        PreDownloadCase{"GameNeededButNone", "manifest=m1\r\n", "predownload.exe", 8, 3, u""},
        PreDownloadCase{"NoProgram", "manifest=m1\r\n", "", -1, 0, u""},
        PreDownloadCase{"MissingProgram", "manifest=m1\r\n", "missing.exe", -1,
                        10 + static_cast<std::int32_t>(plat::ERROR_FILE_NOT_FOUND), u""},
        // Server text that would change the program's arguments is refused.
        PreDownloadCase{"Quote", "manifest=a\" -x \"b\r\n", "predownload.exe", -1, 23, u""},
        PreDownloadCase{"TrailingBackslash", "manifest=dir\\\r\n", "predownload.exe", -1, 23,
                        u""},
        PreDownloadCase{"CarriageReturn", "manifesthex=610d62\r\n", "predownload.exe", -1, 23,
                        u""},
        PreDownloadCase{"LineFeed", "manifesthex=610a62\r\n", "predownload.exe", -1, 23, u""},
        PreDownloadCase{"Nul", "manifesthex=610062\r\n", "predownload.exe", -1, 23, u""},
        // A command line that does not fit is not started cut.
        PreDownloadCase{"TooLong", "manifest=" + kLong + "\r\n", "predownload.exe", -1, 132,
                        u""}),
    [](const ::testing::TestParamInfo<PreDownloadCase>& info) {
        // The case name becomes the test's name suffix.
        return std::string(info.param.name);
    });

TEST_F(AppTest, PreDownloadLogsItsPathAndCommand) {
    WriteConfig("0x2100006,0x2100005", "[apptest]\r\nmanifest=m1\r\n",
                "predownload=predownload.exe\r\n");
    // The manifest m1 and no provider give "-w 0 -d 0".
    RunApplication();
    EXPECT_EQ(m_sink.AppReports(), (Events{Quit(0), PreDownload(1)}));
    const std::vector<std::string> path =
        LoggedLines("[Application][CApplication::StartPreDownload]CreateProcess path=");
    ASSERT_EQ(path.size(), 1u) << Logged();
    // The logged path contains the configured program name.
    EXPECT_NE(path[0].find("predownload.exe"), std::string::npos) << path[0];
    EXPECT_EQ(LoggedLines("[Application][CApplication::StartPreDownload]CreateProcess "
                          "command=-m \"m1\" -w 0 -d 0")
                  .size(),
              1u)
        << Logged();
    // A successful start logs no start error.
    EXPECT_TRUE(LoggedLines("CreateProcess Error").empty());
    WaitForRecord("predownload.exe");
}

TEST_F(AppTest, PreDownloadLogsTheStartError) {
    WriteConfig("0x2100006,0x2100005", "[apptest]\r\nmanifest=m1\r\n",
                "predownload=missing.exe\r\n");
    RunApplication();
    // A missing program is reported as 10 plus the start error, and the same error number is
    // logged.
    const auto error = static_cast<int>(plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_sink.AppReports(), (Events{Quit(0), PreDownload(10 + error)}));
    // The error number follows "CreateProcess Error" directly, with no space between them.
    EXPECT_EQ(LoggedLines("[Application][CApplication::StartPreDownload]CreateProcess Error" +
                          std::to_string(error))
                  .size(),
              1u)
        << Logged();
}

TEST_F(AppTest, LongestManifestThatFitsIsStarted) {
    // "-m \"\" -w 0 -d 0" is 15 characters: 244 more make 259.
    const std::string manifest(244, 'm');
    WriteConfig("0x2100006,0x2100005", "[apptest]\r\nmanifest=" + manifest + "\r\n",
                "predownload=predownload.exe\r\n");
    // 259 characters fit, so the program starts with the whole manifest quoted and nothing cut.
    RunApplication();
    EXPECT_EQ(m_sink.AppReports(), (Events{Quit(0), PreDownload(1)}));
    EXPECT_EQ(WaitForRecord("predownload.exe").command_line,
              u"-m \"" + U16(manifest) + u"\" -w 0 -d 0");
}

}  // namespace
}  // namespace app_test
