// later_stubs.cpp: stand-ins for operations of concerns that are not built
// yet (declared in later.h).  Each does the least that lets the evaluator
// run, or fails with "<name> not built"; the owning concern replaces them
// one by one.
#include "All.h"
#include "later.h"
#include <cmath>
#include <cstring>

static inline bool isobj(ALGEB x, UINT id) { return x != 0 && !IMMINT(x) && ID2(x) == id; }

// ---------------------------------------------------------------------------
// Object model

bool ProcHasOption(ALGEB proc, ALGEB option) {
    ALGEB opts = A(proc[3]);
    if (!isobj(opts, EXPSEQ)) return false;
    for (INT i = 1; i < LENGTH2(opts); i++) {
        ALGEB o = A(opts[i]);
        if (o == option) return true;
        if (isobj(o, FUNCTION) && A(o[1]) == option) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Selection in databases: answered like an operation whose code has not
// landed.

ALGEB DatabaseSel(ALGEB s, ALGEB t, INT i, ALGEB val) {
    (void)s;
    (void)t;
    (void)i;
    (void)val;
    userror("not a built-in function");
}

