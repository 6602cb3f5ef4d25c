// The configuration file reader, the configuration load, the handle and the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "vsig_fixture.h"

namespace {

using vsigtest::kSigTime;
using vsigtest::VsigTest;

TEST_F(VsigTest, ReadIniFollowsTheFileRules) {
    // The config holds a decoy [Other] section and a header with inner blanks that must not match
    // before the real [GENERAL] header.
    const std::string path = WriteConfig(
        "# leading comment\n"
        "[Other]\nName=wrong\n"
        "  [ general ]  \n"            // not the section: inner blanks count
        "[GENERAL] # comment\n"
        "Name = value one   # trailing comment\n"
        "Hash = a\\#b\\\\c\\q\n"
        "Path = C:\\siglog\\day\n"
        "NameLonger=x\n"
        "Spaced   =   7\n"
        "[Later]\n"
        "Late=found past the next header\n"
        "Empty=\n");
    // Section and key names match regardless of case and surrounding blanks. Values are trimmed
    // and cut at an unescaped '#'. "\\#" gives '#' and "\\\\" gives '\\'. The key search continues
    // past the next header, so "Late" is found under General. A size of 4 keeps 3 characters and
    // the terminator. The codes are -5 for a missing key, -4 for a missing section, -3 for a blank
    // section or empty key and -1 for a zero size.
    const struct {
        const char* section;
        const char* key;
        int size;
        int rc;
        const char* value;
    } cases[] = {
        {"General", "name", 64, 0, "value one"},
        {" general ", " NAME ", 64, 0, "value one"},
        {"General", "Hash", 64, 0, "a#b\\cq"},   // an unknown escape drops the backslash
        {"General", "Path", 64, 0, "C:siglogday"},
        {"General", "Spaced", 64, 0, "7"},
        {"General", "Late", 64, 0, "found past the next header"},
        {"General", "Empty", 64, 0, ""},
        {"General", "Name", 4, 0, "val"},
        {"General", "Missing", 64, -5, ""},
        {"Nowhere", "Name", 64, -4, ""},
        {" ", "Name", 64, -3, ""},
        {"General", "", 64, -3, ""},
        {"General", "Name", 0, -1, ""},
    };
    for (const auto& c : cases) {
        char out[64] = {0};
        EXPECT_EQ(c.rc, vsigapi_read_ini(path.c_str(), c.section, c.key, out, c.size))
            << c.section << "/" << c.key;
        if (c.rc == 0) {
            EXPECT_STREQ(c.value, out) << c.key;
        }
    }
    char out[8];
    // A missing file gives -2 and a null path gives -1.
    EXPECT_EQ(-2, vsigapi_read_ini((dir_ + "/absent.ini").c_str(), "General", "Name", out, 8));
    EXPECT_EQ(-1, vsigapi_read_ini(nullptr, "General", "Name", out, 8));
}

// Only a regular file is read as configuration, and at once: a FIFO at the name would hold
// the reader until a writer came. The calls run in a child that an alarm ends when one
// blocks, so that a fault fails the test instead of hanging it.
TEST_F(VsigTest, ConfigurationThatIsNotARegularFileIsRefusedAtOnce) {
    const std::string fifo = dir_ + "/fifo.ini";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string folder = dir_ + "/folder.ini";
    std::filesystem::create_directory(folder);
    const std::string link = dir_ + "/link.ini";
    // The link names the FIFO, so following it still leads to a file that is not regular.
    std::filesystem::create_symlink(fifo, link);
    for (const std::string& path : {fifo, folder, link}) {
        SCOPED_TRACE(path);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(10);
            char out[8];
            if (vsigapi_read_ini(path.c_str(), "General", "Name", out, sizeof out) != -2)
                ::_exit(1);
            VsigHandle* h = nullptr;
            if (vsigapi_init(&h, path.c_str()) !=
                    vsigapi_code(VSIGAPI_ERROR_CONFIG_NOT_EXIST) ||
                h != nullptr)
                ::_exit(2);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        // An exit by signal means one of the calls blocked until the alarm.
        ASSERT_TRUE(WIFEXITED(status)) << "the call blocked (signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
        EXPECT_EQ(0, WEXITSTATUS(status)) << "1: read_ini, 2: init";
    }
}

// GameProtocol is read as hex or decimal and logged as lowercase hex, so 130 shows as [0x82]. Only
// 0x82 and 0xDE are accepted.
TEST_F(VsigTest, LoadAcceptsAndRefusesSettings) {
    const struct {
        std::string general;
        std::string protocol;
        int rc;
        const char* in_log;  // a text the log must hold, or null
    } cases[] = {
        {"", "0xDE", 0, "GameProtocol=[0xde]"},
        {"", "130", 0, "GameProtocol=[0x82]"},
        {"", "0x83", vsigapi_code(VSIGAPI_ERROR_CONFIG), "out of the range 0x82 or 0xDE"},
        {"", "abc", vsigapi_code(VSIGAPI_ERROR_CONFIG), "GameProtocol error(not digit)"},
        {"", "0xDE", 0, "NetMaskBitCount=[24]"},
    };
    for (const auto& c : cases) {
        // The log directory is emptied so that ReadLog sees only this Init's output.
        std::filesystem::remove_all(LogDir());
        EXPECT_EQ(c.rc, Init(Config(c.general, c.protocol))) << c.protocol;
        // A handle is set only when the load succeeds.
        EXPECT_EQ(c.rc == 0, handle_ != nullptr);
        if (c.in_log != nullptr) {
            EXPECT_NE(std::string::npos, ReadLog().find(c.in_log)) << c.in_log;
        }
    }
}

// Configurations written whole, for keys the default text sets.
TEST_F(VsigTest, LoadChecksEachKey) {
    // head points the log into the test directory. Each row then supplies a full [General] body.
    const std::string head = "[Log]\nLogDir=" + LogDir() + "\n[General]\n";
    const std::string keys =
        "WhetherEncyptSigPassword=0\nSignatureDecodePSW=SigKey0123456789\n"
        "CheckServiceID=0\nCheckCltver=0\nCheckSigTime=0\n";
    // CheckUin=5 is logged as [1]. NetMaskBitCount must lie in 0 to 32, and AllowedTimeGap and
    // TimeOutValue may not be negative. A missing SignatureDecodePSW and an empty one give
    // different messages. CheckServiceID=1 requires ApplicationId. With
    // WhetherEncyptSigPassword=1, the password must decrypt. The rows give AllowedTimeGap and
    // NetMaskBitCount only with CheckCltIP=1, and TimeOutValue only with CheckSigTime=1.
    const struct {
        std::string body;
        int rc;
        const char* in_log;
    } cases[] = {
        {keys + "CheckUin=5\nCheckCltIP=0\n", 0, "CheckUin=[1]"},
        {keys + "CheckCltIP=0\n", vsigapi_code(VSIGAPI_ERROR_CONFIG),
         "Don't configure [General]->CheckUin in"},
        {keys + "CheckUin=1\nCheckCltIP=1\nAllowedTimeGap=0\nNetMaskBitCount=33\n",
         vsigapi_code(VSIGAPI_ERROR_CONFIG), "NetMaskBitCount error(out of range, it should be in [0,32])"},
        {keys + "CheckUin=1\nCheckCltIP=1\nAllowedTimeGap=0\nNetMaskBitCount=0\n", 0, nullptr},
        {keys + "CheckUin=1\nCheckCltIP=1\nAllowedTimeGap=0\nNetMaskBitCount=32\n", 0, nullptr},
        {keys + "CheckUin=1\nCheckCltIP=1\nAllowedTimeGap=-1\nNetMaskBitCount=32\n",
         vsigapi_code(VSIGAPI_ERROR_CONFIG), "AllowedTimeGap error(out of range"},
        {"WhetherEncyptSigPassword=0\nSignatureDecodePSW=k\nCheckServiceID=0\nCheckCltver=0\n"
         "CheckSigTime=1\nTimeOutValue=-5\nCheckUin=1\nCheckCltIP=0\n",
         vsigapi_code(VSIGAPI_ERROR_CONFIG), "TimeOutValue error(out of range"},
        {"WhetherEncyptSigPassword=0\nCheckServiceID=0\nCheckCltver=0\nCheckSigTime=0\n"
         "CheckUin=1\nCheckCltIP=0\n",
         vsigapi_code(VSIGAPI_ERROR_CONFIG), "Don't configure [General]->SignatureDecodePSW in"},
        {"WhetherEncyptSigPassword=0\nSignatureDecodePSW=\nCheckServiceID=0\nCheckCltver=0\n"
         "CheckSigTime=0\nCheckUin=1\nCheckCltIP=0\n",
         vsigapi_code(VSIGAPI_ERROR_CONFIG), "SignatureDecodePSW is null string"},
        {keys + "CheckUin=1\nCheckCltIP=0\nServiceKeyVasId=zz\n", 0, nullptr},  // not read
        {"WhetherEncyptSigPassword=0\nSignatureDecodePSW=k\nCheckServiceID=1\nCheckCltver=0\n"
         "CheckSigTime=0\nCheckUin=1\nCheckCltIP=0\n",
         vsigapi_code(VSIGAPI_ERROR_CONFIG), "Don't configure [General]->ApplicationId in"},
        {"WhetherEncyptSigPassword=1\nSignatureDecodePSW=00112233\nCheckServiceID=0\n"
         "CheckCltver=0\nCheckSigTime=0\nCheckUin=1\nCheckCltIP=0\n",
         vsigapi_code(VSIGAPI_ERROR_CONFIG), "WhetherEncyptSigPassword=1, but fail to decrypt"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(LogDir());
        EXPECT_EQ(c.rc, Init(head + c.body)) << c.body;
        if (c.in_log != nullptr) {
            EXPECT_NE(std::string::npos, ReadLog().find(c.in_log)) << c.in_log;
        }
    }
    // A missing GameProtocol gives 0xDE with a warning; a missing IIGWDecodePSW is a warning.
    std::filesystem::remove_all(LogDir());
    ASSERT_EQ(0, Init(head + keys + "CheckUin=1\nCheckCltIP=0\n"));
    const std::string log = ReadLog();
    EXPECT_NE(std::string::npos,
              log.find("WARNING: Don't configure [General]->GameProtocol in"));
    EXPECT_NE(std::string::npos, log.find("WARNING: Don't configure [General]->IIGWDecodePSW in"));
    // With the configuration written whole, the version text has no " for ..." suffix and shows
    // the default protocol 0XDE.
    EXPECT_STREQ("vsigapi 1.5 0XDE signature format, build at Feb 21 2012-10:18:56.",
                 vsigapi_get_version(handle_));
}

TEST_F(VsigTest, LogLevelsAndLogDirectory) {
    const struct {
        const char* level;
        bool debug_written;
    } cases[] = {{"Warning", false}, {"debug", true}, {"ERROR", false}, {"NuLL", false},
                 {"other", true}};
    for (const auto& c : cases) {
        std::filesystem::remove_all(LogDir());
        ASSERT_EQ(0, Init(Config("", "0xDE", c.level))) << c.level;
        EXPECT_EQ(c.debug_written, ReadLog().find("configuration as follows") != std::string::npos)
            << c.level;
    }
    // A LogDir value followed by blanks and a comment gives the value alone.
    std::filesystem::remove_all(LogDir());
    std::string text = Config("");
    // The plain LogDir line is replaced by the same value followed by blanks and a '#' comment.
    text.replace(text.find("LogDir=" + LogDir()), ("LogDir=" + LogDir()).size(),
                 "LogDir=" + LogDir() + "   # where the log goes");
    ASSERT_EQ(0, Init(text));
    EXPECT_TRUE(std::filesystem::is_directory(LogDir()));
    // The closing bracket right after the value shows that the trailing blanks were dropped.
    EXPECT_NE(std::string::npos, ReadLog().find("LogDir=[" + LogDir() + "]\n"));
}

TEST_F(VsigTest, LogRollsOverByHourInADayFolder) {
    // Init runs one minute before the hour and the failing decode call runs on the hour. Each call
    // writes a line, so one file for each of the two hours must exist in the day-named folder.
    clock_.SetUnixMillis((kSigTime + 10 * 3600 + 59 * 60) * 1000);  // 2020-01-01 10:59
    ASSERT_EQ(0, Init(Config("")));
    clock_.SetUnixMillis((kSigTime + 11 * 3600) * 1000);  // 11:00
    int len = 512;
    unsigned char out[512];
    VsigConnInfo conn{};
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM),
              vsigapi_decode_sign(handle_, out, 15, &conn, nullptr));  // logs an error
    (void)len;
    const std::string day = LogDir() + "/20200101";
    EXPECT_TRUE(std::filesystem::is_regular_file(day + "/2020010110"));
    EXPECT_TRUE(std::filesystem::is_regular_file(day + "/2020010111"));
    std::ifstream in(day + "/2020010111");
    std::string first;
    std::getline(in, first);
    // The line begins with a bracketed timestamp from the mocked clock, followed by the module
    // tag.
    EXPECT_EQ(0u, first.find("[2020-01-01 11:00:00]-[vsigapi(")) << first;
    EXPECT_NE(std::string::npos, first.find("): nil]")) << first;
}

TEST_F(VsigTest, HandleLifecycle) {
    // A null handle pointer is refused. A missing file gives CONFIG_NOT_EXIST, and a failed load
    // leaves handle_ null. The version of a null handle is null, and destroying a null handle
    // returns 0.
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM), vsigapi_init(nullptr, "x"));
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_CONFIG_NOT_EXIST),
              vsigapi_init(&handle_, (dir_ + "/absent.ini").c_str()));
    EXPECT_EQ(nullptr, handle_);
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_CONFIG), Init(Config("", "0x83")));
    EXPECT_EQ(nullptr, handle_);
    EXPECT_EQ(nullptr, vsigapi_get_version(nullptr));
    EXPECT_EQ(0, vsigapi_destroy(&handle_));

    ASSERT_EQ(0, Init(Config("")));
    EXPECT_STREQ("vsigapi 1.5 0XDE signature format, build at Feb 21 2012-10:18:56 for TestGame.",
                 vsigapi_get_version(handle_));
    // A failed reload keeps the old handle and says so in its log.
    VsigHandle* before = handle_;
    const std::string bad = WriteConfig(Config("", "0x83"), "bad.ini");
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_CONFIG), vsigapi_reload(&handle_, bad.c_str()));
    EXPECT_EQ(before, handle_);
    EXPECT_NE(std::string::npos, ReadLog().find("Fail to reload " + bad));
    const std::string good = WriteConfig(Config("", "0x82"), "good.ini");
    // After the successful reload, the version text shows the new protocol in upper case.
    ASSERT_EQ(0, vsigapi_reload(&handle_, good.c_str()));
    EXPECT_STREQ("vsigapi 1.5 0X82 signature format, build at Feb 21 2012-10:18:56 for TestGame.",
                 vsigapi_get_version(handle_));
    // A null handle pointer is refused by reload as well.
    EXPECT_EQ(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM), vsigapi_reload(nullptr, good.c_str()));
}

TEST(VsigErrors, Texts) {
    EXPECT_STREQ("No error", vsigapi_get_errstr(0));
    // 0 and the positive value 5 both map to "No error". An unknown code and -1 map to the
    // unknown-error text.
    EXPECT_STREQ("No error", vsigapi_get_errstr(5));
    EXPECT_STREQ("Invalid paramter", vsigapi_get_errstr(vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM)));
    EXPECT_STREQ("Configuration file no exist",
                 vsigapi_get_errstr(vsigapi_code(VSIGAPI_ERROR_CONFIG_NOT_EXIST)));
    EXPECT_STREQ("Unknow error", vsigapi_get_errstr(vsigapi_code(0x82800415u)));
    EXPECT_STREQ("Unknow error", vsigapi_get_errstr(-1));
}

}  // namespace
