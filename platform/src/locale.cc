// Language ids from the POSIX locale environment through one small table.

#include "plat/locale.h"

#include <stdlib.h>

#include <string>

#include "plat/error.h"

namespace plat {
namespace {

// One row of the language table, searched from the top by both lookups, so a row's position
// decides which row wins a match. LangIdOfLocaleName's language-only fallback returns the first
// row whose language part matches, which is why the first row of a language is its default.
struct LanguageEntry {
    const char* locale;  // language_TERRITORY; the first entry of a language is its default
    std::uint16_t langId;
    const char* english;
};

// Each lookup is a linear scan in this order. For example, "en" alone resolves to the en_US row
// because it comes before en_GB, and EnglishLanguageName returns the name of the first row
// carrying a given id.
constexpr LanguageEntry kLanguages[] = {
    {"en_US", 0x0409, "English"},    {"en_GB", 0x0809, "English"},
    {"en_AU", 0x0C09, "English"},    {"en_CA", 0x1009, "English"},
    {"zh_CN", 0x0804, "Chinese"},    {"zh_TW", 0x0404, "Chinese"},
    {"zh_HK", 0x0C04, "Chinese"},    {"zh_SG", 0x1004, "Chinese"},
    {"ja_JP", 0x0411, "Japanese"},   {"ko_KR", 0x0412, "Korean"},
    {"de_DE", 0x0407, "German"},     {"de_AT", 0x0C07, "German"},
    {"de_CH", 0x0807, "German"},     {"fr_FR", 0x040C, "French"},
    {"fr_CA", 0x0C0C, "French"},     {"fr_BE", 0x080C, "French"},
    {"es_ES", 0x0C0A, "Spanish"},    {"es_MX", 0x080A, "Spanish"},
    {"it_IT", 0x0410, "Italian"},    {"pt_BR", 0x0416, "Portuguese"},
    {"pt_PT", 0x0816, "Portuguese"}, {"ru_RU", 0x0419, "Russian"},
    {"nl_NL", 0x0413, "Dutch"},      {"pl_PL", 0x0415, "Polish"},
    {"sv_SE", 0x041D, "Swedish"},    {"tr_TR", 0x041F, "Turkish"},
    {"th_TH", 0x041E, "Thai"},       {"vi_VN", 0x042A, "Vietnamese"},
    {"id_ID", 0x0421, "Indonesian"}, {"ms_MY", 0x043E, "Malay"},
    {"uk_UA", 0x0422, "Ukrainian"},  {"cs_CZ", 0x0405, "Czech"},
    {"hu_HU", 0x040E, "Hungarian"},  {"el_GR", 0x0408, "Greek"},
    {"he_IL", 0x040D, "Hebrew"},     {"ar_SA", 0x0401, "Arabic"},
    {"da_DK", 0x0406, "Danish"},     {"fi_FI", 0x040B, "Finnish"},
    {"nb_NO", 0x0414, "Norwegian"},
};

// The id of the en_US row, returned for an unset variable and for the "C" and "POSIX" locales.
constexpr std::uint16_t kEnglishUnitedStates = 0x0409;

// The first non-empty of the named variables; empty when none is set.
std::string_view FirstSet(std::initializer_list<const char*> names) {
    // Names are tried in the order given. The returned view points into the process environment
    // without copying it.
    for (const char* name : names) {
        const char* value = getenv(name);
        // A variable that is set but empty is skipped, so LC_ALL="" lets LC_MESSAGES or LANG
        // decide.
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

std::uint16_t LangIdOfEnvironment(std::string_view name) {
    // rfind(…, 0) == 0 is a prefix test, so a codeset variant of the C locale such as "C.UTF-8"
    // also maps to en_US rather than to LANG_NEUTRAL.
    if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) {
        return kEnglishUnitedStates;
    }
    return LangIdOfLocaleName(name);
}

}  // namespace

// Trace of "de_AT.UTF-8@euro": the codeset and modifier are cut off, leaving "de_AT", so cut is 2
// and language is "de", and the exact row gives its id. "de_LU" has no exact row and falls back to
// the first "de" row (de_DE). "_US" has an empty language and gives LANG_NEUTRAL. Comparisons are
// case-sensitive, so "EN_us" matches no row.
std::uint16_t LangIdOfLocaleName(std::string_view name) {
    // "language[_TERRITORY][.codeset][@modifier]"
    const std::size_t end = name.find_first_of(".@");
    if (end != std::string_view::npos) name = name.substr(0, end);
    const std::size_t cut = name.find('_');
    const std::string_view language = name.substr(0, cut);
    if (language.empty()) return LANG_NEUTRAL;
    // The exact search is only worth doing when a territory is present, because every row has one.
    if (cut != std::string_view::npos) {
        for (const LanguageEntry& e : kLanguages) {
            if (name == e.locale) return e.langId;
        }
    }
    for (const LanguageEntry& e : kLanguages) {
        const std::string_view entry(e.locale);
        if (entry.substr(0, entry.find('_')) == language) return e.langId;
    }
    return LANG_NEUTRAL;
}

// Returns nullptr for any id not in the table, which GetLocaleInfo turns into
// ERROR_INVALID_PARAMETER.
const char* EnglishLanguageName(std::uint16_t langId) {
    for (const LanguageEntry& e : kLanguages) {
        if (e.langId == langId) return e.english;
    }
    return nullptr;
}

std::uint16_t GetUserDefaultLangID() {
    // LC_ALL takes precedence over LC_MESSAGES, which takes precedence over LANG, the same order
    // used for message catalogs.
    return LangIdOfEnvironment(FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"}));
}

// The system default looks only at LANG, so LC_ALL or LC_MESSAGES can make the user default differ
// from it.
std::uint16_t GetSystemDefaultLangID() { return LangIdOfEnvironment(FirstSet({"LANG"})); }

std::int32_t GetLocaleInfo(std::uint32_t locale, std::uint32_t type, char16_t* out,
                           std::int32_t count) {
    // Only the English language name is supported, for the two default locales. A null buffer is
    // accepted only with a count of 0, which is a size query.
    if (type != LOCALE_SENGLANGUAGE || count < 0 || (out == nullptr && count > 0) ||
        (locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* name = EnglishLanguageName(locale == LOCALE_USER_DEFAULT
                                               ? GetUserDefaultLangID()
                                               : GetSystemDefaultLangID());
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string_view text(name);
    // The size includes the terminating NUL. For example, "English" needs 8 units.
    const auto needed = static_cast<std::int32_t>(text.size() + 1);
    // A count of 0 returns the needed size without writing anything.
    if (count == 0) return needed;
    if (count < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Each byte is widened to one char16_t, which is enough because every name in the table is
    // ASCII.
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char16_t>(text[i]);
    out[text.size()] = u'\0';
    return needed;
}

}  // namespace plat
