#include "config_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

#include "plat/codepage.h"
#include "plat/ini.h"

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

std::string Describe(Place place, std::u16string_view looksName,
                     const std::optional<std::u16string>& section) {
    const std::string name = PrintableText(looksName);
    const std::string in = section ? " of [" + PrintableText(*section) + "]" : "";
    switch (place) {
        case Place::kComment:
            return "in a comment: read past";
        case Place::kAfterHeader:
            return "after a section header: read past";
        case Place::kSectionName:
            return "in a section name: section [" + name + "] is not read";
        case Place::kBeforeHeader:
            return "before a section header: section [" + name +
                   "] is not read (the line reads as a key, and the keys below it " +
                   (section ? "as keys" + in + ")" : "stand outside any section)");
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
        // The line as it looks: without the characters one does not see.
        std::u16string shown;
        plat::IniLineReading looks = read;
        const bool odd = std::any_of(text.begin(), text.end(), IsOdd);
        if (odd) {
            std::copy_if(text.begin(), text.end(), std::back_inserter(shown),
                         [](char16_t c) { return !IsOdd(c); });
            looks = plat::ReadIniLine(shown);
        }
        const std::size_t lineBegin = document.line_begin(i);
        const std::size_t lineEnd = document.line_end(i);
        std::size_t cursor = lineBegin;  // 8-bit text: where the next control byte is sought
        std::size_t column = 1;
        for (std::size_t j = 0; odd && j < text.size(); ++j) {
            const char16_t c = text[j];
            // A surrogate pair is one character.
            const std::size_t here = column;
            if (c < 0xDC00 || c > 0xDFFF) ++column;
            if (!IsOdd(c)) continue;
            const bool control = IsStrayControl(c);
            std::size_t byte = lineBegin + 2 * j;
            if (!wide && control) {
                // Control bytes are characters of their own in every encoding the store reads:
                // the line's n-th control character is its n-th control byte.
                while (cursor < lineEnd &&
                       !IsStrayControl(static_cast<unsigned char>(bytes[cursor]))) {
                    ++cursor;
                }
                byte = cursor++;
            }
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
            add({c, byte, i + 1, here, head + Describe(place, looks.name, section)});
        }
        if (read.kind == plat::IniLineKind::kEntry && !section &&
            looks.kind == plat::IniLineKind::kEntry) {
            add({0, lineBegin, i + 1, 1,
                 "line " + std::to_string(i + 1) + ": key " + PrintableText(looks.name) +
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

std::string PrintableText(std::u16string_view text) {
    std::u16string kept;
    std::string shown;
    const auto flush = [&] {
        shown += plat::Utf16ToUtf8(kept, plat::ConvertMode::kSubstitute).value();
        kept.clear();
    };
    for (const char16_t c : text) {
        const bool escaped = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x61C || c == 0x200E ||
                             c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
                             (c >= 0x2066 && c <= 0x2069);
        if (!escaped) {
            kept.push_back(c);
            continue;
        }
        flush();
        char escape[8];
        std::snprintf(escape, sizeof escape, c < 0x80 ? "\\x%02X" : "\\u%04X",
                      static_cast<unsigned>(c));
        shown += escape;
    }
    flush();
    return shown;
}
