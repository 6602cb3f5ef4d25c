// Pack and unpack throughput of a connd answer (a quality-of-service package of a
// few hundred bytes: nested records, arrays of records and of strings), beside a
// plain memcpy of the same bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_times.h"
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

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> times;
    if (!kdrm_bench::RunAndCollectTimes(&argc, argv, &times)) return 1;
    std::printf("record: QOSCSPkg connd answer, %zu network bytes, %zu host bytes\n",
                Data().net.size(), Data().host.size());
    const auto copy = times.find("BM_Memcpy");
    if (copy == times.end() || copy->second <= 0) return 0;
    for (const char* name : {"BM_Pack", "BM_Unpack"}) {
        const auto it = times.find(name);
        if (it == times.end()) continue;
        std::printf("%-10s %10.1f ns  memcpy %8.1f ns  ratio %.1fx memcpy\n", name + 3, it->second,
                    copy->second, it->second / copy->second);
    }
    return 0;
}
