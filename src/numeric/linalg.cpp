// linalg.cpp: linear systems by Gaussian elimination with partial pivoting
// (with a residual test in the built-in) and the inverse of a matrix.
// Rows are never moved: p[i] is the row serving as the i-th pivot row and
// ip its inverse.
#include "core/All.h"
#include "core/Macros.h"
#include "numeric/matrix.h"
#include "host/toplevel.h"
#include <cmath>
#include <cstring>


// Step i of the elimination: the row with the largest |a[row][i]| among
// p[i..n-1] (the first of equal ones) becomes the i-th pivot row.  Returns
// that largest value.
static double pivotrow(const double *a, INT n, INT i, int *p, int *ip) {
    INT best = i;
    double mx = std::fabs(a[INT(p[i]) * n + i]);
    for (INT h = i + 1; h < n; h++) {
        double v = std::fabs(a[INT(p[h]) * n + i]);
        if (v > mx) {
            mx = v;
            best = h;
        }
    }
    int t = p[i];
    p[i] = p[best];
    p[best] = t;
    ip[p[i]] = int(i);
    ip[p[best]] = int(best);
    return mx;
}

void gausselimi(double *a, double *b, double *x, INT n) {
    if (n < 1 || n > INDSIZE) userror("dimension too large for GaussElim");
    int p[INDSIZE], ip[INDSIZE];
    for (INT i = 0; i < n; i++) p[i] = ip[i] = int(i);
    // Order 2000 takes seconds: a poll per pivot step.
    for (INT i = 0; i < n; i++) {
        PollLongSearch();
        if (pivotrow(a, n, i, p, ip) == 0) userror("GaussElim: matrix is singular");
        const double *pr = a + INT(p[i]) * n;
        double pv = pr[i], pb = b[p[i]];
        for (INT h = i + 1; h < n; h++) {
            INT r = p[h];
            double *row = a + r * n;
            double m = -row[i] / pv;
            row[i] = 0;
            for (INT k = i + 1; k < n; k++) row[k] += m * pr[k];
            b[r] += m * pb;
        }
    }
    for (INT i = n - 1; i >= 0; i--) {
        const double *row = a + INT(p[i]) * n;
        double s = 0, c = 0;
        for (INT k = i + 1; k < n; k++) ADD_ERR(s, row[k] * x[k], c);
        x[i] = (b[p[i]] - (s + c)) / row[i];
    }
}

ALGEB GaussElim(ALGEB Am, ALGEB b) {
    if (!isobj(Am, LIST)) userror("unable to convert to an array");
    INT n = LENGTH2(A(Am[1])) - 1;
    if (n > INDSIZE) userror("dimension too large for GaussElim");
    Am = LISTtoLISTNUM(Am);
    if (!isobj(b, LIST) && !isobj(b, LISTNUM)) userror("GaussElim: invalid rhs");
    b = LISTtoLISTNUM(b);
    if (!isobj(b, LISTNUM)) userror("GaussElim: invalid rhs");
    if (LENGTH2(b) - 1 != n) userror("GaussElim: incorrect dimensions");
    prtprof(1, "GaussElim", ENVevlstlev);

    double local[INSTACK * INSTACK];
    double rhs[INDSIZE], x[INDSIZE];
    double *a = local;
    if (n > INSTACK) WorkingStorage(n * n, double, a);
    if (n > 0) {
        ListToArray(Am, a, n, n);
        std::memcpy(rhs, LISTNUMD(b), size_t(n) * sizeof(double));
    }
    gausselimi(a, rhs, x, n);

    // Residual test against the original system, row by row: the error
    // relative to the largest partial sum of the row.
    ListToArray(Am, a, n, n);
    const double *bb = LISTNUMD(b);
    double tol = 2.220446049250313e-14 * (double(n) * double(n) * double(n));
    for (INT i = 0; i < n; i++) {
        if (bb[i] == 0) continue;
        const double *row = a + i * n;
        double s = 0, mx = 0;
        for (INT k = 0; k < n; k++) {
            s += row[k] * x[k];
            if (std::fabs(s) > mx) mx = std::fabs(s);
        }
        if (mx != 0 && std::fabs(bb[i] - s) / mx > tol)
            userror("GaussElim: matrix too ill-conditioned");
    }

    ALGEB res = Newl1(n + 1, LISTNUM);
    std::memcpy(LISTNUMD(res), x, size_t(n) * sizeof(double));
    WSReturn();
    prtprof(0, "GaussElim", ENVevlstlev);
    return res;
}

void inversei(double *a, double *inv, INT n) {
    if (n < 1 || n > INDSIZE) userror("dimension too large for matrix inverse");
    int p[INDSIZE], ip[INDSIZE];
    for (INT i = 0; i < n; i++) p[i] = ip[i] = int(i);
    // LU factors in permuted row order: the negated multipliers stay in
    // place of the entries they eliminated.
    for (INT i = 0; i < n; i++) {
        PollLongSearch();  // order 2000 takes seconds
        if (pivotrow(a, n, i, p, ip) == 0) userror("matrix_inverse: matrix is singular");
        const double *pr = a + INT(p[i]) * n;
        double pv = pr[i];
        for (INT h = i + 1; h < n; h++) {
            double *row = a + INT(p[h]) * n;
            double m = -row[i] / pv;
            row[i] = m;
            for (INT k = i + 1; k < n; k++) row[k] += m * pr[k];
        }
    }
    double y[INDSIZE], x[INDSIZE];
    for (INT col = 0; col < n; col++) {
        PollLongSearch();
        // Forward substitution of the unit vector in pivot order.
        for (INT r = 0; r < n; r++) y[r] = r == col ? 1 : 0;
        for (INT i = 0; i < n; i++) {
            double yi = y[p[i]];
            for (INT h = i + 1; h < n; h++) {
                INT r = p[h];
                y[r] += a[r * n + i] * yi;
            }
        }
        // Back substitution.
        for (INT i = n - 1; i >= 0; i--) {
            const double *row = a + INT(p[i]) * n;
            double s = 0;
            for (INT k = i + 1; k < n; k++) s += row[k] * x[k];
            x[i] = (y[p[i]] - s) / row[i];
        }
        for (INT i = 0; i < n; i++) inv[i * n + col] = x[i];
    }
}

ALGEB matrix_inverse(ALGEB Am) {
    if (!isobj(Am, LIST)) userror("unable to convert to an array");
    INT n = LENGTH2(A(Am[1])) - 1;
    if (n < 1 || n > INDSIZE) userror("dimension too large for matrix inverse");
    prtprof(1, "matrix_inverse", ENVevlstlev);
    double la[INSTACK * INSTACK], linv[INSTACK * INSTACK];
    double *a = la, *inv = linv;
    if (n > INSTACK) {
        WorkingStorage(n * n, double, a);
        WorkingStorage(n * n, double, inv);
    }
    ListToArray(Am, a, n, n);
    inversei(a, inv, n);
    ALGEB res = NewMatrix(inv, n, n);
    WSReturn();
    prtprof(0, "matrix_inverse", ENVevlstlev);
    return res;
}

// ---------------------------------------------------------------------------
// Built-in entries

ALGEB BiGaussElim(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n != 2) CountError(functname, n);
    return GaussElim(A(t[1]), A(t[2]));
}

ALGEB BiMatrixInverse(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n != 1) CountError(functname, n);
    return matrix_inverse(A(t[1]));
}
