#include "plat/module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "path_internal.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/path.h"
#include "plat/text.h"

namespace plat {

namespace {

// A module loaded here: its dlopen handle, the references taken on it, and the name given
// to a module loaded from memory.
struct Loaded {
    void* dl = nullptr;
    int count = 0;
    std::u16string memory_name;
};

// References taken by the loads, per module base address. The dynamic linker counts
// them too (each load is one dlopen, each FreeLibrary one dlclose); this table
// tells modules loaded here from modules that only happen to be in the process.
struct LoadTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, Loaded> loaded;
};

LoadTable& Loads() {
    static LoadTable* table = new LoadTable;
    return *table;
}

thread_local std::string t_load_message;

struct ModuleInfo {
    uintptr_t base = 0;
    std::string host_path;  // empty for the executable
    bool is_executable = false;
    std::u16string memory_name;  // the name given to a module loaded from memory
};

// Every module mapped in the process, in the dynamic linker's order (the executable first).
// The callback runs under the dynamic linker's lock: it only copies, it calls nothing that
// could take another lock of the linker.
std::vector<ModuleInfo> ListModules() {
    struct Walk {
        std::vector<ModuleInfo> modules;
        uintptr_t page_mask;
        bool first = true;
    } walk{{}, ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* w = static_cast<Walk*>(data);
            bool first = w->first;
            w->first = false;
            const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (!first && name[0] != '/') return 0;  // the vDSO and the like: no file
            uintptr_t base = UINTPTR_MAX;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                base = std::min<uintptr_t>(base, info->dlpi_addr + (ph.p_vaddr & w->page_mask));
            }
            if (base == UINTPTR_MAX) return 0;
            ModuleInfo m;
            m.base = base;
            m.is_executable = first;
            if (!first) m.host_path = name;
            w->modules.push_back(std::move(m));
            return 0;
        },
        &walk);
    LoadTable& t = Loads();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (ModuleInfo& m : walk.modules) {
        auto it = t.loaded.find(m.base);
        if (it != t.loaded.end()) m.memory_name = it->second.memory_name;
    }
    return std::move(walk.modules);
}

bool FindModule(uintptr_t base, ModuleInfo* out) {
    for (ModuleInfo& m : ListModules()) {
        if (m.base == base) {
            *out = std::move(m);
            return true;
        }
    }
    return false;
}

HMODULE ToHandle(uintptr_t base) {
    return reinterpret_cast<HMODULE>(base);
}
uintptr_t ToBase(HMODULE module) {
    return reinterpret_cast<uintptr_t>(module);
}

// The base address of the module behind a dlopen handle.
uintptr_t BaseOfDlHandle(void* dl) {
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return 0;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(map->l_ld), &info) == 0) return 0;
    return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

// A bare name gets ".dll" when it has no extension ("name." means explicitly none).
std::u16string WithDefaultExtension(std::u16string name) {
    if (!name.empty() && name.back() == u'.') {
        name.pop_back();
    } else if (name.find(u'.') == std::u16string::npos) {
        name += u".dll";
    }
    return name;
}

bool IsBareName(std::u16string_view name) {
    return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

std::u16string FileNameOf(const ModuleInfo& m) {
    if (!m.memory_name.empty()) return m.memory_name;
    std::u16string exe = GetExecutablePath();
    if (m.is_executable) return exe.substr(exe.find_last_of(u'\\') + 1);
    return Utf8ToUtf16(internal::HostBaseName(m.host_path), ConvertMode::kSubstitute).value();
}

std::u16string WindowsPathOf(const ModuleInfo& m) {
    if (!m.memory_name.empty()) return m.memory_name;
    if (m.is_executable) return GetExecutablePath();
    std::u16string path;
    if (!HostPathToWindows(m.host_path, &path)) return {};
    return path;
}

// A temporary dlopen reference on a mapped module, for dlsym. Null when it is gone.
void* OpenExisting(const ModuleInfo& m) {
    if (m.is_executable) return dlopen(nullptr, RTLD_LAZY);
    return dlopen(m.host_path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

// One more reference; a module loaded from memory also gets its name.
void CountLoad(uintptr_t base, void* dl, std::u16string_view memory_name = {}) {
    LoadTable& t = Loads();
    std::lock_guard<std::mutex> lock(t.mutex);
    Loaded& entry = t.loaded[base];
    entry.dl = dl;
    entry.count += 1;
    if (!memory_name.empty()) entry.memory_name = memory_name;
}

// The handle of a fresh dlopen, counted; null (dlclosed, ERROR_MOD_NOT_FOUND) when its
// mapping cannot be found.
HMODULE CountNewLoad(void* dl, const std::string& what, std::u16string_view memory_name = {}) {
    uintptr_t base = BaseOfDlHandle(dl);
    if (base == 0) {
        dlclose(dl);
        t_load_message = "no mapping found for " + what;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    CountLoad(base, dl, memory_name);
    return ToHandle(base);
}

std::string LoaderMessage() {
    const char* message = dlerror();
    return message != nullptr ? message : "dlopen failed";
}

// Whether `bytes` start with an ELF header of a shared object that this process could map:
// the same class, byte order and machine as this library's own header.
bool IsLoadableElf(const void* bytes, size_t size) {
    if (size < sizeof(ElfW(Ehdr))) return false;
    ElfW(Ehdr) header;
    std::memcpy(&header, bytes, sizeof(header));
    Dl_info self;
    if (dladdr(reinterpret_cast<const void*>(&IsLoadableElf), &self) == 0) return false;
    const auto* own = static_cast<const ElfW(Ehdr)*>(self.dli_fbase);
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == own->e_ident[EI_CLASS] &&
           header.e_ident[EI_DATA] == own->e_ident[EI_DATA] && header.e_type == ET_DYN &&
           header.e_machine == own->e_machine;
}

// Why the program headers of `bytes` (an ELF header IsLoadableElf accepted) do not describe an
// object that the dynamic linker can map and read in `size` bytes; empty when they do. The
// linker maps the loaded segments into one reservation from the first to the last without
// looking at the file's size or at their order, and then reads the dynamic section and the
// program headers where the headers put them: a cut or damaged object would kill the process
// inside it (SIGBUS past the end of the file, SIGSEGV outside the mapping, a segment mapped
// over another or over memory of the process) instead of failing the load.
std::string ProgramHeaderFault(const void* bytes, size_t size) {
    ElfW(Ehdr) header;
    std::memcpy(&header, bytes, sizeof(header));
    if (header.e_phentsize != sizeof(ElfW(Phdr))) {
        return "program header entries of " + std::to_string(header.e_phentsize) + " bytes";
    }
    // At most 64 KiB of them, as the kernel's own loader takes.
    const size_t count = header.e_phnum;
    if (count == 0 || count > 65536 / sizeof(ElfW(Phdr))) {
        return std::to_string(count) + " program headers";
    }
    if (header.e_phoff > size || (size - header.e_phoff) / sizeof(ElfW(Phdr)) < count) {
        return "the program headers end past the " + std::to_string(size) + " bytes";
    }
    std::vector<ElfW(Phdr)> headers(count);
    std::memcpy(headers.data(), static_cast<const unsigned char*>(bytes) + header.e_phoff,
                count * sizeof(ElfW(Phdr)));
    const auto in_file = [size](const ElfW(Phdr)& ph) {
        return ph.p_offset <= size && ph.p_filesz <= size - ph.p_offset;
    };
    const auto extent = [](const ElfW(Phdr)& ph) { return std::max(ph.p_filesz, ph.p_memsz); };
    // The last address a segment may reach: its end is rounded up to a page.
    const ElfW(Addr) top = ~ElfW(Addr){0} - (static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE)) - 1);
    const ElfW(Phdr)* dynamic = nullptr;
    const ElfW(Phdr)* table = nullptr;
    const ElfW(Phdr)* previous = nullptr;
    for (const ElfW(Phdr)& ph : headers) {
        if (ph.p_type == PT_DYNAMIC) dynamic = &ph;
        if (ph.p_type == PT_PHDR) table = &ph;
        if ((ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC) && !in_file(ph)) {
            return std::string(ph.p_type == PT_LOAD ? "a loaded segment" : "the dynamic section") +
                   " (" + std::to_string(ph.p_filesz) + " bytes at " + std::to_string(ph.p_offset) +
                   ") ends past the " + std::to_string(size) + " bytes";
        }
        if (ph.p_type != PT_LOAD) continue;
        if (ph.p_vaddr > top || extent(ph) > top - ph.p_vaddr) {
            return "a loaded segment (" + std::to_string(extent(ph)) + " bytes at address " +
                   std::to_string(ph.p_vaddr) + ") wraps around the address space";
        }
        // In ascending order, as the format has them: each begins past the end of the one before.
        if (previous != nullptr && ph.p_vaddr < previous->p_vaddr + extent(*previous)) {
            return "the loaded segments at addresses " + std::to_string(previous->p_vaddr) +
                   " and " + std::to_string(ph.p_vaddr) + " overlap or are out of order";
        }
        previous = &ph;
    }
    // Why the linker cannot read what `ph` (at least `least` bytes of it, entries of `align`
    // bytes) places, where it reads it once mapped: in the part of a loaded segment that the
    // file fills, aligned. Empty when it can.
    const auto unreadable = [&headers, &extent](const ElfW(Phdr)& ph, ElfW(Xword) least,
                                                ElfW(Addr) align) -> std::string {
        if (ph.p_vaddr % align != 0) {
            return "is at address " + std::to_string(ph.p_vaddr) + ", not a multiple of " +
                   std::to_string(align);
        }
        const ElfW(Xword) length = std::max(extent(ph), least);
        for (const ElfW(Phdr)& load : headers) {
            if (load.p_type == PT_LOAD && ph.p_vaddr >= load.p_vaddr && length <= load.p_filesz &&
                ph.p_vaddr - load.p_vaddr <= load.p_filesz - length) {
                return std::string();
            }
        }
        return "lies outside the loaded bytes of the file";
    };
    if (table != nullptr) {
        const std::string why = unreadable(*table, count * sizeof(ElfW(Phdr)), alignof(ElfW(Phdr)));
        if (!why.empty()) return "the program headers' own entry " + why;
    }
    if (dynamic == nullptr) return std::string();  // the linker refuses it on its own
    const std::string why = unreadable(*dynamic, 0, alignof(ElfW(Dyn)));
    return why.empty() ? why : "the dynamic section " + why;
}

// Whether the dynamic linker already holds an object opened under `path`: it would hand
// that one back instead of reading the file (a module it kept after its last dlclose keeps
// its name though its descriptor is gone).
bool PathIsTaken(const std::string& path) {
    void* dl = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    dlerror();
    if (dl == nullptr) return false;
    dlclose(dl);
    return true;
}

std::string DescriptorPath(int file) {
    return "/proc/self/fd/" + std::to_string(file);
}

// Moves `*file` to a descriptor whose /proc path no loaded object carries. Each try holds
// one more descriptor open, so each looks at a new path, and each path taken is an object
// the linker holds: the tries end, by a free path or when no descriptor is left (false).
bool MoveToFreePath(int* file) {
    std::vector<int> taken;
    bool found = false;
    for (;;) {
        if (!PathIsTaken(DescriptorPath(*file))) {
            found = true;
            break;
        }
        int other = ::fcntl(*file, F_DUPFD_CLOEXEC, 0);  // the old one stays open meanwhile
        if (other < 0) break;
        taken.push_back(*file);
        *file = other;
    }
    for (int fd : taken) ::close(fd);
    return found;
}

// A memory file holding a copy of `bytes`; -1 with the message and last error set.
int MemoryFileOf(const void* bytes, size_t size, const std::string& name) {
    int file = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (file < 0) {
        t_load_message = std::string("no memory file (") + std::strerror(errno) + ")";
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    const auto* at = static_cast<const unsigned char*>(bytes);
    const auto* end = at + size;
    while (at < end) {
        ssize_t wrote = ::write(file, at, static_cast<size_t>(end - at));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            t_load_message =
                std::string("the memory file takes no more (") + std::strerror(errno) + ")";
            ::close(file);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return -1;
        }
        at += wrote;
    }
    return file;
}

bool IsElf(const std::string& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    bool elf = ::read(fd, magic, 4) == 4 && std::memcmp(magic,
                                                        "\x7f"
                                                        "ELF",
                                                        4) == 0;
    ::close(fd);
    return elf;
}

}  // namespace

HMODULE LoadLibrary(const char16_t* file) {
    t_load_message.clear();
    if (file == nullptr || *file == 0) {
        t_load_message = "no module name";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::u16string name = file;
    if (IsBareName(name)) {
        name = WithDefaultExtension(std::move(name));
        for (const ModuleInfo& m : ListModules()) {
            if (!EqualsI(FileNameOf(m), name)) continue;
            if (void* dl = OpenExisting(m)) {
                CountLoad(m.base, dl);
                return ToHandle(m.base);
            }
        }
    }

    internal::HostPath host;
    if (!internal::ResolvePath(std::u16string_view(name), false, &host)) {
        // The caller shows this text: a name that reaches no file says so.
        t_load_message = GetLastError() == ERROR_PATH_NOT_FOUND
                             ? "on no mapped drive or no such folder"
                             : "not a valid path";
        if (GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    struct stat st;
    if (::stat(host.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        t_load_message = "no such file: " + host.path;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* dl = dlopen(host.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        t_load_message = LoaderMessage();
        SetLastError(IsElf(host.path) ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return CountNewLoad(dl, host.path);
}

HMODULE LoadSystemLibrary(const char* soname) {
    t_load_message.clear();
    if (soname == nullptr || *soname == 0 || std::strchr(soname, '/') != nullptr) {
        t_load_message = "not a library name";
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    void* dl = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        t_load_message = LoaderMessage();
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return CountNewLoad(dl, soname);
}

HMODULE LoadLibraryFromMemory(const void* bytes, size_t size, const char16_t* name) {
    t_load_message.clear();
    if (bytes == nullptr || size == 0 || name == nullptr || *name == 0 || !IsBareName(name)) {
        t_load_message = "no bytes or no bare module name";
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name8 = Utf16ToUtf8(name, ConvertMode::kSubstitute).value();
    if (!IsLoadableElf(bytes, size)) {
        t_load_message = name8 + ": not a shared object for this machine";
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    const std::string fault = ProgramHeaderFault(bytes, size);
    if (!fault.empty()) {
        t_load_message = name8 + ": " + fault;
        OutputDebugString(Utf8ToUtf16("LoadLibraryFromMemory: " + t_load_message + ": not loaded\n",
                                      ConvertMode::kSubstitute)
                              .value());
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    int file = MemoryFileOf(bytes, size, name8.substr(0, 200));  // the kernel's bound is 249
    if (file < 0) return nullptr;
    if (!MoveToFreePath(&file)) {
        ::close(file);
        t_load_message = "no free descriptor path for " + name8;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const std::string path = DescriptorPath(file);
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(file);  // a loaded object keeps its mapping
    if (dl == nullptr) {
        t_load_message = LoaderMessage();
        if (t_load_message.starts_with(path)) t_load_message.replace(0, path.size(), name8);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return CountNewLoad(dl, name8, name);
}

std::string LastModuleLoadMessage() {
    return t_load_message;
}

bool FreeLibrary(HMODULE module) {
    uintptr_t base = ToBase(module);
    void* dl = nullptr;
    {
        LoadTable& t = Loads();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.loaded.find(base);
        if (it != t.loaded.end()) {
            dl = it->second.dl;
            if (--it->second.count == 0) t.loaded.erase(it);
        }
    }
    if (dl != nullptr) {
        dlclose(dl);  // outside the lock: static destructors may call back in here
        return true;
    }
    ModuleInfo m;
    if (base != 0 && FindModule(base, &m)) return true;  // pinned: not loaded through here
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
}

bool PinModule(HMODULE module) {
    ModuleInfo m;
    if (module == nullptr || !FindModule(ToBase(module), &m)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    if (m.is_executable) return true;
    // The flag stays on the object; the reference this open takes is given back at once.
    void* dl = dlopen(m.host_path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (dl == nullptr) {
        t_load_message = LoaderMessage();
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    dlclose(dl);
    return true;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    ModuleInfo m;
    if (module == nullptr || !FindModule(ToBase(module), &m)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* dl = OpenExisting(m);
    if (dl == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(dl, name);
    Dl_info info;
    bool own = symbol != nullptr && dladdr(symbol, &info) != 0 &&
               reinterpret_cast<uintptr_t>(info.dli_fbase) == m.base;
    dlclose(dl);
    if (!own) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandle(const char16_t* name) {
    std::vector<ModuleInfo> modules = ListModules();
    if (name == nullptr) {
        if (!modules.empty()) return ToHandle(modules.front().base);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::u16string wanted = name;
    if (IsBareName(wanted)) {
        wanted = WithDefaultExtension(std::move(wanted));
        for (const ModuleInfo& m : modules) {
            if (EqualsI(FileNameOf(m), wanted)) return ToHandle(m.base);
        }
    } else {
        std::u16string full = GetFullPathName(wanted);
        if (!full.empty()) {
            for (const ModuleInfo& m : modules) {
                if (EqualsI(WindowsPathOf(m), full)) return ToHandle(m.base);
            }
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE GetModuleFromAddress(const void* address) {
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ToHandle(reinterpret_cast<uintptr_t>(info.dli_fbase));
}

std::u16string GetModuleFileName(HMODULE module) {
    if (module == nullptr) return GetExecutablePath();
    ModuleInfo m;
    std::u16string path;
    if (FindModule(ToBase(module), &m)) path = WindowsPathOf(m);
    if (path.empty()) SetLastError(ERROR_MOD_NOT_FOUND);
    return path;
}

uint32_t GetModuleFileName(HMODULE module, char16_t* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string path = GetModuleFileName(module);
    if (path.empty()) {
        buffer[0] = 0;
        return 0;
    }
    if (path.size() < size) {
        std::copy(path.begin(), path.end(), buffer);
        buffer[path.size()] = 0;
        return static_cast<uint32_t>(path.size());
    }
    std::copy_n(path.begin(), size - 1, buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // namespace plat
