// The update core's failure reports, repair policy and hand-off, and the launcher's file check
// with the shared file check component, over the fake engine, a recording check component
// and the info bridge answering the check texts.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "framework/repair_helper.h"
#include "update_core_fixture.h"

namespace update_core_test {
namespace {

using Calls = std::vector<std::string>;
using Check = RecordingCheckClient;

// The four check texts the bridge answers in SetUp, in index order: list address, list digest,
// repair tool address and tool digest. The list digest mixes upper- and lower-case hex, and the
// argument builder still accepts it.
constexpr char16_t kListUrl[] = u"http://updates.example/kdrm.lst";
constexpr char16_t kListMd5[] = u"0123456789abcdef0123456789ABCDEF";
constexpr char16_t kExeUrl[] = u"http://updates.example/repair.exe";
constexpr char16_t kExeMd5[] = u"fedcba9876543210fedcba9876543210";

// Narrows each UTF-16 unit to one char by plain conversion, so it only fits ASCII. The
// expectations built from the k-constants and the generated URLs depend on that.
std::string Ascii(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

class UpdateRepair : public UpdateCoreTest {
protected:
    void SetUp() override {
        UpdateCoreTest::SetUp();
        // Set after the base SetUp, so every test starts with all four check texts filled in. A
        // test that blanks one must refill all four itself, as the no-check test does for each
        // case.
        m_bridge.texts[0] = kListUrl;
        m_bridge.texts[1] = kListMd5;
        m_bridge.texts[2] = kExeUrl;
        m_bridge.texts[3] = kExeMd5;
    }

    void UpdateFail(const char* value) {
        // Writes the whole common configuration with the single updatefail key, so anything the
        // file held before is replaced on each call.
        Write("client\\config\\commonconfig.cfg",
              std::string("[launchrepair]\r\nupdatefail=") + value + "\r\n");
    }

    // The reports before the run's end (the statistics text opens Stop's reports).
    Calls FailureReports() const {
        Calls out;
        // rfind with position 0 is a prefix test. The scan stops at the first line starting with
        // either marker and returns every line before it, in order. With no marker, the whole log
        // comes back.
        for (const std::string& line : m_reports.log) {
            if (line.rfind("text 7,N:", 0) == 0 || line.rfind("value 14,", 0) == 0) break;
            out.push_back(line);
        }
        return out;
    }

    // Reads the same clock the core stamps into the D: field. The "$T" placeholder therefore
    // matches only while no time passes between the failure and this call.
    std::string Tick() const { return std::to_string(plat::GetTickCount()); }

    // The engine's version configuration reaches the bridge, as before the pre-download step.
    void AttachConfig() {
        // Hands one version configuration entry to the core through the engine's sink. Clearing
        // the logs right after keeps this step's reports and calls out of later expectations.
        EngineSink()->OnRecvConfigData(&m_config, 1);
        ClearLogs();
    }

    FakeVersionConfig m_config;
};

TEST_F(UpdateRepair, RepairPolicyBySeventeenCodesAndTheSetting) {
    // Seventeen codes, six, six and five per row. The policy answers 1 for each of them only when
    // updatefail is exactly "1".
    const std::uint32_t codes[] = {
        0x2C000001, 0x2C000153, 0x2C000155, 0x2C000157, 0x2C000167, 0x2C00016A,
        0x2C00016B, 0x2C00016C, 0x2C000196, 0x2C00019B, 0x2C0001A6, 0x2C0001AF,
        0x2C0001B1, 0x2C0001CF, 0x2C0001E8, 0x2C0001EC, 0x2C000207};
    const std::uint32_t never[] = {0x2C0001A7, 0, 263, 0x2C00015C, 0xFFFFFFFF};
    CUpdate* core = Ready();
    // "" runs first, so no configuration file exists yet. Each later setting overwrites the file,
    // so "0" and "2" show that no value other than 1 turns repair on.
    for (const char* setting : {"", "0", "1", "2"}) {
        SCOPED_TRACE(setting);
        if (setting[0] != '\0') UpdateFail(setting);
        // The expected answer for the listed codes: 1 for "1", 0 for every other setting.
        const std::int32_t on = std::string(setting) == "1" ? 1 : 0;
        for (std::uint32_t code : codes) EXPECT_EQ(core->NeedLaunchRepairWhenUpdateFail(code), on);
        // These stay 0 under all four settings, including zero, a plain small number and all-ones.
        for (std::uint32_t code : never) EXPECT_EQ(core->NeedLaunchRepairWhenUpdateFail(code), 0);
    }
    // Four settings times 22 calls give 88 calls, yet only 17 lines appear, the size of the codes
    // list. So this log line is not written for every call.
    EXPECT_EQ(LogLinesWith("[CUpdate::NeedLaunchRepairWhenUpdateFail]dwErrorCode = ").size(), 17u);
}

struct ReportCase {
    const char* name;
    std::int32_t code;
    std::u16string text;
    std::u16string url;
    // Codes 263 with empty or folder-only text add nothing; 262 and 266 add the file name only;
    // 280 adds the whole path; the disk codes add the free-space text.
    std::vector<std::string> more;  // after (2,4,0) and (2,code,1); "$T" is the tick count
};

// Builds a URL of exactly `length` units. The 17-unit prefix is padded with letters cycling by
// position (index 17 gives 'r'), and substr only trims when a length under 17 is asked for.
std::u16string Url(std::size_t length) {
    std::u16string url = u"http://h.example/";
    while (url.size() < length) url += static_cast<char16_t>(u'a' + url.size() % 26);
    return url.substr(0, length);
}

// Slice helper for the expected parts of a URL split over two reports.
std::string Part(std::u16string_view text, std::size_t from, std::size_t count) {
    return Ascii(text.substr(from, count));
}

TEST_F(UpdateRepair, FailureReportsByCode) {
    // Lengths 126 and 127 sit on either side of the first report's limit; 4095 is longer than both
    // parts together.
    const std::u16string u126 = Url(126), u127 = Url(127), u4095 = Url(4095);
    // Built from the failure record the loop fills: file data.pak, host h.example:80, the local
    // path and status 404. No user GUID file exists here, so G: shows the {no Guid} text.
    const std::string g = "text 8,G:{no Guid}F:data.pakT:tD:$T,1";
    const std::string h = "text 9,H:h.example:80W:C:\\game\\data.pakL:404E:0,1";
    // The URL goes to text 5 for its first 126 units and to text 6 for up to 259 more. So 127
    // splits as 126 plus 1, and 4095 as 126 plus 259, with the rest dropped.
    const std::vector<ReportCase> cases = {
        {"url126", 264, u"C:\\game\\data.pak", u126, {g, h, "text 5," + Ascii(u126) + ",1"}},
        {"url127", 264, u"C:\\game\\data.pak", u127,
         {g, h, "text 5," + Part(u127, 0, 126) + ",1", "text 6," + Part(u127, 126, 1) + ",1"}},
        {"url4095", 0x2C00015B, u"C:\\game\\data.pak", u4095,
         {g, h, "text 5," + Part(u4095, 0, 126) + ",1", "text 6," + Part(u4095, 126, 259) + ",1"}},
        {"noText", 263, u"", u126, {}},
        {"folderOnly", 263, u"C:\\game\\", u126, {}},
        {"inTheWay", 262, u"C:\\game\\data.pak", u126, {"text 9,data.pak,1"}},
        {"inTheWay266", 266, u"D:\\x\\y.idx", u126, {"text 9,y.idx,1"}},
        {"whole", 280, u"C:\\game\\data.pak", u126, {"text 9,C:\\game\\data.pak,1"}},
        {"diskLow", 0x2C00015C, u"", u126, {"text 6,剩余磁盘空间:5M,1"}},
        {"diskLow259", 259, u"", u126, {"text 6,剩余磁盘空间:5M,1"}},
    };
    // That is 6291455 bytes, one byte short of 6 MiB. It is reported as 5M, so the figure is whole
    // mebibytes rounded down.
    FreeBytes() = 5 * 1048576 + 1048575;
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFailureInfo& failure = FakeDownloadEngine::Answers().failure;
        // Cleared for each case, so units left by a longer URL in an earlier case cannot trail
        // past this case's URL.
        failure = DownloadFailureInfo{};
        std::copy(c.url.begin(), c.url.end(), failure.url);
        const std::u16string file = u"data.pak", host = u"h.example:80",
                             local = u"C:\\game\\data.pak";
        std::copy(file.begin(), file.end(), failure.file);
        std::copy(host.begin(), host.end(), failure.host);
        std::copy(local.begin(), local.end(), failure.localPath);
        failure.httpStatus = 404;
        // A fresh running core for each case, released at the end of the loop body, so failures
        // from one case never mix with the next.
        Running();
        EngineSink()->OnUpdateFail(nullptr, c.code, c.text.c_str());
        // Every failure opens with value 2,4,0 and then the code as a decimal value. The case's
        // own lines follow in the order listed.
        Calls expected = {"value 2,4,0", "value 2," + std::to_string(c.code) + ",1"};
        for (std::string line : c.more) {
            const std::size_t at = line.find("$T");
            // Only the first "$T" in a line is replaced, which is enough since each line holds at
            // most one.
            if (at != std::string::npos) line.replace(at, 2, Tick());
            expected.push_back(line);
        }
        // The utf-8 of the free-space text is compared as written down.
        EXPECT_EQ(FailureReports(), expected);
        // Releasing and clearing the fixture's pointer keeps the fixture from holding a core that
        // is already released.
        m_core->Release(0);
        m_core = nullptr;
    }
}

// The rows of the codes with reports of their own: the failure text (8 before the code for
// 0x2C0001E2, 9 after it for 0x2C0001EA and 0x2C00016B), the engine's status text before the
// code for 0x2C0001AF, the free space for 0x2C0001F7.
TEST_F(UpdateRepair, FailureReportRowsOfTheirOwnCodes) {
    struct Case {
        const char* name;
        std::int32_t code;
        Calls expected;
    };
    // Each row lists the full expected order: where the extra text goes relative to the code line
    // is what differs between them.
    const Case cases[] = {
        {"0x2C0001E2", 0x2C0001E2,
         {"value 2,4,0", "text 8,broken text,1", "value 2," + std::to_string(0x2C0001E2) + ",1"}},
        {"0x2C0001AF", 0x2C0001AF,
         {"value 2,4,0", "text 2,connecting,1", "value 2," + std::to_string(0x2C0001AF) + ",1"}},
        {"0x2C0001EA", 0x2C0001EA,
         {"value 2,4,0", "value 2," + std::to_string(0x2C0001EA) + ",1", "text 9,broken text,1"}},
        {"0x2C00016B", 0x2C00016B,
         {"value 2,4,0", "value 2," + std::to_string(0x2C00016B) + ",1", "text 9,broken text,1"}},
        {"0x2C0001F7", 0x2C0001F7,
         {"value 2,4,0", "value 2," + std::to_string(0x2C0001F7) + ",1",
          "text 6,剩余磁盘空间:5M,1"}},
    };
    // Gives the 0x2C0001F7 row the same 5M free-space text as the earlier table.
    FreeBytes() = 5 * 1048576 + 1048575;
    // The status text the fake engine answers; only the 0x2C0001AF row reports it, as text 2.
    FakeDownloadEngine::Answers().statusText = u"connecting";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty failure record, so none of the G, H or URL texts from the previous test appear
        // for these codes.
        FakeDownloadEngine::Answers().failure = DownloadFailureInfo{};
        Running();
        EngineSink()->OnUpdateFail(nullptr, c.code, u"broken text");
        EXPECT_EQ(FailureReports(), c.expected);
        m_core->Release(0);
        m_core = nullptr;
    }
}

TEST_F(UpdateRepair, FailureReportsWithTheUsersGuidAndUnterminatedEngineTexts) {
    // Points the configuration home at the test's appdata folder so the core finds the GUID file
    // written next. It is unset before the first ASSERT, so an early return cannot leave it set.
    setenv("XDG_CONFIG_HOME", Host("appdata").c_str(), 1);
    Write("appdata\\Corvane\\VabelDL\\Common.ini", "[QOS]\r\nGUID={1234-abcd}\r\n");
    DownloadFailureInfo& failure = FakeDownloadEngine::Answers().failure;
    // Fills every array to its last unit with no terminator. The expected lengths below show where
    // the core cuts each text.
    std::fill(std::begin(failure.file), std::end(failure.file), u'f');
    std::fill(std::begin(failure.host), std::end(failure.host), u'h');
    std::fill(std::begin(failure.localPath), std::end(failure.localPath), u'w');
    std::fill(std::begin(failure.url), std::end(failure.url), u'u');
    failure.timedOut = 1;
    failure.httpStatus = 0;
    failure.systemError = 111;
    Running();
    // 0x2C0001F3 here produces the file, host and URL texts; its failure text is only a path.
    EngineSink()->OnUpdateFail(nullptr, 0x2C0001F3, u"C:\\game\\a.pak");
    const Calls reports = FailureReports();
    unsetenv("XDG_CONFIG_HOME");
    // The two opening values, then G, H, and the URL in two parts.
    ASSERT_EQ(reports.size(), 6u);
    const std::string g = "text 8,G:{1234-abcd}F:" + std::string(260, 'f');
    // 7 is the length of "text 8,", so the G text is cut to 259 characters: 15 for the GUID and
    // the labels, then 244 file units.
    EXPECT_EQ(reports[2], g.substr(0, 7 + 259) + ",1") << "cut to 259 characters";
    // "H:" plus 257 host units is again 259, so none of the W:, L: or E: fields fit after the
    // filled host.
    EXPECT_EQ(reports[3], "text 9,H:" + std::string(257, 'h') + ",1");
    // With no terminator, the URL still fills text 5 with 126 units and text 6 with 259.
    EXPECT_EQ(reports[4], "text 5," + std::string(126, 'u') + ",1");
    EXPECT_EQ(reports[5], "text 6," + std::string(259, 'u') + ",1");
    // The failure's URL log line is written once, not once per part.
    EXPECT_EQ(LogLinesWith("CUpdate::OnUpdateFail, URL:").size(), 1u);
}

TEST_F(UpdateRepair, ManifestFailuresReportTheEnginesStatusAndHandOverWhenConfigured) {
    // Turns the repair hand-off on for every repair code that follows.
    UpdateFail("1");
    FakeDownloadEngine::Answers().statusText = u"manifest unreadable";
    Running();
    // 0x2C0001A6 is 738197926 in decimal, the number in the window, report and message lines
    // below.
    EngineSink()->OnUpdateFail(nullptr, 0x2C0001A6, u"");
    EXPECT_EQ(FailureReports(),
              (Calls{"value 2,4,0", "text 2,manifest unreadable,1", "value 2,738197926,1"}));
    // CheckInit has not run yet, so the core holds no list texts and the hand-off carries only -t.
    EXPECT_EQ(m_window.calls, (Calls{"fail 738197926", "repair -t,738197926"}))
        << "no check ran: the tool checks by its own list";
    // The window answered repairStarted 0, giving value 5,2,1. With repairStarted set to 1 below,
    // the same report reads value 5,1,1.
    EXPECT_EQ(m_reports.log.back(), "value 5,2,1");
    // The message carries the failure code as its one dword.
    EXPECT_EQ(m_messages.Summary().back(), "10000101 OneParamDword 28 738197926");

    // After the same core read the check texts, the tool gets the list too.
    m_bridge.checkFlags = 3;
    m_core->CheckInit();
    m_core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    m_window.calls.clear();
    m_window.repairStarted = 1;
    EngineSink()->OnUpdateFail(nullptr, 0x2C0001A6, u"");
    EXPECT_EQ(m_window.calls,
              (Calls{"fail 738197926", "repair -t -u " + Ascii(kListUrl) + " " + Ascii(kListMd5) +
                                           ",738197926"}));
    EXPECT_EQ(m_reports.log.back(), "value 5,1,1");

    // 0x2C0001A7 is no repair case.
    m_core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    m_window.calls.clear();
    EngineSink()->OnUpdateFail(nullptr, 0x2C0001A7, u"");
    // 738197927 is 0x2C0001A7. Only the fail call reaches the window; no repair line follows.
    EXPECT_EQ(m_window.calls, (Calls{"fail 738197927"}));
}

TEST_F(UpdateRepair, ARefusedStartHandsOverByTheSamePolicy) {
    UpdateFail("1");
    // The engine refuses the start and gives 0x2C000207, one of the seventeen repair codes. With
    // updatefail=1 the refusal hands over just as a failure does; its decimal is 738198023.
    FakeDownloadEngine::Answers().startResult = 0;
    FakeDownloadEngine::Answers().refusedCode = 0x2C000207;
    CUpdate* core = Ready();
    UpdateStartResult result{};
    // The result record is what carries the refused code to the policy.
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, &result), 0);
    EXPECT_EQ(m_window.calls, (Calls{"repair -t,738198023"}));
    m_window.calls.clear();
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 0) << "no record: no code to judge";
    EXPECT_EQ(m_window.calls, Calls{});
}

TEST(RepairArguments, TheListIsPassedWholeOrNotAtAll) {
    struct Case {
        const char16_t* url;
        const char16_t* md5;
        int added;
    };
    const Case cases[] = {
        {kListUrl, kListMd5, 1},
        {u"HTTP://h/x.lst", kListMd5, 1},
        {u"", kListMd5, 0},
        {kListUrl, u"", 0},
        {nullptr, nullptr, 0},
        {u"https://h/x.lst", kListMd5, 0},
        {u"ftp://h/x.lst", kListMd5, 0},
        {u"http://h/x y.lst", kListMd5, 0},
        {u"http://h/x\".lst", kListMd5, 0},
        {u"http://h/x'.lst", kListMd5, 0},
        {u"http://h/x\t.lst", kListMd5, 0},
        {u"http://h/x\u3000.lst", kListMd5, 0},
        {kListUrl, u"0123456789abcdef0123456789abcdeg", 0},
        {kListUrl, u"0123456789abcdef0123456789abcdef0", 0},
        {kListUrl, u" 0123456789abcdef0123456789abcde", 0},
    };
    for (const Case& c : cases) {
        // Only the first unit is '?', the rest zero. Comparing out whole afterwards shows the
        // builder writes from the start in both the added and the rejected case.
        char16_t out[kRepairArgumentsCount] = {u'?'};
        // Added is 1 only for an http address in any case of the scheme, free of space, double
        // quote, apostrophe, tab and ideographic space, with a digest of exactly 32 hex digits.
        // Otherwise out is just "-t".
        EXPECT_EQ(BuildRepairArguments(c.url, c.md5, out, kRepairArgumentsCount), c.added);
        const std::u16string expected =
            c.added != 0 ? std::u16string(u"-t -u ") + c.url + u" " + c.md5 : u"-t";
        EXPECT_EQ(std::u16string(out), expected);
    }
    // kListUrl is 31 units, so "-t -u ", the URL, a space and the 32-digit digest need 70 units
    // plus the terminator. That is beyond 40, so the builder falls back to "-t" and returns 0.
    char16_t small[40] = {};
    EXPECT_EQ(BuildRepairArguments(kListUrl, kListMd5, small, 40), 0) << "never a cut list";
    EXPECT_EQ(std::u16string(small), u"-t");
    // Two units cannot hold "-t" with its terminator; only the 0 result is checked, not the
    // buffer.
    EXPECT_EQ(BuildRepairArguments(kListUrl, kListMd5, small, 2), 0);
}

// ---- the launcher's file check --------------------------------------------------------------

struct CheckCase {
    // Case label, shown through SCOPED_TRACE.
    const char* name;
    // The bridge's check flags, also the first value passed with setparams.
    std::int32_t flags;
    // What the recording check component reports for the repair tool (repairOK) and the file list
    // (listOK).
    std::int32_t repairOK;
    std::int32_t listOK;
    // The file the check reports as broken; empty for none.
    const char16_t* broken;
    // Repair tool downloads started before CheckKDRM runs.
    std::int32_t attemptsBefore;
    // The window's answer to the repair hand-off, which turns the last value 5 report from 2 to 1.
    std::int32_t repairStarted;
    Calls check;   // after setupdate and setparams
    Calls window;
    Calls reports;
    // The number of continue calls to the engine, and of the matching messages.
    int continues;
    // The expected AllFilesOK after the check.
    std::int32_t allOK;
};

TEST_F(UpdateRepair, CheckKDRMByFlagsToolListAndAttempts) {
    // A hand-off started by the check always carries the list and ends with code 0.
    const std::string toList = "repair -t -u " + Ascii(kListUrl) + " " + Ascii(kListMd5) + ",0";
    // Flags 3 check tool and list, flag 2 the tool only (a broken file is then ignored), and flag
    // 1 still checks the tool before the list. A broken tool is downloaded unless two attempts
    // already ran, in which case the step goes on without it.
    const std::vector<CheckCase> cases = {
        {"allIntact", 3, 1, 1, u"", 0, 0, {"repairexe", "autolist", "check 0"}, {},
         {"value 3,2,1"}, 0, 1},
        {"brokenFile", 3, 1, 1, u"game\\a.pak", 0, 0, {"repairexe", "autolist", "check 0"},
         {toList}, {"value 3,2,1", "value 5,2,1", "bytes 4,10,1", "value 5,2,1"}, 1, 0},
        {"brokenFileRepaired", 3, 1, 1, u"game\\a.pak", 0, 1, {"repairexe", "autolist", "check 0"},
         {toList}, {"value 3,2,1", "value 5,2,1", "bytes 4,10,1", "value 5,1,1"}, 0, 0},
        {"listBroken", 3, 1, 0, u"", 0, 0, {"repairexe", "autolist"}, {toList},
         {"value 3,2,1", "value 5,2,1"}, 1, 0},
        {"toolOnly", 2, 1, 1, u"game\\a.pak", 0, 0, {"repairexe", "autolist"}, {}, {"value 3,2,1"},
         0, 1},
        {"listOnlyBrokenList", 1, 1, 0, u"", 0, 0, {"repairexe", "autolist"}, {toList},
         {"value 3,2,1", "value 5,2,1"}, 1, 0},
        {"toolBroken", 3, 0, 1, u"", 0, 0, {"repairexe", "download"}, {"repairprogress 0,0"},
         {"value 3,2,1", "value 3,3,0"}, 0, 0},
        {"toolBrokenOnce", 2, 0, 1, u"", 1, 0, {"repairexe", "download"}, {"repairprogress 0,0"},
         {"value 3,2,1", "value 3,3,0"}, 0, 1},
        {"toolBrokenAfterTwo", 3, 0, 1, u"", 2, 0, {"repairexe"}, {}, {"value 3,2,1"}, 1, 0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the shared state of the recording component, which outlives each core, before the
        // case sets its answers.
        Check::Shared() = Check::State{};
        Check::Shared().repairOK = c.repairOK;
        Check::Shared().listOK = c.listOK;
        Check::Shared().broken = c.broken;
        m_bridge.checkFlags = c.flags;
        m_window.repairStarted = c.repairStarted;
        CUpdate* core = Running();
        // Each call counts as one earlier download attempt of the repair tool.
        for (int i = 0; i < c.attemptsBefore; ++i) core->StartRepairEXEDownload();
        // Clears the logs and calls so that only CheckKDRM's own effects are compared.
        ClearLogs();
        Check::Shared().calls.clear();

        core->CheckKDRM();

        // Every run first hands the core and the flags with the four texts to the check component;
        // the case's own calls follow.
        Calls check = {"setupdate core", "setparams " + std::to_string(c.flags) + "," +
                                             Ascii(kListUrl) + "," + Ascii(kListMd5) + "," +
                                             Ascii(kExeUrl) + "," + Ascii(kExeMd5)};
        check.insert(check.end(), c.check.begin(), c.check.end());
        EXPECT_EQ(Check::Shared().calls, check);
        EXPECT_EQ(m_window.calls, c.window);
        EXPECT_EQ(m_reports.log, c.reports);
        // Calls(n, "continue") builds n copies, so a count of 0 expects no engine call at all.
        EXPECT_EQ(FakeDownloadEngine::Calls(), Calls(c.continues, "continue"));
        EXPECT_EQ(m_messages.Summary(), Calls(c.continues, "10000108 Empty 24"));
        EXPECT_EQ(core->LoadConfig(), 1);
        EXPECT_EQ(core->AllFilesOK(), c.allOK);
        // The attempt count grows by one only when the case's last check call is a download.
        EXPECT_EQ(core->RepairDownloadAttempts(), c.attemptsBefore + (c.check.back() == "download"));
        EXPECT_EQ(Text(core->RepairToolPath()), "f:\\client\\repair.exe") << "normalised";
        m_core->Release(0);
        m_core = nullptr;
        EXPECT_EQ(Check::Shared().calls.back(), "setupdate null") << "the core went";
    }
}

TEST_F(UpdateRepair, NoCheckWithoutFlagsTextsOrAcceptance) {
    struct Case {
        const char* name;
        std::int32_t flags;
        int blankText;  // -1 none
        std::int32_t accept;
        Calls check;
    };
    const std::string params = "setparams 3," + Ascii(kListUrl) + "," + Ascii(kListMd5) + "," +
                               Ascii(kExeUrl) + "," + Ascii(kExeMd5);
    const Case cases[] = {
        {"noFlags", 0, -1, 1, {}},
        {"blankListMd5", 3, 1, 1, {}},
        {"blankRepairUrl", 3, 2, 1, {}},
        {"refused", 3, -1, 0, {"setupdate core", params}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Check::Shared() = Check::State{};
        Check::Shared().acceptParams = c.accept;
        m_bridge.checkFlags = c.flags;
        for (int i = 0; i < 4; ++i) {
            m_bridge.texts[i] = i == 0 ? kListUrl : i == 1 ? kListMd5 : i == 2 ? kExeUrl : kExeMd5;
        }
        // Two spaces count as a blank text, the same as an empty one.
        if (c.blankText >= 0) m_bridge.texts[c.blankText] = u"  ";
        CUpdate* core = Running();
        core->CheckKDRM();
        // LoadConfig stays 0 in each case, so none of them took the check configuration.
        EXPECT_EQ(core->LoadConfig(), 0);
        EXPECT_EQ(Check::Shared().calls, c.check);
        EXPECT_EQ(FakeDownloadEngine::Calls(), Calls{}) << "the pre-download step continues";
        m_core->Release(0);
        m_core = nullptr;
    }
    // Both lines come from the two blank-text cases; neither the no-flags case nor the refused one
    // logs this error.
    EXPECT_EQ(LogLinesWith("[Update][CUpdate::CheckInit]Error URL or MD5!").size(), 2u);
}

// Two failed downloads of the repair tool, then the pre-download step again, which goes on
// with the version download; a third download never starts.
TEST_F(UpdateRepair, TwoFailedDownloadsThenThePreDownloadStepNeverAThird) {
    // Only the tool is checked, and it is always reported broken.
    m_bridge.checkFlags = 2;
    Check::Shared().repairOK = 0;
    CUpdate* core = Running();
    // Gives the core the version configuration before the pre-download step, as the engine does.
    AttachConfig();

    // The pre-download step checks the tool and starts the first download.
    EngineSink()->OnPreDownload(1);
    // The first failure starts the second download. The second failure gives up and lets the step
    // go on with one continue.
    core->OnRepairEXEFail(404);
    core->OnRepairEXEFail(404);

    EXPECT_EQ(core->RepairDownloadAttempts(), 2);
    // Each download start shows progress 0,0; giving up shows 1,0 and then withdraws pre-download
    // permission.
    EXPECT_EQ(m_window.calls, (Calls{"allowpredownload 1", "repairprogress 0,0",
                                     "repairprogress 0,0", "repairprogress 1,0",
                                     "allowpredownload 0"}));
    EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"continue"}));
    EXPECT_EQ(m_messages.Summary(), (Calls{"10000108 Empty 24"}));
    int downloads = 0;
    // A bool added to an int counts as 0 or 1, so this counts the download calls.
    for (const std::string& call : Check::Shared().calls) downloads += call == "download";
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(LogLinesWith("repair.exe is broken,download 2 times").size(), 1u);
}

TEST_F(UpdateRepair, ADownloadThatNeverStartsCountsAsFailedAtOnce) {
    m_bridge.checkFlags = 2;
    Check::Shared().repairOK = 0;
    // Task id 0 means the download never starts, so each attempt fails at once inside CheckKDRM.
    // Two attempts are made, then the version download goes on without any OnRepairEXEFail call.
    Check::Shared().taskId = 0;
    CUpdate* core = Running();
    AttachConfig();
    core->CheckKDRM();
    EXPECT_EQ(core->RepairDownloadAttempts(), 2);
    EXPECT_EQ(m_window.calls, (Calls{"repairprogress 0,0", "repairprogress 0,0",
                                     "repairprogress 1,0", "allowpredownload 0"}));
    EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"continue"})) << "the version download goes on";
}

TEST_F(UpdateRepair, AFolderInTheWayIsTriedThreeTimes) {
    m_bridge.checkFlags = 2;
    Check::Shared().repairOK = 0;
    // A folder stands where the tool file should be, so every try to delete it fails.
    MakeHostDir("client/repair.exe");
    CUpdate* core = Running();
    const std::uint32_t before = plat::GetTickCount();
    core->CheckKDRM();
    // Three delete tries with a 50 ms sleep after each, measured on the test's virtual clock.
    EXPECT_EQ(plat::GetTickCount() - before, 150u) << "50 ms after each try";
    for (const char* n : {"1", "2", "3"}) {
        EXPECT_EQ(LogLinesWith(std::string("DeleteErrorFile]Try ") + n + " times to delete").size(),
                  1u);
    }
    EXPECT_EQ(LogLinesWith("[Update][CUpdate::DeleteErrorFile]delete ").size(), 1u);
    ASSERT_GE(m_reports.log.size(), 1u);
    // The last report is a value 5 line ending in ,0.
    EXPECT_EQ(m_reports.log.back().rfind("value 5,", 0), 0u);
    EXPECT_EQ(m_reports.log.back().substr(m_reports.log.back().size() - 2), ",0");
    EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"continue"}));
    // No download started, because the broken path could not be cleared.
    EXPECT_EQ(core->RepairDownloadAttempts(), 0);
    EXPECT_TRUE(HostIsDir("client/repair.exe"));

    // A missing file needs no deleting; a read-only one goes.
    EXPECT_EQ(core->DeleteErrorFile(Win("client\\missing.exe").c_str()), 1);
    WriteHost("client/ro.exe", "x");
    // 0444 makes the file read-only; DeleteErrorFile still removes it.
    ASSERT_EQ(chmod(Host("client/ro.exe").c_str(), 0444), 0);
    EXPECT_EQ(core->DeleteErrorFile(Win("client\\ro.exe").c_str()), 1);
    EXPECT_FALSE(HostExists("client/ro.exe"));
}

TEST_F(UpdateRepair, ARepairToolDownloadEndsAndProgresses) {
    m_bridge.checkFlags = 3;
    Check::Shared().repairOK = 0;
    CUpdate* core = Running();
    AttachConfig();
    // Flags 3 with a broken tool, so CheckKDRM starts a download and waits for its result.
    core->CheckKDRM();
    // Moves the clock on between the download start and its success.
    m_clock.Advance(4200);
    ClearLogs();
    Check::Shared().calls.clear();
    // Only 1 and 99 reach the window; 0 and 100 are not forwarded as progress.
    for (std::uint32_t percent : {0u, 1u, 99u, 100u}) core->OnRepairEXEProgress(percent);
    EXPECT_EQ(m_window.calls, (Calls{"repairprogress 0,1", "repairprogress 0,99"}));
    m_window.calls.clear();

    // The tool now checks as intact, so the success leads into the list check.
    Check::Shared().repairOK = 1;
    core->OnDownloadRepairEXESuccess();
    EXPECT_EQ(core->RepairEXEOK(), 1);
    EXPECT_EQ(m_reports.log, (Calls{"value 3,1,1", "value 4,4,1", "value 3,2,1"}));
    EXPECT_EQ(m_window.calls, (Calls{"repairprogress 1,0", "allowpredownload 0"}));
    // After success the list is checked at once, then the whole check runs again from setupdate,
    // ending in its own list check.
    EXPECT_EQ(Check::Shared().calls,
              (Calls{"autolist", "check 0", "setupdate core",
                     "setparams 3," + Ascii(kListUrl) + "," + Ascii(kListMd5) + "," +
                         Ascii(kExeUrl) + "," + Ascii(kExeMd5),
                     "repairexe", "autolist", "check 0"}))
        << "the pre-download step checks again";
}

}  // namespace
}  // namespace update_core_test
