// addrspace.h: the sizes of the session's large reservations (the
// evaluator's stack, the heap's arena, working storage's arena), fitted to
// a bound on the process's memory when there is one: on the address space
// (ulimit -v, RLIMIT_AS) or on its data (ulimit -d, RLIMIT_DATA).
#pragma once

#include <cstddef>

// The limit that leaves the least room, which the plan fits to.
enum class MemoryBound { None, AddressSpace, Data };

struct AddressSpacePlan {
    MemoryBound bound = MemoryBound::None;
    bool fits = true;         // the least sizes fit under the bound
    size_t stack = 0;         // the evaluator's stack, guard page included
    size_t heapArena = 0;     // the heap's arena
    size_t workArena = 0;     // working storage's arena
    size_t heapArenaLeast = 0, workArenaLeast = 0;  // what a reservation may shrink to
    size_t boundBytes = 0;    // the bound, when bounded
    size_t leastBound = 0;    // the least bound at which the session runs

    bool bounded() const { return bound != MemoryBound::None; }
};

// Made once, at the first call (in the interpreter before its static
// initializers, main.cpp; in a program that has no session at InitStorage),
// from the bounds and what is mapped then.
const AddressSpacePlan &PlanAddressSpace();

// The line that says the bound is too small, on standard error (when the
// plan does not fit).
void ReportAddressSpaceTooSmall(const AddressSpacePlan &plan);
