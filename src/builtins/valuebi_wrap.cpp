// valuebi_wrap.cpp: adapters between the built-in numbers and operations
// that live with their own concerns: the argument counts the dispatcher
// does not check, conversions of arguments, and results turned into values.
// The adapters stay alike on purpose, one plain function per built-in
// number: the built-in table names each entry, and each reads as the call
// its number makes.
#include "core/All.h"
#include "builtins/valuebi.h"
#include <cmath>

static inline ALGEB arg(ALGEB t, INT i) { return A(t[i]); }
static inline ALGEB boolname(bool b) { return b ? ininame[ININtrue] : ininame[ININfalse]; }

// An integer argument taken without the checks of toInteger: an immediate by
// its value, a number rounded to the nearest integer (clamped to the range
// of INT); anything else is the kinds error.
static INT roundedarg(ALGEB x, ALGEB functname) {
    if (IMMINT(x)) return IMMVAL(x);
    if (ID2(x) != NUMBER) KindsError(functname);
    double d = std::rint(NUM(x));
    if (d >= 9.2e18) return INT(9200000000000000000LL);
    if (d <= -9.2e18) return -INT(9200000000000000000LL);
    return INT(d);
}

// ---------------------------------------------------------------------------
// 50 .. 87: no checks by the dispatcher.

ALGEB BiIterate(ALGEB t, ALGEB functname) {
    (void)functname;
    return iterate(t);
}

ALGEB BiSort(ALGEB t, ALGEB functname) {
    INT n = nargs(t);
    if (n != 1 && n != 2) CountError(functname, n);
    return VorlanSort(t);
}

// op(e): all operands; op(i, e): operand i; op(lo..hi, e): a sequence.
ALGEB BiOp(ALGEB t, ALGEB functname) {
    INT n = nargs(t);
    if (n == 1) return op(1, numterms(arg(t, 1)), arg(t, 1));
    if (n != 2) CountError(functname, n);
    ALGEB sel = arg(t, 1);
    if (IMMINT(sel)) return op(IMMVAL(sel), IMMVAL(sel), arg(t, 2));
    if (ID2(sel) == RANGE && IMMINT(A(sel[1])) && IMMINT(A(sel[2])))
        return op(IMMVAL(A(sel[1])), IMMVAL(A(sel[2])), arg(t, 2));
    KindsError(functname);
}

ALGEB BiUnion(ALGEB t, ALGEB functname) {
    (void)functname;
    return SetUnion(t);
}

ALGEB BiIntersect(ALGEB t, ALGEB functname) {
    (void)functname;
    return SetIntersect(t);
}

// ---------------------------------------------------------------------------
// 100 .. 249: the dispatcher has checked the count and the declared types.

ALGEB BiLength(ALGEB t, ALGEB functname) {
    (void)functname;
    return Newint(length(arg(t, 1)));
}

ALGEB BiSetRand(ALGEB t, ALGEB functname) {
    (void)functname;
    msrand(toInteger(arg(t, 1)));
    return null;
}

ALGEB BiIdentical(ALGEB t, ALGEB functname) {
    (void)functname;
    return boolname(Equal(arg(t, 1), arg(t, 2), 1));
}

ALGEB BiSet(ALGEB t, ALGEB functname) {
    (void)functname;
    return SetOption(arg(t, 1));
}

ALGEB BiSize(ALGEB t, ALGEB functname) {
    (void)functname;
    return Newint(size(arg(t, 1)));
}

ALGEB BiHash(ALGEB t, ALGEB functname) {
    (void)functname;
    return Newint(hashalg(arg(t, 1)));
}

ALGEB BiHas(ALGEB t, ALGEB functname) {
    (void)functname;
    return boolname(has(arg(t, 1), arg(t, 2)));
}

ALGEB BiDate(ALGEB t, ALGEB functname) {
    (void)t;
    (void)functname;
    return date();
}

ALGEB BiHostname(ALGEB t, ALGEB functname) {
    (void)t;
    (void)functname;
    return hostname();
}

ALGEB BiMinus(ALGEB t, ALGEB functname) {
    (void)functname;
    return SetMinus(t);
}

ALGEB BiSubset(ALGEB t, ALGEB functname) {
    (void)functname;
    return SetSubset(t);
}

ALGEB BiLowercase(ALGEB t, ALGEB functname) {
    (void)functname;
    return lowercase(arg(t, 1));
}

ALGEB BiUppercase(ALGEB t, ALGEB functname) {
    (void)functname;
    return uppercase(arg(t, 1));
}

// ---------------------------------------------------------------------------
// 250 .. 317: fewer arguments than declared are accepted.

ALGEB BiNames(ALGEB t, ALGEB functname) {
    INT n = nargs(t);
    if (n > 1) CountError(functname, n);
    return names(n == 0 ? tyname[TYanything] : arg(t, 1));
}

ALGEB BiCopy(ALGEB t, ALGEB functname) {
    INT n = nargs(t);
    if (n != 1 && n != 2) CountError(functname, n);
    INT depth = n == 2 ? roundedarg(arg(t, 2), functname) : INT(9223372036854775807LL);
    return copy(arg(t, 1), depth);
}
