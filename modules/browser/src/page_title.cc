/*
 * Extracts a page's title as UTF-16 from raw HTML without parsing the document. ReadPageTitle
 * finds the first title tag ignoring case, takes the text up to its closing tag or the end of the
 * input, converts it from UTF-8, decodes character references through DecodeEntity and
 * AppendCodePoint, then collapses blank runs and caps the length.
 */
#include "page_title.h"

#include <cstdint>

#include "plat/codepage.h"

namespace {

char Lower(char c) {
    // Only ASCII letters change, whatever the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Position of `needle` (lower case) in `text` from `from`, case ignored; npos when absent.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && Lower(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

void AppendCodePoint(std::u16string* out, std::uint32_t cp) {
    // NUL, values above U+10FFFF and lone surrogates all become U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    // Values past the BMP are split into a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(cp));
    }
}

// Decodes the entity at text[i] == '&' into *out; the characters it took, 0 when it is not one.
std::size_t DecodeEntity(std::u16string_view text, std::size_t i, std::u16string* out) {
    static const struct {
        std::u16string_view name;
        char16_t value;
    } kNamed[] = {{u"amp;", u'&'}, {u"lt;", u'<'},   {u"gt;", u'>'},
                  {u"quot;", u'"'}, {u"apos;", u'\''}, {u"nbsp;", u' '}};
    const std::u16string_view rest = text.substr(i + 1);
    for (const auto& entity : kNamed) {
        if (rest.substr(0, entity.name.size()) == entity.name) {
            out->push_back(entity.value);
            return entity.name.size() + 1;
        }
    }
    if (rest.empty() || rest[0] != u'#') return 0;
    std::size_t k = 1;
    const bool hex = k < rest.size() && (rest[k] == u'x' || rest[k] == u'X');
    if (hex) ++k;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    // At most eight digits are read, so the value fits in 32 bits. A ninth digit stops at
    // something other than ';', so the text is kept as written.
    for (; k < rest.size() && digits < 8; ++k, ++digits) {
        const char16_t c = rest[k];
        std::uint32_t d;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + d;
    }
    if (digits == 0 || k >= rest.size() || rest[k] != u';') return 0;
    AppendCodePoint(out, value);
    // k indexes the ';' within rest; adding 2 counts the '&' and the ';'. For "&#x41;", k is 4 and
    // six characters are used.
    return k + 2;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f';
}

}  // namespace

std::u16string ReadPageTitle(std::string_view html) {
    const std::size_t open = FindNoCase(html, "<title", 0);
    if (open == std::string_view::npos) return {};
    // Six is the length of "<title".
    const std::size_t after = open + 6;
    // "<titles>" is another element.
    if (after < html.size() && html[after] != '>' && html[after] != ' ' && html[after] != '\t' &&
        html[after] != '\r' && html[after] != '\n') {
        return {};
    }
    const std::size_t start = html.find('>', after);
    if (start == std::string_view::npos) return {};
    std::size_t end = FindNoCase(html, "</title", start + 1);
    // Without a closing tag, the title runs to the end of the input.
    if (end == std::string_view::npos) end = html.size();
    const std::u16string raw =
        plat::Utf8ToUtf16(html.substr(start + 1, end - start - 1), plat::ConvertMode::kSubstitute)
            .value_or(u"");
    std::u16string decoded;
    // One left-to-right pass: the characters a reference produces are not read again, so
    // "&amp;lt;" becomes "&lt;".
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] == u'&') {
            const std::size_t used = DecodeEntity(raw, i, &decoded);
            if (used != 0) {
                i += used;
                continue;
            }
        }
        decoded.push_back(raw[i++]);
    }
    std::u16string title;
    bool blank = false;
    for (char16_t c : decoded) {
        if (IsBlank(c)) {
            // Blanks before the first character are dropped, and a run of blanks becomes one space
            // only when another character follows it, so trailing blanks also vanish.
            blank = !title.empty();
            continue;
        }
        if (blank) title.push_back(u' ');
        blank = false;
        title.push_back(c);
        // The cap counts UTF-16 code units.
        if (title.size() >= kMaxPageTitle) break;
    }
    return title;
}
