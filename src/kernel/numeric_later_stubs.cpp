// numeric_later_stubs.cpp: stand-ins for the operations of numeric_later.h
// until their concerns are built.
#include "All.h"
#include "numeric_later.h"

// No type has methods yet.
ALGEB UnaryPolymorphic(ALGEB fn, ALGEB a) {
    (void)fn;
    (void)a;
    return 0;
}

// The whole conversion: it is small and the numeric evaluator relies on it
// for every list.
ALGEB LISTtoLISTNUM(ALGEB a) {
    ASSERT(!IMMINT(a) && (ID2(a) == LIST || ID2(a) == LISTNUM));
    if (ID2(a) == LISTNUM) return a;
    ALGEB q = A(a[1]);
    INT n = LENGTH(q) - 1;
    bool nums = true, nlists = true, lists = true;
    for (INT i = 1; i <= n; i++) {
        ALGEB e = A(q[i]);
        if (!numeric(e)) nums = false;
        if (IMMINT(e) || ID2(e) != LISTNUM) nlists = false;
        if (IMMINT(e) || (ID2(e) != LISTNUM && ID2(e) != LIST)) lists = false;
    }
    if (nums) {
        ALGEB r = Newl1(n + 1, LISTNUM);
        for (INT i = 1; i <= n; i++) LISTNUMD(r)[i - 1] = DBL(A(q[i]));
        return r;
    }
    if (nlists) return a;
    if (lists) {
        ALGEB nq = Newl1(n + 1, EXPSEQ);
        for (INT i = 1; i <= n; i++) nq[i] = I(LISTtoLISTNUM(A(q[i])));
        return New2(LIST, nq);
    }
    return a;
}

ALGEB AddArrays(ALGEB r, ALGEB s) {
    (void)r;
    (void)s;
    notimpl("AddArrays not built");
}

ALGEB mamul_sv(double a, ALGEB b) {
    (void)a;
    (void)b;
    notimpl("mamul_sv not built");
}

ALGEB mamul_vv(ALGEB a, ALGEB b) {
    (void)a;
    (void)b;
    notimpl("mamul_vv not built");
}
