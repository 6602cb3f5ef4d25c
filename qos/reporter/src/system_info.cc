// The machine's description.

#include "reporter/system_info.h"

#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/format.h"
#include "plat/socket.h"

namespace qos_reporter {

namespace {

// A short pause before the measurement starts.
constexpr std::uint32_t kSettleMs = 10;
constexpr std::uint32_t kCpuMeasureMs = 1000;

std::u16string FromAnsi(const std::string& text) {
    // value_or gives an empty text when the conversion fails.
    return plat::AnsiToUtf16(text, plat::ConvertMode::kSubstitute).value_or(std::u16string());
}

std::u16string FromUtf8(const std::string& text) {
    return plat::Utf8ToUtf16(text, plat::ConvertMode::kSubstitute).value_or(std::u16string());
}

// Packs each listed register's four bytes, least significant first, in the given order; {1, 3, 2}
// over leaf 0 gives the 12 vendor characters.
std::string RegisterText(const std::uint32_t* regs, std::initializer_list<int> order) {
    std::string text;
    for (const int i : order) {
        for (int b = 0; b < 4; ++b) text += static_cast<char>((regs[i] >> (8 * b)) & 0xFF);
    }
    return text;
}

}  // namespace

SystemSources::~SystemSources() = default;
void SystemSources::CpuId(std::uint32_t leaf, std::uint32_t registers[4]) { plat::CpuId(leaf, registers); }
std::uint32_t SystemSources::ProcessorCount() {
    plat::SYSTEM_INFO info{};
    plat::GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}
bool SystemSources::PerformanceFrequency(std::int64_t* frequency) { return plat::QueryPerformanceFrequency(frequency); }
bool SystemSources::PerformanceCounter(std::int64_t* count) { return plat::QueryPerformanceCounter(count); }
std::uint64_t SystemSources::TimeStampCounter() { return plat::ReadTimeStampCounter(); }
void SystemSources::Sleep(std::uint32_t ms) { plat::Sleep(ms); }
bool SystemSources::TotalPhysicalMemory(std::uint64_t* bytes) {
    plat::MEMORYSTATUSEX status{};
    if (!plat::GlobalMemoryStatusEx(&status)) return false;
    *bytes = status.ullTotalPhys;
    return true;
}
std::vector<std::string> SystemSources::DisplayAdapters() { return plat::DisplayAdapterDescriptions(); }
std::string SystemSources::OperatingSystemName() { return plat::OperatingSystemName(); }
plat::ErrorCode SystemSources::HostName(std::string* name) {
    char text[260] = {};
    // On failure the Winsock error is returned and *name is left as it was.
    if (plat::gethostname(text, sizeof text) != 0) return plat::WSAGetLastError();
    *name = text;
    return 0;
}
plat::ErrorCode SystemSources::ResolveAll(const std::string& host, std::vector<std::uint32_t>* addresses) {
    return plat::ResolveHostAddresses(host.c_str(), addresses);
}
void SystemSources::DebugOutput(const std::u16string& text) { plat::OutputDebugString(text); }

SystemSources* RealSystemSources() {
    // A function-local static is built once on first use, with initialization safe across threads,
    // and lives until the process exits.
    static SystemSources real;
    return &real;
}

CSystemInfo::CSystemInfo(SystemSources* sources) : sources_(sources) {}

// Every query overwrites regs_, so registers() shows the last leaf asked for.
void CSystemInfo::CpuId(std::uint32_t leaf) { sources_->CpuId(leaf, regs_); }

std::u16string CSystemInfo::GetCpuVendor() {
    CpuId(0);
    return FromAnsi(RegisterText(regs_, {1, 3, 2}));
}

std::u16string CSystemInfo::GetCpuBrand() {
    std::string brand;
    // Three leaves of 16 bytes each give 48 bytes.
    for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        CpuId(leaf);
        brand += RegisterText(regs_, {0, 1, 2, 3});
    }
    // With no NUL, find returns npos and all 48 bytes are kept.
    return FromAnsi(brand.substr(0, brand.find('\0')));
}

bool CSystemInfo::HasHyperThreading() {
    CpuId(1);
    // Leaf 1: EDX bit 28 is the hyper-threading flag; SpeedStep reads ECX bit 7, and MMX reads EDX
    // bit 23.
    return (regs_[3] >> 28) & 1u;
}

bool CSystemInfo::HasSpeedStep() {
    CpuId(1);
    return (regs_[2] >> 7) & 1u;
}

bool CSystemInfo::HasMmx() {
    CpuId(1);
    return (regs_[3] >> 23) & 1u;
}

std::u16string CSystemInfo::GetCpuSpeedText(std::uint32_t ms) {
    sources_->Sleep(kSettleMs);
    std::int64_t frequency = 0;
    std::int64_t counter0 = 0;
    std::int64_t counter1 = 0;
    sources_->PerformanceFrequency(&frequency);
    sources_->PerformanceCounter(&counter0);
    const std::uint64_t tsc0 = sources_->TimeStampCounter();
    sources_->Sleep(ms);
    sources_->PerformanceCounter(&counter1);
    const std::uint64_t tsc1 = sources_->TimeStampCounter();
    double hz = 0;
    // Hz is TSC ticks times the counter frequency divided by counter ticks. For example,
    // 3,000,000,000 TSC ticks while a 10 MHz counter advances 10,000,000 gives 3e9, shown as
    // "3.00GHZ". A counter that did not move, or a zero frequency, leaves hz at 0, shown as
    // "0.00MHZ".
    if (counter1 > counter0 && frequency > 0) {
        // 128 bits: the product passes 2^63 after a few seconds of a fast counter.
        const unsigned __int128 product = static_cast<unsigned __int128>(tsc1 - tsc0) * static_cast<std::uint64_t>(frequency);
        hz = static_cast<double>(static_cast<std::uint64_t>(product / static_cast<std::uint64_t>(counter1 - counter0)));
    }
    // 20 units hold up to 19 characters plus the terminator.
    char16_t text[20];
    if (hz > 1e9) plat::Format(text, u"%.2lfGHZ", hz / 1e9);
    else plat::Format(text, u"%.2lfMHZ", hz / 1e6);
    return text;
}

std::u16string CSystemInfo::GetCpuCountText() {
    const std::uint32_t count = sources_->ProcessorCount();
    char16_t text[260];
    // A count of 0 also gives the singular form, "0 CPU".
    if (count < 2) plat::Format(text, u"%d CPU", static_cast<int>(count));
    else plat::Format(text, u"%d CPUs", static_cast<int>(count));
    return text;
}

std::u16string CSystemInfo::GetCpuText() {
    return GetCpuBrand() + u"," + GetCpuCountText() + u"," + GetCpuSpeedText(kCpuMeasureMs);
}

std::u16string CSystemInfo::GetAdapterText() {
    std::u16string text;
    for (const std::string& adapter : sources_->DisplayAdapters()) {
        // A separator only between entries, so one adapter gives its description alone.
        if (!text.empty()) text += u";";
        text += FromUtf8(adapter);
    }
    return text;
}

std::u16string CSystemInfo::GetOsName() {
    const std::string name = sources_->OperatingSystemName();
    return name.empty() ? u"Unknown" : FromUtf8(name);
}

std::u16string CSystemInfo::GetMemoryText() {
    std::uint64_t bytes = 0;
    // A failed query leaves bytes at 0.
    sources_->TotalPhysicalMemory(&bytes);
    char16_t text[20];
    // Half a MiB is added to the size in MiB before formatting.
    plat::Format(text, u"%.lfMB", static_cast<double>(bytes) / 1024 / 1024 + 0.5);
    return text;
}

std::u16string CSystemInfo::GetIPAddress() {
    std::string host;
    // Any non-zero result counts as failure.
    if (sources_->HostName(&host) != 0) {
        sources_->DebugOutput(u"[QOS][CSystemInfo::GetIPAddress]Get hostname Failed!");
        return std::u16string();
    }
    std::vector<std::uint32_t> addresses;
    if (sources_->ResolveAll(host, &addresses) != 0) {
        sources_->DebugOutput(u"[QOS][CSystemInfo::GetIPAddress] Lookup Host Failed!");
        return std::u16string();
    }
    std::u16string text;
    for (const std::uint32_t address : addresses) {
        if (!text.empty()) text += u";";
        text += FromUtf8(plat::InetNtoa(address));
    }
    return text;
}

std::u16string WindowsOsName(const plat::OsVersionInfo& v, std::uint16_t architecture, int server_r2) {
    // The product type separates workstation and server names for 5.2, 6.0 and 6.1.
    const bool workstation = v.wProductType == plat::VER_NT_WORKSTATION;
    std::u16string name = u"Unknown";
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
        name = u"Windows 2000(5.0)";
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
        name = u"Windows XP(5.1)";
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 2) {
        // For 5.2 the order of checks matters: x64 workstation first, then server_r2 of 0 for
        // Server 2003, then the Home Server suite bit, and R2 otherwise.
        if (workstation && architecture == plat::PROCESSOR_ARCHITECTURE_AMD64) {
            name = u"Windows XP Professional x64 Edition(5.2)";
        } else if (server_r2 == 0) {
            name = u"Windows Server 2003(5.2)";
        } else if ((v.wSuiteMask & plat::VER_SUITE_WH_SERVER) != 0) {
            name = u"Windows Home Server(5.2)";
        } else {
            name = u"Windows Server 2003 R2(5.2)";
        }
    } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) {
        name = workstation ? u"Windows Vista(6.0)" : u"Windows Server 2008(6.0)";
    } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1) {
        name = workstation ? u"Windows 7(6.1)" : u"Windows Server 2008 R2(6.1)";
    }
    // For example, 6.1 as a workstation with "Service Pack 1" gives "Windows 7(6.1) Service Pack
    // 1".
    if (!v.szCSDVersion.empty()) name += u" " + v.szCSDVersion;
    return name;
}

}  // namespace qos_reporter
