// nppass.cpp: the forward and backward passes of the nucleotide-peptide
// alignment, row 0, the top-four list and built-ins 305 and 306.
//
// Within a pass the scores are carried in 64 bits: the recurrences add
// intron scores of up to -2^29 to values that may already lie near Min,
// which 32 bits cannot hold.  Wherever the 32-bit sums fit, the values are
// the same; the rows handed back (lastM, lastP) are held within the int
// range.
//
// The loop form walks the states with loops and reads the codon table per
// cell; the unrolled form is instantiated once per base code, with the
// state loops unrolled and the codon scores of the row looked up in a
// table made per row.  Both take every maximum over the same candidates,
// so they give the same values.
#include "core/All.h"
#include "align/nucpep/nppass.h"
#include "align/matrices/daymatrix.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>


typedef int64_t S64;

static inline int Sat(S64 v) {
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v);
}
static inline S64 Max(S64 a, S64 b) { return a > b ? a : b; }

int NPBaseCode(int ch) {
    int c = BToInt(ch);
    if (c < 0) return 4;
    if (c >= 4) return c == 4 ? 3 : 4;  // U reads as T, X stays unknown
    return c;
}

bool NPDPSoftOn() {
    // Looked up without installing: a name never used has no value.
    ALGEB p = srchname("NPDPSoft");
    if (p == NOTFOUND) return false;
    ALGEB n = A(p[1]);
    return isobj(n, NAME) && A(n[1]) == ininame[ININtrue];
}

void NPCheckExpected(int cost, int *expected) {
    if (cost + 2 < *expected) userror("AlignNucPepMatch assertion failed");
    *expected = cost;
}

void InitSprintCosts(NucPepSprintCosts *s) {
    for (int k = 0; k < TotCosts; k++) s->c[k] = Min;
    for (int &f : s->from0) f = NoFrom;
    for (int &f : s->from1A) f = NoFrom;
    for (int &f : s->from2A) f = NoFrom;
    for (int &f : s->from2B) f = NoFrom;
}

void FillBest(int c, NucPepMatchStart m, int j, Best *best) {
    Best cand{c, m, j};
    for (int pos = 0; pos < MaxBest; pos++) {
        if (best[pos].c < cand.c) std::swap(best[pos], cand);
        if (best[pos].m.whole == cand.m.whole || best[pos].tox == cand.tox) return;
    }
}

// ---------------------------------------------------------------------------
// Row 0

void InitlastM(int *lastM, INT nucOfs, INT n, int backwards) {
    lastM[1] = 0;
    const NPIntMatrix &im = NP_im;
    if (im.alpha == nullptr) {
        for (INT t = 1; t <= n; t++) lastM[t + 1] = Sat(S64(im.Fn) + (t - 1) * S64(im.In));
        return;
    }
    // Forward the intron is entered through alpha and left through omega;
    // backwards the other way round.
    const int *enter = backwards ? im.omega : im.alpha;
    const int *leave = backwards ? im.alpha : im.omega;
    int lenter = backwards ? im.lomega : im.lalpha;
    int lleave = backwards ? im.lalpha : im.lomega;
    S64 Ibuf[MAXINTRONMINLEN], Mrow[MAXINTRONMINLEN];
    for (int k = 0; k < MAXINTRONMINLEN; k++) Ibuf[k] = Min;
    Mrow[0] = 0;
    S64 G = Min;
    for (INT t = 1; t <= n; t++) {
        INT p = backwards ? nucOfs + n - t : nucOfs + t - 1;
        G = Max(Mrow[Circular(t - 1)] + im.Fn, G + im.In);
        S64 M = Max(G, Ibuf[Circular(t - 1 - lleave)] + leave[p]);
        Mrow[Circular(t)] = M;
        lastM[t + 1] = Sat(M);
        if (t >= lenter) {
            // The entry covers lenter bases ending at base t; its score
            // sits at the intron's first base (forward) or last base
            // (backwards).
            INT pe = backwards ? p + lenter - 1 : p - lenter + 1;
            Ibuf[Circular(t - 1)] =
                Max(Ibuf[Circular(t - 2)] + im.delta[p], Mrow[Circular(t - lenter)] + enter[pe]);
        }
    }
}

// ---------------------------------------------------------------------------
// Pass set-up shared by both forms and directions

namespace {

// The gap costs of a pass, and how far back the intron's ends are read.
struct NPCosts {
    S64 Fp, Ip, Fn, In;
    int lalpha, lomega;
};

struct Pass : NPCosts {
    bool back;
    const char *nuc, *pep;
    INT nucOfs, lNuc, lPep, dNuc;
    int *optlen, *lastM, *lastP, *lastPFrom;
    // Per column j = 1 .. lNuc: base code and the intron values.
    std::vector<int8_t> bc;
    std::vector<S64> al, de, om;
    S64 best;
    int bestj, besti;

    INT FirstJ(INT i) const { return i <= 2 ? 1 : dNuc * (i - 2) / (lPep - 1) + 1; }
    INT LastJ(INT i) const { return i >= lPep - 1 ? lNuc : lNuc - dNuc * (lPep - 1 - i) / (lPep - 1); }
    int ResidueCode(INT i) const {
        int a = AToInt(back ? pep[lPep - i] : pep[i - 1]);
        return a < 0 || a > 20 ? 20 : a;
    }
};

constexpr S64 LOW = NPLOWSCORE;

void Setup(Pass &p) {
    const NPIntMatrix &im = NP_im;
    static_cast<NPCosts &>(p) = NPCosts{im.Fp, im.Ip, im.Fn, im.In, im.lalpha, im.lomega};
    INT n = p.lNuc;
    p.bc.assign(size_t(n + 1), 0);
    p.al.assign(size_t(n + 1), LOW);
    p.de.assign(size_t(n + 1), 0);
    p.om.assign(size_t(n + 1), LOW);
    for (INT j = 1; j <= n; j++) {
        p.bc[j] = int8_t(NPBaseCode(p.back ? p.nuc[n - j] : p.nuc[j - 1]));
        if (im.alpha == nullptr) continue;
        if (!p.back) {
            if (j >= p.lalpha) p.al[j] = im.alpha[p.nucOfs + j - p.lalpha];
            p.de[j] = im.delta[p.nucOfs + j - 1];
            p.om[j] = im.omega[p.nucOfs + j - 1];
        } else {
            p.al[j] = im.alpha[p.nucOfs + n - j];
            p.de[j] = im.delta[p.nucOfs + n - j];
            if (j >= p.lomega) p.om[j] = im.omega[p.nucOfs + n - j + p.lomega - 1];
        }
    }

    // Row 0 and the peptide gaps of row 0.
    INT d = p.dNuc;
    if (p.back)
        InitlastM(p.lastM, p.nucOfs + d, n - d, 1);
    else
        InitlastM(p.lastM, p.nucOfs, n - d, 0);
    for (INT j = n - d + 2; j <= n + 1; j++) p.lastM[j] = Min;
    p.lastP[1] = Sat(p.Fp - p.Ip);
    for (INT j = 0; j <= n + 1; j++) p.lastPFrom[j] = 0;
    for (INT j = 2; j <= n + 1; j++) p.lastP[j] = Min;
    p.bestj = p.besti = 0;
    if (p.optlen != nullptr) {
        p.best = p.lastM[1];
        for (INT t = 1; t <= n; t++)
            if (p.lastM[t + 1] > p.best) {
                p.best = p.lastM[t + 1];
                p.bestj = int(t);
            }
    } else {
        p.best = p.lastM[n + 1];
    }
}

// The start of row i: buffers cleared left of the band, the column before
// the band, the peptide gaps left of the band.
template <int NS>
void RowStart(Pass &p, INT i, INT firstj, S64 (*Mbuf)[NS], S64 (*Jbuf)[NS], S64 *N) {
    for (int s = 0; s < NS; s++) N[s] = Min;
    int lm = p.back ? p.lomega : p.lalpha;  // how far back M is read
    int lj = p.back ? p.lalpha : p.lomega;  // how far back J is read
    for (INT c = firstj - lm; c < firstj; c++)
        for (int s = 0; s < NS; s++) Mbuf[Circular(c)][s] = Min;
    for (INT c = firstj - lj; c < firstj; c++)
        for (int s = 0; s < NS; s++) Jbuf[Circular(c)][s] = Min;
    if (firstj == 1) Mbuf[Circular(0)][Cost0] = p.Fp + (i - 1) * p.Ip;
    for (INT k = 1; k <= firstj; k++) p.lastP[k] = Sat(S64(p.lastP[k]) + p.Ip);
}

inline void Record(Pass &p, S64 R, INT j, INT i) {
    if (p.optlen != nullptr) {
        if (R > p.best) {
            p.best = R;
            p.bestj = int(j);
            p.besti = int(i);
        }
    } else {
        p.best = R;
    }
}

// What the peptide gaps of a row read and write: the rows handed between
// rows, the band's first column, the row above (i - 1) and the costs.  The
// unrolled form's HardRow has the same fields.
struct GapRow {
    int *lastM, *lastP, *lastPFrom;
    INT firstj;
    int row;
    S64 Fp, Ip, In;
};

// The peptide gap into column j: the one from the row above extended, or
// opened after its cell (lastPFrom records the row).  Backward the gap may
// also open with the one or two bases before the cell left over (the
// origin records how many); forward those left-over bases are read when
// the gap closes.  Returns the best way into the cell's complete residue
// through the gap.  Both directions and both forms share it.
template <bool BACK, class Row>
inline __attribute__((always_inline)) S64 PeptideGap(Row &h, INT j) {
    const int *__restrict lastM = h.lastM;
    int *__restrict lastP = h.lastP;
    const S64 In = h.In, Fp = h.Fp;
    S64 P = S64(lastP[j + 1]) + h.Ip;
    S64 cand = S64(lastM[j + 1]) + Fp;
    S64 R;
    if (cand > P) {
        P = cand;
        h.lastPFrom[j + 1] = h.row;
    }
    if constexpr (!BACK) {
        R = Max(P, S64(lastP[j]) - In);
        if (j > h.firstj) R = Max(R, S64(lastP[j - 1]) - 2 * In);
    } else {
        cand = S64(lastM[j]) + Fp - In;
        if (cand > P) {
            P = cand;
            h.lastPFrom[j + 1] = (1 << NUCINSBIT) + h.row;
        }
        if (j > h.firstj) {
            cand = S64(lastM[j - 1]) + Fp - 2 * In;
            if (cand > P) {
                P = cand;
                h.lastPFrom[j + 1] = (2 << NUCINSBIT) + h.row;
            }
        }
        R = P;
    }
    lastP[j + 1] = Sat(P);
    return R;
}

#define NP_UNROLL _Pragma("GCC unroll 32")

// The gaps and introns of every state of cell j: the base gap N extended
// or opened after the column before (Mp), the intron Jc extended or
// entered from Menter, and the states inside the codon (1 and on) from the
// gap or from leaving the intron Jleave.  Both forms share it.
template <int NS>
inline __attribute__((always_inline)) void GapsAndIntrons(S64 *N, S64 *Mc, S64 *Jc, const S64 *Mp,
                                                          const S64 *Jp, const S64 *Menter,
                                                          const S64 *Jleave, S64 In, S64 Fn,
                                                          S64 de, S64 enter, S64 leave) {
    NP_UNROLL
    for (int s = 0; s < NS; s++) {
        N[s] = Max(N[s] + In, Mp[s] + Fn);
        Jc[s] = Max(Jp[s] + de, Menter[s] + enter);
    }
    NP_UNROLL
    for (int s = 1; s < NS; s++) Mc[s] = Max(N[s], Jleave[s] + leave);
}

// ---------------------------------------------------------------------------
// Loop form, forward and backward: NS states, the codon table read per
// cell.

// The best completion of the residue's codon by base b from the two-base
// states of the column before, R the best so far.  Forward a two-base
// state holds the first bases x y of the codon, and base b (X: an unknown
// third base) completes x y b; backward it holds the third base x and the
// second y, and b completes b y x, or b y X from the states whose third
// base is unknown; an unknown first base completes every codon for
// nothing.
template <bool BACK, int NS>
S64 SoftCodons(const S64 *Mp, int b, const int *sim, const int *endX, S64 R) {
    if (BACK && b > 3) {
        for (int s = Cost2; s < NS; s++) R = Max(R, Mp[s]);
    } else {
        for (int x = 0; x < 4; x++)
            for (int y = 0; y < 4; y++) {
                int c = BACK ? CodonToA[16 * b + 4 * y + x]
                        : b <= 3 ? CodonToA[16 * x + 4 * y + b]
                                 : endX[4 * x + y];
                R = Max(R, Mp[Cost2 + 4 * x + y] + sim[c]);
            }
        if constexpr (BACK)
            for (int y = 0; y < 4; y++) R = Max(R, Mp[Cost2EndX + y] + sim[endX[4 * b + y]]);
    }
    return Max(R, Mp[XCost2]);
}

// Base b read as the second base of the codon (after a first base, or
// after an unknown one), then as its first (after the complete residue
// lastMj of the row above).
template <bool BACK>
void SoftBases(S64 *Mc, const S64 *Mp, int b, int lastMj) {
    if (b <= 3) {
        for (int x = 0; x < 4; x++)
            Mc[Cost2 + 4 * x + b] = Max(Mc[Cost2 + 4 * x + b], Mp[Cost1 + x]);
        if constexpr (BACK)
            Mc[Cost2EndX + b] = Max(Mc[Cost2EndX + b], Mp[XCost1]);
        else
            Mc[XCost2] = Max(Mc[XCost2], Mp[XCost1]);
    } else {
        for (int x = 0; x < 4; x++) Mc[XCost2] = Max(Mc[XCost2], Mp[Cost1 + x]);
        Mc[XCost2] = Max(Mc[XCost2], Mp[XCost1]);
    }
    int f = b <= 3 ? Cost1 + b : XCost1;
    Mc[f] = Max(Mc[f], S64(lastMj));
}

// Row i of the loop form.
template <bool BACK, int NS>
void RowSoft(Pass &p, INT i, S64 (*Mbuf)[NS], S64 (*Jbuf)[NS], S64 *N) {
    const int *sim = NP_im.Sim[p.ResidueCode(i)];
    const int *endX = NP_im.endXGenCode;
    INT firstj = p.FirstJ(i), lastj = p.LastJ(i);
    RowStart<NS>(p, i, firstj, Mbuf, Jbuf, N);
    int *lastM = p.lastM;
    GapRow gaps{p.lastM, p.lastP, p.lastPFrom, firstj, int(i - 1), p.Fp, p.Ip, p.In};
    // Forward: J is entered from M lalpha back through alpha and left
    // lomega back through omega; backward the other way round.
    const int lenter = BACK ? p.lomega : p.lalpha, lleave = BACK ? p.lalpha : p.lomega;
    for (INT j = firstj; j <= lastj; j++) {
        int b = p.bc[j];
        S64 enter = BACK ? p.om[j] : p.al[j], leave = BACK ? p.al[j] : p.om[j], de = p.de[j];
        S64 *Mc = Mbuf[Circular(j)], *Mp = Mbuf[Circular(j - 1)], *Me = Mbuf[Circular(j - lenter)];
        S64 *Jc = Jbuf[Circular(j)], *Jp = Jbuf[Circular(j - 1)], *Jl = Jbuf[Circular(j - lleave)];

        S64 R = PeptideGap<BACK>(gaps, j);

        GapsAndIntrons<NS>(N, Mc, Jc, Mp, Jp, Me, Jl, p.In, p.Fn, de, enter, leave);

        R = Max(R, N[Cost0]);
        R = Max(R, Jl[Cost0] + leave);
        R = SoftCodons<BACK, NS>(Mp, b, sim, endX, R);
        Mc[Cost0] = R;
        SoftBases<BACK>(Mc, Mp, b, lastM[j]);

        // The row above is given back two columns behind backward: the
        // peptide gaps read lastM[j - 1] and lastM[j].
        if constexpr (BACK) {
            if (j > firstj) lastM[j - 1] = Sat(Mbuf[Circular(j - 2)][Cost0]);
        } else {
            lastM[j] = Sat(Mp[Cost0]);
        }
        Record(p, R, j, i);
    }
    if constexpr (BACK)
        if (lastj >= 1 && lastj - 1 >= firstj - 1) lastM[lastj] = Sat(Mbuf[Circular(lastj - 1)][Cost0]);
    if (lastj >= firstj - 1) lastM[lastj + 1] = Sat(Mbuf[Circular(lastj)][Cost0]);
}

// ---------------------------------------------------------------------------
// Unrolled forms.  The states of the previous and the current column live
// in local arrays, the state loops are unrolled, and one cell routine is
// instantiated per base code B (4 = X) with the codon scores of the row in
// a table made per row.  When the donor and acceptor parts are one base
// long (always so without intron scores) every state is read one column
// back only, and the circular buffers are not used at all.

template <int NS>
struct HardRow : NPCosts {
    S64 A0[NS], A1[NS], B0[NS], B1[NS];  // two columns of M and of J
    S64 N[NS];
    S64 *Mprev, *Mcur, *Jprev, *Jcur;
    S64 Mm2;  // M(i, j-2)[Cost0], for the backward pass
    S64 (*Mbuf)[NS], (*Jbuf)[NS];
    int *lastM, *lastP, *lastPFrom;
    const int8_t *bc;
    const S64 *al, *de, *om;
    INT firstj;
    int row;  // i - 1
    S64 cod[5][MaxPair];  // forward: cod[b][4x+y]; backward: cod[b][4x+y] for b <= 3
    S64 codX[4][4];       // backward: codon b y X
};

// One cell of the pass, for every state at once.  It stays one long
// function on purpose: it is inlined into the column loop with its state
// loops unrolled, and the states of the cell depend on one another (frame
// shifts read the same column's other states), so pieces of it would only
// pass the whole row back and forth.
template <int B, bool BACK, bool SHORT, int NS>
inline __attribute__((always_inline)) S64 HardCell(HardRow<NS> &h, INT j) {
    const S64 *__restrict Mp = h.Mprev;
    const S64 *__restrict Jp = h.Jprev;
    S64 *__restrict Mc = h.Mcur;
    S64 *__restrict Jc = h.Jcur;
    S64 *__restrict N = h.N;
    // Forward: J is entered from M lalpha back through alpha and left
    // lomega back through omega; backward the other way round.
    const S64 *Menter = Mp, *Jleave = Jp;
    if constexpr (!SHORT) {
        Menter = h.Mbuf[Circular(j - (BACK ? h.lomega : h.lalpha))];
        Jleave = h.Jbuf[Circular(j - (BACK ? h.lalpha : h.lomega))];
    }
    const S64 enter = BACK ? h.om[j] : h.al[j], leave = BACK ? h.al[j] : h.om[j], de = h.de[j];
    const S64 In = h.In, Fn = h.Fn;
    int *__restrict lastM = h.lastM;

    // Peptide gap.
    S64 R = PeptideGap<BACK>(h, j);

    GapsAndIntrons<NS>(N, Mc, Jc, Mp, Jp, Menter, Jleave, In, Fn, de, enter, leave);

    // Codon completion.
    R = Max(R, N[Cost0]);
    R = Max(R, Jleave[Cost0] + leave);
    if constexpr (!BACK || B <= 3) {
        const S64 *cod = h.cod[B];
        NP_UNROLL
        for (int k = 0; k < MaxPair; k++) R = Max(R, Mp[Cost2 + k] + cod[k]);
        if constexpr (BACK) {
            NP_UNROLL
            for (int y = 0; y < 4; y++) R = Max(R, Mp[Cost2EndX + y] + h.codX[B][y]);
        }
        R = Max(R, Mp[XCost2]);
    } else {
        NP_UNROLL
        for (int s = Cost2; s < NS; s++) R = Max(R, Mp[s]);
    }
    Mc[Cost0] = R;

    // Second and first base.
    if constexpr (B <= 3) {
        Mc[Cost2 + 0 + B] = Max(Mc[Cost2 + 0 + B], Mp[Cost1 + 0]);
        Mc[Cost2 + 4 + B] = Max(Mc[Cost2 + 4 + B], Mp[Cost1 + 1]);
        Mc[Cost2 + 8 + B] = Max(Mc[Cost2 + 8 + B], Mp[Cost1 + 2]);
        Mc[Cost2 + 12 + B] = Max(Mc[Cost2 + 12 + B], Mp[Cost1 + 3]);
        if constexpr (BACK)
            Mc[Cost2EndX + B] = Max(Mc[Cost2EndX + B], Mp[XCost1]);
        else
            Mc[XCost2] = Max(Mc[XCost2], Mp[XCost1]);
        Mc[Cost1 + B] = Max(Mc[Cost1 + B], S64(lastM[j]));
    } else {
        S64 x2 = Max(Max(Mc[XCost2], Mp[Cost1 + 0]), Max(Mp[Cost1 + 1], Mp[Cost1 + 2]));
        x2 = Max(x2, Mp[Cost1 + 3]);
        Mc[XCost2] = Max(x2, Mp[XCost1]);
        Mc[XCost1] = Max(Mc[XCost1], S64(lastM[j]));
    }

    if constexpr (!BACK) {
        lastM[j] = Sat(Mp[Cost0]);
    } else {
        if (j > h.firstj) lastM[j - 1] = Sat(h.Mm2);
        h.Mm2 = Mp[Cost0];
    }
    if constexpr (!SHORT) {
        S64 *bm = h.Mbuf[Circular(j)], *bj = h.Jbuf[Circular(j)];
        for (int s = 0; s < NS; s++) {
            bm[s] = Mc[s];
            bj[s] = Jc[s];
        }
    }
    std::swap(h.Mprev, h.Mcur);
    std::swap(h.Jprev, h.Jcur);
    return R;
}

template <bool BACK, bool SHORT, int NS>
void HardColumns(Pass &p, HardRow<NS> &h, INT firstj, INT lastj) {
    const bool opt = p.optlen != nullptr;
    S64 best = p.best;
    int bestj = p.bestj, besti = p.besti;
    const int i = h.row + 1;
    for (INT j = firstj; j <= lastj; j++) {
        S64 R;
        switch (h.bc[j]) {
        case 0: R = HardCell<0, BACK, SHORT>(h, j); break;
        case 1: R = HardCell<1, BACK, SHORT>(h, j); break;
        case 2: R = HardCell<2, BACK, SHORT>(h, j); break;
        case 3: R = HardCell<3, BACK, SHORT>(h, j); break;
        default: R = HardCell<4, BACK, SHORT>(h, j); break;
        }
        if (opt) {
            if (R > best) {
                best = R;
                bestj = int(j);
                besti = i;
            }
        } else {
            best = R;
        }
    }
    p.best = best;
    p.bestj = bestj;
    p.besti = besti;
}

template <bool BACK, int NS>
void RowHard(Pass &p, INT i, S64 (*Mbuf)[NS], S64 (*Jbuf)[NS], HardRow<NS> &h) {
    const int *sim = NP_im.Sim[p.ResidueCode(i)];
    const int *endX = NP_im.endXGenCode;
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 4; y++) {
            if constexpr (!BACK) {
                for (int b = 0; b < 4; b++) h.cod[b][4 * x + y] = sim[CodonToA[16 * x + 4 * y + b]];
                h.cod[4][4 * x + y] = sim[endX[4 * x + y]];
            } else {
                // Read backwards a two-base state holds the third base x
                // and the second y; base b completes the codon b y x.
                for (int b = 0; b < 4; b++) h.cod[b][4 * x + y] = sim[CodonToA[16 * b + 4 * y + x]];
            }
        }
    if constexpr (BACK)
        for (int b = 0; b < 4; b++)
            for (int y = 0; y < 4; y++) h.codX[b][y] = sim[endX[4 * b + y]];

    INT firstj = p.FirstJ(i), lastj = p.LastJ(i);
    const bool shortParts = p.lalpha == 1 && p.lomega == 1;
    h.Mprev = h.A0;
    h.Mcur = h.A1;
    h.Jprev = h.B0;
    h.Jcur = h.B1;
    for (int s = 0; s < NS; s++) h.N[s] = h.A0[s] = h.B0[s] = Min;
    if (shortParts) {
        if (firstj == 1) h.A0[Cost0] = p.Fp + (i - 1) * p.Ip;
        for (INT k = 1; k <= firstj; k++) p.lastP[k] = Sat(S64(p.lastP[k]) + p.Ip);
    } else {
        RowStart<NS>(p, i, firstj, Mbuf, Jbuf, h.N);
        h.A0[Cost0] = Mbuf[Circular(firstj - 1)][Cost0];
    }
    h.Mbuf = Mbuf;
    h.Jbuf = Jbuf;
    h.lastM = p.lastM;
    h.lastP = p.lastP;
    h.lastPFrom = p.lastPFrom;
    h.bc = p.bc.data();
    h.al = p.al.data();
    h.de = p.de.data();
    h.om = p.om.data();
    static_cast<NPCosts &>(h) = p;
    h.firstj = firstj;
    h.row = int(i - 1);
    h.Mm2 = Min;
    if (shortParts)
        HardColumns<BACK, true>(p, h, firstj, lastj);
    else
        HardColumns<BACK, false>(p, h, firstj, lastj);

    // h.Mprev is now column lastj (or firstj - 1 when the band was empty).
    if constexpr (BACK)
        if (lastj >= 1 && lastj >= firstj) p.lastM[lastj] = Sat(h.Mm2);
    if (lastj >= firstj - 1) p.lastM[lastj + 1] = Sat(h.Mprev[Cost0]);
}

int Finish(Pass &p) {
    if (p.optlen != nullptr) {
        p.optlen[0] = p.bestj;
        p.optlen[1] = p.besti;
        return Sat(p.best);
    }
    // The whole stretches: the last row's last cell (for lNuc = 0 it is
    // the deletion of every residue, which no column of the rows records).
    if (p.lPep > 0) return p.lastM[p.lNuc + 1];
    return Sat(p.best);
}

int RunPass(bool soft, bool back, const char *nuc, INT nucOfs, INT lNuc, const char *pep,
            INT lPep, INT dNuc, int *optlen, int *lastM, int *lastP, int *lastPFrom) {
    static Pass p;  // keeps its column vectors between passes
    p.back = back;
    p.nuc = nuc;
    p.pep = pep;
    p.nucOfs = nucOfs;
    p.lNuc = lNuc;
    p.lPep = lPep;
    // A slack beyond the stretch would clear row 0 before its first column.
    p.dNuc = std::max<INT>(0, std::min(dNuc, lNuc));
    p.optlen = optlen;
    p.lastM = lastM;
    p.lastP = lastP;
    p.lastPFrom = lastPFrom;
    Setup(p);
    if (!back) {
        S64 Mbuf[MAXINTRONMINLEN][TotCosts], Jbuf[MAXINTRONMINLEN][TotCosts], N[TotCosts];
        HardRow<TotCosts> h;
        for (INT i = 1; i <= lPep; i++)
            soft ? RowSoft<false>(p, i, Mbuf, Jbuf, N) : RowHard<false>(p, i, Mbuf, Jbuf, h);
    } else {
        S64 Mbuf[MAXINTRONMINLEN][TotCosts2], Jbuf[MAXINTRONMINLEN][TotCosts2], N[TotCosts2];
        HardRow<TotCosts2> h;
        for (INT i = 1; i <= lPep; i++)
            soft ? RowSoft<true>(p, i, Mbuf, Jbuf, N) : RowHard<true>(p, i, Mbuf, Jbuf, h);
    }
    return Finish(p);
}

}  // namespace

int NPForwardDPForm(bool soft, const char *nuc, INT nucOfs, INT lNuc, const char *pep, INT lPep,
                    INT dNuc, int *optlen, int *lastM, int *lastP, int *lastPFrom) {
    return RunPass(soft, false, nuc, nucOfs, lNuc, pep, lPep, dNuc, optlen, lastM, lastP,
                   lastPFrom);
}

int NPBackwardsDPForm(bool soft, const char *nuc, INT nucOfs, INT lNuc, const char *pep,
                      INT lPep, INT dNuc, int *optlen, int *lastM, int *lastP, int *lastPFrom) {
    return RunPass(soft, true, nuc, nucOfs, lNuc, pep, lPep, dNuc, optlen, lastM, lastP,
                   lastPFrom);
}

int NPForwardDP(const char *nuc, INT nucOfs, INT lNuc, const char *pep, INT lPep, INT dNuc,
                int *optlen, int *lastM, int *lastP, int *lastPFrom) {
    return NPForwardDPForm(NPDPSoftOn(), nuc, nucOfs, lNuc, pep, lPep, dNuc, optlen, lastM,
                           lastP, lastPFrom);
}

int NPBackwardsDP(const char *nuc, INT nucOfs, INT lNuc, const char *pep, INT lPep, INT dNuc,
                  int *optlen, int *lastM, int *lastP, int *lastPFrom) {
    return NPBackwardsDPForm(NPDPSoftOn(), nuc, nucOfs, lNuc, pep, lPep, dNuc, optlen, lastM,
                             lastP, lastPFrom);
}

// ---------------------------------------------------------------------------
// Built-ins 305 and 306

double NucPepDynProg(const char *nuc, const char *pep, ALGEB dm, int *len, ALGEB IntronScores,
                     int backwards, INT maxNuc, INT maxPep) {
    INT lNuc = 0, lPep = 0;
    INT capN = len[0] >= 0 ? len[0] : -1, capP = len[1] >= 0 ? len[1] : -1;
    if (maxNuc >= 0 && (capN < 0 || maxNuc < capN)) capN = maxNuc;
    if (maxPep >= 0 && (capP < 0 || maxPep < capP)) capP = maxPep;
    while ((capN < 0 || lNuc < capN) && BToInt(nuc[lNuc]) >= 0) lNuc++;
    while ((capP < 0 || lPep < capP) && AToInt(pep[lPep]) >= 0) lPep++;

    if (IntronScores != nullptr && ISNULL(IntronScores)) IntronScores = nullptr;
    if (IntronScores != nullptr && !ValidScores(IntronScores, lNuc))
        userror("Invalid parameter IntronScores");

    INT words = (lNuc + 2 + 1) / 2 + 1;
    ALGEB bM = Newl1(words, GARBAGE), bP = Newl1(words, GARBAGE), bF = Newl1(words, GARBAGE);
    int *lastM = (int *)(bM + 1), *lastP = (int *)(bP + 1), *lastPFrom = (int *)(bF + 1);
    MakeIntMatrix(dm, IntronScores);
    int *optlen = len[0] < 0 ? len : nullptr;
    int best = backwards
                   ? NPBackwardsDP(nuc, 0, lNuc, pep, lPep, 0, optlen, lastM, lastP, lastPFrom)
                   : NPForwardDP(nuc, 0, lNuc, pep, lPep, 0, optlen, lastM, lastP, lastPFrom);
    release(bF, words);
    release(bP, words);
    release(bM, words);
    DisposeADO();
    return double(best) / NP_im.Factor;
}

// int(x) of the built-in table: an immediate by its value, a number rounded
// to the nearest integer; held within the 32-bit range.
static int IntArg(ALGEB x) {
    double d = IMMINT(x) ? double(IMMVAL(x)) : std::rint(DBL(x));
    if (d > INT_MAX) return INT_MAX;
    if (d < INT_MIN) return INT_MIN;
    return int(d);
}

// The characters of a sequence argument and how many the string holds.
static const char *SeqArg(ALGEB x, INT *n) {
    if (isobj(x, TEXT) || isobj(x, NAME)) {
        const char *c;
        *n = INT(TextChars(x, &c));
        return c;
    }
    *n = -1;
    return toCharptr(x);
}

static ALGEB NucPepBuiltin(ALGEB t, ALGEB functname, int backwards) {
    INT n = LENGTH2(t) - 1;
    if (n != 3 && n != 5 && n != 6) CountError(functname, n);
    INT mn, mp;
    const char *nuc = SeqArg(A(t[1]), &mn), *pep = SeqArg(A(t[2]), &mp);
    ALGEB dm = A(t[3]);
    if (!DMIsPeptide(dm))
        userror(backwards ? "NucPepBackDynProg requires a peptide DM"
                          : "NucPepDynProg requires a peptide DM");
    int len[2] = {-1, -1};
    if (n >= 5) {
        len[0] = IntArg(A(t[4]));
        len[1] = IntArg(A(t[5]));
    }
    ALGEB intr = n == 6 ? A(t[6]) : nullptr;
    double score = NucPepDynProg(nuc, pep, dm, len, intr, backwards, mn, mp);
    return New2(LIST, New4(EXPSEQ, NewNumber(score), IMM(len[0]), IMM(len[1])));
}

ALGEB BiNucPepDynProg(ALGEB t, ALGEB functname) { return NucPepBuiltin(t, functname, 0); }
ALGEB BiNucPepBackDynProg(ALGEB t, ALGEB functname) { return NucPepBuiltin(t, functname, 1); }
