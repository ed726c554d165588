// lstree_moves.cpp: the local refits of the least-squares tree.
//
// Around an internal edge the tree falls into four subtrees, around a node
// with two internal neighbours into five.  The leaf pairs across subtrees
// are summed once per neighbourhood (weights W and weighted residuals M per
// pair of subtrees), and every arrangement of the subtrees is fitted from
// those sums alone: five (or seven) local lengths by weighted least squares
// with each length held at MinLen where the free solution falls below it.
//
// Subtree labels a=0, b=1, c=2, d=4, e=7 make the sum of two different
// labels unique, so W[x+y] and M[x+y] hold one value per pair.
#include "core/All.h"
#include "phylo/lstree.h"
#include "host/toplevel.h"

#include <cfloat>
#include <cmath>

namespace lstree {
namespace {

enum : int { La = 0, Lb = 1, Lc = 2, Ld = 4, Le = 7 };
constexpr int NSUMS = 12;  // the largest pair sum (d+e = 11) plus one

// A pair of weight 0 still ties the local system: it enters with this tiny
// weight and nominal distance, which keeps the normal equations regular
// without moving the fit measurably.
constexpr double ZeroPairWeight = 1e-10, ZeroPairDistance = 300;

// The sums over leaf pairs in different subtrees, after the traversals have
// labelled every leaf with its subtree.
void PairSums(double *W, double *M) {
    for (int k = 0; k < NSUMS; k++) W[k] = M[k] = 0;
    const int ne = T.ne;
    for (int i = 0; i < ne; i++) {
        const int li = T.ShortestLabel[i];
        const double ci = T.ConShortestPath[i];
        for (int j = i + 1; j < ne; j++) {
            const int lj = T.ShortestLabel[j];
            if (lj == li) continue;
            double w = T.w(i, j), d = T.d(i, j);
            if (w == 0) {
                w = ZeroPairWeight;
                d = ZeroPairDistance;
            }
            W[li + lj] += w;
            M[li + lj] += (d - ci - T.ConShortestPath[j]) * w;
        }
    }
}

// Lengths held at MinLen: bit i of restr.
bool held(int restr, int i) { return (restr >> i) & 1; }

// The tolerance below the bound: 50 double epsilons of the largest length.
double Tolerance(const double *L, int n) {
    double mx = 0;
    for (int i = 0; i < n; i++) mx = std::fmax(mx, std::fabs(L[i]));
    return 1.1102230246251565e-14 * mx;
}

// Every length at or above the bound (a length that is not a number is
// not).
bool Feasible(const double *L, int n) {
    double eps = Tolerance(L, n);
    for (int i = 0; i < n; i++)
        if (!(L[i] >= T.MinLen - eps)) return false;
    return true;
}

// Distances, variances and MinLen far enough apart in scale leave the
// doubles inside the local fit: the solution overflows, or a length held
// at MinLen comes back below it because its row underflowed.  Such a fit
// has no answer to give.
[[noreturn]] void FitOutOfRange() { userror("unable to represent result"); }

void CheckFinite(const double *L, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(L[i])) FitOutOfRange();
}

// Solves Z L = B with the lengths of restr held at MinLen (each such row
// replaced by 16*maxcol * L_i = 16*maxcol * MinLen, scaled like its
// column).  Z and B are left as they are.
void SolveRestricted(const double *Z, const double *B, double *L, int n, int restr) {
    double Zc[49], Bc[7];
    for (int k = 0; k < n * n; k++) Zc[k] = Z[k];
    for (int k = 0; k < n; k++) Bc[k] = B[k];
    for (int i = 0; i < n; i++) {
        if (!held(restr, i)) continue;
        double maxcol = 0;
        for (int j = 0; j < n; j++) maxcol = std::fmax(maxcol, std::fabs(Z[j * n + i]));
        for (int k = 0; k < n; k++) Zc[i * n + k] = 0;
        Zc[i * n + i] = 16 * maxcol;
        Bc[i] = 16 * maxcol * T.MinLen;
    }
    gausselimi(Zc, Bc, L, n);
}

// Tries to release held lengths, each in turn (recursively further ones);
// among the feasible releases the one of least -sum(L_i B_i) wins.  Writes
// L and returns the new set when one was found, else returns restr.
int BestRestrictionRemoval(const double *Z, const double *B, double *L, int n, int restr) {
    double bestnorm = DBL_MAX, best[7];
    int bestr = restr;
    bool found = false;
    for (int k = 0; k < n; k++) {
        if (!held(restr, k)) continue;
        double L2[7];
        int r2 = restr & ~(1 << k);
        SolveRestricted(Z, B, L2, n, r2);
        if (!Feasible(L2, n)) continue;
        r2 = BestRestrictionRemoval(Z, B, L2, n, r2);
        double norm = 0;
        for (int i = 0; i < n; i++) norm += L2[i] * B[i];
        norm = -norm;
        if (norm < bestnorm) {
            bestnorm = norm;
            for (int i = 0; i < n; i++) best[i] = L2[i];
            bestr = r2;
            found = true;
        }
    }
    if (found)
        for (int i = 0; i < n; i++) L[i] = best[i];
    return bestr;
}

// Whether L is the bounded optimum: every length at the bound must be
// unable to lower the objective by growing (its gradient component
// 2(ZL - B)_i is not negative beyond rounding); the free lengths solve
// their equations by construction.
bool Optimal(const double *Z, const double *B, const double *L, int n) {
    const double eps = Tolerance(L, n);
    for (int i = 0; i < n; i++) {
        if (L[i] > T.MinLen + eps) continue;
        double g = -B[i], scale = std::fabs(B[i]);
        for (int j = 0; j < n; j++) {
            g += Z[i * n + j] * L[j];
            scale += std::fabs(Z[i * n + j] * L[j]);
        }
        if (g < -1e-10 * scale) return false;
    }
    return true;
}

// The exact bounded optimum, for the cases where holding the first length
// below the bound held the wrong ones: every set of held lengths is solved
// and the feasible solution of least objective L'ZL - 2B'L wins (the
// objective is convex, so its bounded minimum is one of them).
void ExactBoundedFit(const double *Z, const double *B, double *L, int n) {
    double best = 0, Lb[7];
    bool found = false;
    for (int restr = 0; restr < (1 << n); restr++) {
        double L2[7];
        SolveRestricted(Z, B, L2, n, restr);
        if (!Feasible(L2, n)) continue;
        double q = 0;
        for (int i = 0; i < n; i++) {
            double zi = 0;
            for (int j = 0; j < n; j++) zi += Z[i * n + j] * L2[j];
            q += L2[i] * (zi - 2 * B[i]);
        }
        if (!found || q < best) {
            best = q;
            for (int i = 0; i < n; i++) Lb[i] = L2[i];
            found = true;
        }
    }
    if (!found) FitOutOfRange();
    for (int i = 0; i < n; i++) L[i] = Lb[i];
}

// The bounded fit of the normal equations: solve, hold the first length
// below the bound, solve again, until none is below; with two or more held,
// try releasing them.
void BoundedFit(const double *Z, const double *B, double *L, int n) {
    int restr = 0;
    SolveRestricted(Z, B, L, n, restr);
    for (;;) {
        CheckFinite(L, n);
        double eps = Tolerance(L, n);
        int i = 0;
        while (i < n && !(L[i] < T.MinLen - eps)) i++;
        if (i == n) break;
        if (held(restr, i)) FitOutOfRange();
        restr |= 1 << i;
        SolveRestricted(Z, B, L, n, restr);
    }
    if (__builtin_popcount(unsigned(restr)) >= 2) {
        double L2[7];
        for (int i = 0; i < n; i++) L2[i] = L[i];
        if (BestRestrictionRemoval(Z, B, L2, n, restr) != restr)
            for (int i = 0; i < n; i++) L[i] = L2[i];
    }
    if (!Feasible(L, n)) FitOutOfRange();
    if (!Optimal(Z, B, L, n)) ExactBoundedFit(Z, B, L, n);
    CheckFinite(L, n);
}

// The local objective: sum W p^2 - 2 sum M p over the subtree pairs, p the
// path sum of the pair.  It differs from the weighted squared error across
// the subtrees by a constant shared by all arrangements.
double Objective(const double *W, const double *M, const double *p, int npairs) {
    double q1 = 0, q2 = 0;
    for (int k = 0; k < npairs; k++) {
        q1 += W[k] * (p[k] * p[k]);
        q2 += M[k] * p[k];
    }
    return q1 - 2 * q2;
}

// Pair sums handed to a fit in role order: for four subtrees ab ac ad bc bd
// cd, for five ab ac ad ae bc bd be cd ce de.
struct Roles {
    double W[10], M[10];
};

// The bounded fit of n lengths to the subtree pairs whose paths are given
// as bit sets of lengths: the normal equations (Z[r][s] the weights of the
// pairs whose path holds both r and s, B[r] the residual sums of the pairs
// whose path holds r), solved with the bound, and the objective of the
// lengths found.
double PathFit(const Roles &r, const int *path, int npairs, int n, double *L) {
    double Z[49] = {0}, B[7] = {0};
    for (int k = 0; k < npairs; k++)
        for (int s = 0; s < n; s++) {
            if (!((path[k] >> s) & 1)) continue;
            B[s] += r.M[k];
            for (int t = 0; t < n; t++)
                if ((path[k] >> t) & 1) Z[s * n + t] += r.W[k];
        }
    BoundedFit(Z, B, L, n);
    double p[10];
    for (int k = 0; k < npairs; k++) {
        p[k] = 0;
        for (int s = 0; s < n; s++)
            if ((path[k] >> s) & 1) p[k] += L[s];
    }
    return Objective(r.W, r.M, p, npairs);
}

// Four subtrees, lengths L = (a, b, e, c, d): X joins a and b, Y joins c
// and d, e is the edge X-Y.
double FourSubtree(const Roles &r, double *L) {
    // Which lengths lie on the path of each pair (bits in the order of L).
    static const int path[6] = {
        0b00011,  // ab = a + b
        0b01101,  // ac = a + e + c
        0b10101,  // ad = a + e + d
        0b01110,  // bc = b + e + c
        0b10110,  // bd = b + e + d
        0b11000,  // cd = c + d
    };
    return PathFit(r, path, 6, 5, L);
}

// Five subtrees in the arrangement ((a, b), c, (d, e)): L0 X-a, L1 X-b,
// L2 X-centre, L3 centre-c, L4 centre-Z, L5 Z-d, L6 Z-e.
double FiveSubtree(const Roles &r, double *L) {
    static const int path[10] = {
        0b0000011,  // ab = L0 + L1
        0b0001101,  // ac = L0 + L2 + L3
        0b0110101,  // ad = L0 + L2 + L4 + L5
        0b1010101,  // ae = L0 + L2 + L4 + L6
        0b0001110,  // bc = L1 + L2 + L3
        0b0110110,  // bd = L1 + L2 + L4 + L5
        0b1010110,  // be = L1 + L2 + L4 + L6
        0b0111000,  // cd = L3 + L4 + L5
        0b1011000,  // ce = L3 + L4 + L6
        0b1100000,  // de = L5 + L6
    };
    return PathFit(r, path, 10, 7, L);
}

// The pair sums of the given roles, in the role order of a fit.
Roles Arrange(const double *W, const double *M, const int *who, int nroles) {
    Roles r;
    int k = 0;
    for (int x = 0; x < nroles; x++)
        for (int y = x + 1; y < nroles; y++, k++) {
            r.W[k] = W[who[x] + who[y]];
            r.M[k] = M[who[x] + who[y]];
        }
    return r;
}

void SetEdge(int e, int from, int to, double len) {
    T.Edge[e].From = from;
    T.Edge[e].To = to;
    T.Edge[e].len = len;
}

// The two edges of internal node `node` other than e, in slot order.
void OtherTwo(int node, int e, int &e1, int &e2) {
    const int *s = T.inc[node - T.ne];
    int k = 0, out[2] = {-1, -1};
    for (int i = 0; i < 3; i++)
        if (s[i] != e) out[k++] = s[i];
    ASSERT(k == 2);
    e1 = out[0];
    e2 = out[1];
}

// Labels the subtrees around a neighbourhood: each root traversed from its
// edge into the neighbourhood.
void LabelSubtree(int lab, int root, int edge) {
    T.label = lab;
    MS_ShortestPath(0, root, edge);
}

// Support of the current pairing against the two others, from the local
// objectives: 1/(1 + exp(-(Q2-Q1)/2) + exp(-(Q3-Q1)/2)).
double Support(double Q1, double Q2, double Q3) {
    return 1 / ((1 + std::exp((Q2 - Q1) * (-0.5))) + std::exp((Q3 - Q1) * (-0.5)));
}

// The five-subtree arrangements other than the current one: subtrees
// (p, q) at X, r at the centre, (s, t) at Z.
const int Arrangement[15][5] = {
    {La, Lb, Lc, Ld, Le}, {La, Ld, Lc, Lb, Le}, {La, Le, Lc, Ld, Lb}, {Lc, Lb, La, Ld, Le},
    {Lc, Ld, La, Lb, Le}, {Lc, Le, La, Ld, Lb}, {La, Lc, Lb, Ld, Le}, {La, Ld, Lb, Lc, Le},
    {La, Le, Lb, Ld, Lc}, {La, Lb, Ld, Lc, Le}, {La, Lc, Ld, Lb, Le}, {La, Le, Ld, Lc, Lb},
    {La, Lb, Le, Ld, Lc}, {La, Ld, Le, Lb, Lc}, {La, Lc, Le, Ld, Lb},
};

// The node X = ix+ne reached by e3, the centre iw+ne, the vertex vc reached
// by e4 and the node Z = iy+ne reached by e5.  Returns the arrangement
// adopted (0: none).  The incidence table is left for the caller.
int FiveOptim345(int e3, int e4, int e5, int vc, int ix, int iy, int iw) {
    const int ne = T.ne, X = ix + ne, Z = iy + ne, centre = iw + ne;
    int ea, eb, ed, ee;
    OtherTwo(X, e3, ea, eb);
    OtherTwo(Z, e5, ed, ee);
    int root[8] = {0};
    root[La] = T.other(ea, X);
    root[Lb] = T.other(eb, X);
    root[Lc] = vc;
    root[Ld] = T.other(ed, Z);
    root[Le] = T.other(ee, Z);
    LabelSubtree(La, root[La], ea);
    LabelSubtree(Lb, root[Lb], eb);
    LabelSubtree(Lc, vc, e4);
    LabelSubtree(Ld, root[Ld], ed);
    LabelSubtree(Le, root[Le], ee);
    double W[NSUMS], M[NSUMS];
    PairSums(W, M);

    double L[7];
    double best = FiveSubtree(Arrange(W, M, Arrangement[0], 5), L);
    int lens[7] = {ea, eb, e3, e4, e5, ed, ee};
    for (int k = 0; k < 7; k++) T.Edge[lens[k]].len = L[k];
    int result = 0;
    for (int k = 1; k < 15; k++) {
        const int *a = Arrangement[k];
        double Q = FiveSubtree(Arrange(W, M, a, 5), L);
        if (!ReallyLess(Q, best)) continue;
        SetEdge(ea, X, root[a[0]], L[0]);
        SetEdge(eb, X, root[a[1]], L[1]);
        T.Edge[e3].len = L[2];
        SetEdge(e4, centre, root[a[2]], L[3]);
        T.Edge[e5].len = L[4];
        SetEdge(ed, Z, root[a[3]], L[5]);
        SetEdge(ee, Z, root[a[4]], L[6]);
        best = Q;
        result = k;
    }
    return result;
}

}  // namespace

void FourOptim(int DoNotModify) {
    Incidences();
    for (int e3 = T.nedges() - 1; e3 >= 0; e3--) {
        PollLongSearch();
        const int f = T.Edge[e3].From, g = T.Edge[e3].To;
        if (T.leaf(f) || T.leaf(g)) continue;
        int e1, e2, e4, e5;
        OtherTwo(f, e3, e1, e2);
        OtherTwo(g, e3, e4, e5);
        const int va = T.other(e1, f), vb = T.other(e2, f), vc = T.other(e4, g), vd = T.other(e5, g);
        LabelSubtree(La, va, e1);
        LabelSubtree(Lb, vb, e2);
        LabelSubtree(Lc, vc, e4);
        LabelSubtree(Ld, vd, e5);
        double W[NSUMS], M[NSUMS];
        PairSums(W, M);

        // ab|cd as it stands, then ac|bd and ad|bc.
        static const int cur[4] = {La, Lb, Lc, Ld}, acbd[4] = {La, Lc, Lb, Ld}, adbc[4] = {La, Ld, Lc, Lb};
        double L[5];
        const double Q1 = FourSubtree(Arrange(W, M, cur, 4), L);
        T.Edge[e1].len = L[0];
        T.Edge[e2].len = L[1];
        T.Edge[e3].len = L[2];
        T.Edge[e4].len = L[3];
        T.Edge[e5].len = L[4];
        const double Q2 = FourSubtree(Arrange(W, M, acbd, 4), L);
        if (DoNotModify) {
            const double Q3 = FourSubtree(Arrange(W, M, adbc, 4), L);
            T.Edge[e3].support = Support(Q1, Q2, Q3);
            continue;
        }
        double Q = Q1;
        // A pairing (p, q | r, s) adopted: f holds p and q, g holds r and s.
        const int edges[5] = {e1, e2, e3, e4, e5};
        auto adopt = [&](int p, int q, int r, int s) {
            const int ends[5] = {p, q, -1, r, s};
            for (int k = 0; k < 5; k++) {
                if (k != 2) SetEdge(edges[k], k < 2 ? f : g, ends[k], L[k]);
            }
            T.Edge[e3].len = L[2];
            Incidences();
        };
        if (ReallyLess(Q2, Q)) {
            adopt(va, vc, vb, vd);
            Q = Q2;
        }
        const double Q3 = FourSubtree(Arrange(W, M, adbc, 4), L);
        if (ReallyLess(Q3, Q)) adopt(va, vd, vc, vb);
    }
}

void FiveOptim() {
    const int ne = T.ne, ninner = ne - 2;
    if (ninner < 3) return;  // no node has two internal neighbours
    Incidences();
    static int DoEdge[MAXINNER];
    for (int i = 0; i < ninner; i++) DoEdge[i] = 1;
    for (int sweep = 0; sweep < 5; sweep++) {
        bool any = false;
        for (int i = 0; i < ninner; i++) any = any || DoEdge[i];
        if (!any) break;
        for (int iw = ninner - 1; iw >= 0; iw--) {
            if (!DoEdge[iw]) continue;
            PollLongSearch();
            DoEdge[iw] = 0;
            const int node = iw + ne;
            int e3 = T.inc[iw][0], e4 = T.inc[iw][1], e5 = T.inc[iw][2];
            auto toleaf = [&](int e) { return T.leaf(T.other(e, node)); };
            if (toleaf(e3)) {
                if (toleaf(e4)) continue;
                std::swap(e3, e4);
            }
            if (toleaf(e5)) {
                if (toleaf(e4)) continue;
                std::swap(e4, e5);
            }
            const int ix = T.other(e3, node) - ne, iy = T.other(e5, node) - ne, vc = T.other(e4, node);
            int r = FiveOptim345(e3, e4, e5, vc, ix, iy, iw);
            if (r == 0 && !T.leaf(vc)) {
                r = FiveOptim345(e4, e3, e5, ix + ne, vc - ne, iy, iw);
                if (r == 0) r = FiveOptim345(e3, e5, e4, iy + ne, ix, vc - ne, iw);
            }
            if (r != 0) {
                Incidences();
                DoEdge[ix] = DoEdge[iy] = DoEdge[iw] = 1;
            }
        }
    }
}

}  // namespace lstree
