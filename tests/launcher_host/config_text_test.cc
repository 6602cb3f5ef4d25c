// The launcher host's check of the common configuration's bytes: what reads as nothing stops
// the launcher; otherwise the file is read by the store as the check says, and what the store
// reads otherwise than the file looks (a control character, a character one cannot see where
// it keeps a section or key from being read, a key outside any section) is a warning that
// says what it spoils, the first few of them kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config_text.h"
#include "plat/ini.h"

namespace {

std::string Wide(const std::string& text) {
    std::string wide = "\xFF\xFE";
    for (char c : text) wide += std::string{c, '\0'};
    return wide;
}

struct Expected {
    unsigned code;
    std::size_t at;
    const char* says;  // a part of the warning's text
};

void ExpectWarnings(const ConfigTextCheck& check, const std::vector<Expected>& expected) {
    ASSERT_EQ(check.warnings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(check.warnings[i].code, expected[i].code) << i;
        EXPECT_EQ(check.warnings[i].at, expected[i].at) << i;
        EXPECT_NE(check.warnings[i].text.find(expected[i].says), std::string::npos)
            << i << ": " << check.warnings[i].text;
    }
    EXPECT_EQ(check.moreWarnings, 0u);
}

TEST(ConfigText, ControlCharactersStopOnlyWhereNothingCanBeRead) {
    const std::string shipped = "; client settings\r\n[client]\r\nmodules=a,b\r\n";
    const struct Case {
        const char* what;
        std::string bytes;
        const char* fault;  // "" when usable
        std::vector<Expected> warnings;
    } cases[] = {
        {"plain text", shipped, "", {}},
        {"an end-of-file mark appended", shipped + "\x1A", "", {}},
        {"two end-of-file marks", shipped + "\x1A\x1A", "", {}},
        {"a form feed in a comment", "; page\f two\r\n" + shipped, "", {}},
        {"a vertical tab before a key", "[client]\r\n\vmodules=a\r\n", "", {}},
        {"an end-of-file mark inside", "[client]\x1A\r\nmodules=a\r\n", "",
         {{0x1A, 8, "after a section header: read past"}}},
        {"an escape and a bell", "[client]\r\nname=\x1B[1m\r\n;\x07\r\n", "",
         {{0x1B, 15, "in the value of key name of [client], which is read with it"},
          {0x07, 22, "in a comment: read past"}}},
        {"after a UTF-8 mark", "\xEF\xBB\xBF[client]\r\nk=\x01\r\n", "",
         {{0x01, 15, "line 2, column 3 (byte 15): control character 0x01 in the value"}}},
        {"UTF-16 with an end-of-file mark", Wide("[client]\r\nk=1\r\n\x1A"), "", {}},
        {"UTF-16 with a stray", Wide("[client]\r\nk=\x02\r\n"), "",
         {{0x02, 26, "line 2, column 3 (byte 26)"}}},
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
        {"a key outside a section behind a form feed", "\fk=1\r\n", "",
         {{0, 0, "line 1: key k stands outside any section"}}},
        {"empty", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigTextCheck check = CheckConfigText(c.bytes);
        EXPECT_EQ(check.fault, c.fault);
        ExpectWarnings(check, c.warnings);
    }
}

// What the check lets through is what the store reads: the configuration store takes a value
// as plat::IniDocument reads it. Where the file does not read as it looks, a warning names
// what is lost; where it does, there is none.
TEST(ConfigText, TheStoreReadsWhatTheCheckAccepts) {
    const std::string kUtf8 = "\xEF\xBB\xBF";
    const struct Case {
        const char* what;
        std::string bytes;
        const char16_t* key;                  // of [client]
        std::optional<std::u16string> value;  // as the store reads it; nullopt: not read
        std::vector<Expected> warnings;
    } cases[] = {
        {"a form feed before the section header", "\f[client]\r\nmodules=a\r\n", u"modules",
         u"a", {}},
        {"a vertical tab before the key", "[client]\r\n\vmodules=a\r\n", u"modules", u"a", {}},
        {"a form feed before the value", "[client]\r\nmodules=\f0x55e\r\n", u"modules",
         u"0x55e", {}},
        {"an end-of-file mark after the last value",
         "[client]\r\nuimodules=1,0x200000C;\x1A", u"uimodules", u"1,0x200000C;", {}},
        {"UTF-16 with form feeds and an end-of-file mark",
         Wide("\f[client]\r\n\vmodules=\fa\v\x1A"), u"modules", u"a", {}},
        {"a control character before the section header", "\x01[client]\r\nmodules=a\r\n",
         u"modules", std::nullopt,
         {{0x01, 0, "line 1, column 1 (byte 0): control character 0x01 before a section "
                    "header: section [client] is not read"},
          {0, 11, "line 2: key modules stands outside any section"}}},
        {"an end-of-file mark before the section header",
         "; top\r\n[a]\r\n\x1A[client]\r\nmodules=a\r\n", u"modules", std::nullopt,
         {{0x1A, 12, "section [client] is not read (the line reads as a key, and the keys "
                     "below it as keys of [a])"}}},
        {"an escape before the section header", "\x1B[client]\r\nmodules=a\r\n", u"modules",
         std::nullopt,
         {{0x1B, 0, "before a section header"}, {0, 11, "key modules stands outside"}}},
        {"DEL before the section header", "\x7F[client]\r\nmodules=a\r\n", u"modules",
         std::nullopt,
         {{0x7F, 0, "control character 0x7F before a section header: section [client] is "
                    "not read"},
          {0, 11, "key modules stands outside"}}},
        {"DEL in a key name", "[client]\r\nmod\x7Fules=a\r\n", u"modules", std::nullopt,
         {{0x7F, 13, "in a key name: key modules of [client] is not read"}}},
        {"a control character in a section name", "[cli\x01" "ent]\r\nmodules=a\r\n",
         u"modules", std::nullopt, {{0x01, 4, "in a section name: section [client] is not read"}}},
        {"a second byte-order mark", kUtf8 + kUtf8 + "[client]\r\nmodules=a\r\n", u"modules",
         std::nullopt,
         {{0xFEFF, 3, "character U+FEFF before a section header: section [client] is not read"},
          {0, 16, "key modules stands outside"}}},
        {"an ideographic space before a key", kUtf8 + "[client]\r\n\xE3\x80\x80modules=a\r\n",
         u"modules", std::nullopt,
         {{0x3000, 13, "line 2, column 1 (byte 13): character U+3000 in a key name: key "
                       "modules of [client] is not read"}}},
        {"an unseen character in a value is the value's own",
         kUtf8 + "[client]\r\nmodules=a\xE3\x80\x80\r\n", u"modules", u"a\u3000", {}},
        {"a key outside any section", "k=1\r\n[client]\r\nmodules=a\r\n", u"modules", u"a",
         {{0, 0, "line 1: key k stands outside any section (before the first section header) "
                 "and is not read"}}},
        {"an escape in a value", "[client]\r\nmodules=a\x1B]0;t\x07\r\n", u"modules",
         u"a\x1B]0;t\x07",
         {{0x1B, 19, "in the value of key modules of [client], which is read with it"},
          {0x07, 24, "in the value of key modules"}}},
        {"a control character before a comment", "\x01; note\r\n[client]\r\nmodules=a\r\n",
         u"modules", u"a", {{0x01, 0, "before a comment: the line reads as a key"}}},
        // What the store reads as another name or another line than an editor shows: a blank
        // inside a name (the store trims blanks only around one), a CR with no line feed that
        // goes on with text (a key behind what looks like a comment); a header lost to a
        // control character before it is quoted as the line holds it.
        {"a form feed in a section name", "[cli\fent]\r\nmodules=a\r\n", u"modules",
         std::nullopt,
         {{0x0C, 4, "line 1, column 5 (byte 4): control character 0x0C in a section name: "
                    "section [client] is not read"}}},
        {"a vertical tab in a key name", "[client]\r\nmod\vules=a\r\n", u"modules", std::nullopt,
         {{0x0B, 13, "control character 0x0B in a key name: key modules of [client] is not "
                     "read"}}},
        {"a tab in a key name", "[client]\r\nmod\tules=a\r\n", u"modules", std::nullopt,
         {{0x09, 13, "in a key name: key modules of [client] is not read"}}},
        {"a tab in a UTF-16 section name", Wide("[cli\tent]\r\nmodules=a\r\n"), u"modules",
         std::nullopt, {{0x09, 10, "line 1, column 5 (byte 10): control character 0x09"}}},
        {"blanks around the names", "[ client\t]\r\n\tmodules\f=\va\r\n", u"modules", u"a", {}},
        // A form feed that would lead the line but for a stray before it is no part of a name.
        {"a stray and a form feed before a comment", "\x01\f; note\r\n[client]\r\nmodules=a\r\n",
         u"modules", u"a", {{0x01, 0, "before a comment: the line reads as a key"}}},
        {"a tab and a stray in a key name", "[client]\r\nk\t\x01y=a\r\n", u"ky", std::nullopt,
         {{0x09, 11, "in a key name: key ky of [client]"},
          {0x01, 12, "in a key name: key ky of [client]"}}},
        {"a tab before a key, a stray in its value", "[client]\r\n\tk=\x01\r\n", u"k", u"\x01",
         {{0x01, 13, "in the value of key k of [client]"}}},
        {"a lone CR in a comment", "[client]\r\n; modules list below\rmodules=0x2000009\r\n",
         u"modules", u"0x2000009",
         {{0x0D, 30, "line 2, column 21 (byte 30): control character 0x0D without a line "
                     "feed: the store ends the line there, so what follows it, which an "
                     "editor may show on the same line, is read as line 3"}}},
        {"a lone CR in UTF-16", Wide("[client]\r\n;x\rmodules=a\r\n"), u"modules", u"a",
         {{0x0D, 26, "line 2, column 3 (byte 26): control character 0x0D without a line feed"}}},
        {"CR CR LF", "[client]\r\r\nmodules=a\r\n", u"modules", u"a", {}},
        {"a CR that ends the file", "[client]\r\nmodules=a\r", u"modules", u"a", {}},
        {"a CR before the end-of-file mark", "[client]\r\nmodules=a\r\x1A", u"modules", u"a",
         {}},
        {"an escape sequence before the section header", "\x1B[31m[client]\r\nmodules=a\r\n",
         u"modules", std::nullopt,
         {{0x1B, 0, "control character 0x1B before a section header: section [31m[client] is "
                    "not read (the line reads as a key, and the keys below it stand outside "
                    "any section); the line: \\x1B[31m[client]"},
          {0, 15, "key modules stands outside"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigTextCheck check = CheckConfigText(c.bytes);
        EXPECT_EQ(check.fault, "");
        ExpectWarnings(check, c.warnings);
        EXPECT_EQ(plat::IniDocument::Parse(c.bytes).GetValue(u"client", c.key), c.value);
    }
}

// A file of many odd characters keeps the first few warnings and counts the rest.
TEST(ConfigText, WarningsAreCapped) {
    const std::size_t strays = 3u << 20;
    const std::string bytes =
        "; " + std::string(strays, '\x01') + "\r\n[client]\r\nmodules=a\r\n";
    const ConfigTextCheck check = CheckConfigText(bytes);
    EXPECT_EQ(check.fault, "");
    ASSERT_EQ(check.warnings.size(), kMaxConfigWarnings);
    EXPECT_EQ(check.moreWarnings, strays - kMaxConfigWarnings);
    EXPECT_EQ(check.warnings.back().at, 2 + kMaxConfigWarnings - 1);

    std::string outside;
    for (int i = 0; i < 20; ++i) outside += "k" + std::to_string(i) + "=1\n";
    const ConfigTextCheck keys = CheckConfigText(outside + "[client]\n");
    ASSERT_EQ(keys.warnings.size(), kMaxConfigWarnings);
    EXPECT_EQ(keys.moreWarnings, 20 - kMaxConfigWarnings);
    EXPECT_NE(keys.warnings[0].text.find("key k0 "), std::string::npos);
}

}  // namespace
