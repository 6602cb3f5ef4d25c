// kdrm-update-host on a client directory of its own (the library, the factory and the engine
// module placed as the sample client places them) against nginx: the game is updated through
// the library's update core, or through the engine directly while the library has none, and
// the host prints what it saw.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "local_files.h"
#include "nginx_server.h"
#include "temp_client.h"
#include "update_host_run.h"
#include "update_tree.h"

namespace {

using kdrm_test::ReadHostFile;
using kdrm_test::WriteHostFile;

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
    WriteHostFile(client + "/Vabel.ini", "[361]\nDLL=VabFact.dll\n[1014]\nDLL=VabelDE.dll\n");
    WriteHostFile(
        client + "/config/commonconfig.cfg",
        "[client]\nmainbranch=100\n[branch100]\npath=game\nname=Main\n[checkclient]\ngamepath="
        "game\\\n");
    WriteHostFile(client + "/game/mmog_data.xml", dlengine::VersionFileText("1.0.0", "1.0.0"));
    WriteHostFile(root.Host("src/data/map.pak"), std::string(40000, 'm'));
    WriteHostFile(root.Host("src/readme.txt"), "version 1.0.1\n");
    update_tree::TreeSource source;
    source.branches.push_back({100, "Main", "1.0.1", "1.0.1 (test)", root.Host("src")});
    dlengine::Manifest manifest;
    std::string error;
    ASSERT_TRUE(update_tree::BuildTree(source, root.Host("www"), &manifest, &error)) << error;
    kdrm_test::NginxServer server;
    ASSERT_TRUE(server.Start(root.Host("nginx"), root.Host("www"), &error)) << error;
    WriteHostFile(
        client + "/config/downloadengine.ini",
        "[server]\nurl=" + server.BaseUrl() + "\n[timeouts]\nconnectms=1000\nstallms=2000\n");

    const std::string output = root.Host("host.log");
    const int code = kdrm_test::RunUpdateHost(KDRM_UPDATE_HOST_PATH, client, output);
    const std::string printed = ReadHostFile(output);
    EXPECT_EQ(code, 0) << printed;
    EXPECT_NE(printed.find("host: the update succeeded"), std::string::npos) << printed;
    EXPECT_EQ(ReadHostFile(client + "/game/data/map.pak"), std::string(40000, 'm'));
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

    // --quiet: the same update again, with nothing printed for each file but the end.
    WriteHostFile(client + "/game/mmog_data.xml", dlengine::VersionFileText("1.0.0", "1.0.0"));
    std::filesystem::remove(client + "/game/data/map.pak");
    const std::string quietOutput = root.Host("host-quiet.log");
    const kdrm_test::ProgramRun quiet = kdrm_test::RunProgram(
        {KDRM_UPDATE_HOST_PATH, "--engine", "--quiet", client}, quietOutput, 10 * 60 * 1000);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.output;
    EXPECT_EQ(ReadHostFile(client + "/game/data/map.pak"), std::string(40000, 'm'));
    EXPECT_NE(quiet.output.find("engine: OnUpdateSuccess"), std::string::npos) << quiet.output;
    EXPECT_NE(quiet.output.find("host: the update succeeded"), std::string::npos) << quiet.output;
    for (const char* perFile :
         {"OnVersionUpdateInfo", "OnSpeedInfo", "OnUpdateNotify", "message: "})
        EXPECT_EQ(quiet.output.find(perFile), std::string::npos) << perFile << "\n" << quiet.output;
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
