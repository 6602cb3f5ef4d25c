// Feeds any bytes to the ini code twice over:
//  - the document model: parse, list, read, then edit and check that each edit reads back
//    and that a document keeps its encoding and reparses to itself;
//  - the profile functions on the same bytes as a file: every list form (section names,
//    key names, section entries) and values, at every buffer size around the result and
//    around the end of each name, each buffer exactly as large as the size given, checked
//    against the document model.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/file.h"
#include "plat/ini.h"
#include "plat/path.h"
#include "temp_client.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && plat::IsIniBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && plat::IsIniBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::u16string_view StripQuotes(std::u16string_view v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// The file the profile functions read: one per process, in a folder mapped as drive F:.
const char16_t kFile[] = u"F:\\fuzz.ini";

const std::string& HostFile() {
    static const kdrm_test::TempClientRoot root(u'F', "iniz");  // removed at exit
    static const std::string path = [] {
        Check(root.ok());
        return root.Host("fuzz.ini");
    }();
    return path;
}

bool WriteHostFile(const std::string& bytes) {
    FILE* f = std::fopen(HostFile().c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The double-0 list of `names`, final 0 included.
std::u16string ListOf(const std::vector<std::u16string>& names) {
    std::u16string out;
    for (const std::u16string& n : names) {
        out += n;
        out += u'\0';
    }
    out += u'\0';
    return out;
}

// Sizes worth trying for `full`: the smallest, those around the end of each name (where a
// cut falls just before, on or after a name's 0), and those around the whole list.
std::vector<uint32_t> SizesAround(std::u16string_view full) {
    std::vector<uint32_t> sizes = {1, 2, 3};
    auto around = [&](size_t at) {
        for (size_t s = at > 1 ? at - 1 : 1; s <= at + 2; ++s) sizes.push_back(static_cast<uint32_t>(s));
    };
    size_t names = 0;
    for (size_t i = 0; i + 1 < full.size() && names < 16; ++i) {
        if (full[i] == 0) {
            around(i + 1);
            ++names;
        }
    }
    around(full.size());
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// Calls `get` with a buffer of exactly each size and checks the list form against `full`.
template <class Get>
void CheckList(const std::u16string& full, Get get) {
    const size_t whole = full.size();
    for (uint32_t size : SizesAround(full)) {
        std::unique_ptr<char16_t[]> buf(new char16_t[size]);
        const uint32_t n = get(buf.get(), size);
        if (size == 1) {
            Check(n == 0 && buf[0] == 0);
        } else if (whole <= size) {
            Check(n == (whole > 1 ? whole - 1 : 0));
            Check(std::u16string_view(buf.get(), whole) == full);
            if (whole == 1) Check(buf[1] == 0);
        } else {
            Check(n == size - 2);
            Check(std::u16string_view(buf.get(), size - 2) ==
                  std::u16string_view(full).substr(0, size - 2));
            Check(buf[size - 2] == 0 && buf[size - 1] == 0);
        }
    }
}

void CheckValue(const std::u16string& section, const std::u16string& key,
                const std::u16string& value) {
    for (uint32_t size : {1u, 2u, static_cast<uint32_t>(value.size()),
                          static_cast<uint32_t>(value.size()) + 1,
                          static_cast<uint32_t>(value.size()) + 2}) {
        if (size == 0) continue;
        std::unique_ptr<char16_t[]> buf(new char16_t[size]);
        const uint32_t n =
            plat::GetPrivateProfileString(section.c_str(), key.c_str(), u"", buf.get(), size, kFile);
        const size_t kept = value.size() < size - 1 ? value.size() : size - 1;
        Check(n == kept && buf[kept] == 0);
        Check(std::u16string_view(buf.get(), kept) == std::u16string_view(value).substr(0, kept));
    }
}

void FuzzProfileFunctions(const std::string& bytes, const plat::IniDocument& doc) {
    if (!WriteHostFile(bytes)) return;
    const std::vector<std::u16string> sections = doc.SectionNames();
    const std::u16string names = ListOf(sections);
    CheckList(names, [](char16_t* b, uint32_t n) {
        return plat::GetPrivateProfileSectionNames(b, n, kFile);
    });
    CheckList(names, [](char16_t* b, uint32_t n) {
        return plat::GetPrivateProfileString(nullptr, nullptr, u"", b, n, kFile);
    });
    size_t checked = 0;
    for (const std::u16string& section : sections) {
        if (++checked > 3) break;
        const auto keys = doc.KeyNames(section);
        Check(keys.has_value());
        if (!keys->empty()) {  // a section without keys gives the default instead
            CheckList(ListOf(*keys), [&](char16_t* b, uint32_t n) {
                return plat::GetPrivateProfileString(section.c_str(), nullptr, u"", b, n, kFile);
            });
        }
        CheckList(ListOf(*doc.SectionEntries(section)), [&](char16_t* b, uint32_t n) {
            return plat::GetPrivateProfileSection(section.c_str(), b, n, kFile);
        });
        size_t values = 0;
        for (const std::u16string& key : *keys) {
            if (++values > 2) break;
            const auto value = doc.GetValue(section, key);
            Check(value.has_value());
            CheckValue(section, key, *value);
            plat::GetPrivateProfileInt(section.c_str(), key.c_str(), 0, kFile);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    plat::IniDocument doc = plat::IniDocument::Parse(bytes);
    Check(doc.bytes() == bytes);

    FuzzProfileFunctions(bytes, doc);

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
