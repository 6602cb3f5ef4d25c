// A temporary folder mapped as drive C:, with C:\client as the executable's directory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace fs_test {

// Runs `body` in a forked child and gives its result (0 to 255), or -1 when the child did not
// end by itself: a call that would block for ever fails the test instead of hanging it.
int RunInChild(const std::function<int()>& body);

// Whether this process may give a file to another user (root can; CI runs as root).
bool CanChown();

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
