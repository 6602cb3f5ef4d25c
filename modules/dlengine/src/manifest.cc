/*
 * Parses and writes the INI-like update manifest: an [update] section of settings, a [launcher]
 * file list, and [branch<id>] sections, each with a name, version, demo text and file list.
 * ParseManifest reads one line at a time while tracking the current section. It checks each file
 * entry and rejects unknown sections and repeated branches or paths. Only after the whole text is
 * read does it check declared counts and text lengths, and only then does it write *out.
 * WriteManifest emits the same key=value form from a Manifest.
 */
#include "manifest.h"

#include <charconv>
#include <sstream>
#include <unordered_set>

namespace dlengine {
namespace {

// Carriage returns are trimmed too, so CRLF lines parse like LF lines.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

template <class T>
bool ParseNumber(std::string_view text, T* out) {
    text = Trim(text);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    // The whole trimmed text must be the number: "12x" fails the end check, from_chars refuses a
    // leading '+', and a value past T's range gives result_out_of_range.
    return ec == std::errc() && end == text.data() + text.size();
}

// An entry is "path|size|md5", each part trimmed; a third bar falls into the digest part, which
// then fails IsMd5Text.
bool ParseFile(std::string_view value, ManifestFile* out) {
    const std::size_t a = value.find('|');
    if (a == std::string_view::npos) return false;
    const std::size_t b = value.find('|', a + 1);
    if (b == std::string_view::npos) return false;
    out->path = std::string(Trim(value.substr(0, a)));
    out->md5 = Lower(Trim(value.substr(b + 1)));
    return IsSafeRelativePath(out->path) &&
           ParseNumber(value.substr(a + 1, b - a - 1), &out->size) &&
           out->size <= kManifestMaxFileSize && IsMd5Text(out->md5);
}

// "[branch<id>]" with a positive decimal id.
bool BranchId(std::string_view section, std::int32_t* id) {
    // The section arrives lowered; "branch" alone fails the length test, and "branch0" or
    // "branch-2" parse but fail id > 0.
    if (section.size() <= 6 || section.substr(0, 6) != "branch") return false;
    return ParseNumber(section.substr(6), id) && *id > 0;
}

}  // namespace

bool IsMd5Text(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Rejects absolute or trailing-slash paths, empty, "." and ".." parts, control characters and
// characters reserved in Windows file names, and parts ending in a space or a dot.
bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.size() > 255 || path.front() == '/' || path.back() == '/')
        return false;
    std::size_t start = 0;
    // After the last part start becomes size + 1, which ends the loop; "a//b" yields an empty part
    // and fails.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (unsigned char c : part) {
            if (c < 0x20 || c == 0x7F || c == '\\' || c == ':' || c == '*' || c == '?' ||
                c == '"' || c == '<' || c == '>' || c == '|') {
                return false;
            }
        }
        if (part.back() == ' ' || part.back() == '.') return false;
        start = end + 1;
    }
    return true;
}

bool ParseManifest(std::string_view text, Manifest* out, std::string* error,
                   const std::atomic<bool>* cancel) {
    auto fail = [&](const std::string& why, int line) {
        if (error != nullptr) *error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    if (text.size() > kManifestMaxBytes) return fail("the manifest is too large", 0);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Manifest m;
    std::string section;
    bool sawUpdate = false;
    std::int32_t fileCount = 0;
    std::map<std::string, std::int32_t> declared;  // section -> count=
    // The paths of each file list so far: "file listed twice" stays linear in the list.
    std::map<const std::vector<ManifestFile>*, std::unordered_set<std::string>> listed;
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        // Cancellation is polled only every 1024 lines, keeping the atomic load out of most
        // iterations.
        if (cancel != nullptr && lineNo % 1024 == 0 && cancel->load())
            return fail("cancelled", lineNo);
        std::size_t nl = text.find('\n');
        std::string_view line = Trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail("bad section header", lineNo);
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            std::int32_t id = 0;
            if (section == "update") {
                sawUpdate = true;
            } else if (BranchId(section, &id)) {
                // A repeated branch header fails, while [update] and [launcher] may appear again
                // and keep adding to the same data.
                if (m.branches.count(id) != 0) return fail("branch listed twice", lineNo);
                m.branches[id].id = id;
            } else if (section != "launcher") {
                return fail("unknown section [" + section + "]", lineNo);
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || section.empty())
            return fail("not a key=value line", lineNo);
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        std::int32_t id = 0;
        if (section == "update") {
            bool ok = true;
            // Unknown [update] keys leave ok true and are ignored; format must equal 1.
            if (key == "format")
                ok = ParseNumber(value, &m.format) && m.format == 1;
            else if (key == "kind")
                ok = ParseNumber(value, &m.kind);
            else if (key == "checkflags")
                ok = ParseNumber(value, &m.checkFlags);
            else if (key == "checklist")
                m.checkList = value;
            else if (key == "checklistmd5")
                m.checkListMd5 = Lower(value);
            else if (key == "repairtool")
                m.repairTool = value;
            else if (key == "repairtoolmd5")
                m.repairToolMd5 = Lower(value);
            else if (key == "predownload")
                m.preDownload = value;
            else if (key == "info5")
                ok = ParseNumber(value, &m.info5);
            else if (key == "info6")
                ok = ParseNumber(value, &m.info6);
            else if (key == "info11")
                ok = ParseNumber(value, &m.info11);
            if (!ok) return fail("bad value of " + key, lineNo);
            continue;
        }
        // Only launcher and branch sections reach here, since other headers were rejected earlier,
        // so files is always set below.
        std::vector<ManifestFile>* files = nullptr;
        ManifestBranch* branch = nullptr;
        if (section == "launcher") {
            files = &m.launcher;
        } else if (BranchId(section, &id)) {
            branch = &m.branches[id];
            files = &branch->files;
        }
        // count is stored per section and compared only after the whole text is read, so it may
        // come before or after the file lines; a repeated count keeps the last value.
        if (key == "count") {
            std::int32_t n = 0;
            if (!ParseNumber(value, &n) || n < 0 || n > kManifestMaxFiles) {
                return fail("bad count", lineNo);
            }
            declared[section] = n;
        } else if (key.size() > 4 && key.substr(0, 4) == "file") {
            ManifestFile file;
            if (!ParseFile(value, &file)) return fail("bad file entry", lineNo);
            // fileCount spans all lists, so kManifestMaxFiles bounds the whole manifest, not each
            // section.
            if (++fileCount > kManifestMaxFiles) return fail("too many files", lineNo);
            // One set per list: a path may appear in the launcher and in a branch, but twice
            // within one list fails.
            if (!listed[files].insert(file.path).second) return fail("file listed twice", lineNo);
            files->push_back(std::move(file));
        } else if (branch != nullptr && key == "name") {
            branch->name = value;
        } else if (branch != nullptr && key == "version") {
            branch->version = value;
        } else if (branch != nullptr && key == "demo") {
            branch->demo = value;
        }
    }
    if (!sawUpdate) return fail("no [update] section", lineNo);
    // Only sections that declared a count are compared; one without a count line is bounded only
    // by the total.
    for (const auto& [name, n] : declared) {
        std::size_t have = 0;
        std::int32_t id = 0;
        if (name == "launcher")
            have = m.launcher.size();
        else if (BranchId(name, &id))
            have = m.branches[id].files.size();
        if (have != static_cast<std::size_t>(n))
            return fail("[" + name + "] count does not match", lineNo);
    }
    // A branch with no version fails here, once all of its keys have been read, as do texts over
    // these lengths.
    for (const auto& [bid, b] : m.branches) {
        if (b.version.empty())
            return fail("branch " + std::to_string(bid) + " has no version", lineNo);
        if (b.version.size() > 127 || b.demo.size() > 127 || b.name.size() > 259) {
            return fail("branch " + std::to_string(bid) + " texts too long", lineNo);
        }
    }
    if (m.preDownload.size() > 4096) return fail("pre-download text too long", lineNo);
    *out = std::move(m);
    return true;
}

// Lists are written with count= first and renumbered file1..fileN, so each count matches its list
// whatever keys the entries had when parsed; branches follow in the order m.branches iterates.
std::string WriteManifest(const Manifest& m) {
    std::ostringstream o;
    auto files = [&](const std::vector<ManifestFile>& list) {
        o << "count=" << list.size() << "\n";
        for (std::size_t i = 0; i < list.size(); ++i) {
            o << "file" << i + 1 << "=" << list[i].path << "|" << list[i].size << "|" << list[i].md5
              << "\n";
        }
    };
    o << "[update]\nformat=" << m.format << "\nkind=" << m.kind << "\ncheckflags=" << m.checkFlags
      << "\nchecklist=" << m.checkList << "\nchecklistmd5=" << m.checkListMd5
      << "\nrepairtool=" << m.repairTool << "\nrepairtoolmd5=" << m.repairToolMd5
      << "\npredownload=" << m.preDownload << "\ninfo5=" << m.info5 << "\ninfo6=" << m.info6
      << "\ninfo11=" << m.info11 << "\n";
    o << "[launcher]\n";
    files(m.launcher);
    for (const auto& [id, b] : m.branches) {
        o << "[branch" << id << "]\nname=" << b.name << "\nversion=" << b.version
          << "\ndemo=" << b.demo << "\n";
        files(b.files);
    }
    return o.str();
}

}  // namespace dlengine
