// The update window's readers of the installed version ("mmog_data.xml" through the XML
// document of the factory module), version numbers through "VerProtocol.dll", the last world
// in "config\LoginQ.dat", branch names, the application-id range and the notices.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/config_access.h"
#include "log_config_fixture.h"
#include "update/live_update_info.h"

namespace {

constexpr char kVersionXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<VersionUpdateData><ClientConf>\n"
    "  <VersionData><Version>2.3.4</Version></VersionData>\n"
    "  <VersionDemoStr>Demo 2.3</VersionDemoStr>\n"
    "</ClientConf></VersionUpdateData>\n";

class LiveUpdateInfo : public log_config_test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // The core loads this library by the name that updateconfig.cfg's verprotocal key gives,
        // so it must sit in the client directory under that name.
        Place(KDRM_VERPROTOCOL_PATH, "client\\VerProtocol.dll");
        // Branch 100 has a path and a name, branch 7 has only a name, and [safe] sets the
        // application-id range of 10 to 20 that AppIdRangeAndBranchNames expects.
        Common("[branch100]\r\npath=game\r\nname=Main\r\n[branch7]\r\nname=Seven\r\n"
               "[safe]\r\nminappid=10\r\nmaxappid=20\r\n");
        // The notice sections: "ends" puts the underlined word at the end of its text, "inside"
        // puts it mid-sentence, "nolink" has no link and two ${PROJECTNAME} placeholders, and the
        // two Default sections are what a missing section falls back to when asked.
        Write("client\\updateconfig.cfg",
              "[VersionFileInfo]\r\nverprotocal=VerProtocol.dll\r\n"
              "[ProjectOption]\r\nprojectname=Kdrm\r\n"
              "[DefaultErrorCodeTip]\r\nNotice=${PROJECTNAME} failed: ${ERRORCODE}, see help\r\n"
              "OpenAddr=http://help.example/\r\nUnderLine=help\r\n"
              "[DefaultErrorTip]\r\nNotice=${PROJECTNAME} failed\r\n"
              "[ends]\r\nNotice=Read the notes\r\nOpenAddr=http://notes.example/\r\n"
              "UnderLine=notes\r\n"
              "[inside]\r\nNotice=Read the notes first\r\nOpenAddr=http://notes.example/\r\n"
              "UnderLine=notes\r\n"
              "[nolink]\r\nNotice=Plain ${PROJECTNAME} and ${PROJECTNAME}\r\n");
        Write("client\\game\\mmog_data.xml", kVersionXml);
    }

    // Rewrites the whole common configuration, so each call drops the branch and [safe] sections
    // written before it.
    void Common(const std::string& text) { Write("client\\config\\commonconfig.cfg", text); }

    // Runs GetLocalVersion on a fresh reader: demo 0 asks for Version and 1 for VersionDemoStr.
    // The buffer starts as "?", so an empty result shows the call wrote the terminator itself.
    std::u16string Version(std::int32_t demo, std::int32_t* result = nullptr) {
        CLiveUpdateInfo info;
        char16_t out[64] = {u'?'};
        const std::int32_t r = info.GetLocalVersion(out, 64, demo);
        if (result != nullptr) *result = r;
        return out;
    }

    // [section] key of an ini file as Python's configparser reads it.
    std::string PythonIni(const std::string& rel, const std::string& section,
                          const std::string& key) {
        // The section and key go into the Python source between single quotes, and the path goes
        // between shell single quotes, so none of them may hold a single quote.
        const std::string command = "python3 -c \"import configparser,sys; c=configparser."
                                    "ConfigParser(); c.read(sys.argv[1]); print(c['" +
                                    section + "']['" + key + "'])\" '" + Host(rel) + "'";
        // Only a pipe that cannot be opened gives "(no python)"; no expected value matches that
        // text.
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return "(no python)";
        char line[128] = {};
        // Keeps only the first printed line, up to 127 characters; no output gives an empty
        // string.
        std::string out = std::fgets(line, sizeof(line), pipe) != nullptr ? line : "";
        pclose(pipe);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
};

TEST_F(LiveUpdateInfo, VersionOfTheMainBranchByRelativeAndAbsolutePath) {
    std::int32_t result = 0;
    EXPECT_EQ(Version(0, &result), u"2.3.4");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Version(1), u"Demo 2.3");

    // A second version document outside the game directory, for the absolute-path case.
    Write("client\\elsewhere\\mmog_data.xml",
          "<VersionUpdateData><ClientConf><VersionData><Version>9.1</Version></VersionData>"
          "</ClientConf></VersionUpdateData>");
    // Branch 5's path is absolute, and the 9.1 expected below shows it is used as given rather
    // than joined to the client directory.
    Common("[client]\r\nmainbranch=5\r\n[branch5]\r\npath=" + Utf8(Win("client\\elsewhere\\")) +
           "\r\n");
    EXPECT_EQ(Version(0), u"9.1");

    // A branch whose directory holds no version document gives an empty text and a return of 0.
    Common("[client]\r\nmainbranch=6\r\n[branch6]\r\npath=nowhere\r\n");
    EXPECT_EQ(Version(0, &result), u"");
    EXPECT_EQ(result, 0);

    CLiveUpdateInfo info;
    // A null buffer or a count of 0 returns 0, and with count 0 the buffer is not written, as
    // out[0] still holding 'x' shows.
    EXPECT_EQ(info.GetLocalVersion(nullptr, 64, 0), 0);
    char16_t out[4] = {u'x'};
    EXPECT_EQ(info.GetLocalVersion(out, 0, 0), 0);
    EXPECT_EQ(out[0], u'x');
}

TEST_F(LiveUpdateInfo, ClientConfAtTheTopStillGivesTheVersion) {
    // ClientConf as the document's root, with no VersionUpdateData around it.
    Write("client\\game\\mmog_data.xml",
          "<ClientConf><VersionData><Version>3.0</Version></VersionData></ClientConf>");
    EXPECT_EQ(Version(0), u"3.0");
}

// A file that holds the element asked for is never touched; one that does not parse, or lacks
// that element, is replaced by a backup that holds it, and otherwise left for the next update
// to replace.
TEST_F(LiveUpdateInfo, BrokenAndIncompleteVersionFiles) {
    // These parse but each lacks an element: kNoVersion has neither, kVersionOnly lacks
    // VersionDemoStr, and kDemoOnly lacks Version.
    const std::string kNoVersion = "<VersionUpdateData><ClientConf/></VersionUpdateData>";
    const std::string kVersionOnly =
        "<VersionUpdateData><ClientConf><VersionData><Version>3.1</Version></VersionData>"
        "</ClientConf></VersionUpdateData>";
    const std::string kDemoOnly =
        "<VersionUpdateData><ClientConf><VersionDemoStr>Demo 4</VersionDemoStr></ClientConf>"
        "</VersionUpdateData>";
    struct Case {
        const char* name;
        std::string file;
        const char* backup;  // null: none
        std::int32_t demo;
        std::u16string version;
        std::string fileAfter;
    };
    // For example, "no demo text, backup has it" asks for demo text that kVersionOnly lacks, so
    // kVersionXml replaces the main file and "Demo 2.3" comes back.
    const Case cases[] = {
        {"no element, good backup", kNoVersion, kVersionXml, 0, u"2.3.4", kVersionXml},
        {"no element, no backup", kNoVersion, nullptr, 0, u"", kNoVersion},
        {"no element, backup without it", kNoVersion, kDemoOnly.c_str(), 0, u"", kNoVersion},
        {"no element, broken backup", kNoVersion, "<a>", 0, u"", kNoVersion},
        {"no demo text, backup has it", kVersionOnly, kVersionXml, 1, u"Demo 2.3", kVersionXml},
        {"version read, backup left alone", kVersionOnly, kVersionXml, 0, u"3.1", kVersionOnly},
        {"broken, good backup", "<VersionUpdateData>", kVersionXml, 0, u"2.3.4", kVersionXml},
        {"broken, no backup", "<VersionUpdateData>", nullptr, 0, u"", "<VersionUpdateData>"},
        {"broken, broken backup", "<VersionUpdateData>", "<a>", 0, u"", "<VersionUpdateData>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("client\\game\\mmog_data.xml", c.file);
        // Removes the backup from the previous case, so a null backup really means no file;
        // removing a file that is not there is ignored.
        std::remove(Host("client/game/mmog_data.xml.backup").c_str());
        if (c.backup != nullptr) Write("client\\game\\mmog_data.xml.backup", c.backup);
        EXPECT_EQ(Version(c.demo), c.version);
        EXPECT_EQ(ReadHost("client/game/mmog_data.xml"), c.fileAfter);
        // The backup itself is never changed, whether it was used or not.
        if (c.backup != nullptr) {
            EXPECT_EQ(ReadHost("client/game/mmog_data.xml.backup"), c.backup);
        }
    }
}

TEST_F(LiveUpdateInfo, VersionNumbersFromTheClientDirectoryOnly) {
    CLiveUpdateInfo info;
    std::uint64_t number = 0;
    EXPECT_EQ(info.GetVersionNumber(u"1.2", &number), 1);
    // "1.2" puts 1 in the top 16 bits and 2 in the next 16, leaving the low 32 bits zero.
    EXPECT_EQ(number, 0x0001000200000000ull);
    // A parent directory, a subdirectory, a drive prefix, an absolute path, a missing file and an
    // empty name all fail, and number keeps its 5.
    for (const char* name : {"..\\client\\VerProtocol.dll", "sub\\VerProtocol.dll",
                             "F:VerProtocol.dll", "/tmp/VerProtocol.dll", "Missing.dll", ""}) {
        SCOPED_TRACE(name);
        Write("client\\updateconfig.cfg",
              std::string("[VersionFileInfo]\r\nverprotocal=") + name + "\r\n");
        number = 5;
        EXPECT_EQ(info.GetVersionNumber(u"1.2", &number), 0);
        EXPECT_EQ(number, 5u);
    }
    // Exactly four of the six names are logged as refused; the other two fail without that line.
    EXPECT_EQ(LogLinesWith("refused version library name").size(), 4u);
}

TEST_F(LiveUpdateInfo, WorldIdIsRecordedOnlyWithAVersionNumber) {
    CLiveUpdateInfo info;
    // World 0 creates no LoginQ.dat at all.
    info.RecordWorldId(0, 1);
    EXPECT_FALSE(HostExists("client/config/LoginQ.dat"));
    info.RecordWorldId(42, 1);
    // The file is read back with Python's parser to show it is a plain INI file.
    EXPECT_EQ(PythonIni("client/config/LoginQ.dat", "update", "worldid"), "42");
    // A second argument of 0 writes 0 over the recorded world rather than leaving 42.
    info.RecordWorldId(42, 0);
    EXPECT_EQ(PythonIni("client/config/LoginQ.dat", "update", "worldid"), "0");

    Write("client\\game\\mmog_data.xml",
          "<VersionUpdateData><ClientConf><VersionData><Version>not a version</Version>"
          "</VersionData></ClientConf></VersionUpdateData>");
    // With a Version that is not a version number, 43 is stored as 0 even though the second
    // argument is 1.
    info.RecordWorldId(43, 1);
    EXPECT_EQ(PythonIni("client/config/LoginQ.dat", "update", "worldid"), "0");
}

TEST_F(LiveUpdateInfo, AppIdRangeAndBranchNames) {
    CLiveUpdateInfo info;
    std::int32_t min = -1, max = -1;
    EXPECT_EQ(info.GetAppIdRange(&min, &max), 1);
    EXPECT_EQ(min, 10);
    EXPECT_EQ(max, 20);
    char16_t name[32] = {u'?', 0};
    // Branch 0 leaves the buffer as it was, while branch 8, which has no section, empties it.
    info.GetBranchName(0, name, 32);
    EXPECT_EQ(std::u16string(name), u"?");
    info.GetBranchName(7, name, 32);
    EXPECT_EQ(std::u16string(name), u"Seven");
    info.GetBranchName(8, name, 32);
    EXPECT_EQ(std::u16string(name), u"");
}

TEST_F(LiveUpdateInfo, NoticesWithAndWithoutALink) {
    struct Case {
        std::int32_t code;
        const char16_t* section;
        std::int32_t useDefault;
        std::u16string notice;
        std::u16string address;
    };
    // The UnderLine word becomes the link: text before it and text after it each go in their own
    // font element. Per the last three cases, a missing section gives an empty font without the
    // default, the code tip with ${ERRORCODE} filled in for -5, and the plain tip for 0.
    const Case cases[] = {
        {0, u"ends", 0,
         u"<font>Read the </font><a href=\"http://notes.example/\" underline=\"1\">notes</a>",
         u"http://notes.example/"},
        {0, u"inside", 0,
         u"<font>Read the </font><a href=\"http://notes.example/\" underline=\"1\">notes</a>"
         u"<font> first</font>",
         u"http://notes.example/"},
        {0, u"nolink", 0, u"<font>Plain Kdrm and Kdrm</font>", u""},
        {0, u"missing", 0, u"<font></font>", u""},
        {-5, u"missing", 1,
         u"<font>Kdrm failed: -5, see </font><a href=\"http://help.example/\" "
         u"underline=\"1\">help</a>",
         u"http://help.example/"},
        {0, u"missing", 1, u"<font>Kdrm failed</font>", u""},
    };
    CLiveUpdateInfo info;
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.section));
        char16_t notice[260] = {};
        char16_t address[260] = {};
        info.GetNotifyInfo(c.code, c.section, notice, 260, address, 260, c.useDefault);
        EXPECT_EQ(std::u16string(notice), c.notice);
        EXPECT_EQ(std::u16string(address), c.address);
    }
}

TEST_F(LiveUpdateInfo, PromptTextByName) {
    Write("client\\config\\prompt.ini", "[UpdateExit]\r\ntext=Quit the update?\r\n");
    EXPECT_EQ(std::u16string(GetPromptTextByName(u"UpdateExit")), u"Quit the update?");
    // An unknown name returns a fixed prefix followed by the name, and null returns the prefix
    // alone.
    EXPECT_EQ(std::u16string(GetPromptTextByName(u"Other")), u"澜帆平台错误：Other");
    EXPECT_EQ(std::u16string(GetPromptTextByName(nullptr)), u"澜帆平台错误：");
}

}  // namespace
