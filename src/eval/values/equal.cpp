// equal.cpp: structural equality of values.
#include "core/All.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"

// The pairs on the way down a comparison (core/pathcycle.h).
static PathWalk EqualPath;

static inline bool isnum(ALGEB x) { return IMMINT(x) || ID2(x) == NUMBER; }
static inline double numval(ALGEB x) { return IMMINT(x) ? double(IMMVAL(x)) : NUM(x); }

// The characters of a NAME or TEXT and their count.
static inline const char *textchars(ALGEB x, UINT &len) {
    if (ID2(x) == NAME) {
        const char *t = (const char *)(x + 2);
        len = std::strlen(t);
        return t;
    }
    len = STR(x)->length;
    return STR(x)->t;
}

// A list against a packed list: element by element, each list element a
// number of the same value.
static bool listEqualsListnum(ALGEB list, ALGEB ln) {
    ALGEB seq = A(list[1]);
    INT n = LISTNUMLEN(ln);
    if (LENGTH(seq) - 1 != n) return false;
    const double *d = LISTNUMD(ln);
    for (INT i = 0; i < n; i++) {
        ALGEB e = A(seq[i + 1]);
        if (!isnum(e) || numval(e) != d[i]) return false;
    }
    return true;
}

// Different kinds, lengths or arguments: only structures can still be equal,
// through the `equal` method of their type.
static bool polymorphicEqual(ALGEB r, ALGEB p, int sequal) {
    if (sequal) return false;
    if (!(ID(r) == FUNCTION || ID(p) == FUNCTION)) return false;
    PathScope ownWay(EqualPath);  // what the method compares
    ALGEB res = BinaryPolymorphic(tyname[TYequal], r, p);
    return res == ininame[ININtrue];
}

// The words of two structures of the same kind ir and length l, in order.
[[gnu::always_inline]] static inline bool EqualWords(ALGEB r, ALGEB p, int sequal, UINT ir, INT l) {
    for (INT i = 1; i < l; i++) {
        if (!Equal(A(r[i]), A(p[i]), sequal))
            return ir == FUNCTION ? polymorphicEqual(r, p, sequal) : false;
    }
    return true;
}

// EqualWords as a step on the searched way: a pair met again never ends.
[[gnu::cold, gnu::noinline]] static bool EqualWordsOnPath(ALGEB r, ALGEB p, int sequal, UINT ir,
                                                          INT l) {
    PathStep onTheWay(EqualPath, r, p);
    if (onTheWay.Repeated()) userror("cannot compare values that contain themselves");
    return EqualWords(r, p, sequal, ir, l);
}

bool Equal(ALGEB r, ALGEB p, int sequal) {
    if (r == p) return true;
    if (r == 0 || p == 0) return false;
    if (isnum(r)) {
        if (isnum(p)) return numval(r) == numval(p);
        return polymorphicEqual(r, p, sequal);
    }
    if (isnum(p)) return polymorphicEqual(r, p, sequal);

    UINT ir = ID2(r), ip = ID2(p);
    if ((ir == NAME || ir == TEXT) && (ip == NAME || ip == TEXT)) {
        UINT lr, lp;
        const char *tr = textchars(r, lr), *tp = textchars(p, lp);
        if (sequal) return tr == tp && lr == lp;
        // Full lengths and every byte: a text may hold NUL bytes (a view into
        // a file or database), which must not end the comparison early.
        return lr == lp && std::memcmp(tr, tp, lr) == 0;
    }
    if (ir == LIST && ip == LISTNUM) return listEqualsListnum(r, p);
    if (ir == LISTNUM && ip == LIST) return listEqualsListnum(p, r);

    INT l = LENGTH2(r);
    if (ir != ip || l != LENGTH2(p)) return polymorphicEqual(r, p, sequal);
    if (std::memcmp(r + 1, p + 1, size_t(l - 1) * sizeof(INT)) == 0) return true;

    switch (CASE_ID2(r)) {
    case LISTNUM_CASE: {
        const double *a = LISTNUMD(r), *b = LISTNUMD(p);
        for (INT i = l - 2; i >= 0; i--)
            if (a[i] != b[i]) return false;
        return true;
    }
    case LOCAL_CASE: case PARAM_CASE:
        return false;
    case MATCH_CASE: case DAYMATRIX_CASE:
        return false;
    default:
        break;
    }
    if (ir < TABLEREF || ir > SET) userror("unable to compare");
    // Deeply nested values recurse here: guard the machine stack, and poll
    // for an interrupt (the order of sets compares such values again at
    // every level, which takes minutes at a depth of 100,000; a comparison
    // writes nothing).
    bool searched = GuardedPathSearch();
    PollLongSearch();
    if (searched) [[unlikely]] return EqualWordsOnPath(r, p, sequal, ir, l);
    return EqualWords(r, p, sequal, ir, l);
}
