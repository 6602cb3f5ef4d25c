// The update core's failure reports and repair-tool download against nginx: each test builds
// an update tree, serves it, breaks something, and runs kdrm-update-host on a client
// directory of its own; the host prints every window call and report the core makes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "local_files.h"
#include "nginx_server.h"
#include "temp_client.h"
#include "update_tree.h"

// posix_spawn below passes this process's environment, including the XDG variables set just before
// the spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Returns the whole file byte for byte, or an empty string if it cannot be opened.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders, then replaces any earlier content.
void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The search restarts one byte after each match, so overlapping matches count: "aaa" holds "aa"
// twice.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A port nothing listens on: bound, then closed.
int ClosedPort() {
    // The zeroed sin_port asks the kernel for a free port. getsockname reads which one was picked,
    // and closing the socket leaves nothing listening there. Returns 0 on any failure, which
    // callers assert against.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    return ntohs(a.sin_port);
}

class UpdateFault : public ::testing::Test {
protected:
    // Sets up a client folder with the four modules, Vabel.ini, the common config and a local
    // version of 1.0.0. The source tree is at 1.0.1 and holds a 40000-byte map.pak. kdrm.lst and
    // repair.exe are only placed in the tree by RepairToolDownload.
    void SetUp() override {
        ASSERT_TRUE(kdrm_test::NginxAvailable());
        ASSERT_TRUE(m_root.ok() && m_runtime.ok());
        m_client = m_root.Host("client");
        fs::create_directories(m_client);
        for (const char* module :
             {KDRM_LIBRARY_PATH, KDRM_VABFACT_PATH, KDRM_DLENGINE_PATH, KDRM_DOWNLOAD_PATH}) {
            fs::copy_file(module, m_client + "/" + fs::path(module).filename().string());
        }
        Write(m_client + "/Vabel.ini",
              "[361]\nDLL=VabFact.dll\n[1014]\nDLL=VabelDE.dll\n[148]\nDLL=VabelDL.dll\n"
              "[140]\nDLL=VabelDL.dll\n");
        Common("");
        Write(m_client + "/game/mmog_data.xml", dlengine::VersionFileText("1.0.0", "1.0.0"));
        Write(m_root.Host("src/data/map.pak"), std::string(40000, 'm'));
        Write(m_root.Host("src/readme.txt"), "version 1.0.1\n");
        Write(m_root.Host("kdrm.lst"), "[KDRM_CheckList]\n");
        Write(m_root.Host("repair.exe"), "the repair tool, version 2\n");
        m_source.branches.push_back({100, "Main", "1.0.1", "1.0.1 (test)", m_root.Host("src")});
    }

    // Rewrites the whole file each time, so a test's later call with extra sections replaces the
    // call in SetUp.
    void Common(const std::string& more) {
        Write(m_client + "/config/commonconfig.cfg",
              "[client]\nmainbranch=100\n[branch100]\npath=game\nname=Main\n[checkclient]\n"
              "gamepath=game\\\n" + more);
    }

    // Builds the tree, starts nginx and points the engine at it (or at `url`).
    void Serve(const std::string& url = "") {
        // The tree is built from m_source at call time, so a test changes the source before
        // calling Serve and breaks the served copy in www after it. A failed ASSERT here returns
        // from Serve only.
        dlengine::Manifest manifest;
        std::string error;
        ASSERT_TRUE(update_tree::BuildTree(m_source, m_root.Host("www"), &manifest, &error))
            << error;
        ASSERT_TRUE(m_server.Start(m_root.Host("nginx"), m_root.Host("www"), &error)) << error;
        Engine(url.empty() ? m_server.BaseUrl() : url);
    }
    void Engine(const std::string& url) {
        // Connect and stall timeouts of 1000 ms each bound how long a refused or paused server
        // keeps the host waiting.
        Write(m_client + "/config/downloadengine.ini",
              "[server]\nurl=" + url + "\n[timeouts]\nconnectms=1000\nstallms=1000\n");
    }

    // Runs the host; its printed lines in m_printed, its exit code returned.
    int RunHost() {
        const std::string output = m_root.Host("host.log");
        std::vector<std::string> args = {KDRM_UPDATE_HOST_PATH, m_client};
        std::vector<char*> argv;
        // The argv pointers point into args, which lives until the spawn has returned.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_root.Host("appdata").c_str(), 1);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // stdout goes to host.log and stderr is duplicated onto it, so both end in one file that
        // is read after the host exits.
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) return -1;
        int status = 0;
        // Retries until waitpid succeeds, for example after an interrupted wait.
        while (waitpid(pid, &status, 0) < 0) {
        }
        m_printed = Read(output);
        // A host killed by a signal returns -1, the same as a failed spawn.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool Printed(const std::string& part) const {
        return m_printed.find(part) != std::string::npos;
    }
    // A text report as printed: whole, or its start only.
    std::string Report(int id, const std::string& text) const {
        return ReportStart(id, text) + "\"";
    }
    std::string ReportStart(int id, const std::string& text) const {
        return "report: id " + std::to_string(id) + " channel 1 text \"" + text;
    }

    kdrm_test::TempFolder m_root{"kdrm_update_fault"};
    kdrm_test::TempFolder m_runtime{"kdrm_run"};
    std::string m_client;
    update_tree::TreeSource m_source;
    kdrm_test::NginxServer m_server;
    std::string m_printed;
};

// The 120-character folder makes the address longer than 126 characters. The test expects its
// first 126 characters as text 5 and the rest as text 6. The file is removed after Serve, so the
// manifest still lists it and the request gets a 404.
TEST_F(UpdateFault, NotFoundUnderALongPathReportsTheAddressInTwoTexts) {
    const std::string folder = "data/" + std::string(120, 'd');
    Write(m_root.Host("src/" + folder + "/deep.pak"), "deep");
    Serve();
    fs::remove(m_root.Host("www/branch100/" + folder + "/deep.pak"));
    EXPECT_EQ(RunHost(), 1) << m_printed;
    const std::string url = m_server.BaseUrl() + "branch100/" + folder + "/deep.pak";
    ASSERT_GT(url.size(), 126u);
    EXPECT_TRUE(Printed("window: OnUpdateFail(0x00000108)")) << m_printed;
    EXPECT_TRUE(Printed(ReportStart(8, "G:{no Guid}F:" + folder + "/deep.pakT:tD:"))) << m_printed;
    EXPECT_TRUE(Printed("L:404E:0\"")) << m_printed;
    EXPECT_TRUE(Printed(Report(5, url.substr(0, 126)))) << m_printed;
    EXPECT_TRUE(Printed(Report(6, url.substr(126)))) << m_printed;
}

TEST_F(UpdateFault, ARefusedPortReportsTheManifestAddress) {
    // No tree is built or served, so the first request is for manifest.ini and it reaches a closed
    // port.
    const int port = ClosedPort();
    ASSERT_NE(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    Engine(url);
    EXPECT_EQ(RunHost(), 1) << m_printed;
    EXPECT_TRUE(Printed("window: OnUpdateFail(0x00000107)")) << m_printed;
    EXPECT_TRUE(Printed(ReportStart(8, "G:{no Guid}F:manifest.iniT:tD:"))) << m_printed;
    EXPECT_TRUE(Printed("text \"H:127.0.0.1:" + std::to_string(port) + "W:L:0E:")) << m_printed;
    EXPECT_TRUE(Printed(Report(5, url + "manifest.ini"))) << m_printed;
}

TEST_F(UpdateFault, APausedServerIsATimeOut) {
    Serve();
    m_server.Pause();
    const int code = RunHost();
    // Resumed right after the host exits, before the exit code and output are checked.
    m_server.Resume();
    EXPECT_EQ(code, 1) << m_printed;
    EXPECT_TRUE(Printed("window: OnUpdateFail(0x2C00015B)")) << m_printed;
    EXPECT_TRUE(Printed("F:manifest.iniT:xD:")) << m_printed;
}

TEST_F(UpdateFault, AShortFileFailsItsDigest) {
    Serve();
    // The manifest was built from the 40000-byte source, so the 100 served bytes cannot match its
    // digest.
    Write(m_root.Host("www/branch100/data/map.pak"), std::string(100, 'm'));
    EXPECT_EQ(RunHost(), 1) << m_printed;
    EXPECT_TRUE(Printed("window: OnUpdateFail(0x2C0001F3)")) << m_printed;
    EXPECT_TRUE(Printed("F:data/map.pakT:t")) << m_printed;
}

TEST_F(UpdateFault, AnUnreadableManifestIsHandedToTheRepairTool) {
    // The extra section turns on handing an update failure to the repair tool. The served manifest
    // is then overwritten with text that does not parse.
    Common("[launchrepair]\nupdatefail=1\n");
    Serve();
    Write(m_root.Host("www/manifest.ini"), "not a manifest\n");
    EXPECT_EQ(RunHost(), 1) << m_printed;
    EXPECT_TRUE(Printed("report: id 2 channel 1 text \"the manifest is not valid")) << m_printed;
    EXPECT_TRUE(Printed("window: OnNeedRepairClient(\"-t\", 0x2C0001A6)")) << m_printed
        << "no check ran: no check list to pass";
    EXPECT_TRUE(Printed("report: id 5 channel 1 value 2")) << m_printed;
}

TEST_F(UpdateFault, AFolderInTheWayNamesTheFile) {
    Serve();
    // A folder at the file's path blocks it. Either a write or a rename failure code is accepted,
    // and report 9 carries only the file name.
    fs::create_directories(m_client + "/game/data/map.pak/inside");
    EXPECT_EQ(RunHost(), 1) << m_printed;
    const bool write = Printed("window: OnUpdateFail(0x00000106)");
    const bool rename = Printed("window: OnUpdateFail(0x0000010A)");
    EXPECT_TRUE(write || rename) << m_printed;
    EXPECT_TRUE(Printed(Report(9, "map.pak"))) << m_printed;
}

// ---- the repair tool --------------------------------------------------------------------------

class RepairToolDownload : public UpdateFault {
protected:
    // Adds the check list and repair tool to the tree and puts a copy with other content in the
    // client folder.
    void SetUp() override {
        UpdateFault::SetUp();
        m_source.checkList = m_root.Host("kdrm.lst");
        m_source.repairTool = m_root.Host("repair.exe");
        m_source.checkFlags = 2;
        Write(m_client + "/repair.exe", "a broken copy\n");
    }
    // The space after the path ends the request target in each access-log line, so longer paths do
    // not count.
    int ToolGets() const { return Count(m_server.AccessLog(), "GET /tools/repair.exe "); }
};

TEST_F(RepairToolDownload, ABrokenCopyIsFetchedAgain) {
    Serve();
    EXPECT_EQ(RunHost(), 0) << m_printed;
    EXPECT_EQ(Read(m_client + "/repair.exe"), "the repair tool, version 2\n");
    EXPECT_EQ(ToolGets(), 1) << m_server.AccessLog();
    EXPECT_TRUE(Printed("window: OnRepairProgress(1, 0)")) << m_printed;
    EXPECT_TRUE(Printed("report: id 3 channel 1 value 1")) << m_printed;
    EXPECT_TRUE(Printed("window: AllowPreDownload(0")) << m_printed;
}

// With the tool gone from the server, the test expects two requests and two failed progress calls.
// The update still goes on to write version 1.0.1.
TEST_F(RepairToolDownload, NotFoundTwiceThenThePreDownloadStepAndNoThirdRequest) {
    Serve();
    fs::remove(m_root.Host("www/tools/repair.exe"));
    EXPECT_EQ(RunHost(), 0) << m_printed << "the version download goes on";
    EXPECT_EQ(ToolGets(), 2) << m_server.AccessLog();
    EXPECT_EQ(Count(m_printed, "window: OnRepairProgress(0, 0)"), 2) << m_printed;
    EXPECT_TRUE(Printed("window: OnRepairProgress(1, 0)")) << m_printed;
    EXPECT_TRUE(Printed("window: AllowPreDownload(0")) << m_printed;
    EXPECT_EQ(dlengine::ReadLocalVersion(m_client + "/game/mmog_data.xml"), "1.0.1");
}

TEST_F(RepairToolDownload, AServedCopyOfAnotherDigestIsRefusedTwice) {
    Serve();
    // The manifest holds the digest of version 2, so the replaced tool is refused on both tries
    // and never replaces the client's copy.
    Write(m_root.Host("www/tools/repair.exe"), "someone else's tool\n");
    EXPECT_EQ(RunHost(), 0) << m_printed;
    EXPECT_EQ(ToolGets(), 2) << m_server.AccessLog();
    EXPECT_EQ(Count(m_printed, "report: id 3 channel 1 value 263"), 2) << m_printed;
    EXPECT_NE(Read(m_client + "/repair.exe"), "someone else's tool\n");
}

}  // namespace
