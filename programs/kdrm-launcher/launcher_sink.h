// The launcher host's report sink: prints every report as it arrives, keeps the last value
// and text of each (id, channel) for the reads, and serves the result records the host was
// given (the update window reads them for its statistics line).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/report_sink.h"

namespace launcher {

// Most records a result file may hold.
inline constexpr std::size_t kMaxResultRecords = 1024;

// Reads the result records of the text file at `path` (a host path) into *records.
//
// The file is UTF-8 (a byte-order mark is skipped), one record a line; empty lines and lines
// beginning with "#" are skipped, a "\r" before the line break is dropped. A record is five
// fields separated by tabs: id (decimal, 32-bit signed), path, name, version, version file;
// the version file may be left out (empty). Each text holds at most 259 UTF-16 units.
//
// True with the records in file order; false, with *records empty and a one-line reason
// (its line number, when a line is at fault) in *error, when the file cannot be opened, is
// not a regular file, holds a line that is not such a record, or more than kMaxResultRecords.
bool ReadResultRecords(const std::string& path, std::vector<ReportResultRecord>* records,
                       std::string* error);

class CLauncherReportSink final : public CReportSinkBase {
public:
    // Prints to `out` (not owned; flushed after each report). Keeps `results`, with the
    // result cursor before the first.
    explicit CLauncherReportSink(std::FILE* out, std::vector<ReportResultRecord> results = {});

    std::int32_t ReportBytes(std::int32_t id, const std::uint8_t* bytes, std::uint32_t length,
                             std::int32_t channel) override;
    std::int32_t ReportString(std::int32_t id, const char16_t* text,
                              std::int32_t channel) override;
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) override;
    // As the interface says: the kept text, or an empty text when none is kept; 0 with the
    // buffer untouched when it does not fit (terminator included).
    std::int32_t GetString(std::int32_t id, char16_t* buffer, std::int32_t count,
                           std::int32_t channel) override;
    // The kept value; 0 with *out untouched when none is kept.
    std::int32_t GetValue(std::int32_t id, std::int32_t* out, std::int32_t channel) override;
    // Puts the cursor before the first record; 1.
    std::int32_t RestartResults() override;
    // The first record, the cursor then after it; 0 with *out untouched when there is none.
    std::int32_t GetFirstResult(ReportResultRecord* out) override;
    // The record after the cursor (the first after a restart), the cursor then after it; 0
    // with *out untouched when none is left.
    std::int32_t GetNextResult(ReportResultRecord* out) override;

    std::size_t GetResultCount() const { return m_results.size(); }

private:
    std::FILE* m_out;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> m_values;
    std::map<std::pair<std::int32_t, std::int32_t>, std::u16string> m_texts;
    std::vector<ReportResultRecord> m_results;
    std::size_t m_nextResult = 0;
};

}  // namespace launcher
