// viterbi_fast1.cpp: ViterbiFast1, the single-precision dense decoder whose
// rows and float transition table live in one block of the platform
// allocator instead of working storage.
//
// The checks, the forward pass (vector kernels chosen at run time) and the
// path back are those of ViterbiFast.  The block holds n rows only when the
// path is followed back, two otherwise; its allocation is checked, and it
// is freed on every way out, user errors included.
#include "core/All.h"
#include "align/automata/viterbi.h"

#include <cstdlib>
#include <memory>

namespace {

struct FreeBlock {
    void operator()(void *p) const { std::free(p); }
};

// Each part of the block starts at a 64-byte boundary (a cache line).
constexpr size_t ALIGN = 64;
size_t Bytes(INT floats) { return (size_t(floats) * sizeof(float) + ALIGN - 1) / ALIGN * ALIGN; }

}  // namespace

ALGEB BiViterbiFast1(ALGEB t, ALGEB) {
    Dense a;
    if (ALGEB r = DenseOrOther(t, a, true)) return r;
    const INT mp = ViterbiPadded(a.m);
    const size_t sBytes = Bytes(2 * mp), rowBytes = Bytes((a.back ? a.n : 2) * mp);
    const size_t total = sBytes + rowBytes + Bytes(a.m * a.ls * mp) + ALIGN;
    // The rows grow with the sequence: counted against the heap limit.
    CountedBytes counted;
    counted.resize(UINT(total));
    std::unique_ptr<void, FreeBlock> block(std::malloc(total));
    if (block == nullptr) userror("not enough memory for ViterbiFast1");
    char *p = (char *)(((UINT)block.get() + ALIGN - 1) & ~UINT(ALIGN - 1));
    SingleBlocks b;
    b.S = (float *)p;
    b.u = b.S + mp;
    b.rows = (float *)(p + sBytes);
    b.C = (float *)(p + sBytes + rowBytes);
    return ViterbiSingle(a, b, "backtracking failed: did not re-find maximum3");
}
