// Language ids and language names, shaped after GetUserDefaultLangID,
// GetSystemDefaultLangID and GetLocaleInfoW, from the POSIX locale environment.
//
// The user's language is the first non-empty of LC_ALL, LC_MESSAGES and LANG; the system's
// is LANG alone (the session's base setting). "C", "POSIX" and an unset locale count as
// English (United States), as a Windows installation without a choice would. A locale the
// table does not know gives LANG_NEUTRAL (0) and no name. Safe from several threads as
// long as nobody changes the environment meanwhile.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

inline constexpr std::uint16_t LANG_NEUTRAL = 0;
inline constexpr std::uint32_t LOCALE_USER_DEFAULT = 0x0400;
inline constexpr std::uint32_t LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr std::uint32_t LOCALE_SENGLANGUAGE = 0x1001;

// The language id of a POSIX locale name ("zh_CN.UTF-8", "de_DE@euro", "fr"); a language
// without a known territory takes its first entry in the table. LANG_NEUTRAL when unknown.
std::uint16_t LangIdOfLocaleName(std::string_view name);

// The English name of a language id's language ("Chinese" for 0x0804); null when unknown.
const char* EnglishLanguageName(std::uint16_t langId);

std::uint16_t GetUserDefaultLangID();
std::uint16_t GetSystemDefaultLangID();

// Only LOCALE_SENGLANGUAGE of LOCALE_USER_DEFAULT or LOCALE_SYSTEM_DEFAULT: copies the
// English language name into out[count] and returns the characters written with the
// terminator (count 0 only asks for that size). 0 with the last error
// ERROR_INVALID_PARAMETER (another locale or type, null out with a count, a language the
// table does not know) or ERROR_INSUFFICIENT_BUFFER (out too small; nothing written).
std::int32_t GetLocaleInfo(std::uint32_t locale, std::uint32_t type, char16_t* out,
                           std::int32_t count);

}  // namespace plat
