// dispatch.cpp: the dispatch of built-ins by number.
//
// A special form gets the call itself.  Every other number gets its
// arguments evaluated left to right into a buffer of MAXPARAMS words on the
// machine stack, laid out like an EXPSEQ (header included), flattened when
// a value is itself a sequence; then the count and the declared types are
// checked for the numbers from 100 on, and the operation is run; what
// working storage it leaves is released when it ends (core/storage.h).
#include "core/All.h"
#include "eval/dispatch.h"
#include "eval/proc.h"
#include "host/toplevel.h"
#include <cmath>
#include <cstdio>
#include <new>


// ---------------------------------------------------------------------------
// Shared failures

const char *FunctnameChars(ALGEB functname) {
    if (isobj(functname, NAME)) return (const char *)(functname + 2);
    // A call through a table entry: its printed form.
    if (isobj(functname, TABLEREF)) return PrintedForm(functname);
    return "unknown";
}

void CountError(ALGEB functname, INT n) {
    std::snprintf(estr, ESTRSIZE, "%s was incorrectly called with %ld arguments",
                  FunctnameChars(functname), long(n));
    userror(estr);
}

void KindsError(ALGEB functname) {
    std::snprintf(estr, ESTRSIZE, "wrong type of parameters in call to function %s",
                  FunctnameChars(functname));
    userror(estr);
}

void KeepArguments(ALGEB t) {
    for (INT k = 1; k < LENGTH2(t); k++) updategen(A(t[k]));
}

// ---------------------------------------------------------------------------

static const char *ordinalsuffix(INT i) {
    return i == 1 ? "st" : i == 2 ? "nd" : i == 3 ? "rd" : "th";
}

// The built-in number of p: word 6, an immediate, or a boxed number rounded
// to the nearest integer.  Anything else names no operation (0).
static INT builtinnumber(ALGEB p) {
    ALGEB w = A(p[6]);
    if (IMMINT(w)) return IMMVAL(w);
    if (isobj(w, NUMBER)) {
        double d = std::rint(NUM(w));
        if (!(d >= -1e18 && d <= 1e18)) return d > 0 ? INT(1e18) : INT(-1e18);
        return INT(d);
    }
    return 0;
}

// The declared type check of argument i failed: the method of the same
// name for the argument's type when p is polymorphic (its result, or 0 when
// there is none); otherwise the explanatory line and "invalid arguments".
static ALGEB badargument(ALGEB p, ALGEB functname, ALGEB t, INT n, INT i, ALGEB decl) {
    if (ProcHasOption(p, ininame[ININpolymorphic])) {
        ALGEB r = 0;
        if (n == 1)
            r = UnaryPolymorphic(functname, A(t[1]));
        else if (n == 2)
            r = BinaryPolymorphic(functname, A(t[1]), A(t[2]));
        if (r != 0) return r;
    }
    lineprint(functname, 0);
    char piece[64];
    std::snprintf(piece, sizeof piece, " expects a %ld%s argument, ", long(i), ordinalsuffix(i));
    prpart(piece);
    lineprint(A(decl[1]), 0);
    prpart(":");
    lineprint(A(decl[2]), 0);
    prpart(", found: ");
    lineprint(A(t[i]), 0);
    mendline();
    userror("invalid arguments");
}

ALGEB BuiltinArgs(ALGEB s, INT *buf) {
    INT m = LENGTH2(s) - 2;
    // Every word is valid before the first evaluation.
    ALGEB t;
    if (m + 1 <= MAXPARAMS) {
        t = (ALGEB)buf;
        buf[0] = I(EXPSEQ | U(m + 1));
    } else {
        t = Newl1(m + 1, EXPSEQ);
    }
    for (INT i = 1; i <= m; i++) t[i] = I(null);
    bool nested = false;
    for (INT i = 1; i <= m; i++) {
        ALGEB v = eval(A(s[i + 1]));
        if (isobj(v, EXPSEQ)) nested = true;
        t[i] = I(v);
    }
    if (nested) t = FlattenExpseq(t, t == (ALGEB)buf ? MAXPARAMS : 0);
    return t;
}

// A built-in's result, unless it read a database mapping whose file was
// shortened meanwhile (zeros stood in for the text): the call ends in that
// error instead, so a result made of them reaches no name.
static inline ALGEB Checked(ALGEB r) {
    FileChangedPoll();
    return r;
}

// Runs a built-in or special form.  Its own buffers (std::vector and the
// like) come from the C library, outside the heap's arena, counted against
// the heap limit before they are taken; under a bound on the address space
// (ulimit -v) the system may still refuse one below that limit: the call
// then ends with the error of the limit instead of the process.
template <class Fn> static inline ALGEB RunBuiltin(Fn f, ALGEB arg, ALGEB functname) {
    try {
        return f(arg, functname);
    } catch (const std::bad_alloc &) {
        userror("not enough memory");
    }
}

// A built-in may change values in place (append, the statements a file
// holds): it begins as a procedure body does (LanguageBegins, eval.h),
// once its arguments are evaluated; a special form evaluates its own.
ALGEB BuiltinDispatch(ALGEB s, ALGEB p, ALGEB functname) {
    INT bi = builtinnumber(p);

    if (bi >= 1 && bi <= MAXSPECIAL) {
        SpecialFormFn f = SpecialFormEntry(bi);
        if (f == nullptr) userror("not a built-in function");
        LanguageBegins();
        return RunBuiltin(f, s, functname);
    }

    INT buf[MAXPARAMS];
    // An argument read from a database mapping whose file was shortened
    // (zeros stood in for it) ends the call before it acts: no lock file
    // made, no option set from those zeros.
    ALGEB t = BuiltinArgs(s, buf);
    FileChangedPoll();
    INT n = LENGTH2(t) - 1;

    if (bi <= 99) {
        BuiltinFn f = BuiltinEntry(bi);
        if (f == nullptr) userror("not a built-in function");
        LanguageBegins();
        WSBuiltinCall ws;
        return Checked(RunBuiltin(f, t, functname));
    }

    // Count, against the declared parameters.
    ALGEB params = A(p[1]);
    INT d = isobj(params, EXPSEQ) ? LENGTH2(params) - 1 : 0;
    if (bi <= 249 ? n != d : n > d) CountError(functname, n);

    // Declared types.
    for (INT i = 1; i <= n && i <= d; i++) {
        ALGEB decl = A(params[i]);
        if (!isobj(decl, COLON)) continue;
        if (type(A(t[i]), A(decl[2]))) continue;
        return badargument(p, functname, t, n, i, decl);
    }

    BuiltinFn f = BuiltinEntry(bi);
    if (f == nullptr) userror("a function with option builtin has an invalid number");
    if (!BuiltinTakes(bi, n)) CountError(functname, n);
    LanguageBegins();
    WSBuiltinCall ws;
    return Checked(RunBuiltin(f, t, functname));
}
