// eigen.cpp: eigenvalues and eigenvectors of a real symmetric matrix by
// balancing, Householder tridiagonalisation, implicit QL with shifts and
// back-transformation of the eigenvectors.
//
// The routines index their row-major n x n arrays from 1, as the classic
// formulations of these algorithms do: element (i, j) is at
// (i - 1) * n + (j - 1), and the vectors d, e are used from index 1.
#include "core/All.h"
#include "numeric/matrix.h"
#include "host/toplevel.h"
#include <cmath>
#include <cstdio>
#include <cstring>


#define EL(M, i, j) ((M)[((i) - 1) * n + ((j) - 1)])

// Exchanges row and column j with row and column m within the active part.
static void exchange(INT n, double *A, INT j, INT m, INT k, INT l, double *d) {
    d[m] = double(j);
    if (j == m) return;
    for (INT i = 1; i <= l; i++) {
        double f = EL(A, i, j);
        EL(A, i, j) = EL(A, i, m);
        EL(A, i, m) = f;
    }
    for (INT i = k; i <= n; i++) {
        double f = EL(A, j, i);
        EL(A, j, i) = EL(A, m, i);
        EL(A, m, i) = f;
    }
}

void evalf_EigensR_balance(INT n, double *A, INT *low, INT *hi, double *d) {
    const double radix = 10, b2 = 100;
    INT k = 1, l = n;

    // Rows isolating an eigenvalue (no off-diagonal entry in columns
    // 1..l) go to the bottom.
    for (bool again = true; again && l >= 1;) {
        PollLongSearch();
        again = false;
        for (INT j = l; j >= 1; j--) {
            bool isolated = true;
            for (INT i = 1; i <= l; i++)
                if (i != j && EL(A, j, i) != 0) {
                    isolated = false;
                    break;
                }
            if (!isolated) continue;
            exchange(n, A, j, l, k, l, d);
            if (l == 1) {
                *low = k;
                *hi = l;
                return;
            }
            l--;
            again = true;
            break;
        }
    }
    // Columns isolating an eigenvalue (no off-diagonal entry in rows k..l)
    // go to the left.
    for (bool again = true; again;) {
        PollLongSearch();
        again = false;
        for (INT j = k; j <= l; j++) {
            bool isolated = true;
            for (INT i = k; i <= l; i++)
                if (i != j && EL(A, i, j) != 0) {
                    isolated = false;
                    break;
                }
            if (!isolated) continue;
            exchange(n, A, j, k, k, l, d);
            k++;
            again = true;
            break;
        }
    }

    // Scaling of rows and columns k..l by powers of the radix.
    for (INT i = k; i <= l; i++) d[i] = 1;
    for (bool noconv = true; noconv;) {
        PollLongSearch();
        noconv = false;
        for (INT i = k; i <= l; i++) {
            double c = 0, r = 0;
            for (INT j = k; j <= l; j++) {
                if (j == i) continue;
                c += std::fabs(EL(A, j, i));
                r += std::fabs(EL(A, i, j));
            }
            // Guard against a zero norm through underflow, and against norms
            // whose steps below overflow: there c would never leave the loops.
            if (c == 0 || r == 0 || !std::isfinite(r * radix)) continue;
            double g = r / radix, f = 1, s = c + r;
            while (c < g) {
                f *= radix;
                c *= b2;
            }
            g = r * radix;
            while (c >= g) {
                f /= radix;
                c *= 0.01;
            }
            if ((c + r) / f >= 0.95 * s) continue;
            g = 1 / f;
            d[i] *= f;
            noconv = true;
            for (INT j = k; j <= n; j++) EL(A, i, j) *= g;
            for (INT j = 1; j <= l; j++) EL(A, j, i) *= f;
        }
    }
    *low = k;
    *hi = l;
}

void evalf_EigensR_tred2(INT n, const double *A, double *d, double *e, double *Z) {
    for (INT i = 1; i <= n; i++) {
        for (INT j = i; j <= n; j++) EL(Z, j, i) = EL(A, j, i);
        d[i] = EL(A, n, i);
    }
    if (n > 1) {
        for (INT i = n; i >= 2; i--) {
            PollLongSearch();
            INT l = i - 1;
            double h = 0, scale = 0;
            if (l >= 2)
                for (INT k = 1; k <= l; k++) scale += std::fabs(d[k]);
            if (l < 2 || scale == 0) {
                e[i] = d[l];
                for (INT j = 1; j <= l; j++) {
                    d[j] = EL(Z, l, j);
                    EL(Z, i, j) = 0;
                    EL(Z, j, i) = 0;
                }
                d[i] = h;
                continue;
            }
            for (INT k = 1; k <= l; k++) {
                d[k] /= scale;
                h += d[k] * d[k];
            }
            double f = d[l];
            double g = -std::copysign(std::sqrt(h), f);
            e[i] = scale * g;
            h -= f * g;
            d[l] = f - g;
            // Form A * u.
            for (INT j = 1; j <= l; j++) e[j] = 0;
            for (INT j = 1; j <= l; j++) {
                f = d[j];
                EL(Z, j, i) = f;
                g = e[j] + EL(Z, j, j) * f;
                for (INT k = j + 1; k <= l; k++) {
                    g += EL(Z, k, j) * d[k];
                    e[k] += EL(Z, k, j) * f;
                }
                e[j] = g;
            }
            // Form p.
            f = 0;
            for (INT j = 1; j <= l; j++) {
                e[j] /= h;
                f += e[j] * d[j];
            }
            double hh = f / (h + h);
            // Form q.
            for (INT j = 1; j <= l; j++) e[j] -= hh * d[j];
            // Form the reduced matrix.
            for (INT j = 1; j <= l; j++) {
                f = d[j];
                g = e[j];
                for (INT k = j; k <= l; k++) EL(Z, k, j) = EL(Z, k, j) - f * e[k] - g * d[k];
                d[j] = EL(Z, l, j);
                EL(Z, i, j) = 0;
            }
            d[i] = h;
        }
        // Accumulate the transformations: as long as the reduction, so it
        // polls as often.
        for (INT i = 2; i <= n; i++) {
            PollLongSearch();
            INT l = i - 1;
            EL(Z, n, l) = EL(Z, l, l);
            EL(Z, l, l) = 1;
            double h = d[i];
            if (h != 0) {
                for (INT k = 1; k <= l; k++) d[k] = EL(Z, k, i) / h;
                for (INT j = 1; j <= l; j++) {
                    double g = 0;
                    for (INT k = 1; k <= l; k++) g += EL(Z, k, i) * EL(Z, k, j);
                    for (INT k = 1; k <= l; k++) EL(Z, k, j) -= g * d[k];
                }
            }
            for (INT k = 1; k <= l; k++) EL(Z, k, i) = 0;
        }
    }
    for (INT i = 1; i <= n; i++) {
        d[i] = EL(Z, n, i);
        EL(Z, n, i) = 0;
    }
    EL(Z, n, n) = 1;
    e[1] = 0;
}

void evalf_EigensR_tql2(INT n, double *d, double *e, double *Z) {
    if (n <= 1) return;
    for (INT i = 2; i <= n; i++) e[i - 1] = e[i];
    double f = 0, tst1 = 0;
    e[n] = 0;
    for (INT l = 1; l <= n; l++) {
        PollLongSearch();
        int iter = 0;
        double h = std::fabs(d[l]) + std::fabs(e[l]);
        if (tst1 < h) tst1 = h;
        // A small sub-diagonal element; e[n] is 0, so the search ends.
        INT m = l;
        for (; m <= n; m++)
            if (tst1 + std::fabs(e[m]) == tst1) break;
        if (m > n) m = n;
        if (m != l) {
            do {
                // Up to 30 sweeps of the vectors, each n * (m - l) rotations.
                PollLongSearch();
                if (iter == 30) userror("bad matrix condition: does not converge");
                iter++;
                // The shift.
                INT l1 = l + 1, l2 = l1 + 1;
                double g = d[l];
                double p = (d[l1] - g) / (2 * e[l]);
                double r = std::hypot(p, 1.0);
                d[l] = e[l] / (p + std::copysign(r, p));
                d[l1] = e[l] * (p + std::copysign(r, p));
                double dl1 = d[l1];
                h = g - d[l];
                for (INT i = l2; i <= n; i++) d[i] -= h;
                f += h;
                // The QL transformation.
                p = d[m];
                double c = 1, c2 = c, c3 = c, el1 = e[l1], s = 0, s2 = 0;
                for (INT i = m - 1; i >= l; i--) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * e[i];
                    h = c * p;
                    r = std::hypot(p, e[i]);
                    e[i + 1] = s * r;
                    s = e[i] / r;
                    c = p / r;
                    p = c * d[i] - s * g;
                    d[i + 1] = h + s * (c * g + s * d[i]);
                    // The vectors.
                    for (INT k = 1; k <= n; k++) {
                        h = EL(Z, k, i + 1);
                        EL(Z, k, i + 1) = s * EL(Z, k, i) + c * h;
                        EL(Z, k, i) = c * EL(Z, k, i) - s * h;
                    }
                }
                p = -s * s2 * c3 * el1 * e[l] / dl1;
                e[l] = s * p;
                d[l] = c * p;
            } while (tst1 + std::fabs(e[l]) > tst1);
        }
        d[l] += f;
    }
    // Ascending order: selection of the smallest, the first of equal values
    // kept; the vectors follow.
    for (INT ii = 2; ii <= n; ii++) {
        INT i = ii - 1, k = i;
        double p = d[i];
        for (INT j = ii; j <= n; j++)
            if (d[j] < p) {
                k = j;
                p = d[j];
            }
        if (k == i) continue;
        d[k] = d[i];
        d[i] = p;
        for (INT j = 1; j <= n; j++) {
            double t = EL(Z, j, i);
            EL(Z, j, i) = EL(Z, j, k);
            EL(Z, j, k) = t;
        }
    }
}

void evalf_EigensR_balback(INT n, INT low, INT hi, const double *d, double *Z) {
    if (hi != low)
        for (INT i = low; i <= hi; i++) {
            double s = d[i];
            for (INT j = 1; j <= n; j++) EL(Z, i, j) *= s;
        }
    for (INT ii = 1; ii <= n; ii++) {
        INT i = ii;
        if (i >= low && i <= hi) continue;
        if (i < low) i = low - ii;
        INT k = INT(d[i]);
        if (k == i) continue;
        for (INT j = 1; j <= n; j++) {
            double s = EL(Z, i, j);
            EL(Z, i, j) = EL(Z, k, j);
            EL(Z, k, j) = s;
        }
    }
}

#undef EL

// ---------------------------------------------------------------------------
// The built-in

// The iteration multiplies pairs of entries (the QL rotations, the norms of
// the balancing), so it needs entries whose squares stay well inside the
// doubles.  A matrix whose largest magnitude lies outside 2^-256 .. 2^256
// is scaled by a power of two first, which is exact and changes neither
// the eigenvectors nor anything for matrices inside the range; its
// eigenvalues are scaled back.  Returns the exponent taken out (0: none).
static int TakeOutScale(double *a, INT n) {
    constexpr int SafeExponent = 256;
    double largest = 0;
    for (INT k = 0; k < n * n; k++) largest = std::fmax(largest, std::fabs(a[k]));
    if (largest == 0) return 0;
    const int e = std::ilogb(largest);
    if (e >= -SafeExponent && e <= SafeExponent) return 0;
    for (INT k = 0; k < n * n; k++) a[k] = std::ldexp(a[k], -e);
    return e;
}

static void PutBackScale(double *d, INT n, int e) {
    if (e == 0) return;
    for (INT i = 1; i <= n; i++) d[i] = std::ldexp(d[i], e);
}

// Eigenvalues beyond the doubles (of a matrix near the largest numbers)
// cannot be returned.
static void CheckRepresentable(const double *x, INT count) {
    for (INT k = 0; k < count; k++)
        if (!std::isfinite(x[k])) userror(UnableToRepresent);
}

ALGEB Eigenvalues(ALGEB t) {
    INT nargs = LENGTH2(t) - 1;
    if (nargs < 1 || nargs > 2) userror("invalid arguments");
    ALGEB Am = A(t[1]);
    if (!type_matrix(Am, tyname[TYnumeric])) userror("invalid arguments");
    ALGEB name = nargs == 2 ? A(t[2]) : 0;
    if (name != 0 && !isobj(name, NAME)) userror("invalid arguments");
    INT n = LENGTH2(A(Am[1])) - 1;
    if (n > MAXDIM) userror("matrix too large to be solved");
    prtprof(1, "Eigenvalues", ENVevlstlev);

    double la[INSTACK * INSTACK], lz[INSTACK * INSTACK];
    double d[MAXDIM + 1], e[MAXDIM + 1], scale[MAXDIM + 1];
    double *a = la, *z = lz;
    if (n > INSTACK) {
        WorkingStorage(n * n, double, a);
        WorkingStorage(n * n, double, z);
    }
    ListToArray(Am, a, n, n);

    for (INT i = 0; i < n; i++)
        for (INT j = i + 1; j < n; j++) {
            double aij = a[i * n + j], aji = a[j * n + i];
            if (!(std::fabs(aij - aji) <= std::fabs(aij) * 1e-14)) {
                if (CurFrame != nullptr && CurFrame[ENVprintlevel] > 1) {
                    std::printf("[%d,%d]=%.16g, [%d,%d]=%.16g, dif=%g\n", int(i + 1), int(j + 1),
                                aij, int(j + 1), int(i + 1), aji, aij - aji);
                    std::fflush(stdout);
                }
                userror("input matrix must be symmetric");
            }
        }

    ALGEB vectors = 0;
    if (n > 0) {
        INT low, hi;
        const int exponent = TakeOutScale(a, n);
        evalf_EigensR_balance(n, a, &low, &hi, scale);
        evalf_EigensR_tred2(n, a, d, e, z);
        evalf_EigensR_tql2(n, d, e, z);
        PutBackScale(d, n, exponent);
        CheckRepresentable(d + 1, n);
        if (name != 0) {
            evalf_EigensR_balback(n, low, hi, scale, z);
            CheckRepresentable(z, n * n);
            vectors = NewMatrix(z, n, n);
        }
    } else if (name != 0) {
        vectors = EmptyList;
    }
    ALGEB res = Newl1(n + 1, LISTNUM);
    if (n > 0) std::memcpy(LISTNUMD(res), d + 1, size_t(n) * sizeof(double));
    WSReturn();
    if (name != 0) assign(name, vectors, 0);
    prtprof(0, "Eigenvalues", ENVevlstlev);
    return res;
}

ALGEB BiEigenvalues(ALGEB t, ALGEB functname) {
    (void)functname;
    return Eigenvalues(t);
}
