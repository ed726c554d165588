// vcover_cliques.cpp: the clique searches of the branch-and-bound cover on
// rows of bits: the grown cliques that the search branches on and bounds
// with, and the proof at a spent branch that no cover below its bound
// exists.
//
// Every search is compiled for each row width (1 to 16 words, so the sets
// of a search stay in registers) and twice over: for the baseline
// instruction set and for processors with population count, trailing-zero
// count, bit gathering and AVX2.  The form is chosen once at run time; the
// forms compute the same integers in the same order.
#include "combopt/vcover_search.h"
#include "align/kernels/engine.h"
#include "host/toplevel.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <utility>

namespace vcover {
namespace {

#define VC_INLINE inline __attribute__((always_inline))
#define VC_WIDE __attribute__((target("popcnt,bmi,bmi2,avx2")))
// The loops over a set's words run in full, so that its words stay in
// registers.
#define VC_UNROLL _Pragma("GCC unroll 16")

// A set of vertices as W words; bit v % 64 of word v / 64 is vertex v.
template <int W> struct Bits {
    uint64_t w[W];
};

template <int W> VC_INLINE Bits<W> Load(const uint64_t *p) {
    Bits<W> r;
    VC_UNROLL for (int i = 0; i < W; i++) r.w[i] = p[i];
    return r;
}

template <int W> VC_INLINE void Store(uint64_t *p, const Bits<W> &a) {
    VC_UNROLL for (int i = 0; i < W; i++) p[i] = a.w[i];
}

template <int W> VC_INLINE Bits<W> And(const Bits<W> &a, const Bits<W> &b) {
    Bits<W> r;
    VC_UNROLL for (int i = 0; i < W; i++) r.w[i] = a.w[i] & b.w[i];
    return r;
}

template <int W> VC_INLINE Bits<W> AndNot(const Bits<W> &a, const Bits<W> &b) {
    Bits<W> r;
    VC_UNROLL for (int i = 0; i < W; i++) r.w[i] = a.w[i] & ~b.w[i];
    return r;
}

template <int W> VC_INLINE INT Count(const Bits<W> &a) {
    INT c = 0;
    VC_UNROLL for (int i = 0; i < W; i++) c += __builtin_popcountll(a.w[i]);
    return c;
}

template <int W> VC_INLINE bool Empty(const Bits<W> &a) {
    uint64_t x = 0;
    VC_UNROLL for (int i = 0; i < W; i++) x |= a.w[i];
    return x == 0;
}

// The lowest member of a set; W * 64 for an empty set.
template <int W> VC_INLINE INT Lowest(const Bits<W> &a) {
    VC_UNROLL for (int i = 0; i < W; i++)
        if (a.w[i] != 0) return i * 64 + __builtin_ctzll(a.w[i]);
    return W * 64;
}

// Word by word, without an index computed at run time, so that a set can
// stay in registers.
template <int W> VC_INLINE void Drop(Bits<W> &a, INT v) {
    VC_UNROLL for (int i = 0; i < W; i++) a.w[i] &= ~(uint64_t(i == v / 64) << (v % 64));
}

// The members of a above v.
template <int W> VC_INLINE Bits<W> Above(Bits<W> a, INT v) {
    VC_UNROLL for (int i = 0; i < W; i++) {
        if (i < v / 64) a.w[i] = 0;
        else if (i == v / 64) a.w[i] &= (~uint64_t(0) << (v % 64)) << 1;
    }
    return a;
}

template <int W> VC_INLINE Bits<W> Row(const CoverGraph &g, INT v) { return Load<W>(g.rows + v * W); }

// ---------------------------------------------------------------------------
// Grown cliques.
//
// A growth only ever adds vertices above the last one, so a grown clique is
// ascending.  A member x of degree size - 1 has no neighbour outside the
// clique: the clique is then x's closed neighbourhood N[x], and it began at
// the three smallest vertices of N[x], x being simplicial (its neighbours
// pairwise adjacent).  So the first such clique is found by growing only
// those triangles, in their order.  Without one, the largest grown clique
// is sought with bounds: a growth whose members and candidates together
// cannot reach the best size so far cannot win, nor can a triangle or a
// second vertex whose later vertices cannot.  The best of equal size is the
// first found, as each later one must beat it strictly.

// Are the neighbours of v (at least two) pairwise adjacent?
template <int W> VC_INLINE bool IsSimplicial(const CoverGraph &g, INT v) {
    if (g.inc[v] < 2) return false;
    Bits<W> rv = Row<W>(g, v), left = rv;
    while (!Empty(left)) {
        INT u = Lowest(left);
        Drop(left, u);
        Bits<W> others = rv;
        Drop(others, u);
        if (!Empty(AndNot(others, Row<W>(g, u)))) return false;
    }
    return true;
}

// Grows the triangle a0 < a1 < a2, whose common neighbours above a2 are
// cand, into work.clique; with `stopSimplicial` it stops at the first
// clique with a member of degree size - 1 (returned in simplicial; size 0
// when there is none).
template <int W>
VC_INLINE CliqueFound Grow(CliqueWork &wk, const CoverGraph &g, INT a0, INT a1, INT a2, Bits<W> cand,
                           bool stopSimplicial) {
    CliqueFound f;
    INT size = 3, j = g.inc[a0] + g.inc[a1] + g.inc[a2];
    // Every member of a clique of s vertices has degree at least s - 1.
    INT mindeg = std::min({g.inc[a0], g.inc[a1], g.inc[a2]});
    wk.clique[0] = NodeId(a0), wk.clique[1] = NodeId(a1), wk.clique[2] = NodeId(a2);
    INT left = Count(cand);
    for (;;) {
        if (stopSimplicial && mindeg == size - 1) {
            f.size = size;
            for (INT c = 0; c < size; c++)
                if (g.inc[wk.clique[c]] == size - 1) {
                    f.simplicial = wk.clique[c];
                    break;
                }
            return f;
        }
        if (left == 0) break;
        // The smallest candidate; the candidates left are above it, and
        // none is it (a vertex is not its own neighbour).
        INT v = Lowest(cand);
        wk.clique[size++] = NodeId(v);
        j += g.inc[v];
        mindeg = std::min<INT>(mindeg, g.inc[v]);
        cand = And(cand, Row<W>(g, v));
        left = Count(cand);
    }
    if (stopSimplicial) return f;
    f.size = size, f.degsum = j;
    return f;
}

template <int W> VC_INLINE bool FirstSimplicialClique(CliqueWork &wk, const CoverGraph &g, CliqueFound &found) {
    INT ntri = 0, n = wk.cn;
    for (INT x = 0; x < n; x++) {
        if (!IsSimplicial<W>(g, x)) continue;
        Bits<W> nb = Row<W>(g, x);
        nb.w[x / 64] |= uint64_t(1) << (x % 64);
        INT a0 = Lowest(nb);
        Drop(nb, a0);
        INT a1 = Lowest(nb);
        Drop(nb, a1);
        INT a2 = Lowest(nb);
        wk.triangles[ntri++] = (int64_t(a0) * n + a1) * n + a2;
    }
    if (ntri == 0) return false;
    std::sort(wk.triangles, wk.triangles + ntri);
    for (INT t = 0; t < ntri; t++) {
        if (t > 0 && wk.triangles[t] == wk.triangles[t - 1]) continue;
        INT a2 = INT(wk.triangles[t] % n), a1 = INT(wk.triangles[t] / n % n), a0 = INT(wk.triangles[t] / n / n);
        Bits<W> cand = Above(And(And(Row<W>(g, a0), Row<W>(g, a1)), Row<W>(g, a2)), a2);
        CliqueFound f = Grow<W>(wk, g, a0, a1, a2, cand, true);
        if (f.simplicial >= 0) {
            found = f;
            return true;
        }
    }
    return false;
}

// The number of colour classes of the set s: each class takes the lowest
// vertex left and then every later one not adjacent to any it holds, so a
// clique has at most one vertex in each.
template <int W> VC_INLINE INT Colours(const CoverGraph &g, Bits<W> s) {
    INT k = 0;
    while (!Empty(s)) {
        k++;
        Bits<W> q = s;
        while (!Empty(q)) {
            INT v = Lowest(q);
            q = AndNot(q, Row<W>(g, v));
            Drop(q, v);
            Drop(s, v);
        }
    }
    return k;
}

// The size and degree sum of the growth from a triangle (size and degsum
// hold the triangle's) with candidates cand, or size 0 when it cannot reach
// atLeast members: its members and candidates are fewer, or the clique to
// come, whose smallest vertex is the next candidate v, can add at most
// upTo[v].
template <int W>
VC_INLINE void Measure(const CoverGraph &g, Bits<W> cand, const NodeId *upTo, INT atLeast, INT &size,
                       INT &degsum) {
    INT left = Count(cand);
    for (;;) {
        if (size + left < atLeast) break;
        if (left == 0) return;
        INT v = Lowest(cand);
        if (size + upTo[v] < atLeast) break;
        size++;
        degsum += g.inc[v];
        cand = And(cand, Row<W>(g, v));
        left = Count(cand);
    }
    size = 0;
}

template <int W> VC_INLINE CliqueFound BestClique(CliqueWork &wk, const CoverGraph &g, bool preferLarger) {
    CliqueFound best;
    INT b0 = -1, b1 = -1, b2 = -1;
    // upTo[x]: at most this many vertices in a clique whose smallest vertex
    // is x (x and one per colour class of its neighbours above it).
    NodeId *upTo = wk.upTo;
    for (INT x = 0; x < wk.cn; x++) upTo[x] = NodeId(g.inc[x] == 0 ? 1 : 1 + Colours<W>(g, Above(Row<W>(g, x), x)));
    for (INT a0 = 0; a0 < wk.cn; a0++) {
        if (g.inc[a0] < 2 || upTo[a0] < best.size) continue;
        PollLongSearch();
        // The vertices above the second vertex to come, then above the third.
        Bits<W> rest1 = Above(Row<W>(g, a0), a0);
        for (INT left1 = Count(rest1); left1 > 0 && 1 + left1 >= best.size; left1--) {
            INT a1 = Lowest(rest1);
            Drop(rest1, a1);
            if (1 + upTo[a1] < best.size) continue;
            Bits<W> rest2 = And(rest1, Row<W>(g, a1));
            for (INT left2 = Count(rest2); left2 > 0 && 2 + left2 >= best.size; left2--) {
                INT a2 = Lowest(rest2);
                Drop(rest2, a2);
                if (2 + upTo[a2] < best.size) continue;
                INT size = 3, degsum = g.inc[a0] + g.inc[a1] + g.inc[a2];
                Measure<W>(g, And(rest2, Row<W>(g, a2)), upTo, best.size, size, degsum);
                if (size == 0) continue;
                bool better = size > best.size ||
                              (size == best.size && (preferLarger ? degsum > best.degsum : degsum < best.degsum));
                if (better) best.size = size, best.degsum = degsum, b0 = a0, b1 = a1, b2 = a2;
            }
        }
    }
    if (best.size > 0) {
        // The members of the best, grown again.
        Grow<W>(wk, g, b0, b1, b2, Above(And(And(Row<W>(g, b0), Row<W>(g, b1)), Row<W>(g, b2)), b2), false);
        std::memcpy(wk.best, wk.clique, size_t(best.size) * sizeof(NodeId));
    }
    return best;
}

template <int W> VC_INLINE CliqueFound FindBody(CliqueWork &wk, const CoverGraph &g, bool preferLarger) {
    CliqueFound f;
    if (FirstSimplicialClique<W>(wk, g, f)) return f;
    return BestClique<W>(wk, g, preferLarger);
}

// ---------------------------------------------------------------------------
// The proof at a spent branch.  The greedy there gives a cover, which is at
// least as large as a minimum one; when no cover below upb exists the
// greedy's answer is upb whatever it does.  A cover below upb leaves an
// independent set of more than act - upb of the act vertices with edges, so
// the proof is a search for such a set: for a clique of the complement, by
// branch and bound with colour classes (cliques of the graph, of which an
// independent set holds one vertex each) as the bound.

enum Outcome { None, Found, GaveUp };

struct Proof {
    INT need;        // vertices of the independent set sought
    INT steps = 0;   // search nodes taken
    INT limit;
};

// The recursive step of each form: Narrow<W>::Expand and Wide<W>::Expand
// (below) are this step compiled for their instruction set.
template <int W, class Form> VC_INLINE Outcome ExpandBody(CliqueWork &wk, Proof &p, INT size, INT depth);

template <int W> struct Narrow {
    static Outcome Expand(CliqueWork &wk, Proof &p, INT size, INT depth) {
        return ExpandBody<W, Narrow>(wk, p, size, depth);
    }
};

template <int W> struct Wide {
    VC_WIDE static Outcome Expand(CliqueWork &wk, Proof &p, INT size, INT depth) {
        return ExpandBody<W, Wide>(wk, p, size, depth);
    }
};

// Is there an independent set of p.need vertices that holds the `size`
// chosen so far and others of the set at work.depthSet[depth]?
template <int W, class Form> VC_INLINE Outcome ExpandBody(CliqueWork &wk, Proof &p, INT size, INT depth) {
    if (++p.steps > p.limit) return GaveUp;
    // One level per vertex chosen, on top of the cover search's own levels.
    StackGuard();
    uint64_t *set = wk.depthSet[depth];
    Bits<W> P = Load<W>(set), uncoloured = P;
    if (wk.depthOrder[depth] == nullptr)
        wk.depthOrder[depth] = WSArray<NodeId>(2 * wk.n);
    NodeId *order = wk.depthOrder[depth], *colour = order + wk.n;
    // Colour classes by taking the lowest uncoloured vertex and every later
    // one adjacent (in the graph) to all taken.  Only vertices whose class
    // number lets them reach p.need are branched on.
    INT kmin = p.need - size, k = 0, listed = 0;
    while (!Empty(uncoloured)) {
        k++;
        Bits<W> Q = uncoloured;
        while (!Empty(Q)) {
            INT v = Lowest(Q);
            Q = AndNot(Q, Load<W>(wk.comp + v * W));
            Drop(Q, v);
            Drop(uncoloured, v);
            if (k >= kmin) order[listed] = NodeId(v), colour[listed] = NodeId(k), listed++;
        }
    }
    uint64_t *next = wk.depthSet[depth + 1];
    for (INT i = listed - 1; i >= 0; i--) {
        // What is left is coloured with colour[i] classes.
        if (size + colour[i] < p.need) return None;
        INT v = order[i];
        if (size + 1 >= p.need) return Found;
        Store(next, And(P, Load<W>(wk.comp + v * W)));
        Outcome r = Form::Expand(wk, p, size + 1, depth + 1);
        if (r != None) return r;
        Drop(P, v);
    }
    return None;
}

// The outcome of the search on g, whose cn vertices all have edges.
template <int W, class Form> VC_INLINE int CoverBody(CliqueWork &wk, const CoverGraph &g, INT upb) {
    Bits<W> active{};
    INT act = wk.cn, degsum = 0;
    for (INT v = 0; v < act; v++) active.w[v / 64] |= uint64_t(1) << (v % 64), degsum += g.inc[v];
    // The search numbers the vertices by their degree in the complement,
    // largest first (a vertex with many neighbours there then lands in an
    // early colour class): on graphs of density 0.5 it takes a third fewer
    // steps than in the graph's own order.  A counting sort by degree in the
    // graph, ascending, keeps equal degrees in vertex order.
    NodeId *byRank = wk.rank, *rankOf = wk.rank + wk.n;
    INT *count = wk.degreeCount;
    for (INT d = 0; d <= act; d++) count[d] = 0;
    for (INT v = 0; v < act; v++) count[g.inc[v]]++;
    for (INT d = 0, at = 0; d <= act; d++) {
        INT c = count[d];
        count[d] = at;
        at += c;
    }
    for (INT v = 0; v < act; v++) byRank[count[g.inc[v]]++] = NodeId(v);
    for (INT r = 0; r < act; r++) rankOf[byRank[r]] = NodeId(r);
    for (INT r = 0; r < act; r++) {
        INT v = byRank[r];
        Bits<W> c = AndNot(active, Row<W>(g, v)), renumbered{};
        Drop(c, v);
        while (!Empty(c)) {
            INT x = Lowest(c);
            Drop(c, x);
            INT u = rankOf[x];
            renumbered.w[u / 64] |= uint64_t(1) << (u % 64);
        }
        Store(wk.comp + r * W, renumbered);
    }
    Proof p;
    p.need = act - upb + 1;
    // The greedy adds up the neighbours of nearly every vertex at each of
    // its steps, some act * degsum additions; a step here colours a set of
    // at most act vertices, some act * W word operations.  The search may
    // take half the steps that would cost as much as the greedy.
    p.limit = degsum / (2 * W) + 16;
    Store(wk.depthSet[0], active);
    return Form::Expand(wk, p, 0, 0);
}

// The forms of each width.
template <int W> struct Forms {
    static CliqueFound Find(CliqueWork &wk, const CoverGraph &g, bool pl) { return FindBody<W>(wk, g, pl); }
    VC_WIDE static CliqueFound FindWide(CliqueWork &wk, const CoverGraph &g, bool pl) {
        return FindBody<W>(wk, g, pl);
    }
    static int Cover(CliqueWork &wk, const CoverGraph &g, INT upb) { return CoverBody<W, Narrow<W>>(wk, g, upb); }
    VC_WIDE static int CoverWide(CliqueWork &wk, const CoverGraph &g, INT upb) {
        return CoverBody<W, Wide<W>>(wk, g, upb);
    }
};

struct FormTable {
    CliqueFound (*find[2])(CliqueWork &, const CoverGraph &, bool);
    int (*cover[2])(CliqueWork &, const CoverGraph &, INT);
};

template <size_t... I> constexpr std::array<FormTable, sizeof...(I)> MakeForms(std::index_sequence<I...>) {
    return {FormTable{{Forms<I + 1>::Find, Forms<I + 1>::FindWide}, {Forms<I + 1>::Cover, Forms<I + 1>::CoverWide}}...};
}

constexpr std::array<FormTable, MAXWORDS> FORMS = MakeForms(std::make_index_sequence<MAXWORDS>());

}  // namespace

CliqueWork NewCliqueWork(INT n) {
    CliqueWork cw;
    INT W = (n + 63) / 64;
    cw.n = n, cw.words = W;
    cw.clique = WSArray<NodeId>(n);
    cw.best = WSArray<NodeId>(n);
    cw.triangles = WSArray<int64_t>(n);
    cw.upTo = WSArray<NodeId>(n);
    cw.cinc = WSArray<NodeId>(n);
    cw.orig = WSArray<NodeId>(n);
    cw.index = WSArray<NodeId>(n);
    cw.crows = WSArray<uint64_t>(n * W);
    cw.comp = WSArray<uint64_t>(n * W);
    cw.rank = WSArray<NodeId>(2 * n);
    cw.degreeCount = WSArray<INT>(n + 1);
    // The independent-set search goes one level deeper per vertex chosen.
    cw.depthSet = WSArray<uint64_t *>(n + 2);
    uint64_t *sets = WSArray<uint64_t>((n + 2) * W);
    for (INT d = 0; d < n + 2; d++) cw.depthSet[d] = sets + d * W;
    cw.depthOrder = WSArray<NodeId *>(n + 2);
    std::memset((void *)cw.depthOrder, 0, size_t(n + 2) * sizeof(NodeId *));
    return cw;
}

// The wide forms are taken where the vector kernels take AVX2 (the one
// choice of the instruction set, VORLAN_SIMD and the tests' ForceSimd
// included) and the processor also has the bit instructions they use.
bool UseWide() {
    static const bool bits = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2");
    return bits && KernelSimd() == SimdLevel::AVX2;
}

// The searches run on the graph of the vertices with edges, renumbered in
// the same order: in the middle of a search most vertices are gone, and
// rows of fewer words make every set operation shorter.

// The numbering; keep receives the vertices kept.
static void CompactNumbers(CliqueWork &wk, const CoverGraph &g, uint64_t *keep) {
    INT cn = 0;
    for (INT w = 0; w < wk.words; w++) keep[w] = 0;
    for (INT v = 0; v < wk.n; v++) {
        wk.index[v] = NodeId(g.inc[v] > 0 ? cn : -1);
        if (g.inc[v] == 0) continue;
        wk.orig[cn] = NodeId(v), wk.cinc[cn] = g.inc[v], cn++;
        keep[v / 64] |= uint64_t(1) << (v % 64);
    }
    wk.cn = cn;
    wk.cwords = cn > 0 ? (cn + 63) / 64 : 1;
    std::memset(wk.crows, 0, size_t(cn * wk.cwords) * sizeof(uint64_t));
}

static void CompactRows(CliqueWork &wk, const CoverGraph &g) {
    for (INT i = 0; i < wk.cn; i++) {
        const uint64_t *from = g.rows + wk.orig[i] * wk.words;
        uint64_t *row = wk.crows + i * wk.cwords;
        for (INT w = 0; w < wk.words; w++)
            for (uint64_t b = from[w]; b != 0; b &= b - 1) {
                INT u = wk.index[w * 64 + __builtin_ctzll(b)];
                row[u / 64] |= uint64_t(1) << (u % 64);
            }
    }
}

// The same, gathering the kept bits of a word at once.
VC_WIDE static void CompactRowsWide(CliqueWork &wk, const CoverGraph &g, const uint64_t *keep) {
    for (INT i = 0; i < wk.cn; i++) {
        const uint64_t *from = g.rows + wk.orig[i] * wk.words;
        uint64_t *row = wk.crows + i * wk.cwords;
        INT at = 0;  // the new number of the first vertex kept in word w
        for (INT w = 0; w < wk.words; w++) {
            uint64_t bits = _pext_u64(from[w], keep[w]);
            if (bits != 0) {
                row[at / 64] |= bits << (at % 64);
                if (at % 64 != 0 && at / 64 + 1 < wk.cwords) row[at / 64 + 1] |= bits >> (64 - at % 64);
            }
            at += __builtin_popcountll(keep[w]);
        }
    }
}

static CoverGraph Compact(CliqueWork &wk, const CoverGraph &g) {
    uint64_t keep[MAXWORDS];
    CompactNumbers(wk, g, keep);
    if (UseWide()) CompactRowsWide(wk, g, keep);
    else CompactRows(wk, g);
    return CoverGraph{wk.cinc, wk.crows};
}

CliqueFound FindCliques(CliqueWork &work, const CoverGraph &g, bool preferLarger) {
    CoverGraph c = Compact(work, g);
    CliqueFound f = FORMS[work.cwords - 1].find[UseWide()](work, c, preferLarger);
    // Back to the vertex numbers of g.
    NodeId *members = f.simplicial >= 0 ? work.clique : work.best;
    for (INT k = 0; k < f.size; k++) members[k] = work.orig[members[k]];
    if (f.simplicial >= 0) f.simplicial = work.orig[f.simplicial];
    return f;
}

bool CoverAtLeast(CliqueWork &work, const CoverGraph &g, INT upb) {
    INT act = 0;
    for (INT v = 0; v < work.n; v++) act += g.inc[v] > 0;
    // All but one vertex with edges always cover.
    if (upb >= act) return false;
    // Where the search keeps giving up (on sparse graphs, whose independent
    // sets are large), it is tried at ever rarer spent branches: after a
    // search that gave up it skips 1, then 2, 4, ... branches, until one
    // settles the question again.
    if (work.proofSkip > 0) {
        work.proofSkip--;
        return false;
    }
    CoverGraph c = Compact(work, g);
    int outcome = FORMS[work.cwords - 1].cover[UseWide()](work, c, upb);
    if (outcome == GaveUp) {
        work.proofSkip = work.proofBackoff;
        work.proofBackoff = std::min<INT>(2 * work.proofBackoff, INT(1) << 20);
    } else {
        work.proofBackoff = 1;
    }
    return outcome == None;
}

}  // namespace vcover
