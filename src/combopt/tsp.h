// tsp.h: closed travelling-salesman tours.
//
// tsp_moves.cpp  local search: the tour check, the driver OptimizePermut and
//                its moves
// tsp.cpp        the built-ins: distance matrix, start tours, exact search
//                for small n, the pool of tours and its recombination
//
// A tour is an array P of 16-bit city numbers at positions 1..n+1: positions
// 1..n hold the cities 1..n once each and P[n+1] repeats P[1], so the edge
// leaving position i always ends at position i+1.  Position 0 is unused.
#pragma once

#include <cstdint>

typedef int16_t TourCity;

constexpr int TSP_MAXN = 2500;  // tour positions 0..2499, so n <= 2499

// The module's distance matrix: DIST(a, b) for cities 1..n, kept between
// calls of the built-ins (the next call replaces it).  Exactly symmetric and
// non-negative off the diagonal.
struct TspMatrix {
    const double *d = nullptr;  // (n+1) x (n+1), row and column 0 unused
    INT n = 0;
    double operator()(INT a, INT b) const { return d[a * (n + 1) + b]; }
};
extern TspMatrix TspDist;
// Non-zero while the quartic built-in runs: the driver then also tries
// Cut4Paste.
extern int TSP4Switch;

// Raises "VerifyPermutation failed (from): detail" unless P[1..n+1] is a
// tour of the cities 1..n.
void VerifyPermutation(const TourCity *P, INT n, const char *from);
// The same check over wide values (start tours before they are narrowed).
void VerifyPermutationWide(const INT *P, INT n, const char *from);

// The length of the closed tour P.
double TourLength(const TourCity *P, INT n);

// Improves P in place by the local moves until none applies or an interrupt
// is pending; 1 when the tour changed.
int OptimizePermut(TourCity *P, INT n);

// The moves, each applied until it finds nothing more; 1 when it improved
// the tour.  Pnew is scratch of TSP_MAXN positions.
int Cut2Paste(TourCity *P, INT n);
int Cut3Paste(TourCity *P, TourCity *Pnew, INT n);
int Cut4Paste(TourCity *P, TourCity *Pnew, INT n);
int TwoTwoNeighbours(TourCity *P, TourCity *Pnew, INT n);
int Reorder7Seq(TourCity *P, INT n);
int Graft1into4(TourCity *P, INT n);
int Graft2into4(TourCity *P, INT n);

// Reorders SP[1..m-2] between the fixed ends SP[0] and SP[m-1] so that the
// path costs less than gain - eps; returns the remaining budget (> eps) on
// success, else -1 or a value not above eps.
double ShortOptimal(int m, int *SP, double gain, double eps);

// 1 when P1 and P2 are the same cycle, in the same or the opposite
// direction.
int IdenticalPermut(const TourCity *P1, const TourCity *P2, INT n);
// Recombination of two tours: the first window (by size, then signature)
// where both tours join the same end cities through the same interior
// cities at different costs gives the cheaper interior order to the other
// tour.  1 when P1 changed, 2 when P2 changed, 0 when nothing matched.
int Quilt(TourCity *P1, TourCity *P2, INT n);

// The built-ins 253 and 254 (t the argument sequence).
ALGEB BiComputeCubicTSP(ALGEB t, ALGEB functname);
ALGEB BiComputeQuarticTSP(ALGEB t, ALGEB functname);
