// kdrm-testgame as the launched game: it decodes the block the launch wrote, writes its
// result and follows its scenario; its own decoder refuses a block that points outside.
// The cross process beside it, on the virtual clock: its notice, and its time-out. Oversized
// sources from the game-information module and the host end bounded in the game's block.
// kdrm-testtool's ini step, as the repair tool writes its result.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "launch/field_buffer.h"
#include "launch_fixture.h"
#include "plat/clock.h"
#include "plat/ids.h"
#include "plat/ini.h"
#include "plat/named.h"
#include "tool_copies.h"

namespace kdrm_test {
namespace {

// Fixture whose game is kdrm-testgame. The game writes a result file of plain lines that ends with
// "end", and the tests match those lines exactly.
class TestGame : public LaunchTest {
protected:
    // The base SetUp runs first. A fatal failure there returns early, so nothing is placed in a
    // fixture that is only half built.
    void SetUp() override {
        LaunchTest::SetUp();
        if (HasFatalFailure()) return;
        // Puts the test game where the launch expects the client's game, so every launch in this
        // fixture starts it.
        Place(KDRM_TESTGAME_PATH, "client\\game\\game.exe");
    }

    // The result file's lines once the game has written it.
    std::vector<std::string> Result(const std::string& rel = "client/game/game.exe.result") {
        std::vector<std::string> lines;
        // Polls while pumping and reads the whole file again on each try, clearing the lines first
        // so a partial read never builds up. It stops only when the last line is "end", so a file
        // the game is still writing is not taken. PumpUntil's result is ignored, so on a time-out
        // the caller gets whatever was last read.
        PumpUntil([&] {
            std::ifstream in(Host(rel));
            lines.clear();
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return !lines.empty() && lines.back() == "end";
        });
        return lines;
    }

    // Matches a whole line, not a part of one.
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Hashes bytes with OpenSSL's SHA-256 and returns lowercase hex, two digits per byte (64
// characters for a full digest). The game prints secret fields only as such a hash. If EVP_Digest
// fails, length stays 0 and the string is empty.
std::string Sha256Hex(const void* data, std::size_t n) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data, n, digest, &length, EVP_sha256(), nullptr);
    std::string out;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        // The buffer holds three bytes: two hex digits and the terminating NUL that snprintf
        // writes.
        std::snprintf(two, sizeof(two), "%02x", digest[i]);
        out += two;
    }
    return out;
}

TEST_F(TestGame, DecodesTheBlockAndEndsByItsScenario) {
    WriteConfig("");
    // Two reports, then a notice, then exit code 0, in that order.
    Write("client\\game\\game.exe.scenario", "report 1 2 A\nreport 3 4 B\nnotice\nexit 0\n");
    m_host.proxyAvailable = 1;
    m_host.proxy.selected = 2;
    m_host.proxy.proxies[2].type = kProxyHttp;
    // 20 bytes is nine UTF-16 characters plus the terminator.
    std::memcpy(m_host.proxy.proxies[2].host, u"127.0.0.1", 20);
    m_host.proxy.proxies[2].port = 3128;
    // 6 bytes is "pw" plus its UTF-16 terminator. Those are the exact bytes whose hash field 12
    // must show.
    std::memcpy(m_host.proxy.proxies[2].password, u"pw", 6);
    CLaunchUI* window = MakeWindow();
    window->Launch(0);
    ASSERT_EQ(window->GetLaunchResult(), kLaunchStarted);
    WaitGame(window->GetGamePid());
    const auto lines = Result();
    EXPECT_TRUE(Has(lines, "pid " + std::to_string(window->GetGamePid())));
    EXPECT_TRUE(Has(lines, "field 2 int 10001"));
    EXPECT_TRUE(Has(lines, "field 1 int 31"));
    EXPECT_TRUE(Has(lines, "field 3 bytes 1 04"));
    EXPECT_TRUE(Has(lines, "field 4 secret 4 " + Sha256Hex("\x01\x02\x03\x04", 4)));
    EXPECT_TRUE(Has(lines, "field 19 string North"));
    EXPECT_TRUE(Has(lines, "field 8 int 3"));
    EXPECT_TRUE(Has(lines, "field 9 string 127.0.0.1"));
    EXPECT_TRUE(Has(lines, "field 10 int 3128"));
    // The password goes through as 6 raw bytes, UTF-16LE with the terminator, so its hash is taken
    // over those bytes.
    EXPECT_TRUE(Has(lines, "field 12 secret 6 " + Sha256Hex("p\0w\0\0\0", 6)));
    EXPECT_TRUE(Has(lines, "field 15 string " + std::string(plat::Utf16ToUtf8(window->GetReceiverName()).value())));
    EXPECT_TRUE(Has(lines, "row 1 column 2 string 10.0.0.1"));
    EXPECT_TRUE(Has(lines, "row 1 column 5 int 31"));
    for (const auto& line : lines) EXPECT_EQ(line.find("error"), std::string::npos) << line;
    // A secret may appear only as its hash, never as text.
    for (const auto& line : lines) EXPECT_EQ(line.find("pw"), std::string::npos) << "a secret in the clear";

    // The flow's input arrives after the game has ended, so the test waits for it.
    ASSERT_TRUE(PumpUntil([&] { return !m_flow.inputs.empty(); }));
    EXPECT_EQ(m_flow.inputs, std::vector<std::int32_t>{1});
    EXPECT_TRUE(m_host.reports.Has(2, 1));
    // The scenario's two report lines are expected as string reports 5 and 6, in the order they
    // were written.
    const std::vector<std::pair<std::int32_t, std::u16string>> strings{{5, u"1:2;"},
                                                                        {6, u"3:4;"}};
    EXPECT_EQ(m_host.reports.strings, strings);
}

// A block whose offsets point outside: the game's decoder says so and reads nothing there.
TEST_F(TestGame, OutOfBoundsBodiesGiveErrorLines) {
    // The name carries this process's id, the same id that goes to the game as -kdrm_pid. The
    // event is set only once the block below is complete.
    const std::u16string eventName =
        u"KDRM_" + plat::Utf8ToUtf16(std::to_string(plat::GetCurrentProcessId())).value();
    // An auto-reset event that starts unset.
    plat::HANDLE event = plat::CreateEvent(nullptr, false, false, eventName.c_str());
    ASSERT_NE(event, nullptr);
    Write("client\\game\\game.exe.scenario", "exit 0\n");
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    const std::u16string commandLine =
        u"-kdrm_pid " + plat::Utf8ToUtf16(std::to_string(plat::GetCurrentProcessId())).value();
    // The test starts the game itself rather than the launcher, so the test alone writes the block
    // the game reads.
    ASSERT_TRUE(plat::CreateProcess(Win("client\\game\\game.exe").c_str(), commandLine.c_str(),
                                    nullptr, nullptr, false, 0, nullptr, nullptr, &startup, &info));
    plat::CloseHandle(info.hThread);
    m_processes.push_back(info.hProcess);

    // The mapping can only be named once the game's pid is known, so it is made after the process
    // starts.
    plat::HANDLE mapping = plat::CreateFileMapping(plat::INVALID_HANDLE_VALUE, nullptr,
                                                   plat::PAGE_READWRITE, 0, kGameBlockSize,
                                                   GameBlockName(info.dwProcessId).c_str());
    ASSERT_NE(mapping, nullptr);
    // A view length of 0 maps the whole mapping.
    auto* view = static_cast<std::uint8_t*>(
        plat::MapViewOfFile(mapping, plat::FILE_MAP_ALL_ACCESS, 0, 0, 0));
    CFieldBuffer buffer;
    ASSERT_EQ(buffer.Begin(view, kGameBlockSize, kFieldCount), 1);
    buffer.WriteInt(SMF_UIN, 5);
    // 200 rows is more than the table's limit of 128, which the expected error line states.
    buffer.WriteInt(SMF_SERVER_COUNT, 200);  // more rows than a table may have
    buffer.WriteString(SMF_VERSION_TEXT, u"v", 520);
    // The expected error reports offset 524286, so the block is 524288 bytes and this offset lands
    // two bytes before its end.
    const std::int32_t outside = static_cast<std::int32_t>(kGameBlockSize) - 2;
    // The header keeps one 4-byte body offset per field, at four times the field's index. This
    // overwrites the offset that Begin and the writes set.
    std::memcpy(view + 4 * SMF_SERVER_NAME, &outside, 4);  // a body past the end
    const std::int32_t huge = 0x7FFFFFF0;
    std::int32_t ticket = 0;
    std::memcpy(view + 4 * SMF_SIGNATURE, &outside, 4);
    // Used() is where the next body starts, so the key's body begins at this offset.
    ticket = static_cast<std::int32_t>(buffer.Used());
    buffer.WriteInt(SMF_SIGNATURE_KEY, 0);
    // The first four bytes of that body now read as a length of about 2 GiB, far past the block.
    // The error expected for field 5 says the body runs past it.
    std::memcpy(view + ticket, &huge, 4);  // field 5's length runs past the end
    std::memcpy(view + 4 * SMF_SERVER_TABLE, &ticket, 4);
    // Only now may the game read the block.
    ASSERT_TRUE(plat::SetEvent(event));

    const auto lines = Result();
    EXPECT_TRUE(Has(lines, "field 2 int 5"));
    EXPECT_TRUE(Has(lines, "field 16 string v"));
    bool nameError = false, keyError = false, rowsError = false;
    for (const auto& line : lines) {
        // rfind with position 0 tests for a prefix.
        nameError |= line.rfind("error field 19: body offset 524286 outside the block", 0) == 0;
        keyError |= line.rfind("error field 5: body at", 0) == 0 &&
                    line.find("runs past the block") != std::string::npos;
        rowsError |= line == "error field 20: row count 200 outside 0-128";
    }
    EXPECT_TRUE(nameError);
    EXPECT_TRUE(keyError);
    EXPECT_TRUE(rowsError);
    // Cleanup runs only if no ASSERT above has stopped the test.
    plat::UnmapViewOfFile(view);
    plat::CloseHandle(mapping);
    plat::CloseHandle(event);
}

// The game is run as a cross process with hand-written arguments. It must post GM_CROSS_EXIT to
// the window whose title follows -n.
TEST_F(TestGame, CrossProcessPostsItsExit) {
    const std::u16string title = u"kdrm-cross-receiver-" +
                                 plat::Utf8ToUtf16(std::to_string(plat::GetCurrentProcessId())).value();
    bool got = false;
    struct Receiver {
        static plat::LRESULT Proc(plat::HWND h, std::uint32_t m, plat::WPARAM w, plat::LPARAM l) {
            // The flag is set through the pointer kept in the window's user data. Every message,
            // this one included, still goes on to DefWindowProc.
            if (m == GM_CROSS_EXIT) *reinterpret_cast<bool*>(plat::GetWindowLongPtr(h, plat::GWLP_USERDATA)) = true;
            return plat::DefWindowProc(h, m, w, l);
        }
    };
    // The title carries this process's id, so two runs of the test do not find each other's
    // window.
    plat::HWND window = plat::CreateWindowEx(0, u"static", title.c_str(), 0, 0, 0, 0, 0, 0,
                                             nullptr, nullptr, nullptr);
    ASSERT_NE(window, 0u);
    // The user data is stored before the procedure is swapped in, so Proc never reads a null
    // pointer.
    plat::SetWindowLongPtr(window, plat::GWLP_USERDATA, reinterpret_cast<plat::LONG_PTR>(&got));
    plat::SetWindowLongPtr(window, plat::GWLP_WNDPROC, reinterpret_cast<plat::LONG_PTR>(&Receiver::Proc));
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    const std::u16string commandLine = u"cross -q 1 -i 4 -s 31 -g 9 -u 31 -n \"" + title + u"\"";
    ASSERT_TRUE(plat::CreateProcess(Win("client\\game\\game.exe").c_str(), commandLine.c_str(),
                                    nullptr, nullptr, false, 0, nullptr, nullptr, &startup, &info));
    plat::CloseHandle(info.hThread);
    m_processes.push_back(info.hProcess);
    // Proc runs only when this thread dispatches the window's messages, so the flag can change
    // only while PumpUntil pumps.
    EXPECT_TRUE(PumpUntil([&] { return got; }));
    // The window is destroyed while got is still in scope.
    plat::DestroyWindow(window);
}

// The game posts its notice and ends; the cross process beside it either posts its own notice
// (the game itself as the cross process, "-n") or keeps running without one (kdrm-testtool
// waiting), until [timeout] crosstimeout has passed at a watch tick.
TEST_F(TestGame, CrossNoticeAndTimeOut) {
    // One way the cross process can end. The expected report-13 flags are in flags.
    struct Case {
        const char* name;
        bool crossPosts;
        int crossTimeoutMs;
        int quietTicks;  // watch ticks that pass before the report
        std::int32_t flags;
    };
    // The second case needs 300 ms to have passed by the first watch tick. The third needs 1500 ms
    // not yet passed at the first tick but passed by the second.
    const Case cases[] = {
        {"notice", true, 300, 0, kGameExitNotice | kCrossExitNotice},
        {"timeout at the first tick", false, 300, 0, kGameExitNotice | kCrossTimeout},
        {"timeout at the second tick", false, 1500, 1, kGameExitNotice | kCrossTimeout},
    };
    Write("client\\game\\game.exe.scenario", "notice\nexit 0\n");
    m_host.workMode = 1;
    // n gives each case its own cross path and release event. A waiting kdrm-testtool from one
    // case then never meets the next case's names.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string crossRel = "cross" + std::to_string(n) + "\\cross.exe";
        const std::string cross = "client\\" + crossRel;
        const std::string release =
            "kdrm-cross-release-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        // Run as a cross process, the test game posts its own notice. The test tool instead runs
        // its steps and keeps running.
        Place(c.crossPosts ? KDRM_TESTGAME_PATH : KDRM_TESTTOOL_PATH, cross);
        // The tool waits up to 20000 ms for the named event, and the case sets that event once its
        // report is checked.
        if (!c.crossPosts) Write(cross + ".steps", "--wait-event " + release + " 20000\n");
        WriteConfig("[Cross]\r\nPath=" + crossRel + "\r\n[timeout]\r\ncrosstimeout=" +
                    std::to_string(c.crossTimeoutMs) + "\r\n");
        // The previous case's reports and inputs are cleared so they cannot satisfy this one.
        m_host.reports.values.clear();
        m_flow.inputs.clear();
        // Time moves only through Advance. The previous clock comes back when the iteration ends,
        // after ReleaseWindow.
        plat::VirtualClock clock;
        plat::ScopedClock scoped(&clock);
        CLaunchUI* window = MakeWindow();
        window->Launch(0);
        ASSERT_EQ(window->GetLaunchResult(), kLaunchStarted);
        WaitGame(window->GetGamePid());
        CGameLauncher* launcher = window->GetLauncher();
        ASSERT_NE(launcher, nullptr);
        EXPECT_EQ(launcher->GetCrossResult(), 1);
        if (c.crossPosts) {
            ASSERT_TRUE(PumpUntil([&] { return !m_flow.inputs.empty(); }));
        } else {
            // The wait ends once the game's notice is flagged, before any virtual time has passed.
            ASSERT_TRUE(PumpUntil([&] { return (launcher->GetExitFlags() & kGameExitNotice) != 0; }));
            // The tool records the command line the launcher gave it. The arguments must carry the
            // game's real pid after -g and the receiver's name after -n.
            const std::optional<std::string> line = RecordedItem(Host(cross), "cmdline");
            ASSERT_TRUE(line.has_value());
            const std::string receiver = plat::Utf16ToUtf8(window->GetReceiverName()).value();
            EXPECT_NE(line->find(" -q 10001 -i 4 -s 31 -g " +
                                 std::to_string(window->GetGamePid()) + " -u 31 -n "),
                      std::string::npos)
                << *line;
            EXPECT_NE(line->find(receiver), std::string::npos) << *line;
            // Ticks before the time-out must pass without a report.
            for (int tick = 0; tick < c.quietTicks; ++tick) {
                clock.Advance(kWatchIntervalMs);
                Pump();
                EXPECT_TRUE(m_flow.inputs.empty()) << "reported before the cross time-out";
            }
            // This tick reaches crosstimeout, so the report follows.
            clock.Advance(kWatchIntervalMs);
            ASSERT_TRUE(PumpUntil([&] { return !m_flow.inputs.empty(); }));
            // Opening the event by name lets the tool finish now instead of waiting out its 20000
            // ms.
            plat::HANDLE event = plat::CreateEvent(nullptr, false, false,
                                                   plat::Utf8ToUtf16(release).value().c_str());
            plat::SetEvent(event);
            plat::CloseHandle(event);
        }
        EXPECT_EQ(m_flow.inputs, std::vector<std::int32_t>{1});
        // Report 13 carries the exit flags the case expects.
        EXPECT_TRUE(m_host.reports.Has(13, c.flags));
        EXPECT_TRUE(m_host.reports.Has(17, 1)) << "the cross process started";
        EXPECT_TRUE(m_host.reports.Has(2, 1)) << "the game's notice";
        // The window is released before the next case makes a new one.
        ReleaseWindow();
    }
}

// Sources larger than their records allow, from the game-information module (type 5) and the
// host: every length and count is bounded before the block is written (ASan watches the reads
// of the exact-size records), each clamp is logged, and the game decodes a whole, sound block.
TEST_F(TestGame, OversizedSourcesEndBoundedInTheBlock) {
    WriteConfig("");
    Write("client\\game\\game.exe.scenario", "exit 0\n");
    ServerBlock& b = *m_gameInfo.block;
    // 1000 is above the 128 rows a table may hold, and the count is expected as 128.
    b.count = 1000;
    b.selected = 0;
    // Each array is filled to its end with no terminator, so each string has to be cut at its
    // field's width.
    std::fill(std::begin(b.selectedName), std::end(b.selectedName), u's');
    std::fill(std::begin(b.text), std::end(b.text), u'x');
    for (std::size_t r = 0; r < kMaxServers; ++r) {
        ServerRow& row = b.rows[r];
        std::fill(std::begin(row.name), std::end(row.name), u'n');
        std::fill(std::begin(row.address), std::end(row.address), u'a');
        std::fill(std::begin(row.channel), std::end(row.channel), u'c');
        std::fill(std::begin(row.text), std::end(row.text), 't');
        std::fill(std::begin(row.data), std::end(row.data), static_cast<std::uint8_t>(r));
        row.serverId = 31;
        // The first row's 5000 is clamped to 1024. The second row's -7 becomes 0, with no data
        // bytes. Every other row keeps 1024.
        row.dataLength = r == 0 ? 5000 : r == 1 ? -7 : 1024;
    }
    // The 255-byte ticket is written as 128 bytes of 0xA5, which the hash below checks.
    m_host.login.stLength = 255;
    std::fill(std::begin(m_host.login.st), std::end(m_host.login.st), 0xA5);
    m_host.login.webSigLength = 200;
    m_host.sig.length = 5000;
    CLaunchUI* window = MakeWindow();
    window->Launch(0);
    ASSERT_EQ(window->GetLaunchResult(), kLaunchStarted);
    WaitGame(window->GetGamePid());
    const auto lines = Result();
    // The game numbers rows from 1, so row 1 is the first source row and row 2 is the one whose
    // length was -7.
    for (const char* expected :
         {"field 17 int 128", "field 20 rows 128", "field 3 bytes 1 80", "field 26 bytes 1 80",
          "field 30 int 1024", "row 1 column 7 int 1024", "row 2 column 7 int 0",
          "row 2 column 8 bytes 0 ", "row 128 column 7 int 1024"}) {
        EXPECT_TRUE(Has(lines, expected)) << expected;
    }
    const std::vector<std::uint8_t> ticket(128, 0xA5);
    EXPECT_TRUE(Has(lines, "field 4 secret 128 " + Sha256Hex(ticket.data(), ticket.size())));
    // The strings come back at widths 520, 64, 256 and 260, each made only of its fill character.
    EXPECT_TRUE(Has(lines, "row 128 column 1 string " + std::string(520, 'n')));
    EXPECT_TRUE(Has(lines, "row 128 column 2 string " + std::string(64, 'a')));
    EXPECT_TRUE(Has(lines, "row 128 column 9 string " + std::string(256, 't')));
    EXPECT_TRUE(Has(lines, "field 19 string " + std::string(260, 's')));
    // No line may begin with "error": the bounded block decodes whole.
    for (const auto& line : lines) EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
    // Each log line names the source value and the value written, including -7 written as 0.
    for (const char16_t* logged :
         {u"Server count 1000 outside 0-128, 128 written",
          u"Ticket length 255 outside 0-128, 128 written",
          u"Second byte string length 200 outside 0-128, 128 written",
          u"Signature block length 5000 outside 0-1024, 1024 written",
          u"Server data length 5000 outside 0-1024, 1024 written",
          u"Server data length -7 outside 0-1024, 0 written",
          u"Server name fills its field without an end"}) {
        EXPECT_TRUE(LogHas(logged)) << plat::Utf16ToUtf8(logged).value();
    }
}

TEST_F(TestGame, RepairToolWritesItsResultAsPlainText) {
    Place(KDRM_TESTTOOL_PATH, "client\\repair.exe");
    // The tool's step sets RepairResult to 1 in [AutoRepair] of the given file. The file starts
    // with the value 0.
    Write("client\\repair.exe.steps",
          "--write-ini config\\LoginQ.dat AutoRepair RepairResult 1\n");
    Write("client\\config\\LoginQ.dat", "[AutoRepair]\r\nRepairResult=0\r\n");
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    ASSERT_TRUE(plat::CreateProcess(Win("client\\repair.exe").c_str(), u"-a", nullptr, nullptr,
                                    false, 0, nullptr, nullptr, &startup, &info));
    plat::CloseHandle(info.hThread);
    ASSERT_EQ(plat::WaitForSingleObject(info.hProcess, 20000), plat::WAIT_OBJECT_0);
    // The code starts at 99, so a failed GetExitCodeProcess cannot pass as 0.
    std::uint32_t code = 99;
    plat::GetExitCodeProcess(info.hProcess, &code);
    plat::CloseHandle(info.hProcess);
    EXPECT_EQ(code, 0u);
    std::ifstream in(Host("client/config/LoginQ.dat"));
    std::stringstream text;
    text << in.rdbuf();
    // The value must be found as plain text in the file's bytes.
    EXPECT_NE(text.str().find("RepairResult=1"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace kdrm_test
