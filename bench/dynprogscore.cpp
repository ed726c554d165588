// The score built-in DynProgScore against the bare kernel on the same
// work: a Local alignment of two related proteins of 100, 1000 and 5000
// residues, found by the forward pass and the reversed pass over the
// prefixes that end at the best cell.  The entry adds the reading of its
// arguments, the alignment state, the routing, the reversal and the result
// objects.  Goal: the entry's time at most 10% above the bare kernel's.
#include <benchmark/benchmark.h>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/All.h"
#include "bench_matrix.h"
#include "bench_random.h"
#include "core/names.h"
#include "align/entries/alignbi.h"
#include "align/kernels/engine.h"
#include "text/codes.h"

namespace {

const char AA[] = "ARNDCQEGHILKMFPSTWYV";
BenchRandom next;

ALGEB dm;
struct Pair {
    std::string a, b;
    ALGEB args;
};
std::vector<Pair> pairs;

void Setup() {
    VorlanBootstrap();
    InitializeAP();
    dm = Newl1(DAYMATRIX_WORDS(20), DAYMATRIX);
    DayMatrix *d = DMP(dm);
    d->type = naminstall("Peptide");
    d->Mapping = 0;  // residues by their letters
    d->DelCost = d->DelCostArray = null;
    // A 20 x 20 rate matrix of zeros: only its order is read here.
    ALGEB rows = Newl1(21, EXPSEQ);
    for (int k = 1; k <= 20; k++) {
        ALGEB r = Newl1(21, LISTNUM);
        for (int c = 0; c < 20; c++) LISTNUMD(r)[c] = 0;
        rows[k] = I(r);
    }
    d->logPAM1 = New2(LIST, rows);
    d->bits = 3;
    FillBenchPeptideMatrix(d, next, 48, 8);
    naminstall("bench_dm")[1] = I(dm);
    for (int n : {100, 1000, 5000}) {
        Pair p;
        for (int k = 0; k < n; k++) p.a += AA[next() % 20];
        p.b = p.a;
        for (int k = 0; k < n / 5; k++) p.b[next() % n] = AA[next() % 20];
        p.args = New4(EXPSEQ, CreateStringN(p.a.data(), UINT(n)), CreateStringN(p.b.data(), UINT(n)), dm);
        naminstall(("bench_args" + std::to_string(n)).c_str())[1] = I(p.args);
        pairs.push_back(p);
    }
}

std::vector<char> r1(MAXSEQLEN), r2(MAXSEQLEN);

// The kernel passes of a Local result: forward, then reversed prefixes.
double Bare(const Pair &p) {
    CurDM = DMP(dm);
    NoSelf = JustScoreFloat = JustScoreShort = JustScoreByte = 0;
    ProbSeqCnt = 0;
    int m1 = 0, m2 = 0, n1 = 0, n2 = 0;
    const char *a = STR(A(p.args[1]))->t, *b = STR(A(p.args[2]))->t;
    double s = DynProgScoreSS(SeqChars(a), unsigned(p.a.size()), SeqChars(b), unsigned(p.b.size()),
                              &m1, &m2, Local, DBL_MAX);
    for (int k = 0; k < m1; k++) r1[size_t(k)] = a[m1 - 1 - k];
    for (int k = 0; k < m2; k++) r2[size_t(k)] = b[m2 - 1 - k];
    return DynProgScoreSS(SeqChars(r1.data()), unsigned(m1), SeqChars(r2.data()), unsigned(m2), &n1,
                          &n2, Local, s) +
           s;
}

void BM_Bare(benchmark::State &st, int k) {
    for (auto _ : st) benchmark::DoNotOptimize(Bare(pairs[size_t(k)]));
}

void BM_Entry(benchmark::State &st, int k) {
    ALGEB name = naminstall("DynProgScore");
    for (auto _ : st) benchmark::DoNotOptimize(BiDynProgScore(pairs[size_t(k)].args, name));
}

}  // namespace

int main(int argc, char **argv) {
    Setup();
    const char *sizes[] = {"100", "1000", "5000"};
    for (int k = 0; k < 3; k++) {
        const double want = Bare(pairs[size_t(k)]) / 2;
        ALGEB r = BiDynProgScore(pairs[size_t(k)].args, naminstall("DynProgScore"));
        if (DBL(A(A(r[1])[1])) != want) {
            std::fprintf(stderr, "scores differ at %s: %g %g\n", sizes[k], DBL(A(A(r[1])[1])), want);
            return 1;
        }
        benchmark::RegisterBenchmark((std::string("DynProgScore/bare/") + sizes[k]).c_str(), BM_Bare, k);
        benchmark::RegisterBenchmark((std::string("DynProgScore/entry/") + sizes[k]).c_str(), BM_Entry, k);
    }
    benchcommon::Recorder rec;
    if (!benchcommon::runBenchmarks(&argc, argv, rec)) return 1;
    std::printf("\nDynProgScore entry over the bare kernel passes (cpu time):\n");
    for (const char *n : sizes) {
        double b = rec.cpu[std::string("DynProgScore/bare/") + n];
        double e = rec.cpu[std::string("DynProgScore/entry/") + n];
        if (b > 0) std::printf("  %5s residues: bare %10.1f us  entry %10.1f us  overhead %+.1f%%\n", n,
                               b / 1e3, e / 1e3, (e / b - 1) * 100);
    }
    return 0;
}
