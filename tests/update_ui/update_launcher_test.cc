// The update window in whole runs of kdrm-launcher on a copy of the assembled sample client,
// every window answered from an answers file and pictured: the flow's walk with both update
// steps against nginx (the second through a real HTTP proxy the player chose), the fail view
// closed by a rule on its showing, and a self-update that hands over to the assistant. The
// login and launch steps are the test's own (walk_steps/), standing for what the update
// window does not see.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "launcher_run.h"
#include "local_files.h"
#include "nginx_server.h"
#include "proxy_servers.h"
#include "temp_client.h"
#include "tool_copies.h"
#include "update_host_run.h"
#include "update_tree.h"

namespace {

namespace fs = std::filesystem;

using kdrm_test::ReadHostFile;
using kdrm_test::WriteHostFile;

// Each test copies the sample client in SetUp, then either publishes an update tree through nginx
// with Serve or points the engine at a chosen URL with Engine, and Run writes an answers file and
// runs the launcher headless on that client. The checks read the exit code, the record's show
// entries through States, files the run left in the client, nginx's access log and the screenshots
// folder. SetUp deletes the old record before any run, so every show entry a test sees comes from
// its own run. Each run gets kLauncherBoundMs, 120000 ms or two minutes, as its time bound.
constexpr int kLauncherBoundMs = 120000;

// Counts overlapping matches too, because each search restarts one character past the last match:
// Count("aaa", "aa") is 2.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Each test gets fresh temporary folders: root_ holds the client copy, the published tree, nginx's
// folder, the answers, the screenshots and the launcher's output, while runtime_ serves as
// XDG_RUNTIME_DIR.
class UpdateLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing nginx fails the test here rather than skipping it.
        ASSERT_TRUE(kdrm_test::NginxAvailable());
        ASSERT_TRUE(root_.ok() && runtime_.ok());
        client_ = root_.Host("client");
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, client_));
        // Without this, States would also read shows recorded by the client copy's own record
        // file; fs::remove on a missing file returns false without throwing.
        fs::remove(client_ + "/plugins/plugins.record");
        // The library's own update window serves both update steps; the login and launch
        // steps are the test's (WalkSteps.dll), whatever the sample client routes there.
        std::string ini = ReadHostFile(client_ + "/Vabel.ini");
        // Removes each of these ids' sections where the header is directly followed by its DLL
        // line, in any letter case and with either line ending. Only 0x2000007 and 0x200000B are
        // added back below, so 0x200000C is left without a section.
        for (const char* id : {"0x200000C", "0x2000007", "0x200000B"}) {
            ini = std::regex_replace(
                ini, std::regex(std::string(R"(\[)") + id + R"(\]\r?\nDLL=[^\r\n]*\r?\n)",
                                std::regex::icase),
                "");
        }
        // The leading line break starts the new sections on a line of their own even when the file
        // does not end in one.
        WriteHostFile(client_ + "/Vabel.ini",
                      ini + "\r\n[0x2000007]\r\nDLL=WalkSteps.dll\r\n"
                            "[0x200000B]\r\nDLL=WalkSteps.dll\r\n");
        // Overwrites any WalkSteps.dll the client copy already has.
        fs::copy_file(KDRM_WALK_STEPS_PATH, client_ + "/WalkSteps.dll",
                      fs::copy_options::overwrite_existing);
        // The answers in the first test find this dialog by its layout name and click its Proxy,
        // Back and Next buttons by these names.
        WriteHostFile(client_ + "/ui/layout/Dlg_WalkStep.tpf", R"({
  "VabelUILayout": {
    "UIObject": {
      "Type": "Dialog", "Name": "Dlg_WalkStep", "Caption": "Walk step", "Rect": [220, 140, 420, 200],
      "Children": [
        { "Type": "Button", "Name": "Button_Proxy", "Rect": [12, 156, 90, 28], "Text": "Proxy" },
        { "Type": "Button", "Name": "Button_Back", "Rect": [212, 156, 90, 28], "Text": "Back" },
        { "Type": "Button", "Name": "Button_Next", "Rect": [312, 156, 90, 28], "Text": "Next" }
      ]
    }
  }
})");
        // Branch 100 at version 1.0.1 publishes this readme; the first test expects it at
        // game/data/readme.txt, and Engine lists branch 100 as the only branch.
        WriteHostFile(root_.Host("src/data/readme.txt"), "version 1.0.1\n");
        source_.branches.push_back({100, "Main", "1.0.1", "1.0.1 (test)", root_.Host("src")});
    }

    // Builds the tree, starts nginx and points the engine at it.
    void Serve() {
        dlengine::Manifest manifest;
        std::string error;
        // A failed ASSERT returns only from this helper, not from the calling test.
        ASSERT_TRUE(update_tree::BuildTree(source_, root_.Host("www"), &manifest, &error)) << error;
        ASSERT_TRUE(server_.Start(root_.Host("nginx"), root_.Host("www"), &error)) << error;
        Engine(server_.BaseUrl());
    }
    void Engine(const std::string& url) {
        // Short connect and stall times with no retries make a failing run end quickly; the fail
        // test points this at a free local port.
        WriteHostFile(client_ + "/config/downloadengine.ini",
                      "[server]\r\nurl=" + url + "\r\n[branches]\r\nlist=100\r\n"
                      "[timeouts]\r\nconnectms=1000\r\nstallms=1000\r\nretries=0\r\n");
    }

    // Runs the launcher with these answers; its output in output_.
    kdrm_test::ProgramRun Run(const std::string& answers) {
        WriteHostFile(root_.Host("answers.json"), answers);
        // setenv changes the test process's own environment with overwrite on, so these values
        // stay set for later tests in the same binary.
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", root_.Host("appdata").c_str(), 1);
        // The client folder is the launcher's last argument.
        kdrm_test::ProgramRun run = kdrm_test::RunProgram(
            {KDRM_LAUNCHER_PATH, "--headless", "--answers", root_.Host("answers.json"),
             "--screenshots", root_.Host("shots"), client_},
            root_.Host("launcher.txt"), kLauncherBoundMs);
        // Kept so Printed and Count can search the run's output after Run returns.
        output_ = run.output;
        return run;
    }

    bool Printed(const std::string& part) const { return output_.find(part) != std::string::npos; }

    // Pictures of the main window (the update window is its sub-layout).
    int MainWindowPictures() const {
        int n = 0;
        std::error_code ec;
        // The error_code overload yields no entries when shots does not exist, so the count is 0
        // instead of an exception.
        for (const auto& entry : fs::directory_iterator(root_.Host("shots"), ec)) {
            // Each file name containing mainframe.tpf adds one.
            n += entry.path().filename().string().find("mainframe.tpf") != std::string::npos;
        }
        return n;
    }

    // Joins every "show N" in the record with commas, in file order. The pattern takes only one
    // digit, so "show 12" would read as "show 1".
    std::string States() const {
        const std::string record = ReadHostFile(client_ + "/plugins/plugins.record");
        std::string shown;
        const std::regex show("show [0-9]");
        for (auto it = std::sregex_iterator(record.begin(), record.end(), show);
             it != std::sregex_iterator(); ++it) {
            shown += (shown.empty() ? "" : ",") + it->str();
        }
        return shown;
    }

    kdrm_test::TempFolder root_{"kdrm_update_launcher"};
    kdrm_test::TempFolder runtime_{"kdrm_run"};
    std::string client_;
    update_tree::TreeSource source_;
    kdrm_test::NginxServer server_;
    std::string output_;
};

TEST_F(UpdateLauncherTest, TheWalkUpdatesThenFindsTheClientUpToDateThroughTheChosenProxy) {
    proxy_test::ProxyServer proxy;
    std::string error;
    fs::create_directories(root_.Host("proxy"));
    ASSERT_TRUE(proxy.Start(proxy_test::ProxyServer::Kind::kHttp, root_.Host("proxy"), &error))
        << error;
    Serve();
    const std::string answers =
        R"({"answers": [
  {"layout": "Dlg_WalkStep.tpf", "click": "Button_Proxy", "times": 1},
  {"layout": "Dlg_ProxySetting.tpf", "select": {"Dlg_Type_Combo": 2},
   "type": {"Dlg_Adress_Edt": "127.0.0.1", "Dlg_Port_Edt": ")" +
        std::to_string(proxy.Port()) + R"(",
            "Dlg_User_Edt": ")" + proxy_test::kUser + R"(", "Dlg_Pass_Edt": ")" +
        proxy_test::kPassword + R"("},
   "click": "Dlg_ProxySetting_OK_Btn", "times": 0},
  {"layout": "Dlg_ServerSelect.tpf", "click": "Button_Back", "times": 1},
  {"layout": "Dlg_ServerSelect.tpf", "select": {"List_Servers": 1}, "click": "Button_Next", "times": 0},
  {"layout": "Dlg_WalkStep.tpf", "click": "Button_Next", "times": 0}
]})";
    const kdrm_test::ProgramRun run = Run(answers);
    ASSERT_FALSE(run.timedOut) << output_;
    EXPECT_EQ(run.exitCode, 2) << output_;
    // Steps 2 and 3 each appear twice, matching the one Back click on the server list before its
    // Next.
    EXPECT_EQ(States(), "show 1,show 2,show 3,show 2,show 3,show 4,show 5") << output_;
    // One modal run of the walk step per walk-step answer click, plus one for each time the flow
    // returns to it.
    EXPECT_EQ(Count(output_, "modal run: Dlg_WalkStep.tpf"), 4) << output_;
    EXPECT_FALSE(Printed("Dlg_Demo")) << output_ << "no stand-in step";
    EXPECT_FALSE(Printed("window failure")) << output_;
    EXPECT_FALSE(Printed("(failed)")) << output_;
    EXPECT_EQ(dlengine::ReadLocalVersion(client_ + "/game/mmog_data.xml"), "1.0.1");
    EXPECT_EQ(ReadHostFile(client_ + "/game/data/readme.txt"), "version 1.0.1\n");
    // State 1 showed a transfer; state 4 found nothing to do.
    EXPECT_TRUE(Printed("report: id 2 channel 1 value 1\n")) << output_;
    EXPECT_TRUE(Printed("report: id 2 channel 5 value 3\n")) << output_;
    // The first update came straight, the second through the proxy the player set.
    const std::string log = server_.AccessLog();
    // One manifest fetch per update step; the first request came with no Via header ("-"), the
    // last one was relayed by tinyproxy.
    ASSERT_EQ(Count(log, "GET /manifest.ini "), 2) << log;
    // If the line has no newline, find returns npos and substr stops at the log's end.
    const auto line = [&log](std::size_t at) { return log.substr(at, log.find('\n', at) - at); };
    EXPECT_NE(line(log.find("GET /manifest.ini ")).find("via=\"-\""), std::string::npos) << log;
    EXPECT_NE(line(log.rfind("GET /manifest.ini ")).find("tinyproxy"), std::string::npos) << log;
    EXPECT_GE(MainWindowPictures(), 1);
}

// Nothing is served here, so the first update step fails against the free port. The answer fires
// when C2_Static_UpdateFail is shown, expects its text to be 263 and then clicks A_Close_Btn.
TEST_F(UpdateLauncherTest, TheFailViewIsClosedByARuleOnItsShowing) {
    const int port = proxy_test::FreePort();
    ASSERT_NE(port, 0);
    Engine("http://127.0.0.1:" + std::to_string(port) + "/");
    const kdrm_test::ProgramRun run = Run(R"({"answers": [
  {"on": "shown", "layout": "Container_Update.tpf", "control": "C2_Static_UpdateFail",
   "expect": "263", "click": "A_Close_Btn"}
]})");
    // A timeout means the shown rule never fired and no answer closed the window.
    ASSERT_FALSE(run.timedOut) << output_ << "nothing closed the fail view";
    EXPECT_EQ(run.exitCode, 2) << output_;
    EXPECT_FALSE(Printed("window failure")) << output_;
    EXPECT_TRUE(Printed("report: id 2 channel 1 value 263\n")) << output_;
    EXPECT_TRUE(Printed("report: id 9 channel 0 value 1\n")) << output_
        << "closed in the first update step";
    // Only the first state appears, and below the client keeps its installed version 1.0.0.
    EXPECT_EQ(States(), "show 1") << output_;
    EXPECT_EQ(dlengine::ReadLocalVersion(client_ + "/game/mmog_data.xml"), "1.0.0");
    EXPECT_GE(MainWindowPictures(), 1);
}

// Setting launcherFolder publishes the launcher's own files, so the run updates the launcher
// itself. assistant.exe is a copy of the test tool set to exit with 0, so the launcher can start
// it.
TEST_F(UpdateLauncherTest, ASelfUpdateHandsOverToTheAssistantAndQuitsWithThree) {
    WriteHostFile(root_.Host("launcher/notes.txt"), "the launcher's new notes\n");
    source_.launcherFolder = root_.Host("launcher");
    Serve();
    const std::string assistant = client_ + "/assistant.exe";
    ASSERT_TRUE(kdrm_test::PlaceToolCopy(KDRM_TESTTOOL_PATH, assistant, "--exit 0\n"));
    // No answers are needed: the run ends with exit code 3 before any dialog waits for input.
    const kdrm_test::ProgramRun run = Run(R"({"answers": []})");
    ASSERT_FALSE(run.timedOut) << output_;
    EXPECT_EQ(run.exitCode, 3) << output_;
    EXPECT_FALSE(Printed("window failure")) << output_;
    // The new launcher file is first placed in ClientBack inside the client.
    EXPECT_EQ(ReadHostFile(client_ + "/ClientBack/notes.txt"), "the launcher's new notes\n");
    // With no recorded command line, value_or gives an empty string, so both finds below fail and
    // print it.
    const std::string cmdline = kdrm_test::RecordedItem(assistant, "cmdline").value_or("");
    // The backup folder's name comes lower-cased, as Windows paths are compared.
    EXPECT_NE(cmdline.find("\\clientback\\*.*\",\""), std::string::npos) << cmdline;
    // The command line also passes the -e switch with a quoted argument.
    EXPECT_NE(cmdline.find(" -e \""), std::string::npos) << cmdline;
    EXPECT_EQ(States(), "show 1") << output_;
    EXPECT_GE(MainWindowPictures(), 1);
}

}  // namespace
