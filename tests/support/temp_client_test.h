// The GoogleTest fixture over TempClientRoot: each test gets its own client root, mapped as
// the fixture's drive letter, with "<drive>:\client" as the executable's directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "temp_client.h"

namespace kdrm_test {

class TempClientTest : public ::testing::Test {
protected:
    explicit TempClientTest(char16_t drive = u'C', std::string prefix = "kdrm_client")
        : drive_(drive), prefix_(std::move(prefix)) {}

    void SetUp() override {
        client_ = std::make_unique<TempClientRoot>(drive_, prefix_);
        ASSERT_TRUE(client_->ok()) << "temporary client root " << client_->root();
    }
    void TearDown() override { client_.reset(); }

    // Host path of the root, the folder of the drive (no trailing "/").
    const std::string& Root() const { return client_->root(); }
    // Host path of `rel` ("/" separators) below the root; the root itself for "".
    std::string Host(std::string_view rel) const { return client_->Host(rel); }
    // Windows-form path of `rel` on the fixture's drive.
    std::u16string Win(std::string_view rel) const { return client_->Win(rel); }

    // Writes `bytes` as the file `rel`, making its folders.
    void WriteHost(std::string_view rel, std::string_view bytes) const {
        const std::filesystem::path path(Host(rel));
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    std::string ReadHost(std::string_view rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Whether `rel` exists; a link counts itself, not its target.
    bool HostExists(std::string_view rel) const {
        struct stat st;
        return lstat(Host(rel).c_str(), &st) == 0;
    }
    bool HostIsDir(std::string_view rel) const {
        struct stat st;
        return lstat(Host(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    void MakeHostDir(std::string_view rel) const { std::filesystem::create_directories(Host(rel)); }

private:
    char16_t drive_;
    std::string prefix_;
    std::unique_ptr<TempClientRoot> client_;
};

}  // namespace kdrm_test
