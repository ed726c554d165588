// lstree_tables.cpp: the shared tables of the least-squares tree, the
// traversal that gives path lengths, the fit measure and the incidence
// table.
#include "core/All.h"
#include "phylo/lstree.h"

namespace lstree {

Tables T;

// The traversal keeps its own stack (one entry per pending subtree, at most
// one per node) so that trees of thousands of leaves never deepen the
// machine stack.
void MS_ShortestPath(double len, int from, int ExcludedEdge) {
    struct Pending { double len; int node, excluded; };
    static Pending stack[2 * MXS];
    int top = 0;
    stack[top++] = {len, from, ExcludedEdge};
    while (top > 0) {
        Pending p = stack[--top];
        if (T.leaf(p.node)) {
            T.ConShortestPath[p.node] = p.len;
            T.ShortestLabel[p.node] = T.label;
            continue;
        }
        const int *slots = T.inc[p.node - T.ne];
        // Pushed in reverse so that the slots are visited in order.
        for (int s = 2; s >= 0; s--) {
            int e = slots[s];
            if (e == p.excluded) continue;
            ASSERT(e >= 0 && top < 2 * MXS);
            stack[top++] = {p.len + T.Edge[e].len, T.other(e, p.node), e};
        }
    }
}

double DistanceFit() {
    const int ne = T.ne;
    double F = 0;
    for (int e = 0; e < T.nedges(); e++) {
        // Every leaf but the last ends exactly one edge; its pairs with the
        // higher-numbered leaves are counted from there, so each pair once.
        int x, far;
        if (T.Edge[e].From < ne - 1) {
            x = T.Edge[e].From;
            far = T.Edge[e].To;
        } else if (T.Edge[e].To < ne - 1) {
            x = T.Edge[e].To;
            far = T.Edge[e].From;
        } else {
            continue;
        }
        MS_ShortestPath(T.Edge[e].len, far, e);
        for (int y = x + 1; y < ne; y++) {
            double r = T.ConShortestPath[y] - T.d(x, y);
            F += T.w(x, y) * (r * r);
        }
    }
    return F;
}

void Incidences() {
    const int ne = T.ne;
    for (int n = 0; n < ne - 2; n++) T.inc[n][0] = T.inc[n][1] = T.inc[n][2] = -1;
    for (int e = T.nedges() - 1; e >= 0; e--) {
        for (int end : {T.Edge[e].From, T.Edge[e].To}) {
            if (T.leaf(end)) continue;
            int *slots = T.inc[end - ne];
            int s = slots[0] < 0 ? 0 : slots[1] < 0 ? 1 : 2;
            ASSERT(slots[s] < 0);
            slots[s] = e;
        }
    }
}

}  // namespace lstree
