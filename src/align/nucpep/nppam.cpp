// nppam.cpp: the PAM distance of a nucleotide-peptide match (built-in 186).
//
// The composition of an alignment (gap openings, extension units, stop
// codons, aligned residue pairs, introns) scores it under any matrix
// without dynamic programming.  A golden-section search over the matrices
// finds the best-scoring one; when that is not the matrix the alignment was
// made with and a fresh pass shows that realigning could pay, the match is
// realigned and the search repeats.  The scores of the final alignment
// under the matrices around the best one, as likelihoods, give the mean
// and the variance of the distance.
#include "core/All.h"
#include "align/nucpep/npmatch.h"
#include "align/matrices/daymatrix.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>


namespace {

// Weights are kept for positions 0 .. MAXWEIGHTS - 1 of the matrix list.
constexpr INT MAXWEIGHTS = 3000;

struct Composition {
    double countI = 0, countD = 0, countS = 0;
    std::vector<INT> inds;      // a * dim + r of each aligned amino-acid pair
    std::vector<NPSpan> introns;
};

// The visitor of NPWalk that counts a composition.
struct Counter {
    const NucPepMatch &m;
    Composition &c;
    INT dim;
    char codon[3];
    void Intron(INT a, INT b) { c.introns.push_back({a, b}); }
    void PepGap(INT a, INT b) {
        c.countI += 1;
        c.countD += double(b - a);
    }
    void NucGap(INT a, INT b) {
        c.countI += 1;
        c.countD += double(b - a + 1 - 3) / 3;
    }
    void Codonpart(INT, INT n, INT, bool pepGap) {
        if (pepGap) {
            c.countD += double(3 - n) / 3;
        } else {
            c.countI += 1;
            c.countD += -double(n) / 3;
        }
    }
    void Base(INT a, int phase, INT r) {
        codon[phase] = m.nuc[a - 1];
        if (phase < 2) return;
        int aa = CodonToInt(codon[0], codon[1], codon[2]);
        int res = AToInt(m.pep[r - 1]);
        if (aa == 21)
            c.countS += 1;
        else if (aa < 20 && res >= 0 && res < 20)
            c.inds.push_back(aa * dim + res);
    }
};

void Count(const NucPepMatch &m, INT dim, Composition &c) {
    NPAlignInfo ai;
    ReadAlignInfo(m, ai);
    c = Composition{};
    Counter v{m, c, dim, {0, 0, 0}};
    NPWalk(m, ai, v);
}

// The score of the composition under the matrix dm; the introns are scored
// with the intron scores of the match at dm's distance.
double CompositionBase(const Composition &c, const DayMatrix *d) {
    double s = c.countI * d->FixedDel + c.countD * d->IncDel + c.countS * d->StopSimil;
    for (INT k : c.inds) s += d->Simi[k];
    return s;
}

double CompositionScore(const Composition &c, const NucPepMatch &m, ALGEB dm) {
    const DayMatrix *d = DMP(dm);
    double s = CompositionBase(c, d);
    if (!c.introns.empty()) {
        ALGEB scores = GetIntronScoring(&m, d->PamNumber);
        for (const NPSpan &in : c.introns) s += IntronCost(scores, in.a, in.b);
    }
    return s;
}

// Integral over [x1, x2] of the cubic through (x[k], y[k]), k = 0 .. 3.
double CubicIntegral(const double *x, const double *y) {
    // Newton's form in u = t - x1, expanded into powers of u.
    double u[4];
    for (int k = 0; k < 4; k++) u[k] = x[k] - x[1];
    double d[4] = {y[0], y[1], y[2], y[3]};
    for (int l = 1; l < 4; l++)
        for (int k = 3; k >= l; k--) d[k] = (d[k] - d[k - 1]) / (u[k] - u[k - l]);
    // p(u) = d0 + d1 (u-u0) + d2 (u-u0)(u-u1) + d3 (u-u0)(u-u1)(u-u2)
    double poly[4] = {d[3], 0, 0, 0};  // Horner from the highest term
    int deg = 0;
    for (int k = 2; k >= 0; k--) {
        // poly = poly * (u - u[k]) + d[k]
        double next[4] = {0, 0, 0, 0};
        for (int e = 0; e <= deg; e++) {
            next[e + 1] += poly[e];
            next[e] -= poly[e] * u[k];
        }
        next[0] += d[k];
        deg++;
        for (int e = 0; e < 4; e++) poly[e] = next[e];
    }
    double h = u[2], hp = h, r = 0;
    for (int e = 0; e < 4; e++) {
        r += poly[e] * hp / (e + 1);
        hp *= h;
    }
    return r;
}

[[noreturn]] void TooFew() {
    userror("FindNucPepPam: fewer than four matrices carry weight, cannot estimate the PAM distance");
}

}  // namespace

// The matrix of best score among 1 .. n (its score to smid), by a
// golden-section search between the sentinels 0 and n + 1, whose scores
// count as -100000.  The scores are expected to be concave in the matrix
// number; where they are not, a line says so.
template <class ScoreFn> static INT GoldenSectionBest(ScoreFn &Score, INT n, double &smid) {
    INT lo = 0, hi = n + 1;
    INT mid = hi;
    double slo = -100000, shi = -100000;
    smid = -100000;
    while (mid - lo > 1 || hi - mid > 1) {
        INT d = mid - lo, e = hi - mid;
        bool right = e >= d;
        // 1597/2584 and 987/2584: the golden section in Fibonacci numbers.
        INT p = right ? mid + (1597 * e + 1292) / 2584 : lo + (987 * d + 1292) / 2584;
        double s = Score(p);
        if (s > smid) {
            if (right)
                lo = mid, slo = smid;
            else
                hi = mid, shi = smid;
            mid = p;
            smid = s;
        } else if (right) {
            if (shi * 0.999999 > s)
                std::printf("concavity detected, %3.2f %3.2f %3.2f %3.2f\n", slo, smid, s, shi);
            hi = p;
            shi = s;
        } else {
            if (slo * 0.999999 > s)
                std::printf("concavity detected, %3.2f %3.2f %3.2f %3.2f\n", slo, s, smid, shi);
            lo = p;
            slo = s;
        }
    }
    return mid;
}

// The PAM estimate and its variance: the moments of the likelihood weights
// 10^((score(k) - score(mid)) / 10) of the matrices around the best one mid
// (as far as the weights stay above 1e-10), each integrated over groups of
// four neighbouring matrices by cubics.
template <class ScoreFn>
static void PamMoments(ScoreFn &Score, ALGEB dms, INT n, INT mid, double &pam, double &var) {
    auto Pam = [dms](INT k) { return DMP(A(dms[k]))->PamNumber; };
    // The scores call the intron scoring procedure, which may estimate the
    // distance of another match: the weights belong to this call.
    std::vector<double> w(size_t(std::min(n + 1, MAXWEIGHTS)));
    const double ref = Score(mid);
    INT hi = n, lo = 1;
    for (INT j = mid; j <= n; j++) {
        if (j >= MAXWEIGHTS) userror("DMS too large");
        w[j] = std::pow(10.0, (Score(j) - ref) / 10);
        if (w[j] < 1e-10) {
            hi = j;
            break;
        }
    }
    for (INT j = mid - 1; j >= 1; j--) {
        w[j] = std::pow(10.0, (Score(j) - ref) / 10);
        if (w[j] < 1e-10) {
            lo = j;
            break;
        }
    }
    if (hi - lo + 1 < 4) TooFew();
    double M0 = 0, M1 = 0, M2 = 0;
    for (INT k = lo; k <= hi - 3; k++) {
        double x[4], y0[4], y1[4], y2[4];
        for (int q = 0; q < 4; q++) {
            x[q] = Pam(k + q);
            y0[q] = w[k + q];
            y1[q] = w[k + q] * x[q];
            y2[q] = w[k + q] * x[q] * x[q];
        }
        M0 += CubicIntegral(x, y0);
        M1 += CubicIntegral(x, y1);
        M2 += CubicIntegral(x, y2);
    }
    pam = M1 / M0;
    var = M2 / M0 - (M1 / M0) * (M1 / M0);
    if (!(M0 > 0) || !std::isfinite(pam) || !std::isfinite(var)) TooFew();
}

// The score under the matrix nearest to the estimate pam; intron entries
// get their scores under that matrix's intron scores, and their list goes
// into result.
static double NearestMatrixScore(const Composition &comp, NucPepMatch &m, ALGEB dms, double pam,
                                 ALGEB result) {
    auto DM = [dms](INT k) { return A(dms[k]); };
    auto Pam = [dms](INT k) { return DMP(A(dms[k]))->PamNumber; };
    INT near = SearchDayMatrix(pam, dms);
    double sim = CompositionBase(comp, DMP(DM(near)));
    if (!comp.introns.empty()) {
        ALGEB scores = GetIntronScoring(&m, Pam(near));
        ALGEB seq = Newl1(INT(comp.introns.size()) + 1, EXPSEQ);
        for (size_t k = 0; k < comp.introns.size(); k++) seq[k + 1] = I(cons0);
        for (size_t k = 0; k < comp.introns.size(); k++) {
            const NPSpan &in = comp.introns[k];
            double cost = IntronCost(scores, in.a, in.b);
            sim += cost;
            ALGEB e = New3(EXPSEQ, NewNumber(cost),
                           New3(RANGE, IMM(in.a), IMM(in.b)));
            seq[k + 1] = I(New2(LIST, e));
        }
        result[12] = I(New2(LIST, seq));
    }
    return sim;
}

ALGEB FindNucPepPam(ALGEB npm, ALGEB dms) {
    const INT n = LENGTH2(dms) - 1;
    for (INT k = 1; k <= n; k++) {
        if (!NPPeptideMatrix(A(dms[k]))) userror("FindNucPepPam requires a peptide DM");
        // The compositions are scored under every matrix of the list.
        NPCheckGapCosts(A(dms[k]));
    }
    // The moments need the cubics through four neighbouring matrices.
    if (n < 4) TooFew();
    const INT dim = DMP(A(dms[1]))->dim;
    for (INT k = 2; k <= n; k++)
        if (DMP(A(dms[k]))->dim != dim) userror("FindNucPepPam: matrices of different dimensions");
    auto DM = [&dms](INT k) { return A(dms[k]); };
    auto Pam = [&dms](INT k) { return DMP(A(dms[k]))->PamNumber; };

    // The search realigns, and reads the match again, after calls of its
    // intron-scoring procedure: it keeps to the databases it began with.
    const NPDatabasesPinned dbs;
    NucPepMatch m;
    GetNPMatch(npm, &m, 1);
    if (LENGTH2(npm) - 2 < 7)
        userror("FindNucPepPam requires a NucPepMatch with PamNumber and PamVariance");
    // The intron scoring procedure may run statements (and a collection).
    updategen(npm);
    updategen(dms);
    if (m.IntronScoring != nullptr) {
        ALGEB own = copyalg(dms);
        for (INT k = 1; k <= n; k++) own[k] = I(NPMatrixForCall(A(dms[k]), m));
        dms = own;
    }
    ALGEB result = copyalg(npm);
    auto SetArg = [&result](INT k, double v) { result[k + 1] = I(NewNumber(v)); };
    const int lens[2] = {int(m.lNuc), int(m.lPep)};
    auto DynProg = [&](INT k) {
        int len[2] = {lens[0], lens[1]};
        ALGEB scores = GetIntronScoring(&m, Pam(k));
        return NucPepDynProg(m.nuc, m.pep, DM(k), len, scores, 0);
    };
    auto Realign = [&](INT k) {
        result = AlignNucPepMatch(result, DM(k));
        GetNPMatch(result, &m, 1);
    };

    INT cur = SearchDayMatrix(m.PamNumber, dms);
    if (std::fabs(Pam(cur) - m.PamNumber) > 0.001) {
        cur = (n + 1) / 2;
        SetArg(6, Pam(cur));
        SetArg(1, DynProg(cur));
    }
    if (m.nucGaps == nullptr) Realign(cur);

    std::vector<double> score(size_t(n + 2));
    std::vector<char> known(size_t(n + 2));
    Composition comp;
    INT mid;
    for (int realigned = 0;;) {
        Count(m, dim, comp);
        std::fill(known.begin(), known.end(), 0);
        auto Score = [&](INT k) {
            if (!known[k]) {
                score[k] = CompositionScore(comp, m, DM(k));
                known[k] = 1;
            }
            return score[k];
        };
        double smid;
        mid = GoldenSectionBest(Score, n, smid);
        if (mid < 1 || mid > n) TooFew();
        if (mid == cur) break;
        SetArg(6, Pam(mid));
        double s2 = DynProg(mid);
        SetArg(1, s2);
        if (smid * 1.000001 > s2) break;
        Realign(mid);
        cur = mid;
        if (++realigned >= 100) userror("Best pam search failed (no convergence)");
    }

    // Likelihood weights around the best matrix.
    auto Score = [&](INT k) {
        if (!known[k]) {
            score[k] = CompositionScore(comp, m, DM(k));
            known[k] = 1;
        }
        return score[k];
    };
    double pam, var;
    PamMoments(Score, dms, n, mid, pam, var);
    SetArg(6, pam);
    SetArg(7, var);

    double sim = NearestMatrixScore(comp, m, dms, pam, result);
    SetArg(1, sim);
    return result;
}

ALGEB BiFindNucPepPam(ALGEB t, ALGEB functname) {
    ALGEB l = A(t[2]);
    if (!isobj(l, LIST)) KindsError(functname);
    return FindNucPepPam(A(t[1]), A(l[1]));
}
