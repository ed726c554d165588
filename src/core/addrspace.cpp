// addrspace.cpp: the session's large reservations under a bound on the
// process's memory.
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
//
// `ulimit -d` (RLIMIT_DATA) counts the private writable mappings that do
// not grow down: the program's static data, the C library's heap (its
// break and the chunks it maps), the stack of every thread, the
// evaluator's stack included (a writable mapping, counted whole, touched or
// not), and an arena's pages once they are made writable (a reservation
// without access costs nothing).  The process stack, read-only mappings
// and shared ones (a database's files) are not counted.  The same plan fits
// that bound: the stack's share is counted at once, an arena's as the heap
// limit (fitted to the arena) lets it be committed, and the C library's
// heap and threads take their room from the share left free.  Under both
// bounds the plan fits the one that leaves less room.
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

// Reservations to probe with: one without access is counted against the
// address space only; a writable one (never touched) against the data
// bound too.
constexpr int NO_ACCESS = PROT_NONE;
constexpr int WRITABLE = PROT_READ | PROT_WRITE;

bool Grants(size_t bytes, int prot) {
    void *m = mmap(nullptr, bytes, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    munmap(m, bytes);
    return true;
}

// The largest reservation of access `prot` the system grants now, in whole
// pages, up to `most` bytes: what the bounds leave beside what is mapped
// already.  A search by halves, some 35 tries at most.
size_t FreeRoom(size_t most, int prot) {
    size_t lo = 0, hi = most / PAGE;
    while (lo < hi) {
        size_t mid = lo + (hi - lo + 1) / 2;
        if (Grants(mid * PAGE, prot))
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
// and the rest to the heap, each arena up to its full size.  `room` is what
// the bound of kind `kind` and `bound` bytes leaves now.
AddressSpacePlan Bounded(MemoryBound kind, size_t bound, size_t room) {
    AddressSpacePlan p;
    p.bound = kind;
    p.boundBytes = bound;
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

// The soft limit `resource` sets, or 0 when it sets none (a bound of 0
// bytes leaves no room to start the program in).
size_t SoftLimit(int resource) {
    struct rlimit rl;
    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
    return size_t(rl.rlim_cur);
}

// Where the address space is wider than 2^47 bytes, a bound beyond it
// bounds nothing that could be probed.
constexpr size_t PROBE_MOST = size_t(1) << 47;

AddressSpacePlan MakePlan() {
    const size_t as = SoftLimit(RLIMIT_AS), data = SoftLimit(RLIMIT_DATA);
    if (as == 0 && data == 0) return Unbounded();
    size_t asRoom = as != 0 ? FreeRoom(std::min(as, PROBE_MOST), NO_ACCESS) : PROBE_MOST;
    if (data == 0) return Bounded(MemoryBound::AddressSpace, as, asRoom);
    // A writable probe counts against both bounds: less than the address
    // space leaves, the data bound is the one that binds.
    size_t dataRoom = FreeRoom(std::min(data, asRoom), WRITABLE);
    if (as != 0 && dataRoom >= asRoom) return Bounded(MemoryBound::AddressSpace, as, asRoom);
    return Bounded(MemoryBound::Data, data, dataRoom);
}

}  // namespace

const AddressSpacePlan &PlanAddressSpace() {
    static const AddressSpacePlan plan = MakePlan();
    return plan;
}

void ReportAddressSpaceTooSmall(const AddressSpacePlan &plan) {
    const char *which = plan.bound == MemoryBound::Data ? "data-segment limit (ulimit -d)"
                                                        : "address-space limit (ulimit -v)";
    std::fprintf(stderr, "The %s of %zu KB is too small for the interpreter, which needs at "
                 "least %zu KB\n", which, plan.boundBytes / 1024, (plan.leastBound + 1023) / 1024);
}
