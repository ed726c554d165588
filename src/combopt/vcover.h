// vcover.h: vertex covers and cliques of a graph given as
// Graph(Edges(Edge(w, a, b), ...), Nodes(x1, ..., xn)).
//
// graph.cpp         reading the graph argument and the tuning names
// vcover.cpp        minimum vertex cover and maximum clique by branch and
//                   bound (built-ins 255 and 257)
// vcover_cliques.cpp  the clique searches of that search on rows of bits
//                   (vcover_search.h)
// vcover2*.cpp      vertex cover below a bound K by reductions and a
//                   best-first search (built-in 256)
// mewclique.cpp     clique of largest total edge weight by beam search
//                   (built-in 265)
#pragma once
#include "combopt/graph.h"

#include "core/All.h"

// The entries of the built-ins: t the argument sequence as the dispatcher
// passes it.
ALGEB BiVertexCover(ALGEB t, ALGEB functname);          // 255
ALGEB BiVertexCoverBelow(ALGEB t, ALGEB functname);     // 256
ALGEB BiClique(ALGEB t, ALGEB functname);               // 257
ALGEB BiMaxEdgeWeightClique(ALGEB t, ALGEB functname);  // 265

// ---------------------------------------------------------------------------
// Reading a graph by field selection (shared by 255, 257 and 265).

// The 0-based index of the first element of the node sequence `nodes` that
// is equal to x, or -1.
INT GraphNodeIndex(ALGEB nodes, ALGEB x);

// Is e a structure Edge(w, a, b) with exactly three arguments?
bool IsEdgeStructure(ALGEB e);

// The value of a global name, or 0 when it is unassigned.
ALGEB GraphGlobalValue(const char *name);
// Assigns v to a global name.
void GraphAssignGlobal(const char *name, ALGEB v);

// The search-effort factor read from the global name `name`: 1 when
// unassigned; a number that is not below 0 and finite is its value; anything
// else (not a number, negative, not-a-number, infinite) is the user error
// "invalid value of IterFactor".
double ReadIterFactor(const char *name);

// The print level of the running activation.
INT GraphPrintLevel();

// The set of the given elements, normalised (sorted, no duplicates).
ALGEB GraphNodeSet(const ALGEB *elems, INT count);
