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

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

unsigned long ReadHex(const std::string& path) {
    const std::string text = ReadLine(path);
    return text.empty() ? ~0ul : std::strtoul(text.c_str(), nullptr, 16);
}

// "Vendor Device" of the PCI ID database, or empty.
std::string PciName(unsigned vendor, unsigned device) {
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
    const std::uint64_t unit = si.mem_unit != 0 ? si.mem_unit : 1;
    status->ullTotalPhys = si.totalram * unit;
    status->ullAvailPhys = (si.freeram + si.bufferram) * unit;
    status->ullTotalPageFile = (si.totalram + si.totalswap) * unit;
    status->ullAvailPageFile = (si.freeram + si.bufferram + si.freeswap) * unit;
    status->dwMemoryLoad = status->ullTotalPhys == 0
                               ? 0
                               : static_cast<std::uint32_t>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys);
    return true;
}

bool QueryPerformanceCounter(std::int64_t* count) {
    if (count == nullptr) return false;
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

std::uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

std::string OperatingSystemName() {
    struct utsname name {};
    if (::uname(&name) != 0) return std::string();
    return std::string(name.sysname) + " " + name.release;
}

std::vector<std::string> DisplayAdapterDescriptions(const std::string& sysfs_root) {
    std::vector<std::string> names;
    const std::string dir = sysfs_root + "/bus/pci/devices";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    std::vector<std::string> devices;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') devices.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(devices.begin(), devices.end());
    for (const std::string& device : devices) {
        const std::string base = dir + "/" + device;
        if ((ReadHex(base + "/class") >> 16) != 0x03) continue;
        const unsigned vendor = static_cast<unsigned>(ReadHex(base + "/vendor") & 0xFFFF);
        const unsigned id = static_cast<unsigned>(ReadHex(base + "/device") & 0xFFFF);
        std::string name = PciName(vendor, id);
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
