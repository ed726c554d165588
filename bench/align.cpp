// Local alignment scores: each kernel of the alignment engine against its
// counterpart in parasail (Debian's libparasail-dev), single-threaded, on
// random protein pairs of 100, 350, 1000 and 5000 residues drawn with
// amino-acid frequencies, scored with BLOSUM62, gap open 11, extend 1:
//
//   8-bit kernel          parasail striped 8-bit SW      goal ratio <= 1.0
//   16-bit kernel         parasail striped 16-bit SW     goal ratio <= 1.0
//   single precision      parasail striped 32-bit SW     goal ratio <= 1.0
//   double precision      parasail striped 32-bit SW     goal ratio <= 2.0
//   general recurrence    parasail scalar SW             goal ratio <= 1.0
//
// The kernels run twice: with the widest vectors the processor has (against
// parasail's own choice) and forced to SSE2 (against parasail's SSE2
// functions).  After the runs one line per kernel and length gives both
// speeds in cells per second (GCUPS) and the time ratio ours / parasail.
// Every pair of scores is checked for equality before timing.
#include <benchmark/benchmark.h>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <parasail.h>

#include "bench_common.h"
#include "bench_random.h"
#include "core/All.h"
#include "align/kernels/engine.h"

namespace {

const char AA[] = "ARNDCQEGHILKMFPSTWYV";
const double FREQ[20] = {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                         9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87};
const int LENGTHS[] = {100, 350, 1000, 5000};
constexpr int NLEN = 4;
constexpr int OPEN = 11, EXTEND = 1;

const parasail_matrix_t *blosum;
std::string pairs[NLEN][2];

std::string draw(BenchRandom &next, int n) {
    double cum[20], t = 0;
    for (int i = 0; i < 20; i++) cum[i] = t += FREQ[i];
    std::string s(size_t(n), 'A');
    for (char &c : s) {
        double u = double(next() >> 11) / 9007199254740992.0 * t;
        int k = 0;
        while (k < 19 && u >= cum[k]) k++;
        c = AA[k];
    }
    return s;
}

// The DayMatrix of BLOSUM62 in the order of OneA (X row and column 0).
void makeMatrix() {
    blosum = parasail_matrix_lookup("blosum62");
    ALGEB d = Newl1(DAYMATRIX_WORDS(21), DAYMATRIX);
    DayMatrix *dm = DMP(d);
    dm->type = naminstall("Peptide");
    dm->Mapping = 0;
    dm->logPAM1 = dm->DelCost = dm->DelCostArray = null;
    dm->dim = 21;
    for (int i = 0; i < 256; i++) dm->charmap[i] = -1;
    double maxsim = 0;
    for (int i = 0; i < 20; i++)
        for (int j = 0; j < 20; j++) {
            int v = blosum->matrix[blosum->mapper[(unsigned char)AA[i]] * blosum->size +
                                   blosum->mapper[(unsigned char)AA[j]]];
            dm->Simi[i * 21 + j] = v;
            if (v > maxsim) maxsim = v;
        }
    dm->MaxSim = maxsim;
    dm->bits = int16_t(std::ilogb(std::ldexp(1.0, 53) / (200020 * maxsim)));
    dm->FixedDel = -OPEN;
    dm->IncDel = -EXTEND;
    dm->PamNumber = 250;
    CurDM = dm;
    // With this bound the 8-bit kernel scales by exactly 255 / (4 + 123.5)
    // = 2, and no score of these pairs comes near saturation.
    naminstall("JustScoreBound")[1] = I(NewNumber(123.5));
}

enum Kernel : int { Byte = 0, Short, Float, Double, General, NKERNEL };
const char *const KNAME[NKERNEL] = {"8-bit", "16-bit", "float", "double", "general"};
const double GOAL[NKERNEL] = {1.0, 1.0, 1.0, 2.0, 1.0};

double ours(Kernel k, const std::string &a, const std::string &b) {
    NoSelf = JustScoreByte = JustScoreShort = JustScoreFloat = 0;
    if (k == Byte) JustScoreByte = 1;
    if (k == Short) JustScoreShort = 1;
    if (k == Float) JustScoreFloat = 1;
    if (k == General) NoSelf = 1;  // distinct strings: the general recurrence runs
    int m1, m2;
    double r = DynProgScoreSS(SeqChars(a.data()), unsigned(a.size()), SeqChars(b.data()),
                              unsigned(b.size()), &m1, &m2, Local, DBL_MAX);
    NoSelf = JustScoreByte = JustScoreShort = JustScoreFloat = 0;
    return r;
}

typedef parasail_result_t *(*PFn)(const char *, int, const char *, int, int, int,
                                  const parasail_matrix_t *);

PFn peer(Kernel k, bool sse2) {
    switch (k) {
        case Byte:
            return sse2 ? parasail_sw_striped_sse2_128_8 : parasail_sw_striped_8;
        case Short:
            return sse2 ? parasail_sw_striped_sse2_128_16 : parasail_sw_striped_16;
        case Float:
        case Double:
            return sse2 ? parasail_sw_striped_sse2_128_32 : parasail_sw_striped_32;
        default:
            return parasail_sw;
    }
}

int theirs(Kernel k, bool sse2, const std::string &a, const std::string &b, bool *saturated) {
    parasail_result_t *r =
        peer(k, sse2)(a.data(), int(a.size()), b.data(), int(b.size()), OPEN, EXTEND, blosum);
    int s = parasail_result_get_score(r);
    if (saturated) *saturated = parasail_result_is_saturated(r) != 0;
    parasail_result_free(r);
    return s;
}

void BM_Ours(benchmark::State &st, Kernel k, bool sse2, int li) {
    ForceSimd = sse2 ? SimdLevel::SSE2 : SimdLevel::Auto;
    const std::string &a = pairs[li][0], &b = pairs[li][1];
    for (auto _ : st) benchmark::DoNotOptimize(ours(k, a, b));
    st.counters["GCUPS"] = benchmark::Counter(double(a.size()) * double(b.size()) * 1e-9,
                                              benchmark::Counter::kIsIterationInvariantRate);
    ForceSimd = SimdLevel::Auto;
}

void BM_Parasail(benchmark::State &st, Kernel k, bool sse2, int li) {
    const std::string &a = pairs[li][0], &b = pairs[li][1];
    for (auto _ : st) benchmark::DoNotOptimize(theirs(k, sse2, a, b, nullptr));
    st.counters["GCUPS"] = benchmark::Counter(double(a.size()) * double(b.size()) * 1e-9,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

std::string runName(const char *who, Kernel k, bool sse2, int li) {
    return std::string(who) + "/" + KNAME[k] + (sse2 ? "/sse2/" : "/wide/") +
           std::to_string(LENGTHS[li]);
}

}  // namespace

int main(int argc, char **argv) {
    VorlanBootstrap();
    InitializeAP();
    Environment = &IniEnv;
    IniEnv.trap = 1;
    IniEnv.evlstlev = 1;
    IniEnv.frame = TopLevelStack;
    makeMatrix();
    BenchRandom next;
    for (int li = 0; li < NLEN; li++)
        for (int s = 0; s < 2; s++) pairs[li][s] = draw(next, LENGTHS[li]);

    // Same scores first: the float and double kernels and the general
    // recurrence equal parasail's, and so does the 8-bit kernel (its scale is
    // 2); the 16-bit kernel scales by 65535 / 123.5 and rounds up, so its
    // result is an upper bound of the exact score.  Nothing may saturate.
    int bad = 0;
    for (int li = 0; li < NLEN; li++)
        for (int sse2 = 0; sse2 < 2; sse2++) {
            ForceSimd = sse2 ? SimdLevel::SSE2 : SimdLevel::Auto;
            const std::string &a = pairs[li][0], &b = pairs[li][1];
            double exact = ours(Double, a, b);
            for (int k = 0; k < NKERNEL; k++) {
                bool sat = false;
                int p = theirs(Kernel(k), sse2, a, b, &sat);
                double o = ours(Kernel(k), a, b);
                bool ok = k != Short ? o == p && !sat : o >= exact && o < exact + 1 && !sat;
                if (!ok) {
                    std::printf("score mismatch: %s %s length %d: ours %.17g, parasail %d%s\n",
                                KNAME[k], sse2 ? "sse2" : "wide", LENGTHS[li], o, p,
                                sat ? " (saturated)" : "");
                    bad++;
                }
            }
        }
    ForceSimd = SimdLevel::Auto;
    if (bad) return 1;

    for (int sse2 = 0; sse2 < 2; sse2++)
        for (int k = 0; k < NKERNEL; k++)
            for (int li = 0; li < NLEN; li++) {
                if (k == General && sse2) continue;  // scalar on both sides
                benchmark::RegisterBenchmark(runName("ours", Kernel(k), sse2, li).c_str(), BM_Ours,
                                             Kernel(k), bool(sse2), li);
                benchmark::RegisterBenchmark(runName("parasail", Kernel(k), sse2, li).c_str(),
                                             BM_Parasail, Kernel(k), bool(sse2), li);
            }
    benchcommon::Recorder rec;
    if (!benchcommon::runBenchmarks(&argc, argv, rec)) return 1;

    std::printf("vector width of the kernels: %s\n",
                KernelSimd() == SimdLevel::AVX2 ? "AVX2" : "SSE2");
    for (int sse2 = 0; sse2 < 2; sse2++)
        for (int k = 0; k < NKERNEL; k++)
            for (int li = 0; li < NLEN; li++) {
                auto o = rec.cpu.find(runName("ours", Kernel(k), sse2, li));
                auto p = rec.cpu.find(runName("parasail", Kernel(k), sse2, li));
                if (o == rec.cpu.end() || p == rec.cpu.end() || p->second <= 0) continue;
                double cells = double(LENGTHS[li]) * LENGTHS[li];
                double r = o->second / p->second;
                std::printf(
                    "align %-7s %-4s %5d  ours %6.2f GCUPS  parasail %6.2f GCUPS  "
                    "ratio ours/parasail %5.2f (goal <= %.1f)%s\n",
                    KNAME[k], sse2 ? "sse2" : "wide", LENGTHS[li], cells / o->second,
                    cells / p->second, r, GOAL[k], r <= GOAL[k] ? "" : "  above goal");
            }
    return 0;
}
