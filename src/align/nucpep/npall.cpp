// npall.cpp: every local match of a nucleotide stretch against a peptide
// (built-in 184), and the same over a list of matches (built-in 224).
//
// The search is the forward recurrence of the passes made local: every cell
// may start a match, a completed residue never scores below 0, and each
// state carries the start word (bases and residues before its match's
// first base and residue).  The best match ends of every peptide position
// go into a top-four list; the matches are drawn from those lists at the
// end, best first, each one removing the ends that share its start or its
// end.
//
// Two forms compute the same values and start words in the same order: a
// loop over the states (language variable NPDPSoft true) and an unrolled
// form instantiated per base code with the codon scores of the row in a
// table.  Without intron scores the unrolled form leaves out the intron
// states when no intron path can win (see NoIntronPaths), which changes no
// value of a reachable state.
#include "core/All.h"
#include "align/nucpep/npmatch.h"
#include "align/matrices/daymatrix.h"
#include "host/toplevel.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <emmintrin.h>
#include <type_traits>
#include <unordered_set>
#include <vector>


typedef int64_t S64;

static inline int Sat(S64 v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v); }

// c, m = v, vm when v > c.  Which way a comparison goes cannot be foretold,
// so the unrolled form selects without branching.
static inline void Take(S64 &c, uint32_t &m, S64 v, uint32_t vm) {
    const uint64_t t = -uint64_t(v > c);
    c = S64(uint64_t(c) ^ ((uint64_t(c) ^ uint64_t(v)) & t));
    m ^= (m ^ vm) & uint32_t(t);
}
// The same for the 32-bit scores of the unrolled form without introns.
static inline void Take(int32_t &c, uint32_t &m, int32_t v, uint32_t vm) {
    const uint32_t t = -uint32_t(v > c);
    c = int32_t(uint32_t(c) ^ ((uint32_t(c) ^ uint32_t(v)) & t));
    m ^= (m ^ vm) & t;
}

namespace {

// One state of the last completed row: score and start word.
struct CostMatch {
    int c;
    uint32_t m;
};
static_assert(sizeof(CostMatch) == 8);

// All states of one cell, scores in 64 bits (intron scores near -2^29 are
// added to values near Min).
struct Cell {
    S64 c[TotCosts];
    uint32_t m[TotCosts];
};

struct Search {
    const char *nuc, *pep;
    INT lNuc, lPep;
    S64 Fp, Ip, Fn, In;
    int la, lo;
    bool introns;
    std::vector<int8_t> bc;   // base codes, column 1 .. lNuc
    std::vector<S64> al, de, om;
    CostMatch *lastM, *lastP;  // column 0 .. lNuc
    Best *best;                // MaxBest entries per row, row 1 .. lPep
    S64 intgoal;
    bool bestonly;
};

// What every form sets at the start of row i: the column before the first,
// where a match may start with the row's residue, the row above's column
// 0, and the row's empty top-four list.
template <class C>
void StartRowEnds(Search &S, INT i, C &column0) {
    column0.c[Cost0] = 0;
    column0.m[Cost0] = NPStart(0, i).whole;
    S.lastM[0] = {0, NPStart(0, i - 1).whole};
    Best *b = S.best + i * MaxBest;
    for (int k = 0; k < MaxBest; k++) b[k] = Best{0, NucPepMatchStart{}, 0};
}

// Row i's cells before its first column.
void RowStart(Search &S, INT i, Cell *Mbuf, Cell *Jbuf, Cell &N) {
    for (int s = 0; s < TotCosts; s++) N.c[s] = Min, N.m[s] = 0;
    for (INT c = 1 - S.la; c <= 0; c++)
        for (int s = 0; s < TotCosts; s++) Mbuf[Circular(c)].c[s] = Min, Mbuf[Circular(c)].m[s] = 0;
    for (INT c = 1 - S.lo; c <= 0; c++)
        for (int s = 0; s < TotCosts; s++) Jbuf[Circular(c)].c[s] = Min, Jbuf[Circular(c)].m[s] = 0;
    StartRowEnds(S, i, Mbuf[Circular(0)]);
}

// The end of cell (i, j) with R and its start word: the local restart, or
// the offer to the row's top-four list.
template <class C, class V>
inline void Finish(Search &S, INT i, INT j, C &Mc, V R, uint32_t Rm) {
    if (R < 0) {
        Mc.c[Cost0] = 0;
        Mc.m[Cost0] = NPStart(j, i).whole;
        return;
    }
    Mc.c[Cost0] = R;
    Mc.m[Cost0] = Rm;
    if (R >= S.intgoal) {
        if (S.bestonly) S.intgoal = R;
        NucPepMatchStart st;
        st.whole = Rm;
        FillBest(Sat(R), st, int(j), S.best + i * MaxBest);
    }
}

// ---------------------------------------------------------------------------
// Loop form

void RowSoft(Search &S, INT i, Cell *Mbuf, Cell *Jbuf, Cell &N) {
    int a = AToInt(S.pep[i - 1]);
    const int *sim = NP_im.Sim[a < 0 || a > 20 ? 20 : a];
    const int *endX = NP_im.endXGenCode;
    RowStart(S, i, Mbuf, Jbuf, N);
    CostMatch *lastM = S.lastM, *lastP = S.lastP;
    const S64 In = S.In, Fn = S.Fn;
    for (INT j = 1; j <= S.lNuc; j++) {
        const int b = S.bc[j];
        const S64 al = S.al[j], de = S.de[j], om = S.om[j];
        Cell &Mc = Mbuf[Circular(j)], &Jc = Jbuf[Circular(j)];
        const Cell &Mp = Mbuf[Circular(j - 1)], &Ma = Mbuf[Circular(j - S.la)];
        const Cell &Jp = Jbuf[Circular(j - 1)], &Jo = Jbuf[Circular(j - S.lo)];
        S64 R;
        uint32_t Rm;
        auto take = [&](S64 v, uint32_t m) {
            if (v > R) R = v, Rm = m;
        };

        // 1, 2: the peptide gap, the first candidate.
        S64 P = S64(lastP[j].c) + S.Ip;
        uint32_t Pm = lastP[j].m;
        if (S64(lastM[j].c) + S.Fp > P) P = S64(lastM[j].c) + S.Fp, Pm = lastM[j].m;
        const CostMatch P1 = lastP[j - 1], P2 = j > 1 ? lastP[j - 2] : CostMatch{0, 0};
        lastP[j] = {Sat(P), Pm};
        R = P;
        Rm = Pm;
        // 3: a nucleotide gap after the residue.
        if (Mp.c[Cost0] + Fn > N.c[Cost0] + In)
            N.c[Cost0] = Mp.c[Cost0] + Fn, N.m[Cost0] = Mp.m[Cost0];
        else
            N.c[Cost0] += In;
        take(N.c[Cost0], N.m[Cost0]);
        // 4: a peptide gap followed by one or two left-over bases.
        take(S64(P1.c) - In, P1.m);
        if (j > 1) take(S64(P2.c) - 2 * In, P2.m);
        // 5: an intron after the residue.
        if (Ma.c[Cost0] + al > Jp.c[Cost0] + de)
            Jc.c[Cost0] = Ma.c[Cost0] + al, Jc.m[Cost0] = Ma.m[Cost0];
        else
            Jc.c[Cost0] = Jp.c[Cost0] + de, Jc.m[Cost0] = Jp.m[Cost0];
        take(Jo.c[Cost0] + om, Jo.m[Cost0]);
        // 6: gaps and introns inside the codon.
        for (int s = 1; s < TotCosts; s++) {
            if (Mp.c[s] + Fn > N.c[s] + In)
                N.c[s] = Mp.c[s] + Fn, N.m[s] = Mp.m[s];
            else
                N.c[s] += In;
            Mc.c[s] = N.c[s], Mc.m[s] = N.m[s];
            if (Jo.c[s] + om > Mc.c[s]) Mc.c[s] = Jo.c[s] + om, Mc.m[s] = Jo.m[s];
            if (Ma.c[s] + al > Jp.c[s] + de)
                Jc.c[s] = Ma.c[s] + al, Jc.m[s] = Ma.m[s];
            else
                Jc.c[s] = Jp.c[s] + de, Jc.m[s] = Jp.m[s];
        }
        // 7: codon completion.
        for (int x = 0; x < 4; x++)
            for (int y = 0; y < 4; y++) {
                int c = b <= 3 ? CodonToA[16 * x + 4 * y + b] : endX[4 * x + y];
                take(Mp.c[Cost2 + 4 * x + y] + sim[c], Mp.m[Cost2 + 4 * x + y]);
            }
        take(Mp.c[XCost2], Mp.m[XCost2]);
        // 8: second base, first base.
        auto up = [&](int to, int from) {
            if (Mp.c[from] > Mc.c[to]) Mc.c[to] = Mp.c[from], Mc.m[to] = Mp.m[from];
        };
        if (b <= 3)
            for (int x = 0; x < 4; x++) up(Cost2 + 4 * x + b, Cost1 + x);
        else
            for (int x = 0; x < 4; x++) up(XCost2, Cost1 + x);
        up(XCost2, XCost1);
        int f = b <= 3 ? Cost1 + b : XCost1;
        if (S64(lastM[j - 1].c) > Mc.c[f]) Mc.c[f] = lastM[j - 1].c, Mc.m[f] = lastM[j - 1].m;
        lastM[j - 1] = {Sat(Mp.c[Cost0]), Mp.m[Cost0]};
        // 9.
        Finish(S, i, j, Mc, R, Rm);
    }
    const Cell &L = Mbuf[Circular(S.lNuc)];
    lastM[S.lNuc] = {Sat(L.c[Cost0]), L.m[Cost0]};
}

// ---------------------------------------------------------------------------
// Unrolled form

#define NP_UNROLL _Pragma("GCC unroll 32")

// cod[b][4x + y]: the score of the codon x y b completed by base b against
// the row's residue (sim); b = 4: x y X.  Made once per row, in line so
// that the table stays the row's own (its address taken by a call, the
// stores of the cells could be taken to change it).
template <class V>
inline __attribute__((always_inline)) void CodonTable(const int *sim, V (*cod)[MaxPair]) {
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 4; y++) {
            for (int b = 0; b < 4; b++) cod[b][4 * x + y] = sim[CodonToA[16 * x + 4 * y + b]];
            cod[4][4 * x + y] = sim[NP_im.endXGenCode[4 * x + y]];
        }
}

// Base B (4: X) read as the second base of a codon, after a first base or
// an unknown one, then as the first, after the residue the row above
// completed in the column before (last), which is then handed on as this
// row's.  Both unrolled forms share it, in 64 and in 32 bits.
template <int B, class C>
inline __attribute__((always_inline)) void BaseSteps(C &Mc, const C &Mp, CostMatch &last) {
    using V = std::remove_reference_t<decltype(Mc.c[0])>;
    if constexpr (B <= 3) {
        Take(Mc.c[Cost2 + 0 + B], Mc.m[Cost2 + 0 + B], Mp.c[Cost1 + 0], Mp.m[Cost1 + 0]);
        Take(Mc.c[Cost2 + 4 + B], Mc.m[Cost2 + 4 + B], Mp.c[Cost1 + 1], Mp.m[Cost1 + 1]);
        Take(Mc.c[Cost2 + 8 + B], Mc.m[Cost2 + 8 + B], Mp.c[Cost1 + 2], Mp.m[Cost1 + 2]);
        Take(Mc.c[Cost2 + 12 + B], Mc.m[Cost2 + 12 + B], Mp.c[Cost1 + 3], Mp.m[Cost1 + 3]);
    } else {
        for (int x = 0; x < 4; x++) Take(Mc.c[XCost2], Mc.m[XCost2], Mp.c[Cost1 + x], Mp.m[Cost1 + x]);
    }
    Take(Mc.c[XCost2], Mc.m[XCost2], Mp.c[XCost1], Mp.m[XCost1]);
    constexpr int f = B <= 3 ? Cost1 + B : XCost1;
    Take(Mc.c[f], Mc.m[f], V(last.c), last.m);
    last = {Sat(Mp.c[Cost0]), Mp.m[Cost0]};
}

// A score with its start word.
struct Scored {
    S64 c;
    uint32_t m;
};

// State s's base gap: extended along N, or opened after the column before
// (Mp) when that is strictly better.
inline __attribute__((always_inline)) Scored GapStep(const Cell &N, const Cell &Mp, int s, S64 In,
                                                     S64 Fn) {
    Scored e{N.c[s] + In, N.m[s]};
    Take(e.c, e.m, Mp.c[s] + Fn, Mp.m[s]);
    return e;
}

// State s's intron: extended from the column before (Jp), or entered from
// Ma when that is strictly better.
inline __attribute__((always_inline)) void IntronStep(Cell &Jc, const Cell &Jp, const Cell &Ma, int s,
                                                      S64 de, S64 al) {
    S64 c = Jp.c[s] + de;
    uint32_t cm = Jp.m[s];
    Take(c, cm, Ma.c[s] + al, Ma.m[s]);
    Jc.c[s] = c;
    Jc.m[s] = cm;
}

template <int B, bool Intr>
inline void HardCell(Search &S, INT i, INT j, Cell *Mbuf, Cell *Jbuf, Cell &N, const S64 *cod) {
    CostMatch *lastM = S.lastM, *lastP = S.lastP;
    const S64 In = S.In, Fn = S.Fn;
    Cell &Mc = Mbuf[Circular(j)];
    const Cell &Mp = Mbuf[Circular(j - 1)];

    S64 P = S64(lastP[j].c) + S.Ip;
    uint32_t Pm = lastP[j].m;
    Take(P, Pm, S64(lastM[j].c) + S.Fp, lastM[j].m);
    const CostMatch P1 = lastP[j - 1];
    lastP[j] = {Sat(P), Pm};
    S64 R = P;
    uint32_t Rm = Pm;

    const Scored e0 = GapStep(N, Mp, Cost0, In, Fn);
    N.c[Cost0] = e0.c;
    N.m[Cost0] = e0.m;
    Take(R, Rm, N.c[Cost0], N.m[Cost0]);
    Take(R, Rm, S64(P1.c) - In, P1.m);
    if (j > 1) {
        const CostMatch P2 = lastP[j - 2];
        Take(R, Rm, S64(P2.c) - 2 * In, P2.m);
    }

    if constexpr (Intr) {
        Cell &Jc = Jbuf[Circular(j)];
        const Cell &Ma = Mbuf[Circular(j - S.la)];
        const Cell &Jp = Jbuf[Circular(j - 1)], &Jo = Jbuf[Circular(j - S.lo)];
        const S64 al = S.al[j], de = S.de[j], om = S.om[j];
        IntronStep(Jc, Jp, Ma, Cost0, de, al);
        Take(R, Rm, Jo.c[Cost0] + om, Jo.m[Cost0]);
        NP_UNROLL
        for (int s = 1; s < TotCosts; s++) {
            Scored e = GapStep(N, Mp, s, In, Fn);
            N.c[s] = e.c;
            N.m[s] = e.m;
            Take(e.c, e.m, Jo.c[s] + om, Jo.m[s]);
            Mc.c[s] = e.c;
            Mc.m[s] = e.m;
            IntronStep(Jc, Jp, Ma, s, de, al);
        }
    } else {
        (void)Jbuf;
        NP_UNROLL
        for (int s = 1; s < TotCosts; s++) {
            const Scored e = GapStep(N, Mp, s, In, Fn);
            N.c[s] = Mc.c[s] = e.c;
            N.m[s] = Mc.m[s] = e.m;
        }
    }

    NP_UNROLL
    for (int k = 0; k < MaxPair; k++) Take(R, Rm, Mp.c[Cost2 + k] + cod[k], Mp.m[Cost2 + k]);
    Take(R, Rm, Mp.c[XCost2], Mp.m[XCost2]);

    BaseSteps<B>(Mc, Mp, lastM[j - 1]);
    Finish(S, i, j, Mc, R, Rm);
}

template <bool Intr>
void RowHard(Search &S, INT i, Cell *Mbuf, Cell *Jbuf, Cell &N) {
    int a = AToInt(S.pep[i - 1]);
    const int *sim = NP_im.Sim[a < 0 || a > 20 ? 20 : a];
    S64 cod[5][MaxPair];
    CodonTable(sim, cod);
    RowStart(S, i, Mbuf, Jbuf, N);
    const int8_t *bc = S.bc.data();
    for (INT j = 1; j <= S.lNuc; j++) {
        switch (bc[j]) {
        case 0: HardCell<0, Intr>(S, i, j, Mbuf, Jbuf, N, cod[0]); break;
        case 1: HardCell<1, Intr>(S, i, j, Mbuf, Jbuf, N, cod[1]); break;
        case 2: HardCell<2, Intr>(S, i, j, Mbuf, Jbuf, N, cod[2]); break;
        case 3: HardCell<3, Intr>(S, i, j, Mbuf, Jbuf, N, cod[3]); break;
        default: HardCell<4, Intr>(S, i, j, Mbuf, Jbuf, N, cod[4]); break;
        }
    }
    const Cell &L = Mbuf[Circular(S.lNuc)];
    S.lastM[S.lNuc] = {Sat(L.c[Cost0]), L.m[Cost0]};
}

// ---------------------------------------------------------------------------
// Unrolled form without intron states, scores in 32 bits: the gap states of
// a cell are updated four at a time (SSE2).  Used only when no value of the
// search can leave the int range (Fits32).

struct alignas(16) Cell32 {
    int32_t c[24];   // the 23 states and one unused lane
    uint32_t m[24];
};

inline __m128i Max32(__m128i a, __m128i b) {
    __m128i t = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(t, a), _mm_andnot_si128(t, b));
}

template <int B>
inline __attribute__((always_inline)) void Cell32Step(Search &S, INT i, INT j, Cell32 &Mc, const Cell32 &Mp, Cell32 &N,
                       const int32_t *cod) {
    CostMatch *lastM = S.lastM, *lastP = S.lastP;
    const int32_t In = int32_t(S.In);

    int32_t P = lastP[j].c + int32_t(S.Ip);
    uint32_t Pm = lastP[j].m;
    Take(P, Pm, lastM[j].c + int32_t(S.Fp), lastM[j].m);
    const CostMatch P1 = lastP[j - 1];
    lastP[j] = {P, Pm};

    // The gap after every state, the residue's included: extended, or
    // opened from the column before when strictly better.
    const __m128i vIn = _mm_set1_epi32(In), vFn = _mm_set1_epi32(int32_t(S.Fn));
    for (int k = 0; k < 24; k += 4) {
        __m128i e = _mm_add_epi32(_mm_load_si128((const __m128i *)(N.c + k)), vIn);
        __m128i o = _mm_add_epi32(_mm_load_si128((const __m128i *)(Mp.c + k)), vFn);
        __m128i t = _mm_cmpgt_epi32(o, e);
        __m128i c = _mm_or_si128(_mm_and_si128(t, o), _mm_andnot_si128(t, e));
        __m128i nm = _mm_load_si128((const __m128i *)(N.m + k));
        __m128i pm = _mm_load_si128((const __m128i *)(Mp.m + k));
        __m128i m = _mm_or_si128(_mm_and_si128(t, pm), _mm_andnot_si128(t, nm));
        _mm_store_si128((__m128i *)(N.c + k), c);
        _mm_store_si128((__m128i *)(N.m + k), m);
        _mm_store_si128((__m128i *)(Mc.c + k), c);
        _mm_store_si128((__m128i *)(Mc.m + k), m);
    }

    int32_t R = P;
    uint32_t Rm = Pm;
    Take(R, Rm, N.c[Cost0], N.m[Cost0]);
    Take(R, Rm, P1.c - In, P1.m);
    if (j > 1) {
        const CostMatch P2 = lastP[j - 2];
        Take(R, Rm, P2.c - 2 * In, P2.m);
    }
    {
        // The codon completions: the best of the sixteen pairs, the first
        // of them on equal scores, taken only when strictly better.
        __m128i v[4];
        for (int k = 0; k < 4; k++)
            v[k] = _mm_add_epi32(_mm_loadu_si128((const __m128i *)(Mp.c + Cost2 + 4 * k)),
                                 _mm_load_si128((const __m128i *)(cod + 4 * k)));
        __m128i h = Max32(Max32(v[0], v[1]), Max32(v[2], v[3]));
        h = Max32(h, _mm_shuffle_epi32(h, 0x4e));
        h = Max32(h, _mm_shuffle_epi32(h, 0xb1));
        int eq = 0;
        for (int k = 0; k < 4; k++)
            eq |= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v[k], h))) << (4 * k);
        Take(R, Rm, _mm_cvtsi128_si32(h), Mp.m[Cost2 + __builtin_ctz(unsigned(eq))]);
    }
    Take(R, Rm, Mp.c[XCost2], Mp.m[XCost2]);

    BaseSteps<B>(Mc, Mp, lastM[j - 1]);
    Finish(S, i, j, Mc, R, Rm);
}

void RowHard32(Search &S, INT i, Cell32 *M2, Cell32 &N) {
    int a = AToInt(S.pep[i - 1]);
    const int *sim = NP_im.Sim[a < 0 || a > 20 ? 20 : a];
    alignas(16) int32_t cod[5][MaxPair];
    CodonTable(sim, cod);
    for (int s = 0; s < 24; s++) {
        N.c[s] = M2[0].c[s] = Min;
        N.m[s] = M2[0].m[s] = 0;
    }
    StartRowEnds(S, i, M2[0]);
    const int8_t *bc = S.bc.data();
    for (INT j = 1; j <= S.lNuc; j++) {
        Cell32 &Mc = M2[j & 1];
        const Cell32 &Mp = M2[(j - 1) & 1];
        switch (bc[j]) {
        case 0: Cell32Step<0>(S, i, j, Mc, Mp, N, cod[0]); break;
        case 1: Cell32Step<1>(S, i, j, Mc, Mp, N, cod[1]); break;
        case 2: Cell32Step<2>(S, i, j, Mc, Mp, N, cod[2]); break;
        case 3: Cell32Step<3>(S, i, j, Mc, Mp, N, cod[3]); break;
        default: Cell32Step<4>(S, i, j, Mc, Mp, N, cod[4]); break;
        }
    }
    const Cell32 &L = M2[S.lNuc & 1];
    S.lastM[S.lNuc] = {L.c[Cost0], L.m[Cost0]};
}

// Every value of the search stays well within 32 bits: the lowest is an
// unreachable state (Min) lowered by a gap over the whole row and one codon,
// the highest the best score of every residue, and the gap costs do not
// add to a score.
bool Fits32(const Search &S) {
    const NPIntMatrix &im = NP_im;
    if (S.Fp > 0 || S.Ip > 0 || S.Fn > 0 || S.In > 0) return false;
    S64 lo = 0, hi = 0;
    for (int a = 0; a <= 20; a++)
        for (int c = 0; c <= 21; c++) {
            lo = std::min<S64>(lo, im.Sim[a][c]);
            hi = std::max<S64>(hi, im.Sim[a][c]);
        }
    const S64 room = (S64(1) << 30) - (S64(1) << 24);
    S64 down = -S.Fn - S.Fp - S.Ip - (S.lNuc + 4) * S.In - lo;
    S64 up = S.lPep * hi;
    return down < room && up < room;
}

// Without intron vectors an intron path scores at least 2^30 below the gap
// path over the same bases (its entry and exit each cost 2^29, and a
// gap from any earlier column of the row costs no more than Fn + lNuc In),
// so the intron states can be left out when that gap cost stays above
// -2^30.
bool NoIntronPaths(const Search &S) {
    return !S.introns && S.Fn + S.lNuc * S.In > -(S64(1) << 30);
}

// The drawn matches as NucPepMatch structures.
ALGEB DrawMatches(const Search &S, const NucPepMatch &m, double pam) {
    struct Entry {
        int c;
        uint32_t m;
        int tox;
        INT row;
    };
    std::vector<Entry> all;
    for (INT i = 1; i <= S.lPep; i++)
        for (int k = 0; k < MaxBest; k++) {
            const Best &b = S.best[i * MaxBest + k];
            if (b.c > 0) all.push_back({b.c, b.m.whole, b.tox, i});
        }
    // Best first; on equal scores in row order, then entry order (the
    // order in which the lists are scanned).
    std::stable_sort(all.begin(), all.end(), [](const Entry &x, const Entry &y) { return x.c > y.c; });
    // A drawn match removes every entry with its start word, and every
    // entry of its row with its end column.
    std::unordered_set<uint32_t> starts;
    std::unordered_set<uint64_t> ends;
    ALGEB head = naminstall("NucPepMatch");
    ALGEB res = Newl1(1, EXPSEQ);
    const double factor = NP_im.Factor;
    for (const Entry &e : all) {
        if (starts.count(e.m) || ends.count((uint64_t(e.row) << 32) | uint32_t(e.tox))) continue;
        if (e.c < S.intgoal) break;
        NucPepMatchStart st;
        st.whole = e.m;
        INT sn = st.from.nuc, sp = st.from.pep;
        ALGEB r = Newl1(m.IntronScoring != nullptr ? 10 : 9, FUNCTION);
        r[1] = I(head);
        r[2] = I(NewNumber(e.c / factor));
        r[3] = I(Newint(m.ofsNuc + sn));
        r[4] = I(Newint(m.ofsPep + sp));
        r[5] = I(Newint(e.tox - sn));
        r[6] = I(Newint(e.row - sp));
        r[7] = I(NewNumber(pam));
        r[8] = I(Newint(0));
        if (m.IntronScoring != nullptr) r[9] = I(m.IntronScoring);
        res = Append2(res, r);
        starts.insert(e.m);
        ends.insert((uint64_t(e.row) << 32) | uint32_t(e.tox));
        if (S.bestonly) break;
    }
    return New2(LIST, res);
}

// The search over the stretches of m; NP_im is filled.
ALGEB RunSearch(NPAllForm form, const NucPepMatch &m, ALGEB dm, double goal) {
    const NPIntMatrix &im = NP_im;
    Search S;
    S.nuc = m.nuc;
    S.pep = m.pep;
    S.lNuc = m.lNuc;
    S.lPep = m.lPep;
    S.Fp = im.Fp;
    S.Ip = im.Ip;
    S.Fn = im.Fn;
    S.In = im.In;
    S.la = im.lalpha;
    S.lo = im.lomega;
    S.introns = im.alpha != nullptr;
    const INT n = S.lNuc;
    S.bc.assign(size_t(n + 1), 0);
    S.al.assign(size_t(n + 1), NPLOWSCORE);
    S.de.assign(size_t(n + 1), 0);
    S.om.assign(size_t(n + 1), NPLOWSCORE);
    for (INT j = 1; j <= n; j++) {
        S.bc[j] = int8_t(NPBaseCode(S.nuc[j - 1]));
        if (!S.introns) continue;
        if (j >= S.la) S.al[j] = im.alpha[j - S.la];
        S.de[j] = im.delta[j - 1];
        S.om[j] = im.omega[j - 1];
    }
    if (goal >= 0) {
        double g = std::rint(goal * im.Factor);
        S.intgoal = !(g < 4.0e18) ? S64(4000000000000000000LL) : S64(g);
        S.bestonly = false;
    } else {
        S.intgoal = 0;
        S.bestonly = true;
    }

    // Working rows: lastM and lastP (one word per column), the top-four
    // lists (three words per entry).
    const INT wRow = n + 2, wBest = (S.lPep + 1) * MaxBest * 3 / 2 + 2;
    static_assert(sizeof(Best) == 12);
    ALGEB bM = Newl1(wRow, GARBAGE), bP = Newl1(wRow, GARBAGE), bB = Newl1(wBest, GARBAGE);
    S.lastM = (CostMatch *)(bM + 1);
    S.lastP = (CostMatch *)(bP + 1);
    S.best = (Best *)(bB + 1);
    for (INT j = 0; j <= n; j++) {
        S.lastM[j] = {0, NPStart(j, 0).whole};
        S.lastP[j] = {Min, 0};
    }

    static Cell Mbuf[MAXINTRONMINLEN], Jbuf[MAXINTRONMINLEN];
    Cell N;
    if (form == NPAllForm::Unrolled)
        form = !NoIntronPaths(S) ? NPAllForm::UnrolledIntrons
               : Fits32(S)       ? NPAllForm::Unrolled32
                                 : NPAllForm::Unrolled64;
    static Cell32 M2[2];
    Cell32 N32;
    if (n > 0)
        for (INT i = 1; i <= S.lPep; i++) {
            // The rows are heap blocks the collector takes back and the
            // scoring record is rebuilt by the next call: an interrupt may
            // end the search at any row.
            PollLongSearch();
            switch (form) {
            case NPAllForm::Soft: RowSoft(S, i, Mbuf, Jbuf, N); break;
            case NPAllForm::Unrolled32: RowHard32(S, i, M2, N32); break;
            case NPAllForm::Unrolled64: RowHard<false>(S, i, Mbuf, Jbuf, N); break;
            default: RowHard<true>(S, i, Mbuf, Jbuf, N); break;
            }
        }
    release(bP, wRow);
    release(bM, wRow);
    DisposeADO();

    ALGEB res = n > 0 ? DrawMatches(S, m, DMP(dm)->PamNumber) : New2(LIST, Newl1(1, EXPSEQ));
    release(bB, wBest);
    return res;
}

}  // namespace

ALGEB AllNucPepMatchesForm(NPAllForm form, const NucPepMatch *m, ALGEB dm, ALGEB IntronScores,
                           double goal) {
    MakeIntMatrix(dm, IntronScores);
    return RunSearch(form, *m, dm, goal);
}

ALGEB GetAllNucPepMatches(ALGEB npm, ALGEB dm, double goal) {
    NucPepMatch m;
    GetNPMatch(npm, &m, 1);
    if (m.lNuc > MAXDNALEN || m.lPep > MAXSEQLEN) {
        std::snprintf(estr, ESTRSIZE, "Sequences are longer than %d bases/%d amino acids",
                      int(MAXDNALEN), int(MAXSEQLEN));
        userror(estr);
    }
    // The intron scoring procedure may run statements (and a collection).
    updategen(npm);
    updategen(dm);
    dm = NPMatrixForCall(dm, m);
    ALGEB scores = GetIntronScoring(&m, DMP(dm)->PamNumber);
    MakeIntMatrix(dm, scores);
    return RunSearch(NPDPSoftOn() ? NPAllForm::Soft : NPAllForm::Unrolled, m, dm, goal);
}

ALGEB BiGetAllNucPepMatches(ALGEB t, ALGEB functname) {
    (void)functname;
    ALGEB dm = A(t[2]);
    if (!NPPeptideMatrix(dm)) userror("GetAllNucPepMatches requires a peptide DM");
    return GetAllNucPepMatches(A(t[1]), dm, DBL(A(t[3])));
}

// ---------------------------------------------------------------------------
// Built-in 224

namespace {
// Restores the evaluation level however the loop is left.
struct LevelRestore {
    INT saved;
    LevelRestore() : saved(ENVevlstlev) {}
    ~LevelRestore() { ENVevlstlev = saved; }
    LevelRestore(const LevelRestore &) = delete;
    LevelRestore &operator=(const LevelRestore &) = delete;
};
}  // namespace

ALGEB ParallelAllNucPepMatches(ALGEB npms, ALGEB dms, double goal) {
    ALGEB seq = A(npms[1]);
    const INT n = LENGTH2(seq) - 1;
    ALGEB dseq = nullptr;
    if (isobj(dms, DAYMATRIX)) {
        if (!NPPeptideMatrix(dms)) userror("ParallelAllNucPepMatches requires a peptide DM");
    } else {
        dseq = A(dms[1]);
        if (LENGTH2(dseq) - 1 != n) userror("Number of matches and matrices mismatch");
        for (INT k = 1; k <= n; k++)
            if (!NPPeptideMatrix(A(dseq[k])))
                userror("ParallelAllNucPepMatches requires peptide DM");
    }
    // The arguments and the results must outlive the collections that the
    // statement-end steps between the searches may run.
    updategen(npms);
    updategen(dms);
    ALGEB res = Newl1(n + 1, EXPSEQ);
    for (INT k = 1; k <= n; k++) res[k] = I(EmptyList);
    LevelRestore guard;
    ENVevlstlev += 2;
    for (INT k = 1; k <= n; k++) {
        ENVevlstlev -= 2;
        evalstat(null, STATNESTED);
        ENVevlstlev += 2;
        ALGEB dm = dseq != nullptr ? A(dseq[k]) : dms;
        res[k] = I(GetAllNucPepMatches(A(seq[k]), dm, goal));
    }
    return New2(LIST, res);
}

ALGEB BiParallelAllNucPepMatches(ALGEB t, ALGEB functname) {
    ALGEB npms = A(t[1]), dms = A(t[2]);
    if (!isobj(npms, LIST)) KindsError(functname);
    if (!isobj(dms, DAYMATRIX)) {
        if (!isobj(dms, LIST)) KindsError(functname);
        ALGEB s = A(dms[1]);
        for (INT k = 1; k < LENGTH2(s); k++)
            if (!isobj(A(s[k]), DAYMATRIX)) KindsError(functname);
    }
    return ParallelAllNucPepMatches(npms, dms, DBL(A(t[3])));
}
