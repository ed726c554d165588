// engine.cpp: the dispatch of the alignment engine and its one-row general
// recurrence, for strings, a profile against a string, and two profiles;
// DynProgScoreShake.
//
// Rows i = 1..ls1 follow s1, columns j = 1..ls2 follow s2.  S holds the
// scores of the row (H), coldel the best score ending in a vertical gap
// per column (V) and DelFrom the row at which that gap opened; W is the
// best score ending in a horizontal gap.
#include <cfloat>
#include <cmath>

#include "All.h"
#include "kernels.h"

DayMatrix *CurDM;
INT NoSelf, JustScoreFloat, JustScoreShort, JustScoreByte;
unsigned ProbSeqCnt, NrDims;
double *M, *AF;
double S[MAXSEQLEN + 1], coldel[MAXSEQLEN + 1];
int DelFrom[MAXSEQLEN + 1];

namespace {

// Codes of s2 for the general passes, 1-based.
unsigned char code2[MAXSEQLEN + 1];

// DynProgScoreShake works on rows of its own.
double ShakeS[MAXSEQLEN + 1], ShakeColdel[MAXSEQLEN + 1];
int ShakeDelFrom[MAXSEQLEN + 1];
unsigned char ShakeCode2[MAXSEQLEN + 1];

// Where the scores of the diagonal step come from.
enum ScoreKind : int {
    Strings = 0,       // Simi rows by the codes of both strings
    ProfileString = 1, // row scores from a profile s1, indexed by the codes of s2
    Profiles = 2       // one score per cell from two profiles
};

// One general pass.
struct Pass {
    double *S, *coldel;
    int *DelFrom;
    const unsigned char *code2;
    SeqCont s1, s2;
    unsigned ls1, ls2;
    int *Max1, *Max2;
    double goal;
    double best;      // the best score before the first cell
    unsigned minlen;  // a cell may become best only at i, j >= minlen
    bool underscores; // refuse "_" in s1
    double *rowbuf;   // ProfileString: the scores of the row
    double *mu;       // profiles: MuCalc of the row
    const double *den;// Profiles: sum_l w[l] AF[l] per column
};

constexpr bool CostedBorders(DPMode mode) {
    return mode == Global || mode == Shake || mode == CFEright;
}

// Setup of the rows: border scores and, for a string s2, its codes.
void SetupRows(double *Srow, double *cdel, int *from, unsigned char *codes, SeqCont s2,
               unsigned ls2, DPMode mode, bool strings2, bool underscores) {
    ASSERT(ls2 <= MAXSEQLEN);
    const double F = CurDM->FixedDel, I = CurDM->IncDel;
    const bool costed = mode == Global || mode == Shake || mode == CFEright;
    cdel[0] = 0;
    Srow[0] = 0;
    from[0] = 1;
    for (unsigned j = 1; j <= ls2; j++) {
        if (strings2) {
            char c = s2.ds[j - 1];
            if (underscores && c == '_') userror("underscores cannot be used in sequence alignment");
            codes[j] = (unsigned char)MapSymbol((unsigned char)c, (ALGEB)CurDM);
        }
        cdel[j] = MINUSINF;
        Srow[j] = costed ? Srow[j - 1] + (j == 1 ? F : I) : 0;
    }
}

template <DPMode mode, int kind, bool noself>
double Recurrence(const Pass &p) {
    const DayMatrix *dm = CurDM;
    const double F = dm->FixedDel, I = dm->IncDel;
    const int dim = dm->dim;
    const unsigned ls1 = p.ls1, ls2 = p.ls2;
    double *const Srow = p.S, *const cdel = p.coldel;
    int *const from = p.DelFrom;
    const unsigned char *const codes = p.code2;
    double best = p.best;
    for (unsigned i = 1; i <= ls1; i++) {
        double diag = Srow[0];
        cdel[0] += i == 1 ? F : I;
        Srow[0] = CostedBorders(mode) ? cdel[0] : 0;

        const double *row = nullptr;
        const char *a1 = nullptr;
        if constexpr (kind == Strings) {
            char c = p.s1.ds[i - 1];
            if (p.underscores && c == '_')
                userror("underscores cannot be used in sequence alignment");
            row = dm->Simi + size_t(MapSymbol((unsigned char)c, (ALGEB)dm)) * size_t(dim);
            a1 = p.s1.ds + (i - 1);
        } else {
            MuCalc(p.s1.ps + size_t(i - 1) * NrDims, M, AF, NrDims, p.mu);
            if constexpr (kind == ProfileString) {
                for (unsigned k = 0; k < NrDims; k++)
                    p.rowbuf[k] = 10 * std::log10(p.mu[k] / AF[k]);
                row = p.rowbuf;
            }
        }

        double W = MINUSINF;
        double left = Srow[0];
        for (unsigned j = 1; j <= ls2; j++) {
            const double up = Srow[j];
            double V = cdel[j] + I;
            const double open = up + F;
            if (open > V) {
                V = open;
                from[j] = int(i);
            }
            cdel[j] = V;
            const double w1 = left + F, w2 = W + I;
            W = w1 > w2 ? w1 : w2;
            double D;
            if constexpr (kind == Profiles) {
                const double *w = p.s2.ps + size_t(j - 1) * NrDims;
                double num = 0;
                for (unsigned l = 0; l < NrDims; l++) num += w[l] * p.mu[l];
                D = diag + 10 * std::log10(num / p.den[j]);
            } else if constexpr (noself) {
                D = a1 == p.s2.ds + (j - 1) ? double(MINUSINF) : diag + row[codes[j]];
            } else {
                D = diag + row[codes[j]];
            }
            double H = W > D ? W : D;
            if (V > H) H = V;
            if constexpr (mode == Local) {
                if (H < 0) H = 0;
            }
            if constexpr (mode == Local || mode == Shake) {
                if (H > best && i >= p.minlen && j >= p.minlen) {
                    *p.Max1 = int(i);
                    *p.Max2 = int(j);
                    if (H >= p.goal) {
                        totcells += j;
                        return H;
                    }
                    best = H;
                }
            }
            Srow[j] = H;
            diag = up;
            left = H;
        }
        totcells += ls2;
        if constexpr (mode == CFE || mode == CFEright) {
            if (Srow[ls2] > best) {
                *p.Max1 = int(i);
                *p.Max2 = int(ls2);
                if (Srow[ls2] >= p.goal) return Srow[ls2];
                best = Srow[ls2];
            }
        }
    }
    if constexpr (mode == CFE || mode == CFEright) {
        for (unsigned j = 1; j <= ls2; j++)
            if (Srow[j] > best) {
                *p.Max1 = int(ls1);
                *p.Max2 = int(j);
                best = Srow[j];
            }
    }
    if constexpr (mode == Global) {
        *p.Max1 = int(ls1);
        *p.Max2 = int(ls2);
        return Srow[ls2];
    }
    return best;
}

template <int kind, bool noself>
double RecurrenceIn(DPMode mode, const Pass &p) {
    switch (mode) {
    case Local: return Recurrence<Local, kind, noself>(p);
    case Global: return Recurrence<Global, kind, noself>(p);
    case CFE: return Recurrence<CFE, kind, noself>(p);
    case Shake: return Recurrence<Shake, kind, noself>(p);
    case CFEright: return Recurrence<CFEright, kind, noself>(p);
    }
    notimpl("invalid alignment mode");
}

double RunRecurrence(DPMode mode, int kind, bool noself, const Pass &p) {
    if (kind == Profiles) return RecurrenceIn<Profiles, false>(mode, p);
    if (kind == ProfileString) return RecurrenceIn<ProfileString, false>(mode, p);
    return noself ? RecurrenceIn<Strings, true>(mode, p) : RecurrenceIn<Strings, false>(mode, p);
}

Pass GeneralPass(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1, int *Max2,
                 double goal) {
    Pass p{};
    p.S = S;
    p.coldel = coldel;
    p.DelFrom = DelFrom;
    p.code2 = code2;
    p.s1 = s1;
    p.s2 = s2;
    p.ls1 = ls1;
    p.ls2 = ls2;
    p.Max1 = Max1;
    p.Max2 = Max2;
    p.goal = goal;
    p.best = MINUSINF;
    p.minlen = 0;
    p.underscores = true;
    return p;
}

}  // namespace

void MuCalc(const double *v, const double *mut, const double *natfreq, unsigned dim,
            double *mu) {
    double sw = 0;
    for (unsigned k = 0; k < dim; k++) sw += natfreq[k] * v[k];
    for (unsigned i = 0; i < dim; i++) {
        double s = 0;
        const double *r = mut + size_t(i) * dim;
        for (unsigned k = 0; k < dim; k++) s += r[k] * (natfreq[k] * v[k]);
        mu[i] = s / sw;
    }
}

double LocalRows(const char *s1, unsigned ls1, const unsigned char *codes, unsigned ls2,
                 int *Max1, int *Max2, double goal) {
    S[0] = 0;
    coldel[0] = 0;
    DelFrom[0] = 1;
    Pass p = GeneralPass(SeqChars(s1), ls1, SeqChars(nullptr), ls2, Max1, Max2, goal);
    p.code2 = codes;
    p.best = 0;
    return Recurrence<Local, Strings, false>(p);
}

double DynProgScoreSS_PrVsPr(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1,
                             int *Max2, DPMode mode, double goal) {
    SetupRows(S, coldel, DelFrom, code2, s2, ls2, mode, false, false);
    if (mode == Local && ls1 == 0) return 0;
    KernelScratch ks(KernelScratch::need(size_t(NrDims) * 8) +
                     KernelScratch::need((size_t(ls2) + 1) * 8));
    double *mu = (double *)ks.take(size_t(NrDims) * 8);
    double *den = (double *)ks.take((size_t(ls2) + 1) * 8);
    for (unsigned j = 1; j <= ls2; j++) {
        const double *w = s2.ps + size_t(j - 1) * NrDims;
        double d = 0;
        for (unsigned l = 0; l < NrDims; l++) d += w[l] * AF[l];
        den[j] = d;
    }
    Pass p = GeneralPass(s1, ls1, s2, ls2, Max1, Max2, goal);
    p.mu = mu;
    p.den = den;
    return RunRecurrence(mode, Profiles, false, p);
}

double DynProgScoreSS(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1, int *Max2,
                      DPMode mode, double goal) {
    if (mode == Local && NoSelf == 0 && ProbSeqCnt == 0) {
        if (JustScoreByte == 1) return DynProgScoreSS_Local_Byte(s1.ds, ls1, s2.ds, ls2);
        if (JustScoreShort == 1) return DynProgScoreSS_Local_Short(s1.ds, ls1, s2.ds, ls2);
        if (JustScoreFloat == 1) return DynProgScoreSS_Local_Float(s1.ds, ls1, s2.ds, ls2, goal);
        return DynProgScoreSS_Local(s1, ls1, s2, ls2, Max1, Max2, mode, goal);
    }
    if (ProbSeqCnt == 2) return DynProgScoreSS_PrVsPr(s1, ls1, s2, ls2, Max1, Max2, mode, goal);

    SetupRows(S, coldel, DelFrom, code2, s2, ls2, mode, true, true);
    // An empty query has the empty local alignment, score 0, as in the
    // kernels.
    if (mode == Local && ls1 == 0) return 0;
    Pass p = GeneralPass(s1, ls1, s2, ls2, Max1, Max2, goal);
    if (ProbSeqCnt == 1) {
        // The row scores, indexed by the codes of s2; a code beyond the
        // profile's residues (X against a 20-residue profile) scores 0.
        size_t n = NrDims > unsigned(CurDM->dim) ? NrDims : unsigned(CurDM->dim);
        KernelScratch ks(2 * KernelScratch::need(n * 8));
        p.mu = (double *)ks.take(n * 8);
        p.rowbuf = (double *)ks.take(n * 8);
        for (size_t k = 0; k < n; k++) p.rowbuf[k] = 0;
        return RunRecurrence(mode, ProfileString, false, p);
    }
    return RunRecurrence(mode, Strings, NoSelf != 0, p);
}

double DynProgScoreShake(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1,
                         int *Max2, int minlen) {
    if (minlen > 0 && (ls1 < unsigned(minlen) || ls2 < unsigned(minlen)))
        userror("MinLength too large");
    SetupRows(ShakeS, ShakeColdel, ShakeDelFrom, ShakeCode2, s2, ls2, Shake, true, false);
    Pass p = GeneralPass(s1, ls1, s2, ls2, Max1, Max2, DBL_MAX);
    p.S = ShakeS;
    p.coldel = ShakeColdel;
    p.DelFrom = ShakeDelFrom;
    p.code2 = ShakeCode2;
    p.minlen = minlen > 0 ? unsigned(minlen) : 0;
    p.underscores = false;
    return RunRecurrence(Shake, Strings, NoSelf != 0 && ProbSeqCnt == 0, p);
}
