// tsp_moves.cpp: local search over one closed tour.
//
// Each move is a first-improvement search over start positions; among the
// reconnections tried at one place (Cut3Paste, Cut4Paste, TwoTwoNeighbours)
// the best is taken.  Improvements must beat small tolerances that scale
// with the tour length, so rounding noise can never make the search cycle.
#include "core/All.h"
#include "combopt/tsp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

TspMatrix TspDist;
int TSP4Switch = 0;

namespace {

// 2^-52: the spacing of doubles just above 1.
constexpr double EPS = 2.220446049250313e-16;
// Cut3Paste and Cut4Paste accept a reconnection only when it gains at least
// 10 EPS relative to the two costs.
constexpr double REBUILD_TOL = 10 * EPS;

inline double DIST(INT a, INT b) { return TspDist(a, b); }
inline const double *ROW(INT a) { return TspDist.d + a * (TspDist.n + 1); }

// Circular positions 1..n: the successor, the predecessor, k steps on.
inline INT nxt(INT i, INT n) { return i % n + 1; }
inline INT prv(INT i, INT n) { return i == 1 ? n : i - 1; }
inline INT adv(INT i, INT k, INT n) { return (i - 1 + k) % n + 1; }

// The scan of start positions shared by the six scanning moves: i1 runs
// round the circle; after an improvement at position `at` the same position
// is examined again and the stop mark moves there.  examine(i1) returns 0
// when nothing was found, else the position it improved at.  A pending
// interrupt ends the scan: the search stops improving and the tour so far
// is the result.
template <class F>
int ScanCircle(INT n, F examine) {
    int improved = 0;
    INT i1 = 1, stop = n;
    for (;;) {
        if (InterruptNow) break;
        INT at = examine(i1);
        if (at > 0) {
            improved = 1;
            i1 = stop = at;
            continue;
        }
        i1 = nxt(i1, n);
        if (i1 == stop) break;
    }
    return improved;
}

// A scanning move: nothing for fewer than two cities, the scan, the exit
// check labelled `label`.
template <class F>
int ScanMove(TourCity *P, INT n, const char *label, F examine) {
    int improved = n >= 2 ? ScanCircle(n, examine) : 0;
    VerifyPermutation(P, n, label);
    return improved;
}

// The cost of the path through the positions i, i+1, ..., i+k (circular).
double PathCost(const TourCity *P, INT i, INT k, INT n) {
    double s = 0;
    for (INT j = 0; j < k; j++) s += DIST(P[adv(i, j, n)], P[adv(i, j + 1, n)]);
    return s;
}

// Copies positions from..to of P into Pnew at w, forwards or backwards;
// returns the next free position of Pnew.
INT CopySegment(const TourCity *P, INT from, INT to, bool reversed, TourCity *Pnew, INT w) {
    if (reversed)
        for (INT k = to; k >= from; k--) Pnew[w++] = P[k];
    else
        for (INT k = from; k <= to; k++) Pnew[w++] = P[k];
    return w;
}

// A segment of a rearrangement: which one, and whether reversed.
struct Piece {
    signed char seg;  // 1, 2 or 3
    bool rev;
};
// Cut3Paste's reconnections, in the order they are tried: S2 S1, S2' S1,
// S2 S1', S1' S2'.
constexpr Piece Exchanges[4][3] = {
    {{2, 0}, {1, 0}},
    {{2, 1}, {1, 0}},
    {{2, 0}, {1, 1}},
    {{1, 1}, {2, 1}},
};
// Cut4Paste's: every arrangement that replaces all four edges, except
// S3 S2 S1 (the result of TwoTwoNeighbours), S1' S2 S3' and S3' S2 S1'.
constexpr Piece Arrangements[22][3] = {
    {{1, 1}, {3, 0}, {2, 0}}, {{2, 1}, {3, 0}, {1, 0}}, {{3, 1}, {2, 0}, {1, 0}}, {{2, 0}, {3, 1}, {1, 0}},
    {{3, 0}, {1, 1}, {2, 0}}, {{3, 0}, {2, 1}, {1, 0}}, {{1, 1}, {3, 1}, {2, 0}}, {{2, 1}, {3, 1}, {1, 0}},
    {{3, 1}, {1, 1}, {2, 0}}, {{2, 0}, {1, 0}, {3, 1}}, {{3, 0}, {1, 0}, {2, 1}}, {{3, 0}, {2, 0}, {1, 1}},
    {{1, 1}, {3, 0}, {2, 1}}, {{2, 1}, {1, 0}, {3, 1}}, {{2, 1}, {3, 0}, {1, 1}}, {{3, 1}, {1, 0}, {2, 1}},
    {{2, 0}, {1, 1}, {3, 1}}, {{2, 0}, {3, 1}, {1, 1}}, {{3, 0}, {1, 1}, {2, 1}}, {{1, 1}, {2, 1}, {3, 1}},
    {{2, 1}, {3, 1}, {1, 1}}, {{3, 1}, {1, 1}, {2, 1}},
};

// Writes the segments (positions lo[seg]..hi[seg] of P) in the order and
// orientation of pieces[0..count) into P from position `from` on, through
// Pnew; returns the position after the last one written.
INT Rebuild(TourCity *P, TourCity *Pnew, INT from, const Piece *pieces, int count, const INT *lo,
            const INT *hi) {
    INT w = from;
    for (int k = 0; k < count; k++)
        w = CopySegment(P, lo[pieces[k].seg], hi[pieces[k].seg], pieces[k].rev, Pnew, w);
    std::copy(Pnew + from, Pnew + w, P + from);
    return w;
}

}  // namespace

// ---------------------------------------------------------------------------
// The tour check

template <class T>
static void VerifyTour(const T *P, INT n, const char *from) {
    static int Count[TSP_MAXN + 1];
    char detail[200];
    auto fail = [&]() {
        char msg[400];
        std::snprintf(msg, sizeof msg, "VerifyPermutation failed (%s): %s\n", from, detail);
        userror(msg);
    };
    if (P[1] != P[n + 1]) {
        std::snprintf(detail, sizeof detail, "P[1]=%lld != P[n+1]=%lld", (long long)P[1],
                      (long long)P[n + 1]);
        fail();
    }
    for (INT k = 1; k <= n; k++) Count[k] = 0;
    for (INT k = 1; k <= n; k++) {
        INT v = P[k];
        if (v < 1) {
            std::snprintf(detail, sizeof detail, "P[%lld]=%lld<1", (long long)k, (long long)v);
            fail();
        }
        if (v > n) {
            std::snprintf(detail, sizeof detail, "P[%lld]=%lld>%lld", (long long)k, (long long)v,
                          (long long)n);
            fail();
        }
        Count[v]++;
    }
    for (INT k = 1; k <= n; k++)
        if (Count[k] != 1) {
            std::snprintf(detail, sizeof detail, "Count[%lld]=%d <> 1", (long long)k, Count[k]);
            fail();
        }
}

void VerifyPermutation(const TourCity *P, INT n, const char *from) { VerifyTour(P, n, from); }
void VerifyPermutationWide(const INT *P, INT n, const char *from) { VerifyTour(P, n, from); }

double TourLength(const TourCity *P, INT n) {
    double s = 0;
    for (INT i = 1; i <= n; i++) s += DIST(P[i], P[i + 1]);
    return s;
}

// ---------------------------------------------------------------------------
// Bounded reordering

double ShortOptimal(int m, int *SP, double gain, double eps) {
    if (eps > gain) return -1;
    if (m <= 2) userror("ShortOptimal, n<3");
    if (m == 3) {
        double g = gain - DIST(SP[0], SP[1]) - DIST(SP[1], SP[2]);
        return g < eps ? -1 : g;
    }
    if (m == 4) {
        gain -= DIST(SP[1], SP[2]);
        if (gain < eps) return -1;
        double d1 = DIST(SP[0], SP[1]) + DIST(SP[2], SP[3]);
        double d2 = DIST(SP[0], SP[2]) + DIST(SP[1], SP[3]);
        if (d2 >= d1) return gain - d1;
        gain -= d2;
        if (gain < eps) return -1;
        std::swap(SP[1], SP[2]);
        return gain;
    }
    for (int k = 1; k <= m - 2; k++) {
        double g = gain - DIST(SP[0], SP[k]);
        if (g < eps) continue;
        std::swap(SP[1], SP[k]);
        double r = ShortOptimal(m - 1, SP + 1, g, eps);
        if (r > eps) return r;
        std::swap(SP[1], SP[k]);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Segment reversal (2-opt): positions i1+1..i2 reversed.

int Cut2Paste(TourCity *P, INT n) {
    return ScanMove(P, n, "exiting Cut2Paste", [&](INT i1) -> INT {
        INT a = P[i1], b = P[i1 + 1];
        const double *ra = ROW(a), *rb = ROW(b);
        double dab = ra[b];
        for (INT i2 = i1 + 2; i2 <= n; i2++) {
            INT c = P[i2], d = P[i2 + 1];
            if (dab + DIST(c, d) > ra[c] + rb[d]) {
                std::reverse(P + i1 + 1, P + i2 + 1);
                return i1;
            }
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Segment exchange: S1 = i1+1..i2 and S2 = i2+1..i3 reconnected as
// S2 S1, S2' S1, S2 S1', S1' S2' (X' reversed).

int Cut3Paste(TourCity *P, TourCity *Pnew, INT n) {
    // longest[i]: the longest tour edge leaving positions i..n, the bound
    // on the third removed edge.
    static double longest[TSP_MAXN + 2];
    auto edgebounds = [&]() {
        longest[n + 1] = 0;
        for (INT i = n; i >= 1; i--) longest[i] = std::max(longest[i + 1], DIST(P[i], P[i + 1]));
    };
    if (n >= 2) edgebounds();
    return ScanMove(P, n, "exiting Cut3Paste", [&](INT i1) -> INT {
        INT a = P[i1], f1 = P[i1 + 1];
        const double *ra = ROW(a), *rf1 = ROW(f1);
        double e1 = ra[f1];
        for (INT i2 = i1 + 1; i2 <= n; i2++) {
            INT l1 = P[i2], f2 = P[i2 + 1];
            const double *rl1 = ROW(l1), *rf2 = ROW(f2);
            double base = e1 + rl1[f2];
            double dAf2 = ra[f2], dAl1 = ra[l1], dF2F1 = rf2[f1];
            // Every reconnection costs at least one of these three
            // plus non-negative terms, and the old cost is at most
            // base plus the longest edge left: when even that is
            // cheaper, no i3 can gain (rounding is monotone, so the
            // test is exact).
            if (std::min(std::min(dAf2, dAl1), dF2F1) > base + longest[i2 + 1]) continue;
            for (INT i3 = i2 + 1; i3 <= n; i3++) {
                INT l2 = P[i3], d = P[i3 + 1];
                double old = base + DIST(l2, d);
                double c[4] = {dAf2 + rf1[l2] + rl1[d], ra[l2] + dF2F1 + rl1[d], dAf2 + rl1[l2] + rf1[d],
                               dAl1 + rf1[l2] + rf2[d]};
                double best = old;
                int k = 0;
                for (int j = 0; j < 4; j++)
                    if (c[j] < best) best = c[j], k = j + 1;
                if (k == 0 || !(std::fabs(old - best) >= REBUILD_TOL * (old + best))) continue;
                INT lo[3] = {0, i1 + 1, i2 + 1}, hi[3] = {0, i2, i3};
                INT w = Rebuild(P, Pnew, i1 + 1, Exchanges[k - 1], 2, lo, hi);
                ASSERT(w == i3 + 1);
                edgebounds();
                return i1;
            }
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Three-segment rearrangement: S1 = i1+1..i2, S2 = i2+1..i3, S3 = i3+1..i4.

int Cut4Paste(TourCity *P, TourCity *Pnew, INT n) {
    // One position costs n^3 candidates: an interrupt ends the scan within
    // the position too (nothing of the tour is changed before a rebuild).
    return ScanMove(P, n, "exiting Cut4Paste", [&](INT i1) -> INT {
        // Segment k runs from position lo[k] to hi[k]; first[k], last[k]
        // are its end cities.
        INT lo[4], hi[4], first[4], last[4];
        INT a = P[i1];
        for (INT i2 = i1 + 1; i2 <= n; i2++) {
            if (InterruptNow) return 0;
            for (INT i3 = i2 + 1; i3 <= n; i3++)
                for (INT i4 = i3 + 1; i4 <= n; i4++) {
                    INT d = P[i4 + 1];
                    lo[1] = i1 + 1, hi[1] = i2, lo[2] = i2 + 1, hi[2] = i3;
                    lo[3] = i3 + 1, hi[3] = i4;
                    for (int k = 1; k <= 3; k++) first[k] = P[lo[k]], last[k] = P[hi[k]];
                    double old = DIST(a, first[1]) + DIST(last[1], first[2]) + DIST(last[2], first[3]) +
                                 DIST(last[3], d);
                    double best = old;
                    int bestk = -1;
                    for (int k = 0; k < 22; k++) {
                        const Piece *arr = Arrangements[k];
                        INT at = a;
                        double cost = 0;
                        for (int s = 0; s < 3; s++) {
                            int g = arr[s].seg;
                            INT in = arr[s].rev ? last[g] : first[g];
                            cost += DIST(at, in);
                            at = arr[s].rev ? first[g] : last[g];
                        }
                        cost += DIST(at, d);
                        if (cost < best) best = cost, bestk = k;
                    }
                    if (bestk < 0 || !(std::fabs(old - best) >= REBUILD_TOL * (old + best))) continue;
                    INT w = Rebuild(P, Pnew, i1 + 1, Arrangements[bestk], 3, lo, hi);
                    ASSERT(w == i4 + 1);
                    return i1;
                }
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Two pair exchanges: a first exchange that splits the tour into two cycles
// and gains, completed by the best second exchange that joins them again.

int TwoTwoNeighbours(TourCity *P, TourCity *Pnew, INT n) {
    const double L = n >= 2 ? TourLength(P, n) : 0;
    return ScanMove(P, n, "exiting TwoTwoNei", [&](INT i1) -> INT {
        for (INT i2 = i1 + 2; i2 <= n; i2++) {
            // A gaining first exchange costs n^2 second ones.
            if (InterruptNow) return 0;
            INT p1 = P[i1], q1 = P[i1 + 1], p2 = P[i2], q2 = P[i2 + 1];
            double left = DIST(q1, p2) + DIST(p1, q2);
            double right = DIST(p1, q1) + DIST(p2, q2);
            if (!(left < right)) continue;
            double g1 = right - left;
            double B = 0;
            INT b3 = 0, b4 = 0;
            INT start = nxt(i2, n);
            for (INT i3 = i1 + 1; i3 <= i2 - 1; i3++) {
                INT x = P[i3], y = P[i3 + 1];
                const double *rx = ROW(x), *ry = ROW(y);
                double dxy = rx[y];
                for (INT i4 = start; i4 != i1; i4 = nxt(i4, n)) {
                    INT u = P[i4], v = P[i4 + 1];
                    double removed = dxy + DIST(u, v);
                    double added = rx[v] + ry[u];
                    double total = g1 + removed - added;
                    if (total >
                        B + EPS * (std::fabs(L) + std::fabs(g1) + std::fabs(removed) + std::fabs(added)))
                        B = total, b3 = i3, b4 = i4;
                }
            }
            if (!(B > 0)) continue;
            // a < c < b < d: the stretch a+1..d becomes the three
            // segments b+1..d, c+1..b, a+1..c, each kept forward.
            INT a = i1, b = i2, c = b3, d = b4;
            if (b4 < i1) a = b4, b = b3, c = i1, d = i2;
            INT w = a + 1;
            w = CopySegment(P, b + 1, d, false, Pnew, w);
            w = CopySegment(P, c + 1, b, false, Pnew, w);
            w = CopySegment(P, a + 1, c, false, Pnew, w);
            ASSERT(w == d + 1);
            std::copy(Pnew + a + 1, Pnew + d + 1, P + a + 1);
            return a;
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Reordering of the seven cities between two fixed ends (one pass).

int Reorder7Seq(TourCity *P, INT n) {
    if (n <= 7) return 0;
    const double eps = double(n) * EPS * TourLength(P, n);
    int improved = 0;
    int SP[9];
    for (INT i1 = 1; i1 <= n - 1; i1++) {
        for (;;) {
            for (int k = 0; k <= 8; k++) SP[k] = P[adv(i1, k, n)];
            double gain = PathCost(P, i1, 8, n);
            if (!(ShortOptimal(9, SP, gain, eps) > eps)) break;
            for (int k = 1; k <= 7; k++) P[adv(i1, k, n)] = TourCity(SP[k]);
            P[n + 1] = P[1];
            improved = 1;
        }
    }
    VerifyPermutation(P, n, "exiting Reorder7Seq");
    return improved;
}

// Whether no order of the window SP[0..m-1] that takes in the moved city x
// (and y, when not 0) can cost less than budget: every such path pays the
// edges that enter and leave the moved cities, each at least the distance
// from that city to its nearest window city.  The window cities are SP[0..m-1]
// less the last one or two interior entries, which hold the moved cities.
// Rounding in ShortOptimal's running subtractions stays below a few units of
// the last place of budget, far below its tolerance n EPS L, so a window
// skipped here is one ShortOptimal would have refused.
static bool WindowTooFar(const int *SP, int m, INT x, INT y, double budget) {
    const int moved = y ? 2 : 1;
    const double *rx = ROW(x), *ry = y ? ROW(y) : nullptr;
    double dx = INFINITY, dy = INFINITY;
    for (int k = 0; k < m; k++) {
        if (k >= m - 1 - moved && k < m - 1) continue;
        dx = std::min(dx, rx[SP[k]]);
        if (y) dy = std::min(dy, ry[SP[k]]);
    }
    if (!y) return 2 * dx >= budget;
    double bound = std::min(dx + DIST(x, y) + dy, 2 * dx + 2 * dy);
    return bound >= budget;
}

// ---------------------------------------------------------------------------
// One city moved into a window of five edges elsewhere, the window reordered.

int Graft1into4(TourCity *P, INT n) {
    if (n <= 7) return 0;
    const double eps = double(n) * EPS * TourLength(P, n);
    int SP[7];
    return ScanMove(P, n, "exiting Graft1into4", [&](INT i1) -> INT {
        INT x = P[i1], pv = P[prv(i1, n)], nx = P[i1 + 1];
        double gain = DIST(pv, x) + DIST(x, nx) - DIST(pv, nx);
        for (INT i2 = nxt(i1, n); adv(i2, 6, n) != i1; i2 = nxt(i2, n)) {
            for (int k = 0; k <= 4; k++) SP[k] = P[adv(i2, k, n)];
            SP[5] = int(x);
            SP[6] = P[adv(i2, 5, n)];
            double gain2 = gain + PathCost(P, i2, 5, n);
            if (WindowTooFar(SP, 7, x, 0, gain2)) continue;
            if (!(ShortOptimal(7, SP, gain2, eps) > eps)) continue;
            // Close the gap at i1: the cities of i1+1..i2 move one back.
            for (INT pos = i1; pos != i2; pos = nxt(pos, n)) P[pos] = P[nxt(pos, n)];
            for (int k = 1; k <= 5; k++) P[adv(i2, k - 1, n)] = TourCity(SP[k]);
            P[n + 1] = P[1];
            return i1;
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Two adjacent cities moved into a window of five edges elsewhere.

int Graft2into4(TourCity *P, INT n) {
    if (n <= 8) return 0;
    const double eps = double(n) * EPS * TourLength(P, n);
    int SP[8];
    return ScanMove(P, n, "exiting Graft2into4", [&](INT i1) -> INT {
        INT a = P[i1], b = P[adv(i1, 1, n)], c = P[adv(i1, 2, n)], pv = P[prv(i1, n)];
        double gain = DIST(pv, a) + DIST(a, b) + DIST(b, c) - DIST(pv, c);
        for (INT i2 = adv(i1, 2, n); adv(i2, 6, n) != i1; i2 = nxt(i2, n)) {
            for (int k = 0; k <= 4; k++) SP[k] = P[adv(i2, k, n)];
            SP[5] = int(a);
            SP[6] = int(b);
            SP[7] = P[adv(i2, 5, n)];
            double gain2 = gain + PathCost(P, i2, 5, n);
            if (WindowTooFar(SP, 8, a, b, gain2)) continue;
            if (!(ShortOptimal(8, SP, gain2, eps) > eps)) continue;
            // Close the gap at i1, i1+1: the cities of i1+2..i2 move two back.
            for (INT pos = i1, src = adv(i1, 2, n);; pos = nxt(pos, n), src = nxt(src, n)) {
                P[pos] = P[src];
                if (src == i2) break;
            }
            for (int k = 1; k <= 6; k++) P[adv(i2, k - 2 + n, n)] = TourCity(SP[k]);
            P[n + 1] = P[1];
            return i1;
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// The driver

int OptimizePermut(TourCity *P, INT n) {
    static TourCity tmp[TSP_MAXN + 1];
    enum { NMOVES = 7 };
    bool pending[NMOVES];
    std::fill(pending, pending + NMOVES, true);
    int changed = 0;
    int k = 0;  // the move to look at next
    for (;;) {
        if (k == 0 && InterruptNow) break;
        while (k < NMOVES && !pending[k]) k++;
        if (k == NMOVES) break;
        pending[k] = false;
        int r = 0;
        switch (k) {
            case 0:
                r = Reorder7Seq(P, n);
                break;
            case 1:
                r = Cut2Paste(P, n);
                break;
            case 2:
                r = TwoTwoNeighbours(P, tmp, n);
                break;
            case 3:
                r = Cut3Paste(P, tmp, n);
                break;
            case 4:
                r = Graft1into4(P, n);
                break;
            case 5:
                r = Graft2into4(P, n);
                break;
            default:
                r = TSP4Switch ? Cut4Paste(P, tmp, n) : 0;
                break;
        }
        if (r) {
            for (int j = 0; j < NMOVES; j++) pending[j] = j != k;
            changed = 1;
            k = 0;
        }
    }
    VerifyPermutation(P, n, "after heuristics");
    return changed;
}
