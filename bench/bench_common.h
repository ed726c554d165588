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

// The start of the shell command of the numpy peers of the Viterbi
// benchmarks: a single-threaded python3 -c program (its text left open for
// the caller to finish and close with the data file's name) that reads the
// data file (n, m, ls as doubles, the n symbols 1-based, the m x ls x m
// scores) into x (0-based), sts (float32) and S (zeros).
inline std::string NumpyViterbiPrologue() {
    return "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 -c \"\n"
           "import sys, time\n"
           "import numpy as np\n"
           "raw = np.fromfile(sys.argv[1], dtype=np.float64)\n"
           "n, m, ls = (int(v) for v in raw[:3])\n"
           "x = raw[3:3 + n].astype(np.int64) - 1\n"
           "sts = raw[3 + n:].reshape(m, ls, m).astype(np.float32)\n"
           "S = np.zeros(m, dtype=np.float32)\n";
}

}  // namespace benchcommon
