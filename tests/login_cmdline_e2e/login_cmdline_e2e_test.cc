// A login token on kdrm-launcher's command line signs the direct account in against
// kdrm-authserver with nothing typed; the token shows nowhere: not in the printed command
// line, not in the output, not in the client's log.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "child_server.h"
#include "launcher_run.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteAll(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class LoginCommandLineE2E : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kdrm_cmdlogin_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        client_ = root_ / "client";
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, client_.string()));
        // The library's own login window, not a stand-in, and its command-line sign-in on.
        std::string vabel = ReadAll(client_ / "Vabel.ini");
        vabel = std::regex_replace(vabel, std::regex("\\[0x2000007\\]\r?\nDLL=[^\r\n]*\r?\n"), "");
        WriteAll(client_ / "Vabel.ini", vabel);
        WriteAll(client_ / "config/commonconfig.cfg",
                 ReadAll(client_ / "config/commonconfig.cfg") + "\r\n[kxLogin]\r\nStartRS=1\r\n");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path root_;
    std::filesystem::path client_;
};

TEST_F(LoginCommandLineE2E, ATokenOnTheCommandLineSignsInWithNoTyping) {
    const std::string password = "demo-password";
    // The server keeps the password's MD5.
    const kdrm_test::ProgramRun md5 =
        kdrm_test::RunProgram({"/usr/bin/md5sum"}, (root_ / "md5.txt").string(), 10000, password);
    ASSERT_EQ(md5.exitCode, 0);
    WriteAll(root_ / "accounts", "10001 " + md5.output.substr(0, 32) + " 10001 x300\n");

    kdrm_test::ChildServer server({KDRM_AUTHSERVER_PATH, "--key", KDRM_AUTHSERVER_KEY,
                                   "--listen", "127.0.0.1:0", "--same-port", "127.0.0.2",
                                   "--same-port", "127.0.0.3", "--accounts",
                                   (root_ / "accounts").string(), "--public-key",
                                   (root_ / "public.pem").string(), "--connection-log",
                                   (root_ / "connections").string()});
    const std::string line = server.ReadLine(10000);
    std::smatch port;
    ASSERT_TRUE(std::regex_search(line, port, std::regex("listening 127\\.0\\.0\\.1:([0-9]+) ")))
        << line;
    const std::filesystem::path servers = client_ / "config/APServer.xml";
    WriteAll(servers, std::regex_replace(ReadAll(servers), std::regex("port1=\"[0-9]*\""),
                                         "port1=\"" + port[1].str() + "\""));

    // The password goes to the token maker on its input, never as an argument.
    const kdrm_test::ProgramRun made = kdrm_test::RunProgram(
        {KDRM_LOGIN_TOKEN_PATH, "--password", "10001"}, (root_ / "token.txt").string(), 10000,
        password + "\n");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string token = made.output.substr(0, made.output.find('\n'));
    ASSERT_GE(token.size(), 64u);

    // Every window but the login window is answered; the login window gets nothing.
    WriteAll(root_ / "answers.json",
             R"({"answers": [
  {"layout": "Dlg_DemoUpdate.tpf", "click": "Button_Next", "times": 0},
  {"layout": "Dlg_ServerSelect.tpf", "select": {"List_Servers": 0}, "click": "Button_Next", "times": 0},
  {"layout": "Dlg_DemoLaunch.tpf", "expect": "Account 10001", "click": "Button_Next", "times": 0}
]})");
    const kdrm_test::ProgramRun run = kdrm_test::RunProgram(
        {KDRM_LAUNCHER_PATH, "--answers", (root_ / "answers.json").string(), client_.string(),
         token},
        (root_ / "launcher.txt").string(), 60000);
    ASSERT_FALSE(run.timedOut) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("report: id 2 channel 4 text \"10001;签名成功\""), std::string::npos) << out;
    EXPECT_NE(out.find("report: id 8 channel 4 value 5"), std::string::npos) << out;
    EXPECT_NE(out.find("Dlg_DemoLaunch.tpf \"Launch (demo step)\" ended with 1001"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Dlg_DemoLogin"), std::string::npos) << "the stand-in login step ran";
    EXPECT_FALSE(ReadAll(root_ / "connections").empty()) << "the server was never reached";

    // The token shows nowhere; the printed command line has it masked.
    EXPECT_NE(out.find("kdrm-launcher ******\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(token.substr(0, 32)), std::string::npos);
    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(client_ / "log")) {
        logs += ReadAll(entry.path());
    }
    EXPECT_NE(logs.find("_LoginByCmd"), std::string::npos);
    EXPECT_EQ(logs.find(token.substr(0, 32)), std::string::npos);
    EXPECT_EQ(logs.find(md5.output.substr(0, 32)), std::string::npos);
}

}  // namespace
