// Pack and unpack of a connd answer (a quality-of-service package of a few hundred bytes:
// nested records, arrays of records and of strings), beside a hand-written encoder and
// decoder of the same record (hand_codec.h), checked once to give the same bytes and the same
// host record, and a plain memcpy of the network bytes, all measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_times.h"
#include "hand_codec.h"
#include "pack_samples.h"
#include "vdr/pack.h"
#include "vdr/pack_plan.h"

namespace {

// Built once and shared by every benchmark and by main. The constructor fills a QOSCSPkg host
// record, packs it into its network form and checks the hand codec against both, aborting on any
// failure, so each benchmark can take the data as consistent.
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
        // VdrHton gets 65536 bytes of room; afterwards net keeps only the n.size bytes that the
        // call reports.
        net.resize(1 << 16);
        VdrData n{net.data(), static_cast<uint32_t>(net.size())};
        VdrData h{host.data(), static_cast<uint32_t>(host.size())};
        if (VdrHton(meta, &n, &h, 0) != 0) std::abort();
        net.resize(n.size);
        CheckHandCodec();
    }

    // The reference must do the same work: the same bytes from the same record, the same
    // record from the same bytes.
    void CheckHandCodec() const {
        // The host record must have exactly the layout of hand_codec::Pkg (20156 bytes), so a
        // memcpy gives the hand encoder the same fields that pack reads.
        if (host.size() != sizeof(hand_codec::Pkg)) Die("host record size differs");
        hand_codec::Pkg pkg;
        std::memcpy(&pkg, host.data(), sizeof pkg);
        // The 64 spare bytes mean an encoder that writes more than pack still succeeds, so the
        // mismatch shows up in the byte comparison below rather than as a failed encode.
        std::vector<uint8_t> out(net.size() + 64);
        size_t length = 0;
        if (hand_codec::Encode(pkg, out.data(), out.size(), &length) != 0) Die("hand encode failed");
        out.resize(length);
        if (out != net) Die("hand-written bytes differ from pack's");
        // Both records start zeroed (this one by its fill, theirs by new Pkg()). Decoding fills
        // only the fields the data carry, so the fields left alone still compare equal in the
        // memcmp.
        std::vector<uint8_t> ours(host.size(), 0);
        VdrData h{ours.data(), static_cast<uint32_t>(ours.size())};
        std::vector<uint8_t> in = net;
        VdrData n{in.data(), static_cast<uint32_t>(in.size())};
        if (VdrNtoh(meta, &h, &n, 0) != 0) Die("unpack failed");
        auto* theirs = new hand_codec::Pkg();
        size_t consumed = 0;
        // Decoding must also stop exactly where unpack did, or the two read different lengths of
        // input.
        if (hand_codec::Decode(net.data(), net.size(), theirs, &consumed) != 0 ||
            consumed != n.size) {
            Die("hand decode failed");
        }
        const bool same = std::memcmp(theirs, ours.data(), ours.size()) == 0;
        delete theirs;
        if (!same) Die("hand-decoded record differs from unpack's");
    }
    [[noreturn]] static void Die(const char* what) {
        std::fprintf(stderr, "vdr_pack_bench: %s\n", what);
        std::abort();
    }
};

// A function-local static is constructed on the first call, so the fixture is built and checked
// only once, whichever benchmark or main gets there first.
const Fixture& Data() {
    static const Fixture fixture;
    return fixture;
}

void BM_Pack(benchmark::State& state) {
    const Fixture& f = Data();
    // These are local copies because VdrData takes non-const pointers, which the shared const
    // fixture cannot give.
    std::vector<uint8_t> host = f.host;
    std::vector<uint8_t> out(f.net.size());
    for (auto _ : state) {
        VdrData n{out.data(), static_cast<uint32_t>(out.size())};
        VdrData h{host.data(), static_cast<uint32_t>(host.size())};
        // A run that fails is marked as an error, and TimeCollector drops it, so its pair gets no
        // ratio in that round.
        if (VdrHton(f.meta, &n, &h, 0) != 0) state.SkipWithError("pack failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Every benchmark counts the network size as its bytes per iteration, so their throughput
    // figures share one base.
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

// The same through a plan compiled once.
void BM_PlanPack(benchmark::State& state) {
    const Fixture& f = Data();
    // The plan is compiled before the timed loop, so its cost is not part of the measured time.
    const vdr::PackPlan plan(f.meta);
    std::vector<uint8_t> host = f.host;
    std::vector<uint8_t> out(f.net.size());
    for (auto _ : state) {
        VdrData n{out.data(), static_cast<uint32_t>(out.size())};
        VdrData h{host.data(), static_cast<uint32_t>(host.size())};
        if (plan.Hton(&n, &h, 0) != 0) state.SkipWithError("plan pack failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // out holds the last iteration's bytes. If they differ from pack's, the run is marked as an
    // error and its time is not kept.
    if (out != f.net) state.SkipWithError("plan pack gave other bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.net.size()));
}
BENCHMARK(BM_PlanPack);

void BM_PlanUnpack(benchmark::State& state) {
    const Fixture& f = Data();
    const vdr::PackPlan plan(f.meta);
    std::vector<uint8_t> in = f.net;
    std::vector<uint8_t> host(f.host.size());
    for (auto _ : state) {
        VdrData h{host.data(), static_cast<uint32_t>(host.size())};
        VdrData n{in.data(), static_cast<uint32_t>(in.size())};
        if (plan.Ntoh(&h, &n, 0) != 0) state.SkipWithError("plan unpack failed");
        benchmark::DoNotOptimize(host.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.net.size()));
}
BENCHMARK(BM_PlanUnpack);

void BM_HandPack(benchmark::State& state) {
    const Fixture& f = Data();
    // The 20156-byte Pkg lives on the heap. The copy is exact because CheckHandCodec already
    // required host to be sizeof(Pkg).
    auto* pkg = new hand_codec::Pkg();
    std::memcpy(pkg, f.host.data(), sizeof *pkg);
    std::vector<uint8_t> out(f.net.size());
    for (auto _ : state) {
        size_t length = 0;
        if (hand_codec::Encode(*pkg, out.data(), out.size(), &length) != 0) {
            state.SkipWithError("hand encode failed");
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    delete pkg;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.net.size()));
}
BENCHMARK(BM_HandPack);

void BM_HandUnpack(benchmark::State& state) {
    const Fixture& f = Data();
    std::vector<uint8_t> in = f.net;
    // Each iteration decodes into the same record, so fields the data do not carry keep their
    // zeroes from new Pkg().
    auto* pkg = new hand_codec::Pkg();
    for (auto _ : state) {
        size_t consumed = 0;
        if (hand_codec::Decode(in.data(), in.size(), pkg, &consumed) != 0) {
            state.SkipWithError("hand decode failed");
        }
        benchmark::DoNotOptimize(pkg);
        benchmark::ClobberMemory();
    }
    delete pkg;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.net.size()));
}
BENCHMARK(BM_HandUnpack);

// Copying the network bytes as they are: the floor of any codec.
void BM_Memcpy(benchmark::State& state) {
    const Fixture& f = Data();
    std::vector<uint8_t> in = f.net;
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        // Passing the source through DoNotOptimize stops the compiler from treating its contents
        // as known, so the copy is really done on every iteration.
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
    std::vector<kdrm_bench::Times> rounds;
    // This runs 3 rounds unless KDRM_BENCH_ROUNDS says otherwise, and exits with 1 on an argument
    // the library does not know.
    if (!kdrm_bench::RunRounds(&argc, argv, kdrm_bench::RoundsSetting(3), &rounds)) return 1;
    std::printf("record: QOSCSPkg connd answer, %zu network bytes, %zu host bytes\n",
                Data().net.size(), Data().host.size());
    // MedianTime gives 0 when no round measured BM_Memcpy, for example when a filter left it out,
    // and then the line is not printed.
    const double copy = kdrm_bench::MedianTime(rounds, "BM_Memcpy");
    if (copy > 0) std::printf("memcpy of the network bytes %.1f ns\n", copy);
    const struct {
        const char* ours;
        const char* reference;
    } pairs[] = {{"BM_Pack", "BM_HandPack"},
                 {"BM_PlanPack", "BM_HandPack"},
                 {"BM_Unpack", "BM_HandUnpack"},
                 {"BM_PlanUnpack", "BM_HandUnpack"}};
    for (const auto& pair : pairs) {
        const kdrm_bench::Ratio ratio = kdrm_bench::RatioOverRounds(rounds, pair.ours, pair.reference);
        // This skips pairs where no round measured both sides, such as a filtered-out or failed
        // benchmark.
        if (ratio.rounds == 0) continue;
        // pair.ours + 3 drops the "BM_" prefix ("BM_PlanPack" prints as "PlanPack"). A ratio above
        // 1 means ours is slower than the hand-written reference, for example 300 ns against 100
        // ns gives 3.00.
        std::printf("%-10s %8.1f ns  hand-written %6.1f ns  %s (target <= 3)\n", pair.ours + 3,
                    kdrm_bench::MedianTime(rounds, pair.ours),
                    kdrm_bench::MedianTime(rounds, pair.reference),
                    kdrm_bench::RatioText(ratio).c_str());
    }
    return 0;
}
