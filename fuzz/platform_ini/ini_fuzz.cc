// Feeds any bytes to the ini document model: parse, list, read, then edit and check that
// each edit reads back and that a document keeps its encoding and reparses to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plat/ini.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return s;
}

std::u16string_view StripQuotes(std::u16string_view v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    plat::IniDocument doc = plat::IniDocument::Parse(bytes);
    Check(doc.bytes() == bytes);

    // Read everything there is to read.
    size_t sections = 0;
    for (const std::u16string& section : doc.SectionNames()) {
        auto keys = doc.KeyNames(section);
        Check(keys.has_value());
        Check(doc.SectionEntries(section).has_value());
        for (const std::u16string& key : *keys) Check(doc.GetValue(section, key).has_value());
        if (++sections > 64) break;
    }

    // A value taken from the input's last bytes, without line breaks.
    std::u16string value;
    for (size_t i = size > 24 ? size - 24 : 0; i < size; ++i) {
        char16_t c = data[i];
        if (c != u'\r' && c != u'\n') value.push_back(c);
    }
    const plat::IniEncoding encoding = doc.encoding();
    for (const char16_t* section : {u"fz", u"Main"}) {
        if (doc.SetValue(section, u"k", value)) {
            auto read = doc.GetValue(section, u"K");
            Check(read.has_value() && *read == StripQuotes(Trim(value)));
            Check(doc.encoding() == encoding);
            Check(plat::IniDocument::Parse(doc.bytes()).bytes() == doc.bytes());
        }
    }
    Check(!doc.SetValue(u"fz", u"k", u"a\nb"));

    if (doc.DeleteKey(u"fz", u"k")) Check(!doc.GetValue(u"fz", u"k").has_value());
    doc.DeleteSection(u"main");
    Check(!doc.KeyNames(u"MAIN").has_value());
    Check(doc.encoding() == encoding);
    return 0;
}
