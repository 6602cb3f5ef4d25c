#include "fs_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/path.h"

namespace fs_test {

int RunInChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(60);  // only ever reached by a call that blocks
        _exit(body() & 0xFF);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CanChown() {
    return geteuid() == 0;
}

void FsTest::SetUp() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/platfs.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    MakeHostDir("client");
    ASSERT_TRUE(plat::SetDriveMapping(u'C', root_));
    ASSERT_TRUE(plat::SetExecutableDirectory(u"C:\\client"));
}

void FsTest::TearDown() {
    plat::ResetExecutableDirectory();
    plat::ResetDriveMappings();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string FsTest::Host(std::string_view rel) const {
    return rel.empty() ? root_ : root_ + "/" + std::string(rel);
}

void FsTest::WriteHost(std::string_view rel, std::string_view bytes) const {
    std::ofstream out(Host(rel), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << Host(rel);
}

std::string FsTest::ReadHost(std::string_view rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FsTest::HostExists(std::string_view rel) const {
    struct stat st;
    return lstat(Host(rel).c_str(), &st) == 0;
}

void FsTest::MakeHostDir(std::string_view rel) const {
    std::filesystem::create_directories(Host(rel));
}

}  // namespace fs_test
