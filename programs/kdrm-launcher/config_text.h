// Whether the bytes of the common configuration are text the configuration store can take
// settings from, before the client runs on them, and what in them the store does not read as
// a person reading the file would.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Warnings kept by one check; the rest are only counted.
inline constexpr std::size_t kMaxConfigWarnings = 8;

// Something the store reads otherwise than it looks. `code` is the character at fault (a
// control character, or one that cannot be seen, such as U+FEFF), at byte `at` (in a UTF-16
// file, the offset of its code unit) in line `line`, column `column` (characters, from 1);
// code 0 is a key outside any section, at the start of its line. `text` says where the
// character stands and what it spoils, in UTF-8 with every control character escaped.
struct ConfigWarning {
    unsigned code = 0;
    std::size_t at = 0;
    std::size_t line = 0;
    std::size_t column = 0;
    std::string text;
};

struct ConfigTextCheck {
    std::string fault;                    // why the bytes read as nothing; "" when usable
    std::vector<ConfigWarning> warnings;  // in file order, at most kMaxConfigWarnings
    std::size_t moreWarnings = 0;         // how many more there were
};

// Checks the bytes of a configuration file as the store reads them (plat/ini.h: UTF-16LE or
// UTF-8 with their byte-order marks, else ANSI). An empty file is no fault (every key has its
// default). A file with a NUL character is not text (a UTF-16 file without its mark among
// them), and one with no section and no key holds nothing. Otherwise the file is usable and
// the check says, as warnings, what the store reads otherwise than it looks:
//   - each control character other than the blanks (tab, form feed, vertical tab) and the
//     end-of-file marks (0x1A) that end the file, 0x7F included: read past in a comment or
//     after a section header, else what it spoils: a section header it stands before (the
//     line reads as a key, and the section is not read; the warning quotes the line), a
//     section or key name it is part of (that section or key is not read), the value it is
//     part of;
//   - a blank inside a section or key name (the store trims them only around a name, so
//     "[cli<form feed>ent]" is not [client]), as a control character there;
//   - a CR not followed by a line feed, with text after it: the store ends the line there,
//     where an editor may show one line (a key hidden behind what looks like a comment);
//   - a character that cannot be seen (U+FEFF, U+FFFD for a byte that is not valid in the
//     encoding, spaces other than the blanks, ...) where it keeps a section header or a key
//     from being read;
//   - a key outside any section, which is never read.
ConfigTextCheck CheckConfigText(const std::string& bytes);
