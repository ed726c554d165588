// addrspace.h: the sizes of the session's large reservations (the
// evaluator's stack, the heap's arena, working storage's arena), fitted to
// a bound on the address space (ulimit -v, RLIMIT_AS) when there is one.
#pragma once

#include <cstddef>

struct AddressSpacePlan {
    bool bounded = false;     // RLIMIT_AS is finite
    bool fits = true;         // the least sizes fit under the bound
    size_t stack = 0;         // the evaluator's stack, guard page included
    size_t heapArena = 0;     // the heap's arena
    size_t workArena = 0;     // working storage's arena
    size_t heapArenaLeast = 0, workArenaLeast = 0;  // what a reservation may shrink to
    size_t boundBytes = 0;    // the bound, when bounded
    size_t leastBound = 0;    // the least bound at which the session runs
};

// Made once, at the first call (the start of VorlanMain, or InitStorage in a
// program that has no session), from the bound and what is mapped then.
const AddressSpacePlan &PlanAddressSpace();

// The line that says the bound is too small, on standard error (when the
// plan does not fit).
void ReportAddressSpaceTooSmall(const AddressSpacePlan &plan);
