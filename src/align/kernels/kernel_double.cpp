// kernel_double.cpp: the double-precision local kernel, a striped
// Smith-Waterman pass with two double lanes per SSE2 vector (four with
// AVX2), over s1 as the query.
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "core/All.h"
#include "align/kernels/kernels.h"
#include "align/kernels/simd.h"
#include "host/toplevel.h"

// ---------------------------------------------------------------------------
namespace dbl_sse2 {
using VD = simd::SseF64;
#include "kernel_double.inc"
}  // namespace dbl_sse2

VORLAN_AVX2_BEGIN
namespace dbl_avx2 {
using VD = simd::AvxF64;
#include "kernel_double.inc"
}  // namespace dbl_avx2
VORLAN_AVX2_END

// The striped local pass, SSE2 or AVX2.
static KernelFamily<decltype(&dbl_sse2::LocalStriped)> LocalStripedKernel{dbl_sse2::LocalStriped,
                                                                         dbl_avx2::LocalStriped};

double DynProgScoreSS_Local(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1,
                            int *Max2, DPMode mode, double goal) {
    (void)mode;
    DayMatrix *dm = CurDM;
    const int dim = dm->dim;
    const auto kernel = LocalStripedKernel.pick();
    const bool avx = kernel.avx2;
    const unsigned lanes = avx ? 4 : 2, vecbytes = avx ? 32 : 16;
    const unsigned seg = ls1 < 3 ? 0 : (ls1 + lanes - 1) / lanes;
    const size_t vecs = size_t(seg) * vecbytes;
    ASSERT(ls2 <= MAXSEQLEN);
    const size_t dd1 = size_t(dim) * size_t(dim + 1);
    KernelScratch ks(
        ls1 < 3 ? KernelScratch::need(size_t(ls2) + 1)
                : KernelScratch::need(size_t(ls2) + 1) + KernelScratch::need(size_t(seg) * lanes) +
                      KernelScratch::need(dd1 * 8) + KernelScratch::need(size_t(dim) * vecs) +
                      3 * KernelScratch::need(vecs));
    // code2[j] is the code of s2[j], 1-based.
    unsigned char *code2 = (unsigned char *)ks.take(size_t(ls2) + 1);
    for (unsigned j = 1; j <= ls2; j++) {
        code2[j] = (unsigned char)SeqCode(s2.ds[j - 1]);
        S[j] = 0;
        coldel[j] = MINUSINF;
    }
    // One or two query positions: the scalar recurrence.
    if (ls1 < 3) return LocalRows(s1.ds, ls1, code2, ls2, Max1, Max2, goal);

    unsigned char *code1 = (unsigned char *)ks.take(size_t(seg) * lanes);
    double *ProfT = (double *)ks.take(dd1 * 8);
    for (int k = 0; k < dim; k++) {
        double *row = ProfT + size_t(k) * (dim + 1);
        for (int c = 0; c < dim; c++) row[c] = dm->Simi[c * dim + k];
        row[dim] = 0;
    }
    void *profile = ks.take(size_t(dim) * vecs);
    void *H1 = ks.take(vecs), *H2 = ks.take(vecs), *E = ks.take(vecs);
    return kernel.fn(s1.ds, ls1, code2, ls2, Max1, Max2, goal, ProfT, dim, dm->FixedDel, dm->IncDel,
                profile, H1, H2, E, code1);
}
