// The start sequence: the executable, the command line as the game sees it, the net-bar
// signature, the block, the pid hand-off, and the game's exit report.
#include <gtest/gtest.h>

#include <cstring>

#include "app/ui_component.h"
#include "launch/field_buffer.h"
#include "launch_fixture.h"
#include "netbar/netbar_control.h"
#include "plat/named.h"
#include "slot_of.h"

// Read-only view of an event source's listener map (a friend of the layer).
class CEventSourceProbe {
public:
    // The number of distinct sinks in the map.
    static std::size_t Count(const CEventSourceBase& source) { return source.m_listeners.size(); }
    // True only when the sink is present and mapped to exactly this cookie.
    static bool Has(const CEventSourceBase& source, ISink* sink, std::int32_t cookie) {
        const auto found = source.m_listeners.find(sink);
        return found != source.m_listeners.end() && found->second == cookie;
    }
};

namespace kdrm_test {
namespace {

class LaunchSequence : public LaunchTest {};

// Other modules reach the window by position.
TEST(LaunchUISlots, OperationsSitInTheirSlots) {
    // Slots 8 to 16 hold ILaunchUI's own operations in declaration order; a shifted slot would
    // send another module's call to a different operation.
    EXPECT_EQ(SlotOf(&ILaunchUI::GetUIType), 8);
    EXPECT_EQ(SlotOf(&ILaunchUI::Initialize), 9);
    EXPECT_EQ(SlotOf(&ILaunchUI::Start), 10);
    EXPECT_EQ(SlotOf(&ILaunchUI::Stop), 11);
    EXPECT_EQ(SlotOf(&ILaunchUI::CanClose), 12);
    EXPECT_EQ(SlotOf(&ILaunchUI::CheckAndLaunch), 13);
    EXPECT_EQ(SlotOf(&ILaunchUI::GetLaunchResult), 14);
    EXPECT_EQ(SlotOf(&ILaunchUI::SetExitCallback), 15);
    EXPECT_EQ(SlotOf(&ILaunchUI::SetNetBarData), 16);
    using Slots = TLaunchUISlots<ILaunchUI, CID_LAUNCH_UI>;
    // The extra slots of TLaunchUISlots are checked against their named constants rather than
    // literal positions.
    EXPECT_EQ(SlotOf(&Slots::Uninitialize), kLaunchUISlotStopLauncher);
    EXPECT_EQ(SlotOf(&Slots::GetRegistryPath), kLaunchUISlotGetRegistryPath);
    EXPECT_EQ(SlotOf(&Slots::Reserved19), kLaunchUISlotReserved19);
    EXPECT_EQ(SlotOf(&Slots::FireLaunchStep), kLaunchUISlotFireLaunchStep);
    // The frame drives it through IUIComponent's positions, and holds it as one.
    static_assert(std::is_base_of_v<IUIComponent, ILaunchUI>);
    EXPECT_EQ(SlotOf(&IUIComponent::Start), SlotOf(&ILaunchUI::Start));
    EXPECT_EQ(SlotOf(&IUIComponent::CanClose), SlotOf(&ILaunchUI::CanClose));
}

// A module asking the launch window for its event source reaches the window's listener map;
// the window raises no events, so no listener is ever called, through a launch and the
// game's exit.
TEST_F(LaunchSequence, EventSourceTakesListenersAndCallsNone) {
    // GetVersion is the listener's only method, so any call from the source would show as a
    // nonzero count.
    class Listener final : public ISink {
    public:
        std::int32_t GetVersion() override {
            ++calls;
            return 1;
        }
        int calls = 0;
    };
    WriteConfig("");
    CLaunchUI* window = MakeWindow();
    IEventSource* source = EventSourceOf(static_cast<ILaunchUI*>(window));
    ASSERT_EQ(source, static_cast<IEventSource*>(window)) << "not the window's event source";
    const CEventSourceBase& map = *window;
    Listener first;
    Listener second;
    // Advising the same sink twice keeps one entry and the later cookie replaces the earlier:
    // first ends with cookie 9, not 7, and the map holds two sinks.
    source->Advise(&first, 7);
    source->Advise(&second, 8);
    source->Advise(&first, 9);
    EXPECT_EQ(CEventSourceProbe::Count(map), 2u);
    EXPECT_TRUE(CEventSourceProbe::Has(map, &first, 9));
    EXPECT_TRUE(CEventSourceProbe::Has(map, &second, 8));
    // Unadvise answers 1 only for a sink it holds; a second try on the same sink and a null sink
    // both answer 0.
    EXPECT_EQ(source->Unadvise(&second), 1);
    EXPECT_EQ(source->Unadvise(&second), 0);
    EXPECT_EQ(source->Unadvise(nullptr), 0);
    // A full launch and an exit notice give the window every chance to raise an event before the
    // call counts are read.
    window->Launch(0);
    ASSERT_EQ(window->GetLaunchResult(), kLaunchStarted);
    WaitGame(window->GetGamePid());
    window->OnGameExit(kGameExitNotice, u"", u"", 0);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(source->Unadvise(&first), 1);
    // Removing the last sink leaves the map empty.
    EXPECT_EQ(CEventSourceProbe::Count(map), 0u);
}

// Reads the block the launch wrote for pid.
std::int32_t BlockInt(std::uint32_t pid, std::int32_t field, std::int32_t* value) {
    // Returns 1 only when the mapping opens, maps, attaches as kGameBlockSize bytes and the field
    // reads; a pid with no block gives 0, which tests use to show no block was written. View and
    // mapping are closed on every path.
    plat::HANDLE mapping =
        plat::OpenFileMapping(plat::FILE_MAP_READ, false, GameBlockName(pid).c_str());
    if (mapping == nullptr) return 0;
    const void* view = plat::MapViewOfFile(mapping, plat::FILE_MAP_READ, 0, 0, 0);
    CFieldBuffer reader;
    const std::int32_t ok = view != nullptr && reader.Attach(view, kGameBlockSize) != 0 &&
                                    reader.ReadInt(field, value) != 0
                                ? 1
                                : 0;
    if (view != nullptr) plat::UnmapViewOfFile(view);
    plat::CloseHandle(mapping);
    return ok;
}

// One parameter set; expectTail is compared with what follows the fixed start of the command line.
struct CommandLineCase {
    const char* name;
    std::u16string cText;
    std::string extra;        // [client] commandline
    std::u16string expectTail;  // after "\"<exe>\" -q 10001 "
};

class CommandLines : public LaunchSequence,
                     public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLines, TheGameSeesTheWholeText) {
    const CommandLineCase& c = GetParam();
    // An empty extra leaves out the commandline key altogether rather than writing it empty.
    WriteConfig("", c.extra.empty() ? "" : "commandline=" + c.extra + "\r\n");
    m_host.cText = c.cText;
    CLaunchUI* window = MakeWindow();
    window->Launch(0);
    ASSERT_EQ(window->GetLaunchResult(), kLaunchStarted);
    // The executable comes from the client directory and branch1's path, so for Plain the game
    // sees "\"f:\client\game\game.exe\" -q 10001 -x 1".
    const std::u16string exe = window->GetGameExePathText();
    EXPECT_EQ(exe, u"f:\\client\\game\\game.exe");
    EXPECT_EQ(GameCommandLine(), u"\"" + exe + u"\" -q 10001 " + c.expectTail);
    const std::uint32_t pid = window->GetGamePid();
    WaitGame(pid);
    // A successful start hands off exactly one pid, the started one, and gives the flow no input.
    ASSERT_EQ(m_update.gamePids, std::vector<std::int32_t>{static_cast<std::int32_t>(pid)});
    EXPECT_TRUE(m_flow.inputs.empty());
    std::int32_t uin = 0;
    ASSERT_EQ(BlockInt(pid, SMF_UIN, &uin), 1) << "no block for the game's pid";
    EXPECT_EQ(uin, 10001);
    // Report 7 with value 1 is the no-signature answer; NetBarAnswers shows value 2 when a
    // signature is held.
    EXPECT_TRUE(m_host.reports.Has(7, 1)) << "no net-bar signature is configured";
    EXPECT_TRUE(LogHas(u"[Launch][CLaunchUI::Launch]CMain::StartGameClient(" + exe + u") success!"));
}

// Longest puts cText at GetCommandStrings' 1023-unit cap and adds 519 configured characters, a
// tail of 1023 + 1 + 519 = 1543 units. In Empty the tail is empty, so the command line ends in
// "10001 " with its blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLines,
    ::testing::Values(
        CommandLineCase{"Plain", u"-x 1", "", u"-x 1"},
        CommandLineCase{"WithExtra", u"-x 1", "--extra \"a b\"", u"-x 1 --extra \"a b\""},
        CommandLineCase{"Long", std::u16string(600, u'c'), "--extra 1",
                        std::u16string(600, u'c') + u" --extra 1"},
        CommandLineCase{"Longest", std::u16string(1023, u'd'), std::string(519, 'e'),
                        std::u16string(1023, u'd') + u" " + std::u16string(519, u'e')},
        CommandLineCase{"Empty", u"", "", u""}),
    [](const auto& info) { return std::string(info.param.name); });

// The account number is one word of its own whatever its length; the -c text and the
// configured arguments follow it after one blank each.
TEST_F(LaunchSequence, AccountNumbersOfEveryLength) {
    // The accounts cross from nine to ten digits (999999999, 1000000000) and reach 4294967295, the
    // largest 32-bit unsigned value.
    const std::uint32_t accounts[] = {1u, 10001u, 999999999u, 1000000000u, 4294967295u};
    struct Texts {
        const char16_t* cText;
        const char* extra;
        const char16_t* tail;
    };
    // With only extra set, the empty -c text still takes its place, so two blanks separate account
    // and extra: account 1 gives "... -q 1  --extra \"a b\"".
    const Texts texts[] = {
        {u"", "", u""},
        {u"-x 1", "", u"-x 1"},
        {u"", "--extra \"a b\"", u" --extra \"a b\""},
        {u"-x 1", "--extra 2", u"-x 1 --extra 2"},
    };
    const std::u16string exe = u"f:\\client\\game\\game.exe";
    for (const std::uint32_t account : accounts) {
        for (const Texts& t : texts) {
            SCOPED_TRACE(std::to_string(account) + " / " + Utf8(t.cText) + " / " + t.extra);
            // Configuration and host are reset each round, and MakeWindow replaces the previous
            // window, so one combination cannot leak into the next.
            WriteConfig("", std::string(t.extra).empty()
                                ? ""
                                : "commandline=" + std::string(t.extra) + "\r\n");
            m_host.login.uin = account;
            m_host.cText = t.cText;
            CLaunchUI* window = MakeWindow();
            // BuildCommandLine is checked without starting a game; the two calls before it gather
            // the login and the executable path that go into its text.
            window->GetLoginInfo();
            window->GetGameExePath();
            EXPECT_EQ(window->BuildCommandLine(),
                      u"\"" + exe + u"\" -q " +
                          plat::Utf8ToUtf16(std::to_string(account)).value() + u" " + t.tail);
        }
    }
    // The game itself sees a ten-digit account as its own word.
    WriteConfig("");
    // 4000000001 is above the signed 32-bit maximum 2147483647, so a signed reading of the account
    // would show in the game's command line.
    m_host.login.uin = 4000000001u;
    m_host.cText = u"-x 1";
    CLaunchUI* window = MakeWindow();
    window->Launch(0);
    ASSERT_EQ(window->GetLaunchResult(), kLaunchStarted);
    WaitGame(window->GetGamePid());
    EXPECT_EQ(GameCommandLine(), u"\"" + exe + u"\" -q 4000000001 -x 1");
}

// [Service] id is hexadecimal text; a value of 0 (or none) is told in a box and the window
// goes on.
TEST_F(LaunchSequence, ServiceIdZeroIsToldAndTheWindowGoesOn) {
    struct Case {
        const char* line;
        bool box;
    };
    for (const Case& c : {Case{"id=1F\r\n", false}, Case{"id=0\r\n", true},
                          Case{"", true}, Case{"id=zz\r\n", true}}) {
        SCOPED_TRACE(c.line);
        Write("client\\config\\commonconfig.cfg",
              std::string("[client]\r\nname=game.exe\r\n[branch1]\r\npath=game\r\n[Service]\r\n") +
                  c.line);
        // Cleared so a box from an earlier case cannot satisfy a later one.
        m_log.Clear();
        MakeWindow();
        // MakeWindow still expects Initialize to return 1, so the window goes on; the box shows in
        // the log as prompt 914's text.
        EXPECT_EQ(LogHas(u"No service"), c.box);
    }
}

// The title is prompt 921 with the project name; when that is empty, prompt 922.
TEST_F(LaunchSequence, TheTitleFallsBackToItsSecondPrompt) {
    struct Case {
        const char* prompt921;
        const char* project;  // null: no live-update configuration
        std::u16string title;
    };
    const Case cases[] = {
        {"Vabel ${PROJECTNAME}", "Kdrm", u"Vabel Kdrm"},
        {"${PROJECTNAME}", "Kdrm", u"Kdrm"},
        {"${PROJECTNAME}", nullptr, u"Fallback"},
    };
    WriteConfig("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt921);
        // prompt.ini holds only 915, 921 and 922 here, and updateconfig.cfg is removed each round
        // so a project name cannot carry over. In the third case there is none, the name expands
        // to empty, and prompt 922's "Fallback" is used.
        Write("client\\config\\prompt.ini", std::string("[915]\r\ntext=Service\r\n[921]\r\ntext=") +
                                                c.prompt921 + "\r\n[922]\r\ntext=Fallback\r\n");
        std::filesystem::remove(Host("client/updateconfig.cfg"));
        if (c.project != nullptr) {
            Write("client\\updateconfig.cfg",
                  std::string("[ProjectOption]\r\nprojectname=") + c.project + "\r\n");
        }
        EXPECT_EQ(std::u16string(MakeWindow()->GetWindowTitle()), c.title);
    }
}

// [timeout] exittimeout is kept only from 1000 to 3600000 ms; otherwise the launcher's own.
TEST_F(LaunchSequence, ExitTimeOutBounds) {
    struct Case {
        const char* value;
        std::int32_t used;
    };
    // Both bounds are inclusive: 1000 and 3600000 are kept, while 999, 3600001, 0 and -5000 all
    // fall back to kDefaultExitTimeoutMs.
    for (const Case& c : {Case{"999", kDefaultExitTimeoutMs}, Case{"1000", 1000},
                          Case{"3600000", 3600000}, Case{"3600001", kDefaultExitTimeoutMs},
                          Case{"-5000", kDefaultExitTimeoutMs}, Case{"0", kDefaultExitTimeoutMs},
                          Case{"90000", 90000}}) {
        SCOPED_TRACE(c.value);
        WriteConfig(std::string("[timeout]\r\nexittimeout=") + c.value + "\r\n");
        CLaunchUI* window = MakeWindow();
        window->Launch(0);
        ASSERT_EQ(window->GetLaunchResult(), kLaunchStarted);
        WaitGame(window->GetGamePid());
        ASSERT_NE(window->GetLauncher(), nullptr);
        // The timeout is read from the launcher the window keeps after a start.
        EXPECT_EQ(window->GetLauncher()->GetExitTimeoutMs(), c.used);
    }
}

// A block that cannot be written fails the launch (flow input 0, no pid hand-off); the game
// that runs is still watched.
TEST_F(LaunchSequence, ABlockThatCannotBeWrittenFailsTheLaunch) {
    WriteConfig("");
    CLaunchUI* window = MakeWindow();
    // Changed after MakeWindow, so initialisation still sees a login and only the launch's own
    // login read returns 0.
    m_host.login.uin = 0;  // the host has no login to write
    window->Launch(0);
    WaitGame(window->GetGamePid());
    EXPECT_EQ(window->GetLaunchResult(), kLaunchNone);
    // The game was started, so its pid is set and a launcher watches it, yet the flow gets 0 and
    // no pid is handed off.
    EXPECT_NE(window->GetGamePid(), 0u);
    EXPECT_EQ(m_flow.inputs, std::vector<std::int32_t>{0});
    EXPECT_TRUE(m_update.gamePids.empty());
    ASSERT_NE(window->GetLauncher(), nullptr) << "the running game is watched";
    EXPECT_FALSE(LogHas(u"success!"));
}

// An exit event that cannot be created (its object's place is taken by a folder): no
// launcher, no game.
TEST_F(LaunchSequence, AnExitEventThatCannotBeCreatedStartsNothing) {
    WriteConfig("");
    // NamedObjectHostPath gives the file path standing for the event named "F:_client"; a
    // directory put there makes creating the event fail.
    const std::string place = plat::NamedObjectHostPath(plat::NamedObjectKind::kEvent, u"F:_client");
    ASSERT_FALSE(place.empty());
    std::filesystem::remove(place);
    ASSERT_TRUE(std::filesystem::create_directory(place));
    CLaunchUI* window = MakeWindow();
    window->Launch(0);
    // The directory is removed right after Launch, before any check, so a failed assertion cannot
    // leave it behind for later tests.
    std::filesystem::remove(place);
    EXPECT_EQ(window->GetLaunchResult(), kLaunchNone);
    EXPECT_EQ(window->GetLauncher(), nullptr);
    EXPECT_EQ(window->GetGamePid(), 0u);
    EXPECT_EQ(m_flow.inputs, std::vector<std::int32_t>{0});
    EXPECT_TRUE(LogHas(u"[Launch][CLaunchUI::Launch]Create Event F:_client fail"));
    EXPECT_TRUE(LogHas(u"[Launch][CLaunchUI::Launch]Save Game Info Fail!"));
    // No record beside game.exe shows the game never ran.
    EXPECT_FALSE(std::filesystem::exists(Host("client/game/game.exe.record")));
}

TEST_F(LaunchSequence, ExecutableTable) {
    struct Case {
        const char* name;
        std::uint32_t count;
        std::int32_t selected;
        std::int32_t productLine;
        const char* config;
        std::u16string expect;
        const char16_t* box;  // a message box text, or null
    };
    const Case cases[] = {
        {"no server list", 0, 0, 1, "", u"f:\\client\\game.exe", nullptr},
        {"index out of range", 1, 200, 1, "", u"game.exe", nullptr},
        {"product line 0 is 1", 1, 0, 0, "", u"f:\\client\\game\\game.exe", nullptr},
        {"empty branch path", 1, 0, 3, "", u"game.exe", u"Branch 3 has no path"},
        {"branch 3", 1, 0, 3, "[branch3]\r\npath=Other\\Bin\r\n", u"f:\\client\\other\\bin\\game.exe",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.config);
        // The fake's block is edited between windows; each window copies it through GetServerList.
        m_gameInfo.block->count = c.count;
        m_gameInfo.block->selected = c.selected;
        m_gameInfo.productLine = c.productLine;
        m_log.Clear();
        CLaunchUI* window = MakeWindow();
        window->GetLoginInfo();
        window->GetGameExePath();
        EXPECT_EQ(std::u16string(window->GetGameExePathText()), c.expect);
        if (c.box != nullptr) {
            EXPECT_TRUE(LogHas(c.box)) << "no box";
            // The branch number stays 3 even though that branch has no path.
            EXPECT_EQ(window->GetBranchNumber(), 3);
        }
    }
}

TEST_F(LaunchSequence, MissingExecutableReportsAndFeedsZero) {
    WriteConfig("");
    // With the executable gone, the window reports 2 with value 3, feeds the flow 0 and hands off
    // no pid.
    std::filesystem::remove(Host("client/game/game.exe"));
    CLaunchUI* window = MakeWindow();
    window->Launch(0);
    EXPECT_EQ(window->GetLaunchResult(), kLaunchExeMissing);
    EXPECT_TRUE(m_host.reports.Has(2, 3));
    EXPECT_EQ(m_flow.inputs, std::vector<std::int32_t>{0});
    EXPECT_TRUE(m_update.gamePids.empty());
    EXPECT_TRUE(LogHas(u"[Launch][CLaunchUI::Launch]f:\\client\\game\\game.exe 不存在!"));
}

TEST_F(LaunchSequence, ExitEventNameFromTheClientDirectory) {
    WriteConfig("");
    char16_t name[520] = {};
    CLaunchUI* window = MakeWindow();
    // CreateExitEvent returns 0 for a null buffer or a capacity of 0; with 520 units it writes the
    // name built from the client directory, "f:\client" becoming "F:_client".
    EXPECT_EQ(window->CreateExitEvent(nullptr, 10), 0);
    EXPECT_EQ(window->CreateExitEvent(name, 0), 0);
    ASSERT_EQ(window->CreateExitEvent(name, 520), 1);
    EXPECT_EQ(std::u16string(name), u"F:_client");
    window->Launch(0);
    WaitGame(window->GetGamePid());
    // Opening the event by name after the launch shows it exists while the window holds it.
    plat::HANDLE event = plat::OpenEvent(plat::EVENT_ALL_ACCESS, false, u"F:_client");
    EXPECT_NE(event, nullptr) << "the exit event lives with the window";
    if (event != nullptr) plat::CloseHandle(event);
    EXPECT_EQ(std::u16string(window->GetReceiverName()).rfind(u"Vabel ", 0), 0u);
}

TEST_F(LaunchSequence, NetBarAnswers) {
    Place(KDRM_NETBAR_PATH, "client\\Vabel\\iigw_client_api.dll");
    plat::HMODULE library = Load(Win("client\\Vabel\\iigw_client_api.dll"));
    ASSERT_NE(library, nullptr);
    // The export returns a control structure shared with the library, through which the test sets
    // answers and reads the request's parameters.
    auto control = reinterpret_cast<PFN_NetBarControl>(
        plat::GetProcAddress(library, kNetBarControlExport))();
    struct Case {
        const char* name;
        const char* config;
        std::int32_t answerSet;
        std::int32_t length;
        std::int32_t result;
        std::int32_t expectCalls;
        std::int32_t expectLength;
    };
    // id 0 or no dns means no request. The default answer gives one request and a
    // kNetBarDefaultSignatureSize signature. A set answer of length 600 (over 512), -3, or result
    // 7 gets one request but keeps length 0.
    const Case cases[] = {
        {"id 0", "[NetBarInfo]\r\nid=0\r\ndns=nb.example\r\n", 0, 0, 0, 0, 0},
        {"no dns", "[NetBarInfo]\r\nid=5\r\n", 0, 0, 0, 0, 0},
        {"signature", "[NetBarInfo]\r\nid=5\r\ndns=nb.example\r\n", 0, 0, 0, 1,
         kNetBarDefaultSignatureSize},
        {"length over 512", "[NetBarInfo]\r\nid=5\r\ndns=nb.example\r\n", 1, 600, 0, 1, 0},
        {"negative length", "[NetBarInfo]\r\nid=5\r\ndns=nb.example\r\n", 1, -3, 0, 1, 0},
        {"refused, error fills its buffer", "[NetBarInfo]\r\nid=5\r\ndns=nb.example\r\n", 1, 4,
         7, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.config);
        // Zeroing the whole control each case resets the call count and any answer left from the
        // previous case.
        std::memset(control, 0, sizeof(*control));
        control->answerSet = c.answerSet;
        control->answerLength = c.length;
        control->answerResult = c.result;
        // Every byte of errorText is 'E' with no terminator, so a log line holding exactly 512 of
        // them shows the error text is read only within its buffer.
        std::memset(control->errorText, 'E', sizeof(control->errorText));
        m_host.reports.values.clear();
        m_log.Clear();
        CLaunchUI* window = MakeWindow();
        const std::uint8_t input[] = {9, 8, 7};
        window->SetNetBarData(input, sizeof(input));
        window->Launch(0);
        WaitGame(window->GetGamePid());
        EXPECT_EQ(control->calls, c.expectCalls);
        EXPECT_EQ(window->GetNetBarLength(), c.expectLength);
        // Report 7 carries 1 when no signature is held and 2 when one is.
        EXPECT_TRUE(m_host.reports.Has(7, c.expectLength == 0 ? 1 : 2));
        if (c.expectCalls > 0) {
            // The request carries the net-bar id, the account, the three input bytes and 512-byte
            // capacities for both signature and error.
            EXPECT_EQ(control->netBarId, 5);
            EXPECT_EQ(control->accountNumber, 10001u);
            EXPECT_EQ(control->inputLength, 3);
            EXPECT_EQ(control->signatureCapacity, 512);
            EXPECT_EQ(control->errorSize, 512);
            EXPECT_EQ(control->textEmpty, 1);
        }
        if (c.result != 0) {
            EXPECT_TRUE(LogHas(u"Req Net bar info fail (7, length 4): " + std::u16string(512, u'E')))
                << "the error text is read within its 512 bytes";
        }
        if (c.expectLength > 0) {
            std::int32_t length = 0;
            plat::HANDLE mapping = plat::OpenFileMapping(
                plat::FILE_MAP_READ, false, GameBlockName(window->GetGamePid()).c_str());
            ASSERT_NE(mapping, nullptr);
            const void* view = plat::MapViewOfFile(mapping, plat::FILE_MAP_READ, 0, 0, 0);
            CFieldBuffer reader;
            ASSERT_EQ(reader.Attach(view, kGameBlockSize), 1);
            std::uint8_t signature[64] = {};
            length = sizeof(signature);
            ASSERT_EQ(reader.ReadBytes(SMF_NETBAR_SIGNATURE, signature, &length), 1);
            EXPECT_EQ(length, kNetBarDefaultSignatureSize);
            EXPECT_EQ(std::memcmp(signature, "KDRMNB", 6), 0);
            plat::UnmapViewOfFile(view);
            plat::CloseHandle(mapping);
            // A window whose request failed asks no more.
            control->answerSet = 1;
            // Calls go 1 after the first launch, 2 after the next (which gets this 700-byte
            // answer), and stay 2 after the third.
            control->answerLength = 700;
            // Each later launch by the same window finds the same game and starts it.
            const std::size_t handedOff = m_update.gamePids.size();
            for (int again = 0; again < 2; ++again) {
                SCOPED_TRACE(again);
                window->Launch(0);
                EXPECT_EQ(window->GetLaunchResult(), kLaunchStarted);
                EXPECT_EQ(std::u16string(window->GetGameExePathText()),
                          u"f:\\client\\game\\game.exe");
                EXPECT_FALSE(m_host.reports.Has(2, 3)) << "the game was not found";
                WaitGame(window->GetGamePid());
                EXPECT_NE(window->GetGamePid(), 0u);
                EXPECT_EQ(m_update.gamePids.size(), handedOff + 1 + again);
                EXPECT_EQ(m_update.gamePids.back(),
                          static_cast<std::int32_t>(window->GetGamePid()));
            }
            EXPECT_EQ(control->calls, 2);
        }
    }
}

TEST_F(LaunchSequence, PreStartedGameIsAdopted) {
    WriteConfig("[LaunchProcess]\r\nPreLoadGame=1\r\n");
    // A game the update core started early, waiting for its launcher's event.
    const std::u16string eventName = u"KDRM_prestart_" + plat::Utf8ToUtf16(std::to_string(getpid())).value();
    plat::HANDLE event = plat::CreateEvent(nullptr, false, false, eventName.c_str());
    ASSERT_NE(event, nullptr);
    std::filesystem::copy_file(KDRM_TESTTOOL_PATH, Host("client/prestarted"));
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    // The copy waits for the event for up to 20000 ms, then sleeps 200 ms, so it is still running
    // when the window adopts it.
    const std::u16string commandLine =
        u"prestarted --wait-event " + eventName + u" 20000 --sleep 200";
    ASSERT_TRUE(plat::CreateProcess(Win("client\\prestarted").c_str(), commandLine.c_str(),
                                    nullptr, nullptr, false, 0, nullptr, nullptr, &startup, &info));
    plat::CloseHandle(info.hThread);
    // The process handle goes to m_processes so TearDown waits for and closes it; the thread
    // handle is not needed and is closed at once.
    m_processes.push_back(info.hProcess);
    m_update.prePid = static_cast<std::int32_t>(info.dwProcessId);
    m_update.preProcess = info.hProcess;
    m_update.preEvent = event;
    CLaunchUI* window = MakeWindow();
    window->Launch(0);
    EXPECT_EQ(window->GetLaunchResult(), kLaunchStarted);
    // The adopted pid stands in for a new start: it is handed off once, the block is written for
    // it, and game.exe leaves no record.
    EXPECT_EQ(window->GetGamePid(), info.dwProcessId);
    EXPECT_EQ(m_update.gamePids, std::vector<std::int32_t>{m_update.prePid});
    std::int32_t uin = 0;
    EXPECT_EQ(BlockInt(info.dwProcessId, SMF_UIN, &uin), 1);
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(Host("client/game/game.exe.record"), ec))
        << "no second game";
    plat::CloseHandle(event);
}

TEST_F(LaunchSequence, PreStartEventWithoutGameStartsTheGame) {
    WriteConfig("[LaunchProcess]\r\nPreLoadGame=1\r\n");
    // Only the event is given; prePid stays 0 and no process handle is set, so the window starts
    // game.exe itself.
    plat::HANDLE event = plat::CreateEvent(nullptr, false, false, nullptr);
    ASSERT_NE(event, nullptr);
    m_update.preEvent = event;
    CLaunchUI* window = MakeWindow();
    window->Launch(0);
    EXPECT_EQ(window->GetLaunchResult(), kLaunchStarted);
    EXPECT_NE(window->GetGamePid(), 0u);
    WaitGame(window->GetGamePid());
    EXPECT_EQ(GameCommandLine().rfind(u"\"f:\\client\\game\\game.exe\" -q 10001", 0), 0u);
    plat::CloseHandle(event);
}

TEST_F(LaunchSequence, GameExitTable) {
    WriteConfig("");
    struct Callback : ILaunchExitCallback {
        // Keeps each flags value the window passes on.
        void OnGameExit(std::int32_t f) override { flags.push_back(f); }
        std::vector<std::int32_t> flags;
    } callback;
    struct Case {
        std::int32_t flags;
        std::int32_t code;  // report 2, 0 for none
        std::u16string a;
        std::u16string b;
        bool aSent;
        bool bSent;
    };
    // Texts up to 128 units are sent, empty ones included, the first as report string 5 and the
    // second as 6; 129 units are not sent. kCrossExitNotice gets no report 2.
    const Case cases[] = {
        {kGameExitNotice | kGameProcessEnded, 1, u"1:2;", u"", true, true},
        {kGameExitTimeout, 2, std::u16string(128, u'a'), std::u16string(129, u'b'), true, false},
        {kGameProcessEnded, 9, std::u16string(129, u'a'), std::u16string(128, u'b'), false, true},
        {kGameNotCreated, 30, u"", u"", true, true},
        {kCrossExitNotice, 0, u"", u"", true, true},
    };
    CLaunchUI* window = MakeWindow();
    window->SetExitCallback(&callback);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        m_host.reports.values.clear();
        m_host.reports.strings.clear();
        m_flow.inputs.clear();
        // One window takes all five calls; each round clears the recordings, then expects flags as
        // report 13 and the last argument 11 as report 17.
        window->OnGameExit(c.flags, c.a.c_str(), c.b.c_str(), 11);
        EXPECT_TRUE(m_host.reports.Has(13, c.flags));
        EXPECT_TRUE(m_host.reports.Has(17, 11));
        if (c.code != 0) {
            EXPECT_TRUE(m_host.reports.Has(2, c.code));
        } else {
            EXPECT_FALSE(m_host.reports.HasId(2));
        }
        std::vector<std::pair<std::int32_t, std::u16string>> strings;
        if (c.aSent) strings.emplace_back(5, c.a);
        if (c.bSent) strings.emplace_back(6, c.b);
        EXPECT_EQ(m_host.reports.strings, strings);
        // Every kind of exit gives the flow input 1.
        EXPECT_EQ(m_flow.inputs, std::vector<std::int32_t>{1});
        EXPECT_EQ(callback.flags.back(), c.flags);
    }
}

TEST_F(LaunchSequence, LocalVersionAndVersionField) {
    // versionfile goes into [branch1] and the file is written under the game directory, branch1's
    // path.
    WriteConfig("", "", "versionfile=mmog_data.xml\r\n");
    Write("client\\game\\mmog_data.xml",
          "<VersionUpdateData><ClientConf><VersionData><Version>3.0.0.7</Version></VersionData>"
          "<VersionDemoStr>demo</VersionDemoStr></ClientConf></VersionUpdateData>");
    CLaunchUI* window = MakeWindow();
    char16_t demo[260] = {};
    char16_t version[260] = {};
    // The Version element's text fills version and VersionDemoStr's fills demo.
    EXPECT_EQ(window->GetLocalVersion(demo, 260, version, 260, 0), 1);
    EXPECT_EQ(std::u16string(version), u"3.0.0.7");
    EXPECT_EQ(std::u16string(demo), u"demo");
    window->Launch(0);
    const std::uint32_t pid = window->GetGamePid();
    WaitGame(pid);
    plat::HANDLE mapping = plat::OpenFileMapping(plat::FILE_MAP_READ, false, GameBlockName(pid).c_str());
    ASSERT_NE(mapping, nullptr);
    const void* view = plat::MapViewOfFile(mapping, plat::FILE_MAP_READ, 0, 0, 0);
    CFieldBuffer reader;
    ASSERT_EQ(reader.Attach(view, kGameBlockSize), 1);
    char16_t text[260] = {};
    // The capacity passed is sizeof(text), 260 units × 2 = 520 bytes.
    std::int32_t length = sizeof(text);
    ASSERT_EQ(reader.ReadString(SMF_VERSION_TEXT, text, &length), 1);
    EXPECT_EQ(std::u16string(text), u"3.0.0.7");
    plat::UnmapViewOfFile(view);
    plat::CloseHandle(mapping);
}

// The block stays while the launch window lives, but once the game has ended it no longer
// holds the session key.
TEST_F(LaunchSequence, TheGamesEndZeroesTheKeyOfItsBlock) {
    WriteConfig("");
    // Key bytes 0xC0 to 0xCF are distinct and nonzero, so a zeroed key cannot match the login's by
    // chance.
    for (int i = 0; i < 16; ++i) m_host.login.stKey[i] = static_cast<std::uint8_t>(0xC0 + i);
    CLaunchUI* window = MakeWindow();
    window->Launch(0);
    const std::uint32_t pid = window->GetGamePid();
    ASSERT_NE(pid, 0u);
    WaitGame(pid);
    // Reads the 16-byte SMF_SIGNATURE_KEY field; the "no block" and "unread" results are shorter
    // than 16 bytes, so a failed read can never pass for a key.
    const auto key = [pid] {
        std::uint8_t bytes[16] = {};
        plat::HANDLE mapping =
            plat::OpenFileMapping(plat::FILE_MAP_READ, false, GameBlockName(pid).c_str());
        if (mapping == nullptr) return std::string("no block");
        const void* view = plat::MapViewOfFile(mapping, plat::FILE_MAP_READ, 0, 0, 0);
        CFieldBuffer reader;
        std::int32_t length = sizeof bytes;
        const bool read = view != nullptr && reader.Attach(view, kGameBlockSize) != 0 &&
                          reader.ReadBytes(SMF_SIGNATURE_KEY, bytes, &length) != 0;
        if (view != nullptr) plat::UnmapViewOfFile(view);
        plat::CloseHandle(mapping);
        return read ? std::string(reinterpret_cast<const char*>(bytes), 16) : std::string("unread");
    };
    EXPECT_EQ(key(), std::string(reinterpret_cast<const char*>(m_host.login.stKey), 16));
    // Reporting the process end to the window is what zeroes the key; SMF_SERVER_COUNT stays
    // readable afterwards.
    window->OnGameExit(kGameProcessEnded, nullptr, nullptr, 0);
    EXPECT_EQ(key(), std::string(16, '\0'));
    std::int32_t count = 0;
    EXPECT_EQ(BlockInt(pid, SMF_SERVER_COUNT, &count), 1) << "the rest of the block stays";
}

// A game whose watch cannot begin has its end reported as it starts: no block with the
// login's secrets is written for it (nothing would zero them), and the launch does not count
// as started; the flow hears of the end, then of the failed start.
TEST_F(LaunchSequence, AGameThatCannotBeWatchedGetsNoBlock) {
    WriteConfig("");
    for (int i = 0; i < 16; ++i) m_host.login.stKey[i] = static_cast<std::uint8_t>(0xC0 + i);
    CLaunchUI* window = MakeWindow();
    // Timer starts fail only during this Launch; the switch is turned back at once so later
    // windows and TearDown run with working timers.
    m_timers->FailStarts(CID_TIMER, 1);
    window->Launch(0);
    m_timers->FailStarts(CID_TIMER, 0);
    const std::uint32_t pid = window->GetGamePid();
    ASSERT_NE(pid, 0u) << "the game was started";
    WaitGame(pid);
    EXPECT_EQ(window->GetLaunchResult(), kLaunchNone);
    std::int32_t uin = 0;
    EXPECT_EQ(BlockInt(pid, SMF_UIN, &uin), 0) << "a block for a game nobody watches";
    // The flow gets 1 for the reported end, then 0 for the failed start.
    EXPECT_EQ(m_flow.inputs, (std::vector<std::int32_t>{1, 0}));
    EXPECT_TRUE(m_update.gamePids.empty());
    EXPECT_TRUE(LogHas(u"[Launch][CLaunchUI::Launch]The game is not watched"));
}

TEST_F(LaunchSequence, PreDownloadStarter) {
    // predownload names game\game.exe, the test tool, so its record shows the arguments "-m
    // manifest.xml"; success is reported as 14 with value 1.
    WriteConfig("", "predownload=game\\game.exe\r\n");
    CLaunchUI* window = MakeWindow();
    EXPECT_EQ(window->StartPreDownload(u"manifest.xml"), 1);
    EXPECT_EQ(GameCommandLine(), u"-m manifest.xml");
    EXPECT_TRUE(m_host.reports.Has(14, 1));
    WriteConfig("", "predownload=missing.exe\r\n");
    window = MakeWindow();
    // A predownload executable that does not exist yields a value above 10; with no predownload
    // key the result is 0 and 14 is reported with value 0.
    EXPECT_GT(window->StartPreDownload(u"x"), 10);
    WriteConfig("");
    window = MakeWindow();
    EXPECT_EQ(window->StartPreDownload(u"x"), 0);
    EXPECT_TRUE(m_host.reports.Has(14, 0));
}

}  // namespace
}  // namespace kdrm_test
