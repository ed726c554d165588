// matrix.cpp: conversions between matrices of the language and arrays of
// doubles, the array constructor, transpose, the Cholesky factor and the
// matrix product with compensated sums.
#include "core/All.h"
#include "core/Macros.h"
#include "numeric/matrix.h"
#include "host/toplevel.h"
#include "align/kernels.h"
#include "align/simd.h"
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char UnableToRepresent[] = "unable to represent result";


// The number of entries of a row (a LISTNUM or a LIST), -1 for anything else.
static INT rowlength(ALGEB r) {
    if (isobj(r, LISTNUM)) return LENGTH2(r) - 1;
    if (isobj(r, LIST)) return LENGTH2(A(r[1])) - 1;
    return -1;
}

// ---------------------------------------------------------------------------
// Conversions

ALGEB NewMatrix(const double *x, INT m, INT n) {
    if (m <= 0) return EmptyList;
    ALGEB seq = Newl1(m + 1, EXPSEQ);
    for (INT i = 0; i < m; i++) {
        ALGEB row = Newl1(n + 1, LISTNUM);
        if (n > 0) std::memcpy(LISTNUMD(row), x + i * n, size_t(n) * sizeof(double));
        seq[i + 1] = I(row);
    }
    return New2(LIST, seq);
}

void ListToArray(ALGEB x, double *xm, INT m, INT n) {
    if (!isobj(x, LIST) || LENGTH2(A(x[1])) - 1 != m) userror("unable to convert to an array");
    if (m <= 0) return;
    ALGEB rows = A(x[1]);
    for (INT i = 0; i < m; i++) {
        ALGEB r = A(rows[i + 1]);
        double *dst = xm + i * n;
        if (isobj(r, LISTNUM)) {
            if (LENGTH2(r) - 1 != n) userror("unable to convert to an array");
            if (n > 0) std::memcpy(dst, LISTNUMD(r), size_t(n) * sizeof(double));
        } else if (isobj(r, LIST)) {
            ALGEB q = A(r[1]);
            if (LENGTH2(q) - 1 != n) userror("unable to convert to an array");
            for (INT j = 0; j < n; j++) {
                ALGEB e = A(q[j + 1]);
                if (!numeric(e)) userror("unable to convert to an array");
                dst[j] = DBL(e);
            }
        } else {
            userror("unable to convert to an array");
        }
    }
}

ALGEB LISTtoLISTNUM(ALGEB a) {
    if (isobj(a, LISTNUM)) return a;
    ASSERT(isobj(a, LIST));
    ALGEB q = A(a[1]);
    INT n = LENGTH2(q) - 1;
    bool nums = true, nlists = true, lists = true;
    for (INT i = 1; i <= n && (nums || lists); i++) {
        ALGEB e = A(q[i]);
        if (!numeric(e)) nums = false;
        bool isnum = isobj(e, LISTNUM);
        if (!isnum) nlists = false;
        if (!isnum && !isobj(e, LIST)) lists = false;
    }
    if (nums) {
        ALGEB r = Newl1(n + 1, LISTNUM);
        double *d = LISTNUMD(r);
        for (INT i = 1; i <= n; i++) d[i - 1] = DBL(A(q[i]));
        return r;
    }
    if (nlists) return a;
    if (lists) {
        StackGuard();
        ALGEB nq = Newl1(n + 1, EXPSEQ);
        for (INT i = 1; i <= n; i++) nq[i] = I(LISTtoLISTNUM(A(q[i])));
        return New2(LIST, nq);
    }
    return a;
}

INT LISTcolumns(ALGEB a) {
    if (!isobj(a, LIST) || LENGTH2(A(a[1])) < 2) return 0;
    INT l = rowlength(A(A(a[1])[1]));
    return l < 0 ? 0 : l;
}

// ---------------------------------------------------------------------------
// The array constructor

ALGEB CreateArray(ALGEB t, INT i) {
    INT n = LENGTH2(t) - 1;
    ALGEB r = i <= n ? A(t[i]) : 0;
    if (!isobj(r, RANGE) || A(r[1]) != IMM(1) || !IMMINT(A(r[2])) || IMMVAL(A(r[2])) < 0)
        userror("invalid range argument for CreateArray");
    INT k = IMMVAL(A(r[2]));
    if (k == 0) return EmptyList;
    if (i == n || (i + 1 == n && numeric(A(t[n])))) {
        ALGEB v = Newl1(k + 1, LISTNUM);
        if (i < n) {
            double init = DBL(A(t[n]));
            double *d = LISTNUMD(v);
            for (INT j = 0; j < k; j++) d[j] = init;
        }
        return v;
    }
    ALGEB seq = Newl1(k + 1, EXPSEQ);
    ALGEB next = A(t[i + 1]);
    if (i + 1 == n && !isobj(next, RANGE)) {
        for (INT j = 1; j <= k; j++) seq[j] = I(next);
    } else {
        StackGuard();
        for (INT j = 1; j <= k; j++) seq[j] = I(CreateArray(t, i + 1));
    }
    return New2(LIST, seq);
}

// ---------------------------------------------------------------------------
// Transpose

ALGEB transpose(ALGEB a) {
    if (!isobj(a, LIST)) userror("invalid arguments to transpose");
    ALGEB rows = A(a[1]);
    INT m = LENGTH2(rows) - 1;
    if (m == 0) return a;
    INT n = rowlength(A(rows[1]));
    if (n < 0) userror("invalid arguments to transpose");

    // What the rows hold: numbers, nested arrays, or anything else.
    bool num = false, nested = false, general = false;
    for (INT i = 1; i <= m && !general; i++) {
        ALGEB r = A(rows[i]);
        if (isobj(r, LISTNUM)) {
            num = true;
        } else if (isobj(r, LIST)) {
            ALGEB q = A(r[1]);
            INT l = LENGTH2(q) - 1;
            for (INT j = 1; j <= n && j <= l; j++) {
                ALGEB e = A(q[j]);
                if (numeric(e)) {
                    num = true;
                } else if (isobj(e, LIST) || isobj(e, LISTNUM)) {
                    nested = true;
                } else {
                    general = true;
                    break;
                }
            }
        } else {
            userror("invalid arguments to transpose");
        }
    }
    if (nested && !num && !general)
        userror("transposition of higher-order matrices not implemented");
    // Every row must be an array of the first row's length.
    for (INT i = 1; i <= m; i++)
        if (rowlength(A(rows[i])) != n) userror("invalid arguments to transpose");

    ALGEB seq = Newl1(n + 1, EXPSEQ);
    if (num && !nested && !general) {
        for (INT j = 0; j < n; j++) {
            ALGEB col = Newl1(m + 1, LISTNUM);
            double *d = LISTNUMD(col);
            for (INT i = 0; i < m; i++) {
                ALGEB r = A(rows[i + 1]);
                d[i] = isobj(r, LISTNUM) ? LISTNUMD(r)[j] : DBL(A(A(r[1])[j + 1]));
            }
            seq[j + 1] = I(col);
        }
    } else {
        for (INT j = 0; j < n; j++) {
            ALGEB colseq = Newl1(m + 1, EXPSEQ);
            for (INT i = 0; i < m; i++) {
                ALGEB r = A(rows[i + 1]);
                colseq[i + 1] = isobj(r, LISTNUM) ? I(NewNumber(LISTNUMD(r)[j])) : A(r[1])[j + 1];
            }
            seq[j + 1] = I(New2(LIST, colseq));
        }
    }
    return New2(LIST, seq);
}

// ---------------------------------------------------------------------------
// Cholesky

int Choleskyi(double *AA, INT n, double *R) {
    for (INT i = 0; i < n; i++)
        for (INT j = i + 1; j < n; j++) R[i * n + j] = 0;
    for (INT k = 0; k < n; k++) {
        double p = AA[k * n + k];
        if (!(p > 0)) return 0;
        double rkk = std::sqrt(p);
        R[k * n + k] = rkk;
        double inv = 1 / rkk;
        for (INT j = k + 1; j < n; j++) R[j * n + k] = AA[k * n + j] * inv;
        for (INT l = k + 1; l < n; l++) {
            double rl = R[l * n + k];
            double *row = AA + l * n;
            for (INT u = l; u < n; u++) row[u] -= rl * R[u * n + k];
        }
    }
    return 1;
}

ALGEB Cholesky(ALGEB a) {
    if (!isobj(a, LIST)) userror("invalid arguments");
    ALGEB rows = A(a[1]);
    INT n = LENGTH2(rows) - 1;
    if (n <= 0) userror("invalid arguments");
    if (rowlength(A(rows[1])) != n) userror("matrix must be square");
    prtprof(1, "Cholesky", ENVevlstlev);
    double *AA, *R;
    WorkingStorage(n * n, double, AA);
    WorkingStorage(n * n, double, R);
    ListToArray(a, AA, n, n);
    for (INT i = 0; i < n; i++)
        for (INT j = i + 1; j < n; j++)
            if (!(AA[i * n + j] == AA[j * n + i])) userror("matrix is not symmetric");
    if (!Choleskyi(AA, n, R)) {
        WSReturn();
        userror("matrix is not positive definite");
    }
    ALGEB res = NewMatrix(R, n, n);
    WSReturn();
    prtprof(0, "Cholesky", ENVevlstlev);
    return res;
}

// ---------------------------------------------------------------------------
// The product.  Each entry is the compensated sum (ADD_ERR) of its n terms
// in a fixed order; the kernels below compute several entries of a row at
// once, two per SSE2 register, with the same operations in the same order
// for every entry, so the result does not depend on how the entries are
// grouped.

#if defined(__SSE2__)
// ADD_ERR on two lanes: s += b, c += the rounding error, choosing the
// operand order by magnitude exactly as the macro does (a NaN compares
// false and takes the second form).
static inline void adderr2(__m128d &s, __m128d b, __m128d &c) {
    const __m128d absmask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d t = _mm_add_pd(s, b);
    __m128d e1 = _mm_sub_pd(b, _mm_sub_pd(t, s));
    __m128d e2 = _mm_sub_pd(s, _mm_sub_pd(t, b));
    __m128d big = _mm_cmpgt_pd(_mm_and_pd(s, absmask), _mm_and_pd(b, absmask));
    c = _mm_add_pd(c, _mm_or_pd(_mm_and_pd(big, e1), _mm_andnot_pd(big, e2)));
    s = t;
}

static inline bool finite2(__m128d v) {
    double d[2];
    _mm_storeu_pd(d, v);
    return std::isfinite(d[0]) && std::isfinite(d[1]);
}
#endif

// Row i of C: C[i][j] = sum over k of A[i][k] * B[k][j], k ascending
// (down false) or descending (down true), for the first m entries of the
// row (B's rows are n long).
template <bool down>
static void mmulrow(const double *a, const double *B, double *c, INT n, INT m) {
    INT j = 0;
#if defined(__SSE2__)
    for (; j + 8 <= m; j += 8) {
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        __m128d e0 = s0, e1 = s0, e2 = s0, e3 = s0;
        for (INT kk = 0; kk < n; kk++) {
            INT k = down ? n - 1 - kk : kk;
            __m128d av = _mm_set1_pd(a[k]);
            const double *b = B + k * n + j;
            adderr2(s0, _mm_mul_pd(av, _mm_loadu_pd(b)), e0);
            adderr2(s1, _mm_mul_pd(av, _mm_loadu_pd(b + 2)), e1);
            adderr2(s2, _mm_mul_pd(av, _mm_loadu_pd(b + 4)), e2);
            adderr2(s3, _mm_mul_pd(av, _mm_loadu_pd(b + 6)), e3);
        }
        __m128d r0 = _mm_add_pd(s0, e0), r1 = _mm_add_pd(s1, e1);
        __m128d r2 = _mm_add_pd(s2, e2), r3 = _mm_add_pd(s3, e3);
        if (!finite2(r0) || !finite2(r1) || !finite2(r2) || !finite2(r3))
            userror(UnableToRepresent);
        _mm_storeu_pd(c + j, r0);
        _mm_storeu_pd(c + j + 2, r1);
        _mm_storeu_pd(c + j + 4, r2);
        _mm_storeu_pd(c + j + 6, r3);
    }
    for (; j + 2 <= m; j += 2) {
        __m128d s0 = _mm_setzero_pd(), e0 = s0;
        for (INT kk = 0; kk < n; kk++) {
            INT k = down ? n - 1 - kk : kk;
            adderr2(s0, _mm_mul_pd(_mm_set1_pd(a[k]), _mm_loadu_pd(B + k * n + j)), e0);
        }
        __m128d r0 = _mm_add_pd(s0, e0);
        if (!finite2(r0)) userror(UnableToRepresent);
        _mm_storeu_pd(c + j, r0);
    }
#endif
    for (; j < m; j++) {
        double s = 0, e = 0;
        for (INT kk = 0; kk < n; kk++) {
            INT k = down ? n - 1 - kk : kk;
            ADD_ERR(s, a[k] * B[k * n + j], e);
        }
        double r = s + e;
        if (!std::isfinite(r)) userror(UnableToRepresent);
        c[j] = r;
    }
}

// The same row with four lanes per AVX2 register: sixteen entries at a
// time, then four, then the pairs and the last entry as above.  Each entry
// gets the operations of the SSE2 form in the same order (the lanes never
// meet), so the two give the same bits.  The AVX2 form exists for the
// library's default matrices: a thousand products of order 20 at every
// start-up, half of the start-up's work with the SSE2 form, whose chains of
// additions it halves.
VORLAN_AVX2_BEGIN
static inline void adderr4(__m256d &s, __m256d b, __m256d &c) {
    const __m256d absmask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d t = _mm256_add_pd(s, b);
    __m256d e1 = _mm256_sub_pd(b, _mm256_sub_pd(t, s));
    __m256d e2 = _mm256_sub_pd(s, _mm256_sub_pd(t, b));
    __m256d big = _mm256_cmp_pd(_mm256_and_pd(s, absmask), _mm256_and_pd(b, absmask), _CMP_GT_OQ);
    c = _mm256_add_pd(c, _mm256_or_pd(_mm256_and_pd(big, e1), _mm256_andnot_pd(big, e2)));
    s = t;
}

static inline bool finite4(__m256d v) {
    double d[4];
    _mm256_storeu_pd(d, v);
    return std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2]) && std::isfinite(d[3]);
}

template <bool down>
static void mmulrow_avx2(const double *a, const double *B, double *c, INT n) {
    INT j = 0;
    for (; j + 16 <= n; j += 16) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        __m256d e0 = s0, e1 = s0, e2 = s0, e3 = s0;
        for (INT kk = 0; kk < n; kk++) {
            INT k = down ? n - 1 - kk : kk;
            __m256d av = _mm256_set1_pd(a[k]);
            const double *b = B + k * n + j;
            adderr4(s0, _mm256_mul_pd(av, _mm256_loadu_pd(b)), e0);
            adderr4(s1, _mm256_mul_pd(av, _mm256_loadu_pd(b + 4)), e1);
            adderr4(s2, _mm256_mul_pd(av, _mm256_loadu_pd(b + 8)), e2);
            adderr4(s3, _mm256_mul_pd(av, _mm256_loadu_pd(b + 12)), e3);
        }
        __m256d r0 = _mm256_add_pd(s0, e0), r1 = _mm256_add_pd(s1, e1);
        __m256d r2 = _mm256_add_pd(s2, e2), r3 = _mm256_add_pd(s3, e3);
        if (!finite4(r0) || !finite4(r1) || !finite4(r2) || !finite4(r3))
            userror(UnableToRepresent);
        _mm256_storeu_pd(c + j, r0);
        _mm256_storeu_pd(c + j + 4, r1);
        _mm256_storeu_pd(c + j + 8, r2);
        _mm256_storeu_pd(c + j + 12, r3);
    }
    for (; j + 4 <= n; j += 4) {
        __m256d s0 = _mm256_setzero_pd(), e0 = s0;
        for (INT kk = 0; kk < n; kk++) {
            INT k = down ? n - 1 - kk : kk;
            adderr4(s0, _mm256_mul_pd(_mm256_set1_pd(a[k]), _mm256_loadu_pd(B + k * n + j)), e0);
        }
        __m256d r0 = _mm256_add_pd(s0, e0);
        if (!finite4(r0)) userror(UnableToRepresent);
        _mm256_storeu_pd(c + j, r0);
    }
    // The last one to three entries: the SSE2 form's steps, from entry j on.
    if (j < n) mmulrow<down>(a, B + j, c + j, n, n - j);
}
VORLAN_AVX2_END

using MmulRow = void (*)(const double *, const double *, double *, INT);
static KernelFamily<MmulRow> MmulRowInOrder{[](const double *a, const double *B, double *c, INT n) {
                                                 mmulrow<true>(a, B, c, n, n);
                                             },
                                             mmulrow_avx2<true>};
static KernelFamily<MmulRow> MmulRowDown{[](const double *a, const double *B, double *c, INT n) {
                                             mmulrow<false>(a, B, c, n, n);
                                         },
                                         mmulrow_avx2<false>};

void mmul_inorder(const double *AA, const double *BB, double *CC, INT n) {
    MmulRow row = MmulRowInOrder.pick().fn;
    for (INT i = 0; i < n; i++) row(AA + i * n, BB, CC + i * n, n);
}

void mmul(const double *AA, const double *BB, double *CC, INT n) {
    if (n > 30 && n <= 10000) {
        mmul_inorder(AA, BB, CC, n);
        return;
    }
    MmulRow row = MmulRowDown.pick().fn;
    for (INT i = 0; i < n; i++) row(AA + i * n, BB, CC + i * n, n);
}

// ---------------------------------------------------------------------------
// Built-in entries

ALGEB BiCreateArray(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n < 1) CountError(functname, n);
    return CreateArray(t, 1);
}

ALGEB BiTranspose(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n != 1) CountError(functname, n);
    return transpose(A(t[1]));
}

ALGEB BiCholesky(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n != 1) CountError(functname, n);
    return Cholesky(A(t[1]));
}
