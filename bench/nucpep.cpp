// Nucleotide-peptide forward pass: a 20000-base stretch against a
// 700-residue peptide, whole rows (no band), in the unrolled and the loop
// form, without and with intron scores.  There is no peer program to run
// in the same process, so after the runs one line per case gives the speed
// in cells (residue x base) per second and the ratio loop / unrolled.
// The scores of the two forms are checked for equality before timing.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/All.h"
#include "bench_matrix.h"
#include "bench_random.h"
#include "align/nucpep/nppass.h"

namespace {

constexpr int LNUC = 20000, LPEP = 700;
std::string nuc, pep;
std::vector<int> rowM(LNUC + 2), rowP(LNUC + 2), rowF(LNUC + 2);
ALGEB dm, introns;

BenchRandom next;

void Setup() {
    VorlanBootstrap();
    InitializeAP();
    for (int k = 0; k < LNUC; k++) nuc += "ACGT"[next() % 4];
    for (int k = 0; k < LPEP; k++) pep += "ARNDCQEGHILKMFPSTWYV"[next() % 20];
    dm = Newl1(DAYMATRIX_WORDS(20), DAYMATRIX);
    DayMatrix *d = DMP(dm);
    d->type = naminstall("Peptide");
    d->Mapping = d->logPAM1 = d->DelCost = d->DelCostArray = null;
    FillBenchPeptideMatrix(d, next, 60, 10);
    naminstall("bench_npdm")[1] = I(dm);
    // Intron scores: three numeric lists over the stretch, lalpha 3,
    // lomega 10.
    ALGEB q = Newl1(6, EXPSEQ);
    for (int k = 1; k <= 3; k++) {
        ALGEB v = Newl1(LNUC + 1, LISTNUM);
        for (int p = 0; p < LNUC; p++)
            LISTNUMD(v)[p] = k == 2 ? -0.05 : -30 + double(next() % 300) / 10;
        q[k] = I(v);
    }
    q[4] = I(IMM(3));
    q[5] = I(IMM(10));
    introns = New2(LIST, q);
    naminstall("bench_npintrons")[1] = I(introns);
    if (!ValidScores(introns, LNUC)) {
        std::fprintf(stderr, "intron scores rejected\n");
        std::exit(1);
    }
}

int Forward(bool soft) {
    return NPForwardDPForm(soft, nuc.data(), 0, LNUC, pep.data(), LPEP, 0, nullptr, rowM.data(),
                           rowP.data(), rowF.data());
}

void Check(bool withIntrons) {
    MakeIntMatrix(dm, withIntrons ? introns : nullptr);
    int a = Forward(true), b = Forward(false);
    DisposeADO();
    if (a != b) {
        std::fprintf(stderr, "forms differ: loop %d, unrolled %d\n", a, b);
        std::exit(1);
    }
}

void BM_Forward(benchmark::State &st, bool soft, bool withIntrons) {
    MakeIntMatrix(dm, withIntrons ? introns : nullptr);
    for (auto _ : st) benchmark::DoNotOptimize(Forward(soft));
    DisposeADO();
    double cells = double(LNUC) * LPEP * double(st.iterations());
    st.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char **argv) {
    Setup();
    Check(false);
    Check(true);
    for (bool intr : {false, true})
        for (bool soft : {false, true}) {
            std::string name = std::string("NucPepForward/") + (intr ? "introns" : "plain") +
                               (soft ? "/loop" : "/unrolled");
            benchmark::RegisterBenchmark(name.c_str(), BM_Forward, soft, intr)
                ->Unit(benchmark::kNanosecond)
                ->Iterations(2);
        }
    benchcommon::Recorder rec;
    if (!benchcommon::runBenchmarks(&argc, argv, rec)) return 1;
    std::map<std::string, double> cellsPerSecond;
    for (const auto &kv : rec.cpu) {
        double t = kv.second * 1e-9;  // seconds per iteration (ns unit)
        std::string name = kv.first.substr(0, kv.first.find("/iterations"));
        if (t > 0) cellsPerSecond[name] = double(LNUC) * LPEP / t;
    }
    std::printf("\nforward pass, %d bases x %d residues (cells per second of cpu time):\n", LNUC,
                LPEP);
    for (const char *kind : {"plain", "introns"}) {
        double u = cellsPerSecond[std::string("NucPepForward/") + kind + "/unrolled"];
        double l = cellsPerSecond[std::string("NucPepForward/") + kind + "/loop"];
        std::printf("  %-8s unrolled %7.1f Mcells/s   loop %7.1f Mcells/s   loop/unrolled time %.2f\n",
                    kind, u / 1e6, l / 1e6, l > 0 ? u / l : 0.0);
    }
    return 0;
}
