// nbody_potential.cpp: the potential of an embedding, its derivatives, the
// bracketing line search and the per-point Newton and descent steps.
//
// For a pair i != j with delta = x_i - x_j, s = |delta|^2, r = sqrt(s),
// d = dist[i][j], w = ivar[i][j] and c = rho2 for neighbours in the input
// order (|i - j| = 1), else 0, the pair term is
//     e(i,j) = w (r - d)^2 + rho1 / s^2 + c r;
// each point also pays alpha * sum of its squared extra coordinates.
// With g and q below, the gradient of e(i,j) in x_i is g*delta and its
// Hessian block g*I + q*delta*delta^T (the mixed block is the negative).
//
// Every routine adds an estimate of its work to NBody_Cost.
#include "core/All.h"
#include "numeric/matrix.h"
#include "phylo/nbody.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace nbody {

// Set by NBody before any routine here runs; dist, ivar and x2 are borrowed arrays, not owned by
// this file.
int n, k1, k2;
double *dist, *ivar, *x2;
double rho1, rho2, alpha, ave_d, max_acc_cut;
double NBody_Cost = 0;

// Without an active frame the print level counts as 1, so only the unconditional output appears.
long PrintLevel() { return CurFrame != nullptr ? long(CurFrame[ENVprintlevel]) : 1; }

namespace {

// The derivative coefficients of a pair at squared distance s.
struct PairCoef {
    double g, q;
};

// g is (de/dr)/r, the factor turning delta into the gradient, and q the extra factor of the
// delta*delta^T Hessian part; e.g. rho1 = 0, w = 1, d = 1, c = 0, s = 4 gives r = 2, g =
// 2*1*(2-1)/2 = 1 and q = (2 - 2*1/2)/4 = 0.25. s must be non-zero.
PairCoef Coefficients(double s, double d, double w, double c) {
    double r = std::sqrt(s);
    PairCoef k;
    k.g = -4 * rho1 / (s * s * s) + (2 * w * (r - d) + c) / r;
    k.q = 24 * rho1 / (s * s * s * s) + (2 * w - 2 * w * (r - d) / r - c / r) / s;
    return k;
}

// Zero when k2 >= k1, i.e. once the extra dimensions are squeezed away.
double Penalty(const double *xi) {
    double e = 0;
    for (int d = k2; d < k1; d++) e += alpha * xi[d] * xi[d];
    return e;
}

// Writes a - b into delta (k1 entries) for the caller's derivative terms and returns its squared
// length.
double SquaredDistance(const double *a, const double *b, double *delta) {
    double s = 0;
    for (int d = 0; d < k1; d++) {
        delta[d] = a[d] - b[d];
        s += delta[d] * delta[d];
    }
    return s;
}

// The one-point routines skip a pair only when it has no term at all.
bool SkippedForPoint(double w) { return w == 0 && rho1 == 0 && rho2 == 0; }

// Gradient and (with hess) the Hessian of point i's share.
void Expand(const double *x, int i, point &pt, bool hess) {
    // pt.en ends up as every whole pair term touching i plus i's penalty, the same value
    // TotEnergyOne gives.
    pt.en = 0;
    for (int d = 0; d < k1; d++) pt.acc[d] = 0;
    if (hess)
        for (int d = 0; d < k1 * k1; d++) pt.dacc[d] = 0;
    const double *xi = x + i * k1;
    double delta[DIM_MAX];
    for (int j = 0; j < n; j++) {
        if (j == i) continue;
        double w = ivar[i * n + j];
        // A pair with w = 0 still costs a chain term for a neighbour, so it is skipped only when
        // rho1 and rho2 are both zero too.
        if (SkippedForPoint(w)) continue;
        double s = SquaredDistance(xi, x + j * k1, delta);
        // Coinciding points would divide by zero in rho1/s^2 and in the 1/r of the coefficients.
        if (s == 0) userror(hess ? "Hessian: s==0" : "Gradient: s==0");
        double d = dist[i * n + j], r = std::sqrt(s);
        double c = (j == i + 1 || j == i - 1) ? rho2 : 0;
        pt.en += w * (r - d) * (r - d) + rho1 / (s * s) + c * r;
        PairCoef k = Coefficients(s, d, w, c);
        for (int a = 0; a < k1; a++) pt.acc[a] += k.g * delta[a];
        if (!hess) continue;
        for (int a = 0; a < k1; a++) {
            // Only the diagonal and the entries below it (b < a) are filled; callers read the
            // lower triangle.
            pt.dacc[a * k1 + a] += k.q * delta[a] * delta[a] + k.g;
            for (int b = 0; b < a; b++) pt.dacc[a * k1 + b] += k.q * delta[a] * delta[b];
        }
    }
    // The penalty alpha*x^2 contributes 2*alpha*x to the gradient and 2*alpha to the diagonal.
    for (int d = k2; d < k1; d++) {
        pt.en += alpha * xi[d] * xi[d];
        pt.acc[d] += 2 * alpha * xi[d];
        if (hess) pt.dacc[d * k1 + d] += 2 * alpha;
    }
}

}  // namespace

double TotEnergy(const double *x) {
    NBody_Cost += double((INT(n) * (n - 1)) / 2);
    double e = 0, delta[DIM_MAX];
    for (int i = 0; i < n; i++) {
        for (int j = i + 1; j < n; j++) {
            double w = ivar[i * n + j];
            // Each pair is visited once (j > i); it is skipped only when none of its three terms
            // can be non-zero.
            if (w == 0 && rho1 == 0 && (rho2 == 0 || j != i + 1)) continue;
            double s = SquaredDistance(x + i * k1, x + j * k1, delta), r = std::sqrt(s);
            double d = dist[i * n + j];
            e += w * (r - d) * (r - d);
            // Leaving out the repulsion when rho1 is 0 keeps two coinciding points from producing
            // 0/0.
            if (rho1 != 0) e += rho1 / (s * s);
            if (j == i + 1) e += rho2 * r;
        }
        if (k2 < k1) e += Penalty(x + i * k1);
    }
    return e;
}

// Only the terms that depend on x_i, so moving point i changes this by exactly as much as the
// total potential changes.
double TotEnergyOne(const double *x, int i) {
    NBody_Cost += n;
    double e = 0, delta[DIM_MAX];
    const double *xi = x + i * k1;
    for (int j = 0; j < n; j++) {
        if (j == i) continue;
        double w = ivar[i * n + j];
        if (SkippedForPoint(w)) continue;
        double s = SquaredDistance(xi, x + j * k1, delta), r = std::sqrt(s);
        double d = dist[i * n + j];
        e += w * (r - d) * (r - d);
        if (rho1 != 0) e += rho1 / (s * s);
        if (j == i + 1 || j == i - 1) e += rho2 * r;
    }
    return e + Penalty(xi);
}

void Gradient(const double *x, int i, point &pt) {
    // The work estimates differ between Gradient and Hessian only by the extra k1^2 loop.
    NBody_Cost += n + 0.3 * k1 * n;
    Expand(x, i, pt, false);
}

void Hessian(const double *x, int i, point &pt) {
    NBody_Cost += (0.3 * k1 + 1) * k1 * n;
    Expand(x, i, pt, true);
}

// hess is the N x N matrix (N = n*k1, row stride N) with only its lower triangle written: the
// diagonal blocks come from Hessian per point, and each pair j < i adds the negated pair block at
// rows of i and columns of j.
void HessianAll(const double *x, double *hess, double *grad) {
    const INT N = INT(n) * k1;
    std::memset(hess, 0, size_t(N * N) * sizeof(double));
    point pt;
    for (int i = 0; i < n; i++) {
        Hessian(x, i, pt);
        for (int l = 0; l < k1; l++) {
            grad[i * k1 + l] = pt.acc[l];
            for (int m = 0; m <= l; m++) hess[(i * k1 + l) * N + i * k1 + m] = pt.dacc[l * k1 + m];
        }
    }
    NBody_Cost += double((INT(k1) * (k1 - 1) * INT(n) * (n - 1)) / 4);
    double delta[DIM_MAX];
    for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++) {
            double s = SquaredDistance(x + i * k1, x + j * k1, delta);
            if (s == 0 || k1 < 1) userror("two points coincide, cannot compute hessian");
            // j < i here, so the chain neighbour is j = i - 1.
            double c = i == j + 1 ? rho2 : 0;
            PairCoef k = Coefficients(s, dist[i * n + j], ivar[i * n + j], c);
            for (int l = 0; l < k1; l++)
                for (int m = 0; m < k1; m++)
                    hess[(i * k1 + l) * N + j * k1 + m] -= k.q * delta[l] * delta[m] + (l == m ? k.g : 0);
        }
}

// The potential at x + h*dx, with x restored before returning; for i >= 0 dx has k1 entries and
// the one-point potential is used, for i = -1 dx spans the whole array and the total is used.
double BrentOneF(double *x, const double *dx, int i, double h) {
    if (i >= 0) {
        double *xi = x + i * k1, save[DIM_MAX];
        for (int d = 0; d < k1; d++) {
            save[d] = xi[d];
            xi[d] += h * dx[d];
        }
        double e = TotEnergyOne(x, i);
        for (int d = 0; d < k1; d++) xi[d] = save[d];
        return e;
    }
    const INT N = INT(n) * k1;
    // x2 holds the unmoved configuration while the trial is evaluated.
    std::memcpy(x2, x, size_t(N) * sizeof(double));
    for (INT v = 0; v < N; v++) x[v] += h * dx[v];
    double e = TotEnergy(x);
    std::memcpy(x, x2, size_t(N) * sizeof(double));
    return e;
}

namespace {

constexpr double Golden = 1.618033988749895;        // expansion ratio of the bracket
constexpr double GoldenSection = 0.3819660112501051;  // 2 - Golden: the section step
constexpr int MaxExpansions = 52;

template <class T> void Swap(T &a, T &b) {
    T t = a;
    a = b;
    b = t;
}

}  // namespace

// fx must be the potential at h = 0 measured the same way BrentOneF measures it (one-point for i
// >= 0, total for i = -1).
int BrentOne(double *x, const double *dx, int i, double fx, double h0, int maxiter) {
    const char *label = i >= 0 ? "One" : "All";
    const long pl = PrintLevel();
    auto F = [&](double h) { return BrentOneF(x, dx, i, h); };

    double f = F(h0);
    if (pl > 10) {
        std::printf("Brent%s: i=%d, x0=%g, f0=%g, x1=%g, f1=%g\n", label, i, 0.0, fx, h0, f);
        std::fflush(stdout);
    }
    // The better of the two first points becomes the middle of the bracket.
    double x0, f0, x1, f1;
    // E.g. fx = 10 and f(h0 = 1) = 12 gives x0 = 1, x1 = 0, so the expansion runs the other way:
    // the next trial is 0 + 1.618*(0 - 1) = -1.618.
    if (f <= fx) {
        x0 = 0, f0 = fx, x1 = h0, f1 = f;
    } else {
        x0 = h0, f0 = f, x1 = 0, f1 = fx;
    }
    // Expansion until the potential rises again.
    double xx2 = x1 + Golden * (x1 - x0), f2 = F(xx2);
    // Each step grows the bracket by the golden ratio; after MaxExpansions points without a rise
    // the search gives up with x unchanged.
    for (int evaluations = 1; f2 < f1; evaluations++) {
        if (pl > 6) {
            std::printf("x0=%g, f0=%g, x1=%g, f1=%g\n", x1, f1, xx2, f2);
            std::fflush(stdout);
        }
        if (evaluations == MaxExpansions) {
            if (pl > 6) {
                std::printf("Brent exceeded iterations forw\n");
                std::fflush(stdout);
            }
            return 0;
        }
        x0 = x1, f0 = f1, x1 = xx2, f1 = f2;
        xx2 = x1 + Golden * (x1 - x0);
        f2 = F(xx2);
    }
    // Refinement: parabolic steps on even iterations, golden sections on odd
    // ones (and whenever the parabola leaves the bracket).
    int t = 0;
    // Stops when the bracket is narrow relative to its position (tolerance OPT[6]) or when all
    // three values are equal.
    for (; t < maxiter && std::fabs(xx2 - x0) > OPT[6] * std::fabs(x0 + xx2); t++) {
        if (f0 == f1 && f1 == f2) break;
        bool golden = t % 2 == 1;
        double x3 = 0, f3 = 0;
        if (!golden) {
            double t1 = (f1 - f0) * (xx2 - x1), t2 = (f2 - f1) * (x1 - x0);
            // Vertex of the parabola through the three points; for collinear values t1 equals t2,
            // x3 comes out infinite or NaN, the inside test fails and a golden section is taken
            // instead.
            x3 = x1 + 0.5 * ((xx2 - x1) * t1 + (x1 - x0) * t2) / (t1 - t2);
            bool inside = (x0 < x3 && x3 < xx2) || (xx2 < x3 && x3 < x0);
            if (inside) {
                f3 = F(x3);
                // Reorients the ends so that x3 lies between x1 and xx2, which the update below
                // assumes.
                if ((x3 - x1) * (xx2 - x1) < 0) Swap(x0, xx2), Swap(f0, f2);
            } else {
                golden = true;
            }
        }
        if (golden) {
            // The section step goes into the longer of the two segments around x1.
            if (std::fabs(x1 - x0) > std::fabs(xx2 - x1)) Swap(x0, xx2), Swap(f0, f2);
            x3 = x1 + GoldenSection * (xx2 - x1);
            f3 = F(x3);
        }
        // A lower x3 becomes the new middle with x1 as one end; otherwise x3 becomes the far end,
        // narrowing the bracket.
        if (f3 < f1) {
            x0 = x1, f0 = f1, x1 = x3, f1 = f3;
        } else {
            xx2 = x3, f2 = f3;
        }
    }
    // The best point found must beat the start strictly; otherwise x stays untouched.
    if (!(f1 < fx)) return 0;
    if (pl > 8) {
        std::printf("Brent%s: %d iter, f(0)=%.9g --> f(%g)=%.9g\n", label, t, fx, x1, f1);
        std::fflush(stdout);
    }
    if (i >= 0) {
        for (int d = 0; d < k1; d++) x[i * k1 + d] += x1 * dx[d];
    } else {
        const INT N = INT(n) * k1;
        for (INT v = 0; v < N; v++) x[v] += x1 * dx[v];
    }
    return 1;
}

int BrentAll(double *x, const double *dx, double fx, double h0, int maxiter) {
    return BrentOne(x, dx, -1, fx, h0, maxiter);
}

// dx is the raw negative gradient, so the first trial moves point i by 0.01*ave_d times the
// gradient length; pt.en serves as f(0) because it equals the one-point potential.
int SteepestDescOne(double *x, int i, point &pt) {
    Gradient(x, i, pt);
    double dir[DIM_MAX];
    for (int d = 0; d < k1; d++) dir[d] = -pt.acc[d];
    return BrentOne(x, dir, i, pt.en, 0.01 * ave_d, 58);
}

// Row-major stride m, only entries at or below the diagonal read; L replaces that triangle, then L
// z = b and L^T y = z are solved. E.g. m = 1, a = 4, b = 2 gives L = 2, z = 1, y = 0.5. m may not
// exceed DIM_MAX.
int CholeskyDecomp(double *a, const double *b, double *y, int m) {
    NBody_Cost += 0.161 * m * m * m;
    for (int p = 0; p < m; p++) {
        double v = a[p * m + p];
        for (int k = 0; k < p; k++) v -= a[p * m + k] * a[p * m + k];
        // The triangle is left partly overwritten on failure.
        if (v <= 0) return 0;
        a[p * m + p] = std::sqrt(v);
        for (int q = p + 1; q < m; q++) {
            double u = a[q * m + p];
            for (int k = 0; k < p; k++) u -= a[q * m + k] * a[p * m + k];
            a[q * m + p] = u / a[p * m + p];
        }
    }
    double z[DIM_MAX];
    for (int p = 0; p < m; p++) {
        double u = b[p];
        for (int k = 0; k < p; k++) u -= a[p * m + k] * z[k];
        z[p] = u / a[p * m + p];
    }
    for (int p = m - 1; p >= 0; p--) {
        double u = z[p];
        for (int k = p + 1; k < m; k++) u -= a[k * m + p] * y[k];
        y[p] = u / a[p * m + p];
    }
    return 1;
}

namespace {

// The fallback direction of an indefinite point Hessian H (full, k1 x k1):
// the Newton step along the eigenvectors whose eigenvalues are clearly
// positive, and a step of 1% of the length scale downhill along the others.
void SpectralDirection(const double *H, const double *g, double *dir) {
    const int m = k1;
    double a[DIM_MAX * DIM_MAX], z[DIM_MAX * DIM_MAX];
    double d[DIM_MAX + 1], e[DIM_MAX + 1], scale[DIM_MAX + 1];
    std::memcpy(a, H, sizeof(double) * size_t(m * m));
    INT low, hi;
    evalf_EigensR_balance(m, a, &low, &hi, scale);
    evalf_EigensR_tred2(m, a, d, e, z);
    evalf_EigensR_tql2(m, d, e, z);
    evalf_EigensR_balback(m, low, hi, scale, z);
    for (int v = 0; v < m; v++) dir[v] = 0;
    // E.g. ave_d = 10 makes the cutoff 1e-8; smaller eigenvalues get the fixed downhill step.
    const double smallest = 1e-6 / (ave_d * ave_d);
    for (int j = 0; j < m; j++) {
        double lambda = d[j + 1], r = 0;
        for (int v = 0; v < m; v++) r += z[v * m + j] * g[v];
        // The sign is chosen against the gradient component r, so dir is already a descent
        // direction and is applied with h0 = +1.
        double zj = lambda > smallest ? -r / lambda : (r > 0 ? -0.01 * ave_d : 0.01 * ave_d);
        for (int v = 0; v < m; v++) dir[v] += zj * z[v * m + j];
    }
}

}  // namespace

// Up to 10 passes, each rebuilding the Hessian; a full Newton step that lowers the one-point
// potential ends the call at once, otherwise a line search moves the point. 0 only when the very
// first line search finds no decrease.
int NewtonOne(double *x, int i, point &pt) {
    const long pl = PrintLevel();
    for (int pass = 0; pass < 10; pass++) {
        Hessian(x, i, pt);
        double gmax = 0, H[DIM_MAX * DIM_MAX];
        for (int d = 0; d < k1; d++) gmax = std::fmax(gmax, std::fabs(pt.acc[d]));
        // The full symmetric copy is taken before CholeskyDecomp overwrites pt.dacc, as the
        // spectral fallback needs the intact matrix.
        for (int a = 0; a < k1; a++)
            for (int b = 0; b <= a; b++) H[a * k1 + b] = H[b * k1 + a] = pt.dacc[a * k1 + b];
        if (pl > 10) {
            std::printf("NewtonOne: i=%d, iter=%d, max_acc=%g, pot=%.9g\n", i, pass, gmax, pt.en);
            std::fflush(stdout);
        }
        if (gmax <= OPT[7] * max_acc_cut) return 1;

        double dir[DIM_MAX], h0;
        if (CholeskyDecomp(pt.dacc, pt.acc, dir, k1)) {
            double *xi = x + i * k1, save[DIM_MAX];
            for (int d = 0; d < k1; d++) {
                save[d] = xi[d];
                xi[d] -= dir[d];
            }
            if (pt.en > TotEnergyOne(x, i)) return 1;
            for (int d = 0; d < k1; d++) xi[d] = save[d];
            // dir solves H*dir = g, so the search starts at h0 = -1, the full Newton step just
            // rejected.
            h0 = -1;
        } else {
            // Charged for the eigendecomposition, which is not counted inside the eigen routines.
            NBody_Cost += 2.58 * k1 * k1 * k1;
            if (pl > 6) {
                std::printf("Cholesky failed for %d, using spectral\n", i);
                std::fflush(stdout);
            }
            SpectralDirection(H, pt.acc, dir);
            h0 = 1;
        }
        if (!BrentOne(x, dir, i, pt.en, h0, 20)) return pass > 0 ? 1 : 0;
    }
    return 1;
}

}  // namespace nbody
