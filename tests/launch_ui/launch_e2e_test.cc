// The launch end to end: kdrm-launcher runs the flow on a copy of the assembled sample client,
// from a fresh login on its command line (the server selection, answered from a file), through
// the second update against nginx on loopback serving a kdrm-update-tree tree, to the launch
// window, which starts kdrm-testgame as the client's game. The game writes what it decoded
// from its block to its result file and then follows its scenario; the launcher prints every
// report of the game's exit.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/component_holder.h"
#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "framework/settings_store.h"
#include "launch/game_launcher.h"
#include "launcher_run.h"
#include "nginx_server.h"
#include "plat/module.h"
#include "plat/path.h"
#include "proxy_servers.h"
#include "temp_client.h"
#include "update_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRunBoundMs = 90000;
constexpr char kKeyHex[] = "00112233445566778899aabbccddeeff";
constexpr char kTicketHex[] = "0a0b0c0d0e0f";
// The game as the sample client names it ([client] name), in its branch's folder.
constexpr char kGame[] = "game/kdrm-testgame";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The UTF-16LE bytes of an ASCII text with its terminator, as a string field holds it.
std::string Utf16Field(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes + std::string(2, '\0');
}

// Drops the sections named in `sections` (with their lines) from an ini text.
std::string WithoutSections(const std::string& text, const std::vector<std::string>& sections) {
    std::istringstream in(text);
    std::string out;
    bool dropping = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') {
            dropping = false;
            for (const std::string& s : sections) dropping |= line.rfind("[" + s + "]", 0) == 0;
        }
        if (!dropping) out += line + "\n";
    }
    return out;
}

class LaunchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kdrm_test::NginxAvailable());
        ASSERT_TRUE(m_root.ok() && m_runtime.ok());
        // The launcher's named objects and the quality-of-service GUID stay in this test.
        setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_root.Host("appdata").c_str(), 1);
        setenv("KDRM_SCREEN", "none", 1);
        m_client = m_root.Host("client");
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, m_client));
        // The library's own update, login and launch windows, not the demo's stand-ins.
        WriteFile(m_client + "/Vabel.ini",
                  WithoutSections(ReadFile(m_client + "/Vabel.ini"),
                                  {"0x200000C", "0x2000007", "0x200000B"}));
        ASSERT_TRUE(fs::exists(Client(kGame)));
        // The game's new version: one file of the branch, the check list and the client's
        // own repair tool, both checked (flags 3).
        m_source.branches.push_back(
            {100, "Main", "1.0.1", "1.0.1 (e2e)", m_root.Host("src/game")});
        WriteFile(m_root.Host("src/game/data/readme.txt"), "the sample game, version 1.0.1\n");
        m_source.checkList = m_root.Host("kdrm.lst");
        m_source.repairTool = Client("repair.exe");
        m_source.checkFlags = 3;
        CheckList("");
        Answers("Button_Ok");
    }

    // The check list the tree serves: an empty [KDRM_CheckList] and `autoCheck` lines.
    void CheckList(const std::string& autoCheck) {
        WriteFile(m_root.Host("kdrm.lst"), "[KDRM_CheckList]\r\n[AutoCheck]\r\n" + autoCheck);
    }

    // The server selection takes the second server; every box is answered with `boxButton`.
    void Answers(const std::string& boxButton) {
        std::string rules =
            "{\"answers\": [\n"
            "  {\"layout\": \"Dlg_ServerSelect.tpf\", \"select\": {\"List_Servers\": 1},"
            " \"click\": \"Button_Next\", \"times\": 0}";
        for (const char* box : {"Dlg_ComSmall1.tpf", "Dlg_ComBig1.tpf", "Dlg_ComSmall2.tpf",
                                "Dlg_ComBig2.tpf"}) {
            rules += ",\n  {\"layout\": \"" + std::string(box) + "\", \"click\": \"" + boxButton +
                     "\", \"times\": 0}";
        }
        WriteFile(m_root.Host("answers.json"), rules + "\n]}\n");
    }

    std::string Client(const std::string& rel) const { return m_client + "/" + rel; }

    // Adds lines to the client's common configuration.
    void Configure(const std::string& lines) {
        std::ofstream(Client("config/commonconfig.cfg"), std::ios::app) << "\r\n" << lines;
    }

    // The proxy the player chose, as the proxy dialog saved it: the dialog hands it to the
    // application when the main frame comes up.
    void SaveProxyChoice(int port) {
        std::u16string factory;
        ASSERT_TRUE(plat::HostPathToWindows(Client("VabFact.dll"), &factory));
        plat::HMODULE module = plat::LoadLibrary(factory.c_str());
        ASSERT_NE(module, nullptr) << plat::LastModuleLoadMessage();
        SetFactoryHandle(module);
        CComponentHolder holder;
        ISettingsStore* store = nullptr;
        ASSERT_EQ(holder.CreateChildComponent(&store, nullptr), 1);
        std::u16string config;
        ASSERT_TRUE(plat::HostPathToWindows(Client("config"), &config));
        ASSERT_EQ(store->Initialize(config.c_str()), 1);
        ProxySettings proxy{};
        proxy.setFlag = 1;
        proxy.type = kProxySettingsHttp;
        proxy.port = static_cast<std::uint16_t>(port);
        const auto set = [](char16_t* field, const std::string& text) {
            for (std::size_t i = 0; i < text.size(); ++i) field[i] = static_cast<char16_t>(text[i]);
        };
        set(proxy.address, "127.0.0.1");
        set(proxy.user, proxy_test::kUser);
        set(proxy.password, proxy_test::kPassword);
        EXPECT_EQ(store->SetProxySettings(&proxy), 1);
        holder.ReleaseChildComponent(&store);
        ExchangeComponentFactory(nullptr);
        SetFactoryHandle(nullptr);
        EXPECT_TRUE(plat::FreeLibrary(module));
    }

    // Builds and serves the tree, and points the client's download engine at it.
    void Serve() {
        dlengine::Manifest manifest;
        std::string error;
        ASSERT_TRUE(update_tree::BuildTree(m_source, m_root.Host("www/tree"), &manifest, &error))
            << error;
        ASSERT_TRUE(m_nginx.Start(m_root.Host("nginx"), m_root.Host("www"), &error)) << error;
        WriteFile(Client("config/downloadengine.ini"),
                  "[server]\nurl=" + m_nginx.BaseUrl() +
                      "tree/\ntask=kdrm-e2e\n[branches]\nlist=100\n"
                      "[timeouts]\nconnectms=5000\nstallms=10000\nretries=1\n");
    }

    // Runs the launcher on the client with a fresh login; its whole output in m_output.
    // `account` and `more` words (a -c text, say) as the player's login gives them.
    kdrm_test::ProgramRun Launch(const std::string& account = "10001",
                                 const std::vector<std::string>& more = {}) {
        Serve();
        m_time = std::to_string(std::time(nullptr));
        std::vector<std::string> words = {
            "--headless", "--answers", m_root.Host("answers.json"), m_client, "-q", account,
            "-k", kKeyHex, "-s", kTicketHex, "-t", m_time, "-v", "1.0.0"};
        words.insert(words.end(), more.begin(), more.end());
        std::string input;
        for (const std::string& w : words) input += w + '\0';
        kdrm_test::ProgramRun run = kdrm_test::RunProgram(
            {KDRM_LAUNCHER_PATH, "--command-line-fd", "-"}, m_root.Host("launcher.txt"),
            kRunBoundMs, input);
        m_output = run.output;
        return run;
    }

    // The game's result file, once it is whole ("end" last), as lines.
    std::vector<std::string> GameResult() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(Client(kGame) + ".result"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    bool Printed(const std::string& line) const {
        return m_output.find("\n" + line + "\n") != std::string::npos;
    }

    // The flow ended after the game's exit report: the quit code of its end, and the host's
    // peak memory last.
    void ExpectFlowEnded(const kdrm_test::ProgramRun& run) {
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 2) << m_output;
        EXPECT_TRUE(Printed("quit code: 2"));
        EXPECT_TRUE(std::regex_search(m_output, std::regex("\npeak memory: [0-9]+ kB\n$")))
            << m_output.substr(m_output.size() > 200 ? m_output.size() - 200 : 0);
        EXPECT_EQ(m_output.find("window failure"), std::string::npos) << m_output;
        // The launch window's file check core, which the factory shares, went before the
        // library: no component is left for its unload's leak report (which the host shows).
        EXPECT_EQ(m_output.find("Found leak"), std::string::npos) << m_output;
    }

    kdrm_test::TempFolder m_root{"kdrm_launch_e2e"};
    kdrm_test::TempFolder m_runtime{"kdrm_run"};
    std::string m_client;
    std::string m_time;
    std::string m_output;
    update_tree::TreeSource m_source;
    kdrm_test::NginxServer m_nginx;
};

// Through a real HTTP proxy with a password (the player's saved choice): the update comes
// through it, and the game finds the login, the server list, the chosen server and the proxy in
// its block; its report texts come back in the exit report (the cut of a long one is the
// launcher's, tested on its own).
TEST_F(LaunchEndToEnd, GameFindsTheLoginServersAndProxy) {
    proxy_test::ProxyServer proxy;
    std::string error;
    fs::create_directories(m_root.Host("proxy"));
    ASSERT_TRUE(proxy.Start(proxy_test::ProxyServer::Kind::kHttp, m_root.Host("proxy"), &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(SaveProxyChoice(proxy.Port()));
    WriteFile(Client(kGame) + ".scenario", "report 1 2 A\nreport 3 4 B\nreport 5 6 A\nnotice\n");
    const kdrm_test::ProgramRun run = Launch();
    ExpectFlowEnded(run);

    const std::vector<std::string> lines = GameResult();
    ASSERT_FALSE(lines.empty()) << m_output;
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::vector<std::string> expected = {
        "field 2 int 10001",
        "field 6 int " + m_time,
        "field 3 bytes 1 06",
        "field 4 secret 6 " + Sha256Hex(Unhex(kTicketHex)),
        "field 5 secret 16 " + Sha256Hex(Unhex(kKeyHex)),
        "field 1 int 26",  // [Service] id 0x1A
        "field 16 string PASS: -v 1.0.0",
        "field 17 int 3",
        "field 18 int 2",
        "field 19 string \xE6\xBE\x9C\xE5\xB8\x86\xE4\xBA\x8C\xE5\x8C\xBA",  // the second server
        "field 20 rows 3",
        "row 2 column 3 int 9002",
        "row 2 column 5 int 102",
        "row 3 column 9 string trial",
        "field 8 int 3",  // HTTP
        "field 9 string 127.0.0.1",
        "field 10 int " + std::to_string(proxy.Port()),
        "field 11 string " + std::string(proxy_test::kUser),
        "field 12 secret " + std::to_string(Utf16Field(proxy_test::kPassword).size()) + " " +
            Sha256Hex(Utf16Field(proxy_test::kPassword)),
        "end",
    };
    for (const std::string& line : expected) EXPECT_TRUE(has(line)) << line << "\n" << m_output;
    for (const std::string& line : lines) EXPECT_NE(line.rfind("error", 0), 0u) << line;
    const std::string result = ReadFile(Client(kGame) + ".result");
    for (const std::string& secret : {std::string(proxy_test::kPassword), Unhex(kKeyHex)}) {
        EXPECT_EQ(result.find(secret), std::string::npos) << "a secret in the result";
        EXPECT_EQ(m_output.find(secret), std::string::npos) << "a secret in the output";
    }

    EXPECT_TRUE(Printed("report: id 13 channel 0 value 2")) << m_output;
    EXPECT_TRUE(Printed("report: id 2 channel 0 value 1"));
    EXPECT_TRUE(Printed("report: id 5 channel 0 text \"1:2;5:6;\""));
    EXPECT_TRUE(Printed("report: id 6 channel 0 text \"3:4;\""));
    EXPECT_TRUE(Printed("report: id 17 channel 0 value 0")) << "no cross process";
    EXPECT_NE(m_nginx.AccessLog().find("(tinyproxy/"), std::string::npos)
        << "the update did not come through the proxy:\n" << m_nginx.AccessLog();
}

// A ten-digit account number reaches the game as a word of its own, the -c text after it.
TEST_F(LaunchEndToEnd, ATenDigitAccountIsAWordOfItsOwn) {
    WriteFile(Client(kGame) + ".scenario", "notice\n");
    const kdrm_test::ProgramRun run = Launch("2147483647", {"-c", "-x 1"});
    ExpectFlowEnded(run);
    const std::vector<std::string> lines = GameResult();
    ASSERT_FALSE(lines.empty()) << m_output;
    std::string commandLine;
    for (const std::string& line : lines) {
        if (line.rfind("cmdline ", 0) == 0) commandLine = line;
    }
    EXPECT_TRUE(std::regex_search(commandLine, std::regex("kdrm-testgame\" -q 2147483647 -x 1$")))
        << commandLine;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "field 2 int 2147483647"), lines.end())
        << m_output;
    EXPECT_TRUE(Printed("report: id 2 channel 0 value 1")) << m_output;
}

// The largest account number reaches the game as it was given, and the block's account
// field holds its 32 bits (an int32 there: the game reads -1).
TEST_F(LaunchEndToEnd, TheLargestAccountReachesTheGameWhole) {
    WriteFile(Client(kGame) + ".scenario", "notice\n");
    const kdrm_test::ProgramRun run = Launch("4294967295");
    ExpectFlowEnded(run);
    const std::vector<std::string> lines = GameResult();
    ASSERT_FALSE(lines.empty()) << m_output;
    std::string commandLine;
    for (const std::string& line : lines) {
        if (line.rfind("cmdline ", 0) == 0) commandLine = line;
    }
    EXPECT_TRUE(std::regex_search(commandLine, std::regex("kdrm-testgame\" -q 4294967295 ?$")))
        << commandLine;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "field 2 int -1"), lines.end())
        << ReadFile(Client(kGame) + ".result");
    EXPECT_TRUE(Printed("report: id 2 channel 0 value 1")) << m_output;
}

// The launch data given on the command line ("-g") reaches the net-bar library, whose
// signature of it (the sample client configures net bar 7) reaches the game's block.
TEST_F(LaunchEndToEnd, TheLaunchDataReachesTheNetBarSignatureInTheBlock) {
    WriteFile(Client(kGame) + ".scenario", "notice\n");
    const kdrm_test::ProgramRun run = Launch("10001", {"-g", "0a0b0c0d"});
    ExpectFlowEnded(run);
    const std::vector<std::string> lines = GameResult();
    ASSERT_FALSE(lines.empty()) << m_output;
    // "KDRMNB", the net-bar id and the account (int32 little-endian), the SHA-256 of the data.
    std::string signature = "KDRMNB";
    for (std::uint32_t value : {7u, 10001u}) {
        for (int i = 0; i < 4; ++i) signature.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    signature += Unhex(Sha256Hex(Unhex("0a0b0c0d")));
    const std::string expected = "field 7 secret 46 " + Sha256Hex(signature);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << expected << "\n" << ReadFile(Client(kGame) + ".result");
    EXPECT_TRUE(Printed("report: id 7 channel 0 value 2")) << m_output;
}

struct ExitCase {
    const char* name;
    const char* scenario;
    const char* configuration;  // lines added to the common configuration
    bool killGame;              // the test ends the game with SIGKILL once it runs
    bool cannotRun;             // the game's file lacks the permission to run
    int flags;                  // of the exit report
    int code;                   // report 2
    const char* reportA;        // report 5's text
};

class GameExits : public LaunchEndToEnd, public ::testing::WithParamInterface<ExitCase> {};

// However the game ends, the launcher reports it once and the flow goes on to its end.
TEST_P(GameExits, ReportedOnce) {
    const ExitCase& c = GetParam();
    WriteFile(Client(kGame) + ".scenario", c.scenario);
    Configure(c.configuration);
    if (c.cannotRun) fs::permissions(Client(kGame), fs::perms::owner_read | fs::perms::owner_write);
    std::atomic<bool> stop{false};
    std::thread killer;
    if (c.killGame) {
        killer = std::thread([&] {
            for (int waited = 0; !stop && waited < kRunBoundMs; waited += 20) {
                const std::vector<std::string> lines = GameResult();
                if (!lines.empty() && lines.back() == "end" && lines[0].rfind("pid ", 0) == 0) {
                    ::kill(std::stoi(lines[0].substr(4)), SIGKILL);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    const kdrm_test::ProgramRun run = Launch();
    stop = true;
    if (killer.joinable()) killer.join();
    ExpectFlowEnded(run);
    EXPECT_TRUE(Printed("report: id 13 channel 0 value " + std::to_string(c.flags))) << m_output;
    EXPECT_TRUE(Printed("report: id 2 channel 0 value " + std::to_string(c.code)));
    EXPECT_TRUE(Printed("report: id 5 channel 0 text \"" + std::string(c.reportA) + "\""));
    const std::size_t first = m_output.find("report: id 13 channel 0 ");
    EXPECT_EQ(m_output.find("report: id 13 channel 0 ", first + 1), std::string::npos)
        << "a second exit report";
    if (c.cannotRun) {
        EXPECT_FALSE(fs::exists(Client(kGame) + ".result"));
    } else {
        EXPECT_FALSE(GameResult().empty()) << "the game did not run";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, GameExits,
    ::testing::Values(
        ExitCase{"ExitWithoutNotice", "report 7 8 A\nexit 3\n", "", false, false,
                 kGameProcessEnded, 9, "7:8;"},
        ExitCase{"Killed", "hang\n", "", true, false, kGameProcessEnded, 9, ""},
        ExitCase{"HangPastTheExitTimeout", "hang\n", "[timeout]\r\nexittimeout=1000\r\n", false,
                 false, kGameExitTimeout, 2, ""},
        ExitCase{"FileCannotRun", "notice\n", "", false, true, kGameNotCreated, 30, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The update's file check serves the launch too: the list it fetched (once) and the texts it
// set are what the launch window's check reads, and a file that list finds broken is offered
// for repair before the game starts (here declined: the game starts all the same).
TEST_F(LaunchEndToEnd, OneFileCheckForUpdateAndLaunch) {
    CheckList("\"data\\readme.txt\" 00000000000000000000000000000000 31\r\n");
    Answers("Button_Cancel");
    const kdrm_test::ProgramRun run = Launch();
    ExpectFlowEnded(run);
    const std::string access = m_nginx.AccessLog();
    std::size_t lists = 0;
    for (std::size_t at = access.find("GET /tree/lists/kdrm.lst "); at != std::string::npos;
         at = access.find("GET /tree/lists/kdrm.lst ", at + 1)) {
        ++lists;
    }
    EXPECT_EQ(lists, 1u) << access;
    EXPECT_NE(m_output.find("ERROR [P"), std::string::npos);
    EXPECT_NE(m_output.find(m_nginx.BaseUrl() + "tree/lists/kdrm.lst,"), std::string::npos)
        << "the launch's check did not get the update's list";
    EXPECT_NE(m_output.find("[Launch][CLaunchUI::CheckAndLaunch]Game Broken"), std::string::npos)
        << m_output;
    EXPECT_TRUE(Printed("report: id 5 channel 0 value 5")) << "the repair was not declined";
    EXPECT_TRUE(Printed("report: id 13 channel 0 value 2")) << "the game did not run";
    EXPECT_FALSE(GameResult().empty());
}

}  // namespace
