// formsbi.cpp: the special forms.  Each receives the call s with its
// argument expressions unevaluated (words 2 .. LENGTH-1) and checks its own
// count.
#include "core/All.h"
#include "eval/dispatch.h"
#include "numeric/numeric.h"
#include "eval/proc.h"
#include <cstring>


static inline ALGEB arg(ALGEB s, INT i) { return A(s[i + 1]); }

static inline void exactly(ALGEB s, INT k, ALGEB functname) {
    if (ncallargs(s) != k) CountError(functname, ncallargs(s));
}

static inline ALGEB boolname(bool b) { return b ? ininame[ININtrue] : ininame[ININfalse]; }

// x is the name `word`, or a text whose characters agree with the word over
// the text's own length (so the empty text and any prefix agree).
static bool isword(ALGEB x, const char *word) {
    if (isobj(x, NAME)) return std::strcmp((const char *)(x + 2), word) == 0;
    if (isobj(x, TEXT)) return std::strncmp(word, STR(x)->t, STR(x)->length) == 0;
    return false;
}

// 1: is assigned.
ALGEB SFassigned(ALGEB s, ALGEB functname) {
    exactly(s, 1, functname);
    ALGEB a1 = arg(s, 1);
    if (isobj(a1, TABLEREF)) {
        ALGEB base = eval(A(a1[1]));
        if (base != A(a1[1])) {
            a1 = copyalg(a1);
            a1[1] = I(base);
        }
        // The base usually evaluates to the table (a structure) or list
        // itself, which is not a name and cannot be evaluated to one: ask it
        // for the entry instead of refusing.
        if (!IMMINT(base) && !isobj(base, NAME) && !isobj(base, TABLEREF) &&
            !isobj(base, LOCAL) && !isobj(base, PARAM)) {
            ALGEB x = a1 == arg(s, 1) ? copyalg(a1) : a1;
            for (INT k = 2; k < LENGTH(x); k++) x[k] = I(eval(A(x[k])));
            ALGEB v = eval(x);
            // A table made without a default reads a missing key as the
            // name unassigned (the library's table()).
            if (v == naminstall("unassigned")) return boolname(false);
            return boolname(v != x && !Equal(v, x, 0));
        }
    }
    if (isobj(a1, LOCAL) && LENGTH2(a1) == 2) {  // the cell's value only
        ALGEB cell = ActiveLocalCell(I(a1[1]));
        return boolname(valuenv(cell) != cell);
    }
    ALGEB x = evalname(a1);
    if (isobj(x, NAME)) return boolname(valuenv(x) != x);
    if (isobj(x, TABLEREF)) return boolname(eval(x) != x);
    KindsError(functname);
}

// 2: error trap.
ALGEB SFtraperror(ALGEB s, ALGEB functname) {
    exactly(s, 1, functname);
    return traperror(arg(s, 1));
}

// 3: full evaluation.  The value of a name holding a procedure is the
// procedure itself.
ALGEB SFfulleval(ALGEB s, ALGEB functname) {
    exactly(s, 1, functname);
    ALGEB x = eval(arg(s, 1));
    ALGEB y = eval(x);
    if (y != x) return y;
    if (isobj(x, NAME)) {
        ALGEB v = valuenv(x);
        if (isobj(v, PROC)) return v;
    }
    return x;
}

// 4: conditional expression; the other branch is not evaluated.
ALGEB SFif(ALGEB s, ALGEB functname) {
    exactly(s, 3, functname);
    return evalbool(arg(s, 1)) ? eval(arg(s, 2)) : eval(arg(s, 3));
}

// 5: processor time: the clock, the time taken by evaluating the arguments,
// or with the single argument all the clock including finished children.
ALGEB SFcputime(ALGEB s, ALGEB functname) {
    (void)functname;
    INT m = ncallargs(s);
    if (m == 1 && isword(arg(s, 1), "all")) return NewNumber(cptime_all());
    double t0 = cptime();
    if (m == 0) return NewNumber(t0);
    for (INT i = 1; i <= m; i++) eval(arg(s, i));
    return NewNumber(cptime() - t0);
}

// 6: the call with its arguments evaluated, not performed.  A call of a
// special form only gets the current parameters and locals put in.
ALGEB SFnoeval(ALGEB s, ALGEB functname) {
    exactly(s, 1, functname);
    ALGEB a1 = arg(s, 1);
    if (!isobj(a1, FUNCTION)) return evparloc(a1);
    ALGEB h = eval(A(a1[1]));
    if (isobj(h, NAME)) {
        ALGEB p = valuenv(h);
        if (isobj(p, PROC) && IMMINT(A(p[6])) && IMMVAL(A(p[6])) <= 49) return evparloc(a1);
    }
    return EvalStructure(a1, h);
}

// 7: boolean value.
ALGEB SFevalb(ALGEB s, ALGEB functname) {
    exactly(s, 1, functname);
    return boolname(evalbool(arg(s, 1)));
}

// 8: return from the procedure with the value of the arguments (their
// flattened sequence unless there is exactly one).
ALGEB SFreturn(ALGEB s, ALGEB functname) {
    (void)functname;
    INT m = ncallargs(s);
    if (m == 1) {
        funret = eval(arg(s, 1));
    } else {
        ALGEB q = Newl1(m + 1, EXPSEQ);
        for (INT i = 1; i <= m; i++) q[i] = s[i + 1];
        funret = eval(q);
    }
    Jump(Return);
}

// 12: real time, as 5 with the wall clock.
ALGEB SFrealtime(ALGEB s, ALGEB functname) {
    (void)functname;
    INT m = ncallargs(s);
    double t0 = rtime();
    if (m == 0) return NewNumber(t0);
    for (INT i = 1; i <= m; i++) eval(arg(s, i));
    return NewNumber(rtime() - t0);
}

// 14: remember: the remembered result of a call, or with erase an empty
// remember table.
ALGEB SFremember(ALGEB s, ALGEB functname) {
    exactly(s, 1, functname);
    ALGEB a1 = arg(s, 1);
    if (isword(a1, "erase")) return remember(0, 0);
    if (!isobj(a1, FUNCTION)) KindsError(functname);
    INT buf[MAXPARAMS];
    ALGEB t = BuiltinArgs(a1, buf);
    return remember(eval(A(a1[1])), t);
}

// 15: assertion.  A false condition is reported with the current
// parameters and locals put in.
ALGEB SFassert(ALGEB s, ALGEB functname) {
    exactly(s, 1, functname);
    ALGEB a1 = arg(s, 1);
    if (evalbool(a1)) return null;
    userror2(evparloc(a1), "assertion failed");
}
