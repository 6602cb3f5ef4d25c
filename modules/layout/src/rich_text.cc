// Rich text markup: <font color="#rrggbb">, <br>, <a href="...">; everything else is text.
#include <string>

#include "engine.h"
#include "plat/text.h"

namespace uilayout {

namespace {

// The value of attribute `name` inside a tag's text, or empty.
std::u16string Attribute(std::u16string_view tag, std::u16string_view name) {
    // The value starts after the first match of `name` found by plat::FindI, then optional spaces,
    // an '=' and more spaces. For `font color = "#112233"` the scan passes "color", a space, the
    // '=' and a space, and lands on the quote.
    const auto at = plat::FindI(tag, name);
    if (at == std::u16string_view::npos) return std::u16string();
    auto i = at + name.size();
    while (i < tag.size() && tag[i] == u' ') ++i;
    if (i >= tag.size() || tag[i] != u'=') return std::u16string();
    ++i;
    while (i < tag.size() && tag[i] == u' ') ++i;
    if (i >= tag.size()) return std::u16string();
    // A value opened by ' or " runs to the same quote, or to the tag's end if that quote never
    // comes, and is returned without quotes; an unquoted value stops at a space or '>'.
    const char16_t quote = tag[i] == u'"' || tag[i] == u'\'' ? tag[i] : 0;
    if (quote) ++i;
    const auto start = i;
    while (i < tag.size() && (quote ? tag[i] != quote : (tag[i] != u' ' && tag[i] != u'>'))) ++i;
    return std::u16string(tag.substr(start, i - start));
}

// Accepts only '#' plus exactly six hex digits of either case; anything else, including the empty
// string of a missing attribute, returns `fallback`, so a bad color keeps the enclosing one.
std::uint32_t ParseColor(const std::u16string& value, std::uint32_t fallback) {
    if (value.size() != 7 || value[0] != u'#') return fallback;
    std::uint32_t rgb = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const char16_t c = value[i];
        std::uint32_t d = 0;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return fallback;
        // Each digit shifts the total by four bits, so "#1A2B3C" builds 0x1A2B3C before the
        // 0xFF000000 high byte is set.
        rgb = rgb * 16 + d;
    }
    return 0xFF000000u | rgb;
}

std::u16string Decode(std::u16string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'&') {
            static const std::pair<std::u16string_view, char16_t> kEntities[] = {{u"&lt;", u'<'},
                                                                                 {u"&gt;", u'>'},
                                                                                 {u"&amp;", u'&'},
                                                                                 {u"&quot;", u'"'},
                                                                                 {u"&nbsp;", u' '}};
            bool matched = false;
            for (const auto& [entity, c] : kEntities) {
                // substr clips at the end of `s`, so a cut-off "&am" at the end compares unequal
                // and its '&' is copied as plain text.
                if (s.substr(i, entity.size()) == entity) {
                    out += c;
                    // One less than the entity's length, because the loop's ++i steps past its
                    // last character.
                    i += entity.size() - 1;
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::vector<TextRun> ParseRichText(std::u16string_view markup) {
    std::vector<TextRun> runs;
    // Stack of font colors whose bottom default is never popped, so an unmatched </font> leaves
    // the color as it is.
    std::vector<std::uint32_t> colors{0xFF000000u};
    std::u16string href;
    // `links` counts every opening <a>, so each link gets a distinct index in order of appearance;
    // `link` holds the latest one.
    std::int32_t link = -1, links = 0;
    std::size_t i = 0;
    auto emit = [&](std::u16string_view text) {
        if (text.empty()) return;
        TextRun r;
        r.text = Decode(text);
        r.href = href;
        r.link = href.empty() ? -1 : link;
        // Text inside a link takes the link color whatever the font stack says.
        r.color = href.empty() ? colors.back() : 0xFF0000EEu;
        runs.push_back(std::move(r));
    };
    while (i < markup.size()) {
        const auto open = markup.find(u'<', i);
        if (open == std::u16string_view::npos) {
            emit(markup.substr(i));
            break;
        }
        // The tag ends at the first '>' after its '<', so a further '<' before it is part of the
        // tag's text.
        const auto close = markup.find(u'>', open);
        if (close == std::u16string_view::npos) {
            emit(markup.substr(i));  // an unclosed '<' is text
            break;
        }
        emit(markup.substr(i, open - i));
        const std::u16string_view tag = markup.substr(open + 1, close - open - 1);
        // Tags are matched by prefix; <br> adds a run with no text and only line_break set.
        if (plat::StartsWithI(tag, u"br")) {
            TextRun r;
            r.line_break = true;
            runs.push_back(r);
        } else if (plat::StartsWithI(tag, u"font")) {
            colors.push_back(ParseColor(Attribute(tag, u"color"), colors.back()));
        } else if (plat::StartsWithI(tag, u"/font")) {
            if (colors.size() > 1) colors.pop_back();
        } else if (plat::StartsWithI(tag, u"a ") || plat::EqualsI(tag, u"a")) {
            // A new <a> replaces an open link without needing a closing tag; with no href the text
            // that follows is not treated as a link.
            href = Attribute(tag, u"href");
            link = links++;
        } else if (plat::StartsWithI(tag, u"/a")) {
            // `link` keeps its old value here, but emit ignores it while href is empty.
            href.clear();
        }
        i = close + 1;
    }
    return runs;
}

}  // namespace uilayout
