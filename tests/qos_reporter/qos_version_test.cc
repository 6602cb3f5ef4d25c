// The reporter's version and branch texts over the factory module's configuration store and
// XML document: the version server, the branches and their versions, the OS and hardware
// texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_sources.h"
#include "log_config_fixture.h"
#include "plat/sysinfo.h"
#include "reporter/qos.h"

namespace {

using qos_reporter::CQos;
using qos_reporter::QosBranchInfo;
using qos_reporter_test::FakeSources;

class QosVersion : public log_config_test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        sources_.os = "Linux 6.1.0-test";
        sources_.memory = 2048ull << 20;
        sources_.adapters = {"Card A", "Card B"};
    }

    // Write takes the Windows-style relative path with backslashes, and the fixture maps it to the
    // host file, as Host does with forward slashes.
    void Common(const std::string& text) { Write("client\\config\\commonconfig.cfg", text); }

    // Nests the version in VersionUpdateData, ClientConf, VersionData and Version, the chain the
    // branch version reads take the text from.
    static std::string VersionXml(const std::string& version) {
        return "<?xml version=\"1.0\"?>\n<VersionUpdateData><ClientConf><VersionData><Version>" +
               version + "</Version></VersionData></ClientConf></VersionUpdateData>\n";
    }

    // GetFirstBranch must come before GetNextBranch; each fills the same record and returns
    // nonzero while a branch was filled, so each record is copied before the next call overwrites
    // it.
    std::vector<QosBranchInfo> Branches(CQos& qos) {
        std::vector<QosBranchInfo> out;
        auto record = std::make_unique<QosBranchInfo>();
        for (int more = qos.GetFirstBranch(record.get()); more != 0;
             more = qos.GetNextBranch(record.get())) {
            out.push_back(*record);
        }
        return out;
    }

    FakeSources sources_;
};

// The highest numbered server of the version server file, 5 down to 0, with the port of the
// port list that follows it.
TEST_F(QosVersion, VersionServerFromFiveDownToZeroAndNone) {
    // Only server0 to server5 are read and the highest number wins whatever the file order, so
    // server3 then server5 gives five.example, while a lone server6 gives nothing.
    struct Case {
        const char* servers;
        const char* expected;
    } cases[] = {
        {"<server3 host=\"three.example\"/><server5 host=\"five.example\"/>", "five.example:8001"},
        {"<server4 host=\"four.example\"/><server2 host=\"two.example\"/>", "four.example:8001"},
        {"<server0 host=\"zero.example\"/>", "zero.example:8001"},
        {"<server6 host=\"six.example\"/>", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.servers);
        Write("client\\config\\VersionServerConfig.xml",
              std::string("<Server><versionserver>") + c.servers +
                  "<portlist port1=\"8001\"/></versionserver></Server>");
        CQos qos(&sources_);
        // The buffer starts as '?', so an empty result proves GetVersionIp wrote the terminator
        // itself instead of leaving the buffer as it was.
        char16_t out[64] = {u'?'};
        qos.GetVersionIp(out, 64);
        EXPECT_EQ(Utf8(out), c.expected);
    }
    // The two cases with no usable server, the lone server6 and the empty list, each log the host
    // failure once, which gives 2.
    EXPECT_EQ(LogLinesWith("[Qos][CQos::GetVersionIp] Read Version Server Host Fail!").size(), 2u);

    // A port that does not fit is left out rather than cut.
    Write("client\\config\\VersionServerConfig.xml",
          "<Server><versionserver><server1 host=\"one.example\"/>"
          "<portlist port1=\"123456789012\"/></versionserver></Server>");
    {
        CQos qos(&sources_);
        char16_t out[64] = {};
        qos.GetVersionIp(out, 64);
        // The host and its colon are still written when the 12-digit port is dropped.
        EXPECT_EQ(Utf8(out), "one.example:");
    }

    // Without the file, GetVersionIp writes an empty string and logs the load failure once, with
    // the path after the message.
    std::remove(Host("client/config/VersionServerConfig.xml").c_str());
    CQos qos(&sources_);
    char16_t out[64] = {u'?'};
    qos.GetVersionIp(out, 64);
    EXPECT_EQ(out[0], u'\0');
    EXPECT_EQ(LogLinesWith("Load VersionServerConfig.xml Fail , PATH=").size(), 1u);
}

TEST_F(QosVersion, BranchListSkipsBadItemsAndReadsVersions) {
    // The item x is skipped and the spaces around the list do not stop 1 and 2 from being read;
    // branch1 names its own version file and branch2 names none.
    Common("[client]\r\nbranch= 1,x,2 \r\n"
           "[branch1]\r\npath=game\r\nname=Main\r\nversionfile=v1.xml\r\n"
           "[branch2]\r\npath=extra\r\nname=Extra\r\n");
    Write("client\\game\\mmog_data.xml", VersionXml("1.2.3"));
    Write("client\\extra\\mmog_data.xml", VersionXml("4.5"));
    CQos qos(&sources_);
    // Returns 1 once the branch list parses and the versions are read, and the branches keep the
    // order of the list.
    EXPECT_EQ(qos.GetAllBranchVersionInfo(), 1);
    const std::vector<QosBranchInfo> branches = Branches(qos);
    ASSERT_EQ(branches.size(), 2u);
    EXPECT_EQ(branches[0].id, 1);
    EXPECT_EQ(Utf8(branches[0].name), "Main");
    EXPECT_EQ(Utf8(branches[0].version), "1.2.3");
    EXPECT_EQ(Utf8(branches[0].versionfile), "v1.xml");
    EXPECT_EQ(branches[1].id, 2);
    EXPECT_EQ(Utf8(branches[1].version), "4.5");
    EXPECT_EQ(LogLinesWith("Parse Branch Success!").size(), 1u);

    // Refreshing reads the list anew instead of appending.
    EXPECT_EQ(qos.RefreshBranches(), 1);
    // Still 2 after the refresh, not 4.
    EXPECT_EQ(qos.branchCount(), 2u);

    QosBranchInfo record{};
    // Ids 0 and below give 0, and so does id 7, which has no section and so no path.
    EXPECT_EQ(qos.GetBranchConfig(0, &record), 0);
    EXPECT_EQ(qos.GetBranchConfig(-3, &record), 0);
    EXPECT_EQ(qos.GetBranchConfig(7, &record), 0);  // no path
}

// All ten ids are listed but only nine are kept, and the whole list is logged once in the message
// text as the reporter writes it.
TEST_F(QosVersion, TenBranchesKeepNineAndLogTheList) {
    std::string common = "[client]\r\nbranch=1,2,3,4,5,6,7,8,9,10\r\n";
    for (int n = 1; n <= 10; ++n) {
        common += "[branch" + std::to_string(n) + "]\r\npath=b" + std::to_string(n) + "\r\n";
        Write("client\\b" + std::to_string(n) + "\\mmog_data.xml", VersionXml(std::to_string(n)));
    }
    Common(common);
    CQos qos(&sources_);
    EXPECT_EQ(qos.GetAllBranchVersionInfo(), 1);
    const std::vector<QosBranchInfo> branches = Branches(qos);
    ASSERT_EQ(branches.size(), 9u);
    // The last record kept is id 9, so the tenth branch is the one dropped.
    EXPECT_EQ(branches[8].id, 9);
    EXPECT_EQ(Utf8(branches[8].version), "9");
    EXPECT_EQ(LogLinesWith("Brach more than 10, branch : 1,2,3,4,5,6,7,8,9,10").size(), 1u);
}

TEST_F(QosVersion, VersionFilesMissingBrokenOrIncomplete) {
    Common("[client]\r\nbranch=1\r\n[branch1]\r\npath=game\r\n");
    // An unparsable file still returns 1 but leaves the version empty, while a missing file or a
    // file without a Version element returns 0; in each case the branch itself stays listed.
    struct Case {
        const char* name;
        const char* file;  // null: none
        int result;
        const char* version;
    } cases[] = {
        {"missing", nullptr, 0, ""},
        {"unparsable", "<VersionUpdateData><ClientConf>", 1, ""},
        {"no version element", "<VersionUpdateData><ClientConf/></VersionUpdateData>", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed at the start of each case so the previous case's file cannot carry
        // over.
        std::remove(Host("client/game/mmog_data.xml").c_str());
        if (c.file != nullptr) Write("client\\game\\mmog_data.xml", c.file);
        CQos qos(&sources_);
        EXPECT_EQ(qos.GetAllBranchVersionInfo(), c.result);
        const auto branches = Branches(qos);
        ASSERT_EQ(branches.size(), 1u);
        EXPECT_EQ(Utf8(branches[0].version), c.version);
    }
    // Only the missing file logs "Cannot Find", so the count is 1.
    EXPECT_EQ(LogLinesWith("CUIManager::GetClientBranchInfo, Cannot Find ").size(), 1u);

    // With an empty branch list the parse fails and is logged, and both GetFirstBranch and
    // GetNextBranch then return 0.
    Common("[client]\r\nbranch=\r\n");
    CQos qos(&sources_);
    EXPECT_EQ(qos.GetAllBranchVersionInfo(), 0);
    EXPECT_EQ(LogLinesWith("Parse Branch Fail!").size(), 1u);
    QosBranchInfo record{};
    EXPECT_EQ(qos.GetFirstBranch(&record), 0);
    EXPECT_EQ(qos.GetNextBranch(&record), 0);
}

TEST_F(QosVersion, HardwareAndOsTexts) {
    CQos qos(&sources_);
    char16_t text[260] = {};
    EXPECT_EQ(qos.GetSystemText(text, 260), 1);
    const std::string hardware = Utf8(text);
    // rfind at position 0 tests for a prefix: the adapter names, each followed by ';', then the
    // CPU brand from the fake sources.
    EXPECT_EQ(hardware.rfind("Adapter:Card A;Card B;CPU:Fake(R) CPU @ 2.50GHz", 0), 0u) << hardware;
    // The memory label is matched exactly as the reporter writes it, and 2048ull << 20 bytes shows
    // as 2048MB.
    EXPECT_NE(hardware.find(";Memery:2048MB;"), std::string::npos) << hardware;

    // LC_ALL is saved and put back afterwards so the language chosen here does not leak into later
    // tests.
    const char* lang = getenv("LC_ALL");
    const std::string saved = lang != nullptr ? lang : "";
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    EXPECT_EQ(qos.GetOsText(text, 260), 1);
    // A zh_CN locale adds "Chinese" after the OS text and " ;", and an unknown locale leaves the
    // part after ';' empty.
    EXPECT_EQ(Utf8(text), "Linux 6.1.0-test ;Chinese");
    setenv("LC_ALL", "xx_YY", 1);
    qos.GetOsText(text, 260);
    EXPECT_EQ(Utf8(text), "Linux 6.1.0-test ;");
    if (lang != nullptr) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

// The platform id changes the answer for the same version, so 4.0 gives "NT 4 " with platform 2
// and "95 " with platform 1. The service pack text follows the short name, and any pair outside
// the table, such as 6.2 or 10.0, gives an empty text.
TEST(QosOsText, WindowsVersionTable) {
    struct Case {
        std::uint32_t major, minor, platform;
        const char* sp;
        const char16_t* text;
    } cases[] = {
        {6, 0, 2, "", u"Vista "},         {6, 1, 2, "Service Pack 1", u"win 7 Service Pack 1"},
        {6, 2, 2, "", u""},                {5, 1, 2, "Service Pack 3", u"XP Service Pack 3"},
        {5, 0, 2, "", u"2000 "},           {5, 2, 2, "", u""},
        {4, 0, 2, "", u"NT 4 "},           {4, 90, 1, "", u"Me "},
        {4, 10, 1, "", u"98 "},            {4, 0, 1, "", u"95 "},
        {4, 50, 1, "", u""},               {3, 51, 2, "", u"NT 3.51 "},
        {3, 0, 3, "", u"CE 3.0 "},         {3, 0, 1, "", u""},
        {2, 0, 3, "", u"CE 2.0 "},         {2, 1, 3, "", u"CE 2.1 "},
        {1, 7, 3, "", u"CE 1.0 "},         {10, 0, 2, "", u""},
    };
    for (const Case& c : cases) {
        plat::OsVersionInfo v;
        v.dwMajorVersion = c.major;
        v.dwMinorVersion = c.minor;
        v.dwPlatformId = c.platform;
        // Each byte of the service pack is widened to one char16_t, which holds only for ASCII
        // text.
        v.szCSDVersion = std::u16string(c.sp, c.sp + std::strlen(c.sp));
        EXPECT_EQ(qos_reporter::OsTextOfVersion(v), c.text) << c.major << "." << c.minor;
    }
}

}  // namespace
