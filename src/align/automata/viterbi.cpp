// viterbi.cpp: the dense decoders.
//
// Viterbi keeps its score rows in double precision; ViterbiFast (and
// ViterbiFast1, whose block comes from the platform allocator) copies the
// transition scores into one single-precision block laid out by source
// state, symbol and target state (each run of targets padded to a multiple
// of 8 floats) and sweeps it with 4-lane SSE2 vectors, or with 8-lane AVX2
// vectors where the processor has them.  Both widths perform the same
// single-precision additions and maxima on every lane in the same order,
// so they give the same rows bit for bit.  Without a path to follow back
// both keep only two rows.
#include "core/All.h"
#include "host/toplevel.h"
#include "align/automata/viterbi.h"
#include "align/kernels/engine.h"
#include "align/kernels/kernels.h"
#include "align/kernels/simd.h"

#include <cfloat>
#include <cmath>
#include <memory>

namespace {

bool islist(ALGEB x) { return isobj(x, LIST) || isobj(x, LISTNUM); }
// Element i (1-based) of a LIST.
inline ALGEB elem(ALGEB list, INT i) { return A(A(list[1])[i]); }

enum class DenseCall { Empty, Sparse, Dense };

}  // namespace

// The argument checks shared by the dense decoders.
static DenseCall DenseArgs(ALGEB t, Dense &a, bool single) {
    INT nargs = LENGTH2(t) - 1;
    if (nargs < 2 || nargs > 3) userror("invalid number of arguments");
    ALGEB in = A(t[1]), sts = A(t[2]);
    if (!islist(in) || !isobj(sts, LIST)) {
        if (nargs == 2 && isobj(sts, FUNCTION)) return DenseCall::Sparse;
        userror("invalid argument");
    }
    ALGEB third = nargs == 3 ? A(t[3]) : nullptr;
    if (third != nullptr && !islist(third)) userror("invalid optional 3rd argument");

    a.n = numterms(in);
    if (a.n == 0) return DenseCall::Empty;
    if (a.n > MAXINPUT) userror("input string too long");

    a.m = numterms(sts);
    if (a.m > MAXSTATES) userror("too many states");
    // Row 1 gives the alphabet: an automaton needs at least one state.
    if (a.m == 0) userror("invalid argument");

    const INT m = a.m;
    for (INT i = 1; i <= m; i++) {
        ALGEB row = elem(sts, i);
        if (!isobj(row, LIST)) userror("invalid arguments");
        if (i == 1)
            a.ls = numterms(row);
        else if (numterms(row) != a.ls)
            userror("different lengths in 2nd argument");
    }
    const INT ls = a.ls;
    a.sts.resize(size_t(m * ls));
    for (INT i = 1; i <= m; i++) {
        ALGEB rowseq = A(elem(sts, i)[1]);
        for (INT k = 1; k <= ls; k++) {
            ALGEB e = A(rowseq[k]);
            // A list of m numbers becomes a LISTNUM, kept in the caller's
            // structure so that the next call finds it converted.
            if (isobj(e, LIST) && numterms(e) == m) {
                ALGEB c = LISTtoLISTNUM(e);
                if (isobj(c, LISTNUM)) {
                    rowseq[k] = I(c);
                    e = c;
                }
            }
            if (!isobj(e, LISTNUM)) userror("invalid second argument");
            if (length(e) != m) userror("invalid lengths in second argument");
            a.sts[size_t((i - 1) * ls + k - 1)] = LISTNUMD(e);
        }
    }

    a.back = ViterbiBacktracking();
    if (a.back && a.n * m > MAXAREAC) userror("not enough internal memory");

    a.x.resize(size_t(a.n));
    ViterbiInput(in, a.n, ls, a.x.data(), single);

    a.S.assign(size_t(m), 0.0);
    if (third != nullptr) {
        if (numterms(third) != m) userror("invalid length of 3rd argument");
        if (isobj(third, LIST)) {
            for (INT i = 1; i <= m; i++) a.S[size_t(i - 1)] = DBL(elem(third, i));
        } else if (isobj(third, LISTNUM)) {
            for (INT i = 0; i < m; i++) a.S[size_t(i)] = LISTNUMD(third)[i];
        } else {
            userror("invalid third argument");
        }
    }
    return DenseCall::Dense;
}

namespace {

// ---------------------------------------------------------------------------
// Single-precision rows.  The pass of symbol index t >= 1:
//   cur[j] = max over i of (prev[i] - S[i]) + sts(i, x_t)[j]
// with i increasing and a candidate replacing the row only when strictly
// greater.  max(cand, cur) of both vector widths returns cur unless cand is
// greater, which is that rule lane by lane.  Row 0 is sts(0, x_0) - S[0],
// formed as sts + (-S[0]), which is the same number.
//
// The body is compiled twice, once for each vector record V (the AVX2 copy
// under that target only), and the caller picks one at run time.
#define VITERBI_FAST_PASS                                                              \
    static void Row(const float *u, const float *sts, INT m, INT mp, INT stride,       \
                    float *cur) {                                                     \
        using vec = typename V::vec;                                                  \
        {                                                                             \
            vec w = V::set1(u[0]);                                                    \
            for (INT j = 0; j < mp; j += V::lanes)                                    \
                V::store(cur + j, V::add(w, V::load(sts + j)));                       \
        }                                                                             \
        /* Four source states at a time: every lane still sees the candidates     \
           in increasing order of the source state. */                              \
        INT i = 1;                                                                    \
        for (; i + 4 <= m; i += 4) {                                                  \
            const float *a0 = sts + i * stride, *a1 = a0 + stride, *a2 = a1 + stride, \
                        *a3 = a2 + stride;                                            \
            vec w0 = V::set1(u[i]), w1 = V::set1(u[i + 1]), w2 = V::set1(u[i + 2]),   \
                w3 = V::set1(u[i + 3]);                                               \
            for (INT j = 0; j < mp; j += V::lanes) {                                  \
                vec c = V::load(cur + j);                                             \
                c = V::max(V::add(w0, V::load(a0 + j)), c);                           \
                c = V::max(V::add(w1, V::load(a1 + j)), c);                           \
                c = V::max(V::add(w2, V::load(a2 + j)), c);                           \
                c = V::max(V::add(w3, V::load(a3 + j)), c);                           \
                V::store(cur + j, c);                                                 \
            }                                                                         \
        }                                                                             \
        for (; i < m; i++) {                                                          \
            const float *a0 = sts + i * stride;                                       \
            vec w0 = V::set1(u[i]);                                                   \
            for (INT j = 0; j < mp; j += V::lanes)                                    \
                V::store(cur + j, V::max(V::add(w0, V::load(a0 + j)), V::load(cur + j))); \
        }                                                                             \
    }                                                                                 \
    /* rows holds n rows of mp floats (keep) or two used alternately. */            \
    void Pass(const float *S, const float *sts, INT m, INT mp, INT ls, const int32_t *x,  \
              INT n, float *rows, float *u, bool keep) {                              \
        const INT stride = ls * mp;                                                   \
        {                                                                             \
            const float *a = sts + x[0] * mp;                                         \
            typename V::vec w = V::set1(-S[0]);                                       \
            for (INT j = 0; j < mp; j += V::lanes)                                    \
                V::store(rows + j, V::add(w, V::load(a + j)));                        \
        }                                                                             \
        for (INT t = 1; t < n; t++) {                                                 \
            PollLongSearch(); /* a step is m * m cells: a poll costs nothing */     \
            const float *prev = rows + (keep ? t - 1 : (t - 1) & 1) * mp;             \
            float *cur = rows + (keep ? t : t & 1) * mp;                              \
            for (INT i = 0; i < m; i++) u[i] = prev[i] - S[i];                        \
            Row(u, sts + x[t] * mp, m, mp, stride, cur);                              \
        }                                                                             \
    }

namespace fast_sse2 {
using V = simd::SseF32;
VITERBI_FAST_PASS
}  // namespace fast_sse2

VORLAN_AVX2_BEGIN
namespace fast_avx2 {
using V = simd::AvxF32;
VITERBI_FAST_PASS
}  // namespace fast_avx2
VORLAN_AVX2_END

// The pass of the fast decoder, SSE2 or AVX2.
static KernelFamily<decltype(&fast_sse2::Pass)> FastPassKernel{fast_sse2::Pass, fast_avx2::Pass};

#undef VITERBI_FAST_PASS

// A working-storage block of n floats aligned to 64 bytes.
float *FloatBlock(INT n) {
    char *p;
    WorkingStorage(U(n) * sizeof(float) + 64, char, p);
    return (float *)(((UINT)p + 63) & ~UINT(63));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces

bool ViterbiBacktracking() {
    return A(naminstall("Backtracking")[1]) != ininame[ININfalse];
}

double InputSymbol(ALGEB e) {
    if (IMMINT(e)) return double(IMMVAL(e));
    if (isobj(e, NUMBER) && NUM(e) == std::rint(NUM(e))) return NUM(e);
    userror("invalid first argument");
}

void ViterbiInput(ALGEB in, INT n, INT ls, int32_t *x, bool single) {
    if (isobj(in, LIST)) {
        ALGEB seq = A(in[1]);
        for (INT t = 0; t < n; t++) {
            double v = InputSymbol(A(seq[t + 1]));
            if (!(v >= 1 && v <= double(ls))) userror("invalid range of first argument");
            x[t] = int32_t(v) - 1;
        }
        return;
    }
    const double *d = LISTNUMD(in);
    for (INT t = 0; t < n; t++) {
        double v = single ? double(float(d[t])) : d[t];
        if (v != std::rint(v) || !(v >= 1 && v <= double(ls)))
            userror("invalid value in first argument");
        x[t] = int32_t(v) - 1;
    }
}

ALGEB ViterbiResult(const int32_t *path, INT n, double score) {
    ALGEB sc = NewNumber(score);
    ALGEB p = EmptyList;
    if (n > 0) {
        ALGEB seq = Newl1(n + 1, EXPSEQ);
        for (INT t = 0; t < n; t++) seq[t + 1] = I(IMM(path[t] + 1));
        p = New2(LIST, seq);
    }
    return New2(LIST, New3(EXPSEQ, p, sc));
}

static ALGEB ViterbiEmptyResult() { return New2(LIST, New3(EXPSEQ, EmptyList, IMM(0))); }

ALGEB DenseOrOther(ALGEB t, Dense &a, bool single) {
    switch (DenseArgs(t, a, single)) {
    case DenseCall::Empty: return ViterbiEmptyResult();
    case DenseCall::Sparse: return ViterbiS(t);
    case DenseCall::Dense: break;
    }
    return nullptr;
}

void ViterbiFloatPass(const float *S, const float *sts, INT m, INT mp, INT ls, const int32_t *x,
                      INT n, float *rows, float *u, bool keep) {
    FastPassKernel.pick().fn(S, sts, m, mp, ls, x, n, rows, u, keep);
}

// The path back from the best final state.  Each predecessor is the lowest
// state whose candidate, formed exactly as the forward pass formed it, is
// the largest: the forward maximum is that same number, so the path is an
// optimal one of the rows and reaches their score.  Only a row holding a
// NaN can miss it.
template <class T, class Row, class Cand>
static bool FollowBack(INT n, INT m, INT b, const int32_t *x, Row rowof, Cand cand,
                       int32_t *path) {
    path[n - 1] = int32_t(b);
    for (INT tt = n - 1; tt >= 1; tt--) {
        const INT s = path[tt];
        const T *prev = rowof(tt - 1);
        INT found = 0;
        T best = cand(prev, 0, x[tt], s);
        for (INT i = 1; i < m; i++) {
            T c = cand(prev, i, x[tt], s);
            if (c > best) {
                best = c;
                found = i;
            }
        }
        if (!(best == rowof(tt)[s])) return false;
        path[tt - 1] = int32_t(found);
    }
    return true;
}

bool ViterbiFloatBack(const float *rows, INT mp, const float *S, const float *sts, INT m, INT ls,
                      const int32_t *x, INT n, INT b, int32_t *path) {
    auto rowof = [&](INT r) -> const float * { return rows + r * mp; };
    auto cand = [&](const float *prev, INT i, INT k, INT s) {
        float w = prev[i] - S[i];
        return w + sts[(i * ls + k) * mp + s];
    };
    return FollowBack<float>(n, m, b, x, rowof, cand, path);
}

INT ViterbiFloatBest(const float *row, INT m) {
    INT b = 0;
    for (INT j = 1; j < m; j++)
        if (row[j] > row[b]) b = j;
    return b;
}

double ViterbiPathScore(const Dense &a, const int32_t *path) {
    double score = 0;
    INT p = 0;
    for (INT tt = 0; tt < a.n; tt++) {
        const INT s = path[tt];
        score += a.sts[size_t(p * a.ls + a.x[size_t(tt)])][s] - a.S[size_t(p)];
        p = s;
    }
    return score;
}

// ---------------------------------------------------------------------------
// Double precision

ALGEB Viterbi(ALGEB t) {
    Dense a;
    if (ALGEB r = DenseOrOther(t, a, false)) return r;
    const INT n = a.n, m = a.m, ls = a.ls;
    const double *S = a.S.data();
    const int32_t *x = a.x.data();
    // The rows kept for the path back grow with the sequence: counted
    // against the heap limit.
    const size_t nrows = size_t(a.back ? n : 2) * size_t(m);
    CountedBytes counted;
    counted.resize(UINT(nrows * sizeof(double)));
    std::unique_ptr<double[]> rows(new double[nrows]);
    auto row = [&](INT r) { return rows.get() + (a.back ? r : r & 1) * m; };

    {
        const double *s = a.sts[size_t(x[0])];
        double *y = row(0);
        for (INT j = 0; j < m; j++) y[j] = s[j] - S[0];
    }
    for (INT tt = 1; tt < n; tt++) {
        PollLongSearch();  // a step is m * m cells
        const double *prev = row(tt - 1);
        double *cur = row(tt);
        for (INT i = 0; i < m; i++) {
            const double w = prev[i] - S[i];
            const double *s = a.sts[size_t(i * ls + x[tt])];
            if (i == 0) {
                for (INT j = 0; j < m; j++) cur[j] = w + s[j];
            } else {
                for (INT j = 0; j < m; j++) {
                    double c = w + s[j];
                    cur[j] = c > cur[j] ? c : cur[j];
                }
            }
        }
    }
    const double *last = row(n - 1);
    INT b = 0;
    for (INT j = 1; j < m; j++)
        if (last[j] > last[b]) b = j;
    const double score = last[b];
    if (!a.back) return ViterbiResult(nullptr, 0, score);

    std::vector<int32_t> path(static_cast<size_t>(n));
    auto rowof = [&](INT r) -> const double * { return rows.get() + r * m; };
    auto cand = [&](const double *prev, INT i, INT k, INT s) {
        double w = prev[i] - S[i];
        return w + a.sts[size_t(i * ls + k)][s];
    };
    if (!FollowBack<double>(n, m, b, x, rowof, cand, path.data()))
        userror("backtracking failed: did not re-find maximum1");
    // The row maximum is the value of the path, summed as the forward pass
    // summed it.
    return ViterbiResult(path.data(), n, score);
}

// ---------------------------------------------------------------------------
// Single precision

INT ViterbiPadded(INT m) { return (m + 7) / 8 * 8; }

ALGEB ViterbiSingle(const Dense &a, const SingleBlocks &b, const char *failmsg) {
    const INT n = a.n, m = a.m, ls = a.ls, mp = ViterbiPadded(m);
    const int32_t *x = a.x.data();
    for (INT i = 0; i < m; i++) b.S[i] = float(a.S[size_t(i)]);
    // Each run of targets is padded with its minimum less 10, so that a
    // padding lane never holds a maximum.
    for (INT i = 0; i < m; i++)
        for (INT k = 0; k < ls; k++) {
            const double *s = a.sts[size_t(i * ls + k)];
            float *d = b.C + (i * ls + k) * mp;
            float lo = float(s[0]);
            for (INT j = 0; j < m; j++) {
                d[j] = float(s[j]);
                if (d[j] < lo) lo = d[j];
            }
            for (INT j = m; j < mp; j++) d[j] = lo - 10;
        }

    ViterbiFloatPass(b.S, b.C, m, mp, ls, x, n, b.rows, b.u, a.back);
    const float *last = b.rows + (a.back ? n - 1 : (n - 1) & 1) * mp;
    const INT best = ViterbiFloatBest(last, m);
    if (!a.back) return ViterbiResult(nullptr, 0, double(last[best]));
    std::vector<int32_t> path(static_cast<size_t>(n));
    if (!ViterbiFloatBack(b.rows, mp, b.S, b.C, m, ls, x, n, best, path.data())) userror(failmsg);
    // The score of the path in double precision from the given values.
    return ViterbiResult(path.data(), n, ViterbiPathScore(a, path.data()));
}

ALGEB ViterbiFast(ALGEB t) {
    Dense a;
    if (ALGEB r = DenseOrOther(t, a, true)) return r;
    const INT mp = ViterbiPadded(a.m);
    SingleBlocks b;
    b.S = FloatBlock(2 * mp);
    b.u = b.S + mp;
    b.rows = FloatBlock((a.back ? a.n : 2) * mp);
    b.C = FloatBlock(a.m * a.ls * mp);
    ALGEB r = ViterbiSingle(a, b, "backtracking failed: did not re-find maximum2");
    WSReturn();
    return r;
}

// ---------------------------------------------------------------------------
// Built-in entries

ALGEB BiViterbi(ALGEB t, ALGEB) { return Viterbi(t); }
ALGEB BiViterbiFast(ALGEB t, ALGEB) { return ViterbiFast(t); }
