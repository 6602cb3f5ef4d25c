// Files and directories through the path helper, on a temporary drive C: whose C:\client is
// the executable's directory.

#include "framework/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "plat/file.h"
#include "temp_client_test.h"

namespace {

using kdrm_test::TempClientTest;

class FileHelpers : public TempClientTest {};

TEST_F(FileHelpers, Existence) {
    WriteHost("client/config/prompt.ini", "x");
    WriteHost("other/file.txt", "y");
    struct Row {
        const char16_t* path;
        int file;  // IsFileExist(path, 0)
        int any;   // IsFileExist(path, 1) and IsPathExist(path)
    };
    const Row rows[] = {
        {u"config\\prompt.ini", 1, 1},  // relative: below the executable's directory
        {u"CONFIG\\Prompt.INI", 1, 1},  // any case
        {u"config", 0, 1},
        {u"config\\missing.ini", 0, 0},
        {u"C:\\other\\file.txt", 1, 1},
        {u"C:/other/file.txt", 1, 1},
        {u"C:\\other", 0, 1},
        {u"C:\\client\\other\\file.txt", 0, 0},
        {u"Q:\\file.txt", 0, 0},  // a drive that does not exist
        {u"", 0, 0},
        {nullptr, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        EXPECT_EQ(IsFileExist(row.path, 0), row.file);
        EXPECT_EQ(IsFileExist(row.path, 1), row.any);
        EXPECT_EQ(IsPathExist(row.path), row.any);
    }
    // Whatever the current directory holds plays no part.
    ASSERT_EQ(chdir(Host("other").c_str()), 0);
    EXPECT_EQ(IsFileExist(u"file.txt", 0), 0);
    EXPECT_EQ(IsFileExist(u"config\\prompt.ini", 0), 1);
}

TEST_F(FileHelpers, DeleteFileForce) {
    WriteHost("client/data/locked.dat", "x");
    ASSERT_TRUE(plat::SetFileAttributes(u"C:\\client\\data\\locked.dat",
                                        plat::FILE_ATTRIBUTE_READONLY));
    ASSERT_FALSE(plat::DeleteFile(u"C:\\client\\data\\locked.dat"));  // read-only holds

    EXPECT_EQ(DeleteFileForce(u"data\\locked.dat"), 1);
    EXPECT_FALSE(HostExists("client/data/locked.dat"));

    WriteHost("plain.txt", "y");
    EXPECT_EQ(DeleteFileForce(u"C:\\PLAIN.txt"), 1);
    EXPECT_FALSE(HostExists("plain.txt"));

    EXPECT_EQ(DeleteFileForce(u"data\\locked.dat"), 0);  // gone
    EXPECT_EQ(DeleteFileForce(u"C:\\client\\data"), 0);  // a directory stays
    EXPECT_TRUE(HostIsDir("client/data"));
    EXPECT_EQ(DeleteFileForce(nullptr), 0);
}

TEST_F(FileHelpers, CreateDirectoryTree) {
    EXPECT_EQ(CreateDirectoryTree(u"C:\\a\\b\\c"), 1);
    EXPECT_TRUE(HostIsDir("a/b/c"));
    EXPECT_EQ(CreateDirectoryTree(u"C:\\a\\b\\c"), 1);  // exists: nothing to do
    EXPECT_EQ(CreateDirectoryTree(u"C:\\A\\B\\d"), 1);  // existing levels in any case
    EXPECT_TRUE(HostIsDir("a/b/d"));
    EXPECT_EQ(CreateDirectoryTree(u"logs\\2024\\05"), 1);  // below the executable's directory
    EXPECT_TRUE(HostIsDir("client/logs/2024/05"));
    EXPECT_EQ(CreateDirectoryTree(u"C:\\t\\u\\"), 1);  // a closing "\"
    EXPECT_TRUE(HostIsDir("t/u"));
    EXPECT_EQ(CreateDirectoryTree(u"C:/s/t"), 1);
    EXPECT_TRUE(HostIsDir("s/t"));

    // A file in the way is not a directory, at the end or on the way.
    WriteHost("file", "x");
    EXPECT_EQ(CreateDirectoryTree(u"C:\\file"), 0);
    EXPECT_EQ(CreateDirectoryTree(u"C:\\file\\sub"), 0);
    EXPECT_FALSE(HostIsDir("file"));

    EXPECT_EQ(CreateDirectoryTree(u"Q:\\x\\y"), 0);  // no such drive
    EXPECT_EQ(CreateDirectoryTree(u""), 0);
    EXPECT_EQ(CreateDirectoryTree(nullptr), 0);
    const std::u16string deep = u"C:\\" + std::u16string(300, u'd');
    EXPECT_EQ(CreateDirectoryTree(deep.c_str()), 0);
}

TEST_F(FileHelpers, DiskSpaceOfTheExecutablesDirectory) {
    struct statvfs st {};
    ASSERT_EQ(statvfs(Host("client").c_str(), &st), 0);
    const unsigned long long available =
        static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    // The answer follows the host's figure (asserted only far from the threshold, since
    // other programs write to the same file system meanwhile).
    constexpr unsigned long long kThreshold = 0xFFFFFFFFull;
    if (available > 2 * kThreshold) {
        EXPECT_EQ(IsDiskSpaceEnough(0xFFFFFFFFu), 1);
    }
    if (available < kThreshold / 2) {
        EXPECT_EQ(IsDiskSpaceEnough(0xFFFFFFFFu), 0);
    }
    if (available > 1) {
        EXPECT_EQ(IsDiskSpaceEnough(0), 1);
    }
    // The same figure in 64 bits, with no 4 GiB ceiling.
    std::uint64_t bytes = 0;
    ASSERT_EQ(GetDiskFreeBytes(&bytes), 1);
    if (available > (1u << 20)) {
        EXPECT_GT(bytes, 0u);
    }
    EXPECT_EQ(GetDiskFreeBytes(nullptr), 0);

    // The executable's directory counts, not the current directory: with the former gone,
    // there is nothing to measure although the current directory exists.
    ASSERT_EQ(chdir(Host("client").c_str()), 0);
    ASSERT_TRUE(plat::SetExecutableDirectory(u"C:\\missing"));
    EXPECT_EQ(IsDiskSpaceEnough(0), 0);
    bytes = 7;
    EXPECT_EQ(GetDiskFreeBytes(&bytes), 0);
    EXPECT_EQ(bytes, 7u) << "untouched when it cannot be read";
}

}  // namespace
