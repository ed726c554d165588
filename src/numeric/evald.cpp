// evald.cpp: the numeric evaluator.  Sums, products and powers of numbers
// are computed in doubles without allocating; objects travel boxed (see
// numeric.h) and fall back to array operations or to the methods plus,
// times and power.  Calls of procedures with option numeric run the numeric
// function table (numfuncs.cpp).
#include "core/All.h"
#include "core/Macros.h"
#include "host/toplevel.h"
#include "eval/select.h"
#include <cmath>
#include <cstdio>
#include <vector>

INT evald_lt = 0;
double *evald_t = nullptr;

// Copy of the arguments of the last numeric call (evald_t points into it).
static std::vector<double> lastargs;

static void __attribute__((noinline)) growlast(INT n) { lastargs.resize(size_t(n + 1)); }

// In line: a numeric call with integer arguments records them on its way.
static inline __attribute__((always_inline)) void setlast(const double *t, INT n) {
    if (lastargs.size() < size_t(n + 1)) growlast(n);
    lastargs[0] = 0;
    for (INT i = 1; i <= n; i++) lastargs[size_t(i)] = t[i];
    evald_t = lastargs.data();
    evald_lt = n + 1;
}

static inline bool isobj(double d) { return d != d; }

static inline bool iskind(ALGEB o, UINT id) { return !IMMINT(o) && ID2(o) == id; }

// A result of arithmetic: a NaN here is never a box.
static inline double arith(double d) {
    if (d != d) userror("unable to represent result");
    return d;
}

ALGEB unboxd(double d) {
    if (!isboxed(d)) userror("unable to represent result");
    return NaNtoALGEB(d);
}

ALGEB dtoobj(double d) { return d != d ? unboxd(d) : NewNumber(d); }

void NaNerrorFail(ALGEB e) {
    if (iskind(e, FUNCTION)) userror("numerical function failed");
    userror("invalid terms in arithmetic expression");
}

static bool isReadLibraryCall(ALGEB v) {
    return iskind(v, FUNCTION) && A(v[1]) == ininame[ININReadLibrary];
}

// The local cell that a LOCAL reference denotes.
static ALGEB localcell(ALGEB s) {
    if (LENGTH2(s) == 3) return EvalLexicalName(s);
    return ActiveLocalCell(I(s[1]));
}

// ---------------------------------------------------------------------------
// Selection

// Does the name b (no ditto name, whose value lies in the frame) hold a
// table structure?  Its value is then what evaluating it gives: no library
// file to read, no procedure that travels by name.
static inline bool tableOfName(ALGEB b) {
    return iskind(b, NAME) && *(const char *)(b + 2) != '"' && b[1] != 0 && !IMMINT(A(b[1])) && istable(A(b[1]));
}

// What evaluating the key e gives.  A sum or product of two exact
// immediate operands (T[7*i]) is read in line by ExactIntPair, as the
// evaluator's ways for sums and products take it first, after the
// interrupt poll the evaluator makes before them; anything else, and any
// pair ExactIntPair refuses, is evaluated.  *ran: the key was evaluated
// the general way (where anything may have happened); false for a key read
// in line or given as an immediate.
static inline ALGEB keyvalue(ALGEB e, bool *ran) {
    *ran = false;
    if (IMMINT(e)) return e;
    if (!(InterruptNow | InterruptExit)) {
        UINT id = ID2(e);
        if (id == PROD || id == SUM)
            if (ALGEB r = ExactIntPair(e, id == SUM)) return r;
    }
    *ran = true;
    return eval(e);
}

// A table structure b selected by the single index expression e (the term
// t[k] of a sum in a loop): the key goes straight to the table's store when
// selector would send it there itself (TableKeyDirect), which skips
// building the index sequence and selector's checks; every other key takes
// selector.  known: b was a well-formed table structure (istable) before
// the key was read; it still is unless evaluating the key ran.
template <bool known>
static inline __attribute__((always_inline)) ALGEB tablevalue(ALGEB b, ALGEB e) {
    bool ran;
    ALGEB k = keyvalue(e, &ran);
    if (known && !ran) {
        if (TableKeyTakenDirect(b, k)) return TableReadOfTable(b, k);
    } else if (TableKeyDirect(b, k)) {
        // A join (T['k'.i]) made its key for this read alone.
        if (iskind(e, CATENATE)) return TableReadOfJoinedKey(b, k);
        return TableRead(b, k);
    }
    INT buf[2] = {I(EXPSEQ | U(2)), I(k)};
    return selector(b, A(buf), 1, 0);
}

[[gnu::noinline]] static double tableterm(ALGEB b, ALGEB e) { return objtod(tablevalue<false>(b, e)); }

// s + T[k], the running total over a table that a loop keeps: a sum of an
// exact immediate operand (ExactImmediateOperand) and the one-key selection
// of a name holding a table.  Its value as evalArith finds it through three
// levels of evald, with the same effects in the same order: the operand
// read first, the table's generation brought up to date, the key evaluated
// (the numeric state cleared before, as evald clears it on entry) and
// looked up or handed to selector.  An immediate integer read from the
// table whose sum with the operand is exact gives that sum at once: the
// double the general way computes is exactly it ((0.0 + x) + y is never
// -0), and NewNumber would make it this immediate.  Anything else is
// combined as evaldsum and evalArith combine it.  0, with nothing
// evaluated, for any other sum, and while an interrupt waits (evald polls
// it before anything is evaluated).
ALGEB SumOfTableRead(ALGEB s, ALGEB a) {
    ALGEB e = A(s[2]);
    ASSERT(LENGTH2(s) == 3 && iskind(e, TABLEREF) && IMMINT(a));
    if (LENGTH2(e) != 3 || !tableOfName(A(e[1]))) return 0;
    if (!exactdblint(IMMVAL(a)) || (InterruptNow | InterruptExit)) return 0;
    ALGEB b = A(A(e[1])[1]);
    updategen(b);
    evald_lt = 0;
    ALGEB v = tablevalue<true>(b, A(e[2]));
    INT x = IMMVAL(a);
    if (IMMINT(v) && exactdblint(IMMVAL(v)) && exactdblint(x + IMMVAL(v))) return IMM(x + IMMVAL(v));
    double t[3] = {0, double(x), objtod(v)};
    if (isNaNerror(t[2])) userror("invalid terms in arithmetic expression");
    if (isobj(t[2])) updategen(NaNtoALGEB(t[2]));
    double r = (0.0 + t[1]) + t[2];
    if (!std::isfinite(r)) r = evaldSUM(t, 3);
    if (isNaNerror(r)) userror("invalid terms in arithmetic expression");
    if (!std::isnan(r)) return NewNumber(r);
    ALGEB o = BoxedObject(r);
    if (o == 0) userror("unable to represent result");
    return o;
}

static double evaldref(ALGEB s) {
    ALGEB b = A(s[1]);
    if (iskind(b, LOCAL)) {
        ALGEB cell = localcell(b);
        b = cell[1] != 0 ? A(cell[1]) : CellOut(cell);
    } else if (iskind(b, PARAM)) {
        b = ParamValue(b);
    } else if (tableOfName(b)) {
        // What eval(b) gives for a name holding a table, read in line after
        // the interrupt poll eval makes first.
        if (InterruptNow | InterruptExit) InterruptPoll();
        b = tableOfName(b) ? A(b[1]) : eval(b);
    } else {
        b = eval(b);
    }
    INT lt = LENGTH2(s);
    if (iskind(b, LIST) || iskind(b, LISTNUM)) return selectd(b, s, lt, 2);
    if (lt > MAXPARAMS) userror("too many indices");
    updategen(b);
    if (lt == 3 && TableHead(b)) return tableterm(b, A(s[2]));
    INT buf[MAXPARAMS];
    buf[0] = I(EXPSEQ | U(lt - 1));
    // Every word valid before the first evaluation; one index (t[k], the
    // common case) by a plain store rather than the loop's call to memset.
    if (lt == 3) buf[1] = 0;
    else
        for (INT i = 2; i < lt; i++) buf[i - 1] = 0;
    for (INT i = 2; i < lt; i++) buf[i - 1] = I(eval(A(s[i])));
    return objtod(selector(b, A(buf), 1, 0));
}

double selectd(ALGEB s, ALGEB t, INT lt, INT i) {
    if (lt > MAXPARAMS) userror("too many indices");
    updategen(s);
    ALGEB first = 0;  // the value of index i when the fast path had it
    for (; i < lt; i++) {
        if (!iskind(s, LIST) && !iskind(s, LISTNUM)) break;
        double d = evald(A(t[i]));
        if (isNaNerror(d)) return d;
        if (isobj(d)) {
            first = unboxd(d);
            break;
        }
        if (d != std::floor(d)) userror("array selector must be an integer");
        bool packed = ID2(s) == LISTNUM;
        INT n = packed ? LENGTH2(s) - 1 : LENGTH(A(s[1])) - 1;
        if (d < 0) d += double(n + 1);
        if (!(d >= 1 && d <= double(n))) userror("array selector out of bounds");
        INT k = INT(d);
        if (packed) {
            if (i != lt - 1) userror("cannot select any further");
            return arith(LISTNUMD(s)[k - 1]);
        }
        ALGEB e = A(A(s[1])[k]);
        if (i == lt - 1) return objtod(e);
        s = e;
    }
    // The general selector takes the rest: earlier positions hold 1.
    updategen(s);
    INT buf[MAXPARAMS];
    buf[0] = I(EXPSEQ | U(lt));
    for (INT j = 1; j < lt; j++) buf[j] = j < i ? I(IMM(1)) : 0;
    INT j = i;
    if (first != 0) buf[j++] = I(first);
    for (; j < lt; j++) buf[j] = I(eval(A(t[j])));
    return objtod(selector(s, A(buf), i, 0));
}

// ---------------------------------------------------------------------------
// Powers

static double sqnorm(ALGEB o, bool *ok) {
    double s = 0, c = 0;
    *ok = true;
    if (ID2(o) == LISTNUM) {
        const double *x = LISTNUMD(o);
        for (INT k = 0, n = LENGTH2(o) - 1; k < n; k++) ADD_ERR(s, x[k] * x[k], c);
    } else {
        ALGEB q = A(o[1]);
        INT n = LENGTH(q) - 1;
        if (n < 1 || !numeric(A(q[1]))) {
            *ok = false;
            return 0;
        }
        for (INT k = 1; k <= n; k++) {
            double x = DBL(A(q[k]));
            ADD_ERR(s, x * x, c);
        }
    }
    double r = s + c;
    if (!std::isfinite(r)) userror("unable to represent result");
    return r;
}

static double evaldpower(ALGEB s) {
    double b = evald(A(s[1]));
    if (isNaNerror(b)) return b;
    double e = evald(A(s[2]));
    if (isNaNerror(e)) return e;
    if (e == 1) return b;
    if (!isobj(b) && !isobj(e)) return arith(smpow(b, e));
    if (isobj(b) && e == 2) {
        ALGEB o = unboxd(b);
        if (iskind(o, LISTNUM) || iskind(o, LIST)) {
            bool ok;
            double r = sqnorm(o, &ok);
            if (ok) return r;
        }
    }
    ALGEB r = BinaryPolymorphic(tyname[TYpower], dtoobj(b), dtoobj(e));
    if (r == 0) userror("invalid term in power");
    return objtod(r);
}

// ---------------------------------------------------------------------------
// Products

[[noreturn]] static void prodfail(ALGEB o) {
    if (iskind(o, NAME)) userror2(o, "variable not assigned, invalid term in product");
    userror("invalid term in product, or polymorphic times not defined");
}

namespace {
struct Product {
    double prod = 1;
    ALGEB arr = 0;  // the pending array factor (LIST or LISTNUM)
    ALGEB obj = 0;  // the pending non-numeric factor
};
}  // namespace

static double dot(ALGEB a, ALGEB b) {
    INT n = LENGTH2(a) - 1;
    if (LENGTH2(b) - 1 != n) userror("product of unequal length vectors");
    const double *x = LISTNUMD(a), *y = LISTNUMD(b);
    double s = 0, c = 0;
    for (INT k = 0; k < n; k++) ADD_ERR(s, x[k] * y[k], c);
    double r = s + c;
    if (!std::isfinite(r)) userror("unable to represent result");
    return r;
}

static void prodfactor(Product &p, ALGEB o) {
    for (;;) {
        if (numeric(o)) {
            p.prod *= DBL(o);
            return;
        }
        if (ID2(o) == LIST || ID2(o) == LISTNUM) {
            if (ID2(o) == LIST) o = LISTtoLISTNUM(o);
            if (p.arr == 0) {
                p.arr = updategen(o);
                return;
            }
            if (ID2(p.arr) == LISTNUM && ID2(o) == LISTNUM) {
                p.prod *= dot(p.arr, o);
                p.arr = 0;
                return;
            }
            ALGEB a = p.arr;
            p.arr = 0;
            if (printprofile) prtprof(1, "arraymul", ENVevlstlev + 10);
            ALGEB r = mamul_vv(a, o);
            if (printprofile) prtprof(0, "arraymul", ENVevlstlev + 10);
            if (numeric(r)) {
                p.prod *= DBL(r);
                return;
            }
            if (ID2(r) == LIST || ID2(r) == LISTNUM) {
                p.arr = updategen(r);
                return;
            }
            o = r;
        }
        if (p.obj == 0) {
            p.obj = updategen(o);
            return;
        }
        ALGEB r = BinaryPolymorphic(tyname[TYtimes], p.obj, o);
        if (r == 0) prodfail(o);
        p.obj = 0;
        if (numeric(r)) {
            p.prod *= DBL(r);
            return;
        }
        if (ID2(r) != LIST && ID2(r) != LISTNUM) {
            p.obj = updategen(r);
            return;
        }
        o = r;  // a list result is an array factor
    }
}

static double evaldprod(ALGEB s) {
    Product p;
    for (INT i = 1, l = LENGTH2(s); i < l; i++) {
        ALGEB f = A(s[i]);
        ALGEB o;
        if (iskind(f, POWER) && A(f[2]) == IMM(-1)) {
            double d = evald(A(f[1]));
            if (isNaNerror(d)) return d;
            if (!isobj(d)) {
                if (d == 0) userror("division by zero");
                p.prod /= d;
                continue;
            }
            o = BinaryPolymorphic(tyname[TYpower], unboxd(d), IMM(-1));
            if (o == 0) userror("cannot compute inverse");
        } else {
            double d = evald(f);
            if (isNaNerror(d)) return d;
            if (!isobj(d)) {
                p.prod *= d;
                continue;
            }
            o = unboxd(d);
        }
        prodfactor(p, o);
    }
    double prod = arith(p.prod);
    if (p.arr != 0) {
        if (p.obj == 0 && prod == 1) return MakeNaN(p.arr);
        double scalar = prod;
        if (p.obj != 0) {
            ALGEB r = BinaryPolymorphic(tyname[TYtimes], NewNumber(prod), p.obj);
            if (r == 0) prodfail(p.obj);
            scalar = objtod(r);
        }
        return objtod(mamul_sv(scalar, p.arr));
    }
    if (p.obj == 0) return prod;
    if (prod == 1) return MakeNaN(p.obj);
    ALGEB r = BinaryPolymorphic(tyname[TYtimes], NewNumber(prod), p.obj);
    if (r == 0) prodfail(p.obj);
    return objtod(r);
}

// ---------------------------------------------------------------------------
// Sums: the terms are evaluated into a buffer, then combined by evaldSUM.

// The buffer on the machine stack is small: a sum is part of every level of
// a recursion like f(n-1) + 1, so its frame limits the depth of recursion.
static double evaldsum(ALGEB s) {
    INT l = LENGTH2(s);
    double buf[16];
    double *t = buf;
    if (l > 15) t = LISTNUMD(Newl1(l + 1, LISTNUM));
    for (INT i = 1; i < l; i++) {
        double d = evald(A(s[i]));
        if (isNaNerror(d)) return d;
        if (isobj(d)) updategen(NaNtoALGEB(d));
        t[i] = d;
    }
    // Two finite numbers: the compensated sum of two terms is their rounded
    // sum (its error term is below half an ulp of it), started from +0 as
    // evaldSUM does.  Anything else (objects, infinities) takes the general way.
    if (l == 3) {
        double r = (0.0 + t[1]) + t[2];
        if (std::isfinite(r)) return r;
    }
    return evaldSUM(t, l);
}

// ---------------------------------------------------------------------------
// Calls

[[noreturn]] static void countfail(const char *fname, INT n) {
    std::snprintf(estr, ESTRSIZE, "%s was incorrectly called with %d arguments", fname, int(n));
    userror(estr);
}

// The immediate integer that an argument expression of a numeric call reads
// without evaluating anything (see PlainOperandValue): an integer literal,
// or a global, a local or a passed parameter holding one.  0 for anything
// else, which the numeric evaluator reads as always (a ditto name, a missing
// parameter or a bad local index included, errors and all).
static inline ALGEB plainIntegerArg(ALGEB a) {
    ALGEB v = PlainOperandValue(a);
    return IMMINT(v) ? v : 0;
}

// Calls with more arguments than this take the evaluator's way.
constexpr INT INTNUMERICARGS = 4;

bool NumericOfIntegers(ALGEB s, ALGEB p, ALGEB hname, double &r) {
    INT n = LENGTH2(s) - 2;
    ALGEB bw = A(p[6]);
    if (n > INTNUMERICARGS || !IMMINT(bw)) return false;
    // The count and number checks of the evaluator's way, whose errors it
    // reports itself.
    INT bi = IMMVAL(bw);
    if (bi >= 100) {
        ALGEB params = A(p[1]);
        INT d = (params != 0 && !IMMINT(params)) ? LENGTH2(params) - 1 : 0;
        if (bi > 199 || d != n) return false;
    } else if (bi != 56 && bi != 57 && bi != 84 && bi != 88) {
        return false;
    }
    double t[INTNUMERICARGS + 1];
    t[0] = 0;
    for (INT i = 1; i <= n; i++) {
        ALGEB a = plainIntegerArg(A(s[i + 1]));
        if (a == 0) return false;
        t[i] = double(IMMVAL(a));
    }
    setlast(t, n);
    if (bi == BUILTINMOD && n == 2 && t[2] > 0 && ExactMod(t[1], t[2], r)) return true;
    r = NumericFunction(bi, t, n, isobj(hname, NAME) ? toCharptr(hname) : "unknown");
    if (isNaNerror(r)) setlast(t, n);  // the table may have run the evaluator again
    return true;
}

// A call of a procedure with option numeric.
static double numcall(ALGEB s, ALGEB p, ALGEB hname) {
    INT l = LENGTH2(s);
    double stackbuf[500];
    stackbuf[0] = 0;
    double *t = stackbuf;
    INT cap = 500;  // doubles in t; the arguments occupy t[1..n]
    if (l > 501) {
        INT w = INT(1.1 * double(l));
        t = LISTNUMD(Newl1(w, LISTNUM));
        cap = w - 1;
    }
    INT n = 0;
    for (INT i = 2; i < l; i++) {
        double d = evald(A(s[i]));
        if (isNaNerror(d)) return d;
        ALGEB o = isobj(d) ? NaNtoALGEB(d) : 0;
        if (o != 0) updategen(o);
        if (o == 0 || !iskind(o, EXPSEQ)) {
            t[++n] = d;  // l - 1 <= cap: a plain argument always fits
            continue;
        }
        INT k = LENGTH2(o) - 1;
        INT need = n + k + (l - 1 - i) + 1;
        if (need > cap) {
            if (need > INT(INT32_MAX)) userror("too many parameters");
            INT w = INT(1.1 * double(need)) + 1;
            double *nt = LISTNUMD(Newl1(w, LISTNUM));
            for (INT j = 1; j <= n; j++) nt[j] = t[j];
            t = nt;
            cap = w - 1;
        }
        for (INT j = 1; j <= k; j++) {
            double de = evald(A(o[j]));
            if (isNaNerror(de)) return de;
            if (isobj(de)) updategen(NaNtoALGEB(de));
            t[++n] = de;
        }
    }
    setlast(t, n);

    bool named = iskind(hname, NAME);
    if (named && ProcHasOption(p, ininame[ININpolymorphic])) {
        if (n == 1 && isobj(t[1])) {
            ALGEB r = UnaryPolymorphic(hname, NaNtoALGEB(t[1]));
            if (r != 0) return objtod(r);
        } else if (n == 2 && (isobj(t[1]) || isobj(t[2]))) {
            ALGEB r = BinaryPolymorphic(hname, dtoobj(t[1]), dtoobj(t[2]));
            if (r != 0) return objtod(r);
        }
    }
    if (n == 1 && isobj(t[1]) && ProcHasOption(p, ininame[ININzippable])) {
        ALGEB o = NaNtoALGEB(t[1]);
        if (iskind(o, LIST) || iskind(o, LISTNUM))
            return MakeNaN(ZipNumericCall(named ? hname : p, p, o));
    }

    ALGEB bw = A(p[6]);
    INT bi = IMMINT(bw) ? IMMVAL(bw) : (numeric(bw) ? intvalue(bw) : 0);
    const char *fname = named ? toCharptr(hname) : "unknown";
    if (bi >= 100) {
        ALGEB params = A(p[1]);
        INT d = (params != 0 && !IMMINT(params)) ? LENGTH2(params) - 1 : 0;
        if (d != n) countfail(fname, n);
        if (bi > 199) userror("a function with option numeric has an invalid number");
    } else if (bi != 56 && bi != 57 && bi != 84 && bi != 88) {
        userror("not a built-in function");
    }
    double r = NumericFunction(bi, t, n, fname);
    if (isNaNerror(r)) setlast(t, n);  // the table may have run evald again
    return r;
}

// A FUNCTION: a numeric procedure runs here; any other call goes through
// eval.  *next receives an object to evaluate again (0 when done).
static double evaldcall(ALGEB s, ALGEB *next) {
    *next = 0;
    ALGEB h = A(s[1]), hname = h, p = 0;
    bool byname = false;  // p is the value of the name h
    if (iskind(h, NAME)) {
        ALGEB v = valuenv(h);
        if (v == h) return MakeNaN(eval(s));
        if (iskind(v, PROC)) {
            p = v;
            byname = true;
        }
    }
    if (p == 0) {
        ALGEB e = eval(h);
        if (iskind(e, LOCAL) || iskind(e, PARAM)) e = evparloc(e);
        if (iskind(e, NAME)) {
            ALGEB v = valuenv(e);
            if (v == e) return MakeNaN(eval(s));
            if (iskind(v, PROC)) {
                p = v;
                hname = e;
            }
        } else if (iskind(e, PROC)) {
            p = e;
        }
        if (p == 0) return MakeNaN(eval(s));
    }
    if (ProcHasOptions(p) && ProcHasOption(p, tyname[TYnumeric])) {
        // Integer arguments skip numcall's frame (its buffer of arguments).
        if (double r; NumericOfIntegers(s, p, hname, r)) return r;
        return numcall(s, p, hname);
    }
    // eval(s) would look up the same procedure through the same name.
    ALGEB r = byname ? EvalCallOfProc(s, p, h) : eval(s);
    if (iskind(r, FUNCTION)) return MakeNaN(r);
    *next = r;
    return 0;
}

// ---------------------------------------------------------------------------

double evald(ALGEB s) {
    for (;;) {
        evald_lt = 0;
        if (IMMINT(s)) return double(IMMVAL(s));
        // An interrupt request: back to the top level (or a pending exit).
        if (InterruptNow | InterruptExit) InterruptPoll();
        switch (CASE_ID2(s)) {
        case NUMBER_CASE:
            return NUM(s);
        case NAME_CASE: {
            ALGEB v = valuenv(s);
            if (v != s && isReadLibraryCall(v)) {
                eval(v);
                v = valuenv(s);
            }
            if (v == s || iskind(v, PROC)) return MakeNaN(s);
            return objtod(v);
        }
        case LOCAL_CASE: {
            ALGEB cell = localcell(s);
            ALGEB v = A(cell[1]);
            if (v == 0) return MakeNaN(CellOut(cell));
            return objtod(v);
        }
        case PARAM_CASE:
            return objtod(ParamValue(s));
        case TABLEREF_CASE:
            return evaldref(s);
        case POWER_CASE:
            return evaldpower(s);
        case PROD_CASE:
            return evaldprod(s);
        case SUM_CASE:
            return evaldsum(s);
        case FUNCTION_CASE: {
            ALGEB next;
            double d = evaldcall(s, &next);
            if (next == 0) return d;
            s = next;
            continue;
        }
        case LIST_CASE:
            return MakeNaN(LISTtoLISTNUM(eval(s)));
        case LISTNUM_CASE:
        case TEXT_CASE:
            return MakeNaN(s);
        default: {
            ALGEB r = eval(s);
            if (!IMMINT(r) && ID2(r) == ID2(s)) return MakeNaN(r);
            s = r;
            continue;
        }
        }
    }
}
