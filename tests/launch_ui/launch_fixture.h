// The launch window in a temporary client directory: the factory module (timers, the
// configuration store, the XML document), a host with login, proxy, command strings and
// reports, the game-information, update and flow modules, and kdrm-testtool copies as the
// game ("game\game.exe", which records its command line beside itself).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/flow.h"
#include "factory_fixture.h"
#include "fake_application.h"
#include "fake_update.h"
#include "framework/log_client.h"
#include "framework/module_exports.h"
#include "launch/launch_ui.h"
#include "message_pump.h"
#include "plat/codepage.h"
#include "plat/process.h"
#include "plat/wait.h"
#include "recording_log.h"
#include "vabfact/timers.h"

namespace kdrm_test {

// Keeps each ReportString and ReportValue call, in call order, as (id, text) and (id, value) pairs
// so tests can check what the launch window reported. ReportBytes accepts without recording, and
// every other sink method answers 0.
class RecordingReportSink : public IReportSink {
public:
    std::int32_t Reserved0() override { return 0; }
    std::int32_t Reserved1() override { return 0; }
    std::int32_t ReportBytes(std::int32_t, const std::uint8_t*, std::uint32_t,
                             std::int32_t) override {
        return 1;
    }
    std::int32_t ReportString(std::int32_t id, const char16_t* text, std::int32_t) override {
        strings.emplace_back(id, text);
        return 1;
    }
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t) override {
        values.emplace_back(id, value);
        return 1;
    }
    std::int32_t Reserved5() override { return 0; }
    std::int32_t GetString(std::int32_t, char16_t*, std::int32_t, std::int32_t) override { return 0; }
    std::int32_t GetValue(std::int32_t, std::int32_t*, std::int32_t) override { return 0; }
    std::int32_t Reserved8() override { return 0; }
    std::int32_t Reserved9() override { return 0; }
    std::int32_t RestartResults() override { return 0; }
    std::int32_t Reserved11() override { return 0; }
    std::int32_t GetFirstResult(ReportResultRecord*) override { return 0; }
    std::int32_t GetNextResult(ReportResultRecord*) override { return 0; }

    // True when any recorded value report matches both id and value, as in Has(7, 1) after a
    // launch with no net-bar signature configured.
    bool Has(std::int32_t id, std::int32_t value) const {
        for (const auto& v : values) {
            if (v.first == id && v.second == value) return true;
        }
        return false;
    }
    // Matches on the id alone, so a test can assert that an id was never reported with any value
    // at all.
    bool HasId(std::int32_t id) const {
        for (const auto& v : values) {
            if (v.first == id) return true;
        }
        return false;
    }

    std::vector<std::pair<std::int32_t, std::int32_t>> values;
    std::vector<std::pair<std::int32_t, std::u16string>> strings;
};

class FakeGameInfo : public FakeModule<IGameInfoModule, CID_GAME_INFO_MODULE, kModuleTypeGameInfo> {
public:
    // The server block starts all zero, so its count reads as 0 until SetUp fills in one row
    // before any window asks for it.
    FakeGameInfo() : block(new ServerBlock()) { std::memset(block.get(), 0, sizeof(ServerBlock)); }
    void Reserved16() override {}
    void Reserved17() override {}
    void Reserved18() override {}
    void Reserved19() override {}
    // Copies the whole block, so a window sees whatever a test wrote into block between windows; a
    // null destination yields 0 and copies nothing.
    std::int32_t GetServerList(ServerBlock* out) override {
        if (out == nullptr) return 0;
        std::memcpy(out, block.get(), sizeof(ServerBlock));
        return 1;
    }
    void Reserved21() override {}
    void Reserved22() override {}
    void Reserved23() override {}
    // Records which server id the window asked about and answers the adjustable productLine, which
    // ExecutableTable sets to 0, 1 or 3 to pick a branch section.
    std::int32_t GetProductLine(std::int32_t serverId) override {
        askedServerId = serverId;
        return productLine;
    }
    void Reserved25() override {}
    void Reserved26() override {}
    void Reserved27() override {}
    void Reserved28() override {}
    std::int32_t GetIsp() override { return 4; }
    std::int32_t SelectServer(std::int32_t) override { return 0; }

    std::unique_ptr<ServerBlock> block;
    std::int32_t productLine = 1;
    std::int32_t askedServerId = -1;
};

class LaunchUpdate : public FakeUpdate {
public:
    // With the defaults (pid 0, null handles) there is no pre-started game;
    // PreStartEventWithoutGameStartsTheGame sets only the event, PreStartedGameIsAdopted all
    // three.
    void GetPreStartedGame(std::int32_t* pid, plat::HANDLE* process, plat::HANDLE* event) override {
        *pid = prePid;
        *process = preProcess;
        *event = preEvent;
    }
    // Each pid the window hands off is appended in call order, so tests can check both count and
    // value.
    void SetGamePid(std::int32_t pid) override { gamePids.push_back(pid); }

    std::int32_t prePid = 0;
    plat::HANDLE preProcess = nullptr;
    plat::HANDLE preEvent = nullptr;
    std::vector<std::int32_t> gamePids;
};

class FakeFlow : public FakeModule<IFlow, CID_UI_FLOW, kModuleTypeFlow> {
public:
    // Appends each input and always answers 1; tests compare the whole list with values such as
    // {0}, {1} or {1, 0}.
    std::int32_t Transform(std::int32_t input) override {
        inputs.push_back(input);
        return 1;
    }
    std::int32_t GetState() override { return 5; }
    std::vector<std::int32_t> inputs;
};

class LaunchHost : public FakeApplication {
public:
    // Zeroes the four plain structures before setting the fields tests rely on: account 10001, a
    // four-byte st, a three-byte signature and the full proxy slot count.
    LaunchHost() {
        std::memset(&login, 0, sizeof(login));
        std::memset(&sig, 0, sizeof(sig));
        std::memset(&proxy, 0, sizeof(proxy));
        std::memset(&launchData, 0, sizeof(launchData));
        login.uin = 10001;
        login.stLength = 4;
        std::memcpy(login.st, "\x01\x02\x03\x04", 4);
        login.time = 1700000000;
        sig.length = 3;
        std::memcpy(sig.data, "sig", 3);
        proxy.count = kProxySlotCount;
    }
    // Only the three module types with a fake behind them resolve; any other type, a module
    // pointer left null, or a null out yields 0.
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        IModule* module = nullptr;
        if (type == kModuleTypeGameInfo) module = gameInfo;
        if (type == kModuleTypeUpdate) module = update;
        if (type == kModuleTypeFlow) module = flow;
        if (module == nullptr || out == nullptr) return 0;
        *out = module;
        return 1;
    }
    std::int32_t GetLoginSigInfo(LoginSigInfo* out) override {
        std::memcpy(out, &sig, sizeof(sig));
        return 1;
    }
    std::int32_t GetLoginInfo(LoginInfo* out) override {
        std::memcpy(out, &login, sizeof(login));
        // Returns 0 when uin is 0, which is how ABlockThatCannotBeWrittenFailsTheLaunch takes the
        // login away after the window is made.
        return login.uin != 0 ? 1 : 0;
    }
    std::int32_t GetProxyConfig(ProxyConfig* out) override {
        std::memcpy(out, &proxy, sizeof(proxy));
        // The structure is copied either way; only the return value, from proxyAvailable and 0 by
        // default, says whether a proxy is offered.
        return proxyAvailable;
    }
    // Lays out two fields in one buffer: vText from unit 0, capped at 259 units, and cText from
    // unit 260, capped at 1023 units. The memset first zeroes kCommandStringsCount units, so units
    // covered by neither copy are zero. A 1023-unit cText, as in the Longest case, is copied
    // whole.
    std::int32_t GetCommandStrings(char16_t* buffer) override {
        std::memset(buffer, 0, kCommandStringsCount * sizeof(char16_t));
        std::memcpy(buffer, vText.data(), std::min<std::size_t>(vText.size(), 259) * 2);
        std::memcpy(buffer + 260, cText.data(), std::min<std::size_t>(cText.size(), 1023) * 2);
        return 1;
    }
    IReportSink* GetReportSink() override { return &reports; }
    void GetLaunchData(void* out) override { std::memcpy(out, &launchData, sizeof(launchData)); }
    std::int32_t GetWorkMode() override { return workMode; }
    void Quit(std::int32_t code) override { quits.push_back(code); }

    LoginInfo login;
    LoginSigInfo sig;
    ProxyConfig proxy;
    LaunchData launchData;
    std::int32_t proxyAvailable = 0;
    std::u16string vText;
    std::u16string cText;
    std::int32_t workMode = 0;
    std::vector<std::int32_t> quits;
    RecordingReportSink reports;
    IModule* gameInfo = nullptr;
    IModule* update = nullptr;
    IModule* flow = nullptr;
};

class LaunchTest : public ClientDirTest {
protected:
    void SetUp() override {
        ClientDirTest::SetUp();
        // A fatal failure in the base SetUp leaves no client directory to work in, so the rest is
        // skipped.
        if (HasFatalFailure()) return;
        // Routes the window's log into m_log so LogHas can see its lines, including the texts of
        // the boxes the tests look for.
        ExchangeLogService(&m_log);
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
        // Vabel.ini names VabFact.dll under section 361; the library is loaded and its handle
        // given to SetFactoryHandle before the timer control is taken from its export.
        m_factoryModule = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(m_factoryModule, nullptr);
        SetFactoryHandle(m_factoryModule);
        auto get = reinterpret_cast<PFN_VabFactTimerControl>(
            plat::GetProcAddress(m_factoryModule, kVabFactTimerControlExport));
        ASSERT_NE(get, nullptr);
        // The timer control lets AGameThatCannotBeWatchedGetsNoBlock make timer starts fail on
        // demand.
        m_timers = get();
        Place(KDRM_TESTTOOL_PATH, "client\\game\\game.exe");
        // Prompts 913, 914 and 916 are texts tests look for in the log, and 921 with 922 give the
        // window title.
        Write("client\\config\\prompt.ini",
              "[905]\r\ntext=Launch\r\n[913]\r\ntext=Missing %s\r\n[914]\r\ntext=No service\r\n"
              "[915]\r\ntext=Service\r\n[916]\r\ntext=Branch %d has no path\r\n"
              "[921]\r\ntext=Vabel ${PROJECTNAME}\r\n[922]\r\ntext=Vabel\r\n");
        m_host.gameInfo = &m_gameInfo;
        m_host.update = &m_update;
        m_host.flow = &m_flow;
        ServerBlock& b = *m_gameInfo.block;
        b.count = 1;
        b.selected = 0;
        std::memcpy(b.selectedName, u"North", 12);
        std::memcpy(b.rows[0].name, u"North", 12);
        std::memcpy(b.rows[0].address, u"10.0.0.1", 18);
        b.rows[0].port = 7000;
        b.rows[0].serverId = 31;
        VabelSetDllSafe(1);
    }

    void TearDown() override {
        // The window is released and pending messages pumped first, then each started game is
        // waited on for up to 20 s and its handle closed; only after that is the log service
        // detached and the base teardown run.
        ReleaseWindow();
        Pump();
        for (plat::HANDLE process : m_processes) {
            plat::WaitForSingleObject(process, 20000);
            plat::CloseHandle(process);
        }
        ExchangeLogService(nullptr);
        ClientDirTest::TearDown();
    }

    // The common configuration: [client] name=game.exe and [branch1] path=game, with more
    // lines of those two sections, and further sections.
    void WriteConfig(const std::string& extra, const std::string& client = "",
                     const std::string& branch1 = "") {
        // For example WriteConfig("", "commandline=x\r\n") gives [client] with name and
        // commandline, then [branch1] path=game, then [Service] id=1F. The extra text comes after
        // [Service], so it can add further sections or more [Service] lines.
        Write("client\\config\\commonconfig.cfg",
              "[client]\r\nname=game.exe\r\n" + client + "[branch1]\r\npath=game\r\n" + branch1 +
                  "[Service]\r\nid=1F\r\n" + extra);
    }

    // A fresh window, initialised with the host (and no frame).
    CLaunchUI* MakeWindow() {
        // Only one window lives at a time: the previous one is released before a new one is made,
        // and TearDown releases the last. EXPECT rather than ASSERT, so a failed Initialize still
        // returns the window.
        ReleaseWindow();
        m_window = new CLaunchUI();
        EXPECT_EQ(m_window->Initialize(&m_host, nullptr), 1);
        return m_window;
    }

    void ReleaseWindow() {
        if (m_window == nullptr) return;
        // Release(0) ends the window; the pointer is cleared so a second call does nothing.
        m_window->Release(0);
        m_window = nullptr;
    }

    static void Pump() { kdrm_test::Pump(); }

    // The command line the game received, from its record.
    std::u16string GameCommandLine(std::string_view recordRel = "client\\game\\game.exe.record") {
        // Polls the record up to 400 times at 50 ms, about 20 s, since the game writes it only
        // once it runs; a first line starting "cmdline " carries the command line as hex of its
        // UTF-8 bytes.
        const std::string path = Host(recordRel);
        for (int i = 0; i < 400; ++i) {
            std::ifstream in(path);
            std::string line;
            if (std::getline(in, line) && line.rfind("cmdline ", 0) == 0) {
                std::string hex = line.substr(8);
                std::string bytes;
                // Each pair of hex digits becomes one byte, "2d71" giving "-q"; an odd trailing
                // digit is dropped by the k + 1 bound. Invalid UTF-8 yields "<bad>", and no record
                // after the last try "<no record>".
                for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
                    bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
                }
                return plat::Utf8ToUtf16(bytes).value_or(u"<bad>");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return u"<no record>";
    }

    void WaitGame(std::uint32_t pid) {
        // Only SYNCHRONIZE is asked for, enough for TearDown's wait; when the pid cannot be opened
        // (0, or a game already gone) nothing is kept.
        plat::HANDLE process = plat::OpenProcess(plat::SYNCHRONIZE, false, pid);
        if (process != nullptr) m_processes.push_back(process);
    }

    bool LogHas(const std::u16string& part) const {
        // A substring of any one recorded line is enough for a match.
        for (const auto& line : m_log.lines) {
            if (line.find(part) != std::u16string::npos) return true;
        }
        return false;
    }

    RecordingLog m_log;
    plat::HMODULE m_factoryModule = nullptr;
    IVabFactTimerControl* m_timers = nullptr;
    LaunchHost m_host;
    FakeGameInfo m_gameInfo;
    LaunchUpdate m_update;
    FakeFlow m_flow;
    CLaunchUI* m_window = nullptr;
    std::vector<plat::HANDLE> m_processes;
};

}  // namespace kdrm_test
