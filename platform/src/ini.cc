/*
 * Reads and edits Windows-style ini files. IniDocument keeps the file's raw bytes plus a line
 * index that Reparse rebuilds; every edit splices encoded bytes into the raw text and then
 * reparses. This keeps the encoding, line breaks, comments and untouched lines as they were. The
 * profile functions load documents through LoadIni, which reuses parsed documents from a small
 * cache checked against the file's stat. They copy results into caller buffers as one string or as
 * a double-0 list. Writes run as parse, edit and compare inside UpdateFileContents.
 */
#include "plat/ini.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "path_internal.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/text.h"

namespace plat {

namespace {

// Ini files larger than this are refused rather than read into memory.
constexpr uint64_t kMaxIniSize = uint64_t{64} << 20;

constexpr bool IsBlank(char16_t c) {
    return IsIniBlank(c);
}

// The end-of-file mark DOS editors append.
constexpr char16_t kEndOfFileMark = 0x1A;

// Returns a view into s, so the result lives only as long as the text s refers to.
std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool HasLineBreak(std::u16string_view s) {
    return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

bool HasNul(std::u16string_view s) {
    return s.find(u'\0') != std::u16string_view::npos;
}

// Only a matching pair is stripped: 'a' gives a, "a' stays as it is, and a lone quote (size 1) is
// kept.
std::u16string_view StripQuotes(std::u16string_view v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// The first spelling of a name is kept, compared case-insensitively. Empty names, and names
// holding a 0 that would cut a double-0 list, are skipped.
void AddUnique(std::vector<std::u16string>* names, std::u16string_view name) {
    if (name.empty() || HasNul(name)) return;
    for (const std::u16string& n : *names) {
        if (EqualsI(n, name)) return;
    }
    names->emplace_back(name);
}

}  // namespace

// An empty or all-blank line gives the default reading. A ';' counts as a comment only as the
// first non-blank character.
IniLineReading ReadIniLine(std::u16string_view text) {
    IniLineReading reading;
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    const std::u16string_view t = text.substr(start);
    if (t.empty()) return reading;
    if (t.front() == u';') {
        reading.kind = IniLineKind::kComment;
        return reading;
    }
    // The last ']' closes the header, so "[a]b]" names "a]b" and any text after it is ignored.
    // "[a" with no ']' is read as an entry. split is an offset in text, counting the skipped
    // blanks.
    const size_t close = t.front() != u'[' ? std::u16string_view::npos : t.rfind(u']');
    if (close != std::u16string_view::npos && close > 0) {
        reading.kind = IniLineKind::kSection;
        reading.name = Trim(t.substr(1, close - 1));
        reading.split = start + close;
        return reading;
    }
    reading.kind = IniLineKind::kEntry;
    // The first '=' splits, so "a=b=c" has the name a and the value b=c. A line without '=' is an
    // entry with a name only and has_value false.
    const size_t eq = t.find(u'=');
    if (eq == std::u16string_view::npos) {
        reading.name = Trim(t);
    } else {
        reading.name = Trim(t.substr(0, eq));
        reading.value = Trim(t.substr(eq + 1));
        reading.has_value = true;
        reading.split = start + eq;
    }
    return reading;
}

// ---------------------------------------------------------------------------------------
// IniDocument.

IniDocument::IniDocument() = default;

// The bytes are moved into the document before indexing, so the line offsets refer to doc.bytes_.
IniDocument IniDocument::Parse(std::string bytes) {
    IniDocument doc;
    doc.bytes_ = std::move(bytes);
    doc.Reparse();
    return doc;
}

// The BOM decides the encoding: FF FE means UTF-16LE (body from byte 2), EF BB BF means UTF-8
// (body from byte 3), and anything else is ANSI (body from byte 0). Line offsets are byte
// positions in bytes_.
void IniDocument::Reparse() {
    const std::string& b = bytes_;
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
        static_cast<unsigned char>(b[1]) == 0xFE) {
        encoding_ = IniEncoding::kUtf16LeBom;
        body_ = 2;
    } else if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xEF &&
               static_cast<unsigned char>(b[1]) == 0xBB &&
               static_cast<unsigned char>(b[2]) == 0xBF) {
        encoding_ = IniEncoding::kUtf8Bom;
        body_ = 3;
    } else {
        encoding_ = IniEncoding::kAnsi;
        body_ = 0;
    }

    const bool wide = encoding_ == IniEncoding::kUtf16LeBom;
    const size_t unit = wide ? 2 : 1;
    auto unit_at = [&](size_t pos) -> char16_t {
        if (!wide) return static_cast<unsigned char>(b[pos]);
        return static_cast<char16_t>(static_cast<unsigned char>(b[pos]) |
                                     (static_cast<unsigned char>(b[pos + 1]) << 8));
    };

    // A stray last byte of a UTF-16 file belongs to no line; it stays at the very end. So do
    // the end-of-file marks before it: the text ends where they start.
    size_t limit = wide ? body_ + (b.size() - body_) / 2 * 2 : b.size();
    while (limit > body_ && unit_at(limit - unit) == kEndOfFileMark) limit -= unit;
    // For a UTF-16 file with a 2-byte BOM and 7 more bytes, limit is 2 + 3 * 2 = 8, so the odd
    // byte at 8 lies past content_end_.
    content_end_ = limit;

    lines_.clear();
    size_t pos = body_;
    // Each line spans begin..end without its break. next skips one "\r", one "\n" or one "\r\n",
    // so "\n\r" counts as two breaks with an empty line between.
    while (pos < limit) {
        Line line{};
        line.begin = pos;
        size_t end = pos;
        while (end < limit) {
            char16_t c = unit_at(end);
            if (c == u'\r' || c == u'\n') break;
            end += unit;
        }
        size_t next = end;
        // A last line with no break has next == end. LineBreak, SetValue and the section append
        // test for exactly this.
        if (end < limit) {
            next = end + unit;
            if (unit_at(end) == u'\r' && next < limit && unit_at(next) == u'\n') next += unit;
        }
        line.end = end;
        line.next = next;

        // Each line is decoded on its own and classified by ReadIniLine, so the index holds names
        // and values as already trimmed.
        const std::u16string text = Decode(pos, end);
        const IniLineReading reading = ReadIniLine(text);
        line.kind = reading.kind;
        line.name = reading.name;
        line.value = reading.value;
        line.has_value = reading.has_value;
        lines_.push_back(std::move(line));
        pos = next;
    }
}

// For UTF-16, the bytes are paired little-endian and an odd last byte is dropped. The other
// encodings convert in kSubstitute mode and take the value.
std::u16string IniDocument::Decode(size_t begin, size_t end) const {
    if (encoding_ == IniEncoding::kUtf16LeBom) {
        std::u16string text;
        text.reserve((end - begin) / 2);
        for (size_t i = begin; i + 2 <= end; i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes_[i]) |
                                                 (static_cast<unsigned char>(bytes_[i + 1]) << 8)));
        }
        return text;
    }
    const std::string_view raw(bytes_.data() + begin, end - begin);
    return encoding_ == IniEncoding::kUtf8Bom ? Utf8ToUtf16(raw, ConvertMode::kSubstitute).value()
                                              : AnsiToUtf16(raw, ConvertMode::kSubstitute).value();
}

// Returns the first header whose trimmed name matches case-insensitively, or -1. With duplicate
// sections, look-ups see only the first.
int IniDocument::FindSection(std::u16string_view section) const {
    section = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == LineKind::kSection && EqualsI(lines_[i].name, section)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A section runs to the next header or to the end of the index. Lines before the first header
// belong to no section.
size_t IniDocument::SectionEnd(size_t header) const {
    for (size_t i = header + 1; i < lines_.size(); ++i) {
        if (lines_[i].kind == LineKind::kSection) return i;
    }
    return lines_.size();
}

std::vector<std::u16string> IniDocument::SectionNames() const {
    std::vector<std::u16string> names;
    for (const Line& line : lines_) {
        if (line.kind == LineKind::kSection) AddUnique(&names, line.name);
    }
    return names;
}

std::optional<std::vector<std::u16string>> IniDocument::KeyNames(
    std::u16string_view section) const {
    int header = FindSection(section);
    if (header < 0) return std::nullopt;
    std::vector<std::u16string> names;
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
        if (lines_[i].kind == LineKind::kEntry) AddUnique(&names, lines_[i].name);
    }
    return names;
}

// Each entry is rebuilt from the trimmed name and value, not copied from the raw line. Quotes are
// kept here, unlike in GetValue. A line without '=' gives its name alone.
std::optional<std::vector<std::u16string>> IniDocument::SectionEntries(
    std::u16string_view section) const {
    int header = FindSection(section);
    if (header < 0) return std::nullopt;
    std::vector<std::u16string> entries;
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
        const Line& line = lines_[i];
        if (line.kind != LineKind::kEntry) continue;
        std::u16string entry = line.name;
        if (line.has_value) entry += u'=' + line.value;
        if (!entry.empty() && !HasNul(entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

// The first matching key wins. A key line without '=' gives an empty value.
std::optional<std::u16string> IniDocument::GetValue(std::u16string_view section,
                                                    std::u16string_view key) const {
    int header = FindSection(section);
    if (header < 0) return std::nullopt;
    key = Trim(key);
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
        const Line& line = lines_[i];
        if (line.kind == LineKind::kEntry && EqualsI(line.name, key)) {
            return std::u16string(StripQuotes(line.value));
        }
    }
    return std::nullopt;
}

// UTF-16 text is written as little-endian pairs with no BOM; the document's own BOM stays at the
// start of bytes_. The other encodings return false when the conversion is not ok, leaving the
// decision to the caller.
bool IniDocument::Encode(std::u16string_view text, std::string* out) const {
    switch (encoding_) {
        case IniEncoding::kUtf16LeBom:
            out->clear();
            out->reserve(text.size() * 2);
            for (char16_t c : text) {
                out->push_back(static_cast<char>(c & 0xFF));
                out->push_back(static_cast<char>(c >> 8));
            }
            return true;
        case IniEncoding::kUtf8Bom: {
            ConvertResult<std::string> r = Utf16ToUtf8(text);
            if (!r.ok()) return false;
            *out = std::move(r).value();
            return true;
        }
        case IniEncoding::kAnsi: {
            ConvertResult<std::string> r = Utf16ToAnsi(text);
            if (!r.ok()) return false;
            *out = std::move(r).value();
            return true;
        }
    }
    return false;
}

// Reuses the first break found in the file, so a file using "\n" keeps getting "\n". A file with
// no break gets "\r\n" in its own encoding.
std::string IniDocument::LineBreak() const {
    for (const Line& line : lines_) {
        if (line.next > line.end) return bytes_.substr(line.end, line.next - line.end);
    }
    std::string crlf;
    Encode(u"\r\n", &crlf);
    return crlf;
}

// Offsets are byte positions in bytes_. Every line offset after begin is stale until Reparse runs.
void IniDocument::Splice(size_t begin, size_t end, std::string_view replacement) {
    bytes_.replace(begin, end - begin, replacement);
}

bool IniDocument::SetValue(std::u16string_view section, std::u16string_view key,
                           std::u16string_view value) {
    // A break in any argument would split the written line, and it would not read back as one
    // entry.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    section = Trim(section);
    key = Trim(key);
    const std::string eol = LineBreak();
    auto encode_or_fail = [&](std::u16string_view text, std::string* out) {
        if (Encode(text, out)) return true;
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    };

    // A line that ends the text must not end with a mark of the value: the mark would end
    // the text instead, and the value would read back without it.
    const std::string last_break =
        !value.empty() && value.back() == kEndOfFileMark ? eol : std::string();

    // An existing entry keeps the spelling of its name as found in the file. Only begin..end is
    // replaced, so the line's original break stays.
    int header = FindSection(section);
    if (header >= 0) {
        size_t end = SectionEnd(header);
        for (size_t i = header + 1; i < end; ++i) {
            const Line& line = lines_[i];
            if (line.kind != LineKind::kEntry || !EqualsI(line.name, key)) continue;
            std::string text;
            if (!encode_or_fail(line.name + u'=' + std::u16string(value), &text)) return false;
            // Only the last line of the text, which has no break, can need last_break.
            if (line.next == line.end) text += last_break;
            Splice(line.begin, line.end, text);
            Reparse();
            return true;
        }
        std::string text;
        if (!encode_or_fail(std::u16string(key) + u'=' + std::u16string(value), &text))
            return false;
        // The new entry goes after the section's last non-blank line, or after the header when
        // there is none. Blank lines before the next header stay as separators; comment lines
        // count as non-blank.
        size_t anchor = header;
        for (size_t i = header + 1; i < end; ++i) {
            if (lines_[i].kind != LineKind::kBlank) anchor = i;
        }
        const Line& after = lines_[anchor];
        // The anchor is then the last line and has no break, so one is added before the new entry.
        if (after.next == after.end) {
            // The text ended without a line break.
            Splice(after.next, after.next, eol + text + last_break);
        } else {
            Splice(after.next, after.next, text + eol);
        }
        Reparse();
        return true;
    }

    // A new section goes at content_end_, before any end-of-file marks. A break is added first
    // when the last line lacks one.
    std::string head, entry;
    if (!encode_or_fail(u"[" + std::u16string(section) + u"]", &head) ||
        !encode_or_fail(std::u16string(key) + u'=' + std::u16string(value), &entry)) {
        return false;
    }
    std::string addition;
    if (!lines_.empty() && lines_.back().next == lines_.back().end) addition += eol;
    addition += head + eol + entry + eol;
    Splice(content_end_, content_end_, addition);
    Reparse();
    return true;
}

// Returns false with no error set when the section or key is absent. The scan runs upward, so
// splicing out a later line leaves the offsets of earlier lines valid.
bool IniDocument::DeleteKey(std::u16string_view section, std::u16string_view key) {
    int header = FindSection(section);
    if (header < 0) return false;
    key = Trim(key);
    bool removed = false;
    for (size_t i = SectionEnd(header); i-- > static_cast<size_t>(header) + 1;) {
        const Line& line = lines_[i];
        if (line.kind == LineKind::kEntry && EqualsI(line.name, key)) {
            // The whole line goes, with its break, so no blank line is left behind.
            Splice(line.begin, line.next, {});
            removed = true;
        }
    }
    if (removed) Reparse();
    return removed;
}

// Removes every section with that name, from the bottom up. Each runs to the next header's start,
// or to content_end_ so that end-of-file marks stay.
bool IniDocument::DeleteSection(std::u16string_view section) {
    section = Trim(section);
    bool removed = false;
    for (size_t i = lines_.size(); i-- > 0;) {
        if (lines_[i].kind != LineKind::kSection || !EqualsI(lines_[i].name, section)) continue;
        size_t end = SectionEnd(i);
        size_t stop = end < lines_.size() ? lines_[end].begin : content_end_;
        Splice(lines_[i].begin, stop, {});
        removed = true;
    }
    if (removed) Reparse();
    return removed;
}

// ---------------------------------------------------------------------------------------
// Profile functions.

namespace {

// The documents of the ini files read lately. The framework ini is read three times for each
// component made and the configuration at each look-up: a file that has not changed is parsed
// once. A document is only kept for a file whose times are at least kSettledNanos older than
// the read: a later change to it then shows in those times (its size and identity aside),
// however coarse their step. Anything else is read as it is.
class IniCache {
public:
    static IniCache& Instance() {
        static IniCache* const cache = new IniCache();  // never destroyed: used until exit
        return *cache;
    }

    // A hit needs the same path and the same device, inode, size, modification time and change
    // time as the stat taken before this read.
    std::shared_ptr<const IniDocument> Find(const std::string& path, const struct stat& st) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Entry& e : m_entries) {
            if (e.doc != nullptr && e.path == path && Same(e.st, st)) return e.doc;
        }
        return nullptr;
    }

    // `st` is what the file was before it was read into `doc`.
    void Keep(const std::string& path, const struct stat& st,
              std::shared_ptr<const IniDocument> doc) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t latest = std::max(Nanos(st.st_mtim), Nanos(st.st_ctim));
        // A file changed 1 s before the read is not kept, because a change within the same time
        // step could go unseen.
        if (Nanos(now) - latest < kSettledNanos) return;
        std::lock_guard<std::mutex> hold(m_lock);
        // A slot already holding this path is overwritten. Otherwise the 8 slots are reused in
        // turn, starting at m_next.
        Entry* slot = &m_entries[m_next];
        for (Entry& e : m_entries) {
            if (e.path == path) slot = &e;
        }
        if (slot == &m_entries[m_next]) m_next = (m_next + 1) % m_entries.size();
        *slot = Entry{path, st, std::move(doc)};
    }

private:
    // 2'000'000'000 ns is 2 s.
    static constexpr std::int64_t kSettledNanos = 2'000'000'000;
    struct Entry {
        std::string path;
        struct stat st {};
        std::shared_ptr<const IniDocument> doc;
    };
    static std::int64_t Nanos(const struct timespec& t) {
        return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    }
    static bool Same(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               Nanos(a.st_mtim) == Nanos(b.st_mtim) && Nanos(a.st_ctim) == Nanos(b.st_ctim);
    }

    std::mutex m_lock;
    std::array<Entry, 8> m_entries;
    std::size_t m_next = 0;
};

// Reads `file` into *doc. A missing file gives an empty document and *exists false.
// Other failures return false with the last error set.
bool LoadIni(const char16_t* file, std::shared_ptr<const IniDocument>* doc, bool* exists) {
    *exists = false;
    // A null file gives an empty document and true, with *exists left false.
    if (file == nullptr) {
        *doc = std::make_shared<const IniDocument>();
        return true;
    }
    // A missing file (or folder on the way) reads as an empty document.
    auto missing = [doc] {
        // Any other error returns false, keeping the last error that was set.
        const ErrorCode err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return false;
        *doc = std::make_shared<const IniDocument>();
        return true;
    };
    internal::HostPath host;
    if (!internal::ResolvePath(file, &host)) return missing();
    // The file as it is before the read: a document kept with what was seen after it could
    // outlive a change made in between.
    struct stat before {};
    // Only regular files that could be stat'ed use the cache. Others are read each time.
    const bool seen = ::stat(host.path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
    if (seen) {
        if (std::shared_ptr<const IniDocument> kept = IniCache::Instance().Find(host.path, before)) {
            *doc = std::move(kept);
            *exists = true;
            return true;
        }
    }
    std::string bytes;
    // A failed read that sets a not-found error still counts as an empty document.
    if (!internal::ReadResolvedFile(host, &bytes, kMaxIniSize)) return missing();
    auto parsed = std::make_shared<const IniDocument>(IniDocument::Parse(std::move(bytes)));
    if (seen) IniCache::Instance().Keep(host.path, before, parsed);
    *doc = std::move(parsed);
    *exists = true;
    return true;
}

// The caller ensures size >= 1. Asked to copy "hello" with size 4, it writes "hel" and a 0 and
// returns 3.
uint32_t CopyString(std::u16string_view text, char16_t* buffer, uint32_t size) {
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
}

// The double-0 list form: each name and a 0, then a final 0; a list that does not fit is
// cut so that its first size - 2 units are kept and two 0s follow, and gives size - 2.
uint32_t CopyList(const std::vector<std::u16string>& names, char16_t* buffer, uint32_t size) {
    // One unit has room only for a single 0.
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    size_t pos = 0;  // never more than size - 1: each name copied whole left room for a 0
    for (const std::u16string& name : names) {
        // With names {"ab", "cd"} and size 5, "ab" and a 0 fill pos 0..2. "cd" needs 6 > 4, so
        // room is 0, units 3 and 4 become 0, and the call returns 3.
        if (pos + name.size() + 1 > size - 1) {
            // The names before may already fill size - 1 units (this name then adds
            // nothing and the 0 after the last one stays the first of the two).
            size_t room = pos < size - 2 ? size - 2 - pos : 0;
            std::copy_n(name.begin(), std::min(room, name.size()), buffer + pos);
            buffer[size - 2] = 0;
            buffer[size - 1] = 0;
            return size - 2;
        }
        std::copy(name.begin(), name.end(), buffer + pos);
        pos += name.size();
        buffer[pos++] = 0;
    }
    // A complete list ends with a second 0. An empty list becomes two 0s, which is safe because
    // size is at least 2 here. The count excludes the final 0.
    buffer[pos] = 0;
    if (pos == 0) buffer[1] = 0;
    return static_cast<uint32_t>(pos);
}

// A null default reads as empty and trailing spaces are dropped. The not-found error is set even
// though the copy succeeds.
uint32_t CopyDefault(const char16_t* def, char16_t* buffer, uint32_t size) {
    std::u16string_view d = def != nullptr ? std::u16string_view(def) : std::u16string_view();
    while (!d.empty() && d.back() == u' ') d.remove_suffix(1);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyString(d, buffer, size);
}

// Letters run to 35 and anything else gives 99. Both exceed the base and end the number there.
int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

}  // namespace

// A null section lists the section names. A null key lists the section's keys, returning the
// default when there are none. Otherwise the value of the key is returned. Each found result sets
// ERROR_SUCCESS.
uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* def,
                                 char16_t* buffer, uint32_t size, const char16_t* file) {
    if (buffer == nullptr || size == 0) return 0;
    std::shared_ptr<const IniDocument> loaded;
    bool exists = false;
    if (!LoadIni(file, &loaded, &exists)) {
        ErrorCode err = GetLastError();
        // CopyDefault overwrites the last error, so the load's error is saved and put back.
        uint32_t n =
            section == nullptr ? CopyList({}, buffer, size) : CopyDefault(def, buffer, size);
        SetLastError(err);
        return n;
    }
    const IniDocument& doc = *loaded;
    if (section == nullptr) {
        SetLastError(ERROR_SUCCESS);
        return CopyList(doc.SectionNames(), buffer, size);
    }
    if (key == nullptr) {
        std::optional<std::vector<std::u16string>> keys = doc.KeyNames(section);
        if (!keys || keys->empty()) return CopyDefault(def, buffer, size);
        SetLastError(ERROR_SUCCESS);
        return CopyList(*keys, buffer, size);
    }
    std::optional<std::u16string> value = doc.GetValue(section, key);
    if (!value) return CopyDefault(def, buffer, size);
    SetLastError(ERROR_SUCCESS);
    return CopyString(*value, buffer, size);
}

uint32_t GetPrivateProfileInt(const char16_t* section, const char16_t* key, int32_t def,
                              const char16_t* file) {
    std::shared_ptr<const IniDocument> doc;
    bool exists = false;
    // A missing section or key gives def. A value with no digits, such as "abc", gives 0 instead.
    if (section == nullptr || key == nullptr || !LoadIni(file, &doc, &exists)) {
        return static_cast<uint32_t>(def);
    }
    std::optional<std::u16string> value = doc->GetValue(section, key);
    if (!value || value->empty()) return static_cast<uint32_t>(def);

    std::u16string_view s = *value;
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) {
        negative = s.front() == u'-';
        s.remove_prefix(1);
    }
    int base = 10;
    // "0x", "0o" and "0b" select base 16, 8 and 2, case-insensitively. Any other second character
    // keeps base 10.
    if (s.size() >= 2 && s[0] == u'0') {
        char16_t p = CharLower(s[1]);
        base = p == u'x' ? 16 : p == u'o' ? 8 : p == u'b' ? 2 : 10;
        if (base != 10) s.remove_prefix(2);
    }
    uint32_t result = 0;
    for (char16_t c : s) {
        int digit = DigitValue(c);
        if (digit >= base) break;
        // The sum wraps modulo 2^32 and parsing stops at the first non-digit. "12abc" gives 12,
        // and "-0x10" gives 16, then negated to 0xFFFFFFF0.
        result = result * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    }
    return negative ? 0u - result : result;
}

uint32_t GetPrivateProfileSection(const char16_t* section, char16_t* buffer, uint32_t size,
                                  const char16_t* file) {
    if (buffer == nullptr || size == 0) return 0;
    std::shared_ptr<const IniDocument> doc;
    bool exists = false;
    // A null section or a failed load gives an empty double-0 list, and the load's error stays.
    if (section == nullptr || !LoadIni(file, &doc, &exists)) return CopyList({}, buffer, size);
    std::optional<std::vector<std::u16string>> entries = doc->SectionEntries(section);
    if (!entries) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return CopyList({}, buffer, size);
    }
    return CopyList(*entries, buffer, size);
}

uint32_t GetPrivateProfileSectionNames(char16_t* buffer, uint32_t size, const char16_t* file) {
    return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, file);
}

bool WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* file) {
    // All three null is a no-op that succeeds.
    if (section == nullptr && key == nullptr && value == nullptr) return true;
    if (section == nullptr || file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The read-modify-replace runs under the file's update lock, which other processes
    // honour too: two writers never lose each other's change.
    return UpdateFileContents(
        file, kMaxIniSize, [&](const std::string* current, std::string* next) {
            // A missing file is edited as an empty document.
            IniDocument doc = current != nullptr ? IniDocument::Parse(*current) : IniDocument();
            // A null key deletes the section and a null value deletes the key. Otherwise the value
            // is set, and SetValue reports its own errors.
            if (key == nullptr) {
                if (HasLineBreak(section)) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return FileUpdate::kFail;
                }
                doc.DeleteSection(section);
            } else if (value == nullptr) {
                if (HasLineBreak(section) || HasLineBreak(key)) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return FileUpdate::kFail;
                }
                doc.DeleteKey(section, key);
            } else if (!doc.SetValue(section, key, value)) {
                return FileUpdate::kFail;
            }
            // Deleting from a missing file, or writing what is there, touches nothing.
            if (current != nullptr && doc.bytes() == *current) return FileUpdate::kKeep;
            // A delete on a missing file must not create it.
            if (current == nullptr && (key == nullptr || value == nullptr)) {
                return FileUpdate::kKeep;
            }
            *next = doc.bytes();
            return FileUpdate::kReplace;
        });
}

}  // namespace plat
