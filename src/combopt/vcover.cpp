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
#include "combopt/vcover.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

typedef int16_t NodeId;

constexpr INT MAXVS = 1000;      // vertices
constexpr INT MAXES = 340000;    // adjacency entries (twice the edges)
constexpr int SIGNSHIFT = 14;
constexpr INT MAXSIGN = INT(1) << SIGNSHIFT;  // memo slots

// One graph of the search: the current degree of each vertex and the
// adjacency store.  Vertex v's neighbours are edges[vs[v] .. vs[v]+inc[v]),
// ascending; lists only shrink, so every copy shares the starts vs.
struct CoverGraph {
    NodeId *inc;
    NodeId *edges;
};

// The state of one call.
struct CoverSearch {
    INT n = 0;       // vertices
    INT m = 0;       // edges (half the adjacency entries)
    int *vs = nullptr;
    NodeId *stack = nullptr;     // scratch list of n entries
    INT words = 0;               // words of a row of adjacency bits
    uint64_t *adj = nullptr;     // n rows of adjacency bits
    uint64_t *setA = nullptr, *setB = nullptr;  // candidate sets, one row each
    INT *degCount = nullptr;     // n counters, all 0 between clique searches
    float *greedyWeight = nullptr;  // the greedy's weight of each vertex
    bool *greedyDirty = nullptr;    // ... to be summed again
    bool *dirty = nullptr;          // greedyDirty while the greedy runs
    NodeId *clique = nullptr;    // the clique being grown, n entries
    NodeId *best = nullptr;      // the best clique found, n entries
    NodeId *lbsol = nullptr;     // scratch cover of the lower bound, n entries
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

template <class T> T *WSArray(INT count) {
    return (T *)WSAlloc(U(count > 0 ? count : 1) * sizeof(T), __FILE__, __LINE__);
}

CoverGraph NewGraph() {
    CoverGraph g;
    g.inc = WSArray<NodeId>(S.n);
    g.edges = WSArray<NodeId>(2 * S.m);
    return g;
}

void VCCopy(const CoverGraph &from, CoverGraph &to) {
    std::memcpy(to.inc, from.inc, size_t(S.n) * sizeof(NodeId));
    std::memcpy(to.edges, from.edges, size_t(2 * S.m) * sizeof(NodeId));
}

bool HasEdge(const CoverGraph &g) {
    for (INT v = 0; v < S.n; v++)
        if (g.inc[v] > 0) return true;
    return false;
}

// Deletes v from every neighbour's list (keeping the lists sorted); v's own
// list is left as it was.
void RemoveVertex(INT v, CoverGraph &g) {
    const NodeId *lv = g.edges + S.vs[v];
    for (INT k = 0; k < g.inc[v]; k++) {
        INT u = lv[k];
        NodeId *lu = g.edges + S.vs[u];
        INT d = g.inc[u], p = 0;
        while (p < d && lu[p] != v) p++;
        ASSERT(p < d);
        std::memmove(lu + p, lu + p + 1, size_t(d - p - 1) * sizeof(NodeId));
        g.inc[u] = NodeId(d - 1);
        if (S.dirty != nullptr) {
            // u's list and degree changed: the greedy weights of u and of
            // its neighbours must be summed again.
            S.dirty[u] = true;
            for (INT x = 0; x < d - 1; x++) S.dirty[lu[x]] = true;
        }
    }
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
        INT u = g.edges[S.vs[v]];
        sol[taken++] = NodeId(u);
        const NodeId *lu = g.edges + S.vs[u];
        // A neighbour of u of degree 2 is a pendant once u is gone.  Each
        // vertex is pushed at most once (at degree 1 first, or at degree 2
        // when it becomes 1), so n entries suffice.
        for (INT k = 0; k < g.inc[u]; k++)
            if (g.inc[lu[k]] == 2) S.stack[top++] = lu[k];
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

// The result of the clique search over g.
struct CliqueFound {
    INT size = 0;      // 0: none
    INT degsum = 0;
    INT simplicial = -1;  // >= 0: a clique of this size has a vertex whose
                          // neighbours are exactly the clique (in S.clique)
};

// Rows of the adjacency as bits, rebuilt from the lists for each clique
// search: candidate sets then shrink by word operations, in the same
// ascending order as the lists.
void BuildAdjacencyBits(const CoverGraph &g) {
    INT W = S.words;
    std::memset(S.adj, 0, size_t(S.n * W) * sizeof(uint64_t));
    for (INT v = 0; v < S.n; v++) {
        uint64_t *row = S.adj + v * W;
        const NodeId *lv = g.edges + S.vs[v];
        for (INT k = 0; k < g.inc[v]; k++) row[lv[k] / 64] |= uint64_t(1) << (lv[k] % 64);
    }
}

// r := a & b, restricted to members above low; false when r is empty.
bool AndAbove(uint64_t *r, const uint64_t *a, const uint64_t *b, INT low) {
    INT W = S.words, w0 = (low + 1) / 64;
    uint64_t any = 0;
    for (INT w = 0; w < w0; w++) r[w] = 0;
    for (INT w = w0; w < W; w++) {
        uint64_t x = a[w] & b[w];
        if (w == w0) x &= ~uint64_t(0) << ((low + 1) % 64);
        r[w] = x;
        any |= x;
    }
    return any != 0;
}

INT LowestMember(const uint64_t *a) {
    for (INT w = 0;; w++)
        if (a[w]) return w * 64 + __builtin_ctzll(a[w]);
}

// Searches the cliques grown greedily from every triangle (a0 < a1 < a2,
// then the smallest candidate each time).  A clique with a vertex whose
// neighbours are the clique itself is returned at once in S.clique.
// Otherwise the best clique is kept in S.best: larger first, then by degree
// sum, the larger (preferLarger) or the smaller wins among equals.
CliqueFound FindCliques(const CoverGraph &g, bool preferLarger) {
    CliqueFound best;
    BuildAdjacencyBits(g);
    INT W = S.words;
    uint64_t *common = S.setA, *cand = S.setB;
    // degs[d]: the members of the clique being grown whose degree is d, so
    // that a vertex of degree size-1 is seen without scanning the clique.
    INT *degs = S.degCount;
    for (INT a0 = 0; a0 < S.n; a0++) {
        const NodeId *l0 = g.edges + S.vs[a0];
        const uint64_t *r0 = S.adj + a0 * W;
        for (INT x1 = 0; x1 < g.inc[a0]; x1++) {
            INT a1 = l0[x1];
            if (a1 <= a0) continue;
            if (!AndAbove(common, r0, S.adj + a1 * W, a1)) continue;
            for (INT a2 = LowestMember(common); a2 < S.n; ) {
                INT size = 3;
                S.clique[0] = NodeId(a0), S.clique[1] = NodeId(a1), S.clique[2] = NodeId(a2);
                INT j = g.inc[a0] + g.inc[a1] + g.inc[a2];
                degs[g.inc[a0]]++, degs[g.inc[a1]]++, degs[g.inc[a2]]++;
                bool more = AndAbove(cand, common, S.adj + a2 * W, a2);
                for (;;) {
                    bool better = size > best.size ||
                                  (size == best.size && (preferLarger ? j > best.degsum : j < best.degsum));
                    if (better) {
                        best.size = size, best.degsum = j;
                        std::memcpy(S.best, S.clique, size_t(size) * sizeof(NodeId));
                    }
                    if (degs[size - 1] > 0) {
                        CliqueFound f;
                        f.size = size;
                        for (INT c = 0; c < size; c++)
                            if (g.inc[S.clique[c]] == size - 1) {
                                f.simplicial = S.clique[c];
                                break;
                            }
                        for (INT c = 0; c < size; c++) degs[g.inc[S.clique[c]]]--;
                        return f;
                    }
                    if (!more) break;
                    INT v = LowestMember(cand);
                    S.clique[size++] = NodeId(v);
                    j += g.inc[v];
                    degs[g.inc[v]]++;
                    more = AndAbove(cand, cand, S.adj + v * W, v);
                }
                for (INT c = 0; c < size; c++) degs[g.inc[S.clique[c]]]--;
                // The next triangle: the next common neighbour above a2.
                INT w = (a2 + 1) / 64;
                uint64_t bits = w < W ? common[w] & (~uint64_t(0) << ((a2 + 1) % 64)) : 0;
                while (bits == 0 && ++w < W) bits = common[w];
                a2 = bits ? w * 64 + __builtin_ctzll(bits) : S.n;
            }
        }
    }
    return best;
}

// The edge (i, j), i < j, whose degree sum is largest (largest = true) or
// smallest, the first in order on ties; false when g has no edge.
bool ExtremeEdge(const CoverGraph &g, bool largest, INT &bi, INT &bj) {
    INT bestsum = -1;
    for (INT i = 0; i < S.n; i++) {
        const NodeId *li = g.edges + S.vs[i];
        for (INT k = 0; k < g.inc[i]; k++) {
            INT j = li[k];
            if (j <= i) continue;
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
        CliqueFound c = FindCliques(g, false);
        if (c.simplicial >= 0 || c.size >= 3) {
            const NodeId *members = c.simplicial >= 0 ? S.clique : S.best;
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
    // A vertex's weight changes only when its list or a neighbour's degree
    // does; RemoveVertex marks those, and the others keep their sums (the
    // same sums, added in the same order).
    for (INT v = 0; v < S.n; v++) S.greedyDirty[v] = true;
    S.dirty = S.greedyDirty;
    INT k = GreedySteps(g, upb, sol);
    S.dirty = nullptr;
    return k;
}

INT GreedySteps(CoverGraph &g, INT upb, NodeId *sol) {
    INT k = 0;
    for (;;) {
        float bw = 0;
        INT bv = -1;
        for (INT v = 0; v < S.n; v++) {
            // Each neighbour weighs at most NeighWei[2] once the pendants
            // are gone, so this vertex cannot beat bw.
            if (float(g.inc[v]) * S.NeighWei[2] <= bw) continue;
            if (S.greedyDirty[v]) {
                const NodeId *lv = g.edges + S.vs[v];
                float w = 0;
                for (INT x = 0; x < g.inc[v]; x++) w += S.NeighWei[g.inc[lv[x]]];
                S.greedyWeight[v] = w;
                S.greedyDirty[v] = false;
            }
            float w = S.greedyWeight[v];
            if (w > bw) bw = w, bv = v;
        }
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
        const NodeId *li = g.edges + S.vs[i];
        for (INT j = i + 1; j < S.n; j++) {
            if (g.inc[j] != 2) continue;
            const NodeId *lj = g.edges + S.vs[j];
            if (li[0] == lj[0] && li[1] == lj[1]) {
                a = li[0], b = li[1];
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
            }
            INT r = VertexCoverGreedy(g, upb, sol);
            if (S.VCexact && lb < r) S.VCexact = 0;
            return retv + r;
        }
        CliqueFound c = FindCliques(g, true);
        if (c.simplicial >= 0) {
            // A vertex whose neighbours form a clique: its neighbours (the
            // rest of the clique) are in some minimum cover.
            INT k = 0;
            for (INT x = 0; x < c.size; x++)
                if (S.clique[x] != c.simplicial) sol[k++] = S.clique[x];
            for (INT x = 0; x < k; x++) RemoveVertex(sol[x], g);
            int64_t h2 = int64_t(uint64_t(h) + uint64_t(SignOf(sol, k)));
            return retv + k + VertexCoverR(g, upb - k, iter, sol + k, h2, level);
        }
        if (c.size == 0) {
            INT i = 0, j = 0;
            bool any = ExtremeEdge(g, true, i, j);
            ASSERT(any);  // the degree tests above leave an edge
            S.best[0] = NodeId(i), S.best[1] = NodeId(j);
            c.size = 2;
        }
        INT k3 = c.size;
        if (S.printlevel > 13) {
            std::printf("tree-search branching on a %d-clique:", int(k3));
            for (INT x = 0; x < k3; x++) std::printf(" %d", int(S.best[x]) + 1);
            std::printf("\n");
        }
        // Every cover holds all but at most one vertex of the clique: one
        // branch per vertex left out.  The clique is copied since the
        // children overwrite S.best.
        NodeId *sol2 = LevelSol(level);
        NodeId *K = sol2 + S.n;
        std::memcpy(K, S.best, size_t(k3) * sizeof(NodeId));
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

// The graph (or its complement) with sorted, duplicate-free lists; sets
// S.vs and S.m.
CoverGraph BuildGraph(INT n, INT m, const INT *ends, bool complement) {
    // Lists in the order the edges give them, then sorted and deduplicated.
    INT *deg = WSArray<INT>(n + 1);
    for (INT v = 0; v <= n; v++) deg[v] = 0;
    for (INT e = 0; e < 2 * m; e++) deg[ends[e]]++;
    INT *start = WSArray<INT>(n + 1);
    start[0] = 0;
    for (INT v = 0; v < n; v++) start[v + 1] = start[v] + deg[v];
    NodeId *raw = WSArray<NodeId>(2 * m);
    for (INT v = 0; v < n; v++) deg[v] = 0;
    for (INT e = 0; e < m; e++) {
        INT a = ends[2 * e], b = ends[2 * e + 1];
        raw[start[a] + deg[a]++] = NodeId(b);
        raw[start[b] + deg[b]++] = NodeId(a);
    }
    bool *mark = WSArray<bool>(n);
    std::memset(mark, 0, size_t(n));
    INT total = 0;
    for (INT v = 0; v < n; v++) {
        for (INT k = start[v]; k < start[v + 1]; k++) mark[raw[k]] = true;
        INT c = 0;
        for (INT u = 0; u < n; u++)
            if (u != v && mark[u] != complement) c++;
        if (complement) {
            INT nb = 0;
            for (INT u = 0; u < n; u++) nb += mark[u];
            if (!(nb + c == n - 1)) notimpl("g1->inc[i]+k==n-1");
        }
        for (INT k = start[v]; k < start[v + 1]; k++) mark[raw[k]] = false;
        deg[v] = c;
        total += c;
    }
    if (complement && total > MAXES) userror("too many edges in complement graph");
    S.m = total / 2;
    S.vs[0] = 0;
    for (INT v = 0; v < n; v++) S.vs[v + 1] = int(S.vs[v] + deg[v]);
    CoverGraph g = NewGraph();
    for (INT v = 0; v < n; v++) {
        for (INT k = start[v]; k < start[v + 1]; k++) mark[raw[k]] = true;
        INT c = 0;
        for (INT u = 0; u < n; u++)
            if (u != v && mark[u] != complement) g.edges[S.vs[v] + c++] = NodeId(u);
        for (INT k = start[v]; k < start[v + 1]; k++) mark[raw[k]] = false;
        g.inc[v] = NodeId(c);
    }
    return g;
}

void PrepareTables(const CoverGraph &g) {
    INT n = S.n;
    S.stack = WSArray<NodeId>(n);
    S.words = (n + 63) / 64;
    S.adj = WSArray<uint64_t>(n * S.words);
    S.setA = WSArray<uint64_t>(S.words);
    S.setB = WSArray<uint64_t>(S.words);
    S.greedyWeight = WSArray<float>(n);
    S.greedyDirty = WSArray<bool>(n);
    S.degCount = WSArray<INT>(n);
    std::memset(S.degCount, 0, size_t(n) * sizeof(INT));
    S.clique = WSArray<NodeId>(n);
    S.best = WSArray<NodeId>(n);
    S.lbsol = WSArray<NodeId>(n);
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

    S.n = n;
    S.vs = WSArray<int>(n + 1);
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
