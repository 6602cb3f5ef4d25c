// The reporter: the GUID's search order, the slots and their bounds, texts in the ANSI code
// page, the queue, the report tag, and the reports as the Python peer decodes them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_sources.h"
#include "log_config_fixture.h"
#include "peer.h"
#include "plat/codepage.h"
#include "reporter/qos.h"
#include "vqos/internal.h"

namespace {

using qos_reporter::CQos;
using qos_reporter_test::FakeSources;

// Reads in binary mode so the CR LF pairs written by the tests compare byte for byte; a file that
// does not exist gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets the base fixture's client folder and log setup, plus a private configuration
// home, a project name, a fake machine and shortened reporter limits.
class Qos : public log_config_test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // The caller's XDG_CONFIG_HOME is saved so TearDown can restore it, or unset it, exactly
        // as found.
        const char* old = getenv("XDG_CONFIG_HOME");
        hadConfigHome_ = old != nullptr;
        if (hadConfigHome_) oldConfigHome_ = old;
        std::filesystem::create_directories(Host("appdata"));
        // Pointing the configuration home at the test folder makes application-data files land
        // under Host("appdata"), which is where GuidFile looks.
        setenv("XDG_CONFIG_HOME", Host("appdata").c_str(), 1);
        // projectname=Proj is the folder segment that GuidFile expects.
        Write("client\\updateconfig.cfg", "[ProjectOption]\r\nprojectname=Proj\r\n");
        sources_.os = "Linux 6.1.0-test";
        sources_.memory = 1024ull << 20;
        // The limits are process-wide; TearDown resets them with nullptr so later tests start from
        // the defaults.
        vqos_limits fast = {300, 300, 300, 20, 5};
        vqos_set_limits(&fast);
    }
    // Undoes SetUp in reverse order, with the base fixture last.
    void TearDown() override {
        vqos_set_limits(nullptr);
        if (hadConfigHome_) {
            setenv("XDG_CONFIG_HOME", oldConfigHome_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        ServicesTest::TearDown();
    }

    void Common(const std::string& text) { Write("client\\config\\commonconfig.cfg", text); }
    // This path holds only while SetUp's configuration home and project name are in effect.
    std::string GuidFile() const { return Host("appdata/Corvane/Proj/KDRM/config/QosConfig.ini"); }

    // GetString must report success; the zeroed 260-character buffer makes an untouched result
    // read as empty.
    std::u16string String(CQos& qos, int index, int slot) {
        char16_t out[260] = {};
        EXPECT_EQ(qos.GetString(index, out, 260, slot), 1);
        return out;
    }

    FakeSources sources_;
    bool hadConfigHome_ = false;
    std::string oldConfigHome_;
};

// A GUID in the shared Common.ini is used with the "Zuf:" prefix; in that case no QosConfig.ini is
// written and no GUID file path is logged.
TEST_F(Qos, GuidFromTheCommonIniTouchesNoQosConfig) {
    Write("appdata\\Corvane\\VabelDL\\Common.ini", "[QOS]\r\nGUID=ABC\r\n");
    CQos qos(&sources_);
    qos.Initialize();
    EXPECT_EQ(Utf8(qos.GetGuid()), "Zuf:ABC");
    EXPECT_FALSE(std::filesystem::exists(GuidFile()));
    EXPECT_TRUE(LogLinesWith("[QOS]GUID FILE PATH").empty());
}

// An ID from an existing QosConfig.ini is taken verbatim, without a prefix.
TEST_F(Qos, GuidFromAnExistingQosConfig) {
    Write("appdata\\Corvane\\Proj\\KDRM\\config\\QosConfig.ini",
          "[QosGUID]\r\nID={11111111-2222-4333-8444-555555555555}\r\n");
    CQos qos(&sources_);
    qos.Initialize();
    EXPECT_EQ(Utf8(qos.GetGuid()), "{11111111-2222-4333-8444-555555555555}");
    EXPECT_EQ(LogLinesWith("[QOS]Read VQOS_GUID_FILE SUCCESS !").size(), 1u);
}

// A QosConfig.ini without an ID is never overwritten: the GUID stays empty.
TEST_F(Qos, QosConfigWithoutIdStaysAndTheGuidIsEmpty) {
    const std::string kText = "[QosGUID]\r\nother=1\r\n";
    Write("appdata\\Corvane\\Proj\\KDRM\\config\\QosConfig.ini", kText);
    CQos qos(&sources_);
    qos.Initialize();
    EXPECT_EQ(Utf8(qos.GetGuid()), "");
    // The file is compared byte for byte to show that it was left untouched.
    EXPECT_EQ(ReadText(GuidFile()), kText);
    EXPECT_EQ(LogLinesWith("Create Qos_Guid_File Failed!").size(), 1u);
    EXPECT_EQ(LogLinesWith("[QOS]Create VQOS_GUID FAIL!").size(), 1u);
    // Reports still carry the rest of the identity.
    EXPECT_EQ(Utf8(String(qos, 0, 3)), ";");
}

// 38 characters are the 36 of a UUID plus the two braces.
TEST_F(Qos, CreatedGuidIsARandomUuid) {
    CQos qos(&sources_);
    qos.Initialize();
    const std::string guid = Utf8(qos.GetGuid());
    ASSERT_EQ(guid.size(), 38u) << guid;
    EXPECT_NE(ReadText(GuidFile()).find("ID=" + guid), std::string::npos);
    // Python's uuid module independently checks that the text parses as a version 4 UUID with the
    // RFC 4122 variant; the test needs python3 on the PATH.
    const std::string command = "python3 -c \"import uuid,sys; u=uuid.UUID(sys.argv[1]); "
                                "print(u.version, u.variant == uuid.RFC_4122)\" '" + guid + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    EXPECT_STREQ(line, "4 True\n");
    // The third group (the version's) is lower case, the others upper case.
    EXPECT_EQ(guid[15], '4');
    // With the opening brace at index 0, the groups start at indexes 1, 10, 15, 20 and 25, so
    // index 15 is the version digit and substr(1, 13) covers the first two groups and their dash.
    for (char c : guid.substr(15, 4)) EXPECT_FALSE(c >= 'A' && c <= 'F') << guid;
    for (char c : guid.substr(1, 13)) EXPECT_FALSE(c >= 'a' && c <= 'f') << guid;

    // A second run reads it back.
    CQos again(&sources_);
    // A second reporter over the same files reads the stored ID instead of generating a new one.
    again.Initialize();
    EXPECT_EQ(Utf8(again.GetGuid()), guid);
}

// The project name names the GUID file's folder: a name that would leave it is refused and the
// file beside the client is used.
TEST_F(Qos, ProjectNamesThatLeaveTheirFolderAreRefused) {
    // Each name contains a backslash, a slash or a bare "..", any of which would put the GUID
    // folder outside its parent.
    for (const char* name : {"..\\..\\Evil", "Evil/KDRM", "a\\b", ".."}) {
        SCOPED_TRACE(name);
        Write("client\\updateconfig.cfg",
              std::string("[ProjectOption]\r\nprojectname=") + name + "\r\n");
        // The client-side file is removed so the ID check below can only match a file written in
        // this iteration.
        std::filesystem::remove(Host("client/config/QosConfig.ini"));
        // Counting before construction lets the check require exactly one new refusal line per
        // name.
        const std::size_t before = LogLinesWith("[QOS]Project name ").size();
        CQos qos(&sources_);
        qos.Initialize();
        EXPECT_EQ(LogLinesWith("[QOS]Project name ").size(), before + 1);
        EXPECT_EQ(Utf8(qos.GetGuid()).size(), 38u);
        EXPECT_NE(ReadText(Host("client/config/QosConfig.ini")).find("ID=" + Utf8(qos.GetGuid())),
                  std::string::npos);
        // None of the folders these names point at may have been created.
        EXPECT_FALSE(std::filesystem::exists(Host("Evil")));
        EXPECT_FALSE(std::filesystem::exists(Host("appdata/Corvane/Evil")));
        EXPECT_FALSE(std::filesystem::exists(Host("appdata/Corvane/a")));
    }
}

// Without an application-data folder the GUID file lives beside the client, and is read back
// from there.
TEST_F(Qos, GuidFallsBackToTheClientWithoutAnApplicationDataFolder) {
    // A plain file where the configuration home's parent should be makes creating the
    // application-data folders fail.
    Write("blocker", "a file where a folder would be");
    setenv("XDG_CONFIG_HOME", Host("blocker/appdata").c_str(), 1);
    std::string guid;
    {
        // The first reporter is destroyed at the end of this block, before its file is inspected
        // and a fresh reporter reads it back.
        CQos qos(&sources_);
        qos.Initialize();
        guid = Utf8(qos.GetGuid());
        ASSERT_EQ(guid.size(), 38u) << guid;
    }
    EXPECT_NE(ReadText(Host("client/config/QosConfig.ini")).find("ID=" + guid), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(GuidFile()));
    CQos again(&sources_);
    again.Initialize();
    EXPECT_EQ(Utf8(again.GetGuid()), guid);
}

TEST_F(Qos, SlotBounds) {
    CQos qos(&sources_);
    // Valid int indexes are 0 to 29, string indexes 0 to 9 and slots 0 to 7, while QueueSlot
    // accepts only slots 0 to 6 and ignores the index; for example, {10, 0, 1, 0, 1} is a valid
    // int index but past the last string, on a queueable slot.
    struct Case {
        int index, slot, intResult, stringResult, queueResult;
    } cases[] = {
        {0, 0, 1, 1, 1},   {29, 7, 1, 0, 0},  {9, 6, 1, 1, 1},   {30, 0, 0, 0, 1},
        {-1, 0, 0, 0, 1},  {10, 0, 1, 0, 1},  {0, 8, 0, 0, 0},   {0, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " slot " << c.slot);
        std::int32_t value = 0;
        EXPECT_EQ(qos.SetInt(c.index, 5, c.slot), c.intResult);
        EXPECT_EQ(qos.GetInt(c.index, &value, c.slot), c.intResult);
        char16_t out[8] = {};
        EXPECT_EQ(qos.SetString(c.index, u"x", c.slot), c.stringResult);
        EXPECT_EQ(qos.GetString(c.index, out, 8, c.slot), c.stringResult);
        EXPECT_EQ(qos.SetBinary(c.index, "ab", 2, c.slot), c.stringResult);
        // Emptying the queue first stops earlier rows from filling it, so only the slot decides
        // QueueSlot's result.
        qos.SetReportCount(0);
        EXPECT_EQ(qos.QueueSlot(c.slot), c.queueResult);
    }
    std::int32_t value = 0;
    EXPECT_EQ(qos.SetInt(29, 77, 7), 1);
    EXPECT_EQ(qos.GetInt(29, &value, 7), 1);
    EXPECT_EQ(value, 77);
    // IntNum and StrNum stay at the full 30 and 10 whatever index was set.
    EXPECT_EQ(qos.store().QosList[7].AppendDesc.Comm.IntNum, 30);
    EXPECT_EQ(qos.store().QosList[6].AppendDesc.Comm.StrNum, 10);
}

TEST_F(Qos, StringsAreCutOnACharacterBoundary) {
    CQos qos(&sources_);
    // 200 characters exceed the field; 127 are kept and byte 127 holds the terminator.
    const std::u16string ascii(200, u'a');
    ASSERT_EQ(qos.SetString(3, ascii.c_str(), 1), 1);
    EXPECT_EQ(String(qos, 3, 1), std::u16string(127, u'a'));
    EXPECT_EQ(qos.store().QosList[1].AppendDesc.Comm.StrList[3][127], '\0');

    // GBK: two bytes a character. 127 bytes would end inside the 64th.
    const std::u16string chinese(100, u'中');
    qos.SetString(4, chinese.c_str(), 1);
    // 63 characters take 126 bytes; a 64th would need bytes 126 and 127 and leave no room for the
    // terminator, so it is dropped.
    EXPECT_EQ(String(qos, 4, 1), std::u16string(63, u'中'));
    // With one leading ASCII byte, 1 + 63 × 2 = 127 bytes fit exactly.
    qos.SetString(4, (u"a" + chinese).c_str(), 1);
    EXPECT_EQ(String(qos, 4, 1), u"a" + std::u16string(63, u'中'));

    // A null text clears the string.
    qos.SetString(4, nullptr, 1);
    EXPECT_EQ(String(qos, 4, 1), u"");

    // Raw bytes: at most 127, so the field keeps its terminator and the slot can be sent.
    const std::string raw(200, 'z');
    // Binary input is cut by byte count alone, from 200 down to 127.
    qos.SetBinary(5, raw.data(), 200, 1);
    EXPECT_EQ(String(qos, 5, 1), std::u16string(127, u'z'));
    EXPECT_EQ(qos.store().QosList[1].AppendDesc.Comm.StrList[5][127], '\0');
    // A 4-character buffer cannot hold 127 characters; the call still returns 1 but writes
    // nothing.
    char16_t small[4] = {u'k', 0};
    EXPECT_EQ(qos.GetString(5, small, 4, 1), 1);  // does not fit: out unchanged
    EXPECT_EQ(small[0], u'k');
}

TEST_F(Qos, QueueCountsAndRefusals) {
    CQos qos(&sources_);
    // i % 7 keeps the slots within 0 to 6, and each of the seven calls is accepted.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(qos.QueueSlot(i % 7), 1);
    EXPECT_EQ(qos.queueCount(), 7);
    EXPECT_EQ(qos.QueueSlot(0), 0);  // full: an eighth would never be sent
    EXPECT_EQ(LogLinesWith("[CQos]_QueueSlot slot=0 refused").size(), 1u);
    // The queue is already full here, and SlotBounds shows slot 7 is refused even on an empty
    // queue.
    EXPECT_EQ(qos.QueueSlot(7), 0);
    // Counts above 7 or below 0 are logged and ignored; only 0 empties the queue.
    qos.SetReportCount(8);
    qos.SetReportCount(-1);
    EXPECT_EQ(qos.queueCount(), 7);
    EXPECT_EQ(LogLinesWith("[CQos]_SetReportCount").size(), 2u);
    qos.SetReportCount(0);
    EXPECT_EQ(qos.queueCount(), 0);
    // Once the queue is emptied, queuing is accepted again.
    EXPECT_EQ(qos.QueueSlot(2), 1);
}

// Slot 0 carries the system's language (from LANG) in int 15 and the user's (LC_ALL, then
// LC_MESSAGES, then LANG) in int 16.
TEST_F(Qos, LanguageIdsOfSlotZero) {
    struct Saved {
        const char* name;
        bool had;
        std::string value;
    };
    // The three locale variables are restored after the loop; EXPECT failures do not leave the
    // loop, so the restore still runs.
    std::vector<Saved> saved;
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
        const char* value = getenv(name);
        saved.push_back({name, value != nullptr, value != nullptr ? value : ""});
    }
    struct Case {
        const char* lang;
        const char* all;       // null: unset
        const char* messages;  // null: unset
        std::int32_t system;
        std::int32_t user;
    };
    // The rows trace the precedence: in the first, LC_ALL gives the user value 0x0407 while LANG
    // still gives the system value 0x0804; in the second, LC_MESSAGES is used because LC_ALL is
    // unset; in the last two, the user value falls back to LANG.
    const Case cases[] = {
        {"zh_CN.UTF-8", "de_DE.UTF-8", nullptr, 0x0804, 0x0407},
        {"zh_CN.UTF-8", nullptr, "ja_JP.UTF-8", 0x0804, 0x0411},
        {"ja_JP.UTF-8", nullptr, nullptr, 0x0411, 0x0411},
        {"C", nullptr, nullptr, 0x0409, 0x0409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        setenv("LANG", c.lang, 1);
        if (c.all != nullptr) setenv("LC_ALL", c.all, 1); else unsetenv("LC_ALL");
        if (c.messages != nullptr) setenv("LC_MESSAGES", c.messages, 1); else unsetenv("LC_MESSAGES");
        // A new reporter is built per row because the ids are read during Initialize.
        CQos qos(&sources_);
        qos.Initialize();
        const QOSAppendDescComm& comm = qos.store().QosList[0].AppendDesc.Comm;
        EXPECT_EQ(comm.IntList[15], c.system);
        EXPECT_EQ(comm.IntList[16], c.user);
    }
    for (const Saved& v : saved) {
        if (v.had) setenv(v.name, v.value.c_str(), 1); else unsetenv(v.name);
    }
}

TEST_F(Qos, MergeReportTag) {
    CQos qos(&sources_);
    qos.Initialize();
    // This is the tag Initialize stamped, used below to show which merges change nothing.
    const std::u16string tag = String(qos, 1, 0);
    // String 2 of slot 4 is the merge source; text without a ';' leaves every tag as it was.
    qos.SetString(2, u"noseparator", 4);
    qos.MergeReportTag();
    EXPECT_EQ(String(qos, 1, 0), tag);
    // Whitespace alone also merges nothing, as checked on slot 3.
    qos.SetString(2, u"   ", 4);
    qos.MergeReportTag();
    EXPECT_EQ(String(qos, 1, 3), tag);

    // Slot 0's tag is the base: after the merge, slots 0 to 6 all hold it, then ';', then the
    // source text up to its first ';'.
    qos.SetString(1, u"T", 0);
    qos.SetString(2, u"EXTRA;rest;more", 4);
    qos.MergeReportTag();
    for (int slot = 0; slot < 7; ++slot) EXPECT_EQ(String(qos, 1, slot), u"T;EXTRA") << slot;
    // Slot 7 is not touched by the merge.
    EXPECT_EQ(String(qos, 1, 7), tag);
}

TEST_F(Qos, InitializeStampsEverySlot) {
    // QosID sets every slot's QosID, and the service id is given in hexadecimal.
    Common("[VQosCfg]\r\nQosID=5\r\n[Service]\r\nid=0x1F\r\n"
           "[client]\r\nbranch=1\r\n[branch1]\r\npath=game\r\nname=Main\r\n");
    // The version inside the branch's mmog_data.xml joins the branch name in the tag as "Main1.2".
    Write("client\\game\\mmog_data.xml",
          "<VersionUpdateData><ClientConf><VersionData><Version>1.2</Version></VersionData>"
          "</ClientConf></VersionUpdateData>");
    Write("client\\version.ini", "[KDRM]\r\nversion=3.4.5\r\n");
    Write("client\\config\\loginq.dat", "[Public]\r\nLastKXUin=10086\r\n");
    Write("client\\config\\VersionServerConfig.xml",
          "<Server><versionserver><server1 host=\"ver.example\"/><portlist port1=\"80\"/>"
          "</versionserver></Server>");
    // Common.ini supplies the GUID, which appears as "Zuf:G".
    Write("appdata\\Corvane\\VabelDL\\Common.ini", "[QOS]\r\nGUID=G\r\n");
    Write("client\\updateconfig.cfg", "[ProjectOption]\r\nprojectname=Proj\r\n");
    CQos qos(&sources_);
    EXPECT_EQ(qos.Initialize(), 1);
    EXPECT_EQ(qos.GetServiceId(), 0x1F);
    const QOSRep& store = qos.store();
    // With no id in [VQosCfg], the business id is 115 in both the store and the queue;
    // ReportsReachThePeer sets id=77 instead.
    EXPECT_EQ(store.BusinessID, 115);
    EXPECT_EQ(store.Flag, 1);
    EXPECT_EQ(qos.queue().BusinessID, 115);
    for (int slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        // Each slot carries its own index as QosVal in the store.
        EXPECT_EQ(store.QosList[slot].QosID, 5);
        EXPECT_EQ(store.QosList[slot].QosVal, slot);
        EXPECT_EQ(store.QosList[slot].AppendDescFlag, 2);
        EXPECT_EQ(qos.queue().QosList[slot].QosVal, slot);
        // String 0 is the GUID, then ';', then the version server's host:port; with neither
        // present it is just ";".
        EXPECT_EQ(Utf8(String(qos, 0, slot)), "Zuf:G;ver.example:80");
        std::int32_t value = 0;
        qos.GetInt(1, &value, slot);
        // The service id is copied into int 1 of every slot.
        EXPECT_EQ(value, 0x1F);
    }
    const std::string tag = Utf8(String(qos, 1, 0));
    // The tag order is the version.ini version, the branch name plus data version, the project
    // name, LastKXUin, then the OS name followed by a space and ';'; only this prefix is checked.
    EXPECT_EQ(tag.rfind("KDRMID:3.4.5;更新前:Main1.2;项目名称:Proj;10086;Linux 6.1.0-test ;", 0), 0u)
        << tag;
    std::int32_t value = 0;
    qos.GetInt(0, &value, 0);
    // Initialize sets int 0 of slot 0 to 36, which the peer tests see as the first report's first
    // int.
    EXPECT_EQ(value, 36);
    // The fake lists no adapters, so the adapter part is empty.
    EXPECT_EQ(Utf8(String(qos, 2, 0)).rfind("Adapter:;CPU:", 0), 0u);
}

// Every report as the peer decodes it: one entry of 30 ints and 10 strings, empty client and
// server ids, Flag 1; slots whose int 0 is 0 and slot 7 are not sent.
TEST_F(Qos, ReportsReachThePeer) {
    // Starts the peer on a free port, and the configuration points the reporter at it through dns
    // and port.
    kdrm_test::QosPeer peer;
    ASSERT_GT(peer.port(), 0);
    Common("[VQosCfg]\r\nid=77\r\ndns=127.0.0.1\r\nport=" + std::to_string(peer.port()) +
           "\r\nQosID=5\r\n");
    CQos qos(&sources_);
    qos.Initialize();
    // Int 0 of slot 2 becomes 9 so slot 2 is sent; slot 7 gets 4 but is still not sent.
    qos.SetInt(0, 9, 2);
    qos.SetInt(0, 4, 7);
    qos.SetString(9, u"last", 2);
    // Sends slot 0, whose int 0 is 36, and slot 2, whose int 0 is 9.
    qos.StartReportSynchronize();
    ASSERT_NE(qos.handle(), nullptr);
    EXPECT_EQ(LogLinesWith("[CQos]_StartReportSynchronize Over 1").size(), 1u);
    // Each queued slot is dumped: its 30 ints and 10 strings between two lines of "=".
    EXPECT_EQ(LogLinesWith("[CClientQos] Int [0 9]").size(), 1u);
    EXPECT_EQ(LogLinesWith("[CClientQos] Int [29 0]").size(), 2u);
    EXPECT_EQ(LogLinesWith("[CClientQos] String [9 last]").size(), 1u);
    EXPECT_EQ(LogLinesWith(std::string(58, '=')).size(), 4u);

    // Reports are not answered: wait (real time, generously) until the peer logged them.
    auto reports = [&peer](std::size_t n) {
        std::vector<Json::Value> out;
        // Polls up to 500 times at 20 ms, about ten seconds, collecting all QOS_REP bodies afresh
        // on each pass until n are seen.
        for (int i = 0; i < 500 && out.size() < n; ++i) {
            out.clear();
            for (const Json::Value& line : peer.Lines()) {
                if (line["head"]["Cmd"].asInt() == QOS_REP) out.push_back(line["body"]);
            }
            if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return out;
    };
    std::vector<Json::Value> sent = reports(2);
    ASSERT_EQ(sent.size(), 2u);
    // Reports arrive in slot order: slot 0's 36, then slot 2's 9.
    const int firsts[] = {36, 9};
    for (int i = 0; i < 2; ++i) {
        const Json::Value& body = sent[i];
        EXPECT_EQ(body["BusinessID"].asInt(), 77);
        EXPECT_EQ(body["CltID"].asString(), "");
        EXPECT_EQ(body["ServerID"].asString(), "");
        EXPECT_EQ(body["Flag"].asInt(), 1);
        ASSERT_EQ(body["QosNum"].asInt(), 1);
        const Json::Value& entry = body["QosList"][0];
        EXPECT_EQ(entry["QosID"].asInt(), 5);
        // QosVal is 0 in each sent entry, not the slot index stamped in the store.
        EXPECT_EQ(entry["QosVal"].asInt(), 0);
        EXPECT_EQ(entry["AppendDescFlag"].asInt(), 2);
        EXPECT_EQ(entry["Comm"]["IntNum"].asInt(), 30);
        EXPECT_EQ(entry["Comm"]["StrNum"].asInt(), 10);
        EXPECT_EQ(entry["Comm"]["IntList"][0].asInt(), firsts[i]);
    }
    EXPECT_EQ(sent[1]["QosList"][0]["Comm"]["StrList"][9].asString(), "last");

    // The queue is not emptied: a second run queues both slots anew and sends all four
    // queued reports with the client kept.
    vqos_handle* const client = qos.handle();
    // The queue still holds 2 entries; this run queues both slots again, giving 4, and sends all
    // four, so the peer has seen 2 + 4 = 6.
    qos.StartReportSynchronize();
    EXPECT_EQ(qos.handle(), client);
    sent = reports(6);
    EXPECT_EQ(sent.size(), 6u);
    EXPECT_EQ(qos.queueCount(), 4);
    std::size_t gets = 0;
    // Counts the peer's requests for the connd list; reusing the client means the list was asked
    // for once.
    for (const Json::Value& line : peer.Lines()) gets += line["head"]["Cmd"].asInt() == QOS_GET_REQ;
    EXPECT_EQ(gets, 1u) << "the connd list is asked for once";
}

// A slot holding 128 raw bytes is sent with their first 127: the field keeps its terminator
// and the client sends the slot rather than refusing it while the run says success.
TEST_F(Qos, ABinaryOf128BytesArrivesAsItsFirst127) {
    kdrm_test::QosPeer peer;
    ASSERT_GT(peer.port(), 0);
    Common("[VQosCfg]\r\nid=77\r\ndns=127.0.0.1\r\nport=" + std::to_string(peer.port()) +
           "\r\nQosID=5\r\n");
    CQos qos(&sources_);
    qos.Initialize();
    qos.SetInt(0, 9, 2);
    // 128 bytes fill the field one byte past its terminator; the different first byte shows the
    // start is kept.
    std::string raw(128, 'b');
    raw[0] = 'B';
    ASSERT_EQ(qos.SetBinary(4, raw.data(), 128, 2), 1);
    qos.StartReportSynchronize();
    EXPECT_EQ(LogLinesWith("[CQos]_StartReportSynchronize Over 1").size(), 1u);
    // The client's refusal line would mean slot 2 was dropped even though the run reported
    // success.
    EXPECT_TRUE(LogLinesWith("[ClientQos]_OnStartReport report").empty()) << "a report not sent";
    std::vector<Json::Value> sent;
    for (int i = 0; i < 500 && sent.size() < 2; ++i) {
        sent.clear();
        for (const Json::Value& line : peer.Lines()) {
            if (line["head"]["Cmd"].asInt() == QOS_REP) sent.push_back(line["body"]);
        }
        if (sent.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(sent.size(), 2u) << "slot 0 and slot 2 are both sent";
    EXPECT_EQ(sent[1]["QosList"][0]["Comm"]["IntList"][0].asInt(), 9);
    // Only the first 127 bytes arrive.
    EXPECT_EQ(sent[1]["QosList"][0]["Comm"]["StrList"][4].asString(), raw.substr(0, 127));
}

// A client that could not be created is tried again at the next run, and the reports then
// reach the peer that came up on the same port.
TEST_F(Qos, AClientIsCreatedAgainAfterAFailedCreate) {
    int port = 0;
    CQos qos(&sources_);
    {
        // A silent peer makes client creation fail; it closes at the end of this block, freeing
        // the port.
        kdrm_test::QosPeer silent({"--silent"});
        port = silent.port();
        ASSERT_GT(port, 0);
        Common("[VQosCfg]\r\nid=77\r\ndns=127.0.0.1\r\nport=" + std::to_string(port) + "\r\n");
        qos.Initialize();
        qos.SetInt(0, 9, 2);
        qos.StartReportSynchronize();
        // A failed creation leaves no handle, and the run logs Over 0.
        EXPECT_EQ(qos.handle(), nullptr);
        EXPECT_EQ(LogLinesWith("[CQos]_StartReportSynchronize Over 0").size(), 1u);
    }
    // The new peer is bound to the same port, so the configuration read during Initialize still
    // points at it.
    kdrm_test::QosPeer peer({"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(peer.port(), port);
    // The second run tries creation again instead of keeping the earlier failure.
    qos.StartReportSynchronize();
    EXPECT_NE(qos.handle(), nullptr);
    EXPECT_EQ(LogLinesWith("[CQos]_StartReportSynchronize Over 1").size(), 1u);
    std::size_t reports = 0;
    // Polls for up to about ten seconds for any report.
    for (int i = 0; i < 500 && reports == 0; ++i) {
        for (const Json::Value& line : peer.Lines()) reports += line["head"]["Cmd"].asInt() == QOS_REP;
        if (reports == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(reports, 0u);
}

TEST_F(Qos, NothingListeningLeavesNoClient) {
    // The silent peer gives no connd list, so creating the client fails with the error checked
    // below.
    kdrm_test::QosPeer peer({"--silent"});
    ASSERT_GT(peer.port(), 0);
    Common("[VQosCfg]\r\ndns=127.0.0.1\r\nport=" + std::to_string(peer.port()) + "\r\n");
    CQos qos(&sources_);
    qos.Initialize();
    qos.StartReportSynchronize();
    EXPECT_EQ(qos.handle(), nullptr);
    EXPECT_EQ(LogLinesWith("[CQos]_Initialize Error vqos_create_api_handle err:"
                           "vqos_get_qosconnd_iplist fail")
                  .size(),
              1u);
    EXPECT_EQ(LogLinesWith("[CQos]_StartReportSynchronize Over 0").size(), 1u);
}

}  // namespace
