// Configuration access through the factory module's configuration store: the common and
// live-update scopes, their readers, the configuration key handed to the store, and the
// prompt texts read straight from "config\prompt.ini".

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/config_access.h"
#include "framework/ini_reader.h"
#include "log_config_fixture.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/ids.h"

namespace {

using log_config_test::ServicesTest;

// The key the store receives when the host has set none; ConfigKeyMatches accepts it only with all
// 16 characters.
constexpr char kBuiltInKey[] = "5273948160573829";

// Writes the FF FE mark, then each UTF-16 unit low byte first: u"A" becomes FF FE 41 00.
std::string Utf16LeWithBom(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::string Gbk(std::u16string_view text) {
    // Code page 936 bytes of the text, for files written without a byte-order mark.
    return plat::Utf16ToCodePage(936, text).value();
}

std::string Utf8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text).value();
}

class ConfigAccess : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // One file holds the cases the tests read: spaces around =, a quoted value, an empty value
        // and a non-numeric value, under separate sections.
        Write("client\\config\\commonconfig.cfg",
              "; common configuration\r\n"
              "[client]\r\n"
              "modules=0x2000009,0x200000E\r\n"
              "MainBranch = 100\r\n"
              "quoted=\"  spaced  \"\r\n"
              "empty=\r\n"
              "[checkclient]\r\n"
              "needautocheck=1\r\n"
              "[music]\r\n"
              "Volume=loud\r\n");
    }
};

TEST_F(ConfigAccess, ValuesDefaultsAndKeysWithoutCase) {
    CCommonConfigRef config;
    const struct {
        const char16_t* section;
        const char16_t* key;
        const char16_t* defaultValue;
        std::u16string expected;
    } strings[] = {
        {u"client", u"modules", u"", u"0x2000009,0x200000E"},
        {u"CLIENT", u"Modules", u"", u"0x2000009,0x200000E"},
        {u"client", u"mainbranch", u"", u"100"},
        {u"client", u"quoted", u"", u"  spaced  "},
        {u"client", u"empty", u"default", u""},
        {u"checkclient", u"checktoolname", u"repair.exe", u"repair.exe"},
        {u"nosection", u"key", u"fallback", u"fallback"},
    };
    for (const auto& c : strings) {
        // Prefilled so that a call copying nothing would show; every case here returns 1 and
        // overwrites it.
        char16_t out[260] = u"untouched";
        // Section and key names match without case, spaces around = are trimmed, quotes are
        // dropped but the spaces inside them kept, a present but empty value wins over the
        // default, and a missing section or key copies the default.
        EXPECT_EQ(GetCommonConfigString(c.section, c.key, out, 260, c.defaultValue), 1)
            << Utf8(c.key);
        EXPECT_EQ(std::u16string(out), c.expected) << Utf8(c.key);
    }
    const struct {
        const char16_t* section;
        const char16_t* key;
        int defaultValue;
        int expected;
    } ints[] = {
        {u"client", u"MAINBRANCH", 0, 100},
        {u"checkclient", u"needautocheck", 0, 1},
        {u"client", u"missing", 7, 7},
        {u"music", u"Volume", 1, 1},               // not a number: the default
        {u"client", u"modules", 5, 0x2000009},     // its leading number
        {u"client", u"empty", -3, -3},
    };
    for (const auto& c : ints) {
        // A number is read from the start of the value, hex included, so 0x2000009,0x200000E gives
        // 0x2000009; a value with no leading number, or an empty one, gives the default.
        EXPECT_EQ(GetCommonConfigInt(c.section, c.key, c.defaultValue), c.expected)
            << Utf8(c.key);
    }
    // A null default for a missing key copies nothing.
    char16_t out[8] = u"same";
    // With nothing to copy the call returns 0 and leaves the buffer as it was.
    EXPECT_EQ(GetCommonConfigString(u"client", u"missing", out, 8, nullptr), 0);
    EXPECT_EQ(std::u16string(out), u"same");
}

TEST_F(ConfigAccess, WithoutAReferenceNothingIsRead) {
    char16_t out[16] = u"untouched";
    // No CCommonConfigRef exists, so there is no store: the string call returns 0 and copies
    // nothing, the int call returns 0, and no store is ever created.
    EXPECT_EQ(GetCommonConfigString(u"client", u"modules", out, 16, u"d"), 0);
    EXPECT_EQ(std::u16string(out), u"untouched");
    EXPECT_EQ(GetCommonConfigInt(u"client", u"missing", 5), 0) << "0, not the default";
    EXPECT_EQ(CreationsOf(CID_CONFIG_STORE), 0u);
}

TEST_F(ConfigAccess, NestedScopesShareOneStoreWithTheBuiltInKey) {
    {
        // References nest: the inner one shares the store made for the outer one, so only one
        // store is live.
        CCommonConfigRef outer;
        {
            CCommonConfigRef inner;
            EXPECT_EQ(m_services->GetLiveCount(CID_CONFIG_STORE), 1);
        }
        EXPECT_EQ(m_services->GetLiveCount(CID_CONFIG_STORE), 1);
        EXPECT_EQ(GetCommonConfigInt(u"client", u"mainbranch", 0), 100);
        // The store was given the built-in key: a match needs all 16 characters, and a null key
        // never matches.
        EXPECT_EQ(m_services->ConfigKeyMatches(kBuiltInKey, 16), 1);
        EXPECT_EQ(m_services->ConfigKeyMatches(kBuiltInKey, 15), 0);
        EXPECT_EQ(m_services->ConfigKeyMatches(nullptr, 0), 0);
    }
    EXPECT_EQ(m_services->GetLiveCount(CID_CONFIG_STORE), 0);
    // When the last reference goes the store is released and the shared pointer cleared; it was
    // created and initialized only once, with the text config.
    EXPECT_EQ(GetCommonConfigStore(), nullptr);
    EXPECT_EQ(CreationsOf(CID_CONFIG_STORE), 1u);
    const auto inits = ServiceObserved(kServiceStoreInitialize);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(std::u16string(inits[0].text), u"config");
    EXPECT_EQ(inits[0].result, 16);
    EXPECT_EQ(ServiceObserved(kServiceStoreReleased).size(), 1u);

    // The count goes back to 0 and a release too many changes nothing.
    EXPECT_EQ(AcquireCommonConfig(), 1);
    EXPECT_EQ(AcquireCommonConfig(), 2);
    EXPECT_EQ(ReleaseCommonConfig(), 1);
    EXPECT_EQ(ReleaseCommonConfig(), 0);
    EXPECT_EQ(ReleaseCommonConfig(), 0);
}

TEST_F(ConfigAccess, TheKeyIsOneSettingAndNeverShows) {
    // A null key, a negative length or a length over kConfigStoreKeyCapacity is refused with 0.
    EXPECT_EQ(SetConfigStoreKey(nullptr, 3), 0);
    EXPECT_EQ(SetConfigStoreKey("k", -1), 0);
    EXPECT_EQ(SetConfigStoreKey(std::string(kConfigStoreKeyCapacity + 1, 'k').c_str(),
                                kConfigStoreKeyCapacity + 1),
              0);
    // A 15-character key is accepted, and the common and live-update scopes then open the store
    // with it.
    ASSERT_EQ(SetConfigStoreKey("host-chosen-key", 15), 1);
    Write("client\\updateconfig.cfg", "[ProjectOption]\r\nprojectname=Kdrm\r\n");
    {
        CCommonConfigRef common;
        CLiveUpdateConfig live;
        EXPECT_EQ(m_services->ConfigKeyMatches("host-chosen-key", 15), 1);
        char16_t out[64];
        // These reads make store and log activity, so the scan below has something in which the
        // keys could have appeared.
        CLiveUpdateConfig::GetTaskInfo(u"ProjectOption", u"projectname", out, 64);
        GetCommonConfigString(u"client", u"modules", out, 64, u"");
    }
    // Resetting brings back the built-in key for the next scope.
    ResetConfigStoreKey();
    {
        CCommonConfigRef common;
        EXPECT_EQ(m_services->ConfigKeyMatches(kBuiltInKey, 16), 1);
    }
    // Nowhere to be seen: observations, the log file, the debugger output.
    const std::u16string keys[] = {u"5273948160573829", u"host-chosen-key"};
    // Every recorded observation's text and path are scanned for either key.
    const std::int32_t n = m_services->GetObservationCount();
    for (std::int32_t i = 0; i < n; ++i) {
        VabFactServiceObservation o{};
        ASSERT_EQ(m_services->GetObservation(i, &o), 1);
        for (const auto& key : keys) {
            EXPECT_EQ(std::u16string(o.text).find(key), std::u16string::npos);
            EXPECT_EQ(std::u16string(o.path).find(key), std::u16string::npos);
        }
    }
    const std::u16string file = LogFileText();
    // The log holds the GetTaskInfo line, so the file was written and the keys' absence from it
    // has meaning.
    EXPECT_NE(file.find(u"GetTaskInfo"), std::u16string::npos);
    for (const auto& key : keys) EXPECT_EQ(file.find(key), std::u16string::npos);
    for (const auto& line : DebugLines()) {
        for (const auto& key : keys) EXPECT_EQ(line.find(key), std::u16string::npos);
    }
}

// The login token key is a setting of its own beside the configuration key: built in, set,
// refused out of bounds, reset; setting one leaves the other alone.
TEST_F(ConfigAccess, TheLoginTokenKeyIsASettingOfItsOwn) {
    char key[kConfigStoreKeyCapacity];
    // A null buffer, or one a unit short of kConfigStoreKeyCapacity, gives -1; a full-size buffer
    // receives the key and the count 16, so the test compares exactly 16 characters.
    EXPECT_EQ(CopyLoginTokenKey(nullptr, kConfigStoreKeyCapacity), -1);
    EXPECT_EQ(CopyLoginTokenKey(key, kConfigStoreKeyCapacity - 1), -1);
    ASSERT_EQ(CopyLoginTokenKey(key, kConfigStoreKeyCapacity), 16);
    EXPECT_EQ(std::string(key, 16), "7390518264bdfcae");
    // The same three refusals as for the configuration key, each returning 0.
    EXPECT_EQ(SetLoginTokenKey(nullptr, 3), 0);
    EXPECT_EQ(SetLoginTokenKey("k", -1), 0);
    EXPECT_EQ(SetLoginTokenKey(std::string(kConfigStoreKeyCapacity + 1, 'k').c_str(),
                               kConfigStoreKeyCapacity + 1),
              0);
    ASSERT_EQ(CopyLoginTokenKey(key, kConfigStoreKeyCapacity), 16);
    // Setting the login token key leaves the configuration key at its built-in value, as the copy
    // after it shows.
    ASSERT_EQ(SetLoginTokenKey("0123456789abcdef", 16), 1);
    ASSERT_EQ(CopyLoginTokenKey(key, kConfigStoreKeyCapacity), 16);
    EXPECT_EQ(std::string(key, 16), "0123456789abcdef");
    ASSERT_EQ(CopyConfigStoreKey(key, kConfigStoreKeyCapacity), 16);
    EXPECT_EQ(std::string(key, 16), "5273948160573829");
    // Resetting brings back the built-in login token key.
    ResetLoginTokenKey();
    ASSERT_EQ(CopyLoginTokenKey(key, kConfigStoreKeyCapacity), 16);
    EXPECT_EQ(std::string(key, 16), "7390518264bdfcae");
}

TEST_F(ConfigAccess, AValueLongerThanTheBufferIsNotCopied) {
    // A 300-character value, longer than the 260-unit buffer used below.
    Write("client\\config\\commonconfig.cfg", "[client]\r\nlong=" + std::string(300, 'v') + "\r\n");
    CCommonConfigRef config;
    char16_t out[260];
    std::fill(std::begin(out), std::end(out), u'#');
    out[259] = u'\0';
    const std::u16string before = out;
    // 260 units cannot hold 300 characters plus a terminator, so the call returns 0 and the # fill
    // stays; 301 units hold it and the call returns 1.
    EXPECT_EQ(GetCommonConfigString(u"client", u"long", out, 260, u""), 0);
    EXPECT_EQ(std::u16string(out), before);
    char16_t big[301] = {};
    EXPECT_EQ(GetCommonConfigString(u"client", u"long", big, 301, u""), 1);
    EXPECT_EQ(std::u16string(big), std::u16string(300, u'v'));
}

TEST_F(ConfigAccess, AStoreThatCannotBeCreatedIsTriedAgain) {
    // Makes creating the store fail: the first reference's attempt fails and the second
    // reference's attempt succeeds.
    m_control->FailCreation(CID_CONFIG_STORE, 1);
    {
        CCommonConfigRef first;
        // The first reference holds no store, so reads behave as if there were no reference at
        // all.
        EXPECT_EQ(GetCommonConfigStore(), nullptr);
        char16_t out[16] = u"untouched";
        EXPECT_EQ(GetCommonConfigString(u"client", u"modules", out, 16, u""), 0);
        EXPECT_EQ(std::u16string(out), u"untouched");
        EXPECT_EQ(GetCommonConfigInt(u"client", u"mainbranch", 9), 0);
        {
            // A second reference tries creating the store again; the store it makes serves reads
            // while either reference lives.
            CCommonConfigRef second;
            EXPECT_EQ(GetCommonConfigInt(u"client", u"mainbranch", 9), 100);
        }
        EXPECT_NE(GetCommonConfigStore(), nullptr) << "the first reference still counts";
    }
    EXPECT_EQ(GetCommonConfigStore(), nullptr);
    // Two creations: the failed one and the retry.
    EXPECT_EQ(CreationsOf(CID_CONFIG_STORE), 2u);
}

TEST_F(ConfigAccess, FilesInEveryEncoding) {
    // The section name Client and the spaced Title check matching without case and trimming in
    // every encoding.
    const std::u16string content =
        u"[music]\r\nname=澜帆音乐\r\n[Client]\r\nTitle = 澜帆平台 \r\n";
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"UTF-16LE with BOM", Utf16LeWithBom(content)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + Utf8(content)},
        {"GBK", Gbk(content)},
    };
    CCommonConfigRef config;
    for (const auto& f : files) {
        // The file is rewritten in place for each encoding while the same reference is held.
        Write("client\\config\\commonconfig.cfg", f.bytes);
        char16_t out[64] = {};
        EXPECT_EQ(GetCommonConfigString(u"MUSIC", u"Name", out, 64, u""), 1) << f.name;
        EXPECT_EQ(std::u16string(out), u"澜帆音乐") << f.name;
        EXPECT_EQ(GetCommonConfigString(u"client", u"title", out, 64, u""), 1) << f.name;
        EXPECT_EQ(std::u16string(out), u"澜帆平台") << f.name;
    }
}

// ---- live-update configuration ----------------------------------------------------------

class LiveUpdateConfig : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // Every live-update test starts with a project name set.
        WriteUpdateConfig(u"澜帆");
    }

    // "updateconfig.cfg" beside the executable, UTF-8 with BOM.
    void WriteUpdateConfig(std::u16string_view projectName) {
        // Holds a project name, a version file value, a message with two ${PROJECTNAME} and one
        // ${ERRORCODE}, and the integer -1.
        Write("client\\updateconfig.cfg",
              "\xEF\xBB\xBF[ProjectOption]\r\nprojectname=" + Utf8(projectName) +
                  "\r\n"
                  "[VersionFileInfo]\r\nverprotocal=verproto.dll\r\n"
                  "[DefaultErrorCodeTip]\r\n"
                  "Static=${PROJECTNAME} error ${ERRORCODE} - ${PROJECTNAME}\r\n"
                  "[cancelupdatewheninstall]\r\ntype=-1\r\n");
    }

    std::vector<std::u16string> LoggedTexts() const {
        std::vector<std::u16string> texts;
        for (const auto& o : ServiceObserved(kServiceLogWrite)) {
            std::u16string text = o.text;
            // Keeps what follows the ] closing the first [T tag; with no [T, find returns npos,
            // end+1 wraps to 0 and the whole text is kept.
            const std::size_t end = text.find(u']', text.find(u"[T"));
            texts.push_back(text.substr(end + 1));
        }
        return texts;
    }
};

TEST_F(LiveUpdateConfig, TaskInfoIsReadAndLogged) {
    CLiveUpdateConfig live;
    char16_t value[64] = {};
    CLiveUpdateConfig::GetTaskInfo(u"VersionFileInfo", u"verprotocal", value, 64);
    EXPECT_EQ(std::u16string(value), u"verproto.dll");
    // A missing string key sets the buffer to empty, and a missing int key sets the value to 0,
    // unlike a call made without a reference.
    CLiveUpdateConfig::GetTaskInfo(u"versionfileinfo", u"missing", value, 64);
    EXPECT_EQ(std::u16string(value), u"");
    std::int32_t type = 5;
    CLiveUpdateConfig::GetTaskInfo(u"cancelupdatewheninstall", u"type", &type);
    EXPECT_EQ(type, -1);
    CLiveUpdateConfig::GetTaskInfo(u"cancelupdatewheninstall", u"none", &type);
    EXPECT_EQ(type, 0);
    char16_t small[4] = u"abc";
    // verproto.dll needs 13 units with its terminator, so a 4-unit buffer is left as it was and
    // the log says the value did not fit.
    CLiveUpdateConfig::GetTaskInfo(u"VersionFileInfo", u"verprotocal", small, 4);
    EXPECT_EQ(std::u16string(small), u"abc");

    // Every call, found or not, writes one log line with section and key as passed and the value
    // read.
    EXPECT_EQ(LoggedTexts(),
              (std::vector<std::u16string>{
                  u"CLiveUpdateConfig::GetTaskInfo, Section=VersionFileInfo, Key=verprotocal, "
                  u"Value=verproto.dll\n",
                  u"CLiveUpdateConfig::GetTaskInfo, Section=versionfileinfo, Key=missing, "
                  u"Value=\n",
                  u"CLiveUpdateConfig::GetTaskInfo, Section=cancelupdatewheninstall, Key=type, "
                  u"Value=-1\n",
                  u"CLiveUpdateConfig::GetTaskInfo, Section=cancelupdatewheninstall, Key=none, "
                  u"Value=0\n",
                  u"CLiveUpdateConfig::GetTaskInfo, Section=VersionFileInfo, Key=verprotocal, "
                  u"Value=(does not fit)\n",
              }));
    const auto gets = ServiceObserved(kServiceStoreGetString);
    ASSERT_FALSE(gets.empty());
    // Reads go to the store as updateconfig.cfg under the path UpdateConfig\Section\Key.
    EXPECT_EQ(std::u16string(gets[0].text), u"updateconfig.cfg");
    EXPECT_EQ(std::u16string(gets[0].path), u"UpdateConfig\\VersionFileInfo\\verprotocal");
}

TEST_F(LiveUpdateConfig, NothingWithoutAReference) {
    char16_t value[16] = u"untouched";
    // Without a CLiveUpdateConfig nothing is read or written back, not even the 0 for a missing
    // int, and nothing is logged.
    CLiveUpdateConfig::GetTaskInfo(u"VersionFileInfo", u"verprotocal", value, 16);
    EXPECT_EQ(std::u16string(value), u"untouched");
    std::int32_t type = 5;
    CLiveUpdateConfig::GetTaskInfo(u"cancelupdatewheninstall", u"type", &type);
    EXPECT_EQ(type, 5);
    EXPECT_TRUE(LoggedTexts().empty());
}

TEST_F(LiveUpdateConfig, ProjectNameIsPutInOncePerPlaceholder) {
    CLiveUpdateConfig live;
    char16_t out[128];
    // Each ${PROJECTNAME} becomes the project name, while ${ERRORCODE} is left as it is.
    CLiveUpdateConfig::GetLiveUpdateInfo(u"DefaultErrorCodeTip", u"Static", out, 128);
    EXPECT_EQ(std::u16string(out), u"澜帆 error ${ERRORCODE} - 澜帆");

    // A project name holding the placeholder is not expanded again; the file is read afresh.
    WriteUpdateConfig(u"${PROJECTNAME}!");
    // The value is read again after the rewrite, and the substituted name is not scanned a second
    // time for placeholders.
    CLiveUpdateConfig::GetLiveUpdateInfo(u"DefaultErrorCodeTip", u"Static", out, 128);
    EXPECT_EQ(std::u16string(out), u"${PROJECTNAME}! error ${ERRORCODE} - ${PROJECTNAME}!");

    // Too small for any replacement: what fits of nothing is nothing.
    char16_t tiny[4] = u"abc";
    // The expanded text does not fit in 4 units, so the buffer gets the empty string rather than a
    // truncated text.
    CLiveUpdateConfig::GetLiveUpdateInfo(u"DefaultErrorCodeTip", u"Static", tiny, 4);
    EXPECT_EQ(std::u16string(tiny), u"");
}

// ---- prompt texts -----------------------------------------------------------------------

class PromptText : public ServicesTest {};

TEST_F(PromptText, TextsAndTheFallback) {
    // Sections are decimal codes, negative ones included; the key matches without case and the
    // value is trimmed.
    Write("client\\config\\prompt.ini",
          Utf16LeWithBom(u"[738197927]\r\ntext=命令行无效\r\n[-5]\r\ntext=negative\r\n"
                         u"[1]\r\ntext=\r\n[2]\r\nTEXT = spaced \r\n"));
    const struct {
        int code;
        std::u16string expected;
    } cases[] = {
        {0x2C0001A7, u"命令行无效"},
        {-5, u"negative"},
        {2, u"spaced"},
        {1, u"澜帆平台错误：1"},
        {42, u"澜帆平台错误：42"},
        {-2147483647 - 1, u"澜帆平台错误：-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::u16string(GetPromptText(c.code)), c.expected) << c.code;
    }
    EXPECT_EQ(CreationsOf(CID_CONFIG_STORE), 0u) << "prompts are read without the store";
}

TEST_F(PromptText, GbkFileAndNoFileAtAll) {
    // With no prompt.ini the fallback text is returned.
    EXPECT_EQ(std::u16string(GetPromptText(0x2C0001A7)), u"澜帆平台错误：738197927");
    Write("client\\config\\prompt.ini", Gbk(u"[7]\r\ntext=更新失败，请重试\r\n"));
    EXPECT_EQ(std::u16string(GetPromptText(7)), u"更新失败，请重试");
}

TEST_F(PromptText, OneBufferPerThread) {
    // Plain ASCII, which reads the same as code page 936.
    Write("client\\config\\prompt.ini", "[1]\r\ntext=one\r\n[2]\r\ntext=two\r\n");
    const char16_t* first = GetPromptText(1);
    EXPECT_EQ(std::u16string(first), u"one");
    // Texts live in a per-thread buffer: a second call on the same thread returns the same pointer
    // and overwrites the first text, so a caller must copy a text before its next call.
    const char16_t* again = GetPromptText(2);
    EXPECT_EQ(again, first) << "the same thread reuses its buffer";
    EXPECT_EQ(std::u16string(first), u"two");

    const char16_t* other = nullptr;
    std::u16string otherText;
    // The other thread gets its own buffer, so its call neither returns first nor changes its
    // text.
    std::thread thread([&] {
        other = GetPromptText(1);
        otherText = other;
    });
    thread.join();
    EXPECT_NE(other, first);
    EXPECT_EQ(otherText, u"one");
    EXPECT_EQ(std::u16string(first), u"two") << "another thread's call leaves this one alone";
}

}  // namespace

// ---- the sample client's files ----------------------------------------------------------

class SampleClientFiles : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // Copies the sample client's four files from the source tree into the fixture's client
        // folder.
        for (const char* rel : {"config/commonconfig.cfg", "config/prompt.ini",
                                "config/message.ini", "updateconfig.cfg"}) {
            Place((std::string(KDRM_TEST_SOURCE_DIR) + "/client/" + rel).c_str(),
                  std::string("client/") + rel);
        }
    }
};

TEST_F(SampleClientFiles, CarryTheDocumentedDefaults) {
    CCommonConfigRef common;
    CLiveUpdateConfig live;
    char16_t out[260] = {};
    // The values checked are those the sample commonconfig.cfg carries.
    ASSERT_EQ(GetCommonConfigString(u"client", u"modules", out, 260, u""), 1);
    EXPECT_EQ(std::u16string(out), u"0x2000009,0x200000E,0x55e,0x560,0x2000005,0x200000A");
    ASSERT_EQ(GetCommonConfigString(u"client", u"uimodules", out, 260, u""), 1);
    EXPECT_EQ(std::u16string(out),
              u"1,0x200000C;2,0x2000007;3,0x2000006;4,0x200000C;5,0x200000B;");
    ASSERT_EQ(GetCommonConfigString(u"checkclient", u"checktoolname", out, 260, u""), 1);
    EXPECT_EQ(std::u16string(out), u"repair.exe");
    EXPECT_EQ(GetCommonConfigInt(u"client", u"mainbranch", 0), 100);
    EXPECT_EQ(GetCommonConfigInt(u"liveupdate", u"showweb", 0), 1);
    EXPECT_EQ(GetCommonConfigInt(u"music", u"Volume", 0), 1);

    CLiveUpdateConfig::GetTaskInfo(u"ProjectOption", u"projectname", out, 260);
    EXPECT_EQ(std::u16string(out), u"澜帆");
    std::int32_t type = 0;
    CLiveUpdateConfig::GetTaskInfo(u"cancelupdatewheninstall", u"type", &type);
    EXPECT_EQ(type, -1);

    // Prompt 905 and the code 738197927 come from the sample prompt.ini, while message.ini is read
    // directly with GetIniString under a path relative to the client folder.
    EXPECT_EQ(std::u16string(GetPromptText(905)), u"澜帆平台");
    EXPECT_NE(std::u16string(GetPromptText(0x2C0001A7)).find(u"启动参数无效"), std::u16string::npos);
    char16_t notice[260] = {};
    EXPECT_EQ(GetIniString(u"config\\message.ini", u"738197927", u"notice", notice, 260), 1);
}
