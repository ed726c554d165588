// ViterbiFast1 against ViterbiFast and against numpy, without a path, on
// 100000 symbols with dense automata of 64 and 512 states (4 symbols):
//
//   y_t = max over i of (y_(t-1)[i] - S[i]) + STS[i, x_t, :]
//
// numpy runs the same recurrence in float32, vectorised over the states,
// on the first 2000 symbols (the whole input would take minutes at 512
// states); its time is scaled to 100000 symbols.  The goals: ViterbiFast1
// at least as fast as ViterbiFast (ratio <= 1.0), and the ratio against
// numpy reported.  Before timing, both decoders' scores are checked to be
// equal to each other and to numpy's on the 2000 symbols, bit for bit.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_common.h"
#include "core/All.h"
#include "align/automata/viterbi.h"

namespace {

constexpr INT NSYMBOLS = 4, NINPUT = 100000, NPEER = 2000;
constexpr INT SIZES[] = {64, 512};

UINT rngState = 0x2545f4914f6cdd1dULL;
double uniform() {
    rngState ^= rngState << 13;
    rngState ^= rngState >> 7;
    rngState ^= rngState << 17;
    return double(rngState >> 11) / 9007199254740992.0;
}

struct Model {
    INT m = 0;
    ALGEB full = nullptr, peer = nullptr;  // argument sequences: all symbols, the first NPEER
    std::string path;                      // the data file for numpy
};
Model models[2];

// An input of n symbols as a LISTNUM.
ALGEB Input(const std::vector<double> &x, INT n) {
    ALGEB in = Newl1(n + 1, LISTNUM);
    for (INT t = 0; t < n; t++) LISTNUMD(in)[t] = x[size_t(t)];
    return in;
}

// The automaton as the language holds it, and the same numbers in a file
// for numpy: n, m, ls as doubles, the symbols (1-based), the scores.
void makeModel(Model &md, INT m) {
    md.m = m;
    std::vector<double> x(static_cast<size_t>(NINPUT)), raw = {double(NPEER), double(m), double(NSYMBOLS)};
    for (INT t = 0; t < NINPUT; t++) x[size_t(t)] = double(INT(uniform() * NSYMBOLS) + 1);
    raw.insert(raw.end(), x.begin(), x.begin() + NPEER);
    ALGEB rows = Newl1(m + 1, EXPSEQ);
    for (INT i = 0; i < m; i++) {
        ALGEB row = Newl1(NSYMBOLS + 1, EXPSEQ);
        for (INT k = 0; k < NSYMBOLS; k++) {
            ALGEB e = Newl1(m + 1, LISTNUM);
            for (INT j = 0; j < m; j++) raw.push_back(LISTNUMD(e)[j] = -5 * uniform());
            row[k + 1] = I(e);
        }
        rows[i + 1] = I(New2(LIST, row));
    }
    ALGEB sts = New2(LIST, rows);
    md.full = New3(EXPSEQ, Input(x, NINPUT), sts);
    md.peer = New3(EXPSEQ, Input(x, NPEER), sts);
    char tmpl[] = "/tmp/vorlan-viterbi1-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    md.path = tmpl;
    const size_t bytes = raw.size() * sizeof(double);
    if (write(fd, raw.data(), bytes) != ssize_t(bytes)) std::abort();
    close(fd);
}

double scoreOf(ALGEB r) { return DBL(A(A(r[1])[2])); }

void BM_Fast1(benchmark::State &state, int which) {
    for (auto _ : state) benchmark::DoNotOptimize(BiViterbiFast1(models[which].full, nullptr));
    state.SetItemsProcessed(state.iterations() * NINPUT);
}
void BM_Fast(benchmark::State &state, int which) {
    for (auto _ : state) benchmark::DoNotOptimize(ViterbiFast(models[which].full));
    state.SetItemsProcessed(state.iterations() * NINPUT);
}
BENCHMARK_CAPTURE(BM_Fast1, m64, 0)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fast, m64, 0)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fast1, m512, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fast, m512, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// numpy's time in milliseconds for NPEER symbols (best of two) and its
// score; -1 on failure.
double runNumpy(const Model &md, double *score) {
    std::string cmd = benchcommon::NumpyViterbiPrologue() +
        "def run():\n"
        "    y = sts[0, x[0], :] - S[0]\n"
        "    for t in range(1, n):\n"
        "        y = ((y - S)[:, None] + sts[:, x[t], :]).max(axis=0)\n"
        "    return y\n"
        "r = []\n"
        "for _ in range(2):\n"
        "    t0 = time.perf_counter(); y = run(); r.append(time.perf_counter() - t0)\n"
        "print(min(r) * 1000, repr(float(y.max())))\n"
        "\" " + md.path;
    double ms = -1;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    if (std::fscanf(p, "%lf %lf", &ms, score) != 2) ms = -1;
    pclose(p);
    return ms;
}

// The cpu time per iteration of a run, in milliseconds (the unit of the runs).
double timeOf(const benchcommon::Recorder &rec, const std::string &name) {
    auto it = rec.cpu.find(name);
    return it == rec.cpu.end() ? -1 : it->second;
}

}  // namespace

int main(int argc, char **argv) {
    VorlanBootstrap();
    optquiet = 1;
    naminstall("Backtracking")[1] = I(ininame[ININfalse]);
    double peerMs[2];
    for (int k = 0; k < 2; k++) {
        makeModel(models[k], SIZES[k]);
        double peerScore = 0;
        peerMs[k] = runNumpy(models[k], &peerScore);
        unlink(models[k].path.c_str());
        const double a = scoreOf(BiViterbiFast1(models[k].peer, nullptr));
        const double b = scoreOf(ViterbiFast(models[k].peer));
        if (peerMs[k] < 0 || a != b || a != peerScore) {
            std::fprintf(stderr, "viterbi_fast1: m=%ld scores differ: %.17g %.17g numpy %.17g\n",
                         long(SIZES[k]), a, b, peerScore);
            return 1;
        }
    }
    benchcommon::Recorder rec;
    if (!benchcommon::runBenchmarks(&argc, argv, rec)) return 1;
    for (int k = 0; k < 2; k++) {
        const std::string tag = "m" + std::to_string(SIZES[k]);
        const double f1 = timeOf(rec, "BM_Fast1/" + tag + "/iterations:" + (k ? "1" : "3"));
        const double f = timeOf(rec, "BM_Fast/" + tag + "/iterations:" + (k ? "1" : "3"));
        if (f1 < 0 || f < 0) continue;
        const double np = peerMs[k] * double(NINPUT) / double(NPEER);
        std::printf("ViterbiFast1 %ld states, %ld symbols, no path: %8.1f ms  ViterbiFast %8.1f ms  "
                    "ratio %5.3f (goal <= 1.0)  numpy (scaled) %9.1f ms  ratio ours/numpy %6.4f\n",
                    long(SIZES[k]), long(NINPUT), f1, f, f1 / f, np, f1 / np);
    }
    return 0;
}
