// The whole flow end to end: kdrm-launcher on a copy of the assembled sample client, with nginx
// serving the update tree, kdrm-authserver signing in and a SOCKS5 proxy (microsocks) on
// loopback, every window answered from an answers file: the update window updates the game,
// the login window is typed into (after the proxy dialog set the proxy), the server selection
// goes back once, the second update runs through the proxy, and the launch window starts
// kdrm-testgame, whose end ends the flow.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "child_server.h"
#include "launcher_run.h"
#include "nginx_server.h"
#include "proxy_servers.h"
#include "temp_client.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces the first match of `pattern` in the file at `path` with `replacement`.
void Edit(const std::string& path, const std::string& pattern, const std::string& replacement) {
    const std::string text = Read(path);
    const std::string edited = std::regex_replace(text, std::regex(pattern), replacement,
                                                  std::regex_constants::format_first_only);
    ASSERT_NE(edited, text) << path << " has no " << pattern;
    WriteText(path, edited);
}

class LauncherWalk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_work.ok());
        ASSERT_TRUE(kdrm_test::NginxAvailable()) << "nginx is not installed";
        m_client = m_work.Host("client");
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, m_client));
        std::filesystem::remove(m_client + "/plugins/plugins.record");

        std::string error;
        ASSERT_TRUE(m_nginx.Start(m_work.Host("nginx"), KDRM_TEST_BINARY_DIR "/update-www", &error))
            << error;
        std::filesystem::create_directories(m_work.Host("proxy"));
        ASSERT_TRUE(m_proxy.Start(proxy_test::ProxyServer::Kind::kSocks5, m_work.Host("proxy"),
                                  &error))
            << error;
        // The account's password is "demo-password"; a ticket of 300 bytes.
        WriteText(m_work.Host("accounts"),
                  "10001 " + std::string("4b4d9529148d8d9440d7e20c78287f69") + " 10001 x300\n");
        m_auth = std::make_unique<kdrm_test::ChildServer>(std::vector<std::string>{
            KDRM_AUTHSERVER_PATH, "--key",
            KDRM_TEST_SOURCE_DIR "/testbed/kdrm-authserver/test-only-demo-key.pem", "--listen",
            "127.0.0.1:0", "--same-port", "127.0.0.2", "--same-port", "127.0.0.3", "--accounts",
            m_work.Host("accounts"), "--public-key", m_work.Host("public.pem")});
        const std::string line = m_auth->ReadLine(30000);
        std::smatch port;
        ASSERT_TRUE(std::regex_search(line, port, std::regex("127\\.0\\.0\\.1:([0-9]+) ")))
            << "kdrm-authserver said: " << line;

        // The ports into the client.
        ASSERT_NO_FATAL_FAILURE(Edit(m_client + "/config/downloadengine.ini", "url=[^\r\n]*",
                                     "url=" + m_nginx.BaseUrl() + "slow/"));
        ASSERT_NO_FATAL_FAILURE(Edit(m_client + "/config/APServer.xml", "port1=\"[0-9]*\"",
                                     "port1=\"" + port[1].str() + "\""));
    }

    // Runs the launcher with `answers`; its output in m_run.
    void Run(const std::string& answers) {
        WriteText(m_work.Host("answers.json"), answers);
        m_run = kdrm_test::RunProgram({KDRM_LAUNCHER_PATH, "--answers", m_work.Host("answers.json"),
                                       "--screenshots", m_work.Host("shots"), m_client},
                                      m_work.Host("launcher.txt"), 240000);
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cout << m_run.output;
            std::error_code ec;
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            const std::string kept =
                std::string(KDRM_TEST_BINARY_DIR) + "/launcher_walk-" + info->name();
            std::filesystem::remove_all(kept, ec);
            std::filesystem::copy(m_work.Host("shots"), kept, std::filesystem::copy_options::recursive,
                                  ec);
        }
    }

    kdrm_test::TempFolder m_work{"kdrm-launcher-walk"};
    std::string m_client;
    kdrm_test::NginxServer m_nginx;
    proxy_test::ProxyServer m_proxy;
    std::unique_ptr<kdrm_test::ChildServer> m_auth;
    kdrm_test::ProgramRun m_run;
};

TEST_F(LauncherWalk, UpdateSignInServerChoiceSecondUpdateThroughTheProxyAndTheGame) {
    Run(R"({"answers": [
  {"on": "shown", "layout": "Container_Login.tpf", "click": "C1_Proxy_Btn_main", "times": 1},
  {"layout": "Dlg_ProxySetting.tpf", "select": {"Dlg_Type_Combo": 1},
   "type": {"Dlg_Adress_Edt": "127.0.0.1", "Dlg_Port_Edt": ")" +
        std::to_string(m_proxy.Port()) + R"(", "Dlg_User_Edt": ")" + proxy_test::kUser +
        R"(", "Dlg_Pass_Edt": ")" + proxy_test::kPassword + R"("},
   "click": "Dlg_ProxySetting_OK_Btn", "times": 0},
  {"on": "shown", "layout": "Container_Login.tpf",
   "type": {"C1_Uin_Edt": "10001", "C1_Pass_Edt": "demo-password"},
   "check": {"C1_License_Chk": true}, "click": "C1_Login_Btn", "times": 0},
  {"layout": "Dlg_ServerSelect.tpf", "expect": "请选择服务器", "click": "Button_Back", "times": 1},
  {"layout": "Dlg_ServerSelect.tpf", "select": {"List_Servers": 1}, "click": "Button_Next", "times": 0}
]})");
    const std::string& out = m_run.output;
    ASSERT_TRUE(m_run.started);
    EXPECT_FALSE(m_run.timedOut);
    EXPECT_EQ(m_run.exitCode, 2) << "not the flow's quit code";
    EXPECT_EQ(out.find("window failure"), std::string::npos);
    EXPECT_EQ(out.find("(failed)"), std::string::npos);
    EXPECT_EQ(out.find("runtime error"), std::string::npos);
    for (const char* expected : {
             // The proxy the dialog saved.
             "modal run: Dlg_ProxySetting.tpf \"[^\"]*\" ended with",
             "_SetProxyParam2App dwIndex=1\n",
             "modal run: Dlg_ServerSelect.tpf \"[^\"]*\" ended with 1002\n",
             "modal run: Dlg_ServerSelect.tpf \"[^\"]*\" ended with 1001\n",
             // Both sign-ins succeeded.
             "report: id 3 channel 4 value 1\n",
             // The second update (channel 5) found the game current.
             "report: id 2 channel 5 value 3\n",
             "report: id 10 channel 0 value 2\n",
         }) {
        EXPECT_TRUE(std::regex_search(out, std::regex(expected))) << "missing: " << expected;
    }
    // The second update's transfer went through the proxy.
    EXPECT_NE(Read(m_work.Host("proxy/microsocks.log"))
                  .find("connected to 127.0.0.1:" + std::to_string(m_nginx.Port())),
              std::string::npos);
    // The states the sample plug-in heard.
    const std::string record = Read(m_client + "/plugins/plugins.record");
    std::string shown;
    const std::regex show("show [0-9]");
    for (auto it = std::sregex_iterator(record.begin(), record.end(), show);
         it != std::sregex_iterator(); ++it) {
        shown += (shown.empty() ? "" : ",") + it->str();
    }
    EXPECT_EQ(shown, "show 1,show 2,show 3,show 2,show 3,show 4,show 5");
    // The first update brought the game to 1.0.1.
    EXPECT_NE(Read(m_client + "/game/mmog_data.xml").find("<Version>1.0.1</Version>"),
              std::string::npos);
    // The game read the account and the chosen world from its block.
    const std::string game = Read(m_client + "/game/kdrm-testgame.result");
    EXPECT_NE(game.find("\nfield 2 int 10001\n"), std::string::npos) << game;
    EXPECT_NE(game.find("\nfield 18 int 2\n"), std::string::npos) << game;
}

}  // namespace
