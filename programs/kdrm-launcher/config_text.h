// Whether the bytes of the common configuration are text the configuration store can take
// settings from, before the client runs on them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A control character the store reads past: its code and its byte offset in the file (in a
// UTF-16 file, the offset of its code unit).
struct StrayControl {
    unsigned code = 0;
    std::size_t at = 0;
};

struct ConfigTextCheck {
    std::string fault;                 // why the bytes read as nothing; "" when usable
    std::vector<StrayControl> strays;  // control characters read past (said as warnings)
};

// Checks the bytes of a configuration file as the store reads them (UTF-16LE or UTF-8 with
// their byte-order marks, else ANSI). An empty file is no fault (every key has its default).
// A file with a NUL character is not text (a UTF-16 file without its mark among them), and
// one with no section and no key holds nothing. Other control characters do not stop a
// client that ran before on the file: an end-of-file mark (0x1A) at the end and form feeds
// and vertical tabs are blanks; any other is listed in `strays`.
ConfigTextCheck CheckConfigText(const std::string& bytes);
