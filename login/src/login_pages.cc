// Page addresses, the advertisement time-out and launch descriptions of the login window.

#include "login/login_pages.h"

#include <algorithm>
#include <string_view>

#include "framework/bounded_string.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/path_helpers.h"
#include "plat/text.h"

namespace {

// Bounds, in milliseconds, that a configured advertisement time-out must lie within to be used.
constexpr std::uint32_t kAdTimeoutMinMs = 3000;
constexpr std::uint32_t kAdTimeoutMaxMs = 10000;

// Prepends the last digit on each turn: 405 yields "5", then "05", then "405". Zero still yields
// "0" because the loop body runs once.
std::u16string Decimal(std::uint32_t value) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

// Empties the output when there is room and records the reason. It always returns false, so
// callers can return its result directly.
bool Refuse(char16_t* out, int count, std::u16string* why, std::u16string reason) {
    if (out != nullptr && count > 0) out[0] = u'\0';
    if (why != nullptr) *why = std::move(reason);
    return false;
}

std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
    return text;
}

// A drive-letter form such as "C:" or a leading slash or backslash counts as absolute; any other
// path is joined to the module directory.
bool IsAbsolutePath(std::u16string_view path) {
    return (path.size() >= 2 && path[1] == u':') || (!path.empty() &&
                                                     (path[0] == u'\\' || path[0] == u'/'));
}

// `value` made absolute against the executable's directory and normalised; false when it
// does not fit or climbs above its root.
bool AbsolutePath(std::u16string_view value, std::u16string* out) {
    const std::u16string_view trimmed = Trim(value);
    std::u16string path;
    if (!IsAbsolutePath(trimmed)) {
        path = GetModuleDir();
        path += u'\\';
    }
    path += trimmed;
    // A path of kToolTextCount - 1 units or more is refused, leaving room for the terminator in
    // the fixed buffer.
    if (path.size() + 1 >= static_cast<std::size_t>(kToolTextCount)) return false;
    char16_t buffer[kToolTextCount] = {};
    std::copy(path.begin(), path.end(), buffer);
    if (NormalizePath(buffer, kToolTextCount) == 0) return false;
    *out = buffer;
    return true;
}

}  // namespace

// The cast sends negative settings above the upper bound, so they fall back to the default too:
// 5000 is kept, while 2000 and -1 give the default.
std::int32_t AdvertisementTimeoutMs(std::int32_t configured) {
    const auto value = static_cast<std::uint32_t>(configured);
    return value >= kAdTimeoutMinMs && value <= kAdTimeoutMaxMs ? configured : kAdTimeoutDefaultMs;
}

// Accepts only "%%", one "%u" or "%d" for the account, and one "%s" for hexText after the account.
// Any other conversion, a second use or a lone trailing "%" refuses. For example, "p?id=%u&k=%s"
// with 42 and "AB" gives "p?id=42&k=AB".
bool FormatPageAddress(const char16_t* format, std::uint32_t account, const char16_t* hexText,
                       char16_t* out, int count, std::u16string* why) {
    if (format == nullptr || out == nullptr || count <= 0) {
        return Refuse(out, count, why, u"no format");
    }
    std::u16string result;
    bool accountUsed = false;
    bool hexUsed = false;
    for (const char16_t* p = format; *p != u'\0'; ++p) {
        if (*p != u'%') {
            result += *p;
            continue;
        }
        const char16_t c = p[1];
        if (c == u'%') {
            result += u'%';
        } else if ((c == u'u' || c == u'd') && !accountUsed) {
            result += Decimal(account);
            accountUsed = true;
        } else if (c == u's' && hexText != nullptr && accountUsed && !hexUsed) {
            result += hexText;
            hexUsed = true;
        } else {
            std::u16string conversion = u"%";
            if (c != u'\0') conversion += c;
            return Refuse(out, count, why, u"conversion \"" + conversion + u"\" refused");
        }
        // Steps over the conversion character, which for "%%" is the second percent sign.
        ++p;
    }
    // The terminator needs one unit, so a count of 10 fits at most 9 characters.
    if (result.size() >= static_cast<std::size_t>(count)) {
        return Refuse(out, count, why, u"the address is too long");
    }
    std::copy(result.begin(), result.end(), out);
    out[result.size()] = u'\0';
    return true;
}

// Reads items of the form key:value, each ended by ';', ignoring text after the last ';'. Keys
// match in any case, and a later item overrides an earlier one. Succeeds only if a name item was
// seen and the last one resolved; an unusable workpath fails at once.
bool ParseLaunchDescription(const char16_t* text, LaunchDescription* out) {
    *out = LaunchDescription{};
    if (text == nullptr) return false;
    std::u16string_view rest(text);
    bool named = false;
    bool usable = true;
    for (std::size_t end = rest.find(u';'); end != std::u16string_view::npos;
         end = rest.find(u';')) {
        const std::u16string_view item = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const std::size_t colon = item.find(u':');
        // Items without a colon are skipped silently, while unknown keys are only logged.
        if (colon == std::u16string_view::npos) continue;
        const std::u16string key(item.substr(0, colon));
        const std::u16string_view value = item.substr(colon + 1);
        const std::u16string lower = plat::ToLower(key);
        if (lower == u"name") {
            named = true;
            usable = AbsolutePath(value, &out->file);
            if (!usable) LogError(u"[Login][CLoginUI::ParseLaunchDesc]unusable name %s",
                                  std::u16string(value).c_str());
        } else if (lower == u"param") {
            out->params = value;
        } else if (lower == u"workpath") {
            if (!AbsolutePath(value, &out->workDir)) {
                LogError(u"[Login][CLoginUI::ParseLaunchDesc]unusable workpath %s",
                         std::u16string(value).c_str());
                return false;
            }
        } else if (lower == u"exit") {
            // Any value other than "0" after trimming, an empty one included, turns exit on.
            out->exit = Trim(value) != u"0";
        } else {
            LogError(u"Can't identify %s", key.c_str());
        }
    }
    return named && usable;
}
