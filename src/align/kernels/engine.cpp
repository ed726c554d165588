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
#include <emmintrin.h>

#include "core/All.h"
#include "align/kernels/kernels.h"
#include "host/toplevel.h"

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
    Strings = 0,        // Simi rows by the codes of both strings
    ProfileString = 1,  // row scores from a profile s1, indexed by the codes of s2
    Profiles = 2        // one score per cell from two profiles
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
    double best;               // the best score before the first cell
    unsigned minlen;           // a cell may become best only at i, j >= minlen
    bool underscores;          // refuse "_" in s1
    double *rowbuf, *rowbuf2;  // ProfileString: the scores of two rows
    double *mu, *mu2;          // profiles: MuCalc of two rows
    const double *den;         // Profiles: sum_l w[l] AF[l] per column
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
            if (underscores && c == '_')
                userror("underscores cannot be used in sequence alignment");
            codes[j] = (unsigned char)MapSymbol((unsigned char)c, (ALGEB)CurDM);
        }
        cdel[j] = MINUSINF;
        Srow[j] = costed ? Srow[j - 1] + (j == 1 ? F : I) : 0;
    }
}

// One row in progress.  Values are kept in vector registers (lane 0) so
// that their maxima need no branches.
struct Row {
    __m128d diag;       // H(i - 1, j - 1)
    __m128d W;          // W(i, j) of the last cell
    __m128d left;       // H(i, j) of the last cell
    __m128d prevF;      // max(D, V) + F of the last cell
    const double *row;  // Strings, ProfileString: the scores of the row by code
    const double *mu;   // Profiles: MuCalc of the row
    unsigned jf;        // NoSelf: the column holding the same residue, or 0
    int i;
};

// Starts row i: its border cell and its scores.
template <DPMode mode, int kind>
inline Row StartRow(const Pass &p, unsigned i, double *rowbuf, double *mu) {
    const DayMatrix *dm = CurDM;
    double *const Srow = p.S, *const cdel = p.coldel;
    Row r;
    r.i = int(i);
    r.diag = _mm_load_sd(Srow);
    cdel[0] += i == 1 ? dm->FixedDel : dm->IncDel;
    Srow[0] = CostedBorders(mode) ? cdel[0] : 0;
    r.W = _mm_set_sd(MINUSINF);
    r.left = _mm_load_sd(Srow);
    r.prevF = _mm_add_sd(r.left, _mm_set_sd(dm->FixedDel));
    r.row = nullptr;
    r.mu = nullptr;
    r.jf = 0;
    if constexpr (kind == Strings) {
        const char c = p.s1.ds[i - 1];
        if (p.underscores && c == '_') userror("underscores cannot be used in sequence alignment");
        r.row = dm->Simi + size_t(MapSymbol((unsigned char)c, (ALGEB)dm)) * size_t(dm->dim);
        const uintptr_t d = uintptr_t(p.s1.ds + (i - 1)) - uintptr_t(p.s2.ds);
        if (d < p.ls2) r.jf = unsigned(d) + 1;
    } else {
        MuCalc(p.s1.ps + size_t(i - 1) * NrDims, M, AF, NrDims, mu);
        r.mu = mu;
        if constexpr (kind == ProfileString) {
            for (unsigned k = 0; k < NrDims; k++) rowbuf[k] = 10 * std::log10(mu[k] / AF[k]);
            r.row = rowbuf;
        }
    }
    return r;
}

// The arrays and constants of a pass, in locals of the caller so that the
// stores into the rows cannot be taken to change them.
struct Grid {
    double *cdel;
    int *from;
    const unsigned char *codes;
    const double *s2ps;
    const double *den;
    __m128d vF, vI, minusinf;
};

// Cell (r.i, j), with up = H(r.i - 1, j): updates V (coldel, DelFrom) and
// W, and returns H.
//
// A row is a chain through W: W(j + 1) = max(H(j) + F, W(j) + I) with H(j)
// = max(W(j), D, V).  When an opening costs at least an extension (cheap:
// F <= I), W(j) + F never wins, so W(j + 1) = max(W(j) + I, max(D, V) + F):
// the same value (sums round monotonically) with one addition and one
// maximum on the chain.
template <DPMode mode, int kind, bool noself, bool cheap>
__attribute__((always_inline)) inline __m128d Cell(const Grid &g, Row &r, unsigned j, __m128d up) {
    const __m128d ext = _mm_add_sd(_mm_load_sd(g.cdel + j), g.vI);
    const __m128d open = _mm_add_sd(up, g.vF);
    const __m128d V = _mm_max_sd(open, ext);
    const int f = g.from[j];
    g.from[j] = _mm_comigt_sd(open, ext) ? r.i : f;
    _mm_store_sd(g.cdel + j, V);
    __m128d D;
    if constexpr (kind == Profiles) {
        const double *w = g.s2ps + size_t(j - 1) * NrDims;
        double num = 0;
        for (unsigned l = 0; l < NrDims; l++) num += w[l] * r.mu[l];
        D = _mm_add_sd(r.diag, _mm_set_sd(10 * std::log10(num / g.den[j])));
    } else {
        D = _mm_add_sd(r.diag, _mm_load_sd(r.row + g.codes[j]));
        if constexpr (noself) {
            if (j == r.jf) D = g.minusinf;
        }
    }
    __m128d DV = _mm_max_sd(D, V);
    if constexpr (mode == Local) DV = _mm_max_sd(DV, _mm_setzero_pd());
    if constexpr (cheap) {
        r.W = _mm_max_sd(_mm_add_sd(r.W, g.vI), r.prevF);
        r.prevF = _mm_add_sd(DV, g.vF);
    } else {
        r.W = _mm_max_sd(_mm_add_sd(r.left, g.vF), _mm_add_sd(r.W, g.vI));
    }
    const __m128d H = _mm_max_sd(r.W, DV);
    r.diag = up;
    r.left = H;
    return H;
}

constexpr bool TracksCells(DPMode mode) { return mode == Local || mode == Shake; }
constexpr bool TracksEnds(DPMode mode) { return mode == CFE || mode == CFEright; }

// Where the best score so far was reached, and what ends the pass.
struct BestSoFar {
    __m128d score;
    int *Max1, *Max2;
    double goal;

    // Cell (i, j) with score H becomes the best when above it, in a row
    // that may count (rowok) and a column from minlen on; true when it
    // reaches the goal, which ends the pass with H.
    __attribute__((always_inline)) bool Offer(__m128d H, unsigned i, unsigned j, bool rowok,
                                              unsigned minlen) {
        if (!(_mm_comigt_sd(H, score) && rowok && j >= minlen)) return false;
        *Max1 = int(i);
        *Max2 = int(j);
        if (_mm_cvtsd_f64(H) >= goal) return true;
        score = H;
        return false;
    }
};

// The whole pass, kept in one function on purpose: it is the innermost
// loop of every alignment, and its state (the two rows in flight, the
// vector registers of gap costs, the best cell so far) lives in registers
// across the pair of rows; split further into functions it would pass a
// dozen values per cell and lose the overlap of the two rows.  Only what
// inlines to the same code (Cell, BestSoFar::Offer) stands apart.
//
// Rows go two at a time, the second one column behind the
// first, so that the work of the two overlaps.  The best cell is still the
// first in row order: the first row of a pair updates the best as it goes;
// the second keeps its own maximum and the first of its cells that reaches
// goal, which count once the first row is complete.
template <DPMode mode, int kind, bool noself, bool cheap>
double Recurrence(const Pass &p) {
    const DayMatrix *dm = CurDM;
    const Grid g{p.coldel,
                 p.DelFrom,
                 p.code2,
                 kind == Profiles ? p.s2.ps : nullptr,
                 p.den,
                 _mm_set_sd(dm->FixedDel),
                 _mm_set_sd(dm->IncDel),
                 _mm_set_sd(MINUSINF)};
    const unsigned ls1 = p.ls1, ls2 = p.ls2, minlen = p.minlen;
    double *const Srow = p.S;
    BestSoFar best{_mm_set_sd(p.best), p.Max1, p.Max2, p.goal};
    unsigned i = 1;
    for (; i + 1 <= ls1; i += 2) {
        // A pair of rows is at most 2 * MAXSEQLEN cells, well under a
        // millisecond: a poll per pair stops the longest pass at once and
        // costs nothing beside the cells.  Nothing outside the pass's own
        // rows has been written yet.
        PollLongSearch();
        Row a = StartRow<mode, kind>(p, i, p.rowbuf, p.mu);
        Row b = StartRow<mode, kind>(p, i + 1, p.rowbuf2, p.mu2);
        const bool aok = i >= minlen, bok = i + 1 >= minlen;
        __m128d aLast = a.left;  // H(i, ls2)
        // Row b: its maximum where above the best before the pair (nothing
        // else can count), where, and its first cell reaching goal.
        __m128d bmax = best.score;
        unsigned bpos = 0, bstop = 0;
        __m128d bstopH = _mm_setzero_pd();
        if (ls2 > 0) {
            __m128d Ha = Cell<mode, kind, noself, cheap>(g, a, 1, _mm_load_sd(Srow + 1));
            for (unsigned j = 1;; j++) {
                if constexpr (TracksCells(mode)) {
                    if (best.Offer(Ha, i, j, aok, minlen)) {
                        totcells += j;
                        return _mm_cvtsd_f64(Ha);
                    }
                }
                // Row b, column j: up is H(i, j), which row a has just
                // computed; H(i + 1, j) takes its place in S.
                const __m128d Hb = Cell<mode, kind, noself, cheap>(g, b, j, Ha);
                _mm_store_sd(Srow + j, Hb);
                if constexpr (TracksCells(mode)) {
                    if (_mm_comigt_sd(Hb, bmax) && bok && j >= minlen) {
                        bmax = Hb;
                        bpos = j;
                        if (_mm_cvtsd_f64(Hb) >= best.goal && bstop == 0) {
                            bstop = j;
                            bstopH = Hb;
                        }
                    }
                }
                if (j == ls2) break;
                Ha = Cell<mode, kind, noself, cheap>(g, a, j + 1, _mm_load_sd(Srow + j + 1));
            }
            aLast = Ha;
        }
        totcells += ls2;
        if constexpr (TracksEnds(mode)) {
            if (best.Offer(aLast, i, ls2, true, 0)) return _mm_cvtsd_f64(aLast);
        }
        if constexpr (TracksCells(mode)) {
            if (bstop != 0) {
                *best.Max1 = int(i + 1);
                *best.Max2 = int(bstop);
                totcells += bstop;
                return _mm_cvtsd_f64(bstopH);
            }
            if (bpos != 0 && _mm_comigt_sd(bmax, best.score)) {
                best.score = bmax;
                *best.Max1 = int(i + 1);
                *best.Max2 = int(bpos);
            }
        }
        totcells += ls2;
        if constexpr (TracksEnds(mode)) {
            const __m128d H = _mm_load_sd(Srow + ls2);
            if (best.Offer(H, i + 1, ls2, true, 0)) return _mm_cvtsd_f64(H);
        }
    }
    if (i == ls1) {
        Row a = StartRow<mode, kind>(p, i, p.rowbuf, p.mu);
        const bool aok = i >= minlen;
        for (unsigned j = 1; j <= ls2; j++) {
            const __m128d Ha = Cell<mode, kind, noself, cheap>(g, a, j, _mm_load_sd(Srow + j));
            _mm_store_sd(Srow + j, Ha);
            if constexpr (TracksCells(mode)) {
                if (best.Offer(Ha, i, j, aok, minlen)) {
                    totcells += j;
                    return _mm_cvtsd_f64(Ha);
                }
            }
        }
        totcells += ls2;
        if constexpr (TracksEnds(mode)) {
            const __m128d H = _mm_load_sd(Srow + ls2);
            if (best.Offer(H, i, ls2, true, 0)) return _mm_cvtsd_f64(H);
        }
    }
    double bestd = _mm_cvtsd_f64(best.score);
    if constexpr (TracksEnds(mode)) {
        for (unsigned j = 1; j <= ls2; j++)
            if (Srow[j] > bestd) {
                *best.Max1 = int(ls1);
                *best.Max2 = int(j);
                bestd = Srow[j];
            }
    }
    if constexpr (mode == Global) {
        *best.Max1 = int(ls1);
        *best.Max2 = int(ls2);
        return Srow[ls2];
    }
    return bestd;
}

template <DPMode mode, int kind, bool noself>
double RecurrenceOf(const Pass &p) {
    return CurDM->FixedDel <= CurDM->IncDel ? Recurrence<mode, kind, noself, true>(p)
                                            : Recurrence<mode, kind, noself, false>(p);
}

template <int kind, bool noself>
double RecurrenceIn(DPMode mode, const Pass &p) {
    switch (mode) {
        case Local:
            return RecurrenceOf<Local, kind, noself>(p);
        case Global:
            return RecurrenceOf<Global, kind, noself>(p);
        case CFE:
            return RecurrenceOf<CFE, kind, noself>(p);
        case Shake:
            return RecurrenceOf<Shake, kind, noself>(p);
        case CFEright:
            return RecurrenceOf<CFEright, kind, noself>(p);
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

void MuCalc(const double *v, const double *mut, const double *natfreq, unsigned dim, double *mu) {
    double sw = 0;
    for (unsigned k = 0; k < dim; k++) sw += natfreq[k] * v[k];
    for (unsigned i = 0; i < dim; i++) {
        double s = 0;
        const double *r = mut + size_t(i) * dim;
        for (unsigned k = 0; k < dim; k++) s += r[k] * (natfreq[k] * v[k]);
        mu[i] = s / sw;
    }
}

double LocalRows(const char *s1, unsigned ls1, const unsigned char *codes, unsigned ls2, int *Max1,
                 int *Max2, double goal) {
    S[0] = 0;
    coldel[0] = 0;
    DelFrom[0] = 1;
    Pass p = GeneralPass(SeqChars(s1), ls1, SeqChars(nullptr), ls2, Max1, Max2, goal);
    p.code2 = codes;
    p.best = 0;
    return RecurrenceOf<Local, Strings, false>(p);
}

double DynProgScoreSS_PrVsPr(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1,
                             int *Max2, DPMode mode, double goal) {
    SetupRows(S, coldel, DelFrom, code2, s2, ls2, mode, false, false);
    if (mode == Local && ls1 == 0) return 0;
    KernelScratch ks(2 * KernelScratch::need(size_t(NrDims) * 8) +
                     KernelScratch::need((size_t(ls2) + 1) * 8));
    double *mu = (double *)ks.take(size_t(NrDims) * 8);
    double *mu2 = (double *)ks.take(size_t(NrDims) * 8);
    double *den = (double *)ks.take((size_t(ls2) + 1) * 8);
    for (unsigned j = 1; j <= ls2; j++) {
        const double *w = s2.ps + size_t(j - 1) * NrDims;
        double d = 0;
        for (unsigned l = 0; l < NrDims; l++) d += w[l] * AF[l];
        den[j] = d;
    }
    Pass p = GeneralPass(s1, ls1, s2, ls2, Max1, Max2, goal);
    p.mu = mu;
    p.mu2 = mu2;
    p.den = den;
    return RunRecurrence(mode, Profiles, false, p);
}

double DynProgScoreSS(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1, int *Max2,
                      DPMode mode, double goal) {
    if (mode == Local && NoSelf == 0 && ProbSeqCnt == 0) {
        // An empty sequence has only the empty local alignment, score 0;
        // the 8-bit kernel would report saturation when its bound is 0.
        if (ls1 == 0 || ls2 == 0) return 0;
        if (JustScoreByte == 1) return DynProgScoreSS_Local_Byte(s1.ds, ls1, s2.ds, ls2);
        if (JustScoreShort == 1) return DynProgScoreSS_Local_Short(s1.ds, ls1, s2.ds, ls2);
        if (JustScoreFloat == 1) return DynProgScoreSS_Local_Float(s1.ds, ls1, s2.ds, ls2, goal);
        return DynProgScoreSS_Local(s1, ls1, s2, ls2, Max1, Max2, mode, goal);
    }
    if (ProbSeqCnt == 2) return DynProgScoreSS_PrVsPr(s1, ls1, s2, ls2, Max1, Max2, mode, goal);

    SetupRows(S, coldel, DelFrom, code2, s2, ls2, mode, true, true);
    // An empty sequence has the empty local alignment, score 0, as in the
    // kernels (with NoSelf the recurrence would leave the best at MINUSINF).
    if (mode == Local && (ls1 == 0 || ls2 == 0)) return 0;
    Pass p = GeneralPass(s1, ls1, s2, ls2, Max1, Max2, goal);
    if (ProbSeqCnt == 1) {
        // The row scores, indexed by the codes of s2; a code beyond the
        // profile's residues (X against a 20-residue profile) scores 0.
        size_t n = NrDims > unsigned(CurDM->dim) ? NrDims : unsigned(CurDM->dim);
        KernelScratch ks(4 * KernelScratch::need(n * 8));
        p.mu = (double *)ks.take(n * 8);
        p.mu2 = (double *)ks.take(n * 8);
        p.rowbuf = (double *)ks.take(n * 8);
        p.rowbuf2 = (double *)ks.take(n * 8);
        for (size_t k = 0; k < n; k++) p.rowbuf[k] = p.rowbuf2[k] = 0;
        return RunRecurrence(mode, ProfileString, false, p);
    }
    return RunRecurrence(mode, Strings, NoSelf != 0, p);
}

double DynProgScoreShake(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1, int *Max2,
                         int minlen) {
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
