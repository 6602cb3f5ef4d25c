// Runs the benchmarks of a program with the usual console output and keeps each one's real
// time per iteration, by function name, so that main can print a ratio against a reference
// measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kdrm_bench {

class TimeCollector : public benchmark::ConsoleReporter {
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

// Initialises the library with the command line, runs what it selects and shuts it down.
// False for an argument the library does not know (reported).
inline bool RunAndCollectTimes(int* argc, char** argv, std::map<std::string, double>* times) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    *times = std::move(collector.times);
    return true;
}

}  // namespace kdrm_bench
