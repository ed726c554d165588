// vcover_search.h: the graph of the branch-and-bound cover and clique search
// (vcover.cpp) and the clique searches on it (vcover_cliques.cpp).
#pragma once
#include "combopt/vcover.h"

#include <cstdint>

namespace vcover {

typedef int16_t NodeId;

constexpr INT MAXVS = 1000;                    // vertices
constexpr INT MAXWORDS = (MAXVS + 63) / 64;    // words of a row of bits

// One graph of the search: the current degree of each vertex and its
// neighbours as a row of bits.  A removed vertex has degree 0 and an empty
// row.  Rows are read in ascending order, which is the order in which the
// search takes neighbours, candidates and edges.
struct CoverGraph {
    NodeId *inc;
    uint64_t *rows;  // n rows of `words` words
};

// What the clique searches need besides the graph, allocated once per call.
struct CliqueWork {
    INT n = 0, words = 0;
    NodeId *clique = nullptr;     // a grown clique, n entries
    NodeId *best = nullptr;       // the best clique found, n entries
    int64_t *triangles = nullptr;  // n entries
    NodeId *upTo = nullptr;       // n entries
    // The graph of the vertices with edges as the searches see it: cn
    // vertices renumbered in order (orig and index map between the two
    // numberings; index is -1 for a vertex left out), rows of cwords words.
    INT cn = 0, cwords = 0;
    NodeId *cinc = nullptr, *orig = nullptr, *index = nullptr;
    uint64_t *crows = nullptr;
    // The independent-set search of CoverAtLeast: the complement's rows
    // among the vertices with edges, in the order of rank (the vertex of
    // each rank, then the rank of each vertex; degreeCount is its sort's
    // scratch), and per depth a set and its colouring (taken on first use).
    uint64_t *comp = nullptr;
    NodeId *rank = nullptr;
    INT *degreeCount = nullptr;
    uint64_t **depthSet = nullptr;
    NodeId **depthOrder = nullptr;
    INT proofSkip = 0, proofBackoff = 1;  // searches left out, and the next wait
};

// The scratch of the searches on graphs of n vertices, in working storage.
CliqueWork NewCliqueWork(INT n);

// The result of a clique search.
struct CliqueFound {
    INT size = 0;         // 0: no triangle
    INT degsum = 0;
    INT simplicial = -1;  // >= 0: a clique whose member `simplicial` has no
                          // neighbour outside it, in work.clique
};

// The cliques grown greedily from every triangle a0 < a1 < a2 (in this
// order; a triangle grows by the smallest vertex adjacent to all members and
// above the last one added, until none is left).  The first grown clique
// with a member whose neighbours are the clique itself is the answer, in
// work.clique.  Otherwise the largest grown clique, in work.best; among
// equal sizes the first with the largest degree sum (preferLarger) or the
// smallest.
CliqueFound FindCliques(CliqueWork &work, const CoverGraph &g, bool preferLarger);

// Does every cover of g take at least upb vertices?  An exact search for an
// independent set large enough to leave a cover below upb, given up after
// as many steps as would cost about half the greedy; true only when it
// proved that none exists.  Where it keeps giving up it is tried less and
// less often (false without a search).
bool CoverAtLeast(CliqueWork &work, const CoverGraph &g, INT upb);

// Whether the search forms compiled for the wider instruction set
// (population count, trailing zeros, AVX2) are used: where the processor
// has it and the vector kernels' choice (KernelSimd) is AVX2.
bool UseWide();

// An array of count elements (at least one) in working storage.
template <class T> T *WSArray(INT count) {
    return (T *)WSAlloc(U(count > 0 ? count : 1) * sizeof(T), __FILE__, __LINE__);
}

}  // namespace vcover
