// kernel_dispatch.cpp: what every vector kernel shares: the scratch
// memory of a pass and the choice of instruction set.
#include <cstdlib>
#include <cstring>

#include "core/All.h"
#include "align/kernels/kernels.h"

// ---------------------------------------------------------------------------
// Scratch memory.
namespace {
// The kept arena: it only grows, and arenaBusy marks it as held by a live KernelScratch, so that a
// nested pass takes its own block instead.
char *arenaBase;
size_t arenaCap;
bool arenaBusy;

// A request of zero bytes asks for ALIGN bytes, so posix_memalign always receives a nonzero size.
char *AlignedBlock(size_t bytes) {
    void *p = nullptr;
    if (posix_memalign(&p, KernelScratch::ALIGN, bytes == 0 ? KernelScratch::ALIGN : bytes) != 0)
        userror("the system is unable to allocate more storage");
    return (char *)p;
}
}  // namespace

KernelScratch::KernelScratch(size_t bytes) : base(nullptr), cap(bytes), used(0), own(false) {
    if (!arenaBusy && bytes <= KEEP) {
        // The old arena is freed and its fields cleared before the larger block is allocated; its
        // contents are not carried over.
        if (arenaCap < bytes) {
            std::free(arenaBase);
            arenaBase = nullptr;
            arenaCap = 0;
            arenaBase = AlignedBlock(bytes);
            arenaCap = bytes;
        }
        base = arenaBase;
        arenaBusy = true;
    } else {
        base = AlignedBlock(bytes);
        own = true;
    }
}

// The arena stays allocated for the next pass; only its busy mark is cleared.
KernelScratch::~KernelScratch() {
    if (own)
        std::free(base);
    else
        arenaBusy = false;
}

void *KernelScratch::take(size_t n) {
    // Each take rounds up to a multiple of 64 (100 bytes use 128), so every pointer keeps the
    // alignment of base.
    size_t k = need(n);
    if (used + k > cap) notimpl("kernel scratch overrun");
    void *p = base + used;
    used += k;
    return p;
}

size_t KernelArenaBytes() { return arenaCap; }

// ---------------------------------------------------------------------------
// Vector width.
SimdLevel ForceSimd = SimdLevel::Auto;

SimdLevel KernelSimd() {
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    static const bool envSse2 = [] {
        const char *e = std::getenv("VORLAN_SIMD");
        return e != nullptr && std::strcmp(e, "sse2") == 0;
    }();
    SimdLevel want = ForceSimd != SimdLevel::Auto ? ForceSimd
                     : envSse2                    ? SimdLevel::SSE2
                                                  : SimdLevel::AVX2;
    // A forced AVX2 on a processor without it still yields SSE2.
    return want == SimdLevel::AVX2 && hasAvx2 ? SimdLevel::AVX2 : SimdLevel::SSE2;
}

