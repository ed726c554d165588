// viterbi_fast1.cpp: ViterbiFast1, the single-precision dense decoder whose
// rows and float transition table live in one block of the platform
// allocator instead of working storage.
//
// The checks, the forward pass (vector kernels chosen at run time) and the
// path back are those of ViterbiFast; what differs is the block and the
// padding of each run of targets, which holds the run's minimum minus 10
// so that a padding lane can never win a maximum.  The block holds n rows
// only when the path is followed back, two otherwise, and is freed on
// every way out, user errors included.
#include "core/All.h"
#include "align/viterbi.h"

#include <cstdlib>
#include <memory>

namespace {

struct FreeBlock {
    void operator()(void *p) const { std::free(p); }
};

// Floats are placed at 32-byte boundaries inside the block.
constexpr size_t ALIGN = 32;
size_t Floats(size_t n) { return (n * sizeof(float) + ALIGN - 1) / ALIGN * ALIGN; }

}  // namespace

ALGEB BiViterbiFast1(ALGEB t, ALGEB) {
    Dense a;
    switch (DenseArgs(t, a, true)) {
    case DenseCall::Empty: return ViterbiEmptyResult();
    case DenseCall::Sparse: return ViterbiS(t);
    case DenseCall::Dense: break;
    }
    const INT n = a.n, m = a.m, ls = a.ls;
    const INT mp = (m + 7) / 8 * 8;
    const INT nrows = a.back ? n : 2;

    // S and u (2 mp), the rows, the table (m ls mp).
    const size_t bytes = Floats(size_t(2 * mp)) + Floats(size_t(nrows * mp)) +
                         Floats(size_t(m * ls * mp)) + ALIGN;
    std::unique_ptr<void, FreeBlock> block(std::malloc(bytes));
    if (block == nullptr) userror("not enough memory for ViterbiFast1");
    char *p = (char *)(((UINT)block.get() + ALIGN - 1) & ~UINT(ALIGN - 1));
    float *S = (float *)p;
    float *u = S + mp;
    float *rows = (float *)(p + Floats(size_t(2 * mp)));
    float *C = (float *)((char *)rows + Floats(size_t(nrows * mp)));

    for (INT i = 0; i < m; i++) S[i] = float(a.S[size_t(i)]);
    for (INT i = 0; i < m; i++)
        for (INT k = 0; k < ls; k++) {
            const double *s = a.sts[size_t(i * ls + k)];
            float *d = C + (i * ls + k) * mp;
            float lo = float(s[0]);
            for (INT j = 0; j < m; j++) {
                d[j] = float(s[j]);
                if (d[j] < lo) lo = d[j];
            }
            for (INT j = m; j < mp; j++) d[j] = lo - 10;
        }

    ViterbiFloatPass(S, C, m, mp, ls, a.x.data(), n, rows, u, a.back);
    const float *last = rows + (a.back ? n - 1 : (n - 1) & 1) * mp;
    const INT b = ViterbiFloatBest(last, m);
    if (!a.back) return ViterbiResult(nullptr, 0, double(last[b]));

    std::vector<int32_t> path(static_cast<size_t>(n));
    if (!ViterbiFloatBack(rows, mp, S, C, m, ls, a.x.data(), n, b, path.data()))
        userror("backtracking failed: did not re-find maximum3");
    block.reset();
    return ViterbiResult(path.data(), n, ViterbiPathScore(a, path.data()));
}
