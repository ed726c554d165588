// kernel_reduced.cpp: the reduced-precision local score kernels.  They pack
// more query positions into a vector than the double kernel: 16 unsigned
// bytes, 8 signed 16-bit integers or 4 single floats per 128 bits (twice as
// many with AVX2).  The integer kernels scale the matrix to integers and
// return the largest double when a score may have overflowed their range.
//
// Each kernel cuts the query into blocks that fill its buffers exactly and
// runs one striped pass per block over the whole of s2 (kernel_reduced.inc),
// chaining the blocks through two values per column of s2.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "All.h"
#include "kernels.h"
#include "simd.h"

namespace {

// Residue codes of a pass: the current block of the query, and s2, which
// the first block maps column by column and the later ones read back.
struct ReducedCodes {
    int dim;
    unsigned char *code1;
    unsigned char *code2;
    unsigned mapped;  // columns of s2 mapped so far
};

}  // namespace

namespace red_sse2 {
using V8 = simd::SseU8;
using V16 = simd::SseI16;
using VF = simd::SseF32;
#include "kernel_reduced.inc"
}  // namespace red_sse2

#pragma GCC push_options
#pragma GCC target("avx2")
namespace red_avx2 {
using V8 = simd::AvxU8;
using V16 = simd::AvxI16;
using VF = simd::AvxF32;
#include "kernel_reduced.inc"
}  // namespace red_avx2
#pragma GCC pop_options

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

// ceil(factor * s), as the truncation toward zero plus 1 when the product
// is larger; 0 for 0 times an infinite factor.
double CeilScaled(double factor, double s) {
    double p = factor * s;
    if (p != p) return 0;
    double t = std::trunc(p);
    return p > t ? t + 1 : t;
}

double Clamp(double x, double lo, double hi) { return x != x ? 0 : x < lo ? lo : x > hi ? hi : x; }

// Buffer sizes of a kernel: block length and vectors per buffer.
struct Shape {
    unsigned block, seg, vecbytes;
};

}  // namespace

// ---------------------------------------------------------------------------
double DynProgScoreSS_Local_Short(const char *s1, unsigned ls1, const char *s2, unsigned ls2) {
    if (ls1 == 0) return 0;
    DayMatrix *dm = CurDM;
    const int dim = dm->dim;
    const size_t dd = size_t(dim) * size_t(dim);
    double bound = ScoreBound();
    double factor = bound >= 0 ? 65535.0 / bound : 771.0;

    // An entry above the 16-bit range cannot be added without losing its
    // excess, which would make the result fall below the true score: such
    // matrices are scored by the exact kernel instead.  Entries below the
    // range are clamped, which can only raise the result.
    for (size_t i = 0; i < dd; i++)
        if (CeilScaled(factor, dm->Simi[i]) > 32767) {
            int m1, m2;
            return DynProgScoreSS_Local(SeqChars(s1), ls1, SeqChars(s2), ls2, &m1, &m2, Local,
                                        DBL_MAX);
        }

    const bool avx = UseAvx2();
    const Shape sh = avx ? Shape{SHORT_BLOCK, SHORT_BLOCK / 16, 32}
                         : Shape{SHORT_BLOCK, SHORT_BLOCK / 8, 16};
    const size_t vecs = size_t(sh.seg) * sh.vecbytes;
    KernelScratch ks(KernelScratch::need(dd * 2) + 2 * KernelScratch::need(size_t(ls2) * 2) +
                     KernelScratch::need(ls2) + KernelScratch::need(sh.block) +
                     KernelScratch::need(size_t(dim) * vecs) + 3 * KernelScratch::need(vecs));
    int16_t *Simif = (int16_t *)ks.take(dd * 2);
    int16_t *MaxS = (int16_t *)ks.take(size_t(ls2) * 2);
    int16_t *DelS = (int16_t *)ks.take(size_t(ls2) * 2);
    ReducedCodes rc{dim, (unsigned char *)ks.take(sh.block), (unsigned char *)ks.take(ls2), 0};
    void *profile = ks.take(size_t(dim) * vecs);
    void *H1 = ks.take(vecs), *H2 = ks.take(vecs), *E = ks.take(vecs);

    for (size_t i = 0; i < dd; i++) Simif[i] = int16_t(Clamp(CeilScaled(factor, dm->Simi[i]), -32768, 32767));
    int DelIncr = int(Clamp(CeilScaled(factor, dm->IncDel), -32768, 32767));
    int DelFixed = int(Clamp(CeilScaled(factor, dm->FixedDel), -32768, 32767));
    for (unsigned t = 0; t < ls2; t++) MaxS[t] = DelS[t] = -32768;

    auto block = avx ? red_avx2::DynProgScoreSS_LSB : red_sse2::DynProgScoreSS_LSB;
    int max = -32768;
    unsigned b = 0;
    for (; b + sh.block < ls1; b += sh.block) {
        int r = block(s1 + b, sh.block, s2, ls2, 32767, MaxS, DelS, profile, H1, H2, E, Simif,
                      DelFixed, DelIncr, rc);
                if (r > max) {
            if (r == 32767) return DBL_MAX;
            max = r;
        }
    }
    int r = block(s1 + b, ls1 - b, s2, ls2, 32767, MaxS, DelS, profile, H1, H2, E, Simif, DelFixed,
                  DelIncr, rc);
    if (r > max) max = r;
    return max == 32767 ? DBL_MAX : (max + 32768) / factor;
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

    const bool avx = UseAvx2();
    // Blocks fill the buffers exactly: 16 x 191 positions, or 32 x 96.
    const Shape sh = avx ? Shape{32 * 96, 96, 32} : Shape{BYTE_BLOCK, BYTE_BLOCK / 16, 16};
    const size_t vecs = size_t(sh.seg) * sh.vecbytes;
    KernelScratch ks(KernelScratch::need(dd) + 3 * KernelScratch::need(ls2) +
                     KernelScratch::need(sh.block) + KernelScratch::need(size_t(dim) * vecs) +
                     3 * KernelScratch::need(vecs));
    uint8_t *Simif = (uint8_t *)ks.take(dd);
    uint8_t *MaxS = (uint8_t *)ks.take(ls2);
    uint8_t *DelS = (uint8_t *)ks.take(ls2);
    ReducedCodes rc{dim, (unsigned char *)ks.take(sh.block), (unsigned char *)ks.take(ls2), 0};
    void *profile = ks.take(size_t(dim) * vecs);
    void *H1 = ks.take(vecs), *H2 = ks.take(vecs), *E = ks.take(vecs);

    // The 16-bit ceilings, lifted by bias so that none is negative.  An
    // entry that would not fit a byte scores above the bound; it is kept at
    // 255, so that any use of it saturates.
    double minc = 0;
    for (size_t i = 0; i < dd; i++) {
        double c = Clamp(CeilScaled(factor, dm->Simi[i]), -32768, 32767);
        if (c < minc) minc = c;
    }
    int bias = int(Clamp(-minc, 0, 255));
    for (size_t i = 0; i < dd; i++)
        Simif[i] = uint8_t(Clamp(Clamp(CeilScaled(factor, dm->Simi[i]), -32768, 32767) + bias, 0, 255));
    int DelIncr = int(Clamp(std::trunc(-factor * dm->IncDel), 0, 255));
    int DelFixed = int(Clamp(std::trunc(-factor * dm->FixedDel), 0, 255));
    for (unsigned t = 0; t < ls2; t++) MaxS[t] = DelS[t] = 0;

    const int goal = 255 - bias;
    auto block = avx ? red_avx2::DynProgScoreSS_LBB : red_sse2::DynProgScoreSS_LBB;
    int max = 0;
    unsigned b = 0;
    for (; b + sh.block < ls1; b += sh.block) {
        int r = block(s1 + b, sh.block, s2, ls2, goal, MaxS, DelS, profile, H1, H2, E, Simif,
                      DelFixed, DelIncr, bias, rc);
                if (r > max) {
            if (r == goal) return DBL_MAX;
            max = r;
        }
    }
    int r = block(s1 + b, ls1 - b, s2, ls2, goal, MaxS, DelS, profile, H1, H2, E, Simif, DelFixed,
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
    const size_t dd = size_t(dim) * size_t(dim);

    const bool avx = UseAvx2();
    const Shape sh = avx ? Shape{FLOAT_BLOCK, FLOAT_BLOCK / 8, 32}
                         : Shape{FLOAT_BLOCK, FLOAT_BLOCK / 4, 16};
    const size_t vecs = size_t(sh.seg) * sh.vecbytes;
    KernelScratch ks(KernelScratch::need(dd * 4) + 2 * KernelScratch::need(size_t(ls2) * 4) +
                     KernelScratch::need(ls2) + KernelScratch::need(sh.block) +
                     KernelScratch::need(size_t(dim) * vecs) + 3 * KernelScratch::need(vecs));
    float *Simif = (float *)ks.take(dd * 4);
    float *MaxS = (float *)ks.take(size_t(ls2) * 4);
    float *DelS = (float *)ks.take(size_t(ls2) * 4);
    ReducedCodes rc{dim, (unsigned char *)ks.take(sh.block), (unsigned char *)ks.take(ls2), 0};
    void *profile = ks.take(size_t(dim) * vecs);
    void *H1 = ks.take(vecs), *H2 = ks.take(vecs), *E = ks.take(vecs);

    for (size_t i = 0; i < dd; i++) Simif[i] = float(dm->Simi[i]);
    float DelFixed = float(dm->FixedDel), DelIncr = float(dm->IncDel);
    for (unsigned t = 0; t < ls2; t++) MaxS[t] = DelS[t] = 0;

    auto block = avx ? red_avx2::DynProgScoreSS_LFB : red_sse2::DynProgScoreSS_LFB;
    float max = 0;
    unsigned b = 0;
    for (; b + sh.block < ls1; b += sh.block) {
        float r = block(s1 + b, sh.block, s2, ls2, goal, MaxS, DelS, profile, H1, H2, E, Simif,
                        DelFixed, DelIncr, rc);
                if (r > max) {
            if (double(r) > goal) return r;
            max = r;
        }
    }
    float r = block(s1 + b, ls1 - b, s2, ls2, goal, MaxS, DelS, profile, H1, H2, E, Simif,
                    DelFixed, DelIncr, rc);
    if (r > max) max = r;
    return max;
}
