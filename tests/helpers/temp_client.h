// A temporary folder mapped as drive C:, with C:\client as the executable's directory.
// Each test runs in its own process (ctest -j), so the process-wide mapping is its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "plat/path.h"

namespace helpers_test {

class TempClient : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::filesystem::current_path();
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kdrm_helpers.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(Host("client"));
        ASSERT_TRUE(plat::SetDriveMapping(u'C', root_));
        ASSERT_TRUE(plat::SetExecutableDirectory(u"C:\\client"));
    }

    void TearDown() override {
        plat::ResetExecutableDirectory();
        plat::ResetDriveMappings();
        std::error_code ec;
        std::filesystem::current_path(cwd_, ec);  // tests may move it
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }

    // Host path of `rel` ("/" separators) below the folder of drive C:.
    std::string Host(std::string_view rel) const { return root_ + "/" + std::string(rel); }

    void WriteHost(std::string_view rel, std::string_view bytes) const {
        const std::filesystem::path path(Host(rel));
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    bool HostExists(std::string_view rel) const {
        struct stat st;
        return lstat(Host(rel).c_str(), &st) == 0;
    }

    bool HostIsDir(std::string_view rel) const {
        struct stat st;
        return lstat(Host(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    std::string root_;
    std::filesystem::path cwd_;
};

}  // namespace helpers_test
