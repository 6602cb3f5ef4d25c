// A short description of the machine for quality-of-service reports: display adapters,
// processor (brand, count, measured speed), physical memory, the operating system and the
// host's IPv4 addresses, as UTF-16 texts. Every call asks the system afresh.
//
// The system is reached through SystemSources, so tests give a machine of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/sysinfo.h"

namespace qos_reporter {

// What CSystemInfo asks of the system. Safe to share between threads when the
// implementation is; the real one is.
class SystemSources {
public:
    virtual ~SystemSources();
    virtual void CpuId(std::uint32_t leaf, std::uint32_t registers[4]);
    virtual std::uint32_t ProcessorCount();
    virtual bool PerformanceFrequency(std::int64_t* frequency);
    virtual bool PerformanceCounter(std::int64_t* count);
    virtual std::uint64_t TimeStampCounter();
    // Waits on the platform's clock.
    virtual void Sleep(std::uint32_t ms);
    virtual bool TotalPhysicalMemory(std::uint64_t* bytes);
    virtual std::vector<std::string> DisplayAdapters();
    virtual std::string OperatingSystemName();
    // 0 with *name set, or the Winsock error.
    virtual plat::ErrorCode HostName(std::string* name);
    virtual plat::ErrorCode ResolveAll(const std::string& host, std::vector<std::uint32_t>* addresses);
    virtual void DebugOutput(const std::u16string& text);
};

// The machine this runs on. Lives as long as the process.
SystemSources* RealSystemSources();

// The operations by position, as the reporter calls them.
class ISystemInfo {
public:
    virtual std::u16string GetCpuText() = 0;      // 0
    virtual std::u16string GetAdapterText() = 0;  // 1
    virtual std::u16string GetOsName() = 0;       // 2
    virtual std::u16string GetMemoryText() = 0;   // 3
    virtual std::u16string GetIPAddress() = 0;    // 4

protected:
    ~ISystemInfo() = default;
};

class CSystemInfo final : public ISystemInfo {
public:
    explicit CSystemInfo(SystemSources* sources = RealSystemSources());

    // Brand, count text and speed text over 1000 ms, joined by ",".
    std::u16string GetCpuText() override;
    // The display adapters' descriptions joined by ";"; empty when there is none.
    std::u16string GetAdapterText() override;
    // On Linux uname's name and release ("Linux 6.1.0-18-amd64"); "Unknown" without one.
    std::u16string GetOsName() override;
    // Physical memory, "%.lfMB" of MiB + 0.5.
    std::u16string GetMemoryText() override;
    // The host name's IPv4 addresses joined by ";"; empty (and a debug line) when the name
    // or its lookup fails.
    std::u16string GetIPAddress() override;

    // Fills the register block from cpuid.
    void CpuId(std::uint32_t leaf);
    const std::uint32_t* registers() const { return regs_; }
    // The 12 characters of leaf 0 (EBX, EDX, ECX).
    std::u16string GetCpuVendor();
    // The 48 characters of leaves 0x80000002-0x80000004 up to the first NUL, untrimmed,
    // converted from the ANSI code page.
    std::u16string GetCpuBrand();
    bool HasHyperThreading();
    bool HasSpeedStep();
    bool HasMmx();
    // The clock measured against the performance counter for `ms`: "%.2lfGHZ" above 1e9 Hz,
    // else "%.2lfMHZ" (at most 19 characters). The process's priority is left alone.
    std::u16string GetCpuSpeedText(std::uint32_t ms);
    // "%d CPU" below 2 processors, else "%d CPUs".
    std::u16string GetCpuCountText();

private:
    SystemSources* sources_;
    std::uint32_t regs_[4] = {0, 0, 0, 0};
};

// The Windows names of a version record: "Windows XP(5.1)", "Windows 7(6.1)", ... with " "
// and the service pack appended when there is one; "Unknown" for other versions.
// `architecture` is SYSTEM_INFO's, `server_r2` GetSystemMetrics(SM_SERVERR2).
std::u16string WindowsOsName(const plat::OsVersionInfo& version, std::uint16_t architecture, int server_r2);

}  // namespace qos_reporter
