// Runs the benchmarks of a program with the usual console output and keeps each one's real
// time per iteration, by function name, so that main can print a ratio against a reference
// measured in the same run.
//
// On a shared or virtual machine one run of each can land in a quiet or a busy moment, so
// the programs run every benchmark several rounds, one round after another (A B C, A B C,
// ...), and print the median of the per-round ratios with its spread. KDRM_BENCH_ROUNDS=N
// sets the number of rounds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace kdrm_bench {

using Times = std::map<std::string, double>;

class TimeCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    Times times;
};

// The number of rounds: KDRM_BENCH_ROUNDS when it is a positive number, else `fallback`.
inline int RoundsSetting(int fallback) {
    const char* setting = std::getenv("KDRM_BENCH_ROUNDS");
    const int rounds = setting != nullptr ? std::atoi(setting) : 0;
    return rounds > 0 ? rounds : fallback;
}

// Initialises the library with the command line, runs what it selects `rounds` times and
// shuts it down; one map of times per round. False for an argument the library does not know
// (reported).
inline bool RunRounds(int* argc, char** argv, int rounds, std::vector<Times>* out) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    for (int round = 0; round < rounds; ++round) {
        if (rounds > 1) std::printf("round %d of %d\n", round + 1, rounds);
        TimeCollector collector;
        benchmark::RunSpecifiedBenchmarks(&collector);
        out->push_back(std::move(collector.times));
    }
    benchmark::Shutdown();
    return true;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The median over the rounds of one benchmark's time; 0 when no round measured it.
inline double MedianTime(const std::vector<Times>& rounds, const std::string& name) {
    std::vector<double> values;
    for (const Times& times : rounds) {
        const auto it = times.find(name);
        if (it != times.end()) values.push_back(it->second);
    }
    return Median(values);
}

// The ratio ours / reference in each round that measured both, summed up.
struct Ratio {
    int rounds = 0;
    double median = 0, low = 0, high = 0;
    double lowerQuartile = 0, upperQuartile = 0;  // the middle half of the rounds' ratios
};

inline Ratio RatioOverRounds(const std::vector<Times>& rounds, const std::string& ours,
                             const std::string& reference) {
    std::vector<double> values;
    for (const Times& times : rounds) {
        const auto a = times.find(ours);
        const auto b = times.find(reference);
        if (a != times.end() && b != times.end() && b->second > 0) {
            values.push_back(a->second / b->second);
        }
    }
    Ratio ratio;
    if (values.empty()) return ratio;
    ratio.rounds = static_cast<int>(values.size());
    ratio.median = Median(values);
    std::sort(values.begin(), values.end());
    ratio.low = values.front();
    ratio.high = values.back();
    const std::size_t n = values.size();
    ratio.lowerQuartile = values[n / 4];
    ratio.upperQuartile = values[n - 1 - n / 4];
    return ratio;
}

// "ratio 1.02 (median of 5 rounds, middle half 0.98-1.05, all 0.95-1.10)", or "ratio 1.02"
// for one round.
inline std::string RatioText(const Ratio& ratio) {
    char text[160];
    if (ratio.rounds > 1) {
        std::snprintf(text, sizeof(text),
                      "ratio %.2f (median of %d rounds, middle half %.2f-%.2f, all %.2f-%.2f)",
                      ratio.median, ratio.rounds, ratio.lowerQuartile, ratio.upperQuartile,
                      ratio.low, ratio.high);
    } else {
        std::snprintf(text, sizeof(text), "ratio %.2f", ratio.median);
    }
    return text;
}

// RunRounds that goes on until the ratio ours / reference over the rounds so far spreads less
// than `spread` of its median, after at least `least` rounds, or until `cap` rounds. The spread
// is that of the middle half of the rounds' ratios (upper quartile - lower quartile), which
// more rounds narrow; the whole range only widens with each busy moment. *steady says which
// ended it.
inline bool RunRoundsUntilSteady(int* argc, char** argv, int least, int cap,
                                 const std::string& ours, const std::string& reference,
                                 double spread, std::vector<Times>* out, bool* steady) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    *steady = false;
    for (int round = 0; round < cap; ++round) {
        std::printf("round %d (until the ratio spreads less than %.0f%%, at most %d)\n", round + 1,
                    spread * 100, cap);
        TimeCollector collector;
        benchmark::RunSpecifiedBenchmarks(&collector);
        out->push_back(std::move(collector.times));
        const Ratio ratio = RatioOverRounds(*out, ours, reference);
        if (round + 1 >= least && ratio.rounds > 0 && ratio.median > 0 &&
            (ratio.upperQuartile - ratio.lowerQuartile) / ratio.median < spread) {
            *steady = true;
            break;
        }
    }
    benchmark::Shutdown();
    return true;
}

}  // namespace kdrm_bench
