#include "config_text.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "plat/codepage.h"
#include "plat/ini.h"
#include "plat/printable_text.h"

namespace {

// Control characters the store keeps in names and values: all below 0x20 but its blanks and
// the line breaks, and DEL.
bool IsStrayControl(char16_t c) {
    return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f' && c != u'\v') ||
           c == 0x7F;
}

// Characters that show as nothing or as a blank, and U+FFFD (a byte not valid in the file's
// encoding): a name holding one is not the name it looks like.
bool IsUnseen(char16_t c) {
    return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x61C || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFD;
}

bool IsOdd(char16_t c) {
    return IsStrayControl(c) || IsUnseen(c);
}

// Blanks the store trims around a name but keeps inside one, where they make it another name.
bool IsInnerBlank(char16_t c) {
    return c == u'\t' || c == u'\f' || c == u'\v';
}

// A character each control byte of an 8-bit file decodes to, and nothing else does.
bool IsControlUnit(char16_t c) {
    return c < 0x20 || c == 0x7F;
}

// Where an odd character stands in its line, by what the line is read as and what it looks
// like without its odd characters.
enum class Place {
    kComment,        // in a comment
    kAfterHeader,    // after a section header's "]"
    kSectionName,    // in a section name
    kBeforeHeader,   // before what looks like a section header: the line reads as a key
    kBeforeComment,  // before what looks like a comment: the line reads as a key
    kOwnLine,        // on a line with nothing else to see
    kKeyName,        // in a key name (or before it)
    kValue,          // in a value
};

Place PlaceOf(const plat::IniLineReading& read, const plat::IniLineReading& looks,
              std::size_t index) {
    switch (read.kind) {
        case plat::IniLineKind::kComment:
            return Place::kComment;
        case plat::IniLineKind::kSection:
            return index < read.split ? Place::kSectionName : Place::kAfterHeader;
        case plat::IniLineKind::kBlank:
            return Place::kOwnLine;
        case plat::IniLineKind::kEntry:
            break;
    }
    switch (looks.kind) {
        case plat::IniLineKind::kSection:
            return Place::kBeforeHeader;
        case plat::IniLineKind::kComment:
            return Place::kBeforeComment;
        case plat::IniLineKind::kBlank:
            return Place::kOwnLine;
        case plat::IniLineKind::kEntry:
            break;
    }
    return index < read.split ? Place::kKeyName : Place::kValue;
}

// Whether a character there keeps a section or a key from being read.
bool Spoils(Place place) {
    return place == Place::kSectionName || place == Place::kBeforeHeader ||
           place == Place::kKeyName;
}

// `line` is the line's text, for a section header that reads as a key: the warning quotes it
// as it is, since the name it looks like lacks what spoils it.
std::string Describe(Place place, std::u16string_view looksName,
                     const std::optional<std::u16string>& section, std::u16string_view line) {
    const std::string name = plat::PrintableText(looksName);
    const std::string in = section ? " of [" + plat::PrintableText(*section) + "]" : "";
    switch (place) {
        case Place::kComment:
            return "in a comment: read past";
        case Place::kAfterHeader:
            return "after a section header: read past";
        case Place::kSectionName:
            return "in a section name: section [" + name + "] is not read";
        case Place::kBeforeHeader: {
            while (!line.empty() && plat::IsIniBlank(line.front())) line.remove_prefix(1);
            while (!line.empty() && plat::IsIniBlank(line.back())) line.remove_suffix(1);
            return "before a section header: section [" + name +
                   "] is not read (the line reads as a key, and the keys below it " +
                   (section ? "as keys" + in + ")" : "stand outside any section)") +
                   "; the line: " + plat::PrintableText(line);
        }
        case Place::kBeforeComment:
            return "before a comment: the line reads as a key (nothing is lost)";
        case Place::kOwnLine:
            return "on a line of its own: read past";
        case Place::kKeyName:
            return section ? "in a key name: key " + name + in + " is not read"
                           : "in the name of key " + name + ", which stands outside any section";
        case Place::kValue:
            return section ? "in the value of key " + name + in + ", which is read with it"
                           : "in the value of key " + name + ", which stands outside any section";
    }
    return "";
}

// The byte where code unit `index` of the text of bytes [begin, end) starts, for a character
// that is not ASCII in an 8-bit file: the shortest prefix that decodes past it, less one
// byte. Every unit comes from at most 4 bytes.
std::size_t ByteOfUnit(const plat::IniDocument& document, std::size_t begin, std::size_t end,
                       std::size_t index) {
    std::size_t low = 1;
    std::size_t high = std::min(end - begin, 4 * (index + 1));
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (document.Decode(begin, begin + middle).size() > index) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return begin + low - 1;
}

}  // namespace

ConfigTextCheck CheckConfigText(const std::string& bytes) {
    ConfigTextCheck check;
    if (bytes.empty()) return check;
    const plat::IniDocument document = plat::IniDocument::Parse(bytes);
    const bool wide = document.encoding() == plat::IniEncoding::kUtf16LeBom;
    const std::size_t end = document.text_end();
    if (wide) {
        for (std::size_t at = document.text_begin(); at + 1 < end; at += 2) {
            if (bytes[at] == '\0' && bytes[at + 1] == '\0') {
                check.fault =
                    "the file is not text (character 0x00 at byte " + std::to_string(at) + ")";
                return check;
            }
        }
    } else if (const std::size_t at = bytes.find('\0', document.text_begin()); at < end) {
        // Below 0x80 each byte is a character of its own in every encoding the store reads.
        check.fault = "the file is not text (character 0x00 at byte " + std::to_string(at) + ")";
        return check;
    }

    const auto add = [&check](ConfigWarning warning) {
        if (check.warnings.size() < kMaxConfigWarnings) {
            check.warnings.push_back(std::move(warning));
        } else {
            ++check.moreWarnings;
        }
    };
    bool holdsSomething = false;
    std::optional<std::u16string> section;  // the section the lines read belong to
    for (std::size_t i = 0; i < document.line_count(); ++i) {
        const std::u16string text = document.LineText(i);
        const plat::IniLineReading read = plat::ReadIniLine(text);
        holdsSomething |= (read.kind == plat::IniLineKind::kSection && !read.name.empty()) ||
                          (read.kind == plat::IniLineKind::kEntry && read.has_value);
        // The line as it looks: without the characters one does not see, and without the
        // blanks inside a name it then shows (the store trims blanks only around a name, so
        // one inside makes it another name).
        const bool suspect = std::any_of(text.begin(), text.end(),
                                         [](char16_t c) { return IsOdd(c) || IsInnerBlank(c); });
        std::vector<bool> oddAt(suspect ? text.size() : 0, false);
        std::u16string seen;
        std::vector<std::size_t> seenAt;  // where each character of `seen` stands in `text`
        for (std::size_t j = 0; suspect && j < text.size(); ++j) {
            oddAt[j] = IsOdd(text[j]);
            if (oddAt[j]) continue;
            seen += text[j];
            seenAt.push_back(j);
        }
        plat::IniLineReading looks = suspect ? plat::ReadIniLine(seen) : read;
        if (suspect && (looks.kind == plat::IniLineKind::kSection ||
                        looks.kind == plat::IniLineKind::kEntry)) {
            const auto nameBegin = static_cast<std::size_t>(looks.name.data() - seen.data());
            for (std::size_t k = nameBegin; k < nameBegin + looks.name.size(); ++k) {
                if (IsInnerBlank(seen[k])) oddAt[seenAt[k]] = true;
            }
        }
        const bool odd = std::find(oddAt.begin(), oddAt.end(), true) != oddAt.end();
        if (!odd) looks = read;
        std::u16string shown;
        for (std::size_t j = 0; odd && j < text.size(); ++j) {
            if (!oddAt[j]) shown += text[j];
        }
        if (odd) looks = plat::ReadIniLine(shown);
        const std::size_t lineBegin = document.line_begin(i);
        const std::size_t lineEnd = document.line_end(i);
        std::size_t cursor = lineBegin;  // 8-bit text: where the next control byte is sought
        std::size_t column = 1;
        for (std::size_t j = 0; odd && j < text.size(); ++j) {
            const char16_t c = text[j];
            // A surrogate pair is one character.
            const std::size_t here = column;
            if (c < 0xDC00 || c > 0xDFFF) ++column;
            std::size_t byte = lineBegin + 2 * j;
            if (!wide && IsControlUnit(c)) {
                // Control bytes are characters of their own in every encoding the store reads:
                // the line's n-th control character is its n-th control byte.
                while (cursor < lineEnd &&
                       !IsControlUnit(static_cast<unsigned char>(bytes[cursor]))) {
                    ++cursor;
                }
                byte = cursor++;
            }
            if (!oddAt[j]) continue;
            const bool control = IsControlUnit(c);
            const Place place = PlaceOf(read, looks, j);
            if (!control && !Spoils(place)) continue;
            if (check.warnings.size() >= kMaxConfigWarnings) {
                ++check.moreWarnings;
                continue;
            }
            if (!wide && !control) byte = ByteOfUnit(document, lineBegin, lineEnd, j);
            char head[96];
            std::snprintf(head, sizeof head,
                          control ? "line %zu, column %zu (byte %zu): control character 0x%02X "
                                  : "line %zu, column %zu (byte %zu): character U+%04X ",
                          i + 1, here, byte, static_cast<unsigned>(c));
            add({c, byte, i + 1, here, head + Describe(place, looks.name, section, text)});
        }
        // A CR alone ends the line for the store, where an editor may go on with the same line:
        // what follows it (a key behind what looks like a comment) is read as a line of its own.
        const std::size_t unit = wide ? 2 : 1;
        const auto unitAt = [&](std::size_t at) {
            return wide ? static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                static_cast<unsigned char>(bytes[at + 1]) << 8)
                        : static_cast<char16_t>(static_cast<unsigned char>(bytes[at]));
        };
        if (lineEnd + 2 * unit <= end && unitAt(lineEnd) == u'\r' &&
            unitAt(lineEnd + unit) != u'\n' && unitAt(lineEnd + unit) != u'\r') {
            const std::size_t here = 1 + static_cast<std::size_t>(std::count_if(
                                             text.begin(), text.end(),
                                             [](char16_t c) { return c < 0xDC00 || c > 0xDFFF; }));
            add({u'\r', lineEnd, i + 1, here,
                 "line " + std::to_string(i + 1) + ", column " + std::to_string(here) + " (byte " +
                     std::to_string(lineEnd) +
                     "): control character 0x0D without a line feed: the store ends the line "
                     "there, so what follows it, which an editor may show on the same line, is "
                     "read as line " +
                     std::to_string(i + 2)});
        }
        if (read.kind == plat::IniLineKind::kEntry && !section &&
            looks.kind == plat::IniLineKind::kEntry) {
            add({0, lineBegin, i + 1, 1,
                 "line " + std::to_string(i + 1) + ": key " + plat::PrintableText(looks.name) +
                     " stands outside any section (before the first section header) and is "
                     "not read"});
        }
        if (read.kind == plat::IniLineKind::kSection) section = std::u16string(read.name);
    }
    if (!holdsSomething) {
        check.fault = "the file holds no section and no key";
        check.warnings.clear();
        check.moreWarnings = 0;
    }
    return check;
}
