// Pack and unpack throughput of a connd answer (a quality-of-service package of a
// few hundred bytes: nested records, arrays of records and of strings), beside a
// plain memcpy of the same bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pack_samples.h"
#include "vdr/pack.h"

namespace {

struct Fixture {
    const VdrMeta* meta = nullptr;
    std::vector<uint8_t> host;  // the filled record
    std::vector<uint8_t> net;   // its network form
    Fixture() {
        const auto& lib = pack_samples::QosLib();
        meta = lib.meta("QOSCSPkg");
        pack_samples::HostRecord record(lib, "QOSCSPkg");
        pack_samples::FillQosGetRes(record, 6, 4, 8);
        host = record.bytes();
        net.resize(1 << 16);
        VdrData n{net.data(), static_cast<uint32_t>(net.size())};
        VdrData h{host.data(), static_cast<uint32_t>(host.size())};
        if (VdrHton(meta, &n, &h, 0) != 0) std::abort();
        net.resize(n.size);
    }
};

const Fixture& Data() {
    static const Fixture fixture;
    return fixture;
}

void BM_Pack(benchmark::State& state) {
    const Fixture& f = Data();
    std::vector<uint8_t> host = f.host;
    std::vector<uint8_t> out(f.net.size());
    for (auto _ : state) {
        VdrData n{out.data(), static_cast<uint32_t>(out.size())};
        VdrData h{host.data(), static_cast<uint32_t>(host.size())};
        if (VdrHton(f.meta, &n, &h, 0) != 0) state.SkipWithError("pack failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.net.size()));
}
BENCHMARK(BM_Pack);

void BM_Unpack(benchmark::State& state) {
    const Fixture& f = Data();
    std::vector<uint8_t> in = f.net;
    std::vector<uint8_t> host(f.host.size());
    for (auto _ : state) {
        VdrData h{host.data(), static_cast<uint32_t>(host.size())};
        VdrData n{in.data(), static_cast<uint32_t>(in.size())};
        if (VdrNtoh(f.meta, &h, &n, 0) != 0) state.SkipWithError("unpack failed");
        benchmark::DoNotOptimize(host.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.net.size()));
}
BENCHMARK(BM_Unpack);

// The outside reference: copying the network bytes as they are.
void BM_Memcpy(benchmark::State& state) {
    const Fixture& f = Data();
    std::vector<uint8_t> in = f.net;
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.data());
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.net.size()));
}
BENCHMARK(BM_Memcpy);

// Console output as usual, and the time per iteration of each benchmark kept.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::printf("record: QOSCSPkg connd answer, %zu network bytes, %zu host bytes\n",
                Data().net.size(), Data().host.size());
    const auto copy = collector.times.find("BM_Memcpy");
    if (copy == collector.times.end() || copy->second <= 0) return 0;
    for (const char* name : {"BM_Pack", "BM_Unpack"}) {
        const auto it = collector.times.find(name);
        if (it == collector.times.end()) continue;
        std::printf("%-10s %10.1f ns  memcpy %8.1f ns  ratio %.1fx memcpy\n", name + 3, it->second,
                    copy->second, it->second / copy->second);
    }
    return 0;
}
