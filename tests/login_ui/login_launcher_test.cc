// The typed sign-in end to end: kdrm-launcher on a copy of the assembled sample client whose
// flow is the login step (state 2) and the server selection (state 3), the login window
// answered by typing into its panel, against kdrm-authserver (the direct account) or
// kdrm-ssoserver (the SSO account) started here on a free loopback port.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_jpeg.h"
#include "child_server.h"
#include "launcher_run.h"
#include "login_servers.h"
#include "temp_client.h"

namespace login_ui_test {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the first line of `path` that starts with `start` by `line` (the file's line ends
// and byte-order mark stay); false when no line starts so.
bool ReplaceLine(const std::string& path, const std::string& start, const std::string& line) {
    std::string text = ReadText(path);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t body = text.compare(at, 3, "\xEF\xBB\xBF") == 0 ? at + 3 : at;
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(body, start.size(), start) == 0) {
            std::size_t stop = end;
            if (stop > body && text[stop - 1] == '\r') --stop;
            text.replace(body, stop - body, line);
            WriteHostFile(path, text);
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Removes `[section]` and its keys from an ini file; absent, nothing changes.
void DropSection(const std::string& path, const std::string& section) {
    std::string text = ReadText(path);
    const std::size_t at = text.find("\n[" + section + "]");
    if (at == std::string::npos) return;
    const std::size_t next = text.find("\n[", at + 1);
    text.erase(at + 1, next == std::string::npos ? std::string::npos : next - at);
    WriteHostFile(path, text);
}

struct Account {
    const char* what;
    bool sso;
    const char* refusal;  // the server's text for a wrong password
};

class LauncherSignInTest : public ::testing::TestWithParam<Account> {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.ok());
        dir_ = root_.root();
        client_ = dir_ + "/client";
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, client_));
        std::filesystem::remove(client_ + "/plugins/plugins.record");
        std::filesystem::remove_all(client_ + "/log");
        // The real login window, not the demo's stand-in, serves the login step.
        DropSection(client_ + "/Vabel.ini", "0x2000007");
        const std::string common = client_ + "/config/commonconfig.cfg";
        ASSERT_TRUE(ReplaceLine(common, "uimodules=", "uimodules=2,0x2000007;3,0x2000006;"));
        if (GetParam().sso) {
            // The platform keeps its state in the user's application-data folder.
            setenv("XDG_CONFIG_HOME", (dir_ + "/appdata").c_str(), 1);
            server_ = StartSsoServer(dir_, client_ + "/server.pem", AliceKeys());
            ASSERT_GT(server_.port, 0) << "no startup line: " << server_.line;
            WriteHostFile(client_ + "/SSOPlatform.ini", SsoPlatformIni(server_.port));
            ASSERT_TRUE(ReplaceLine(common, "ID=0x2000018", "ID=0x2000017"));
        } else {
            // The client's key file is the build's, from the same test-only key.
            server_ = StartAuthServer(dir_);
            ASSERT_GT(server_.port, 0) << "no startup line: " << server_.line;
            WriteHostFile(client_ + "/config/APServer.xml", ApServerXml(server_.port));
        }
    }

    void TearDown() override {
        if (GetParam().sso) unsetenv("XDG_CONFIG_HOME");
    }

    // More of Alice's record at the SSO server (login_servers.h).
    virtual std::string AliceKeys() { return ""; }

    // kdrm-launcher on the test's client with the answers file, its output in <name>.txt.
    kdrm_test::ProgramRun RunLauncher(const std::string& answers,
                                      const std::string& name = "launcher") {
        return kdrm_test::RunProgram(
            {KDRM_LAUNCHER_PATH, "--headless", "--answers", answers, client_},
            dir_ + "/" + name + ".txt", 120000);
    }

    // The run ended as the flow ends: by itself, with the flow's quit code.
    static void ExpectFlowEnded(const kdrm_test::ProgramRun& run) {
        EXPECT_FALSE(run.timedOut) << run.output;
        EXPECT_EQ(run.exitCode, 2) << "not the flow's quit code\n" << run.output;
    }

    // Answers typing `password` for 10001 into the login panel when it shows, then the
    // server selection's first row.
    std::string WriteAnswers(const std::string& password, const std::string& box = "",
                             const std::string& steps = "") {
        std::string json =
            "{\"answers\": [\n" + steps +
            " {\"on\": \"shown\", \"layout\": \"Container_Login.tpf\", \"type\": {\"C1_Uin_Edt\": "
            "\"10001\", \"C1_Pass_Edt\": \"" + password + "\"}, \"check\": {\"C1_License_Chk\": "
            "true}, \"click\": \"C1_Login_Btn\"},\n";
        if (!box.empty()) {
            json += " {\"layout\": \"Dlg_ComSmall1.tpf\", \"expect\": \"" + box +
                    "\", \"click\": \"Button_Ok\"},\n";
        }
        json += " {\"layout\": \"Dlg_ServerSelect.tpf\", \"select\": {\"List_Servers\": 0}, "
                "\"click\": \"Button_Next\"}\n]}\n";
        const std::string path = dir_ + "/answers.json";
        WriteHostFile(path, json);
        return path;
    }

    // The states the sample plug-in was told were shown, as "show <state>" lines.
    std::vector<std::string> Shown() {
        std::vector<std::string> shown;
        std::istringstream record(ReadText(client_ + "/plugins/plugins.record"));
        std::string line;
        while (std::getline(record, line)) {
            const auto at = line.find(" show ");
            if (at != std::string::npos) shown.push_back(line.substr(at + 1));
        }
        return shown;
    }

    // The client's log files, whole.
    std::string Log() {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(client_ + "/log", ec)) {
            text += ReadText(e.path().string());
        }
        return text;
    }

    kdrm_test::TempClientRoot root_{0, "kdrm_login_e2e", ""};
    std::string dir_, client_;
    TestServer server_;
};

TEST_P(LauncherSignInTest, TypedSignInMovesTheFlowPastTheLoginStep) {
    const std::string answers = WriteAnswers(kPassword);
    const kdrm_test::ProgramRun run = RunLauncher(answers);
    ASSERT_TRUE(run.started);
    ExpectFlowEnded(run);
    EXPECT_NE(run.output.find("run callback: 10001\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("report: id 3 channel 4 value 1\n"), std::string::npos)
        << "the login core reported no success\n" << run.output;
    EXPECT_NE(run.output.find("report: id 8 channel 4 value 5\n"), std::string::npos)
        << "the window did not finish the step\n" << run.output;
    EXPECT_NE(run.output.find("modal run: Dlg_ServerSelect.tpf"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("(failed)"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("window failure"), std::string::npos) << run.output;
    EXPECT_EQ(Shown(), (std::vector<std::string>{"show 2 33554439", "show 3 33554438"}));
}

// A wrong password: the box shows the server's text, the login step stays. Nothing ends the
// run then, so the test ends the launcher once the box was answered (its log says so). The
// window's tests cover both accounts; one run here is enough.
class LauncherWrongPasswordTest : public LauncherSignInTest {};

TEST_P(LauncherWrongPasswordTest, TheBoxShowsTheServersTextAndTheStepStays) {
    const std::string answers = WriteAnswers("wrong horse", GetParam().refusal);
    kdrm_test::ChildServer launcher(
        {KDRM_LAUNCHER_PATH, "--headless", "--answers", answers, client_});
    ASSERT_TRUE(launcher.Running());
    std::string output;
    for (std::string line; output.find("report: id 3 channel 4 value 2\n") == std::string::npos;) {
        line = launcher.ReadLine(60000);
        ASSERT_FALSE(line.empty()) << "the login core reported no failure\n" << output;
        output += line + "\n";
    }
    // The window cancels the attempt once the player closed the box.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Log().find("CancelLoglin") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string log = Log();
    const auto box = log.find("[CKdrmMessageBox::DoModal] lpszText = ");
    ASSERT_NE(box, std::string::npos) << "no box\n" << output << log;
    const std::string shown = log.substr(box, log.find('\n', box) - box);
    EXPECT_NE(shown.find(GetParam().refusal), std::string::npos) << shown;
    EXPECT_LT(box, log.find("CancelLoglin")) << "the attempt was cancelled before the box";
    EXPECT_EQ(Shown(), (std::vector<std::string>{"show 2 33554439"}));
}

const Account kDirect{"Direct", false, "帐号或密码错误，请重新输入。"};
const Account kSso{"Sso", true, "密码错误，请重新输入"};

std::string NameOf(const ::testing::TestParamInfo<Account>& info) { return info.param.what; }

INSTANTIATE_TEST_SUITE_P(Accounts, LauncherSignInTest, ::testing::Values(kDirect, kSso), NameOf);
INSTANTIATE_TEST_SUITE_P(Accounts, LauncherWrongPasswordTest, ::testing::Values(kDirect), NameOf);

// "Remember password" ticked on one run of the SSO account: the next run shows the account
// with the placeholder and signs in with the remembered credential, nothing typed.
class LauncherRememberedPasswordTest : public LauncherSignInTest {
protected:
    kdrm_test::ProgramRun Run(const std::string& name, const std::string& login) {
        const std::string answers = dir_ + "/" + name + ".json";
        WriteHostFile(
            answers, "{\"answers\": [\n {\"on\": \"shown\", \"layout\": \"Container_Login.tpf\", " +
                         login +
                         ", \"click\": \"C1_Login_Btn\"},\n {\"layout\": "
                         "\"Dlg_ServerSelect.tpf\", \"select\": {\"List_Servers\": 0}, "
                         "\"click\": \"Button_Next\"}\n]}\n");
        std::filesystem::remove(client_ + "/plugins/plugins.record");
        return RunLauncher(answers, name);
    }

    // The first sign-in request the server got since the last call (its log line), and the
    // whole log since then in log_.
    std::string FirstTicketRequest() {
        std::string first;
        log_.clear();
        for (std::string line = server_.process->ReadLine(5000); !line.empty();
             line = server_.process->ReadLine(500)) {
            log_ += line + "\n";
            if (first.empty() && line.rfind("op=ticket ", 0) == 0) first = line;
        }
        return first;
    }

    std::string log_;
};

TEST_P(LauncherRememberedPasswordTest, TheNextRunSignsInThroughThePlaceholder) {
    const kdrm_test::ProgramRun first =
        Run("first",
            "\"type\": {\"C1_Uin_Edt\": \"10001\", \"C1_Pass_Edt\": \"" + std::string(kPassword) +
                "\"}, \"check\": {\"C1_License_Chk\": true, \"C1_RememberPass_Chk\": true}");
    ASSERT_TRUE(first.started);
    ASSERT_FALSE(first.timedOut) << first.output;
    ASSERT_EQ(first.exitCode, 2) << "not the flow's quit code\n" << first.output;
    ASSERT_NE(first.output.find("report: id 3 channel 4 value 1\n"), std::string::npos)
        << first.output;
    // The password's digest (credential 2) asked the server to remember the sign-in.
    const std::string typed = FirstTicketRequest();
    EXPECT_NE(typed.find("cCredentialType:u8=2,bufCredential:buffer(16)=***"), std::string::npos)
        << log_;
    EXPECT_NE(typed.find("bRememberPwdLogin:bool=1"), std::string::npos) << log_;

    // Nothing typed: the account box and the placeholder come from the first run.
    const kdrm_test::ProgramRun second =
        Run("second", "\"expect\": \"10001\", \"check\": {\"C1_License_Chk\": true}");
    ASSERT_TRUE(second.started);
    ExpectFlowEnded(second);
    EXPECT_NE(second.output.find("run callback: 10001\n"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("report: id 3 channel 4 value 1\n"), std::string::npos)
        << "the login core reported no success\n"
        << second.output;
    EXPECT_EQ(second.output.find("window failure"), std::string::npos) << second.output;
    EXPECT_EQ(Shown(), (std::vector<std::string>{"show 2 33554439", "show 3 33554438"}));
    // The remembered credential the server gave (type 3), not a password digest.
    EXPECT_NE(FirstTicketRequest().find("cCredentialType:u8=3,bufCredential:buffer(24)=***"),
              std::string::npos)
        << log_;
    EXPECT_EQ(Log().find(Md5Hex(kPassword)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Accounts, LauncherRememberedPasswordTest, ::testing::Values(kSso), NameOf);

// A remembered account whose placeholder the player replaces: a wrong new password is
// refused, the right one signs in, and each time the server gets the typed password's digest
// (credential 2), never the remembered credential.
TEST_P(LauncherRememberedPasswordTest, ANewPasswordTypedOverThePlaceholderIsTheOneSent) {
    const kdrm_test::ProgramRun first =
        Run("first",
            "\"type\": {\"C1_Uin_Edt\": \"10001\", \"C1_Pass_Edt\": \"" + std::string(kPassword) +
                "\"}, \"check\": {\"C1_License_Chk\": true, \"C1_RememberPass_Chk\": true}");
    ASSERT_TRUE(first.started);
    ASSERT_EQ(first.exitCode, 2) << "not the flow's quit code\n" << first.output;
    FirstTicketRequest();

    // The wrong new password: the server's refusal in the box, the step stays. Nothing ends
    // the run then: the test ends it once the failure is reported.
    const std::string wrong = dir_ + "/wrong.json";
    WriteHostFile(wrong,
                  "{\"answers\": [\n {\"on\": \"shown\", \"layout\": \"Container_Login.tpf\", "
                  "\"expect\": \"10001\", \"type\": {\"C1_Pass_Edt\": \"wrong horse\"}, "
                  "\"check\": {\"C1_License_Chk\": true}, \"click\": \"C1_Login_Btn\"},\n"
                  " {\"layout\": \"Dlg_ComSmall1.tpf\", \"expect\": \"" +
                      std::string(kSso.refusal) + "\", \"click\": \"Button_Ok\"}\n]}\n");
    {
        kdrm_test::ChildServer launcher(
            {KDRM_LAUNCHER_PATH, "--headless", "--answers", wrong, client_});
        ASSERT_TRUE(launcher.Running());
        std::string output;
        for (std::string line; output.find("report: id 3 channel 4 value 2\n") == std::string::npos;) {
            line = launcher.ReadLine(60000);
            ASSERT_FALSE(line.empty()) << "the login core reported no failure\n" << output;
            output += line + "\n";
        }
        EXPECT_EQ(output.find("report: id 3 channel 4 value 1\n"), std::string::npos) << output;
    }
    const std::string refused = FirstTicketRequest();
    EXPECT_NE(refused.find("cCredentialType:u8=2,bufCredential:buffer(16)=***"), std::string::npos)
        << log_;
    EXPECT_NE(log_.find("-> wrong credential"), std::string::npos) << log_;

    // The right new password over the placeholder signs in.
    const kdrm_test::ProgramRun second =
        Run("second",
            "\"expect\": \"10001\", \"type\": {\"C1_Pass_Edt\": \"" + std::string(kPassword) +
                "\"}, \"check\": {\"C1_License_Chk\": true}");
    ASSERT_TRUE(second.started);
    ExpectFlowEnded(second);
    EXPECT_NE(second.output.find("report: id 3 channel 4 value 1\n"), std::string::npos)
        << "the login core reported no success\n"
        << second.output;
    EXPECT_EQ(second.output.find("window failure"), std::string::npos) << second.output;
    EXPECT_NE(FirstTicketRequest().find("cCredentialType:u8=2,bufCredential:buffer(16)=***"),
              std::string::npos)
        << "not the typed password's digest\n"
        << log_;
}

// The SSO server asks Alice for a verify code, then for her card; the picture JPEG comes from
// the server.
class LauncherSsoStepsTest : public LauncherSignInTest {
protected:
    std::string AliceKeys() override {
        const std::vector<std::uint8_t> jpeg = MakeJpeg(dir_, 150, 60);
        const std::string png = ReadText(client_ + "/ui/res/clear.png");
        if (jpeg.empty() || png.empty()) return "";
        keys_ = VerifyPictureKeys(png, "abcd") + GuardKeys(3, CardItem(), CardAnswer("123456"),
                                                         std::string(jpeg.begin(), jpeg.end()));
        return keys_;
    }
    std::string keys_;  // empty when the pictures could not be made
};

TEST_P(LauncherSsoStepsTest, VerifyCodeAndCardThenTheFlowMovesOn) {
    ASSERT_NE(keys_, "") << "cjpeg (libjpeg-turbo-progs) did not run";
    // The code into the verify dialog; the card, the only method, comes with the prompt: its
    // cells typed once its picture shows.
    const std::string answers = WriteAnswers(
        kPassword, "",
        " {\"on\": \"shown\", \"layout\": \"Dlg_Login_Yzm.tpf\", \"type\": "
        "{\"Dlg_Login_Yzm_Enter_Edt\": \"abcd\"}, \"click\": \"Dlg_Virify_OK_Btn\"},\n"
        " {\"on\": \"shown\", \"layout\": \"Dlg_mibao2.tpf\", \"control\": \"C_PGMBK\", \"type\": "
        "{\"Edit_Anwser1\": \"12\", \"Edit_Anwser2\": \"34\", \"Edit_Anwser3\": \"56\"}, "
        "\"click\": \"But_PGOk\"},\n");
    const kdrm_test::ProgramRun run = RunLauncher(answers);
    ASSERT_TRUE(run.started);
    ExpectFlowEnded(run);
    EXPECT_NE(run.output.find("report: id 8 channel 4 value 5\n"), std::string::npos)
        << "the window did not finish the step\n" << run.output;
    EXPECT_EQ(run.output.find("window failure"), std::string::npos) << run.output;
    EXPECT_EQ(Shown(), (std::vector<std::string>{"show 2 33554439", "show 3 33554438"}));
    // The server's log, one line a request: "op=<op> {...} -> event <kind>".
    std::vector<std::string> requests;
    std::string log;
    for (std::string line = server_.process->ReadLine(5000); !line.empty();
         line = server_.process->ReadLine(500)) {
        log += line + "\n";
        const auto op = line.find("op="), space = line.find(' ');
        const auto event = line.rfind("-> event ");
        if (op != 0 || event == std::string::npos) continue;
        requests.push_back(line.substr(3, space - 3) + " " + line.substr(event + 9));
    }
    // Signed in with a verify code (6529), the guard's items (6532), the card picture (6534),
    // its answer taken (6528), then the cross ticket.
    EXPECT_EQ(requests, (std::vector<std::string>{"ticket 6529", "verify 6532", "guard 6534",
                                                  "guard 6528", "ticket 6528"}))
        << log;
}

INSTANTIATE_TEST_SUITE_P(Accounts, LauncherSsoStepsTest, ::testing::Values(kSso), NameOf);

// The SSO server asks Alice for a web picture: the page's answer (the driver's "page" rule)
// goes back as ticket and random text, and the flow moves on.
class LauncherSsoWebPictureTest : public LauncherSignInTest {
protected:
    std::string AliceKeys() override {
        return ", \"web_pic\": {\"url\": \"https://verify.test/newpic\", \"ticket\": "
               "\"tk-e2e\", \"randstr\": \"rs-e2e\"}";
    }
};

TEST_P(LauncherSsoWebPictureTest, PageAnswerThenTheFlowMovesOn) {
    const std::string answers = WriteAnswers(
        kPassword, "",
        " {\"layout\": \"new_pic.tpf\", \"page\": {\"NotifyStartEditContent\": "
        "\"{\\\"ticket\\\": \\\"tk-e2e\\\", \\\"randstr\\\": \\\"rs-e2e\\\"}\"}},\n");
    const kdrm_test::ProgramRun run = RunLauncher(answers);
    ASSERT_TRUE(run.started);
    ExpectFlowEnded(run);
    EXPECT_NE(run.output.find("modal run: new_pic.tpf \""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("report: id 8 channel 4 value 5\n"), std::string::npos)
        << "the window did not finish the step\n" << run.output;
    EXPECT_EQ(run.output.find("(failed)"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("window failure"), std::string::npos) << run.output;
    EXPECT_EQ(Shown(), (std::vector<std::string>{"show 2 33554439", "show 3 33554438"}));
    // A web picture asked (6531), the answer's ticket and random text checked (6528).
    std::string log;
    for (std::string line = server_.process->ReadLine(5000); !line.empty();
         line = server_.process->ReadLine(500)) {
        log += line + "\n";
    }
    EXPECT_NE(log.find("-> event 6531\nop=verify "), std::string::npos) << log;
    EXPECT_NE(log.find("bufTicket:buffer(6)=***,bufRandStr:buffer(6)=***}} -> event 6528\n"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Accounts, LauncherSsoWebPictureTest, ::testing::Values(kSso),
                         [](const ::testing::TestParamInfo<Account>& info) {
                             return info.param.what;
                         });

}  // namespace
}  // namespace login_ui_test
