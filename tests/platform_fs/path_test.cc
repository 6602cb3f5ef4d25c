// Windows-form paths: normalisation, drive map, case-insensitive lookup, executable directory.
#include "plat/path.h"

#include <unistd.h>

#include <string>

#include "fs_fixture.h"
#include "plat/error.h"
#include "plat/file.h"

namespace fs_test {
namespace {

using plat::GetLastError;

// The executable directory D:\Game\Client gives relative and rooted inputs a known base; each case
// checks the result and, where the expected output is empty, the error left behind. It is reset at
// the end so later tests see the default.
TEST(FsFullPathName, NormalisesByText) {
    ASSERT_TRUE(plat::SetExecutableDirectory(u"D:\\Game\\Client"));
    struct Case {
        const char16_t* in;
        const char16_t* out;
        plat::ErrorCode error;  // when out is empty
    } cases[] = {
        {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c", 0},
        {u"c:/a//b/", u"C:\\a\\b", 0},
        {u"C:\\", u"C:\\", 0},
        {u"C:\\a\\..\\..\\..", u"C:\\", 0},
        {u"C:name.txt", u"C:\\name.txt", 0},         // no per-drive directory: the root
        {u"C:\\dir.\\name. ", u"C:\\dir\\name", 0},  // trailing dots and spaces dropped
        {u"config\\prompt.ini", u"D:\\Game\\Client\\config\\prompt.ini", 0},
        {u"..\\other\\x", u"D:\\Game\\other\\x", 0},
        {u"\\rooted\\x", u"D:\\rooted\\x", 0},  // the executable's drive
        {u"/rooted/x", u"D:\\rooted\\x", 0},
        {u"\\\\?\\C:\\long", u"C:\\long", 0},
        {u"\\\\server\\share\\x", u"", plat::ERROR_BAD_NETPATH},
        {u"", u"", plat::ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        // Clearing first keeps a code left by an earlier case from satisfying the check below.
        plat::SetLastError(0);
        // The failure message identifies the case by its input length in UTF-16 units.
        EXPECT_EQ(plat::GetFullPathName(c.in), c.out) << "input " << std::u16string(c.in).size();
        // Only failing cases check the error, e.g. "\\server\share\x" must give "" with
        // ERROR_BAD_NETPATH.
        if (c.out[0] == 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    plat::ResetExecutableDirectory();
}

// After a reset the executable path is the running program under Z:, compared through the host
// conversion with /proc/self/exe.
TEST(FsExecutablePath, DefaultIsTheRunningProgramInWindowsForm) {
    plat::ResetExecutableDirectory();
    std::u16string exe = plat::GetExecutablePath();
    // At least "Z:\" plus one name character.
    ASSERT_GE(exe.size(), 4u);
    EXPECT_EQ(exe.substr(0, 3), u"Z:\\");
    EXPECT_NE(exe.find(u"platform_fs_test"), std::u16string::npos);
    std::string host;
    ASSERT_TRUE(plat::WindowsPathToHost(exe, &host));
    // readlink writes no terminating NUL; the zeroed buffer and the size minus one limit keep the
    // result terminated.
    char real[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", real, sizeof real - 1), 0);
    EXPECT_EQ(host, real);
    // The directory is everything before the last backslash.
    EXPECT_EQ(plat::GetExecutableDirectory(), exe.substr(0, exe.find_last_of(u'\\')));
}

// Only an absolute path with a drive letter is accepted; the accepted one is normalised:
// "e:/games/x/" becomes "E:\games\x".
TEST(FsExecutablePath, SetterNeedsAnAbsoluteDrivePath) {
    plat::SetLastError(0);
    EXPECT_FALSE(plat::SetExecutableDirectory(u"relative\\dir"));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(plat::SetExecutableDirectory(u"\\rooted"));
    ASSERT_TRUE(plat::SetExecutableDirectory(u"e:/games/x/"));
    EXPECT_EQ(plat::GetExecutableDirectory(), u"E:\\games\\x");
    // "E:\games\x\" is 11 units, so 13 covers the start of the kept program name.
    EXPECT_EQ(plat::GetExecutablePath().substr(0, 13), u"E:\\games\\x\\pl");
    plat::ResetExecutableDirectory();
}

using FsPathTest = FsTest;

TEST_F(FsPathTest, DriveMapAndReverse) {
    MakeHostDir("sub/inner");
    std::string host;
    ASSERT_TRUE(plat::WindowsPathToHost(u"C:\\sub\\inner\\f.txt", &host));
    EXPECT_EQ(host, Host("sub/inner/f.txt"));
    ASSERT_TRUE(plat::WindowsPathToHost(u"C:\\", &host));
    EXPECT_EQ(host, Root());

    // An unmapped drive.
    plat::SetLastError(0);
    // Q: has no mapping, so conversion fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(plat::WindowsPathToHost(u"Q:\\x", &host));
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);

    // The reverse takes the longest mapped prefix.
    ASSERT_TRUE(plat::SetDriveMapping(u'd', Host("sub")));
    std::u16string win;
    // The file lies under both C:'s folder and D:'s "sub"; the longer prefix, D:, wins.
    ASSERT_TRUE(plat::HostPathToWindows(Host("sub/inner/f.txt"), &win));
    EXPECT_EQ(win, u"D:\\inner\\f.txt");
    // "other/../sub" reduces to exactly D:'s folder, giving its root.
    ASSERT_TRUE(plat::HostPathToWindows(Host("other") + "/../sub", &win));
    EXPECT_EQ(win, u"D:\\");
    // "client" is outside "sub", so C: is the longest match.
    ASSERT_TRUE(plat::HostPathToWindows(Host("client"), &win));
    EXPECT_EQ(win, u"C:\\client");
    // Only Z:, mapped to "/", covers a folder outside the fixture root.
    ASSERT_TRUE(plat::HostPathToWindows("/usr/lib", &win));
    EXPECT_EQ(win, u"Z:\\usr\\lib");

    // Without Z: a path outside every mapped folder has no Windows form.
    ASSERT_TRUE(plat::RemoveDriveMapping(u'Z'));
    EXPECT_FALSE(plat::HostPathToWindows("/usr/lib", &win));
    // A removed mapping reads back as an empty string.
    EXPECT_EQ(plat::GetDriveMapping(u'Z'), "");
    // The reset restores Z: to "/" and leaves C:, set by the fixture, unmapped; drive letters
    // match in either case.
    plat::ResetDriveMappings();
    EXPECT_EQ(plat::GetDriveMapping(u'z'), "/");
    EXPECT_EQ(plat::GetDriveMapping(u'C'), "");

    // The drive must be a letter and the folder absolute.
    EXPECT_FALSE(plat::SetDriveMapping(u'1', "/tmp"));
    EXPECT_FALSE(plat::SetDriveMapping(u'C', "relative"));
}

// Each component is matched against existing entries without regard to case; relative inputs
// resolve under "client", the fixture's executable directory.
TEST_F(FsPathTest, ComponentsFoundWithoutRegardToCase) {
    MakeHostDir("client/Config/Layout");
    WriteHost("client/Config/Layout/Container_Login.TPF", "x");
    WriteHost("client/Config/prompt.ini", "y");
    struct Case {
        const char16_t* win;
        const char* host;
    } cases[] = {
        {u"C:\\client\\config\\prompt.ini", "client/Config/prompt.ini"},
        {u"C:\\CLIENT\\CONFIG\\PROMPT.INI", "client/Config/prompt.ini"},
        {u"config\\layout\\container_login.tpf", "client/Config/Layout/Container_Login.TPF"},
        // A missing last component keeps its spelling (a file to create).
        {u"config\\New.ini", "client/Config/New.ini"},
        // A missing directory on the way: the rest keeps its spelling.
        {u"config\\NoDir\\Sub\\a.txt", "client/Config/NoDir/Sub/a.txt"},
    };
    for (const Case& c : cases) {
        std::string host;
        // Conversion succeeds even when the last component or a directory is missing; from the
        // first missing component on, the input spelling is kept.
        ASSERT_TRUE(plat::WindowsPathToHost(c.win, &host));
        EXPECT_EQ(host, Host(c.host));
    }
    // FileExists resolves through the same case-insensitive lookup.
    EXPECT_TRUE(plat::FileExists(u"CONFIG\\LAYOUT\\CONTAINER_LOGIN.tpf"));
}

TEST_F(FsPathTest, AmbiguousNamesPickTheExactOneOrTheFirstByteOrder) {
    MakeHostDir("Data");
    MakeHostDir("DATA");
    MakeHostDir("data2");
    std::string host;
    ASSERT_TRUE(plat::WindowsPathToHost(u"C:\\Data", &host));
    EXPECT_EQ(host, Host("Data"));  // exact spelling first
    // No entry is spelled "data", so among case-insensitive matches the lowest byte order wins:
    // 'A' (0x41) sorts before 'a' (0x61).
    ASSERT_TRUE(plat::WindowsPathToHost(u"C:\\data", &host));
    EXPECT_EQ(host, Host("DATA"));  // "DATA" < "Data" byte by byte
    ASSERT_TRUE(plat::WindowsPathToHost(u"C:\\dAtA", &host));
    EXPECT_EQ(host, Host("DATA"));
}

// Folding works letter by letter beyond ASCII, Ä to ä and П to п.
TEST_F(FsPathTest, NonAsciiNamesMatchWithoutRegardToCase) {
    WriteHost("ÄÖÜ Straße.txt", "1");
    WriteHost("Привет.INI", "2");
    EXPECT_TRUE(plat::FileExists(u"C:\\äöü straße.TXT"));
    EXPECT_TRUE(plat::FileExists(u"C:\\привет.ini"));
    EXPECT_FALSE(plat::FileExists(u"C:\\ÄÖÜ STRASSE.txt"));  // no multi-letter folding
}

// The process working directory moves to "elsewhere", yet relative reads and creates still resolve
// under "client"; only SetExecutableDirectory changes that base.
TEST_F(FsPathTest, RelativeNamesUseTheExecutableDirectoryWhateverTheCurrentDirectory) {
    MakeHostDir("elsewhere");
    WriteHost("elsewhere/f.txt", "wrong");
    WriteHost("client/f.txt", "right");
    char old[4096];
    // The old directory is kept so it can be restored at the end.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(Host("elsewhere").c_str()), 0);

    std::string bytes;
    EXPECT_TRUE(plat::ReadWholeFile(u"f.txt", &bytes));
    EXPECT_EQ(bytes, "right");
    // A ".\" prefix and different case reach the same client/f.txt.
    EXPECT_TRUE(plat::ReadWholeFile(u".\\F.TXT", &bytes));
    EXPECT_EQ(bytes, "right");
    plat::HANDLE h = plat::CreateFile(u"new.txt", plat::GENERIC_WRITE, plat::CREATE_NEW);
    ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
    plat::CloseHandle(h);
    EXPECT_TRUE(HostExists("client/new.txt"));
    EXPECT_FALSE(HostExists("elsewhere/new.txt"));

    // The setter moves every relative name at once.
    ASSERT_TRUE(plat::SetExecutableDirectory(u"C:\\elsewhere"));
    EXPECT_TRUE(plat::ReadWholeFile(u"f.txt", &bytes));
    EXPECT_EQ(bytes, "wrong");
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(FsPathTest, BadNamesAreRefused) {
    std::string host;
    // Each listed character, a colon past the drive part, and control character 0x01 make a name
    // invalid; the literal is split so "b" is not read into the \x escape.
    for (const char16_t* bad :
         {u"C:\\a*b", u"C:\\a?b", u"C:\\a|b", u"C:\\a\"b", u"C:\\a<b", u"C:\\x\\a:b",
          u"C:\\a\x01"
          u"b"}) {
        plat::SetLastError(0);
        EXPECT_FALSE(plat::WindowsPathToHost(bad, &host));
        EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_NAME);
    }
    // The third argument allows wildcards only in the last component: "*.ini" passes through while
    // "d*r" as a directory fails.
    EXPECT_TRUE(plat::WindowsPathToHost(u"C:\\dir\\*.ini", &host, true));
    EXPECT_EQ(host, Host("dir/*.ini"));
    EXPECT_FALSE(plat::WindowsPathToHost(u"C:\\d*r\\x.ini", &host, true));
    // An unpaired high surrogate has no UTF-8 form, so the conversion fails; the split literal
    // keeps "b" out of the escape.
    EXPECT_FALSE(
        plat::WindowsPathToHost(u"C:\\a\xD800"
                                u"b",
                                &host));  // lone surrogate
}

}  // namespace
}  // namespace fs_test
