// The ini reader 113: the section names of an ini file, in file order, through the
// platform's ini document (the profile functions' encodings and rules).

#include "ini_file_component.h"

#include <string>
#include <vector>

#include "app/ini_file.h"
#include "framework/component_impl.h"
#include "framework/module_path.h"
#include "plat/file.h"
#include "plat/ini.h"

namespace {

// A list file is small; a larger one is not an ini file we read.
constexpr std::uint64_t kMaxIniBytes = 4u << 20;

class CIniFile final : public TComponentImpl<IIniReader, CID_INI_FILE> {
public:
    void Reserved8() override {}
    void Reserved9() override {}
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}
    void Reserved16() override {}
    void Reserved17() override {}
    void Reserved18() override {}
    void Reserved19() override {}
    void Reserved20() override {}
    void Reserved21() override {}
    void Reserved22() override {}
    void Reserved23() override {}

    // Two-call use: a null names or a count of 0 or below returns the number of sections;
    // otherwise up to count slots of kIniSectionNameCount characters are filled in file order and
    // the number filled is returned. A file that cannot be read returns 0 in both cases.
    std::int32_t GetSectionNames(const char16_t* file, char16_t* names,
                                 std::int32_t count) override {
        VABEL_GUARDED_CALL(0);
        std::vector<std::u16string> sections;
        if (!ReadSections(file, &sections)) return 0;
        if (names == nullptr || count <= 0) return static_cast<std::int32_t>(sections.size());
        std::int32_t filled = 0;
        for (const std::u16string& name : sections) {
            if (filled >= count) break;
            // Slot i starts i times kIniSectionNameCount characters into names.
            char16_t* slot = names + static_cast<std::ptrdiff_t>(filled) * kIniSectionNameCount;
            // A name is cut to one less than the slot size and then terminated; with a slot of 4,
            // "general" would become "gen".
            const std::size_t n = name.size() < static_cast<std::size_t>(kIniSectionNameCount - 1)
                                      ? name.size()
                                      : static_cast<std::size_t>(kIniSectionNameCount - 1);
            name.copy(slot, n);
            slot[n] = u'\0';
            ++filled;
        }
        return filled;
    }

    std::int32_t Uninitialize() override { return 0; }

private:
    static bool ReadSections(const char16_t* file, std::vector<std::u16string>* out) {
        // A null or empty file name fails before any path is built.
        if (file == nullptr || file[0] == u'\0') return false;
        char16_t path[520] = {};
        // The name is resolved to an absolute path first; failure to resolve counts as an
        // unreadable file.
        if (ScalePath2AbsolutePath(file, path, 520) == 0) return false;
        std::string bytes;
        // The read is capped at kMaxIniBytes (4 MiB); a larger file fails.
        if (!plat::ReadWholeFile(path, &bytes, kMaxIniBytes)) return false;
        *out = plat::IniDocument::Parse(std::move(bytes)).SectionNames();
        return true;
    }
};

}  // namespace

IComponent* CreateIniFileComponent() {
    return CreateComponentInstance<CIniFile>();
}
