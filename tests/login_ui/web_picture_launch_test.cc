// The web picture verification end to end: kdrm-launcher on a copy of the assembled sample
// client whose login step is the library's own window, signing in through the SSO account
// against kdrm-ssoserver on a free loopback port; the server asks for a web picture, the
// page's answer (the driver's "page" rule) goes back as ticket and random text, and the
// flow moves on to the launch step.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "child_server.h"
#include "launcher_run.h"

namespace {

class WebPictureLaunch : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kdrm_webpic_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
        client_ = work_ + "/client";
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, client_));
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cout << "kept for a look: " << work_ << "\n";
        } else {
            std::error_code ec;
            std::filesystem::remove_all(work_, ec);
        }
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Sets `key` in [section] of an ini file (the section must exist).
    static void SetIni(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& value) {
        std::string text = Read(path);
        const std::regex line("(\\[" + section + "\\][^\\[]*?\\n)" + key + "=[^\\r\\n]*");
        const std::string replaced = std::regex_replace(text, line, "$1" + key + "=" + value);
        if (replaced == text) {
            const std::size_t at = text.find("[" + section + "]");
            ASSERT_NE(at, std::string::npos) << path << " has no [" << section << "]";
            const std::size_t eol = text.find('\n', at);
            text.insert(eol + 1, key + "=" + value + "\r\n");
            Write(path, text);
        } else {
            Write(path, replaced);
        }
    }

    std::string work_, client_;
};

TEST_F(WebPictureLaunch, PageAnswerSignsInThroughTheSsoServer) {
    // The library's login window takes its identifier back from the demo's stand-in.
    std::string vabel = Read(client_ + "/Vabel.ini");
    const std::regex standIn("\\[0x2000007\\][^\\[]*");
    vabel = std::regex_replace(vabel, standIn, "");
    ASSERT_EQ(vabel.find("[0x2000007]"), std::string::npos);
    Write(client_ + "/Vabel.ini", vabel);
    ASSERT_NO_FATAL_FAILURE(SetIni(client_ + "/config/commonconfig.cfg", "AuthAccount", "ID",
                                   "0x2000017"));

    // md5("web-password")
    const std::string md5 = "a2adc1a445466d0f264d963256a98783";
    Write(work_ + "/accounts.json",
          R"({"services": {"26": 1000, "2102017": 500}, "accounts": [{"uin": 10001,
              "texts": ["10001"], "nick": "Web", "password_md5": ")" + md5 + R"(",
              "web_pic": {"url": "https://verify.test/newpic", "ticket": "tk-e2e",
                          "randstr": "rs-e2e"}}]})");
    kdrm_test::ChildServer server({KDRM_SSOSERVER_PATH, "--accounts", work_ + "/accounts.json",
                                   "--certificate-out", client_ + "/ssoserver.pem"});
    ASSERT_TRUE(server.Running());
    const std::string listening = server.ReadLine(10000);
    const std::size_t colon = listening.rfind(':');
    ASSERT_NE(colon, std::string::npos) << "the server did not start: " << listening;
    ASSERT_NO_FATAL_FAILURE(
        SetIni(client_ + "/SSOPlatform.ini", "Server", "Port", listening.substr(colon + 1)));
    ASSERT_NO_FATAL_FAILURE(
        SetIni(client_ + "/SSOPlatform.ini", "Server", "Certificate", "ssoserver.pem"));

    Write(work_ + "/answers.json", R"({"answers": [
      {"layout": "Dlg_DemoUpdate.tpf", "click": "Button_Next", "times": 0},
      {"on": "shown", "layout": "Container_Login.tpf",
       "type": {"C1_Uin_Edt": "10001", "C1_Pass_Edt": "web-password"},
       "check": {"C1_License_Chk": true}, "click": "C1_Login_Btn"},
      {"layout": "new_pic.tpf",
       "page": {"NotifyStartEditContent": "{\"ticket\": \"tk-e2e\", \"randstr\": \"rs-e2e\"}"}},
      {"layout": "Dlg_ServerSelect.tpf", "select": {"List_Servers": 0}, "click": "Button_Next",
       "times": 0},
      {"layout": "Dlg_DemoLaunch.tpf", "click": "Button_Next", "times": 0}
    ]})");
    // The SSO platform keeps its state in the user's application-data folder: one of this test.
    setenv("XDG_CONFIG_HOME", (work_ + "/appdata").c_str(), 1);
    const kdrm_test::ProgramRun run = kdrm_test::RunProgram(
        {KDRM_LAUNCHER_PATH, "--answers", work_ + "/answers.json", "--screenshots",
         work_ + "/shots", client_},
        work_ + "/launcher.txt", 120000);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, 2) << run.output;
    for (const char* expected : {"modal run: new_pic.tpf \"[^\"]*\" ended with 0\\b",
                                 "modal run: Dlg_DemoLaunch.tpf \"[^\"]*\" ended with 1001\\b"}) {
        EXPECT_TRUE(std::regex_search(run.output, std::regex(expected)))
            << "missing " << expected << "\n" << run.output;
    }
    EXPECT_EQ(run.output.find("(failed)"), std::string::npos) << run.output;
    // The server checked the page's answer.
    std::string requests;
    for (std::string line = server.ReadLine(2000); !line.empty(); line = server.ReadLine(500)) {
        requests += line + "\n";
    }
    // A web picture asked (6531), then the answer's ticket and random text accepted (6528).
    EXPECT_TRUE(std::regex_search(requests, std::regex("op=ticket .* -> event 6531\n"
                                                       "op=verify .*bufTicket:buffer\\(6\\).*"
                                                       "bufRandStr:buffer\\(6\\).* -> event 6528")))
        << requests;
    EXPECT_EQ(run.output.find("window failure"), std::string::npos) << run.output;
}

}  // namespace
