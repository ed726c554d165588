// align/kernels: the affine engine, the striped kernels, their dispatch and SIMD helpers.
//
// kernels.h: what the vector kernels share (kernel_dispatch.cpp): their
// scratch memory, the residue codes of the strings and the choice of
// instruction set, one dispatcher per kernel family.
#pragma once

#include <cstddef>

#include "align/kernels/engine.h"

// Scratch memory of one kernel pass.  A pass takes its buffers from one
// arena that is kept between calls (while it stays below KEEP bytes), so
// short alignments allocate nothing; a larger request, or a pass started
// while another one runs (a Mapping procedure that aligns), gets a block of
// its own.  Either way the memory is given back when the object goes out of
// scope, also when an error unwinds the pass.
struct KernelScratch {
    static constexpr size_t KEEP = size_t(8) << 20;
    static constexpr size_t ALIGN = 64;

    explicit KernelScratch(size_t bytes);
    ~KernelScratch();
    KernelScratch(const KernelScratch &) = delete;
    KernelScratch &operator=(const KernelScratch &) = delete;

    // The next n bytes, aligned to ALIGN.
    void *take(size_t n);

    // Bytes a take of n uses; a caller sums these for the constructor.
    static size_t need(size_t n) { return (n + ALIGN - 1) / ALIGN * ALIGN; }

    char *base;
    size_t cap, used;
    bool own;
};

// Bytes held by the kept arena (for tests).
size_t KernelArenaBytes();

// The matrix index of one character of a string: "_" is refused, anything
// else goes through MapSymbol under CurDM.
inline int SeqCode(char c) {
    if (c == '_') userror("underscores cannot be used in sequence alignment");
    return MapSymbol((unsigned char)c, (ALGEB)CurDM);
}

// One kernel family: the SSE2 and AVX2 forms of one kernel.  The
// instruction set is picked once (KernelSimd: AVX2 when the processor has
// it, SSE2 otherwise or when VORLAN_SIMD is "sse2") and the choice is
// cached; it is picked again only when ForceSimd changes (tests and
// benchmarks switch it between passes).
template <class Fn> class KernelFamily {
public:
    struct Choice {
        Fn fn;
        bool avx2;  // fn is the AVX2 form (wider vectors)
    };
    constexpr KernelFamily(Fn sse2, Fn avx2) : sse2_(sse2), avx2_(avx2) {}
    Choice pick() {
        if (!picked_ || pickedFor_ != ForceSimd) {
            avx_ = KernelSimd() == SimdLevel::AVX2;
            pickedFor_ = ForceSimd;
            picked_ = true;
        }
        return {avx_ ? avx2_ : sse2_, avx_};
    }

private:
    Fn sse2_, avx2_;
    bool picked_ = false, avx_ = false;
    SimdLevel pickedFor_ = SimdLevel::Auto;
};

// The scalar local recurrence of the double kernel for one or two query
// positions: code2[1..ls2] are the codes of s2, best starts at 0 (engine.cpp).
double LocalRows(const char *s1, unsigned ls1, const unsigned char *code2, unsigned ls2, int *Max1,
                 int *Max2, double goal);
