// Small-object allocation: get_space/release against the system's
// malloc/free for the same sizes.  Each iteration allocates a batch of
// objects of mixed sizes, writes their first word (as a constructor writes
// the header) and then releases the whole batch.  After the runs one line
// per size group gives the time ratio heap / malloc.
//
// As in a running interpreter, the batch's memory does not sit at the top
// of the peer's heap: a block allocated after a first batch stays live
// during the runs.  (Otherwise every freed batch of the larger sizes merges
// with glibc's top chunk, which is then trimmed and regrown with fresh
// pages on each iteration.)
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_common.h"
#include "bench_random.h"
#include "core/All.h"

namespace {

constexpr int BATCH = 1000;

struct Group {
    const char *name;
    INT lo, hi;  // sizes in words
};
const Group groups[] = {
    {"2-7 words", 2, 7},
    {"8-15 words", 8, 15},
    {"16-25 words", 16, 25},
    {"2-25 words", 2, 25},
};
constexpr int NGROUPS = sizeof groups / sizeof groups[0];

// The same pseudo-random size sequence for both allocators.
std::vector<INT> sizesFor(const Group &g) {
    std::vector<INT> v(BATCH);
    BenchRandom next;
    for (INT &s : v) s = g.lo + INT(next() % UINT(g.hi - g.lo + 1));
    return v;
}

void BM_Heap(benchmark::State &state) {
    const std::vector<INT> sizes = sizesFor(groups[state.range(0)]);
    std::vector<ALGEB> objs(BATCH);
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) {
            ALGEB p = get_space(sizes[i]);
            p[0] = I(EXPSEQ | genpat | U(sizes[i]));
            objs[i] = p;
        }
        benchmark::ClobberMemory();
        for (int i = 0; i < BATCH; i++) release(objs[i], sizes[i]);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_Malloc(benchmark::State &state) {
    const std::vector<INT> sizes = sizesFor(groups[state.range(0)]);
    std::vector<INT *> objs(BATCH);
    for (int i = 0; i < BATCH; i++) objs[i] = (INT *)std::malloc(size_t(sizes[i]) * 8);
    void *pin = std::malloc(64 * 1024);
    benchmark::DoNotOptimize(pin);
    for (int i = 0; i < BATCH; i++) std::free(objs[i]);
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) {
            INT *p = (INT *)std::malloc(size_t(sizes[i]) * 8);
            p[0] = I(EXPSEQ | genpat | U(sizes[i]));
            objs[i] = p;
        }
        benchmark::ClobberMemory();
        for (int i = 0; i < BATCH; i++) std::free(objs[i]);
    }
    std::free(pin);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

BENCHMARK(BM_Heap)->DenseRange(0, NGROUPS - 1);
BENCHMARK(BM_Malloc)->DenseRange(0, NGROUPS - 1);

}  // namespace

int main(int argc, char **argv) {
    VorlanBootstrap();
    benchcommon::Recorder rec;
    if (!benchcommon::runBenchmarks(&argc, argv, rec)) return 1;
    for (int g = 0; g < NGROUPS; g++) {
        std::string arg = "/" + std::to_string(g);
        auto h = rec.cpu.find("BM_Heap" + arg), m = rec.cpu.find("BM_Malloc" + arg);
        if (h == rec.cpu.end() || m == rec.cpu.end() || m->second <= 0) continue;
        std::printf("alloc %-12s heap %8.1f ns  malloc %8.1f ns  ratio heap/malloc %.2f\n",
                    groups[g].name, h->second / BATCH, m->second / BATCH,
                    h->second / m->second);
    }
    return 0;
}
