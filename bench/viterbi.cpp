// Single-precision Viterbi decoding (ViterbiFast) of 5000 symbols with a
// dense automaton of 1000 states and 4 symbols, against numpy running the
// same recurrence in float32, vectorised over the states, measured in the
// same run by /usr/bin/python3:
//
//   y_t = max over i of (y_(t-1)[i] - S[i]) + STS[i, x_t, :]
//
// Without a path numpy keeps the maxima only; with a path it also keeps
// the argmax of every column (the back pointers) and follows them back.
// Ours runs with the widest vectors the processor has and forced to SSE2
// (the baseline every x86-64 has).  The goal is a ratio ours / numpy of at
// most 1.0 for both.  Before timing, the score without a path is checked
// to equal numpy's bit for bit, and the path to match numpy's.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_common.h"
#include "core/All.h"
#include "align/kernels/engine.h"
#include "align/automata/viterbi.h"

namespace {

constexpr INT NSTATES = 1000, NSYMBOLS = 4, NINPUT = 5000;

ALGEB input, sts, args;
std::string dataPath;

UINT rngState = 0x9e3779b97f4a7c15ULL;
double uniform() {
    rngState ^= rngState << 13;
    rngState ^= rngState >> 7;
    rngState ^= rngState << 17;
    return double(rngState >> 11) / 9007199254740992.0;
}

// The automaton as the language holds it (a LIST of rows of LISTNUM
// entries), and the same numbers in a file for numpy: n, m, ls as doubles,
// then the input symbols (1-based) and the scores in row-major order.
void makeData() {
    std::vector<double> raw;
    raw.push_back(double(NINPUT));
    raw.push_back(double(NSTATES));
    raw.push_back(double(NSYMBOLS));
    ALGEB in = Newl1(NINPUT + 1, LISTNUM);
    for (INT t = 0; t < NINPUT; t++) {
        double v = double(INT(uniform() * NSYMBOLS) + 1);
        LISTNUMD(in)[t] = v;
        raw.push_back(v);
    }
    ALGEB rows = Newl1(NSTATES + 1, EXPSEQ);
    for (INT i = 0; i < NSTATES; i++) {
        ALGEB row = Newl1(NSYMBOLS + 1, EXPSEQ);
        for (INT k = 0; k < NSYMBOLS; k++) {
            ALGEB e = Newl1(NSTATES + 1, LISTNUM);
            for (INT j = 0; j < NSTATES; j++) {
                double v = -5 * uniform();
                LISTNUMD(e)[j] = v;
                raw.push_back(v);
            }
            row[k + 1] = I(e);
        }
        rows[i + 1] = I(New2(LIST, row));
    }
    input = in;
    sts = New2(LIST, rows);
    args = New3(EXPSEQ, input, sts);

    char tmpl[] = "/tmp/vorlan-viterbi-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    dataPath = tmpl;
    size_t bytes = raw.size() * sizeof(double);
    if (write(fd, raw.data(), bytes) != ssize_t(bytes)) std::abort();
    close(fd);
}

void setBacktracking(bool on) {
    naminstall("Backtracking")[1] = on ? 0 : I(ininame[ININfalse]);
}

// [path, score] of one decoding.
ALGEB decode(bool path, SimdLevel lv) {
    ForceSimd = lv;
    setBacktracking(path);
    return ViterbiFast(args);
}

void BM_ViterbiFast(benchmark::State &state, bool path, SimdLevel lv) {
    for (auto _ : state) benchmark::DoNotOptimize(decode(path, lv));
    state.SetItemsProcessed(state.iterations() * NINPUT);
}

BENCHMARK_CAPTURE(BM_ViterbiFast, nopath_auto, false, SimdLevel::Auto)
    ->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViterbiFast, nopath_sse2, false, SimdLevel::SSE2)
    ->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViterbiFast, path_auto, true, SimdLevel::Auto)
    ->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViterbiFast, path_sse2, true, SimdLevel::SSE2)
    ->Iterations(3)->Unit(benchmark::kMillisecond);

// numpy's times in milliseconds (best of two) and its results: the score
// without a path (as %.17g), then the path.
struct Peer {
    double nopathMs = -1, pathMs = -1;
    double score = 0;
    std::vector<INT> path;
};

Peer runNumpy() {
    std::string cmd = benchcommon::NumpyViterbiPrologue() +
        "def nopath():\n"
        "    y = sts[0, x[0], :] - S[0]\n"
        "    for t in range(1, n):\n"
        "        y = ((y - S)[:, None] + sts[:, x[t], :]).max(axis=0)\n"
        "    return y\n"
        "def withpath():\n"
        "    y = sts[0, x[0], :] - S[0]\n"
        "    back = np.empty((n, m), dtype=np.int64)\n"
        "    cols = np.arange(m)\n"
        "    for t in range(1, n):\n"
        "        c = (y - S)[:, None] + sts[:, x[t], :]\n"
        "        back[t] = c.argmax(axis=0)\n"
        "        y = c[back[t], cols]\n"
        "    b = int(y.argmax())\n"
        "    p = [b]\n"
        "    for t in range(n - 1, 0, -1):\n"
        "        b = int(back[t][b])\n"
        "        p.append(b)\n"
        "    return p[::-1]\n"
        "def best(f):\n"
        "    r = []\n"
        "    for _ in range(2):\n"
        "        t0 = time.perf_counter(); v = f(); r.append(time.perf_counter() - t0)\n"
        "    return min(r) * 1000, v\n"
        "t1, y = best(nopath)\n"
        "t2, p = best(withpath)\n"
        "print(t1, t2, repr(float(y.max())))\n"
        "print(' '.join(str(s + 1) for s in p))\n"
        "\" " + dataPath;
    Peer peer;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return peer;
    if (std::fscanf(p, "%lf %lf %lf", &peer.nopathMs, &peer.pathMs, &peer.score) != 3) {
        peer.nopathMs = peer.pathMs = -1;
    } else {
        INT s;
        while (std::fscanf(p, "%ld", &s) == 1) peer.path.push_back(s);
    }
    pclose(p);
    return peer;
}

double timeOf(const benchcommon::Recorder &rec, const char *name) {
    const std::string key = std::string("/") + name + "/";
    for (auto &kv : rec.cpu)
        if (kv.first.find(key) != std::string::npos) return kv.second;
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    VorlanBootstrap();
    optquiet = 1;
    makeData();
    Peer peer = runNumpy();
    unlink(dataPath.c_str());
    if (peer.nopathMs < 0) {
        std::fprintf(stderr, "viterbi: numpy peer failed\n");
        return 1;
    }
    // The results agree before anything is timed.
    for (SimdLevel lv : {SimdLevel::Auto, SimdLevel::SSE2}) {
        ALGEB r = decode(false, lv);
        double score = DBL(A(A(r[1])[2]));
        ALGEB rp = decode(true, lv);
        ALGEB path = A(A(rp[1])[1]);
        bool same = INT(peer.path.size()) == NINPUT && numterms(path) == NINPUT;
        for (INT t = 0; same && t < NINPUT; t++) same = IMMVAL(A(A(path[1])[t + 1])) == peer.path[size_t(t)];
        if (score != peer.score || !same) {
            std::fprintf(stderr, "viterbi: results differ from numpy (score %.17g vs %.17g, path %s)\n",
                         score, peer.score, same ? "same" : "differs");
            return 1;
        }
    }
    benchcommon::Recorder rec;
    if (!benchcommon::runBenchmarks(&argc, argv, rec)) return 1;
    ForceSimd = SimdLevel::Auto;
    const char *width = KernelSimd() == SimdLevel::AVX2 ? "avx2" : "sse2";
    struct {
        const char *name, *what;
        double peerMs;
    } lines[] = {
        {"nopath_auto", "no path", peer.nopathMs},
        {"nopath_sse2", "no path, sse2", peer.nopathMs},
        {"path_auto", "path", peer.pathMs},
        {"path_sse2", "path, sse2", peer.pathMs},
    };
    for (auto &l : lines) {
        double ours = timeOf(rec, l.name);
        if (ours < 0) continue;
        std::printf("ViterbiFast %ld states, %ld symbols, %-14s (%s) %9.1f ms  numpy %9.1f ms  "
                    "ratio ours/numpy %5.3f (goal <= 1.0)\n",
                    long(NSTATES), long(NINPUT), l.what,
                    std::string(l.name).find("sse2") != std::string::npos ? "sse2" : width, ours,
                    l.peerMs, ours / l.peerMs);
    }
    return 0;
}
