// gcstep.cpp: the collector's step at the end of every statement: close the
// generations of deeper levels, open a new generation when due, and collect
// when due.
#include "All.h"

// level: the evaluation level at which the statement ran.
void StatementEndStep(INT level) {
    // 1. Close levels.  The current generation itself stays protected.
    for (INT j = gcgen; j >= 1 && gene[j] > level; j--) {
        gene[j] = level;
        if (j > 1 && (genc[j - 1] >= level || level == 2)) genc[j - 1] = 0;
    }

    // 2. Open a generation.
    if (cused > nextgcgen) {
        gcgen++;
        if (gcgen > 253) {
            if (cused > nextgc && WSHead != 0) notimpl("WS not released, gc fails");
            notimpl("gc-7");
        }
        gene[gcgen] = 999999;
        genc[gcgen] = 999999;
        genpat = U(gcgen) << ShiftGC;
        nextgcgen = cused + double(incrgen);
    }

    // 3. Collect when due and no working storage is held.
#ifdef VORLAN_HAVE_GC
    if (cused > nextgc && WSHead == 0) {
        gc();
        nextgc = cused + incrgc;
        nextgcgen = cused + double(incrgen);
    }
#endif
}
