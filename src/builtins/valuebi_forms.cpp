// valuebi_forms.cpp: the special forms sum (11), sequence (13) and product
// (16).  With a variable they run an expression over a range, a set, a list
// or a numeric list (evalsum, evalseq, evalprod); sum and product of a single
// list add or multiply its elements.
#include "core/All.h"
#include "core/Macros.h"
#include "builtins/valuebi.h"
#include <cmath>


static inline ALGEB arg(ALGEB s, INT i) { return A(s[i + 1]); }

// The equation var = values of a ranged form: the variable (a NAME or a
// LOCAL) and the evaluated values, which must be a range with numeric ends,
// a set, a list or a numeric list.  Returns false when a2 is no equation on
// a variable; anything else wrong is the kinds error.
static bool rangedform(ALGEB a2, ALGEB functname, ALGEB &var, ALGEB &r) {
    if (!isobj(a2, EQUATION)) return false;
    ALGEB v = A(a2[1]);
    if (!isobj(v, NAME) && !isobj(v, LOCAL)) return false;
    r = eval(A(a2[2]));
    switch (CASE_ID(r)) {
    case RANGE_CASE:
        if (!numeric(A(r[1])) || !numeric(A(r[2]))) KindsError(functname);
        break;
    case SET_CASE:
    case LIST_CASE:
    case LISTNUM_CASE:
        break;
    default:
        KindsError(functname);
    }
    var = v;
    return true;
}

static ALGEB finitenumber(double x) {
    if (!std::isfinite(x)) userror("unable to represent result");
    return NewNumber(x);
}

// The compensated sum of n doubles, from the last to the first.
static ALGEB sumdoubles(const double *x, INT n) {
    double s = 0, c = 0;
    for (INT k = n - 1; k >= 0; k--) ADD_ERR(s, x[k], c);
    if (!std::isfinite(s)) userror("unable to represent result");
    return NewNumber(s + c);
}

// The sum or product of the elements of the value v of the single argument.
static ALGEB overelements(ALGEB v, bool isprod, ALGEB functname) {
    if (isobj(v, LISTNUM)) {
        const double *x = LISTNUMD(v);
        INT n = LISTNUMLEN(v);
        if (!isprod) return sumdoubles(x, n);
        double p = 1;
        for (INT k = n - 1; k >= 0; k--) p *= x[k];
        return finitenumber(p);
    }
    if (!isobj(v, LIST)) KindsError(functname);
    ALGEB q = A(v[1]);
    INT n = LENGTH2(q) - 1;
    if (n == 0) return isprod ? IMM(1) : IMM(0);
    if (numeric(A(q[1]))) {
        // The first element decides: every element must be a number.
        if (isprod) {
            double p = 1;
            for (INT k = n; k >= 1; k--) p *= DBL(A(q[k]));
            return finitenumber(p);
        }
        double s = 0, c = 0;
        for (INT k = n; k >= 1; k--) ADD_ERR(s, DBL(A(q[k])), c);
        if (!std::isfinite(s)) userror("unable to represent result");
        return NewNumber(s + c);
    }
    // Symbolically, left to right: numbers add, structures through their
    // methods.  The list must outlive the calls back, and a method may
    // assign to its elements: read as given (core/asgiven.h).
    updategen(v);
    ALGEB held = q;  // apart from q, which the loops of numbers keep in a register
    AsGiven given(held);
    ALGEB r = A(held[1]);
    for (INT k = 2; k <= n; k++) r = eval(New3(isprod ? PROD : SUM, r, A(held[k])));
    return r;
}

static ALGEB sumprodform(ALGEB s, ALGEB functname, bool isprod) {
    INT m = ncallargs(s);
    if (m == 1) return overelements(eval(arg(s, 1)), isprod, functname);
    if (m != 2) CountError(functname, m);
    ALGEB var = 0, r = 0;
    if (!rangedform(arg(s, 2), functname, var, r)) KindsError(functname);
    return isprod ? evalprod(arg(s, 1), var, r) : evalsum(arg(s, 1), var, r);
}

ALGEB SFsum(ALGEB s, ALGEB functname) { return sumprodform(s, functname, false); }

ALGEB SFproduct(ALGEB s, ALGEB functname) { return sumprodform(s, functname, true); }

ALGEB SFseq(ALGEB s, ALGEB functname) {
    if (ncallargs(s) != 2) CountError(functname, ncallargs(s));
    ALGEB var = 0, r = 0;
    if (rangedform(arg(s, 2), functname, var, r)) return evalseq(arg(s, 1), var, r);
    ALGEB k = eval(arg(s, 2));
    if (!integer(k)) KindsError(functname);
    return evalseq(arg(s, 1), 0, k);
}
