// nbody.cpp: built-in 310, NBody(distance, var, k1 [, k2 [, rho1 [, rho2 [,
// inipos]]]]): n points in k2 dimensions whose distances fit the distance
// matrix, each pair weighted by the inverse of its variance.
//
// The search works in k1 >= k2 dimensions.  A penalty alpha on the extra
// dimensions starts once the fit is fair and grows until their coordinates
// are insignificant, when they are dropped.  Each iteration improves every
// point by Newton or descent steps, runs line searches of the whole
// configuration along its displacement over several past periods and, in
// the last 1000 iterations, full Newton steps over all variables.  The
// result is translated, rotated and sign-normalised.
#include "core/All.h"
#include "numeric/matrix.h"
#include "phylo/nbody.h"
#include "host/toplevel.h"

#include <cfloat>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace nbody {

// OPT[0]  relative growth of alpha per iteration
// OPT[1]  iteration limit; the last 1000 iterations are the final phase
// OPT[2]  convergence: largest gradient component <= OPT[2] * max_acc_cut
// OPT[3]  the first alpha is set below OPT[3] * max_acc_cut
// OPT[4]  growth of alpha per iteration in the final phase
// OPT[5]  alpha grows only while the gradient is <= OPT[5] * max_acc_cut
// OPT[6]  relative tolerance of the line search
// OPT[7]  a point is left alone below OPT[7] * max_acc_cut
double OPT[8] = {0.0207443, 7020, 31.8724, 9082300, 0.000216352, 62390100, 0.00202242, 0.664765};

}  // namespace nbody

using namespace nbody;

namespace {

constexpr int LONGR = 15;               // most long-range periods
constexpr int DefaultPeriods[] = {2, 5, 42, 49, 51};
constexpr double Eps = 2.220446049250313e-16;
constexpr double Sqrt_eps = 1.4901161193847656e-08;  // 2^-26
constexpr int FinalPhase = 1000;        // iterations before the limit with full Newton steps

struct Run {
    double *x = nullptr;
    double *x4 = nullptr;        // direction scratch and the full Newton step
    double *history = nullptr;   // longr slots of n*k1 coordinates
    double *hessian = nullptr;   // (n*k1)^2, only once a full Newton step can run
    double *gradient = nullptr;
    int periods[LONGR];
    int longr = 0;
    double max_dim_cut = 0;
};

void Say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

ALGEB GlobalValue(const char *name) { return A(naminstall(name)[1]); }

// The periods of the long-range line searches: the set GAP, else the
// defaults.
void ReadPeriods(Run &run) {
    ALGEB gap = GlobalValue("GAP");
    if (!isobj(gap, SET)) {
        run.longr = 5;
        for (int l = 0; l < 5; l++) run.periods[l] = DefaultPeriods[l];
        return;
    }
    ALGEB els = A(gap[1]);
    INT m = nargs(els);
    if (m > LONGR) userror("too many elements in GAP");
    for (INT l = 0; l < m; l++) {
        ALGEB e = A(els[l + 1]);
        double v = numeric(e) ? std::rint(DBL(e)) : 0;
        if (!(v >= 1 && v <= 2147483647.0)) userror("GAP does not contain a small posint");
        run.periods[l] = int(v);
    }
    run.longr = int(m);
}

// NBody_Parameters, when a list, replaces the tuning vector.
void ReadParameters() {
    ALGEB p = GlobalValue("NBody_Parameters");
    if (!isobj(p, LIST)) return;
    ALGEB els = A(p[1]);
    if (nargs(els) != 8) userror("wrong number of elements in NBody_Parameters");
    double v[8];
    for (int e = 0; e < 8; e++) {
        ALGEB x = A(els[e + 1]);
        if (!numeric(x) || !(DBL(x) > 0)) userror("invalid entry in NBody_Parameters");
        v[e] = DBL(x);
    }
    for (int e = 0; e < 8; e++) OPT[e] = v[e];
    OPT[1] = std::rint(v[1]);
}

// The number of points: the rows of distance, which must be square, and
// var of the same shape.
int CheckShapes(ALGEB distance, ALGEB var) {
    if (!isobj(distance, LIST)) userror("distance is not a square matrix");
    INT rows = numterms(distance);
    if (rows > 0 && LISTcolumns(distance) != rows) userror("distance is not a square matrix");
    if (!isobj(var, LIST) || numterms(var) != rows) userror("distance and variance are not same size");
    if (rows > 0 && LISTcolumns(var) != rows) userror("variance is not a square matrix");
    return int(rows);
}

// dist and ivar from the argument matrices, with their checks; the mean
// weighted distance.
void ReadMatrices(ALGEB distance, ALGEB var) {
    if (n > 0) {
        ListToArray(distance, dist, n, n);
        ListToArray(var, ivar, n, n);
    }
    double sum = 0;
    INT count = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            double dij = dist[i * n + j], vij = ivar[i * n + j];
            if (dij < 0) userror("NBody: distances must not be negative");
            if (vij < 0) userror("NBody: variances must not be negative");
            if (dij != dist[j * n + i]) userror("Distance matrix is not symmetric");
            if (vij != ivar[j * n + i]) userror("Variance matrix is not symmetric");
            double w = vij != 0 ? 1 / vij : 0;
            ivar[i * n + j] = ivar[j * n + i] = w;
            if (vij != 0) {
                count++;
                sum += dij;
            }
        }
    if (count == 0) userror("Variances are all zero, no distance to fit");
    ave_d = sum / double(count);
}

// The start: the points given in inipos, random ones for the rest.
void StartPositions(double *x, ALGEB inipos) {
    const INT N = INT(n) * k1;
    for (INT v = 0; v < N; v++) x[v] = DBL_MAX;
    if (inipos != nullptr) {
        if (!isobj(inipos, LIST)) userror2(inipos, "inipos is not a LIST");
        ALGEB pts = A(inipos[1]);
        if (nargs(pts) > n) userror("inipos has too many points");
        for (INT p = 0; p < nargs(pts); p++) {
            ALGEB pp = A(pts[p + 1]);
            INT m;
            if (isobj(pp, LISTNUM)) {
                m = LISTNUMLEN(pp);
            } else if (isobj(pp, LIST)) {
                m = nargs(A(pp[1]));
                for (INT d = 0; d < m; d++)
                    if (!numeric(A(A(pp[1])[d + 1]))) userror("inipos is not a matrix");
            } else {
                userror("inipos is not a matrix");
            }
            if (m != k2 && m != k1) userror("wrong number of coordinates in inipos");
            for (INT d = 0; d < m; d++)
                x[p * k1 + d] = isobj(pp, LISTNUM) ? LISTNUMD(pp)[d] : DBL(A(A(pp[1])[d + 1]));
        }
    }
    const double spread = std::sqrt(1.5 / k1) * ave_d;
    for (INT v = 0; v < N; v++)
        if (x[v] == DBL_MAX) x[v] = (2 * mrand() - 1) * spread;
}

// The scale of an insignificant gradient component, refreshed as a
// harmonic mean with the last one.
void ComputeNBodyBounds(const double *x) {
    double sum1 = 0, sum2 = 0, sum3 = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            double s = 0;
            for (int d = 0; d < k1; d++) {
                double dd = x[i * k1 + d] - x[j * k1 + d];
                s += dd * dd;
            }
            double r = std::sqrt(s), t = std::fmax(r, dist[i * n + j]);
            sum1 += r * t * ivar[i * n + j];
            sum3 += r;
            if (t > 0) sum2 += 1 / (s * s);
        }
    double v = (2 * sum1 + 5 * rho1 * sum2 + rho2 * sum3) * Sqrt_eps / (std::sqrt(double(k1)) * ave_d);
    max_acc_cut = max_acc_cut == 0 ? v : 2 / (1 / v + 1 / max_acc_cut);
    if (PrintLevel() > 2) Say("Max partial derivative limit = %g\n", max_acc_cut);
}

// The largest gradient component over all points.
double MaxGradient(const double *x) {
    point pt;
    double m = 0;
    for (int i = 0; i < n; i++) {
        Gradient(x, i, pt);
        for (int d = 0; d < k1; d++) m = std::fmax(m, std::fabs(pt.acc[d]));
    }
    return m;
}

// One sweep of per-point steps; the largest gradient component after it,
// or 0 when the sweep could not lower the potential.
double CompositionAll(double *x) {
    const long pl = PrintLevel();
    double e0 = TotEnergy(x);
    point pt;
    for (int i = 0; i < n; i++)
        if (NewtonOne(x, i, pt) == 0) {
            if (pl > 4) Say("Newton failed, point %d\n", i);
            SteepestDescOne(x, i, pt);
        }
    double e1 = TotEnergy(x);
    if (e1 * Eps >= e0 - e1) {
        if (pl > 4) Say("CompositionAll: could not reduce potential\n");
        return 0;
    }
    if (pl > 4) Say("CompositionAll: potential reduced from %.9g to %.9g\n", e0, e1);
    return MaxGradient(x);
}

double MaxDim(const double *x) {
    double m = 0;
    for (int i = 0; i < n; i++)
        for (int d = k2; d < k1; d++) m = std::fmax(m, std::fabs(x[i * k1 + d]));
    return m;
}

// A Newton step over all variables.  The solver takes at most INDSIZE
// unknowns, so larger configurations skip the step; the Hessian buffer is
// taken the first time the step runs.
void NewtonAll(Run &run) {
    const INT N = INT(n) * k1;
    if (N > INDSIZE) return;
    if (PrintLevel() > 4) Say("Doing a Newton step with all variables\n");
    if (run.hessian == nullptr) WorkingStorage(N * N, double, run.hessian);
    double *h = run.hessian;
    HessianAll(run.x, h, run.gradient);
    // The solve below costs N^3 (seconds at the largest N).
    PollLongSearch();
    for (INT r = 0; r < N; r++)
        for (INT c = r + 1; c < N; c++) h[r * N + c] = h[c * N + r];
    NBody_Cost += 0.282 * double(N) * double(N) * double(N);
    gausselimi(h, run.gradient, run.x4, N);
    BrentAll(run.x, run.x4, TotEnergy(run.x), -1, 40);
    MaxGradient(run.x);  // the closing gradient sweep: only its work counts
}

// The long-range line searches: along the displacement since each period
// last fired.
void LongRange(Run &run, int iter) {
    const INT N = INT(n) * k1;
    for (int l = 0; l < run.longr; l++) {
        if (iter % run.periods[l] != 0) continue;
        double *slot = run.history + INT(l) * N;
        for (INT v = 0; v < N; v++) run.x4[v] = run.x[v] - slot[v];
        if (BrentAll(run.x, run.x4, TotEnergy(run.x), 0.125, 8) && PrintLevel() > 2)
            Say("Long range (order %2d) Brent, %.10g\n", run.periods[l], TotEnergy(run.x));
        std::memcpy(slot, run.x, size_t(N) * sizeof(double));
    }
}

// Keeps the first k2 coordinates of every point (of the configuration and
// of the history slots) and makes k2 the current dimension.
void DropExtraDimensions(Run &run) {
    auto pack = [](double *a) {
        for (int i = 0; i < n; i++)
            for (int d = 0; d < k2; d++) a[i * k2 + d] = a[i * k1 + d];
    };
    pack(run.x);
    for (int l = 0; l < run.longr; l++) {
        double *slot = run.history + INT(l) * n * k1;
        pack(slot);
        // The slots keep their old spacing; move the packed one into place.
        std::memmove(run.history + INT(l) * n * k2, slot, size_t(n) * size_t(k2) * sizeof(double));
    }
    k1 = k2;
}

}  // namespace

// Point 0 to the origin, point 1 onto axis 0, point 2 into the plane of
// axes 0 and 1, and so on; each axis signed so that its largest coordinate
// is positive; coordinates below 1e-8 of the largest cleared.
void NBodyNormalize(double *x, int np, int k) {
    for (int p = np - 1; p >= 0; p--)
        for (int d = 0; d < k; d++) x[p * k + d] -= x[d];
    if (k < np) {
        double R[DIM_MAX * DIM_MAX], Q[DIM_MAX * DIM_MAX];
        for (int a = 0; a < k; a++)
            for (int b = 0; b < k; b++) {
                R[a * k + b] = x[(b + 1) * k + a];
                Q[a * k + b] = a == b;
            }
        auto rotate = [k](double *M, int a, int b, int from, double co, double si) {
            for (int m = from; m < k; m++) {
                double rb = M[b * k + m], ra = M[a * k + m];
                M[b * k + m] = co * rb - si * ra;
                M[a * k + m] = co * ra + si * rb;
            }
        };
        for (int a = 0; a < k - 1; a++)
            for (int b = a + 1; b < k; b++) {
                if (R[b * k + a] == 0) continue;
                double cot = R[a * k + a] / R[b * k + a];
                double si = 1 / std::sqrt(cot * cot + 1), co = si * cot;
                rotate(Q, a, b, 0, co, si);
                rotate(R, a, b, a, co, si);
                R[b * k + a] = 0;
            }
        for (int p = 1; p < np; p++) {
            double y[DIM_MAX];
            for (int a = 0; a < k; a++) {
                y[a] = 0;
                for (int b = 0; b < k; b++) y[a] += Q[a * k + b] * x[p * k + b];
            }
            for (int a = 0; a < k; a++) x[p * k + a] = y[a];
        }
    }
    double M = 0;
    for (int d = 0; d < k; d++) {
        double big = 0;
        int at = 0;
        for (int p = 0; p < np; p++)
            if (std::fabs(x[p * k + d]) > big) big = std::fabs(x[p * k + d]), at = p;
        if (x[at * k + d] < 0)
            for (int p = 0; p < np; p++) x[p * k + d] = -x[p * k + d];
        M = std::fmax(M, big);
    }
    for (INT v = 0; v < INT(np) * k; v++)
        if (std::fabs(x[v]) < 1e-8 * M) x[v] = 0;
}

namespace {

// The iterations until convergence; the result matrix.  Each iteration
// first looks for an interrupt: the names of results are written only after
// the last one.
ALGEB Iterate(Run &run) {
    const double maxiter = OPT[1];
    if (maxiter <= 0) userror("Did not converge");
    for (int iter = 0;; iter++) {
        PollLongSearch();
        const long pl = PrintLevel();
        if (iter < 10 || iter % 10 == 0) ComputeNBodyBounds(run.x);
        double max_acc = CompositionAll(run.x);
        double max_dim = MaxDim(run.x);
        if (pl > 2)
            Say("NBody: %d, alpha=%g, r_der=%.2f, e_dim=%g, pot=%.9g\n", iter, alpha,
                max_acc / max_acc_cut, max_dim, TotEnergy(run.x));
        LongRange(run, iter);
        const bool finalPhase = iter > maxiter - FinalPhase;
        if (finalPhase && (iter % 4 == 2 || iter % 5 == 0)) NewtonAll(run);

        const bool squeezed = k1 == k2;
        if (!squeezed) {
            double t = 0;
            if (alpha == 0 && max_acc < OPT[3] * max_acc_cut)
                for (int i = 0; i < n; i++)
                    for (int d = k2; d < k1; d++) t += run.x[i * k1 + d] * run.x[i * k1 + d];
            // With every extra coordinate exactly 0 there is nothing to
            // squeeze: the drop below applies at once.
            if (alpha == 0 && max_acc < OPT[3] * max_acc_cut && t > 0) {
                alpha = TotEnergy(run.x) / 100 / t;
                if (pl > 2) Say("Initial alpha = %g\n", alpha);
            } else if (max_dim <= run.max_dim_cut) {
                if (pl > 2) Say("reducing dimension from %d to %d\n", k1, k2);
                DropExtraDimensions(run);
            } else if (finalPhase) {
                alpha *= 1 + (iter - (maxiter - FinalPhase)) * OPT[4];
            } else if (max_acc <= OPT[5] * max_acc_cut) {
                alpha *= 1 + OPT[0];
            }
        } else if (max_acc <= OPT[2] * max_acc_cut) {
            assign(naminstall("NBodyPotential"), NewNumber(TotEnergy(run.x)), 0);
            assign(naminstall("NBody_Cost"), NewNumber(NBody_Cost), 0);
            NBodyNormalize(run.x, n, k2);
            ALGEB r = NewMatrix(run.x, n, k2);
            WSReturn();
            return r;
        }
        if (iter + 1 >= maxiter) userror("Did not converge");
    }
}

}  // namespace

ALGEB BiNBody(ALGEB t, ALGEB functname) {
    const INT na = nargs(t);
    if (na < 3) CountError(functname, na);
    ALGEB distance = A(t[1]), var = A(t[2]);
    const int a_k1 = toInteger(A(t[3]));
    const int a_k2 = na >= 4 ? toInteger(A(t[4])) : a_k1;
    double a_rho1 = na >= 5 ? DBL(A(t[5])) : 0;
    const double a_rho2 = na >= 6 ? DBL(A(t[6])) : 0.01;
    ALGEB inipos = na >= 7 ? A(t[7]) : nullptr;

    Run run;
    ReadPeriods(run);
    ReadParameters();
    if (a_rho1 < 0) userror("NBody: rho1 should not be negative");
    if (a_rho2 < 0) userror("NBody: rho2 should not be negative");
    const int rows = CheckShapes(distance, var);
    if (a_k1 < a_k2) userror("k1 < k2");
    if (a_k1 > DIM_MAX) {
        std::snprintf(estr, ESTRSIZE, "this implementation requires k1 <= %d", DIM_MAX);
        userror(estr);
    }
    if (a_k2 < 1) userror("NBody: the number of dimensions must be positive");
    n = rows;
    k1 = a_k1;
    k2 = a_k2;
    rho1 = a_rho1;
    rho2 = a_rho2;

    const INT N = INT(n) * k1;
    WorkingStorage(INT(n) * n + 1, double, dist);
    WorkingStorage(INT(n) * n + 1, double, ivar);
    ReadMatrices(distance, var);
    WorkingStorage(N, double, run.x);
    WorkingStorage(N, double, x2);
    WorkingStorage(N, double, run.x4);
    WorkingStorage(N, double, run.gradient);
    WorkingStorage(N * run.longr + 1, double, run.history);

    max_acc_cut = 0;
    alpha = 0;
    run.max_dim_cut = ave_d * Sqrt_eps;
    if (PrintLevel() > 2) {
        Say("%d Body problem in %d (%d) dimensions\n", n, k2, k1);
        Say("ExtraDim limit of significance = %g\n", run.max_dim_cut);
    }
    if (rho1 < 1e-32 * std::pow(ave_d, 4)) rho1 = 1e-32 * std::pow(ave_d, 4);
    StartPositions(run.x, inipos);
    std::memset(run.history, 0, size_t(N * run.longr) * sizeof(double));
    return Iterate(run);
}
