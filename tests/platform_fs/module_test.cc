// Module loading under configured ".dll" names: load, look up, unload, module handles.
#include "plat/module.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fs_fixture.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/path.h"
#include "plat/text.h"

// Exported from the test executable with C linkage and default visibility, so GetProcAddress on
// the executable's handle can find it under this plain name.
extern "C" __attribute__((visibility("default"))) int FsTestExported() {
    return 5;
}

namespace fs_test {
namespace {

using plat::GetLastError;
using plat::HMODULE;

// Each test starts with the module file named by KDRM_FS_TESTMOD copied twice under client/, plus
// a client/bad.dll holding plain text.
class FsModuleTest : public FsTest {
protected:
    void SetUp() override {
        FsTest::SetUp();
        MakeHostDir("client/Plugins");
        // The same bytes under two names let a test show that two files make two modules.
        std::filesystem::copy_file(KDRM_FS_TESTMOD, Host("client/TestMod.dll"));
        std::filesystem::copy_file(KDRM_FS_TESTMOD, Host("client/Plugins/Other.dll"));
        // A file with the right extension but no shared object in it. LoadFailures expects
        // ERROR_BAD_EXE_FORMAT for it.
        WriteHost("client/bad.dll", "this is not a shared object");
    }

    // Casts GetProcAddress's result to the function pointer type Fn. A failed lookup stays null,
    // so callers check the result before calling through it.
    template <class Fn>
    Fn Proc(HMODULE m, const char* name) {
        return reinterpret_cast<Fn>(plat::GetProcAddress(m, name));
    }
};

TEST_F(FsModuleTest, LoadFindCallUnload) {
    HMODULE h = plat::LoadLibrary(u"testmod.dll");
    ASSERT_NE(h, nullptr) << plat::LastModuleLoadMessage();
    // Upper case and a full drive path resolve to the same file, so the same handle comes back
    // with its reference count raised to two.
    EXPECT_EQ(plat::LoadLibrary(u"C:\\CLIENT\\TESTMOD.DLL"), h);  // same module, one more reference

    // GetModuleHandle matches the name regardless of case, without its extension, or as a path
    // with forward slashes.
    EXPECT_EQ(plat::GetModuleHandle(u"TestMod.dll"), h);
    EXPECT_EQ(plat::GetModuleHandle(u"TESTMOD"), h);
    EXPECT_EQ(plat::GetModuleHandle(u"c:/client/testmod.dll"), h);
    // The file name keeps the case of the file on disk, TestMod.dll, not the case of the name
    // asked for.
    EXPECT_EQ(plat::GetModuleFileName(h), u"C:\\client\\TestMod.dll");

    auto value = Proc<int (*)()>(h, "TestModuleValue");
    ASSERT_NE(value, nullptr);
    // TestModuleValue returns 42 and then 43, a count kept in the module's own data. That count
    // later shows whether the module was really unloaded.
    EXPECT_EQ(value(), 42);
    EXPECT_EQ(value(), 43);
    auto data = reinterpret_cast<int*>(plat::GetProcAddress(h, "TestModuleData"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*data, 7);
    // The module finds its own handle from an address of its code.
    auto self = Proc<HMODULE (*)()>(h, "TestModuleSelf");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self(), h);
    // An address of the module's exported data maps back to the same handle.
    EXPECT_EQ(plat::GetModuleFromAddress(data), h);

    // Only the module's own exports, not those of the libraries it uses.
    plat::SetLastError(0);
    // The module uses malloc, but lookup goes only through its own exports. A failed lookup sets
    // ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(plat::GetProcAddress(h, "malloc"), nullptr);
    EXPECT_EQ(GetLastError(), plat::ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(plat::GetProcAddress(h, "NoSuchExport"), nullptr);
    EXPECT_EQ(plat::GetProcAddress(h, nullptr), nullptr);

    // Two references: the first FreeLibrary keeps it.
    EXPECT_TRUE(plat::FreeLibrary(h));
    EXPECT_EQ(plat::GetModuleHandle(u"testmod.dll"), h);
    EXPECT_TRUE(plat::FreeLibrary(h));
    plat::SetLastError(0);
    // After the last FreeLibrary, the stale handle fails everywhere with ERROR_MOD_NOT_FOUND:
    // lookup, a third free, and an empty file name.
    EXPECT_EQ(plat::GetModuleHandle(u"testmod.dll"), nullptr);
    EXPECT_EQ(GetLastError(), plat::ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(plat::GetProcAddress(h, "TestModuleValue"), nullptr);
    EXPECT_EQ(GetLastError(), plat::ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(plat::FreeLibrary(h));
    EXPECT_EQ(GetLastError(), plat::ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(plat::GetModuleFileName(h), u"");

    // Really unloaded: loaded again, its data starts afresh.
    HMODULE again = plat::LoadLibrary(u"TestMod.dll");
    ASSERT_NE(again, nullptr);
    // 42 again, not 44: the counter restarted, so the earlier mapping really went away.
    EXPECT_EQ(Proc<int (*)()>(again, "TestModuleValue")(), 42);
    EXPECT_TRUE(plat::FreeLibrary(again));
}

TEST_F(FsModuleTest, NamesAsConfigurationGivesThem) {
    HMODULE a = plat::LoadLibrary(u"testmod");  // ".dll" appended to a bare name
    // A relative path through a subdirectory, with backslashes and different case, resolves to
    // client/Plugins/Other.dll.
    HMODULE b = plat::LoadLibrary(u"plugins\\OTHER.dll");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);  // two files, two modules
    EXPECT_EQ(plat::GetModuleFileName(b), u"C:\\client\\Plugins\\Other.dll");
    // A bare name of a module already in the process finds it wherever it came from.
    EXPECT_EQ(plat::LoadLibrary(u"other.dll"), b);
    EXPECT_EQ(plat::GetModuleHandle(u"Other"), b);
    EXPECT_EQ(plat::GetModuleHandle(u"C:\\client\\other.dll"), nullptr);  // a path must match whole
    // b holds two references, from the load by path and the load by bare name, so it is freed
    // twice. a is freed once.
    EXPECT_TRUE(plat::FreeLibrary(b));
    EXPECT_TRUE(plat::FreeLibrary(b));
    EXPECT_TRUE(plat::FreeLibrary(a));
    EXPECT_EQ(plat::GetModuleHandle(u"other.dll"), nullptr);
    EXPECT_EQ(plat::GetModuleHandle(u"testmod.dll"), nullptr);
}

TEST_F(FsModuleTest, LoadFailures) {
    struct Case {
        const char16_t* name;
        plat::ErrorCode error;
    } cases[] = {
        {u"missing.dll", plat::ERROR_MOD_NOT_FOUND},
        {u"C:\\nodir\\x.dll", plat::ERROR_MOD_NOT_FOUND},
        {u"bad.dll", plat::ERROR_BAD_EXE_FORMAT},
        {u"C:\\client", plat::ERROR_MOD_NOT_FOUND},
        {u"", plat::ERROR_MOD_NOT_FOUND},
        {nullptr, plat::ERROR_MOD_NOT_FOUND},
        {u"a|b.dll", plat::ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        // Clearing the last error first means the check sees only what LoadLibrary set.
        plat::SetLastError(0);
        EXPECT_EQ(plat::LoadLibrary(c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        // Hosts print it after the name: every refusal says why.
        EXPECT_NE(plat::LastModuleLoadMessage(), "");
    }
    // Loading the same bad file a second time fails again and still leaves a message.
    EXPECT_EQ(plat::LoadLibrary(u"bad.dll"), nullptr);
    EXPECT_NE(plat::LastModuleLoadMessage(), "");
    // Null handles are refused by both FreeLibrary and GetProcAddress.
    EXPECT_FALSE(plat::FreeLibrary(nullptr));
    EXPECT_EQ(plat::GetProcAddress(nullptr, "x"), nullptr);
}

TEST_F(FsModuleTest, TheExecutableAndThePlatformAreModules) {
    HMODULE exe = plat::GetModuleHandle(nullptr);
    ASSERT_NE(exe, nullptr);
    // The executable is a module too. The address of its exported function maps back to it, and
    // GetProcAddress finds that function by name.
    EXPECT_EQ(plat::GetModuleFromAddress(reinterpret_cast<const void*>(&FsTestExported)), exe);
    EXPECT_EQ(reinterpret_cast<void*>(plat::GetProcAddress(exe, "FsTestExported")),
              reinterpret_cast<void*>(&FsTestExported));
    // Its file name follows the executable directory the launcher or a test sets.
    EXPECT_EQ(plat::GetModuleFileName(nullptr), u"C:\\client\\platform_fs_test");
    EXPECT_EQ(plat::GetModuleFileName(exe), u"C:\\client\\platform_fs_test");
    EXPECT_EQ(plat::GetModuleHandle(u"PLATFORM_FS_TEST."), exe);  // "name." has no extension
    EXPECT_TRUE(plat::FreeLibrary(exe));  // not loaded here: stays, as on Windows

    // The platform code is found through the address of plat::LoadLibrary. It lives in a shared
    // object distinct from the executable.
    HMODULE platform =
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&plat::LoadLibrary));
    ASSERT_NE(platform, nullptr);
    EXPECT_NE(platform, exe);
    // The library's full name, extension included, matches regardless of case.
    EXPECT_EQ(plat::GetModuleHandle(u"LIBKDRM_PLATFORM.SO"), platform);
    std::u16string path = plat::GetModuleFileName(platform);
    // Host paths appear under drive Z:. The 20 characters checked at the end are
    // "\libkdrm_platform.so": 1 + 16 + 3.
    EXPECT_EQ(path.substr(0, 3), u"Z:\\");
    EXPECT_EQ(path.substr(path.size() - 20), u"\\libkdrm_platform.so");
    // The full path returned by GetModuleFileName also looks the module up again.
    EXPECT_EQ(plat::GetModuleHandle(path.c_str()), platform);

    int on_stack = 0;
    plat::SetLastError(0);
    // A stack address belongs to no module: null, with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(plat::GetModuleFromAddress(&on_stack), nullptr);
    EXPECT_EQ(GetLastError(), plat::ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(plat::GetModuleFromAddress(nullptr), nullptr);
}

TEST_F(FsModuleTest, FileNameIntoABuffer) {
    char16_t buf[32];
    // Filling with '#' shows which slots the call writes.
    std::fill(std::begin(buf), std::end(buf), u'#');
    uint32_t n = plat::GetModuleFileName(nullptr, buf, 32);
    // "C:\client\platform_fs_test" is 3 + 6 + 1 + 16 = 26 characters. The count excludes the
    // terminator written after them, which lets u16string read the buffer.
    EXPECT_EQ(n, 26u);
    EXPECT_EQ(std::u16string(buf), u"C:\\client\\platform_fs_test");

    std::fill(std::begin(buf), std::end(buf), u'#');
    plat::SetLastError(0);
    // With room for 10, nine characters and a terminator are written. The return equals the buffer
    // size and ERROR_INSUFFICIENT_BUFFER is set. buf[10] keeps its '#', so nothing is written past
    // the given size.
    EXPECT_EQ(plat::GetModuleFileName(nullptr, buf, 10), 10u);
    EXPECT_EQ(GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), u"C:\\client");
    EXPECT_EQ(buf[10], u'#');

    // Size 26 leaves no room for the terminator, so it is cut short and returns the size. Size 27
    // fits the whole name and returns 26. A caller tells the two apart only by comparing the
    // return with the size.
    EXPECT_EQ(plat::GetModuleFileName(nullptr, buf, 26), 26u);
    EXPECT_EQ(plat::GetModuleFileName(nullptr, buf, 27), 26u);
    // A null buffer with a nonzero size returns 0 with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(plat::GetModuleFileName(nullptr, nullptr, 28), 0u);
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
    int on_stack = 0;
    // A stack address passed as a module returns 0 with ERROR_MOD_NOT_FOUND, and the buffer is
    // left holding an empty string.
    EXPECT_EQ(plat::GetModuleFileName(reinterpret_cast<HMODULE>(&on_stack), buf, 32), 0u);
    EXPECT_EQ(GetLastError(), plat::ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(buf[0], 0);
}

// Libraries of the system, found by the dynamic linker's own search.
TEST(SystemLibraryTest, LoadsBySoname) {
    struct Case {
        const char* soname;
        const char* function;
    } cases[] = {{"libz.so.1", "zlibVersion"}, {"libm.so.6", "cos"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        HMODULE h = plat::LoadSystemLibrary(c.soname);
        ASSERT_NE(h, nullptr) << plat::LastModuleLoadMessage();
        EXPECT_NE(plat::GetProcAddress(h, c.function), nullptr);
        // The looked-up function's address maps back to the handle LoadSystemLibrary returned.
        EXPECT_EQ(plat::GetModuleFromAddress(
                      reinterpret_cast<const void*>(plat::GetProcAddress(h, c.function))),
                  h);
        std::u16string path = plat::GetModuleFileName(h);
        // The soname is widened character by character, which holds only for ASCII names. It must
        // then appear somewhere in the module's file name.
        EXPECT_NE(path.find(std::u16string(c.soname, c.soname + std::strlen(c.soname))),
                  std::u16string::npos);
        EXPECT_TRUE(plat::FreeLibrary(h));
    }
}

TEST(SystemLibraryTest, Refusals) {
    struct Case {
        const char* soname;
        plat::ErrorCode error;
    } cases[] = {
        {"libkdrm-not-here.so.1", plat::ERROR_MOD_NOT_FOUND},
        {"/lib/x86_64-linux-gnu/libz.so.1", plat::ERROR_INVALID_NAME},  // no paths
        {"", plat::ERROR_INVALID_NAME},
        {nullptr, plat::ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE is given a placeholder for the null case rather than a null pointer.
        SCOPED_TRACE(c.soname != nullptr ? c.soname : "(null)");
        plat::SetLastError(0);
        EXPECT_EQ(plat::LoadSystemLibrary(c.soname), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_NE(plat::LastModuleLoadMessage(), "");
    }
    // The message for a missing library includes the soname it looked for.
    EXPECT_EQ(plat::LoadSystemLibrary("libkdrm-not-here.so.1"), nullptr);
    EXPECT_NE(plat::LastModuleLoadMessage().find("libkdrm-not-here.so.1"), std::string::npos)
        << plat::LastModuleLoadMessage();
}

// Reads the whole module file into memory. A file that cannot be read yields an empty vector,
// which LoadsFromMemory guards against with its size check.
std::vector<char> TestModuleBytes() {
    std::ifstream in(KDRM_FS_TESTMOD, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// A pinned module stays mapped after its last FreeLibrary (a copy from memory, so that no
// other case meets it), and its data goes on; nothing that is not loaded is pinned.
TEST_F(FsModuleTest, APinnedModuleOutlivesItsLastFree) {
    std::vector<char> bytes = TestModuleBytes();
    // From memory, the module gets only the bare name given here.
    HMODULE h = plat::LoadLibraryFromMemory(bytes.data(), bytes.size(), u"Pinned.dll");
    ASSERT_NE(h, nullptr) << plat::LastModuleLoadMessage();
    auto value = Proc<int (*)()>(h, "TestModuleValue");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    EXPECT_TRUE(plat::PinModule(h));
    EXPECT_TRUE(plat::PinModule(h));  // twice is once
    // This frees the only reference. The pin must keep the module mapped anyway.
    EXPECT_TRUE(plat::FreeLibrary(h));
    // The function's address still maps to the handle, and the counter continues at 43 rather than
    // restarting.
    EXPECT_EQ(plat::GetModuleFromAddress(reinterpret_cast<const void*>(value)), h)
        << "unloaded though pinned";
    EXPECT_EQ(value(), 43);
    // A null handle cannot be pinned. The executable, which was never loaded by LoadLibrary, can
    // be.
    EXPECT_FALSE(plat::PinModule(nullptr));
    EXPECT_EQ(GetLastError(), plat::ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(plat::PinModule(plat::GetModuleHandle(nullptr)));  // the executable
}

// Modules carried as bytes in memory.
TEST_F(FsModuleTest, LoadsFromMemory) {
    std::vector<char> bytes = TestModuleBytes();
    ASSERT_GT(bytes.size(), 1000u);
    HMODULE h = plat::LoadLibraryFromMemory(bytes.data(), bytes.size(), u"MemMod.dll");
    ASSERT_NE(h, nullptr) << plat::LastModuleLoadMessage();
    bytes.assign(bytes.size(), 0);  // the module keeps its own copy

    auto value = Proc<int (*)()>(h, "TestModuleValue");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    // Even loaded from memory, the module finds its own handle from an address of its code.
    EXPECT_EQ(Proc<HMODULE (*)()>(h, "TestModuleSelf")(), h);
    // The file name is exactly the given name, with no drive or directory. GetModuleHandle still
    // matches it without extension and regardless of case.
    EXPECT_EQ(plat::GetModuleFileName(h), u"MemMod.dll");
    EXPECT_EQ(plat::GetModuleHandle(u"memmod"), h);
    EXPECT_EQ(plat::LoadLibrary(u"MEMMOD.DLL"), h);  // in the process: one more reference

    // The same bytes again are a second module with data of its own.
    std::vector<char> again_bytes = TestModuleBytes();
    // Identical bytes under another name make a separate module. Its counter starts at 42 while
    // h's goes on to 43.
    HMODULE again = plat::LoadLibraryFromMemory(again_bytes.data(), again_bytes.size(), u"Again.dll");
    ASSERT_NE(again, nullptr) << plat::LastModuleLoadMessage();
    EXPECT_NE(again, h);
    EXPECT_EQ(Proc<int (*)()>(again, "TestModuleValue")(), 42);
    EXPECT_EQ(value(), 43);
    EXPECT_EQ(plat::GetModuleFileName(again), u"Again.dll");
    EXPECT_TRUE(plat::FreeLibrary(again));

    // h holds two references, from LoadLibraryFromMemory and from LoadLibrary by name, so it takes
    // two frees to unload.
    EXPECT_TRUE(plat::FreeLibrary(h));
    EXPECT_EQ(plat::GetModuleHandle(u"MemMod.dll"), h);  // the LoadLibrary reference holds it
    EXPECT_TRUE(plat::FreeLibrary(h));
    plat::SetLastError(0);
    EXPECT_EQ(plat::GetModuleHandle(u"MemMod.dll"), nullptr);
    EXPECT_EQ(GetLastError(), plat::ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(plat::GetProcAddress(h, "TestModuleValue"), nullptr);
    EXPECT_FALSE(plat::FreeLibrary(h));
    EXPECT_EQ(GetLastError(), plat::ERROR_MOD_NOT_FOUND);

    // Unloaded for real: loaded again, its data starts afresh.
    HMODULE third = plat::LoadLibraryFromMemory(again_bytes.data(), again_bytes.size(), u"MemMod.dll");
    ASSERT_NE(third, nullptr) << plat::LastModuleLoadMessage();
    EXPECT_EQ(Proc<int (*)()>(third, "TestModuleValue")(), 42);
    EXPECT_TRUE(plat::FreeLibrary(third));
}

TEST_F(FsModuleTest, RefusesFromMemory) {
    const std::vector<char> module = TestModuleBytes();
    const std::string garbage = "this is not a shared object";
    std::vector<char> other_machine = module;
    // XOR with 0x7f changes the low byte of e_machine, so it differs from the built module's
    // value.
    other_machine[offsetof(Elf64_Ehdr, e_machine)] ^= 0x7f;
    std::vector<char> executable = module;
    // e_type is set to an executable's type instead of a shared object's.
    executable[offsetof(Elf64_Ehdr, e_type)] = ET_EXEC;
    struct Case {
        const char* what;
        const void* bytes;
        size_t size;
        const char16_t* name;
        plat::ErrorCode error;
    } cases[] = {
        {"garbage", garbage.data(), garbage.size(), u"x.dll", plat::ERROR_BAD_EXE_FORMAT},
        {"header cut", module.data(), 20, u"x.dll", plat::ERROR_BAD_EXE_FORMAT},
        {"other machine", other_machine.data(), other_machine.size(), u"x.dll",
         plat::ERROR_BAD_EXE_FORMAT},
        {"not a shared object", executable.data(), executable.size(), u"x.dll",
         plat::ERROR_BAD_EXE_FORMAT},
        {"body cut", module.data(), 256, u"x.dll", plat::ERROR_BAD_EXE_FORMAT},
        {"no bytes", nullptr, 10, u"x.dll", plat::ERROR_INVALID_PARAMETER},
        {"size 0", module.data(), 0, u"x.dll", plat::ERROR_INVALID_PARAMETER},
        {"no name", module.data(), module.size(), nullptr, plat::ERROR_INVALID_PARAMETER},
        {"empty name", module.data(), module.size(), u"", plat::ERROR_INVALID_PARAMETER},
        {"a path", module.data(), module.size(), u"C:\\client\\x.dll",
         plat::ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::SetLastError(0);
        EXPECT_EQ(plat::LoadLibraryFromMemory(c.bytes, c.size, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_NE(plat::LastModuleLoadMessage(), "");
    }
    // No refused load leaves a module registered under its name.
    EXPECT_EQ(plat::GetModuleHandle(u"x.dll"), nullptr);
}

// The dynamic linker maps what the program headers say without looking at the size or at the
// segments' order, then reads it: a copy cut short or with damaged headers must be refused
// before it gets there, or the process dies inside it (SIGBUS past the end of the copy,
// SIGSEGV elsewhere). The copy left whole, or given a sound entry for its program headers,
// still loads.
TEST_F(FsModuleTest, RefusesACutOrDamagedObjectFromMemory) {
    const std::vector<char> module = TestModuleBytes();
    Elf64_Ehdr header;
    ASSERT_GT(module.size(), sizeof header);
    std::memcpy(&header, module.data(), sizeof header);
    // The table is read below as an array of Elf64_Phdr. That holds only if each entry is exactly
    // that size.
    ASSERT_EQ(header.e_phentsize, sizeof(Elf64_Phdr));
    std::vector<Elf64_Phdr> headers(header.e_phnum);
    std::memcpy(headers.data(), module.data() + header.e_phoff,
                headers.size() * sizeof(Elf64_Phdr));
    // loadEnd is the greatest p_offset + p_filesz over the PT_LOAD entries. For example, segments
    // at offset 0 of size 0x500 and at 0x1000 of size 0x200 give 0x1200.
    size_t loadEnd = 0;  // where the last loaded byte of the file is
    // headers.size() means that no entry of that type was found, which the ASSERT_LTs below rule
    // out.
    size_t dynamic = headers.size();
    size_t note = headers.size();
    std::vector<size_t> loads;
    for (size_t i = 0; i < headers.size(); ++i) {
        const Elf64_Phdr& ph = headers[i];
        if (ph.p_type == PT_DYNAMIC) dynamic = i;
        if (ph.p_type == PT_NOTE) note = i;
        if (ph.p_type != PT_LOAD) continue;
        loads.push_back(i);
        loadEnd = std::max<size_t>(loadEnd, ph.p_offset + ph.p_filesz);
    }
    ASSERT_LT(dynamic, headers.size());
    ASSERT_LT(note, headers.size());  // made an entry for the program headers below
    // The overlap and order cases need at least two PT_LOAD entries.
    ASSERT_GE(loads.size(), 2u);
    const size_t firstLoad = loads.front();
    const size_t lastLoad = loads.back();
    // The wrapping case makes the last segment end at address 256. That is below its start only if
    // it starts above 256.
    ASSERT_GT(headers[lastLoad].p_vaddr, 256u);
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // The program headers' own entry, as a linker writes it (they are in the first segment).
    const auto tableEntry = [&](Elf64_Phdr& ph) {
        const Elf64_Phdr& first = headers[firstLoad];
        ph.p_type = PT_PHDR;
        ph.p_offset = header.e_phoff;
        ph.p_vaddr = ph.p_paddr = first.p_vaddr + (header.e_phoff - first.p_offset);
        ph.p_filesz = ph.p_memsz = headers.size() * sizeof(Elf64_Phdr);
        ph.p_align = 8;
    };
    const size_t tableEnd = header.e_phoff + headers.size() * sizeof(Elf64_Phdr);
    const size_t dynamicAt = headers[dynamic].p_offset;
    // The dynamic section ends at or before loadEnd, so a cut in its middle still lies within the
    // loaded bytes.
    ASSERT_LT(dynamicAt + headers[dynamic].p_filesz, loadEnd + 1);

    // A copy of the module with `change` applied to its headers (written back into it).
    const auto damaged = [&](auto change) {
        Elf64_Ehdr h = header;
        std::vector<Elf64_Phdr> phs = headers;
        change(h, phs);
        std::vector<char> bytes = module;
        std::memcpy(bytes.data(), &h, sizeof h);
        std::memcpy(bytes.data() + header.e_phoff, phs.data(), phs.size() * sizeof(Elf64_Phdr));
        return bytes;
    };
    // The first size bytes of the module.
    const auto cut = [&](size_t size) {
        return std::vector<char>(module.begin(), module.begin() + static_cast<long>(size));
    };
    using Ph = std::vector<Elf64_Phdr>;
    const struct Case {
        const char* what;
        std::vector<char> bytes;
    } cases[] = {
        {"cut after the ELF header", cut(sizeof(Elf64_Ehdr))},
        {"cut in the program headers", cut(tableEnd - sizeof(Elf64_Phdr) / 2)},
        {"cut after the program headers", cut(tableEnd)},
        {"cut in the loaded segments", cut((tableEnd + loadEnd) / 2)},
        {"cut in the dynamic section", cut(dynamicAt + headers[dynamic].p_filesz / 2)},
        {"cut a byte short", cut(loadEnd - 1)},
        {"entries of another size",
         damaged([](Elf64_Ehdr& h, Ph&) { h.e_phentsize = sizeof(Elf64_Phdr) / 2; })},
        {"no program headers", damaged([](Elf64_Ehdr& h, Ph&) { h.e_phnum = 0; })},
        {"a count past the table", damaged([](Elf64_Ehdr& h, Ph&) { h.e_phnum = PN_XNUM; })},
        {"the table past the end",
         damaged([&](Elf64_Ehdr& h, Ph&) { h.e_phoff = module.size() - sizeof(Elf64_Phdr); })},
        {"the table's offset wrapping", damaged([](Elf64_Ehdr& h, Ph&) { h.e_phoff = ~0ull; })},
        {"a loaded segment past the end",
         damaged([&](Elf64_Ehdr&, Ph& phs) { phs[firstLoad].p_filesz = module.size() + 1; })},
        {"a loaded segment wrapping", damaged([&](Elf64_Ehdr&, Ph& phs) {
             // 0x1000 + (2^64 - 0x1000) is 2^64, which wraps the segment's end to 0.
             phs[firstLoad].p_offset = 0x1000;
             phs[firstLoad].p_filesz = ~0ull - 0xFFF;
         })},
        {"the dynamic section past the end",
         damaged([&](Elf64_Ehdr&, Ph& phs) { phs[dynamic].p_offset = module.size(); })},
        {"the dynamic section outside the loaded segments",
         damaged([&](Elf64_Ehdr&, Ph& phs) { phs[dynamic].p_vaddr += std::uint64_t{1} << 40; })},
        {"the dynamic section in a segment's zero-filled part", damaged([&](Elf64_Ehdr&, Ph& phs) {
             Elf64_Phdr& last = phs[lastLoad];
             // The last segment gains two pages of zero-filled memory past its file bytes. The
             // dynamic section moves to the first 16-aligned address in that part.
             last.p_memsz = last.p_filesz + 2 * page;
             phs[dynamic].p_vaddr = (last.p_vaddr + last.p_filesz + 15) & ~std::uint64_t{15};
         })},
        {"the dynamic section misaligned",
         damaged([&](Elf64_Ehdr&, Ph& phs) { phs[dynamic].p_vaddr += 3; })},
        {"two loaded segments overlapping", damaged([&](Elf64_Ehdr&, Ph& phs) {
             // The second moved down by whole pages, as the linker wants, into the first.
             const Elf64_Phdr& first = phs[loads[0]];
             Elf64_Phdr& second = phs[loads[1]];
             // inside is the first segment's last byte. Subtracting (inside - p_offset) mod page
             // keeps the second segment's address congruent to its offset modulo the page size,
             // and puts it at or below inside, so the two segments overlap.
             const std::uint64_t inside = first.p_vaddr + first.p_memsz - 1;
             second.p_vaddr = inside - ((inside - second.p_offset) & (page - 1));
         })},
        {"the loaded segments out of order",
         damaged([&](Elf64_Ehdr&, Ph& phs) { std::swap(phs[loads[0]], phs[loads[1]]); })},
        {"a loaded segment's addresses wrapping", damaged([&](Elf64_Ehdr&, Ph& phs) {
             // Its end goes round the top of the address space to address 256.
             phs[lastLoad].p_memsz = ~phs[lastLoad].p_vaddr + 1 + 256;
         })},
        {"the program headers' entry outside the segments", damaged([&](Elf64_Ehdr&, Ph& phs) {
             // The note entry becomes a sound PT_PHDR entry, then moves 2^40 away, outside every
             // loaded segment.
             tableEntry(phs[note]);
             phs[note].p_vaddr += std::uint64_t{1} << 40;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Draining the debug output first means the check below sees only this load's lines.
        plat::TakeDebugOutput();
        plat::SetLastError(0);
        EXPECT_EQ(plat::LoadLibraryFromMemory(c.bytes.data(), c.bytes.size(), u"Damaged.dll"),
                  nullptr);
        EXPECT_EQ(GetLastError(), plat::ERROR_BAD_EXE_FORMAT);
        // rfind from position 0 returns 0 only if the message starts with the module name and a
        // colon.
        EXPECT_EQ(plat::LastModuleLoadMessage().rfind("Damaged.dll: ", 0), 0u)
            << plat::LastModuleLoadMessage();
        const std::vector<std::u16string> said = plat::TakeDebugOutput();
        // Each refusal writes exactly one debug line, naming the call and the module.
        EXPECT_TRUE(said.size() == 1 && said[0].starts_with(u"LoadLibraryFromMemory: Damaged.dll"));
    }
    EXPECT_EQ(plat::GetModuleHandle(u"Damaged.dll"), nullptr);

    // Sound copies show that the checks do not refuse a whole module, nor one with a valid entry
    // for its program headers.
    const struct Sound {
        const char* what;
        std::vector<char> bytes;
    } sound[] = {
        {"whole", module},
        {"with an entry for its program headers",
         damaged([&](Elf64_Ehdr&, Ph& phs) { tableEntry(phs[note]); })},
    };
    for (const Sound& c : sound) {
        SCOPED_TRACE(c.what);
        HMODULE h = plat::LoadLibraryFromMemory(c.bytes.data(), c.bytes.size(), u"Sound.dll");
        ASSERT_NE(h, nullptr) << plat::LastModuleLoadMessage();
        // Each load is a fresh module, so its counter starts at 42.
        EXPECT_EQ(Proc<int (*)()>(h, "TestModuleValue")(), 42);
        EXPECT_TRUE(plat::FreeLibrary(h));
    }
}

// Modules loaded from memory are known to the dynamic linker by descriptor paths: holding
// many at once still leaves a free path for the next.
TEST_F(FsModuleTest, ManyModulesFromMemoryAreHeldAtOnce) {
    const std::vector<char> bytes = TestModuleBytes();
    std::vector<HMODULE> held;
    // Forty modules stay loaded at once, each under a distinct name from Held0.dll to Held39.dll.
    for (int i = 0; i < 40; ++i) {
        const std::u16string name = u"Held" + plat::AsciiToUtf16(std::to_string(i)) + u".dll";
        HMODULE h = plat::LoadLibraryFromMemory(bytes.data(), bytes.size(), name.c_str());
        ASSERT_NE(h, nullptr) << i << ": " << plat::LastModuleLoadMessage();
        held.push_back(h);
    }
    // Every module is still callable, each with its own counter at 42, before each is freed.
    for (HMODULE h : held) {
        EXPECT_EQ(Proc<int (*)()>(h, "TestModuleValue")(), 42);
        EXPECT_TRUE(plat::FreeLibrary(h));
    }
}

}  // namespace
}  // namespace fs_test
