// The engine's file digest: a whole regular file, nothing else, and never a wait on a FIFO.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "local_files.h"

namespace {

class LocalFilesMd5 : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kdrm-local-files-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern needs a writable buffer;
        // on success it holds the created directory's path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing when removal fails.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string m_dir;
};

TEST_F(LocalFilesMd5, DigestsAWholeRegularFile) {
    const std::string path = m_dir + "/abc.txt";
    // The temporary stream is flushed and closed at the end of this statement, before the digest
    // reads the file.
    std::ofstream(path) << "abc";
    std::string hex;
    ASSERT_TRUE(dlengine::Md5OfFile(path, &hex));
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(LocalFilesMd5, RefusesWhatIsNoRegularFileWithoutBlocking) {
    const std::string fifo = m_dir + "/planted";
    // The FIFO has no writer, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A preset value shows that each failed call leaves the output unchanged.
    std::string hex = "kept";
    EXPECT_FALSE(dlengine::Md5OfFile(fifo, &hex));
    EXPECT_FALSE(dlengine::Md5OfFile(m_dir, &hex));
    EXPECT_FALSE(dlengine::Md5OfFile(m_dir + "/missing", &hex));
    EXPECT_EQ(hex, "kept");
}

}  // namespace
