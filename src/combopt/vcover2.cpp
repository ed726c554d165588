// vcover2.cpp: built-in 256, a vertex cover with fewer than K vertices.
//
// The graph is shrunk by exact reductions, then searched best-first over
// states (private copies of the reduced graph less the vertices taken).
// Each state without edges is a cover: it is recorded, the bound drops by
// one and the search starts again from the reduced start state, until a
// round finds nothing; so the last cover recorded is the smallest reached.
#include "combopt/vcover.h"
#include "combopt/vcover2.h"
#include "host/toplevel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace vc2;

static INT TimeBound = TIMEBOUND;

INT vc2::VC2SetTimeBound(INT states) {
    INT old = TimeBound;
    TimeBound = states;
    return old;
}

namespace {

bool HeadIs(ALGEB f, const char *head) {
    if (!isobj(f, FUNCTION)) return false;
    ALGEB h = A(f[1]);
    return isobj(h, NAME) && std::strcmp((const char *)(h + 2), head) == 0;
}

// An integer given as an immediate or as a number with an integral value;
// false for anything else.
bool IntegerValue(ALGEB x, INT &v) {
    if (IMMINT(x)) {
        v = IMMVAL(x);
        return true;
    }
    if (!isobj(x, NUMBER)) return false;
    double d = NUM(x);
    if (!(d == std::rint(d)) || !(std::fabs(d) < 1e18)) return false;
    v = INT(d);
    return true;
}

// The bound K: a number rounded to the nearest integer.  Every cover has at
// most n vertices, so any K above n + 1 means the same as n + 1, and any K
// below 0 the same as 0 (which no cover meets); the clamp keeps the state's
// cover array and the rounds of the search within their sizes.
int ReadBound(ALGEB x, int n) {
    if (!numeric(x)) userror("invalid arguments");
    double d = IMMINT(x) ? double(IMMVAL(x)) : std::rint(NUM(x));
    if (std::isnan(d)) userror("invalid arguments");
    if (d > n + 1) return n + 1;
    if (d < 0) return 0;
    return int(d);
}

ALGEB CoverSet(ALGEB nodes, ReducedGraph *g) {
    INT count = g->VC[0];
    ALGEB *elems = (ALGEB *)WSAlloc(U(count > 0 ? count : 1) * sizeof(ALGEB), __FILE__, __LINE__);
    for (INT i = 0; i < count; i++) elems[i] = A(nodes[g->VC[i + 1] + 2]);
    return GraphNodeSet(elems, count);
}

// The start record: each vertex's neighbours, sorted.
ReducedGraph *BuildStart(ALGEB edges, ALGEB nodes) {
    (void)nodes;
    ReducedGraph *g = GraphAllocate();
    int n = VC2_n;
    for (int i = 0; i < n; i++) {
        g->inc[i] = 0;
        g->vs[i] = i == 0 ? 0 : g->vs[i - 1] + g->inc[i - 1];
        WideNodeId *list = g->edges + g->vs[i];
        for (int e = 0; e < m; e++) {
            ALGEB ed = A(edges[e + 2]);
            INT a = 0, b = 0;
            IntegerValue(A(ed[3]), a);
            IntegerValue(A(ed[4]), b);
            if (a == i + 1) list[g->inc[i]++] = WideNodeId(b - 1);
            if (b == i + 1) list[g->inc[i]++] = WideNodeId(a - 1);
        }
        std::sort(list, list + g->inc[i]);
        for (int k = 1; k < g->inc[i]; k++)
            if (list[k] == list[k - 1]) userror("repeated edges are not allowed");
    }
    if (g->vs[n - 1] + g->inc[n - 1] != 2 * m) notimpl("VC assertion 1");
    g->VC[0] = 0;
    return g;
}

// The rounds of the search from the reduced start state G0; the cover
// found last, or nullptr.
ReducedGraph *Search(ReducedGraph *G0) {
    ReducedGraph *H = GraphAllocate();
    VCCopy(G0, H);
    histCopy(G0, H);
    Q = Enqueue(G0, nullptr, 0);
    int ub = K;
    K = K - 1;
    INT t = 0;
    ReducedGraph *last = nullptr;
    for (;;) {
        ReducedGraph *found = nullptr;
        while (Q != nullptr && t <= TimeBound - 1 && found == nullptr) {
            // The search writes nothing to language names.
            PollLongSearch();
            Q = Dequeue(Q);
            ReducedGraph *G = DequeueElement->g;
            if (G->VC[0] > K) {
                GarbageQ = Enqueue(G, GarbageQ, 1);
            } else if (IsVC(G)) {
                found = GraphAllocate();
                VCCopy(G, found);
                histCopy(G, found);
                GarbageQ = Enqueue(G, GarbageQ, 1);
                while (Q != nullptr) {
                    Q = Dequeue(Q);
                    GarbageQ = Enqueue(DequeueElement->g, GarbageQ, 1);
                }
            } else {
                ApplyRules(G);
            }
            t++;
        }
        if (t > TimeBound - 1) {
            std::printf("\n  --- Out of Time ---\n");
            std::fflush(stdout);
        }
        if (found == nullptr) break;
        PostProcess(found);
        FinalQ = Enqueue(found, FinalQ, 0);
        last = found;
        K = K - 1;
        ReducedGraph *restart = GraphAllocate();
        VCCopy(H, restart);
        histCopy(H, restart);
        Q = Enqueue(restart, nullptr, 0);
    }
    if (K + 1 >= ub) return nullptr;
    // The cover with exactly K + 1 vertices that comes first in FinalQ.
    // When the dequeue limit stopped a round, the last cover may be smaller
    // than that (found under a larger bound); it is then the answer.
    while (FinalQ != nullptr) {
        FinalQ = Dequeue(FinalQ);
        if (DequeueElement->g->VC[0] == K + 1) return DequeueElement->g;
    }
    return last;
}

}  // namespace

ALGEB BiVertexCoverBelow(ALGEB t, ALGEB) {
    INT na = nargs(t);
    if (na < 1 || na > 2 || !HeadIs(A(t[1]), "Graph")) userror("invalid arguments");
    ALGEB graph = A(t[1]);
    if (ncallargs(graph) != 2 || !HeadIs(A(graph[2]), "Edges") || !HeadIs(A(graph[3]), "Nodes"))
        userror("invalid Graph argument");
    ALGEB edges = A(graph[2]), nodes = A(graph[3]);
    INT n = ncallargs(nodes), ne = ncallargs(edges);
    if (n >= MAXNID || ne >= MAXNID) userror("graph is too large");
    int bound = na == 2 ? ReadBound(A(t[2]), int(n)) : 0;
    for (INT e = 0; e < ne; e++) {
        ALGEB ed = A(edges[e + 2]);
        if (!HeadIs(ed, "Edge") || ncallargs(ed) != 3) userror("invalid Edge");
        INT a = 0, b = 0;
        if (!IntegerValue(A(ed[3]), a) || !IntegerValue(A(ed[4]), b) || a < 1 || a > n || b < 1 ||
            b > n)
            userror("invalid node reference in Edge");
    }
    if (n <= 1 || (n == 2 && ne == 0)) {
        // Nothing to cover.
        GraphAssignGlobal("VertexCoverLowerBound", cons0);
        return EmptySet;
    }
    if (n == 2) {
        ALGEB r = GraphNodeSet((const ALGEB *)(nodes + 2), 1);
        GraphAssignGlobal("VertexCoverLowerBound", cons1);
        return r;
    }
    if (2 * ne > MAXES) userror("cannot run with so many edges");
    if (n > MAXVS) userror("cannot run with so many vertices");

    VC2_n = int(n);
    m = int(ne);
    Q = FinalQ = GarbageQ = DequeueElement = nullptr;
    VC2StartCall();
    ReducedGraph *G0 = BuildStart(edges, nodes);
    if (na == 1) userror("VertexCover2: should not happen");
    K = bound;
    Reduce(G0);

    ALGEB r = EmptySet;
    if (IsVC(G0)) {
        if (G0->VC[0] < K) {
            PostProcess(G0);
            r = CoverSet(nodes, G0);
        }
    } else {
        ReducedGraph *cover = Search(G0);
        if (cover != nullptr) r = CoverSet(nodes, cover);
    }
    WSReturn();
    Q = FinalQ = GarbageQ = DequeueElement = nullptr;
    return r;
}
