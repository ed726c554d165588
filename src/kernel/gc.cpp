// gc.cpp: generations and the collector's bookkeeping.
#include "All.h"

INT gcgen = 1;
UINT genpat = UINT(1) << ShiftGC;
INT genc[NGEN] = {0, 999999};
INT gene[NGEN] = {0, 999999};
UINT markpat = 0;
double nextgc = INCRGC, incrgc = INCRGC, nextgcgen = 0;
INT incrgen = 67688;

// Immediate integers and null carry no header, so they come back as they are.
ALGEB updategen(ALGEB s) {
    if (IMMINT(s) || s == 0) return s;
    int tag = GcTag(s);
    // An object keeps its tag when its generation's genc is nonzero and at most the current
    // evaluation level.
    if (genc[tag] != 0 && genc[tag] <= ENVevlstlev) return s;
    s[0] = I((U(s[0]) & COMPLGC) | genpat);
    // genc of the current generation falls to the shallowest level that moved an object into it.
    if (genc[gcgen] > ENVevlstlev) genc[gcgen] = ENVevlstlev;
    return s;
}
