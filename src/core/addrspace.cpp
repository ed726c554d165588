// addrspace.cpp: the session's large reservations under a bound on the
// address space.
//
// Without a bound the evaluator's stack takes 512 MiB of address space and
// each arena 64 GiB (only touched pages cost memory).  A login node that
// sets `ulimit -v` counts every reserved byte, touched or not, so those
// sizes are fitted to what the bound leaves: first each part's least size,
// then shares of the rest.  What the session maps later has a share of its
// own, left free: the C library's heap and buffers (also the counted
// buffers of statements, which the heap limit bounds but which live
// outside the arena), the regular-expression engine's arrays, a loaded
// database's files, the stacks of the threads that check a database, a
// child that RunApart forks (a copy of the session: what it takes on top is
// counted against the same bound).
#include "core/addrspace.h"

#include <algorithm>
#include <cstdio>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

constexpr size_t PAGE = 4096;

// The sizes without a bound, and the least each arena's reservation may
// be halved to when the system refuses more.
constexpr size_t STACK_FULL = size_t(512) << 20;
constexpr size_t HEAP_ARENA_FULL = size_t(64) << 30;
constexpr size_t WORK_ARENA_FULL = size_t(64) << 30;
constexpr size_t HEAP_ARENA_UNBOUNDED_LEAST = size_t(256) << 20;
constexpr size_t WORK_ARENA_UNBOUNDED_LEAST = size_t(16) << 20;

// The least sizes under a bound.  The stack: the usual process stack, some
// 5,000 levels of a simple recursive procedure.  The heap's arena: the
// library takes 5 MB of heap, the reserve granted beyond the heap limit to
// report its error 8 MB (storage.cpp), and a few statements need room.
// Working storage: the usual calls take a few megabytes.  What is mapped
// later: the C library's heap, the buffers of reading and printing, the
// regular-expression engine.
constexpr size_t STACK_LEAST = size_t(8) << 20;
constexpr size_t HEAP_ARENA_LEAST = size_t(32) << 20;
constexpr size_t WORK_ARENA_LEAST = size_t(8) << 20;
constexpr size_t LATER_LEAST = size_t(32) << 20;

bool Grants(size_t bytes) {
    void *m = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    munmap(m, bytes);
    return true;
}

// The largest reservation the system grants now, in whole pages, up to
// `most` bytes: what the bound leaves beside what is mapped already.  A
// search by halves, some 35 tries at most.
size_t FreeAddressSpace(size_t most) {
    size_t lo = 0, hi = most / PAGE;
    while (lo < hi) {
        size_t mid = lo + (hi - lo + 1) / 2;
        if (Grants(mid * PAGE))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo * PAGE;
}

AddressSpacePlan Unbounded() {
    AddressSpacePlan p;
    p.stack = STACK_FULL;
    p.heapArena = HEAP_ARENA_FULL;
    p.workArena = WORK_ARENA_FULL;
    p.heapArenaLeast = HEAP_ARENA_UNBOUNDED_LEAST;
    p.workArenaLeast = WORK_ARENA_UNBOUNDED_LEAST;
    return p;
}

// The least sizes, then of what is left an eighth to the stack (up to its
// full size) and to working storage, a quarter to what is mapped later,
// and the rest to the heap, each arena up to its full size.
AddressSpacePlan Bounded(size_t bound) {
    AddressSpacePlan p;
    p.bounded = true;
    p.boundBytes = bound;
    // Where the address space is wider than 2^47 bytes, a bound beyond it
    // bounds nothing that could be probed.
    size_t room = FreeAddressSpace(std::min(bound, size_t(1) << 47));
    const size_t least = STACK_LEAST + HEAP_ARENA_LEAST + WORK_ARENA_LEAST + LATER_LEAST;
    // The system counts whole pages: what is mapped now is what the bound
    // rounded down to a page leaves beside the room.
    size_t pages = bound / PAGE * PAGE;
    size_t mapped = pages > room ? pages - room : 0;
    p.leastBound = mapped + least;
    p.heapArenaLeast = HEAP_ARENA_LEAST;
    p.workArenaLeast = WORK_ARENA_LEAST;
    if (room < least) {
        p.fits = false;
        return p;
    }
    size_t surplus = room - least;
    p.stack = STACK_LEAST + std::min(surplus / 8, STACK_FULL - STACK_LEAST);
    p.workArena = std::min(WORK_ARENA_LEAST + surplus / 8, WORK_ARENA_FULL);
    size_t later = LATER_LEAST + surplus / 4;
    p.heapArena = std::min(room - p.stack - p.workArena - later, HEAP_ARENA_FULL);
    // Whole pages: mmap and the stack's guard page want them.
    p.stack &= ~(PAGE - 1);
    p.workArena &= ~(PAGE - 1);
    p.heapArena &= ~(PAGE - 1);
    return p;
}

AddressSpacePlan MakePlan() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return Unbounded();
    return Bounded(size_t(rl.rlim_cur));
}

}  // namespace

const AddressSpacePlan &PlanAddressSpace() {
    static const AddressSpacePlan plan = MakePlan();
    return plan;
}

void ReportAddressSpaceTooSmall(const AddressSpacePlan &plan) {
    std::fprintf(stderr,
                 "The address-space limit (ulimit -v) of %zu KB is too small for the "
                 "interpreter, which needs at least %zu KB\n",
                 plan.boundBytes / 1024, (plan.leastBound + 1023) / 1024);
}
