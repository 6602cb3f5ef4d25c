// Any bytes as an ini file read the way the configuration store reads it: every value of
// every section is looked up through a path built from the names, as a number and as text;
// the bytes themselves are also tried as a path and as a number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config_path.h"
#include "plat/codepage.h"
#include "plat/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text =
        plat::Utf8ToUtf16(bytes, plat::ConvertMode::kSubstitute).value();
    std::u16string section;
    std::u16string key;
    std::int32_t number = 0;
    if (SplitConfigPath(u"updateconfig.cfg", text, &section, &key)) {
        if (section.empty() || key.empty() || section.find(u'\\') != std::u16string::npos ||
            key.find(u'\\') != std::u16string::npos) {
            std::abort();
        }
    }
    ParseLeadingNumber(text, &number);

    const plat::IniDocument document = plat::IniDocument::Parse(bytes);
    for (const std::u16string& name : document.SectionNames()) {
        const auto keys = document.KeyNames(name);
        if (!keys) continue;
        for (const std::u16string& k : *keys) {
            const std::u16string path = u"UpdateConfig\\" + name + u"\\" + k;
            if (!SplitConfigPath(u"updateconfig.cfg", path, &section, &key)) continue;
            if (const auto value = document.GetValue(section, key)) {
                ParseLeadingNumber(*value, &number);
            }
        }
    }
    return 0;
}
