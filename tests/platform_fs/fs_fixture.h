// Helpers of the file-system tests; FsTest is the temporary client root on drive C:.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include "temp_client_test.h"

namespace fs_test {

// Runs `body` in a forked child and gives its result (0 to 255), or -1 when the child did not
// end by itself: a call that would block for ever fails the test instead of hanging it.
int RunInChild(const std::function<int()>& body);

// Whether this process may give a file to another user (root can; CI runs as root).
bool CanChown();

class FsTest : public kdrm_test::TempClientTest {
protected:
    FsTest() : TempClientTest(u'C', "platfs") {}
};

}  // namespace fs_test
