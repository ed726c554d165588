// kernel_reduced.cpp: the reduced-precision local score kernels.  They pack
// more query positions into a vector than the double kernel: 16 unsigned
// bytes, 8 signed 16-bit integers or 4 single floats per 128 bits (twice as
// many with AVX2).  The integer kernels scale the matrix to integers and
// return the largest double when a score may have overflowed their range.
//
// Each kernel cuts the query into blocks that fill its buffers exactly and
// runs one striped pass per block over the whole of s2 (kernel_reduced.inc),
// chaining the blocks through two values per column of s2.
// A block pass takes at most a few tens of milliseconds (some 3000 query
// positions against at most MAXSEQLEN columns), so the kernels poll for an
// interrupt between blocks.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "core/All.h"
#include "align/kernels/kernels.h"
#include "align/kernels/simd.h"
#include "host/toplevel.h"

namespace {

// Residue codes of a pass: the current block of the query, and s2, which
// the first block maps column by column and the later ones read back.
struct ReducedCodes {
    int dim;
    unsigned char *code1;
    unsigned char *code2;
    unsigned mapped;  // columns of s2 mapped so far
};

// The largest float not above g: a float exceeds g exactly when it exceeds
// this value.
float FloatBelow(double g) {
    if (g != g) return float(g);  // nothing exceeds a NaN
    if (g > double(FLT_MAX)) return g == HUGE_VAL ? HUGE_VALF : FLT_MAX;
    if (g < -double(FLT_MAX)) return -HUGE_VALF;
    float f = float(g);
    if (double(f) > g) f = std::nextafterf(f, -HUGE_VALF);
    return f;
}

}  // namespace

namespace red_sse2 {
using V8 = simd::SseU8;
using V16 = simd::SseI16;
using VF = simd::SseF32;
#include "kernel_reduced.inc"
}  // namespace red_sse2

VORLAN_AVX2_BEGIN
namespace red_avx2 {
using V8 = simd::AvxU8;
using V16 = simd::AvxI16;
using VF = simd::AvxF32;
#include "kernel_reduced.inc"
}  // namespace red_avx2
VORLAN_AVX2_END

// The block passes of the three kernels, SSE2 or AVX2.
static KernelFamily<decltype(&red_sse2::DynProgScoreSS_LSB)> ShortBlockKernel{
    red_sse2::DynProgScoreSS_LSB, red_avx2::DynProgScoreSS_LSB};
static KernelFamily<decltype(&red_sse2::DynProgScoreSS_LBB)> ByteBlockKernel{
    red_sse2::DynProgScoreSS_LBB, red_avx2::DynProgScoreSS_LBB};
static KernelFamily<decltype(&red_sse2::DynProgScoreSS_LFB)> FloatBlockKernel{
    red_sse2::DynProgScoreSS_LFB, red_avx2::DynProgScoreSS_LFB};

namespace {

// The expected largest score: JustScoreBound when it is a finite number
// >= 0, else -1 (the kernels' default).
double ScoreBound() {
    ALGEB v = A(naminstall("JustScoreBound")[1]);
    if (v != nullptr && numeric(v)) {
        double d = DBL(v);
        if (d >= 0 && d < HUGE_VAL) return d;
    }
    return -1;
}

// ceil(factor * s) as the truncation toward zero plus 1 when the product is
// larger, clamped to the 16-bit range; *over is set when it lies above.  0
// for 0 times an infinite factor.
inline int Ceil16(double factor, double s, bool &over) {
    double p = factor * s;
    if (p > -32768.0 && p <= 32767.0) {
        int t = int(p);
        return double(t) < p ? t + 1 : t;
    }
    if (p > 32767.0) {
        over = true;
        return 32767;
    }
    return p != p ? 0 : -32768;
}

// trunc(x) clamped to 0 .. 255 (0 for a NaN).
inline int Trunc8(double x) { return x >= 255.0 ? 255 : x > 0 ? int(x) : 0; }

// Buffer sizes of a kernel: block length and vectors per buffer.
struct Shape {
    unsigned block, seg, vecbytes;
};

// The buffers every block kernel takes from its scratch, for lanes of type
// T: the transposed score rows (dim rows of dim + 1 entries), the best
// scores and deletions along s2, the codes of a block of s1 and of s2, the
// striped profile and the pass's three vectors.
template <class T>
struct BlockBuffers {
    T *ProfT, *MaxS, *DelS;
    ReducedCodes rc;
    void *profile, *H1, *H2, *E;

    static size_t need(int dim, unsigned ls2, const Shape &sh) {
        const size_t dd1 = size_t(dim) * size_t(dim + 1), vecs = size_t(sh.seg) * sh.vecbytes;
        return KernelScratch::need(dd1 * sizeof(T)) + 2 * KernelScratch::need(ls2 * sizeof(T)) +
               KernelScratch::need(ls2) + KernelScratch::need(sh.block) +
               KernelScratch::need(size_t(dim) * vecs) + 3 * KernelScratch::need(vecs);
    }
    BlockBuffers(KernelScratch &ks, int dim, unsigned ls2, const Shape &sh) {
        const size_t dd1 = size_t(dim) * size_t(dim + 1), vecs = size_t(sh.seg) * sh.vecbytes;
        ProfT = (T *)ks.take(dd1 * sizeof(T));
        MaxS = (T *)ks.take(ls2 * sizeof(T));
        DelS = (T *)ks.take(ls2 * sizeof(T));
        rc = ReducedCodes{dim, (unsigned char *)ks.take(sh.block), (unsigned char *)ks.take(ls2), 0};
        profile = ks.take(size_t(dim) * vecs);
        H1 = ks.take(vecs);
        H2 = ks.take(vecs);
        E = ks.take(vecs);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
double DynProgScoreSS_Local_Short(const char *s1, unsigned ls1, const char *s2, unsigned ls2) {
    if (ls1 == 0) return 0;
    DayMatrix *dm = CurDM;
    const int dim = dm->dim;
    double bound = ScoreBound();
    double factor = bound >= 0 ? 65535.0 / bound : 771.0;
    bool over = false;
    {
        const auto kernel = ShortBlockKernel.pick();
        const bool avx = kernel.avx2;
        const Shape sh = avx ? Shape{SHORT_BLOCK, SHORT_BLOCK / 16, 32}
                             : Shape{SHORT_BLOCK, SHORT_BLOCK / 8, 16};
        KernelScratch ks(BlockBuffers<int16_t>::need(dim, ls2, sh));
        auto [ProfT, MaxS, DelS, rc, profile, H1, H2, E] = BlockBuffers<int16_t>(ks, dim, ls2, sh);

        // Entries below the 16-bit range are clamped, which can only raise
        // the result.  An entry above it cannot be added without losing its
        // excess, which would bring the result below the true score: such
        // matrices are scored by the exact kernel instead (below).
        for (int k = 0; k < dim; k++) {
            int16_t *row = ProfT + size_t(k) * (dim + 1);
            for (int c = 0; c < dim; c++)
                row[c] = int16_t(Ceil16(factor, dm->Simi[c * dim + k], over));
            row[dim] = 0;
        }
        const int DelIncr = Ceil16(factor, dm->IncDel, over);
        const int DelFixed = Ceil16(factor, dm->FixedDel, over);
        if (!over) {
            for (unsigned t = 0; t < ls2; t++) MaxS[t] = DelS[t] = -32768;
            auto block = kernel.fn;
            int max = -32768;
            unsigned b = 0;
            for (; b + sh.block < ls1; b += sh.block) {
                PollLongSearch();
                int r = block(s1 + b, sh.block, s2, ls2, 32767, MaxS, DelS, profile, H1, H2, E,
                              ProfT, DelFixed, DelIncr, rc);
                if (r > max) {
                    if (r == 32767) return DBL_MAX;
                    max = r;
                }
            }
            int r = block(s1 + b, ls1 - b, s2, ls2, 32767, MaxS, DelS, profile, H1, H2, E, ProfT,
                          DelFixed, DelIncr, rc);
            if (r > max) max = r;
            return max == 32767 ? DBL_MAX : (max + 32768) / factor;
        }
    }
    int m1, m2;
    return DynProgScoreSS_Local(SeqChars(s1), ls1, SeqChars(s2), ls2, &m1, &m2, Local, DBL_MAX);
}

// ---------------------------------------------------------------------------
double DynProgScoreSS_Local_Byte(const char *s1, unsigned ls1, const char *s2, unsigned ls2) {
    if (ls1 == 0) return 0;
    DayMatrix *dm = CurDM;
    const int dim = dm->dim;
    const size_t dd = size_t(dim) * size_t(dim);
    double bound = ScoreBound();
    if (bound < 0) bound = 85;
    double MinSim = 1e38;
    for (size_t i = 0; i < dd; i++)
        if (dm->Simi[i] < MinSim) MinSim = dm->Simi[i];
    double factor = 255.0 / (std::fabs(MinSim) + bound);

    const auto kernel = ByteBlockKernel.pick();
    const bool avx = kernel.avx2;
    // Blocks fill the buffers exactly: 16 x 191 positions, or 32 x 96.
    const Shape sh = avx ? Shape{32 * 96, 96, 32} : Shape{BYTE_BLOCK, BYTE_BLOCK / 16, 16};
    KernelScratch ks(KernelScratch::need(dd * 2) + BlockBuffers<uint8_t>::need(dim, ls2, sh));
    int16_t *c = (int16_t *)ks.take(dd * 2);
    auto [ProfT, MaxS, DelS, rc, profile, H1, H2, E] = BlockBuffers<uint8_t>(ks, dim, ls2, sh);

    // The 16-bit ceilings, lifted by bias so that none is negative.  An
    // entry that would not fit a byte scores above the bound; it is kept at
    // 255, so that any use of it saturates.
    bool over = false;
    int minc = 0;
    for (size_t i = 0; i < dd; i++) {
        c[i] = int16_t(Ceil16(factor, dm->Simi[i], over));
        if (c[i] < minc) minc = c[i];
    }
    const int bias = -minc < 255 ? -minc : 255;
    for (int k = 0; k < dim; k++) {
        uint8_t *row = ProfT + size_t(k) * (dim + 1);
        for (int q = 0; q < dim; q++) {
            int e = c[q * dim + k] + bias;
            row[q] = uint8_t(e < 0 ? 0 : e > 255 ? 255 : e);
        }
        row[dim] = 0;
    }
    const int DelIncr = Trunc8(-factor * dm->IncDel);
    const int DelFixed = Trunc8(-factor * dm->FixedDel);
    for (unsigned t = 0; t < ls2; t++) MaxS[t] = DelS[t] = 0;

    const int goal = 255 - bias;
    auto block = kernel.fn;
    int max = 0;
    unsigned b = 0;
    for (; b + sh.block < ls1; b += sh.block) {
        PollLongSearch();
        int r = block(s1 + b, sh.block, s2, ls2, goal, MaxS, DelS, profile, H1, H2, E, ProfT,
                      DelFixed, DelIncr, bias, rc);
        if (r > max) {
            if (r == goal) return DBL_MAX;
            max = r;
        }
    }
    int r = block(s1 + b, ls1 - b, s2, ls2, goal, MaxS, DelS, profile, H1, H2, E, ProfT, DelFixed,
                  DelIncr, bias, rc);
    if (r > max) max = r;
    return max == goal ? DBL_MAX : max / factor;
}

// ---------------------------------------------------------------------------
double DynProgScoreSS_Local_Float(const char *s1, unsigned ls1, const char *s2, unsigned ls2,
                                  double goal) {
    if (ls1 == 0) return 0;
    DayMatrix *dm = CurDM;
    const int dim = dm->dim;

    const auto kernel = FloatBlockKernel.pick();
    const bool avx = kernel.avx2;
    const Shape sh =
        avx ? Shape{FLOAT_BLOCK, FLOAT_BLOCK / 8, 32} : Shape{FLOAT_BLOCK, FLOAT_BLOCK / 4, 16};
    KernelScratch ks(BlockBuffers<float>::need(dim, ls2, sh));
    auto [ProfT, MaxS, DelS, rc, profile, H1, H2, E] = BlockBuffers<float>(ks, dim, ls2, sh);

    for (int k = 0; k < dim; k++) {
        float *row = ProfT + size_t(k) * (dim + 1);
        for (int c = 0; c < dim; c++) row[c] = float(dm->Simi[c * dim + k]);
        row[dim] = 0;
    }
    const float DelFixed = float(dm->FixedDel), DelIncr = float(dm->IncDel);
    for (unsigned t = 0; t < ls2; t++) MaxS[t] = DelS[t] = 0;

    auto block = kernel.fn;
    float max = 0;
    unsigned b = 0;
    for (; b + sh.block < ls1; b += sh.block) {
        PollLongSearch();
        float r = block(s1 + b, sh.block, s2, ls2, goal, MaxS, DelS, profile, H1, H2, E, ProfT,
                        DelFixed, DelIncr, rc);
        if (r > max) {
            if (double(r) > goal) return r;
            max = r;
        }
    }
    float r = block(s1 + b, ls1 - b, s2, ls2, goal, MaxS, DelS, profile, H1, H2, E, ProfT, DelFixed,
                    DelIncr, rc);
    if (r > max) max = r;
    return max;
}
