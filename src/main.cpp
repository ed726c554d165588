// main.cpp: the process entry.
#include "core/All.h"
#include "core/addrspace.h"
#include "host/toplevel.h"

#include <unistd.h>

// The plan of the session's memory is made, and a bound too small for it
// named, before the other static initializers run: some of them take
// memory from the C library, and under a data bound (ulimit -d) a little
// above what the program's static data needs, the first one refused ended
// the process in the C++ runtime's abort (with no memory to raise even
// std::bad_alloc).  101 is the first priority a program may give its own
// initializers.
__attribute__((constructor(101))) static void PlanMemoryFirst() {
    const AddressSpacePlan &plan = PlanAddressSpace();
    if (!plan.fits) {
        ReportAddressSpaceTooSmall(plan);
        _exit(1);
    }
}

int main(int argc, char **argv) { return VorlanMain(argc, argv); }
