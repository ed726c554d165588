// kernels.h: what the local score kernels share (kernel_double.cpp,
// kernel_reduced.cpp): their scratch memory, the residue codes of the
// strings and the choice of vector width.
#pragma once

#include <cstddef>

#include "align/engine.h"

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

// True when the next pass may use the AVX2 forms.
inline bool UseAvx2() { return KernelSimd() == SimdLevel::AVX2; }

// The scalar local recurrence of the double kernel for one or two query
// positions: code2[1..ls2] are the codes of s2, best starts at 0 (engine.cpp).
double LocalRows(const char *s1, unsigned ls1, const unsigned char *code2, unsigned ls2, int *Max1,
                 int *Max2, double goal);
