// bench_common.h: the reporter and the run step every benchmark binary
// shares.  The reporter keeps the cpu time of each run so that main() can
// print the ratios against the peer measured in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace benchcommon {

// Keeps the cpu time per iteration of every run next to the normal output.
class Recorder : public benchmark::ConsoleReporter {
public:
    Recorder() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_None) {}
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Reads the benchmark flags and runs the registered benchmarks through rec;
// false when a flag was not understood.
inline bool runBenchmarks(int *argc, char **argv, Recorder &rec) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&rec);
    benchmark::Shutdown();
    return true;
}

}  // namespace benchcommon
