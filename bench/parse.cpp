// Loading a script: reading a 1 MB file of procedure definitions statement
// by statement through the lexer and parser, against CPython compiling the
// same amount of equivalent Python (compile(), measured in the same run by
// the python3 on PATH), and against reading the file line by line with fgets
// (the floor any reader pays for the input).  After the runs two lines give
// the time ratios parse / python-compile and parse / fgets.
//
// No collection runs while statements are only parsed, so each run keeps
// its trees; the runs are few.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include "bench_common.h"
#include "core/All.h"

namespace {

std::string scriptPath;
std::string pythonPath;

// The same definitions in Python, about 1 MB as well.
void makePython() {
    char tmpl[] = "/tmp/vorlan-parse-py-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    pythonPath = tmpl;
    std::string body = "(a, b):\n    t = a*b + f(a, [1, 2, 3], 'text')\n"
                       "    if t > 0.5:\n        return t\n    else:\n        return -t\n";
    std::string s;
    for (int n = 0; s.size() < 1000000; n++) s += "def x" + std::to_string(n) + body;
    if (write(fd, s.data(), s.size()) != ssize_t(s.size())) std::abort();
    close(fd);
}

// Best of five compile() times in milliseconds, or -1 when python3 fails.
double pythonCompileMs() {
    std::string cmd = "python3 -c \"import sys, time\n"
                      "src = open(sys.argv[1]).read()\n"
                      "best = min((lambda t0: (compile(src, 'x', 'exec'), time.perf_counter() - t0)[1])"
                      "(time.perf_counter()) for _ in range(5))\n"
                      "print(best * 1000)\" " + pythonPath;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    double ms = -1;
    if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
    pclose(p);
    return ms;
}

void makeScript() {
    char tmpl[] = "/tmp/vorlan-parse-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    scriptPath = tmpl;
    std::string line = " := proc(a, b) local t; t := a*b + f(a, [1, 2, 3], 'text'); "
                       "if t > 0.5 then t else -t fi end:\n";
    std::string s;
    for (int n = 0; s.size() < 1000000; n++) s += "x" + std::to_string(n) + line;
    if (write(fd, s.data(), s.size()) != ssize_t(s.size())) std::abort();
    close(fd);
}

void BM_Parse(benchmark::State &state) {
    INT statements = 0;
    for (auto _ : state) {
        if (Ropen(scriptPath.c_str(), UNIT_FILE) != 1) std::abort();
        for (;;) {
            if (yyparse() != 0) std::abort();
            if (IDLENGTH(parsestat, CONTROL, 2)) break;
            statements++;
        }
        Rclose();
    }
    state.SetItemsProcessed(statements);
}

void BM_Fgets(benchmark::State &state) {
    char line[1002];
    INT lines = 0;
    for (auto _ : state) {
        FILE *f = std::fopen(scriptPath.c_str(), "r");
        if (f == nullptr) std::abort();
        while (std::fgets(line, sizeof line, f) != nullptr) lines++;
        benchmark::DoNotOptimize(line);
        std::fclose(f);
    }
    state.SetItemsProcessed(lines);
}

BENCHMARK(BM_Parse)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fgets)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    VorlanBootstrap();
    InitReadUnits();
    optquiet = 1;
    makeScript();
    makePython();
    benchcommon::Recorder rec;
    if (!benchcommon::runBenchmarks(&argc, argv, rec)) return 1;
    double py = pythonCompileMs();
    unlink(scriptPath.c_str());
    unlink(pythonPath.c_str());
    auto p = rec.cpu.begin(), f = rec.cpu.begin();
    for (auto it = rec.cpu.begin(); it != rec.cpu.end(); ++it) {
        if (it->first.rfind("BM_Parse", 0) == 0) p = it;
        if (it->first.rfind("BM_Fgets", 0) == 0) f = it;
    }
    if (p != rec.cpu.end() && py > 0)
        std::printf("parse 1 MB script %8.2f ms  python3 compile() %8.2f ms  ratio %.2f\n",
                    p->second, py, p->second / py);
    if (p != rec.cpu.end() && f != rec.cpu.end() && f->second > 0)
        std::printf("parse 1 MB script %8.2f ms  fgets %8.2f ms  ratio parse/fgets %.1f\n",
                    p->second, f->second, p->second / f->second);
    return 0;
}
