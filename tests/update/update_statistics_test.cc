// The update core's download statistics over the fake engine and the virtual clock: the
// speed thresholds, per-file values, stalls, download and install times, the speed items of
// texts 6 to 9, the summary at the end of a run, and the bytes of the "VersionUpdateInfo"
// message.

#include <gtest/gtest.h>

#include "plat/codepage.h"
#include "update_core_fixture.h"

namespace update_core_test {
namespace {

using Calls = std::vector<std::string>;

// Builds a zero-initialised record and sets only the phase, speed, percent and file name. copy()
// writes at most 259 UTF-16 units and no terminator, so a shorter name ends on a zero left by
// record{}.
VersionUpdateInfo Record(std::int32_t speed, const char16_t* file = u"a.pak",
                         std::int32_t phase = kVersionPhaseDownload, std::int32_t percent = 10) {
    VersionUpdateInfo record{};
    record.phase = phase;
    record.speed = speed;
    record.percent = percent;
    std::u16string(file).copy(record.file, 259);
    return record;
}

class UpdateStatisticsTest : public UpdateCoreTest {
protected:
    // Hands the record's address to the sink the core gave the fake engine, the same path the
    // engine's own callbacks take.
    void Send(const VersionUpdateInfo& record) { EngineSink()->OnVersionUpdateInfo(&record); }
    // rfind(prefix, 0) == 0 is a starts-with test, so the prefix "value 5," matches "value 5,1,1"
    // but not "value 50,…". The trailing comma in each caller's prefix keeps ids apart.
    std::vector<std::string> ReportsWithId(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : m_reports.log) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        }
        return found;
    }
};

// A speed of exactly 1024 B/s still raises both top speeds, but the bottom speeds stay at their
// start value 0x7FFFFFFF and the average stays 0. Only speeds from 1025 up feed them, so (1025 +
// 4096) / 2 = 2560 is the average, and a later 1023 leaves it unchanged.
TEST_F(UpdateStatisticsTest, OnlySpeedsAbove1024CountForTheBottomAndAverage) {
    CUpdate* core = Running();
    Send(Record(1024));
    const UpdateStatistics& s = core->Statistics();
    EXPECT_EQ(s.topSpeed, 1024u) << "the top speed rises all the same";
    EXPECT_EQ(s.fileTopSpeed, 1024u);
    EXPECT_EQ(s.bottomSpeed, 0x7FFFFFFFu);
    EXPECT_EQ(s.fileBottomSpeed, 0x7FFFFFFFu);
    EXPECT_EQ(s.averageSpeed, 0u);
    EXPECT_EQ(ReportsWithId("value 5,"), (Calls{"value 5,1,1"})) << "1024 B/s is 1 KiB/s";

    Send(Record(1025));
    EXPECT_EQ(s.topSpeed, 1025u);
    EXPECT_EQ(s.bottomSpeed, 1025u);
    EXPECT_EQ(s.fileBottomSpeed, 1025u);
    EXPECT_EQ(s.averageSpeed, 1025u);

    Send(Record(4096));
    EXPECT_EQ(s.bottomSpeed, 1025u);
    EXPECT_EQ(s.averageSpeed, (1025u + 4096u) / 2);
    Send(Record(1023));
    // The middle field is the speed divided by 1024 and truncated: 1025 gives 1, 4096 gives 4.
    // 1023 adds no line, so three records give three reports.
    EXPECT_EQ(ReportsWithId("value 5,"), (Calls{"value 5,1,1", "value 5,1,1", "value 5,4,1"}))
        << "no speed report below 1024 B/s";
    EXPECT_EQ(s.averageSpeed, (1025u + 4096u) / 2);
}

// b.pak's first record resets the per-file top, bottom and average to 2048. The run-wide values
// keep all three records, so their average is (8192 + 4096 + 2048) / 3 = 4778.
TEST_F(UpdateStatisticsTest, ANewFileResetsOnlyThePerFileSpeeds) {
    CUpdate* core = Running();
    Send(Record(8192, u"a.pak"));
    Send(Record(4096, u"a.pak"));
    Send(Record(2048, u"b.pak"));
    const UpdateStatistics& s = core->Statistics();
    EXPECT_EQ(s.topSpeed, 8192u);
    EXPECT_EQ(s.bottomSpeed, 2048u);
    EXPECT_EQ(s.averageSpeed, (8192u + 4096u + 2048u) / 3);
    EXPECT_EQ(s.fileTopSpeed, 2048u);
    EXPECT_EQ(s.fileBottomSpeed, 2048u);
    EXPECT_EQ(s.fileAverageSpeed, 2048u);
}

TEST_F(UpdateStatisticsTest, AStallRunsFromAZeroRecordToTheNextNonZeroOne) {
    CUpdate* core = Running();
    // The first record of the process never ends a stall.
    Send(Record(5000));
    // 300 ms between two non-zero records is not a stall.
    m_clock.Advance(300);
    Send(Record(5000));
    EXPECT_EQ(core->Statistics().longestStall, 0u);

    m_clock.Advance(100);
    Send(Record(0));
    m_clock.Advance(800);
    // The second zero record does not restart the stall, so it spans 800 + 1700 = 2500 ms from the
    // first zero record.
    Send(Record(0));
    m_clock.Advance(1700);
    Send(Record(3000));
    EXPECT_EQ(core->Statistics().longestStall, 2500u);
    // A shorter stall later keeps the longest.
    Send(Record(0));
    m_clock.Advance(1000);
    Send(Record(3000));
    EXPECT_EQ(core->Statistics().longestStall, 2500u);

    // The log is cleared so that only the reports made by Stop are compared.
    m_reports.log.clear();
    core->Stop();
    // The stall is reported in whole seconds with truncation: 2500 ms gives 2.
    EXPECT_EQ(ReportsWithId("value 7,"), (Calls{"value 7,2,1"}));
    EXPECT_EQ(core->Statistics().longestStall, 0u) << "cleared once reported";
}

TEST_F(UpdateStatisticsTest, AZeroRecordFirstInTheProcessStartsAStall) {
    CUpdate* core = Running();
    Send(Record(0));
    m_clock.Advance(1500);
    Send(Record(2000));
    EXPECT_EQ(core->Statistics().longestStall, 1500u);
}

// The download time adds the gaps between consecutive records and skips the one that is too long.
// The counted gaps are 4000 + 2500 = 6500 ms, reported as 6 s on the fourth record.
TEST_F(UpdateStatisticsTest, DownloadAndInstallTimesSkipLongGaps) {
    CUpdate* core = Running();
    Send(Record(2048));
    m_clock.Advance(4000);
    Send(Record(2048));
    m_clock.Advance(10000);  // too long a gap: not counted
    Send(Record(2048));
    m_clock.Advance(2500);
    m_reports.log.clear();
    Send(Record(2048));
    EXPECT_EQ(ReportsWithId("value 4,"), (Calls{"value 4,6,1"}));

    // The install phase counts only records with progress.
    Send(Record(0, u"a.pak", kVersionPhaseInstall, 0));
    // Of the 7500 ms in the install phase, only the 3000 + 1500 after the first record with
    // progress count. That gives phase2Time 4500 and value 6 of 4 s. The progress is the last
    // record's percent.
    m_clock.Advance(3000);
    Send(Record(0, u"a.pak", kVersionPhaseInstall, 10));
    m_clock.Advance(3000);
    Send(Record(0, u"a.pak", kVersionPhaseInstall, 20));
    m_clock.Advance(1500);
    m_reports.log.clear();
    Send(Record(0, u"a.pak", kVersionPhaseInstall, 30));
    EXPECT_EQ(core->Statistics().phase2Time, 4500u);
    EXPECT_EQ(ReportsWithId("value 6,"), (Calls{"value 6,4,1"}));
    EXPECT_EQ(core->Statistics().progress, 30);
}

TEST_F(UpdateStatisticsTest, TheRecordsDiskNeedIsKeptInKiB) {
    CUpdate* core = Running();
    VersionUpdateInfo record = Record(0);
    record.requiredKiB = 2048;
    Send(record);
    EXPECT_EQ(core->RequiredKiB(), 2048u);
    // "notify 10" carries the record's percent, Record's default of 10.
    EXPECT_EQ(m_window.calls, (Calls{"notify 10"}));
    // The window still hears of a missing record; nothing is measured.
    EngineSink()->OnVersionUpdateInfo(nullptr);
    EXPECT_EQ(m_window.calls.back(), "notify -1");
    EXPECT_EQ(core->RequiredKiB(), 2048u);

    // A negative size counts as none: the next start needs the default 1 MiB.
    record.requiredKiB = -5;
    Send(record);
    EXPECT_EQ(core->RequiredKiB(), 0u);
    core->Stop();
    // 1048577 free bytes is 1 MiB plus one, just enough for the default need of 1024 KiB.
    FreeBytes() = 1048577;
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(core->RequiredKiB(), 1024u);
}

// ---- speed items -------------------------------------------------------------------------------

TEST_F(UpdateStatisticsTest, SpeedItemsJoinInTextSixFirst) {
    // Each item is the bare file name, cut after the last backslash or slash, followed by ":Ns".
    // The item is appended after a ';' to text 6, which starts empty. "value 0,39,2" comes before
    // the first item only.
    Running();
    EngineSink()->OnSpeedInfo(u"C:\\game\\data\\a.pak", 3);
    EngineSink()->OnSpeedInfo(u"C:/game/b.pak", 12);
    EXPECT_EQ(m_reports.log,
              (Calls{"value 0,39,2", "text 6,;a.pak:3s,2", "text 6,;a.pak:3s;b.pak:12s,2"}))
        << "the first speed record of the process is reported once";
}

TEST_F(UpdateStatisticsTest, FullTextsSixToEightSendTheItemToNine) {
    Running();
    const std::u16string full(120, u'x');
    // Texts 6, 7 and 8 are each filled to 121 characters, so the 9-character item ";c.pak:5s"
    // joins none of them. The log then holds the first-record value line and a single text line.
    for (std::int32_t id : {6, 7, 8}) m_reports.texts[{id, 2}] = full + char16_t(u'0' + id);
    m_reports.texts[{9, 2}] = u"old";
    EngineSink()->OnSpeedInfo(u"c.pak", 5);
    ASSERT_EQ(m_reports.log.size(), 2u);
    EXPECT_EQ(m_reports.log[1], "text 9," + std::string(120, 'x') + "8;c.pak:5s,2");

    // An item that fits next to text 7 goes there.
    m_reports.texts[{7, 2}] = u"short";
    m_reports.log.clear();
    EngineSink()->OnSpeedInfo(u"c.pak", 5);
    EXPECT_EQ(m_reports.log, (Calls{"text 7,short;c.pak:5s,2"}));
}

// With no reporter, the first speed record still spends the first-record flag. After the reporter
// is restored by Initialize, only the text line appears and "value 0,39,2" never does.
TEST_F(UpdateStatisticsTest, SpeedItemsWithoutAReporterOnlySpendTheFirstFlag) {
    m_host.reports = nullptr;
    Running();
    EngineSink()->OnSpeedInfo(u"a.pak", 1);
    m_host.reports = &m_reports;
    m_core->Initialize(&m_host);
    EngineSink()->OnSpeedInfo(u"a.pak", 1);
    EXPECT_EQ(m_reports.log, (Calls{"text 6,;a.pak:1s,2"}));
}

// ---- the summary --------------------------------------------------------------------------------

TEST_F(UpdateStatisticsTest, TheSummaryIsSentOnceAndTheRunValuesEachTime) {
    // The engine answers supply the summary's N: field and the text of report 5.
    FakeDownloadEngine::Answers().taskName = u"game";
    FakeDownloadEngine::Answers().resultText = u"ok 3 files";
    CUpdate* core = Running();
    // The summary values trace as follows. S:5M is 5 MiB + 7 bytes truncated. TS:3072K is 3145728
    // / 1024. AS:1537K is (3145728 + 2048) / 2 / 1024. The per-file fields are 2K because b.pak
    // reset them. P:60 is the last percent. LT:7s and value 16,7 come from the 7500 ms on the
    // clock.
    VersionUpdateInfo a = Record(3 * 1024 * 1024, u"a.pak", kVersionPhaseDownload, 40);
    a.totalBytes = 5 * 1048576 + 7;
    a.started = 1;
    Send(a);
    VersionUpdateInfo b = Record(2 * 1024, u"b.pak", kVersionPhaseDownload, 60);
    b.totalBytes = a.totalBytes;
    b.started = 1;
    Send(b);
    m_clock.Advance(7500);
    m_reports.log.clear();
    core->Stop();
    EXPECT_EQ(m_reports.log,
              (Calls{"text 7,N:game;S:5M;TS:3072K;BS:2K;AS:1537K;FTS:2K;FBS:2K;FAS:2K;P:60;LT:7s,1",
                     "value 14,1,1", "text 5,ok 3 files,1", "value 16,7,1", "value 15,1,1"}));

    // The next run finds text 7 set: only the run's values.
    core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    m_reports.log.clear();
    core->Stop();
    EXPECT_EQ(m_reports.log, (Calls{"value 14,0,1", "text 5,ok 3 files,1", "value 16,7,1",
                                    "value 17,0,1", "value 15,2,1"}));
}

// ---- the message --------------------------------------------------------------------------------

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

TEST_F(UpdateStatisticsTest, TheVersionMessageCarriesTheRecordInTheAnsiCodePage) {
    // The expected bytes assume the ANSI code page 936, so the test stops on any other.
    ASSERT_EQ(plat::GetACP(), 936u);
    Running();
    VersionUpdateInfo r{};
    r.branchId = 100;
    std::u16string(u"data\\更新.pak").copy(r.file, 259);
    std::u16string(u"1.0").copy(r.currentVersion, 127);
    std::u16string(u"1.1").copy(r.targetVersion, 127);
    // 200 two-byte characters: cut at a character to 63 (126 bytes and the terminator).
    std::u16string(200, u'新').copy(r.branchName, 259);
    std::u16string(u"ok").copy(r.message, 259);
    r.totalBytes = 0x01020304;
    r.requiredKiB = 0x11223344;
    r.speed = 2048;
    r.percent = 0x00010032;  // only the low half travels
    r.cancelState = 1000;
    r.phase = 1;
    r.kind = 9;
    Send(r);

    ASSERT_EQ(m_messages.records.size(), 1u);
    const std::vector<std::uint8_t>& m = m_messages.records[0];
    // The message is a 24-byte header plus a 1452-byte body. p points at the body, and all offsets
    // below are relative to it.
    ASSERT_EQ(m.size(), 1476u);
    // Header: the id, then "VersionUpdateInfo" zero-padded to 20 bytes.
    EXPECT_EQ(Hex(m.data(), 24), "0401001056657273696f6e557064617465496e666f000000");
    const std::uint8_t* p = m.data() + 24;
    EXPECT_EQ(Hex(p, 4), "64000000");
    // 14 bytes: "data", a backslash, two characters of two bytes each, ".pak" and the terminator.
    EXPECT_EQ(Hex(p + 4, 14), "646174615cb8fcd0c22e70616b00");  // data\更新.pak in GBK
    EXPECT_EQ(Hex(p + 524, 4), "312e3000");
    EXPECT_EQ(Hex(p + 652, 4), "312e3100");
    for (int i = 0; i < 63; ++i) {
        ASSERT_EQ(Hex(p + 780 + 2 * i, 2), "d0c2") << i;
    }
    // The cut stops before a 64th character would need bytes 126 and 127, so both stay zero.
    EXPECT_EQ(p[780 + 126], 0);
    EXPECT_EQ(p[780 + 127], 0);
    EXPECT_EQ(Hex(p + 908, 3), "6f6b00");
    // The numbers are little-endian in this order: totalBytes, requiredKiB, speed 2048 (0x800), a
    // 4-byte field the record left zero, the low 16 bits of percent (0x32), cancelState 1000
    // (0x3E8), phase and kind.
    EXPECT_EQ(Hex(p + 1428, 24),
              "04030201"
              "44332211"
              "00080000"
              "00000000"
              "3200"
              "e803"
              "0100"
              "0900");
    // Every byte not named stays zero.
    for (std::size_t i :
         {std::size_t{4} + 14, std::size_t{524} + 4, std::size_t{652} + 4, std::size_t{908} + 3}) {
        // The 100 bytes after each string's terminator are checked for leftovers.
        for (std::size_t j = i; j < i + 100; ++j) EXPECT_EQ(p[j], 0) << j;
    }
}

// With the sink cleared no message is built, yet the window still gets the record's percent.
TEST_F(UpdateStatisticsTest, NoMessageWithoutAMessageSink) {
    CUpdate* core = Running();
    core->SetMessageSink(nullptr);
    Send(Record(2048));
    EXPECT_TRUE(m_messages.records.empty());
    EXPECT_EQ(m_window.calls, (Calls{"notify 10"}));
}

}  // namespace
}  // namespace update_core_test
