// What the machine is: processors, memory, display adapters, the operating system and a
// high-resolution counter, in the shape of the Windows calls (GetSystemInfo,
// GlobalMemoryStatusEx, QueryPerformanceCounter, the cpuid instruction, the version record
// of GetVersionEx).
//
// Every function reads the system afresh and is safe from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Processor architectures of SYSTEM_INFO.
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
    std::uint16_t wProcessorArchitecture;
    std::uint32_t dwPageSize;
    std::uint32_t dwNumberOfProcessors;  // processors online
};
void GetSystemInfo(SYSTEM_INFO* info);

struct MEMORYSTATUSEX {
    std::uint32_t dwMemoryLoad;  // percent in use
    std::uint64_t ullTotalPhys;
    std::uint64_t ullAvailPhys;
    std::uint64_t ullTotalPageFile;  // physical memory and swap
    std::uint64_t ullAvailPageFile;
};
// From sysinfo(2); false with the last error set when the system does not answer.
bool GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

// The memory of this process (GetProcessMemoryInfo of the current process), in bytes: the
// most it has had resident since it started (the kernel's VmHWM) and what is resident now
// (VmRSS).
struct PROCESS_MEMORY_COUNTERS {
    std::uint64_t PeakWorkingSetSize;
    std::uint64_t WorkingSetSize;
};
// Reads /proc/self/status afresh. False with ERROR_INVALID_PARAMETER for a null `counters`,
// ERROR_READ_FAULT when the file cannot be read, ERROR_INVALID_DATA when it lacks either
// value; `counters` is then unchanged.
bool GetProcessMemoryInfo(PROCESS_MEMORY_COUNTERS* counters);
// The same values from the text of a status file: its lines "VmHWM:" and "VmRSS:", each a
// decimal count of kB. False (and `counters` unchanged) when a line is missing, its number is
// malformed or too large, or its unit is not kB.
bool ParseProcessMemoryStatus(std::string_view status, PROCESS_MEMORY_COUNTERS* counters);

// A counter of CLOCK_MONOTONIC_RAW (not slewed by time adjustments) in nanoseconds, and its
// frequency (1e9). Real time, not the platform clock (clock.h): it measures the processor.
bool QueryPerformanceCounter(std::int64_t* count);
bool QueryPerformanceFrequency(std::int64_t* frequency);

// The cpuid instruction: registers {eax, ebx, ecx, edx} of `leaf` (sub-leaf 0); all zero
// for a leaf above the processor's highest, or on a processor without cpuid.
void CpuId(std::uint32_t leaf, std::uint32_t registers[4]);
// The processor's time-stamp counter (rdtsc); 0 where there is none.
std::uint64_t ReadTimeStampCounter();

// The fields of OSVERSIONINFOEXW that describe a Windows version; the tables that name a
// Windows version work on it. Linux has no such record: its name comes from uname
// (OperatingSystemName).
inline constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_CE = 3;
inline constexpr std::uint8_t VER_NT_WORKSTATION = 1;
inline constexpr std::uint16_t VER_SUITE_WH_SERVER = 0x8000;
struct OsVersionInfo {
    std::uint32_t dwMajorVersion = 0;
    std::uint32_t dwMinorVersion = 0;
    std::uint32_t dwBuildNumber = 0;
    std::uint32_t dwPlatformId = 0;
    std::u16string szCSDVersion;  // service pack, e.g. u"Service Pack 1"
    std::uint16_t wSuiteMask = 0;
    std::uint8_t wProductType = 0;
};

// "Linux 6.1.0-18-amd64" (uname's system name and release); empty when uname fails.
std::string OperatingSystemName();

// The descriptions of the PCI display controllers (class 0x03) under `sysfs_root`
// ("/sys" on a live system; tests give a tree of their own): each the vendor and device
// names of the system's PCI ID database when it has them, else "PCI display controller
// vvvv:dddd". Empty when there is none.
std::vector<std::string> DisplayAdapterDescriptions(const std::string& sysfs_root = "/sys");

}  // namespace plat
