// matrix.cpp: conversions between matrices of the language and arrays of
// doubles, the array constructor, transpose, the Cholesky factor and the
// matrix product with compensated sums.
#include "core/All.h"
#include "core/Macros.h"
#include "numeric/matrix.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include "align/kernels/kernels.h"
#include "align/kernels/simd.h"
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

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

// The list of the n lists of the sequence q, each packed.
[[gnu::always_inline]] static inline ALGEB packRows(ALGEB q, INT n) {
    ALGEB nq = Newl1(n + 1, EXPSEQ);
    for (INT i = 1; i <= n; i++) nq[i] = I(LISTtoLISTNUM(A(q[i])));
    return New2(LIST, nq);
}

// The sequences on the way down a packing (core/pathcycle.h).
static PathWalk PackPath;

[[gnu::cold, gnu::noinline]] static ALGEB packRowsOnPath(ALGEB q, INT n) {
    PathStep onTheWay(PackPath, q);
    if (onTheWay.Repeated()) userror("cannot pack an array that contains itself");
    return packRows(q, n);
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
        bool searched = GuardedPathSearch();  // the stack guard too
        PollLongSearch();  // shared parts are packed each time they are met
        if (searched) [[unlikely]] return packRowsOnPath(q, n);
        return packRows(q, n);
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
        // An array of billions of entries takes minutes: a poll per row.
        for (INT j = 1; j <= k; j++) {
            PollLongSearch();
            seq[j] = I(CreateArray(t, i + 1));
        }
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
        PollLongSearch();  // order 3000 takes seconds: a poll per column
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
// once, two per SSE2 register or four per AVX2 register, with the same
// operations in the same order for every entry (the lanes never meet), so
// the result does not depend on how the entries are grouped, nor on the
// instruction set.  The AVX2 form is there for the library's default
// matrices: a thousand products of order 20 at every start-up, half of the
// start-up's work with the SSE2 form alone.
//
// The two lane wrappers (V) stay mirrored on purpose: each names the
// intrinsics of its own register width, and the AVX2 one is compiled only
// inside VORLAN_AVX2_BEGIN; the row kernel they feed is one text for both.

namespace mmul_sse2 {
struct V {
    using vec = __m128d;
    static constexpr INT lanes = 2;
    static vec zero() { return _mm_setzero_pd(); }
    static vec set1(double x) { return _mm_set1_pd(x); }
    static vec loadu(const double *p) { return _mm_loadu_pd(p); }
    static void storeu(double *p, vec v) { _mm_storeu_pd(p, v); }
    static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
    static vec sub(vec a, vec b) { return _mm_sub_pd(a, b); }
    static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    static vec greaterabs(vec a, vec b) {
        const vec absmask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
        return _mm_cmpgt_pd(_mm_and_pd(a, absmask), _mm_and_pd(b, absmask));
    }
    static vec select(vec mask, vec a, vec b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
    static bool finite(vec v) {
        double d[2];
        _mm_storeu_pd(d, v);
        return std::isfinite(d[0]) && std::isfinite(d[1]);
    }
};
#include "numeric/matrix_row.inc"
}  // namespace mmul_sse2

VORLAN_AVX2_BEGIN
namespace mmul_avx2 {
struct V {
    using vec = __m256d;
    static constexpr INT lanes = 4;
    static vec zero() { return _mm256_setzero_pd(); }
    static vec set1(double x) { return _mm256_set1_pd(x); }
    static vec loadu(const double *p) { return _mm256_loadu_pd(p); }
    static void storeu(double *p, vec v) { _mm256_storeu_pd(p, v); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
    static vec sub(vec a, vec b) { return _mm256_sub_pd(a, b); }
    static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static vec greaterabs(vec a, vec b) {
        const vec absmask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
        return _mm256_cmp_pd(_mm256_and_pd(a, absmask), _mm256_and_pd(b, absmask), _CMP_GT_OQ);
    }
    static vec select(vec mask, vec a, vec b) {
        return _mm256_or_pd(_mm256_and_pd(mask, a), _mm256_andnot_pd(mask, b));
    }
    static bool finite(vec v) {
        double d[4];
        _mm256_storeu_pd(d, v);
        return std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2]) && std::isfinite(d[3]);
    }
};
#include "numeric/matrix_row.inc"
}  // namespace mmul_avx2
VORLAN_AVX2_END

// Entries j .. n - 1 of row i of C one by one: C[i][j] = sum over k of
// A[i][k] * B[k][j], k ascending (down false) or descending (down true).
template <bool down>
static void mmulrest(const double *a, const double *B, double *c, INT n, INT j) {
    for (; j < n; j++) {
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

// Row i of C: eight entries at a time, then pairs, then the last one; with
// AVX2 sixteen, then four, and the rest as the SSE2 form takes them.
template <bool down>
static void mmulrow(const double *a, const double *B, double *c, INT n) {
    mmulrest<down>(a, B, c, n, mmul_sse2::Row<down>(a, B, c, n, 0, n));
}

template <bool down>
static void mmulrow_avx2(const double *a, const double *B, double *c, INT n) {
    INT j = mmul_avx2::Row<down>(a, B, c, n, 0, n);
    mmulrest<down>(a, B, c, n, mmul_sse2::Row<down>(a, B, c, n, j, n));
}

using MmulRow = void (*)(const double *, const double *, double *, INT);
static KernelFamily<MmulRow> MmulRowInOrder{mmulrow<true>, mmulrow_avx2<true>};
static KernelFamily<MmulRow> MmulRowDown{mmulrow<false>, mmulrow_avx2<false>};

// A product of order 2000 takes seconds (the squarings of the matrix
// exponential, the terms of the logarithm): a poll per row, n^2 products.
void mmul_inorder(const double *AA, const double *BB, double *CC, INT n) {
    MmulRow row = MmulRowInOrder.pick().fn;
    for (INT i = 0; i < n; i++) {
        PollLongSearch();
        row(AA + i * n, BB, CC + i * n, n);
    }
}

void mmul(const double *AA, const double *BB, double *CC, INT n) {
    if (n > 30 && n <= 10000) {
        mmul_inorder(AA, BB, CC, n);
        return;
    }
    MmulRow row = MmulRowDown.pick().fn;
    for (INT i = 0; i < n; i++) {
        PollLongSearch();
        row(AA + i * n, BB, CC + i * n, n);
    }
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
