// The machine's description over injected sources (every text and table) and over this
// machine (/proc/cpuinfo and /proc/meminfo).

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fake_sources.h"
#include "plat/codepage.h"
#include "reporter/system_info.h"

namespace {

using qos_reporter::CSystemInfo;

using qos_reporter_test::FakeSources;

// Falls back to "?" when the UTF-16 text cannot be converted, so a bad text fails the comparison
// instead of throwing.
std::string U8(const std::u16string& text) { return plat::Utf16ToUtf8(text).value_or("?"); }

// The count text adds an s only above one, so 0 and 1 give "CPU" while 2 and 64 give "CPUs".
TEST(SystemInfo, CountAndMemoryTexts) {
    FakeSources fake;
    CSystemInfo info(&fake);
    for (const auto& [count, text] : std::vector<std::pair<std::uint32_t, std::string>>{
             {0, "0 CPU"}, {1, "1 CPU"}, {2, "2 CPUs"}, {64, "64 CPUs"}}) {
        fake.processors = count;
        EXPECT_EQ(U8(info.GetCpuCountText()), text);
    }
    constexpr std::uint64_t kMiB = 1024 * 1024;
    for (const auto& [bytes, text] : std::vector<std::pair<std::uint64_t, std::string>>{
             {static_cast<std::uint64_t>(2047.6 * kMiB), "2048MB"},  // 2048.1 printed whole
             {2047 * kMiB + kMiB / 2, "2048MB"},                     // exactly 2048.0
             {2046 * kMiB, "2046MB"},                                // 2046.5: the tie goes to even
             {2047 * kMiB, "2048MB"},                                // 2047.5: the tie goes to even
             {0, "0MB"},
             {24682156ull * 1024, "24104MB"}}) {
        fake.memory = bytes;
        EXPECT_EQ(U8(info.GetMemoryText()), text) << bytes;
    }
}

TEST(SystemInfo, ProcessorTextsAndFlags) {
    FakeSources fake;
    CSystemInfo info(&fake);
    EXPECT_EQ(U8(info.GetCpuVendor()), "GenuineIntel");
    // The brand comes back exactly as the fake sources give it, trailing spaces included.
    EXPECT_EQ(U8(info.GetCpuBrand()), "Fake(R) CPU @ 2.50GHz   ");  // untrimmed
    EXPECT_TRUE(info.HasHyperThreading());
    EXPECT_TRUE(info.HasMmx());
    EXPECT_FALSE(info.HasSpeedStep());

    // The argument is the measuring interval: a 10 ms sleep comes first, then the given 500.
    // Speeds of a gigahertz or more show as GHZ and lower ones as MHZ, with two decimals each.
    EXPECT_EQ(U8(info.GetCpuSpeedText(500)), "2.50GHZ");
    EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{10, 500}));
    fake.tsc_step = 800'000'000;
    EXPECT_EQ(U8(info.GetCpuSpeedText(1000)), "800.00MHZ");
    fake.counter_step = 0;  // a counter that stands still gives no speed, not a fault
    EXPECT_EQ(U8(info.GetCpuSpeedText(1000)), "0.00MHZ");
    fake.counter_step = 1'000'000'000;
    // 3,000,000,000 timestamp ticks against 1,000,000,000 counter ticks gives 3.00GHZ.
    fake.tsc_step = 3'000'000'000;
    fake.processors = 4;
    fake.sleeps.clear();
    // GetCpuText joins the brand, the count text and the speed with commas, and it measures over
    // 1000, as the recorded sleeps show.
    EXPECT_EQ(U8(info.GetCpuText()), "Fake(R) CPU @ 2.50GHz   ,4 CPUs,3.00GHZ");
    EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{10, 1000}));
}

TEST(SystemInfo, AdaptersOsAndAddresses) {
    FakeSources fake;
    CSystemInfo info(&fake);
    // With no adapters the text is empty; names are joined by ';' with no trailing separator.
    EXPECT_EQ(info.GetAdapterText(), u"");
    fake.adapters = {"PCI display controller 1234:0001", "Vendor Card"};
    EXPECT_EQ(U8(info.GetAdapterText()), "PCI display controller 1234:0001;Vendor Card");
    EXPECT_EQ(info.GetOsName(), u"Unknown");
    fake.os = "Linux 6.1.0";
    EXPECT_EQ(info.GetOsName(), u"Linux 6.1.0");

    fake.addresses = {0x0100000A, 0x0100007F};
    EXPECT_EQ(info.GetIPAddress(), u"10.0.0.1;127.0.0.1");
    fake.lookup_error = 11001;
    EXPECT_EQ(info.GetIPAddress(), u"");
    // lookup_error is still set here, yet only the host name line is logged for this call, which
    // shows the host name is read before the lookup.
    fake.host_error = 10014;
    EXPECT_EQ(info.GetIPAddress(), u"");
    EXPECT_EQ(fake.debug, (std::vector<std::u16string>{u"[QOS][CSystemInfo::GetIPAddress] Lookup Host Failed!",
                                                       u"[QOS][CSystemInfo::GetIPAddress]Get hostname Failed!"}));
}

TEST(SystemInfo, WindowsNamesOfVersionRecords) {
    struct Case {
        std::uint32_t major, minor;
        std::uint8_t product;
        std::uint16_t suite;
        std::uint16_t architecture;
        int r2;
        std::u16string service_pack;
        std::u16string name;
    };
    const std::uint16_t x64 = plat::PROCESSOR_ARCHITECTURE_AMD64;
    const std::uint16_t x86 = plat::PROCESSOR_ARCHITECTURE_INTEL;
    for (const Case& c : std::vector<Case>{
             {5, 0, 1, 0, x86, 0, u"", u"Windows 2000(5.0)"},
             {5, 1, 1, 0, x86, 0, u"Service Pack 3", u"Windows XP(5.1) Service Pack 3"},
             {5, 2, 1, 0, x64, 0, u"", u"Windows XP Professional x64 Edition(5.2)"},
             {5, 2, 3, 0, x64, 0, u"", u"Windows Server 2003(5.2)"},
             {5, 2, 3, 0x8000, x86, 1, u"", u"Windows Home Server(5.2)"},
             {5, 2, 3, 0, x86, 1, u"", u"Windows Server 2003 R2(5.2)"},
             {6, 0, 1, 0, x86, 0, u"", u"Windows Vista(6.0)"},
             {6, 0, 3, 0, x86, 0, u"", u"Windows Server 2008(6.0)"},
             {6, 1, 1, 0, x64, 0, u"Service Pack 1", u"Windows 7(6.1) Service Pack 1"},
             {6, 1, 2, 0, x64, 0, u"", u"Windows Server 2008 R2(6.1)"},
             {6, 2, 1, 0, x64, 0, u"", u"Unknown"},
             {10, 0, 1, 0, x64, 0, u"", u"Unknown"},
         }) {
        plat::OsVersionInfo v;
        v.dwMajorVersion = c.major;
        v.dwMinorVersion = c.minor;
        v.wProductType = c.product;
        v.wSuiteMask = c.suite;
        v.szCSDVersion = c.service_pack;
        EXPECT_EQ(U8(qos_reporter::WindowsOsName(v, c.architecture, c.r2)), U8(c.name));
    }
}

// Returns the first line that starts with the key, cut after its first colon and stripped of
// leading spaces and tabs; the result is empty when the file cannot be read or no line matches.
std::string ProcField(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(line.find(':') + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        return value;
    }
    return std::string();
}

std::string Trim(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

TEST(SystemInfo, ThisMachine) {
    // Built without sources, so it reads this machine, which the checks below compare with /proc.
    CSystemInfo info;
#if defined(__x86_64__)
    const std::string brand = Trim(U8(info.GetCpuBrand()));
    ASSERT_FALSE(brand.empty());
    for (const char c : brand) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << brand;
    info.CpuId(1);
    // CPUID leaf 1 puts the hypervisor-present flag in bit 31 of ECX, the third register.
    const bool hypervisor = (info.registers()[2] >> 31) & 1u;
    // Under a hypervisor the kernel may show a name of its own in place of the processor's.
    if (!hypervisor) {
        EXPECT_EQ(brand, Trim(ProcField("/proc/cpuinfo", "model name")));
    }
    EXPECT_EQ(U8(info.GetCpuVendor()), ProcField("/proc/cpuinfo", "vendor_id"));
#endif
    // MemTotal is in kB, so dividing by 1024 gives MiB; adding 0.5 before the %.0f print gives the
    // same rounding the injected cases expect.
    const double mib = std::stod(ProcField("/proc/meminfo", "MemTotal")) / 1024;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.0fMB", mib + 0.5);
    EXPECT_EQ(U8(info.GetMemoryText()), expected);
    EXPECT_EQ(U8(info.GetOsName()).rfind("Linux ", 0), 0u);
    const std::string count = U8(info.GetCpuCountText());
    EXPECT_NE(count.find(" CPU"), std::string::npos);
}

}  // namespace
