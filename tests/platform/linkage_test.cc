// The platform library starts without the X libraries: the screen loads them when it first
// opens a display, so a process that shows no window never maps them; libkdrm.so likewise
// without libjpeg and JsonCpp, and "VabFact.dll" without JsonCpp. Read from the built
// library's dynamic section and dynamic symbols.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Dynamic {
    std::vector<std::string> needed;     // DT_NEEDED
    std::vector<std::string> undefined;  // dynamic symbols another object must give
    // Functions the object defines and yet calls through the dynamic linker, which then looks
    // each up at load.
    std::vector<std::string> ownCallsLookedUp;
};

// A 64-bit little-endian ELF's dynamic facts; empty when the file is not one.
Dynamic ReadDynamic(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Dynamic d;
    Elf64_Ehdr eh;
    if (file.size() < sizeof eh || file.compare(0, SELFMAG, ELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64) {
        return d;
    }
    std::memcpy(&eh, file.data(), sizeof eh);
    auto section = [&](std::size_t i) {
        Elf64_Shdr sh{};
        const std::size_t at = eh.e_shoff + i * eh.e_shentsize;
        if (i < eh.e_shnum && at + sizeof sh <= file.size()) {
            std::memcpy(&sh, file.data() + at, sizeof sh);
        }
        return sh;
    };
    auto string_at = [&](const Elf64_Shdr& table, std::size_t offset) {
        const std::size_t at = table.sh_offset + offset;
        return at < file.size() ? std::string(file.c_str() + at) : std::string();
    };
    auto symbol = [&](const Elf64_Shdr& table, std::size_t index) {
        Elf64_Sym sym{};
        const std::size_t at = table.sh_offset + index * sizeof sym;
        if (at + sizeof sym <= file.size()) std::memcpy(&sym, file.data() + at, sizeof sym);
        return sym;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type == SHT_RELA) {
            const Elf64_Shdr symbols = section(sh.sh_link);
            const Elf64_Shdr strings = section(symbols.sh_link);
            for (std::size_t at = sh.sh_offset;
                 at + sizeof(Elf64_Rela) <= sh.sh_offset + sh.sh_size &&
                 at + sizeof(Elf64_Rela) <= file.size();
                 at += sizeof(Elf64_Rela)) {
                Elf64_Rela rela;
                std::memcpy(&rela, file.data() + at, sizeof rela);
                if (ELF64_R_TYPE(rela.r_info) != R_X86_64_JUMP_SLOT) continue;
                const Elf64_Sym sym = symbol(symbols, ELF64_R_SYM(rela.r_info));
                if (sym.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(sym.st_info) == STT_FUNC) {
                    d.ownCallsLookedUp.push_back(string_at(strings, sym.st_name));
                }
            }
            continue;
        }
        if (sh.sh_type != SHT_DYNAMIC && sh.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr strings = section(sh.sh_link);
        for (std::size_t at = sh.sh_offset; at + sh.sh_entsize <= sh.sh_offset + sh.sh_size &&
                                             at + sh.sh_entsize <= file.size() && sh.sh_entsize;
             at += sh.sh_entsize) {
            if (sh.sh_type == SHT_DYNAMIC) {
                Elf64_Dyn dyn;
                std::memcpy(&dyn, file.data() + at, sizeof dyn);
                if (dyn.d_tag == DT_NEEDED) d.needed.push_back(string_at(strings, dyn.d_un.d_val));
            } else {
                Elf64_Sym sym;
                std::memcpy(&sym, file.data() + at, sizeof sym);
                if (sym.st_shndx == SHN_UNDEF && sym.st_name != 0) {
                    d.undefined.push_back(string_at(strings, sym.st_name));
                }
            }
        }
    }
    return d;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The built library at `path` needs no library named with one of `libraries` and calls no
// function named with one of `functions` before it loads them itself.
void ExpectLoadedLater(const char* path, std::initializer_list<const char*> libraries,
                       std::initializer_list<const char*> functions) {
    const Dynamic d = ReadDynamic(path);
    // The reading works: the C library is always there.
    ASSERT_NE(std::find(d.needed.begin(), d.needed.end(), "libc.so.6"), d.needed.end()) << path;
    for (const std::string& lib : d.needed) {
        for (const char* prefix : libraries) EXPECT_FALSE(StartsWith(lib, prefix)) << "needs " << lib;
    }
    ASSERT_FALSE(d.undefined.empty());
    for (const std::string& name : d.undefined) {
        for (const char* prefix : functions) {
            EXPECT_FALSE(StartsWith(name, prefix)) << "calls " << name << " before loading it";
        }
    }
}

TEST(PlatformLinkageTest, NeedsNoXLibraryAtStart) {
    ExpectLoadedLater(KDRM_PLATFORM_LIBRARY, {"libxcb", "libxkbcommon", "libX"}, {"xcb_", "xkb_"});
}

// The platform's calls to its own functions are bound when it is linked: the dynamic linker
// looks none of them up at every start.
TEST(PlatformLinkageTest, BindsItsOwnCallsWhenLinked) {
    const Dynamic d = ReadDynamic(KDRM_PLATFORM_LIBRARY);
    ASSERT_FALSE(d.needed.empty());
    EXPECT_TRUE(d.ownCallsLookedUp.empty())
        << d.ownCallsLookedUp.size() << " looked up at load, the first " << d.ownCallsLookedUp[0];
}

// The factory module starts without JsonCpp: the game-information module loads its server
// list reader at the first read.
TEST(VabFactLinkageTest, NeedsNoJsonReaderAtStart) {
    ExpectLoadedLater(KDRM_VABFACT_PATH, {"libjsoncpp"}, {"_ZN4Json", "_ZNK4Json"});
}

// libkdrm.so starts without libjpeg and JsonCpp: the card picture loads libjpeg at the first
// picture, the picture answer its JSON reader at the first answer.
TEST(LibraryLinkageTest, NeedsNoPictureLibraryAtStart) {
    ExpectLoadedLater(KDRM_LIBRARY_PATH, {"libjpeg", "libturbojpeg", "libjsoncpp"},
                      {"jpeg_", "_ZN4Json", "_ZNK4Json"});
}

}  // namespace
