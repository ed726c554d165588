// codon_dp.cpp: base codes, the integer codon matrix and the global codon
// pass (BaseDynProgr).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "align/codon/codon.h"
#include "align/kernels/simd.h"
#include "host/toplevel.h"
#include "text/codes.h"

using namespace codon;

bool IsCodonMatrix(ALGEB dm) {
    const DayMatrix *d = DMP(dm);
    if (d->dim != MaxCodon || d->Mapping == 0) return false;
    if (!isobj(d->Mapping, NAME) && !isobj(d->Mapping, TEXT)) return false;
    return EqualText(d->Mapping, "CodonToCInt");
}

void MakeIntMatrix64(ALGEB dm, IntMatrix *im) {
    const DayMatrix *d = DMP(dm);
    ASSERT(d->dim == MaxCodon);
    double f = std::fabs(d->FixedDel);
    for (int k = 0; k < MaxCodon; k++) f = std::max(f, std::fabs(d->Simi[k * MaxCodon + k]) / 3);
    // 25000 bases, each scoring at most f, sum to at most 2^30.
    if (f <= 0) f = 1;
    double factor = std::floor(1073741823.5 / (f * 25000));
    if (factor < 1) factor = 1;
    im->Factor = int32_t(factor);
    for (int j = 0; j < MaxCodon; j++)
        for (int k = 0; k < MaxCodon; k++) {
            double v = std::rint(factor * d->Simi[j * MaxCodon + k]);
            // An off-diagonal score far above the diagonal ones cannot be
            // held; such a matrix is no scoring matrix the library makes.
            if (std::fabs(v) > 1073741823) userror("codon matrix score too large for codon alignment");
            im->similarity[j][k] = int32_t(v);
        }
    im->FixedDel = int32_t(std::rint(factor * d->FixedDel));
    im->IncDel = int32_t(std::rint(factor * d->IncDel));
}

// A = 0, C = 1, G = 2, T = U = 3, X = 4, from the residue table where U is 4
// and X is 5.
static inline int8_t basecode(char c) {
    int b = BasetoPos[(unsigned char)c];
    ASSERT(b >= 0);
    return int8_t(b >= 4 ? b - 1 : b);
}

void BasePositions(const char *base, INT len, int8_t *pos) {
    for (INT i = 0; i < len; i++) pos[i] = basecode(base[i]);
}

INT NucLength(const char *base, INT len) {
    INT n = 0;
    while ((len < 0 || n < len) && BasetoPos[(unsigned char)base[n]] >= 0) n++;
    return n;
}

void codon::Prepare(const char *x, INT lX, const char *y, INT lY, ALGEB dm, Prepared *p) {
    if (lX > MAXSEQLEN || lY > MAXSEQLEN)
        userror("sequence too long for codon alignment (more than 100010 bases)");
    MakeIntMatrix64(dm, &p->im);
    p->px.assign(size_t(lX) + 1, 0);
    p->py.assign(size_t(lY) + 1, 0);
    BasePositions(x, lX, p->px.data());
    BasePositions(y, lY, p->py.data());
}

bool codon::Needs64(const IntMatrix &im, INT lX, INT lY) {
    // Every reachable value is the score of some alignment path and lies
    // within +-H: at most one codon score per three bases of the shorter
    // sequence plus a few, and gaps over every base with a few openings.
    // Values derived from an unreachable one start at Min (-2^30) and drift
    // by at most the same gap sum.  With H below 2^29 reachable values stay
    // far above Min and nothing leaves the 32-bit range.
    double s = 0;
    for (int j = 0; j < MaxCodon; j++)
        for (int k = 0; k < MaxCodon; k++) s = std::max(s, std::fabs(double(im.similarity[j][k])));
    double codons = double(std::min(lX, lY)) / 3 + 2;
    double F = std::fabs(double(im.FixedDel)), I = std::fabs(double(im.IncDel));
    double H = codons * s + 6 * F + (double(lX) + double(lY) + 6) * I;
    return H >= 536870912.0;  // 2^29
}

namespace {

// The pass's elementwise steps, over four 32-bit lanes at a time with the
// SSE2 baseline (GCC vector extensions; the 64-bit pass stays scalar).
// States are held with a stride of 280, a multiple of eight: the seven
// padding states are unreachable and never read into C0.  With AVX2 the
// 32-bit steps run over eight lanes (chosen once at run time; the oracle
// checks both against each other).
constexpr size_t Stride = 280;
typedef int32_t v4 __attribute__((vector_size(16)));
typedef int32_t v4u __attribute__((vector_size(16), aligned(4)));
inline v4 vmax(v4 a, v4 b) {
    v4 m = a > b;
    return (a & m) | (b & ~m);
}

// Per-base gaps over all states: DX from the left cell, DY from the cell
// above, the state's value the larger of the two.
template <typename T> inline void gapstep(const T *left, const T *upc, T *dyc, T *dx, T *cur, T F, T I) {
    for (size_t s = 0; s < Stride; s++) {
        T a = std::max(left[s] + F, dx[s] + I);
        T b = std::max(upc[s] + F, dyc[s] + I);
        dx[s] = a;
        dyc[s] = b;
        cur[s] = std::max(a, b);
    }
}
template <>
inline void gapstep<int32_t>(const int32_t *left, const int32_t *upc, int32_t *dyc, int32_t *dx, int32_t *cur,
                             int32_t F, int32_t I) {
    const v4 vF = {F, F, F, F}, vI = {I, I, I, I};
    for (size_t s = 0; s < Stride; s += 4) {
        v4 a = vmax(*(const v4u *)(left + s) + vF, *(const v4u *)(dx + s) + vI);
        v4 b = vmax(*(const v4u *)(upc + s) + vF, *(const v4u *)(dyc + s) + vI);
        *(v4u *)(dx + s) = a;
        *(v4u *)(dyc + s) = b;
        *(v4u *)(cur + s) = vmax(a, b);
    }
}

// The best codon completion: the largest d2[k] + st[k] over the 256
// two-base states.
template <typename T> inline T codonmax(const T *d2, const T *st, T m) {
    for (int k = 0; k < 256; k++) m = std::max(m, d2[k] + st[k]);
    return m;
}
template <> inline int32_t codonmax<int32_t>(const int32_t *d2, const int32_t *st, int32_t m) {
    v4 acc = {m, m, m, m};
    for (int k = 0; k < 256; k += 4) acc = vmax(acc, *(const v4u *)(d2 + k) + *(const v4u *)(st + k));
    for (int l = 0; l < 4; l++) m = std::max(m, acc[l]);
    return m;
}

VORLAN_AVX2_BEGIN
void gapstepAvx2(const int32_t *left, const int32_t *upc, int32_t *dyc, int32_t *dx, int32_t *cur, int32_t F,
                 int32_t I) {
    const __m256i vF = _mm256_set1_epi32(F), vI = _mm256_set1_epi32(I);
#define ld(p) _mm256_loadu_si256((const __m256i *)(p))
    for (size_t s = 0; s < Stride; s += 8) {
        __m256i a = _mm256_max_epi32(_mm256_add_epi32(ld(left + s), vF), _mm256_add_epi32(ld(dx + s), vI));
        __m256i b = _mm256_max_epi32(_mm256_add_epi32(ld(upc + s), vF), _mm256_add_epi32(ld(dyc + s), vI));
        _mm256_storeu_si256((__m256i *)(dx + s), a);
        _mm256_storeu_si256((__m256i *)(dyc + s), b);
        _mm256_storeu_si256((__m256i *)(cur + s), _mm256_max_epi32(a, b));
    }
#undef ld
}
int32_t codonmaxAvx2(const int32_t *d2, const int32_t *st, int32_t m) {
    __m256i acc = _mm256_set1_epi32(m);
    for (int k = 0; k < 256; k += 8)
        acc = _mm256_max_epi32(acc, _mm256_add_epi32(_mm256_loadu_si256((const __m256i *)(d2 + k)),
                                                     _mm256_loadu_si256((const __m256i *)(st + k))));
    __m128i h = _mm_max_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0x4e));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0xb1));
    return _mm_cvtsi128_si32(h);
}
VORLAN_AVX2_END

// The global pass, rows over y, columns over x.  Per column: the cells of
// the previous and the current row and the running DY gap; per row: the
// running DX gap.  Only
// the C0 values of the three rows above, the codon-gap values EY of the
// three rows above and EX of the two rows above are kept besides.
template <typename T, bool Avx2> struct GlobalDP {
    const int8_t *px, *py;
    INT lX, lY;
    const IntMatrix &im;
    // simT[xb][yb][k]: the codon score completing two-base state 17 + k by
    // the third bases xb, yb; k = 16*q + p with p the x pair, q the y pair.
    std::vector<T> simT;

    GlobalDP(const int8_t *x, INT lx, const int8_t *y, INT ly, const IntMatrix &m)
        : px(x), py(y), lX(lx), lY(ly), im(m), simT(size_t(MaxPair) * 256) {
        for (int xb = 0; xb < MaxBase; xb++)
            for (int yb = 0; yb < MaxBase; yb++)
                for (int q = 0; q < MaxPair; q++)
                    for (int p = 0; p < MaxPair; p++)
                        simT[size_t(4 * xb + yb) * 256 + 16 * q + p] = im.similarity[4 * p + xb][4 * q + yb];
    }

    T run() {
        constexpr T Min = Val<T>::Min;
        const T F = im.FixedDel, I = im.IncDel;
        const size_t S = Stride, W = size_t(lX) + 1;
        // The previous row's cells and the current row's, swapped at each
        // row, so that the diagonal and the cell above are read in place.
        std::vector<T> prvb(W * S, Min), nxtb(W * S, Min), dy(W * S, Min), dx(S);
        T *prv = prvb.data(), *nxt = nxtb.data();
        // C0 of the current row and the three above; EY of the current row
        // and the three above; EX of the current row and the two above.
        std::vector<T> r0(W), r1(W, Min), r2(W, Min), r3(W, Min);
        std::vector<T> ey0(W, Min), ey1(W, Min), ey2(W, Min), ey3(W, Min);
        std::vector<T> ex0(W, Min), ex1(W, Min), ex2(W, Min);

        // Row 0: leading gaps in y charged.
        for (INT i = 0; i <= lX; i++) {
            T c = i == 0 ? 0 : F + T(i - 1) * I;
            prv[size_t(i) * S] = c;
            r0[i] = c;
            ex0[i] = i >= 3 ? std::max(ex0[i - 3] + I, r0[i - 3] + F) + 2 * I : Min;
        }
        for (INT j = 1; j <= lY; j++) {
            PollLongSearch();  // a column is lX cells of 256 states
            std::swap(r3, r2), std::swap(r2, r1), std::swap(r1, r0);
            std::swap(ey3, ey2), std::swap(ey2, ey1), std::swap(ey1, ey0);
            std::swap(ex2, ex1), std::swap(ex1, ex0);
            const int yb = py[j - 1];
            // Column 0: the border cell (its other states stay unreachable).
            const T border = F + T(j - 1) * I;
            nxt[0] = border;
            r0[0] = border;
            ey0[0] = j >= 3 ? std::max(ey3[0] + I, r3[0] + F) + 2 * I : Min;
            ex0[0] = Min;
            std::fill(dx.begin(), dx.end(), Min);
            for (INT i = 1; i <= lX; i++) {
                const T *left = nxt + size_t(i - 1) * S, *upc = prv + size_t(i) * S;
                const T *diag = prv + size_t(i - 1) * S;
                T *cur = nxt + size_t(i) * S;
                T *dyc = &dy[size_t(i) * S];
                // Per-base gaps keep the pending codon state.
                if constexpr (Avx2) gapstepAvx2(left, upc, dyc, dx.data(), cur, F, I);
                else gapstep<T>(left, upc, dyc, dx.data(), cur, F, I);
                // Codon gaps of whole codons ending here.
                ey0[i] = j >= 3 ? std::max(ey3[i] + I, r3[i] + F) + 2 * I : Min;
                ex0[i] = i >= 3 ? std::max(ex0[i - 3] + I, r0[i - 3] + F) + 2 * I : Min;
                T c0 = cur[0];
                c0 = std::max(c0, ex1[i] - I);
                c0 = std::max(c0, ex2[i] - 2 * I);
                c0 = std::max(c0, ey0[i - 1] - I);
                if (i >= 2) c0 = std::max(c0, ey0[i - 2] - 2 * I);
                const int xb = px[i - 1];
                const T *d2 = &diag[Cost2];
                if (xb == XBase || yb == XBase) {
                    // An unknown base completes any codon pair at score 0.
                    T m = Min;
                    for (int k = 0; k < 256; k++) m = std::max(m, d2[k]);
                    c0 = std::max(c0, m);
                } else {
                    const T *st = &simT[size_t(4 * xb + yb) * 256];
                    if constexpr (Avx2) c0 = std::max(c0, codonmaxAvx2(d2, st, Min));
                    else c0 = std::max(c0, codonmax<T>(d2, st, Min));
                    T &c1 = cur[Cost1 + 4 * yb + xb];
                    c1 = std::max(c1, diag[0]);
                    for (int y1 = 0; y1 < MaxBase; y1++)
                        for (int x1 = 0; x1 < MaxBase; x1++) {
                            T &c2 = cur[Cost2 + 16 * (4 * y1 + yb) + 4 * x1 + xb];
                            c2 = std::max(c2, diag[Cost1 + 4 * y1 + x1]);
                        }
                }
                cur[0] = c0;
                r0[i] = c0;
            }
            std::swap(prv, nxt);
        }
        return prv[size_t(lX) * S];
    }
};

}  // namespace

int64_t codon::GlobalPass(const int8_t *px, INT lX, const int8_t *py, INT lY, const IntMatrix &im,
                          int width) {
    if (lY == 0) return lX == 0 ? 0 : im.FixedDel + int64_t(lX - 1) * im.IncDel;
    if (lX == 0) return im.FixedDel + int64_t(lY - 1) * im.IncDel;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (width == 64) return GlobalDP<int64_t, false>(px, lX, py, lY, im).run();
    if (width == 32 && avx2) return GlobalDP<int32_t, true>(px, lX, py, lY, im).run();
    return GlobalDP<int32_t, false>(px, lX, py, lY, im).run();
}

double SimpleDP(const char *x, const char *y, INT lX, INT lY, ALGEB dm, const INT len[2]) {
    // Only the base letters are aligned: callers check that the lengths
    // hold nothing else, so lX, lY (the base runs) equal len normally.
    lX = std::min(lX, len[0]);
    lY = std::min(lY, len[1]);
    Prepared p;
    Prepare(x, lX, y, lY, dm, &p);
    int width = Needs64(p.im, lX, lY) ? 64 : 32;
    int64_t c = GlobalPass(p.px.data(), lX, p.py.data(), lY, p.im, width);
    return double(c) / p.im.Factor;
}

double BaseDynProgr(const char *x, const char *y, ALGEB dm, INT len[2]) {
    INT lX = NucLength(x, len[0]), lY = NucLength(y, len[1]);
    if (lY < lX) {
        INT l2[2] = {len[1], len[0]};
        return SimpleDP(y, x, lY, lX, dm, l2);
    }
    return SimpleDP(x, y, lX, lY, dm, len);
}
