/*
 * Reads the tab-separated result file into report records and serves them, with every report the
 * client sends, from one sink. ReadResultRecords loads the whole file (a regular file only,
 * size-bounded), drops a UTF-8 byte-order mark, skips blank and '#' lines and parses each other
 * line into a zeroed record, so a bad line fails the whole read. The sink prints every report to
 * its stream at once and keeps the last text and value for each (id, channel) pair for GetString
 * and GetValue. The result records are handed out in file order through a cursor that
 * GetFirstResult and RestartResults set back to the start.
 */
#include "launcher_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "plat/codepage.h"
#include "plat/printable_text.h"

namespace launcher {
namespace {

// Longest result file read: the most records with their texts in the longest UTF-8 form.
constexpr std::size_t kMaxResultFileBytes = 4u * 1024 * 1024;

// Printable form of a report's bytes: ASCII as it is, anything else as \xNN.
std::string ShowBytes(const std::uint8_t* bytes, std::uint32_t length) {
    std::string shown;
    for (std::uint32_t i = 0; bytes != nullptr && i < length; ++i) {
        const std::uint8_t c = bytes[i];
        // The backslash is escaped too, so a byte 0x5C shows as \x5C and every "\x" in the output
        // starts an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
    }
    return shown;
}

// The whole file, refusing anything but a regular file (a FIFO would block the read) and
// anything longer than kMaxResultFileBytes.
bool ReadWholeFile(const std::string& path, std::string* content, std::string* error) {
    // O_NONBLOCK keeps the open itself from waiting for a writer when the path names a FIFO; fstat
    // then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = path + ": not a regular file";
        return false;
    }
    content->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        // The size is checked before appending, so content never passes kMaxResultFileBytes; a
        // file of exactly that many bytes is read.
        if (content->size() + static_cast<std::size_t>(got) > kMaxResultFileBytes) {
            ::close(fd);
            *error = path + ": longer than " + std::to_string(kMaxResultFileBytes) + " bytes";
            return false;
        }
        content->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

bool ParseId(std::string_view text, std::int32_t* id) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    // At most 10 digits after an optional '-', so the value stays far inside int64 before the
    // range test; "-" alone, "+5" and "" fail.
    if (i == text.size() || text.size() - i > 10) return false;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    // "-2147483648" passes and "2147483648" does not, since the sign is applied before the test.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *id = static_cast<std::int32_t>(value);
    return true;
}

// Puts one UTF-8 field into a record's text; a reason when it is not UTF-8 or too long.
bool SetText(std::string_view field, const char* what, char16_t (&text)[kReportTextCount],
             std::string* reason) {
    const auto converted = plat::Utf8ToUtf16(field);
    if (!converted.ok()) {
        *reason = std::string("the ") + what + " is not UTF-8";
        return false;
    }
    const std::u16string& value = converted.value();
    // The text must leave room for its terminating zero: kReportTextCount - 1 units at most.
    if (value.size() >= static_cast<std::size_t>(kReportTextCount)) {
        *reason = std::string("the ") + what + " is longer than " +
                  std::to_string(kReportTextCount - 1) + " characters";
        return false;
    }
    // Copies the terminator from c_str as well, hence size + 1 units.
    std::memcpy(text, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    return true;
}

bool ParseRecord(std::string_view line, ReportResultRecord* record, std::string* reason) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        // Every tab starts a field, so "1\ta\tb\tc\t" gives five fields, the last empty, and two
        // tabs in a row give an empty field between them.
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (fields.size() < 4 || fields.size() > 5) {
        *reason = std::to_string(fields.size()) + " fields where 4 or 5 are read";
        return false;
    }
    // Zeroing first leaves versionFile an empty string when the line has only four fields.
    std::memset(record, 0, sizeof *record);
    if (!ParseId(fields[0], &record->id)) {
        *reason = "the id is no 32-bit decimal number";
        return false;
    }
    return SetText(fields[1], "path", record->path, reason) &&
           SetText(fields[2], "name", record->name, reason) &&
           SetText(fields[3], "version", record->version, reason) &&
           (fields.size() < 5 || SetText(fields[4], "version file", record->versionFile, reason));
}

}  // namespace

bool ReadResultRecords(const std::string& path, std::vector<ReportResultRecord>* records,
                       std::string* error) {
    records->clear();
    std::string content;
    if (!ReadWholeFile(path, &content, error)) return false;
    std::string_view rest(content);
    // Only the byte-order mark at the very start is dropped; it does not count as a line.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);

    std::vector<ReportResultRecord> read;
    // number counts every line, blank and comment lines included, so an error names the file's own
    // line number.
    for (std::size_t number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // A line ending "\r\n" loses its CR, so files written on Windows read the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        // Checked before the next record is parsed: exactly kMaxResultRecords records pass, one
        // more fails.
        if (read.size() == kMaxResultRecords) {
            *error = path + ": more than " + std::to_string(kMaxResultRecords) + " records";
            return false;
        }
        ReportResultRecord record;
        std::string reason;
        if (!ParseRecord(line, &record, &reason)) {
            *error = path + ":" + std::to_string(number) + ": " + reason;
            return false;
        }
        read.push_back(record);
    }
    *records = std::move(read);
    return true;
}

CLauncherReportSink::CLauncherReportSink(std::FILE* out, std::vector<ReportResultRecord> results)
    : m_out(out), m_results(std::move(results)) {}

std::int32_t CLauncherReportSink::ReportBytes(std::int32_t id, const std::uint8_t* bytes,
                                              std::uint32_t length, std::int32_t channel) {
    std::fprintf(m_out, "report: id %d channel %d bytes (%u) \"%s\"\n", id, channel, length,
                 ShowBytes(bytes, length).c_str());
    // Flushed after each report so the line is out before the client acts further.
    std::fflush(m_out);
    return 1;
}

std::int32_t CLauncherReportSink::ReportString(std::int32_t id, const char16_t* text,
                                               std::int32_t channel) {
    const std::u16string value = text != nullptr ? text : u"";
    // Report texts carry what servers and files said: control characters reach the
    // terminal escaped, never as commands to it.
    std::fprintf(m_out, "report: id %d channel %d text \"%s\"\n", id, channel,
                 plat::PrintableText(value).c_str());
    std::fflush(m_out);
    // A later report with the same id and channel replaces the stored text; a null text is stored
    // as empty.
    m_texts[{id, channel}] = value;
    return 1;
}

std::int32_t CLauncherReportSink::ReportValue(std::int32_t id, std::int32_t value,
                                              std::int32_t channel) {
    std::fprintf(m_out, "report: id %d channel %d value %d\n", id, channel, value);
    std::fflush(m_out);
    m_values[{id, channel}] = value;
    return 1;
}

std::int32_t CLauncherReportSink::GetString(std::int32_t id, char16_t* buffer, std::int32_t count,
                                            std::int32_t channel) {
    if (buffer == nullptr || count < 1) return 0;
    const auto it = m_texts.find({id, channel});
    // A pair never reported reads as an empty text with result 1, while GetValue gives 0 for one.
    const std::u16string_view value = it != m_texts.end() ? std::u16string_view(it->second) : u"";
    // count is the buffer's size in UTF-16 units, terminator included: a 5-unit text needs count 6
    // or more, else 0 and nothing is written.
    if (value.size() >= static_cast<std::size_t>(count)) return 0;
    std::memcpy(buffer, value.data(), value.size() * sizeof(char16_t));
    buffer[value.size()] = u'\0';
    return 1;
}

std::int32_t CLauncherReportSink::GetValue(std::int32_t id, std::int32_t* out,
                                           std::int32_t channel) {
    const auto it = m_values.find({id, channel});
    if (out == nullptr || it == m_values.end()) return 0;
    *out = it->second;
    return 1;
}

std::int32_t CLauncherReportSink::RestartResults() {
    m_nextResult = 0;
    return 1;
}

std::int32_t CLauncherReportSink::GetFirstResult(ReportResultRecord* out) {
    if (out == nullptr) return 0;
    m_nextResult = 0;
    return GetNextResult(out);
}

std::int32_t CLauncherReportSink::GetNextResult(ReportResultRecord* out) {
    if (out == nullptr || m_nextResult >= m_results.size()) return 0;
    // Copies the stored record whole, since ReportResultRecord is filled and zeroed with
    // memset/memcpy.
    std::memcpy(out, &m_results[m_nextResult], sizeof *out);
    ++m_nextResult;
    return 1;
}

}  // namespace launcher
