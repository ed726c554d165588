// mexp.cpp: the exponential of a matrix (scaling and squaring over a Taylor
// series, with a sparse variant for large rate matrices) and the logarithm
// of a matrix (a series around a multiple of the identity).
#include "core/All.h"
#include "numeric/matrix.h"
#include "host/toplevel.h"
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif


// One non-zero entry of a sparse matrix.
struct SparseEntry {
    double val;
    int row, col;
};
// The entries of the matrix being exponentiated (working storage, valid
// during one sparse exponential).
static struct SparseEntry *SparseEntry;

// The most terms the logarithm's series may take.  A singular argument
// leaves the terms bounded without converging; this ends that search.
constexpr INT MLOGMAXTERMS = 100000;

// c = x * t / m, each entry a plain sum over k ascending; returns the
// largest |c| entry.
static double seriesterm(const double *x, const double *t, double *c, INT n, double m) {
    double w = 0;
    for (INT i = 0; i < n; i++) {
        PollLongSearch();  // a term of order 2000 takes seconds
        const double *xi = x + i * n;
        double *ci = c + i * n;
        INT j = 0;
#if defined(__SSE2__)
        __m128d mv = _mm_set1_pd(m);
        for (; j + 8 <= n; j += 8) {
            __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
            for (INT k = 0; k < n; k++) {
                __m128d a = _mm_set1_pd(xi[k]);
                const double *tk = t + k * n + j;
                s0 = _mm_add_pd(s0, _mm_mul_pd(a, _mm_loadu_pd(tk)));
                s1 = _mm_add_pd(s1, _mm_mul_pd(a, _mm_loadu_pd(tk + 2)));
                s2 = _mm_add_pd(s2, _mm_mul_pd(a, _mm_loadu_pd(tk + 4)));
                s3 = _mm_add_pd(s3, _mm_mul_pd(a, _mm_loadu_pd(tk + 6)));
            }
            _mm_storeu_pd(ci + j, _mm_div_pd(s0, mv));
            _mm_storeu_pd(ci + j + 2, _mm_div_pd(s1, mv));
            _mm_storeu_pd(ci + j + 4, _mm_div_pd(s2, mv));
            _mm_storeu_pd(ci + j + 6, _mm_div_pd(s3, mv));
        }
        for (; j + 2 <= n; j += 2) {
            __m128d s0 = _mm_setzero_pd();
            for (INT k = 0; k < n; k++)
                s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_set1_pd(xi[k]), _mm_loadu_pd(t + k * n + j)));
            _mm_storeu_pd(ci + j, _mm_div_pd(s0, mv));
        }
#endif
        for (; j < n; j++) {
            double s = 0;
            for (INT k = 0; k < n; k++) s += xi[k] * t[k * n + j];
            ci[j] = s / m;
        }
        for (j = 0; j < n; j++) {
            double a = std::fabs(ci[j]);
            if (a > w) w = a;
        }
    }
    return w;
}

// The k squarings that turn r = exp(x / 2^k) - I into exp(x) in r; p is
// scratch.  While the diagonal stays within [-0.5, 0.5] the square is taken
// in the shifted form (I + r)^2 - I = 2r + r*r.
static void squarings(double *r, double *p, INT n, int k) {
    INT nn = n * n;
    bool shifted = true;
    for (int s = 0; s < k; s++) {
        mmul(r, r, p, n);
        if (shifted) {
            for (INT i = 0; i < nn; i++) r[i] = 2 * r[i] + p[i];
            for (INT i = 0; i < n; i++) {
                double d = r[i * n + i];
                if (d < -0.5 || d > 0.5) {
                    shifted = false;
                    break;
                }
            }
            if (!shifted)
                for (INT i = 0; i < n; i++) r[i * n + i] += 1;
        } else {
            std::memcpy(r, p, size_t(nn) * sizeof(double));
        }
    }
    if (shifted)
        for (INT i = 0; i < n; i++) r[i * n + i] += 1;
    for (INT i = 0; i < nn; i++)
        if (!std::isfinite(r[i])) userror(UnableToRepresent);
}

// The scaling exponent of a norm.
static int scaleexponent(double v) {
    int k = v > 0 ? std::ilogb(v) : 0;
    if (k < 0) k = 0;
    if (k > 1022) userror("cannot compute exp of a matrix");
    return k;
}

void mexp(double *x, double *t, double *c, double *r, INT n) {
    INT nn = n * n;
    double norm = 0;
    INT nonz = 0;
    for (INT i = 0; i < n; i++) {
        double s = 0;
        for (INT j = 0; j < n; j++) {
            double v = x[i * n + j];
            s += std::fabs(v);
            if (v != 0) nonz++;
        }
        if (s > norm) norm = s;
    }
    if (n > 30 && nonz <= 9 * n) {
        mexp_sparse(x, t, c, r, n, nonz, norm);
        return;
    }
    int k = scaleexponent(200 * norm);
    double scale = std::ldexp(1.0, k);
    for (INT i = 0; i < nn; i++) x[i] /= scale;
    std::memcpy(t, x, size_t(nn) * sizeof(double));
    std::memset(r, 0, size_t(nn) * sizeof(double));
    for (INT m = 2;; m++) {
        double w = seriesterm(x, t, c, n, double(m));
        std::swap(t, c);
        for (INT i = 0; i < nn; i++) r[i] += t[i];
        if (w <= double(m + 1) * 0.01 * DBL_EPSILON) break;
    }
    for (INT i = 0; i < nn; i++) r[i] += x[i];
    squarings(r, c, n, k);
}

void mexp_sparse(double *x, double *t, double *c, double *r, INT n, INT nonz, double norm) {
    INT nn = n * n;
    int k = scaleexponent(norm);
    double scale = std::ldexp(1.0, k);
    for (INT i = 0; i < nn; i++) x[i] /= scale;
    WorkingStorage(nonz > 0 ? nonz : 1, struct SparseEntry, SparseEntry);
    INT ne = 0;
    for (INT i = 0; i < n; i++)
        for (INT j = 0; j < n; j++)
            if (x[i * n + j] != 0 && ne < nonz) {
                SparseEntry[ne].val = x[i * n + j];
                SparseEntry[ne].row = int(i);
                SparseEntry[ne].col = int(j);
                ne++;
            }
    std::memcpy(t, x, size_t(nn) * sizeof(double));
    std::memset(r, 0, size_t(nn) * sizeof(double));
    for (INT m = 2;; m++) {
        double w = 0, dm = double(m);
        for (INT i = 0; i < n; i++) {
            PollLongSearch();
            const double *ti = t + i * n;
            double *ci = c + i * n;
            std::memset(ci, 0, size_t(n) * sizeof(double));
            for (INT e = 0; e < ne; e++) ci[SparseEntry[e].col] += ti[SparseEntry[e].row] * SparseEntry[e].val;
            double *ri = r + i * n;
            for (INT j = 0; j < n; j++) {
                double v = ci[j] / dm;
                ci[j] = v;
                double a = std::fabs(v);
                if (a > w) w = a;
                ri[j] += v;
            }
        }
        std::swap(t, c);
        if (w <= double(m + 1) * 0.1 * DBL_EPSILON) break;
    }
    SparseEntry = nullptr;
    for (INT i = 0; i < nn; i++) r[i] += x[i];
    squarings(r, c, n, k);
}

// The order of a square matrix argument, after its rows went through
// LISTtoLISTNUM (in *x).
static INT squareorder(ALGEB *x) {
    if (!isobj(*x, LIST)) userror("unable to convert to an array");
    INT n = LENGTH2(A((*x)[1])) - 1;
    if (n > 0) *x = LISTtoLISTNUM(*x);
    return n;
}

// A square matrix argument of order n in working storage (x), followed by
// three blocks of its size for the work (w1, w2, w3).  The empty matrix
// takes no storage.
struct SquareWork {
    INT n = 0;
    double *x = nullptr, *w1 = nullptr, *w2 = nullptr, *w3 = nullptr;
};

static SquareWork loadsquare(ALGEB arg) {
    SquareWork w;
    w.n = squareorder(&arg);
    if (w.n == 0) return w;
    const INT nn = w.n * w.n;
    WorkingStorage(4 * nn, double, w.x);
    w.w1 = w.x + nn;
    w.w2 = w.w1 + nn;
    w.w3 = w.w2 + nn;
    ListToArray(arg, w.x, w.n, w.n);
    return w;
}

ALGEB maexp(ALGEB arg) {
    const SquareWork w = loadsquare(arg);
    if (w.n == 0) return EmptyList;
    mexp(w.x, w.w1, w.w2, w.w3, w.n);
    ALGEB res = NewMatrix(w.w3, w.n, w.n);
    WSReturn();
    return res;
}

ALGEB mlog(ALGEB arg) {
    const SquareWork w = loadsquare(arg);
    if (w.n == 0) return EmptyList;
    const INT n = w.n, nn = n * n;
    double *X = w.x, *t = w.w1, *r = w.w2, *c = w.w3;

    // Gershgorin discs: all eigenvalues lie within [-lo, hi].
    double lo = 0, hi = 0;
    for (INT i = 0; i < n; i++) {
        double u = X[i * n + i], s = 0;
        for (INT j = 0; j < n; j++)
            if (j != i) s += std::fabs(X[i * n + j]);
        if (i == 0 || s - u > lo) lo = s - u;
        if (u + s > hi) hi = u + s;
    }
    if (!(lo < hi)) userror("Cannot compute log of matrix");
    double fac = 0;
    if (lo < 0) {
        fac = 2 / (hi - lo);
    } else {
        for (INT i = 0; i < n; i++) {
            double d = X[i * n + i];
            if (d > 0 && 0.1 / d > fac) fac = 0.1 / d;
        }
    }

    // log(fac X) = log(I + A) = A - A^2/2 + A^3/3 - ...
    for (INT i = 0; i < nn; i++) X[i] *= fac;
    for (INT i = 0; i < n; i++) X[i * n + i] -= 1;
    std::memcpy(t, X, size_t(nn) * sizeof(double));
    std::memset(r, 0, size_t(nn) * sizeof(double));
    for (INT m = 2;; m++) {
        mmul(X, t, c, n);
        double w = 0, dm = double(m);
        for (INT i = 0; i < nn; i++) {
            double v = c[i];
            t[i] = -v;
            r[i] += -v / dm;
            double a = std::fabs(v);
            if (a > w) w = a;
        }
        if (m > 30 && w >= 1) userror("Cannot compute log of matrix");
        if (w <= double(m + 1) * DBL_EPSILON * 0.1) break;
        if (m >= MLOGMAXTERMS) userror("Cannot compute log of matrix");
    }
    double lf = std::log(fac);
    for (INT i = 0; i < nn; i++) r[i] += X[i];
    for (INT i = 0; i < n; i++) r[i * n + i] -= lf;
    for (INT i = 0; i < nn; i++)
        if (!std::isfinite(r[i])) userror(UnableToRepresent);
    ALGEB res = NewMatrix(r, n, n);
    WSReturn();
    return res;
}

// ---------------------------------------------------------------------------
// Built-in entries: a number or a matrix.

// The one argument of a call of exp or ln.
static ALGEB onlyargument(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n != 1) CountError(functname, n);
    return A(t[1]);
}

ALGEB BiExp(ALGEB t, ALGEB functname) {
    ALGEB a = onlyargument(t, functname);
    if (isobj(a, LIST)) return maexp(a);
    double x = DBL(a);
    if (x >= 709.1962086421661) KindsError(functname);
    return NewNumber(std::exp(x));
}

ALGEB BiLn(ALGEB t, ALGEB functname) {
    ALGEB a = onlyargument(t, functname);
    if (isobj(a, LIST)) return mlog(a);
    double x = DBL(a);
    if (x <= 0) KindsError(functname);
    return NewNumber(std::log(x));
}
