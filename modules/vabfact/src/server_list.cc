/*
 * Turns the bytes of the server list file into a ServerList, or refuses them with a reason.
 * ParseServerList strips a byte-order mark and parses with JsonCpp. On a syntax error it converts
 * JsonCpp's byte position into a character column. On success Parse checks every field through
 * IntOf, TextOf and DataOf, which throw CServerFileError on the first bad value. Every refusal,
 * including JsonCpp's own exceptions, ends as one line in ServerFileFault and an empty list.
 * ServerFileFaultForPlayer turns the fault into the player's message.
 */
#include "server_list.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "plat/codepage.h"

namespace {

// Why a file is refused, for the one log line.
class CServerFileError {
public:
    explicit CServerFileError(std::string why) : m_why(std::move(why)) {}
    const std::string& Why() const { return m_why; }

private:
    std::string m_why;
};

// Refuses a non-string, text that is not valid UTF-8, or text of `count` or more UTF-16 units;
// `count` includes the terminator, so a 256-unit field holds up to 255. The field is zeroed before
// copying, so it ends terminated.
bool CopyText(const Json::Value& v, char16_t* field, std::size_t count) {
    if (!v.isString()) return false;
    const auto text = plat::Utf8ToUtf16(v.asString());
    if (!text.ok() || text.value().size() >= count) return false;
    std::memset(field, 0, count * sizeof(char16_t));
    text.value().copy(field, text.value().size());
    return true;
}

std::int32_t IntOf(const Json::Value& object, const char* key, std::int32_t fallback,
                   std::int32_t low, std::int32_t high, bool required = false) {
    // Indexing a const Value with a key that is absent yields a null value, so a missing key and
    // an explicit null are treated the same.
    const Json::Value& v = object[key];
    if (v.isNull()) {
        if (required) throw CServerFileError(std::string("\"") + key + "\" is missing");
        return fallback;
    }
    // Any non-int JSON value, such as text, a fraction or a number beyond int range, is refused
    // the same way as one outside [low, high].
    if (!v.isInt() || v.asInt() < low || v.asInt() > high) {
        throw CServerFileError(std::string("\"") + key + "\" is not a number from " +
                               std::to_string(low) + " to " + std::to_string(high));
    }
    return v.asInt();
}

void TextOf(const Json::Value& object, const char* key, char16_t* field, std::size_t count,
            bool required = false) {
    const Json::Value& v = object[key];
    if (v.isNull()) {
        if (required) throw CServerFileError(std::string("\"") + key + "\" is missing");
        // A missing optional text leaves the field as the caller prepared it; Parse zeroes each
        // entry first, so it reads as empty.
        return;
    }
    if (!CopyText(v, field, count)) {
        throw CServerFileError(std::string("\"") + key + "\" is not a text of at most " +
                               std::to_string(count - 1) + " characters");
    }
}

// A row's optional "data": hexadecimal text of at most as many bytes as the row holds.
void DataOf(const Json::Value& object, ServerRow* row) {
    const Json::Value& v = object["data"];
    if (v.isNull()) return;
    const char* const why = "\"data\" is not hexadecimal text of at most 1024 bytes";
    if (!v.isString()) throw CServerFileError(why);
    const std::string hex = v.asString();
    // Each byte takes two digits, so odd lengths are refused; for example, "0aFF" passes and gives
    // bytes 0x0A and 0xFF with dataLength 2.
    if (hex.size() % 2 != 0 || hex.size() / 2 > sizeof(row->data)) throw CServerFileError(why);
    auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        // A bad digit throws partway through the loop, after some bytes are already written; the
        // whole entry is then discarded by Parse's caller.
        throw CServerFileError(why);
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        row->data[i / 2] = static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1]));
    }
    row->dataLength = static_cast<std::int32_t>(hex.size() / 2);
}

// JsonCpp tells where the text breaks by line and byte: an editor counts characters. The
// column, from 1, in characters of byte `column` (from 1) of line `line`, the lines counted as
// JsonCpp counts them (CR LF, CR or LF ends one).
int CharacterColumn(std::string_view text, int line, int column) {
    std::size_t start = 0;
    for (int n = 1; n < line; ++n) {
        const std::size_t end = text.find_first_of("\r\n", start);
        // If the text has fewer lines than `line`, the byte column is returned unchanged.
        if (end == std::string_view::npos) return column;
        start = end + 1;
        // CR LF is one line end, so the LF after a CR is skipped rather than counted as an empty
        // line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    // Clamped to the end of the text. For example, on a line starting with 'é' (two bytes, C3 A9),
    // then '=' and '1', byte column 4 is '1': the bytes C3 and '=' before it add one each, giving
    // column 3.
    const std::size_t stop = std::min(text.size(), start + static_cast<std::size_t>(column) - 1);
    int characters = 1;
    for (std::size_t at = start; at < stop; ++at) {
        // UTF-8 continuation bytes carry no character of their own.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++characters;
    }
    return characters;
}

// The full int32 range: any JSON int is accepted for these fields.
constexpr std::int32_t kIntMin = INT32_MIN;
constexpr std::int32_t kIntMax = INT32_MAX;

void Parse(const Json::Value& doc, ServerList* list) {
    if (!doc.isObject()) throw CServerFileError("the top level is not an object");
    const Json::Value& servers = doc["servers"];
    if (!servers.isArray()) throw CServerFileError("\"servers\" is not a list");
    // The count is checked before any row is read, so an oversized list is refused without parsing
    // its rows.
    if (servers.size() > static_cast<Json::ArrayIndex>(kMaxServers)) {
        throw CServerFileError("more than 128 servers");
    }
    list->isp = IntOf(doc, "isp", 0, kIntMin, kIntMax);
    list->value = IntOf(doc, "value", 0, kIntMin, kIntMax);
    TextOf(doc, "text", list->text, std::size(list->text));
    for (Json::ArrayIndex i = 0; i < servers.size(); ++i) {
        const Json::Value& s = servers[i];
        if (!s.isObject())
            throw CServerFileError("server " + std::to_string(i) + " is not an object");
        auto entry = std::make_unique<ServerListEntry>();
        // Zeroing the whole entry makes absent optional fields empty or 0 and leaves each copied
        // text terminated.
        std::memset(static_cast<void*>(entry.get()), 0, sizeof(ServerListEntry));
        try {
            TextOf(s, "name", entry->row.name, std::size(entry->row.name), true);
            TextOf(s, "address", entry->row.address, std::size(entry->row.address));
            TextOf(s, "channel", entry->row.channel, std::size(entry->row.channel));
            entry->row.port = IntOf(s, "port", 0, 0, 65535);
            entry->row.serverId = IntOf(s, "worldid", 0, kIntMin, kIntMax, true);
            entry->row.attribute = IntOf(s, "attribute", 0, kIntMin, kIntMax);
            // The lower bound 0 refuses negative product lines.
            entry->productLine = IntOf(s, "productline", 0, 0, kIntMax);
            DataOf(s, &entry->row);
            const Json::Value& text = s["text"];
            if (!text.isNull()) {
                const char* const why =
                    "\"text\" is not a text of at most 255 bytes in the ANSI code page";
                if (!text.isString()) throw CServerFileError(why);
                const auto ansi = plat::Utf8ToAnsi(text.asString());
                // The size must stay below the field's capacity, so at least one zero byte from
                // the memset terminates the text.
                if (!ansi.ok() || ansi.value().size() >= sizeof(entry->row.text)) {
                    throw CServerFileError(why);
                }
                std::memcpy(entry->row.text, ansi.value().data(), ansi.value().size());
            }
        } catch (const CServerFileError& e) {
            // Adds the zero-based row index to the reason, for example "server 2: \"port\" is not
            // a number from 0 to 65535".
            throw CServerFileError("server " + std::to_string(i) + ": " + e.Why());
        }
        list->servers.push_back(*entry);
    }
    // Read last because its range depends on how many rows were accepted: with 3 rows it must be
    // -1 to 2, and with none only -1 (or absent) passes.
    list->selected =
        IntOf(doc, "selected", -1, -1, static_cast<std::int32_t>(list->servers.size()) - 1);
}

}  // namespace

bool ParseServerList(std::string bytes, ServerList* out, ServerFileFault* fault) {
    *out = ServerList();
    *fault = ServerFileFault();
    // rfind at position 0 tests only for a leading UTF-8 mark; removing it before parsing also
    // keeps the reported columns relative to the text without it.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // Limits nesting depth; a deeper file makes JsonCpp throw, which the std::exception
        // handler below reports.
        builder["stackLimit"] = 16;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value doc;
        std::string errors;
        // JsonCpp throws for a tree deeper than the stack limit.
        if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &doc, &errors)) {
            // Its first error leads with "* Line <n>, Column <m>".
            const std::size_t at = errors.find("Line ");
            int line = 0;
            int column = 0;
            if (at != std::string::npos &&
                std::sscanf(errors.c_str() + at, "Line %d, Column %d", &line, &column) == 2 &&
                line > 0 && column > 0) {
                fault->line = line;
                fault->column = CharacterColumn(bytes, line, column);
            }
            fault->why = "it is not JSON: " + errors;
        } else {
            Parse(doc, out);
            return true;
        }
    } catch (const CServerFileError& e) {
        fault->why = e.Why();
    } catch (const std::exception& e) {  // JsonCpp's own errors
        fault->why = std::string("it is not usable JSON: ") + e.what();
    } catch (...) {
        // Catches anything else, which keeps the promise in the header that this never throws.
        fault->why = "it cannot be read";
    }
    // The reader's message runs over lines: one line here.
    for (char& c : fault->why) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!fault->why.empty() && fault->why.back() == ' ') fault->why.pop_back();
    *out = ServerList();
    return false;
}

bool ParseServerList(std::string bytes, ServerList* out, std::string* why) {
    ServerFileFault fault;
    // The line and column are dropped; only the text reason reaches this overload's caller.
    const bool parsed = ParseServerList(std::move(bytes), out, &fault);
    *why = std::move(fault.why);
    return parsed;
}

std::u16string ServerFileFaultForPlayer(const ServerFileFault& fault) {
    if (fault.line <= 0) return u"内容不符合服务器列表的格式";
    const auto number = [](std::int32_t n) {
        const std::string digits = std::to_string(n);
        // The digits are ASCII, so widening each char to char16_t gives the same text.
        return std::u16string(digits.begin(), digits.end());
    };
    return u"第 " + number(fault.line) + u" 行第 " + number(fault.column) + u" 列不是正确的 JSON";
}
