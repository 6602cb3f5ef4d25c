// Ini files: the Windows profile functions (GetPrivateProfileString and its companions)
// and the document model beneath them.
//
// File format, as Windows reads it:
//   - Encoding: UTF-16LE when the file starts with FF FE, UTF-8 when it starts with
//     EF BB BF, else the process's ANSI code page. Writes keep the file's encoding and its
//     byte-order mark; a file created by a write is ANSI.
//   - Lines end with CR LF, LF or CR. Blanks (space, tab, form feed, vertical tab) at the
//     start of a line and around names and values are ignored. End-of-file marks (0x1A,
//     U+001A in UTF-16) at the very end of the file end its text: they belong to no line, and
//     lines a write adds go before them.
//   - "[name]" starts a section (the name runs to the last "]" of the line); "key=value"
//     (split at the first "="), or a bare "key", is an entry of the section above it; a
//     line starting with ";" is a comment; entries before the first section belong to none.
//   - Section and key names compare without regard to case (Windows rules). When a name
//     occurs twice, the first occurrence is the one read and written: lookups stop at the
//     first matching section, and at the first matching key inside it.
//   - A value read by GetPrivateProfileString loses one pair of matching surrounding quotes
//     ("..." or '...'); the section listing keeps them.
//   - Bytes that are not valid in the file's encoding read as U+FFFD, as Windows reads them;
//     they stay in the file as they are unless their own line is rewritten.
//   - Names holding a NUL character are left out of the lists (they would end a list early).
// A write changes only the lines it concerns: every other byte of the file stays as it was.
//
// File names are Windows-form paths (path.h); a relative name is taken relative to the
// executable's directory. Only regular files are read (a FIFO or device at the name reads
// as an unreadable file, without waiting). Writes replace the file atomically, and the
// read-modify-write of each profile call holds the file's update lock (file.h
// UpdateFileContents), so two threads or processes writing the same file never lose each
// other's change.
//
// All functions are safe to call from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// ---------------------------------------------------------------------------------------
// Profile functions (Windows semantics).

// Reads [section] key of `file` into `buffer` of `size` characters.
// - Found: the value, cut to size - 1 characters; returns the number copied.
// - Missing file, section or key: `def` (null means "") without its trailing spaces, cut the
//   same way; the last error is ERROR_FILE_NOT_FOUND.
// - Null `section`: the names of all sections; null `key`: the key names of the section.
//   Each name is followed by a 0 and the list by another 0. When the list does not fit, the
//   last name is cut so that it still ends in two 0s and the result is size - 2; otherwise
//   the result counts every character but the final 0 (0 for an empty list).
// - size 0 (or a null buffer): returns 0 and writes nothing.
uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* def,
                                 char16_t* buffer, uint32_t size, const char16_t* file);

// Reads [section] key as a number: leading blanks, an optional sign, and digits up to the
// first other character, in decimal or, after "0x", "0o" or "0b", in hexadecimal, octal or
// binary; wraps modulo 2^32; text without digits gives 0. A missing or empty value gives
// `def`.
uint32_t GetPrivateProfileInt(const char16_t* section, const char16_t* key, int32_t def,
                              const char16_t* file);

// The entries of [section] as a list of "key=value" (or "key" for a bare key), values as
// written (blanks around them removed, quotes kept), comments left out, in the list form of
// GetPrivateProfileString. A missing section gives an empty list.
uint32_t GetPrivateProfileSection(const char16_t* section, char16_t* buffer, uint32_t size,
                                  const char16_t* file);

// The section names of `file`, as GetPrivateProfileString with a null section.
uint32_t GetPrivateProfileSectionNames(char16_t* buffer, uint32_t size, const char16_t* file);

// Writes [section] key=value into `file`.
// - Key present: its line becomes "key=value" (the key spelt as in the file).
// - Key absent: "key=value" is added after the section's last non-blank line.
// - Section absent: "[section]" and "key=value" are added at the end; the file is created
//   when missing (its directory must exist).
// - Null `value`: the key is deleted. Null `key`: the whole section is deleted (every
//   section of that name, with its entries and comments). Deleting what does not exist
//   succeeds without touching the file.
// - All three null: nothing to flush; succeeds.
// New lines use the file's line ending (CR LF for a new file), and go before the file's
// end-of-file marks. A written line that would end the text with a U+001A of its value gets a
// line break after it, so that the value reads back whole.
// Failure: false, the file unchanged, with ERROR_INVALID_PARAMETER (null section; a
// section, key or value holding CR or LF), ERROR_NO_UNICODE_TRANSLATION (a text the file's
// encoding cannot hold), ERROR_ACCESS_DENIED (read-only file), ERROR_PATH_NOT_FOUND, ...
bool WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* file);

// ---------------------------------------------------------------------------------------
// Reading one line: the rules above, for checks that must read a file as the store does.

// The blanks the store skips at the start of a line and around names and values.
constexpr bool IsIniBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\f' || c == u'\v';
}

enum class IniLineKind : uint8_t { kBlank, kSection, kEntry, kComment };

struct IniLineReading {
    IniLineKind kind = IniLineKind::kBlank;
    std::u16string_view name;   // section or key name, blanks removed (a view into the text)
    std::u16string_view value;  // an entry's value, blanks removed, quotes kept
    bool has_value = false;     // "key=value" rather than a bare key
    // Where the text splits: a section header's closing "]", an entry's "="; npos otherwise.
    size_t split = std::u16string_view::npos;
};

// How the store reads the text of one line (without its line break).
IniLineReading ReadIniLine(std::u16string_view text);

// ---------------------------------------------------------------------------------------
// Document model: an ini file held as its bytes, with the profile semantics above.

enum class IniEncoding { kAnsi, kUtf8Bom, kUtf16LeBom };

class IniDocument {
public:
    // An empty ANSI document.
    IniDocument();

    // Takes any bytes; never fails.
    static IniDocument Parse(std::string bytes);

    IniEncoding encoding() const { return encoding_; }
    const std::string& bytes() const { return bytes_; }

    // Section names in file order, each name once (first spelling), empty names left out.
    std::vector<std::u16string> SectionNames() const;

    // Key names of the first section called `section`, each once (first spelling), empty
    // names and comments left out; nullopt when no such section exists.
    std::optional<std::vector<std::u16string>> KeyNames(std::u16string_view section) const;

    // "key=value" / "key" entries of the first such section, as GetPrivateProfileSection.
    std::optional<std::vector<std::u16string>> SectionEntries(std::u16string_view section) const;

    // The value of the first `key` in the first `section`: blanks removed, one pair of
    // surrounding quotes removed. A bare key gives "". nullopt when missing.
    std::optional<std::u16string> GetValue(std::u16string_view section,
                                           std::u16string_view key) const;

    // Sets the value as WritePrivateProfileString does. False (document unchanged) when a
    // text holds CR or LF (ERROR_INVALID_PARAMETER) or cannot be encoded in the document's
    // encoding (ERROR_NO_UNICODE_TRANSLATION); the last error is set.
    bool SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // Removes every `key` line of the first `section`. True when a line was removed.
    bool DeleteKey(std::u16string_view section, std::u16string_view key);

    // Removes every section called `section` with all its lines. True when one was removed.
    bool DeleteSection(std::u16string_view section);

    // The text's lines: where each lies in bytes() (line break left out) and its text as the
    // store decodes it. The text runs from after the byte-order mark to text_end(): the
    // end-of-file marks at the very end, and a stray last byte of a UTF-16 file, follow it.
    size_t line_count() const { return lines_.size(); }
    size_t line_begin(size_t i) const { return lines_[i].begin; }
    size_t line_end(size_t i) const { return lines_[i].end; }
    std::u16string LineText(size_t i) const { return Decode(lines_[i].begin, lines_[i].end); }
    size_t text_begin() const { return body_; }
    size_t text_end() const { return content_end_; }

    // Bytes [begin, end) of bytes() as the store decodes them (U+FFFD for bytes that are not
    // valid in the encoding); in UTF-16, begin and end fall on code units.
    std::u16string Decode(size_t begin, size_t end) const;

private:
    using LineKind = IniLineKind;
    struct Line {
        size_t begin;  // first byte of the line
        size_t end;    // one past its last byte before the line break
        size_t next;   // one past its line break
        LineKind kind;
        std::u16string name;   // section or key name, blanks removed
        std::u16string value;  // value, blanks removed (quotes kept)
        bool has_value;        // "key=value" rather than a bare key
    };

    void Reparse();
    int FindSection(std::u16string_view section) const;  // index of the header line or -1
    size_t SectionEnd(size_t header) const;              // index of the next header or size
    bool Encode(std::u16string_view text, std::string* out) const;
    std::string LineBreak() const;
    void Splice(size_t begin, size_t end, std::string_view replacement);

    std::string bytes_;
    IniEncoding encoding_ = IniEncoding::kAnsi;
    size_t body_ = 0;         // size of the byte-order mark
    size_t content_end_ = 0;  // end of the text (end-of-file marks, a stray odd byte follow)
    std::vector<Line> lines_;
};

}  // namespace plat
