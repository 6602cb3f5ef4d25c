// File calls over Windows-form paths: handles, attributes, deleting, moving, copying,
// directories, searches, free space, and the Windows error codes of their failures.
#include "plat/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fs_fixture.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/handle.h"
#include "plat/native.h"
#include "plat/path.h"

namespace fs_test {
namespace {

using plat::GetLastError;
using plat::HANDLE;
using plat::INVALID_HANDLE_VALUE;

using FsFileTest = FsTest;

// Returns the permission part of a host file's mode, set-id and sticky bits included (mask 07777).
// stat follows links, and if it fails the zeroed struct makes the result 0.
mode_t HostMode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Each row opens one Windows-form path with one access and disposition, then checks two things:
// whether a handle came back, and which last error was left, including ERROR_SUCCESS or
// ERROR_ALREADY_EXISTS on success.
TEST_F(FsFileTest, CreateFileDispositionsAndErrors) {
    WriteHost("client/exists.txt", "old");
    MakeHostDir("client/dir");
    WriteHost("client/ro.txt", "ro");
    // ro.txt loses every write bit here, so the write and CREATE_ALWAYS rows against it expect
    // ERROR_ACCESS_DENIED while the plain read row succeeds.
    chmod(Host("client/ro.txt").c_str(), 0444);

    // Names are relative to the client folder and matched regardless of case, so "EXISTS.txt" and
    // "exists.TXT" both reach the file written above; access 0 and disposition 9 are refused as
    // invalid parameters.
    struct Case {
        const char16_t* path;
        uint32_t access;
        uint32_t disposition;
        bool ok;
        plat::ErrorCode error;  // the last error afterwards
    } cases[] = {
        {u"missing.txt", plat::GENERIC_READ, plat::OPEN_EXISTING, false,
         plat::ERROR_FILE_NOT_FOUND},
        {u"nodir\\x.txt", plat::GENERIC_READ, plat::OPEN_EXISTING, false,
         plat::ERROR_PATH_NOT_FOUND},
        {u"nodir\\x.txt", plat::GENERIC_WRITE, plat::CREATE_ALWAYS, false,
         plat::ERROR_PATH_NOT_FOUND},
        {u"EXISTS.txt", plat::GENERIC_WRITE, plat::CREATE_NEW, false, plat::ERROR_FILE_EXISTS},
        {u"exists.TXT", plat::GENERIC_READ, plat::OPEN_ALWAYS, true, plat::ERROR_ALREADY_EXISTS},
        {u"exists.txt", plat::GENERIC_READ, plat::OPEN_EXISTING, true, plat::ERROR_SUCCESS},
        {u"fresh.txt", plat::GENERIC_WRITE, plat::OPEN_ALWAYS, true, plat::ERROR_SUCCESS},
        {u"dir", plat::GENERIC_READ, plat::OPEN_EXISTING, false, plat::ERROR_ACCESS_DENIED},
        {u"ro.txt", plat::GENERIC_WRITE, plat::OPEN_EXISTING, false, plat::ERROR_ACCESS_DENIED},
        {u"ro.txt", plat::GENERIC_READ, plat::CREATE_ALWAYS, false, plat::ERROR_ACCESS_DENIED},
        {u"ro.txt", plat::GENERIC_READ, plat::OPEN_EXISTING, true, plat::ERROR_SUCCESS},
        {u"missing.txt", plat::GENERIC_WRITE, plat::TRUNCATE_EXISTING, false,
         plat::ERROR_FILE_NOT_FOUND},
        {u"exists.txt", 0, plat::OPEN_EXISTING, false, plat::ERROR_INVALID_PARAMETER},
        {u"exists.txt", plat::GENERIC_READ, 9, false, plat::ERROR_INVALID_PARAMETER},
        {u"", plat::GENERIC_READ, plat::OPEN_EXISTING, false, plat::ERROR_PATH_NOT_FOUND},
    };
    // Counting open handles before and after shows that every successful row was closed and no
    // failed row left a handle behind.
    size_t handles = plat::OpenHandleCount();
    for (const Case& c : cases) {
        // A sentinel no row expects: a call that did not set the last error, ERROR_SUCCESS
        // included, would leave 12345 and fail the second check.
        plat::SetLastError(12345);
        HANDLE h = plat::CreateFile(c.path, c.access, c.disposition);
        // The path length is streamed so a failure message tells most rows apart.
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok) << std::u16string(c.path).size();
        EXPECT_EQ(GetLastError(), c.error) << std::u16string(c.path).size();
        // Only a real handle is closed; closing INVALID_HANDLE_VALUE fails, as ReadWriteSeekSize
        // shows.
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(plat::CloseHandle(h));
        }
    }
    EXPECT_EQ(plat::OpenHandleCount(), handles);
    // The OPEN_ALWAYS and OPEN_EXISTING rows opened exists.txt without truncating it and
    // CREATE_NEW refused it, so its contents are untouched; fresh.txt shows OPEN_ALWAYS creates a
    // missing file.
    EXPECT_EQ(ReadHost("client/exists.txt"), "old");
    EXPECT_TRUE(HostExists("client/fresh.txt"));
}

TEST_F(FsFileTest, ReadWriteSeekSize) {
    HANDLE h = plat::CreateFile(u"data.bin", plat::GENERIC_READ | plat::GENERIC_WRITE,
                                plat::CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint32_t n = 0;
    ASSERT_TRUE(plat::WriteFile(h, "hello world", 11, &n));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(plat::GetFileSize(h, nullptr), 11u);

    // Seeking to 6 in the 11-byte "hello world" leaves 5 bytes, so a 16-byte read returns n = 5
    // and "world".
    EXPECT_EQ(plat::SetFilePointer(h, 6, nullptr, plat::FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(plat::ReadFile(h, buf, sizeof buf, &n));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(plat::ReadFile(h, buf, sizeof buf, &n));  // end of file: success, nothing read
    EXPECT_EQ(n, 0u);

    // From the end, 11 - 5 = 6; the return value is the low half of the new position.
    EXPECT_EQ(plat::SetFilePointer(h, -5, nullptr, plat::FILE_END), 6u);
    int64_t pos = 0;
    // From the current position 6, a move of -1 gives 5, written through pos.
    ASSERT_TRUE(plat::SetFilePointerEx(h, -1, &pos, plat::FILE_CURRENT));
    EXPECT_EQ(pos, 5);
    plat::SetLastError(0);
    // 5 - 100 would be negative, so the call returns INVALID_SET_FILE_POINTER and sets
    // ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(plat::SetFilePointer(h, -100, nullptr, plat::FILE_CURRENT),
              plat::INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), plat::ERROR_NEGATIVE_SEEK);
    // 7 is not a move method, so the call fails as an invalid parameter.
    EXPECT_FALSE(plat::SetFilePointerEx(h, 0, nullptr, 7));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);

    // 64-bit positions through the high half.
    int32_t high = 1;
    // With high = 1 and low = 0 the target is 1 << 32: the returned low half is 0 and high is
    // written back as 1. Since 0 is a legal low half, the cleared last error confirms success.
    EXPECT_EQ(plat::SetFilePointer(h, 0, &high, plat::FILE_BEGIN), 0u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);

    // Cutting the file at position 5 keeps "hello", which the host copy confirms after close; the
    // flush in between must also succeed.
    ASSERT_TRUE(plat::SetFilePointerEx(h, 5, nullptr, plat::FILE_BEGIN));
    ASSERT_TRUE(plat::SetEndOfFile(h));
    ASSERT_TRUE(plat::FlushFileBuffers(h));
    int64_t size = 0;
    ASSERT_TRUE(plat::GetFileSizeEx(h, &size));
    EXPECT_EQ(size, 5);
    ASSERT_TRUE(plat::CloseHandle(h));
    EXPECT_EQ(ReadHost("client/data.bin"), "hello");

    // A closed handle is refused, twice over.
    plat::SetLastError(0);
    // h still holds the value of the closed handle, so a second close and a read through it both
    // fail with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(plat::CloseHandle(h));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(plat::ReadFile(h, buf, 1, &n));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
    // Neither the invalid value nor a null handle can be closed.
    EXPECT_FALSE(plat::CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(plat::CloseHandle(nullptr));
}

// Two handles of one file give one identity; another file, or another renamed over the
// name, gives another; size and write time follow the file.
TEST_F(FsFileTest, FileInformationByHandleNamesTheFile) {
    WriteHost("client/a.txt", "abc");
    WriteHost("client/b.txt", "abc");
    // Opens the name for reading, fills the by-handle record and closes again, so each call sees
    // whatever file is at that name right now.
    auto info = [](const char16_t* name) {
        plat::ByHandleFileInformation out{};
        HANDLE h = plat::CreateFile(name, plat::GENERIC_READ, plat::OPEN_EXISTING);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(plat::GetFileInformationByHandle(h, &out));
        plat::CloseHandle(h);
        return out;
    };
    // Identity is the volume serial plus both halves of the file index; size and times are not
    // part of it.
    auto same = [](const plat::ByHandleFileInformation& x, const plat::ByHandleFileInformation& y) {
        return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
               x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
    };
    const plat::ByHandleFileInformation a = info(u"a.txt");
    EXPECT_TRUE(same(a, info(u"a.txt")));
    // "abc" is 3 bytes, all of it in the low half.
    EXPECT_EQ(a.nFileSizeLow, 3u);
    EXPECT_EQ(a.nFileSizeHigh, 0u);
    EXPECT_EQ(a.nNumberOfLinks, 1u);
    EXPECT_NE(a.ftLastWriteTime, 0u);
    EXPECT_EQ(a.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY, 0u);
    // b.txt has the same contents and size as a.txt, so only the index tells them apart.
    EXPECT_FALSE(same(a, info(u"b.txt")));
    // Moving b.txt over a.txt puts another file at the old name, and the identity read through
    // that name must change with it.
    ASSERT_TRUE(plat::MoveFileEx(u"b.txt", u"a.txt", plat::MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(same(a, info(u"a.txt"))) << "another file renamed over the name";
    plat::SetLastError(0);
    plat::ByHandleFileInformation out{};
    EXPECT_FALSE(plat::GetFileInformationByHandle(INVALID_HANDLE_VALUE, &out));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
    HANDLE h = plat::CreateFile(u"a.txt", plat::GENERIC_READ, plat::OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A null output record is a parameter error even on a good handle.
    EXPECT_FALSE(plat::GetFileInformationByHandle(h, nullptr));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
    plat::CloseHandle(h);
}

TEST_F(FsFileTest, AccessRightsOfAHandle) {
    WriteHost("client/f.txt", "abc");
    HANDLE r = plat::CreateFile(u"f.txt", plat::GENERIC_READ, plat::OPEN_EXISTING);
    HANDLE w = plat::CreateFile(u"f.txt", plat::GENERIC_WRITE, plat::OPEN_EXISTING);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    // n starts at 7, so the check below shows that a refused write also resets the byte count to
    // 0.
    uint32_t n = 7;
    char c;
    // A read-only handle refuses writes and a write-only handle refuses reads, both with
    // ERROR_ACCESS_DENIED; truncating needs write access as well.
    EXPECT_FALSE(plat::WriteFile(r, "x", 1, &n));
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(plat::ReadFile(w, &c, 1, &n));
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(plat::SetEndOfFile(r));
    plat::CloseHandle(r);
    plat::CloseHandle(w);

    // Append access writes at the end whatever the position.
    HANDLE a = plat::CreateFile(u"f.txt", plat::FILE_APPEND_DATA, plat::OPEN_ALWAYS);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // The pointer is moved to 0, yet the two bytes land after "abc".
    ASSERT_TRUE(plat::SetFilePointerEx(a, 0, nullptr, plat::FILE_BEGIN));
    ASSERT_TRUE(plat::WriteFile(a, "de", 2, &n));
    plat::CloseHandle(a);
    EXPECT_EQ(ReadHost("client/f.txt"), "abcde");

    // A handle is no file: file calls refuse other objects' handles too.
    plat::Win32FindData fd;
    // A live search handle is passed to ReadFile, so the check covers the kind of handle as well
    // as whether it is open.
    HANDLE search = plat::FindFirstFile(u"*.txt", &fd);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(plat::ReadFile(search, &c, 1, &n));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
    // The search handle is then closed through its own call.
    EXPECT_TRUE(plat::FindClose(search));
}

TEST_F(FsFileTest, CreatedReadOnly) {
    // The file is created with the read-only attribute, but the handle that created it was opened
    // for writing and keeps that right.
    HANDLE h = plat::CreateFile(u"ro.txt", plat::GENERIC_WRITE, plat::CREATE_NEW,
                                plat::FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(plat::WriteFile(h, "x", 1, nullptr));  // this handle may still write
    plat::CloseHandle(h);
    // After close, read-only is the only attribute reported.
    EXPECT_EQ(plat::GetFileAttributes(u"ro.txt"), plat::FILE_ATTRIBUTE_READONLY);
}

TEST_F(FsFileTest, AttributesAndAccess) {
    WriteHost("client/f.txt", "x");
    MakeHostDir("client/d");
    // A plain file reports FILE_ATTRIBUTE_NORMAL and a folder only FILE_ATTRIBUTE_DIRECTORY; the
    // drive-rooted "C:\client" names the folder that relative names resolve in.
    EXPECT_EQ(plat::GetFileAttributes(u"F.TXT"), plat::FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(plat::GetFileAttributes(u"D"), plat::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(plat::GetFileAttributes(u"C:\\client"), plat::FILE_ATTRIBUTE_DIRECTORY);
    // A missing last part gives ERROR_FILE_NOT_FOUND. A missing middle part, or one that is a
    // file, gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(plat::GetFileAttributes(u"none"), plat::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::GetFileAttributes(u"none\\x"), plat::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(plat::GetFileAttributes(u"f.txt\\x"), plat::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);

    chmod(Host("client/f.txt").c_str(), 0640);
    // Setting read-only clears the write bits on the host: 0640 becomes 0440.
    ASSERT_TRUE(plat::SetFileAttributes(u"f.txt", plat::FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(HostMode(Host("client/f.txt")), 0440u);
    EXPECT_EQ(plat::GetFileAttributes(u"f.txt"), plat::FILE_ATTRIBUTE_READONLY);
    // Mode 0 asks for existence, 4 for reading, 2 for writing and 6 for both; the write check
    // fails on the read-only file with ERROR_ACCESS_DENIED.
    EXPECT_EQ(plat::Access(u"f.txt", 0), 0);
    EXPECT_EQ(plat::Access(u"f.txt", 4), 0);
    EXPECT_EQ(plat::Access(u"f.txt", 2), -1);
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    // Clearing the attribute brings the mode back to 0640, not to a wider one.
    ASSERT_TRUE(plat::SetFileAttributes(u"f.txt", plat::FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(HostMode(Host("client/f.txt")), 0640u);
    EXPECT_EQ(plat::Access(u"f.txt", 6), 0);
    EXPECT_EQ(plat::Access(u"none", 0), -1);
    // 1 is not an accepted mode and gives ERROR_INVALID_PARAMETER.
    EXPECT_EQ(plat::Access(u"f.txt", 1), -1);
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(plat::SetFileAttributes(u"none", plat::FILE_ATTRIBUTE_NORMAL));
    // FileExists is true for a folder too, and false rather than failing on a null path.
    EXPECT_TRUE(plat::FileExists(u"d"));
    EXPECT_FALSE(plat::FileExists(nullptr));
}

// A checked program file gets the execute permission where its mode lets the reader in, and
// nothing but a regular file of ours is changed (a link is not followed).
TEST_F(FsFileTest, ProgramFilesAreMarkedThroughNoLink) {
    WriteHost("client/tool.exe", "x");
    WriteHost("client/target.exe", "x");
    MakeHostDir("client/d");
    // link.exe points at target.exe, so any change made through the link would show on target.exe.
    ASSERT_EQ(symlink(Host("client/target.exe").c_str(), Host("client/link.exe").c_str()), 0);
    ASSERT_EQ(mkfifo(Host("client/fifo").c_str(), 0600), 0);
    // Each row gives the mode before and after marking: every class with read gains execute, so
    // 0640 becomes 0750 and 0604 becomes 0705, while an already executable 0700 stays as it is.
    struct Case {
        mode_t before;
        mode_t after;
    } modes[] = {{0600, 0700}, {0640, 0750}, {0644, 0755}, {0604, 0705}, {0700, 0700},
                 {0400, 0500}};
    // The same file is reset to each starting mode in turn, and the upper-case name shows it is
    // found regardless of case.
    for (const Case& c : modes) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(chmod(Host("client/tool.exe").c_str(), c.before), 0);
        EXPECT_TRUE(plat::MarkProgramFile(u"TOOL.EXE"));
        EXPECT_EQ(HostMode(Host("client/tool.exe")), c.after);
    }
    // The target gets a known mode, so a followed link would show as a change from 0600.
    chmod(Host("client/target.exe").c_str(), 0600);
    // Links, folders and FIFOs are refused with ERROR_ACCESS_DENIED, and a missing name with
    // ERROR_FILE_NOT_FOUND.
    struct Refusal {
        const char16_t* path;
        uint32_t error;
    } refusals[] = {
        {u"link.exe", plat::ERROR_ACCESS_DENIED},
        {u"d", plat::ERROR_ACCESS_DENIED},
        {u"fifo", plat::ERROR_ACCESS_DENIED},
        {u"none.exe", plat::ERROR_FILE_NOT_FOUND},
    };
    for (const Refusal& r : refusals) {
        // The ASCII names are narrowed one char at a time for the trace.
        SCOPED_TRACE(std::string(r.path, r.path + std::char_traits<char16_t>::length(r.path)));
        EXPECT_FALSE(plat::MarkProgramFile(r.path));
        EXPECT_EQ(GetLastError(), r.error);
    }
    EXPECT_EQ(HostMode(Host("client/target.exe")), 0600u) << "the link was followed";
    EXPECT_EQ(HostMode(Host("client/fifo")), 0600u);
}

// GetFileAttributesEx on whole paths and below an open directory, with GetFileAttributes
// beside it: the kind, the 64-bit size, the write time.
TEST_F(FsFileTest, AttributesSizesAndTimes) {
    // "twelve bytes" is 12 bytes, the size expected for every spelling of Data.pak.
    WriteHost("client/Game/Data.pak", "twelve bytes");
    MakeHostDir("client/Game/Maps");
    ASSERT_EQ(mkfifo(Host("client/Game/pipe").c_str(), 0600), 0);
    const std::string socketPath = Host("client/Game/sock");
    // A bound Unix socket leaves a socket node at the path, which, like the FIFO, must be reported
    // as a device.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the path and its terminator, both copied below.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A sparse file past 4 GiB: the high half of the size counts.
    const int big = open(Host("client/Game/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(big, 0);
    // 5 << 30 plus 7 is 0x140000007 bytes: high half 1, low half 0x40000007. ftruncate reaches
    // that size without writing any data.
    ASSERT_EQ(ftruncate(big, (off_t{5} << 30) + 7), 0);
    close(big);
    // utimensat takes the access time first, then the modification time: access at 1000000000 s,
    // write at 1600000000 s plus 500 ns, both counted from 1970.
    const timespec times[2] = {{1000000000, 0}, {1600000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host("client/Game/Data.pak").c_str(), times, 0), 0);

    // Each relative name is looked up twice, once as "game\" plus the name and once below the open
    // Game directory, and the two results must agree.
    struct Case {
        const char16_t* relative;  // below "game" (any case on disk)
        bool found;
        uint32_t attributes;  // when found
        uint64_t size;
        plat::ErrorCode error;  // when not found
    } cases[] = {
        {u"Data.pak", true, plat::FILE_ATTRIBUTE_NORMAL, 12, 0},
        {u"DATA.PAK", true, plat::FILE_ATTRIBUTE_NORMAL, 12, 0},
        {u"maps", true, plat::FILE_ATTRIBUTE_DIRECTORY, 0, 0},
        {u"maps\\..\\data.pak", true, plat::FILE_ATTRIBUTE_NORMAL, 12, 0},
        {u"pipe", true, plat::FILE_ATTRIBUTE_DEVICE, 0, 0},
        {u"SOCK", true, plat::FILE_ATTRIBUTE_DEVICE, 0, 0},
        {u"big.bin", true, plat::FILE_ATTRIBUTE_NORMAL, (uint64_t{5} << 30) + 7, 0},
        {u"none.pak", false, 0, 0, plat::ERROR_FILE_NOT_FOUND},
        {u"none\\data.pak", false, 0, 0, plat::ERROR_PATH_NOT_FOUND},
        {u"data.pak\\x", false, 0, 0, plat::ERROR_PATH_NOT_FOUND},
        {u"bad|name", false, 0, 0, plat::ERROR_INVALID_NAME},
    };
    // The directory is opened by yet another spelling than the on-disk "Game", and it is used for
    // every At call below.
    HANDLE dir = plat::OpenDirectory(u"GAME");
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        const std::u16string whole = u"game\\" + std::u16string(c.relative);
        SCOPED_TRACE(std::string(whole.begin(), whole.end()));
        plat::Win32FileAttributeData byPath{}, below{};
        // The sentinel is reset before each call, so an error left by the other look-up cannot
        // satisfy the check.
        plat::SetLastError(12345);
        EXPECT_EQ(plat::GetFileAttributesEx(whole.c_str(), plat::GetFileExInfoStandard, &byPath), c.found);
        if (!c.found) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        plat::SetLastError(12345);
        EXPECT_EQ(plat::GetFileAttributesExAt(dir, c.relative, plat::GetFileExInfoStandard, &below),
                  c.found);
        if (!c.found) {
            EXPECT_EQ(GetLastError(), c.error);
            // The plain call agrees on a failure by returning INVALID_FILE_ATTRIBUTES.
            EXPECT_EQ(plat::GetFileAttributes(whole.c_str()), plat::INVALID_FILE_ATTRIBUTES);
            continue;
        }
        EXPECT_EQ(plat::GetFileAttributes(whole.c_str()), c.attributes);
        for (const plat::Win32FileAttributeData& data : {byPath, below}) {
            EXPECT_EQ(data.dwFileAttributes, c.attributes);
            // The 64-bit size is rebuilt from its halves; for big.bin that is (1 << 32) |
            // 0x40000007.
            EXPECT_EQ((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, c.size);
        }
        // Both routes must report the same write time for the same object.
        EXPECT_EQ(byPath.ftLastWriteTime, below.ftLastWriteTime);
    }
    plat::Win32FileAttributeData data{};
    ASSERT_TRUE(plat::GetFileAttributesEx(u"game\\data.pak", plat::GetFileExInfoStandard, &data));
    // Times are 100-ns ticks since 1601. 116444736000000000 is the tick count from 1601 to 1970,
    // 1600000000 s adds 16000000000000000 ticks, and 500 ns adds 5.
    EXPECT_EQ(data.ftLastWriteTime, 116444736000000000ull + 16000000000000000ull + 5);
    // The access time is 1000000000 s, or 10000000000000000 ticks, on the same offset, with no
    // nanoseconds.
    EXPECT_EQ(data.ftLastAccessTime, 116444736000000000ull + 10000000000000000ull);

    // Below the directory: no climbing out, no rooted names, only open directories.
    EXPECT_FALSE(plat::GetFileAttributesExAt(dir, u"..\\game\\data.pak", plat::GetFileExInfoStandard, &data));
    // A ".." that climbs above the directory and a name beginning with "\" are both
    // ERROR_INVALID_NAME.
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_NAME);
    EXPECT_FALSE(plat::GetFileAttributesExAt(dir, u"\\game", plat::GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_NAME);
    // Only the standard info level is accepted; level 1 is an invalid parameter.
    EXPECT_FALSE(plat::GetFileAttributesEx(u"game\\data.pak", static_cast<plat::GET_FILEEX_INFO_LEVELS>(1), &data));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
    HANDLE file = plat::CreateFile(u"game\\data.pak", plat::GENERIC_READ, plat::OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // An open file handle is not a directory handle, so the At look-up refuses it with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(plat::GetFileAttributesExAt(file, u"x", plat::GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
    plat::CloseHandle(file);
    // OpenDirectory gives ERROR_DIRECTORY on a file and ERROR_FILE_NOT_FOUND on a missing name.
    EXPECT_EQ(plat::OpenDirectory(u"game\\data.pak"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), plat::ERROR_DIRECTORY);
    EXPECT_EQ(plat::OpenDirectory(u"nothing"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), plat::ERROR_FILE_NOT_FOUND);

    // CreateFileAt opens what the look-up found, and only regular files.
    file = plat::CreateFileAt(dir, u"DATA.pak", plat::GENERIC_READ, plat::OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The 16-byte buffer holds all 12 bytes, and read reports the count.
    char bytes[16] = {};
    uint32_t read = 0;
    EXPECT_TRUE(plat::ReadFile(file, bytes, sizeof bytes, &read));
    EXPECT_EQ(std::string(bytes, read), "twelve bytes");
    plat::CloseHandle(file);
    // The FIFO, socket and folder all exist but are not regular files, so opening any of them
    // gives ERROR_ACCESS_DENIED.
    for (const char16_t* other : {u"pipe", u"sock", u"maps"}) {
        EXPECT_EQ(plat::CreateFileAt(dir, other, plat::GENERIC_READ, plat::OPEN_EXISTING),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(plat::CreateFileAt(dir, u"none\\x", plat::GENERIC_READ, plat::OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);
    // CREATE_NEW below the directory creates a file inside an existing subfolder, reached here by
    // a different case.
    file = plat::CreateFileAt(dir, u"Maps\\new.txt", plat::GENERIC_WRITE, plat::CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    plat::CloseHandle(file);
    // The new file appears under the on-disk spelling "Maps".
    EXPECT_TRUE(std::filesystem::exists(Host("client/Game/Maps/new.txt")));
    EXPECT_TRUE(plat::CloseHandle(dir));
    // The listening socket is closed only after every look-up of its node is done.
    close(listener);
}

TEST_F(FsFileTest, DeleteFile) {
    WriteHost("client/f.txt", "x");
    WriteHost("client/ro.txt", "x");
    chmod(Host("client/ro.txt").c_str(), 0444);
    MakeHostDir("client/d");
    // Rows run in order and depend on it: the first deletes f.txt through "F.txt", so the second
    // finds it gone.
    struct Case {
        const char16_t* path;
        bool ok;
        plat::ErrorCode error;
    } cases[] = {
        {u"F.txt", true, 0},
        {u"f.txt", false, plat::ERROR_FILE_NOT_FOUND},
        {u"nodir\\f.txt", false, plat::ERROR_PATH_NOT_FOUND},
        {u"ro.txt", false, plat::ERROR_ACCESS_DENIED},
        {u"d", false, plat::ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        // The last error starts at 0, so a successful delete must leave it at 0.
        plat::SetLastError(0);
        EXPECT_EQ(plat::DeleteFile(c.path), c.ok);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // f.txt is gone, while ro.txt survives its refused delete.
    EXPECT_FALSE(HostExists("client/f.txt"));
    EXPECT_TRUE(HostExists("client/ro.txt"));
    // The forced delete of the helpers: clear read-only, then delete.
    ASSERT_TRUE(plat::SetFileAttributes(u"ro.txt", plat::FILE_ATTRIBUTE_NORMAL));
    // With the write bits back, the same delete now succeeds.
    EXPECT_TRUE(plat::DeleteFile(u"ro.txt"));
}

TEST_F(FsFileTest, MoveFile) {
    WriteHost("client/a.txt", "A");
    WriteHost("client/b.txt", "B");
    WriteHost("client/ro.txt", "R");
    chmod(Host("client/ro.txt").c_str(), 0444);
    MakeHostDir("client/d");

    // Without the replace flag, an existing target found regardless of case gives
    // ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(plat::MoveFile(u"a.txt", u"B.TXT"));
    EXPECT_EQ(GetLastError(), plat::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(plat::MoveFile(u"none.txt", u"c.txt"));
    EXPECT_EQ(GetLastError(), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(plat::MoveFile(u"a.txt", u"nodir\\c.txt"));
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);
    // Even with the replace flag, neither a read-only file nor a folder can be replaced.
    EXPECT_FALSE(plat::MoveFileEx(u"a.txt", u"ro.txt", plat::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(plat::MoveFileEx(u"a.txt", u"d", plat::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);

    // Replacing keeps the existing target's spelling.
    ASSERT_TRUE(plat::MoveFileEx(u"a.txt", u"B.TXT",
                                 plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH));
    // The host name stays lower-case "b.txt" and now holds "A".
    EXPECT_FALSE(HostExists("client/a.txt"));
    EXPECT_EQ(ReadHost("client/b.txt"), "A");

    // A change of case only renames in place.
    ASSERT_TRUE(plat::MoveFile(u"b.txt", u"Bee.txt"));
    ASSERT_TRUE(plat::MoveFile(u"bee.txt", u"BEE.txt"));
    EXPECT_TRUE(HostExists("client/BEE.txt"));
    EXPECT_FALSE(HostExists("client/Bee.txt"));

    // Directories move too, into another directory.
    ASSERT_TRUE(plat::MoveFile(u"d", u"C:\\moved"));
    EXPECT_TRUE(HostExists("moved"));
}

// A file that replaces a file takes over its permission bits, whatever its own were: a
// program stays runnable, an owner-only file stays owner-only, set-id bits never carry over.
// With nothing to replace, or a link in the way, the moved file keeps its own.
TEST_F(FsFileTest, ReplacingKeepsTheReplacedFilesMode) {
    // The expected mode is the replaced file's with set-id bits dropped, as the 04755 row shows
    // (0755), or the moved file's own mode when replaced is 0.
    struct Case {
        mode_t moved;
        mode_t replaced;  // 0: no file at the target
        mode_t expected;
    };
    const Case cases[] = {{0644, 0755, 0755}, {0600, 0700, 0700}, {0644, 0644, 0644},
                          {0666, 0640, 0640}, {0755, 0600, 0600}, {0600, 0, 0600},
                          {0644, 04755, 0755}};
    // Each row uses its own names f0, f1 and so on, so no row sees another's files.
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(n++);
        const std::string from = Host("client/" + name + ".part");
        const std::string to = Host("client/" + name);
        WriteHost("client/" + name + ".part", "new");
        ASSERT_EQ(chmod(from.c_str(), c.moved), 0);
        if (c.replaced != 0) {
            WriteHost("client/" + name, "old");
            ASSERT_EQ(chmod(to.c_str(), c.replaced), 0);
        }
        // RenameKeepingMode takes host paths and returns 0, or -1 with errno set, as the
        // cross-device check shows.
        ASSERT_EQ(plat::native::RenameKeepingMode(from.c_str(), to.c_str()), 0) << name;
        EXPECT_EQ(ReadHost("client/" + name), "new") << name;
        EXPECT_EQ(HostMode(to), c.expected) << name;
    }

    // A failed rename (here: across file systems) leaves the moved file as it was.
    char other[] = "/dev/shm/kdrm-mode-XXXXXX";
    struct stat here {}, there {};
    // mkdtemp replaces the X's with a unique suffix; if the folder cannot be made, this check is
    // skipped.
    if (mkdtemp(other) != nullptr) {
        const std::string from = std::string(other) + "/f.part";
        WriteHost("client/cross", "old");
        chmod(Host("client/cross").c_str(), 0755);
        FILE* f = fopen(from.c_str(), "w");
        if (f != nullptr) fclose(f);
        chmod(from.c_str(), 0600);
        // The check runs only when the two folders are on different devices, the case in which the
        // rename fails with EXDEV.
        if (stat(other, &there) == 0 && stat(Host("client").c_str(), &here) == 0 &&
            here.st_dev != there.st_dev) {
            EXPECT_EQ(plat::native::RenameKeepingMode(from.c_str(), Host("client/cross").c_str()),
                      -1);
            EXPECT_EQ(errno, EXDEV);
            EXPECT_EQ(HostMode(from), 0600u);
        }
        // Cleanup runs whether or not the check ran.
        unlink(from.c_str());
        rmdir(other);
    }

    // A link at the target is replaced as a name: the moved file keeps its mode.
    WriteHost("client/real", "real");
    chmod(Host("client/real").c_str(), 0755);
    ASSERT_EQ(symlink(Host("client/real").c_str(), Host("client/link").c_str()), 0);
    WriteHost("client/l.part", "l");
    chmod(Host("client/l.part").c_str(), 0600);
    // The link is replaced as a name, not written through, so real keeps 0755 and the moved file
    // keeps its own 0600.
    ASSERT_EQ(plat::native::RenameKeepingMode(Host("client/l.part").c_str(),
                                              Host("client/link").c_str()),
              0);
    EXPECT_EQ(HostMode(Host("client/link")), 0600u);
    EXPECT_EQ(HostMode(Host("client/real")), 0755u);

    // MoveFileEx replacing a program, as a self-update moves the new one in.
    WriteHost("ClientBack/assistant.exe", "new assistant");
    chmod(Host("ClientBack/assistant.exe").c_str(), 0644);
    WriteHost("client/assistant.exe", "old assistant");
    chmod(Host("client/assistant.exe").c_str(), 0755);
    // The source is outside client, in a drive-rooted ClientBack folder; the 0644 new file takes
    // the old file's 0755 and stays runnable.
    ASSERT_TRUE(plat::MoveFileEx(u"C:\\ClientBack\\assistant.exe", u"assistant.exe",
                                 plat::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadHost("client/assistant.exe"), "new assistant");
    EXPECT_EQ(HostMode(Host("client/assistant.exe")), 0755u);
}

TEST_F(FsFileTest, CopyFile) {
    WriteHost("client/src.txt", "data");
    // The mode 0604 is unusual, so the copy can only end up with it if the mode is copied.
    chmod(Host("client/src.txt").c_str(), 0604);
    WriteHost("client/dst.txt", "old");
    WriteHost("client/ro.txt", "ro");
    chmod(Host("client/ro.txt").c_str(), 0444);

    // A true third argument refuses an existing target with ERROR_FILE_EXISTS and leaves it as it
    // was; false overwrites it.
    EXPECT_FALSE(plat::CopyFile(u"src.txt", u"DST.txt", true));
    EXPECT_EQ(GetLastError(), plat::ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadHost("client/dst.txt"), "old");
    ASSERT_TRUE(plat::CopyFile(u"src.txt", u"DST.txt", false));
    EXPECT_EQ(ReadHost("client/dst.txt"), "data");
    // The overwritten target takes the source's mode 0604 rather than keeping its own.
    EXPECT_EQ(HostMode(Host("client/dst.txt")), 0604u);
    ASSERT_TRUE(plat::CopyFile(u"SRC.TXT", u"new.txt", true));
    EXPECT_EQ(ReadHost("client/new.txt"), "data");

    // An existing read-only target is not overwritten.
    EXPECT_FALSE(plat::CopyFile(u"src.txt", u"ro.txt", false));
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(plat::CopyFile(u"none.txt", u"x.txt", false));
    EXPECT_EQ(GetLastError(), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(plat::CopyFile(u"src.txt", u"nodir\\x.txt", false));
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);
    // Copying a file onto itself is refused with ERROR_SHARING_VIOLATION, and its data stays
    // intact.
    EXPECT_FALSE(plat::CopyFile(u"src.txt", u"src.txt", false));
    EXPECT_EQ(GetLastError(), plat::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadHost("client/src.txt"), "data");

    // A read-only source gives a read-only copy, as the attribute travels with the file.
    ASSERT_TRUE(plat::CopyFile(u"ro.txt", u"ro2.txt", false));
    EXPECT_EQ(plat::GetFileAttributes(u"ro2.txt"), plat::FILE_ATTRIBUTE_READONLY);
}

TEST_F(FsFileTest, Directories) {
    // Creating an existing folder under any case gives ERROR_ALREADY_EXISTS, and a missing parent
    // gives ERROR_PATH_NOT_FOUND.
    EXPECT_TRUE(plat::CreateDirectory(u"New"));
    EXPECT_FALSE(plat::CreateDirectory(u"NEW"));
    EXPECT_EQ(GetLastError(), plat::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(plat::CreateDirectory(u"a\\b"));
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);
    // "new" resolves to the existing "New", so Inner is made inside it on disk.
    EXPECT_TRUE(plat::CreateDirectory(u"new\\Inner"));
    EXPECT_TRUE(HostExists("client/New/Inner"));

    WriteHost("client/New/Inner/f.txt", "x");
    // A folder with a file in it is not removed.
    EXPECT_FALSE(plat::RemoveDirectory(u"new\\inner"));
    EXPECT_EQ(GetLastError(), plat::ERROR_DIR_NOT_EMPTY);
    // RemoveDirectory gives ERROR_DIRECTORY on a file and ERROR_FILE_NOT_FOUND on a missing name.
    EXPECT_FALSE(plat::RemoveDirectory(u"new\\inner\\f.txt"));
    EXPECT_EQ(GetLastError(), plat::ERROR_DIRECTORY);
    EXPECT_FALSE(plat::RemoveDirectory(u"none"));
    EXPECT_EQ(GetLastError(), plat::ERROR_FILE_NOT_FOUND);
    // Once it is empty, inner and then its parent can be removed, each by a spelling other than
    // the one on disk.
    ASSERT_TRUE(plat::DeleteFile(u"new\\inner\\F.TXT"));
    EXPECT_TRUE(plat::RemoveDirectory(u"new\\inner"));
    EXPECT_TRUE(plat::RemoveDirectory(u"new"));
    EXPECT_FALSE(HostExists("client/New"));
}

// Runs one search to its end and returns every name in the order it was delivered. If the search
// cannot start, it returns an empty list and, when asked, the error.
std::vector<std::u16string> Search(const char16_t* pattern, plat::ErrorCode* error = nullptr) {
    std::vector<std::u16string> names;
    plat::Win32FindData fd;
    // The record is filled with a non-zero byte first, so any name or field the search leaves
    // unset is not mistaken for zeros.
    std::memset(&fd, 0xAB, sizeof fd);
    HANDLE h = plat::FindFirstFile(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) {
        if (error != nullptr) *error = GetLastError();
        return names;
    }
    // The first entry comes from FindFirstFile, and each later one is taken while FindNextFile
    // succeeds.
    do {
        names.push_back(fd.cFileName);
    } while (plat::FindNextFile(h, &fd));
    // The loop must end because the list ran out, not because of some other error.
    EXPECT_EQ(GetLastError(), plat::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(plat::FindClose(h));
    return names;
}

TEST_F(FsFileTest, FindFilesWithWildcards) {
    MakeHostDir("client/Config");
    for (const char* name : {"b.ini", "A.INI", "c.txt", "ab.ini", "noext", "x.ini.bak"}) {
        WriteHost(std::string("client/Config/") + name, name);
    }
    // A folder whose name looks like an .ini file, so that folders are shown to match patterns
    // too.
    MakeHostDir("client/Config/Sub.ini");
    using V = std::vector<std::u16string>;
    // Lists are compared in order: "." and ".." first, then names sorted regardless of case. "?"
    // matches one char, so ab.ini misses; "*.*" also matches noext; "*ini*" adds x.ini.bak, which
    // "*.ini" leaves out.
    struct Case {
        const char16_t* pattern;
        V names;
    } cases[] = {
        {u"config\\*.ini", V{u"A.INI", u"ab.ini", u"b.ini", u"Sub.ini"}},
        {u"CONFIG\\?.INI", V{u"A.INI", u"b.ini"}},
        {u"config\\a*", V{u"A.INI", u"ab.ini"}},
        {u"config\\*", V{u".", u"..", u"A.INI", u"ab.ini", u"b.ini", u"c.txt", u"noext", u"Sub.ini",
                         u"x.ini.bak"}},
        {u"config\\*.*", V{u".", u"..", u"A.INI", u"ab.ini", u"b.ini", u"c.txt", u"noext",
                           u"Sub.ini", u"x.ini.bak"}},
        {u"config\\noext.*", V{u"noext"}},
        {u"config\\*ini*", V{u"A.INI", u"ab.ini", u"b.ini", u"Sub.ini", u"x.ini.bak"}},
        {u"config\\C.TXT", V{u"c.txt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Search(c.pattern), c.names);

    plat::ErrorCode error = 0;
    // A pattern with no match gives ERROR_FILE_NOT_FOUND, and a missing folder gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_TRUE(Search(u"config\\*.xml", &error).empty());
    EXPECT_EQ(error, plat::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Search(u"nodir\\*", &error).empty());
    EXPECT_EQ(error, plat::ERROR_PATH_NOT_FOUND);

    // The drive root has no "." and "..".
    V root = Search(u"C:\\*");
    // The client folder is the only entry at the drive root here.
    EXPECT_EQ(root, V{u"client"});

    // What an entry says about itself.
    plat::Win32FindData fd;
    HANDLE h = plat::FindFirstFile(u"config\\b.ini", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fd.dwFileAttributes, plat::FILE_ATTRIBUTE_NORMAL);
    // The file holds its own name, "b.ini", which is 5 bytes.
    EXPECT_EQ(fd.nFileSizeLow, 5u);
    EXPECT_EQ(fd.nFileSizeHigh, 0u);
    EXPECT_GT(fd.ftLastWriteTime, 116444736000000000ull);  // after 1970
    plat::FindClose(h);
    h = plat::FindFirstFile(u"config\\sub.INI", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // "sub.INI" finds the Sub.ini folder regardless of case and reports it as a directory.
    EXPECT_EQ(fd.dwFileAttributes, plat::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(plat::CloseHandle(nullptr));
    EXPECT_TRUE(plat::CloseHandle(h));  // a search handle is a handle like any other

    HANDLE file = plat::CreateFile(u"config\\b.ini", plat::GENERIC_READ, plat::OPEN_EXISTING);
    // FindClose refuses a file handle with ERROR_INVALID_HANDLE, just as file calls refuse search
    // handles.
    EXPECT_FALSE(plat::FindClose(file));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
    plat::CloseHandle(file);
}

TEST_F(FsFileTest, WholeFilesAndAtomicReplacement) {
    WriteHost("client/keep.txt", "old contents");
    chmod(Host("client/keep.txt").c_str(), 0640);
    struct stat before {};
    // The inode and mode from before are kept for comparison after the replacement.
    stat(Host("client/keep.txt").c_str(), &before);

    // The file is named in another case, and the result lands in the existing keep.txt.
    ASSERT_TRUE(plat::ReplaceFileContents(u"KEEP.txt", "new"));
    EXPECT_EQ(ReadHost("client/keep.txt"), "new");
    struct stat after {};
    stat(Host("client/keep.txt").c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    // A symbolic link stays a link; its target gets the new contents.
    ASSERT_EQ(symlink("keep.txt", Host("client/link.txt").c_str()), 0);
    // link.txt is a relative link to keep.txt in the same folder.
    ASSERT_TRUE(plat::ReplaceFileContents(u"link.txt", "via link"));
    struct stat link {};
    // lstat looks at the link itself rather than at its target.
    lstat(Host("client/link.txt").c_str(), &link);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(ReadHost("client/keep.txt"), "via link");

    // Refusals leave everything as it was.
    chmod(Host("client/keep.txt").c_str(), 0444);
    // With keep.txt now 0444, the replacement is refused and the contents stay "via link".
    EXPECT_FALSE(plat::ReplaceFileContents(u"keep.txt", "x"));
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(plat::ReplaceFileContents(u"nodir\\x.txt", "x"));
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(ReadHost("client/keep.txt"), "via link");

    // No temporary file is left behind.
    plat::Win32FindData fd;
    // Lists the client folder and checks that no name contains ".tmp".
    HANDLE h = plat::FindFirstFile(u"*", &fd);
    int count = 0;
    do {
        ++count;
        EXPECT_EQ(std::u16string(fd.cFileName).find(u".tmp"), std::u16string::npos);
    } while (plat::FindNextFile(h, &fd));
    plat::FindClose(h);
    EXPECT_EQ(count, 4);  // ".", "..", keep.txt, link.txt

    std::string bytes = "unchanged";
    // A failed read leaves the output string as it was.
    EXPECT_FALSE(plat::ReadWholeFile(u"none.txt", &bytes));
    EXPECT_EQ(GetLastError(), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(bytes, "unchanged");
    WriteHost("client/big.bin", std::string(100, 'x'));
    // The limit is the largest size allowed: 100 bytes fail a limit of 99 and pass a limit of 100.
    EXPECT_FALSE(plat::ReadWholeFile(u"big.bin", &bytes, 99));
    EXPECT_EQ(GetLastError(), 223u);  // ERROR_FILE_TOO_LARGE
    EXPECT_TRUE(plat::ReadWholeFile(u"big.bin", &bytes, 100));
    EXPECT_EQ(bytes.size(), 100u);
    // A folder cannot be read whole and gives ERROR_ACCESS_DENIED.
    EXPECT_FALSE(plat::ReadWholeFile(u"C:\\client", &bytes));
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
}

// A pipe, socket or device planted where a file is expected is refused at once: opening
// a FIFO for reading used to wait for a writer for ever.
TEST_F(FsFileTest, OnlyRegularFilesAreOpened) {
    // A FIFO with a text file's name.
    ASSERT_EQ(mkfifo(Host("client/fifo.txt").c_str(), 0600), 0);
    // Each check runs in a child process and returns 0 on success; each distinct nonzero code
    // names the step that failed.
    EXPECT_EQ(RunInChild([] {
                  std::string bytes = "kept";
                  // Success would mean the FIFO was read; the output must also stay "kept".
                  if (plat::ReadWholeFile(u"fifo.txt", &bytes)) return 1;
                  if (GetLastError() != plat::ERROR_ACCESS_DENIED) return 2;
                  return bytes == "kept" ? 0 : 3;
              }),
              0);
    struct Case {
        uint32_t access;
        uint32_t disposition;
    } cases[] = {
        {plat::GENERIC_READ, plat::OPEN_EXISTING},
        {plat::GENERIC_READ, plat::OPEN_ALWAYS},
        {plat::GENERIC_WRITE, plat::OPEN_ALWAYS},
        {plat::FILE_APPEND_DATA, plat::OPEN_ALWAYS},
        {plat::GENERIC_READ | plat::GENERIC_WRITE, plat::OPEN_EXISTING},
    };
    // Each mix of read, write and append access with an opening disposition is refused with
    // ERROR_ACCESS_DENIED.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        EXPECT_EQ(RunInChild([&] {
                      HANDLE h = plat::CreateFile(u"fifo.txt", c.access, c.disposition);
                      if (h != INVALID_HANDLE_VALUE) return 1;
                      return GetLastError() == plat::ERROR_ACCESS_DENIED ? 0 : 2;
                  }),
                  0);
    }
    // A device is no file either.
    ASSERT_TRUE(plat::SetDriveMapping(u'D', "/dev"));
    // With drive D mapped onto /dev, D:\zero and D:\null name device nodes.
    std::string bytes;
    EXPECT_FALSE(plat::ReadWholeFile(u"D:\\zero", &bytes));
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    EXPECT_EQ(plat::CreateFile(u"D:\\null", plat::GENERIC_READ, plat::OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    // Regular files still open as before.
    WriteHost("client/plain.txt", "plain");
    // A regular file is still read whole and opened by handle as usual.
    EXPECT_TRUE(plat::ReadWholeFile(u"plain.txt", &bytes));
    EXPECT_EQ(bytes, "plain");
    HANDLE h = plat::CreateFile(u"plain.txt", plat::GENERIC_READ, plat::OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[8] = {};
    uint32_t read = 0;
    EXPECT_TRUE(plat::ReadFile(h, buf, sizeof buf, &read));
    EXPECT_EQ(std::string(buf, read), "plain");
    plat::CloseHandle(h);
}

// ReadFileAt reads a regular file below an open directory in blocks, finds other spellings as
// CreateFileAt does, and reads nothing else: no folder, FIFO or socket, and never more than a
// block of a device linked under a listed name.
TEST_F(FsFileTest, ReadFileAtReadsOnlyRegularFiles) {
    MakeHostDir("client/Game/maps");
    WriteHost("client/Game/Data.pak", "twelve bytes");
    WriteHost("client/Game/empty.txt", "");
    // A file with a non-ASCII name, reached below in another case and through a forward slash.
    WriteHost("client/Game/maps/Unicode\xe5\x90\x8d.txt", "named");
    std::string big(10000, 'x');
    // The letters cycle from a to z, so bytes taken from the wrong offset would not match.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    WriteHost("client/Game/big.txt", big);
    ASSERT_EQ(mkfifo(Host("client/Game/pipe").c_str(), 0600), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Host("client/Game/sock");
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Links under plain names that lead to device nodes.
    ASSERT_EQ(symlink("/dev/zero", Host("client/Game/zero").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", Host("client/Game/null").c_str()), 0);

    // Rows cover other spellings that must reach the file (case, a trailing dot, "..", a forward
    // slash) and names that must be refused before any block is delivered.
    struct Case {
        const char16_t* relative;
        bool ok;
        std::string bytes;      // read, when ok
        plat::ErrorCode error;  // else
    } cases[] = {
        {u"Data.pak", true, "twelve bytes", 0},
        {u"DATA.PAK", true, "twelve bytes", 0},
        {u"data.pak.", true, "twelve bytes", 0},
        {u"maps\\..\\Data.pak", true, "twelve bytes", 0},
        {u"Maps/unicode\u540d.TXT", true, "named", 0},
        {u"empty.txt", true, "", 0},
        {u"big.txt", true, big, 0},
        {u"maps", false, "", plat::ERROR_ACCESS_DENIED},
        {u"pipe", false, "", plat::ERROR_ACCESS_DENIED},
        {u"sock", false, "", plat::ERROR_ACCESS_DENIED},
        {u"zero", false, "", plat::ERROR_ACCESS_DENIED},
        {u"null", false, "", plat::ERROR_ACCESS_DENIED},
        {u"none.pak", false, "", plat::ERROR_FILE_NOT_FOUND},
        {u"none\\data.pak", false, "", plat::ERROR_PATH_NOT_FOUND},
        {u"..\\Game\\Data.pak", false, "", plat::ERROR_INVALID_NAME},
        {u"bad|name", false, "", plat::ERROR_INVALID_NAME},
    };
    HANDLE dir = plat::OpenDirectory(u"GAME");
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
    // Collects what the sink is given. stopAfter -1 never equals a block count, so by default
    // every block is taken.
    struct Read {
        std::string bytes;
        int blocks = 0;
        int stopAfter = -1;  // blocks to take before saying stop
    };
    // Called once per filled block with the context passed to ReadFileAt; returning false stops
    // the read.
    const plat::FileBlockSink sink = [](void* context, const void* data, uint32_t size) {
        auto* read = static_cast<Read*>(context);
        if (read->blocks == read->stopAfter) return false;
        ++read->blocks;
        read->bytes.append(static_cast<const char*>(data), size);
        return true;
    };
    // The caller supplies the block buffer, so the 10000 bytes of big.txt arrive as 4096, 4096 and
    // 1808.
    char block[4096];
    for (const Case& c : cases) {
        // The row index comes from the pointer difference.
        SCOPED_TRACE(&c - cases);
        Read read;
        plat::SetLastError(12345);
        EXPECT_EQ(plat::ReadFileAt(dir, c.relative, block, sizeof block, sink, &read), c.ok);
        if (c.ok) {
            EXPECT_EQ(read.bytes, c.bytes);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(read.blocks, 0) << "nothing of it counts";
        }
    }
    // The reader stops the read; bad arguments.
    Read stopped;
    // After one block is taken the sink refuses the second, so the read fails with
    // ERROR_OPERATION_ABORTED holding just the first 4096 bytes.
    stopped.stopAfter = 1;
    EXPECT_FALSE(plat::ReadFileAt(dir, u"big.txt", block, sizeof block, sink, &stopped));
    EXPECT_EQ(GetLastError(), plat::ERROR_OPERATION_ABORTED);
    EXPECT_EQ(stopped.bytes, big.substr(0, sizeof block));
    Read none;
    // An empty name gives ERROR_PATH_NOT_FOUND, and a zero-sized block buffer gives
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(plat::ReadFileAt(dir, u"", block, sizeof block, sink, &none));
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(plat::ReadFileAt(dir, u"Data.pak", block, 0, sink, &none));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
    HANDLE file = plat::CreateFile(u"game\\data.pak", plat::GENERIC_READ, plat::OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A file handle in place of the directory gives ERROR_INVALID_HANDLE.
    EXPECT_FALSE(plat::ReadFileAt(file, u"x", block, sizeof block, sink, &none));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
    plat::CloseHandle(file);
    // None of the three refused calls reached the sink.
    EXPECT_EQ(none.blocks, 0);
    EXPECT_TRUE(plat::CloseHandle(dir));
    close(listener);
}

// A link at the name being replaced is written through only when it is our own: one that
// another user planted is refused (with a log line) and left as it is.
TEST_F(FsFileTest, LinksOfOtherUsersAreNotFollowed) {
    // Giving a link to another owner needs the right to chown, so without that right the test is
    // skipped.
    if (!CanChown()) GTEST_SKIP() << "needs root to give a link to another user";
    WriteHost("client/target.txt", "old");
    WriteHost("client/source.txt", "copied");
    ASSERT_EQ(symlink("target.txt", Host("client/foreign.txt").c_str()), 0);
    // lchown changes the owner of the link itself, not of target.txt.
    ASSERT_EQ(lchown(Host("client/foreign.txt").c_str(), 65534, 65534), 0);
    // Our own link to another user's link is refused all the same.
    ASSERT_EQ(symlink("foreign.txt", Host("client/chain.txt").c_str()), 0);
    // The debug output is cleared, so the check below sees only lines written by these calls.
    plat::ClearDebugOutput();
    // ReplaceFileContents and CopyFile must both refuse the other owner's link and our own link
    // that leads to it.
    for (const char16_t* name : {u"foreign.txt", u"chain.txt"}) {
        EXPECT_FALSE(plat::ReplaceFileContents(name, "new"));
        EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
        EXPECT_FALSE(plat::CopyFile(u"source.txt", name, false));
        EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    }
    // The target is unchanged, and the foreign link is still a link.
    EXPECT_EQ(ReadHost("client/target.txt"), "old");
    struct stat st {};
    ASSERT_EQ(lstat(Host("client/foreign.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    bool logged = false;
    // At least one debug line must mention the refused name.
    for (const std::u16string& line : plat::ReadDebugOutput()) {
        logged = logged || line.find(u"foreign.txt") != std::u16string::npos;
    }
    EXPECT_TRUE(logged);

    // Our own link is followed, as Windows writes through a link.
    ASSERT_EQ(symlink("target.txt", Host("client/own.txt").c_str()), 0);
    // A link we own that points at the same target is written through.
    EXPECT_TRUE(plat::ReplaceFileContents(u"own.txt", "via own link"));
    EXPECT_EQ(ReadHost("client/target.txt"), "via own link");
}

// Temporary names are not guessable: files planted at every name a writer could have
// predicted (program id and a counter) do not stop it.
TEST_F(FsFileTest, TemporaryNamesCannotBeTakenInAdvance) {
    WriteHost("client/keep.txt", "old");
    // The planted names combine this process id with counters 0 to 299.
    const std::string pid = std::to_string(getpid());
    for (int i = 0; i < 300; ++i) {
        WriteHost("client/.keep.txt." + pid + "." + std::to_string(i) + ".tmp", "planted");
    }
    // Despite the 300 planted files, the write must succeed and land in keep.txt.
    EXPECT_TRUE(plat::ReplaceFileContents(u"keep.txt", "new"));
    EXPECT_EQ(ReadHost("client/keep.txt"), "new");
}

// A write removes what a crashed writer of the same file left behind, and nothing else.
TEST_F(FsFileTest, LeftOverTemporaryFilesAreRemovedByTheNextWrite) {
    WriteHost("client/keep.txt", "old");
    // Two left-overs for keep.txt with different six-character middles, one for other.txt, and one
    // name without the .tmp ending.
    WriteHost("client/.keep.txt.Ab3dE9.tmp", "crashed writer");
    WriteHost("client/.keep.txt.zz0099.tmp", "crashed writer");
    WriteHost("client/.other.txt.Ab3dE9.tmp", "another file's");
    WriteHost("client/.keep.txt.notatemp", "not ours");
    ASSERT_TRUE(plat::ReplaceFileContents(u"keep.txt", "new"));
    EXPECT_EQ(ReadHost("client/keep.txt"), "new");
    // Only keep.txt's own ".tmp" left-overs are gone; the other file's and the non-.tmp name
    // remain.
    EXPECT_FALSE(HostExists("client/.keep.txt.Ab3dE9.tmp"));
    EXPECT_FALSE(HostExists("client/.keep.txt.zz0099.tmp"));
    EXPECT_TRUE(HostExists("client/.other.txt.Ab3dE9.tmp"));
    EXPECT_TRUE(HostExists("client/.keep.txt.notatemp"));
    // Nothing else is left: no temporary file, no lock file.
    std::vector<std::string> names;
    // The raw host listing, once sorted, must hold exactly these five names.
    DIR* d = opendir(Host("client").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".keep.txt.notatemp",
                                               ".other.txt.Ab3dE9.tmp", "keep.txt"}));
}

TEST_F(FsFileTest, FreeDiskSpace) {
    uint64_t avail = 0, total = 0, free = 0;
    // The checks need a positive total and available no larger than free, which is no larger than
    // total.
    ASSERT_TRUE(plat::GetDiskFreeSpaceEx(u"C:\\client", &avail, &total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_LE(avail, free);
    // A null path is accepted, and unwanted outputs may be null.
    ASSERT_TRUE(plat::GetDiskFreeSpaceEx(nullptr, &avail, nullptr, nullptr));
    // A path below a missing folder fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(plat::GetDiskFreeSpaceEx(u"C:\\none\\deeper", &avail, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace fs_test
