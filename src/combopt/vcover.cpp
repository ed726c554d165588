// vcover.cpp: minimum vertex cover (built-in 255) and maximum clique
// (built-in 257, the nodes outside a minimum cover of the complement) by
// branch and bound.
//
// The search reduces the graph by safe rules (pendant vertices, vertices of
// too high degree, paths and cycles, degree-2 twins, simplicial vertices of
// cliques), branches on the largest clique it finds (every cover holds all
// but at most one vertex of a clique), prunes a branch whose set of chosen
// vertices was met before, and divides a budget among the branches; a
// branch whose budget is spent is finished greedily.  A lower bound computed
// first says whether the greedy answer is already optimal.
//
// Graphs are rows of bits (vcover_search.h), and the clique searches on them
// live in vcover_cliques.cpp.  At a spent branch an exact search first tries
// to show that no cover below the bound exists: the greedy's answer would
// then be the bound, whatever it chose, and it is not run.
#include "combopt/vcover_search.h"
#include "host/toplevel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace vcover;

namespace {

constexpr INT MAXES = 340000;    // adjacency entries (twice the edges)
constexpr int SIGNSHIFT = 14;
constexpr INT MAXSIGN = INT(1) << SIGNSHIFT;  // memo slots

// The state of one call.
struct CoverSearch {
    INT n = 0;       // vertices
    INT words = 0;   // words of a row
    NodeId *stack = nullptr;     // scratch list of n entries
    uint64_t *dirty = nullptr;   // while the greedy runs: the vertices whose
                                 // weight must be summed again,
    uint64_t *active = nullptr;  // and those with edges
    float *greedyWeight = nullptr;  // the greedy's weight of each vertex
    // The greedy's lists of neighbours: vertex v's begin at neighStart[v]
    // and hold neighLen[v] entries.
    NodeId *neighLists = nullptr;
    INT *neighStart = nullptr, *neighLen = nullptr;
    NodeId *lbsol = nullptr;     // scratch cover of the lower bound, n entries
    CliqueWork cliques;
    float *NeighWei = nullptr;   // NeighWei[k] = k^-1.6
    int64_t *VCsign = nullptr;   // VCsign[v] = 131^v, wrapping
    int64_t *VCsignature = nullptr;
    int VCexact = 0;
    INT printlevel = 1;
    // Per branching depth: the children's graph and the branch's chosen
    // vertices.  Taken from working storage on first use, so the recursion
    // keeps nothing large on the machine stack.
    CoverGraph *levelGraph = nullptr;
    NodeId **levelSol = nullptr;
    CoverGraph scratch{};        // the lower bound's copy at a spent branch
};

CoverSearch S;

// ---------------------------------------------------------------------------
// Rows of bits.

inline uint64_t *Row(const CoverGraph &g, INT v) { return g.rows + v * S.words; }
inline uint64_t Bit(INT v) { return uint64_t(1) << (v % 64); }
inline bool Member(const uint64_t *a, INT v) { return (a[v / 64] >> (v % 64)) & 1; }

// f(u) for every member u of a, ascending.  a may change behind the current
// word only.
template <class F> inline void ForEachMember(const uint64_t *a, F f) {
    for (INT w = 0; w < S.words; w++)
        for (uint64_t b = a[w]; b != 0; b &= b - 1) f(w * 64 + __builtin_ctzll(b));
}

// The lowest member of a at or above `from`, or S.n when there is none.
inline INT NextMember(const uint64_t *a, INT from) {
    INT w = from / 64;
    if (w >= S.words) return S.n;
    uint64_t b = a[w] & (~uint64_t(0) << (from % 64));
    while (b == 0) {
        if (++w >= S.words) return S.n;
        b = a[w];
    }
    return w * 64 + __builtin_ctzll(b);
}

// ---------------------------------------------------------------------------
// Graphs.

CoverGraph NewGraph() {
    CoverGraph g;
    g.inc = WSArray<NodeId>(S.n);
    g.rows = WSArray<uint64_t>(S.n * S.words);
    return g;
}

void VCCopy(const CoverGraph &from, CoverGraph &to) {
    std::memcpy(to.inc, from.inc, size_t(S.n) * sizeof(NodeId));
    std::memcpy(to.rows, from.rows, size_t(S.n * S.words) * sizeof(uint64_t));
}

bool HasEdge(const CoverGraph &g) {
    for (INT v = 0; v < S.n; v++)
        if (g.inc[v] > 0) return true;
    return false;
}

// Takes v and its edges out of g.
void RemoveVertex(INT v, CoverGraph &g) {
    uint64_t *rv = Row(g, v);
    uint64_t bit = Bit(v);
    INT at = v / 64;
    ForEachMember(rv, [&](INT u) {
        uint64_t *ru = Row(g, u);
        ru[at] &= ~bit;
        g.inc[u]--;
        if (S.dirty != nullptr) {
            // u's neighbours and degree changed: the greedy weights of u
            // and of its neighbours must be summed again.
            for (INT w = 0; w < S.words; w++) S.dirty[w] |= ru[w];
            if (g.inc[u] == 0) S.active[u / 64] &= ~Bit(u);
        }
    });
    if (S.dirty != nullptr) {
        for (INT w = 0; w < S.words; w++) S.dirty[w] |= rv[w];
        S.active[at] &= ~bit;
    }
    for (INT w = 0; w < S.words; w++) rv[w] = 0;
    g.inc[v] = 0;
}

// Puts the only neighbour of every degree-1 vertex into sol and removes it,
// until no vertex of degree 1 is left; the count taken.
INT RemoveAllPendants(CoverGraph &g, NodeId *sol) {
    INT top = 0, taken = 0;
    for (INT v = 0; v < S.n; v++)
        if (g.inc[v] == 1) S.stack[top++] = NodeId(v);
    while (top > 0) {
        INT v = S.stack[--top];
        if (g.inc[v] != 1) continue;
        INT u = NextMember(Row(g, v), 0);
        sol[taken++] = NodeId(u);
        // A neighbour of u of degree 2 is a pendant once u is gone.  Each
        // vertex is pushed at most once (at degree 1 first, or at degree 2
        // when it becomes 1), so n entries suffice.
        ForEachMember(Row(g, u), [&](INT x) {
            if (g.inc[x] == 2) S.stack[top++] = NodeId(x);
        });
        RemoveVertex(u, g);
    }
    return taken;
}

void VCDisplayInfo(const CoverGraph &g) {
    INT nonsingle = 0, sum = 0;
    for (INT v = 0; v < S.n; v++) {
        if (g.inc[v] > 0) nonsingle++;
        sum += g.inc[v];
    }
    std::printf(", non-singl=%d, edges=%d", int(nonsingle), int(sum / 2));
    if (S.printlevel > 14) {
        std::printf(", incid:");
        for (INT v = 0; v < S.n; v++) std::printf(" %d", int(g.inc[v]));
    }
    std::printf("\n");
}

int64_t SignOf(const NodeId *vs, INT count) {
    uint64_t h = 0;
    for (INT i = 0; i < count; i++) h += uint64_t(S.VCsign[vs[i]]);
    return int64_t(h);
}

// The edge (i, j), i < j, whose degree sum is largest (largest = true) or
// smallest, the first in order on ties; false when g has no edge.
bool ExtremeEdge(const CoverGraph &g, bool largest, INT &bi, INT &bj) {
    INT bestsum = -1;
    for (INT i = 0; i < S.n; i++) {
        if (g.inc[i] == 0) continue;
        for (INT j = NextMember(Row(g, i), i + 1); j < S.n; j = NextMember(Row(g, i), j + 1)) {
            INT s = g.inc[i] + g.inc[j];
            if (bestsum < 0 || (largest ? s > bestsum : s < bestsum)) {
                bestsum = s;
                bi = i, bj = j;
            }
        }
    }
    return bestsum >= 0;
}

// A lower bound on the size of a minimum cover of g; destroys g.  Every
// clique of size s needs s-1 of its vertices in any cover, and disjoint
// cliques (and finally a matching) add up.
INT VCLowerBound(CoverGraph &g) {
    INT LB = 0;
    for (;;) {
        LB += RemoveAllPendants(g, S.lbsol);
        CliqueFound c = FindCliques(S.cliques, g, false);
        if (c.simplicial >= 0 || c.size >= 3) {
            const NodeId *members = c.simplicial >= 0 ? S.cliques.clique : S.cliques.best;
            if (c.simplicial < 0 && S.printlevel > 12) {
                std::printf("VC lb: found %d-clique:", int(c.size));
                for (INT k = 0; k < c.size; k++) std::printf(" %d", int(members[k]) + 1);
                std::printf("\n");
            }
            for (INT k = 0; k < c.size; k++) RemoveVertex(members[k], g);
            LB += c.size - 1;
            continue;
        }
        INT i = 0, j = 0;
        while (ExtremeEdge(g, false, i, j)) {
            if (S.printlevel > 14) std::printf("VC lb: removing pair (%d,%d)\n", int(i) + 1, int(j) + 1);
            RemoveVertex(i, g);
            RemoveVertex(j, g);
            LB++;
        }
        return LB;
    }
}

INT GreedySteps(CoverGraph &g, INT upb, NodeId *sol);

// A greedy cover: repeatedly the vertex whose neighbours have the largest
// total weight NeighWei[degree] (low-degree neighbours weigh most), then the
// pendant rule.  Its size when below upb, else upb.
INT VertexCoverGreedy(CoverGraph &g, INT upb, NodeId *sol) {
    // A vertex's weight changes only when its neighbours or a neighbour's
    // degree do; RemoveVertex marks those, and the others keep their sums
    // (the same sums, added in the same order).
    uint64_t dirty[MAXWORDS], active[MAXWORDS];
    std::memset(dirty, 0xff, sizeof dirty);
    std::memset(active, 0, sizeof active);
    INT at = 0;
    for (INT v = 0; v < S.n; v++) {
        if (g.inc[v] > 0) active[v / 64] |= Bit(v);
        S.neighStart[v] = at, S.neighLen[v] = 0;
        ForEachMember(Row(g, v), [&](INT u) { S.neighLists[at + S.neighLen[v]++] = NodeId(u); });
        at += S.neighLen[v];
    }
    S.dirty = dirty, S.active = active;
    INT k = GreedySteps(g, upb, sol);
    S.dirty = S.active = nullptr;
    return k;
}

// The sum of NeighWei[degree] over v's neighbours, in ascending order.  The
// greedy keeps its own list of each vertex's neighbours, made when it
// starts: a neighbour removed since has degree 0 and weighs 0, which leaves
// the sum as it is, and it is dropped from the list on the way.
float NeighbourWeight(const CoverGraph &g, INT v) {
    NodeId *list = S.neighLists + S.neighStart[v];
    INT len = S.neighLen[v], kept = 0;
    float w = 0;
    for (INT i = 0; i < len; i++) {
        INT u = list[i];
        w += S.NeighWei[g.inc[u]];
        list[kept] = NodeId(u);
        kept += g.inc[u] > 0;
    }
    S.neighLen[v] = kept;
    return w;
}

INT GreedySteps(CoverGraph &g, INT upb, NodeId *sol) {
    INT k = 0;
    for (;;) {
        PollLongSearch();
        float bw = 0;
        INT bv = -1;
        // A vertex without edges weighs 0 and is passed over by the test
        // below: only the others are looked at.
        ForEachMember(S.active, [&](INT v) {
            // Each neighbour weighs at most NeighWei[2] once the pendants
            // are gone, so this vertex cannot beat bw.
            if (float(g.inc[v]) * S.NeighWei[2] <= bw) return;
            if (Member(S.dirty, v)) {
                S.greedyWeight[v] = NeighbourWeight(g, v);
                S.dirty[v / 64] &= ~Bit(v);
            }
            float w = S.greedyWeight[v];
            if (w > bw) bw = w, bv = v;
        });
        if (bv < 0) return k;
        sol[k++] = NodeId(bv);
        if (k >= upb) return upb;
        RemoveVertex(bv, g);
        k += RemoveAllPendants(g, sol + k);
        if (k >= upb) return upb;
    }
}

CoverGraph &LevelGraph(INT level) {
    CoverGraph &g = S.levelGraph[level];
    if (g.inc == nullptr) g = NewGraph();
    return g;
}

NodeId *LevelSol(INT level) {
    // The branch's chosen vertices, then the clique it branches on.
    if (S.levelSol[level] == nullptr) S.levelSol[level] = WSArray<NodeId>(2 * S.n);
    return S.levelSol[level];
}

INT MaxDegreeVertex(const CoverGraph &g) {
    INT best = 0;
    for (INT v = 1; v < S.n; v++)
        if (g.inc[v] > g.inc[best]) best = v;
    return best;
}

// The first pair i < j of degree-2 vertices with the same two neighbours;
// false when there is none.
bool FindTwins(const CoverGraph &g, INT &a, INT &b) {
    for (INT i = 0; i < S.n; i++) {
        if (g.inc[i] != 2) continue;
        const uint64_t *ri = Row(g, i);
        for (INT j = i + 1; j < S.n; j++) {
            if (g.inc[j] != 2) continue;
            if (std::memcmp(ri, Row(g, j), size_t(S.words) * sizeof(uint64_t)) == 0) {
                a = NextMember(ri, 0), b = NextMember(ri, a + 1);
                return true;
            }
        }
    }
    return false;
}

// Searches g for a cover smaller than upb with budget iter; sol receives
// it.  A result of upb or more means none was found.  h is the signature
// of the vertices chosen on the way here; level the branching depth.
INT VertexCoverR(CoverGraph &g, INT upb, double iter, NodeId *sol, int64_t h, INT level) {
    INT retv = 0;
    for (;;) {
        if (upb <= 0) return retv + upb;
        if (upb == 1) return retv + (HasEdge(g) ? 1 : 0);
        StackGuard();
        // Nothing is written to language names before the search ends.
        PollLongSearch();
        if (S.printlevel > 14) {
            std::printf("enter VertexCoverR: upb=%d, iter=%g", int(upb), iter);
            VCDisplayInfo(g);
        }
        INT taken = RemoveAllPendants(g, sol);
        if (taken > 0) {
            h = int64_t(uint64_t(h) + uint64_t(SignOf(sol, taken)));
            retv += taken, upb -= taken, sol += taken;
            continue;
        }
        if (h != 0) {
            int64_t &slot = S.VCsignature[h & (MAXSIGN - 1)];
            if (slot == h) return retv + upb;
            slot = h;
        }
        INT vmax = MaxDegreeVertex(g);
        if (g.inc[vmax] >= upb) {
            // A vertex of degree >= upb is in every cover smaller than upb:
            // leaving it out would need all its neighbours.
            sol[0] = NodeId(vmax);
            RemoveVertex(vmax, g);
            h = int64_t(uint64_t(h) + uint64_t(S.VCsign[vmax]));
            retv++, upb--, sol++;
            continue;
        }
        if (g.inc[vmax] <= 2) {
            // Paths and cycles: one vertex of each, then pendants.
            INT k = 0;
            for (;;) {
                INT v = 0;
                while (v < S.n && g.inc[v] == 0) v++;
                if (v == S.n) return retv + k;
                sol[k++] = NodeId(v);
                RemoveVertex(v, g);
                k += RemoveAllPendants(g, sol + k);
            }
        }
        INT ta = 0, tb = 0;
        if (FindTwins(g, ta, tb)) {
            // Two degree-2 vertices with the same neighbours a, b: some
            // minimum cover holds a and b.
            sol[0] = NodeId(ta), sol[1] = NodeId(tb);
            RemoveVertex(ta, g);
            RemoveVertex(tb, g);
            int64_t h2 = int64_t(uint64_t(h) + uint64_t(S.VCsign[ta]) + uint64_t(S.VCsign[tb]));
            return retv + 2 + VertexCoverR(g, upb - 2, iter, sol + 2, h2, level);
        }
        if (iter <= 1) {
            INT lb = 0;
            if (S.VCexact) {
                VCCopy(g, S.scratch);
                lb = VCLowerBound(S.scratch);
            } else if (CoverAtLeast(S.cliques, g, upb)) {
                // The greedy ends with a cover (every vertex with an edge
                // weighs more than 0, the largest degree here being at
                // least 3), so it would return upb; what it would have
                // written to sol is read only for an answer below upb.
                return retv + upb;
            }
            INT r = VertexCoverGreedy(g, upb, sol);
            if (S.VCexact && lb < r) S.VCexact = 0;
            return retv + r;
        }
        CliqueFound c = FindCliques(S.cliques, g, true);
        if (c.simplicial >= 0) {
            // A vertex whose neighbours form a clique: its neighbours (the
            // rest of the clique) are in some minimum cover.
            INT k = 0;
            for (INT x = 0; x < c.size; x++)
                if (S.cliques.clique[x] != c.simplicial) sol[k++] = S.cliques.clique[x];
            for (INT x = 0; x < k; x++) RemoveVertex(sol[x], g);
            int64_t h2 = int64_t(uint64_t(h) + uint64_t(SignOf(sol, k)));
            return retv + k + VertexCoverR(g, upb - k, iter, sol + k, h2, level);
        }
        if (c.size == 0) {
            INT i = 0, j = 0;
            bool any = ExtremeEdge(g, true, i, j);
            ASSERT(any);  // the degree tests above leave an edge
            S.cliques.best[0] = NodeId(i), S.cliques.best[1] = NodeId(j);
            c.size = 2;
        }
        INT k3 = c.size;
        if (S.printlevel > 13) {
            std::printf("tree-search branching on a %d-clique:", int(k3));
            for (INT x = 0; x < k3; x++) std::printf(" %d", int(S.cliques.best[x]) + 1);
            std::printf("\n");
        }
        // Every cover holds all but at most one vertex of the clique: one
        // branch per vertex left out.  The clique is copied since the
        // children overwrite it.
        NodeId *sol2 = LevelSol(level);
        NodeId *K = sol2 + S.n;
        std::memcpy(K, S.cliques.best, size_t(k3) * sizeof(NodeId));
        for (INT i = 0; i < k3; i++) {
            CoverGraph &child = LevelGraph(level + 1);
            VCCopy(g, child);
            INT p = 0;
            for (INT x = 0; x < k3; x++)
                if (x != i) sol2[p++] = K[x];
            for (INT x = 0; x < p; x++) RemoveVertex(sol2[x], child);
            int64_t h2 = int64_t(uint64_t(h) + uint64_t(SignOf(sol2, p)));
            INT r = VertexCoverR(child, upb - (k3 - 1), iter / double(k3), sol2 + k3 - 1, h2, level + 1);
            if (r + k3 - 1 < upb) {
                upb = r + k3 - 1;
                std::memcpy(sol, sol2, size_t(upb) * sizeof(NodeId));
            }
        }
        return retv + upb;
    }
}

// ---------------------------------------------------------------------------
// The entry.

// The endpoints of every edge as vertex numbers (two per edge).
void ReadEdges(ALGEB edges, ALGEB nodes, INT *ends) {
    for (INT e = 1, m = nargs(edges); e <= m; e++) {
        ALGEB ed = A(edges[e]);
        if (!IsEdgeStructure(ed)) userror2(ed, "is and invalid Edge");
        INT a = GraphNodeIndex(nodes, A(ed[3])), b = GraphNodeIndex(nodes, A(ed[4]));
        if (a < 0 || b < 0) userror2(ExpseqFromFun(ed), "contains a reference to an inexistent node");
        // A loop cannot be covered by leaving its vertex out, and the
        // complement of a graph with one is not defined: refused.
        if (a == b) userror2(ed, "is and invalid Edge");
        ends[2 * (e - 1)] = a, ends[2 * (e - 1) + 1] = b;
    }
}

// Are all n(n-1)/2 pairs joined by the edges?
bool IsComplete(INT n, INT m, const INT *ends) {
    if (2 * m < n * (n - 1)) return false;
    UINT words = (U(n) * U(n) + 63) / 64;
    uint64_t *adj = WSArray<uint64_t>(I(words));
    std::memset(adj, 0, words * 8);
    INT pairs = 0;
    for (INT e = 0; e < m; e++) {
        UINT a = U(ends[2 * e]), b = U(ends[2 * e + 1]);
        if (a > b) std::swap(a, b);
        UINT bit = a * U(n) + b;
        if (!(adj[bit / 64] >> (bit % 64) & 1)) {
            adj[bit / 64] |= uint64_t(1) << (bit % 64);
            pairs++;
        }
    }
    return 2 * pairs == n * (n - 1);
}

// The graph, or its complement, of the edges (repeated edges count once).
CoverGraph BuildGraph(INT n, INT m, const INT *ends, bool complement) {
    S.n = n;
    S.words = (n + 63) / 64;
    CoverGraph g = NewGraph();
    std::memset(g.rows, 0, size_t(n * S.words) * sizeof(uint64_t));
    for (INT e = 0; e < m; e++) {
        INT a = ends[2 * e], b = ends[2 * e + 1];
        Row(g, a)[b / 64] |= Bit(b);
        Row(g, b)[a / 64] |= Bit(a);
    }
    INT total = 0;
    for (INT v = 0; v < n; v++) {
        uint64_t *r = Row(g, v);
        INT c = 0;
        for (INT w = 0; w < S.words; w++) {
            if (complement) {
                // Every other vertex that is not a neighbour.
                uint64_t inside = w < n / 64 ? ~uint64_t(0) : (uint64_t(1) << (n % 64)) - 1;
                r[w] = ~r[w] & inside;
                if (w == v / 64) r[w] &= ~Bit(v);
            }
            c += __builtin_popcountll(r[w]);
        }
        g.inc[v] = NodeId(c);
        total += c;
    }
    if (complement && total > MAXES) userror("too many edges in complement graph");
    return g;
}

void PrepareTables(const CoverGraph &g) {
    INT n = S.n;
    S.stack = WSArray<NodeId>(n);
    S.greedyWeight = WSArray<float>(n);
    INT degsum = 0;
    for (INT v = 0; v < n; v++) degsum += g.inc[v];
    S.neighLists = WSArray<NodeId>(degsum);
    S.neighStart = WSArray<INT>(n);
    S.neighLen = WSArray<INT>(n);
    S.lbsol = WSArray<NodeId>(n);
    S.cliques = NewCliqueWork(n);
    S.NeighWei = WSArray<float>(MAXVS);
    std::memset(S.NeighWei, 0, MAXVS * sizeof(float));
    INT maxdeg = 0;
    for (INT v = 0; v < n; v++) maxdeg = std::max<INT>(maxdeg, g.inc[v]);
    if (maxdeg > 1)
        for (INT k = 1; k <= maxdeg; k++) S.NeighWei[k] = float(std::pow(double(k), -1.6));
    S.VCsign = WSArray<int64_t>(MAXVS);
    S.VCsign[0] = 1;
    for (INT i = 1; i < MAXVS; i++) S.VCsign[i] = int64_t(131 * uint64_t(S.VCsign[i - 1]));
    S.VCsignature = WSArray<int64_t>(MAXSIGN);
    S.levelGraph = WSArray<CoverGraph>(n + 2);
    std::memset((void *)S.levelGraph, 0, size_t(n + 2) * sizeof(CoverGraph));
    S.levelSol = WSArray<NodeId *>(n + 2);
    std::memset((void *)S.levelSol, 0, size_t(n + 2) * sizeof(NodeId *));
    S.scratch = NewGraph();
}
void ClearMemo() { std::memset(S.VCsignature, 0, MAXSIGN * sizeof(int64_t)); }

ALGEB VertexCover(ALGEB t, bool clique) {
    const char *boundName = clique ? "CliqueUpperBound" : "VertexCoverLowerBound";
    if (nargs(t) != 1) userror("VertexCover/Clique must be called with a single graph");
    ALGEB graph = A(t[1]);
    ALGEB edges = GraphFieldSeq(graph, "Edges", "selector returns invalid Edges");
    ALGEB nodes = GraphFieldSeq(graph, "Nodes", "selector returns invalid Nodes");
    INT n = nargs(nodes), m = nargs(edges);
    S = CoverSearch();
    S.printlevel = GraphPrintLevel();

    INT *ends = nullptr;
    if (clique && 2 * m >= n * (n - 1)) {
        // A complete graph is its own clique, whatever its size (only a
        // graph with at least n(n-1)/2 edges can be complete).
        ends = WSArray<INT>(2 * m);
        ReadEdges(edges, nodes, ends);
        if (IsComplete(n, m, ends)) {
            ALGEB r = GraphNodeSet((const ALGEB *)(nodes + 1), n);
            WSReturn();
            GraphAssignGlobal(boundName, Newint(n));
            return r;
        }
    }
    if (2 * m > MAXES) userror("cannot run with so many edges");
    if (n > MAXVS) userror("cannot run with so many vertices");
    if (ends == nullptr) {
        ends = WSArray<INT>(2 * m);
        ReadEdges(edges, nodes, ends);
    }
    double factor = ReadIterFactor(clique ? "CliqueIterFactor" : "VertexCoverIterFactor");
    if (!clique && (n <= 1 || m == 0)) {
        WSReturn();
        GraphAssignGlobal(boundName, cons0);
        return EmptySet;
    }
    if (!clique && n == 2) {
        ALGEB r = GraphNodeSet((const ALGEB *)(nodes + 1), 1);
        WSReturn();
        GraphAssignGlobal(boundName, cons1);
        return r;
    }

    CoverGraph g = BuildGraph(n, m, ends, clique);
    PrepareTables(g);

    CoverGraph work = NewGraph();
    VCCopy(g, work);
    INT LowBound = VCLowerBound(work);
    if (S.printlevel > 4) {
        if (clique) std::printf("Clique: upper bound for the size of the answer is %d\n", int(n - LowBound));
        else std::printf("VertexCover: lower bound for the size of the answer is %d\n", int(LowBound));
    }
    ClearMemo();
    NodeId *sol = WSArray<NodeId>(n);
    S.VCexact = 0;
    VCCopy(g, work);
    INT k = VertexCoverR(work, n, 1.0, sol, 0, 0);
    if (!(k >= LowBound)) notimpl("k >= LowBound");
    if (k > LowBound) {
        S.VCexact = 1;
        ClearMemo();
        NodeId *sol2 = WSArray<NodeId>(n);
        VCCopy(g, work);
        INT k2 = VertexCoverR(work, k, 0.4 * factor * double(n) * double(n), sol2, 0, 0);
        // The paths-and-cycles rule may overshoot the bound; anything from
        // k on means no smaller cover exists (when the search was exact).
        if (k2 > k) k2 = k;
        if (!(k2 >= LowBound)) notimpl("k2 >= LowBound");
        if (S.VCexact) LowBound = k2;
        if (k2 < k) {
            k = k2;
            sol = sol2;
        }
    }

    ALGEB *chosen = WSArray<ALGEB>(n);
    INT count = 0;
    if (clique) {
        bool *in = WSArray<bool>(n);
        std::memset(in, 0, size_t(n));
        for (INT i = 0; i < k; i++) in[sol[i]] = true;
        for (INT v = 0; v < n; v++)
            if (!in[v]) chosen[count++] = A(nodes[v + 1]);
    } else {
        for (INT i = 0; i < k; i++) chosen[count++] = A(nodes[sol[i] + 1]);
    }
    ALGEB r = GraphNodeSet(chosen, count);
    WSReturn();
    GraphAssignGlobal(boundName, Newint(clique ? n - LowBound : LowBound));
    return r;
}

}  // namespace

ALGEB BiVertexCover(ALGEB t, ALGEB) { return VertexCover(t, false); }
ALGEB BiClique(ALGEB t, ALGEB) { return VertexCover(t, true); }
