// Language ids of the locale environment, and random GUIDs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "plat/error.h"
#include "plat/guid.h"
#include "plat/locale.h"

namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
public:
    // Each variable's old value is saved before it is changed, and a null argument unsets the
    // variable. Slots 0 to 2 hold LC_ALL, LC_MESSAGES and LANG in the destructor's order.
    LocaleEnvironment(const char* all, const char* messages, const char* lang) {
        Set("LC_ALL", all, 0);
        Set("LC_MESSAGES", messages, 1);
        Set("LANG", lang, 2);
    }
    // Puts each variable back as it was, unsetting the ones that were absent before.
    ~LocaleEnvironment() {
        const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        for (int i = 0; i < 3; ++i) {
            if (had_[i]) {
                setenv(names[i], old_[i].c_str(), 1);
            } else {
                unsetenv(names[i]);
            }
        }
    }

private:
    void Set(const char* name, const char* value, int i) {
        // The old text is copied into a std::string because the pointer getenv returns may be
        // invalidated by the setenv that follows.
        const char* old = getenv(name);
        had_[i] = old != nullptr;
        if (old != nullptr) old_[i] = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    bool had_[3] = {};
    std::string old_[3];
};

// Encoding and modifier suffixes are ignored, and a bare language such as "fr" is accepted. An
// unknown language, an empty text or a missing language gives 0.
TEST(Locale, LangIdOfLocaleNames) {
    const struct {
        const char* name;
        std::uint16_t id;
    } cases[] = {
        {"zh_CN.UTF-8", 0x0804}, {"zh_TW.Big5", 0x0404}, {"en_US", 0x0409},
        {"en_GB.UTF-8", 0x0809}, {"de_DE@euro", 0x0407}, {"fr", 0x040C},
        {"en_ZA.UTF-8", 0x0409},  // a territory the table lacks: the language's first entry
        {"xx_YY", 0},            {"", 0},                {"_US", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plat::LangIdOfLocaleName(c.name), c.id);
    }
    EXPECT_STREQ(plat::EnglishLanguageName(0x0804), "Chinese");
    EXPECT_STREQ(plat::EnglishLanguageName(0x0809), "English");
    // Id 0 has no English name, so the function returns null.
    EXPECT_EQ(plat::EnglishLanguageName(0), nullptr);
}

// For the user default, LC_ALL wins over LC_MESSAGES, which wins over LANG. Here the system
// default follows LANG rather than LC_MESSAGES. A C locale, or no variables at all, falls back to
// 0x0409.
TEST(Locale, UserAndSystemDefaultsFromTheEnvironment) {
    {
        LocaleEnvironment env(nullptr, "ja_JP.UTF-8", "zh_CN.UTF-8");
        EXPECT_EQ(plat::GetUserDefaultLangID(), 0x0411);
        EXPECT_EQ(plat::GetSystemDefaultLangID(), 0x0804);
    }
    {
        LocaleEnvironment env("ko_KR.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8");
        EXPECT_EQ(plat::GetUserDefaultLangID(), 0x0412);
    }
    {
        LocaleEnvironment env(nullptr, nullptr, "C.UTF-8");
        EXPECT_EQ(plat::GetUserDefaultLangID(), 0x0409);
        EXPECT_EQ(plat::GetSystemDefaultLangID(), 0x0409);
    }
    {
        LocaleEnvironment env(nullptr, nullptr, nullptr);
        EXPECT_EQ(plat::GetUserDefaultLangID(), 0x0409);
    }
}

TEST(Locale, EnglishNameOfTheUsersLanguage) {
    LocaleEnvironment env(nullptr, nullptr, "de_DE.UTF-8");
    char16_t out[16] = {};
    // The count includes the terminator: "German" is 6 characters plus 1, giving 7. A null buffer
    // of size 0 asks for that length, and a large enough buffer receives the text along with the
    // same count.
    EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SENGLANGUAGE, nullptr, 0), 7);
    EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SENGLANGUAGE, out, 16), 7);
    EXPECT_EQ(std::u16string(out), u"German");

    char16_t small[4] = {u'x'};
    // A buffer one short fails with ERROR_INSUFFICIENT_BUFFER and is left untouched. An
    // unsupported info type fails with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SENGLANGUAGE, small, 4), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[0], u'x');
    EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, 0x1002, out, 16), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);

    // This second guard is destroyed before `env`, so the variables return first to the German
    // setup and then to their original values. An unknown LC_ALL language leaves no name to
    // return.
    LocaleEnvironment unknown("xx_YY", nullptr, nullptr);
    EXPECT_EQ(plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SENGLANGUAGE, out, 16), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

// The top four bits of Data3 must be 4 and the top two bits of Data4[0] must be binary 10, the RFC
// 4122 version and variant. All 64 raw GUIDs must differ, and a null out-pointer gives E_POINTER.
TEST(Guid, VersionFourVariantAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        plat::GUID g{};
        ASSERT_EQ(plat::CoCreateGuid(&g), plat::S_OK);
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(plat::CoCreateGuid(nullptr), plat::E_POINTER);
}

}  // namespace
