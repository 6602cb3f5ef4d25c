// kdrm-update-host on a client directory of its own (the library, the factory and the engine
// module placed as the sample client places them) against nginx: the game is updated through
// the library's update core, or through the engine directly while the library has none, and
// the host prints what it saw.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "local_files.h"
#include "nginx_server.h"
#include "temp_client.h"
#include "update_tree.h"

extern char** environ;

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs the host on `client` with its output in `output`; its exit code (-1 when it did not end
// normally).
int RunHost(const std::string& client, const std::string& output) {
    std::vector<std::string> args = {KDRM_UPDATE_HOST_PATH, client};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateHostTest, HostUpdatesTheGameOfAClientFromNginx) {
    ASSERT_TRUE(kdrm_test::NginxAvailable());
    kdrm_test::TempFolder root("kdrm_update_host");
    kdrm_test::TempFolder runtime("kdrm_run");
    ASSERT_TRUE(root.ok() && runtime.ok());
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::string client = root.Host("client");
    std::filesystem::create_directories(client);
    for (const char* module : {KDRM_LIBRARY_PATH, KDRM_VABFACT_PATH, KDRM_DLENGINE_PATH}) {
        std::filesystem::copy_file(
            module, client + "/" + std::filesystem::path(module).filename().string());
    }
    Write(client + "/Vabel.ini", "[361]\nDLL=VabFact.dll\n[1014]\nDLL=VabelDE.dll\n");
    Write(client + "/config/commonconfig.cfg",
          "[client]\nmainbranch=100\n[branch100]\npath=game\nname=Main\n[checkclient]\ngamepath="
          "game\n");
    Write(client + "/game/mmog_data.xml", dlengine::VersionFileText("1.0.0", "1.0.0"));
    Write(root.Host("src/data/map.pak"), std::string(40000, 'm'));
    Write(root.Host("src/readme.txt"), "version 1.0.1\n");
    update_tree::TreeSource source;
    source.branches.push_back({100, "Main", "1.0.1", "1.0.1 (test)", root.Host("src")});
    dlengine::Manifest manifest;
    std::string error;
    ASSERT_TRUE(update_tree::BuildTree(source, root.Host("www"), &manifest, &error)) << error;
    kdrm_test::NginxServer server;
    ASSERT_TRUE(server.Start(root.Host("nginx"), root.Host("www"), &error)) << error;
    Write(client + "/config/downloadengine.ini",
          "[server]\nurl=" + server.BaseUrl() + "\n[timeouts]\nconnectms=1000\nstallms=2000\n");

    const std::string output = root.Host("host.log");
    const int code = RunHost(client, output);
    const std::string printed = Read(output);
    EXPECT_EQ(code, 0) << printed;
    EXPECT_NE(printed.find("host: the update succeeded"), std::string::npos) << printed;
    EXPECT_EQ(Read(client + "/game/data/map.pak"), std::string(40000, 'm'));
    EXPECT_EQ(dlengine::ReadLocalVersion(client + "/game/mmog_data.xml"), "1.0.1");
    // Whichever drove the engine, every record of the run was printed, and the provider of the
    // manifest reached the real info bridge.
    EXPECT_NE(printed.find("phase 1 100%"), std::string::npos) << printed;
    if (printed.find("driving the update core") != std::string::npos) {
        EXPECT_NE(printed.find("window: OnUpdateFinished"), std::string::npos) << printed;
        EXPECT_NE(printed.find("message: 0x10000100 \"Empty\""), std::string::npos) << printed;
        EXPECT_NE(printed.find("report: "), std::string::npos) << printed;
    } else {
        EXPECT_NE(printed.find("info bridge: Attach -> 1"), std::string::npos) << printed;
        EXPECT_NE(printed.find("engine: OnUpdateSuccess"), std::string::npos) << printed;
    }
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
