// lstree.h: the weighted least-squares tree (built-in 266) and its shared
// state.
//
// lstree_tables.cpp  the process-wide tables, the traversal, the fit
//                    measure, the incidence table and the improvement test
// lstree_moves.cpp   the bounded local solver and the four- and
//                    five-subtree moves with the edge supports
// lstree_start.cpp   start trees (agglomerative or given) and the rooted
//                    result as Tree and Leaf structures
// lstree.cpp         the built-in: checks, weights, options and the driver
//
// Nodes: leaves 0 .. ne-1 in the order of the matrix rows, internal nodes
// ne .. 2ne-3; edges 0 .. 2ne-4.  Every internal node has three edges.  The
// tables are sized once for the largest tree and reused by every call, so
// the fit is not re-entrant (it calls back into the language only at the
// start of the rooting).
#pragma once
#include <vector>

namespace lstree {

constexpr int MXS = 2000;            // the largest number of leaves
constexpr int MAXEDGES = 2 * MXS - 3;
constexpr int MAXINNER = MXS - 2;

struct TreeEdge {
    double len;      // length
    double support;  // support of the split it defines (1 for a leaf edge)
    int From, To;    // its two ends; the direction carries no meaning
};

struct Tables {
    int ne = 0;          // number of leaves
    double MinLen = 0;   // lower bound of every edge length
    std::vector<double> D, W;  // distances and weights, ne x ne row-major
    TreeEdge Edge[MAXEDGES];
    TreeEdge BestEdge[MAXEDGES];
    int inc[MAXINNER][3];       // row n-ne: the edges of internal node n, -1 empty
    double ConShortestPath[MXS];  // per leaf: path length of the last traversal
    int ShortestLabel[MXS];       // per leaf: the label it wrote
    int label = 0;                // the label a traversal writes
    int NewInternalNode = 0, NewEdgeIndex = 0;  // counters while a given tree is read

    double d(int i, int j) const { return D[size_t(i) * size_t(ne) + size_t(j)]; }
    double w(int i, int j) const { return W[size_t(i) * size_t(ne) + size_t(j)]; }
    bool leaf(int node) const { return node < ne; }
    int nedges() const { return 2 * ne - 3; }
    // The end of edge e that is not node.
    int other(int e, int node) const { return Edge[e].From == node ? Edge[e].To : Edge[e].From; }
};

extern Tables T;

// True when a is really smaller than b (beyond a relative 1e-12): every
// improvement test of the fit uses it, so rounding noise never counts as
// progress.
inline bool ReallyLess(double a, double b) { return (b - a) > 1e-12 * (__builtin_fabs(a) + __builtin_fabs(b)); }

// Traversal from node `from`, entered through ExcludedEdge at path length
// len: ConShortestPath and ShortestLabel of every leaf on that side.
void MS_ShortestPath(double len, int from, int ExcludedEdge);
// The weighted sum of squared differences between path lengths and
// distances over all leaf pairs.
double DistanceFit();
// Rebuilds inc from Edge: each internal node lists its edges in decreasing
// edge number.
void Incidences();

// Moves (lstree_moves.cpp).  FourOptim(0) searches the pairings around each
// internal edge; FourOptim(1) only refits lengths and sets supports.
void FourOptim(int DoNotModify);
void FiveOptim();

// Start trees and result (lstree_start.cpp).  rand: 0 deterministic, 1 the
// option Random, 2 NJRandom and further trials.
void MST_ApproxTree(int rand);
// Reads a given Tree(Left, Height, Right, ...) over the labels into Edge.
void ReadGivenTree(ALGEB tree, ALGEB Labels);
// The rooted result; Labels may be 0 (leaves are then numbered from 1).
ALGEB MST_Tree(ALGEB Labels);

}  // namespace lstree
