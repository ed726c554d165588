// vcover2.h: the vertex cover below a bound K (built-in 256): the search
// state record, its primitives, the priority queues, the reduction and
// branching rules and the undo notes.
//
// vcover2_graph.cpp  state record, primitives, priority queues, storage
// vcover2_rules.cpp  reductions, degree-2 folds, branching, replay of folds
// vcover2.cpp        arguments, start record, search driver, result
#pragma once

#include "core/All.h"

#include <cstdint>

namespace vc2 {

typedef int32_t WideNodeId;

constexpr int MAXVS = 350;       // vertices
constexpr int MAXES = 5000;      // adjacency entries (each edge twice)
constexpr int MAXK = 400;        // cover entries of a state (count first)
constexpr int MAXPRIOR = 32767;  // priority of a state close to the bound
constexpr int KBOUND = 3;        // "close": fewer than this many vertices left
constexpr INT TIMEBOUND = 101000;  // states taken from the queue per call
constexpr INT MAXNID = 32767;    // larger graphs are refused at once

constexpr int TAIL = 1;       // pendant rule
constexpr int ADDDEG2 = 244;  // degree-2 fold (the only kind of undo note)

// An undo note; in entry 0 of a state's history, differ counts the notes.
struct postprocess {
    WideNodeId force1, force2, force3, force4, cand;
    int32_t differ;
};

// One search state: the graph left after the vertices in VC were taken.
// Neighbour lists lie one after the other in vertex order, without gaps;
// they are sorted when built but a fold appends at their ends.
struct ReducedGraph {
    WideNodeId inc[MAXVS];    // degree, 0 once removed
    WideNodeId edges[MAXES];  // adjacency store
    WideNodeId vs[MAXVS];     // start of each list, -1 once removed
    WideNodeId VC[MAXK];      // VC[0] = count, then the vertices taken
    postprocess **history;    // MAXVS note pointers
};

struct qnode {
    int prior;
    ReducedGraph *g;
    qnode *left, *right;
};

// Module state of one call (K and VC2_n keep their last values).
extern int VC2_n, m, K;
extern qnode *Q, *FinalQ, *GarbageQ, *DequeueElement;

// Working storage of the search, counted against a limit so that a search
// that would outgrow the machine ends with "out of memory in VertexCover2".
void *VC2Alloc(UINT bytes);
void VC2StartCall();
// The limit in bytes (tests lower it); returns the previous one.
UINT VC2SetStorageLimit(UINT bytes);
// The number of states taken from the queue per call, TIMEBOUND unless a
// test lowers it; returns the previous one.
INT VC2SetTimeBound(INT states);

// Primitives.
void MyNewRemoveVertex(int v, ReducedGraph *g);
void AddEdge(int u, int v, ReducedGraph *g);
int IsEdge(int u, int v, ReducedGraph *g);
int IsVC(ReducedGraph *g);
ReducedGraph *GraphAllocate();
void VCCopy(ReducedGraph *g1, ReducedGraph *g2);
void histCopy(ReducedGraph *g, ReducedGraph *g1);
postprocess *PostprocessAllocate();
void TakeIntoCover(int v, ReducedGraph *g);

// Queues.
qnode *Enqueue(ReducedGraph *g, qnode *queue, int flag);
qnode *Enqueue2(qnode *nw, qnode *pq);
qnode *Dequeue(qnode *pq);
int CalculatePriority(ReducedGraph *g);

// Rules.
void Reduce(ReducedGraph *g);
void ApplyRules(ReducedGraph *g);
void Kernelize(ReducedGraph *g);
int ExistPendants(ReducedGraph *g);
int ExistCliqueNode(ReducedGraph *g);
int ExistDegTwo(ReducedGraph *g);
int ReduceHighVertex(int x, ReducedGraph *g);
void Code(int code, ReducedGraph *g, int x);
int RemoveDegreeVeryHigh(ReducedGraph *g);
void RemoveDegreeHigh(ReducedGraph *g);
void PostProcess(ReducedGraph *g);
int ConInVC(int x, ReducedGraph *g);
void ChangeVC(int x, int y, ReducedGraph *g);

}  // namespace vc2
