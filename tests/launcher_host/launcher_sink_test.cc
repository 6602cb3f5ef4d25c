// The launcher host's report sink as other modules call it by position: the texts and
// values it keeps, and the result records it was given, read from its result file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/report_sink.h"
#include "framework_fixture.h"
#include "launcher_sink.h"
#include "temp_client.h"

namespace {

using launcher::CLauncherReportSink;

// Each helper passes its slot constant and then the arguments to CallSlot, whose template
// arguments give the return type followed by the argument types in the same order; a type here
// that differs from the order at the call would break the call.
std::int32_t CallGetString(IReportSink* sink, std::int32_t id, char16_t* buffer,
                           std::int32_t count, std::int32_t channel) {
    return CallSlot<std::int32_t, std::int32_t, char16_t*, std::int32_t, std::int32_t>(
        sink, kReportSinkSlotGetString, id, buffer, count, channel);
}

std::int32_t CallGetValue(IReportSink* sink, std::int32_t id, std::int32_t* out,
                          std::int32_t channel) {
    return CallSlot<std::int32_t, std::int32_t, std::int32_t*, std::int32_t>(
        sink, kReportSinkSlotGetValue, id, out, channel);
}

std::int32_t CallResult(IReportSink* sink, int slot, ReportResultRecord* out) {
    return CallSlot<std::int32_t, ReportResultRecord*>(sink, slot, out);
}

// A sink printing to a scratch file; the reports it keeps: text "abc" for (3, 1), value 7 for
// (10, 0).
class LauncherSinkTest : public ::testing::Test {
protected:
    // The file from std::tmpfile is deleted by the runtime once TearDown closes it, so no path
    // needs cleaning up.
    void SetUp() override {
        m_out = std::tmpfile();
        ASSERT_NE(m_out, nullptr);
    }
    void TearDown() override {
        if (m_out != nullptr) std::fclose(m_out);
    }

    // The sink writes through the same buffered stream, so flushing comes first; rewind then moves
    // back to offset 0 so that everything printed since SetUp is read.
    std::string Printed() {
        std::fflush(m_out);
        std::rewind(m_out);
        std::string text;
        for (int c = std::fgetc(m_out); c != EOF; c = std::fgetc(m_out)) text += static_cast<char>(c);
        return text;
    }

    std::FILE* m_out = nullptr;
};

TEST_F(LauncherSinkTest, GetStringGivesTheKeptTextOrAnEmptyOne) {
    CLauncherReportSink sink(m_out);
    IReportSink* host = &sink;
    // Each report returns 1 when it is kept.
    ASSERT_EQ(host->ReportString(3, u"abc", 1), 1);
    ASSERT_EQ(host->ReportString(4, u"old", 0), 1);
    // The same id and channel reported twice: only "new" may be read back.
    ASSERT_EQ(host->ReportString(4, u"new", 0), 1);

    // Count is in char16_t units, terminator included: "abc" needs 4. With 3 the call returns 0
    // and leaves the buffer as it was, so no partial text is written. A missing text is an empty
    // string and still succeeds, given room for the terminator.
    const struct {
        const char* what;
        std::int32_t id, channel, count;
        bool nullBuffer;
        std::int32_t result;
        std::u16string buffer;  // after the call; "xxxxx" is the untouched buffer
    } cases[] = {
        {"kept text", 3, 1, 8, false, 1, u"abc"},
        {"exactly fits with its terminator", 3, 1, 4, false, 1, u"abc"},
        {"one unit short: refused", 3, 1, 3, false, 0, u"xxxxx"},
        {"the last text kept", 4, 0, 8, false, 1, u"new"},
        {"nothing kept: an empty text", 9, 1, 8, false, 1, u""},
        {"nothing kept for that channel: an empty text", 3, 0, 8, false, 1, u""},
        {"nothing kept, room for the terminator only", 9, 1, 1, false, 1, u""},
        {"no room at all", 9, 1, 0, false, 0, u"xxxxx"},
        {"a negative count", 3, 1, -1, false, 0, u"xxxxx"},
        {"a null buffer", 3, 1, 8, true, 0, u"xxxxx"},
    };
    for (const auto& c : cases) {
        // The initializer zero-fills units 5 to 7, so unit 7 stays 0 unless the sink writes beyond
        // the count it was given.
        char16_t buffer[8] = u"xxxxx";
        // A null buffer is refused even when count is large enough.
        EXPECT_EQ(CallGetString(host, c.id, c.nullBuffer ? nullptr : buffer, c.count, c.channel),
                  c.result)
            << c.what;
        EXPECT_EQ(std::u16string(buffer), c.buffer) << c.what;
        EXPECT_EQ(buffer[7], u'\0') << c.what;  // never written past the count
    }
}

TEST_F(LauncherSinkTest, GetValueLeavesTheOutputAloneWhenNothingIsKept) {
    CLauncherReportSink sink(m_out);
    IReportSink* host = &sink;
    ASSERT_EQ(host->ReportValue(10, 7, 0), 1);
    // Id 14 on channel 5 is reported twice; the later -3 replaces 1.
    ASSERT_EQ(host->ReportValue(14, 1, 5), 1);
    ASSERT_EQ(host->ReportValue(14, -3, 5), 1);

    // The value 12345 in out marks an output the call did not touch.
    const struct {
        const char* what;
        std::int32_t id, channel;
        std::int32_t result, out;
    } cases[] = {
        {"kept value", 10, 0, 1, 7},
        {"the last value kept", 14, 5, 1, -3},
        {"nothing kept", 11, 0, 0, 12345},
        {"nothing kept for that channel", 10, 1, 0, 12345},
    };
    for (const auto& c : cases) {
        std::int32_t out = 12345;
        EXPECT_EQ(CallGetValue(host, c.id, &out, c.channel), c.result) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
    // A null out gives 0 even though a value is kept for id 10, channel 0.
    EXPECT_EQ(CallGetValue(host, 10, nullptr, 0), 0);
    // A text kept for an id is no value.
    ASSERT_EQ(host->ReportString(20, u"12", 0), 1);
    std::int32_t out = 12345;
    // "12" would parse as a number, but texts and values are kept apart: the lookup fails and out
    // keeps 12345.
    EXPECT_EQ(CallGetValue(host, 20, &out, 0), 0);
    EXPECT_EQ(out, 12345);
}

TEST_F(LauncherSinkTest, ReportsArePrinted) {
    CLauncherReportSink sink(m_out);
    // The backslash and the lone byte 0xB0, which is not valid UTF-8, must both come out as \x
    // escapes. The length in parentheses is the count argument, 4.
    const std::uint8_t bytes[] = {'C', ':', '\\', 0xB0};
    sink.ReportBytes(2, bytes, 4, 1);
    // The text is printed as UTF-8, so é becomes the bytes C3 A9.
    sink.ReportString(3, u"caf\u00e9", 4);
    // A text from a server with a terminal title sequence and a line break in it.
    sink.ReportString(5, u"a\x1B]0;owned\x07\nb", 0);
    sink.ReportValue(10, 7, 0);
    // ESC, BEL and the line break are printed as \x1B, \x07 and \x0A. Each report therefore stays
    // on one output line, and no raw control byte reaches whoever reads the output.
    EXPECT_EQ(Printed(),
              "report: id 2 channel 1 bytes (4) \"C:\\x5C\\xB0\"\n"
              "report: id 3 channel 4 text \"caf\xC3\xA9\"\n"
              "report: id 5 channel 0 text \"a\\x1B]0;owned\\x07\\x0Ab\"\n"
              "report: id 10 channel 0 value 7\n");
}

// The record is value-initialized, and copy() writes no terminator. The zeros already in the
// fields end the texts, as long as each text is shorter than its field.
ReportResultRecord Record(std::int32_t id, const std::u16string& name,
                          const std::u16string& version) {
    ReportResultRecord record{};
    record.id = id;
    name.copy(record.name, name.size());
    version.copy(record.version, version.size());
    return record;
}

TEST_F(LauncherSinkTest, ResultRecordsAreEnumeratedByPosition) {
    // The records are handed over in order, and the walk must give them back in that order.
    CLauncherReportSink sink(m_out, {Record(1, u"game", u"1.0"), Record(2, u"patch", u"1.1"),
                                     Record(3, u"tools", u"2.0")});
    IReportSink* host = &sink;
    EXPECT_EQ(sink.GetResultCount(), 3u);

    // The update window's walk: restart, first, next until 0.
    auto walk = [&] {
        std::u16string seen;
        ReportResultRecord record{};
        // GetFirstResult starts the loop and GetNextResult continues it until one returns 0.
        for (int more = CallResult(host, kReportSinkSlotGetFirstResult, &record); more != 0;
             more = CallResult(host, kReportSinkSlotGetNextResult, &record)) {
            // The caller reads the texts at bytes 524 and 1044 of the record.
            const auto* raw = reinterpret_cast<const unsigned char*>(&record);
            // The expected string shows that offset 524 holds name and offset 1044 holds version.
            // A change to the layout of ReportResultRecord breaks callers that read these offsets.
            seen += std::u16string(reinterpret_cast<const char16_t*>(raw + 524)) + u"=" +
                    std::u16string(reinterpret_cast<const char16_t*>(raw + 1044)) + u";";
        }
        return seen;
    };
    EXPECT_EQ(CallSlot<std::int32_t>(host, kReportSinkSlotRestartResults), 1);
    EXPECT_EQ(walk(), u"game=1.0;patch=1.1;tools=2.0;");
    // The first walk ended past the last record. A second identical walk shows that GetFirstResult
    // resets the cursor without any restart call.
    EXPECT_EQ(walk(), u"game=1.0;patch=1.1;tools=2.0;");  // the first restarts the walk

    // After the last: 0 and the record untouched; a restart gives the first again on "next".
    ReportResultRecord untouched = Record(99, u"mine", u"9");
    // The cursor is past "tools", so this call returns 0 and every field keeps its earlier value.
    EXPECT_EQ(CallResult(host, kReportSinkSlotGetNextResult, &untouched), 0);
    EXPECT_EQ(untouched.id, 99);
    EXPECT_EQ(std::u16string(untouched.name), u"mine");
    EXPECT_EQ(CallSlot<std::int32_t>(host, kReportSinkSlotRestartResults), 1);
    ReportResultRecord record{};
    // After a restart, GetNextResult on its own yields id 1.
    EXPECT_EQ(CallResult(host, kReportSinkSlotGetNextResult, &record), 1);
    EXPECT_EQ(record.id, 1);
    // A null out returns 0 without advancing, so the next call still gives id 2.
    EXPECT_EQ(CallResult(host, kReportSinkSlotGetNextResult, nullptr), 0);
    EXPECT_EQ(CallResult(host, kReportSinkSlotGetNextResult, &record), 1);
    EXPECT_EQ(record.id, 2);  // a null out did not move the cursor
    // GetFirstResult also refuses a null out.
    EXPECT_EQ(CallResult(host, kReportSinkSlotGetFirstResult, nullptr), 0);
}

TEST_F(LauncherSinkTest, NoRecordsKept) {
    CLauncherReportSink sink(m_out);
    IReportSink* host = &sink;
    ReportResultRecord record = Record(99, u"mine", u"9");
    EXPECT_EQ(CallSlot<std::int32_t>(host, kReportSinkSlotRestartResults), 1);
    // With no records, both calls return 0 and the record keeps id 99 and version "9".
    EXPECT_EQ(CallResult(host, kReportSinkSlotGetFirstResult, &record), 0);
    EXPECT_EQ(CallResult(host, kReportSinkSlotGetNextResult, &record), 0);
    EXPECT_EQ(record.id, 99);
    EXPECT_EQ(std::u16string(record.version), u"9");
}

// ---- the result file --------------------------------------------------------------------

class ResultFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder must exist, or every Write below would fail.
        ASSERT_TRUE(m_folder.ok());
        m_dir = m_folder.path();
    }

    std::string Write(const std::string& content) {
        const std::string path = m_dir + "/results.txt";
        // Binary mode keeps the BOM and the CRLF endings byte for byte, and trunc drops the
        // previous case's content. The temporary stream closes at the end of the statement, so the
        // file is complete before the reader opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }

    kdrm_test::TempFolder m_folder{"launcher_results"};  // removed after TearDown
    std::string m_dir;
};

TEST_F(ResultFileTest, RecordsAreReadInFileOrder) {
    // The leading BOM, the line starting with #, the blank line and the trailing \r are all
    // skipped. Fields are split on tabs, four or five of them, and the fields after the id may be
    // empty.
    const std::string path = Write(
        "\xEF\xBB\xBF# id, path, name, version, version file\r\n"
        "1\tC:\\game\tgame\t1.0.3\tversion.ini\r\n"
        "\n"
        "-2\tC:\\game\\patch\tpatch \xE4\xB8\xAD\t1.1\n"
        "2147483647\t\t\t\t\n");
    std::vector<ReportResultRecord> records;
    std::string error;
    ASSERT_TRUE(launcher::ReadResultRecords(path, &records, &error)) << error;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, 1);
    EXPECT_EQ(std::u16string(records[0].path), u"C:\\game");
    EXPECT_EQ(std::u16string(records[0].name), u"game");
    EXPECT_EQ(std::u16string(records[0].version), u"1.0.3");
    EXPECT_EQ(std::u16string(records[0].versionFile), u"version.ini");
    EXPECT_EQ(records[1].id, -2);
    EXPECT_EQ(std::u16string(records[1].name), u"patch \u4E2D");
    EXPECT_EQ(std::u16string(records[1].versionFile), u"");
    // 2147483647 is the largest 32-bit id; the case one above it is refused in the next test.
    EXPECT_EQ(records[2].id, 2147483647);
    EXPECT_EQ(std::u16string(records[2].path), u"");
}

TEST_F(ResultFileTest, ABadLineRefusesTheFile) {
    // 260 units is refused, while substr(1) leaves 259, which is the longest accepted.
    const std::string longName(260, 'n');
    const struct {
        std::string content;
        std::string reason;
    } cases[] = {
        {"1\tp\tn\tv\n1\tp\tn\n", ":2: 3 fields where 4 or 5 are read"},
        {"1\tp\tn\tv\tf\tx\n", ":1: 6 fields where 4 or 5 are read"},
        {"one\tp\tn\tv\n", ":1: the id is no 32-bit decimal number"},
        {"2147483648\tp\tn\tv\n", ":1: the id is no 32-bit decimal number"},
        {"-\tp\tn\tv\n", ":1: the id is no 32-bit decimal number"},
        {"\tp\tn\tv\n", ":1: the id is no 32-bit decimal number"},
        {"1\tp\t" + longName + "\tv\n", ":1: the name is longer than 259 characters"},
        {"1\tp\tn\tv\t\xFF\n", ":1: the version file is not UTF-8"},
    };
    for (const auto& c : cases) {
        // The vector starts with one element, so the empty check below shows that a failed read
        // clears the output.
        std::vector<ReportResultRecord> records(1);
        std::string error;
        const std::string path = Write(c.content);
        EXPECT_FALSE(launcher::ReadResultRecords(path, &records, &error)) << c.reason;
        // The error is the path, then ":" and the 1-based line number, then the reason.
        EXPECT_EQ(error, path + c.reason);
        EXPECT_TRUE(records.empty());
    }
    // The longest name that fits.
    std::vector<ReportResultRecord> records;
    std::string error;
    EXPECT_TRUE(launcher::ReadResultRecords(Write("1\tp\t" + longName.substr(1) + "\tv\n"),
                                            &records, &error))
        << error;
}

TEST_F(ResultFileTest, TooManyRecordsAreRefused) {
    std::string content;
    // Exactly kMaxResultRecords lines are accepted. The expected message below spells out 1024, so
    // that text has to follow the constant.
    for (std::size_t i = 0; i < launcher::kMaxResultRecords; ++i) content += "1\tp\tn\tv\n";
    std::vector<ReportResultRecord> records;
    std::string error;
    EXPECT_TRUE(launcher::ReadResultRecords(Write(content), &records, &error)) << error;
    EXPECT_EQ(records.size(), launcher::kMaxResultRecords);
    // The comment line adds no record, so the one record after it is the one that goes over the
    // limit.
    const std::string path = Write(content + "# a comment counts for nothing\n1\tp\tn\tv\n");
    EXPECT_FALSE(launcher::ReadResultRecords(path, &records, &error));
    EXPECT_EQ(error, path + ": more than 1024 records");
    EXPECT_TRUE(records.empty());
}

TEST_F(ResultFileTest, OnlyARegularFileIsRead) {
    std::vector<ReportResultRecord> records;
    std::string error;
    EXPECT_FALSE(launcher::ReadResultRecords(m_dir + "/missing", &records, &error));
    // A missing file reports the system's error text after the path.
    EXPECT_EQ(error, m_dir + "/missing: No such file or directory");
    // A directory is refused before any line is read.
    EXPECT_FALSE(launcher::ReadResultRecords(m_dir, &records, &error));
    EXPECT_EQ(error, m_dir + ": not a regular file");
    // A pipe with no writer would block a plain open for ever.
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(launcher::ReadResultRecords(fifo, &records, &error));
    EXPECT_EQ(error, fifo + ": not a regular file");
}

}  // namespace
