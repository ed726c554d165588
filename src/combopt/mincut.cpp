// mincut.cpp: minimum cut by randomised contraction.
//
// A trial contracts random edges (chosen with probability proportional to
// their weight, by rejection against the largest weight) until about
// 1/2.75 of the super-nodes remain, then continues twice independently from
// there; at eight super-nodes or fewer every division is evaluated exactly.
// The best cut over all trials wins, ties going to the more balanced one.
#include "core/All.h"
#include "combopt/graph.h"
#include "combopt/mincut.h"
#include "host/toplevel.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct CutEdge {
    double weight;
    int e1, e2;  // 0-based node numbers
};

constexpr INT MAXVS = 2500000;  // nodes: fewer than this
constexpr INT MAXES = 100000;   // edges held per call; more use the kept block
constexpr int Small = 8;        // super-nodes solved exactly
constexpr int Small2 = 6;       // smallest contraction target
constexpr double Factor = 2.75; // contraction ratio per level

// The edge block for graphs above MAXES edges, kept between calls.
CutEdge *MinimumCut_es = nullptr;
INT MinimumCut_es_size = 0;

// The best cut so far.
double MinimumCut_mc;
bool MinimumCut_have;   // a cut has been recorded in this call
INT MinimumCut_balance; // |nodes on side 0 - nodes on side 1|
std::vector<int> MinimumCut_set0, MinimumCut_set1;  // ascending, -1 ended
INT MinimumCut_n;
// Every edge counts 1 (all weights given were 0).  Kept apart from the
// sampling bound, which a contraction level may lower to 0 while the
// weights still count.
bool MinimumCut_count;

int Representative(const int *nn, int i) {
    while (nn[i] != i) i = nn[i];
    return i;
}

// Every division of the tn label classes into two non-empty sides.
void ExactCut(const CutEdge *es, INT ne, const int *nn, int tn) {
    const INT n = MinimumCut_n;
    int labels[Small];
    int nl = 0;
    std::vector<int> cls(static_cast<size_t>(n));
    INT size[Small] = {0};
    for (INT i = 0; i < n; i++) {
        int k = 0;
        while (k < nl && labels[k] != nn[i]) k++;
        if (k == nl) {
            ASSERT(nl < tn);
            labels[nl++] = nn[i];
        }
        cls[size_t(i)] = k;
        size[k]++;
    }
    ASSERT(nl == tn);
    double table[Small][Small] = {{0}};
    for (INT k = 0; k < ne; k++) {
        int a = cls[size_t(es[k].e1)], b = cls[size_t(es[k].e2)];
        double w = MinimumCut_count ? 1.0 : es[k].weight;
        table[a][b] += w;
        table[b][a] += w;
    }
    // Class 0 stays on side 0; classes 1..tn-1 follow the bits of mask.
    const unsigned last = (1u << (tn - 1)) - 1;
    for (unsigned mask = tn == 1 ? 0 : 1; mask <= last; mask++) {
        auto side = [&](int c) { return c == 0 ? 0u : (mask >> (c - 1)) & 1u; };
        double value = 0;
        INT n1 = 0;
        for (int a = 0; a < tn; a++) {
            if (side(a)) n1 += size[a];
            for (int b = a + 1; b < tn; b++)
                if (side(a) != side(b)) value += table[a][b];
        }
        INT balance = std::llabs(n1 - (n - n1));
        if (MinimumCut_have && !(value < MinimumCut_mc) &&
            !(value == MinimumCut_mc && balance < MinimumCut_balance))
            continue;
        MinimumCut_have = true;
        MinimumCut_mc = value;
        MinimumCut_balance = balance;
        INT k0 = 0, k1 = 0;
        for (INT i = 0; i < n; i++) {
            if (side(cls[size_t(i)]))
                MinimumCut_set1[size_t(k1++)] = int(i);
            else
                MinimumCut_set0[size_t(k0++)] = int(i);
        }
        MinimumCut_set0[size_t(k0)] = MinimumCut_set1[size_t(k1)] = -1;
    }
}

// One contraction level over es[0..ne) with the labels nn and tn super-nodes.
// Every level looks for an interrupt first: a trial on a large graph is
// long, and the trials may be countless.  The search state is this
// module's own, so the call can end anywhere.
void MinimumCut_R(CutEdge *es, INT ne, int *nn, int tn, double maxwei) {
    PollLongSearch();
    const INT n = MinimumCut_n;
    for (INT k = 0; k < ne; k++)
        ASSERT(es[k].weight >= 0 && es[k].e1 >= 0 && es[k].e1 < n && es[k].e2 >= 0 && es[k].e2 < n);
    for (INT i = 0; i < n; i++) ASSERT(nn[i] >= 0 && nn[i] < n);
    ASSERT(tn >= 0 && tn <= n && n < MAXVS);
    if (tn <= Small) {
        ExactCut(es, ne, nn, tn);
        return;
    }

    int t2 = int(std::ceil(tn / Factor));
    if (t2 < Small2) t2 = Small2;
    if (t2 > tn - 1) t2 = tn - 1;
    // Active edges of positive weight: when none is left, rejection against
    // maxwei could never accept, so every active edge becomes equally likely.
    INT npos = 0;
    for (INT k = 0; k < ne; k++) npos += es[k].weight > 0;
    auto drop = [&](INT k) {
        if (es[k].weight > 0) npos--;
        std::swap(es[k], es[ne - 1]);
        ne--;
    };
    while (tn > t2) {
        if (ne == 0) userror("Graph is disconnected, MinimumCut is trivial");
        if (npos == 0) maxwei = 0;
        INT ie = INT(mrand() * double(ne));
        if (ie >= ne) ie = ne - 1;
        if (mrand() * maxwei > es[ie].weight) continue;
        int a = es[ie].e1, b = es[ie].e2;
        int r1 = Representative(nn, a), r2 = Representative(nn, b);
        if (r1 == r2) {
            nn[a] = nn[b] = r1;
        } else {
            nn[r1] = nn[a] = nn[b] = r2;
            tn--;
        }
        drop(ie);
    }
    for (INT i = 0; i < n; i++) nn[i] = Representative(nn, int(i));
    for (INT k = 0; k < ne;)
        if (nn[es[k].e1] == nn[es[k].e2])
            drop(k);
        else
            k++;

    if (tn > Small) {
        if (maxwei > 0) {
            maxwei = 0;
            for (INT k = 0; k < ne; k++) maxwei = std::max(maxwei, es[k].weight);
        }
        std::vector<int> copy(nn, nn + n);
        MinimumCut_R(es, ne, copy.data(), tn, maxwei);
        MinimumCut_R(es, ne, nn, tn, maxwei);
    } else {
        MinimumCut_R(es, ne, nn, tn, maxwei);
    }
}

// ---------------------------------------------------------------------------
// Reading the graph

// The nodes as a sorted sequence without duplicates (a copy: the graph's own
// list is not reordered).
ALGEB NodeSequence(ALGEB g) {
    ALGEB seq = copyalg(GraphFieldSeq(g, "Nodes", "selector returns invalid Nodes"));
    return A(SetNormal(New2(SET, seq))[1]);
}

// The 0-based number of the node equal to x, or -1.
int NodeNumber(ALGEB nodes, INT n, ALGEB x) {
    INT lo = 1, hi = n;  // the answer, if any, lies in lo..hi (1-based)
    while (lo < hi) {
        INT mid = (lo + hi + 1) / 2;
        if (SetComp(A(nodes[mid]), x) <= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (n < 1 || !Equal(A(nodes[lo]), x)) return -1;
    return int(lo - 1);
}

INT TrialCount(ALGEB x) {
    const char *msg = "second argument of MinimumCut, number of trials, must be a positive integer";
    if (IMMINT(x)) {
        if (IMMVAL(x) < 1) userror(msg);
        return IMMVAL(x);
    }
    if (!isobj(x, NUMBER)) userror(msg);
    double d = NUM(x);
    if (!(d >= 1) || d != std::floor(d)) userror(msg);
    return d > 1e15 ? INT(1e15) : INT(d);
}

// The kept block, grown to hold count edges.
CutEdge *KeptEdgeBlock(INT count) {
    if (MinimumCut_es_size < count) {
        void *p = std::malloc(size_t(count) * sizeof(CutEdge));
        if (p == nullptr) userror("MinimumCut: cannot allocate memory for edges");
        std::free(MinimumCut_es);
        MinimumCut_es = (CutEdge *)p;
        MinimumCut_es_size = count;
    }
    return MinimumCut_es;
}

// Whether the kept edges join all n nodes.
bool Connected(const CutEdge *es, INT ne, INT n) {
    std::vector<int> up(static_cast<size_t>(n));
    for (INT i = 0; i < n; i++) up[size_t(i)] = int(i);
    auto root = [&](int i) {
        while (up[size_t(i)] != i) i = up[size_t(i)] = up[size_t(up[size_t(i)])];
        return i;
    };
    INT parts = n;
    for (INT k = 0; k < ne; k++) {
        int a = root(es[k].e1), b = root(es[k].e2);
        if (a != b) up[size_t(a)] = b, parts--;
    }
    return parts <= 1;
}

ALGEB NodesStructure(ALGEB nodes, const std::vector<int> &set) {
    INT k = 0;
    while (set[size_t(k)] >= 0) k++;
    ALGEB r = Newl1(k + 2, FUNCTION);
    r[1] = I(naminstall("Nodes"));
    for (INT i = 0; i < k; i++) r[i + 2] = nodes[set[size_t(i)] + 1];
    return r;
}

}  // namespace

ALGEB BiMinimumCut(ALGEB t, ALGEB) {
    const INT na = nargs(t);
    if (na < 1 || na > 2) userror("invalid number of arguments for MinimumCut");
    ALGEB g = A(t[1]);
    ALGEB edgeseq = GraphFieldSeq(g, "Edges", "selector returns invalid Edges");
    ALGEB *edge = (ALGEB *)(edgeseq + 1);
    INT nedges = nargs(edgeseq);
    ALGEB nodes = NodeSequence(g);
    const INT trials = na == 2 ? TrialCount(A(t[2])) : 100;
    const INT n = nargs(nodes);
    if (n >= MAXVS) userror("cannot run with so many vertices");
    // A cut divides the nodes into two non-empty sides: without nodes there
    // is nothing to divide.
    if (n == 0) userror("MinimumCut: the graph has no nodes");

    std::vector<CutEdge> local;
    CutEdge *es;
    if (nedges > MAXES) {
        es = KeptEdgeBlock(nedges);
    } else {
        local.resize(size_t(nedges));
        es = local.data();
    }
    double maxwei = 0;
    INT ne = 0, skipped = 0;
    for (INT k = 0; k < nedges; k++) {
        ALGEB e = edge[k];
        if (!isobj(e, FUNCTION) || ncallargs(e) != 3 || !isobj(A(e[1]), NAME) ||
            !NameAgrees(A(e[1]), "Edge"))
            userror2(e, "is and invalid Edge");
        double w = DBL(A(e[2]));
        // The contraction draws edges in proportion to their weight.
        if (!(w >= 0)) userror("MinimumCut: negative edge weights are not allowed");
        maxwei = std::max(maxwei, w);
        int a = NodeNumber(nodes, n, A(e[3])), b = NodeNumber(nodes, n, A(e[4]));
        if (a < 0 || b < 0) {
            skipped++;
            continue;
        }
        es[ne++] = CutEdge{w, a, b};
    }
    if (skipped > 0 && CurFrame != nullptr && CurFrame[ENVprintlevel] >= 0)
        std::fprintf(w_unit, "Warning: %d edges ignored in MinimumCut (pointing to non-existent vertices)\n",
                     int(skipped));
    // Above Small nodes the contraction might or might not run out of edges
    // on a disconnected graph, depending on the draws: decide it here.
    if (n > Small && !Connected(es, ne, n)) userror("Graph is disconnected, MinimumCut is trivial");

    MinimumCut_n = n;
    MinimumCut_count = maxwei == 0;
    MinimumCut_mc = DBL_MAX;
    MinimumCut_have = false;
    MinimumCut_balance = n + 1;
    MinimumCut_set0.assign(size_t(n + 1), -1);
    MinimumCut_set1.assign(size_t(n + 1), -1);
    std::vector<int> nn(static_cast<size_t>(n));
    for (INT trial = 0; trial < trials; trial++) {
        for (INT i = 0; i < n; i++) nn[size_t(i)] = int(i);
        MinimumCut_R(es, ne, nn.data(), int(n), maxwei);
        if (maxwei == 0 && MinimumCut_mc <= 1) break;
    }

    ALGEB side0 = NodesStructure(nodes, MinimumCut_set0);
    ALGEB side1 = NodesStructure(nodes, MinimumCut_set1);
    ASSERT(ncallargs(side0) + ncallargs(side1) == n);
    ALGEB seq = New4(EXPSEQ, NewNumber(MinimumCut_mc), side0, side1);
    return New2(LIST, seq);
}
