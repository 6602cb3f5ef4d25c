// A machine of the test's own for the reporter's system texts: every source answers what
// the test sets, and sleeps return at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reporter/system_info.h"

namespace qos_reporter_test {

// Stands in for every system query the reporter makes; each answer comes from the public fields
// below, so a test sets fields before constructing the reporter and reads the recorded calls
// afterwards.
class FakeSources : public qos_reporter::SystemSources {
public:
    // Every leaf starts as 16 zero bytes, so leaves not handled below answer all zeros.
    void CpuId(std::uint32_t leaf, std::uint32_t r[4]) override {
        std::memset(r, 0, 16);
        if (leaf == 0) {
            // The pieces are stored out of index order, so reading r[1], r[3], then r[2] gives the
            // twelve-character vendor text.
            std::memcpy(&r[1], "Genu", 4);
            std::memcpy(&r[3], "ineI", 4);
            std::memcpy(&r[2], "ntel", 4);
        } else if (leaf == 1) {
            // Leaf 1 sets only these two bits of r[3]; the other three words stay zero.
            r[3] = 1u << 28 | 1u << 23;
        } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
            // Each of the three brand leaves copies one 16-byte third of brand; for example, leaf
            // 0x80000003 copies bytes 16 to 31.
            std::memcpy(r, brand + (leaf - 0x80000002u) * 16, 16);
        }
    }
    std::uint32_t ProcessorCount() override { return processors; }
    bool PerformanceFrequency(std::int64_t* f) override {
        *f = 1'000'000'000;
        return true;
    }
    // Returns the current value, then advances it, so with the fixed frequency of 1e9 each read
    // comes one counter-second after the previous one.
    bool PerformanceCounter(std::int64_t* c) override {
        *c = counter;
        counter += counter_step;
        return true;
    }
    // Uses the same read-then-advance pattern: with the defaults the first read gives 5 and the
    // next gives 2,500,000,005.
    std::uint64_t TimeStampCounter() override {
        const std::uint64_t t = tsc;
        tsc += tsc_step;
        return t;
    }
    // Records the requested milliseconds instead of waiting, so tests run without delay.
    void Sleep(std::uint32_t ms) override { sleeps.push_back(ms); }
    bool TotalPhysicalMemory(std::uint64_t* bytes) override {
        *bytes = memory;
        return true;
    }
    std::vector<std::string> DisplayAdapters() override { return adapters; }
    std::string OperatingSystemName() override { return os; }
    // The name is always "box"; only the returned code can be set.
    plat::ErrorCode HostName(std::string* name) override {
        *name = "box";
        return host_error;
    }
    // The queried name is ignored, and out gets the configured list whatever code is returned.
    plat::ErrorCode ResolveAll(const std::string&, std::vector<std::uint32_t>* out) override {
        *out = addresses;
        return lookup_error;
    }
    void DebugOutput(const std::u16string& text) override { debug.push_back(text); }

    // Bytes after the literal are zero-filled, so the brand leaves return a zero-terminated
    // 48-byte block.
    char brand[48] = "Fake(R) CPU @ 2.50GHz   ";
    std::uint32_t processors = 1;
    std::int64_t counter = 0;
    std::int64_t counter_step = 1'000'000'000;
    std::uint64_t tsc = 5;
    std::uint64_t tsc_step = 2'500'000'000;
    std::vector<std::uint32_t> sleeps;
    std::uint64_t memory = 0;
    std::vector<std::string> adapters;
    std::string os;
    plat::ErrorCode host_error = 0;
    plat::ErrorCode lookup_error = 0;
    std::vector<std::uint32_t> addresses;
    std::vector<std::u16string> debug;
};

}  // namespace qos_reporter_test
