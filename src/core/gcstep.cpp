// gcstep.cpp: the collector's step at the end of every statement: close the
// generations of deeper levels, open a new generation when due, and collect
// when due.
#include "core/All.h"

// level: the evaluation level at which the statement ran.
void StatementEndStep(INT level) {
    // 1. Close levels.  The current generation itself stays protected.
    for (INT j = gcgen; j >= 1 && gene[j] > level; j--) {
        gene[j] = level;
        if (j > 1 && (genc[j - 1] >= level || level == 2)) genc[j - 1] = 0;
    }

    // 2. Open a generation.  At the highest number the current one goes on
    //    taking the new objects (it is never unprotected here, so that only
    //    keeps them longer); a collection brings the numbers down again.
    //    Under GcStress every statement end opens one, so that objects lose
    //    their protection as early as the levels allow.
    if (cused > nextgcgen || GcStress) {
        if (gcgen < MAXGCGEN) {
            gcgen++;
            gene[gcgen] = 999999;
            genc[gcgen] = 999999;
            genpat = U(gcgen) << ShiftGC;
        }
        nextgcgen = cused + double(incrgen);
    }

    // 3. Collect when due and no working storage is held.
    if ((cused > nextgc || GcStress) && WSHead == 0) {
        gc();
        nextgc = cused + incrgc;
        nextgcgen = cused + double(incrgen);
    }
}
