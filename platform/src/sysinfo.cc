// What the machine is, from Linux's own sources.

#include "plat/sysinfo.h"

#include <dirent.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "plat/error.h"

namespace plat {

namespace {

// The first line of the file, or empty when it cannot be read.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// ~0ul marks a missing or empty file. Shifted right by 16 it never equals 0x03, so a device
// without a class file is skipped as a non-display device.
unsigned long ReadHex(const std::string& path) {
    const std::string text = ReadLine(path);
    return text.empty() ? ~0ul : std::strtoul(text.c_str(), nullptr, 16);
}

// "Vendor Device" of the PCI ID database, or empty.
std::string PciName(unsigned vendor, unsigned device) {
    // In pci.ids a vendor line starts with four lowercase hex digits and two spaces, and its
    // devices follow on tab-indented lines; substr(6) and substr(7) drop those prefixes. The first
    // file that names the vendor decides the answer, even if only the vendor is found there.
    for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        std::ifstream in(path);
        if (!in) continue;
        char vendor_id[8];
        char device_id[8];
        std::snprintf(vendor_id, sizeof vendor_id, "%04x  ", vendor);
        std::snprintf(device_id, sizeof device_id, "\t%04x  ", device);
        std::string line;
        std::string vendor_name;
        while (std::getline(in, line)) {
            if (vendor_name.empty()) {
                if (line.rfind(vendor_id, 0) == 0) vendor_name = line.substr(6);
            } else if (line.rfind(device_id, 0) == 0) {
                return vendor_name + " " + line.substr(7);
            } else if (!line.empty() && line[0] != '\t' && line[0] != '#') {
                // An unindented, non-comment line starts the next vendor, so the device is not
                // listed and the vendor name alone is returned.
                return vendor_name;
            }
        }
        if (!vendor_name.empty()) return vendor_name;
    }
    return std::string();
}

}  // namespace

void GetSystemInfo(SYSTEM_INFO* info) {
    if (info == nullptr) return;
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__i386__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__arm__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    info->dwPageSize = static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE));
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // At least one processor is reported even when sysconf fails.
    info->dwNumberOfProcessors = online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

bool GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (status == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    // sysinfo counts memory in units of mem_unit bytes, and a unit of 0 is taken as 1.
    const std::uint64_t unit = si.mem_unit != 0 ? si.mem_unit : 1;
    status->ullTotalPhys = si.totalram * unit;
    // Free memory plus buffer memory counts as available. The page-file figures add swap to RAM.
    status->ullAvailPhys = (si.freeram + si.bufferram) * unit;
    status->ullTotalPageFile = (si.totalram + si.totalswap) * unit;
    status->ullAvailPageFile = (si.freeram + si.bufferram + si.freeswap) * unit;
    // The load is the used share in whole percent: 8 GiB total with 2 GiB available gives 100 - 25
    // = 75.
    status->dwMemoryLoad = status->ullTotalPhys == 0
                               ? 0
                               : static_cast<std::uint32_t>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys);
    return true;
}

namespace {

// The byte count of the status line "<key>:  <n> kB"; false when missing or malformed.
bool StatusKilobytes(std::string_view status, std::string_view key, std::uint64_t* bytes) {
    // Only the first line starting with key and a colon is used; for example "VmRSS:\t  1234 kB"
    // gives 1263616 bytes. Anything after the number other than exactly " kB" fails.
    for (std::size_t start = 0; start < status.size();) {
        std::size_t end = status.find('\n', start);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(start, end - start);
        start = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != ':') {
            continue;
        }
        line.remove_prefix(key.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kb = 0;
        std::size_t digits = 0;
        for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
            const auto digit = static_cast<std::uint64_t>(line[digits] - '0');
            if (kb > (UINT64_MAX / 1024 - digit) / 10) return false;  // bytes would not fit
            kb = kb * 10 + digit;
        }
        if (digits == 0 || line.substr(digits) != " kB") return false;
        *bytes = kb * 1024;
        return true;
    }
    return false;
}

}  // namespace

// Counters are written only when both lines parse. VmHWM gives the peak resident size and VmRSS
// the current one.
bool ParseProcessMemoryStatus(std::string_view status, PROCESS_MEMORY_COUNTERS* counters) {
    std::uint64_t peak = 0;
    std::uint64_t now = 0;
    if (counters == nullptr || !StatusKilobytes(status, "VmHWM", &peak) ||
        !StatusKilobytes(status, "VmRSS", &now)) {
        return false;
    }
    counters->PeakWorkingSetSize = peak;
    counters->WorkingSetSize = now;
    return true;
}

bool GetProcessMemoryInfo(PROCESS_MEMORY_COUNTERS* counters) {
    if (counters == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The "e" mode flag opens the file close-on-exec. The file is read in chunks until fread
    // returns 0, not by any reported size.
    std::FILE* file = std::fopen("/proc/self/status", "re");
    if (file == nullptr) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    if (!ParseProcessMemoryStatus(text, counters)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

bool QueryPerformanceCounter(std::int64_t* count) {
    if (count == nullptr) return false;
    // Reads the raw monotonic clock in nanoseconds, which is why QueryPerformanceFrequency reports
    // a fixed 1'000'000'000.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    *count = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    return true;
}

bool QueryPerformanceFrequency(std::int64_t* frequency) {
    if (frequency == nullptr) return false;
    *frequency = 1'000'000'000;
    return true;
}

void CpuId(std::uint32_t leaf, std::uint32_t registers[4]) {
    // Non-x86 builds and unanswered queries leave all four registers zero.
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid checks the leaf against the highest of its range and leaves zeros above it.
    if (__get_cpuid(leaf, &a, &b, &c, &d) != 0) {
        registers[0] = a;
        registers[1] = b;
        registers[2] = c;
        registers[3] = d;
    }
#else
    (void)leaf;
#endif
}

// Returns 0 on builds where no time-stamp counter is read.
std::uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

// The kernel name and release joined by a space, or empty if uname fails.
std::string OperatingSystemName() {
    struct utsname name {};
    if (::uname(&name) != 0) return std::string();
    return std::string(name.sysname) + " " + name.release;
}

// Lists the PCI devices under sysfs_root/bus/pci/devices that have the display class, one
// description per device, in sorted directory-name order. An unreadable directory gives an empty
// list.
std::vector<std::string> DisplayAdapterDescriptions(const std::string& sysfs_root) {
    std::vector<std::string> names;
    const std::string dir = sysfs_root + "/bus/pci/devices";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    std::vector<std::string> devices;
    while (const dirent* e = ::readdir(d)) {
        // Skips "." and ".." along with any other name that begins with a dot.
        if (e->d_name[0] != '.') devices.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(devices.begin(), devices.end());
    for (const std::string& device : devices) {
        const std::string base = dir + "/" + device;
        // The class file holds a 24-bit code whose top byte is the PCI base class, and 0x03 is the
        // display controller class.
        if ((ReadHex(base + "/class") >> 16) != 0x03) continue;
        const unsigned vendor = static_cast<unsigned>(ReadHex(base + "/vendor") & 0xFFFF);
        const unsigned id = static_cast<unsigned>(ReadHex(base + "/device") & 0xFFFF);
        std::string name = PciName(vendor, id);
        // Without a database entry the hex ids are used, giving for example "PCI display
        // controller abcd:1234".
        if (name.empty()) {
            char text[48];
            std::snprintf(text, sizeof text, "PCI display controller %04x:%04x", vendor, id);
            name = text;
        }
        names.push_back(name);
    }
    return names;
}

}  // namespace plat
