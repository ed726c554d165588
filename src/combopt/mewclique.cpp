// mewclique.cpp: built-in 265, a clique of large total edge weight by beam
// search.
//
// Generation k holds at most SizeLimit partial cliques of k nodes, each with
// its candidates (the nodes adjacent to all members).  Each generation is
// extended by one node per partial clique (every candidate when the pool
// allows), topped up by random extensions, and filtered for duplicates with
// a bit table of hashed member lists.  The heaviest clique met at any stage
// is the answer.
#include "combopt/bitset.h"
#include "combopt/vcover.h"
#include "host/toplevel.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

typedef int64_t weight_t;

constexpr INT MINPOOL = 1260;     // smallest pool of partial cliques
constexpr int MAXTESTBITS = 30;   // table bits tested per clique
constexpr uint64_t HASHMUL = 1027;
constexpr double FILLSHARE = 0.02;  // fill only when over 2% of the pool is free
constexpr INT DOALLNODES = 10;      // small graphs take every candidate
// Node indices are 16-bit; and the weight matrix of n*n words must fit
// comfortably (16384 nodes already take 2 GiB).
constexpr INT MAXNODES = 16384;
// The pools and the duplicate table may take at most this much working
// storage; a factor that asks for more is refused with PoolsTooLarge.  Any
// factor not below 0 is valid: the refusal is the memory cap alone.
constexpr double MAXPOOLBYTES = double(UINT(4) << 30);
constexpr char PoolsTooLarge[] =
    "CliqueIterFactor too large: not enough memory for the search pools";

struct CliqueGraph {
    INT n_nodes = 0;
    INT n_edges = 0;
    bitset_t **edges = nullptr;  // neighbours of each node, never itself
    weight_t *sum = nullptr;     // total weight of each node's edges
};

struct ParSol {
    weight_t Cost;
    bitset_t *InSol;   // members
    bitset_t *Inters;  // candidates: adjacent to every member, not members
};

struct Beam {
    CliqueGraph g;
    const weight_t *D = nullptr;  // n*n weights, 0 where no edge
    ParSol *curr_sol = nullptr, *new_sol = nullptr;
    INT n_curr = 0, n_new = 0, SizeLimit = 0;
    ParSol best_sol{};
    uint64_t *MembTest = nullptr;
    uint64_t MaxMembTest = 0;
    INT iter = 0;
};

weight_t Dist(const Beam &b, INT a, INT c) { return b.D[a * b.g.n_nodes + c]; }

void CopySol(ParSol &to, const ParSol &from) {
    to.Cost = from.Cost;
    bitset_copy(to.InSol, from.InSol);
    bitset_copy(to.Inters, from.Inters);
}

void PrintParSol(const ParSol &p, const char *tit) {
    if (bitset_count(p.InSol) < 2) userror("invalid nInSol");
    std::printf("%s: cost %.8g, InSol=", tit, double(p.Cost));
    const char *sep = "%d";
    bitset_foreach(p.InSol, i) {
        std::printf(sep, int(i));
        sep = ",%d";
    }
    std::printf("   Inters: ");
    sep = "%d";
    bitset_foreach(p.Inters, i) {
        std::printf(sep, int(i));
        sep = ",%d";
    }
    std::printf("\n");
}

// Adds z + v to the next generation unless the table says it was met
// already; 1 when kept.
int AddToNewXXX(Beam &b, const ParSol &z, INT v) {
    // Distinct cliques of a generation never outnumber the pool (the pool
    // is sized above the candidates taken), but the pool is never overrun.
    if (b.n_new >= b.SizeLimit) return 0;
    ParSol &e = b.new_sol[b.n_new];
    CopySol(e, z);
    uint64_t cost = uint64_t(e.Cost);
    bitset_foreach(z.InSol, u) cost += uint64_t(Dist(b, v, INT(u)));
    e.Cost = weight_t(cost);
    bitset_set(e.InSol, uint64_t(v));
    // The member list hashed prefix by prefix; the last 30 prefixes each
    // test (and set) one bit.  All tested bits already set: a duplicate
    // (or, rarely, a new clique whose bits others happened to set).
    uint64_t c = bitset_count(e.InSol), h = 0, j = 0;
    bool fresh = false;
    bitset_foreach(e.InSol, mbr) {
        h = h * HASHMUL + mbr;
        if (++j + MAXTESTBITS > c) {
            uint64_t &word = b.MembTest[(h / 32) & b.MaxMembTest];
            uint64_t bit = uint64_t(1) << (h % 32);
            if (!(word & bit)) {
                word |= bit;
                fresh = true;
            }
        }
    }
    if (!fresh) return 0;
    bitset_and(e.Inters, z.Inters, b.g.edges[v]);
    if (e.Cost > b.best_sol.Cost) CopySol(b.best_sol, e);
    b.n_new++;
    return 1;
}

// The candidate of z of rank c (from 0, ascending).
INT CandidateOfRank(const ParSol &z, uint64_t c) {
    bitset_foreach(z.Inters, v) {
        if (c == 0) return INT(v);
        c--;
    }
    return -1;
}

// One random extension of a random partial clique, by mode.
void FillOne(Beam &b, int mode, INT maxInters) {
    double r = mrand();
    INT i = INT(std::rint(double(b.n_curr) * r - 0.5));
    const ParSol &z = b.curr_sol[i];
    uint64_t count = bitset_count(z.Inters);
    INT v = -1;
    if (mode == 1) {
        INT c = INT(std::rint(double(maxInters) * mrand() - 0.5));
        if (uint64_t(c) >= count) return;
        v = CandidateOfRank(z, uint64_t(c));
    } else if (mode == 2) {
        if (count == 0) return;
        INT c = INT(std::rint(double(count) * mrand() - 0.5));
        v = CandidateOfRank(z, uint64_t(c));
    } else {
        if (count == 0) return;
        // The candidate that keeps most candidates.
        uint64_t bestKeep = 0;
        bitset_foreach(z.Inters, w) {
            uint64_t keep = bitset_and_count(z.Inters, b.g.edges[w]);
            if (v < 0 || keep > bestKeep) v = INT(w), bestKeep = keep;
        }
    }
    if (!(i < b.n_curr && v >= 0 && v < b.g.n_nodes))
        notimpl("i<n_curr && new_vertex >= 0 && new_vertex < gg1->n_nodes");
    AddToNewXXX(b, z, v);
}

// One generation; false when it added nothing.
bool Generation(Beam &b, int mode, INT printlevel) {
    INT maxInters = 0;
    uint64_t totInters = 0;
    for (INT k = 0; k < b.n_curr; k++) {
        uint64_t c = bitset_count(b.curr_sol[k].Inters);
        totInters += c;
        if (INT(c) > maxInters) maxInters = INT(c);
    }
    bool doall = b.g.n_nodes <= DOALLNODES || totInters <= uint64_t(b.SizeLimit);
    b.n_new = 0;
    for (INT k = 0; k < b.n_curr; k++) {
        // The result and its weight are written only after the search.
        PollLongSearch();
        const ParSol &z = b.curr_sol[k];
        if (!(INT(bitset_count(z.InSol)) == b.iter)) notimpl("bitset_count(z->InSol) == iter");
        if (!(z.Cost >= 0)) notimpl("z->Cost >= 0");
        if (bitset_is_zero(z.Inters)) continue;
        if (doall) {
            bitset_foreach(z.Inters, v) AddToNewXXX(b, z, INT(v));
        } else {
            INT best = -1;
            bitset_foreach(z.Inters, v) if (best < 0 || b.g.sum[v] > b.g.sum[best]) best = INT(v);
            AddToNewXXX(b, z, best);
        }
    }
    if (b.n_new == 0) return false;
    if (!doall && double(b.SizeLimit - b.n_new) > FILLSHARE * double(b.SizeLimit) && b.n_curr > 0)
        for (INT a = 0; a < b.n_curr && b.n_new < b.SizeLimit; a++) FillOne(b, mode, maxInters);
    std::memset(b.MembTest, 0, (b.MaxMembTest + 1) * sizeof(uint64_t));
    if (printlevel > 3) {
        char title[100];
        std::snprintf(title, sizeof title, "end of iter %d, %s%d in stack", int(b.iter),
                      doall ? "doall " : "", int(b.n_new));
        PrintParSol(b.best_sol, title);
    }
    b.iter++;
    std::swap(b.curr_sol, b.new_sol);
    b.n_curr = b.n_new;
    return true;
}

int ReadMode() {
    ALGEB v = GraphGlobalValue("MaxEdgeWeightCliqueMode");
    if (v == nullptr) return 1;
    double d = numeric(v) ? DBL(v) : 0;
    if (!(d == 1 || d == 2 || d == 3)) userror("invalid value of MaxEdgeWeightCliqueMode");
    return int(d);
}

// Sets of n bits carved from one block of working storage (a block per
// set would cost more in guard words than a small set is long).
struct SetCarver {
    uint64_t *next = nullptr;
    uint64_t words = 0;  // per set, header included
    bitset_t *take(INT n) {
        bitset_t *s = (bitset_t *)next;
        next += words;
        s->size = uint64_t(n);
        bitset_clear(s);
        return s;
    }
};

SetCarver Carver(INT n, INT sets) {
    SetCarver c;
    c.words = bitset_bytes(uint64_t(n)) / 8;
    c.next = (uint64_t *)WSAlloc(U(sets) * c.words * 8, __FILE__, __LINE__);
    return c;
}

ParSol NewSol(SetCarver &c, INT n) {
    ParSol p;
    p.Cost = 0;
    p.InSol = c.take(n);
    p.Inters = c.take(n);
    return p;
}

// The weights and adjacency of the graph; totw the weight of every Edge.
weight_t *BuildGraph(Beam &b, ALGEB edges, ALGEB nodes, weight_t &totw) {
    INT n = b.g.n_nodes;
    weight_t *D = (weight_t *)WSAlloc(U(n) * U(n) * sizeof(weight_t), __FILE__, __LINE__);
    std::memset(D, 0, size_t(n) * size_t(n) * sizeof(weight_t));
    b.g.edges = (bitset_t **)WSAlloc(U(n) * sizeof(bitset_t *), __FILE__, __LINE__);
    SetCarver c = Carver(n, n);
    for (INT i = 0; i < n; i++) b.g.edges[i] = c.take(n);
    uint64_t tot = 0;
    for (INT e = 1, m = nargs(edges); e <= m; e++) {
        ALGEB ed = A(edges[e]);
        if (!IsEdgeStructure(ed)) userror2(ed, "is and invalid Edge");
        INT u = GraphNodeIndex(nodes, A(ed[3])), v = GraphNodeIndex(nodes, A(ed[4]));
        if (u < 0 || v < 0) userror2(ExpseqFromFun(ed), "contains a reference to an inexistent node");
        ALGEB wt = A(ed[2]);
        double wd = DBL(wt);
        // Truncated toward zero; a weight that is not a finite number below
        // 2^62 has no integral weight.
        if (!(std::fabs(wd) < 4.6e18)) userror2(ed, "is and invalid Edge");
        weight_t w = weight_t(wd);
        if (w < 0) userror2(wt, "Edge Weights should not be negative");
        D[u * n + v] = D[v * n + u] = w;
        if (u != v) {
            bitset_set(b.g.edges[u], uint64_t(v));
            bitset_set(b.g.edges[v], uint64_t(u));
        }
        tot += uint64_t(w);
    }
    totw = weight_t(tot);
    uint64_t degsum = 0;
    for (INT i = 0; i < n; i++) {
        bitset_unset(b.g.edges[i], uint64_t(i));
        degsum += bitset_count(b.g.edges[i]);
    }
    b.g.n_edges = INT(degsum / 2);
    return D;
}

// The weight of the clique of all nodes: each joined pair once.
weight_t CompleteWeight(const Beam &b) {
    uint64_t s = 0;
    for (INT i = 0; i < b.g.n_nodes; i++)
        for (INT j = i + 1; j < b.g.n_nodes; j++) s += uint64_t(Dist(b, i, j));
    return weight_t(s);
}

void SizePools(Beam &b, double factor) {
    INT n = b.g.n_nodes;
    double want = std::nearbyint(2 * factor * double(b.g.n_edges));
    // A pool entry holds two sets of n bits; two pools, plus the table.
    double entryBytes = 2.0 * double(bitset_bytes(uint64_t(n)) + 64) + sizeof(ParSol);
    if (want * (2 * entryBytes + 16) > MAXPOOLBYTES) userror(PoolsTooLarge);
    b.SizeLimit = want < double(MINPOOL) ? MINPOOL : INT(want);
    // 30 tested bits per clique, 32 bits per word, the table about 1/ln 2
    // times the bits it must hold.
    int k = int(std::ceil(std::log2(30.0 * double(b.SizeLimit) / (32.0 * std::log(2.0)))));
    b.MaxMembTest = (uint64_t(1) << k) - 1;
    b.MembTest = (uint64_t *)WSAlloc((b.MaxMembTest + 1) * sizeof(uint64_t), __FILE__, __LINE__);
    std::memset(b.MembTest, 0, (b.MaxMembTest + 1) * sizeof(uint64_t));
    b.curr_sol = (ParSol *)WSAlloc(U(b.SizeLimit) * sizeof(ParSol), __FILE__, __LINE__);
    b.new_sol = (ParSol *)WSAlloc(U(b.SizeLimit) * sizeof(ParSol), __FILE__, __LINE__);
    SetCarver c = Carver(n, 4 * b.SizeLimit + 2);
    for (INT i = 0; i < b.SizeLimit; i++) {
        b.curr_sol[i] = NewSol(c, n);
        b.new_sol[i] = NewSol(c, n);
    }
    b.best_sol = NewSol(c, n);
}

void Seed(Beam &b) {
    INT n = b.g.n_nodes;
    b.best_sol.Cost = -1;
    b.n_curr = 0;
    for (INT i = 0; i < n; i++)
        for (INT j = i + 1; j < n; j++) {
            if (!(Dist(b, i, j) > 0) || b.n_curr >= b.SizeLimit) continue;
            ParSol &e = b.curr_sol[b.n_curr++];
            e.Cost = Dist(b, i, j);
            bitset_clear(e.InSol);
            bitset_set(e.InSol, uint64_t(i));
            bitset_set(e.InSol, uint64_t(j));
            bitset_and(e.Inters, b.g.edges[i], b.g.edges[j]);
            if (e.Cost > b.best_sol.Cost) CopySol(b.best_sol, e);
        }
    b.iter = 2;
}

// The labels of the members of best into Global_clique_sol, and the result
// set made from them.
ALGEB CliqueResult(const Beam &b, ALGEB nodes) {
    INT count = INT(bitset_count(b.best_sol.InSol));
    if (Global_clique_sol == nullptr || LENGTH2(Global_clique_sol) < count + 1)
        Global_clique_sol = Newl1(count + 1, EXPSEQ);
    for (INT k = 1; k < LENGTH2(Global_clique_sol); k++) Global_clique_sol[k] = I(null);
    INT k = 1;
    bitset_foreach(b.best_sol.InSol, i) Global_clique_sol[k++] = nodes[i + 1];
    return GraphNodeSet((const ALGEB *)(Global_clique_sol + 1), count);
}

}  // namespace

ALGEB BiMaxEdgeWeightClique(ALGEB t, ALGEB) {
    if (nargs(t) != 1) userror("MaxEdgeWeightClique must be called with a single graph");
    ALGEB graph = A(t[1]);
    ALGEB edges = GraphFieldSeq(graph, "Edges", "selector returns invalid Edges");
    ALGEB nodes = GraphFieldSeq(graph, "Nodes", "selector returns invalid Nodes");
    INT n = nargs(nodes);
    if (n <= 0) {
        GraphAssignGlobal("TotalEdgeWeight", cons0);
        return EmptySet;
    }
    if (n == 1 || nargs(edges) == 0) {
        ALGEB r = GraphNodeSet((const ALGEB *)(nodes + 1), 1);
        GraphAssignGlobal("TotalEdgeWeight", cons0);
        return r;
    }
    double factor = ReadIterFactor("CliqueIterFactor");
    int mode = ReadMode();
    if (n > MAXNODES) userror("cannot run with so many vertices");

    Beam b;
    b.g.n_nodes = n;
    weight_t totw = 0;
    b.D = BuildGraph(b, edges, nodes, totw);
    (void)totw;
    if (b.g.n_edges == n * (n - 1) / 2) {
        // Every pair is joined: all nodes are the clique, its weight that of
        // each joined pair once.
        weight_t w = CompleteWeight(b);
        ALGEB r = GraphNodeSet((const ALGEB *)(nodes + 1), n);
        WSReturn();
        GraphAssignGlobal("TotalEdgeWeight", Newint(w));
        return r;
    }
    b.g.sum = (weight_t *)WSAlloc(U(n) * sizeof(weight_t), __FILE__, __LINE__);
    for (INT i = 0; i < n; i++) {
        uint64_t s = 0;
        bitset_foreach(b.g.edges[i], j) s += uint64_t(Dist(b, i, INT(j)));
        b.g.sum[i] = weight_t(s);
    }
    SizePools(b, factor);
    Seed(b);
    INT printlevel = GraphPrintLevel();
    while (Generation(b, mode, printlevel)) {
    }
    if (b.best_sol.Cost < 0) {
        bitset_clear(b.best_sol.InSol);
        bitset_set(b.best_sol.InSol, 0);
        b.best_sol.Cost = 0;
    }
    if (printlevel > 3)
        std::printf("MaxEdgeWeightClique: %d nodes in clique, edge weight: %.8g\n",
                    int(bitset_count(b.best_sol.InSol)), double(b.best_sol.Cost));
    weight_t cost = b.best_sol.Cost;
    ALGEB r = CliqueResult(b, nodes);
    WSReturn();
    GraphAssignGlobal("TotalEdgeWeight", Newint(cost));
    return r;
}
