// A login token on kdrm-launcher's command line signs the direct account in against
// kdrm-authserver with nothing typed: the flow is the login step (state 2) and the server
// selection (state 3), and only the server selection is answered. The token shows nowhere:
// not in the printed command line, not in the output, not in the client's log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "launcher_run.h"
#include "login_servers.h"
#include "temp_client.h"

namespace {

using login_ui_test::WriteHostFile;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(LoginCommandLineE2E, ATokenOnTheCommandLineSignsInWithNoTyping) {
    kdrm_test::TempClientRoot root{0, "kdrm_cmdlogin_e2e", ""};
    ASSERT_TRUE(root.ok());
    const std::string dir = root.root();
    const std::string client = dir + "/client";
    ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, client));
    std::filesystem::remove_all(client + "/log");
    // The library's login window with its command-line sign-in on, then the server selection.
    std::string vabel = ReadAll(client + "/Vabel.ini");
    vabel = std::regex_replace(vabel, std::regex("\\[0x2000007\\]\r?\nDLL=[^\r\n]*\r?\n"), "");
    WriteHostFile(client + "/Vabel.ini", vabel);
    const std::string common = client + "/config/commonconfig.cfg";
    std::string config = std::regex_replace(ReadAll(common), std::regex("\nuimodules=[^\r\n]*"),
                                            "\nuimodules=2,0x2000007;3,0x2000006;");
    // The command-line sign-in goes into the client's own [kxLogin] section, or a new one.
    if (config.find("[kxLogin]") != std::string::npos) {
        config = std::regex_replace(config, std::regex("\\[kxLogin\\]\r?\n"),
                                    "[kxLogin]\r\nStartRS=1\r\n");
    } else {
        config += "\r\n[kxLogin]\r\nStartRS=1\r\n";
    }
    WriteHostFile(common, config);

    const login_ui_test::TestServer server = login_ui_test::StartAuthServer(dir);
    ASSERT_GT(server.port, 0) << "no startup line: " << server.line;
    WriteHostFile(client + "/config/APServer.xml", login_ui_test::ApServerXml(server.port));

    // The password goes to the token maker on its input, never as an argument.
    const kdrm_test::ProgramRun made =
        kdrm_test::RunProgram({KDRM_LOGIN_TOKEN_PATH, "--password", "10001"}, dir + "/token.txt",
                              10000, std::string(login_ui_test::kPassword) + "\n");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string token = made.output.substr(0, made.output.find('\n'));
    ASSERT_GE(token.size(), 64u);

    WriteHostFile(dir + "/answers.json",
                  "{\"answers\": [\n {\"layout\": \"Dlg_ServerSelect.tpf\", \"select\": "
                  "{\"List_Servers\": 0}, \"click\": \"Button_Next\"}\n]}\n");
    const kdrm_test::ProgramRun run = kdrm_test::RunProgram(
        {KDRM_LAUNCHER_PATH, "--headless", "--answers", dir + "/answers.json", client, token},
        dir + "/launcher.txt", 60000);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut) << run.output;
    const std::string& out = run.output;
    EXPECT_EQ(run.exitCode, 2) << "not the flow's quit code\n" << out;
    EXPECT_NE(out.find("report: id 3 channel 4 value 1\n"), std::string::npos)
        << "the login core reported no success\n" << out;
    EXPECT_NE(out.find("report: id 8 channel 4 value 5\n"), std::string::npos)
        << "the window did not finish the step\n" << out;
    EXPECT_NE(out.find("modal run: Dlg_ServerSelect.tpf"), std::string::npos) << out;

    // The token shows nowhere; the printed command line has it masked.
    EXPECT_NE(out.find("kdrm-launcher ******\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(token.substr(0, 32)), std::string::npos);
    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(client + "/log")) {
        logs += ReadAll(entry.path().string());
    }
    EXPECT_NE(logs.find("_LoginByCmd"), std::string::npos);
    EXPECT_EQ(logs.find(token.substr(0, 32)), std::string::npos);
    EXPECT_EQ(logs.find(login_ui_test::Md5Hex(login_ui_test::kPassword)), std::string::npos);
}

}  // namespace
