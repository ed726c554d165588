// bench_random.h: the pseudo-random numbers the benchmarks draw their inputs
// from.  A 64-bit xorshift (shifts 13, 7, 17) from one fixed seed, so that
// every run, and every peer in a run, works on the same inputs.
#pragma once

#include <cstdint>

struct BenchRandom {
    uint64_t x = 88172645463325252ULL;
    uint64_t operator()() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};
