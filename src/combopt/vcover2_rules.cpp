// vcover2_rules.cpp: what is done to one state of the bounded vertex-cover
// search: exact reductions (bound, pendants, dominated neighbours, degree-2
// folds), the split into two children, and the replay of the folds that
// turns a cover of the folded graph into one of the graph before.
//
// The finders scan vertices from 0 upwards and start again from 0 after
// every rule that acted, which fixes which of several rules acts first.
#include "combopt/vcover2.h"

namespace vc2 {

// A vertex of degree above the budget left is in every cover that fits:
// leaving it out would need all its neighbours.
void Kernelize(ReducedGraph *g) {
    int k = g->VC[0];
    for (int i = 0; i < VC2_n; i++)
        if (k < K && g->inc[i] > K - k) {
            TakeIntoCover(i, g);
            k++;
        }
}

// The lowest-numbered vertex of degree d, or -1.
static int LowestOfDegree(ReducedGraph *g, int d) {
    for (int x = 0; x < VC2_n; x++)
        if (g->inc[x] == d) return x;
    return -1;
}

int ExistPendants(ReducedGraph *g) {
    int x = LowestOfDegree(g, 1);
    if (x < 0) return -1;
    Code(TAIL, g, x);
    return 1;
}

// Every neighbour y of x that is adjacent to all other neighbours of x
// dominates x: some minimum cover holds y.  All tests are made before the
// first vertex is taken.
int ReduceHighVertex(int x, ReducedGraph *g) {
    int dx = g->inc[x];
    if (dx == 0) return 0;
    // mark[w] == stamp: w is a neighbour of x.  A fresh stamp per call
    // saves clearing the marks.
    static uint32_t mark[MAXVS], stamp;
    if (++stamp == 0) {
        for (uint32_t &w : mark) w = 0;
        stamp = 1;
    }
    const WideNodeId *xs = g->edges + g->vs[x];
    for (int k = 0; k < dx; k++) mark[xs[k]] = stamp;
    WideNodeId noted[MAXVS];
    int nnoted = 0;
    for (int k = 0; k < dx; k++) {
        int y = xs[k];
        // y is adjacent to x and needs the dx - 1 others besides.
        if (g->inc[y] < dx) continue;
        int common = 0;
        const WideNodeId *ys = g->edges + g->vs[y];
        for (int j = 0; j < g->inc[y]; j++) common += mark[ys[j]] == stamp;
        if (common + 1 == dx) noted[nnoted++] = y;
    }
    if (nnoted == 0) return 0;
    for (int k = 0; k < nnoted; k++) TakeIntoCover(noted[k], g);
    return 1;
}

int ExistCliqueNode(ReducedGraph *g) {
    for (int i = 0; i < VC2_n; i++)
        if (ReduceHighVertex(i, g) == 1) return 1;
    return -1;
}

int ExistDegTwo(ReducedGraph *g) {
    int x = LowestOfDegree(g, 2);
    if (x < 0) return -1;
    Code(ADDDEG2, g, x);
    return 1;
}

void Code(int code, ReducedGraph *g, int x) {
    if (code == TAIL) {
        // Along a chain of degree-2 vertices every second vertex goes into
        // the cover, starting with the pendant's neighbour.
        for (;;) {
            int y = g->edges[g->vs[x]];
            if (g->inc[y] == 2) {
                int y2 = g->edges[g->vs[y]];
                if (y2 == x) y2 = g->edges[g->vs[y] + 1];
                if (g->inc[y2] == 2) {
                    TakeIntoCover(y, g);
                    x = y2;
                    continue;
                }
            }
            TakeIntoCover(y, g);
            return;
        }
    }
    ASSERT(code == ADDDEG2);
    // Fold x away: its neighbours a1 and a2 become adjacent to each other
    // and to each other's neighbours; the note lets the replay put x into
    // the cover in place of whichever of a1, a2 the cover holds alone.
    int a1 = g->edges[g->vs[x]], a2 = g->edges[g->vs[x] + 1];
    MyNewRemoveVertex(x, g);
    int d1 = g->inc[a1];
    for (int j = 0; j < g->inc[a2]; j++) {
        int w = g->edges[g->vs[a2] + j];
        if (w != a1) AddEdge(a1, w, g);
    }
    for (int j = 0; j < d1; j++) {
        int w = g->edges[g->vs[a1] + j];
        if (w != a2) AddEdge(a2, w, g);
    }
    AddEdge(a1, a2, g);
    postprocess *p = PostprocessAllocate();
    p->force1 = a1, p->force2 = a2, p->cand = x, p->differ = ADDDEG2;
    int count = ++g->history[0]->differ;
    // At most n - 2 folds: each removes a vertex and needs two others.
    ASSERT(count < MAXVS);
    g->history[count] = p;
}

static void ReduceLoop(ReducedGraph *g) {
    for (;;) {
        if (K > 0) Kernelize(g);
        if (ExistPendants(g) == 1) continue;
        if (ExistCliqueNode(g) == 1) continue;
        if (ExistDegTwo(g) == 1) continue;
        return;
    }
}

void Reduce(ReducedGraph *g) { ReduceLoop(g); }

// Splits g on x: one child takes x, the other all of x's neighbours.
static void Split(int x, ReducedGraph *g) {
    ReducedGraph *g2 = GraphAllocate();
    VCCopy(g, g2);
    histCopy(g, g2);
    TakeIntoCover(x, g);
    Q = Enqueue(g, Q, 0);
    while (g2->inc[x] > 0) TakeIntoCover(g2->edges[g2->vs[x]], g2);
    Q = Enqueue(g2, Q, 0);
}

int RemoveDegreeVeryHigh(ReducedGraph *g) {
    int s = 0, c = 0;
    for (int v = 0; v < VC2_n; v++) {
        s += g->inc[v];
        if (g->inc[v] != 0) c++;
    }
    int max = 10;
    if (c < VC2_n && s / (VC2_n - c) > max) max = s / (VC2_n - c);
    int x = -1;
    for (int v = 0; v < VC2_n; v++)
        if (g->inc[v] > max) x = v, max = g->inc[v];
    if (x < 0) return 0;
    Split(x, g);
    return 1;
}

void RemoveDegreeHigh(ReducedGraph *g) {
    int x = 0;
    for (int v = 1; v < VC2_n; v++)
        if (g->inc[v] > g->inc[x]) x = v;
    Split(x, g);
}

void ApplyRules(ReducedGraph *g) {
    ReduceLoop(g);
    if (RemoveDegreeVeryHigh(g) == 0) RemoveDegreeHigh(g);
}

int ConInVC(int x, ReducedGraph *g) {
    for (int i = 1; i <= g->VC[0]; i++)
        if (g->VC[i] == x) return 1;
    return 0;
}

void ChangeVC(int x, int y, ReducedGraph *g) {
    if (!ConInVC(x, g) || ConInVC(y, g)) return;
    for (int i = 1; i <= g->VC[0]; i++)
        if (g->VC[i] == x) {
            g->VC[i] = y;
            return;
        }
}

void PostProcess(ReducedGraph *g) {
    for (int i = g->history[0]->differ; i >= 1; i--) {
        postprocess *p = g->history[i];
        if (p->differ != ADDDEG2) continue;
        int a1 = p->force1, a2 = p->force2, x = p->cand;
        bool in1 = ConInVC(a1, g), in2 = ConInVC(a2, g);
        if (in1 && !in2) ChangeVC(a1, x, g);
        else if (in2 && !in1) ChangeVC(a2, x, g);
    }
}

}  // namespace vc2
