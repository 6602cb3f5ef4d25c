// A host may end at any moment, the file check component never released: at each stage of
// the check's set-up, many times over, each host (libkdrm.so loaded as the launcher does, or
// linked at start) exits with 0, no sanitizer report and no hang. A check begun by
// CheckAutoListFile is then still hashing as the process ends.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher_run.h"

namespace {

namespace fs = std::filesystem;

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class CheckExitTest : public ::testing::Test {
protected:
    // The game folder, its list and the client directory, made once: enough files that the
    // workers are still hashing when a host ends right after CheckAutoListFile.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kdrm-check-exit-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        s_root = made;
        fs::create_directories(s_root / "client" / "config");
        fs::create_directories(s_root / "data");
        fs::copy_file(KDRM_LIBRARY_PATH, s_root / "client" / "libkdrm.so");
        fs::copy_file(KDRM_VABFACT_PATH, s_root / "client" / "VabFact.dll");
        WriteFile(s_root / "client" / "Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
        WriteFile(s_root / "client" / "config" / "commonconfig.cfg",
                  "[checkclient]\r\nhashworkers=8\r\n");
        std::string list = "[KDRM_CheckList]\r\n";
        std::string bytes(128 * 1024, '\0');
        for (int i = 0; i < 240; ++i) {
            for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b * 31 + i);
            const std::string name = "file" + std::to_string(i) + ".bin";
            WriteFile(s_root / "data" / name, bytes);
            list += "\"data\\" + name + "\" " + Md5Hex(bytes) + " " +
                    std::to_string(bytes.size()) + " 1\r\n";
        }
        WriteFile(s_root / "check.lst", list);
        s_listMd5 = Md5Hex(list);
    }

    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(s_root, ec);
    }

    static fs::path s_root;
    static std::string s_listMd5;
};

fs::path CheckExitTest::s_root;
std::string CheckExitTest::s_listMd5;

TEST_F(CheckExitTest, AHostEndingAtAnyStageExitsCleanly) {
    struct Case {
        const char* host;
        const char* stage;
    };
    const std::vector<Case> cases = [] {
        std::vector<Case> all;
        for (const char* host : {KDRM_EXIT_HOST_LOADED, KDRM_EXIT_HOST_LINKED}) {
            for (const char* stage : {"made", "params", "autolist", "checked"}) {
                all.push_back({host, stage});
            }
        }
        return all;
    }();
    // KDRM_EXIT_RUNS: more runs by hand.
    const char* setting = ::getenv("KDRM_EXIT_RUNS");
    const int runs = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 24;
    for (const Case& c : cases) {
        const std::string name = fs::path(c.host).filename().string() + " " + c.stage;
        SCOPED_TRACE(name);
        std::atomic<int> next{0};
        std::atomic<int> failed{0};
        std::mutex lock;
        std::string first;
        std::vector<std::thread> runners;
        const unsigned parallel = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        for (unsigned t = 0; t < parallel; ++t) {
            runners.emplace_back([&, t] {
                const std::string output =
                    (s_root / ("run-" + std::to_string(t) + ".log")).string();
                while (next.fetch_add(1) < runs) {
                    // A hang is the fault looked for: the bound is far above a clean exit.
                    const kdrm_test::ProgramRun run = kdrm_test::RunProgram(
                        {c.host, s_root.string(), "check.lst", s_listMd5, c.stage}, output,
                        60000);
                    const bool clean = run.exitCode == 0 && run.signal == 0 && !run.timedOut &&
                                       run.output.find("Sanitizer") == std::string::npos;
                    if (clean) continue;
                    ++failed;
                    std::lock_guard<std::mutex> hold(lock);
                    if (first.empty()) {
                        first = "exit " + std::to_string(run.exitCode) + ", signal " +
                                std::to_string(run.signal) +
                                (run.timedOut ? ", hung" : "") + ":\n" + run.output;
                    }
                }
            });
        }
        for (std::thread& runner : runners) runner.join();
        EXPECT_EQ(failed.load(), 0) << "of " << runs << " runs; the first:\n" << first;
    }
}

}  // namespace
