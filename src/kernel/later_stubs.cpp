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
// Procedure calls: a call runs the body under its own record and frame and
// takes a return; no types, optional parameters, traces or tracebacks yet.

ALGEB evalfunc(ALGEB r, ALGEB t, ALGEB functname) {
    INT frame[VorlanStackSize];
    frame[ENVcaller] = I(CurFrame);
    frame[ENVprintlevel] = 1;
    frame[Actvlocals] = I(null);
    frame[Actvparams] = I(t);
    frame[ENVfunctname] = I(functname);
    frame[ENVcurrproc] = I(r);
    frame[ENVcurrstat] = I(null);
    frame[ENVquote] = frame[ENVdquote] = frame[ENVtquote] = I(null);
    Environment_t env = {1, Environment->evlstlev, frame};
    Environment_t *prev = Environment;
    Environment = &env;
    ALGEB result;
    try {
        ENVevlstlev += 19;
        StatStatus st;
        result = evalstat(A(r[6]), STATNESTED, st);
        if (st == StatReturn) result = funret;
        else if (st == StatBreak) {
            Environment = prev;
            userror("break or next outside do loop");
        }
    } catch (const VorlanJump &j) {
        Environment = prev;
        if (j.code == Return) return updategen(funret);
        if (j.code == Break) userror("break or next outside do loop");
        throw;
    }
    Environment = prev;
    return updategen(result);
}

ALGEB simplfnc(ALGEB s, ALGEB currproc, ALGEB lex) {
    (void)currproc;
    (void)lex;
    return s;
}

ALGEB FlattenExpseq(ALGEB t, INT rlt) {
    INT l = LENGTH2(t), n = 1;
    for (INT i = 1; i < l; i++) {
        ALGEB e = A(t[i]);
        n += isobj(e, EXPSEQ) ? LENGTH2(e) - 1 : 1;
    }
    INT tmp[MAXPARAMS];
    ALGEB r;
    bool inplace = rlt != 0 && rlt >= n;
    if (inplace) {
        // Read from a copy of the words, write back into t.
        if (l > MAXPARAMS) notimpl("FlattenExpseq");
        std::memcpy(tmp, t, size_t(l) * sizeof(INT));
        r = t;
        StoreLEN(r, n);
        t = (ALGEB)tmp;
    } else {
        r = Newl1(n, ID2(t));
    }
    INT k = 1;
    for (INT i = 1; i < l; i++) {
        ALGEB e = A(t[i]);
        if (isobj(e, EXPSEQ)) {
            for (INT j = 1; j < LENGTH2(e); j++) r[k++] = e[j];
        } else {
            r[k++] = I(e);
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Built-in dispatch

ALGEB BuiltinDispatch(ALGEB s, ALGEB p, ALGEB functname) {
    (void)s;
    (void)p;
    (void)functname;
    notimpl("BuiltinDispatch not built");
}

// ---------------------------------------------------------------------------
// Selection

ALGEB selector(ALGEB s, ALGEB t, INT i, ALGEB val) {
    (void)s;
    (void)t;
    (void)i;
    (void)val;
    notimpl("selector not built");
}

// ---------------------------------------------------------------------------
// Methods: no type has methods yet.

ALGEB PolymorphicFunction(ALGEB obj, const char *method) {
    (void)obj;
    (void)method;
    return 0;
}

ALGEB BinaryPolymorphic(ALGEB fn, ALGEB a, ALGEB b) {
    (void)fn;
    (void)a;
    (void)b;
    return 0;
}

// ---------------------------------------------------------------------------
// Types

int type(ALGEB s, ALGEB typ) {
    (void)s;
    (void)typ;
    notimpl("type not built");
}

// ---------------------------------------------------------------------------
// Sets and lengths: the order of numbers, names and texts; anything else
// fails until the set operations are built.

static inline bool isnum(ALGEB x) { return IMMINT(x) || ID2(x) == NUMBER; }
static inline double numval(ALGEB x) { return IMMINT(x) ? double(IMMVAL(x)) : NUM(x); }

int SetComp(ALGEB a, ALGEB b) {
    if (Equal(a, b)) return 0;
    if (isnum(a)) return isnum(b) && numval(a) > numval(b) ? 1 : -1;
    if (isnum(b)) return 1;
    if (textual(a) && textual(b)) {
        INT la = length(a), lb = length(b);
        int c = std::memcmp(toCharptr(a), toCharptr(b), size_t(la < lb ? la : lb));
        if (c != 0) return c < 0 ? -1 : 1;
        return la < lb ? -1 : 1;
    }
    notimpl("SetComp not built");
}

ALGEB SetNormal(ALGEB t) {
    ALGEB seq = A(t[1]);
    INT n = LENGTH2(seq) - 1;
    for (INT d = n; d > 1;) {
        d = d < 5 ? 1 : (5 * d - 1) / 11;
        for (INT i = n - d; i >= 1; i--) {
            INT x = seq[i];
            INT j;
            for (j = i + d; j <= n && SetComp(A(x), A(seq[j])) > 0; j += d) seq[j - d] = seq[j];
            seq[j - d] = x;
        }
    }
    INT k = n > 0 ? 1 : 0;
    for (INT i = 2; i <= n; i++)
        if (!Equal(A(seq[i]), A(seq[k]))) seq[++k] = seq[i];
    if (k < n) {
        release(seq + k + 1, n - k);
        StoreLEN(seq, k + 1);
    }
    return t;
}

INT length(ALGEB s) {
    if (isnum(s)) {
        if (!integer(s)) userror("can only compute length of integers");
        double v = std::fabs(numval(s));
        INT n = 1;
        while (v >= 10) {
            v /= 10;
            n++;
        }
        return n;
    }
    switch (ID2(s)) {
    case TEXT: return INT(STR(s)->length);
    case NAME: return INT(std::strlen((const char *)(s + 2)));
    case MATCH: return 7;
    default: return numterms(s);
    }
}

// ---------------------------------------------------------------------------
// Elementwise application

ALGEB zip(ALGEB q) {
    (void)q;
    notimpl("zip not built");
}
