// A temporary folder mapped as drive C:, with C:\client as the executable's directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace fs_test {

class FsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host path of `rel` (with "/" separators) below the temporary root.
    std::string Host(std::string_view rel) const;
    void WriteHost(std::string_view rel, std::string_view bytes) const;
    std::string ReadHost(std::string_view rel) const;
    bool HostExists(std::string_view rel) const;
    void MakeHostDir(std::string_view rel) const;

    std::string root_;  // host path of C:\ (no trailing "/")
};

}  // namespace fs_test
