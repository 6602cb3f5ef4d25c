// What the library must not do with its secrets and files: make a ciphertext without real
// random bytes, or leave its log open to other users and to the programs a host starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "vsig_fixture.h"
#include "vsig_internal.h"

namespace {

using vsigtest::VsigTest;

int FailingRandom(unsigned char*, int) { return 0; }

// Puts a generator that always fails in place for one scope.
class FailingGenerator {
public:
    FailingGenerator() : previous_(vsig_set_random_source(&FailingRandom)) {}
    ~FailingGenerator() { vsig_set_random_source(previous_); }
    FailingGenerator(const FailingGenerator&) = delete;
    FailingGenerator& operator=(const FailingGenerator&) = delete;

private:
    VsigRandomSource previous_;
};

TEST_F(VsigTest, AFailingRandomGeneratorFailsEveryEncryption) {
    ASSERT_EQ(0, Init(Config("")));
    const unsigned char key[16] = {'k', 'e', 'y'};
    const unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    VsigConnInfo conn{};
    conn.unUin = 4242;

    FailingGenerator failing;
    unsigned char out[512];
    int len = sizeof out;
    EXPECT_NE(0, vsigapi_encrypt(data, 6, key, out, &len));
    char hex[300];
    int hex_len = sizeof hex;
    EXPECT_EQ(-1, vsigapi_encrypt_hex("hello", 5, key, hex, &hex_len));
    len = sizeof out;
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_ENCRYPT_TEST_SIG),
              vsigapi_create_test_sign(handle_, &conn, "TestKey_16_chars", out, &len));
    len = sizeof out;
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_ENCRYPT_TEST_SIG),
              vsigapi_create_netbar_sign(handle_, 4242, 1, data, out, &len));
}

TEST_F(VsigTest, TheGeneratorComesBackAfterAFailure) {
    { FailingGenerator failing; }
    const unsigned char key[16] = {'k', 'e', 'y'};
    const unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    unsigned char out[64];
    int len = sizeof out;
    EXPECT_EQ(0, vsigapi_encrypt(data, 6, key, out, &len));
    EXPECT_EQ(16, len);
}

// The open log file of the handle.
struct stat LogStat(VsigHandle* h) {
    struct stat st {};
    EXPECT_NE(nullptr, h->log_file);
    if (h->log_file != nullptr) {
        EXPECT_EQ(0, ::fstat(fileno(h->log_file), &st));
    }
    return st;
}

TEST_F(VsigTest, TheLogIsOwnerOnlyAndClosedOnExec) {
    // With no mask at all, only the mode the library asks for is left.
    const mode_t mask = ::umask(0);
    const int rc = Init(Config(""));
    ::umask(mask);
    ASSERT_EQ(0, rc);
    ASSERT_NE(nullptr, handle_->log_file);
    const int flags = ::fcntl(fileno(handle_->log_file), F_GETFD);
    ASSERT_NE(-1, flags);
    EXPECT_NE(0, flags & FD_CLOEXEC);
    EXPECT_EQ(0600u, LogStat(handle_).st_mode & 07777);

    // A log file of ours left readable by others (an older build) is narrowed when opened.
    std::string file;
    for (const auto& e : std::filesystem::recursive_directory_iterator(LogDir())) {
        if (e.is_regular_file()) file = e.path();
    }
    ASSERT_FALSE(file.empty());
    vsigapi_destroy(&handle_);
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
    ASSERT_EQ(0, Init(Config("")));
    EXPECT_EQ(0600u, LogStat(handle_).st_mode & 07777);
}

}  // namespace
