// The launcher host's check of the common configuration's bytes: what reads as nothing stops
// the launcher, while stray control characters of a file a client ran on before are blanks or
// warnings with their offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_text.h"

namespace {

std::string Wide(const std::string& text) {
    std::string wide = "\xFF\xFE";
    for (char c : text) wide += std::string{c, '\0'};
    return wide;
}

TEST(ConfigText, ControlCharactersStopOnlyWhereNothingCanBeRead) {
    const std::string shipped = "; client settings\r\n[client]\r\nmodules=a,b\r\n";
    struct Stray {
        unsigned code;
        std::size_t at;
    };
    const struct Case {
        const char* what;
        std::string bytes;
        const char* fault;  // "" when usable
        std::vector<Stray> strays;
    } cases[] = {
        {"plain text", shipped, "", {}},
        {"an end-of-file mark appended", shipped + "\x1A", "", {}},
        {"two end-of-file marks", shipped + "\x1A\x1A", "", {}},
        {"a form feed in a comment", "; page\f two\r\n" + shipped, "", {}},
        {"a vertical tab before a key", "[client]\r\n\vmodules=a\r\n", "", {}},
        {"an end-of-file mark inside", "[client]\x1A\r\nmodules=a\r\n", "", {{0x1A, 8}}},
        {"an escape and a bell", "[client]\r\nname=\x1B[1m\r\n;\x07\r\n", "",
         {{0x1B, 15}, {0x07, 22}}},
        {"after a UTF-8 mark", "\xEF\xBB\xBF[client]\r\nk=\x01\r\n", "", {{0x01, 15}}},
        {"UTF-16 with an end-of-file mark", Wide("[client]\r\nk=1\r\n\x1A"), "", {}},
        {"UTF-16 with a stray", Wide("[client]\r\nk=\x02\r\n"), "", {{0x02, 26}}},
        {"a NUL", "[client]\r\nk=1\r\n" + std::string(1, '\0'),
         "the file is not text (character 0x00 at byte 15)", {}},
        {"a NUL before the end-of-file mark", std::string("[client]\0\x1A", 10),
         "the file is not text (character 0x00 at byte 8)", {}},
        {"UTF-16 without its mark", std::string("[\0c\0]\0", 6),
         "the file is not text (character 0x00 at byte 1)", {}},
        {"only an end-of-file mark", "\x1A", "the file holds no section and no key", {}},
        {"comments and blanks only", "; settings\r\n\f\r\n  ;[client]\r\n\x1A",
         "the file holds no section and no key", {}},
        {"a stray without any key", "; \x01\r\n", "the file holds no section and no key", {}},
        {"a key outside a section behind a form feed", "\fk=1\r\n", "", {}},
        {"empty", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigTextCheck check = CheckConfigText(c.bytes);
        EXPECT_EQ(check.fault, c.fault);
        ASSERT_EQ(check.strays.size(), c.strays.size());
        for (std::size_t i = 0; i < c.strays.size(); ++i) {
            EXPECT_EQ(check.strays[i].code, c.strays[i].code) << i;
            EXPECT_EQ(check.strays[i].at, c.strays[i].at) << i;
        }
    }
}

}  // namespace
