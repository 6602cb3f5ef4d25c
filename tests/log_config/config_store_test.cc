// The factory module's configuration store on its own: where it looks for files, the path
// grammar, numbers, its answers per thread, and the slots other modules call by position.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "config_path.h"
#include "framework/config_store.h"
#include "framework/log_service.h"
#include "framework_fixture.h"
#include "log_config_fixture.h"

namespace {

using log_config_test::ServicesTest;

// Other modules call these operations by their position in the interface's table, so each member
// must keep the slot its shared constant names. SlotOf reports the position a member pointer
// resolves to, so a reordered interface fails here before any caller reaches the wrong entry.
TEST(ServiceSlots, OperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&ILogService::Write), kLogSlotWrite);
    EXPECT_EQ(SlotOf(&IConfigStore::Initialize), kConfigStoreSlotInitialize);
    EXPECT_EQ(SlotOf(&IConfigStore::GetInt), kConfigStoreSlotGetInt);
    EXPECT_EQ(SlotOf(&IConfigStore::GetString), kConfigStoreSlotGetString);
    EXPECT_EQ(SlotOf(&IVabFactServiceControl::GetObservationCount), 0);
    EXPECT_EQ(SlotOf(&IVabFactServiceControl::GetObservation), 1);
    EXPECT_EQ(SlotOf(&IVabFactServiceControl::ClearObservations), 2);
    EXPECT_EQ(SlotOf(&IVabFactServiceControl::GetLogFilePath), 3);
    EXPECT_EQ(SlotOf(&IVabFactServiceControl::FailLogWrites), 4);
    EXPECT_EQ(SlotOf(&IVabFactServiceControl::ConfigKeyMatches), 5);
    EXPECT_EQ(SlotOf(&IVabFactServiceControl::GetLiveCount), 6);
}

// Each case gives a file name, a backslash path, whether the path names a section and key, and the
// expected parts. Two parts are section then key. Three parts are accepted only when the first
// matches the file's base name, without folder or extension and ignoring case, as the
// "C:\x\UpdateConfig.CFG" row with "UPDATECONFIG\a\b" shows. One part, four parts, an empty part,
// or a first part naming another file are refused.
TEST(ConfigStoreGrammar, PathsNameSectionAndKey) {
    const struct {
        const char16_t* file;
        const char16_t* path;
        bool names;
        std::u16string section;
        std::u16string key;
    } cases[] = {
        {u"commonconfig.cfg", u"client\\modules", true, u"client", u"modules"},
        {u"updateconfig.cfg", u"UpdateConfig\\ProjectOption\\projectname", true,
         u"ProjectOption", u"projectname"},
        {u"updateconfig.cfg", u"updateconfig\\a\\b", true, u"a", u"b"},
        {u"C:\\x\\UpdateConfig.CFG", u"UPDATECONFIG\\a\\b", true, u"a", u"b"},
        {u"commonconfig.cfg", u"UpdateConfig\\client\\modules", false, u"", u""},
        {u"noextension", u"noextension\\s\\k", true, u"s", u"k"},
        {u"commonconfig.cfg", u"modules", false, u"", u""},
        {u"commonconfig.cfg", u"client\\", false, u"", u""},
        {u"commonconfig.cfg", u"\\modules", false, u"", u""},
        {u"commonconfig.cfg", u"\\client\\modules", false, u"", u""},
        {u"commonconfig.cfg", u"a\\b\\c\\d", false, u"", u""},
        {u"commonconfig.cfg", u"", false, u"", u""},
    };
    // Section and key are compared only for accepted paths, since a refused split promises nothing
    // about what it leaves in them.
    for (const auto& c : cases) {
        std::u16string section;
        std::u16string key;
        EXPECT_EQ(SplitConfigPath(c.file, c.path, &section, &key), c.names)
            << Utf8(c.path);
        if (c.names) {
            EXPECT_EQ(section, c.section) << Utf8(c.path);
            EXPECT_EQ(key, c.key) << Utf8(c.path);
        }
    }
}

// A number is read from the start of the text after blanks, with an optional sign and an optional
// 0x or 0X prefix, and it ends at the first other character without being refused. Hex up to 32
// bits wraps into the int32 range, so 0xFFFFFFFF gives -1. Decimal outside the int32 range and hex
// wider than 32 bits are refused. "0x" yields only the 0 before the x.
TEST(ConfigStoreGrammar, LeadingNumbers) {
    const struct {
        std::u16string text;
        bool found;
        std::int32_t value;
    } cases[] = {
        {u"10", true, 10},
        {u"  -7 ", true, -7},
        {u"+3", true, 3},
        {u"0x2000009", true, 0x2000009},
        {u"0X1a", true, 26},
        {u"0xFFFFFFFF", true, -1},
        {u"-0x10", true, -16},
        {u"12abc", true, 12},
        {u"2147483647", true, 2147483647},
        {u"-2147483648", true, -2147483647 - 1},
        {u"2147483648", false, 0},
        {u"99999999999", false, 0},
        {u"0x100000000", false, 0},
        {u"0x", true, 0},  // the "0" before the x
        {u"loud", false, 0},
        {u"", false, 0},
        {u"-", false, 0},
    };
    for (const auto& c : cases) {
        // Starting from 12345 makes any write to the value visible, and the value is compared only
        // when a number was found.
        std::int32_t value = 12345;
        EXPECT_EQ(ParseLeadingNumber(c.text, &value), c.found) << Utf8(c.text);
        if (c.found) {
            EXPECT_EQ(value, c.value) << Utf8(c.text);
        }
    }
}

// Each test gets a fresh store from the factory that the fixture's control hands out, and returns
// it in TearDown.
class ConfigStore : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // A null component stops SetUp through ASSERT_NE and leaves m_store null, which TearDown
        // checks before releasing it.
        IComponent* component = m_control->GetFactory()->CreateComponent(CID_CONFIG_STORE, nullptr);
        ASSERT_NE(component, nullptr);
        m_store = static_cast<IConfigStore*>(component);
    }

    void TearDown() override {
        if (m_store != nullptr) m_store->Release(0);
        ServicesTest::TearDown();
    }

    // Passing "<default>" tells a missing value apart from an empty one, and a null answer shows
    // as "<null>" so the comparison can still print it.
    std::u16string Get(const char16_t* file, const char16_t* path) {
        const char16_t* text = m_store->GetString(file, path, u"<default>");
        return text != nullptr ? text : u"<null>";
    }

    IConfigStore* m_store = nullptr;
};

// A relative file name is looked up in the base folder below the client folder first, then in the
// client folder itself, and an absolute name is used as it stands. The test tree's root is shown
// as F:, so "F:\other\c.cfg" is the file written as other\c.cfg. Names that climb out with "..", a
// folder, or null arguments all give the default.
TEST_F(ConfigStore, FilesAreFoundInTheBaseDirectoryThenBesideTheExecutable) {
    Write("client\\config\\a.cfg", "[s]\r\nk=in config\r\n");
    Write("client\\a.cfg", "[s]\r\nk=beside\r\n");
    Write("client\\b.cfg", "[s]\r\nk=only beside\r\n");
    Write("other\\c.cfg", "[s]\r\nk=absolute\r\n");
    Write("client\\sub\\d.cfg", "[s]\r\nk=in a subfolder\r\n");
    Write("secret.cfg", "[s]\r\nk=outside\r\n");

    // Initialize answers 1 when it takes the base folder and the 16-byte key.
    EXPECT_EQ(m_store->Initialize(u"config", "0123456789abcdef", 16), 1);
    EXPECT_EQ(Get(u"a.cfg", u"s\\k"), u"in config");
    EXPECT_EQ(Get(u"b.cfg", u"s\\k"), u"only beside");
    EXPECT_EQ(Get(u"F:\\other\\c.cfg", u"s\\k"), u"absolute");
    EXPECT_EQ(Get(u"sub\\d.cfg", u"s\\k"), u"in a subfolder");
    EXPECT_EQ(Get(u"missing.cfg", u"s\\k"), u"<default>");
    EXPECT_EQ(Get(u"..\\secret.cfg", u"s\\k"), u"<default>");
    EXPECT_EQ(Get(u"config/../../secret.cfg", u"s\\k"), u"<default>");
    EXPECT_EQ(Get(u"config", u"s\\k"), u"<default>") << "a folder is no file";
    EXPECT_EQ(Get(nullptr, u"s\\k"), u"<default>");
    EXPECT_EQ(Get(u"a.cfg", nullptr), u"<default>");
    // With a null default, a missing value comes back as null.
    EXPECT_EQ(m_store->GetString(u"missing.cfg", u"s\\k", nullptr), nullptr);

    // The executable's directory itself, and an absolute base.
    EXPECT_EQ(m_store->Initialize(nullptr, nullptr, 0), 1);
    // With a null base, lookups start in the client folder, so a.cfg now gives the copy there
    // instead of the one under config.
    EXPECT_EQ(Get(u"a.cfg", u"s\\k"), u"beside");
    // An absolute base is used as given. a.cfg is not in it, so that lookup falls back to the
    // client folder.
    EXPECT_EQ(m_store->Initialize(u"F:\\other", nullptr, 0), 1);
    EXPECT_EQ(Get(u"c.cfg", u"s\\k"), u"absolute");
    EXPECT_EQ(Get(u"a.cfg", u"s\\k"), u"beside");
}

// Initialize refuses three keys with 0: a null key with a non-zero length, a negative length, and
// one byte over kConfigStoreMaxKeyBytes. The key last taken stays in force, as ConfigKeyMatches
// confirms. A null key of length 0 is taken and replaces the key.
TEST_F(ConfigStore, InitializeRefusesBadKeysAndKeepsTheLastGoodOne) {
    EXPECT_EQ(m_store->Initialize(u"config", "abc", 3), 1);
    EXPECT_EQ(m_services->ConfigKeyMatches("abc", 3), 1);
    EXPECT_EQ(m_store->Initialize(u"config", nullptr, 4), 0);
    EXPECT_EQ(m_store->Initialize(u"config", "abc", -1), 0);
    EXPECT_EQ(m_store->Initialize(u"config", "abc", kConfigStoreMaxKeyBytes + 1), 0);
    EXPECT_EQ(m_services->ConfigKeyMatches("abc", 3), 1);
    EXPECT_EQ(m_store->Initialize(u"config", nullptr, 0), 1);
    EXPECT_EQ(m_services->ConfigKeyMatches(nullptr, 0), 1);
    EXPECT_EQ(m_services->ConfigKeyMatches("abc", 3), 0);

    // One observation is recorded per Initialize call, refused ones included, so five calls give
    // five entries. The checked entries are 3 for the three-byte key, -1 for the refused null key
    // of four bytes, and 0 with nullText 0 for the null key of length zero.
    const auto inits = ServiceObserved(kServiceStoreInitialize);
    ASSERT_EQ(inits.size(), 5u);
    EXPECT_EQ(inits[0].result, 3);
    EXPECT_EQ(inits[1].result, -1);
    EXPECT_EQ(inits[4].result, 0);
    EXPECT_EQ(inits[4].nullText, 0);
}

// Paths may leave out the file-name part, sections and keys match without regard to case, and
// quotes around a value are stripped. GetInt reads hex by the leading-number rule, and a value
// that is not a number, or a missing key, gives the default.
TEST_F(ConfigStore, GettersAnswerValuesAndDefaults) {
    Write("client\\config\\updateconfig.cfg",
          "[ProjectOption]\r\nprojectname='Kdrm Online'\r\n[Numbers]\r\nhex=0x10\r\nbad=x\r\n");
    m_store->Initialize(u"config", nullptr, 0);
    EXPECT_EQ(Get(u"updateconfig.cfg", u"UpdateConfig\\ProjectOption\\projectname"),
              u"Kdrm Online");
    EXPECT_EQ(Get(u"updateconfig.cfg", u"projectoption\\PROJECTNAME"), u"Kdrm Online");
    EXPECT_EQ(Get(u"updateconfig.cfg", u"Other\\ProjectOption\\projectname"), u"<default>");
    EXPECT_EQ(m_store->GetInt(u"updateconfig.cfg", u"UpdateConfig\\Numbers\\hex", 1), 16);
    EXPECT_EQ(m_store->GetInt(u"updateconfig.cfg", u"Numbers\\bad", 7), 7);
    EXPECT_EQ(m_store->GetInt(u"updateconfig.cfg", u"Numbers\\none", -4), -4);
    // Reserved10 answers 0.
    EXPECT_EQ(m_store->Reserved10(), 0);

    // Only the three GetInt calls are recorded. Result 1 means a number was read and 0 means the
    // default was returned, and value holds the answer in both cases.
    const auto ints = ServiceObserved(kServiceStoreGetInt);
    ASSERT_EQ(ints.size(), 3u);
    EXPECT_EQ(ints[0].result, 1);
    EXPECT_EQ(ints[0].value, 16);
    EXPECT_EQ(ints[1].result, 0);
    EXPECT_EQ(ints[1].value, 7);
}

// The file is padded to one byte past kConfigStoreMaxFileBytes, so it is refused whole even though
// its first bytes hold a valid section and key.
TEST_F(ConfigStore, ATooLargeFileReadsAsEmpty) {
    std::string big = "[s]\r\nk=v\r\n";
    big.resize(static_cast<std::size_t>(kConfigStoreMaxFileBytes) + 1, ';');
    Write("client\\config\\big.cfg", big);
    m_store->Initialize(u"config", nullptr, 0);
    // This call drains the debug output gathered so far, so the next call sees only what the
    // lookup writes.
    DebugLines();
    EXPECT_EQ(Get(u"big.cfg", u"s\\k"), u"<default>");
    const auto lines = DebugLines();
    // Exactly one error line is written, naming the file by its full path.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              u"VabFact[Error]: cannot read the configuration file F:\\client\\config\\big.cfg\n");
}

// A FIFO planted at a configuration file's name reads as a file without values, at once:
// the reader used to wait for a writer for ever. The read runs in a child process so that
// a reader that waits fails the test instead of hanging it.
TEST_F(ConfigStore, APipeReadsAsEmptyWithoutWaiting) {
    // keep.cfg shows that ordinary files are still read after the pipe.
    Write("client\\config\\keep.cfg", "[s]\r\nk=v\r\n");
    // Host turns the relative path into the host path inside the test tree, where the store finds
    // its files.
    ASSERT_EQ(mkfifo(Host("client/config/pipe.cfg").c_str(), 0600), 0);
    m_store->Initialize(u"config", nullptr, 0);
    // The child checks both answers and reports through its exit code, so a lookup that blocks
    // cannot hang the parent.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // SIGALRM's default action ends the child after sixty seconds, so WIFEXITED is false in
        // the parent and the test fails.
        alarm(60);
        const bool empty = Get(u"pipe.cfg", u"s\\k") == u"<default>";
        // _exit skips gtest's and the fixture's teardown in the child, leaving cleanup to the
        // parent.
        _exit(empty && Get(u"keep.cfg", u"s\\k") == u"v" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A GetString answer must stay valid for the thread that asked while another thread asks for
// something else. The barrier holds both threads until each has its pointer, and the main thread
// checks its answer before the other checks its own, so an answer buffer shared between threads
// would show the other thread's value.
TEST_F(ConfigStore, EachThreadKeepsItsOwnAnswer) {
    Write("client\\config\\t.cfg", "[s]\r\na=alpha\r\nb=beta\r\n");
    m_store->Initialize(u"config", nullptr, 0);
    const char16_t* mine = m_store->GetString(u"t.cfg", u"s\\a", u"");
    // Two parties: each arrive_and_wait pairs the main thread with the other thread.
    std::barrier both(2);
    std::thread other([&] {
        const char16_t* theirs = m_store->GetString(u"t.cfg", u"s\\b", u"");
        both.arrive_and_wait();  // this thread's answer is taken
        both.arrive_and_wait();  // the main thread has checked its own
        EXPECT_EQ(std::u16string(theirs), u"beta");
    });
    both.arrive_and_wait();
    EXPECT_EQ(std::u16string(mine), u"alpha");
    both.arrive_and_wait();
    other.join();
}

}  // namespace

namespace {

// Attribute always reads Config\APServer.xml and shows a null answer as "<null>".
class ConfigStoreXml : public ConfigStore {
protected:
    std::u16string Attribute(const char16_t* path, const char16_t* name) {
        const char16_t* text =
            m_store->GetAttribute(u"Config\\APServer.xml", path, name, u"<default>");
        return text != nullptr ? text : u"<null>";
    }
};

// The document starts with a byte order mark, a declaration and a comment, and the lookup gets
// past all three. Paths name elements from the root down, one backslash between names, with case
// kept. Entity and character references in attribute values are decoded, and element text and
// CDATA do not affect attributes.
TEST_F(ConfigStoreXml, AttributesByElementPathFromTheRoot) {
    Write("client\\Config\\APServer.xml",
          "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- servers -->\n"
          "<Server><APServer count=\"2\"><Server1 host=\"127.0.0.2\"/><Server2 host='127.0.0.3'/>"
          "<portlist count=\"2\" port1=\"8000\" port2=\"8001\"/></APServer>"
          "<Text name=\"a &amp; b &#x4E2D;&#25991; &lt;&gt;&quot;&apos;\">t<![CDATA[<x>]]></Text>"
          "</Server>\n");
    // With a null base, Config\APServer.xml is looked up from the client folder.
    m_store->Initialize(nullptr, nullptr, 0);
    const struct {
        const char16_t* path;
        const char16_t* name;
        std::u16string expected;
    } cases[] = {
        {u"Server\\APServer", u"count", u"2"},
        {u"Server\\APServer\\Server1", u"host", u"127.0.0.2"},
        {u"Server\\APServer\\Server2", u"host", u"127.0.0.3"},
        {u"Server\\APServer\\portlist", u"port2", u"8001"},
        {u"Server\\Text", u"name", u"a & b 中文 <>\"'"},
        {u"Server\\APServer\\Server3", u"host", u"<default>"},
        {u"Server\\APServer\\portlist", u"port3", u"<default>"},
        {u"server\\APServer", u"count", u"<default>"},  // names keep their case
        {u"APServer", u"count", u"<default>"},          // the root comes first
        {u"Server\\\\APServer", u"count", u"<default>"},
        {u"", u"count", u"<default>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Attribute(c.path, c.name), c.expected) << Utf8(c.path) << " " << Utf8(c.name);
    }
    // A null or missing file gives null rather than the default.
    EXPECT_EQ(m_store->GetAttribute(nullptr, u"Server", u"x", u"d"), nullptr);
    EXPECT_EQ(m_store->GetAttribute(u"missing.xml", u"Server", u"x", u"d"), nullptr);
    EXPECT_EQ(m_store->Reserved12(), 0);
    EXPECT_EQ(m_store->Reserved13(), 0);
    // GetAttribute must sit in its named slot like the other operations. Reserved12 and Reserved13
    // answer 0.
    EXPECT_EQ(SlotOf(&IConfigStore::GetAttribute), kConfigStoreSlotGetAttribute);
}

// Each document breaks well-formedness in one way: empty, unclosed, mismatched case, duplicate or
// unquoted attribute, unknown or declared entity, two roots, text before the root, a control byte,
// invalid UTF-8, a zero character reference, a raw '<', an open comment, or a name starting with a
// digit. Each one reads as null, not as the default.
TEST_F(ConfigStoreXml, DocumentsThatAreNotWellFormedReadAsNull) {
    m_store->Initialize(nullptr, nullptr, 0);
    const char* documents[] = {
        "",
        "<Server>",
        "<Server></server>",
        "<Server a=\"1\" a=\"2\"/>",
        "<Server a=1/>",
        "<Server a=\"&unknown;\"/>",
        "<!DOCTYPE Server [<!ENTITY e \"x\">]><Server a=\"&e;\"/>",
        "<Server/><Other/>",
        "text<Server/>",
        "<Server a=\"\x01\"/>",
        "<Server a=\"\xC3\x28\"/>",
        "<Server a=\"&#0;\"/>",
        "<Server a=\"<\"/>",
        "<Server><!-- open",
        "<1Server/>",
    };
    for (const char* document : documents) {
        // Each write replaces the whole file, and every document is expected to read as null on
        // its own.
        Write("client\\Config\\APServer.xml", document);
        EXPECT_EQ(Attribute(u"Server", u"a"), u"<null>") << document;
    }
    // Sixty-five nested elements exceed the depth the reader accepts, and the whole document reads
    // as null.
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += "<a>";
    for (int i = 0; i < 65; ++i) deep += "</a>";
    Write("client\\Config\\APServer.xml", deep);
    EXPECT_EQ(Attribute(u"a", u"x"), u"<null>") << "nested too deep";
    // An outer element with 62 nested below it stays within the depth limit, and its attribute is
    // read.
    deep = "<a x=\"1\">";
    for (int i = 0; i < 62; ++i) deep += "<a>";
    for (int i = 0; i < 62; ++i) deep += "</a>";
    deep += "</a>";
    Write("client\\Config\\APServer.xml", deep);
    EXPECT_EQ(Attribute(u"a", u"x"), u"1") << "64 levels are fine";
}

// The section name is the text inside the outer pair of brackets, inner brackets included, and
// keys still match without regard to case.
TEST_F(ConfigStoreXml, SectionsWithBracketsInTheirNames) {
    Write("client\\loginconfig.cfg",
          "[APErrorTips[ErrorCode=2003]]\r\nNotice=tip 2003\r\n[APErrorTips[ErrorCode=0]]\r\n"
          "Notice=tip 0\r\n");
    // loginconfig.cfg exists only in the client folder and is reached by the fallback from the
    // config folder.
    m_store->Initialize(u"config", nullptr, 0);
    EXPECT_EQ(Get(u"loginconfig.cfg", u"APErrorTips[ErrorCode=2003]\\Notice"), u"tip 2003");
    EXPECT_EQ(Get(u"loginconfig.cfg", u"APErrorTips[ErrorCode=0]\\notice"), u"tip 0");
    EXPECT_EQ(Get(u"loginconfig.cfg", u"APErrorTips[ErrorCode=1]\\Notice"), u"<default>");
}

}  // namespace
