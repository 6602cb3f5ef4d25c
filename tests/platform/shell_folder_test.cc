// The application-data folder: $XDG_CONFIG_HOME when absolute, else ~/.config, in Windows
// form on the drive that maps it.

#include "plat/shell_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plat/error.h"
#include "plat/path.h"
#include "temp_client.h"

namespace {

// Saves XDG_CONFIG_HOME and HOME before each test and restores them afterwards, unsetting any that
// was unset, since the tests overwrite both. Paths under a temporary folder come from
// folder_.Host, and Win turns them into the Windows form that SHGetSpecialFolderPath is expected
// to return for CSIDL_APPDATA.
class ShellFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* v = getenv(name);
            saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    // Fails the test when the host path has no Windows form.
    std::u16string Win(const std::string& host) {
        std::u16string w;
        EXPECT_TRUE(plat::HostPathToWindows(host, &w));
        return w;
    }

    kdrm_test::TempFolder folder_{"kdrm_shell"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ShellFolder, ConfigHomeFirstThenDotConfigOfHome) {
    char16_t path[260];
    setenv("XDG_CONFIG_HOME", folder_.Host("xdg").c_str(), 1);
    setenv("HOME", folder_.Host("home").c_str(), 1);
    // With create false the folder is only named, not made.
    ASSERT_TRUE(plat::SHGetSpecialFolderPath(0, path, plat::CSIDL_APPDATA, false));
    EXPECT_EQ(std::u16string(path), Win(folder_.Host("xdg")));
    EXPECT_FALSE(std::filesystem::exists(folder_.Host("xdg"))) << "not made unless asked";

    // A relative XDG_CONFIG_HOME does not count, as the XDG rules say.
    for (const char* xdg : {"relative/dir", ""}) {
        setenv("XDG_CONFIG_HOME", xdg, 1);
        ASSERT_TRUE(plat::SHGetSpecialFolderPath(0, path, plat::CSIDL_APPDATA, false));
        EXPECT_EQ(std::u16string(path), Win(folder_.Host("home/.config")));
    }
    unsetenv("XDG_CONFIG_HOME");
    // HOME must exist for the create request; .config is then made beneath it.
    std::filesystem::create_directories(folder_.Host("home"));
    ASSERT_TRUE(plat::SHGetSpecialFolderPath(0, path, plat::CSIDL_APPDATA, true));
    EXPECT_EQ(std::u16string(path), Win(folder_.Host("home/.config")));
    struct stat st {};
    ASSERT_EQ(stat(folder_.Host("home/.config").c_str(), &st), 0);
    // Only the owner may read, write or enter the made folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShellFolder, RefusesUnknownFoldersAndPathsThatDoNotFit) {
    // The preset text shows whether a refused call wrote to the buffer.
    char16_t path[260] = u"untouched";
    plat::SetLastError(0);
    // 5 is not a folder this function knows.
    EXPECT_FALSE(plat::SHGetSpecialFolderPath(0, path, 5, false));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(plat::SHGetSpecialFolderPath(0, nullptr, plat::CSIDL_APPDATA, false));
    EXPECT_EQ(std::u16string(path), u"untouched");

    // A 270-character last component cannot fit a 260-unit buffer, so the call fails with
    // ERROR_INSUFFICIENT_BUFFER and leaves the buffer as it was.
    setenv("XDG_CONFIG_HOME", (folder_.Host("") + "/" + std::string(270, 'a')).c_str(), 1);
    EXPECT_FALSE(plat::SHGetSpecialFolderPath(0, path, plat::CSIDL_APPDATA, false));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(path), u"untouched");
}

}  // namespace
