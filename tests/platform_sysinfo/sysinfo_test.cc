// The machine's processors, memory, counter, cpuid, OS name and display adapters.

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/sysinfo.h"

namespace {

// The value of the first line "key : value" of a /proc file.
std::string ProcField(const char* file, const std::string& key) {
    // rfind at position 0 is a prefix test, so a longer key with the same start also matches. The
    // value is the text after the first colon with leading blanks removed; a unit such as " kB"
    // stays. An empty string is returned when no line matches.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        return value;
    }
    return std::string();
}

TEST(PlatSysinfo, ProcessorsAndMemory) {
    plat::SYSTEM_INFO info{};
    plat::GetSystemInfo(&info);
    // Processor count and page size must equal what sysconf reports.
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(info.dwPageSize, static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE)));
#if defined(__x86_64__)
    EXPECT_EQ(info.wProcessorArchitecture, plat::PROCESSOR_ARCHITECTURE_AMD64);
#endif
    plat::MEMORYSTATUSEX memory{};
    ASSERT_TRUE(plat::GlobalMemoryStatusEx(&memory));
    // MemTotal is given in KiB. stoull stops at " kB", and multiplying by 1024 gives the byte
    // total that ullTotalPhys must equal.
    const std::uint64_t kib = std::stoull(ProcField("/proc/meminfo", "MemTotal"));
    EXPECT_EQ(memory.ullTotalPhys, kib * 1024);
    EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);
    EXPECT_LE(memory.dwMemoryLoad, 100u);
    EXPECT_FALSE(plat::GlobalMemoryStatusEx(nullptr));
}

TEST(PlatSysinfo, CounterAndCpuid) {
    std::int64_t frequency = 0;
    ASSERT_TRUE(plat::QueryPerformanceFrequency(&frequency));
    // A frequency of 1e9 means the counter ticks once per nanosecond. Two reads in a row must
    // never go backwards.
    EXPECT_EQ(frequency, 1'000'000'000);
    std::int64_t first = 0;
    std::int64_t second = 0;
    ASSERT_TRUE(plat::QueryPerformanceCounter(&first));
    ASSERT_TRUE(plat::QueryPerformanceCounter(&second));
    EXPECT_GE(second, first);
#if defined(__x86_64__)
    std::uint32_t r[4];
    plat::CpuId(0, r);
    char vendor[13] = {};
    // The leaf-0 vendor text is pieced together from r[1], r[3] and r[2] in that order, and must
    // equal vendor_id in /proc/cpuinfo.
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    EXPECT_EQ(std::string(vendor), ProcField("/proc/cpuinfo", "vendor_id"));
    plat::CpuId(0x7FFFFFFF, r);  // above the highest standard leaf
    EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0u);
    const std::uint64_t tsc = plat::ReadTimeStampCounter();
    EXPECT_GT(plat::ReadTimeStampCounter(), tsc);
#endif
    // The OS name must start with "Linux ".
    EXPECT_EQ(plat::OperatingSystemName().rfind("Linux ", 0), 0u);
}

// The peak follows what the process really touched, and never falls below what is resident.
TEST(PlatSysinfo, ProcessMemoryPeakGrowsWithTouchedPages) {
    plat::PROCESS_MEMORY_COUNTERS before{};
    ASSERT_TRUE(plat::GetProcessMemoryInfo(&before));
    EXPECT_GT(before.WorkingSetSize, 0u);
    EXPECT_GE(before.PeakWorkingSetSize, before.WorkingSetSize);
    // Maps 64 MiB. The memset writes every page, so all of them become resident.
    constexpr std::size_t kSize = 64u << 20;
    void* block = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    std::memset(block, 1, kSize);
    plat::PROCESS_MEMORY_COUNTERS during{};
    ASSERT_TRUE(plat::GetProcessMemoryInfo(&during));
    ::munmap(block, kSize);
    plat::PROCESS_MEMORY_COUNTERS after{};
    ASSERT_TRUE(plat::GetProcessMemoryInfo(&after));
    // The kernel's counts are a little behind (per-thread caches): a margin of 4 MiB.
    const std::uint64_t touched = before.WorkingSetSize + kSize - (4u << 20);
    EXPECT_GE(during.PeakWorkingSetSize, touched);
    EXPECT_GE(during.WorkingSetSize, touched);
    EXPECT_GE(after.PeakWorkingSetSize, touched) << "the peak outlives the pages";
    EXPECT_LT(after.WorkingSetSize, touched);
    EXPECT_FALSE(plat::GetProcessMemoryInfo(nullptr));
}

TEST(PlatSysinfo, ProcessMemoryStatusText) {
    // The live file parses.
    std::ifstream live("/proc/self/status");
    const std::string text((std::istreambuf_iterator<char>(live)), std::istreambuf_iterator<char>());
    plat::PROCESS_MEMORY_COUNTERS parsed{};
    ASSERT_TRUE(plat::ParseProcessMemoryStatus(text, &parsed));
    // Takes the live VmHWM value after its 6-character key, with blanks trimmed. The parser stores
    // bytes, so dividing by 1024 and adding " kB" must reproduce that text.
    std::string line = text.substr(text.find("VmHWM:") + 6);
    line = line.substr(0, line.find('\n'));
    line.erase(0, line.find_first_not_of(" \t"));
    EXPECT_EQ(std::to_string(parsed.PeakWorkingSetSize / 1024) + " kB", line);

    struct Case {
        const char* text;
        bool ok;
        std::uint64_t peak, now;
    };
    // The limit cases use 18014398509481983, which is 2^54 - 1. Times 1024 that is 2^64 - 1024,
    // the largest such value whose bytes fit in 64 bits; one more overflows.
    const Case cases[] = {
        {"Name:\tx\nVmPeak:\t  900 kB\nVmHWM:\t  500 kB\nVmRSS:\t  300 kB\n", true, 500 * 1024, 300 * 1024},
        {"VmRSS: 7 kB\nVmHWM: 8 kB", true, 8 * 1024, 7 * 1024},  // any order, no last line end
        {"VmHWM:\t  500 kB\n", false, 0, 0},                     // no VmRSS
        {"VmHWMX:\t 5 kB\nVmRSS:\t 3 kB\n", false, 0, 0},        // another key
        {"VmHWM:\t  kB\nVmRSS:\t 3 kB\n", false, 0, 0},          // no number
        {"VmHWM:\t 5 MB\nVmRSS:\t 3 kB\n", false, 0, 0},         // another unit
        {"VmHWM:\t 5x kB\nVmRSS:\t 3 kB\n", false, 0, 0},
        {"VmHWM:\t 99999999999999999999 kB\nVmRSS:\t 3 kB\n", false, 0, 0},  // too large
        {"VmHWM:\t 18014398509481983 kB\nVmRSS:\t 0 kB\n", true, 18014398509481983ull * 1024, 0},
        {"VmHWM:\t 18014398509481984 kB\nVmRSS:\t 0 kB\n", false, 0, 0},  // bytes past 64 bits
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The first two members start as 1 (peak) and 2 (current), so the checks can show that a
        // failed parse leaves both untouched.
        plat::PROCESS_MEMORY_COUNTERS counters{1, 2};
        EXPECT_EQ(plat::ParseProcessMemoryStatus(c.text, &counters), c.ok);
        EXPECT_EQ(counters.PeakWorkingSetSize, c.ok ? c.peak : 1u);
        EXPECT_EQ(counters.WorkingSetSize, c.ok ? c.now : 2u);
    }
    EXPECT_FALSE(plat::ParseProcessMemoryStatus("VmHWM: 1 kB\nVmRSS: 1 kB\n", nullptr));
}

TEST(PlatSysinfo, DisplayAdaptersOfASysfsTree) {
    char pattern[] = "/tmp/sysinfo_test_XXXXXX";
    // mkdtemp replaces the X's in place and creates a new, unique directory, which serves as the
    // tree's root.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    auto device = [&](const std::string& slot, const char* cls, const char* vendor, const char* id) {
        const std::string dir = root + "/bus/pci/devices/" + slot;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/class") << cls << "\n";
        std::ofstream(dir + "/vendor") << vendor << "\n";
        std::ofstream(dir + "/device") << id << "\n";
    };
    // An empty tree lists no adapters.
    EXPECT_TRUE(plat::DisplayAdapterDescriptions(root).empty());
    device("0000:00:00.0", "0x060000", "0x8086", "0x0d57");
    device("0000:00:03.0", "0x030200", "0xabcd", "0x0002");
    device("0000:00:02.0", "0x030000", "0xabcd", "0x0001");
    // The 0x06 class device is left out while both 0x03 ones appear. Each is shown as
    // vendor:device without the 0x prefix. Slot 00:02.0 comes first although it was created last.
    EXPECT_EQ(plat::DisplayAdapterDescriptions(root),
              (std::vector<std::string>{"PCI display controller abcd:0001", "PCI display controller abcd:0002"}));
    std::filesystem::remove_all(root);
}

}  // namespace
