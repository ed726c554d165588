// vcover2_graph.cpp: the search state of the bounded vertex cover, its graph
// primitives, the priority trees and the search's working storage.
#include "combopt/vcover2.h"

#include <cstring>

namespace vc2 {

int VC2_n, m, K;
qnode *Q, *FinalQ, *GarbageQ, *DequeueElement;

// ---------------------------------------------------------------------------
// Storage.  Records, note arrays, notes and queue nodes are carved from
// large working-storage blocks (a block per object would cost more in
// guard words than many objects are long).  The search may keep up to one
// record of about 27 KB per state taken from the queue, so the total is
// capped: past the cap the search ends with a user error instead of running
// the process out of memory.

static constexpr UINT BLOCK = UINT(4) << 20;
static UINT Limit = UINT(4) << 30;
static UINT Used, Left;
static char *Next;

void VC2StartCall() { Used = Left = 0, Next = nullptr; }

UINT VC2SetStorageLimit(UINT bytes) {
    UINT old = Limit;
    Limit = bytes;
    return old;
}

void *VC2Alloc(UINT bytes) {
    bytes = (bytes + 15) & ~UINT(15);
    if (bytes > Left) {
        UINT size = bytes > BLOCK ? bytes : BLOCK;
        if (Used + size > Limit) userror("out of memory in VertexCover2");
        Next = (char *)WSAlloc(size, __FILE__, __LINE__);
        Left = size;
        Used += size;
    }
    void *p = Next;
    Next += bytes;
    Left -= bytes;
    return p;
}

// ---------------------------------------------------------------------------
// Primitives

static int StoreSize(ReducedGraph *g) {
    int total = 0;
    for (int u = 0; u < VC2_n; u++) total += g->inc[u];
    return total;
}

// Deleting v's entries one by one and closing each gap moves every later
// entry and start once per gap; one pass over the store that drops them
// leaves the same lists in the same places.
void MyNewRemoveVertex(int v, ReducedGraph *g) {
    if (g->inc[v] > 0) {
        int p = 0;
        for (int u = 0; u < VC2_n; u++) {
            if (u == v || g->vs[u] < 0) continue;
            int from = g->vs[u], d = g->inc[u], kept = 0;
            g->vs[u] = p;
            for (int k = 0; k < d; k++) {
                WideNodeId w = g->edges[from + k];
                if (w != v) g->edges[p + kept++] = w;
            }
            g->inc[u] = kept;
            p += kept;
        }
    }
    g->inc[v] = 0;
    g->vs[v] = -1;
}

int IsEdge(int u, int v, ReducedGraph *g) {
    if (u == v) return 1;
    for (int k = 0; k < g->inc[u]; k++)
        if (g->edges[g->vs[u] + k] == v) return 1;
    return 0;
}

// Appends v to u's list, raising the starts of the lists behind it.
static void AppendEntry(int u, int v, ReducedGraph *g, int total) {
    // A fold may add edges beyond the store built for the input; the store
    // has a fixed size, so such a graph is refused.
    if (total >= MAXES) userror("cannot run with so many edges");
    int p = g->vs[u] + g->inc[u];
    std::memmove(g->edges + p + 1, g->edges + p, size_t(total - p) * sizeof(WideNodeId));
    g->edges[p] = v;
    for (int x = 0; x < VC2_n; x++)
        if (x != u && (g->vs[x] > p || (g->vs[x] == p && x > u))) g->vs[x]++;
    g->inc[u]++;
}

void AddEdge(int u, int v, ReducedGraph *g) {
    if (u == v || IsEdge(u, v, g)) return;
    int total = StoreSize(g);
    AppendEntry(u, v, g, total);
    AppendEntry(v, u, g, total + 1);
}

int IsVC(ReducedGraph *g) {
    for (int v = 0; v < VC2_n; v++)
        if (g->inc[v] != 0) return 0;
    return 1;
}

void TakeIntoCover(int v, ReducedGraph *g) {
    g->VC[0]++;
    g->VC[g->VC[0]] = v;
    MyNewRemoveVertex(v, g);
}

postprocess *PostprocessAllocate() {
    postprocess *p = (postprocess *)VC2Alloc(sizeof(postprocess));
    std::memset(p, 0, sizeof *p);
    return p;
}

ReducedGraph *GraphAllocate() {
    ReducedGraph *g;
    if (GarbageQ != nullptr) {
        GarbageQ = Dequeue(GarbageQ);
        g = DequeueElement->g;
    } else {
        g = (ReducedGraph *)VC2Alloc(sizeof(ReducedGraph));
    }
    g->history = (postprocess **)VC2Alloc(MAXVS * sizeof(postprocess *));
    std::memset(g->history, 0, MAXVS * sizeof(postprocess *));
    g->history[0] = PostprocessAllocate();
    return g;
}

void VCCopy(ReducedGraph *g1, ReducedGraph *g2) {
    std::memcpy(g2->inc, g1->inc, sizeof g1->inc);
    std::memcpy(g2->edges, g1->edges, sizeof g1->edges);
    std::memcpy(g2->vs, g1->vs, sizeof g1->vs);
    std::memcpy(g2->VC, g1->VC, MAXVS * sizeof(WideNodeId));
    std::memcpy(g2->history, g1->history, MAXVS * sizeof(postprocess *));
}

void histCopy(ReducedGraph *g, ReducedGraph *g1) {
    int count = g->history[0]->differ;
    for (int i = 0; i <= count; i++) {
        postprocess *p = PostprocessAllocate();
        *p = *g->history[i];
        g1->history[i] = p;
    }
}

// ---------------------------------------------------------------------------
// Priority trees.  Along the left spine priorities do not decrease from the
// root down; the end of the spine is taken first, and among equal
// priorities the node inserted first.

int CalculatePriority(ReducedGraph *g) {
    int d = K - g->VC[0];
    if (d < KBOUND) return MAXPRIOR;
    int E = StoreSize(g) / 2;
    return d < (VC2_n - K) / 2 ? E + 2000 : E;
}

qnode *Enqueue2(qnode *nw, qnode *pq) {
    qnode *root = pq;
    qnode **slot = &root;
    for (;;) {
        qnode *top = *slot;
        if (top == nullptr || top->prior >= nw->prior) {
            nw->left = top;
            *slot = nw;
            return root;
        }
        qnode *q = top;
        for (;;) {
            qnode *l = q->left;
            if (l == nullptr) {
                q->left = nw;
                return root;
            }
            if (l->prior >= nw->prior) {
                slot = &q->right;
                break;
            }
            q = l;
        }
    }
}

qnode *Enqueue(ReducedGraph *g, qnode *queue, int flag) {
    qnode *nw = (qnode *)VC2Alloc(sizeof(qnode));
    std::memset(nw, 0, sizeof *nw);
    nw->g = g;
    nw->prior = flag == 1 ? 0 : CalculatePriority(g);
    return Enqueue2(nw, queue);
}

qnode *Dequeue(qnode *pq) {
    if (pq == nullptr) userror("VertexCover:  Attempting to dequeue from empty queue");
    if (pq->left == nullptr) {
        DequeueElement = pq;
        return nullptr;
    }
    qnode *q = pq;
    while (q->left->left != nullptr) q = q->left;
    DequeueElement = q->left;
    q->left = q->right;
    q->right = nullptr;
    return pq;
}

}  // namespace vc2
